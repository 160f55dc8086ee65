#include "platform/shelldelete.h"

#include "platform/fileops.h"
#include "platform/trash.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) {
    const std::string path = p.string();
    return "\"" + path + "\"";
}

// The refusal message for a path that may not be deleted, or "" when it may.
std::string refusal(const fs::path& path) {
    if (path.empty())
        return "Cannot delete: the path is empty.";
    if (!path.is_absolute())
        return "Cannot delete " + quoted(path) + ": the path is not a full path.";
    if (!path.lexically_normal().has_relative_path())
        return "Cannot delete " + quoted(path) + ": it is the root folder.";
    // "." and ".." would be resolved by the kernel through symbolic links, not as written.
    for (const fs::path& part : path)
        if (part == "." || part == "..")
            return "Cannot delete " + quoted(path) + ": the path holds \".\" or \"..\".";
    return {};
}

std::string question(const std::vector<fs::path>& paths, bool allowUndo) {
    const std::string what = paths.size() == 1 ? quoted(paths.front())
                                               : "these " + std::to_string(paths.size()) + " items";
    if (allowUndo)
        return "Are you sure you want to move " + what + " to the Trash?";
    return "Are you sure you want to permanently delete " + what + "?";
}

// Removes path and everything below it; a symbolic link, the path itself or any inside the
// tree, goes as a link.
void removePermanently(const fs::path& path) {
    if (const int err = removeTree(AT_FDCWD, path.c_str()))
        throw FileError("Cannot delete " + quoted(path) + ": " + std::strerror(err) + ".");
}

// The path without trailing separators, so that "link/" names the link, not its target.
fs::path withoutTrailingSlash(fs::path path) {
    while (path.has_relative_path() && path.filename().empty())
        path = path.parent_path();
    return path;
}

} // namespace

bool ShellDeleteFiles(const std::vector<fs::path>& paths, bool allowUndo, bool confirm,
                      Prompts& prompts) {
    if (paths.empty()) {
        prompts.message(MsgKind::Error, "Cannot delete: no path was given.");
        return false;
    }
    // Check every path before anything is deleted.
    std::vector<fs::path> targets;
    for (const fs::path& path : paths) {
        const std::string refused = refusal(path);
        if (!refused.empty()) {
            prompts.message(MsgKind::Error, refused);
            return false;
        }
        targets.push_back(withoutTrailingSlash(path));
        struct stat st {};
        if (::lstat(targets.back().c_str(), &st) != 0) {
            prompts.message(MsgKind::Error,
                            "Cannot delete " + quoted(path) + ": it does not exist.");
            return false;
        }
    }
    if (confirm && !prompts.yesNo(question(paths, allowUndo), Answer::No))
        return false;

    for (const fs::path& path : targets) {
        try {
            if (allowUndo)
                moveToTrash(path);
            else
                removePermanently(path);
        } catch (const std::exception& e) {
            prompts.message(MsgKind::Error, e.what());
            return false;
        }
    }
    return true;
}

} // namespace platform
