#include "platform/roottrust.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

platform::WayStep step(const char* path, uid_t owner, gid_t group, mode_t mode) {
    platform::WayStep s;
    s.path = path;
    s.st.st_uid = owner;
    s.st.st_gid = group;
    s.st.st_mode = mode;
    return s;
}

platform::WayStep folder(const char* path, uid_t owner, mode_t mode, gid_t group = 0) {
    return step(path, owner, group, S_IFDIR | mode);
}

platform::WayStep link(const char* path, uid_t owner) {
    return step(path, owner, owner, S_IFLNK | 0777);
}

// Only what root alone can change passes: its own folders that no one else may write in, its
// own links, and a sticky folder's entries of root's.
TEST(RootTrust, OnlyStepsThatRootAloneCanChangePass) {
    const uid_t user = 1000;
    const gid_t staff = 50;
    const platform::WayStep top = folder("/", 0, 0755);
    const struct {
        const char* what;
        std::vector<platform::WayStep> way;
        size_t untrusted; // the first step another user can change; the size for none
    } cases[] = {
        {"root's folders", {top, folder("/srv", 0, 0755), folder("/srv/site", 0, 0700)}, 3},
        {"another user's folder",
         {top, folder("/home", 0, 0755), folder("/home/u", user, 0755)},
         2},
        {"root's folder in another user's",
         {top, folder("/home/u", user, 0755), folder("/home/u/s", 0, 0755)},
         1},
        {"writable by root's group",
         {top, folder("/srv", 0, 0775, 0), folder("/srv/s", 0, 0755)},
         3},
        {"writable by another group",
         {top, folder("/srv", 0, 0775, staff), folder("/srv/s", 0, 0755)},
         1},
        {"another group, not writable", {top, folder("/srv", 0, 0755, staff)}, 2},
        {"writable by everyone", {top, folder("/pub", 0, 0777), folder("/pub/s", 0, 0755)}, 1},
        {"sticky and writable by everyone, root's entry",
         {top, folder("/tmp", 0, 01777), folder("/tmp/s", 0, 0755)},
         3},
        {"sticky, the last step", {top, folder("/tmp", 0, 01777)}, 1},
        {"sticky, another user's entry",
         {top, folder("/tmp", 0, 01777), folder("/tmp/u", user, 0755)},
         2},
        {"sticky, writable by another group, root's entry",
         {top, folder("/t", 0, 01775, staff), folder("/t/s", 0, 0755)},
         3},
        {"root's link",
         {top, folder("/srv", 0, 0755), link("/srv/l", 0), folder("/data", 0, 0755)},
         4},
        {"another user's link in root's folder",
         {top, folder("/srv", 0, 0755), link("/srv/l", user), folder("/data", 0, 0755)},
         2},
        {"root's link in a sticky folder",
         {top, folder("/tmp", 0, 01777), link("/tmp/l", 0), folder("/data", 0, 0755)},
         4},
        {"another user's link in a sticky folder",
         {top, folder("/tmp", 0, 01777), link("/tmp/l", user), folder("/data", 0, 0755)},
         2},
        {"another user's file, the last step",
         {top, folder("/var", 0, 0755), step("/var/log.txt", user, user, S_IFREG | 0644)},
         2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::firstUntrustedStep(c.way), c.untrusted) << c.what;
}

// The way to a folder is every folder and link passed, each as it was opened, and ends at the
// folder that fd holds; a missing name leaves fd at the last folder reached.
TEST(RootTrust, TheWayToAFolderIsWhatWasOpened) {
    const testing_support::TempDir temp("roottrust_test");
    const fs::path dir = fs::canonical(temp.folder());
    fs::create_directories(dir / "real" / "site");
    fs::create_directory_symlink("real", dir / "link");
    platform::UniqueFd fd;
    std::vector<platform::WayStep> way;
    ASSERT_EQ(platform::openFolderWay((dir / "link/./site/../site").string(), fd, way), 0);
    std::vector<std::string> paths;
    for (const platform::WayStep& s : way)
        paths.push_back(s.path);
    ASSERT_GE(paths.size(), 4u);
    EXPECT_EQ(paths.front(), "/");
    EXPECT_EQ(
        std::vector<std::string>(paths.end() - 4, paths.end()),
        (std::vector<std::string>{(dir / "link").string(), (dir / "real").string(),
                                  (dir / "real/site").string(), (dir / "real/site").string()}));
    EXPECT_TRUE(S_ISLNK(way[way.size() - 4].st.st_mode));
    struct stat opened {
    }, site{};
    ASSERT_EQ(::fstat(fd.get(), &opened), 0);
    ASSERT_EQ(::stat((dir / "real/site").c_str(), &site), 0);
    EXPECT_EQ(opened.st_ino, site.st_ino);

    std::string rest;
    EXPECT_EQ(platform::openFolderWay((dir / "link/site/new/deeper").string(), fd, way, &rest),
              ENOENT);
    EXPECT_EQ(rest, "new/deeper");
    ASSERT_EQ(::fstat(fd.get(), &opened), 0);
    EXPECT_EQ(opened.st_ino, site.st_ino);
}

// A folder below another user's is refused as root, naming that folder and its owner.
TEST(RootTrust, RootOpensNoFolderBelowAnotherUsersFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a folder to another user";
    const testing_support::TempDir temp("roottrust_test");
    const fs::path dir = fs::canonical(temp.folder());
    fs::create_directories(dir / "user" / "site");
    ASSERT_EQ(::chown((dir / "user").c_str(), 65534, 65534), 0);
    platform::UniqueFd fd;
    std::string why;
    EXPECT_EQ(platform::openRootsFolder((dir / "user/site").string(), fd, why), EPERM);
    EXPECT_FALSE(fd);
    EXPECT_EQ(why, "the folder " + (dir / "user").string() + ", owned by nobody");
    ASSERT_EQ(platform::openRootsFolder(dir.string(), fd, why), 0);
    EXPECT_TRUE(fd);
}

} // namespace
