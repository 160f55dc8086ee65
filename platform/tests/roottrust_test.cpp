/*
 * Tests the root-trust checks in two ways. firstUntrustedStep gets built WayStep lists with chosen
 * owners, groups, modes and ACLs, and each case expects the index of the first step another user
 * could change. The other tests make real folders under a temporary folder, open them with
 * openFolderWay, openRootsFolder or rootsEntryProblem, and compare the recorded way, the
 * descriptor kept and the exact refusal text. The tests that hand files or links to other users
 * need root and skip themselves otherwise.
 */
#include "platform/roottrust.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Only the path and the stat owner, group and mode are set. The mode must already carry the type
// bits, which folder, link and file add.
platform::WayStep step(const char* path, uid_t owner, gid_t group, mode_t mode) {
    platform::WayStep s;
    s.path = path;
    s.st.st_uid = owner;
    s.st.st_gid = group;
    s.st.st_mode = mode;
    return s;
}

// The group defaults to 0, so a folder is in root's group unless a case names another, such as
// staff (50).
platform::WayStep folder(const char* path, uid_t owner, mode_t mode, gid_t group = 0) {
    return step(path, owner, group, S_IFDIR | mode);
}

// A link's group always equals its owner and its mode is always 0777, so only the owner sets a
// link's case.
platform::WayStep link(const char* path, uid_t owner) {
    return step(path, owner, owner, S_IFLNK | 0777);
}

// As with folder, the group defaults to 0; a case passes staff to make a group write bit count.
platform::WayStep file(const char* path, uid_t owner, mode_t mode, gid_t group = 0) {
    return step(path, owner, group, S_IFREG | mode);
}

// s with an access ACL of these named entries beside the owner's rwx, the owning group's
// group and the others' r-x, and mask (the mode's group bits).
platform::WayStep withAcl(platform::WayStep s, std::vector<platform::AclEntry> named,
                          std::uint16_t group = 5, std::uint16_t mask = 7) {
    // For example, withAcl(folder("/srv", 0, 0755), {{kAclUser, 7, 1000}}) builds user_obj 7,
    // group_obj 5, user:1000 7, mask 7 and other 5.
    s.acl = {{platform::kAclUserObj, 7, 0}, {platform::kAclGroupObj, group, 0}};
    s.acl.insert(s.acl.end(), named.begin(), named.end());
    s.acl.push_back({platform::kAclMask, mask, 0});
    s.acl.push_back({platform::kAclOther, 5, 0});
    // The mode's group bits are replaced by the mask. With mask 7, 0755 becomes (0755 & ~070) |
    // 070 = 0775; with mask 5 it stays 0755.
    s.st.st_mode = (s.st.st_mode & ~mode_t(070)) | mode_t(mask << 3);
    return s;
}

