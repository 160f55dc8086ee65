#include "rotator/core/publish.h"

#include "rotator/core/rotationengine.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

namespace rotator {

namespace fs = std::filesystem;

namespace {

// Temporary files of a publish: ".turnvale-<pid>-XXXXXX.tmp", the old bytes ".old".
constexpr const char* kTemporaryStem = ".turnvale-";
constexpr const char* kTemporarySuffix = ".tmp";
constexpr const char* kHoldSuffix = ".old";
constexpr const char* kJournalHeader = "turnvale publication 1";

std::string temporaryPrefix() {
    return kTemporaryStem + std::to_string(::getpid()) + "-";
}

std::string folderOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

std::string causeOf(int err) {
    return std::strerror(err);
}

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw platform::FileError(what + " " + path + ": " + causeOf(err));
}

bool present(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// The process id of a temporary file's name, 0 when the name is not one of ours.
pid_t temporaryOwner(const std::string& name) {
    const std::string stem = kTemporaryStem;
    const size_t suffix = 4; // ".tmp" or ".old"
    if (name.size() <= stem.size() + suffix || name.compare(0, stem.size(), stem) != 0)
        return 0;
    const std::string end = name.substr(name.size() - suffix);
    if (end != kTemporarySuffix && end != kHoldSuffix)
        return 0;
    const std::string middle = name.substr(stem.size(), name.size() - stem.size() - suffix);
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 || middle.size() - dash - 1 != 6)
        return 0;
    pid_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (middle[i] < '0' || middle[i] > '9')
            return 0;
        pid = pid * 10 + (middle[i] - '0');
    }
    return pid;
}

bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A second name for target (not following a link) beside it, that keeps its bytes; a copy
// where the file system or the file takes no second name (no hard links, an immutable file).
std::string linkToHold(const std::string& target) {
    static std::mt19937 random{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const fs::path folder = folderOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryPrefix();
        for (int i = 0; i < 6; ++i)
            name += letters[random() % (sizeof letters - 1)];
        const std::string hold = (folder / (name + kHoldSuffix)).string();
        if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, hold.c_str(), 0) == 0)
            return hold;
        const int err = errno;
        if (err == EEXIST)
            continue;
        struct stat st {};
        const bool plainFile = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (!plainFile || (err != EPERM && err != EMLINK && err != EOPNOTSUPP && err != EXDEV))
            fail("Cannot keep", target, err);
        return platform::copyToTemporary(target, folder, temporaryPrefix(), kHoldSuffix);
    }
    fail("Cannot keep", target, EEXIST);
}

// Journal fields: "\" "\t" and "\n" escaped, so that any file name fits on its line.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            out.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            out.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e;
        } else {
            out.back() += c;
        }
    }
    return out;
}

std::string journalText(bool committed, int position, const std::vector<Publication::Step>& steps) {
    std::string text = std::string(kJournalHeader) + "\n";
    text +=
        std::string(committed ? "committed" : "pending") + "\t" + std::to_string(position) + "\n";
    for (const Publication::Step& s : steps)
        text += escaped(s.target) + "\t" + escaped(s.temporary) + "\t" + escaped(s.hold) + "\t" +
                escaped(s.backup) + "\n";
    return text;
}

struct Journal {
    bool committed = false;
    int position = 0;
    std::vector<Publication::Step> steps;
};

bool readJournal(const std::string& file, Journal& journal) {
    std::string text;
    try {
        text = platform::readFile(file);
    } catch (const std::exception&) {
        return false;
    }
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kJournalHeader || !std::getline(in, line))
        return false;
    const std::vector<std::string> state = fields(line);
    if (state.size() != 2 || (state[0] != "committed" && state[0] != "pending"))
        return false;
    journal.committed = state[0] == "committed";
    journal.position = std::atoi(state[1].c_str());
    while (std::getline(in, line)) {
        const std::vector<std::string> f = fields(line);
        if (f.size() != 4 || f[0].empty() || f[0].front() != '/')
            return false;
        journal.steps.push_back({f[0], f[1], f[2], f[3]});
    }
    return true;
}

