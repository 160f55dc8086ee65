#pragma once
// File-system calls for tests: each call is recorded with the path it works on, a hook may
// look at the world at that moment, and calls can be made to fail.

#include "platform/filesystemcalls.h"

#include <cerrno>
#include <functional>
#include <limits.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace testing_support {

class RecordedCalls : public platform::FileSystemCalls {
public:
    struct Call {
        // "open", "write", "fsync", "startWriteBack", "syncFileSystem", "close", "rename",
        // "link" or "unlink"
        std::string name;
        std::string path; // the file or folder, for rename and link the source
        std::string to;   // for rename and link, the target
    };

    std::vector<Call> calls;
    // Runs at each call, before it is made.
    std::function<void(const Call&)> onCall;
    // Calls of this name fail with failErrno instead of being made.
    std::string failing;
    int failErrno = 0;
    // The errno a call fails with instead of being made; 0 makes it.
    std::function<int(const Call&)> failure;

    int open(const char* path, int flags, mode_t mode) override {
        return made({"open", path, {}}, [&] { return FileSystemCalls::open(path, flags, mode); });
    }
    ssize_t write(int fd, const void* data, size_t size) override {
        return made({"write", pathOf(fd), {}},
                    [&] { return FileSystemCalls::write(fd, data, size); });
    }
    int fsync(int fd) override {
        return made({"fsync", pathOf(fd), {}}, [&] { return FileSystemCalls::fsync(fd); });
    }
    int startWriteBack(int fd) override {
        return made({"startWriteBack", pathOf(fd), {}},
                    [&] { return FileSystemCalls::startWriteBack(fd); });
    }
    int syncFileSystem(int fd) override {
        return made({"syncFileSystem", pathOf(fd), {}},
                    [&] { return FileSystemCalls::syncFileSystem(fd); });
    }
    int close(int fd) override {
        return made({"close", pathOf(fd), {}}, [&] { return FileSystemCalls::close(fd); });
    }
    int rename(const char* from, const char* to) override {
        return made({"rename", from, to}, [&] { return FileSystemCalls::rename(from, to); });
    }
    int link(const char* from, const char* to) override {
        return made({"link", from, to}, [&] { return FileSystemCalls::link(from, to); });
    }
    int unlink(const char* path) override {
        return made({"unlink", path, {}}, [&] { return FileSystemCalls::unlink(path); });
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Call& c : calls)
            out.push_back(c.name);
        return out;
    }

private:
    static std::string pathOf(int fd) {
        char buf[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
    template <typename Real> auto made(Call call, Real real) -> decltype(real()) {
        std::lock_guard lock(mutex_);
        if (onCall)
            onCall(call);
        calls.push_back(call);
        int err = call.name == failing ? failErrno : 0;
        if (err == 0 && failure)
            err = failure(call);
        if (err == 0)
            return real();
        // A failing close still releases the descriptor.
        if (call.name == "close")
            real();
        errno = err;
        return -1;
    }
    std::mutex mutex_;
};

} // namespace testing_support