// Only what root alone can change passes: its own folders that no one else may write in, its
// own links, and a sticky folder's entries of root's.
TEST(RootTrust, OnlyStepsThatRootAloneCanChangePass) {
    const uid_t user = 1000;
    const gid_t staff = 50;
    // Every way starts at root's "/", 0755, which itself passes.
    const platform::WayStep top = folder("/", 0, 0755);
    const struct {
        const char* what;
        std::vector<platform::WayStep> way;
        // For example, in "another user's folder" the steps are "/", "/home" and "/home/u"; the
        // third is user 1000's, so the expected value is index 2. A way that passes throughout
        // expects 3, its size.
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
        {"root's file", {top, folder("/var", 0, 0755), file("/var/o.ini", 0, 0644)}, 3},
        {"root's file writable by everyone",
         {top, folder("/var", 0, 0755), file("/var/o.ini", 0, 0666)},
         2},
        {"root's file writable by another group",
         {top, folder("/var", 0, 0755), file("/var/o.ini", 0, 0664, staff)},
         2},
        {"root's file, sticky bit and writable by everyone",
         {top, folder("/var", 0, 0755), file("/var/o.ini", 0, 01666)},
         2},
        {"an ACL entry letting another user write in a folder",
         {top, withAcl(folder("/srv", 0, 0755), {{platform::kAclUser, 7, user}}),
          folder("/srv/s", 0, 0755)},
         1},
        {"an ACL entry letting another user read a folder",
         {top, withAcl(folder("/srv", 0, 0755), {{platform::kAclUser, 5, user}}, 5, 5)},
         2},
        {"an ACL entry letting root write",
         {top, withAcl(folder("/srv", 0, 0755), {{platform::kAclUser, 7, 0}})},
         2},
        {"an ACL entry of another user whose write the mask takes away",
         {top, withAcl(folder("/srv", 0, 0755), {{platform::kAclUser, 7, user}}, 5, 5)},
         2},
        {"an ACL entry letting another group write",
         {top, withAcl(folder("/srv", 0, 0755), {{platform::kAclGroup, 7, staff}})},
         1},
        {"an ACL entry letting root's group write",
         {top, withAcl(folder("/srv", 0, 0755), {{platform::kAclGroup, 7, 0}})},
         2},
        {"an ACL letting the owning group, another one, write",
         {top, withAcl(folder("/srv", 0, 0755, staff), {}, 7)},
         1},
        {"an ACL whose mask allows write but whose owning group, another one, may not",
         {top, withAcl(folder("/srv", 0, 0755, staff), {{platform::kAclUser, 7, 0}}, 5)},
         2},
        {"a sticky folder that another user may write in through its ACL, root's entry",
         {top, withAcl(folder("/t", 0, 01755), {{platform::kAclUser, 7, user}}),
          folder("/t/s", 0, 0755)},
         3},
        {"a sticky folder that another user may write in through its ACL, the last step",
         {top, withAcl(folder("/t", 0, 01755), {{platform::kAclUser, 7, user}})},
         1},
        {"an ACL entry letting another user write a file",
         {top, folder("/var", 0, 0755),
          withAcl(file("/var/o.ini", 0, 0644), {{platform::kAclUser, 6, user}})},
         2},
    };
    // c.what names the failing case in the message, since every case runs in one test.
    for (const auto& c : cases)
        EXPECT_EQ(platform::firstUntrustedStep(c.way), c.untrusted) << c.what;
}

// The way to a folder is every folder and link passed, each as it was opened, and ends at the
// folder that fd holds; a missing name leaves fd at the last folder reached.
TEST(RootTrust, TheWayToAFolderIsWhatWasOpened) {
    const testing_support::TempDir temp("roottrust_test");
    // The folder is made canonical so the expected paths match the ones openFolderWay records
    // after resolving any link above it.
    const fs::path dir = fs::canonical(temp.folder());
    fs::create_directories(dir / "real" / "site");
    // The link's target is relative, so it resolves within dir.
    fs::create_directory_symlink("real", dir / "link");
    platform::UniqueFd fd;
    std::vector<platform::WayStep> way;
    ASSERT_EQ(platform::openFolderWay((dir / "link/./site/../site").string(), fd, way), 0);
    std::vector<std::string> paths;
    for (const platform::WayStep& s : way)
        paths.push_back(s.path);
    // The steps above dir depend on where the temporary folder lies, so only the first step, "/",
    // and the last four are compared.
    ASSERT_GE(paths.size(), 4u);
    EXPECT_EQ(paths.front(), "/");
    EXPECT_EQ(
        std::vector<std::string>(paths.end() - 4, paths.end()),
        (std::vector<std::string>{(dir / "link").string(), (dir / "real").string(),
                                  (dir / "real/site").string(), (dir / "real/site").string()}));
    // The link is recorded as a link step, by its own mode, before the folder it leads to.
    EXPECT_TRUE(S_ISLNK(way[way.size() - 4].st.st_mode));
    struct stat opened {
    }, site{};
    ASSERT_EQ(::fstat(fd.get(), &opened), 0);
    ASSERT_EQ(::stat((dir / "real/site").c_str(), &site), 0);
    // Equal inode numbers show that fd holds real/site itself and not some other folder reached by
    // the same text.
    EXPECT_EQ(opened.st_ino, site.st_ino);

    std::string rest;
    // link/site exists but "new" does not. The call returns ENOENT, fills rest with the part not
    // reached, and leaves fd at site, as the inode check below confirms.
    EXPECT_EQ(platform::openFolderWay((dir / "link/site/new/deeper").string(), fd, way, &rest),
              ENOENT);
    EXPECT_EQ(rest, "new/deeper");
    ASSERT_EQ(::fstat(fd.get(), &opened), 0);
    EXPECT_EQ(opened.st_ino, site.st_ino);
}

