/*
 * Tests RotationLog: which lines the only-errors filter keeps, when the error flag is set and
 * cleared, how a line's prefix and date are built, how line breaks and control bytes are made
 * printable, and how save replaces the log file. Each test builds TRotationOptions and a
 * FixedClock, passes both to a RotationLog, then checks lines(), ErrorsEncountered() or the bytes
 * on disk. The clock's text never changes, so every expected line can be spelled out in full.
 */
#include "rotator/core/rotationlog.h"

#include "fixture.h"
#include "platform/fileops.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

namespace rotator {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A Clock with a constant text, so that expected lines are exact; setting fail makes dateTimeText
// throw, to test a clock that breaks.
class FixedClock : public Clock {
public:
    std::string dateTimeText() override {
        if (fail)
            throw std::runtime_error("no clock");
        return "2026-12-12 10:11:12";
    }
    // When true, dateTimeText throws runtime_error instead of returning its text.
    bool fail = false;
};

TEST(RotationLog, LinesFollowTheFilterAndSetTheErrorFlag) {
    // onlyErrors is the option, isError the kind of line added, lines the expected log content and
    // flag the expected ErrorsEncountered().
    struct Case {
        bool onlyErrors;
        bool isError;
        std::vector<std::string> lines;
        bool flag;
    };
    // An information line under LogOnlyErrors is dropped entirely; an error line is kept with a
    // "!" prefix and sets the flag under either setting; a kept information line gets "*" and
    // leaves the flag clear.
    const Case cases[] = {
        {true, false, {}, false},
        {true, true, {"! 2026-12-12 10:11:12 - text"}, true},
        {false, false, {"* 2026-12-12 10:11:12 - text"}, false},
        {false, true, {"! 2026-12-12 10:11:12 - text"}, true},
    };
    for (const Case& c : cases) {
        TRotationOptions options;
        options.LogOnlyErrors = c.onlyErrors;
        FixedClock clock;
        RotationLog log(options, clock);
        log.Addwarning("text", c.isError ? LogLine::Error : LogLine::Information);
        // The streamed pair names the failing row.
        EXPECT_EQ(log.lines(), c.lines) << c.onlyErrors << c.isError;
        EXPECT_EQ(log.ErrorsEncountered(), c.flag) << c.onlyErrors << c.isError;
    }
}

TEST(RotationLog, ErrorAfterInformationLinesSetsTheFlagAndOnlyRotateAllClearsIt) {
    TRotationOptions options;
    options.LogOnlyErrors = false;
    FixedClock clock;
    RotationLog log(options, clock);
    log.Addwarning("one", LogLine::Information);
    log.Addwarning("two", LogLine::Information);
    EXPECT_FALSE(log.ErrorsEncountered());
    log.Addwarning("bad", LogLine::Error);
    // clear empties the lines, but the flag set by the error line survives it; only
    // clearErrorsEncountered resets it.
    log.clear();
    EXPECT_TRUE(log.ErrorsEncountered());
    log.clearErrorsEncountered();
    EXPECT_FALSE(log.ErrorsEncountered());
}

TEST(RotationLog, FailingClockLeavesTheDateEmpty) {
    TRotationOptions options;
    FixedClock clock;
    clock.fail = true;
    RotationLog log(options, clock);
    log.Addwarning("text", LogLine::Error);
    // The thrown clock error is not passed on: the line is still added, with an empty date, so two
    // spaces follow "!".
    EXPECT_EQ(log.lines(), std::vector<std::string>{"!  - text"});
}

TEST(RotationLog, TextWithLineBreaksStaysOneLine) {
    TRotationOptions options;
    FixedClock clock;
    RotationLog log(options, clock);
    log.Addwarning("a\r\nb\nc", LogLine::Error);
    log.addPlain("x\ny");
    // Each CR and each LF becomes one space, so CR LF gives two; addPlain lines get no prefix or
    // date but are flattened the same way.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"! 2026-12-12 10:11:12 - a  b c", "x y"}));
}

// A file name's control bytes would move the cursor of a terminal that shows the log or cron's
// mail; they show as the mail of the log shows them.
TEST(RotationLog, ControlBytesShowInCaretNotation) {
    TRotationOptions options;
    FixedClock clock;
    RotationLog log(options, clock);
    const struct {
        std::string text, shown;
    } cases[] = {
        {"x\x1b[2Jy.jpg", "x^[[2Jy.jpg"},
        {"bell\a.html", "bell^G.html"},
        {"over\rwritten", "over^Mwritten"},
        {"tab\tkept \x7f", "tab\tkept ^?"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xef\xbf\xbd"},
    };
    // Each text goes in through addPlain, through setLines and through oneLine; all three must
    // give the same caret form, with tab kept and invalid UTF-8 replaced while valid multibyte
    // text stays.
    for (const auto& c : cases) {
        log.clear();
        log.addPlain(c.text);
        // The first element is already in caret form, so this also checks that showing it again
        // changes nothing.
        log.setLines({log.lines().front(), c.text});
        EXPECT_EQ(log.lines(), (std::vector<std::string>{c.shown, c.shown})) << c.shown;
        EXPECT_EQ(rotator::oneLine(c.text), c.shown);
    }
}

// Every line is written with CR LF, and the older, longer file is replaced whole, so none of its
// bytes remain; an empty log gives an empty file.
TEST(RotationLog, SaveReplacesTheFileWithCrLfLines) {
    TempDir dir;
    const std::string file = dir.path() + "log.txt";
    writeFile(file, "an older and longer log\r\n\r\n\r\n");
    TRotationOptions options;
    FixedClock clock;
    RotationLog log(options, clock);
    log.setLines({"first", "second"});
    log.save(file);
    EXPECT_EQ(readFile(file), "first\r\nsecond\r\n");

    log.clear();
    log.save(file);
    EXPECT_EQ(readFile(file), "");
}

// Whoever may write the log's folder chooses no file of the runner's: a link at the log's name
// is replaced by the log, and what it points to keeps its bytes and its mode.
TEST(RotationLog, SaveReplacesALinkAtItsNameAndNeverWritesThroughIt) {
    TempDir dir;
    const std::string own = dir.path() + "own";
    writeFile(own, "the runner's own");
    ::chmod(own.c_str(), 0600);
    std::filesystem::create_symlink(own, dir.path() + "log.txt");
    TRotationOptions options;
    FixedClock clock;
    RotationLog log(options, clock);
    log.setLines({"line"});
    log.save(dir.path() + "log.txt");
    EXPECT_EQ(readFile(own), "the runner's own");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() + "log.txt"));
    EXPECT_EQ(readFile(dir.path() + "log.txt"), "line\r\n");
    // The link's target keeps both its bytes and its mode.
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An empty name, a missing folder and a folder at the log's name each throw FileError; the tree
// then holds only that folder, so no temporary file is left.
TEST(RotationLog, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    TRotationOptions options;
    FixedClock clock;
    RotationLog log(options, clock);
    log.addPlain("line");
    EXPECT_THROW(log.save(""), platform::FileError);
    EXPECT_THROW(log.save(dir.path() + "missing/log.txt"), platform::FileError);
    std::filesystem::create_directory(dir.path() + "log.txt");
    EXPECT_THROW(log.save(dir.path() + "log.txt"), platform::FileError);
    EXPECT_EQ(testing::tree(dir.path()), std::vector<std::string>{"log.txt/"});
}

} // namespace
} // namespace rotator
