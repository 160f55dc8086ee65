/*
 * Tests loading and saving options.ini in a given folder, and writing a site's current rotation
 * position into its own ini file. Loading without a file gives defaults; check boxes are read from
 * their stored text according to their default; saving writes the owned keys in a fixed order and
 * keeps every other line byte for byte. A failed options save throws IniError, while a failed
 * position write returns false.
 */
#include "rotator/core/rotationoptions.h"

#include "fixture.h"

#include <gtest/gtest.h>

namespace rotator {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(RotationOptions, FirstStartWithoutOptionsFileGivesTheDefaults) {
    TempDir dir;
    // dir.path() ends in a separator, as the concatenation below relies on.
    const TRotationOptions o = loadRotationOptions(dir.path());
    EXPECT_EQ(o.MailFrom, kDefaultMailFrom);
    EXPECT_EQ(o.MailTo, "");
    EXPECT_EQ(o.MailUserID, "");
    EXPECT_EQ(o.MailPort, "25");
    EXPECT_EQ(o.MailHost, "");
    EXPECT_EQ(o.LogFileName, dir.path() + "log.txt");
    EXPECT_TRUE(o.LogOnlyErrors);
    EXPECT_TRUE(o.Logging);
    EXPECT_FALSE(o.CreateBackups);
    EXPECT_FALSE(o.EmailLog);
    EXPECT_TRUE(o.EmailOnlyErrors);
}

// A box that defaults to false becomes true only for "true" in any case, and one that defaults to
// true becomes false only for "false" in any case; any other text, even an empty one, keeps the
// default.
TEST(RotationOptions, CheckBoxesReadTheirStoredTextBySense) {
    struct Case {
        const char* key;
        const char* stored;
        bool expected;
    };
    const Case cases[] = {
        {"CreateBackups", "true", true}, {"CreateBackups", "yes", false},
        {"EmailLog", "1", false},        {"EmailLog", "TRUE", true},
        {"LogOnlyErrors", "yes", true},  {"LogOnlyErrors", "false", false},
        {"Logging", "FALSE", false},     {"Logging", "", true},
        {"EmailOnlyErrors", "no", true}, {"EmailOnlyErrors", "False", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.path() + "options.ini",
                  std::string("[Options]\r\n") + c.key + "=" + c.stored + "\r\n");
        const TRotationOptions o = loadRotationOptions(dir.path());
        const std::string key = c.key;
        // Picks the field the case names; every other key falls through to EmailOnlyErrors.
        const bool value = key == "CreateBackups"   ? o.CreateBackups
                           : key == "EmailLog"      ? o.EmailLog
                           : key == "LogOnlyErrors" ? o.LogOnlyErrors
                           : key == "Logging"       ? o.Logging
                                                    : o.EmailOnlyErrors;
        EXPECT_EQ(value, c.expected) << c.key << "=" << c.stored;
    }
}

// The comment, the existing [Options] keys and the other section, trailing spaces included, stay
// as they were; the eleven keys follow the existing ones in [Options], with booleans written True
// or False.
TEST(RotationOptions, SavingWritesTheElevenKeysInOrderAndLeavesOtherLinesAlone) {
    TempDir dir;
    const std::string head = "; shared options\r\n[Options]\r\nDefaultJPEGCompression=75\r\n"
                             "UseRotations=True\r\n";
    const std::string tail = "[Other]\r\nKeep = this  \r\n";
    writeFile(dir.path() + "options.ini", head + tail);

    TRotationOptions o;
    o.MailFrom = "me@example.org";
    o.MailTo = "you@example.org";
    o.MailUserID = "user";
    // The port is kept as text, with no check that it is a number, so "2525x" round-trips.
    o.MailPort = "2525x";
    o.MailHost = "mail.example.org";
    o.LogFileName = "/var/log/turnvale.txt";
    o.LogOnlyErrors = false;
    o.Logging = true;
    o.CreateBackups = true;
    o.EmailLog = true;
    o.EmailOnlyErrors = false;
    saveRotationOptions(dir.path(), o);

    // The order puts EmailLog before CreateBackups, not the order the fields are set in above.
    EXPECT_EQ(readFile(dir.path() + "options.ini"),
              head +
                  "MailFrom=me@example.org\r\nMailTo=you@example.org\r\nMailUserID=user\r\n"
                  "MailPort=2525x\r\nMailHost=mail.example.org\r\n"
                  "LogFileName=/var/log/turnvale.txt\r\nLogOnlyErrors=False\r\nLogging=True\r\n"
                  "EmailLog=True\r\nCreateBackups=True\r\nEmailOnlyErrors=False\r\n" +
                  tail);

    const TRotationOptions back = loadRotationOptions(dir.path());
    EXPECT_EQ(back.MailPort, "2525x");
    EXPECT_EQ(back.LogFileName, "/var/log/turnvale.txt");
    EXPECT_FALSE(back.LogOnlyErrors);
    EXPECT_TRUE(back.CreateBackups);
    EXPECT_TRUE(back.EmailLog);
    EXPECT_FALSE(back.EmailOnlyErrors);
}

TEST(RotationOptions, SavingIntoAnUnwritableFileRaises) {
    TempDir dir;
    // A folder at the file's name makes the write fail.
    std::filesystem::create_directory(dir.path() + "options.ini");
    EXPECT_THROW(saveRotationOptions(dir.path(), TRotationOptions{}), platform::IniError);
}

// Only the value of CurrentRotationPosition changes; the other keys and sections, backslashes
// included, stay byte for byte, and success returns true.
TEST(RotationOptions, PositionWriteChangesOnlyThatLineOfTheSiteFile) {
    TempDir dir;
    const std::string before = "[General]\r\nName=Holiday\r\nCurrentRotationPosition=4\r\n"
                               "RotationCount=6\r\n[Rotation_1]\r\nRotation_Path=%\\r1\\\r\n";
    writeFile(dir.path() + "Site_1.ini", before);
    ASSERT_TRUE(savecurrentsiterotation(dir.path(), "Site_1", 5));
    std::string expected = before;
    expected.replace(expected.find("=4"), 2, "=5");
    EXPECT_EQ(readFile(dir.path() + "Site_1.ini"), expected);
}

TEST(RotationOptions, PositionWriteReportsFailure) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() + "Site_1.ini");
    // A name with a parent step also yields false rather than an exception.
    EXPECT_FALSE(savecurrentsiterotation(dir.path(), "Site_1", 2));
    EXPECT_FALSE(savecurrentsiterotation(dir.path(), "../Site_1", 2));
}

} // namespace
} // namespace rotator
