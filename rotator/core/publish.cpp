#include "rotator/core/publish.h"

#include "gallery/core/rotationlist.h"
#include "platform/fileops.h"
#include "platform/filesystemcalls.h"
#include "rotator/core/rotationengine.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

namespace rotator {

namespace fs = std::filesystem;
using platform::ContentHash;
using platform::fingerprintOf;

namespace {

// Temporary files of a publish: ".turnvale-<pid>-XXXXXX.tmp", the old bytes ".old".
constexpr const char* kTemporaryStem = ".turnvale-";
constexpr const char* kTemporarySuffix = ".tmp";
constexpr const char* kHoldSuffix = ".old";
constexpr const char* kJournalHeader = "turnvale publication 2";
constexpr const char* kRecordHeader = "turnvale published 1";
constexpr const char* kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kRandomLength = 6;

// A system call that failed, with its errno; turned into the caller's error at its edge.
struct Failure {
    int err;
};

platform::FileSystemCalls& calls() {
    return platform::fileSystemCalls();
}

std::string temporaryPrefix() {
    return kTemporaryStem + std::to_string(::getpid()) + "-";
}

std::string folderOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

std::string causeOf(int err) {
    return std::strerror(err);
}

bool present(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

int renameFile(const std::string& from, const std::string& to) {
    return calls().rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int removeFile(const std::string& path) {
    return calls().unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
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
    if (dash == 0 || dash == std::string::npos || dash > 9 ||
        middle.size() - dash - 1 != kRandomLength)
        return 0;
    if (middle.find_first_not_of(kLetters, dash + 1) != std::string::npos)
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

std::string randomPart() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, std::strlen(kLetters) - 1);
    std::string part(kRandomLength, ' ');
    for (char& c : part)
        c = kLetters[pick(random)];
    return part;
}

// The file system takes no second name for this file (vfat, many FUSE mounts, an immutable
// file): its bytes are copied instead.
bool noHardLinks(int err) {
    return err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == EXDEV || err == ENOSYS;
}

std::vector<char>& copyBuffer() {
    thread_local std::vector<char> buffer(size_t(1) << 18);
    return buffer;
}

// Reads everything of in through each(data, size); 0, or the error that stopped it.
template <typename Each> int readAll(int in, Each each) {
    std::vector<char>& buffer = copyBuffer();
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (const int err = each(buffer.data(), size_t(n)))
            return err;
    }
}

// Opens file for reading, a regular file only; -1 with errno set otherwise.
int openRegular(const std::string& file, bool followLink) {
    const int fd =
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    struct stat st {};
    const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Copies source (a regular file; a symbolic link only when followLink) with its mode into a
// new file of folder named like our temporaries with suffix, and starts writing it to disk.
// Returns its path; raises Failure and leaves nothing behind.
std::string copyStaged(const std::string& source, const std::string& folder, const char* suffix,
                       bool followLink, Fingerprint* print = nullptr) {
    const int in = openRegular(source, followLink);
    if (in < 0)
        throw Failure{errno};
    struct stat st {};
    ::fstat(in, &st);
    std::string path;
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        path = folder + "/" + temporaryPrefix() + randomPart() + suffix;
        out = calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        const int err = errno;
        ::close(in);
        throw Failure{err};
    }
    ContentHash hash;
    int err = ::fchmod(out, st.st_mode & 07777) == 0 ? 0 : errno;
    if (err == 0)
        err = readAll(in, [&](const char* data, size_t size) {
            hash.add(data, size);
            return platform::writeAll(out, std::string_view(data, size));
        });
    ::close(in);
    struct stat written {};
    if (err == 0 && ::fstat(out, &written) != 0)
        err = errno;
    if (err == 0)
        calls().startWriteBack(out); // a hint; the wait before the commit is what counts
    if (calls().close(out) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        removeFile(path);
        throw Failure{err};
    }
    if (print)
        *print = fingerprintOf(written, hash.value());
    return path;
}

// Makes the names in folder durable (fsync of the folder); 0 or the errno.
int syncFolder(const std::string& folder) {
    const int fd = calls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // Some file systems cannot sync a folder; they say so with EINVAL.
    const int err = calls().fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    calls().close(fd);
    return err;
}

int syncFile(const std::string& file) {
    const int fd = calls().open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int err = calls().fsync(fd) == 0 ? 0 : errno;
    calls().close(fd);
    return err;
}

// Replaces file with text durably (file and folder synced); 0 or the errno.
int writeDurably(const std::string& file, const std::string& text) {
    const std::string temporary = file + ".new";
    const int fd = calls().open(temporary.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    int err = platform::finishFile(fd, platform::Flush::Wait, platform::writeAll(fd, text));
    if (err == 0)
        err = renameFile(temporary, file);
    if (err != 0) {
        removeFile(temporary);
        return err;
    }
    return syncFolder(folderOf(file));
}

// A second name for target (not following a link) beside it, that keeps its bytes; a copy
// where the file system or the file takes no second name. A copy is added to written.
std::string linkToHold(const std::string& target, std::vector<std::string>& written) {
    const std::string folder = folderOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string hold = folder + "/" + temporaryPrefix() + randomPart() + kHoldSuffix;
        if (calls().link(target.c_str(), hold.c_str()) == 0)
            return hold;
        const int err = errno;
        if (err == EEXIST)
            continue;
        struct stat st {};
        const bool plainFile = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (!plainFile || !noHardLinks(err))
            throw Failure{err};
        written.push_back(copyStaged(target, folder, kHoldSuffix, false));
        return written.back();
    }
    throw Failure{EEXIST};
}

// Only a file, or a link to one (or to nothing), is ever replaced or removed.
bool replaceable(const std::string& target, struct stat& live, bool& shows) {
    if (::lstat(target.c_str(), &live) != 0) {
        if (errno != ENOENT)
            throw Failure{errno};
        return false;
    }
    struct stat shown {};
    shows = ::stat(target.c_str(), &shown) == 0;
    if (!S_ISREG(live.st_mode) && !(S_ISLNK(live.st_mode) && (!shows || S_ISREG(shown.st_mode))))
        throw Failure{EISDIR};
    return true;
}

// With backups, the live file at target under its backup name, unless one is there already;
// "" when none was made. A second name where the file system takes one, else a copy (added to
// written); a link's backup keeps the bytes it shows, not the link, whose target may change.
std::string makeBackup(const std::string& target, const struct stat& live, bool shows,
                       std::vector<std::string>& written) {
    const std::string backup = backupName(target);
    if (backup == target || present(backup))
        return "";
    const bool link = S_ISLNK(live.st_mode);
    if (link && !shows)
        return "";
    if (!link) {
        if (calls().link(target.c_str(), backup.c_str()) == 0)
            return backup;
        if (!noHardLinks(errno))
            throw Failure{errno};
    }
    const std::string copy = copyStaged(target, folderOf(target), kTemporarySuffix, link);
    if (const int err = renameFile(copy, backup)) {
        removeFile(copy);
        throw Failure{err};
    }
    written.push_back(backup);
    return backup;
}

// Journal and record fields: "\" "\t" and "\n" escaped, so that any file name fits on its line.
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

std::string joined(const std::vector<std::string>& parts) {
    std::string line;
    for (size_t i = 0; i < parts.size(); ++i)
        line += (i == 0 ? "" : "\t") + escaped(parts[i]);
    return line + "\n";
}

// Digits of base only, no sign or space, that fit in 64 bits; false otherwise.
bool parseUnsigned(const std::string& text, std::uint64_t& value, int base = 10) {
    const char* digits = base == 16 ? "0123456789abcdef" : "0123456789";
    if (text.empty() || text.find_first_not_of(digits) != std::string::npos)
        return false;
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, base);
    return errno == 0;
}

bool parseSigned(const std::string& text, std::int64_t& value) {
    const bool negative = !text.empty() && text.front() == '-';
    std::uint64_t magnitude = 0;
    if (!parseUnsigned(text.substr(negative ? 1 : 0), magnitude) || magnitude > INT64_MAX)
        return false;
    value = negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
    return true;
}

std::vector<std::string> printFields(const Fingerprint& p) {
    std::ostringstream hash;
    hash << std::hex << p.hash;
    return {std::to_string(p.size), std::to_string(p.inode), std::to_string(p.modified),
            hash.str()};
}

bool parsePrint(const std::string* f, Fingerprint& p) {
    return parseUnsigned(f[0], p.size) && parseUnsigned(f[1], p.inode) &&
           parseSigned(f[2], p.modified) && parseUnsigned(f[3], p.hash, 16);
}

// A file name directly in the live folder or in its "thumbs/": nothing else is ever published.
bool publishableName(std::string name) {
    if (name.rfind("thumbs/", 0) == 0)
        name.erase(0, 7);
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The name of target in live, "" when it is not one Turnvale publishes.
std::string nameInLive(const std::string& target, const std::string& live) {
    if (target.size() <= live.size() || target.compare(0, live.size(), live) != 0)
        return "";
    const std::string name = target.substr(live.size());
    return publishableName(name) ? name : "";
}

// file is "" or a temporary of ours with suffix beside target.
bool ourFileBeside(const std::string& file, const std::string& target, const std::string& suffix) {
    if (file.empty())
        return true;
    const std::string folder = folderOf(target) + "/";
    if (file.size() <= folder.size() || file.compare(0, folder.size(), folder) != 0)
        return false;
    const std::string name = file.substr(folder.size());
    return temporaryOwner(name) > 0 && name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string journalText(bool committed, int position, const std::string& live,
                        const std::vector<Publication::Step>& steps) {
    std::string text = std::string(kJournalHeader) + "\n";
    text += joined({committed ? "committed" : "pending", std::to_string(position)});
    text += joined({"live", live});
    for (const Publication::Step& s : steps) {
        std::vector<std::string> parts = {s.target, s.temporary, s.hold, s.backup};
        const std::vector<std::string> print =
            s.temporary.empty() ? std::vector<std::string>(4) : printFields(s.print);
        parts.insert(parts.end(), print.begin(), print.end());
        text += joined(parts);
    }
    return text;
}

struct Journal {
    bool committed = false;
    int position = 0;
    std::vector<Publication::Step> steps;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Reads a journal that Turnvale wrote whole for live; returns "" or what is wrong with it.
std::string readJournal(const std::string& file, const std::string& live, Journal& journal) {
    std::string text;
    try {
        text = platform::readFile(file);
    } catch (const std::exception& e) {
        return std::string("it cannot be read (") + e.what() + ")";
    }
    if (text.empty())
        return "it is empty";
    const std::vector<std::string> lines = linesOf(text);
    const std::string foreign = "it is not a journal Turnvale wrote whole";
    if (lines.size() < 3 || lines[0] != kJournalHeader || text.back() != '\n')
        return foreign;
    const std::vector<std::string> state = fields(lines[1]);
    std::uint64_t position = 0;
    if (state.size() != 2 || (state[0] != "committed" && state[0] != "pending") ||
        !parseUnsigned(state[1], position) || position < 1 ||
        position > std::uint64_t(gallery::kMaxRotations) + 1)
        return foreign;
    journal.position = int(position);
    journal.committed = state[0] == "committed";
    const std::vector<std::string> folder = fields(lines[2]);
    if (folder.size() != 2 || folder[0] != "live")
        return foreign;
    if (folder[1] != live)
        return "it is for the live folder " + folder[1] + ", not " + live;
    for (size_t i = 3; i < lines.size(); ++i) {
        const std::vector<std::string> f = fields(lines[i]);
        if (f.size() != 8)
            return foreign;
        Publication::Step s{f[0], f[1], f[2], f[3], {}};
        const bool removal = s.temporary.empty();
        if (nameInLive(s.target, live).empty())
            return "it names the file " + s.target + ", outside the live folder " + live;
        for (const auto& [path, suffix] :
             {std::pair{s.temporary, kTemporarySuffix}, std::pair{s.hold, kHoldSuffix}})
            if (!ourFileBeside(path, s.target, suffix))
                return "it names the file " + path + ", which is not one of Turnvale's own";
        if (!s.backup.empty() && s.backup != backupName(s.target))
            return "it names the file " + s.backup + ", which is not the backup of " + s.target;
        if (removal ? (f[4] + f[5] + f[6] + f[7]) != "" : !parsePrint(&f[4], s.print))
            return foreign;
        journal.steps.push_back(std::move(s));
    }
    return "";
}

std::string recordText(const std::string& live, const std::vector<Publication::Step>& steps) {
    std::string text = std::string(kRecordHeader) + "\n" + joined({"live", live});
    for (const Publication::Step& s : steps) {
        if (s.temporary.empty())
            continue;
        std::vector<std::string> parts = {s.target.substr(live.size())};
        const std::vector<std::string> print = printFields(s.print);
        parts.insert(parts.end(), print.begin(), print.end());
        text += joined(parts);
    }
    return text;
}

// Puts every step back as it was before the commit, whichever of them were done; a step is
// done when its temporary file is gone (a rename) or its target is gone (a removal). Returns
// the targets that could not be put back; their old bytes stay under their hold names.
std::vector<std::string> rollBack(const std::vector<Publication::Step>& steps) {
    std::vector<std::string> notRestored;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const Publication::Step& s = *it;
        const bool removal = s.temporary.empty();
        const bool done = removal ? !present(s.target) : !present(s.temporary);
        int err = 0;
        if (!done) {
            if (!removal)
                removeFile(s.temporary);
            if (!s.hold.empty())
                removeFile(s.hold);
        } else if (!s.hold.empty()) {
            if (present(s.hold))
                err = renameFile(s.hold, s.target);
        } else if (present(s.target)) {
            err = removeFile(s.target);
        }
        if (err != 0) {
            notRestored.push_back(s.target);
            continue;
        }
        if (!s.backup.empty())
            removeFile(s.backup);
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

void syncAll(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders)
        syncFolder(folder);
}

// Moves an untrusted journal out of the way, under a name not taken yet.
void setAside(const std::string& journal, Recovery& result) {
    for (int i = 1; i <= 100; ++i) {
        const std::string aside = journal + ".untrusted" + (i == 1 ? "" : "-" + std::to_string(i));
        if (present(aside))
            continue;
        if (const int err = renameFile(journal, aside))
            result.cause = causeOf(err);
        else
            result.keptAs = aside;
        return;
    }
    result.cause = causeOf(EEXIST);
}

} // namespace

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
            removeFile(path);
    }
}

RecordState readRecord(const std::string& recordFile, const std::string& live,
                       std::vector<PublishedFile>& files) {
    files.clear();
    struct stat st {};
    if (::lstat(recordFile.c_str(), &st) != 0 && errno == ENOENT)
        return RecordState::None;
    std::string text;
    try {
        text = S_ISREG(st.st_mode) ? platform::readFile(recordFile) : "";
    } catch (const std::exception&) {
    }
    const std::vector<std::string> lines = linesOf(text);
    if (lines.size() < 2 || lines[0] != kRecordHeader || text.back() != '\n')
        return RecordState::Damaged;
    const std::vector<std::string> folder = fields(lines[1]);
    if (folder.size() != 2 || folder[0] != "live")
        return RecordState::Damaged;
    if (folder[1] != live)
        return RecordState::None;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> f = fields(lines[i]);
        PublishedFile file;
        if (f.size() != 5 || !publishableName(f[0]) || !parsePrint(&f[1], file.print)) {
            files.clear();
            return RecordState::Damaged;
        }
        file.name = f[0];
        files.push_back(std::move(file));
    }
    return RecordState::Read;
}