// Puts every step back as it was before the commit, whichever of them were done; a step is
// done when its temporary file is gone (a rename) or its target is gone (a removal). Returns
// the targets that could not be put back; their old bytes stay under their hold names.
std::vector<std::string> rollBack(const std::vector<Publication::Step>& steps,
                                  PublishFileSystem& fs) {
    std::vector<std::string> notRestored;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const Publication::Step& s = *it;
        const bool removal = s.temporary.empty();
        const bool done = removal ? !present(s.target) : !present(s.temporary);
        int err = 0;
        if (!done) {
            if (!removal)
                fs.unlink(s.temporary);
            if (!s.hold.empty())
                fs.unlink(s.hold);
        } else if (!s.hold.empty()) {
            if (present(s.hold))
                err = fs.rename(s.hold, s.target);
        } else if (present(s.target)) {
            err = fs.unlink(s.target);
        }
        if (err != 0) {
            notRestored.push_back(s.target);
            continue;
        }
        if (!s.backup.empty())
            fs.unlink(s.backup);
    }
    std::reverse(notRestored.begin(), notRestored.end());
    return notRestored;
}

std::vector<std::string> foldersOf(const std::vector<Publication::Step>& steps) {
    std::vector<std::string> out;
    for (const Publication::Step& s : steps) {
        const std::string folder = folderOf(s.target);
        if (std::find(out.begin(), out.end(), folder) == out.end())
            out.push_back(folder);
    }
    return out;
}

void syncAll(const std::vector<std::string>& folders, PublishFileSystem& fs) {
    for (const std::string& folder : folders)
        fs.syncFolder(folder);
}

} // namespace

int PublishFileSystem::rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PublishFileSystem::unlink(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

int PublishFileSystem::syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Some file systems cannot sync a folder; they say so with EINVAL.
    const int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return err;
}

int PublishFileSystem::writeJournal(const std::string& file, const std::string& text) {
    const std::string temporary = file + ".new";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    size_t done = 0;
    int err = 0;
    while (done < text.size() && err == 0) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            err = errno;
        else if (n > 0)
            done += size_t(n);
    }
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    ::close(fd);
    if (err == 0 && ::rename(temporary.c_str(), file.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temporary.c_str());
        return err;
    }
    return PublishFileSystem::syncFolder(folderOf(file));
}

PublishFileSystem& systemFileSystem() {
    static PublishFileSystem system;
    return system;
}

void removeStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t owner = temporaryOwner(name);
        if (owner > 0 && owner != ::getpid() && processGone(owner))
            stale.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : stale) {
        const std::string path = (fs::path(folder) / name).string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            ::unlink(path.c_str());
    }
}

Recovery recoverPublication(const std::string& journalFile, PublishFileSystem& fs) {
    Recovery result;
    if (!present(journalFile))
        return result;
    result.found = true;
    Journal journal;
    if (!readJournal(journalFile, journal)) {
        // Not one we could have written whole: nothing in it can be trusted.
        fs.unlink(journalFile);
        return result;
    }
    if (journal.committed) {
        for (const Publication::Step& s : journal.steps) {
            if (!s.temporary.empty())
                fs.unlink(s.temporary);
            if (!s.hold.empty())
                fs.unlink(s.hold);
        }
        result.finished = true;
        result.position = journal.position;
        return result; // the journal goes once the position is saved
    }
    result.notRestored = rollBack(journal.steps, fs);
    syncAll(foldersOf(journal.steps), fs);
    if (result.notRestored.empty())
        fs.unlink(journalFile);
    return result;
}

void removeJournal(const std::string& journalFile, PublishFileSystem& fs) {
    fs.unlink(journalFile);
}

Publication::~Publication() {
    if (!committed_) {
        for (const Step& s : steps_) {
            if (!s.temporary.empty())
                fs_.unlink(s.temporary);
            if (!s.hold.empty())
                fs_.unlink(s.hold);
            if (!s.backup.empty())
                fs_.unlink(s.backup);
        }
        // Deepest first; a folder that holds anything stays.
        for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it)
            ::rmdir(it->c_str());
    }
    // A committed publication that was not finished keeps its journal: the next run saves
    // its position and removes what is left.
}

void Publication::noteMissingFolders(const std::string& folder) {
    std::vector<std::string> missing;
    std::error_code ec;
    for (fs::path level = fs::path(folder).lexically_normal();
         !level.empty() && level != level.root_path(); level = level.parent_path()) {
        if (level.filename().empty())
            continue;
        if (fs::exists(fs::symlink_status(level, ec)))
            break;
        missing.push_back(level.string());
    }
    createdFolders_.insert(createdFolders_.end(), missing.rbegin(), missing.rend());
}

