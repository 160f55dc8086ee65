#pragma once
// The file-system calls whose order makes a write durable. The programs use the system's;
// a test puts its own in place to see the order of the calls or to make one fail. Every call
// returns what the system call returns and sets errno as it does.

#include <sys/types.h>

namespace platform {

class FileSystemCalls {
public:
    virtual ~FileSystemCalls() = default;
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int fsync(int fd);
    // Starts writing fd's data to disk without waiting for it.
    virtual int startWriteBack(int fd);
    // Makes everything written to the file system that holds fd durable, in one wait. Fails
    // with EOPNOTSUPP where that does not reach the storage (a FUSE mount): there each file
    // must be synced itself.
    virtual int syncFileSystem(int fd);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
    // A second name; a symbolic link gets a second name itself.
    virtual int link(const char* from, const char* to);
    virtual int unlink(const char* path);
};

// The calls in use.
FileSystemCalls& fileSystemCalls();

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
