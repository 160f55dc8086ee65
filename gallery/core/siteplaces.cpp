/*
 * Decides whether a folder may serve as a site's, a rotation's or a live folder. reservedPlaces
 * gathers the home folder, the user folders named in user-dirs.dirs and the data directory, and
 * folderProblem checks a path against them by real path and by device and inode. sitePlaces and
 * storedSitePlaces read each site's folders from sites.ini and the site's own ini. SitePlaceIndex
 * keys those folders by real path and by identity, so that liveFolderProblem can refuse a live
 * folder that coincides with, lies inside, or has as its thumbs/ a folder that some site uses.
 * When the caller has the folder open, realOf takes its path from the descriptor.
 */
#include "gallery/core/siteplaces.h"

#include "gallery/core/paths.h"
#include "gallery/core/rotationlist.h"
#include "gallery/core/sitestore.h"
#include "platform/asciicase.h"
#include "platform/filecore.h"
#include "platform/fileops.h"
#include "platform/inifile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

namespace gallery {
namespace {

namespace fs = std::filesystem;
using platform::realFolder;
using platform::sameFolder;

// Pairs a user-dirs.dirs key with the folder name under home that stands in when the key is
// absent.
struct UserDirKey {
    const char* key;
    const char* name;
};

// userFoldersFrom returns its folders in this order.
constexpr std::array<UserDirKey, 8> kUserDirs = {{{"XDG_DESKTOP_DIR", "Desktop"},
                                                  {"XDG_DOCUMENTS_DIR", "Documents"},
                                                  {"XDG_DOWNLOAD_DIR", "Downloads"},
                                                  {"XDG_MUSIC_DIR", "Music"},
                                                  {"XDG_PICTURES_DIR", "Pictures"},
                                                  {"XDG_PUBLICSHARE_DIR", "Public"},
                                                  {"XDG_TEMPLATES_DIR", "Templates"},
                                                  {"XDG_VIDEOS_DIR", "Videos"}}};

// A user-dirs.dirs file is a few lines; anything far bigger is not one.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;

// Only a leading "/" counts; "~" and "%" forms are not absolute here.
bool absolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

// A folder by its identity, so that a bind mount or any other second name of it is the same.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

// The identity of the folder at a real path; nothing when no folder is there.
std::optional<FolderId> folderId(const std::string& real) {
    // stat follows links, so a link to a folder yields that folder's identity, while a file or a
    // missing path gives nothing.
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}

// The folders above a real folder, nearest first, each ending in "/".
std::vector<std::string> foldersAbove(const std::string& real) {
    std::vector<std::string> above;
    // For "/a/b/c/" the loop yields "/a/b/", "/a/", "/", and stops once the slash found is at 0;
    // the folder itself is not listed when it ends in "/".
    for (size_t slash = real.size() - 1; slash > 0;) {
        slash = real.rfind('/', slash - 1);
        if (slash == std::string::npos)
            break;
        above.push_back(real.substr(0, slash + 1));
    }
    return above;
}

// Whether realChild lies inside realParent, by path or by a folder above it that is
// realParent itself.
bool inside(const std::string& realChild, const std::string& realParent) {
    // The plain prefix test covers the usual case, such as "/a/b/" inside "/a/"; the identity test
    // below is needed only when the child is reached by another name.
    if (realChild.size() > realParent.size() &&
        realChild.compare(0, realParent.size(), realParent) == 0)
        return true;
    // A parent that is no folder now can hold nothing found by identity.
    const std::optional<FolderId> parent = folderId(realParent);
    if (!parent)
        return false;
    const std::vector<std::string> above = foldersAbove(realChild);
    return std::any_of(above.begin(), above.end(),
                       [&](const std::string& folder) { return folderId(folder) == parent; });
}

std::string roleText(FolderRole role) {
    switch (role) {
    case FolderRole::Site:
        return "a site's folder";
    case FolderRole::Rotation:
        return "a rotation's folder";
    case FolderRole::Live:
        return "a live folder";
    }
    // Reached only for a value outside the three roles, giving an empty text.
    return {};
}

std::string refusal(const std::string& folder, const std::string& what, FolderRole role) {
    // refusal("/x", "is the top of the file system", FolderRole::Live) gives "The folder, /x, is
    // the top of the file system and cannot be a live folder."
    return "The folder, " + folder + ", " + what + " and cannot be " + roleText(role) + ".";
}

// A regular file of at most kMaxUserDirsBytes; "" for anything else (a FIFO never blocks).
std::string readSmallFile(const std::string& path) {
    std::string text;
    // Any nonzero result of readRegular gives "", so a missing or oversized file leaves every user
    // folder at its default under home.
    return platform::readRegular(AT_FDCWD, path.c_str(), text, kMaxUserDirsBytes,
                                 platform::LastLink::Followed) == 0
               ? text
               : std::string();
}

// The value of KEY="..." in a user-dirs.dirs text, with $HOME replaced; "" when absent or not
// a path this reading understands.
std::string userDirValue(std::string_view text, std::string_view key, const std::string& home) {
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        const std::string trimmed = trimPath(line);
        // A line counts only when the key is followed at once by "=": "XDG_MUSIC_DIR2=..." and
        // "XDG_MUSIC_DIR =..." are both skipped.
        if (trimmed.compare(0, key.size(), key) != 0 || trimmed.size() <= key.size() ||
            trimmed[key.size()] != '=')
            continue;
        std::string value = trimmed.substr(key.size() + 1);
        // Only one enclosing pair of quotes is removed.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // "$HOME" must stand alone or before "/": with home "/home/u", "$HOME/Pics" becomes home
        // without its trailing separator followed by "/Pics", while "$HOMEX" falls through and,
        // not being absolute, gives "".
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            return home.empty() ? std::string()
                                : fixpath(home, FolderEnd::NoSlash) + value.substr(5);
        // The first matching line decides, even when its value is rejected.
        return absolute(value) ? value : std::string();
    }
    return {};
}

// The real path of folder. For a folder opened as opened: the path the kernel keeps for that
// descriptor, read back through /proc/self/fd and taken only while it still leads to that very
// folder; nothing when it does not (the folder was removed, or /proc is not mounted).
std::optional<std::string> realOf(const std::string& folder, int opened) {
    // Without a descriptor the path itself is resolved.
    if (opened < 0)
        return realFolder(folder);
    const std::string self = "/proc/self/fd/" + std::to_string(opened);
    char link[PATH_MAX];
    // readlink writes no terminating NUL, so size bounds the string; a size equal to the buffer
    // may be cut short and is refused.
    const ssize_t size = ::readlink(self.c_str(), link, sizeof link);
    struct stat st {};
    if (size <= 0 || size == ssize_t(sizeof link) || link[0] != '/' || ::fstat(opened, &st) != 0)
        return std::nullopt;
    const std::string real = realFolder(std::string(link, std::size_t(size)));
    // The path read back may lead elsewhere by now, so it is kept only when it names the same
    // device and inode as the descriptor.
    if (folderId(real) != FolderId{st.st_dev, st.st_ino})
        return std::nullopt;
    return real;
}

// The refusal of a folder opened that no path leads to now.
constexpr const char* kNoPlace = "cannot be found at any path now";

bool isWebPageName(const std::string& name) {
    // The test ignores ASCII case, so "Index.HTML" matches, but a bare ".html" does not, because
    // the name must be longer than the extension.
    const std::string lower = platform::lowerAscii(name);
    for (const std::string_view extension : {".htm", ".html"})
        if (lower.size() > extension.size() &&
            lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0)
            return true;
    return false;
}

} // namespace

