// Faults that need a child process: a disk that fills during a copy (a file-size limit), a
// live folder that an unprivileged user cannot write, and site files that another program
// keeps locked. They hold when the tests run as root.

#include "fixture.h"
#include "gallery/core/buildrecord.h"
#include "platform/filelock.h"
#include "rotator/core/rotationengine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>

namespace rotator {
namespace {

using namespace rotator::testing;
namespace fs = std::filesystem;

struct ChildResult {
    int status = -1;
    std::string output;
};

// Runs argv with its standard output captured; with a limit the child may write no file
// larger than that and gets EFBIG instead of a signal.
ChildResult runChild(const std::vector<std::string>& args, std::optional<rlim_t> fileLimit) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        if (fileLimit) {
            const rlimit limit{*fileLimit, *fileLimit};
            ::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, &result.status, 0);
    return result;
}

std::string logLine(char marker, const std::string& text) {
    return std::string(1, marker) + " 2026-01-02 03:04:05 - " + text + "\n";
}

class FaultTest : public ::testing::Test {
protected:
    SiteSpec addSite(int count = 1, int position = 1) {
        SiteSpec s;
        s.key = "Site_1";
        s.name = "Holiday";
        s.path = st.places() + "site/";
        s.livePath = live();
        s.count = count;
        s.position = position;
        st.addSite(s);
        return s;
    }
    std::string live() const { return st.places() + "live/"; }
    std::vector<std::string> liveTemporaries() const {
        std::vector<std::string> found;
        for (const std::string& name : tree(live()))
            if (name.front() == '.')
                found.push_back(name);
        return found;
    }

    std::string position() const {
        return platform::IniFile(st.siteFile("Site_1"))
            .readString("General", "CurrentRotationPosition", "");
    }

