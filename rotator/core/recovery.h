#pragma once
// What a killed publication left behind: its journal, finished or undone by the next run, and
// its temporary files, swept from the live folder.

#include "rotator/core/publish.h"

#include <string>
#include <vector>

namespace rotator {

// Removes the temporary files that a Turnvale process left in the live folder live (ending in
// "/"), opened as liveFd, and in its "thumbs/" (a real folder of it only) when it was killed:
// ".turnvale-<pid>-XXXXXX.tmp" and ".old", whose process is gone. A file that journalFile, or
// a journal set aside beside it, names stays: it may hold the only copy of old bytes. When
// one of those journals cannot be read, every file stays and the result says which and why;
// "" otherwise. listed, when given, gets the names of each folder listed whole.
[[nodiscard]] std::string removeStaleTemporaries(const std::string& live,
                                                 const std::string& journalFile, int liveFd,
                                                 ListedNames* listed = nullptr);

// What a journal left by a killed process came to.
struct Recovery {
    enum class State {
        None,        // no journal
        Finished,    // the publication was complete: position is the site's next position
        Undone,      // the live folder holds what it held before
        NotRestored, // notRestored could not be put back, or the undo could not be made
                     // durable (cause); the journal stays for the next run
        NotFinished, // complete, but its record could not be written (cause); the journal stays
        Untrusted,   // not a journal Turnvale wrote whole: nothing was done
    };
    State state = State::None;
    int position = 0;
    std::vector<std::string> notRestored;
    // Undone: files that were no longer what the publication staged; they stay as they are.
    std::vector<std::string> kept;
    // Backup names that no longer held the backup the publication made, or, when
    // backupsUnknown (a journal of an older Turnvale, which did not record them), any backup
    // name: they stay as they are.
    std::vector<std::string> keptBackups;
    bool backupsUnknown = false;
    std::string why;    // Untrusted: what is wrong with it
    std::string keptAs; // Untrusted: where it was set aside, "" when it could not be
    std::string cause;  // NotFinished, NotRestored, or Untrusted and not set aside: why
};

// Finishes (committed: the record of published files is written) or undoes (not committed)
// the publication that journalFile records for the live folder live (ending in "/"), opened as
// liveFd, and removes an undone publication's journal. A journal that is not one Turnvale
// could have written whole for live is set aside untouched; one that names files needs liveFd.
Recovery recoverPublication(const std::string& journalFile, const std::string& live,
                            const std::string& recordFile, int liveFd);

// The site's position a committed journal records is saved: the journal can go.
void removeJournal(const std::string& journalFile);

} // namespace rotator