bool unchangedSince(const std::string& path, const Fingerprint& print) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        std::uint64_t(st.st_size) != print.size)
        return false;
    const Fingerprint now = fingerprintOf(st, print.hash);
    if (now == print)
        return true;
    // Another inode or time (a copy put back, a remounted file system): the bytes decide.
    const int fd = openRegular(path, false);
    if (fd < 0)
        return false;
    ContentHash hash;
    const int err = readAll(fd, [&](const char* data, size_t size) {
        hash.add(data, size);
        return 0;
    });
    ::close(fd);
    return err == 0 && hash.value() == print.hash;
}

Recovery recoverPublication(const std::string& journalFile, const std::string& live,
                            const std::string& recordFile) {
    Recovery result;
    struct stat st {};
    if (::lstat(journalFile.c_str(), &st) != 0 && errno == ENOENT)
        return result;
    Journal journal;
    result.why =
        !S_ISREG(st.st_mode) ? "it is not a regular file" : readJournal(journalFile, live, journal);
    if (!result.why.empty()) {
        // Not one we could have written whole: nothing in it is acted on.
        result.state = Recovery::State::Untrusted;
        setAside(journalFile, result);
        return result;
    }
    if (journal.committed) {
        for (const Publication::Step& s : journal.steps) {
            if (!s.temporary.empty())
                removeFile(s.temporary);
            if (!s.hold.empty())
                removeFile(s.hold);
        }
        if (const int err = writeDurably(recordFile, recordText(live, journal.steps))) {
            result.state = Recovery::State::NotFinished;
            result.cause = "Cannot write " + recordFile + ": " + causeOf(err);
            return result;
        }
        result.state = Recovery::State::Finished;
        result.position = journal.position;
        return result; // the journal goes once the position is saved
    }
    result.notRestored = rollBack(journal.steps);
    syncAll(foldersOf(journal.steps));
    if (result.notRestored.empty()) {
        removeFile(journalFile);
        result.state = Recovery::State::Undone;
    } else {
        result.state = Recovery::State::NotRestored;
    }
    return result;
}

