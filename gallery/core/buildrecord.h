#pragma once
// What a build wrote into a rotation folder, and the photos it read, kept in the data folder and
// never in the site, so it is not uploaded. The next build removes what the last one wrote and
// it did not, and only the files that are still as the build left them; a photo changed since
// the build read it unbuilds the rotation. Beside the records lie the folders where builds
// stage their files.

#include "platform/filecore.h"
#include "platform/uniquefd.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class FileLock;
}

namespace gallery {

// A file as a build left it.
using TBuiltFile = platform::Fingerprint;

// The folder part of a relative name ("" for none) and its last part.
std::pair<std::string, std::string> splitName(const std::string& name);

// Files by their name relative to the rotation folder ("Index.html", "thumbs/a_thb.jpg").
using TBuiltFiles = std::map<std::string, TBuiltFile>;

// A file time as the kernel keeps it, which no 64-bit count of nanoseconds holds past 2262.
struct TFileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const TFileTime&) const = default;
};

// A photo as a build read it: what tells a change without reading the bytes again, as git's
// index and rsync look, and a hash of its bytes. A difference of size, inode or times sends a
// check to the bytes: a second name or a chmod moves the change time, an edit whose time was
// set back does too, a photo put in by a rename has another inode.
struct TReadPhoto {
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    TFileTime modified;
    TFileTime changed;
    // Of the bytes; none in a record written before hashes were kept.
    std::optional<std::uint64_t> hash;
    bool operator==(const TReadPhoto&) const = default;
    bool sameStatus(const TReadPhoto& other) const {
        return size == other.size && inode == other.inode && modified == other.modified &&
               changed == other.changed;
    }
};

// Photos by their name in the rotation folder.
using TReadPhotos = std::map<std::string, TReadPhoto>;

// A photo the last build read that is not there as it was read.
struct TPhotoChange {
    std::string name;
    bool missing = false; // else changed
    bool operator==(const TPhotoChange&) const = default;
};

class TBuildRecord {
public:
    // The record of rotationFolder (absolute, with one trailing "/"), kept in the folder
    // "builds/" of dataDirectory. Without a data folder there is no record.
    TBuildRecord(const std::string& dataDirectory, const std::string& rotationFolder);
    ~TBuildRecord();
    TBuildRecord(const TBuildRecord&) = delete;
    TBuildRecord& operator=(const TBuildRecord&) = delete;

    // The record's file and the staging folder (with one trailing "/") of this rotation
    // folder; empty without a data folder.
    const std::string& file() const { return file_; }
    std::string stageFolder() const;
    // The lock file that a build of this rotation folder and its publication hold; empty
    // without a data folder.
    std::string lockFile() const;
    // The lock file's name in folder().
    std::string lockName() const { return name_ + ".lock"; }
    // Makes the folder records and staging folders live in when it is missing, a link in its
    // place replaced by one, and opens it; false when it cannot be made. For the writers.
    bool makeFolder() const;
    // That folder, opened once when it is there: a real folder "builds" of the data folder.
    // -1 when there is none; only makeFolder makes one, so a query leaves the disk as it is.
    int folder() const;
    // The staging folder's name in folder().
    std::string stageName() const;
    // The rotation folder, opened once; -1 when it cannot be.
    int site() const;

    // The files the last build wrote, and those a build stopped on the way noted; nullopt
    // when there is no record of this folder.
    std::optional<TBuiltFiles> load() const;
    // Notes the file name that a running build has just written, as it is now, so that a
    // build that is stopped still leaves its record. Raises platform::FileError when it
    // cannot.
    void note(const std::string& name);
    // Replaces the record, and with it the notes, with the files written and the photos
    // read; raises platform::FileError on failure, does nothing without a data folder.
    void save(const TBuiltFiles& files, const TReadPhotos& photos = {});
    // The photos the last finished build read; none without a record, or in one written
    // before photos were kept.
    TReadPhotos photos() const;
    // The photo name of the rotation folder as it is now, a regular file, with the hash of
    // its bytes when hashed; nullopt for anything else.
    std::optional<TReadPhoto> photo(const std::string& name, bool hashed = true) const;
    // The first photo of photos() that is missing or not as it was read; nullopt when each
    // is as read.
    std::optional<TPhotoChange> changedPhoto() const;

    // The names among names (in the rotation folder itself) of files the build wrote that are
    // still as it wrote them: never a photo of the site.
    std::set<std::string> stillWritten(const std::vector<std::string>& names) const;

    // The regular file name of the rotation folder as it is now, reached through real folders
    // only; nullopt for anything else.
    std::optional<TBuiltFile> current(const std::string& name) const;
    // Removes every file of previous that is not in keep and is still the file recorded: the
    // same inode with the same bytes (a file the user put in its place or edited stays).
    // Returns the files that are still the build's but could not be removed.
    TBuiltFiles removeStale(const TBuiltFiles& previous, const std::set<std::string>& keep) const;

private:
    std::string fileName() const { return name_ + ".lst"; }
    std::string notesName() const { return name_ + ".lst.new"; }
    std::string header() const;
    bool read(const std::string& name, TBuiltFiles& files, TReadPhotos* photos = nullptr) const;
    static std::string line(const std::string& name, const TBuiltFile& file);
    static std::string line(const std::string& name, const TReadPhoto& photo);
    [[nodiscard]] int openNotes(platform::UniqueFd& notes) const;

    std::string folder_;
    // The folder as the record names it: its real path.
    std::string key_;
    std::string dataDirectory_;
    // The name of the record without its extension, and its path.
    std::string name_;
    std::string file_;
    mutable platform::UniqueFd records_;
    mutable int folderError_ = ENOENT; // why folder() gave -1
    mutable platform::UniqueFd site_;
    platform::UniqueFd notes_;
};

// Takes the lock of a rotation folder without waiting: a build holds it while it builds,
// Turnvale while it publishes. Null without a data folder; raises platform::LockTimeout when
// another program holds it and platform::FileError when it cannot be taken.
std::unique_ptr<platform::FileLock> lockRotationFolder(const std::string& dataDirectory,
                                                       const std::string& rotationFolder);

} // namespace gallery
