#include "platform/fileops.h"

#include "platform/asciicase.h"
#include "platform/filesystemcalls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string errorText(const std::string& what, const std::filesystem::path& file, int err) {
    return what + " " + file.string() + ": " + std::strerror(err);
}

// The file a write goes to: a symbolic link is written through, not replaced.
std::filesystem::path writeTarget(const std::filesystem::path& target) {
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(target, ec);
        if (!ec)
            return resolved;
    }
    return target;
}

void writeData(const std::filesystem::path& file, std::string_view data);
void copyData(const std::filesystem::path& source, const std::filesystem::path& target);

// Six characters for a temporary file's name.
std::string randomPart() {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof chars - 2);
    std::string part(6, ' ');
    for (char& c : part)
        c = chars[pick(random)];
    return part;
}

// The mode of a new file: perms under the process's umask, as for any new file, or, when
// exact, perms itself.
struct NewMode {
    mode_t perms = 0666;
    bool exact = false;
};

// Creates a new file named prefix + six random characters + suffix, with mode. Returns the
// open descriptor and sets path; raises FileError for target on failure.
int createTemporary(const std::string& prefix, std::string_view suffix, const NewMode& mode,
                    const std::filesystem::path& target, std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix + randomPart() + std::string(suffix);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                              mode.exact ? mode_t(0600) : mode.perms);
        if (fd >= 0) {
            if (mode.exact && ::fchmod(fd, mode.perms) != 0) {
                const int err = errno;
                ::close(fd);
                ::unlink(path.c_str());
                throw FileError(errorText("Cannot write", target, err));
            }
            return fd;
        }
        if (errno != EEXIST)
            throw FileError(errorText("Cannot write", target, errno));
    }
    throw FileError(errorText("Cannot write", target, EEXIST));
}

// Creates a temporary file (see createTemporary), fills it through fill(fd), which returns
// 0 or the error that stopped it, and syncs it. Returns its path; on any failure it is
// removed and FileError raised for target.
template <typename Fill>
std::string writeTemporary(const std::string& prefix, std::string_view suffix,
                           const std::filesystem::path& target, const NewMode& mode, Fill fill) {
    std::string path;
    const int fd = createTemporary(prefix, suffix, mode, target, path);
    const int err = syncAndClose(fd, fill(fd));
    if (err != 0) {
        ::unlink(path.c_str());
        throw FileError(errorText("Cannot write", target, err));
    }
    return path;
}

// Writes a temporary file in target's folder through fill(fd), gives it mode and renames it
// over target. On any failure the temporary file is removed and FileError raised.
// The folder's entry is synced after the rename, so that the new file survives a crash.
template <typename Fill>
void replaceThroughTemp(const std::filesystem::path& target, const NewMode& mode, Fill fill) {
    const std::filesystem::path dir =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string tmp = writeTemporary(
        (dir / ("." + target.filename().native() + ".")).string(), "", target, mode, fill);
    if (fileSystemCalls().rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw FileError(errorText("Cannot write", target, err));
    }
    syncFolder(dir);
}

// Copies everything from in to out; 0, or the error that stopped it. A read error is also
// kept in readErr.
int copyAll(int in, int out, int& readErr) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readErr = errno;
            return readErr;
        }
        if (n == 0)
            return 0;
        if (const int err = writeAll(out, std::string_view(buf, size_t(n))))
            return err;
    }
}

// Opens file, a regular file, for reading and fills st; raises FileError otherwise.
// Opened non-blocking, so that a FIFO is refused, never waited on; blocking again once it is
// known to be a regular file, whose reads must not end early with EAGAIN (a file lease, a
// network file system).
int openRegular(const std::filesystem::path& file, struct stat& st) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw FileError(errorText("Cannot read", file, errno));
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (const int flags = ::fcntl(fd, F_GETFL);
             flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        throw FileError(errorText("Cannot read", file, err));
    }
    return fd;
}

// Opens source, a regular file, and hands write(mode, fill) the mode of its copy and a
// fill(fd) that copies it; returns what write returns. The copy takes the source's
// permission bits under the umask, never setuid, setgid or sticky. A read error is raised as
// one of source.
template <typename Write> auto copyFrom(const std::filesystem::path& source, Write write) {
    struct stat st {};
    const int in = openRegular(source, st);
    int readErr = 0;
    const auto fill = [&](int out) { return copyAll(in, out, readErr); };
    try {
        auto result = write(NewMode{mode_t(st.st_mode & 0777)}, fill);
        ::close(in);
        return result;
    } catch (const FileError&) {
        ::close(in);
        if (readErr)
            throw FileError(errorText("Cannot read", source, readErr));
        throw;
    }
}

} // namespace

