// Where the log is written and with which mode.

#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace rotator {
namespace {

using namespace rotator::testing;
namespace fs = std::filesystem;

mode_t modeOf(const std::string& file) {
    struct stat st {};
    ::lstat(file.c_str(), &st);
    return st.st_mode & 07777;
}

// A link at the log's name is no old log: the log takes the mode the umask gives a new file,
// not the mode of what the link points to.
TEST(LogPlace, ALogWrittenOverALinkTakesTheModeOfANewFile) {
    const TempDir dir;
    const std::string own = dir.path() + "own";
    const std::string file = dir.path() + "log.txt";
    struct Case {
        const char* what;
        bool link;
        mode_t before; // of the old log, or of what the link points to
        mode_t after;
    };
    const Case cases[] = {
        {"an old log keeps its mode", false, 0640, 0640},
        {"a link to a file of mode 0600", true, 0600, 0644},
        {"a link to a file of mode 0666", true, 0666, 0644},
    };
    const mode_t saved = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        writeFile(c.link ? own : file, "before");
        ::chmod((c.link ? own : file).c_str(), c.before);
        if (c.link)
            fs::create_symlink(own, file);
        TRotationOptions options;
        FixedClock clock;
        RotationLog log(options, clock);
        log.addPlain("line");
        log.save(file);
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_EQ(readFile(file), "line\r\n");
        EXPECT_EQ(modeOf(file), c.after);
        if (c.link) {
            EXPECT_EQ(readFile(own), "before");
            EXPECT_EQ(modeOf(own), c.before);
        }
    }
    ::umask(saved);
}

class RootsLog : public EngineFixture {};

// Root writes its own log in a folder of root's that everyone may write in with the sticky
// bit set, as /tmp is: over its older log, or as a new file. Another user's file at the name is
// theirs to change: it is refused and stays as it is.
TEST_F(RootsLog, RootsOwnLogInAStickyFolderIsWritten) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the log is root's only for root";
    const std::string sticky = st.places() + "tmp/";
    fs::create_directories(sticky);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    options.LogFileName = sticky + "turnvale.log";
    const struct {
        const char* what;
        std::optional<uid_t> owner; // of the file already at the name; none for no file
        bool written;
    } cases[] = {{"over root's older log", 0, true},
                 {"as a new file", std::nullopt, true},
                 {"over another user's file", 65534, false}};
    engine.setAutomaticMode(true); // a failure is told by logSaveProblem alone
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(options.LogFileName);
        if (c.owner) {
            writeFile(options.LogFileName, "an older log\r\n");
            ASSERT_EQ(::chown(options.LogFileName.c_str(), *c.owner, *c.owner), 0);
        }
        log.clear();
        log.addPlain("line");
        engine.btnSaveLogClick();
        EXPECT_EQ(engine.logSaveProblem().empty(), c.written) << engine.logSaveProblem();
        EXPECT_EQ(readFile(options.LogFileName), c.written ? "line\r\n" : "an older log\r\n");
    }
}

} // namespace
} // namespace rotator
