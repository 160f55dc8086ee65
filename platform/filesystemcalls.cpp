#include "platform/filesystemcalls.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace platform {
namespace {

FileSystemCalls systemCalls;
std::atomic<FileSystemCalls*> current{&systemCalls};

} // namespace

int FileSystemCalls::fsync(int fd) {
    return ::fsync(fd);
}

int FileSystemCalls::close(int fd) {
    return ::close(fd);
}

int FileSystemCalls::rename(const char* from, const char* to) {
    return ::rename(from, to);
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
