#pragma once
// The file core both programs open, copy, write, sync and remove files through. Every function
// returns 0 or the errno that stopped it, and makes its system calls through
// fileSystemCalls(); the throwing helpers of fileops.h are thin wrappers over it. A file is
// named by a folder descriptor and a name in it (dir; AT_FDCWD for a path), so that work done
// relative to a folder opened once cannot be redirected by a link swapped in after a check.

#include "platform/uniquefd.h"

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace platform {

// What a file held when a program wrote it; tells later whether it is still that file.
struct Fingerprint {
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::int64_t modified = 0; // nanoseconds
    std::uint64_t hash = 0;    // of the bytes
    bool operator==(const Fingerprint&) const = default;
};

// A 64-bit hash of a stream of bytes, the same however the stream is cut.
class ContentHash {
public:
    void add(const char* data, size_t size);
    std::uint64_t value() const;

private:
    void push(char c);
    void mix(std::uint64_t word);
    std::uint64_t hash_ = 0x243F6A8885A308D3ull;
    std::uint64_t length_ = 0;
    char pending_[8] = {};
    size_t fill_ = 0;
};

// The fingerprint of a file of status st whose bytes hash to hash.
Fingerprint fingerprintOf(const struct stat& st, std::uint64_t hash);

// How a file just written is flushed before it is closed: not at all, write-back started
// (a later syncFileSystem waits for it), or synced.
enum class Flush { None, Start, Wait };

// The mode a copy is made with: the source's permission bits, never setuid, setgid or sticky;
// the umask applies to it as to any new file.
constexpr mode_t copyMode(mode_t source) {
    return source & 0777;
}

// Opens name in dir for reading, a regular file only: EISDIR for a folder, EINVAL for
// anything else. Never waits (a FIFO), never follows a last symbolic link (ELOOP) unless
// followLink. st, when given, gets the file's status.
int openRegular(int dir, const char* name, UniqueFd& fd, struct stat* st = nullptr,
                bool followLink = false);

// Opens the folder name in dir, not following a last symbolic link (ENOTDIR, ELOOP).
int openFolder(int dir, const char* name, UniqueFd& fd);

// Reads fd to its end, handing each piece to each(data, size), which returns 0 or an errno.
int readAll(int fd, const std::function<int(const char*, size_t)>& each);

// Reads the regular file name in dir (see openRegular) whole; EFBIG when it holds more than
// limit bytes.
int readRegular(int dir, const char* name, std::string& data, size_t limit = SIZE_MAX,
                bool followLink = false);

// Writes all of data to fd.
int writeAll(int fd, std::string_view data);

// Flushes fd as flush says and closes it. err is an error the writing met; then fd is only
// closed. Returns err, or the error of the flush or close that failed.
int finishFile(int fd, Flush flush, int err = 0);

// Creates a new file in dir named prefix + six random letters or digits + suffix (exclusively,
// so nothing there, not even a link, is reused), with perms under the umask, open for writing.
int createTemporary(int dir, std::string_view prefix, std::string_view suffix, mode_t perms,
                    UniqueFd& fd, std::string& name);

// Makes a new file as createTemporary does and fills it through fill(fd), which returns 0 or
// an errno; flushes and closes it. On failure nothing is left.
int writeTemporary(int dir, std::string_view prefix, std::string_view suffix, mode_t perms,
                   Flush flush, const std::function<int(int)>& fill, std::string& name);

// Copies the open regular file in, of status st, into a new file of dir as writeTemporary
// does, with copyMode. print, when given, gets the copy's fingerprint. A failure to read in is
// returned as readErr too, so that callers can name the source.
int copyToTemporary(int in, const struct stat& st, int dir, std::string_view prefix,
                    std::string_view suffix, Flush flush, std::string& name,
                    Fingerprint* print = nullptr, int* readErr = nullptr);

// Whether err from a link says that the file system or the file takes no second name (vfat,
// many FUSE mounts, an immutable file), so that its bytes must be copied instead.
bool noSecondName(int err);

// Gives name in dir a second name in dir, prefix + six random letters or digits + suffix
// (a symbolic link gets one itself, never its target). Where the file system or the file takes
// no second name and name is a regular file, its bytes are copied as copyToTemporary does;
// copied says so.
int linkToTemporary(int dir, const char* name, std::string_view prefix, std::string_view suffix,
                    Flush flush, std::string& made, bool& copied);

// Replaces name in dir (or creates it) with what fill(fd) writes, durably: a temporary file
// "." + name + "." + six random characters is written and synced, renamed over name, and the
// folder synced. A symbolic link at name is itself replaced, never followed; a folder, FIFO or
// device there is refused (EISDIR, EINVAL). perms: the new file's mode under the umask, or
// exactly when exact.
int replaceDurably(int dir, const char* name, mode_t perms, bool exact,
                   const std::function<int(int)>& fill);
int replaceDurably(int dir, const char* name, std::string_view data, mode_t perms = 0666);

// Renames from in fromDir over to in toDir; the names themselves, never a link's target.
int renameFile(int fromDir, const char* from, int toDir, const char* to);

// Removes the file or link name in dir as itself; a missing name counts as removed.
int removeFile(int dir, const char* name);

// Syncs the names in folder fd, so that a rename or a new file in it survives a crash. A file
// system that cannot sync folders (EINVAL) counts as done.
int syncFolder(int fd);
// The same for the folder name in dir.
int syncFolderAt(int dir, const char* name);

// The process's umask, read without changing it (which would race with other threads).
int processUmask(mode_t& mask);

// Opens the folder path (parts joined by "/") below dir, following no symbolic link on the
// way; "" opens dir itself again.
int openFolderBelow(int dir, const std::string& path, UniqueFd& fd);

// Makes the folder name in dir, with mode under the umask; EEXIST when anything is there.
[[nodiscard]] int makeFolder(int dir, const char* name, mode_t mode);

// Opens the folder path below dir as openFolderBelow does, making each missing level first
// with makeFolder; a link or a file on the way is refused (ENOTDIR), never followed.
[[nodiscard]] int makeFoldersBelow(int dir, const std::string& path, mode_t mode, UniqueFd& fd);

// The names in the open folder fd, without "." and "..".
int listFolder(int fd, std::vector<std::string>& names);

// Removes the file, link or folder name in dir with everything in it, following no symbolic
// link: a link is removed as a link. A missing name counts as removed. One descriptor is held
// however deep the tree; ESTALE when a folder in it was moved away during the removal.
int removeTree(int dir, const char* name);
// Removes everything in the open folder fd, leaving the folder.
int emptyFolder(int fd);

// Whether the open files a and b hold the same bytes; both are read from where they are.
bool sameBytes(int a, int b);

// Hashes the rest of the open file fd into print, with the status fstat gives.
int fingerprintOpen(int fd, Fingerprint& print);

// Whether name in dir is still the file print describes: a regular file of its size whose
// bytes hash the same (a time set back or kept does not make an edit unchanged), and, when
// sameInode, still the same inode.
bool stillWritten(int dir, const char* name, const Fingerprint& print, bool sameInode);

} // namespace platform
