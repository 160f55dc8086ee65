#include "platform/filecore.h"
#include "platform/fileops.h"
#include "platform/tests/recordedcalls.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

// Calls of umask in this program, so that a test sees one made however briefly.
std::atomic<int> umaskCalls{0};

} // namespace

// Every umask call of the program, the core's included, passes here on its way to the system.
extern "C" mode_t umask(mode_t mask) noexcept {
    using Real = mode_t (*)(mode_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "umask"));
    ++umaskCalls;
    return real(mask);
}

namespace {

namespace fs = std::filesystem;

// A fresh folder for the test, removed at its end.
struct Folder : testing_support::TempDir {
    Folder() : TempDir("filecore_test") {}
    fs::path path() const { return folder(); }
};

void writeBytes(const fs::path& file, const std::string& data) {
    testing_support::writeText(file, data);
}

std::string readBytes(const fs::path& file) {
    return testing_support::readText(file);
}

mode_t modeOf(const fs::path& file) {
    struct stat st {};
    ::lstat(file.c_str(), &st);
    return st.st_mode & 07777;
}

// Only a regular file is opened, without waiting on a FIFO and without following a last link.
TEST(FileCore, OpensRegularFilesOnly) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    writeBytes(dir / "file", "x");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        int err;
        int errFollowing;
    } cases[] = {
        {"file", 0, 0},
        {"link", ELOOP, 0},
        {"folder", EISDIR, EISDIR},
        {"fifo", platform::kNotRegularFile, platform::kNotRegularFile},
        {"missing", ENOENT, ENOENT},
    };
    platform::UniqueFd folder;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, dir.c_str(), folder), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        platform::UniqueFd fd;
        EXPECT_EQ(platform::openRegular(folder.get(), c.name, fd), c.err);
        EXPECT_EQ(bool(fd), c.err == 0);
        EXPECT_EQ(
            platform::openRegular(folder.get(), c.name, fd, nullptr, platform::LastLink::Followed),
            c.errFollowing);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    platform::UniqueFd notFolder;
    fs::create_directory_symlink(dir / "folder", dir / "folderlink");
    EXPECT_NE(platform::openFolder(folder.get(), "folderlink", notFolder), 0);
    EXPECT_EQ(platform::openFolder(folder.get(), "file", notFolder), ENOTDIR);
}

// A copy takes the source's permission bits under the umask, never setuid, setgid or sticky,
// under any umask.
TEST(FileCore, CopiesNeverCarrySpecialBits) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    writeBytes(dir / "source", "bytes");
    const struct {
        mode_t source;
        mode_t umask;
        mode_t copy;
    } cases[] = {
        {06755, 022, 0755}, {06755, 077, 0700}, {0666, 022, 0644},
        {0666, 077, 0600},  {01777, 022, 0755}, {0640, 0, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " under " + std::to_string(c.umask));
        ASSERT_EQ(::chmod((dir / "source").c_str(), c.source), 0);
        platform::UniqueFd in;
        struct stat st {};
        ASSERT_EQ(platform::openRegular(AT_FDCWD, (dir / "source").c_str(), in, &st), 0);
        const mode_t saved = ::umask(c.umask);
        platform::Made copy;
        const std::string prefix = (dir / ".t-").string();
        const int err = platform::copyToTemporary(in.get(), st, AT_FDCWD, {prefix, ".tmp"},
                                                  platform::Flush::Wait, copy);
        ::umask(saved);
        ASSERT_EQ(err, 0);
        EXPECT_EQ(modeOf(copy.name), c.copy);
        EXPECT_EQ(readBytes(copy.name), "bytes");
        EXPECT_TRUE(
            platform::stillWritten(AT_FDCWD, copy.name.c_str(), copy.print, platform::Inode::Same));
        fs::remove(copy.name);
    }
}

