#pragma once
// Where a site, a rotation or a live folder may be, and what a page may be called. One rule
// for every caller: such a folder is never "/", the home folder itself, one of the user's
// folders (Desktop, Documents, Pictures, ...) itself, nor the programs' data folder or a
// folder inside it; a live folder is moreover no site's folder or rotation folder, lies inside
// no rotation folder, holds no data folder and is no other site's live folder. Folders are
// compared by their real paths, and by their identity (device and inode) where they exist, so
// that a bind mount of a folder is that folder.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gallery {

// The folders the rule keeps free, taken once from the environment.
struct ReservedPlaces {
    std::string dataDirectory;
    std::string home; // "" when there is none
    struct UserFolder {
        std::string name; // "Desktop", "Documents", ...
        std::string path;
    };
    std::vector<UserFolder> userFolders;
};

// The user folders that a user-dirs.dirs text names ("$HOME/..." or absolute), with the
// default folder in home for each one it does not name.
std::vector<ReservedPlaces::UserFolder> userFoldersFrom(std::string_view userDirs,
                                                        const std::string& home);

// $HOME, else the account's home folder; "" when there is none.
std::string homeFolder();

// The home folder, and the user folders of
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when that is not set).
ReservedPlaces reservedPlaces(const std::string& dataDirectory);

enum class FolderRole { Site, Rotation, Live };

// Why folder cannot have that role, naming the folder and the rule; nothing when it can.
struct PlaceProblem {
    std::string message;
    // The folder is the home folder or a user folder itself: a folder inside it would do.
    bool userFolder = false;
    explicit operator bool() const { return !message.empty(); }
};

// The places-wide part of the rule; a folder that is not an absolute path is refused too, and
// a live folder that holds the data folder. opened: the folder as opened, when it was. The rule
// is then checked on the path the kernel keeps for that descriptor (read back through
// /proc/self/fd), so that it holds for the folder used, whatever folder's path names by now; a
// folder opened that no path leads to any more is refused.
PlaceProblem folderProblem(const ReservedPlaces& places, FolderRole role, const std::string& folder,
                           int opened = -1);

// The folders one stored site holds.
struct SitePlaces {
    std::string siteKey;
    std::string name;
    std::string siteFolder;
    std::vector<std::string> rotationFolders; // rotation n at index n - 1
    std::string liveFolder;
};

// The places of the site with this key, with its site folder and live folder as given (its
// rotation folders follow from its file and that site folder).
SitePlaces sitePlaces(const std::string& dataDirectory, const std::string& siteKey,
                      const std::string& name, const std::string& siteFolder,
                      const std::string& liveFolder, int rotationCount);
// Every site of the site list, as stored.
std::vector<SitePlaces> storedSitePlaces(const std::string& dataDirectory);

// folderProblem for a live folder, then: no site's folder or rotation folder, nothing inside a
// rotation folder, and no live folder of a site other than siteKey.
PlaceProblem liveFolderProblem(const ReservedPlaces& places, const std::vector<SitePlaces>& sites,
                               const std::string& siteKey, const std::string& liveFolder);

// The folders of many sites by their real paths, each resolved once, so that checking a live
// folder takes no longer with ten thousand sites than with one.
class SitePlaceIndex {
public:
    explicit SitePlaceIndex(std::vector<SitePlaces> sites);
    // liveFolderProblem for these sites.
    PlaceProblem liveFolderProblem(const ReservedPlaces& places, const std::string& siteKey,
                                   const std::string& liveFolder, int opened = -1) const;

private:
    // A folder of sites_[site]: its site folder (rotation 0), rotation n, or its live folder
    // (rotation -1).
    struct Use {
        std::size_t site;
        int rotation;
    };
    // The uses of the folder at a real path, by that path and by its identity.
    std::vector<Use> usesOf(const std::string& real) const;
    std::vector<SitePlaces> sites_;
    std::unordered_map<std::string, std::vector<Use>> uses_;
    // By device and inode, for folders that exist: a second name of a folder is that folder.
    std::unordered_map<dev_t, std::unordered_map<ino_t, std::vector<Use>>> usesById_;
};

// Nothing when name is a web page's name: it ends in ".htm" or ".html" and has no folder part.
std::string webPageNameProblem(const std::string& name);

// A folder as the user typed it: trimmed, a leading "~" (alone or before "/") made the home
// folder and "%/" the data folder. Anything else comes back as typed.
std::string expandTypedFolder(const std::string& typed, const std::string& home,
                              const std::string& dataDirectory);

} // namespace gallery
