/*
 * Models the file system as a tree of shell items for a folder browser. The tree has a Desktop
 * root holding the Home, Pictures and Computer places plus the desktop folder's own entries, a
 * Computer node whose children are the mount points, and plain folders and files. itemAt builds an
 * item from stat data, children lists a parent and sorts it with lessItem, and hasChildren answers
 * cheaply for folders. Places and mount points have AttrCanRename cleared, which is also what
 * ranks them above ordinary folders. Special folders come from the XDG user-dirs file and
 * environment variables.
 */
#include "components/shellnamespace.h"

#include "platform/asciicase.h"
#include "platform/fileops.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace components::shell {
namespace {

namespace fs = std::filesystem;

bool isFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string home() {
    const char* h = std::getenv("HOME");
    // An unset or empty HOME gives "/", so callers always get some absolute path.
    return h && *h ? fs::path(h).lexically_normal().string() : std::string("/");
}

std::string withoutTrailingSlash(std::string path) {
    // A lone "/" is kept: "/a//" becomes "/a", while "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string configHome() {
    const char* c = std::getenv("XDG_CONFIG_HOME");
    // An empty variable counts as unset, the same as with HOME.
    return c && *c ? c : home() + "/.config";
}

std::string dataHome() {
    const char* d = std::getenv("XDG_DATA_HOME");
    return d && *d ? d : home() + "/.local/share";
}

// A mount table field: "\040" and the like stand for blanks, tabs and backslashes.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The escape needs three octal digits after the backslash; a backslash without them is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            // Example: backslash 040 gives 0*64 + 4*8 + 0 = 32, a blank.
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool systemFolder(const std::string& mount) {
    // Removable media under /run/media/ are exempted before the /run check below can hide them.
    if (mount.rfind("/run/media/", 0) == 0)
        return false;
    for (const char* top : {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/lib"})
        if (mount == top || mount.rfind(std::string(top) + "/", 0) == 0)
            return true;
    return false;
}

std::string lowerExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".bashrc" gives "", and "a.JPG" gives
    // "jpg".
    return dot == std::string::npos || dot == 0 ? "" : platform::lowerAscii(name.substr(dot + 1));
}

// The Desktop, then fixed places (home, Pictures, mount points) by path, then Computer, then
// folders, then files.
int kindRank(const Item& item) {
    switch (item.kind) {
    case Kind::Desktop:
        return 0;
    case Kind::Computer:
        return 2;
    case Kind::Folder:
        // A folder without AttrCanRename is a fixed place (made by place, specialFolder or the
        // mount items), so it ranks 1 along with the other places.
        return item.attributes & AttrCanRename ? 3 : 1;
    case Kind::File:
        return 4;
    }
    return 4;
}

// A fixed place of the Desktop: a folder shown under its own name, not renamed from the tree.
Item place(const std::string& path, const char* name) {
    Item item = itemAt(path);
    item.name = name;
    item.attributes &= ~AttrCanRename;
    return item;
}

// Lists a folder's entries as options ask, stopping after limit items.
void listFolder(const Item& parent, const ListOptions& options, size_t limit,
                std::vector<Item>& items, bool* readable) {
    DIR* dir = ::opendir(parent.path.c_str());
    if (!dir) {
        if (readable)
            *readable = false;
        return;
    }
    // This avoids paths like "//name" when listing the root.
    const std::string prefix = parent.path == "/" ? "/" : parent.path + "/";
    // The limit lets hasChildren stop at the first match instead of reading the whole folder.
    while (items.size() < limit) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (name[0] == '.' && !options.hidden)
            continue;
        bool folder = entry->d_type == DT_DIR;
        // Unknown entry types and symbolic links are resolved with stat, so a link to a folder is
        // listed as a folder.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
            folder = isFolder(prefix + name);
        if (folder ? !options.folders : !options.files)
            continue;
        // Masks, like acceptFile below, filter files only.
        if (!folder && options.useMasks &&
            std::none_of(options.masks.begin(), options.masks.end(),
                         [&](const std::string& m) { return platform::matchesMask(name, m); }))
            continue;
        // A plain folder needs no stat: folders sort by name.
        Item item = entry->d_type == DT_DIR
                        ? Item{Kind::Folder, prefix + name, name,
                               AttrFolder | AttrFileSystem | AttrFileSysAncestor |
                                   AttrCanRename | (name[0] == '.' ? AttrHidden : 0u),
                               0, 0}
                        : itemAt(prefix + name);
        if (!folder && options.acceptFile && !options.acceptFile(item.path, item.attributes))
            continue;
        items.push_back(std::move(item));
    }
    ::closedir(dir);
}

} // namespace