// A copy to a temporary is named by its pattern and holds the bytes and mode of its source;
// a failure to read, write or sync it leaves nothing, and one to read says so apart.
TEST(FileCore, CopiesToATemporaryAndLeavesNothingOnFailure) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    writeBytes(dir / "photo.jpg", "photo bytes");
    ::chmod((dir / "photo.jpg").c_str(), 0640);
    fs::create_directory(dir / "live");
    platform::UniqueFd live;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, (dir / "live").c_str(), live), 0);
    const struct {
        const char* failing;
        int err;
        int readError;
    } cases[] = {{"", 0, 0}, {"read", EIO, EIO}, {"write", ENOSPC, 0}, {"fsync", EIO, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        platform::UniqueFd in;
        struct stat st {};
        ASSERT_EQ(platform::openRegular(AT_FDCWD, (dir / "photo.jpg").c_str(), in, &st), 0);
        platform::Made copy;
        int err = 0;
        {
            testing_support::RecordedCalls calls;
            calls.recordReads = true;
            calls.failing = c.failing;
            calls.failErrno = c.err;
            const platform::UseFileSystemCalls use(calls);
            err = platform::copyToTemporary(in.get(), st, live.get(), {".ours-", ".tmp"},
                                            platform::Flush::Wait, copy);
        }
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(copy.readError, c.readError);
        if (err != 0) {
            EXPECT_TRUE(fs::is_empty(dir / "live"));
            continue;
        }
        const std::string& name = copy.name;
        ASSERT_EQ(name.size(), std::string(".ours-XXXXXX.tmp").size()) << name;
        EXPECT_EQ(name.rfind(".ours-", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
        EXPECT_EQ(readBytes(dir / "live" / name), "photo bytes");
        EXPECT_EQ(modeOf(dir / "live" / name), 0640u);
        EXPECT_TRUE(
            platform::stillWritten(live.get(), name.c_str(), copy.print, platform::Inode::Same));
        fs::remove(dir / "live" / name);
    }
}

// A replacement replaces a link itself and refuses a folder or a FIFO in the target's place.
TEST(FileCore, ReplacesALinkNeverWhatItPointsTo) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    writeBytes(dir / "outside", "keep");
    fs::create_symlink(dir / "outside", dir / "link");
    platform::UniqueFd folder;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, dir.c_str(), folder), 0);
    EXPECT_EQ(platform::replaceDurably(folder.get(), "link", "new", 0666), 0);
    EXPECT_EQ(readBytes(dir / "outside"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(readBytes(dir / "link"), "new");

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    EXPECT_EQ(platform::replaceDurably(folder.get(), "fifo", "x", 0666), platform::kNotRegularFile);
    EXPECT_EQ(platform::replaceDurably(folder.get(), "folder", "x", 0666), EISDIR);
    // Nothing of the refused writes is left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 4u);
}

// A file is still the one written only while its bytes are: a same-size edit whose time was
// set back is seen, a copy with the same bytes counts only where the inode need not match.
TEST(FileCore, StillWrittenComparesTheBytes) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    const fs::path file = dir / "page.html";
    writeBytes(file, "<p>one</p>");
    platform::Fingerprint print;
    {
        platform::UniqueFd fd;
        ASSERT_EQ(platform::openRegular(AT_FDCWD, file.c_str(), fd), 0);
        ASSERT_EQ(platform::fingerprintOpen(fd.get(), print), 0);
    }
    EXPECT_TRUE(platform::stillWritten(AT_FDCWD, file.c_str(), print, platform::Inode::Same));

    const auto time = fs::last_write_time(file);
    writeBytes(file, "<p>two</p>");
    fs::last_write_time(file, time);
    EXPECT_FALSE(platform::stillWritten(AT_FDCWD, file.c_str(), print, platform::Inode::Any));

    writeBytes(dir / "copy", "<p>one</p>");
    fs::rename(dir / "copy", file);
    EXPECT_TRUE(platform::stillWritten(AT_FDCWD, file.c_str(), print, platform::Inode::Any));
    EXPECT_FALSE(platform::stillWritten(AT_FDCWD, file.c_str(), print, platform::Inode::Same));

    fs::remove(file);
    fs::create_symlink(dir / "elsewhere", file);
    EXPECT_FALSE(platform::stillWritten(AT_FDCWD, file.c_str(), print, platform::Inode::Any));
}

