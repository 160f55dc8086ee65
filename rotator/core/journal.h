#pragma once
// The two files a publication writes beside the site's files: the journal, written before the
// first rename, which says what a killed process left half done, and the record of what the
// last publication put into the live folder, which says what the next one may take away.
// Every name in them is escaped onto one line; a reader takes only what Turnvale writes whole.

#include "rotator/core/publish.h"

#include <optional>
#include <string>
#include <vector>

namespace rotator {

enum class RecordState { None, Read, Damaged };

// What the last publication put into a live folder.
struct Record {
    std::vector<PublishedFile> files;   // published, each name once
    std::vector<PublishedFile> backups; // the backups Turnvale made, as it made them
    // The live folder it was written for: only that folder, as the publication opened it, is
    // the record's (see Publication::liveFolderIs). None in an older record.
    std::optional<FolderId> folder;
};

// Reads the record of what the last publication put into live (a folder ending in "/"). An
// older record, without the folder's identity, is None when it is one of another live folder,
// however the path of either is spelled.
RecordState readRecord(const std::string& recordFile, const std::string& live, Record& record);

// A publication's journal as read back: its steps are named relative to the live folder.
struct Journal {
    bool committed = false;
    int position = 0;
    std::vector<Publication::Step> steps;
};

// The journal of steps in the live folder live (ending in "/"), with the position to save.
std::string journalText(bool committed, int position, const std::string& live,
                        const std::vector<Publication::Step>& steps);
// Makes the text journalText gave uncommitted the one it gives committed, steps unchanged.
void markCommitted(std::string& journal);
// Writes a journal durably; one larger than its reader takes is refused, never written.
[[nodiscard]] int writeJournal(const std::string& file, const std::string& text);
// Reads a journal that Turnvale wrote whole for live; returns "" or what is wrong with it.
std::string readJournal(const std::string& file, const std::string& live, Journal& journal);
// The record: the live folder and its identity, the files published, then the backups
// Turnvale made (those of steps, then the older ones carried that no step made again).
std::string recordText(const std::string& live, const FolderId& id,
                       const std::vector<Publication::Step>& steps,
                       const std::vector<PublishedFile>& carried);


} // namespace rotator
