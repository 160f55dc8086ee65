#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the object's lifetime.

#include <filesystem>

namespace platform {

class FileLock {
public:
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// The lock file that guards writes to the store files of a folder: ".galvora.lock" beside it.
std::filesystem::path lockFileFor(const std::filesystem::path& file);

} // namespace platform
