#pragma once
// The file core both programs open, copy, write, sync and remove files through. Every function
// that returns an int returns 0 or the error that stopped it (an errno, or kNotRegularFile),
// and is [[nodiscard]]: a caller that drops an error on purpose says so with bestEffort(). The
// core makes its system calls through fileSystemCalls() (filesystemcalls.h), all but the
// reading of a folder's entries (fdopendir, readdir, closedir in listFolder, which emptyFolder
// and removeTree use) and of a link (readlinkat, symlinkat in copyLink, fingerprintLink and
// openFolderWay). The throwing helpers of fileops.h are thin wrappers over it. A file is
// named by a folder descriptor and a name in it (dir; AT_FDCWD for a path), so that work done
// relative to a folder opened once cannot be redirected by a link swapped in after a check.

#include "platform/uniquefd.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace platform {

// The core's error for a file that is neither a regular file nor a folder (a FIFO, a device, a
// socket) where a regular file is needed. Above every errno, so that no system call's error
// reads as it.
inline constexpr int kNotRegularFile = 4096;

// The core's error for a symbolic link that the system's protected_symlinks rule would not
// follow: it lies in a sticky folder that everyone may write in, and neither the runner nor
// the folder's owner owns it.
inline constexpr int kUnfollowedLink = 4097;

// Whether err says that the file is no regular file: kNotRegularFile, or a folder (EISDIR).
inline bool notRegularFile(int err) {
    return err == kNotRegularFile || err == EISDIR;
}

// What err, an error of the core, says: "it is not a regular file" where notRegularFile(err),
// the system's text for any other errno.
std::string describeError(int err);

// Drops err on purpose: a clean-up whose failure changes nothing the caller can do.
inline void bestEffort(int err) {
    static_cast<void>(err);
}

// What a program wrote to a file; tells later whether it is still that file.
struct Fingerprint {
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::int64_t modified = 0; // seconds
    std::uint64_t hash = 0;    // of the bytes
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const Fingerprint&) const = default;
};

// The fingerprint of a file of status st whose bytes hash to hash.
Fingerprint fingerprintOf(const struct stat& st, std::uint64_t hash);

// How a file just written is flushed before it is closed: not at all, write-back started
// (a later syncFileSystem waits for it), or synced.
enum class Flush { None, Start, Wait };

// Whether a symbolic link as the last part of a name is refused (ELOOP) or followed.
enum class LastLink { Refused, Followed };

// Who reads a descriptor openRegular gives: anyone (it is made blocking at once), or only the
// core's readers below, which make it blocking at the first read that would wait.
enum class Reads { Anyone, Core };

// Whether stillWritten also asks for the inode the fingerprint was taken of.
enum class Inode { Any, Same };

// The permission bits a replaced file gets: perms under the umask, or the bits of the regular
// file it replaces exactly (perms under the umask when there was none).
enum class OldMode { Dropped, Kept };

// The name of a new file of the core: prefix + six random letters or digits + suffix.
struct Pattern {
    std::string_view prefix;
    std::string_view suffix = {};
};

// A file the core made under a Pattern.
struct Made {
    std::string name;
    Fingerprint print;   // of a copy: what it holds
    int readError = 0;   // of a copy: the error reading the source, so that callers can name it
    bool copied = false; // the bytes were copied (the file system took no second name)
};

// The mode a copy is made with: the source's permission bits, never setuid, setgid or sticky;
// the umask applies to it as to any new file.
constexpr mode_t copyMode(mode_t source) {
    return source & 0777;
}

// Opens name in dir for reading, a regular file only: EISDIR for a folder, kNotRegularFile for
// anything else. Never waits (a FIFO). st, when given, gets the file's status.
[[nodiscard]] int openRegular(int dir, const char* name, UniqueFd& fd, struct stat* st = nullptr,
                              LastLink lastLink = LastLink::Refused, Reads reads = Reads::Anyone);

// Opens the folder name in dir (ENOTDIR for anything else).
[[nodiscard]] int openFolder(int dir, const char* name, UniqueFd& fd,
                             LastLink lastLink = LastLink::Refused);

// Reads fd to its end, handing each piece to each(data, size), which returns 0 or an errno;
// with size above 0, stops once that many bytes are read (or at the end before).
[[nodiscard]] int readAll(int fd, const std::function<int(const char*, size_t)>& each,
                          std::uint64_t size = 0);

// Reads the regular file name in dir (see openRegular) whole; EFBIG when it holds, or grows to
// hold, more than limit bytes. Holds no more memory than it has read.
[[nodiscard]] int readRegular(int dir, const char* name, std::string& data, size_t limit,
                              LastLink lastLink = LastLink::Refused);

