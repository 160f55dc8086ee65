#pragma once
// File-system calls for tests: each call is recorded with the path it works on, a hook may
// look at the world at that moment, and one kind of call can be made to fail.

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
        std::string name; // "fsync", "close" or "rename"
        std::string path; // the file or folder, for rename the source
        std::string to;   // for rename, the target
    };

    std::vector<Call> calls;
    // Runs at each call, before it is made.
    std::function<void(const Call&)> onCall;
    // Calls of this name fail with failErrno instead of being made.
    std::string failing;
    int failErrno = 0;

    int fsync(int fd) override {
        return made({"fsync", pathOf(fd), {}}, [&] { return FileSystemCalls::fsync(fd); });
    }
    int close(int fd) override {
        return made({"close", pathOf(fd), {}}, [&] { return FileSystemCalls::close(fd); });
    }
    int rename(const char* from, const char* to) override {
        return made({"rename", from, to}, [&] { return FileSystemCalls::rename(from, to); });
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
    template <typename Real> int made(Call call, Real real) {
        std::lock_guard lock(mutex_);
        if (onCall)
            onCall(call);
        calls.push_back(call);
        if (call.name != failing)
            return real();
        // A failing close still releases the descriptor.
        if (call.name == "close")
            real();
        errno = failErrno;
        return -1;
    }
    std::mutex mutex_;
};

} // namespace testing_support
