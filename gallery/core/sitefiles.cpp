#include "gallery/core/sitefiles.h"

#include "gallery/core/paths.h"
#include "platform/fileops.h"
#include "platform/shelldelete.h"
#include "platform/trash.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace gallery {
namespace {

namespace fs = std::filesystem;

// A file in the sense of the store: anything at that name but a folder (a link counts as
// itself, not as what it points to).
bool fileExists(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

// A file without owner write permission; the permissions of a link mean nothing, it is
// deleted or replaced as it is.
bool readOnly(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    return !ec && !fs::is_symlink(st) &&
           (st.permissions() & fs::perms::owner_write) == fs::perms::none;
}

bool isFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec));
}

bool usablePath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find_first_not_of('/') != std::string::npos;
}

// The path as the folder it names, without "." and ".." and without a trailing separator.
fs::path normalFolder(const fs::path& path) {
    fs::path p = path.lexically_normal();
    while (p.has_relative_path() && p.filename().empty())
        p = p.parent_path();
    return p;
}

// The same folder with the links of its parent resolved; the last level stays as it is,
// since that is what gets deleted.
fs::path resolvedFolder(const fs::path& folder) {
    if (!folder.has_relative_path())
        return folder;
    std::error_code ec;
    const fs::path parent = fs::weakly_canonical(folder.parent_path(), ec);
    return ec ? folder : parent / folder.filename();
}

// True when candidate is target or one of the folders above it.
bool containsOrIs(const fs::path& candidate, const fs::path& target) {
    auto c = candidate.begin();
    auto t = target.begin();
    for (; c != candidate.end(); ++c, ++t) {
        if (t == target.end() || *c != *t)
            return false;
    }
    return true;
}

std::vector<fs::path> bothForms(const std::string& folder) {
    std::vector<fs::path> forms;
    if (folder.empty())
        return forms;
    const fs::path lexical = normalFolder(folder);
    forms.push_back(lexical);
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(lexical, ec);
    if (!ec)
        forms.push_back(normalFolder(canonical));
    return forms;
}

} // namespace

