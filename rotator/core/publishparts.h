#pragma once
// What the publication, its journal and its recovery share: the names of Turnvale's temporary
// files, the errors of a publication and the undo of its steps. Not for use outside them.

#include "rotator/core/publish.h"

#include "platform/filesystemcalls.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace rotator::publishing {

// Temporary files of a publish: ".turnvale-<pid>-XXXXXX.tmp", the old bytes ".old".
inline constexpr const char* kTemporaryStem = ".turnvale-";
inline constexpr const char* kTemporarySuffix = ".tmp";
inline constexpr const char* kHoldSuffix = ".old";
// Far above what a site of 100,000 files needs; a bigger file is not one Turnvale wrote.
inline constexpr size_t kMaxJournalBytes = size_t(64) << 20;
inline constexpr const char* kThumbs = "thumbs/";

// Errors of a publication beside the core's: every backup name of a file is taken by another
// file; a journal would be larger than its reader takes.
inline constexpr int kNoFreeBackupName = platform::kNotRegularFile + 1;
inline constexpr int kJournalTooLarge = platform::kNotRegularFile + 2;

// A system call that failed, with its errno, and the file or folder it failed on when the
// caller's own would not say; turned into the caller's error at its edge.
struct Failure {
    int err;
    std::string path = {};
};

inline platform::FileSystemCalls& calls() {
    return platform::fileSystemCalls();
}

// The system's text for err, or the publication's own.
std::string causeOf(int err);

inline bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The folder part of a name ("thumbs/" or ""), and the rest.
inline std::string folderPart(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

inline std::string basePart(const std::string& name) {
    return name.substr(folderPart(name).size());
}

inline bool presentAt(int dir, const std::string& name) {
    struct stat st {};
    return !name.empty() && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The start of this process's temporary file names.
std::string temporaryPrefix();
// The process id of a temporary file's name, 0 when the name is not one of ours.
pid_t temporaryOwner(const std::string& name);

// What the backup name in dir holds: a file's fingerprint; for a link, its own inode and size
// and the hash of the path it holds (what it points to is never opened).
[[nodiscard]] int backupPrintAt(int dir, const std::string& name, Fingerprint& print);

// What an undo left.
struct Undo {
    std::vector<std::string> notRestored; // whose old bytes stay under their hold names
    std::vector<std::string> kept;        // not the file staged: left as they are
    std::vector<std::string> keptBackups; // not the backup made, or not known to be: left
};

// Takes away the temporary file and the old bytes that step s left in dir.
void removeTemporaries(int dir, const Publication::Step& s);

// Takes away the backup that step s made, while it is still that file; otherwise it stays and
// is added to kept. A missing backup is nothing to take away.
void removeBackup(int dir, const Publication::Step& s, std::vector<std::string>* kept);

// Puts every step back as it was before the commit, whichever of them were done; a step is
// done when its temporary file is gone (a rename) or its target is gone (a removal). A target
// is taken away or replaced only while it is the file staged for it; any other file there
// stays. Names are relative to live.
Undo rollBack(const std::vector<Publication::Step>& steps, Publication::Folders& live);

// The folders of the steps, as names relative to the live folder ("" and "thumbs/").
std::vector<std::string> foldersOf(const std::vector<Publication::Step>& steps);

// Syncs the folders named relative to live; 0 or the first error, with its folder in failed.
[[nodiscard]] int syncAll(const std::vector<std::string>& folders, Publication::Folders& live,
                          std::string& failed);

} // namespace rotator::publishing