// A link in a sticky folder that everyone may write in is followed only when the runner or the
// folder's owner owns it, as the kernel's protected_symlinks rule says, whatever it is set to.
TEST(RootTrust, ALinkInASharedStickyFolderIsFollowedAsTheKernelWouldFollowIt) {
    // Only root can lchown a link to another user, so the cases cannot be built otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a link to another user";
    const testing_support::TempDir temp("roottrust_test");
    const std::string dir = fs::canonical(temp.folder()).string();
    fs::create_directories(dir + "/target");
    const uid_t me = ::geteuid();
    // followed is false only when the folder is both sticky and writable by everyone, and the link
    // belongs to neither the runner nor the folder's owner. For example, 01775 is not writable by
    // others, so another user's link there is followed.
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool followed;
    } cases[] = {
        {"the runner's link", 01777, 65534, me, true},
        {"the folder owner's link", 01777, 65534, 65534, true},
        {"another user's link", 01777, me, 65534, false},
        {"a uid's link without an account", 01777, me, 4321, false},
        {"another user's link, not sticky", 0777, me, 65534, true},
        {"another user's link, sticky but not writable by everyone", 01775, me, 65534, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, shared1, shared2 and so on, so links from earlier cases
        // cannot get in the way.
        const std::string folder = dir + "/shared" + std::to_string(++n);
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        fs::create_directory_symlink(dir + "/target", folder + "/link");
        // lchown changes the owner of the link itself, not of the target folder.
        ASSERT_EQ(::lchown((folder + "/link").c_str(), c.linkOwner, c.linkOwner), 0);
        platform::UniqueFd fd;
        std::vector<platform::WayStep> way;
        const int err = platform::openFolderWay(folder + "/link", fd, way);
        // A refused link gives kUnfollowedLink and no descriptor, yet the way still ends at the
        // link, so way.back() names it.
        EXPECT_EQ(err, c.followed ? 0 : platform::kUnfollowedLink);
        EXPECT_EQ(bool(fd), c.followed);
        ASSERT_FALSE(way.empty());
        EXPECT_EQ(way.back().path, c.followed ? dir + "/target" : folder + "/link");
    }
}