// The last matching line of user-dirs.dirs wins. Its value loses its quotes, a leading $HOME is
// expanded ("$HOME/Photos" becomes home + "/Photos"), and relative values are skipped. Without a
// usable line the fallback under home is tried, and the result is empty unless it names an
// existing folder.
std::string xdgUserDir(const std::string& key, const std::string& fallback) {
    std::ifstream in(configHome() + "/user-dirs.dirs");
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) != 0)
            continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            value = home() + value.substr(5);
        if (!value.empty() && value.front() == '/')
            found = withoutTrailingSlash(value);
    }
    if (found.empty())
        found = home() + "/" + fallback;
    return isFolder(found) ? found : std::string();
}

std::string homeFolder() {
    return home();
}

std::string picturesFolder() {
    const std::string folder = xdgUserDir("XDG_PICTURES_DIR", "Pictures");
    // Empty when Pictures resolves to home, so the Desktop does not show the home folder twice.
    return folder == home() ? std::string() : folder;
}

std::string desktopFolder() {
    const std::string folder = xdgUserDir("XDG_DESKTOP_DIR", "Desktop");
    // Without a desktop folder, the home folder stands in.
    return folder.empty() ? home() : folder;
}

Item desktop() {
    return {Kind::Desktop, desktopFolder(), "Desktop",
            AttrFolder | AttrFileSystem | AttrFileSysAncestor, 0, 0};
}

Item computer() {
    // The Computer node has no path; its children come from mountPoints, not from a folder.
    return {Kind::Computer, "", "Computer", AttrFolder | AttrFileSysAncestor, 0, 0};
}

