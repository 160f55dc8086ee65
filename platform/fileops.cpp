/*
 * Throwing, path-based helpers over the file core: each opens the folder a path lies in, calls the
 * core with a descriptor and a name, and turns a nonzero error into FileError. Writes and copies
 * go through replaceIn into replaceDurably, after writeTarget decides whether a symbolic link at
 * the target is replaced or written through. The listing helpers share eachFile, and listFiles
 * orders its result with lessFileName.
 */
#include "platform/fileops.h"

#include "platform/asciicase.h"
#include "platform/filecore.h"
#include "platform/filesystemcalls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file, int err) {
    throw FileError(what + " " + file.string() + ": " + describeError(err));
}

// The file a write goes to: with AtLink::ReplaceTarget a symbolic link is written through,
// and one that leads nowhere (a loop) is refused rather than replaced.
std::filesystem::path writeTarget(const std::filesystem::path& target, AtLink atLink) {
    std::error_code ec;
    // Only a link met with AtLink::ReplaceTarget is resolved; anything else, including a name
    // is_symlink cannot examine, is written at its own name.
    if (atLink == AtLink::ReplaceLink || !std::filesystem::is_symlink(target, ec))
        return target;
    // weakly_canonical follows the chain of links, so the final target is replaced and the link
    // kept; a loop makes it fail, and the write is refused.
    const auto resolved = std::filesystem::weakly_canonical(target, ec);
    if (ec)
        fail("Cannot write", target, ec.value());
    return resolved;
}

// Opens source, a regular file (a link to one is followed), for copying; raises FileError.
UniqueFd openSource(const std::filesystem::path& source, struct stat& st) {
    UniqueFd in;
    // Links are followed, so a link copies its target; a folder or a FIFO is refused without
    // waiting.
    if (const int err = openRegular(AT_FDCWD, source.c_str(), in, &st, LastLink::Followed))
        fail("Cannot read", source, err);
    return in;
}

} // namespace

int replaceIn(const std::filesystem::path& file,
              const std::function<int(int dir, const char* name)>& replace) {
    // Only the parent is opened, with links followed; replace works on the last name relative to
    // it. A bare name such as "a.txt" has an empty parent and is taken in ".".
    const std::filesystem::path parent = file.parent_path();
    UniqueFd folder;
    const int err =
        openFolder(AT_FDCWD, parent.empty() ? "." : parent.c_str(), folder, LastLink::Followed);
    return err != 0 ? err : replace(folder.get(), file.filename().c_str());
}

