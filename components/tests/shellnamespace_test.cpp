#include "components/shellnamespace.h"

#include "components/tests/shelltestfolder.h"
#include "platform/fileops.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace components::shell;
using shelltest::touch;

std::vector<std::string> names(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& item : items)
        out.push_back(item.name);
    return out;
}

TEST(ShellNamespace, MasksParseAndMatchAsWildcards) {
    EXPECT_EQ(parseMasks(" *.jpg ; *.GIF ;"), (std::vector<std::string>{"*.jpg", "*.GIF"}));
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
    for (const auto& c : cases)
        EXPECT_EQ(platform::matchesMask(c.name, c.mask), c.matches) << c.mask << " " << c.name;
}

TEST(ShellNamespace, ListsFoldersFirstThenFilesInTheAskedOrder) {
    shelltest::Environment env;
    const fs::path d = env.dir() / "list";
    fs::create_directories(d / "Zeta");
    fs::create_directories(d / "alpha");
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
    ListOptions hidden;
    hidden.hidden = true;
    EXPECT_EQ(names(children(folder, hidden)), (std::vector<std::string>{".hidden", "alpha", "Zeta"}));
    // The file filter gets the full path.
    ListOptions filtered;
    filtered.files = true;
    std::vector<std::string> asked;
    filtered.acceptFile = [&](const std::string& path, unsigned) {
        asked.push_back(path);
        return path != (d / "c.txt").string();
    };
    EXPECT_EQ(names(children(folder, filtered)),
              (std::vector<std::string>{"alpha", "Zeta", "A.GIF", "b.jpg"}));
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked.front().rfind(d.string() + "/", 0), 0u);
}

TEST(ShellNamespace, AFolderThatCannotBeReadIsEmpty) {
    shelltest::Environment env;
    const fs::path gone = env.dir() / "gone";
    fs::create_directories(gone / "sub");
    const Item item = itemAt(gone.string());
    fs::remove_all(gone);
    bool readable = true;
    EXPECT_TRUE(children(item, ListOptions{}, &readable).empty());
    EXPECT_FALSE(readable);
}

TEST(ShellNamespace, TheDesktopHoldsComputerHomeAndTheDesktopFolders) {
    shelltest::Environment env;
    // Without a desktop folder the Desktop is the home folder.
    fs::create_directories(env.home() / "Pictures");
    EXPECT_EQ(desktopFolder(), env.home().string());
    EXPECT_EQ(names(children(desktop(), ListOptions{})),
              (std::vector<std::string>{"Computer", "Pictures"}));

    fs::create_directories(env.home() / "Desk" / "Work");
    touch(env.home() / ".config" / "user-dirs.dirs",
          "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n");
    EXPECT_EQ(desktop().path, (env.home() / "Desk").string());
    EXPECT_EQ(names(children(desktop(), ListOptions{})),
              (std::vector<std::string>{"Computer", "Home", "Work"}));
    ListOptions noVirtual;
    noVirtual.virtualFolders = false;
    EXPECT_EQ(names(children(desktop(), noVirtual)), (std::vector<std::string>{"Home", "Work"}));
    EXPECT_EQ(names(children(computer(), ListOptions{})).front(), "File System");
}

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
    EXPECT_EQ(mountPoints((d / "mounts").string()),
              (std::vector<std::string>{"/", (d / "my disk").string(), (d / "net").string(),
                                        (d / "usb").string()}));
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
    EXPECT_EQ(platform::readFile(d / "a.txt"), "a");
    EXPECT_EQ(platform::readFile(d / "b.txt"), "b");
    EXPECT_EQ(renameItem((d / "a.txt").string(), "c d.txt"), (d / "c d.txt").string());
    EXPECT_EQ(platform::readFile(d / "c d.txt"), "a");
    EXPECT_THROW(renameItem((d / "gone.txt").string(), "e.txt"), platform::FileError);
}

} // namespace
