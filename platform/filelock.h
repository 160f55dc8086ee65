#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the object's lifetime. A lock
// file is never opened through a symbolic link, and only a regular file serves as one.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

// The lock stayed held by someone else for the whole wait.
class LockTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileLock {
public:
    // Waits at most defaultLockWait() for the lock, then raises LockTimeout. A lock file that
    // cannot be opened (a read-only folder) gives no lock: the write that follows reports.
    // A link or anything but a regular file in its place raises FileError.
    explicit FileLock(const std::filesystem::path& lockFile);
    // Waits at most wait; raises LockTimeout, or FileError when the lock file cannot be
    // opened at all.
    FileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds wait);
    // The same for the lock file name in the open folder dir, so that a link swapped in for a
    // folder on its path redirects nothing.
    FileLock(int dir, const std::string& name, std::chrono::milliseconds wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // The wait of the one-argument constructor (10 s); tests shorten it.
    static std::chrono::milliseconds defaultLockWait();
    static void setDefaultLockWait(std::chrono::milliseconds wait);

private:
    void lockWithin(const std::filesystem::path& lockFile, std::chrono::milliseconds wait);

    int fd_ = -1;
};

// The lock file that guards writes to the store files of a folder: ".galvora.lock" beside it.
std::filesystem::path lockFileFor(const std::filesystem::path& file);

} // namespace platform