namespace {

// Only a file, or a link to one (or to nothing), is ever replaced or removed.
bool replaceable(const std::string& target, struct stat& live, bool& shows) {
    if (::lstat(target.c_str(), &live) != 0) {
        if (errno != ENOENT)
            fail("Cannot look at", target, errno);
        return false;
    }
    struct stat shown {};
    shows = ::stat(target.c_str(), &shown) == 0;
    if (!S_ISREG(live.st_mode) && !(S_ISLNK(live.st_mode) && (!shows || S_ISREG(shown.st_mode))))
        fail("Cannot replace", target, EISDIR);
    return true;
}

// With backups, the live file at target under its backup name, unless one is there already;
// "" when none was made.
std::string makeBackup(const std::string& target, const struct stat& live, bool shows) {
    const std::string backup = backupName(target);
    std::error_code ec;
    if (backup == target || fs::exists(fs::symlink_status(backup, ec)))
        return "";
    if (S_ISLNK(live.st_mode) && shows) {
        // The backup keeps the bytes, not the link: the link's target may change.
        const fs::path copy = platform::copyToTemporary(target, folderOf(target), temporaryPrefix(),
                                                        kTemporarySuffix);
        if (::link(copy.c_str(), backup.c_str()) != 0) {
            const int err = errno;
            ::unlink(copy.c_str());
            fail("Cannot back up", target, err);
        }
        ::unlink(copy.c_str());
    } else if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, backup.c_str(), 0) != 0) {
        fail("Cannot back up", target, errno);
    }
    return backup;
}

} // namespace

void Publication::stage(const std::string& source, const std::string& target) {
    Step s;
    s.target = target;
    struct stat live {};
    bool shows = false;
    const bool exists = replaceable(target, live, shows);
    s.temporary =
        platform::copyToTemporary(source, folderOf(target), temporaryPrefix(), kTemporarySuffix);
    try {
        if (exists) {
            s.hold = linkToHold(target);
            if (backups_)
                s.backup = makeBackup(target, live, shows);
        }
    } catch (...) {
        for (const std::string& made : {s.temporary, s.hold})
            if (!made.empty())
                ::unlink(made.c_str());
        throw;
    }
    steps_.push_back(std::move(s));
}

void Publication::stageRemoval(const std::string& target) {
    Step s;
    s.target = target;
    struct stat live {};
    bool shows = false;
    if (!replaceable(target, live, shows))
        return;
    s.hold = linkToHold(target);
    try {
        if (backups_)
            s.backup = makeBackup(target, live, shows);
    } catch (...) {
        ::unlink(s.hold.c_str());
        throw;
    }
    steps_.push_back(std::move(s));
}

std::vector<std::string> Publication::folders() const {
    std::vector<std::string> out = foldersOf(steps_);
    // A folder made for this publication must be durable in its parent too.
    for (const std::string& made : createdFolders_) {
        const std::string parent = folderOf(made);
        if (std::find(out.begin(), out.end(), parent) == out.end())
            out.insert(out.begin(), parent);
    }
    return out;
}

void Publication::commit(int position) {
    if (int err = fs_.writeJournal(journal_, journalText(false, position, steps_)))
        throw CommitError("Cannot write " + journal_ + ": " + causeOf(err), journal_, causeOf(err),
                          {});
    std::string target;
    int err = 0;
    for (const Step& s : steps_) {
        err = s.temporary.empty() ? fs_.unlink(s.target) : fs_.rename(s.temporary, s.target);
        if (err != 0) {
            target = s.target;
            break;
        }
    }
    if (err == 0) {
        for (const std::string& folder : folders()) {
            if ((err = fs_.syncFolder(folder)) != 0) {
                target = folder;
                break;
            }
        }
    }
    if (err == 0)
        err = fs_.writeJournal(journal_, journalText(true, position, steps_));
    if (err == 0) {
        committed_ = true;
        return;
    }
    if (target.empty())
        target = journal_;
    std::vector<std::string> notRestored = rollBack(steps_, fs_);
    syncAll(folders(), fs_);
    if (notRestored.empty()) {
        fs_.unlink(journal_);
    } else {
        // What was not put back keeps its old bytes and its journal step for the next run.
        std::vector<Step> left;
        for (const Step& s : steps_)
            if (std::find(notRestored.begin(), notRestored.end(), s.target) != notRestored.end())
                left.push_back(s);
        fs_.writeJournal(journal_, journalText(false, position, left));
        committed_ = true;
    }
    const std::string cause = causeOf(err);
    throw CommitError("Cannot replace " + target + ": " + cause, target, cause,
                      std::move(notRestored));
}

void Publication::finish() {
    if (!committed_ || finished_)
        return;
    finished_ = true;
    for (const Step& s : steps_)
        if (!s.hold.empty())
            fs_.unlink(s.hold);
    fs_.unlink(journal_);
}

} // namespace rotator