std::vector<ReservedPlaces::UserFolder> userFoldersFrom(std::string_view userDirs,
                                                        const std::string& home) {
    std::vector<ReservedPlaces::UserFolder> folders;
    // Each key yields one folder unless its value is unusable and home is empty too.
    for (const UserDirKey& dir : kUserDirs) {
        std::string path = userDirValue(userDirs, dir.key, home);
        // A missing or unusable value falls back to home plus the folder's name, such as
        // "Pictures".
        if (path.empty() && !home.empty())
            path = fixpath(home, FolderEnd::Slash) + dir.name;
        if (!path.empty())
            folders.push_back({dir.name, path});
    }
    return folders;
}

std::string homeFolder() {
    // HOME is taken only when absolute; otherwise the password entry of the real user, and "" when
    // neither gives a folder.
    if (const char* home = std::getenv("HOME"); home && absolute(home))
        return home;
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir)
        return account->pw_dir;
    return {};
}

ReservedPlaces reservedPlaces(const std::string& dataDirectory) {
    ReservedPlaces places;
    places.dataDirectory = dataDirectory;
    places.home = homeFolder();
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, and home's ".config" is read instead.
    std::string config = configHome && absolute(configHome) ? std::string(configHome) : "";
    if (config.empty() && !places.home.empty())
        config = fixpath(places.home, FolderEnd::Slash) + ".config";
    const std::string text =
        config.empty() ? "" : readSmallFile(fixpath(config, FolderEnd::Slash) + "user-dirs.dirs");
    places.userFolders = userFoldersFrom(text, places.home);
    return places;
}

