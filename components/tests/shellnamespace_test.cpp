/*
 * Tests the shell namespace. This covers mask parsing and wildcard matching, listing a folder's
 * children under ListOptions, and the Desktop and Computer virtual folders built from
 * user-dirs.dirs. It also covers the mapping of special folders, the parsing of the mount table
 * and share lists, path walking and renaming. Each test builds its files under a
 * shelltest::Environment, using its dir() and home(). Most tests are tables of cases that stream
 * the row's inputs into the failure message, so a failing row can be identified.
 */
#include "components/shellnamespace.h"

#include "components/tests/shelltestfolder.h"
#include "platform/fileops.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace components::shell;
using shelltest::touch;

// Flattens items to their names, keeping their order, so a whole listing can be compared in one
// expectation.
std::vector<std::string> names(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& item : items)
        out.push_back(item.name);
    return out;
}

TEST(ShellNamespace, MasksParseAndMatchAsWildcards) {
    // Spaces around each entry are trimmed, the empty entry left by the trailing semicolon is
    // dropped, and the case of each mask is kept.
    EXPECT_EQ(parseMasks(" *.jpg ; *.GIF ;"), (std::vector<std::string>{"*.jpg", "*.GIF"}));
    // Input with no masks gives the single mask "*.*".
    EXPECT_EQ(parseMasks("  "), std::vector<std::string>{"*.*"});
    EXPECT_EQ(joinMasks({"*.jpg", "*.gif"}), "*.jpg;*.gif");
    const struct {
        const char* mask;
        const char* name;
        bool matches;
    } cases[] = {
        {"a?", "ab", true},          {"a?", "a", false},         {"*.jp?", "x.jpg", true},
        {"abc*abc", "abcxabc", true}, {"x*", "xyz", true},        {"*.jp?", "x.jpg.jpe", true},
        {"*.JPG", "photo.jpg", true}, {"*.*", "README", false},   {"*", "README", true},
        {"*.gif", "a.gi", false},   {"*.jpe", "a.JPEG", true},
    };
    // Per this table, matching ignores case, "*.*" needs a dot so "README" fails while "*" matches
    // it, "*.jpe" also matches "a.JPEG", and "*.gif" does not match the shorter "a.gi".
    for (const auto& c : cases)
        EXPECT_EQ(platform::matchesMask(c.name, c.mask), c.matches) << c.mask << " " << c.name;
}

