#pragma once
// The file-system calls of the file core. The programs use the system's; a test puts its own in
// place to see the order of the calls or to make one fail. Every call returns what the system
// call returns and sets errno as it does. dir is a folder's descriptor, or AT_FDCWD.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

class FileSystemCalls {
public:
    virtual ~FileSystemCalls() = default;
    virtual int openAt(int dir, const char* name, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* data, size_t size);
    // pread: from offset, whatever fd's position.
    virtual ssize_t readAt(int fd, void* data, size_t size, off_t offset);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fsync(int fd);
    // Starts writing fd's data to disk without waiting for it.
    virtual int startWriteBack(int fd);
    // Makes everything written to the file system that holds fd durable, in one wait. Fails
    // with EOPNOTSUPP where that does not reach the storage (a FUSE mount): there each file
    // must be synced itself.
    virtual int syncFileSystem(int fd);
    virtual int close(int fd);
    // renameat2: flags RENAME_NOREPLACE refuses a target that is there (EEXIST).
    virtual int renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
    // A second name; a symbolic link gets a second name itself.
    virtual int linkAt(int fromDir, const char* from, int toDir, const char* to);
    // flags AT_REMOVEDIR removes an empty folder.
    virtual int unlinkAt(int dir, const char* name, int flags);
    virtual int mkdirAt(int dir, const char* name, mode_t mode);
    // fstatat; with AT_EMPTY_PATH and "" the status of dir itself (fstat).
    virtual int statAt(int dir, const char* name, struct stat* st, int flags);
    // fcntl with an integer argument (F_GETFL, F_SETFL, F_DUPFD_CLOEXEC).
    virtual int fcntl(int fd, int command, int argument);

    // The same for whole paths.
    int open(const char* path, int flags, mode_t mode) {
        return openAt(AT_FDCWD, path, flags, mode);
    }
    int rename(const char* from, const char* to) {
        return renameAt(AT_FDCWD, from, AT_FDCWD, to, 0);
    }
    int link(const char* from, const char* to) { return linkAt(AT_FDCWD, from, AT_FDCWD, to); }
    int unlink(const char* path) { return unlinkAt(AT_FDCWD, path, 0); }
    int rmdir(const char* path) { return unlinkAt(AT_FDCWD, path, AT_REMOVEDIR); }
    int mkdir(const char* path, mode_t mode) { return mkdirAt(AT_FDCWD, path, mode); }
};

// The calls in use.
FileSystemCalls& fileSystemCalls();

// Whether the calls in use are the system's own, no test's.
bool systemCallsInUse();

// Puts calls in place for its own lifetime. Tests only, and never while another thread
// writes files.
class UseFileSystemCalls {
public:
    explicit UseFileSystemCalls(FileSystemCalls& calls);
    ~UseFileSystemCalls();
    UseFileSystemCalls(const UseFileSystemCalls&) = delete;
    UseFileSystemCalls& operator=(const UseFileSystemCalls&) = delete;

private:
    FileSystemCalls* previous_;
};

} // namespace platform
