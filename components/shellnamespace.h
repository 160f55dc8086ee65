#pragma once
// The namespace the folder tree shows: the Desktop at the top, holding the home folder, the
// Pictures folder, Computer (the mount points of the mount table) and the folders on the
// desktop; below them the file system's folders and, when asked, files. GUI-free.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace components::shell {

enum class Kind { Desktop, Computer, Folder, File };

// Attribute bits of an item.
enum : unsigned {
    AttrFolder = 1,
    AttrFileSystem = 2,      // the item has a file-system path
    AttrFileSysAncestor = 4, // file-system items lie below it
    AttrCanRename = 8,
    AttrHidden = 16,         // a dot-file
    AttrLink = 32,           // a symbolic link
    AttrRemovable = 64,      // a mount point of removable media
};

struct Item {
    Kind kind = Kind::Folder;
    std::string path; // empty for Computer
    std::string name; // the text shown
    unsigned attributes = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0; // seconds since the epoch

    bool isFolder() const { return attributes & AttrFolder; }
};

enum class SortType { Name, Size, Type, Date };

struct ListOptions {
    bool folders = true;
    bool files = false;
    bool hidden = false;
    bool virtualFolders = true;
    // With useMasks, files must match one of masks (folders always pass).
    bool useMasks = false;
    std::vector<std::string> masks{"*.*"};
    SortType sort = SortType::Name;
    bool descending = false;
    // May reject a file (full path, attributes) before it is listed.
    std::function<bool(const std::string& path, unsigned attributes)> acceptFile;
};

// Special folders and the places they stand for here; those without a Linux counterpart,
// and those whose folder does not exist, give the Desktop.
enum class SpecialFolder {
    Desktop, Programs, Controls, Printers, Personal, Favorites, Startup, Recent, SendTo,
    BitBucket, StartMenu, DesktopDirectory, Drives, Network, NetHood, Fonts, Templates
};

Item desktop();
Item computer();
// The item for an existing file or folder.
Item itemAt(const std::string& path);
Item specialFolder(SpecialFolder folder);

// The user's home folder.
std::string homeFolder();
// The XDG Pictures folder, else ~/Pictures; "" when it does not exist or is the home folder.
std::string picturesFolder();
// The folder the Desktop item stands for: the XDG desktop folder, else the home folder.
std::string desktopFolder();
// An XDG user folder (key such as "XDG_DOCUMENTS_DIR" from user-dirs.dirs), else home +
// "/" + fallback; "" when it does not exist.
std::string xdgUserDir(const std::string& key, const std::string& fallback);

// Mount points worth showing from a mount table in /proc/self/mounts form: "/" and the
// mounts of block devices and network shares outside the system's own folders.
std::vector<std::string> mountPoints(const std::string& table = "/proc/self/mounts");

// Folders this machine shares with the network: the "path=" of every Samba user share in
// usershares and the first field of every line of an NFS exports file. Missing sources give
// none.
inline constexpr const char* defaultUsershares = "/var/lib/samba/usershares";
inline constexpr const char* defaultExports = "/etc/exports";
std::vector<std::string> sharedFolders(const std::string& usershares = defaultUsershares,
                                       const std::string& exports = defaultExports);

// The children of an item, sorted: the Desktop's fixed places and Computer first, then
// folders by name, then files by options.sort. readable is false when a folder could not be
// read (the list is then empty).
std::vector<Item> children(const Item& parent, const ListOptions& options,
                           bool* readable = nullptr);

// Whether children() would list anything; reads a folder only up to its first child.
bool hasChildren(const Item& parent, const ListOptions& options);

// Order of two siblings (strict weak order).
bool lessItem(const Item& a, const Item& b, const ListOptions& options);

// The masks of a ";"-separated text: trimmed, empty ones dropped; "*.*" for an empty text.
std::vector<std::string> parseMasks(const std::string& text);
std::string joinMasks(const std::vector<std::string>& masks);

// An absolute path made normal and walked up to its nearest existing folder; "" for an
// empty or relative path.
std::string nearestFolder(const std::string& path);

// Renames the item at path to newName in the same folder and returns the new path. Throws
// platform::FileError for a name that is empty, ".", ".." or holds "/", when the new name
// exists already (nothing is overwritten) and when the rename fails.
std::string renameItem(const std::string& path, const std::string& newName);

} // namespace components::shell