// The status and descriptor-flag calls go through the installed calls too, so that a test can
// fail them: the failure is returned and nothing is left open.
TEST(FileCore, StatusCallsGoThroughTheInstalledCalls) {
    const Folder folderOfTest;
    const fs::path file = folderOfTest.path() / "f";
    writeBytes(file, "bytes");
    for (const char* call : {"stat", "fcntl"}) {
        SCOPED_TRACE(call);
        testing_support::RecordedCalls calls;
        calls.recordStatus = true;
        calls.failing = call;
        calls.failErrno = EOVERFLOW;
        const platform::UseFileSystemCalls use(calls);
        platform::UniqueFd fd;
        EXPECT_EQ(platform::openRegular(AT_FDCWD, file.c_str(), fd), EOVERFLOW);
        EXPECT_FALSE(fd);
        EXPECT_EQ(calls.only({"open"}).size(), calls.only({"close"}).size());
    }
}

// A file read past its limit is refused, however large it claims or grows to be.
TEST(FileCore, ReadsWithinALimit) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    writeBytes(dir / "f", std::string(100, 'x'));
    std::string data;
    EXPECT_EQ(platform::readRegular(AT_FDCWD, (dir / "f").c_str(), data, 100), 0);
    EXPECT_EQ(data.size(), 100u);
    EXPECT_EQ(platform::readRegular(AT_FDCWD, (dir / "f").c_str(), data, 99), EFBIG);
    EXPECT_TRUE(data.empty());

    // A file that claims no size and reads longer, as /proc's do, is held to the limit too.
    const std::string status = "/proc/" + std::to_string(::getpid()) + "/status";
    ASSERT_EQ(platform::readRegular(AT_FDCWD, status.c_str(), data, 1 << 16), 0);
    ASSERT_GT(data.size(), 100u);
    EXPECT_EQ(platform::readRegular(AT_FDCWD, status.c_str(), data, 100), EFBIG);
    EXPECT_TRUE(data.empty());
}

// Every call of the core goes through the installed calls, the reads and mode changes
// included, so that a test sees and can fail each one.
TEST(FileCore, EveryCallGoesThroughTheInstalledCalls) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    writeBytes(dir / "old", "old");
    testing_support::RecordedCalls calls;
    calls.recordReads = true;
    {
        platform::UseFileSystemCalls use(calls);
        std::string data;
        ASSERT_EQ(platform::readRegular(AT_FDCWD, (dir / "old").c_str(), data, 100), 0);
        ASSERT_EQ(::chmod((dir / "old").c_str(), 0600), 0);
        ASSERT_EQ(platform::replaceDurably(
                      AT_FDCWD, (dir / "old").c_str(),
                      [](int fd) { return platform::writeAll(fd, "new"); }, 0666,
                      platform::OldMode::Kept),
                  0);
    }
    const std::vector<std::string> expected = {
        "open", "read",   "read",  "close", // the whole file, then its end
        "open", "fchmod", "write", "fsync", "close", "rename", "open", "fsync", "close"};
    EXPECT_EQ(calls.names(), expected);
    EXPECT_EQ(readBytes(dir / "old"), "new");
    EXPECT_EQ(modeOf(dir / "old"), 0600u);

    testing_support::RecordedCalls failing;
    failing.failing = "write";
    failing.failErrno = ENOSPC;
    {
        platform::UseFileSystemCalls use(failing);
        EXPECT_EQ(platform::replaceDurably(AT_FDCWD, (dir / "old").c_str(), "newer", 0666), ENOSPC);
    }
    EXPECT_EQ(readBytes(dir / "old"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "the temporary file is removed";
}

} // namespace

// A tree goes with all it holds; a link in it, or in its place, goes as a link and what it
// points to stays.
TEST(FileCore, RemovesATreeWithoutFollowingLinks) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    fs::create_directories(dir / "outside/sub");
    writeBytes(dir / "outside/a", "a");
    writeBytes(dir / "outside/sub/b", "b");
    fs::create_directories(dir / "tree/sub");
    writeBytes(dir / "tree/sub/c", "c");
    fs::create_directory_symlink(dir / "outside", dir / "tree/link");
    fs::create_directory_symlink(dir / "outside", dir / "linked");
    platform::UniqueFd folder;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, dir.c_str(), folder), 0);
    for (const char* name : {"tree", "linked", "missing"})
        EXPECT_EQ(platform::removeTree(folder.get(), name), 0) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "linked")));
    EXPECT_EQ(readBytes(dir / "outside/a"), "a");
    EXPECT_EQ(readBytes(dir / "outside/sub/b"), "b");
}

