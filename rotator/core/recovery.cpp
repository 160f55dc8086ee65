#include "rotator/core/recovery.h"

#include "rotator/core/journal.h"
#include "rotator/core/publishparts.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

namespace rotator {

namespace publishing {

namespace {

constexpr const char* kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kRandomLength = 6;

} // namespace

std::string temporaryPrefix() {
    // Asked once a process, not once a file; a child made by fork asks again.
    static std::atomic<pid_t> pid{0};
    static const int forgetInChild =
        ::pthread_atfork(nullptr, nullptr, [] { pid.store(0, std::memory_order_relaxed); });
    static_cast<void>(forgetInChild);
    pid_t own = pid.load(std::memory_order_relaxed);
    if (own == 0)
        pid.store(own = ::getpid(), std::memory_order_relaxed);
    return kTemporaryStem + std::to_string(own) + "-";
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

// Whether the backup name in dir still holds the backup print describes, the same inode.
bool stillBackup(int dir, const std::string& name, const Fingerprint& print) {
    Fingerprint now;
    return backupPrintAt(dir, name, now) == 0 && now.inode == print.inode &&
           now.size == print.size && now.hash == print.hash;
}

void removeTemporaries(int dir, const Publication::Step& s) {
    for (const std::string* made : {&s.temporary, &s.hold})
        if (!made->empty())
            platform::bestEffort(platform::removeFile(dir, basePart(*made).c_str()));
}

void removeBackup(int dir, const Publication::Step& s, std::vector<std::string>* kept) {
    const std::string backup = basePart(s.backup);
    if (backup.empty() || !presentAt(dir, backup))
        return;
    if (s.backupKnown && stillBackup(dir, backup, s.backupPrint))
        platform::bestEffort(platform::removeFile(dir, backup.c_str()));
    else if (kept)
        kept->push_back(s.backup);
}

Undo rollBack(const std::vector<Publication::Step>& steps, Publication::Folders& live) {
    Undo undo;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const Publication::Step& s = *it;
        int dir = -1;
        if (live.open(s.target, dir) != 0) {
            undo.notRestored.push_back(s.target);
            continue;
        }
        const std::string target = basePart(s.target), hold = basePart(s.hold);
        const bool removal = s.temporary.empty();
        const bool done =
            removal ? !presentAt(dir, target) : !presentAt(dir, basePart(s.temporary));
        int err = 0;
        if (!done) {
            if (!removal)
                platform::bestEffort(platform::removeFile(dir, basePart(s.temporary).c_str()));
            if (!hold.empty())
                platform::bestEffort(platform::removeFile(dir, hold.c_str()));
        } else if (!removal && presentAt(dir, target) &&
                   !platform::stillWritten(dir, target.c_str(), s.print, platform::Inode::Same)) {
            // Changed since it was staged: whatever is there now stays.
            undo.kept.push_back(s.target);
            if (!hold.empty())
                platform::bestEffort(platform::removeFile(dir, hold.c_str()));
            continue;
        } else if (!hold.empty()) {
            if (presentAt(dir, hold))
                err = platform::renameFile(dir, hold.c_str(), dir, target.c_str());
        } else {
            err = platform::removeFile(dir, target.c_str());
        }
        if (err != 0) {
            undo.notRestored.push_back(s.target);
            continue;
        }
        removeBackup(dir, s, &undo.keptBackups);
    }
    std::reverse(undo.notRestored.begin(), undo.notRestored.end());
    std::reverse(undo.kept.begin(), undo.kept.end());
    std::reverse(undo.keptBackups.begin(), undo.keptBackups.end());
    return undo;
}

std::vector<std::string> foldersOf(const std::vector<Publication::Step>& steps) {
    std::vector<std::string> out;
    for (const Publication::Step& s : steps) {
        const std::string folder = folderPart(s.target);
        if (std::find(out.begin(), out.end(), folder) == out.end())
            out.push_back(folder);
    }
    return out;
}

int syncAll(const std::vector<std::string>& folders, Publication::Folders& live,
            std::string& failed) {
    for (const std::string& folder : folders) {
        int dir = -1;
        int err = live.open(folder, dir);
        if (err == 0)
            err = platform::syncFolder(dir);
        if (err != 0) {
            failed = live.path() + folder;
            return err;
        }
    }
    return 0;
}

} // namespace publishing

using namespace publishing;

namespace {

bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The journal's own name (0), then the names it is set aside under (1 to 100).
std::string journalName(const std::string& journal, int i) {
    return journal + (i == 0 ? "" : ".untrusted" + (i == 1 ? "" : "-" + std::to_string(i)));
}

// Moves an untrusted journal out of the way, under a name not taken yet.
void setAside(const std::string& journal, Recovery& result) {
    for (int i = 1; i <= 100; ++i) {
        const std::string aside = journalName(journal, i);
        if (presentAt(AT_FDCWD, aside))
            continue;
        if (const int err =
                platform::renameFile(AT_FDCWD, journal.c_str(), AT_FDCWD, aside.c_str()))
            result.cause = causeOf(err);
        else
            result.keptAs = aside;
        return;
    }
    result.cause = causeOf(EEXIST);
}

// The text of the journal and of the journals set aside beside it, which name holds that must
// stay; "" and the journal that cannot be read, and why, in problem when one cannot be.
std::string journalsText(const std::string& journal, std::string& problem) {
    std::string all;
    for (int i = 0; i <= 100; ++i) {
        const std::string file = journalName(journal, i);
        std::string text;
        const int err = platform::readRegular(AT_FDCWD, file.c_str(), text, kMaxJournalBytes);
        if (err != 0 && err != ENOENT) {
            problem = "the journal, " + file + ", cannot be read (" + causeOf(err) + ")";
            return "";
        }
        all += text;
    }
    return all;
}

// Removes the stale temporaries in dir; names, when given, gets every name listed, and is
// left out when the listing fails.
void removeStaleIn(int dir, const std::string& keep,
                   std::optional<std::unordered_set<std::string>>& names) {
    std::vector<std::string> entries;
    if (platform::listFolder(dir, entries) != 0) {
        names.reset();
        return;
    }
    std::vector<std::string> stale;
    for (const std::string& name : entries) {
        const pid_t owner = temporaryOwner(name);
        if (owner > 0 && owner != ::getpid() && processGone(owner) &&
            keep.find(name) == std::string::npos)
            stale.push_back(name);
    }
    if (names)
        names->insert(std::make_move_iterator(entries.begin()),
                      std::make_move_iterator(entries.end()));
    for (const std::string& name : stale) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            platform::bestEffort(platform::removeFile(dir, name.c_str()));
    }
}

// A committed journal: what the killed process left beside the published files goes, and the
// record of what was published is written; the position is saved by the caller.
Recovery finishCommitted(const Journal& journal, Publication::Folders& folders,
                         const std::string& recordFile) {
    Recovery result;
    for (const Publication::Step& s : journal.steps) {
        int dir = -1;
        if (folders.open(s.target, dir) != 0)
            continue;
        removeTemporaries(dir, s);
    }
    FolderId id;
    std::string named;
    int err = folders.identity(id);
    if (err == 0)
        err = folders.named(named);
    // The backups the record before carried stay Turnvale's, as the finish would have kept
    // them.
    Record before;
    if (err == 0 && readRecord(recordFile, folders.path(), before) == RecordState::Read &&
        before.folder && !(*before.folder == id))
        before = Record{};
    if (err == 0)
        err = platform::replaceDurably(AT_FDCWD, recordFile.c_str(),
                                       recordText(named, id, journal.steps, before.backups), 0600);
    if (err != 0) {
        result.state = Recovery::State::NotFinished;
        result.cause = "Cannot write " + recordFile + ": " + platform::describeError(err);
        return result;
    }
    result.state = Recovery::State::Finished;
    result.position = journal.position;
    return result; // the journal goes once the position is saved
}

// A journal not committed: every step is put back, and the journal goes once that is durable
// and whole.
Recovery undoPending(const Journal& journal, Publication::Folders& folders,
                     const std::string& journalFile) {
    Recovery result;
    Undo undo = rollBack(journal.steps, folders);
    std::string failed;
    if (const int err = syncAll(foldersOf(journal.steps), folders, failed)) {
        // Not durable yet: the journal stays, and the next run undoes it again.
        result.state = Recovery::State::NotRestored;
        result.cause = "Cannot sync " + failed + ": " + causeOf(err);
        return result;
    }
    for (auto* names : {&undo.notRestored, &undo.kept, &undo.keptBackups})
        for (std::string& target : *names)
            target = folders.path() + target;
    result.notRestored = std::move(undo.notRestored);
    result.kept = std::move(undo.kept);
    result.keptBackups = std::move(undo.keptBackups);
    result.backupsUnknown = std::any_of(journal.steps.begin(), journal.steps.end(),
                                        [](const Publication::Step& s) { return !s.backupKnown; });
    if (result.notRestored.empty()) {
        removeJournal(journalFile);
        result.state = Recovery::State::Undone;
    } else {
        result.state = Recovery::State::NotRestored;
    }
    return result;
}

} // namespace

std::string removeStaleTemporaries(const std::string& live, const std::string& journalFile,
                                   int liveFd, ListedNames* listed) {
    std::string problem;
    const std::string keep = journalsText(journalFile, problem);
    // Any of them may be the only copy of old bytes that the unread journal names.
    if (!problem.empty())
        return problem;
    Publication::Folders folders(live, liveFd);
    for (const char* name : {"", kThumbs}) {
        int dir = -1;
        if (folders.open(name, dir) != 0)
            continue;
        std::optional<std::unordered_set<std::string>> names;
        if (listed)
            names.emplace();
        removeStaleIn(dir, keep, names);
        if (names)
            (*listed)[name] = std::move(*names);
    }
    return "";
}

Recovery recoverPublication(const std::string& journalFile, const std::string& live,
                            const std::string& recordFile, int liveFd) {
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
    Publication::Folders folders(live, liveFd);
    return journal.committed ? finishCommitted(journal, folders, recordFile)
                             : undoPending(journal, folders, journalFile);
}

void removeJournal(const std::string& journalFile) {
    platform::bestEffort(platform::removeFile(AT_FDCWD, journalFile.c_str()));
}

} // namespace rotator
