#include "rotator/core/publish.h"

#include "gallery/core/rotationlist.h"
#include "platform/filesystemcalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace rotator {

using platform::realFolder;
using platform::sameFolder;
using platform::UniqueFd;

namespace {

// Temporary files of a publish: ".turnvale-<pid>-XXXXXX.tmp", the old bytes ".old".
constexpr const char* kTemporaryStem = ".turnvale-";
constexpr const char* kTemporarySuffix = ".tmp";
constexpr const char* kHoldSuffix = ".old";
constexpr const char* kJournalHeader = "turnvale publication 3";
// Written by an older Turnvale: without the fingerprints of the backups.
constexpr const char* kOldJournalHeader = "turnvale publication 2";
constexpr const char* kRecordHeader = "turnvale published 2";
// Written by an older Turnvale: the live folder by its path only.
constexpr const char* kOldRecordHeader = "turnvale published 1";
constexpr const char* kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kRandomLength = 6;
// Far above what a site of 100,000 files needs; a bigger file is not one Turnvale wrote.
constexpr size_t kMaxJournalBytes = size_t(64) << 20;
constexpr const char* kThumbs = "thumbs/";

// Errors of a publication beside the core's: every backup name of a file is taken by another
// file; a journal would be larger than its reader takes.
constexpr int kNoFreeBackupName = platform::kNotRegularFile + 1;
constexpr int kJournalTooLarge = platform::kNotRegularFile + 2;

// A system call that failed, with its errno, and the file or folder it failed on when the
// caller's own would not say; turned into the caller's error at its edge.
struct Failure {
    int err;
    std::string path = {};
};

platform::FileSystemCalls& calls() {
    return platform::fileSystemCalls();
}

std::string temporaryPrefix() {
    return kTemporaryStem + std::to_string(::getpid()) + "-";
}

std::string causeOf(int err) {
    if (err == kNoFreeBackupName)
        return "its backup name and each numbered one up to .99 hold other files";
    if (err == kJournalTooLarge)
        return "the journal would be larger than the " + std::to_string(kMaxJournalBytes >> 20) +
               " MB Turnvale reads back";
    return platform::describeError(err);
}

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The folder part of a name ("thumbs/" or ""), and the rest.
std::string folderPart(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

std::string basePart(const std::string& name) {
    return name.substr(folderPart(name).size());
}

bool presentAt(int dir, const std::string& name) {
    struct stat st {};
    return !name.empty() && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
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

size_t extensionDot(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = fileName.find_last_of('.');
    return dot == std::string::npos || dot < start ? std::string::npos : dot;
}

// Copies the regular file name in dir into a new file of dir named like our temporaries with
// suffix, and starts writing it to disk. Returns its name; raises Failure and leaves nothing
// behind.
std::string copyBeside(int dir, const std::string& name, const char* suffix) {
    UniqueFd in;
    struct stat st {};
    if (const int err = platform::openRegular(dir, name.c_str(), in, &st))
        throw Failure{err};
    platform::Made copy;
    if (const int err = platform::copyToTemporary(in.get(), st, dir, {temporaryPrefix(), suffix},
                                                  platform::Flush::Start, copy))
        throw Failure{err};
    return copy.name;
}

int syncFileAt(int dir, const std::string& name) {
    UniqueFd fd;
    if (const int err = platform::openRegular(dir, name.c_str(), fd))
        return err;
    return calls().fsync(fd.get()) == 0 ? 0 : errno;
}

// A second name for name in dir that keeps its old bytes until the publication is over (a
// copy, added to written, where the file system takes no second name). Raises Failure.
std::string holdOf(int dir, const std::string& folder, const std::string& name,
                   std::vector<std::string>& written) {
    platform::Made hold;
    if (const int err = platform::linkToTemporary(
            dir, name.c_str(), {temporaryPrefix(), kHoldSuffix}, platform::Flush::Start, hold))
        throw Failure{err};
    if (hold.copied)
        written.push_back(folder + hold.name);
    return hold.name;
}

// Only a file, or a link to one (or to nothing), is ever replaced or removed; live gets its
// status, shows whether it shows a file. False when there is nothing at name.
bool replaceable(int dir, const std::string& name, struct stat& live, bool& shows) {
    if (::fstatat(dir, name.c_str(), &live, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            throw Failure{errno};
        return false;
    }
    struct stat shown {};
    shows = ::fstatat(dir, name.c_str(), &shown, 0) == 0;
    if (!S_ISREG(live.st_mode) && !(S_ISLNK(live.st_mode) && (!shows || S_ISREG(shown.st_mode))))
        throw Failure{EISDIR};
    return true;
}

// What the backup name in dir holds: a file's fingerprint; for a link, its own inode and size
// and the hash of the path it holds (what it points to is never opened).
int backupPrintAt(int dir, const std::string& name, Fingerprint& print) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISLNK(st.st_mode)) {
        UniqueFd fd;
        if (const int err = platform::openRegular(dir, name.c_str(), fd))
            return err;
        return platform::fingerprintOpen(fd.get(), print);
    }
    return platform::fingerprintLink(dir, name.c_str(), st, print);
}

// Whether the backup name in dir still holds the backup print describes, the same inode.
bool stillBackup(int dir, const std::string& name, const Fingerprint& print) {
    Fingerprint now;
    return backupPrintAt(dir, name, now) == 0 && now.inode == print.inode &&
           now.size == print.size && now.hash == print.hash;
}

// The live file name in dir kept under backup, a free name; print gets what the backup holds,
// so that an undo takes away only the backup it made. A second name where the file system
// takes one, else a copy (added to written). A link is backed up as the link itself: what it
// points to is never opened, so that no one's private file lands in the live folder by a link
// set there.
std::string makeBackup(int dir, const std::string& folder, const std::string& name,
                       const std::string& backup, const struct stat& live,
                       std::vector<std::string>& written, Fingerprint& print) {
    bool made = calls().linkAt(dir, name.c_str(), dir, backup.c_str()) == 0;
    if (!made && !platform::noSecondName(errno))
        throw Failure{errno};
    if (!made && S_ISLNK(live.st_mode)) {
        if (const int err = platform::copyLink(dir, name.c_str(), live, backup.c_str()))
            throw Failure{err};
        made = true; // durable with its folder, as the link it copies
    }
    if (!made) {
        const std::string copy = copyBeside(dir, name, kTemporarySuffix);
        if (const int err = platform::renameFile(dir, copy.c_str(), dir, backup.c_str())) {
            platform::bestEffort(platform::removeFile(dir, copy.c_str()));
            throw Failure{err};
        }
        written.push_back(folder + backup);
    }
    if (const int err = backupPrintAt(dir, backup, print)) {
        platform::bestEffort(platform::removeFile(dir, backup.c_str()));
        throw Failure{err};
    }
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

// The names a backup of name may have: its backup name, or, where that is taken by another
// file, the backup name + "." + 2 to 99.
bool isBackupOf(const std::string& backup, const std::string& name) {
    const std::string usual = backupName(name);
    if (backup == usual)
        return true;
    std::uint64_t n = 0;
    return startsWith(backup, usual + ".") && backup.size() <= usual.size() + 3 &&
           parseUnsigned(backup.substr(usual.size() + 1), n) && n >= 2 && n <= 99 &&
           backup[usual.size() + 1] != '0';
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
    const std::string folder = folderPart(target);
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
    const auto whole = [&](const std::string& name) { return name.empty() ? "" : live + name; };
    for (const Publication::Step& s : steps) {
        std::vector<std::string> parts = {whole(s.target), whole(s.temporary), whole(s.hold),
                                          whole(s.backup)};
        const std::vector<std::string> print =
            s.temporary.empty() ? std::vector<std::string>(4) : printFields(s.print);
        parts.insert(parts.end(), print.begin(), print.end());
        const std::vector<std::string> backup =
            s.backup.empty() ? std::vector<std::string>(4) : printFields(s.backupPrint);
        parts.insert(parts.end(), backup.begin(), backup.end());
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

// Writes a journal durably; one larger than its reader takes is refused, never written.
[[nodiscard]] int writeJournal(const std::string& file, const std::string& text) {
    if (text.size() > kMaxJournalBytes)
        return kJournalTooLarge;
    return platform::replaceDurably(AT_FDCWD, file.c_str(), text, 0600);
}

// Reads a journal that Turnvale wrote whole for live; returns "" or what is wrong with it. Its
// steps are named relative to the live folder.
std::string readJournal(const std::string& file, const std::string& live, Journal& journal) {
    std::string text;
    if (const int err = platform::readRegular(AT_FDCWD, file.c_str(), text, kMaxJournalBytes))
        return "it cannot be read (" + causeOf(err) + ")";
    if (text.empty())
        return "it is empty";
    const std::vector<std::string> lines = linesOf(text);
    const std::string foreign = "it is not a journal Turnvale wrote whole";
    if (lines.size() < 3 || (lines[0] != kJournalHeader && lines[0] != kOldJournalHeader) ||
        text.back() != '\n')
        return foreign;
    const bool old = lines[0] == kOldJournalHeader;
    const std::vector<std::string> state = fields(lines[1]);
    std::uint64_t position = 0;
    if (state.size() != 2 || (state[0] != "committed" && state[0] != "pending") ||
        !parseUnsigned(state[1], position) || position < 1 ||
        position > std::uint64_t(gallery::kMaxRotations) + 1)
        return foreign;
    journal.position = int(position);
    journal.committed = state[0] == "committed";
    const std::vector<std::string> folder = fields(lines[2]);
    if (folder.size() != 2 || folder[0] != "live" || folder[1].empty() || folder[1].back() != '/')
        return foreign;
    const std::string& named = folder[1];
    if (!sameFolder(named, live))
        return "it is for the live folder " + named + ", not " + live;
    for (size_t i = 3; i < lines.size(); ++i) {
        const std::vector<std::string> f = fields(lines[i]);
        if (f.size() != (old ? 8u : 12u))
            return foreign;
        Publication::Step s{f[0], f[1], f[2], f[3], {}, {}, !old};
        const bool removal = s.temporary.empty();
        if (nameInLive(s.target, named).empty())
            return "it names the file " + s.target + ", outside the live folder " + named;
        for (const auto& [path, suffix] :
             {std::pair{s.temporary, kTemporarySuffix}, std::pair{s.hold, kHoldSuffix}})
            if (!ourFileBeside(path, s.target, suffix))
                return "it names the file " + path + ", which is not one of Turnvale's own";
        if (!s.backup.empty() && !isBackupOf(s.backup, s.target))
            return "it names the file " + s.backup + ", which is not the backup of " + s.target;
        if (removal ? (f[4] + f[5] + f[6] + f[7]) != "" : !parsePrint(&f[4], s.print))
            return foreign;
        if (!old && (s.backup.empty() ? (f[8] + f[9] + f[10] + f[11]) != ""
                                      : !parsePrint(&f[8], s.backupPrint)))
            return foreign;
        for (std::string* path : {&s.target, &s.temporary, &s.hold, &s.backup})
            if (!path->empty())
                path->erase(0, named.size());
        journal.steps.push_back(std::move(s));
    }
    return "";
}

// The record: the live folder, the files published, then the backups Turnvale made (those of
// steps, then the older ones carried that no step made again), each "backup" + name + print.
std::string recordText(const std::string& live, const FolderId& id,
                       const std::vector<Publication::Step>& steps,
                       const std::vector<PublishedFile>& carried = {}) {
    std::string text = std::string(kRecordHeader) + "\n" +
                       joined({"live", live, std::to_string(id.device), std::to_string(id.inode)});
    const auto line = [](std::vector<std::string> parts, const Fingerprint& p) {
        const std::vector<std::string> print = printFields(p);
        parts.insert(parts.end(), print.begin(), print.end());
        return joined(parts);
    };
    std::set<std::string> backups;
    for (const Publication::Step& s : steps)
        if (!s.temporary.empty())
            text += line({s.target}, s.print);
        else
            backups.insert(s.target); // removed: an older backup given up is carried no more
    for (const Publication::Step& s : steps)
        if (!s.backup.empty() && backups.insert(s.backup).second)
            text += line({"backup", s.backup}, s.backupPrint);
    for (const PublishedFile& b : carried)
        if (backups.insert(b.name).second)
            text += line({"backup", b.name}, b.print);
    return text;
}

// What an undo left.
struct Undo {
    std::vector<std::string> notRestored; // whose old bytes stay under their hold names
    std::vector<std::string> kept;        // not the file staged: left as they are
    std::vector<std::string> keptBackups; // not the backup made, or not known to be: left
};

// Takes away the backup that step s made, while it is still that file; otherwise it stays and
// is added to kept. A missing backup is nothing to take away.
void removeBackup(int dir, const Publication::Step& s, std::vector<std::string>* kept) {
    const std::string backup = basePart(s.backup);
    if (backup.empty() || !presentAt(dir, backup))
        return;
    if (s.backupKnown && stillBackup(dir, backup, s.backupPrint))
        platform::bestEffort(platform::removeFile(dir, backup.c_str()));
    else if (kept)
        kept->push_back(s.backup);
}

// Puts every step back as it was before the commit, whichever of them were done; a step is
// done when its temporary file is gone (a rename) or its target is gone (a removal). A target
// is taken away or replaced only while it is the file staged for it; any other file there
// stays. Names are relative to live.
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

// The folders of the steps, as names relative to the live folder ("" and "thumbs/").
std::vector<std::string> foldersOf(const std::vector<Publication::Step>& steps) {
    std::vector<std::string> out;
    for (const Publication::Step& s : steps) {
        const std::string folder = folderPart(s.target);
        if (std::find(out.begin(), out.end(), folder) == out.end())
            out.push_back(folder);
    }
    return out;
}

// Syncs the folders named relative to live; 0 or the first error, with its folder.
[[nodiscard]] int syncAll(const std::vector<std::string>& folders, Publication::Folders& live,
                          std::string* failed = nullptr) {
    for (const std::string& folder : folders) {
        int dir = -1;
        int err = live.open(folder, dir);
        if (err == 0)
            err = platform::syncFolder(dir);
        if (err != 0) {
            if (failed)
                *failed = live.path() + folder;
            return err;
        }
    }
    return 0;
}

// Moves an untrusted journal out of the way, under a name not taken yet.
void setAside(const std::string& journal, Recovery& result) {
    for (int i = 1; i <= 100; ++i) {
        const std::string aside = journal + ".untrusted" + (i == 1 ? "" : "-" + std::to_string(i));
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
        const std::string file =
            journal + (i == 0 ? "" : ".untrusted" + (i == 1 ? "" : "-" + std::to_string(i)));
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

void removeStaleIn(int dir, const std::string& keep) {
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!listing) {
        if (copy >= 0)
            ::close(copy);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const pid_t owner = temporaryOwner(name);
        if (owner > 0 && owner != ::getpid() && processGone(owner) &&
            keep.find(name) == std::string::npos)
            stale.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : stale) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            platform::bestEffort(platform::removeFile(dir, name.c_str()));
    }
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

Publication::Folders::Folders(std::string path, int opened) : path_(std::move(path)) {
    if (opened >= 0)
        root_ = UniqueFd(::fcntl(opened, F_DUPFD_CLOEXEC, 0));
}

int Publication::Folders::open(const std::string& name, int& fd) {
    const bool thumbs = startsWith(name, kThumbs);
    UniqueFd& held = thumbs ? thumbs_ : root_;
    if (!held) {
        int err = 0;
        if (thumbs) {
            int root = -1;
            err = open("", root);
            if (err == 0)
                err = platform::openFolder(root, "thumbs", held);
        } else {
            // The folder itself as its path names it; a link to it is the user's own choice.
            held = UniqueFd(calls().open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
            err = held ? 0 : errno;
        }
        if (err != 0)
            return err;
    }
    fd = held.get();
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

std::string removeStaleTemporaries(const std::string& live, const std::string& journalFile,
                                   int liveFd) {
    std::string problem;
    const std::string keep = journalsText(journalFile, problem);
    // Any of them may be the only copy of old bytes that the unread journal names.
    if (!problem.empty())
        return problem;
    Publication::Folders folders(live, liveFd);
    for (const char* name : {"", kThumbs}) {
        int dir = -1;
        if (folders.open(name, dir) == 0)
            removeStaleIn(dir, keep);
    }
    return "";
}

RecordState readRecord(const std::string& recordFile, const std::string& live, Record& record) {
    record = Record{};
    std::vector<PublishedFile>& files = record.files;
    std::string text;
    const int err = platform::readRegular(AT_FDCWD, recordFile.c_str(), text, kMaxJournalBytes);
    if (err == ENOENT)
        return RecordState::None;
    const std::vector<std::string> lines = linesOf(text);
    if (err != 0 || lines.size() < 2 ||
        (lines[0] != kRecordHeader && lines[0] != kOldRecordHeader) || text.back() != '\n')
        return RecordState::Damaged;
    const bool old = lines[0] == kOldRecordHeader;
    const std::vector<std::string> named = fields(lines[1]);
    FolderId id;
    if (named.size() != (old ? 2u : 4u) || named[0] != "live" ||
        (!old && !(parseUnsigned(named[2], id.device) && parseUnsigned(named[3], id.inode))))
        return RecordState::Damaged;
    if (old && !sameFolder(named[1], live))
        return RecordState::None;
    if (!old)
        record.folder = id;
    std::set<std::string> seen;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> f = fields(lines[i]);
        const bool backup = !old && f.size() == 6 && f[0] == "backup";
        const size_t at = backup ? 1 : 0;
        PublishedFile file;
        if (f.size() != 5 + at || !publishableName(f[at]) || !parsePrint(&f[at + 1], file.print)) {
            record = Record{};
            return RecordState::Damaged;
        }
        file.name = f[at];
        file.inode = old ? platform::Inode::Any : platform::Inode::Same;
        if (backup)
            record.backups.push_back(std::move(file));
        else if (seen.insert(file.name).second)
            files.push_back(std::move(file));
    }
    return RecordState::Read;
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
    if (journal.committed) {
        for (const Publication::Step& s : journal.steps) {
            int dir = -1;
            if (folders.open(s.target, dir) != 0)
                continue;
            for (const std::string* left : {&s.temporary, &s.hold})
                if (!left->empty())
                    platform::bestEffort(platform::removeFile(dir, basePart(*left).c_str()));
        }
        FolderId id;
        int err = folders.identity(id);
        // The backups the record before carried stay Turnvale's, as the finish would have kept
        // them.
        Record before;
        if (err == 0 && readRecord(recordFile, live, before) == RecordState::Read &&
            before.folder && !(*before.folder == id))
            before = Record{};
        if (err == 0)
            err = platform::replaceDurably(
                AT_FDCWD, recordFile.c_str(),
                recordText(realFolder(live), id, journal.steps, before.backups), 0600);
        if (err != 0) {
            result.state = Recovery::State::NotFinished;
            result.cause = "Cannot write " + recordFile + ": " + platform::describeError(err);
            return result;
        }
        result.state = Recovery::State::Finished;
        result.position = journal.position;
        return result; // the journal goes once the position is saved
    }
    Undo undo = rollBack(journal.steps, folders);
    std::string failed;
    if (const int err = syncAll(foldersOf(journal.steps), folders, &failed)) {
        // Not durable yet: the journal stays, and the next run undoes it again.
        result.state = Recovery::State::NotRestored;
        result.cause = "Cannot sync " + failed + ": " + causeOf(err);
        return result;
    }
    for (std::string& target : undo.notRestored)
        target = live + target;
    for (auto* names : {&undo.kept, &undo.keptBackups})
        for (std::string& target : *names)
            target = live + target;
    result.notRestored = std::move(undo.notRestored);
    result.kept = std::move(undo.kept);
    result.keptBackups = std::move(undo.keptBackups);
    result.backupsUnknown = std::any_of(journal.steps.begin(), journal.steps.end(),
                                        [](const Publication::Step& s) { return !s.backupKnown; });
    if (result.notRestored.empty()) {
        platform::bestEffort(platform::removeFile(AT_FDCWD, journalFile.c_str()));
        result.state = Recovery::State::Undone;
    } else {
        result.state = Recovery::State::NotRestored;
    }
    return result;
}

void removeJournal(const std::string& journalFile) {
    platform::bestEffort(platform::removeFile(AT_FDCWD, journalFile.c_str()));
}

Publication::Publication(bool backups, std::string rotation, std::string live,
                         std::string journalFile, std::string recordFile, int rotationFd,
                         int liveFd)
    : backups_(backups), rotation_(std::move(rotation), rotationFd), live_(std::move(live), liveFd),
      journal_(std::move(journalFile)), record_(std::move(recordFile)) {}

Publication::~Publication() {
    if (!committed_) {
        for (const Step& s : steps_) {
            int dir = -1;
            if (live_.open(s.target, dir) != 0)
                continue;
            for (const std::string* made : {&s.temporary, &s.hold})
                if (!made->empty())
                    platform::bestEffort(platform::removeFile(dir, basePart(*made).c_str()));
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

void Publication::stage(const std::string& name) {
    Step s;
    s.target = name;
    const std::string folder = folderPart(name), base = basePart(name);
    struct stat live {};
    bool shows = false;
    bool exists = false;
    int dir = -1;
    try {
        int from = -1;
        UniqueFd in;
        struct stat st {};
        int err = rotation_.open(name, from);
        if (err == 0)
            err = platform::openRegular(from, base.c_str(), in, &st);
        if (err != 0)
            throw Failure{err};
        dir = folderOf(name);
        exists = replaceable(dir, base, live, shows);
        platform::Made temporary;
        if (const int copyErr =
                platform::copyToTemporary(in.get(), st, dir, {temporaryPrefix(), kTemporarySuffix},
                                          platform::Flush::Start, temporary))
            throw Failure{copyErr};
        s.print = temporary.print;
        s.temporary = folder + temporary.name;
    } catch (const Failure& f) {
        stageFailed("copy the file", rotation_.path() + name, f.err);
    }
    const std::string* step = &s.hold;
    try {
        if (exists) {
            s.hold = folder + holdOf(dir, folder, base, written_);
            step = &s.backup;
            if (backups_)
                s.backup = backupIn(dir, folder, base, live, s.backupPrint);
        }
    } catch (const Failure& f) {
        for (const std::string* made : {&s.temporary, &s.hold})
            if (!made->empty())
                platform::bestEffort(platform::removeFile(dir, basePart(*made).c_str()));
        stageFailed(step == &s.hold ? "keep the old version of the file" : "back up the file",
                    live_.path() + name, f.err);
    }
    steps_.push_back(std::move(s));
}

void Publication::knownFiles(const std::vector<PublishedFile>& published,
                             const std::vector<PublishedFile>& backups) {
    published_ = published;
    ownBackups_ = backups;
}

std::string Publication::backupIn(int dir, const std::string& folder, const std::string& name,
                                  const struct stat& live, Fingerprint& print) {
    const std::string usual = backupName(name);
    if (usual == name)
        return "";
    if (!presentAt(dir, usual))
        return folder + makeBackup(dir, folder, name, usual, live, written_, print);
    // A second name of the live file itself, as a run killed while staging leaves its backup,
    // holds nothing the file does not: it is this publication's backup as it stands.
    if (struct stat st {}; calls().statAt(dir, usual.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           st.st_dev == live.st_dev && st.st_ino == live.st_ino) {
        if (const int err = backupPrintAt(dir, usual, print))
            throw Failure{err};
        return folder + usual;
    }
    const auto known = [&](const std::vector<PublishedFile>& files, const std::string& file) {
        return std::any_of(files.begin(), files.end(), [&](const PublishedFile& f) {
            return f.name == folder + file &&
                   platform::stillWritten(dir, file.c_str(), f.print, f.inode);
        });
    };
    // A file its last publication put there as it is, which its rotation still holds, beside
    // Turnvale's own backup of an older version: the backup stays, nothing is lost.
    const bool unchanged = known(published_, name);
    if (unchanged && known(ownBackups_, usual))
        return "";
    // Another file at the backup name: the old file is kept under a numbered one, of which a
    // file has one at most: Turnvale's own there stays as above, or gives way to the new one.
    std::string free, own;
    for (int n = 2; n <= 99 && (free.empty() || own.empty()); ++n) {
        const std::string numbered = usual + "." + std::to_string(n);
        if (!presentAt(dir, numbered)) {
            if (free.empty())
                free = numbered;
        } else if (own.empty() && known(ownBackups_, numbered)) {
            own = numbered;
        }
    }
    if (!own.empty() && unchanged)
        return "";
    if (free.empty())
        throw Failure{kNoFreeBackupName};
    const std::string made = makeBackup(dir, folder, name, free, live, written_, print);
    if (!own.empty()) {
        try {
            retireBackup(dir, folder, own);
        } catch (const Failure&) {
            platform::bestEffort(platform::removeFile(dir, made.c_str()));
            throw;
        }
    }
    keptUnder_.push_back({live_.path() + folder + name, live_.path() + folder + made,
                          live_.path() + folder + usual});
    return folder + made;
}

void Publication::retireBackup(int dir, const std::string& folder, const std::string& backup) {
    // A removal like that of a published file: it goes at the commit, and an undo puts it back.
    Step s;
    s.target = folder + backup;
    if (const int err = backupPrintAt(dir, backup, s.print))
        throw Failure{err};
    s.hold = folder + holdOf(dir, folder, backup, written_);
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

bool Publication::stageRemoval(const PublishedFile& file, std::string& backup) {
    backup.clear();
    const std::string& name = file.name;
    Step s;
    s.target = name;
    const std::string folder = folderPart(name), base = basePart(name);
    struct stat live {};
    bool shows = false;
    int dir = -1;
    try {
        dir = folderOf(name);
        if (!replaceable(dir, base, live, shows) ||
            !platform::stillWritten(dir, base.c_str(), file.print, file.inode))
            return false;
        // The commit checks again that this inode still holds these bytes.
        s.print = file.print;
        s.print.inode = std::uint64_t(live.st_ino);
        s.hold = folder + holdOf(dir, folder, base, written_);
    } catch (const Failure& f) {
        stageFailed("remove the file", live_.path() + name, f.err);
    }
    try {
        if (backups_)
            s.backup = backupIn(dir, folder, base, live, s.backupPrint);
    } catch (const Failure& f) {
        platform::bestEffort(platform::removeFile(dir, basePart(s.hold).c_str()));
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
    if (const int err = syncAll(staged, live_, &failed))
        throw Failure{err, failed};
}

void Publication::commit(int position) {
    const std::string named = realFolder(live_.path());
    try {
        makeStagedDurable();
    } catch (const Failure& f) {
        const std::string failed = f.path.empty() ? live_.path() : f.path;
        throw CommitError("Cannot sync " + failed + ": " + causeOf(f.err), failed, causeOf(f.err),
                          {});
    }
    if (const int err = writeJournal(journal_, journalText(false, position, named, steps_)))
        throw CommitError("Cannot write " + journal_ + ": " + causeOf(err), journal_, causeOf(err),
                          {});
    for (const Step& s : steps_) {
        int dir = -1;
        int err = live_.open(s.target, dir);
        const std::string target = basePart(s.target);
        if (err == 0 && s.temporary.empty()) {
            // Still the file published, on the inode held since it was staged: else it stays.
            if (platform::stillWritten(dir, target.c_str(), s.print, platform::Inode::Same))
                err = platform::removeFile(dir, target.c_str());
            else
                changed_.push_back(live_.path() + s.target);
        } else if (err == 0) {
            err = platform::renameFile(dir, basePart(s.temporary).c_str(), dir, target.c_str());
        }
        if (err != 0)
            commitFailed(err, live_.path() + s.target, position);
    }
    std::string failed;
    if (const int err = syncAll(folders(), live_, &failed))
        commitFailed(err, failed, position);
    if (const int err = writeJournal(journal_, journalText(true, position, named, steps_)))
        commitFailed(err, journal_, position);
    committed_ = true;
}

void Publication::commitFailed(int err, std::string target, int position) {
    changed_.clear();
    Undo undo = rollBack(steps_, live_);
    std::string unsynced;
    std::string cause = causeOf(err);
    if (const int syncErr = syncAll(folders(), live_, &unsynced)) {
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
        if (const int shortenErr = writeJournal(
                journal_, journalText(false, position, realFolder(live_.path()), kept)))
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
        err = platform::replaceDurably(
            AT_FDCWD, record_.c_str(),
            recordText(realFolder(live_.path()), id, steps_, ownBackups_), 0600);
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