// A file that may not be removed (an immutable one) is told by the error of its removal, in
// the tree or as the tree itself, never as "Not a directory".
TEST(FileCore, AFileThatMayNotBeRemovedIsToldByItsOwnError) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    fs::create_directories(dir / "tree/sub");
    writeBytes(dir / "tree/sub/f", "f");
    writeBytes(dir / "f", "f");
    testing_support::RecordedCalls refusing;
    refusing.failure = [](const testing_support::RecordedCalls::Call& c) {
        return c.name == "unlink" && fs::path(c.path).filename() == "f" ? EPERM : 0;
    };
    platform::UniqueFd folder;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, dir.c_str(), folder), 0);
    const platform::UseFileSystemCalls use(refusing);
    for (const char* name : {"tree", "f"})
        EXPECT_EQ(platform::removeTree(folder.get(), name), EPERM) << name;
    EXPECT_EQ(readBytes(dir / "tree/sub/f"), "f");
}

// A tree of any depth is removed with three descriptors of the process's own left free.
TEST(FileCore, RemovesATreeWithThreeDescriptors) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    platform::UniqueFd folder;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, dir.c_str(), folder), 0);
    for (const int depth : {1, 300}) {
        SCOPED_TRACE(depth);
        fs::path deepest = dir / "tree";
        for (int level = 0; level < depth; ++level)
            deepest /= "d";
        fs::create_directories(deepest);
        writeBytes(deepest / "f", "f");
        writeBytes(dir / "tree" / "f", "f");
        // The limit on descriptor numbers that leaves exactly three free below it.
        int limit = 0;
        for (int free = 0; free < 3; ++limit)
            if (::fcntl(limit, F_GETFD) == -1 && errno == EBADF)
                ++free;
        rlimit was{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
        rlimit three = was;
        three.rlim_cur = rlim_t(limit);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &three), 0);
        const int err = platform::removeTree(folder.get(), "tree");
        ::setrlimit(RLIMIT_NOFILE, &was);
        EXPECT_EQ(err, 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    }
}

// A folder moved out of the tree while it is being removed does not lead the removal into
// the folder it was moved to: the folders there named like the tree's stay whole.
TEST(FileCore, RemovingATreeIsNotLedOutByAFolderMovedAway) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    const std::vector<std::string> names = {"s0", "s1", "s2", "s3", "s4", "s5"};
    for (const std::string& name : names) {
        fs::create_directories(dir / "tree/a" / name);
        writeBytes(dir / "tree/a" / name / "f", "f");
        fs::create_directories(dir / "elsewhere" / name);
        writeBytes(dir / "elsewhere" / name / "keep", "keep");
    }
    testing_support::RecordedCalls recorded;
    std::string moved;
    recorded.onCall = [&](const testing_support::RecordedCalls::Call& c) {
        const fs::path path = c.path;
        if (moved.empty() && c.name == "unlink" && path.filename() == "f") {
            moved = path.parent_path().filename().string();
            fs::remove_all(dir / "elsewhere" / moved);
            fs::rename(path.parent_path(), dir / "elsewhere" / moved);
        }
    };
    platform::UniqueFd folder;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, dir.c_str(), folder), 0);
    {
        platform::UseFileSystemCalls use(recorded);
        EXPECT_NE(platform::removeTree(folder.get(), "tree"), 0);
    }
    ASSERT_FALSE(moved.empty());
    for (const std::string& name : names)
        EXPECT_TRUE(name == moved || readBytes(dir / "elsewhere" / name / "keep") == "keep")
            << name;
}