void removeJournal(const std::string& journalFile) {
    removeFile(journalFile);
}

Publication::~Publication() {
    if (!committed_) {
        for (const Step& s : steps_) {
            if (!s.temporary.empty())
                removeFile(s.temporary);
            if (!s.hold.empty())
                removeFile(s.hold);
            if (!s.backup.empty())
                removeFile(s.backup);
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

[[noreturn]] void stageFailed(const std::string& action, const std::string& file, int err) {
    throw StageError("Cannot " + action + " " + file + ": " + causeOf(err), action, file,
                     causeOf(err));
}

} // namespace

void Publication::stage(const std::string& source, const std::string& target) {
    Step s;
    s.target = target;
    struct stat live {};
    bool shows = false;
    bool exists = false;
    try {
        exists = replaceable(target, live, shows);
        s.temporary = copyStaged(source, folderOf(target), kTemporarySuffix, false, &s.print);
    } catch (const Failure& f) {
        stageFailed("copy the file", source, f.err);
    }
    const std::string* step = &s.hold;
    try {
        if (exists) {
            s.hold = linkToHold(target, written_);
            step = &s.backup;
            if (backups_)
                s.backup = makeBackup(target, live, shows, written_);
        }
    } catch (const Failure& f) {
        for (const std::string& made : {s.temporary, s.hold})
            if (!made.empty())
                removeFile(made);
        stageFailed(step == &s.hold ? "keep the old version of the file" : "back up the file",
                    target, f.err);
    }
    steps_.push_back(std::move(s));
}

std::string Publication::stageRemoval(const std::string& target) {
    Step s;
    s.target = target;
    struct stat live {};
    bool shows = false;
    try {
        if (!replaceable(target, live, shows))
            return "";
        s.hold = linkToHold(target, written_);
    } catch (const Failure& f) {
        stageFailed("remove the file", target, f.err);
    }
    try {
        if (backups_)
            s.backup = makeBackup(target, live, shows, written_);
    } catch (const Failure& f) {
        removeFile(s.hold);
        stageFailed("back up the file", target, f.err);
    }
    steps_.push_back(s);
    return s.backup;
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

void Publication::makeStagedDurable() {
    // One wait for all the files whose write-back was started as they were staged.
    const std::vector<std::string> staged = folders();
    std::set<dev_t> synced;
    bool eachFile = false;
    for (const std::string& folder : staged) {
        const int fd = calls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0)
            throw Failure{errno};
        struct stat st {};
        int err = ::fstat(fd, &st) == 0 ? 0 : errno;
        if (err == 0 && synced.insert(st.st_dev).second && calls().syncFileSystem(fd) != 0)
            err = errno;
        calls().close(fd);
        if (err == EOPNOTSUPP)
            eachFile = true;
        else if (err != 0)
            throw Failure{err};
    }
    if (!eachFile)
        return;
    for (const Step& s : steps_)
        if (!s.temporary.empty())
            if (const int err = syncFile(s.temporary))
                throw Failure{err};
    for (const std::string& file : written_)
        if (const int err = syncFile(file))
            throw Failure{err};
    for (const std::string& folder : staged)
        if (const int err = syncFolder(folder))
            throw Failure{err};
}

void Publication::commit(int position) {
    try {
        makeStagedDurable();
    } catch (const Failure& f) {
        throw CommitError("Cannot write " + live_ + ": " + causeOf(f.err), live_, causeOf(f.err),
                          {});
    }
    if (int err = writeDurably(journal_, journalText(false, position, live_, steps_)))
        throw CommitError("Cannot write " + journal_ + ": " + causeOf(err), journal_, causeOf(err),
                          {});
    std::string target;
    int err = 0;
    for (const Step& s : steps_) {
        err = s.temporary.empty() ? removeFile(s.target) : renameFile(s.temporary, s.target);
        if (err != 0) {
            target = s.target;
            break;
        }
    }
    if (err == 0) {
        for (const std::string& folder : folders()) {
            if ((err = syncFolder(folder)) != 0) {
                target = folder;
                break;
            }
        }
    }
    if (err == 0)
        err = writeDurably(journal_, journalText(true, position, live_, steps_));
    if (err == 0) {
        committed_ = true;
        return;
    }
    if (target.empty())
        target = journal_;
    std::vector<std::string> notRestored = rollBack(steps_);
    syncAll(folders());
    if (notRestored.empty()) {
        removeFile(journal_);
    } else {
        // What was not put back keeps its old bytes and its journal step for the next run.
        const std::set<std::string> left(notRestored.begin(), notRestored.end());
        std::vector<Step> kept;
        for (const Step& s : steps_)
            if (left.count(s.target))
                kept.push_back(s);
        writeDurably(journal_, journalText(false, position, live_, kept));
        committed_ = true;
    }
    const std::string cause = causeOf(err);
    throw CommitError("Cannot replace " + target + ": " + cause, target, cause,
                      std::move(notRestored));
}

void Publication::finish() {
    if (!committed_ || finished_)
        return;
    if (const int err = writeDurably(record_, recordText(live_, steps_)))
        throw platform::FileError("Cannot write " + record_ + ": " + causeOf(err));
    finished_ = true;
    for (const Step& s : steps_)
        if (!s.hold.empty())
            removeFile(s.hold);
    removeFile(journal_);
}

} // namespace rotator