bool matchesMask(const std::string& name, const std::string& mask) {
    if (::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0)
        return true;
    const size_t maskDot = mask.rfind('.');
    const size_t nameDot = name.rfind('.');
    if (maskDot == std::string::npos || nameDot == std::string::npos)
        return false;
    const std::string ext = mask.substr(maskDot + 1);
    if (ext.size() != 3 || ext.find_first_of("*?[") != std::string::npos)
        return false;
    if (name.size() - nameDot - 1 <= 3)
        return false;
    const std::string shortened = name.substr(0, nameDot + 4);
    return ::fnmatch(mask.c_str(), shortened.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void writeFileAtomic(const std::filesystem::path& target, std::string_view data) {
    writeData(writeTarget(target), data);
}

void replaceFileAtomic(const std::filesystem::path& target, std::string_view data) {
    writeData(target, data);
}

void copyFileAtomic(const std::filesystem::path& source, const std::filesystem::path& target) {
    copyData(source, writeTarget(target));
}

void replaceWithCopy(const std::filesystem::path& source, const std::filesystem::path& target) {
    copyData(source, target);
}

bool staysInside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code ec;
    const auto root = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        return false;
    const auto parent = std::filesystem::weakly_canonical(path.parent_path(), ec);
    if (ec)
        return false;
    auto r = root.begin();
    auto p = parent.begin();
    for (; r != root.end() && !r->empty(); ++r, ++p)
        if (p == parent.end() || *r != *p)
            return false;
    return true;
}

namespace {

// Whether target exists; st is filled when it does. Only a regular file or a symbolic link
// (which the callers replace or have resolved) may be replaced: a FIFO, a device or a folder
// is refused with FileError.
bool replaceable(const std::filesystem::path& target, struct stat& st) {
    if (::lstat(target.c_str(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        throw FileError("Cannot write " + target.string() + ": it is not a regular file");
    return true;
}

void writeData(const std::filesystem::path& file, std::string_view data) {
    struct stat st {};
    NewMode mode;
    if (replaceable(file, st) && S_ISREG(st.st_mode))
        mode = {mode_t(st.st_mode & 07777), true};
    replaceThroughTemp(file, mode, [&](int fd) { return writeAll(fd, data); });
}

void copyData(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (sameFile(source, target))
        throw FileError("Cannot copy " + source.string() + " onto itself");
    struct stat st {};
    replaceable(target, st);
    copyFrom(source, [&](const NewMode& mode, const auto& fill) {
        replaceThroughTemp(target, mode, fill);
        return true;
    });
}

} // namespace

std::filesystem::path copyToTemporary(const std::filesystem::path& source,
                                      const std::filesystem::path& folder, std::string_view prefix,
                                      std::string_view suffix) {
    return copyFrom(source, [&](const NewMode& mode, const auto& fill) {
        return writeTemporary((folder / std::string(prefix)).string(), suffix,
                              folder / source.filename(), mode, fill);
    });
}

std::string readFile(const std::filesystem::path& file) {
    struct stat st {};
    const int fd = openRegular(file, st);
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw FileError(errorText("Cannot read", file, err));
        }
        if (n == 0)
            break;
        data.append(buf, size_t(n));
    }
    ::close(fd);
    return data;
}

bool lessFileName(std::string_view a, std::string_view b) {
    const std::string la = lowerAscii(a), lb = lowerAscii(b);
    if (la != lb)
        return la < lb;
    return a < b;
}

std::vector<std::string> listFiles(const std::filesystem::path& folder,
                                   const std::vector<std::string>& masks) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.')
            continue;
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc))
            continue;
        if (!masks.empty() && std::none_of(masks.begin(), masks.end(),
                                           [&](const auto& m) { return matchesMask(name, m); }))
            continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return lessFileName(a, b); });
    return names;
}

int writeAll(int fd, std::string_view data) {
    FileSystemCalls system;
    return writeAll(system, fd, data);
}

int writeAll(FileSystemCalls& calls, int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = calls.write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        done += size_t(n);
    }
    return 0;
}

int syncAndClose(int fd, int err) {
    FileSystemCalls& calls = fileSystemCalls();
    if (err == 0 && calls.fsync(fd) != 0)
        err = errno;
    if (calls.close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

namespace {

// Opens path with flags and syncs it; raises FileError on failure, except for a file system
// that cannot sync (EINVAL) where cannotSyncIsFine.
void syncOpened(const std::filesystem::path& path, int flags, bool cannotSyncIsFine) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0)
        throw FileError(errorText("Cannot sync", path, errno));
    int err = 0;
    if (fileSystemCalls().fsync(fd) != 0)
        err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; they say so with EINVAL.
    if (err != 0 && !(cannotSyncIsFine && err == EINVAL))
        throw FileError(errorText("Cannot sync", path, err));
}

} // namespace

void syncFolder(const std::filesystem::path& folder) {
    syncOpened(folder, O_DIRECTORY, true);
}

void syncFile(const std::filesystem::path& file) {
    syncOpened(file, O_NOFOLLOW, false);
}

std::string writeProblem(const std::filesystem::path& folder) {
    std::string name = (folder / ".write-check-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    ::unlink(name.c_str());
    return {};
}

} // namespace platform
