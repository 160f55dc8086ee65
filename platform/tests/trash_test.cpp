/*
 * Tests for platform::moveToTrash and platform::homeTrash. Each test makes its own scratch folder,
 * moves items into a Trash folder inside it, and then checks three things: what lands under
 * files/, the .trashinfo written under info/ (through checkInfo), and the errors raised. The
 * cross-file-system branch is tested in two ways: by really moving out of /dev/shm, and by a
 * RecordedCalls fake whose rename fails with EXDEV, which also records the order of the fsync
 * calls. Tests that change the working folder or the environment set it back.
 */
#include "platform/trash.h"

#include "platform/fileops.h"
#include "platform/tests/recordedcalls.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The folder name carries the process id and the test name, so concurrent test processes and
// different tests never share a folder. Whatever a previous run left there is removed first. The
// base parameter lets the /dev/shm tests put the source on another file system.
fs::path tempFolder(const fs::path& base = fs::temp_directory_path()) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = base / ("trash_test_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// trunc makes a second write replace the content rather than append to it, and binary writes the
// bytes unchanged.
void writeBytes(const fs::path& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
}

// Checks a .trashinfo against the trash format and returns its Path value.
std::string checkInfo(const fs::path& infoFile) {
    const std::string text = testing_support::readText(infoFile);
    std::smatch m;
    // The regex accepts exactly three newline-terminated lines. The Path value must start with
    // "/", and the date has no time zone.
    const std::regex form("\\[Trash Info\\]\nPath=(/[^\n]*)\nDeletionDate=(\\d{4})-(\\d{2})-"
                          "(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})\n");
    EXPECT_TRUE(std::regex_match(text, m, form)) << text;
    // When the match fails, m is empty, so an empty string is returned instead of reading groups
    // that were never captured.
    if (m.empty())
        return {};
    // Local time, within a minute of now.
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0, so a month written as 12 becomes 11.
    tm.tm_year = std::stoi(m[2]) - 1900;
    tm.tm_mon = std::stoi(m[3]) - 1;
    tm.tm_mday = std::stoi(m[4]);
    tm.tm_hour = std::stoi(m[5]);
    tm.tm_min = std::stoi(m[6]);
    tm.tm_sec = std::stoi(m[7]);
    // A value of -1 lets mktime choose whether daylight saving applies, so a stamp written in
    // summer time does not come out an hour off.
    tm.tm_isdst = -1;
    EXPECT_LT(std::abs(std::difftime(std::time(nullptr), std::mktime(&tm))), 60.0) << text;
    return m[1];
}

TEST(Trash, FileGoesToFilesWithInfo) {
    const auto dir = tempFolder();
    const fs::path trash = dir / "Trash";
    writeBytes(dir / "photo.jpg", "jpeg");
    platform::moveToTrash(dir / "photo.jpg", trash);
    EXPECT_FALSE(fs::exists(dir / "photo.jpg"));
    EXPECT_EQ(testing_support::readText(trash / "files" / "photo.jpg"), "jpeg");
    EXPECT_EQ(checkInfo(trash / "info" / "photo.jpg.trashinfo"), (dir / "photo.jpg").string());
    // makeFolder creates the root with mode 0700, and a umask does not clear owner bits, so the
    // mode is exactly owner_all.
    EXPECT_EQ(fs::status(trash).permissions(), fs::perms::owner_all);
    fs::remove_all(dir);
}

// Numbering starts at 2 because the first try is the bare name: the three moves give a.txt,
// a.2.txt and a.3.txt. The stray a.4.txt then pushes the fourth move to a.5.txt.
TEST(Trash, NameCollisionsGetUniqueNames) {
    const auto dir = tempFolder();
    const fs::path trash = dir / "Trash";
    for (int i = 0; i < 3; ++i) {
        fs::create_directories(dir / std::to_string(i));
        writeBytes(dir / std::to_string(i) / "a.txt", std::to_string(i));
        platform::moveToTrash(dir / std::to_string(i) / "a.txt", trash);
    }
    // A name taken in files/ without its info file is skipped too.
    writeBytes(trash / "files" / "a.4.txt", "stray");
    writeBytes(dir / "a.txt", "3");
    platform::moveToTrash(dir / "a.txt", trash);

    const std::pair<const char*, const char*> expected[] = {
        {"a.txt", "0"}, {"a.2.txt", "1"}, {"a.3.txt", "2"}, {"a.5.txt", "3"}};
    for (const auto& [name, content] : expected) {
        EXPECT_EQ(testing_support::readText(trash / "files" / name), content) << name;
        EXPECT_TRUE(fs::exists(trash / "info" / (std::string(name) + ".trashinfo"))) << name;
    }
    // The info file reserved for a.4.txt must be removed again once files/ turned out to hold that
    // name.
    EXPECT_FALSE(fs::exists(trash / "info" / "a.4.txt.trashinfo"));
    // The third collision came from folder "2", and its info records that original path.
    EXPECT_EQ(checkInfo(trash / "info" / "a.3.txt.trashinfo"), (dir / "2" / "a.txt").string());
    fs::remove_all(dir);
}

TEST(Trash, PathIsPercentEncodedAndAbsolute) {
    const auto dir = tempFolder();
    const fs::path trash = dir / "Trash";
    writeBytes(dir / "my file%+é.txt", "x");
    const fs::path cwd = fs::current_path();
    // The relative path resolves against the working folder, so the test switches to dir for the
    // call and switches back right after it.
    fs::current_path(dir);
    platform::moveToTrash("my file%+é.txt/", trash); // relative: made absolute
    fs::current_path(cwd);
    // The info file keeps the raw name, while Path is percent-encoded: space becomes %20, "%"
    // becomes %25, "+" becomes %2B, and the two UTF-8 bytes of é become %C3%A9. The trailing slash
    // is dropped.
    EXPECT_EQ(checkInfo(trash / "info" / "my file%+é.txt.trashinfo"),
              dir.string() + "/my%20file%25%2B%C3%A9.txt");
    fs::remove_all(dir);
}

TEST(Trash, FolderWithSymlinkMovedWhole) {
    const auto dir = tempFolder();
    const fs::path trash = dir / "Trash";
    fs::create_directories(dir / "outside");
    writeBytes(dir / "outside" / "keep", "keep");
    fs::create_directories(dir / "site" / "sub");
    writeBytes(dir / "site" / "sub" / "f", "f");
    // The link points outside the moved folder. Its target must stay in place, and the link must
    // arrive as a link.
    fs::create_symlink(dir / "outside", dir / "site" / "link");
    platform::moveToTrash(dir / "site", trash);
    EXPECT_FALSE(fs::exists(dir / "site"));
    EXPECT_EQ(testing_support::readText(trash / "files" / "site" / "sub" / "f"), "f");
    EXPECT_TRUE(fs::is_symlink(trash / "files" / "site" / "link"));
    EXPECT_EQ(testing_support::readText(dir / "outside" / "keep"), "keep");
    checkInfo(trash / "info" / "site.trashinfo");
    fs::remove_all(dir);
}

TEST(Trash, MissingPathRaisesAndLeavesNoInfo) {
    const auto dir = tempFolder();
    const fs::path trash = dir / "Trash";
    // The three inputs are a path that does not exist, an empty path, and "/", which has no last
    // component to move.
    EXPECT_THROW(platform::moveToTrash(dir / "missing", trash), platform::FileError);
    EXPECT_THROW(platform::moveToTrash("", trash), platform::FileError);
    EXPECT_THROW(platform::moveToTrash("/", trash), platform::FileError);
    // These failures happen before the trash folders are created, so info/ may not exist. If it
    // does exist, it must hold nothing.
    if (fs::exists(trash / "info")) {
        EXPECT_TRUE(fs::is_empty(trash / "info"));
    }
    fs::remove_all(dir);
}

TEST(Trash, UnusableTrashRaisesAndKeepsFile) {
    const auto dir = tempFolder();
    // Trash is a regular file, so makeFolder fails before anything is touched.
    writeBytes(dir / "Trash", "a file, not a folder");
    writeBytes(dir / "a", "keep");
    EXPECT_THROW(platform::moveToTrash(dir / "a", dir / "Trash"), platform::FileError);
    EXPECT_EQ(testing_support::readText(dir / "a"), "keep");
    fs::remove_all(dir);
}

// /dev/shm is normally a separate file system, so rename reports EXDEV and the copy-then-remove
// branch runs for real.
TEST(Trash, OtherFileSystemIsCopiedThenRemoved) {
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    const auto src = tempFolder("/dev/shm");
    const auto dir = tempFolder();
    const fs::path trash = dir / "Trash";
    fs::create_directories(src / "tree" / "sub");
    writeBytes(src / "tree" / "sub" / "f", "f");
    writeBytes(dir / "target", "target");
    fs::create_symlink(dir / "target", src / "tree" / "link");
    platform::moveToTrash(src / "tree", trash);
    EXPECT_FALSE(fs::exists(src / "tree"));
    EXPECT_EQ(testing_support::readText(trash / "files" / "tree" / "sub" / "f"), "f");
    EXPECT_TRUE(fs::is_symlink(trash / "files" / "tree" / "link"));
    EXPECT_EQ(testing_support::readText(dir / "target"), "target");
    EXPECT_EQ(checkInfo(trash / "info" / "tree.trashinfo"), (src / "tree").string());
    fs::remove_all(src);
    fs::remove_all(dir);
}

TEST(Trash, OtherFileSystemCopyFailureDeletesNothing) {
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    const auto src = tempFolder("/dev/shm");
    const auto dir = tempFolder();
    const fs::path trash = dir / "Trash";
    fs::create_directories(src / "tree");
    writeBytes(src / "tree" / "a", "a");
    // A FIFO cannot be copied: the copy fails half-way.
    ASSERT_EQ(::mkfifo((src / "tree" / "z.fifo").c_str(), 0600), 0);
    EXPECT_THROW(platform::moveToTrash(src / "tree", trash), platform::FileError);
    EXPECT_EQ(testing_support::readText(src / "tree" / "a"), "a");
    EXPECT_TRUE(fs::is_fifo(src / "tree" / "z.fifo"));
    // Both the partial copy and the reserved info file are removed again.
    EXPECT_TRUE(fs::is_empty(trash / "files"));
    EXPECT_TRUE(fs::is_empty(trash / "info"));
    fs::remove_all(src);
    fs::remove_all(dir);
}

// Moved across file systems (the rename says so), the copy's files and folders are all synced
// to disk before anything of the original is removed.
TEST(Trash, OtherFileSystemSyncsTheCopyBeforeRemovingTheOriginal) {
    const auto dir = tempFolder();
    const fs::path trash = dir / "Trash";
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub");
    writeBytes(tree / "photo.jpg", "photo");
    writeBytes(tree / "sub" / "f", "f");
    fs::create_symlink("photo.jpg", tree / "link");
    testing_support::RecordedCalls calls;
    // On every fsync the original files must still be readable, which shows that nothing was
    // removed while the copy was being synced.
    calls.onCall = [&](const testing_support::RecordedCalls::Call& call) {
        if (call.name != "fsync")
            return;
        EXPECT_EQ(testing_support::readText(tree / "photo.jpg"), "photo") << "synced " << call.path;
        EXPECT_EQ(testing_support::readText(tree / "sub" / "f"), "f") << "synced " << call.path;
    };
    // Failing rename with EXDEV forces the copy branch on the same file system, so every call can
    // be recorded.
    calls.failing = "rename";
    calls.failErrno = EXDEV;
    {
        platform::UseFileSystemCalls use(calls);
        platform::moveToTrash(tree, trash);
    }
    EXPECT_FALSE(fs::exists(tree));
    const fs::path copy = trash / "files" / "tree";
    EXPECT_EQ(testing_support::readText(copy / "sub" / "f"), "f");
    EXPECT_TRUE(fs::is_symlink(copy / "link"));

    // The vector keeps the fsync order for the ordering checks; the set below only answers
    // membership.
    std::vector<std::string> synced;
    for (const auto& call : calls.calls)
        if (call.name == "fsync")
            synced.push_back(call.path);
    const std::set<std::string> syncedSet(synced.begin(), synced.end());
    for (const fs::path& p : {copy / "photo.jpg", copy / "sub" / "f", copy / "sub", copy,
                              trash / "files", trash / "info"})
        EXPECT_TRUE(syncedSet.count(p.string())) << p << " not synced";
    // A folder is synced after what it holds.
    const auto at = [&](const fs::path& p) {
        // This returns the index of the first fsync of p. A path never synced yields
        // synced.size(), and that case is already reported by the membership check above.
        return std::find(synced.begin(), synced.end(), p.string()) - synced.begin();
    };
    EXPECT_LT(at(copy / "sub" / "f"), at(copy / "sub"));
    EXPECT_LT(at(copy / "sub"), at(copy));
    // The copy is synced before files/, so the new entry in files/ is durable only after its
    // contents are.
    EXPECT_LT(at(copy), at(trash / "files"));
    fs::remove_all(dir);
}

TEST(Trash, HomeTrashFollowsXdgDataHome) {
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // The value is copied into a string because a later setenv may invalidate the pointer returned
    // by getenv.
    const std::string saved = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", "/some/data", 1);
    EXPECT_EQ(platform::homeTrash(), fs::path("/some/data/Trash"));
    ::setenv("XDG_DATA_HOME", "", 1);
    const char* home = std::getenv("HOME");
    if (home && *home) {
        EXPECT_EQ(platform::homeTrash(), fs::path(home) / ".local/share/Trash");
    }
    // The variable is restored to its old value, or unset if it was unset before the test.
    if (oldXdg)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

} // namespace