bool matchesMask(const std::string& name, const std::string& mask) {
    // Case is ignored, and with FNM_PERIOD a leading dot must be matched by a dot in the mask, so
    // "*" misses ".profile".
    if (::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0)
        return true;
    // Failing that, a mask with a plain three-letter extension matches a longer extension cut to
    // three: "*.htm" against "index.html" tries "index.htm".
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
    // stat follows links, so a link and its target, or two hard names, count as one file; either
    // one missing gives false.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string realFolder(const std::string& folder) {
    std::error_code ec;
    // Links are resolved in the part that exists, else the path is only tidied lexically. The
    // result always ends in "/": "/a/b" gives "/a/b/".
    std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        real = std::filesystem::path(folder).lexically_normal();
    std::string path = real.string();
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

bool sameFolder(const std::string& a, const std::string& b) {
    // Equal strings count as the same even when nothing is there; otherwise both must be folders
    // of the same device and inode.
    if (a == b)
        return true;
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void writeFile(const std::filesystem::path& target, std::string_view data, AtLink atLink) {
    const std::filesystem::path file = writeTarget(target, atLink);
    if (const int err = replaceIn(file, [data](int dir, const char* name) {
            // 0666 under the umask for a new file; OldMode::Kept keeps the bits of a regular file
            // it replaces.
            return replaceDurably(dir, name, data, 0666, OldMode::Kept);
        }))
        fail("Cannot write", file, err);
}

void copyFile(const std::filesystem::path& source, const std::filesystem::path& target,
              AtLink atLink) {
    const std::filesystem::path file = writeTarget(target, atLink);
    // Copying onto itself, also through a link or a second hard name, is refused before anything
    // is opened.
    if (sameFile(source, file))
        throw FileError("Cannot copy " + source.string() + " onto itself");
    struct stat st {};
    const UniqueFd in = openSource(source, st);
    int readErr = 0;
    const auto fill = [&](int out) { return copyBytes(in.get(), out, readErr); };
    const int err = replaceIn(file, [&](int dir, const char* name) {
        return replaceDurably(dir, name, fill, copyMode(st.st_mode));
    });
    // A read failure also fails replaceDurably; it is checked first so that the message names the
    // source, not the target.
    if (readErr != 0)
        fail("Cannot read", source, readErr);
    if (err != 0)
        fail("Cannot write", file, err);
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
    // The path's parent is compared part by part, stopping at the empty last part a trailing "/"
    // leaves: root "/a/b" holds "/a/b/c/f" but not "/a/bc/f", nor "/a/b" itself, whose parent is
    // "/a".
    for (; r != root.end() && !r->empty(); ++r, ++p)
        if (p == parent.end() || *r != *p)
            return false;
    return true;
}

bool lessFileName(std::string_view a, std::string_view b) {
    // As the lowered names compare (bytes unsigned, a prefix first), without lowering copies.
    const auto lower = [](char c) {
        return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (lower(a[i]) != lower(b[i]))
            return lower(a[i]) < lower(b[i]);
    // Names equal but for case fall back to byte order, so "A" sorts before "a".
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

namespace {

// Calls each with the regular files directly in folder (no dot-files) that match one of masks
// (any file without masks), in the listing's order, until it returns false.
void eachFile(const std::filesystem::path& folder, const std::vector<std::string>& masks,
              const std::function<bool(const std::string&)>& each) {
    std::error_code ec;
    // A folder that cannot be opened or read ends the listing quietly. is_regular_file follows
    // links, so a link to a regular file is listed; an entry whose type cannot be read is skipped.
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
        if (!each(name))
            return;
    }
}

} // namespace

std::vector<std::string> listFiles(const std::filesystem::path& folder,
                                   const std::vector<std::string>& masks) {
    std::vector<std::string> names;
    eachFile(folder, masks, [&](const std::string& name) {
        names.push_back(name);
        return true;
    });
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return lessFileName(a, b); });
    return names;
}

bool holdsFiles(const std::filesystem::path& folder) {
    bool found = false;
    eachFile(folder, {}, [&](const std::string&) {
        found = true;
        // Returning false stops at the first file, so a large folder is not listed whole.
        return false;
    });
    return found;
}

std::string sizeText(std::size_t limit) {
    constexpr std::size_t megabyte = std::size_t(1) << 20;
    return limit % megabyte == 0 ? std::to_string(limit / megabyte) + " MB"
                                 : std::to_string(limit) + " bytes";
}

std::string readFile(const std::filesystem::path& file, std::size_t limit) {
    std::string data;
    const int err = readRegular(AT_FDCWD, file.c_str(), data, limit, LastLink::Followed);
    if (err == EFBIG)
        throw FileError("Cannot read " + file.string() + ": it is larger than " + sizeText(limit));
    if (err != 0)
        fail("Cannot read", file, err);
    return data;
}

void syncFile(const std::filesystem::path& file) {
    // O_NOFOLLOW makes a link at the path fail rather than sync its target; finishFile takes the
    // descriptor over through release.
    UniqueFd fd(fileSystemCalls().open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    const int err = !fd ? errno : finishFile(fd.release(), Flush::Wait);
    if (err != 0)
        fail("Cannot sync", file, err);
}

void syncFolderOrRaise(const std::filesystem::path& folder) {
    if (const int err = syncFolderAt(AT_FDCWD, folder.c_str()))
        fail("Cannot sync", folder, err);
}

std::string writeProblem(const std::filesystem::path& folder) {
    UniqueFd fd;
    std::string name;
    const std::string prefix = (folder / ".write-check-").string();
    // The probe is a new file made exclusively in folder; an empty result means the folder takes
    // new files, otherwise the system's text for why not.
    if (const int err = createTemporary(AT_FDCWD, {prefix}, 0600, fd, name))
        return std::strerror(err);
    fd.reset();
    bestEffort(removeFile(AT_FDCWD, name.c_str()));
    return {};
}

} // namespace platform
