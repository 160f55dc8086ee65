/*
 * Takes an exclusive flock on a lock file, retrying a non-blocking attempt every 20 ms until a
 * deadline, so no wait is unbounded. openLockFile decides which file may serve, and lockWithin
 * turns a lasting failure into FileError or LockTimeout. The open descriptor is the lock, and
 * closing it in the destructor releases it. The default wait lives in an atomic that every thread
 * shares.
 */
#include "platform/filelock.h"

#include "platform/filesystemcalls.h"
#include "platform/fileops.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Milliseconds; atomic so that a setter and a constructor on other threads do not race.
std::atomic<long long> defaultWaitMs{10000};

// Opens a lock file without following a link and without blocking on a FIFO; only a regular
// file is used. -1 with errno set when none could be opened, with why in `refusal` when the
// name holds something that is no lock file of ours.
int openLockFile(int dir, const char* lockFile, std::string& refusal) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = fileSystemCalls().openAt(dir, lockFile, O_RDWR | O_CREAT | kFlags, 0644);
    // A lock file made by another user can still be locked through a read-only descriptor.
    if (fd < 0 && errno != ELOOP)
        fd = fileSystemCalls().openAt(dir, lockFile, O_RDONLY | kFlags, 0);
    // With O_NOFOLLOW a link fails with ELOOP, the only open failure given a refusal; any other
    // failure leaves refusal empty and errno set.
    if (fd < 0) {
        if (errno == ELOOP)
            refusal = "it is a symbolic link";
        return -1;
    }
    struct stat st {};
    // A folder passes the read-only open and a FIFO passes through O_NONBLOCK, so the type is
    // checked here on the descriptor itself.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refusal = "it is not a regular file";
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

FileError unusableLockFile(const std::filesystem::path& lockFile, const std::string& why) {
    return FileError("Cannot use the lock file " + lockFile.string() + ": " + why);
}

} // namespace

FileLock::FileLock(const std::filesystem::path& lockFile) {
    std::string refusal;
    fd_ = openLockFile(AT_FDCWD, lockFile.c_str(), refusal);
    // Only a refusal raises; any other failure to open leaves fd_ at -1 and no lock held.
    if (!refusal.empty())
        throw unusableLockFile(lockFile, refusal);
    if (fd_ >= 0)
        lockWithin(lockFile, defaultLockWait());
}

FileLock::FileLock(const std::filesystem::path& lockFile, std::chrono::milliseconds wait)
    : FileLock(AT_FDCWD, lockFile.string(), wait) {}

FileLock::FileLock(int dir, const std::string& name, std::chrono::milliseconds wait) {
    std::string refusal;
    fd_ = openLockFile(dir, name.c_str(), refusal);
    if (fd_ < 0)
        throw unusableLockFile(name, refusal.empty() ? std::strerror(errno) : refusal);
    lockWithin(name, wait);
}

void FileLock::lockWithin(const std::filesystem::path& lockFile, std::chrono::milliseconds wait) {
    // The deadline is fixed once on the steady clock; a wait of 0 still makes one attempt.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno == EINTR)
            continue;
        // The descriptor is closed before throwing, because a throwing constructor runs no
        // destructor; errno is saved first because close may change it.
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
