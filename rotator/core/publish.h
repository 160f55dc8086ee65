#pragma once
// Publishing a rotation into a live folder in two steps: every file is first copied next to
// its live name under a temporary name (with the backup of the file it replaces, and a second
// name that keeps its old bytes until the publication is over), and only when all of them are
// durable are they renamed onto their live names, in the order staged, and the files of the
// previous publication that the new rotation no longer has are moved to hold names, where
// they wait for the end of the publication. A name that was new when staged is never replaced
// by the rename. A journal written before the first rename lets a later run finish or undo a
// publication that a killed process left half done; a failure at any rename undoes the renames
// already made. A record of what the last publication put into the live folder says what the
// next one may take away (both in journal.h; the recovery in recovery.h). Every call that
// changes the disk goes through platform::fileSystemCalls() but one: the symbolic link that
// backs up a link where the file system takes no second name (platform::copyLink).

#include "platform/filecore.h"
#include "platform/fileops.h"
#include "platform/uniquefd.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace rotator {

// "a.jpg" gives "jpg"; "" when the file name has no extension.
std::string getextension(const std::string& fileName);
// The file name with its extension (dot included) replaced by ext, or ext appended.
std::string changeextension(const std::string& fileName, const std::string& ext);
// The backup name of a live file: "a.html" gives "a.~htm", "a.c" gives "a.~".
std::string backupName(const std::string& fileName);

using platform::Fingerprint;

class ReadAhead;

// A file the last publication put into a live folder: its name there ("a.html",
// "thumbs/a.jpg") and what it held.
struct PublishedFile {
    std::string name;
    Fingerprint print;
    // Any for a record of an older Turnvale, which compared the size and hash only.
    platform::Inode inode = platform::Inode::Same;
};

// A folder as the system knows it, however its path is spelled.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

// A file that could not be staged: action is what failed ("copy", "back up", ...), file the
// file it was done to.
class StageError : public platform::FileError {
public:
    StageError(const std::string& what, std::string action, std::string file, std::string cause)
        : platform::FileError(what), action(std::move(action)), file(std::move(file)),
          cause(std::move(cause)) {}
    std::string action;
    std::string file;
    std::string cause;
};

// A commit that failed; the renames made were undone except for the files in notRestored.
class CommitError : public platform::FileError {
public:
    CommitError(const std::string& what, std::string target, std::string cause,
                std::vector<std::string> notRestored, std::vector<std::string> keptBackups = {})
        : platform::FileError(what), target(std::move(target)), cause(std::move(cause)),
          notRestored(std::move(notRestored)), keptBackups(std::move(keptBackups)) {}
    std::string target; // the file whose step failed
    std::string cause;  // the system's error text
    std::vector<std::string> notRestored;
    // Backup names that no longer held the backup the publication made: they stay.
    std::vector<std::string> keptBackups;
};

// The names each folder of a live folder ("" and "thumbs/") held when it was listed whole.
using ListedNames = std::unordered_map<std::string, std::unordered_set<std::string>>;

// A folder made for a publication: its name in the folder parent.
struct MadeFolder {
    platform::UniqueFd parent;
    std::string name;
};

// Every file is named by its name in the rotation and live folders: "a.jpg" or
// "thumbs/a.jpg". Each of the two folders is opened once, by the caller, and its "thumbs" only
// as a real folder of it, so that a link swapped in after a check redirects nothing.
class Publication {
public:
    // rotation, live: the folders, ending in "/", as the caller's messages name them;
    // rotationFd, liveFd: each as the caller opened it (a copy is kept). Nothing is opened by
    // the paths.
    Publication(bool backups, std::string rotation, std::string live, std::string journalFile,
                std::string recordFile, int rotationFd, int liveFd);
    // Takes back everything that was not committed: temporary files, the backups made for
    // them and the folders made for them, when empty.
    ~Publication();
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;

    // A folder made for this publication, removed with it unless it is committed.
    void noteMadeFolder(MadeFolder made);
    // What the live folder held when it was listed: a name not there is not asked again when
    // it is staged.
    void noteListed(ListedNames listed);
    // Makes the folder of the live folder that holds name ("thumbs/"), when it is missing.
    [[nodiscard]] int makeFolderOf(const std::string& name);
    // The names stage will be given, in that order: their files are read ahead by a thread
    // of their own, while the system's own file calls are in use (a test's see one thread).
    void readAhead(std::vector<std::string> names);
    // Copies name of the rotation folder, a regular file, next to its live name; with
    // backups, the live file is kept under its backup name first. Raises StageError; nothing
    // of this file is then left.
    void stage(const std::string& name);
    // file, which the last publication put into the live folder, leaves it at the commit;
    // with backups it is kept under its backup name (backup, "" for none).
    // False, and nothing staged, when it is gone or is no longer that file: a regular file of
    // the recorded size whose bytes give the recorded 64-bit hash, on the inode published
    // unless the record is an older one (its time is not compared).
    // gone, when given, tells a file gone (with its folder) from one changed.
    bool stageRemoval(const PublishedFile& file, std::string& backup, bool* gone = nullptr);
    // Whether the live folder, as this publication opened it, is folder.
    bool liveFolderIs(const FolderId& folder);