TEST(ShellNamespace, ListsFoldersFirstThenFilesInTheAskedOrder) {
    shelltest::Environment env;
    const fs::path d = env.dir() / "list";
    fs::create_directories(d / "Zeta");
    fs::create_directories(d / "alpha");
    // A dot folder that must stay out of every default listing below.
    fs::create_directories(d / ".hidden");
    touch(d / "b.jpg", "12345");
    touch(d / "A.GIF", "1");
    touch(d / "c.txt", "123");
    ::chmod((d / "b.jpg").c_str(), 0644);
    const Item folder = itemAt(d.string());
    const struct {
        SortType sort;
        bool descending;
        bool files;
        bool useMasks;
        std::vector<std::string> expected;
    } cases[] = {
        {SortType::Name, false, false, false, {"alpha", "Zeta"}},
        {SortType::Name, false, true, false, {"alpha", "Zeta", "A.GIF", "b.jpg", "c.txt"}},
        {SortType::Name, true, true, false, {"alpha", "Zeta", "c.txt", "b.jpg", "A.GIF"}},
        {SortType::Size, false, true, false, {"alpha", "Zeta", "A.GIF", "c.txt", "b.jpg"}},
        {SortType::Type, false, true, false, {"alpha", "Zeta", "A.GIF", "b.jpg", "c.txt"}},
        {SortType::Name, false, true, true, {"alpha", "Zeta", "A.GIF", "b.jpg"}},
    };
    // Folders always come first, in name order, whatever the sort or direction. Descending
    // reverses only the files. Name order ignores case (A.GIF before b.jpg). Size order follows
    // the byte counts 1, 3 and 5 (A.GIF, c.txt, b.jpg), and type order goes by extension: GIF,
    // jpg, txt. Masks are set in every row but only applied when useMasks is true, where c.txt
    // drops out and A.GIF still matches "*.gif".
    for (const auto& c : cases) {
        ListOptions options;
        options.files = c.files;
        options.sort = c.sort;
        options.descending = c.descending;
        options.useMasks = c.useMasks;
        options.masks = parseMasks("*.jpg; *.gif ;");
        EXPECT_EQ(names(children(folder, options)), c.expected)
            << int(c.sort) << c.descending << c.files << c.useMasks;
    }
    // With hidden set, ".hidden" is listed and sorts first; no files appear because files defaults
    // to off.
    ListOptions hidden;
    hidden.hidden = true;
    EXPECT_EQ(names(children(folder, hidden)), (std::vector<std::string>{".hidden", "alpha", "Zeta"}));
    // The file filter gets the full path.
    ListOptions filtered;
    filtered.files = true;
    std::vector<std::string> asked;
    // Rejecting c.txt by its full path shows that the filter decides which files are listed.
    filtered.acceptFile = [&](const std::string& path, unsigned) {
        asked.push_back(path);
        return path != (d / "c.txt").string();
    };
    EXPECT_EQ(names(children(folder, filtered)),
              (std::vector<std::string>{"alpha", "Zeta", "A.GIF", "b.jpg"}));
    // The filter is called once per file and never for the folders.
    EXPECT_EQ(asked.size(), 3u);
    // rfind with start position 0 is a prefix test: the path must begin with the folder followed
    // by a slash.
    EXPECT_EQ(asked.front().rfind(d.string() + "/", 0), 0u);
}

TEST(ShellNamespace, AFolderThatCannotBeReadIsEmpty) {
    shelltest::Environment env;
    const fs::path gone = env.dir() / "gone";
    fs::create_directories(gone / "sub");
    const Item item = itemAt(gone.string());
    // The folder is removed after its Item is made, so the listing hits a folder that cannot be
    // read.
    fs::remove_all(gone);
    bool readable = true;
    EXPECT_TRUE(children(item, ListOptions{}, &readable).empty());
    // The optional out flag is what tells an unreadable folder apart from an empty one.
    EXPECT_FALSE(readable);
}

TEST(ShellNamespace, TheDesktopHoldsHomePicturesComputerAndTheDesktopFolders) {
    shelltest::Environment env;
    const fs::path home = env.home();
    fs::create_directories(home / "Pictures");
    fs::create_directories(home / "Bilder");
    fs::create_directories(home / "Desk" / "Work");
    const std::string dirs = home / ".config" / "user-dirs.dirs";
    const struct {
        // The rows cover the fallback ~/Pictures, a localized Pictures folder plus a desktop
        // folder, a configured folder that does not exist, and an entry that points at home
        // itself. The last two both drop the Pictures entry.
        std::string userDirs; // "" : no user-dirs.dirs
        std::string pictures; // the Pictures entry's folder, "" : none
        bool desktopFolder;
    } cases[] = {
        {"", (home / "Pictures").string(), false}, // the fallback ~/Pictures
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n",
         (home / "Bilder").string(), true},
        {"XDG_PICTURES_DIR=\"$HOME/Gone\"\n", "", false}, // absent: hidden
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", "", false},     // the home folder itself
    };
    for (const auto& c : cases) {
        fs::remove(dirs);
        if (!c.userDirs.empty())
            touch(dirs, c.userDirs);
        EXPECT_EQ(picturesFolder(), c.pictures) << c.userDirs;
        std::vector<std::string> expected{"Home"};
        if (!c.pictures.empty())
            expected.push_back("Pictures");
        expected.push_back("Computer");
        // Without a desktop folder the Desktop is the home folder, listed as Home only.
        if (c.desktopFolder)
            expected.push_back("Work");
        const std::vector<Item> items = children(desktop(), ListOptions{});
        EXPECT_EQ(names(items), expected) << c.userDirs;
        // The first entry is always Home at the home path, and it cannot be renamed.
        EXPECT_EQ(items[0].path, home.string());
        EXPECT_FALSE(items[0].attributes & AttrCanRename);
        if (!c.pictures.empty()) {
            EXPECT_EQ(items[1].path, c.pictures);
        }
    }
    ListOptions noVirtual;
    noVirtual.virtualFolders = false;
    // Turning virtualFolders off removes Pictures and Computer and leaves only Home.
    EXPECT_EQ(names(children(desktop(), noVirtual)), (std::vector<std::string>{"Home"}));
    EXPECT_EQ(names(children(computer(), ListOptions{})).front(), "File System");
}

