#pragma once
// Publishing a rotation into a live folder in two steps: every file is first copied next to
// its live name under a temporary name (with the backup of the file it replaces, and a second
// name that keeps its old bytes until the publication is over), and only when all of them are
// there are they renamed onto their live names, in the order staged, and the files the new
// rotation no longer has are taken away. A journal written before the first rename lets a
// later run finish or undo a publication that a killed process left half done; a failure at
// any rename undoes the renames already made.

#include "platform/fileops.h"

#include <string>
#include <vector>

namespace rotator {

// The system calls of a publication; tests replace them to fail or stop at a given step.
// Every call returns 0 or the errno of its failure.
class PublishFileSystem {
public:
    virtual ~PublishFileSystem() = default;
    virtual int rename(const std::string& from, const std::string& to);
    virtual int unlink(const std::string& path);
    // Makes the names in folder durable (fsync of the folder).
    virtual int syncFolder(const std::string& folder);
    // Replaces file with text durably (file and folder synced).
    virtual int writeJournal(const std::string& file, const std::string& text);
};

PublishFileSystem& systemFileSystem();

// Removes the temporary files in folder (not below it) that a Turnvale process left when it
// was killed: ".turnvale-<pid>-XXXXXX.tmp" and ".old", whose process is gone.
void removeStaleTemporaries(const std::string& folder);

// A commit that failed; the renames made were undone except for the files in notRestored.
class CommitError : public platform::FileError {
public:
    CommitError(const std::string& what, std::string target, std::string cause,
                std::vector<std::string> notRestored)
        : platform::FileError(what), target(std::move(target)), cause(std::move(cause)),
          notRestored(std::move(notRestored)) {}
    std::string target; // the file whose step failed
    std::string cause;  // the system's error text
    std::vector<std::string> notRestored;
};

// What a journal left by a killed process came to.
struct Recovery {
    bool found = false;
    // The publication was complete: it was finished and position is the site's next position.
    bool finished = false;
    int position = 0;
    // Live files that could not be put back; the journal stays for the next run.
    std::vector<std::string> notRestored;
};

// Finishes (committed) or undoes (not committed) the publication that journalFile records,
// and removes the journal when done. Nothing when there is no journal.
Recovery recoverPublication(const std::string& journalFile,
                            PublishFileSystem& fs = systemFileSystem());

// The site's position a committed journal records is saved: the journal can go.
void removeJournal(const std::string& journalFile, PublishFileSystem& fs = systemFileSystem());

class Publication {
public:
    Publication(bool backups, std::string journalFile, PublishFileSystem& fs = systemFileSystem())
        : backups_(backups), journal_(std::move(journalFile)), fs_(fs) {}
    // Takes back everything that was not committed: temporary files, the backups made for
    // them and the folders made for them, when empty.
    ~Publication();
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;

    // Records the folders that a following createnewdirectory(folder) will make.
    void noteMissingFolders(const std::string& folder);
    // Copies source next to target; with backups, the file at target is kept under its backup
    // name first (a second name for a plain file, a copy of the bytes a symbolic link shows).
    // Raises on failure; nothing of this file is then left.
    void stage(const std::string& source, const std::string& target);
    // target (a file or a link; nothing else) leaves the live folder at the commit; with
    // backups it is kept under its backup name. Nothing when there is no such file.
    void stageRemoval(const std::string& target);

    // Writes the journal (with the position to save afterwards), renames the staged files
    // onto their targets in order, removes the files staged for removal, and makes the
    // folders durable. Any failure undoes what was done and raises CommitError.
    void commit(int position);
    // After the position was saved: the old bytes and the journal go.
    void finish();

    struct Step {
        std::string target;
        std::string temporary; // "" for a removal
        std::string hold;      // the old bytes until the end, "" when target was new
        std::string backup;    // made by this publication, "" for none
    };

private:
    std::vector<std::string> folders() const;

    bool backups_;
    std::string journal_;
    PublishFileSystem& fs_;
    std::vector<Step> steps_;
    std::vector<std::string> createdFolders_;
    bool committed_ = false;
    bool finished_ = false;
};

} // namespace rotator