// Standard error is discarded, and only a zero status from std::system counts. A command that is
// missing also gives false.
bool run(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// As root, each folder and file is judged as it was opened, its ACL read from it, and one that
// another user can change is refused naming it, its owner or the ACL entry, and whom to run as.
TEST(RootTrust, AsRootWhatAnotherUserCanChangeIsRefusedByName) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a file to another user";
    const testing_support::TempDir temp("roottrust_test");
    const std::string dir = fs::canonical(temp.folder()).string();
    fs::create_directories(dir + "/user/site");
    fs::create_directories(dir + "/acl/site");
    // The call here doubles as a probe: if it fails, there is no setfacl or the file system takes
    // no ACLs, and the test is skipped.
    if (!run("setfacl -m u:nobody:rwx " + dir + "/acl"))
        GTEST_SKIP() << "no setfacl, or no ACLs on " << dir;
    const std::string advice = "; run Turnvale from the crontab of the user who owns it";
    const std::string rootsAdvice =
        "; make it root's alone, or run Turnvale from the crontab of the user who may change it";
    // Only dir/user is handed to uid 65534, whom the messages name nobody. Its site stays root's
    // but is still refused, because the way passes through the user's folder.
    ASSERT_EQ(::chown((dir + "/user").c_str(), 65534, 65534), 0);
    platform::UniqueFd fd;
    std::string why;
    // A refusal gives EPERM and an empty fd. why names the first untrusted folder, its owner, and
    // the crontab to run from.
    EXPECT_EQ(platform::openRootsFolder(dir + "/user/site", fd, why), EPERM);
    EXPECT_FALSE(fd);
    EXPECT_EQ(why, "the folder " + dir + "/user, owned by nobody" + advice + " (crontab -u nobody)");
    // The ACL folder stays root's, so the message names the ACL entry and uses the advice for
    // root's own entries.
    EXPECT_EQ(platform::openRootsFolder(dir + "/acl/site", fd, why), EPERM);
    EXPECT_EQ(why, "the folder " + dir +
                       "/acl, owned by root, can be changed by the user nobody through its ACL "
                       "entry user:nobody:rwx" + rootsAdvice);
    // dir and the folders above it pass, so fd is left open for rootsEntryProblem below.
    ASSERT_EQ(platform::openRootsFolder(dir, fd, why), 0);
    ASSERT_TRUE(fd);

    // The file is written first and its mode set afterwards, so the umask applied on creation does
    // not decide the mode under test.
    const auto make = [&](const std::string& name, mode_t mode) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << "x";
        ::chmod(path.c_str(), mode);
        return path;
    };
    const struct {
        const char* what;
        // arrange builds what the case needs in dir and returns the name, relative to dir, to
        // check.
        std::function<std::string()> arrange; // the name made in dir, given the path
        platform::OneName oneName;
        platform::Depth depth;
        // Text expected after "the file <path>". The Tree case has its own expected text, built in
        // the loop.
        std::string problem; // after "the file <path>"; "" for none
    } cases[] = {
        {"root's file", [&] { make("own.ini", 0644); return "own.ini"; }, platform::OneName::Any,
         platform::Depth::Itself, ""},
        {"a missing file", [&] { return "missing.ini"; }, platform::OneName::Any,
         platform::Depth::Itself, ""},
        {"another user's file",
         [&] {
             ::chown(make("nobody.ini", 0644).c_str(), 65534, 65534);
             return "nobody.ini";
         },
         platform::OneName::Any, platform::Depth::Itself,
         ", owned by nobody" + advice + " (crontab -u nobody)"},
        {"a file of a uid without an account",
         [&] {
             ::chown(make("uid.ini", 0600).c_str(), 4321, 4321);
             return "uid.ini";
         },
         platform::OneName::Any, platform::Depth::Itself,
         ", owned by 4321" + advice + " (crontab -u 4321)"},
        {"root's file writable by everyone", [&] { make("all.ini", 0666); return "all.ini"; },
         platform::OneName::Any, platform::Depth::Itself,
         ", owned by root, can be changed by every user" + rootsAdvice},
        {"root's file that a group may write through its ACL",
         [&] {
             // setfacl also raises the mask, so the group entry can write; the message shows the
             // entry as group:nogroup:rw-.
             run("setfacl -m g:nogroup:rw " + make("acl.ini", 0644));
             return "acl.ini";
         },
         platform::OneName::Any, platform::Depth::Itself,
         ", owned by root, can be changed by the members of the group nogroup through its ACL "
         "entry group:nogroup:rw-" +
             rootsAdvice},
        {"root's file with a second name, written in place",
         [&] {
             // The second name makes the link count 2, which OneName::Required refuses, since the
             // file could be changed through that other name.
             fs::create_hard_link(make("lock", 0644), dir + "/second");
             return "lock";
         },
         platform::OneName::Required, platform::Depth::Itself,
         " has another name, through which it could be changed"},
        {"a file of another user deep in a folder of root's",
         [&] {
             fs::create_directories(dir + "/builds/deep");
             ::chown(make("builds/deep/record", 0644).c_str(), 65534, 65534);
             // The name checked is the folder builds. With Depth::Tree the check goes down into it
             // and reports the other user's file two levels below.
             return "builds";
         },
         platform::OneName::Any, platform::Depth::Tree, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.arrange();
        // fd holds dir and name is looked up in it; the full path is passed only so messages can
        // name the entry.
        const std::string problem =
            platform::rootsEntryProblem(fd.get(), name, dir + "/" + name, c.oneName, c.depth);
        // The Tree case's problem names the nested file rather than the name checked, so its
        // expected text is built here.
        if (c.depth == platform::Depth::Tree)
            EXPECT_EQ(problem, "the file " + dir + "/builds/deep/record, owned by nobody" +
                                   advice + " (crontab -u nobody)");
        else
            EXPECT_EQ(problem, c.problem.empty() ? "" : "the file " + dir + "/" + name + c.problem);
    }
}

} // namespace
