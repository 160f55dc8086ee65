#include "rotator/core/publish.h"

#include "rotator/core/journal.h"
#include "rotator/core/publishparts.h"
#include "rotator/core/readahead.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace rotator {

using namespace publishing;
using platform::Flush;
using platform::Reads;
using platform::UniqueFd;

std::string publishing::causeOf(int err) {
    if (err == kNoFreeBackupName)
        return "its backup name and each numbered one up to .99 hold other files";
    if (err == kJournalTooLarge)
        return "the journal would be larger than the " + std::to_string(kMaxJournalBytes >> 20) +
               " MB Turnvale reads back";
    return platform::describeError(err);
}

int publishing::backupPrintAt(int dir, const std::string& name, Fingerprint& print) {
    UniqueFd fd;
    struct stat st {};
    // A link refuses the open (ELOOP) and is looked at as itself.
    const int err =
        platform::openRegular(dir, name.c_str(), fd, &st, platform::LastLink::Refused, Reads::Core);
    if (err == 0)
        return platform::fingerprintOpen(fd.get(), st, print);
    if (err != ELOOP)
        return err;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return S_ISLNK(st.st_mode) ? platform::fingerprintLink(dir, name.c_str(), st, print) : err;
}

namespace {

size_t extensionDot(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = fileName.find_last_of('.');
    return dot == std::string::npos || dot < start ? std::string::npos : dot;
}

// Copies the regular file name in dir into a new file of dir named like our temporaries with
// suffix, flushed as flush says. Returns its name; raises Failure and leaves nothing
// behind.
std::string copyBeside(int dir, const std::string& name, const char* suffix, Flush flush) {
    UniqueFd in;
    struct stat st {};
    if (const int err = platform::openRegular(dir, name.c_str(), in, &st,
                                              platform::LastLink::Refused, Reads::Core))
        throw Failure{err};
    platform::Made copy;
    if (const int err =
            platform::copyToTemporary(in.get(), st, dir, {temporaryPrefix(), suffix}, flush, copy))
        throw Failure{err};
    return copy.name;
}

[[nodiscard]] int syncFileAt(int dir, const std::string& name) {
    UniqueFd fd;
    if (const int err = platform::openRegular(dir, name.c_str(), fd))
        return err;
    return calls().fsync(fd.get()) == 0 ? 0 : errno;
}

// A second name for name in dir that keeps its old bytes until the publication is over (a
// copy, added to written, where the file system takes no second name). Raises Failure.
std::string holdOf(int dir, const std::string& folder, const std::string& name,
                   std::vector<std::string>& written, Flush flush) {
    platform::Made hold;
    if (const int err = platform::linkToTemporary(dir, name.c_str(),
                                                  {temporaryPrefix(), kHoldSuffix}, flush, hold))
        throw Failure{err};
    if (hold.copied)
        written.push_back(folder + hold.name);
    return hold.name;
}

// Whether st is the status print was taken with: its size, inode and time, the nanoseconds
// where print has them (a record keeps seconds).
bool statusIs(const struct stat& st, const Fingerprint& print) {
    return std::uint64_t(st.st_size) == print.size && std::uint64_t(st.st_ino) == print.inode &&
           std::int64_t(st.st_mtim.tv_sec) == print.modified &&
           (print.modifiedNanoseconds == 0 ||
            std::int64_t(st.st_mtim.tv_nsec) == print.modifiedNanoseconds);
}

// Only a file, or a link to one (or to nothing), is ever replaced or removed; live gets its
// status, shows whether it shows a file. False when there is nothing at name.
bool replaceableOrRaise(int dir, const std::string& name, struct stat& live, bool& shows) {
    if (::fstatat(dir, name.c_str(), &live, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            throw Failure{errno};
        return false;
    }
    if (S_ISREG(live.st_mode))
        return true;
    struct stat shown {};
    shows = S_ISLNK(live.st_mode) && ::fstatat(dir, name.c_str(), &shown, 0) == 0;
    if (!(S_ISLNK(live.st_mode) && (!shows || S_ISREG(shown.st_mode))))
        throw Failure{EISDIR};
    return true;
}

// The live file name in dir kept under backup; "" when backup is taken. print gets what the
// backup holds, so that an undo takes away only the backup it made; known, the live file's
// fingerprint as staging read it, stands for it while the backup is a second name of that
// inode unchanged since. A second name where the file system takes one, else a copy (added to
// written). A link is backed up as the link itself: what it points to is never opened, so that
// no one's private file lands in the live folder by a link set there.
std::string makeBackup(int dir, const std::string& folder, const std::string& name,
                       const std::string& backup, const struct stat& live,
                       std::vector<std::string>& written, Flush flush, Fingerprint& print,
                       const Fingerprint* known = nullptr) {
    bool made = calls().linkAt(dir, name.c_str(), dir, backup.c_str()) == 0;
    if (!made && errno == EEXIST)
        return "";
    if (!made && !platform::noSecondName(errno))
        throw Failure{errno};
    if (!made && presentAt(dir, backup))
        return "";
    if (!made && S_ISLNK(live.st_mode)) {
        if (const int err = platform::copyLink(dir, name.c_str(), live, backup.c_str()))
            throw Failure{err};
        made = true; // durable with its folder, as the link it copies
        known = nullptr;
    }
    if (!made) {
        known = nullptr;
        const std::string copy = copyBeside(dir, name, kTemporarySuffix, flush);
        if (const int err = platform::renameFile(dir, copy.c_str(), dir, backup.c_str())) {
            platform::bestEffort(platform::removeFile(dir, copy.c_str()));
            throw Failure{err};
        }
        written.push_back(folder + backup);
    }
    struct stat st {};
    if (known && calls().statAt(dir, backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && statusIs(st, *known)) {
        print = *known;
        return backup;
    }
    if (const int err = backupPrintAt(dir, backup, print)) {
        platform::bestEffort(platform::removeFile(dir, backup.c_str()));
        throw Failure{err};
    }
    return backup;
}

} // namespace

std::string getextension(const std::string& fileName) {
    const size_t dot = extensionDot(fileName);
    return dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
}

std::string changeextension(const std::string& fileName, const std::string& ext) {
    const size_t dot = extensionDot(fileName);
    return (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ext;
}

std::string backupName(const std::string& fileName) {
    std::string ext = ".~" + getextension(fileName);
    ext.pop_back();
    return changeextension(fileName, ext);
}

Publication::Folders::Folders(std::string path, int opened)
    : path_(std::move(path)), root_(::fcntl(opened, F_DUPFD_CLOEXEC, 0)) {}

int Publication::Folders::open(const std::string& name, int& fd) {
    if (!root_)
        return EBADF; // never opened: nothing is reached by its path instead
    if (startsWith(name, kThumbs) && !thumbs_)
        if (const int err = platform::openFolder(root_.get(), "thumbs", thumbs_))
            return err;
    fd = startsWith(name, kThumbs) ? thumbs_.get() : root_.get();
    return 0;
}

int Publication::Folders::identity(FolderId& id) {
    int fd = -1;
    struct stat st {};
    if (const int err = open("", fd))
        return err;
    if (::fstat(fd, &st) != 0)
        return errno;
    id = FolderId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return 0;
}

int Publication::Folders::named(std::string& name) {
    int fd = -1;
    if (const int err = open("", fd))
        return err;
    // The system's own name of the folder as opened, wherever its path leads by now.
    name = platform::realFolder("/proc/self/fd/" + std::to_string(fd));
    return 0;
}

Publication::Publication(bool backups, std::string rotation, std::string live,
                         std::string journalFile, std::string recordFile, int rotationFd,
                         int liveFd)
    : backups_(backups), rotation_(std::move(rotation), rotationFd), live_(std::move(live), liveFd),
      journal_(std::move(journalFile)), record_(std::move(recordFile)) {
    // A file system in memory has no disk to start writing to.
    struct statfs fs {};
    if (::fstatfs(liveFd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC))
        flush_ = Flush::None;
    // Half the descriptors the process may open beyond 256, the rest left for everything else.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 256)
        heldBudget_ = size_t(std::min<rlim_t>(limit.rlim_cur, rlim_t(1) << 20) - 256) / 2;
}

Publication::~Publication() {
    if (!committed_) {
        for (const Step& s : steps_) {
            int dir = -1;
            if (live_.open(s.target, dir) != 0)
                continue;
            removeTemporaries(dir, s);
            removeBackup(dir, s, nullptr);
        }
        // Deepest first, each in the folder it was made in; a folder that holds anything stays.
        for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it)
            platform::bestEffort(platform::removeFolder(it->parent.get(), it->name.c_str()));
    }
    // A committed publication that was not finished keeps its journal: the next run saves
    // its position and removes what is left.
}

void Publication::noteMadeFolder(MadeFolder made) {
    madeFolders_.push_back(std::move(made));
}

void Publication::noteListed(ListedNames listed) {
    listed_ = std::move(listed);
}

int Publication::makeFolderOf(const std::string& name) {
    const std::string folder = folderPart(name);
    int dir = -1;
    const int openErr = folder.empty() ? 0 : live_.open(name, dir);
    if (openErr == 0)
        return 0;
    int root = -1;
    if (const int err = live_.open("", root))
        return err;
    const std::string made = folder.substr(0, folder.size() - 1);
    struct stat st {};
    if (::fstatat(root, made.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return S_ISLNK(st.st_mode) ? 0 : openErr; // a link is refused by the copy itself
    if (const int err = platform::makeFolder(root, made.c_str(), 0777))
        return err;
    noteMadeFolder({UniqueFd(::fcntl(root, F_DUPFD_CLOEXEC, 0)), made});
    return live_.open(name, dir);
}

int Publication::folderOf(const std::string& name) {
    int dir = -1;
    if (const int err = live_.open(name, dir))
        throw Failure{err};
    return dir;
}

namespace {

[[noreturn]] void stageFailed(const std::string& action, const std::string& file, int err) {
    throw StageError("Cannot " + action + " " + file + ": " + causeOf(err), action, file,
                     causeOf(err));
}

} // namespace

void Publication::readAhead(std::vector<std::string> names) {
    // A thread pays for itself only over many files.
    int fd = -1;
    if (names.size() >= 32 && platform::systemCallsInUse() && rotation_.open("", fd) == 0)
        ahead_ = std::make_unique<ReadAhead>(rotation_.path(), fd, std::move(names));
}

void Publication::stage(const std::string& name) {
    Step s;
    s.target = name;
    const std::string folder = folderPart(name), base = basePart(name);
    struct stat live {};
    bool shows = false;
    bool exists = false;
    int dir = -1;
    try {
        platform::FileBytes bytes;
        const bool read = ahead_ && ahead_->take(name, bytes);
        UniqueFd in;
        struct stat st {};
        if (!read) {
            int from = -1;
            int err = rotation_.open(name, from);
            if (err == 0)
                err = platform::openRegular(from, base.c_str(), in, &st,
                                            platform::LastLink::Refused, Reads::Core);
            if (err != 0)
                throw Failure{err};
        }
        dir = folderOf(name);
        const auto folderListed = listed_.find(folder);
        exists = (folderListed == listed_.end() || folderListed->second.count(base)) &&
                 replaceableOrRaise(dir, base, live, shows);
        platform::Made temporary;
        const std::string prefix = temporaryPrefix();
        const platform::Pattern pattern{prefix, kTemporarySuffix};
        if (const int copyErr =
                read ? platform::copyToTemporary(bytes, dir, pattern, flush_, temporary)
                     : platform::copyToTemporary(in.get(), st, dir, pattern, flush_, temporary))
            throw Failure{copyErr};
        s.print = temporary.print;
        s.temporary = folder + temporary.name;
    } catch (const Failure& f) {
        stageFailed("copy the file", rotation_.path() + name, f.err);
    }
    const std::string* step = &s.hold;
    try {
        if (exists) {
            s.hold = folder + holdOf(dir, folder, base, written_, flush_);
            step = &s.backup;
            if (backups_)
                s.backup = backupIn(dir, folder, base, live, s.backupPrint,
                                    recordedPrint(name, live), false);
        }
    } catch (const Failure& f) {
        removeTemporaries(dir, s);
        stageFailed(step == &s.hold ? "keep the old version of the file" : "back up the file",
                    live_.path() + name, f.err);
    }
    steps_.push_back(std::move(s));
}

void Publication::knownFiles(const std::vector<PublishedFile>& published,
                             const std::vector<PublishedFile>& backups) {
    published_ = published;
    ownBackups_ = backups;
    publishedByName_.clear();
    ownBackupsByName_.clear();
    for (const PublishedFile& f : published_)
        publishedByName_.emplace(f.name, &f);
    for (const PublishedFile& f : ownBackups_)
        ownBackupsByName_.emplace(f.name, &f);
}

std::string Publication::backupIn(int dir, const std::string& folder, const std::string& name,
                                  const struct stat& live, Fingerprint& print,
                                  const Fingerprint* livePrint, bool published) {
    const std::string usual = backupName(name);
    if (usual == name)
        return "";
    // A name the listing saw taken is looked at before a second name is tried there.
    struct stat st {};
    const auto present = [&] {
        return calls().statAt(dir, usual.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    bool taken = listedIn(folder, usual) && present();
    if (!taken) {
        if (const std::string made =
                makeBackup(dir, folder, name, usual, live, written_, flush_, print, livePrint);
            !made.empty())
            return folder + made;
        taken = present();
    }
    // A second name of the live file itself, as a run killed while staging leaves its backup,
    // holds nothing the file does not: it is this publication's backup as it stands.
    const auto secondName = [&](const struct stat& st) {
        return st.st_dev == live.st_dev && st.st_ino == live.st_ino;
    };
    const auto adopt = [&](const std::string& backup) {
        if (const int err = backupPrintAt(dir, backup, print))
            throw Failure{err};
        return backup;
    };
    if (taken && secondName(st))
        return folder + adopt(usual);
    const auto known = [&](const FilesByName& files, const std::string& file) {
        const auto [from, to] = files.equal_range(folder + file);
        return std::any_of(from, to, [&](const auto& f) {
            return platform::stillWritten(dir, file.c_str(), f.second->print, f.second->inode);
        });
    };
    // A file its last publication put there as it is, which its rotation still holds, beside
    // Turnvale's own backup of an older version: the backup stays, nothing is lost.
    const bool unchanged = published || known(publishedByName_, name);
    if (unchanged && known(ownBackupsByName_, usual))
        return "";
    // Another file at the backup name: the old file is kept under a numbered one, of which a
    // file has one at most: Turnvale's own there stays as above, or gives way to the new one
    // (or to a second name of the live file that a killed run left there).
    std::string free, own, second;
    for (int n = 2; n <= 99 && (free.empty() || own.empty() || second.empty()); ++n) {
        const std::string numbered = usual + "." + std::to_string(n);
        struct stat st {};
        if (calls().statAt(dir, numbered.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (free.empty())
                free = numbered;
        } else if (second.empty() && secondName(st)) {
            second = numbered;
        } else if (own.empty() && known(ownBackupsByName_, numbered)) {
            own = numbered;
        }
    }
    if (!own.empty() && unchanged)
        return "";
    if (free.empty() && second.empty())
        throw Failure{kNoFreeBackupName};
    const std::string made = !second.empty() ? adopt(second)
                                             : makeBackup(dir, folder, name, free, live, written_,
                                                          flush_, print, livePrint);
    if (made.empty())
        throw Failure{EEXIST};
    if (!own.empty()) {
        try {
            retireBackup(dir, folder, own);
        } catch (const Failure&) {
            if (second.empty())
                platform::bestEffort(platform::removeFile(dir, made.c_str()));
            throw;
        }
    }
    keptUnder_.push_back({live_.path() + folder + name, live_.path() + folder + made,
                          live_.path() + folder + usual});
    return folder + made;
}

const Fingerprint* Publication::recordedPrint(const std::string& name,
                                              const struct stat& live) const {
    if (!S_ISREG(live.st_mode))
        return nullptr;
    const auto [from, to] = publishedByName_.equal_range(name);
    for (auto f = from; f != to; ++f)
        if (f->second->inode == platform::Inode::Same && statusIs(live, f->second->print))
            return &f->second->print;
    return nullptr;
}

bool Publication::listedIn(const std::string& folder, const std::string& name) const {
    const auto listed = listed_.find(folder);
    return listed != listed_.end() && listed->second.count(name);
}

std::string Publication::holdName(const std::string& folder) const {
    for (;;) {
        std::string name = platform::nameUnder({temporaryPrefix(), kHoldSuffix});
        if (!listedIn(folder, name))
            return folder + name;
    }
}

void Publication::retireBackup(int dir, const std::string& folder, const std::string& backup) {
    // A removal like that of a published file: it goes at the commit, and an undo puts it back.
    Step s;
    s.target = folder + backup;
    if (const int err = backupPrintAt(dir, backup, s.print))
        throw Failure{err};
    s.hold = holdName(folder);
    steps_.push_back(std::move(s));
}

bool Publication::published(const std::string& name) const {
    return std::any_of(steps_.begin(), steps_.end(),
                       [&](const Step& s) { return s.target == name && !s.temporary.empty(); });
}

std::string Publication::backupOf(const std::string& name) const {
    for (const Step& s : steps_)
        if (s.target == name && !s.backup.empty())
            return live_.path() + s.backup;
    return "";
}

bool Publication::liveFolderIs(const FolderId& folder) {
    FolderId id;
    return live_.identity(id) == 0 && id == folder;
}

bool Publication::stageRemoval(const PublishedFile& file, std::string& backup, bool* gone) {
    backup.clear();
    if (gone)
        *gone = false;
    const std::string& name = file.name;
    Step s;
    s.target = name;
    const std::string folder = folderPart(name), base = basePart(name);
    struct stat live {};
    Fingerprint now;
    int dir = -1;
    try {
        if (const int err = live_.open(name, dir)) {
            if (err != ENOENT && err != ENOTDIR)
                throw Failure{err};
            if (gone)
                *gone = true; // and its folder with it
            return false;
        }
        UniqueFd fd;
        // Anything but a regular file refuses the open and is looked at by its name.
        if (platform::openRegular(dir, base.c_str(), fd, &live, platform::LastLink::Refused,
                                  Reads::Core) != 0) {
            bool shows = false;
            const bool there = replaceableOrRaise(dir, base, live, shows); // raises for a folder
            if (gone)
                *gone = !there;
            return false;
        }
        if (!platform::stillWrittenOpen(fd.get(), live, file.print, file.inode, now))
            return false;
        // The commit checks again that this inode still holds these bytes.
        s.print = file.print;
        s.print.inode = std::uint64_t(live.st_ino);
        s.hold = holdName(folder);
        if (held_.size() < heldBudget_)
            held_.emplace(steps_.size(), Held{std::move(fd), live});
    } catch (const Failure& f) {
        stageFailed("remove the file", live_.path() + name, f.err);
    }
    try {
        if (backups_)
            s.backup = backupIn(dir, folder, base, live, s.backupPrint, &now, true);
    } catch (const Failure& f) {
        held_.erase(steps_.size());
        stageFailed("back up the file", live_.path() + name, f.err);
    }
    if (!s.backup.empty())
        backup = live_.path() + s.backup;
    steps_.push_back(s);
    return true;
}

std::vector<std::string> Publication::folders() const {
    return foldersOf(steps_);
}

void Publication::makeStagedDurable() {
    // One wait for all the files whose write-back was started as they were staged.
    const std::vector<std::string> staged = folders();
    // A folder made for this publication must be durable in its parent too.
    for (const MadeFolder& made : madeFolders_)
        if (const int err = platform::syncFolder(made.parent.get()))
            throw Failure{err, "the folder that holds the new folder " + made.name};
    std::set<dev_t> synced;
    bool eachFile = false;
    for (const std::string& folder : staged) {
        const int dir = folderOf(folder);
        struct stat st {};
        int err = ::fstat(dir, &st) == 0 ? 0 : errno;
        if (err == 0 && synced.insert(st.st_dev).second && calls().syncFileSystem(dir) != 0)
            err = errno;
        if (err == EOPNOTSUPP)
            eachFile = true;
        else if (err != 0)
            throw Failure{err, live_.path() + folder};
    }
    if (!eachFile)
        return;
    std::vector<std::string> files = written_;
    for (const Step& s : steps_)
        if (!s.temporary.empty())
            files.push_back(s.temporary);
    for (const std::string& file : files)
        if (const int err = syncFileAt(folderOf(file), basePart(file)))
            throw Failure{err, live_.path() + file};
    std::string failed;
    if (const int err = syncAll(staged, live_, failed))
        throw Failure{err, failed};
}

void Publication::commit(int position) {
    ahead_.reset();
    if (const int err = live_.named(liveNamed_))
        throw CommitError("Cannot open " + live_.path() + ": " + causeOf(err), live_.path(),
                          causeOf(err), {});
    try {
        makeStagedDurable();
    } catch (const Failure& f) {
        const std::string failed = f.path.empty() ? live_.path() : f.path;
        throw CommitError("Cannot sync " + failed + ": " + causeOf(f.err), failed, causeOf(f.err),
                          {});
    }
    std::string journal = journalText(false, position, liveNamed_, steps_);
    if (const int err = writeJournal(journal_, journal))
        throw CommitError("Cannot write " + journal_ + ": " + causeOf(err), journal_, causeOf(err),
                          {});
    for (size_t i = 0; i < steps_.size(); ++i) {
        const Step& s = steps_[i];
        int dir = -1;
        int err = live_.open(s.target, dir);
        const std::string target = basePart(s.target);
        if (err == 0 && s.temporary.empty()) {
            // Still the file published, on the inode held since it was staged: else it stays.
            // It goes to its hold name, where it waits for the end of the publication.
            if (stillStaged(i, s, dir, target))
                err = platform::renameFile(dir, target.c_str(), dir, basePart(s.hold).c_str(),
                                           platform::Target::Refused);
            else
                changed_.push_back(live_.path() + s.target);
        } else if (err == 0) {
            // A file that came to a name staged as new since is not replaced: it stays.
            err = platform::renameFile(dir, basePart(s.temporary).c_str(), dir, target.c_str(),
                                       s.hold.empty() ? platform::Target::Refused
                                                      : platform::Target::Replaced);
        }
        if (err != 0)
            commitFailed(err, live_.path() + s.target, position);
    }
    std::string failed;
    if (const int err = syncAll(folders(), live_, failed))
        commitFailed(err, failed, position);
    markCommitted(journal);
    if (const int err = writeJournal(journal_, journal))
        commitFailed(err, journal_, position);
    committed_ = true;
}

bool Publication::stillStaged(size_t index, const Step& s, int dir, const std::string& target) {
    const auto held = held_.find(index);
    if (held == held_.end())
        return platform::stillWritten(dir, target.c_str(), s.print, platform::Inode::Same);
    const Held file = std::move(held->second);
    held_.erase(held);
    struct stat named {};
    Fingerprint now;
    return calls().statAt(dir, target.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(named.st_mode) && named.st_dev == file.st.st_dev &&
           named.st_ino == file.st.st_ino &&
           platform::fingerprintFromStart(file.fd.get(), file.st, now) == 0 &&
           now.size == s.print.size && now.hash == s.print.hash;
}

void Publication::commitFailed(int err, std::string target, int position) {
    changed_.clear();
    Undo undo = rollBack(steps_, live_);
    std::string unsynced;
    std::string cause = causeOf(err);
    if (const int syncErr = syncAll(folders(), live_, unsynced)) {
        // The whole journal stays: the next run undoes the publication again.
        cause += "; the undo is not durable (Cannot sync " + unsynced + ": " + causeOf(syncErr) +
                 "), the next run makes it again";
        committed_ = true;
    } else if (undo.notRestored.empty()) {
        platform::bestEffort(platform::removeFile(AT_FDCWD, journal_.c_str()));
    } else {
        // What was not put back keeps its old bytes and its journal step for the next run.
        const std::set<std::string> left(undo.notRestored.begin(), undo.notRestored.end());
        std::vector<Step> kept;
        for (const Step& s : steps_)
            if (left.count(s.target))
                kept.push_back(s);
        if (const int shortenErr =
                writeJournal(journal_, journalText(false, position, liveNamed_, kept)))
            cause += "; the journal, " + journal_ + ", could not be shortened (" +
                     causeOf(shortenErr) + "), the next run undoes every step of it";
        committed_ = true;
    }
    for (auto* names : {&undo.notRestored, &undo.keptBackups})
        for (std::string& name : *names)
            name = live_.path() + name;
    throw CommitError("Cannot replace " + target + ": " + cause, std::move(target), cause,
                      std::move(undo.notRestored), std::move(undo.keptBackups));
}

void Publication::finish() {
    if (!committed_ || finished_)
        return;
    FolderId id;
    int err = live_.identity(id);
    if (err == 0)
        err = platform::replaceDurably(AT_FDCWD, record_.c_str(),
                                       recordText(liveNamed_, id, steps_, ownBackups_), 0600);
    if (err != 0)
        throw platform::FileError("Cannot write " + record_ + ": " + platform::describeError(err));
    finished_ = true;
    for (const Step& s : steps_) {
        int dir = -1;
        if (!s.hold.empty() && live_.open(s.hold, dir) == 0)
            platform::bestEffort(platform::removeFile(dir, basePart(s.hold).c_str()));
    }
    platform::bestEffort(platform::removeFile(AT_FDCWD, journal_.c_str()));
}

} // namespace rotator