PlaceProblem folderProblem(const ReservedPlaces& places, FolderRole role, const std::string& folder,
                           int opened) {
    // The checks run in order and the first that fails is returned.
    if (!absolute(folder))
        return {"The folder, " + folder +
                ", is not an absolute path; give the whole path, beginning with / or with ~ "
                "for your home folder."};
    const std::optional<std::string> found = realOf(folder, opened);
    if (!found)
        return {refusal(folder, kNoPlace, role)};
    const std::string& real = *found;
    if (real == "/")
        return {refusal(folder, "is the top of the file system", role)};
    // Only the home and user folder refusals set the second member.
    if (!places.home.empty() && sameFolder(real, realFolder(places.home)))
        return {refusal(folder, "is your home folder itself", role), true};
    for (const ReservedPlaces::UserFolder& user : places.userFolders)
        if (sameFolder(real, realFolder(user.path)))
            return {refusal(folder, "is your " + user.name + " folder itself", role), true};
    // With no data directory known, its three checks are skipped.
    if (!places.dataDirectory.empty()) {
        const std::string data = realFolder(places.dataDirectory);
        if (sameFolder(real, data))
            return {refusal(folder, "is the programs' data folder", role)};
        if (inside(real, data))
            return {refusal(folder, "is inside the programs' data folder, " + data + ",", role)};
        // The settings, the log and the records would be online.
        if (role == FolderRole::Live && inside(data, real))
            return {refusal(folder, "holds the programs' data folder, " + data + ",", role)};
    }
    return {};
}

SitePlaces sitePlaces(const std::string& dataDirectory, const std::string& siteKey,
                      const std::string& name, const std::string& siteFolder,
                      const std::string& liveFolder, int rotationCount) {
    // Until the ini is read, no rotation folders are listed, so an early return gives none.
    SitePlaces places{siteKey, name, siteFolder, {}, liveFolder};
    if (siteFolder.empty() || !usableSiteKey(siteKey))
        return places;
    try {
        const platform::IniFile ini(dataDirectory + siteKey + ".ini");
        // A damaged count is bounded: -3 reads no folders and a huge one reads kMaxRotations.
        const int count = std::clamp(rotationCount, 0, kMaxRotations);
        for (int n = 1; n <= count; ++n)
            places.rotationFolders.push_back(
                rotationFolder(ini, siteFolder, n, true, dataDirectory));
    } catch (const std::exception&) {
        // A file that cannot be read names no rotation folders.
    }
    return places;
}

std::vector<SitePlaces> storedSitePlaces(const std::string& dataDirectory) {
    std::vector<SitePlaces> sites;
    std::vector<std::string> keys;
    try {
        // Without a readable sites.ini no site is listed.
        keys = platform::IniFile(dataDirectory + "sites.ini").readSection("Sites");
    } catch (const std::exception&) {
        return sites;
    }
    for (const std::string& key : keys) {
        TSiteRecord site;
        readSiteRecord(dataDirectory, key, site);
        sites.push_back(sitePlaces(dataDirectory, key, site.Name, site.Path,
                                   expandpath(site.LivePath, dataDirectory), site.RotationCount));
    }
    return sites;
}

PlaceProblem liveFolderProblem(const ReservedPlaces& places, const std::vector<SitePlaces>& sites,
                               const std::string& siteKey, const std::string& liveFolder) {
    // The index is built anew on every call, resolving each folder again.
    return SitePlaceIndex(sites).liveFolderProblem(places, siteKey, liveFolder);
}