// Missing folders below an open folder are made by name in their parent, through the installed
// calls; a link or a file on the way is refused and nothing is made where it leads.
TEST(FileCore, MakesFoldersBelowThroughRealFoldersOnly) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "site/old");
    writeBytes(dir / "site/file", "f");
    fs::create_directory_symlink(dir / "outside", dir / "site/link");
    platform::UniqueFd site;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, (dir / "site").c_str(), site), 0);
    const struct {
        const char* path;
        int err;
        std::vector<std::string> made;
    } cases[] = {
        {"new/sub/deep", 0, {"new", "new/sub", "new/sub/deep"}},
        {"old/sub", 0, {"old/sub"}},
        {"old", 0, {}},
        {"", 0, {}},
        {"link/sub", ENOTDIR, {}},
        {"file/sub", ENOTDIR, {}},
        {"../outside/sub", EPERM, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testing_support::RecordedCalls recorded;
        platform::UniqueFd made;
        {
            platform::UseFileSystemCalls use(recorded);
            EXPECT_EQ(platform::makeFoldersBelow(site.get(), c.path, 0777, made), c.err);
        }
        EXPECT_EQ(bool(made), c.err == 0);
        EXPECT_TRUE(c.err != 0 || platform::sameFile("/proc/self/fd/" + std::to_string(made.get()),
                                                     dir / "site" / c.path));
        std::set<std::string> asked;
        for (const auto& call : recorded.only({"mkdir"}))
            asked.insert(call.path);
        for (const std::string& level : c.made) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "site" / level))) << level;
            EXPECT_TRUE(asked.count((dir / "site" / level).string())) << level;
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_EQ(readBytes(dir / "site/file"), "f");
}

// A folder below is reached only through real folders.
TEST(FileCore, OpensAFolderBelowThroughRealFoldersOnly) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    fs::create_directories(dir / "a/b");
    fs::create_directory_symlink(dir / "a", dir / "link");
    platform::UniqueFd root;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, dir.c_str(), root), 0);
    const struct {
        const char* path;
        int err;
    } cases[] = {{"", 0},
                 {"a", 0},
                 {"a/b", 0},
                 {"link", ENOTDIR},
                 {"link/b", ENOTDIR},
                 {"a/../a", EPERM},
                 {"a/missing", ENOENT}};
    for (const auto& c : cases) {
        platform::UniqueFd fd;
        EXPECT_EQ(platform::openFolderBelow(root.get(), c.path, fd), c.err) << c.path;
    }
}

TEST(FileCore, ComparesBytes) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {{"", "", true}, {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "ab", false}};
    for (const auto& c : cases) {
        writeBytes(dir / "a", c.a);
        writeBytes(dir / "b", c.b);
        platform::UniqueFd a, b;
        ASSERT_EQ(platform::openRegular(AT_FDCWD, (dir / "a").c_str(), a), 0);
        ASSERT_EQ(platform::openRegular(AT_FDCWD, (dir / "b").c_str(), b), 0);
        EXPECT_EQ(platform::sameBytes(a.get(), b.get()), c.same) << c.a << " " << c.b;
    }
    std::string big(600000, 'x');
    writeBytes(dir / "a", big);
    big[599999] = 'y';
    writeBytes(dir / "b", big);
    platform::UniqueFd a, b;
    ASSERT_EQ(platform::openRegular(AT_FDCWD, (dir / "a").c_str(), a), 0);
    ASSERT_EQ(platform::openRegular(AT_FDCWD, (dir / "b").c_str(), b), 0);
    EXPECT_FALSE(platform::sameBytes(a.get(), b.get()));
}

// Setting the umask to read it, even for a moment, gives a file another thread creates then
// the wrong mode: the umask is read and never set.
TEST(FileCore, ReadsTheUmaskWithoutChangingIt) {
    const mode_t before = ::umask(027);
    mode_t mask = 0;
    const int calls = umaskCalls;
    EXPECT_EQ(platform::processUmask(mask), 0);
    EXPECT_EQ(umaskCalls, calls) << "the umask was set to read it";
    EXPECT_EQ(mask, mode_t(027));
    EXPECT_EQ(::umask(before), mode_t(027));
}