TEST(ShellNamespace, HasChildrenFollowsTheListOptions) {
    shelltest::Environment env;
    const fs::path d = env.dir() / "d";
    fs::create_directories(d);
    ListOptions withFiles;
    withFiles.files = true;
    const Item folder = itemAt(d.string());
    // An empty folder has no children, and a lone file does not count under the default options,
    // which list folders only.
    EXPECT_FALSE(hasChildren(folder, ListOptions{}));
    touch(d / "a.jpg");
    EXPECT_FALSE(hasChildren(folder, ListOptions{})); // folders only
    EXPECT_TRUE(hasChildren(folder, withFiles));
    fs::create_directory(d / ".hidden");
    // A hidden folder does not count either unless hidden is set.
    EXPECT_FALSE(hasChildren(folder, ListOptions{}));
    fs::create_directory(d / "sub");
    EXPECT_TRUE(hasChildren(folder, ListOptions{}));
    // The Desktop always has children, since Home is always listed.
    EXPECT_TRUE(hasChildren(desktop(), ListOptions{}));
}

// Personal follows XDG_DOCUMENTS_DIR and BitBucket is the trash's files folder. Drives becomes the
// Computer item with an empty path. Templates, whose folder is absent, and Printers both fall back
// to the Desktop item at home.
TEST(ShellNamespace, SpecialFoldersMapToTheirXdgPlaces) {
    shelltest::Environment env;
    fs::create_directories(env.home() / "Docs");
    fs::create_directories(env.home() / ".local" / "share" / "Trash" / "files");
    touch(env.home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    const struct {
        SpecialFolder folder;
        Kind kind;
        std::string path;
    } cases[] = {
        {SpecialFolder::Personal, Kind::Folder, (env.home() / "Docs").string()},
        {SpecialFolder::BitBucket, Kind::Folder,
         (env.home() / ".local" / "share" / "Trash" / "files").string()},
        {SpecialFolder::Drives, Kind::Computer, ""},
        {SpecialFolder::Templates, Kind::Desktop, env.home().string()}, // not there
        {SpecialFolder::Printers, Kind::Desktop, env.home().string()},  // no counterpart
        {SpecialFolder::Desktop, Kind::Desktop, env.home().string()},
    };
    for (const auto& c : cases) {
        const Item item = specialFolder(c.folder);
        EXPECT_EQ(item.kind, c.kind) << int(c.folder);
        EXPECT_EQ(item.path, c.path) << int(c.folder);
    }
}

TEST(ShellNamespace, MountPointsComeFromTheMountTable) {
    shelltest::Environment env;
    const fs::path d = env.dir();
    for (const char* name : {"usb", "net", "t", "snap", "my disk"})
        fs::create_directories(d / name);
    touch(d / "mounts", "proc /proc proc rw 0 0\n"
                        "/dev/vda / ext4 rw 0 0\n"
                        "/dev/sdb1 " + (d / "usb").string() + " vfat rw 0 0\n"
                        "server:/x " + (d / "net").string() + " nfs4 rw 0 0\n"
                        "tmpfs " + (d / "t").string() + " tmpfs rw 0 0\n"
                        "/dev/loop0 " + (d / "snap").string() + " squashfs ro 0 0\n"
                        "/dev/sdc1 " + (d / "my\\040disk").string() + " ext4 rw 0 0\n"
                        "/dev/sdd1 " + (d / "missing").string() + " ext4 rw 0 0\n"
                        "/dev/vda1 /boot ext4 rw 0 0\n"
                        "garbage\n");
    // Per this table, the result keeps "/" and the real device and network mounts. It drops proc,
    // tmpfs, squashfs, /boot, the missing folder and the malformed line. It decodes "\040" to a
    // space and returns the paths sorted.
    EXPECT_EQ(mountPoints((d / "mounts").string()),
              (std::vector<std::string>{"/", (d / "my disk").string(), (d / "net").string(),
                                        (d / "usb").string()}));
}

TEST(ShellNamespace, SharedFoldersComeFromUserSharesAndExports) {
    shelltest::Environment env;
    const fs::path d = env.dir();
    fs::create_directories(d / "usershares" / "sub");
    touch(d / "usershares" / "photos", "#VERSION 2\npath=/srv/photos/\ncomment=path=/no\n");
    touch(d / "usershares" / "bad", "path=relative\n");
    touch(d / "exports", "# /commented *(ro)\n"
                         "\n"
                         "/srv/nfs  host(rw)\n"
                         "\t\"/srv/with blank\" *(ro)\n"
                         "/srv/octal\\040name *(ro)\n"
                         "/srv//a/../b\n");
    std::vector<std::string> shared =
        sharedFolders((d / "usershares").string(), (d / "exports").string());
    // User shares come before exports. The share's trailing slash is dropped, a "path=" inside a
    // comment value is ignored, and the relative path and the "sub" folder are skipped. In the
    // exports file, comments and blank lines are skipped, a quoted path keeps its space, "\040" is
    // decoded, and "/srv//a/../b" is normalized to "/srv/b".
    EXPECT_EQ(shared, (std::vector<std::string>{"/srv/photos", "/srv/nfs", "/srv/with blank",
                                                "/srv/octal name", "/srv/b"}));
    // Missing share and export files give an empty list rather than an error.
    EXPECT_TRUE(sharedFolders((d / "none").string(), (d / "none").string()).empty());
}

TEST(ShellNamespace, PathsWalkUpToAnExistingFolder) {
    shelltest::Environment env;
    const std::string d = env.dir().string();
    fs::create_directories(env.dir() / "a" / "b");
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {d + "/a/b", d + "/a/b"},
        {d + "/a/b/", d + "/a/b"},
        {d + "/a/missing/deeper", d + "/a"},
        {d + "/a/./b/../b", d + "/a/b"},
        {"/", "/"},
        {"//", "/"},
        {"", ""},
        {"relative/path", ""},
    };
    // A trailing slash is dropped, dot segments are resolved, and a missing tail walks up to the
    // nearest existing ancestor. "//" collapses to "/", and both an empty path and a relative path
    // give "".
    for (const auto& c : cases)
        EXPECT_EQ(nearestFolder(c.in), c.out) << c.in;
}

TEST(ShellNamespace, RenameRefusesBadNamesAndNeverOverwrites) {
    shelltest::Environment env;
    const fs::path d = env.dir();
    touch(d / "a.txt", "a");
    touch(d / "b.txt", "b");
    for (const char* bad : {"", ".", "..", "x/y", "b.txt"})
        EXPECT_THROW(renameItem((d / "a.txt").string(), bad), platform::FileError) << bad;
    EXPECT_EQ(testing_support::readText(d / "a.txt"), "a");
    // Neither file changed, so each refused rename left both files as they were.
    EXPECT_EQ(testing_support::readText(d / "b.txt"), "b");
    // On success the new full path is returned, in the same folder as before.
    EXPECT_EQ(renameItem((d / "a.txt").string(), "c d.txt"), (d / "c d.txt").string());
    EXPECT_EQ(testing_support::readText(d / "c d.txt"), "a");
    EXPECT_THROW(renameItem((d / "gone.txt").string(), "e.txt"), platform::FileError);
}

} // namespace
