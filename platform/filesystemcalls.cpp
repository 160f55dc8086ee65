/*
 * Forwards each file-core call unchanged to the matching system call, and keeps one process-wide
 * atomic pointer to the calls in use. fileSystemCalls() reads that pointer. UseFileSystemCalls
 * swaps other calls in for its own lifetime and puts the previous ones back when destroyed, so
 * nested swaps unwind in reverse order.
 */
#include "platform/filesystemcalls.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {
namespace {

FileSystemCalls systemCalls;
// Starts at the system's own calls, so every call works before any swap. The acquire and release
// orders mean a thread that loads a swapped pointer also sees the object it points to fully built.
std::atomic<FileSystemCalls*> current{&systemCalls};

constexpr long kFuseMagic = 0x65735546;

} // namespace

int FileSystemCalls::openAt(int dir, const char* name, int flags, mode_t mode) {
    return ::openat(dir, name, flags, mode);
}

ssize_t FileSystemCalls::read(int fd, void* data, size_t size) {
    return ::read(fd, data, size);
}

ssize_t FileSystemCalls::readAt(int fd, void* data, size_t size, off_t offset) {
    return ::pread(fd, data, size, offset);
}

ssize_t FileSystemCalls::write(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}

int FileSystemCalls::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}

int FileSystemCalls::fsync(int fd) {
    return ::fsync(fd);
}

int FileSystemCalls::startWriteBack(int fd) {
    return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int FileSystemCalls::syncFileSystem(int fd) {
    struct statfs st {};
    // Answers EOPNOTSUPP when f_type equals kFuseMagic, so callers sync each file instead. If
    // fstatfs itself fails, syncfs is still tried.
    if (::fstatfs(fd, &st) == 0 && st.f_type == kFuseMagic) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::syncfs(fd);
}

int FileSystemCalls::close(int fd) {
    return ::close(fd);
}

int FileSystemCalls::renameAt(int fromDir, const char* from, int toDir, const char* to,
                              unsigned flags) {
    // Only nonzero flags need renameat2; flags 0 takes plain renameat.
    return flags == 0 ? ::renameat(fromDir, from, toDir, to)
                      : ::renameat2(fromDir, from, toDir, to, flags);
}

int FileSystemCalls::linkAt(int fromDir, const char* from, int toDir, const char* to) {
    return ::linkat(fromDir, from, toDir, to, 0);
}

int FileSystemCalls::unlinkAt(int dir, const char* name, int flags) {
    return ::unlinkat(dir, name, flags);
}

int FileSystemCalls::mkdirAt(int dir, const char* name, mode_t mode) {
    return ::mkdirat(dir, name, mode);
}

int FileSystemCalls::statAt(int dir, const char* name, struct stat* st, int flags) {
    return ::fstatat(dir, name, st, flags);
}

int FileSystemCalls::fcntl(int fd, int command, int argument) {
    return ::fcntl(fd, command, argument);
}

FileSystemCalls& fileSystemCalls() {
    return *current.load(std::memory_order_acquire);
}

bool systemCallsInUse() {
    return current.load(std::memory_order_acquire) == &systemCalls;
}

// exchange installs calls and returns the ones before them in one atomic step, so the destructor
// can restore exactly those.
UseFileSystemCalls::UseFileSystemCalls(FileSystemCalls& calls)
    : previous_(current.exchange(&calls, std::memory_order_acq_rel)) {}

UseFileSystemCalls::~UseFileSystemCalls() {
    current.store(previous_, std::memory_order_release);
}

} // namespace platform