// A temporary is always a new file: a hard link planted at its name just before it is opened
// is never written through.
TEST(FileCore, ATemporaryIsNeverAFileFoundAtItsName) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    writeBytes(dir / "outside", "keep");
    writeBytes(dir / "file", "old");
    const std::string temporaries = (dir / ".file.").string();
    bool planted = false;
    testing_support::RecordedCalls calls;
    calls.onCall = [&](const testing_support::RecordedCalls::Call& c) {
        if (c.name == "open" && !planted && c.path.rfind(temporaries, 0) == 0)
            planted = ::link((dir / "outside").c_str(), c.path.c_str()) == 0;
    };
    {
        const platform::UseFileSystemCalls use(calls);
        EXPECT_EQ(platform::replaceDurably(AT_FDCWD, (dir / "file").c_str(), "new", 0666), 0);
    }
    ASSERT_TRUE(planted);
    EXPECT_EQ(readBytes(dir / "outside"), "keep");
    EXPECT_EQ(readBytes(dir / "file"), "new");
}

// A second name where the file system takes one; a copy under the mode rule where it does not;
// a link gets a second name itself, or a new link with its target, and is never copied through.
TEST(FileCore, LinksToATemporaryOrCopies) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    writeBytes(dir / "file", "bytes");
    ::chmod((dir / "file").c_str(), 06755);
    fs::create_symlink(dir / "file", dir / "link");
    platform::UniqueFd folder;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, dir.c_str(), folder), 0);
    testing_support::RecordedCalls calls;
    const platform::UseFileSystemCalls use(calls);
    for (const int linkErr : {0, EPERM, EIO}) {
        for (const char* name : {"file", "link"}) {
            SCOPED_TRACE(std::to_string(linkErr) + name);
            calls.failure = [&](const auto& c) { return c.name == "link" ? linkErr : 0; };
            platform::Made second;
            const bool link = std::string(name) == "link";
            const int expected = linkErr == EIO ? linkErr : 0;
            ASSERT_EQ(platform::linkToTemporary(folder.get(), name, {".p-", ".s"},
                                                platform::Flush::None, second),
                      expected);
            if (expected != 0)
                continue;
            const std::string& made = second.name;
            const bool copied = second.copied;
            EXPECT_EQ(copied, linkErr != 0 && !link);
            EXPECT_EQ(made.size(), 3 + 6 + 2u);
            EXPECT_TRUE(made.rfind(".p-", 0) == 0 && made.substr(9) == ".s") << made;
            EXPECT_EQ(fs::is_symlink(dir / made), link);
            if (link) {
                EXPECT_EQ(fs::read_symlink(dir / made), dir / "file");
            }
            if (copied) {
                EXPECT_EQ(modeOf(dir / made) & ~mode_t(0755), 0u) << "no s/g/t bits";
            }
            EXPECT_EQ(readBytes(dir / made), "bytes");
            fs::remove(dir / made);
        }
    }
}

namespace {

// The fingerprint of what file holds now, read afresh.
platform::Fingerprint freshPrint(const fs::path& file) {
    platform::UniqueFd fd;
    platform::Fingerprint print;
    EXPECT_EQ(platform::openRegular(AT_FDCWD, file.c_str(), fd), 0);
    EXPECT_EQ(platform::fingerprintOpen(fd.get(), print), 0);
    return print;
}

} // namespace

