#pragma once
// File operations shared by both programs, throwing FileError; thin wrappers over the file
// core (filecore.h). Every file we write is written to a temporary
// file in the target's folder and renamed over the target, so a failure half-way leaves the
// old file whole and no temporary file behind. The file and then its folder are synced, so
// the new file also survives a crash. New files get the mode the process's umask gives;
// nothing here changes the umask, so any thread may write. A helper that raises where a twin
// of the same name returns the errno is named ...OrRaise (syncFolderOrRaise beside the core's
// syncFolder); one without such a twin (writeFile, copyFile, syncFile, readFile) keeps its
// plain name.

#include "platform/filecore.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when both paths name the same existing file (device and inode), whatever their text.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The real path of folder: links and ".." resolved as far as it exists, one trailing "/".
std::string realFolder(const std::string& folder);

// True when a and b are the same text or the same existing folder (device and inode), so that
// a link, another spelling or a bind mount of a folder is that folder.
bool sameFolder(const std::string& a, const std::string& b);

// Calls replace(dir, name) with the folder of file, opened once as the path names it (links
// on the way followed), and file's name in it; 0 or the errno of the open or of replace.
[[nodiscard]] int replaceIn(const std::filesystem::path& file,
                            const std::function<int(int dir, const char* name)>& replace);

// What a write does with a symbolic link at its target.
enum class AtLink {
    ReplaceTarget, // the file the link points to is replaced; the link stays
    ReplaceLink,   // the link itself is replaced by the new file; what it points to is not written
};

// Replaces (or creates) target with data; raises FileError on failure. A regular file replaced
// keeps its permission bits. Only a regular file (or, with AtLink::ReplaceLink, a link) is
// replaced: a FIFO, a device, a folder or a link to one is refused, naming it.
void writeFile(const std::filesystem::path& target, std::string_view data, AtLink atLink);

// Copies source (a link to a file is followed) over (or to) target as writeFile writes; the
// copy takes the source's permission bits under the umask, as a new file would, never setuid,
// setgid or sticky. Raises FileError as writeFile does, and when source and target are the
// same file.
void copyFile(const std::filesystem::path& source, const std::filesystem::path& target,
              AtLink atLink);

// True when the folder path lies in, with every symbolic link of both resolved, is folder
// itself or lies below it. The last level of path need not exist.
bool staysInside(const std::filesystem::path& folder, const std::filesystem::path& path);

// Syncs file, a regular file (a symbolic link is not followed), to disk; raises FileError on
// failure.
void syncFile(const std::filesystem::path& file);

// Syncs folder's entries to disk, so that a rename or a new file in it survives a crash;
// raises FileError on failure. A file system that cannot sync folders is let be.
void syncFolderOrRaise(const std::filesystem::path& folder);

// Reads a whole regular file (a link to one is followed), never waiting on a FIFO; raises
// FileError on failure, naming the file and limit when it holds more than limit bytes. Every
// reader names the limit of what it reads.
std::string readFile(const std::filesystem::path& file, std::size_t limit);

// limit as a reader names it: "16 MB", or "100 bytes" for a limit of no whole megabytes.
std::string sizeText(std::size_t limit);

// Regular files directly in folder (no dot-files), sorted by name without regard to ASCII
// case, byte order breaking ties. When masks is not empty only names matching one of them
// ("*.jpg", "*.jpe"; case ignored, "*.jpe" also matches ".jpeg", "*.tif" ".tiff") are listed.
std::vector<std::string> listFiles(const std::filesystem::path& folder,
                                   const std::vector<std::string>& masks = {});
// Whether listFiles(folder) would list a file; the listing stops at the first.
bool holdsFiles(const std::filesystem::path& folder);

// name matches the file mask ("*.jpg", "a?c"; case ignored). A mask whose extension has
// three plain characters also matches a longer extension that begins with them, as
// "*.jpe" matches ".jpeg".
bool matchesMask(const std::string& name, const std::string& mask);

// Case-insensitive ASCII comparison used for file-name order.
bool lessFileName(std::string_view a, std::string_view b);

// Why a new file cannot be made in folder ("Read-only file system", "Permission denied", ...),
// found by making and removing one; empty when it can.
std::string writeProblem(const std::filesystem::path& folder);

} // namespace platform