SitePlaceIndex::SitePlaceIndex(std::vector<SitePlaces> sites) : sites_(std::move(sites)) {
    // Blank or relative folders are not indexed; rotation 0 marks the site folder, n rotation n,
    // and -1 the live folder.
    const auto add = [&](const std::string& folder, std::size_t site, int rotation) {
        if (trimPath(folder).empty() || !absolute(folder))
            return;
        const std::string real = realFolder(folder);
        // Each folder goes into both maps, so usesOf finds it under its real path or under another
        // name of the same folder.
        uses_[real].push_back({site, rotation});
        if (const std::optional<FolderId> id = folderId(real))
            usesById_[id->device][id->inode].push_back({site, rotation});
    };
    for (std::size_t i = 0; i < sites_.size(); ++i) {
        add(sites_[i].siteFolder, i, 0);
        for (std::size_t n = 0; n < sites_[i].rotationFolders.size(); ++n)
            add(sites_[i].rotationFolders[n], i, static_cast<int>(n + 1));
        add(sites_[i].liveFolder, i, -1);
    }
}

PlaceProblem SitePlaceIndex::liveFolderProblem(const ReservedPlaces& places,
                                               const std::string& siteKey,
                                               const std::string& liveFolder, int opened) const {
    // The reserved places are checked first, with the same descriptor.
    if (PlaceProblem problem = folderProblem(places, FolderRole::Live, liveFolder, opened))
        return problem;
    const std::optional<std::string> found = realOf(liveFolder, opened);
    if (!found)
        return {refusal(liveFolder, kNoPlace, FolderRole::Live)};
    const std::string& real = *found;
    // Any use as a site or rotation folder is refused, even for this site; a live folder is
    // refused only when it is another site's.
    for (const Use& use : usesOf(real)) {
        const SitePlaces& site = sites_[use.site];
        const std::string ofSite = " of the site, " + site.name + ",";
        if (use.rotation == 0)
            return {refusal(liveFolder, "is the site folder" + ofSite, FolderRole::Live)};
        if (use.rotation > 0)
            return {refusal(liveFolder,
                            "is the folder of rotation " + std::to_string(use.rotation) + ofSite,
                            FolderRole::Live)};
        if (site.siteKey != siteKey)
            return {refusal(liveFolder, "is the live folder" + ofSite, FolderRole::Live)};
    }
    // A publish would write over the rotation's files, its thumbnails among them.
    for (const std::string& above : foldersAbove(real))
        for (const Use& use : usesOf(above))
            if (use.rotation > 0)
                return {refusal(liveFolder,
                                "is inside the folder of rotation " + std::to_string(use.rotation) +
                                    " of the site, " + sites_[use.site].name + ",",
                                FolderRole::Live)};
    // The thumbs folder under the live folder is checked too, since a publish writes into it.
    for (const Use& use : usesOf(realFolder(real + "thumbs")))
        if (use.rotation > 0)
            return {refusal(liveFolder,
                            "has the folder of rotation " + std::to_string(use.rotation) +
                                " of the site, " + sites_[use.site].name + ", as its thumbs/",
                            FolderRole::Live)};
    return {};
}

std::vector<SitePlaceIndex::Use> SitePlaceIndex::usesOf(const std::string& real) const {
    std::vector<Use> uses;
    // Uses by path come first and uses by identity are added after them, so one use may appear
    // twice.
    if (const auto found = uses_.find(real); found != uses_.end())
        uses = found->second;
    if (const std::optional<FolderId> id = folderId(real))
        if (const auto device = usesById_.find(id->device); device != usesById_.end())
            if (const auto found = device->second.find(id->inode); found != device->second.end())
                uses.insert(uses.end(), found->second.begin(), found->second.end());
    return uses;
}

std::string webPageNameProblem(const std::string& name) {
    // An empty result means the name is accepted.
    if (name.find_first_of("/\\") == std::string::npos && isWebPageName(name))
        return {};
    return "The page name, " + name +
           ", is not a web page's name: it must end in .htm or .html and name no folder.";
}

std::string expandTypedFolder(const std::string& typed, const std::string& home,
                              const std::string& dataDirectory) {
    const std::string folder = trimPath(typed);
    // A "%" form is expanded against the data directory before any "~" handling.
    if (!folder.empty() && folder.front() == '%')
        return expandpath(folder, dataDirectory);
    // Only "~" alone or "~/..." is expanded; "~user" is returned as typed, and so is any "~" form
    // when home is unknown.
    if (home.empty() || folder.empty() || folder.front() != '~' ||
        (folder.size() > 1 && folder[1] != '/'))
        return folder;
    // With home "/home/u", " ~/site " is trimmed to "~/site" and becomes home without its trailing
    // separator followed by "/site".
    return fixpath(home, FolderEnd::NoSlash) + folder.substr(1);
}

} // namespace gallery