// Writes all of data to fd.
[[nodiscard]] int writeAll(int fd, std::string_view data);

// Copies the rest of the open file in to out; seen, when given, gets each piece on its way. A
// failure to read in is also put in readError (0 when it was the writing that failed), so
// that callers can name the file at fault. size: as readAll.
[[nodiscard]] int copyBytes(int in, int out, int& readError,
                            const std::function<void(const char*, size_t)>& seen = {},
                            std::uint64_t size = 0);

// Flushes fd as flush says and closes it. err is an error the writing met; then fd is only
// closed. Returns err, or the error of the flush or close that failed.
[[nodiscard]] int finishFile(int fd, Flush flush, int err = 0);

// A name under pattern, for a file not made yet; never one given before in this process.
std::string nameUnder(Pattern pattern);

// Creates a new file in dir named by pattern (exclusively, so nothing there, not even a link,
// is reused), with perms under the umask, open for writing.
[[nodiscard]] int createTemporary(int dir, Pattern pattern, mode_t perms, UniqueFd& fd,
                                  std::string& name);

// Copies the open regular file in, of status st, as many bytes as st gives its size (all of it
// when that is 0), into a new file of dir named by pattern, with
// copyMode, flushed as flush says; made gets its name and fingerprint. On failure nothing is
// left, and a failure to read in is in made.readError too.
[[nodiscard]] int copyToTemporary(int in, const struct stat& st, int dir, Pattern pattern,
                                  Flush flush, Made& made);

// A small regular file read whole: its status as opened, its bytes and their hash.
struct FileBytes {
    struct stat st {};
    std::string bytes;
    std::uint64_t hash = 0;
};

// Reads the regular file name in dir (see openRegular) as copyToTemporary would copy it, when
// its status gives it at most limit bytes and it holds no more; false for anything else, which
// is left to the copy itself to meet.
bool readSmallFile(int dir, const char* name, size_t limit, FileBytes& file);

// copyToTemporary for a file read by readSmallFile: its bytes into a new file of dir.
[[nodiscard]] int copyToTemporary(const FileBytes& file, int dir, Pattern pattern, Flush flush,
                                  Made& made);

// Whether err from a link says that the file system or the file takes no second name (vfat,
// many FUSE mounts, an immutable file), so that its bytes must be copied instead.
bool noSecondName(int err);

// Gives name in dir a second name in dir, named by pattern (a symbolic link gets one itself,
// never its target). Where the file system or the file takes no second name, a link is made
// again with its target and a regular file's bytes are copied as copyToTemporary does, and
// made.copied says so.
[[nodiscard]] int linkToTemporary(int dir, const char* name, Pattern pattern, Flush flush,
                                  Made& made);

// Replaces name in dir (or creates it) with what fill(fd) writes, durably: a temporary file
// "." + name + "." + six random characters is written and synced, renamed over name, and the
// folder synced. A symbolic link at name is itself replaced, never followed; a folder, FIFO or
// device there is refused (EISDIR, kNotRegularFile). perms: see OldMode.
[[nodiscard]] int replaceDurably(int dir, const char* name, const std::function<int(int)>& fill,
                                 mode_t perms, OldMode oldMode = OldMode::Dropped);
[[nodiscard]] int replaceDurably(int dir, const char* name, std::string_view data, mode_t perms,
                                 OldMode oldMode = OldMode::Dropped);

// Whether a rename replaces what is at its target, or refuses it (EEXIST).
enum class Target { Replaced, Refused };

// Renames from in fromDir over to in toDir; the names themselves, never a link's target.
[[nodiscard]] int renameFile(int fromDir, const char* from, int toDir, const char* to,
                             Target target = Target::Replaced);

// Removes the file or link name in dir as itself; a missing name counts as removed.
[[nodiscard]] int removeFile(int dir, const char* name);

// Syncs the names in folder fd, so that a rename or a new file in it survives a crash. A file
// system that cannot sync folders (EINVAL) counts as done.
[[nodiscard]] int syncFolder(int fd);
// The same for the folder name in dir.
[[nodiscard]] int syncFolderAt(int dir, const char* name);

// The process's umask, read without changing it (which would race with other threads).
[[nodiscard]] int processUmask(mode_t& mask);

// Opens the folder path (parts joined by "/") below dir, following no symbolic link on the
// way; "" opens dir itself again.
[[nodiscard]] int openFolderBelow(int dir, const std::string& path, UniqueFd& fd);

// Makes the folder name in dir, with mode under the umask; EEXIST when anything is there.
[[nodiscard]] int makeFolder(int dir, const char* name, mode_t mode);

