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
        // "open", "read", "write", "fchmod", "fsync", "startWriteBack", "syncFileSystem",
        // "close", "rename", "link", "unlink", "rmdir", "mkdir", "stat" or "fcntl"
        std::string name;
        std::string path;        // the file or folder, for rename and link the source
        std::string to;          // for rename and link, the target
        bool ofOpenFile = false; // a status call on an open descriptor, not by name
    };

    std::vector<Call> calls;
    // Runs at each call, before it is made; the calls it makes itself are neither recorded nor
    // made to fail.
    std::function<void(const Call&)> onCall;
    // Calls of this name fail with failErrno instead of being made.
    std::string failing;
    int failErrno = 0;
    // The errno a call fails with instead of being made; 0 makes it.
    std::function<int(const Call&)> failure;
    // Reads are recorded too when set; most tests look at what is written.
    bool recordReads = false;
    // So are status reads and fcntl calls, which can then be made to fail.
    bool recordStatus = false;

    int openAt(int dir, const char* name, int flags, mode_t mode) override {
        return made({"open", pathAt(dir, name), {}},
                    [&] { return FileSystemCalls::openAt(dir, name, flags, mode); });
    }
    ssize_t read(int fd, void* data, size_t size) override {
        if (!recordReads)
            return FileSystemCalls::read(fd, data, size);
        return made({"read", pathOf(fd), {}},
                    [&] { return FileSystemCalls::read(fd, data, size); });
    }
    ssize_t readAt(int fd, void* data, size_t size, off_t offset) override {
        if (!recordReads)
            return FileSystemCalls::readAt(fd, data, size, offset);
        return made({"read", pathOf(fd), {}},
                    [&] { return FileSystemCalls::readAt(fd, data, size, offset); });
    }
    ssize_t write(int fd, const void* data, size_t size) override {
        return made({"write", pathOf(fd), {}},
                    [&] { return FileSystemCalls::write(fd, data, size); });
    }
    int fchmod(int fd, mode_t mode) override {
        return made({"fchmod", pathOf(fd), {}}, [&] { return FileSystemCalls::fchmod(fd, mode); });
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
    int renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) override {
        return made({"rename", pathAt(fromDir, from), pathAt(toDir, to)},
                    [&] { return FileSystemCalls::renameAt(fromDir, from, toDir, to, flags); });
    }
    int linkAt(int fromDir, const char* from, int toDir, const char* to) override {
        return made({"link", pathAt(fromDir, from), pathAt(toDir, to)},
                    [&] { return FileSystemCalls::linkAt(fromDir, from, toDir, to); });
    }
    int unlinkAt(int dir, const char* name, int flags) override {
        return made({flags & AT_REMOVEDIR ? "rmdir" : "unlink", pathAt(dir, name), {}},
                    [&] { return FileSystemCalls::unlinkAt(dir, name, flags); });
    }
    int mkdirAt(int dir, const char* name, mode_t mode) override {
        return made({"mkdir", pathAt(dir, name), {}},
                    [&] { return FileSystemCalls::mkdirAt(dir, name, mode); });
    }

    int statAt(int dir, const char* name, struct stat* st, int flags) override {
        if (!recordStatus)
            return FileSystemCalls::statAt(dir, name, st, flags);
        return made({"stat", *name ? pathAt(dir, name) : pathOf(dir), {}, !*name},
                    [&] { return FileSystemCalls::statAt(dir, name, st, flags); });
    }
    int fcntl(int fd, int command, int argument) override {
        if (!recordStatus)
            return FileSystemCalls::fcntl(fd, command, argument);
        return made({"fcntl", pathOf(fd), {}},
                    [&] { return FileSystemCalls::fcntl(fd, command, argument); });
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Call& c : calls)
            out.push_back(c.name);
        return out;
    }
    // The calls of these names only, in order.
    std::vector<Call> only(const std::vector<std::string>& names) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            for (const std::string& n : names)
                if (c.name == n)
                    out.push_back(c);
        return out;
    }

private:
    static std::string pathOf(int fd) {
        char buf[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
    // The whole path of name in the folder dir. "." is the folder itself.
    static std::string pathAt(int dir, const char* name) {
        const std::string n = name;
        if (dir == AT_FDCWD || (!n.empty() && n.front() == '/'))
            return n;
        const std::string folder = pathOf(dir);
        return n == "." ? folder : folder + "/" + n;
    }
    template <typename Real> auto made(Call call, Real real) -> decltype(real()) {
        std::lock_guard lock(mutex_);
        // What the hook itself does is not recorded.
        if (inHook_)
            return real();
        if (onCall) {
            inHook_ = true;
            onCall(call);
            inHook_ = false;
        }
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
    std::recursive_mutex mutex_;
    bool inHook_ = false;
};

} // namespace testing_support