// A fingerprint reads a file of the size its status gave in one read, the last piece asking
// one byte beyond it, and sees the file as it is read: grown or shrunk since, it holds what
// was read. From the start it reads the same whatever the position.
TEST(FileCore, AFingerprintReadsAFileWholeInOneReadAsItIsRead) {
    const Folder folderOfTest;
    const fs::path file = folderOfTest.path() / "f";
    const size_t buffer = size_t(1) << 18;
    const struct {
        const char* what;
        std::string bytes, now;
        size_t reads;
    } cases[] = {{"empty", "", "", 1},
                 {"small", "photo bytes", "photo bytes", 1},
                 {"grown since its status", "photo", "photo bytes", 2},
                 {"shrunk since its status", "photo bytes", "photo", 2},
                 {"as large as a read", std::string(buffer, 'x'), std::string(buffer, 'x'), 2},
                 {"beyond a read", std::string(buffer + 5, 'y'), std::string(buffer + 5, 'y'), 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(file, c.bytes);
        platform::UniqueFd fd;
        struct stat st {};
        ASSERT_EQ(platform::openRegular(AT_FDCWD, file.c_str(), fd, &st), 0);
        if (c.now != c.bytes)
            writeBytes(file, c.now); // the same inode, other bytes
        testing_support::RecordedCalls calls;
        calls.recordReads = true;
        platform::Fingerprint print, again;
        {
            const platform::UseFileSystemCalls use(calls);
            ASSERT_EQ(platform::fingerprintOpen(fd.get(), st, print), 0);
        }
        EXPECT_EQ(calls.only({"read"}).size(), c.reads);
        const platform::Fingerprint expected = freshPrint(file);
        EXPECT_EQ(print.size, c.now.size());
        EXPECT_EQ(print.hash, expected.hash);
        ASSERT_EQ(platform::fingerprintFromStart(fd.get(), st, again), 0);
        EXPECT_EQ(again.size, print.size);
        EXPECT_EQ(again.hash, print.hash);
    }
}

// A descriptor for anyone's reads is made blocking at once; one left to the core's readers
// only when a read would wait, which is then made again.
TEST(FileCore, ADescriptorIsMadeBlockingOnlyWhenAReadWouldWait) {
    const Folder folderOfTest;
    const fs::path file = folderOfTest.path() / "f";
    writeBytes(file, "photo bytes");
    const struct {
        platform::Reads reads;
        int waits; // reads that fail with EAGAIN first
        bool blocking;
    } cases[] = {{platform::Reads::Anyone, 0, true},
                 {platform::Reads::Core, 0, false},
                 {platform::Reads::Core, 1, true}};
    for (const auto& c : cases) {
        for (const bool copy : {false, true}) {
            SCOPED_TRACE(std::to_string(int(c.reads)) + " " + std::to_string(c.waits) +
                         (copy ? " copy" : " fingerprint"));
            testing_support::RecordedCalls calls;
            calls.recordReads = calls.recordStatus = true;
            int waits = c.waits;
            calls.failure = [&](const testing_support::RecordedCalls::Call& call) {
                return call.name == "read" && waits-- > 0 ? EAGAIN : 0;
            };
            platform::UniqueFd fd;
            struct stat st {};
            platform::Fingerprint print;
            platform::Made made;
            {
                const platform::UseFileSystemCalls use(calls);
                ASSERT_EQ(platform::openRegular(AT_FDCWD, file.c_str(), fd, &st,
                                                platform::LastLink::Refused, c.reads),
                          0);
                platform::UniqueFd dir;
                ASSERT_EQ(platform::openFolder(AT_FDCWD, folderOfTest.path().c_str(), dir), 0);
                ASSERT_EQ(copy ? platform::copyToTemporary(fd.get(), st, dir.get(), {".c-"},
                                                           platform::Flush::None, made)
                               : platform::fingerprintOpen(fd.get(), st, print),
                          0);
            }
            EXPECT_EQ(calls.only({"fcntl"}).size(), c.blocking ? 1u : 0u);
            EXPECT_EQ((::fcntl(fd.get(), F_GETFL) & O_NONBLOCK) == 0, c.blocking);
            EXPECT_EQ((copy ? made.print : print).hash, freshPrint(file).hash);
            if (copy)
                fs::remove(folderOfTest.path() / made.name);
        }
    }
}

// A listing gives each entry's type as the file system does.
TEST(FileCore, AListingGivesEachEntrysType) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    writeBytes(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    platform::UniqueFd fd;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, dir.c_str(), fd), 0);
    std::vector<platform::FolderEntry> entries;
    ASSERT_EQ(platform::listFolder(fd.get(), entries), 0);
    std::map<std::string, int> types;
    for (const auto& [name, type] : entries)
        types[name] = type;
    EXPECT_EQ(types, (std::map<std::string, int>{
                         {"fifo", DT_FIFO}, {"file", DT_REG}, {"folder", DT_DIR}, {"link", DT_LNK}}));
}

