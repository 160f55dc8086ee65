/*
 * Tests the platform file layer: listing files by mask and in name order, telling whether a folder
 * holds files, comparing paths for file identity, reading with a size limit, and writing or
 * copying by replacing a file through a temporary one. Each test builds its own scratch folder,
 * fills it with files, links, FIFOs and folders, runs the platform calls, checks results, modes
 * and leftovers, and then removes the folder. Some tests install a RecordedCalls object with
 * UseFileSystemCalls for a scope. They use it to inject a failing call, to watch the order of
 * fsync and rename, or to change the tree while a write is in progress. Checks that depend on the
 * umask run in a forked child or through helpers, so the umask of the whole process is not changed
 * while other threads run.
 */
#include "platform/fileops.h"
#include "platform/tests/recordedcalls.h"
#include "platform/tests/umaskmodes.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The folder name joins the process id and the current test name, so concurrent test processes and
// different tests never share a folder. Anything left from an earlier run with the same pid and
// name is removed first, so each test starts with an empty folder.
fs::path tempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = fs::temp_directory_path() /
               ("fileops_test_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Binary mode with truncation keeps embedded NUL and CR LF bytes exactly as given and replaces any
// old content, which ReadFile relies on.
void writeBytes(const fs::path& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
}

using Names = std::vector<std::string>;

TEST(FileOps, ListFilesOrderAndMasks) {
    const auto dir = tempFolder();
    // Each file holds one byte. The names mix upper and lower case, short and long extensions, a
    // dot-file, a name with no extension and a near miss, "g.jpgx".
    for (const char* name : {"b.JPG", "a.jpg", "B.jpg", "C.jpeg", "c.tiff", "d.tif", "e.txt",
                             ".hidden.jpg", "noext", "f.JPE", "g.jpgx"})
        writeBytes(dir / name, "x");
    // A folder whose name matches *.jpg shows that folders are never listed, even when the mask
    // matches.
    fs::create_directory(dir / "folder.jpg");
    // Both links are named *.jpg, so the mask alone cannot tell them apart; only what they lead to
    // decides.
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");         // a link to a file counts
    fs::create_symlink(dir / "folder.jpg", dir / "dirlink.jpg"); // a link to a folder does not

    // The expected list is exact and ordered. Letters are compared case-blind first, so "a.jpg"
    // comes before "B.jpg". "B.jpg" and "b.JPG" both lower to "b.jpg", so raw bytes break the tie:
    // 'B' is 0x42 and 'b' is 0x62, which puts "B.jpg" first.
    struct Case {
        const char* what;
        Names masks;
        Names expected;
    } cases[] = {
        {"no mask: every regular file, no dot-files, case-blind order, bytes break ties",
         {},
         {"a.jpg", "B.jpg", "b.JPG", "C.jpeg", "c.tiff", "d.tif", "e.txt", "f.JPE", "g.jpgx",
          "link.jpg", "noext"}},
        {"*.jpg: case ignored, three-letter extension matches a longer one",
         {"*.jpg"},
         {"a.jpg", "B.jpg", "b.JPG", "g.jpgx", "link.jpg"}},
        {"*.jpe also matches .jpeg", {"*.jpe"}, {"C.jpeg", "f.JPE"}},
        {"*.tif also matches .tiff", {"*.TIF"}, {"c.tiff", "d.tif"}},
        {"two masks", {"*.txt", "*.jpe"}, {"C.jpeg", "e.txt", "f.JPE"}},
        {"a mask with no match", {"*.png"}, {}},
        {"every name",
         {"*"},
         {"a.jpg", "B.jpg", "b.JPG", "C.jpeg", "c.tiff", "d.tif", "e.txt", "f.JPE", "g.jpgx",
          "link.jpg", "noext"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::listFiles(dir, c.masks), c.expected) << c.what;
    // A missing folder must give an empty list; an exception here would fail the test.
    EXPECT_EQ(platform::listFiles(dir / "missing"), Names{});
    fs::remove_all(dir);
}

// A folder holds files exactly when listFiles lists one.
TEST(FileOps, HoldsFilesWhereListFilesListsOne) {
    const auto dir = tempFolder();
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        bool holds;
    } cases[] = {
        {"empty", [](const fs::path&) {}, false},
        {"a dot-file, a folder and a link to it",
         [](const fs::path& d) {
             writeBytes(d / ".hidden", "x");
             fs::create_directory(d / "folder");
             fs::create_symlink(d / "folder", d / "dirlink");
         },
         false},
        {"a link to a file",
         [&](const fs::path& d) { fs::create_symlink(dir / "file", d / "link"); }, true},
        {"a file among folders",
         [](const fs::path& d) {
             fs::create_directory(d / "a");
             writeBytes(d / "b", "x");
             fs::create_directory(d / "c");
         },
         true},
    };
    // This file is created before the loop because the link case points at it. It lives outside
    // "folder", so the per-case reset does not remove it.
    writeBytes(dir / "file", "x");
    for (const auto& c : cases) {
        const fs::path folder = dir / "folder";
        // The subfolder is removed and recreated for each case, so no case sees what an earlier
        // one made.
        fs::remove_all(folder);
        fs::create_directory(folder);
        c.make(folder);
        EXPECT_EQ(platform::holdsFiles(folder), c.holds) << c.what;
        EXPECT_EQ(platform::holdsFiles(folder), !platform::listFiles(folder).empty()) << c.what;
    }
    // A folder that does not exist holds no files, and holdsFiles must not throw for it.
    EXPECT_FALSE(platform::holdsFiles(dir / "missing"));
    fs::remove_all(dir);
}

TEST(FileOps, LessFileName) {
    // lessFileName compares lowered names first, so "a" comes before "B" even though 'B' comes
    // before 'a' as raw bytes.
    EXPECT_TRUE(platform::lessFileName("a", "B"));
    EXPECT_FALSE(platform::lessFileName("B", "a"));
    // "B" and "b" are equal once lowered, so the raw bytes decide and the upper case letter comes
    // first; this keeps the order strict and total.
    EXPECT_TRUE(platform::lessFileName("B", "b"));
    EXPECT_FALSE(platform::lessFileName("b", "B"));
    EXPECT_FALSE(platform::lessFileName("a", "a"));
    EXPECT_TRUE(platform::lessFileName("a", "ab"));
    EXPECT_FALSE(platform::lessFileName("ab", "A"));
    EXPECT_TRUE(platform::lessFileName("_", "Z")); // lowered, "_" comes before the letters
    // A byte above 0x7F must sort after '_' (0x5F). That holds only if bytes are compared as
    // unsigned values.
    EXPECT_TRUE(platform::lessFileName("_", "\xe9"));
    // There is no numeric ordering of digits: after the shared "photo1", '0' meets '2', so
    // "Photo10.jpg" comes first.
    EXPECT_TRUE(platform::lessFileName("Photo10.jpg", "photo2.jpg"));
}

TEST(FileOps, SameFileTable) {
    const auto dir = tempFolder();
    writeBytes(dir / "a", "same");
    writeBytes(dir / "copy", "same");
    fs::create_hard_link(dir / "a", dir / "hard");
    fs::create_symlink(dir / "a", dir / "soft");
    fs::create_directory(dir / "sub");
    struct Case {
        const char* what;
        fs::path a, b;
        bool same;
    } cases[] = {
        {"same text", dir / "a", dir / "a", true},
        {"other text, same file", dir / "a", dir / "sub" / ".." / "a", true},
        {"hard link", dir / "a", dir / "hard", true},
        {"symbolic link", dir / "soft", dir / "a", true},
        {"equal content, other file", dir / "a", dir / "copy", false},
        {"missing file", dir / "a", dir / "missing", false},
        {"both missing", dir / "missing", dir / "missing", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::sameFile(c.a, c.b), c.same) << c.what;
    fs::remove_all(dir);
}

TEST(FileOps, ACopyOntoItselfRaisesAndKeepsTheFile) {
    const auto dir = tempFolder();
    writeBytes(dir / "a", "precious");
    fs::create_hard_link(dir / "a", dir / "hard");
    fs::create_symlink(dir / "a", dir / "soft");
    // Each target reaches the same file in a different way. The copy must be refused before the
    // target is truncated, because truncating would destroy the source.
    for (const fs::path& target : {dir / "a", dir / "hard", dir / "soft", dir / "." / "a"}) {
        EXPECT_THROW(platform::copyFile(dir / "a", target, platform::AtLink::ReplaceTarget),
                     platform::FileError)
            << target;
        EXPECT_EQ(testing_support::readText(dir / "a"), "precious") << target;
    }
    // Only the three names remain, so no temporary file from the refused copies is left behind.
    EXPECT_EQ(platform::listFiles(dir), (Names{"a", "hard", "soft"}));
    fs::remove_all(dir);
}

TEST(FileOps, ACopyKeepsTheSourceMode) {
    const auto dir = tempFolder();
    writeBytes(dir / "src", "data");
    ::chmod((dir / "src").c_str(), 0751);
    writeBytes(dir / "dst", "old");
    platform::copyFile(dir / "src", dir / "dst", platform::AtLink::ReplaceTarget);
    EXPECT_EQ(testing_support::readText(dir / "dst"), "data");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    platform::copyFile(dir / "src", dir / "new", platform::AtLink::ReplaceTarget);
    EXPECT_EQ(testing_support::readText(dir / "new"), "data");
    // A copy from a missing source must fail before it creates any target file.
    EXPECT_THROW(platform::copyFile(dir / "missing", dir / "x", platform::AtLink::ReplaceTarget),
                 platform::FileError);
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_THROW(
        platform::copyFile(dir / "src", dir / "nofolder" / "x", platform::AtLink::ReplaceTarget),
        platform::FileError);
    EXPECT_EQ(platform::listFiles(dir), (Names{"dst", "new", "src"}));
    fs::remove_all(dir);
}

// Runs work in a child process under umask mask (the umask is the whole process's, and tests
// may run threads); true when work finished without an exception.
bool underUmask(mode_t mask, const std::function<void()>& work) {
    // The umask belongs to the whole process, so it is changed only in the forked child. The child
    // runs the work and reports success through its exit code. _exit keeps the child from running
    // exit handlers it inherited from the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::umask(mask);
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    // Success needs all of these: the fork succeeded, the wait found this child, and the child
    // exited normally with status 0. A child killed by a signal, or one that threw, counts as a
    // failure.
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

mode_t modeOf(const fs::path& file) {
    struct stat st {};
    // lstat reads the entry itself, so a path left as a symlink does not report its target's mode.
    // On failure the function returns 07777, which can never equal an expected mode, because
    // expected modes have no special bits.
    return ::lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
}

// A copy takes the source's permission bits under the umask, as cp does without --preserve:
// never setuid, setgid or sticky, never more than the umask lets through, whether it is new,
// replaces a file or is the temporary copy a publish renames into place.
TEST(FileOps, CopiesTakeThePermissionBitsUnderTheUmaskAndNoSpecialBits) {
    const auto dir = tempFolder();
    // The source modes include setuid (04755), setgid (02755), sticky (01777) and all three
    // together (06777), so the test can show that special bits are always dropped.
    for (const mode_t source : {0666, 04755, 02755, 0600, 01777, 06777}) {
        for (const mode_t mask : {022, 077}) {
            SCOPED_TRACE(::testing::Message()
                         << std::oct << "source 0" << source << " umask 0" << mask);
            const fs::path work = dir / "work";
            fs::remove_all(work);
            fs::create_directories(work / "live");
            writeBytes(work / "source", "bytes");
            ASSERT_EQ(::chmod((work / "source").c_str(), source), 0);
            writeBytes(work / "old", "old");
            ASSERT_EQ(::chmod((work / "old").c_str(), 0644), 0);
            // The link leads to a missing file. Copying with ReplaceLink must replace the link
            // itself and not create "elsewhere".
            fs::create_symlink(work / "elsewhere", work / "link");
            ASSERT_TRUE(underUmask(mask, [&] {
                platform::copyFile(work / "source", work / "new", platform::AtLink::ReplaceTarget);
                platform::copyFile(work / "source", work / "old", platform::AtLink::ReplaceTarget);
                platform::copyFile(work / "source", work / "link", platform::AtLink::ReplaceLink);
                platform::UniqueFd in;
                platform::UniqueFd live;
                struct stat st {};
                platform::Made staged;
                // These calls repeat the publish path by hand. Open the source and fill st, open
                // the live folder, copy into a temporary file named with ".ours-" and ".tmp" and
                // flushed before returning, then rename that file to "staged". A return of 0 means
                // success for each call.
                ASSERT_EQ(platform::openRegular(AT_FDCWD, (work / "source").c_str(), in, &st), 0);
                ASSERT_EQ(platform::openFolder(AT_FDCWD, (work / "live").c_str(), live), 0);
                ASSERT_EQ(platform::copyToTemporary(in.get(), st, live.get(), {".ours-", ".tmp"},
                                                    platform::Flush::Wait, staged),
                          0);
                ASSERT_EQ(platform::renameFile(live.get(), staged.name.c_str(), live.get(),
                                               "staged"),
                          0);
            }));
            // Worked example: source 06777 under umask 077 gives 06777 & 0777 = 0777, then 0777 &
            // ~077 = 0700. Source 04755 under 022 gives 0755.
            const mode_t expected = source & 0777 & ~mask;
            for (const char* copy : {"new", "old", "link", "live/staged"}) {
                EXPECT_EQ(modeOf(work / copy), expected) << copy;
                EXPECT_EQ(testing_support::readText(work / copy), "bytes") << copy;
            }
            // Copying only reads the source, so its mode, special bits included, must stay as
            // chmod set it.
            EXPECT_EQ(modeOf(work / "source"), source) << "the source keeps its mode";
        }
    }
    fs::remove_all(dir);
}

// Only a regular file is replaced: a FIFO, a device, a folder, or a link to one of them, is
// refused with a message naming it, and left as it was.
TEST(FileOps, WritesReplaceOnlyRegularFiles) {
    const auto dir = tempFolder();
    writeBytes(dir / "source", "copied");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_directory(dir / "folder");
    writeBytes(dir / "folder" / "inside", "keep");
    // Creating a device node usually needs root. When mknod fails, the device case is left out
    // instead of failing the test.
    const bool device = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    fs::create_symlink(dir / "fifo", dir / "to-fifo");
    fs::create_symlink(dir / "folder", dir / "to-folder");

    // named is the path the message must show. For a link this is the special file it leads to,
    // not the link.
    struct Case {
        const char* target;
        const char* named;
        // Whether the target itself is the special file, not a link that replacing writes
        // replace.
        bool special;
    };
    std::vector<Case> cases = {{"fifo", "fifo", true},
                               {"folder", "folder", true},
                               {"to-fifo", "fifo", false},
                               {"to-folder", "folder", false}};
    if (device)
        cases.push_back({"null", "null", true});
    else
        std::fprintf(stderr, "no device node case: mknod needs root\n");

    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> writes = {
        {"write, replacing a target",
         [](const fs::path& t) { platform::writeFile(t, "new", platform::AtLink::ReplaceTarget); }},
        {"copy, replacing a target",
         [&](const fs::path& t) {
             platform::copyFile(dir / "source", t, platform::AtLink::ReplaceTarget);
         }},
        {"write, replacing a link",
         [](const fs::path& t) { platform::writeFile(t, "new", platform::AtLink::ReplaceLink); }},
        {"copy, replacing a link",
         [&](const fs::path& t) {
             platform::copyFile(dir / "source", t, platform::AtLink::ReplaceLink);
         }},
    };
    for (const auto& [name, write] : writes) {
        // Writes that replace links try only the special files themselves. A link to a special
        // file would be replaced as a link, which ReplacingWritesReplaceALinkAndLeaveItsTarget
        // covers.
        const bool replacesLinks = std::string(name).find("a link") != std::string::npos;
        for (const Case& c : cases) {
            if (replacesLinks && !c.special)
                continue;
            SCOPED_TRACE(std::string(name) + " on " + c.target);
            try {
                // Reaching the next line means the write replaced a special file, which counts as
                // a failure.
                write(dir / c.target);
                ADD_FAILURE() << "replaced";
            } catch (const platform::FileError& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot write " + (dir / c.named).string() +
                                                     ": it is not a regular file");
            }
        }
    }
    struct stat st {};
    EXPECT_TRUE(::lstat((dir / "fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(!device || (::lstat((dir / "null").c_str(), &st) == 0 && S_ISCHR(st.st_mode)));
    EXPECT_EQ(testing_support::readText(dir / "folder" / "inside"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "to-fifo"));
    EXPECT_TRUE(fs::is_symlink(dir / "to-folder"));
    // The expected count is source, fifo, folder, to-fifo and to-folder, plus null when the device
    // exists. Any extra entry would be a temporary file left behind by a refused write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), device ? 6 : 5)
        << "no temporary file is left";
    fs::remove_all(dir);
}

TEST(FileOps, AFileRewrittenKeepsItsMode) {
    const auto dir = tempFolder();
    writeBytes(dir / "a", "old");
    ::chmod((dir / "a").c_str(), 0640);
    // An existing file keeps its own mode, 0640, when it is rewritten; the umask does not apply to
    // it.
    platform::writeFile(dir / "a", "new content", platform::AtLink::ReplaceTarget);
    EXPECT_EQ(testing_support::readText(dir / "a"), "new content");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // The umask is set to 022 only for the new file and restored right after. A new file gets 0666
    // & ~022 = 0644.
    const mode_t mask = ::umask(022);
    platform::writeFile(dir / "fresh", "x", platform::AtLink::ReplaceTarget);
    ::umask(mask);
    ASSERT_EQ(::stat((dir / "fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    fs::remove_all(dir);
}

TEST(FileOps, AWriteThroughALinkKeepsTheLink) {
    const auto dir = tempFolder();
    writeBytes(dir / "real", "old");
    fs::create_symlink("real", dir / "link");
    // With ReplaceTarget the relative link "real" is followed from the link's folder. The content
    // goes to that file and the link stays a link.
    platform::writeFile(dir / "link", "new", platform::AtLink::ReplaceTarget);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(testing_support::readText(dir / "real"), "new");
    // A link that leads nowhere is refused, and stays.
    fs::create_symlink("loop", dir / "loop");
    EXPECT_THROW(platform::writeFile(dir / "loop", "new", platform::AtLink::ReplaceTarget),
                 platform::FileError);
    EXPECT_TRUE(fs::is_symlink(dir / "loop"));
    fs::remove_all(dir);
}

// A write works relative to its folder, opened once: a link swapped in for the folder while
// the file is written redirects nothing.
TEST(FileOps, AWriteStaysInTheFolderItOpened) {
    const auto dir = tempFolder();
    fs::create_directories(dir / "site");
    fs::create_directories(dir / "outside");
    writeBytes(dir / "site" / "page", "old");
    testing_support::RecordedCalls calls;
    bool swapped = false;
    // On the first open whose path contains "/.page.", which the test takes to be the temporary
    // file for page, "site" is moved away and replaced by a link to "outside". A write that looked
    // the folder up again by path would then land in "outside".
    calls.onCall = [&](const testing_support::RecordedCalls::Call& call) {
        if (swapped || call.name != "open" || call.path.find("/.page.") == std::string::npos)
            return;
        fs::rename(dir / "site", dir / "moved");
        fs::create_directory_symlink(dir / "outside", dir / "site");
        swapped = true;
    };
    {
        // UseFileSystemCalls routes the platform calls through calls only while this block runs.
        // The braces end it before the checks below read files.
        const platform::UseFileSystemCalls use(calls);
        platform::writeFile(dir / "site" / "page", "new", platform::AtLink::ReplaceLink);
    }
    EXPECT_TRUE(swapped);
    EXPECT_EQ(testing_support::readText(dir / "moved" / "page"), "new");
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    fs::remove_all(dir);
}

TEST(FileOps, ReplacingWritesReplaceALinkAndLeaveItsTarget) {
    const auto dir = tempFolder();
    writeBytes(dir / "outside", "keep");
    writeBytes(dir / "source", "copied");
    fs::create_symlink(dir / "outside", dir / "page");
    fs::create_symlink(dir / "outside", dir / "copy");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // ReplaceLink puts a regular file where each link was. The file "outside" behind two of the
    // links keeps "keep", and the dangling link is replaced without creating "nowhere".
    platform::writeFile(dir / "page", "new", platform::AtLink::ReplaceLink);
    platform::copyFile(dir / "source", dir / "copy", platform::AtLink::ReplaceLink);
    platform::writeFile(dir / "dangling", "new", platform::AtLink::ReplaceLink);
    EXPECT_EQ(testing_support::readText(dir / "outside"), "keep");
    for (const char* name : {"page", "copy", "dangling"})
        EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(testing_support::readText(dir / "page"), "new");
    EXPECT_EQ(testing_support::readText(dir / "copy"), "copied");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    fs::remove_all(dir);
}

TEST(FileOps, StaysInsideFollowsTheLinksOfTheFolders) {
    const auto dir = tempFolder();
    fs::create_directories(dir / "site/sub");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", dir / "site/out");
    fs::create_symlink(dir / "site/sub", dir / "site/in");
    fs::create_symlink(dir / "site", dir / "alias");
    const fs::path site = dir / "site";
    // Links are followed before ".." is applied. "out/../a.gif" goes through "out" to "elsewhere"
    // and then up to dir, so it is outside, even though read as text it would mean site/a.gif.
    // Missing parts such as "new/deeper" still count as inside. "sitex" checks that paths are
    // matched by whole components, not by text prefix.
    const std::vector<std::pair<fs::path, bool>> cases = {
        {site / "a.html", true},         {site / "sub/a.gif", true},
        {site / "new/deeper/a.gif", true}, {site / "in/a.gif", true},
        {site / "out/a.gif", false},     {site / "out/../a.gif", false},
        {site / "../a.gif", false},      {dir / "alias/a.gif", true},
        {dir / "sitex/a.gif", false},
    };
    for (const auto& [path, inside] : cases)
        EXPECT_EQ(platform::staysInside(site, path), inside) << path;
    // The site itself may be given through a link and with a trailing slash, and a path given
    // directly under "site" still counts as inside.
    EXPECT_TRUE(platform::staysInside(dir / "alias/", site / "a.gif"));
    fs::remove_all(dir);
}

TEST(FileOps, AFailedWriteLeavesTheOldFile) {
    const auto dir = tempFolder();
    writeBytes(dir / "notafolder", "keep");
    // The parent here is a regular file, so the file cannot be created. The failure must leave
    // that regular file as it was.
    EXPECT_THROW(
        platform::writeFile(dir / "notafolder" / "a", "x", platform::AtLink::ReplaceTarget),
        platform::FileError);
    fs::create_directory(dir / "folder");
    writeBytes(dir / "folder" / "inside", "keep");
    EXPECT_THROW(platform::writeFile(dir / "folder", "x", platform::AtLink::ReplaceTarget),
                 platform::FileError);
    EXPECT_EQ(testing_support::readText(dir / "folder" / "inside"), "keep");
    EXPECT_EQ(testing_support::readText(dir / "notafolder"), "keep");
    EXPECT_EQ(platform::listFiles(dir), (Names{"notafolder"}));
    fs::remove_all(dir);
}

TEST(FileOps, ReadFile) {
    const auto dir = tempFolder();
    writeBytes(dir / "a", std::string("a\0b\r\n", 5));
    // A limit equal to the size is allowed, and NUL and CR LF bytes come back as they are.
    EXPECT_EQ(platform::readFile(dir / "a", 5), std::string("a\0b\r\n", 5));
    EXPECT_THROW(platform::readFile(dir / "missing", 5), platform::FileError);
    EXPECT_THROW(platform::readFile(dir, 5), platform::FileError);
    fs::remove_all(dir);
}

// Each reason a read fails reads as itself: a file over the reader's limit names the limit, a
// FIFO is no regular file, and an EINVAL of the system is the system's text.
TEST(FileOps, AReadThatFailsSaysWhy) {
    const auto dir = tempFolder();
    const fs::path huge = dir / "huge";
    writeBytes(huge, "x");
    // A sparse file of 10 << 40 bytes is far over any limit without using disk space. The limit 16
    // << 20 = 16777216 bytes must read as "16 MB", while a limit of 99 is shown in bytes.
    fs::resize_file(huge, std::uintmax_t(10) << 40); // 10 TB, sparse
    writeBytes(dir / "small", std::string(100, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        fs::path file;
        std::size_t limit;
        const char* failing;
        std::string why;
    } cases[] = {
        {huge, std::size_t(16) << 20, "", "it is larger than 16 MB"},
        {huge, std::size_t(256) << 20, "", "it is larger than 256 MB"},
        {dir / "small", 99, "", "it is larger than 99 bytes"},
        {dir / "fifo", 100, "", "it is not a regular file"},
        {dir / "small", 100, "open", std::strerror(EINVAL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        testing_support::RecordedCalls calls;
        // Where failing names a call, that call fails with EINVAL, and the message must carry
        // strerror(EINVAL) rather than a size or type reason.
        calls.failing = c.failing;
        calls.failErrno = EINVAL;
        const platform::UseFileSystemCalls use(calls);
        try {
            platform::readFile(c.file, c.limit);
            ADD_FAILURE() << "read";
        } catch (const platform::FileError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read " + c.file.string() + ": " + c.why);
        }
    }
    // At exactly 100 bytes with a limit of 100 the read succeeds, so the limit is inclusive.
    EXPECT_EQ(platform::readFile(dir / "small", 100).size(), 100u);
    fs::remove_all(dir);
}

// Each way of replacing a file syncs the temporary file, renames it over the target and then
// syncs the folder, so that a crash cannot lose the rename while later state survives.
TEST(FileOps, ReplacingSyncsTheFileThenRenamesThenSyncsTheFolder) {
    const auto dir = tempFolder();
    writeBytes(dir / "source", "source");
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> writes = {
        {"write, replacing a target",
         [](const fs::path& t) { platform::writeFile(t, "new", platform::AtLink::ReplaceTarget); }},
        {"write, replacing a link",
         [](const fs::path& t) { platform::writeFile(t, "new", platform::AtLink::ReplaceLink); }},
        {"copy, replacing a target",
         [&](const fs::path& t) {
             platform::copyFile(dir / "source", t, platform::AtLink::ReplaceTarget);
         }},
        {"copy, replacing a link",
         [&](const fs::path& t) {
             platform::copyFile(dir / "source", t, platform::AtLink::ReplaceLink);
         }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        writeBytes(dir / "target", "old");
        testing_support::RecordedCalls calls;
        {
            platform::UseFileSystemCalls use(calls);
            write(dir / "target");
        }
        // Exactly three steps are expected: an fsync of the temporary file, a rename of that same
        // path onto the target, and then an fsync of the folder. The path check ties the sync to
        // the file that is renamed.
        const auto steps = calls.only({"fsync", "rename"});
        ASSERT_EQ(steps.size(), 3u);
        EXPECT_EQ(steps[0].path, steps[1].path) << "the temporary file is synced";
        EXPECT_EQ(steps[1].name, "rename");
        EXPECT_EQ(steps[1].to, (dir / "target").string());
        EXPECT_EQ(steps[2].path, dir.string()) << "the folder is synced after the rename";
    }
    fs::remove_all(dir);
}

// A failing call is reported with its own error, not with whatever errno held before it, and
// leaves the old file whole and no temporary file behind.
TEST(FileOps, AFailedWriteNamesTheErrorOfTheCallThatFailed) {
    const auto dir = tempFolder();
    const struct {
        const char* call;
        int err;
    } cases[] = {{"fsync", ENOSPC}, {"close", EIO}, {"rename", EACCES}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        writeBytes(dir / "target", "old");
        testing_support::RecordedCalls calls;
        calls.failing = c.call;
        calls.failErrno = c.err;
        std::string message;
        {
            platform::UseFileSystemCalls use(calls);
            // errno is cleared first, so a message built from errno after cleanup, rather than
            // from the failing call, would not match.
            errno = 0;
            try {
                platform::writeFile(dir / "target", "new", platform::AtLink::ReplaceTarget);
            } catch (const platform::FileError& e) {
                message = e.what();
            }
        }
        EXPECT_EQ(message,
                  "Cannot write " + (dir / "target").string() + ": " + std::strerror(c.err));
        EXPECT_EQ(testing_support::readText(dir / "target"), "old");
        // Only "target" is left in the folder, so the failed write removed its temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }

    // A source that is no regular file names that, whatever errno held before.
    errno = ENOENT;
    try {
        platform::copyFile("/dev/null", dir / "copy", platform::AtLink::ReplaceTarget);
        ADD_FAILURE() << "copied a device";
    } catch (const platform::FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read /dev/null: it is not a regular file");
    }
    fs::remove_all(dir);
}

// Writers on many threads at once: every new file gets the mode the umask gives, every new
// folder too, and the process's umask is never changed on the way.
TEST(FileOps, WritesFromManyThreadsKeepTheUmask) {
    const auto dir = tempFolder();
    // Eight threads each make their own subfolder, writes and copies at the same time. Each thread
    // leaves 40 pages, 40 thumbnails and one source, so 81 files.
    testing_support::writeOnThreadsUnderUmask022(8, [&dir](int t) {
        const fs::path sub = dir / ("t" + std::to_string(t));
        fs::create_directories(sub / "thumbs");
        for (int i = 0; i < 40; ++i) {
            platform::writeFile(sub / ("page" + std::to_string(i) + ".html"), "page",
                                platform::AtLink::ReplaceTarget);
            writeBytes(sub / "source", "photo");
            platform::copyFile(sub / "source", sub / "thumbs" / std::to_string(i),
                               platform::AtLink::ReplaceTarget);
        }
    });
    std::vector<fs::path> files;
    ASSERT_NO_FATAL_FAILURE(testing_support::expectUmask022Modes(dir, files));
    // 8 threads times 81 files each gives 648 files that expectUmask022Modes collected and
    // checked.
    EXPECT_EQ(files.size(), 8u * 81);
    fs::remove_all(dir);
}

} // namespace
