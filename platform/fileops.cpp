#include "platform/fileops.h"

#include "platform/asciicase.h"
#include "platform/filecore.h"
#include "platform/filesystemcalls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string errorText(const std::string& what, const std::filesystem::path& file, int err) {
    return what + " " + file.string() + ": " + std::strerror(err);
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file, int err) {
    throw FileError(errorText(what, file, err));
}

// The core refuses to replace a folder (EISDIR) or a special file (EINVAL).
[[noreturn]] void failWrite(const std::filesystem::path& file, int err) {
    if (err == EISDIR || err == EINVAL)
        throw FileError("Cannot write " + file.string() + ": it is not a regular file");
    fail("Cannot write", file, err);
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

void writeData(const std::filesystem::path& file, std::string_view data, int dir = AT_FDCWD) {
    // A file rewritten keeps its permission bits.
    struct stat st {};
    const bool keep =
        ::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    if (const int err = replaceDurably(dir, file.c_str(), keep ? mode_t(st.st_mode & 0777) : 0666,
                                       keep, [data](int fd) { return writeAll(fd, data); }))
        failWrite(file, err);
}

// Opens source, a regular file (a link to one is followed), for copying; raises FileError.
UniqueFd openSource(const std::filesystem::path& source, struct stat& st) {
    UniqueFd in;
    if (const int err = openRegular(AT_FDCWD, source.c_str(), in, &st, true))
        throw FileError(errorText("Cannot read", source, err));
    return in;
}

void copyData(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (sameFile(source, target))
        throw FileError("Cannot copy " + source.string() + " onto itself");
    struct stat st {};
    const UniqueFd in = openSource(source, st);
    int readErr = 0;
    const int err =
        replaceDurably(AT_FDCWD, target.c_str(), copyMode(st.st_mode), false, [&](int out) {
            int writeErr = 0;
            const int e = readAll(in.get(), [&](const char* d, size_t n) {
                return writeErr = writeAll(out, {d, n});
            });
            readErr = writeErr == 0 ? e : 0;
            return e;
        });
    if (readErr != 0)
        fail("Cannot read", source, readErr);
    if (err != 0)
        failWrite(target, err);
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

std::string realFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        real = std::filesystem::path(folder).lexically_normal();
    std::string path = real.string();
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

bool sameFolder(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void writeFileAtomic(const std::filesystem::path& target, std::string_view data) {
    writeData(writeTarget(target), data);
}

void replaceFileAtomic(const std::filesystem::path& target, std::string_view data, int dir) {
    writeData(target, data, dir);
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

std::filesystem::path copyToTemporary(const std::filesystem::path& source,
                                      const std::filesystem::path& folder, std::string_view prefix,
                                      std::string_view suffix) {
    struct stat st {};
    const UniqueFd in = openSource(source, st);
    std::string name;
    int readErr = 0;
    const int err =
        platform::copyToTemporary(in.get(), st, AT_FDCWD, (folder / std::string(prefix)).string(),
                                  suffix, Flush::Wait, name, nullptr, &readErr);
    if (readErr != 0)
        fail("Cannot read", source, readErr);
    if (err != 0)
        fail("Cannot write", folder / source.filename(), err);
    return name;
}

std::string readFile(const std::filesystem::path& file) {
    std::string data;
    if (const int err = readRegular(AT_FDCWD, file.c_str(), data, SIZE_MAX, true))
        fail("Cannot read", file, err);
    return data;
}

void syncFile(const std::filesystem::path& file) {
    UniqueFd fd(fileSystemCalls().open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    const int err = !fd ? errno : finishFile(fd.release(), Flush::Wait);
    if (err != 0)
        fail("Cannot sync", file, err);
}

void syncFolder(const std::filesystem::path& folder) {
    if (const int err = syncFolderAt(AT_FDCWD, folder.c_str()))
        fail("Cannot sync", folder, err);
}

std::string writeProblem(const std::filesystem::path& folder) {
    UniqueFd fd;
    std::string name;
    const std::string prefix = (folder / ".write-check-").string();
    if (const int err = createTemporary(AT_FDCWD, prefix, "", 0600, fd, name))
        return std::strerror(err);
    fd.reset();
    removeFile(AT_FDCWD, name.c_str());
    return {};
}

} // namespace platform
