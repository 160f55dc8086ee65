#pragma once
// Publishing a rotation into a live folder in two steps: every file is first copied next to
// its live name under a temporary name (with the backup of the file it replaces, and a second
// name that keeps its old bytes until the publication is over), and only when all of them are
// durable are they renamed onto their live names, in the order staged, and the files of the
// previous publication that the new rotation no longer has are taken away. A journal written
// before the first rename lets a later run finish or undo a publication that a killed process
// left half done; a failure at any rename undoes the renames already made. A record of what
// the last publication put into the live folder says what the next one may take away. Every
// call that changes the disk goes through platform::fileSystemCalls().

#include "platform/filecore.h"
#include "platform/fileops.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rotator {

// Removes the temporary files in folder (not below it) that a Turnvale process left when it
// was killed: ".turnvale-<pid>-XXXXXX.tmp" and ".old", whose process is gone.
void removeStaleTemporaries(const std::string& folder);

using platform::Fingerprint;

// A file the last publication put into a live folder: its name there ("a.html",
// "thumbs/a.jpg") and what it held.
struct PublishedFile {
    std::string name;
    Fingerprint print;
};

enum class RecordState { None, Read, Damaged };

// Reads the record of what the last publication put into live (a folder ending in "/").
// None when there is no record or it is one of another live folder.
RecordState readRecord(const std::string& recordFile, const std::string& live,
                       std::vector<PublishedFile>& files);

// path is still the regular file that print describes, byte for byte.
bool unchangedSince(const std::string& path, const Fingerprint& print);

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
                std::vector<std::string> notRestored)
        : platform::FileError(what), target(std::move(target)), cause(std::move(cause)),
          notRestored(std::move(notRestored)) {}
    std::string target; // the file whose step failed
    std::string cause;  // the system's error text
    std::vector<std::string> notRestored;
};

// What a journal left by a killed process came to.
struct Recovery {
    enum class State {
        None,        // no journal
        Finished,    // the publication was complete: position is the site's next position
        Undone,      // the live folder holds what it held before
        NotRestored, // notRestored could not be put back; the journal stays for the next run
        NotFinished, // complete, but its record could not be written (cause); the journal stays
        Untrusted,   // not a journal Turnvale wrote whole: nothing was done
    };
    State state = State::None;
    int position = 0;
    std::vector<std::string> notRestored;
    std::string why;    // Untrusted: what is wrong with it
    std::string keptAs; // Untrusted: where it was set aside, "" when it could not be
    std::string cause;  // NotFinished, or Untrusted and not set aside: why
};

// Finishes (committed: the record of published files is written) or undoes (not committed)
// the publication that journalFile records for the live folder live (ending in "/"), and
// removes an undone publication's journal. A journal that is not one Turnvale could have
// written whole for live is set aside untouched.
Recovery recoverPublication(const std::string& journalFile, const std::string& live,
                            const std::string& recordFile);

// The site's position a committed journal records is saved: the journal can go.
void removeJournal(const std::string& journalFile);

class Publication {
public:
    // live: the live folder, ending in "/"; every target lies in it or in its "thumbs/".
    Publication(bool backups, std::string live, std::string journalFile, std::string recordFile)
        : backups_(backups), live_(std::move(live)), journal_(std::move(journalFile)),
          record_(std::move(recordFile)) {}
    // Takes back everything that was not committed: temporary files, the backups made for
    // them and the folders made for them, when empty.
    ~Publication();
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;

    // Records the folders that a following createnewdirectory(folder) will make.
    void noteMissingFolders(const std::string& folder);
    // Copies source, a regular file, next to target; with backups, the file at target is kept
    // under its backup name first. Raises StageError; nothing of this file is then left.
    void stage(const std::string& source, const std::string& target);
    // target (a file or a link; nothing else) leaves the live folder at the commit; with
    // backups it is kept under its backup name. Nothing when there is no such file. Returns
    // the backup name, "" for none.
    std::string stageRemoval(const std::string& target);

    // Makes every staged file durable, writes the journal (with the position to save
    // afterwards), renames the staged files onto their targets in order, removes the files
    // staged for removal, and makes the folders durable. Any failure undoes what was done
    // and raises CommitError.
    void commit(int position);
    // After the position was saved: the record of what was published is written, then the
    // old bytes and the journal go. Raises FileError when the record cannot be written; the
    // journal then stays, and the next run writes the record.
    void finish();

    struct Step {
        std::string target;
        std::string temporary; // "" for a removal
        std::string hold;      // the old bytes until the end, "" when target was new
        std::string backup;    // made by this publication, "" for none
        Fingerprint print;     // of the staged file
    };

private:
    std::vector<std::string> folders() const;
    // Every staged file and name durable before anything is renamed.
    void makeStagedDurable();

    bool backups_;
    std::string live_;
    std::string journal_;
    std::string record_;
    std::vector<Step> steps_;
    std::vector<std::string> createdFolders_;
    std::vector<std::string> written_; // copies made for holds and backups
    bool committed_ = false;
    bool finished_ = false;
};

} // namespace rotator
