#pragma once
// Publishing a rotation into a live folder in two steps: every file is first copied next to
// its live name under a temporary name (with the backup of the file it replaces), and only
// when all of them are there are they renamed onto their live names, in the order staged. A
// failure before that leaves the live folder as it was.

#include <string>
#include <vector>

namespace rotator {

// Removes the temporary files in folder (not below it) that a Turnvale process left when it
// was killed: ".turnvale-<pid>-XXXXXX.tmp", whose process is gone.
void removeStaleTemporaries(const std::string& folder);

class Publication {
public:
    explicit Publication(bool backups) : backups_(backups) {}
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
    // Renames the staged files onto their targets in order; a symbolic link at a target is
    // replaced, never written through. Raises at the first failure and returns the index of
    // that file through failedIndex; files after it stay unpublished.
    void commit(size_t& failedIndex);

private:
    struct Staged {
        std::string target;
        std::string temporary;
        std::string backup; // made by this publication, "" for none
        bool committed = false;
    };

    bool backups_;
    std::vector<Staged> staged_;
    std::vector<std::string> createdFolders_;
};

} // namespace rotator