Item itemAt(const std::string& path) {
    Item item;
    item.path = withoutTrailingSlash(path);
    item.name = item.path == "/" ? "/" : fs::path(item.path).filename().string();
    struct stat st {};
    struct stat lst {};
    // lstat marks the link itself, and stat below follows it. When stat fails, as for a link whose
    // target is gone, the link's own data is used; when both fail, the zeroed data makes a file of
    // size 0.
    if (::lstat(item.path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
        item.attributes |= AttrLink;
    if (::stat(item.path.c_str(), &st) != 0)
        st = lst;
    const bool folder = S_ISDIR(st.st_mode);
    item.kind = folder ? Kind::Folder : Kind::File;
    item.attributes |= AttrFileSystem | AttrCanRename;
    if (folder)
        item.attributes |= AttrFolder | AttrFileSysAncestor;
    if (!item.name.empty() && item.name[0] == '.')
        item.attributes |= AttrHidden;
    item.size = st.st_size;
    item.modified = st.st_mtime;
    return item;
}

Item specialFolder(SpecialFolder folder) {
    std::string path;
    switch (folder) {
    case SpecialFolder::Drives:
        return computer();
    case SpecialFolder::Personal:
        path = xdgUserDir("XDG_DOCUMENTS_DIR", "Documents");
        break;
    case SpecialFolder::DesktopDirectory:
        path = xdgUserDir("XDG_DESKTOP_DIR", "Desktop");
        break;
    case SpecialFolder::Templates:
        path = xdgUserDir("XDG_TEMPLATES_DIR", "Templates");
        break;
    case SpecialFolder::Programs:
    case SpecialFolder::StartMenu:
        path = dataHome() + "/applications";
        break;
    case SpecialFolder::Startup:
        path = configHome() + "/autostart";
        break;
    case SpecialFolder::BitBucket:
        path = dataHome() + "/Trash/files";
        break;
    case SpecialFolder::Fonts:
        path = dataHome() + "/fonts";
        break;
    default:
        break;
    }
    // The default case, and any XDG folder that does not exist, end here with no usable path and
    // give the Desktop.
    if (!isFolder(path))
        return desktop();
    Item item = itemAt(path);
    // Special folders act as fixed places: they rank with them and cannot be renamed from the
    // tree.
    item.attributes &= ~AttrCanRename;
    return item;
}

std::vector<std::string> sharedFolders(const std::string& usershares, const std::string& exports) {
    std::vector<std::string> out;
    // Only absolute paths count; each is normalised and loses its trailing slashes.
    auto add = [&](const std::string& path) {
        if (!path.empty() && path[0] == '/')
            out.push_back(withoutTrailingSlash(fs::path(path).lexically_normal().string()));
    };
    std::error_code ec;
    // Each regular file in the usershares folder may hold path= lines; an error ends the scan
    // quietly.
    for (fs::directory_iterator it(usershares, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::ifstream in(it->path());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("path=", 0) == 0)
                add(line.substr(5));
    }
    std::ifstream in(exports);
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::string field;
        // The first field of an exports line is the path. It is quoted when it holds blanks, and
        // otherwise runs to the first blank or tab; an unclosed quote takes the rest of the line.
        if (line[start] == '"') {
            const size_t close = line.find('"', start + 1);
            field = line.substr(start + 1, close == std::string::npos ? close : close - start - 1);
        } else {
            field = line.substr(start, line.find_first_of(" \t", start) - start);
        }
        add(unescapeMountField(field));
    }
    return out;
}

std::vector<std::string> mountPoints(const std::string& table) {
    // "/" is always present and stays first, since only the entries after it are sorted.
    std::vector<std::string> mounts{"/"};
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mount, type;
        if (!(fields >> device >> mount >> type))
            continue;
        mount = unescapeMountField(mount);
        const bool network = type == "nfs" || type == "nfs4" || type == "cifs" ||
                             type == "smb3" || type == "fuse.sshfs";
        const bool block = device.rfind("/dev/", 0) == 0 && type != "squashfs";
        // Only network shares and block devices (but not squashfs images) are kept. Each must also
        // be absolute, outside the system folders, not listed yet and an existing folder.
        if ((!network && !block) || mount.empty() || mount[0] != '/' || systemFolder(mount) ||
            std::find(mounts.begin(), mounts.end(), mount) != mounts.end() || !isFolder(mount))
            continue;
        mounts.push_back(mount);
    }
    std::sort(mounts.begin() + 1, mounts.end());
    return mounts;
}

bool lessItem(const Item& a, const Item& b, const ListOptions& options) {
    const int ra = kindRank(a);
    const int rb = kindRank(b);
    if (ra != rb)
        return ra < rb;
    if (ra == 0)
        return a.kind < b.kind;
    // Places sort by path, so "/home/u" comes before "/media/usb".
    if (ra == 1)
        return a.path < b.path;
    const auto byName = [](const Item& x, const Item& y) {
        return platform::lessFileName(x.name, y.name);
    };
    // Folders and the Computer always sort by name, ascending; size, date, type and direction
    // apply to files only.
    if (a.kind != Kind::File)
        return byName(a, b);
    // Swapping the operands reverses every key at once, including the name tie-break.
    const Item& x = options.descending ? b : a;
    const Item& y = options.descending ? a : b;
    switch (options.sort) {
    case SortType::Size:
        if (x.size != y.size)
            return x.size < y.size;
        break;
    case SortType::Date:
        if (x.modified != y.modified)
            return x.modified < y.modified;
        break;
    case SortType::Type:
        if (const auto ex = lowerExtension(x.name), ey = lowerExtension(y.name); ex != ey)
            return ex < ey;
        break;
    case SortType::Name:
        break;
    }
    return byName(x, y);
}