// A rename that refuses its target refuses whatever is there, a link too, also where the file
// system cannot refuse in the same call (EINVAL for the flag): there the target is asked first.
TEST(FileCore, ARenameThatRefusesItsTargetLeavesWhatIsThere) {
    struct NoFlags : platform::FileSystemCalls {
        int renameAt(int fromDir, const char* from, int toDir, const char* to,
                     unsigned flags) override {
            if (flags != 0) {
                errno = EINVAL;
                return -1;
            }
            return FileSystemCalls::renameAt(fromDir, from, toDir, to, flags);
        }
    };
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    platform::UniqueFd fd;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, dir.c_str(), fd), 0);
    for (const bool flagTaken : {true, false}) {
        for (const char* there : {"", "file", "link"}) {
            SCOPED_TRACE(std::string(flagTaken ? "" : "no flag, ") + there);
            writeBytes(dir / "new", "new");
            if (std::string(there) == "file")
                writeBytes(dir / "target", "there");
            else if (std::string(there) == "link")
                fs::create_symlink("nowhere", dir / "target");
            NoFlags noFlags;
            std::optional<platform::UseFileSystemCalls> use;
            if (!flagTaken)
                use.emplace(noFlags);
            const int err = platform::renameFile(fd.get(), "new", fd.get(), "target",
                                                 platform::Target::Refused);
            use.reset();
            if (*there == '\0') {
                EXPECT_EQ(err, 0);
                EXPECT_EQ(readBytes(dir / "target"), "new");
            } else {
                EXPECT_EQ(err, EEXIST);
                EXPECT_EQ(readBytes(dir / "new"), "new");
                EXPECT_EQ(fs::is_symlink(dir / "target"), std::string(there) == "link");
            }
            fs::remove(dir / "new");
            fs::remove(dir / "target");
        }
    }
}

// A name chosen for a file made later is never given again in the process, whatever the
// chance of its random part: 600,000 draws of six characters repeat one 96 times in 100.
TEST(FileCore, ANameIsNeverGivenTwice) {
    std::unordered_set<std::string> names;
    for (int i = 0; i < 600000; ++i)
        ASSERT_TRUE(names.insert(platform::nameUnder({".t-", ".old"})).second) << i;
}

// A small file read whole comes to its copy as the copy of its descriptor would: the same
// bytes, mode and fingerprint. Anything else is left to that copy.
TEST(FileCore, ASmallFileReadWholeIsCopiedAsItsDescriptorWouldBe) {
    const Folder folderOfTest;
    const fs::path dir = folderOfTest.path();
    writeBytes(dir / "empty", "");
    writeBytes(dir / "small", "photo bytes");
    writeBytes(dir / "at the limit", std::string(64, 'x'));
    writeBytes(dir / "beyond the limit", std::string(65, 'y'));
    fs::permissions(dir / "small", fs::perms(0640));
    fs::create_symlink("small", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    const struct {
        const char* name;
        bool read;
    } cases[] = {{"empty", true},         {"small", true}, {"at the limit", true},
                 {"beyond the limit", false}, {"link", false}, {"folder", false},
                 {"fifo", false},         {"missing", false}};
    platform::UniqueFd folder;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, dir.c_str(), folder), 0);
    mode_t mask = 0;
    ASSERT_EQ(platform::processUmask(mask), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FileBytes file;
        ASSERT_EQ(platform::readSmallFile(folder.get(), c.name, 64, file), c.read);
        if (!c.read)
            continue;
        EXPECT_EQ(file.bytes, readBytes(dir / c.name));
        platform::Made made;
        ASSERT_EQ(platform::copyToTemporary(file, folder.get(), {".t-", ".tmp"},
                                            platform::Flush::None, made),
                  0);
        const platform::Fingerprint copy = freshPrint(dir / made.name);
        EXPECT_EQ(made.print, copy);
        EXPECT_EQ(made.print.hash, freshPrint(dir / c.name).hash);
        EXPECT_EQ(readBytes(dir / made.name), file.bytes);
        EXPECT_EQ(modeOf(dir / made.name), modeOf(dir / c.name) & ~mask);
        fs::remove(dir / made.name);
    }
}