    Store st;
};

TEST_F(FaultTest, DiskFullDuringACopyLeavesTheLiveFolderAsItWas) {
    addSite();
    const std::string big(200000, 'n');
    const std::string rotation = st.addRotation(
        st.places() + "site/", 1,
        {{"a.bin", "small a"}, {"big.bin", big}, {"c.bin", "small c"}, {"index.html", "new"}});
    writeFile(live() + "big.bin", "old content");
    writeFile(live() + "index.html", "old page");

    const ChildResult r = runChild({ROTATE_HELPER, st.data(), "1"}, rlim_t{100000});
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << "a site that was not published fails the run";
    EXPECT_EQ(r.output, logLine('!', "Could not copy the file, " + rotation +
                                         "big.bin, for site, Holiday! (File too large)") +
                            logLine('!', "Holiday was not updated to rotation 1! (" + rotation +
                                             "big.bin: File too large)"));
    EXPECT_EQ(tree(live()), (std::vector<std::string>{"big.bin", "index.html"}));
    EXPECT_EQ(readFile(live() + "big.bin"), "old content");
    EXPECT_EQ(readFile(live() + "index.html"), "old page");
    EXPECT_EQ(position(), "1");
}

TEST_F(FaultTest, ReadOnlyLiveFolderForAnUnprivilegedUserLeavesItAsItWas) {
    if (!fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv is not installed";
    addSite();
    const std::string rotation =
        st.addRotation(st.places() + "site/", 1, {{"a.jpg", "image"}, {"index.html", "new"}});
    writeFile(live() + "index.html", "old page");
    // The other user may read everything but write nothing; the lock files are there.
    writeFile(RotationEngine::rotationLockFile(st.data()), "");
    writeFile(gallery::TBuildRecord(st.data(), rotation).lockFile(), "");
    for (const std::string& folder : {st.data(), st.data() + "builds", st.places()})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::permissions(live(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

    const ChildResult r = runChild({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                    "--clear-groups", ROTATE_HELPER, st.data(), "0"},
                                   std::nullopt);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.output, logLine('!', "Could not copy the file, " + rotation +
                                         "a.jpg, for site, Holiday! (Permission denied)") +
                            logLine('!', "Holiday was not updated to rotation 1! (" + rotation +
                                             "a.jpg: Permission denied)"));
    EXPECT_EQ(tree(live()), std::vector<std::string>{"index.html"});
    EXPECT_EQ(readFile(live() + "index.html"), "old page");
    EXPECT_EQ(position(), "1");
}

TEST_F(FaultTest, RotationFolderThatCannotBeListedIsReportedAndNotUsed) {
    if (!fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv is not installed";
    addSite();
    const std::string rotation = st.addRotation(st.places() + "site/", 1, {{"index.html", "new"}});
    writeFile(RotationEngine::rotationLockFile(st.data()), "");
    for (const std::string& folder : {st.data(), st.places()})
        fs::permissions(folder,
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The other user can see the folder and its base page but cannot list it.
    fs::permissions(rotation, fs::perms::owner_all | fs::perms::others_exec);

    const ChildResult r = runChild({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                    "--clear-groups", ROTATE_HELPER, st.data(), "0"},
                                   std::nullopt);
    // A site due that was not published fails the run.
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.status << r.output;
    EXPECT_EQ(r.output,
              logLine('!', "Error encountered changing to the folder, " + rotation + "!") +
                  logLine('!', "A valid rotation could not be found for the site, Holiday"));
    EXPECT_FALSE(fs::exists(live()));
}

// Another program keeps the lock of the site files: the run waits a bounded time for it, logs
// the failure and ends without going on to the next site.
TEST_F(FaultTest, SiteFilesLockedByAnotherProgramEndTheRunInBoundedTime) {
    addSite();
    SiteSpec second;
    second.key = "Site_2";
    second.name = "Second";
    second.path = st.places() + "second/";
    second.livePath = st.places() + "second-live/";
    second.count = 1;
    st.addSite(second);
    st.addRotation(st.places() + "site/", 1, {{"index.html", "new"}});
    st.addRotation(second.path, 1, {{"index.html", "second"}});

    const platform::FileLock held(platform::lockFileFor(st.siteFile("Site_1")),
                                  std::chrono::milliseconds(0));
    const auto start = std::chrono::steady_clock::now();
    const ChildResult r = runChild({ROTATE_HELPER, st.data(), "0", "300"}, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_EQ(r.output,
              logLine('*', "Holiday sucessfully updated to rotation 1") +
                  logLine('!', "Could not save the next rotation position, 2, for the site, "
                               "Holiday!") +
                  logLine('!', "The site files in " + st.data() +
                                   " stay locked by another program; the rotation ends!"));
    EXPECT_EQ(position(), "1");
    EXPECT_FALSE(fs::exists(second.livePath));
}

// A run killed in the middle of its commit, or after it but before the position was saved:
// the next run makes the live folder one whole rotation before it publishes anything (it is
// killed at its own first rename here, so what it did before that can be seen).
TEST_F(FaultTest, AKilledCommitIsFinishedOrUndoneByTheNextRun) {
    const std::map<std::string, std::string> first = {
        {"index.html", "page 1"}, {"a.jpg", "photo a"}, {"x.jpg", "photo x"}};
    const std::map<std::string, std::string> second = {
        {"index.html", "page 2"}, {"a.jpg", "photo a 2"}, {"b.jpg", "photo b"}};
    struct Case {
        const char* kill;
        const std::map<std::string, std::string>* whole; // the live folder after the next run
        const char* position;
    } cases[] = {
        {"--kill-at-step=2", &first, "2"},
        {"--kill-at-step=4", &first, "2"},
        {"--kill-when-committed", &second, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kill);
        fs::remove_all(live());
        fs::remove_all(st.places() + "site/");
        const SiteSpec s = addSite(2, 1);
        st.addRotation(s.path, 1, first);
        st.addRotation(s.path, 2, second);
        const ChildResult published = runChild({ROTATE_HELPER, st.data(), "0"}, std::nullopt);
        ASSERT_TRUE(WIFEXITED(published.status) && WEXITSTATUS(published.status) == 0);
        writeFile(live() + "mine.html", "my own");

        const ChildResult killed = runChild({ROTATE_HELPER, st.data(), "0", c.kill}, std::nullopt);
        ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL);
        ASSERT_TRUE(fs::exists(RotationEngine::journalFile(st.data(), "Site_1")));

        const ChildResult next =
            runChild({ROTATE_HELPER, st.data(), "0", "--kill-at-step=1"}, std::nullopt);
        ASSERT_TRUE(WIFSIGNALED(next.status));
        std::map<std::string, std::string> expected = *c.whole;
        expected["mine.html"] = "my own";
        // The killed next run's own temporary files aside.
        std::map<std::string, std::string> found;
        for (const std::string& name : tree(live()))
            if (name.front() != '.')
                found[name] = readFile(live() + name);
        EXPECT_EQ(found, expected);
        EXPECT_EQ(position(), c.position);

        // A whole run afterwards publishes the next rotation.
        const ChildResult clean = runChild({ROTATE_HELPER, st.data(), "0"}, std::nullopt);
        ASSERT_TRUE(WIFEXITED(clean.status) && WEXITSTATUS(clean.status) == 0) << clean.output;
        std::map<std::string, std::string> after = std::string(c.position) == "2" ? second : first;
        after["mine.html"] = "my own";
        found.clear();
        for (const std::string& name : tree(live()))
            found[name] = readFile(live() + name);
        EXPECT_EQ(found, after) << "no temporary file is left";
        EXPECT_FALSE(fs::exists(RotationEngine::journalFile(st.data(), "Site_1")));
    }
}

// A file that a killed run put in place and the user edited before the next run is the
// user's: the undo leaves it, backups on or off, and puts back every other file.
TEST_F(FaultTest, AnUndoAfterAKillKeepsAFileEditedSince) {
    const std::map<std::string, std::string> first = {{"index.html", "page 1"},
                                                      {"a.jpg", "photo a"}};
    const std::map<std::string, std::string> second = {
        {"index.html", "page 2"}, {"a.jpg", "photo a 2"}, {"b.jpg", "photo b"}};
    for (const char* backups : {"0", "1"}) {
        SCOPED_TRACE(backups);
        fs::remove_all(live());
        fs::remove_all(st.places() + "site/");
        fs::remove(RotationEngine::journalFile(st.data(), "Site_1"));
        fs::remove(RotationEngine::recordFile(st.data(), "Site_1"));
        const SiteSpec s = addSite(2, 1);
        st.addRotation(s.path, 1, first);
        st.addRotation(s.path, 2, second);
        ASSERT_EQ(runChild({ROTATE_HELPER, st.data(), backups}, std::nullopt).status, 0);
        // Killed after a.jpg and b.jpg, before the page.
        const ChildResult killed =
            runChild({ROTATE_HELPER, st.data(), backups, "--kill-at-step=3"}, std::nullopt);
        ASSERT_TRUE(WIFSIGNALED(killed.status));
        ASSERT_EQ(readFile(live() + "b.jpg"), "photo b");
        writeFile(live() + "b.jpg", "my page b");

        const ChildResult next =
            runChild({ROTATE_HELPER, st.data(), backups, "--kill-at-step=1"}, std::nullopt);
        ASSERT_TRUE(WIFSIGNALED(next.status));
        // The backups the next run staged before it was killed aside.
        std::map<std::string, std::string> found;
        for (const std::string& name : tree(live()))
            if (name.front() != '.' && name.find(".~") == std::string::npos)
                found[name] = readFile(live() + name);
        std::map<std::string, std::string> expected = first;
        expected["b.jpg"] = "my page b";
        EXPECT_EQ(found, expected);
    }
}

} // namespace
} // namespace rotator