    // Makes every staged file durable, writes the journal (with the position to save
    // afterwards), renames the staged files onto their targets in order, removes the files
    // staged for removal that are still what was published, and makes the folders durable.
    // Any failure undoes what was done and raises CommitError.
    void commit(int position);
    // Whether name was staged to be published, and the backup (in the live folder) that
    // staging made of the file it replaces, "" for none.
    bool published(const std::string& name) const;
    std::string backupOf(const std::string& name) const;
    // What the record of the last publication says was published and backed up: a backup
    // name that holds Turnvale's own backup of an older version of a file published there
    // unchanged keeps it (the file is replaced without a new backup); another file there
    // makes the backup take a free name.
    void knownFiles(const std::vector<PublishedFile>& published,
                    const std::vector<PublishedFile>& backups);
    // A file kept under a free backup name, as its backup name held another file.
    struct KeptUnder {
        std::string file, backup, taken;
    };
    const std::vector<KeptUnder>& keptUnder() const { return keptUnder_; }
    // The names staged for removal that were changed before the commit: they stayed.
    const std::vector<std::string>& changedAtCommit() const { return changed_; }
    // After the position was saved: the record of what was published is written, then the
    // old bytes and the journal go. Raises FileError when the record cannot be written; the
    // journal then stays, and the next run writes the record.
    void finish();

    // Names relative to the live folder.
    struct Step {
        std::string target;
        std::string temporary; // "" for a removal
        // The old bytes until the end ("" when target was new): a second name of the replaced
        // file, made as it is staged; the name a removed file moves to at the commit.
        std::string hold;
        std::string backup;    // made by this publication, "" for none
        Fingerprint print;     // of the staged file; of the published one for a removal
        Fingerprint backupPrint;
        bool backupKnown = true; // false: a journal of an older Turnvale did not record it
    };

    // A folder as the caller opened it, and its "thumbs", opened in it when first needed.
    class Folders {
    public:
        // path: the folder's name in messages; opened: the folder (a copy is kept). Without
        // one (-1) every open fails with EBADF: nothing is reached by the path.
        Folders(std::string path, int opened);
        const std::string& path() const { return path_; }
        // The folder that holds name; 0 or the errno.
        [[nodiscard]] int open(const std::string& name, int& fd);
        // The folder's device and inode; 0 or the errno.
        [[nodiscard]] int identity(FolderId& id);
        // The path the system knows the folder by, ending in "/"; 0 or the errno.
        [[nodiscard]] int named(std::string& name);

    private:
        std::string path_;
        platform::UniqueFd root_;
        platform::UniqueFd thumbs_;
    };

private:
    std::vector<std::string> folders() const;
    // The live folder that holds name; raises publishing::Failure.
    int folderOf(const std::string& name);
    // Every staged file and name durable before anything is renamed.
    void makeStagedDurable();
    [[noreturn]] void commitFailed(int err, std::string target, int position);
    // The backup of name in dir (of folder) under its backup name, or a free numbered one
    // (noted in keptUnder_) when another file holds it, in place of Turnvale's own numbered
    // one; named relative to the live folder, "" for none. livePrint: the live file's
    // fingerprint when known (read by staging, or the record's while the file's status is the
    // one recorded), null otherwise; published: staging found the live file by its bytes to be
    // the one its last publication put there.
    std::string backupIn(int dir, const std::string& folder, const std::string& name,
                         const struct stat& live, Fingerprint& print, const Fingerprint* livePrint,
                         bool published);
    // Whether the live folder's folder held name when it was listed.
    bool listedIn(const std::string& folder, const std::string& name) const;
    // The hold name, relative to the live folder, that a file of folder moves to at the
    // commit: none given before in this process, and nothing there when folder was listed.
    std::string holdName(const std::string& folder) const;
    // Stages the removal of Turnvale's own backup in dir that a new one replaces.
    void retireBackup(int dir, const std::string& folder, const std::string& backup);
    // The fingerprint the record gives name (relative to the live folder) while live, its
    // status now, shows that file unchanged; null otherwise.
    const Fingerprint* recordedPrint(const std::string& name, const struct stat& live) const;
    // Whether the removal step s (at index) finds target in dir still the file it staged:
    // through the descriptor staging kept, or opened again.
    bool stillStaged(size_t index, const Step& s, int dir, const std::string& target);

    bool backups_;
    // How staged files are flushed: write-back started, or nothing on a file system in memory.
    platform::Flush flush_ = platform::Flush::Start;
    // A file staged for removal as staging opened it, kept for the commit's second look while
    // the process's descriptors allow (heldBudget_), by the index of its step.
    struct Held {
        platform::UniqueFd fd;
        struct stat st {};
    };
    std::unordered_map<size_t, Held> held_;
    size_t heldBudget_ = 0;
    Folders rotation_;
    Folders live_;
    std::unique_ptr<ReadAhead> ahead_;
    std::string journal_;
    std::string record_;
    std::string liveNamed_; // as the journal and the record name it; set by commit
    std::vector<Step> steps_;
    std::vector<MadeFolder> madeFolders_;
    ListedNames listed_;
    std::vector<std::string> written_; // copies made for holds and backups
    std::vector<std::string> changed_;
    std::vector<KeptUnder> keptUnder_;
    std::vector<PublishedFile> published_;
    std::vector<PublishedFile> ownBackups_;
    using FilesByName = std::unordered_multimap<std::string, const PublishedFile*>;
    FilesByName publishedByName_; // into published_, ownBackups_
    FilesByName ownBackupsByName_;
    bool committed_ = false;
    bool finished_ = false;
};

} // namespace rotator
