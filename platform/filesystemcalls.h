#pragma once
// The file-system calls whose order makes a write durable. The programs use the system's;
// a test puts its own in place to see the order of the calls or to make one fail.

namespace platform {

class FileSystemCalls {
public:
    virtual ~FileSystemCalls() = default;
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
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