std::vector<Item> children(const Item& parent, const ListOptions& options, bool* readable) {
    if (readable)
        *readable = true;
    std::vector<Item> items;
    if (parent.kind == Kind::Computer) {
        // Mount points become the Computer's children in mountPoints order, with the root named
        // "File System".
        for (const std::string& mount : mountPoints()) {
            Item item = itemAt(mount);
            item.attributes &= ~AttrCanRename;
            if (mount == "/")
                item.name = "File System";
            else
                item.name = mount;
            // Mounts under /media/ or /run/media/ are flagged as removable.
            if (mount.rfind("/media/", 0) == 0 || mount.rfind("/run/media/", 0) == 0)
                item.attributes |= AttrRemovable;
            items.push_back(std::move(item));
        }
        return items;
    }
    if (parent.kind == Kind::Desktop) {
        items.push_back(place(home(), "Home"));
        if (const std::string pictures = picturesFolder(); !pictures.empty())
            items.push_back(place(pictures, "Pictures"));
        // The Computer appears on the Desktop only when options ask for virtual folders.
        if (options.virtualFolders)
            items.push_back(computer());
        // Without a desktop folder the Desktop is the home folder, shown as Home already.
        if (parent.path == home())
            return items;
    }
    if (parent.path.empty() || !parent.isFolder())
        return items;
    // For the Desktop, the fixed places gathered above are sorted together with the desktop
    // folder's entries and rank ahead of them.
    listFolder(parent, options, std::numeric_limits<size_t>::max(), items, readable);
    std::sort(items.begin(), items.end(),
              [&](const Item& a, const Item& b) { return lessItem(a, b, options); });
    return items;
}

bool hasChildren(const Item& parent, const ListOptions& options) {
    // Only folders use the one-entry shortcut; every other kind builds its full child list.
    if (parent.kind != Kind::Folder)
        return !children(parent, options).empty();
    std::vector<Item> first;
    listFolder(parent, options, 1, first, nullptr);
    return !first.empty();
}

std::vector<std::string> parseMasks(const std::string& text) {
    std::vector<std::string> masks;
    std::string piece;
    std::istringstream in(text);
    // Example: "*.jpg; *.png ;" gives "*.jpg" and "*.png", and blank pieces are dropped.
    while (std::getline(in, piece, ';')) {
        const size_t first = piece.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        masks.push_back(piece.substr(first, piece.find_last_not_of(" \t") - first + 1));
    }
    // An empty or all-blank text gives the single mask "*.*".
    if (masks.empty())
        masks.push_back("*.*");
    return masks;
}

std::string joinMasks(const std::vector<std::string>& masks) {
    std::string text;
    for (const std::string& mask : masks)
        text += (text.empty() ? "" : ";") + mask;
    return text;
}

std::string nearestFolder(const std::string& path) {
    // A relative path gives an empty result.
    if (path.empty() || path[0] != '/')
        return {};
    fs::path p = fs::path(path).lexically_normal();
    // Climbs until it meets an existing folder or the root: "/a/b/gone.txt" gives "/a/b" when that
    // folder exists, and "/" at worst.
    while (p.has_relative_path() && (p.filename().empty() || !isFolder(p.string())))
        p = p.parent_path();
    return withoutTrailingSlash(p.string());
}

std::string renameItem(const std::string& path, const std::string& newName) {
    // Rejects names that would move the item to another folder or that the file system cannot
    // store, before touching the disk.
    if (newName.empty() || newName == "." || newName == ".." ||
        newName.find('/') != std::string::npos || newName.find('\0') != std::string::npos)
        throw platform::FileError("\"" + newName + "\" is not a valid name.");
    const fs::path from(path);
    const std::string target = (from.parent_path() / newName).string();
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing an existing item of
    // that name.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        // errno is saved at once, because building the message could change it.
        const int err = errno;
        if (err == EEXIST)
            throw platform::FileError("Cannot rename \"" + from.filename().string() + "\": \"" +
                                      newName + "\" exists already.");
        throw platform::FileError("Cannot rename \"" + from.filename().string() + "\" to \"" +
                                  newName + "\": " + std::strerror(err) + ".");
    }
    // Returns the full new path, which stays in the same folder as before.
    return target;
}

} // namespace components::shell