bool SiteFiles::createnewdirectory(const std::string& path) const {
    const std::string message = "An error was encountered whilst trying to create the folder, ";
    std::string folder;
    try {
        folder = fixpath(path, FolderEnd::Slash, dataDirectory_);
        if (!usablePath(folder))
            return false;
        // No system takes a longer path; refusing it early keeps the walk below short.
        if (folder.size() >= PATH_MAX) {
            prompts_.warning(message + folder);
            return false;
        }

        // Every prefix ending in a separator is one level; the root is never one.
        std::vector<std::string> missing;
        for (size_t i = 1; i < folder.size(); ++i) {
            if (folder[i] != '/' || folder[i - 1] == '/')
                continue;
            const std::string level = folder.substr(0, i + 1);
            if (!isFolder(level))
                missing.push_back(level);
        }

        std::vector<std::string> created;
        for (const std::string& level : missing) {
            std::error_code ec;
            const bool made = fs::create_directory(level, ec);
            if (!ec && isFolder(level)) {
                if (made)
                    created.push_back(level);
                continue;
            }
            // Remove only what this call made; a level that gained content meanwhile stays.
            for (auto it = created.rbegin(); it != created.rend(); ++it) {
                std::error_code ignored;
                fs::remove(*it, ignored);
            }
            prompts_.warning(message + folder);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        prompts_.warning(message + (folder.empty() ? path : folder));
        return false;
    }
}

bool SiteFiles::confirmReadOnly(const std::string& path) const {
    return !readOnly(path) || prompts_.yesNo("Are you sure you want to delete the file, " + path +
                                                 "?" + "  This file is marked READ ONLY!",
                                             platform::Answer::No);
}

bool SiteFiles::grantWrite(const std::string& path) const {
    if (!readOnly(path))
        return true;
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
    if (ec) {
        prompts_.warning("Error encountered resetting the read-only tag on the file, " + path);
        return false;
    }
    return true;
}

SiteFiles::Trashing SiteFiles::trashOrAsk(const std::string& path,
                                          std::string (*question)(const std::string&,
                                                                  const std::string&)) const {
    std::string reason;
    try {
        platform::moveToTrash(path);
        return Trashing::Trashed;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    return prompts_.yesNo(question(path, reason), platform::Answer::No) ? Trashing::DeleteForGood
                                                                        : Trashing::Keep;
}

FileDeletion SiteFiles::dodeletefile(const std::string& path, bool overwriting) const {
    if (!fileExists(path)) {
        prompts_.warning("Unable to locate the file, " + path);
        return FileDeletion::Gone;
    }
    if (!confirmReadOnly(path))
        return FileDeletion::Declined;
    // A photo goes to the trash as it is, and is deleted for good only when the user says so.
    switch (trashOrAsk(path, fileNotTrashedQuestion)) {
    case Trashing::Trashed:
        return FileDeletion::Gone;
    case Trashing::Keep:
        return FileDeletion::Declined;
    case Trashing::DeleteForGood:
        break;
    }
    if (!grantWrite(path))
        return FileDeletion::Failed;
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) {
        prompts_.warning(std::string("Galvora Pro encountered an error ") +
                         (overwriting ? "overwriting" : "deleting or overwriting") + " the file, " +
                         path);
        return FileDeletion::Failed;
    }
    return FileDeletion::Gone;
}

bool SiteFiles::docopyfile(const std::string& source, const std::string& target, bool ask) const {
    const std::string copyFailed = "An error was encountered copying the file, " + source + "!";
    if (platform::sameFile(source, target)) {
        prompts_.warning("The file, " + source + " cannot be copied onto itself!");
        return false;
    }
    if (fileExists(target)) {
        if (ask && !prompts_.yesNo("A file already exists by the name of " + target +
                                       ".  Are you sure you want to overwrite it?",
                                   platform::Answer::No))
            return false;
        if (!confirmReadOnly(target))
            return false;
        if (!grantWrite(target)) {
            prompts_.warning(copyFailed);
            return false;
        }
    }
    // The target is replaced by a rename, so a failed copy leaves the old target whole; a link
    // in the target's place is replaced too, never written through.
    try {
        platform::copyFile(source, target, platform::AtLink::ReplaceLink);
    } catch (const std::exception&) {
        prompts_.warning(copyFailed);
        return false;
    }
    return true;
}

std::string notTrashedQuestion(const std::string& folder, const std::string& reason) {
    return "The folder, " + folder + ", cannot be moved to the Trash (" + reason +
           ").  Do you want to delete it and all files in it permanently?";
}

std::string fileNotTrashedQuestion(const std::string& file, const std::string& reason) {
    return "The file, " + file + ", cannot be moved to the Trash (" + reason +
           ").  Do you want to delete it permanently?";
}

std::string protectedFolderMessage(const std::string& folder) {
    return "The folder, " + folder +
           ", is not deleted: it is the root folder, your home folder or holds Galvora Pro's data.";
}

bool SiteFiles::protectedFolder(const std::string& path) const {
    const fs::path lexical = normalFolder(path);
    const fs::path candidates[] = {lexical, resolvedFolder(lexical)};

    std::vector<fs::path> exact = {"/"};
    if (const char* home = std::getenv("HOME"))
        for (const fs::path& form : bothForms(home))
            exact.push_back(form);
    const std::vector<fs::path> data = bothForms(dataDirectory_);

    for (const fs::path& c : candidates) {
        if (std::find(exact.begin(), exact.end(), c) != exact.end())
            return true;
        for (const fs::path& d : data)
            if (containsOrIs(c, d))
                return true;
    }
    return false;
}

bool SiteFiles::dodeletedir(const std::string& path) const {
    const std::string folder = fixpath(path, FolderEnd::NoSlash, dataDirectory_);
    // Without its trailing separator "/" is left empty or as a lone "/".
    const std::string withSlash = fixpath(path, FolderEnd::Slash, dataDirectory_);
    const bool root = !withSlash.empty() && withSlash.find_first_not_of('/') == std::string::npos;
    if (!root && !usablePath(folder))
        return false;
    if (root || protectedFolder(folder)) {
        prompts_.warning(protectedFolderMessage(root ? "/" : folder));
        return false;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec))) {
        // A site's folder may be the user's own photo folder: it goes to the trash, and is
        // deleted for good only when the user says so.
        switch (trashOrAsk(folder, notTrashedQuestion)) {
        case Trashing::Trashed:
            return true;
        case Trashing::Keep:
            return false;
        case Trashing::DeleteForGood:
            break;
        }
    }
    if (!platform::ShellDeleteFiles({fs::path(folder)}, false, false, prompts_)) {
        prompts_.warning(
            "Cannot remove folder, it may be not be empty or it may be marked read-only.");
        return false;
    }
    return true;
}

} // namespace gallery