// Opens the folder path below dir as openFolderBelow does, making each missing level first
// with makeFolder; a link or a file on the way is refused (ENOTDIR), never followed.
[[nodiscard]] int makeFoldersBelow(int dir, const std::string& path, mode_t mode, UniqueFd& fd);

// An entry of an access ACL: its tag (kAcl...), permission bits (4 read, 2 write, 1 search)
// and the user or group it names.
struct AclEntry {
    std::uint16_t tag = 0;
    std::uint16_t perm = 0;
    std::uint32_t id = 0;
};
inline constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04,
                               kAclGroup = 0x08, kAclMask = 0x10, kAclOther = 0x20;

// The access ACL of the open file fd (any descriptor, O_PATH too); none when it has none.
[[nodiscard]] int readAccessAcl(int fd, std::vector<AclEntry>& acl);
// The entries of an access ACL in the system's binary form; false when it is not one.
bool parseAccessAcl(std::string_view data, std::vector<AclEntry>& acl);

// A folder passed or a symbolic link followed on the way to a folder: its path, status and
// access ACL.
struct WayStep {
    std::string path;
    struct stat st {};
    std::vector<AclEntry> acl;
};

// The status and access ACL of the open file fd, as a step named path.
[[nodiscard]] int stepOf(int fd, const std::string& path, WayStep& step);

// Opens the folder path (absolute) from "/", following symbolic links on the way as the
// system would, and gives each folder passed and link followed in way, "/" first and the
// folder itself last; every folder is known by the status of the descriptor opened, so that
// way describes what fd was reached through. Folders only passed through are opened for
// search alone (O_PATH). A link in a sticky folder that everyone may write in is followed only
// when the runner or the folder's owner owns it, whatever the system's setting says; otherwise
// kUnfollowedLink, with the link the last step of way. Where a name on the way is missing
// (ENOENT) and rest is given, fd is the last folder reached and rest the part of the path left.
[[nodiscard]] int openFolderWay(const std::string& path, UniqueFd& fd, std::vector<WayStep>& way,
                                std::string* rest = nullptr);

// Makes to in dir a symbolic link with the target of the link name in dir, whose status is
// st; the target itself is never opened.
[[nodiscard]] int copyLink(int dir, const char* name, const struct stat& st, const char* to);

// Removes the empty folder name in dir.
[[nodiscard]] int removeFolder(int dir, const char* name);

// The names in the open folder fd, without "." and "..".
[[nodiscard]] int listFolder(int fd, std::vector<std::string>& names);
// An entry of a folder with its type as the listing gives it (DT_REG, DT_DIR, DT_LNK, ...;
// DT_UNKNOWN where the file system does not say).
struct FolderEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};
[[nodiscard]] int listFolder(int fd, std::vector<FolderEntry>& entries);

// Removes the file, link or folder name in dir with everything in it, following no symbolic
// link: a link is removed as a link. A missing name counts as removed. At most three
// descriptors are held, however deep the tree: the folder it is in, the one it enters or climbs
// to, and the copy a listing reads through; ESTALE when a folder in it was moved away during
// the removal.
[[nodiscard]] int removeTree(int dir, const char* name);
// Removes everything in the open folder fd, leaving the folder.
[[nodiscard]] int emptyFolder(int fd);

// The fingerprint of the link name in dir, whose status is st: its own inode and size and the
// hash of the path it holds; what it points to is never opened.
[[nodiscard]] int fingerprintLink(int dir, const char* name, const struct stat& st,
                                  Fingerprint& print);

// Whether the open files a and b hold the same bytes; both are read from where they are.
bool sameBytes(int a, int b);

// Hashes the rest of the open file fd into print, with the status fstat gives.
[[nodiscard]] int fingerprintOpen(int fd, Fingerprint& print);
// The same with st, the status fd was opened with (openRegular), not asked again; a read that
// ends short of what it asked once st's size is reached is the end of a regular file, so a
// file read whole takes one read. print.size is the bytes read.
[[nodiscard]] int fingerprintOpen(int fd, const struct stat& st, Fingerprint& print);
// The same, read from offset 0 whatever fd's position (the second look at a file read once).
[[nodiscard]] int fingerprintFromStart(int fd, const struct stat& st, Fingerprint& print);

// Whether name in dir is still the file print describes: a regular file of its size whose
// bytes hash the same (a time set back or kept does not make an edit unchanged), and, with
// Inode::Same, still the same inode.
bool stillWritten(int dir, const char* name, const Fingerprint& print, Inode inode);
// The same for the open file fd of status st (openRegular), read from where it is; now gets
// what it holds when its size and inode pass.
bool stillWrittenOpen(int fd, const struct stat& st, const Fingerprint& print, Inode inode,
                      Fingerprint& now);

} // namespace platform
