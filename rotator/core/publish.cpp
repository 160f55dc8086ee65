#include "rotator/core/publish.h"

#include "platform/fileops.h"
#include "rotator/core/rotationengine.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace rotator {

namespace fs = std::filesystem;

namespace {

// Temporary files of a publish: ".turnvale-<pid>-XXXXXX.tmp".
constexpr const char* kTemporaryStem = ".turnvale-";
constexpr const char* kTemporarySuffix = ".tmp";

std::string temporaryPrefix() {
    return kTemporaryStem + std::to_string(::getpid()) + "-";
}

std::string folderOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw platform::FileError(what + " " + path + ": " + std::strerror(err));
}

// The process id of a temporary file's name, 0 when the name is not one of ours.
pid_t temporaryOwner(const std::string& name) {
    const std::string stem = kTemporaryStem;
    const std::string suffix = kTemporarySuffix;
    if (name.size() <= stem.size() + suffix.size() || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string middle = name.substr(stem.size(), name.size() - stem.size() - suffix.size());
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 || middle.size() - dash - 1 != 6)
        return 0;
    pid_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (middle[i] < '0' || middle[i] > '9')
            return 0;
        pid = pid * 10 + (middle[i] - '0');
    }
    return pid;
}

bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

void removeStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t owner = temporaryOwner(name);
        if (owner > 0 && owner != ::getpid() && processGone(owner))
            stale.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : stale) {
        const std::string path = (fs::path(folder) / name).string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.c_str());
    }
}

Publication::~Publication() {
    for (const Staged& s : staged_) {
        if (s.committed)
            continue;
        ::unlink(s.temporary.c_str());
        if (!s.backup.empty())
            ::unlink(s.backup.c_str());
    }
    // Deepest first; a folder that holds anything stays.
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it)
        ::rmdir(it->c_str());
}

void Publication::noteMissingFolders(const std::string& folder) {
    std::vector<std::string> missing;
    std::error_code ec;
    for (fs::path level = fs::path(folder).lexically_normal();
         !level.empty() && level != level.root_path(); level = level.parent_path()) {
        if (level.filename().empty())
            continue;
        if (fs::exists(fs::symlink_status(level, ec)))
            break;
        missing.push_back(level.string());
    }
    createdFolders_.insert(createdFolders_.end(), missing.rbegin(), missing.rend());
}

void Publication::stage(const std::string& source, const std::string& target) {
    Staged s;
    s.target = target;
    struct stat live {};
    const bool exists = ::lstat(target.c_str(), &live) == 0;
    if (!exists && errno != ENOENT)
        fail("Cannot look at", target, errno);
    struct stat shown {};
    const bool shows = exists && ::stat(target.c_str(), &shown) == 0;
    // Only a file, or a link to one, is ever replaced; a folder in its place stays untouched.
    if (exists && !S_ISREG(live.st_mode) &&
        !(S_ISLNK(live.st_mode) && (!shows || S_ISREG(shown.st_mode))))
        fail("Cannot replace", target, EISDIR);

    const std::string folder = folderOf(target);
    s.temporary = platform::copyToTemporary(source, folder, temporaryPrefix(), kTemporarySuffix);
    try {
        const std::string backup = backupName(target);
        std::error_code ec;
        if (exists && backups_ && backup != target && !fs::exists(fs::symlink_status(backup, ec))) {
            if (S_ISLNK(live.st_mode) && shows) {
                // The backup keeps the bytes, not the link: the link's target may change.
                const fs::path copy =
                    platform::copyToTemporary(target, folder, temporaryPrefix(), kTemporarySuffix);
                if (::link(copy.c_str(), backup.c_str()) != 0) {
                    const int err = errno;
                    ::unlink(copy.c_str());
                    fail("Cannot back up", target, err);
                }
                ::unlink(copy.c_str());
            } else if (::link(target.c_str(), backup.c_str()) != 0) {
                fail("Cannot back up", target, errno);
            }
            s.backup = backup;
        }
    } catch (...) {
        ::unlink(s.temporary.c_str());
        throw;
    }
    staged_.push_back(std::move(s));
}

void Publication::commit(size_t& failedIndex) {
    for (size_t i = 0; i < staged_.size(); ++i) {
        Staged& s = staged_[i];
        if (::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
            failedIndex = i;
            fail("Cannot replace", s.target, errno);
        }
        s.committed = true;
    }
    createdFolders_.clear();
}

} // namespace rotator
