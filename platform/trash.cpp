/*
 * Moves a file or folder into a trash folder laid out as files/ and info/. The path is made
 * absolute, the trash folders are made to exist, and a free name is reserved by creating its
 * .trashinfo exclusively; the item is then renamed into files/ under that name. When rename
 * reports EXDEV, the tree is copied and synced along with both trash folders, and only then is the
 * original removed. A failure before that point removes the info file and any partial copy. mkdir,
 * open and rename go through fileSystemCalls(), which tests can replace.
 */
#include "platform/trash.h"

#include "platform/fileops.h"
#include "platform/filesystemcalls.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Messages take the form "what path: strerror text".
std::string errorText(const std::string& what, const fs::path& file, int err) {
    return what + " " + file.string() + ": " + std::strerror(err);
}

// Percent-encodes a path for the Path key (RFC 2396 escaping; "/" stays as it is).
std::string percentEncode(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        // Without the c != 0 test, strchr would match the string's own terminator for a NUL byte
        // and treat it as plain.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || std::strchr("-_.~/", c) != nullptr;
        if (plain && c != 0) {
            out += ch;
        } else {
            // Each byte is encoded separately: "é" is the UTF-8 bytes C3 A9, giving %C3%A9. The
            // high nibble comes first, so a space (0x20) becomes %20.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string deletionDate() {
    // The date is local time with no zone. localtime_r fills a caller-owned struct, and the
    // 19-character result fits in buf.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

void makeFolder(const fs::path& dir) {
    // EEXIST is accepted so that existing folders are reused. The stat check then rejects a name
    // that exists but is not a folder, such as a regular file called Trash.
    if (fileSystemCalls().mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileError(errorText("Cannot create the trash folder", dir, errno));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw FileError(errorText("Cannot use the trash folder", dir, ENOTDIR));
}

// Name under files/ for the n-th try: "photo.jpg", "photo.2.jpg", "photo.3.jpg", ...
std::string candidateName(const std::string& base, int n) {
    // For example, "photo.jpg" with n=3 gives "photo.3.jpg", "README" gives "README.3", and
    // ".bashrc" gives ".bashrc.3" because a leading dot is not an extension. "a.tar.gz" gives
    // "a.tar.3.gz".
    if (n == 1)
        return base;
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return base + "." + std::to_string(n);
    return base.substr(0, dot) + "." + std::to_string(n) + base.substr(dot);
}

// Copies a tree without following symbolic links (they are copied as links).
void copyTree(const fs::path& from, const fs::path& to) {
    // Errors surface as std::filesystem exceptions, which moveToTrash catches and undoes.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Syncs a copied tree to disk: every file, then each folder after what it holds. A symbolic
// link is an entry of its folder and goes with it.
void syncTree(const fs::path& path) {
    struct stat st {};
    // lstat is used so links are not followed. Only folders and regular files get their own sync.
    if (::lstat(path.c_str(), &st) != 0)
        throw FileError(errorText("Cannot sync", path, errno));
    if (S_ISDIR(st.st_mode)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(path))
            syncTree(entry.path());
        syncFolderOrRaise(path);
        return;
    }
    if (S_ISREG(st.st_mode))
        syncFile(path);
}

} // namespace

fs::path homeTrash() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only when it is absolute. When HOME is empty, the password database
    // supplies the home folder.
    if (xdg && *xdg && xdg[0] == '/')
        return fs::path(xdg) / "Trash";
    const char* home = std::getenv("HOME");
    std::string homeDir = home && *home ? home : "";
    if (homeDir.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            homeDir = pw->pw_dir;
    }
    if (homeDir.empty())
        throw FileError("Cannot find the home folder for the trash");
    return fs::path(homeDir) / ".local" / "share" / "Trash";
}

void moveToTrash(const fs::path& path, const fs::path& trashRoot) {
    if (path.empty())
        throw FileError("Cannot move an empty path to the trash");
    std::error_code ec;
    // lexically_normal resolves "." and ".." textually, without following links. "a/" normalizes
    // to a path whose filename is empty, and the loop below strips it to "a".
    fs::path original = fs::absolute(path, ec).lexically_normal();
    if (ec)
        throw FileError(errorText("Cannot move to the trash", path, ec.value()));
    // "dir/" names the folder itself.
    while (original.has_relative_path() && original.filename().empty())
        original = original.parent_path();
    // "/" reduces to a path with no relative part, so there is nothing to move.
    if (!original.has_relative_path())
        throw FileError("Cannot move " + path.string() + " to the trash");
    struct stat st {};
    // lstat checks the item itself, so a symbolic link is trashed rather than its target, and a
    // missing path fails before any trash folder is created.
    if (::lstat(original.c_str(), &st) != 0)
        throw FileError(errorText("Cannot move to the trash", path, errno));

    const fs::path root = trashRoot.empty() ? homeTrash() : trashRoot;
    // The error is ignored here; makeFolder reports a root it cannot create.
    fs::create_directories(root.parent_path(), ec);
    makeFolder(root);
    const fs::path filesDir = root / "files";
    const fs::path infoDir = root / "info";
    makeFolder(filesDir);
    makeFolder(infoDir);

    const std::string info = "[Trash Info]\nPath=" + percentEncode(original.string()) +
                             "\nDeletionDate=" + deletionDate() + "\n";
    const std::string base = original.filename().string();

    // The .trashinfo comes first, created with O_EXCL: it reserves the name.
    fs::path infoFile, target;
    // O_EXCL makes open fail with EEXIST when another info file already holds the name, so names
    // are reserved one at a time. The search gives up after 100000 tries.
    for (int n = 1;; ++n) {
        if (n > 100000)
            throw FileError("Cannot find a free name in the trash for " + path.string());
        const std::string name = candidateName(base, n);
        infoFile = infoDir / (name + ".trashinfo");
        const int fd =
            fileSystemCalls().open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw FileError(errorText("Cannot write", infoFile, errno));
        }
        // If the info cannot be fully written, the reservation is removed so no partial info file
        // is left behind.
        if (const int err = finishFile(fd, Flush::Wait, writeAll(fd, info))) {
            bestEffort(removeFile(AT_FDCWD, infoFile.c_str()));
            throw FileError(errorText("Cannot write", infoFile, err));
        }
        target = filesDir / name;
        struct stat existing {};
        // files/ already holds this name with no info file, so the reservation is released and the
        // next number is tried.
        if (::lstat(target.c_str(), &existing) == 0) {
            // files/ holds the name without its info file: leave it alone, try the next.
            bestEffort(removeFile(AT_FDCWD, infoFile.c_str()));
            continue;
        }
        break;
    }

    if (fileSystemCalls().rename(original.c_str(), target.c_str()) == 0)
        return;
    const int err = errno;
    // Any failure other than EXDEV leaves the original in place, and the info file is removed so
    // it points at nothing.
    if (err != EXDEV) {
        bestEffort(removeFile(AT_FDCWD, infoFile.c_str()));
        throw FileError(errorText("Cannot move to the trash", path, err));
    }
    // Another file system: copy the tree, and remove the original only once the copy is whole
    // and on disk.
    try {
        // The copy is synced first, then files/ and info/, so both the copy and its info are on
        // disk before the original goes.
        copyTree(original, target);
        syncTree(target);
        syncFolderOrRaise(filesDir);
        syncFolderOrRaise(infoDir);
    } catch (const std::exception& e) {
        // The original is untouched at this point; only what this call created is removed.
        bestEffort(removeTree(AT_FDCWD, target.c_str()));
        bestEffort(removeFile(AT_FDCWD, infoFile.c_str()));
        throw FileError("Cannot move " + path.string() + " to the trash: " + e.what());
    }
    // At this point the complete copy and its info stay in the trash, and only the removal of the
    // original is reported.
    if (const int removeErr = removeTree(AT_FDCWD, original.c_str()))
        throw FileError(errorText("Moved to the trash but cannot remove", path, removeErr));
}

} // namespace platform
