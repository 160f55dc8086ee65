#include "platform/filelock.h"

#include "platform/fileops.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

std::atomic<long long> defaultWaitMs{10000};

int openLockFile(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        return fd;
    // A lock file made by another user can still be locked through a read-only descriptor.
    return ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
}

} // namespace

FileLock::FileLock(const std::filesystem::path& lockFile) {
    fd_ = openLockFile(lockFile);
    if (fd_ >= 0)
        lockWithin(lockFile, defaultLockWait());
}

FileLock::FileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds wait) {
    fd_ = openLockFile(lockFile);
    if (fd_ < 0)
        throw FileError("Cannot open the lock file " + lockFile.string() + ": " +
                        std::strerror(errno));
    lockWithin(lockFile, wait);
}

void FileLock::lockWithin(const std::filesystem::path& lockFile, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
            const int err = errno;
            ::close(fd_);
            fd_ = -1;
            if (err != EWOULDBLOCK)
                throw FileError("Cannot lock " + lockFile.string() + ": " + std::strerror(err));
            throw LockTimeout(lockFile.string() + " stays locked by another program");
        }
        std::this_thread::sleep_for(20ms);
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::chrono::milliseconds FileLock::defaultLockWait() {
    return std::chrono::milliseconds(defaultWaitMs.load());
}

void FileLock::setDefaultLockWait(std::chrono::milliseconds wait) {
    defaultWaitMs = wait.count();
}

std::filesystem::path lockFileFor(const std::filesystem::path& file) {
    const std::filesystem::path dir =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    return dir / ".galvora.lock";
}

} // namespace platform
