#include "platform/filesystemcalls.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {
namespace {

FileSystemCalls systemCalls;
std::atomic<FileSystemCalls*> current{&systemCalls};

constexpr long kFuseMagic = 0x65735546;

} // namespace

int FileSystemCalls::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

ssize_t FileSystemCalls::write(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}

int FileSystemCalls::fsync(int fd) {
    return ::fsync(fd);
}

int FileSystemCalls::startWriteBack(int fd) {
    return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int FileSystemCalls::syncFileSystem(int fd) {
    struct statfs st {};
    if (::fstatfs(fd, &st) == 0 && st.f_type == kFuseMagic) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::syncfs(fd);
}

int FileSystemCalls::close(int fd) {
    return ::close(fd);
}

int FileSystemCalls::rename(const char* from, const char* to) {
    return ::rename(from, to);
}

int FileSystemCalls::link(const char* from, const char* to) {
    return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int FileSystemCalls::unlink(const char* path) {
    return ::unlink(path);
}

FileSystemCalls& fileSystemCalls() {
    return *current.load(std::memory_order_acquire);
}

UseFileSystemCalls::UseFileSystemCalls(FileSystemCalls& calls)
    : previous_(current.exchange(&calls, std::memory_order_acq_rel)) {}

UseFileSystemCalls::~UseFileSystemCalls() {
    current.store(previous_, std::memory_order_release);
}

} // namespace platform
