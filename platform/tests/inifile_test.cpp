/*
 * Tests platform::IniFile against real files, each test in its own empty temporary folder. A table
 * of lookups runs over one sample file written with LF and again with CRLF line ends; write tests
 * compare the file's exact bytes afterwards, so every line, line end, comment, byte order mark,
 * file mode and link that a write should leave alone is checked. Forked processes and threads
 * check that writes guarded by the lock file lose nothing. Failures are forced through
 * RecordedCalls installed by UseFileSystemCalls, through a file-size limit in a child, or by
 * planting folders, FIFOs and links where files are expected, and each must raise with the right
 * text and keep the old file. A last table checks parseIniInteger.
 */
#include "platform/inifile.h"

#include "platform/filelock.h"
#include "platform/fileops.h"
#include "platform/tests/recordedcalls.h"
#include "platform/tests/umaskmodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Builds a folder unique to this process and test. Parameterized names hold slashes, e.g. suite
// "LineEnds/IniReadTable" and test "Reads/LF", so each '/' becomes '_' to keep the name a single
// path component.
fs::path tempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    auto dir = fs::temp_directory_path() / ("ini_test_" + std::to_string(::getpid()) + "_" + name);
    // Removing first clears anything left by an earlier run with the same pid and name, so every
    // test starts with an empty folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Binary and truncating, so the bytes land exactly as given, with no line-end translation and no
// old tail.
void writeBytes(const fs::path& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces each '\n' with eol; e.g. "a\nb\n" with "\r\n" gives "a\r\nb\r\n". Other characters pass
// through unchanged.
std::string withEol(std::string text, const std::string& eol) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += eol;
        else
            out += c;
    }
    return out;
}

// Covers the cases the read table needs: a comment line, an empty value, a key and value padded
// with blanks, one key twice in different case, a line without '=', a commented-out key, decimal
// and '$' hex numbers, and a second "[general]" that repeats the first section in other case.
const std::string kSample = "; a comment line\n"
                            "[General]\n"
                            "Name=My Site\n"
                            "Empty=\n"
                            "  Spaced Key  =  spaced value  \n"
                            "Dup=first\n"
                            "dup=second\n"
                            "NoEquals\n"
                            ";Commented=yes\n"
                            "Number=42\n"
                            "Hex=$1F\n"
                            "Flag=true\n"
                            "\n"
                            "[Second]\n"
                            "Key=v2\n"
                            "[general]\n"
                            "Later=ignored\n";

// One lookup: fileExists false means the file is absent for that row, and expected is what
// readString must return given def.
struct ReadCase {
    const char* what;
    bool fileExists;
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
};

const ReadCase kReadCases[] = {
    {"missing file", false, "General", "Name", "def", "def"},
    {"missing section", true, "Nope", "Name", "def", "def"},
    {"missing key", true, "General", "Nope", "def", "def"},
    {"present empty value", true, "General", "Empty", "def", ""},
    {"plain value", true, "General", "Name", "def", "My Site"},
    {"section case", true, "GENERAL", "Name", "def", "My Site"},
    {"key case", true, "general", "nAmE", "def", "My Site"},
    {"blanks trimmed", true, "General", "spaced key", "def", "spaced value"},
    {"key twice: first wins", true, "General", "DUP", "def", "first"},
    {"line without =", true, "General", "NoEquals", "def", "def"},
    {"comment is no key", true, "General", ";Commented", "def", "def"},
    {"second section", true, "second", "KEY", "def", "v2"},
    {"section twice: first wins", true, "General", "Later", "def", "def"},
};

class IniReadTable : public ::testing::TestWithParam<std::string> {};

TEST_P(IniReadTable, Reads) {
    const auto dir = tempFolder();
    const fs::path file = dir / "a.ini";
    for (const ReadCase& c : kReadCases) {
        // Removing before each row lets the "missing file" row run with no file, while every other
        // row writes the sample again.
        fs::remove(file);
        if (c.fileExists)
            writeBytes(file, withEol(kSample, GetParam()));
        const platform::IniFile ini(file);
        EXPECT_EQ(ini.readString(c.section, c.key, c.def), c.expected) << c.what;
        // Presence is taken from the result: since every def is "def", a row whose result differs
        // from it found its key. So "present empty value" (result "") counts as present, and every
        // row that returns the default counts as absent.
        EXPECT_EQ(ini.valueExists(c.section, c.key), std::string(c.expected) != c.def || !*c.def)
            << c.what;
    }
    writeBytes(file, withEol(kSample, GetParam()));
    const platform::IniFile ini(file);
    EXPECT_EQ(ini.readInteger("General", "Number", 7), 42);
    // "$1F" is hex for 31; "My Site" and the empty value are not numbers, so both fall back to 7.
    EXPECT_EQ(ini.readInteger("General", "Hex", 7), 31);
    EXPECT_EQ(ini.readInteger("General", "Name", 7), 7);
    EXPECT_EQ(ini.readInteger("General", "Empty", 7), 7);
    EXPECT_TRUE(ini.readBool("General", "Flag", false));
    // A value that is not a boolean gives the default whatever it is, true in one call and false
    // in the other.
    EXPECT_TRUE(ini.readBool("General", "Name", true));
    EXPECT_FALSE(ini.readBool("General", "Name", false));
    EXPECT_TRUE(ini.sectionExists("SECOND"));
    EXPECT_FALSE(ini.sectionExists("Third"));
    // Sections are listed once each, in the order first seen and with the case of their first
    // header, so the later "[general]" adds nothing.
    EXPECT_EQ(ini.readSections(), (std::vector<std::string>{"General", "Second"}));
    // Only the first General section counts: the keys come in file order as written, without the
    // second "dup", the line without '=', the commented key or "Later". That makes seven names.
    EXPECT_EQ(
        ini.readSection("general"),
        (std::vector<std::string>{"Name", "Empty", "Spaced Key", "Dup", "Number", "Hex", "Flag"}));
    fs::remove_all(dir);
}

// Runs the table once with LF and once with CRLF; the name generator turns the parameters into the
// valid test names LF and CRLF.
INSTANTIATE_TEST_SUITE_P(LineEnds, IniReadTable, ::testing::Values("\n", "\r\n"),
                         [](const auto& info) { return info.param == "\n" ? "LF" : "CRLF"; });

TEST(IniFile, ValueReadWhole) {
    const auto dir = tempFolder();
    platform::IniFile ini(dir / "a.ini");
    // A 5000-byte value must come back whole from the file just written.
    const std::string longValue(5000, 'x');
    ini.writeString("S", "K", longValue);
    EXPECT_EQ(ini.readString("S", "K", ""), longValue);
    fs::remove_all(dir);
}

TEST(IniFile, NewFileGetsLf) {
    const auto dir = tempFolder();
    platform::IniFile ini(dir / "a.ini");
    ini.writeString("General", "Name", "My Site");
    ini.writeInteger("General", "Count", -3);
    ini.writeBool("Other", "On", true);
    // A new file gets LF line ends, no blanks around '=', a signed decimal for integers and "True"
    // for booleans, with sections in the order of their first write.
    EXPECT_EQ(readBytes(dir / "a.ini"), "[General]\nName=My Site\nCount=-3\n[Other]\nOn=True\n");
    EXPECT_EQ(ini.readString("general", "NAME", "x"), "My Site");
    fs::remove_all(dir);
}

// A CRLF file with comments, a value with trailing blanks, a key padded with blanks and blank
// lines after sections, all of which a rewrite must keep byte for byte.
const std::string kCrlfFile = "; Site file written on Windows\r\n"
                              "[General]\r\n"
                              "Name=Old Name\r\n"
                              "; keep this comment\r\n"
                              "ForeignKey=kept as it was   \r\n"
                              "\r\n"
                              "[Rotation_1]\r\n"
                              "  Rotation_Path = %\\Site_1\\img\\\r\n"
                              "\r\n";

TEST(IniFile, CrlfWriteChangesExactlyOneLine) {
    const auto dir = tempFolder();
    const fs::path file = dir / "Site_1.ini";
    writeBytes(file, kCrlfFile);
    platform::IniFile ini(file);
    ini.writeString("general", "NAME", "New Name");
    std::string expected = kCrlfFile;
    // 13 is the length of "Name=Old Name". Only that span changes, and the key keeps its case from
    // the file even though "NAME" was written.
    expected.replace(expected.find("Name=Old Name"), 13, "Name=New Name");
    EXPECT_EQ(readBytes(file), expected);
}

TEST(IniFile, NewKeyGoesAfterLastNonBlankLineOfItsSection) {
    const auto dir = tempFolder();
    const fs::path file = dir / "Site_1.ini";
    writeBytes(file, kCrlfFile);
    platform::IniFile ini(file);
    ini.writeString("General", "Added", "v");
    std::string expected = kCrlfFile;
    // The find lands at the CRLF that ends the ForeignKey line; +2 steps past it, so the new key
    // goes before the section's blank line and ends with the file's CRLF.
    expected.insert(expected.find("\r\n\r\n[Rotation_1]") + 2, "Added=v\r\n");
    EXPECT_EQ(readBytes(file), expected);
    ini.writeString("New Section", "K", "1");
    // A section not in the file is appended at its end, after the trailing blank line, still with
    // CRLF.
    expected += "[New Section]\r\nK=1\r\n";
    EXPECT_EQ(readBytes(file), expected);
}

TEST(IniFile, LineBreaksInValueWrittenAsBlanks) {
    const auto dir = tempFolder();
    platform::IniFile ini(dir / "a.ini");
    ini.writeString("S", "K", "one\r\ntwo\nthree");
    // Each CR and each LF becomes one blank, so "\r\n" yields two blanks and "\n" one: "one  two
    // three".
    EXPECT_EQ(ini.readString("S", "K", ""), "one  two three");
    EXPECT_EQ(readBytes(dir / "a.ini"), "[S]\nK=one  two three\n");
}

TEST(IniFile, FileWithoutFinalLineEnd) {
    const auto dir = tempFolder();
    const fs::path file = dir / "a.ini";
    writeBytes(file, "[S]\r\nA=1");
    platform::IniFile ini(file);
    ini.writeString("S", "B", "2");
    // The last line keeps having no line end: B=2 goes after A=1, which gains the file's CRLF, and
    // the file still ends without one.
    EXPECT_EQ(readBytes(file), "[S]\r\nA=1\r\nB=2");
    ini.writeString("S", "A", "9");
    EXPECT_EQ(readBytes(file), "[S]\r\nA=9\r\nB=2");
}

TEST(IniFile, ByteOrderMarkKept) {
    const auto dir = tempFolder();
    const fs::path file = dir / "a.ini";
    // A UTF-8 byte order mark before the first header must not hide that section, and a rewrite
    // keeps it.
    writeBytes(file, "\xEF\xBB\xBF[S]\nA=1\n");
    platform::IniFile ini(file);
    EXPECT_EQ(ini.readString("S", "A", ""), "1");
    ini.writeString("S", "A", "2");
    EXPECT_EQ(readBytes(file), "\xEF\xBB\xBF[S]\nA=2\n");
}

TEST(IniFile, DeleteKeyAndEraseSection) {
    const auto dir = tempFolder();
    const fs::path file = dir / "a.ini";
    writeBytes(file, "[A]\nx=1\ny=2\n[B]\nz=3\n");
    platform::IniFile ini(file);
    ini.deleteKey("a", "X");
    EXPECT_EQ(readBytes(file), "[A]\ny=2\n[B]\nz=3\n");
    ini.eraseSection("a");
    EXPECT_EQ(readBytes(file), "[B]\nz=3\n");
    // The existing z is updated in place, and the new keys p and q are appended after it in the
    // order given.
    ini.writeStrings("B", {{"p", "1"}, {"z", "4"}, {"q", "2"}});
    EXPECT_EQ(readBytes(file), "[B]\nz=4\np=1\nq=2\n");
}

TEST(IniFile, WriteKeepsMode) {
    const auto dir = tempFolder();
    const fs::path file = dir / "a.ini";
    writeBytes(file, "[S]\nA=1\n");
    // Mode 0600; the rewritten file must keep it instead of getting the default mode of a new
    // file.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    platform::IniFile(file).writeString("S", "A", "2");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(IniFile, InvalidNamesRaise) {
    const auto dir = tempFolder();
    platform::IniFile ini(dir / "a.ini");
    // Each rejected name has '=', is empty, has ']' in a section or holds a line break; none of
    // these calls creates the file.
    EXPECT_THROW(ini.writeString("S", "a=b", "1"), platform::IniError);
    EXPECT_THROW(ini.writeString("S", "", "1"), platform::IniError);
    EXPECT_THROW(ini.writeString("S]", "k", "1"), platform::IniError);
    EXPECT_THROW(ini.writeString("S", "k\n", "1"), platform::IniError);
    EXPECT_FALSE(fs::exists(dir / "a.ini"));
}

// Two forked children each write 200 distinct keys (A0..A199 and B0..B199) to one file at the same
// moment; the file must then hold all 400 plus the foreign key. A child exits 2 on any exception
// and 3 if the start signal never arrives.
TEST(IniFile, TwoProcessesWritingAtOnceLoseNothing) {
    const auto dir = tempFolder();
    const fs::path file = dir / "options.ini";
    writeBytes(file, "[Options]\r\nForeign=1\r\n");
    constexpr int kWrites = 200;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            char go;
            // Each child blocks here until the parent writes; one byte each from "gg" releases
            // both together.
            if (::read(ready[0], &go, 1) != 1)
                ::_exit(3);
            platform::IniFile ini(file);
            try {
                for (int i = 0; i < kWrites; ++i)
                    ini.writeInteger("Options", std::string(1, char('A' + c)) + std::to_string(i),
                                     i);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
    }
    // Start both at once.
    ASSERT_EQ(::write(ready[1], "gg", 2), 2);
    ::close(ready[0]);
    ::close(ready[1]);
    // Each child must end normally with 0, i.e. all its writes went through without an exception.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const platform::IniFile ini(file);
    int lost = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kWrites; ++i)
            if (ini.readInteger("Options", std::string(1, char('A' + c)).append(std::to_string(i)),
                                -1) != i)
                ++lost;
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(ini.readString("Options", "Foreign", ""), "1");
    // 2 × 200 written keys plus "Foreign" make 401.
    EXPECT_EQ(ini.readSection("Options").size(), size_t(2 * kWrites + 1));
    fs::remove_all(dir);
}

// Names in the folder other than the lock file.
std::vector<std::string> folderNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != ".galvora.lock")
            names.push_back(e.path().filename().string());
    // Sorted so the comparison does not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(IniFile, FailedWriteRaisesAndKeepsOldFile) {
    // Tests run as root, so a read-only folder does not stop a write: make the file system
    // refuse the bytes instead, with a file-size limit smaller than the new file.
    const auto dir = tempFolder();
    const fs::path file = dir / "a.ini";
    const std::string old = "[S]\r\nA=" + std::string(100, 'o') + "\r\n";
    writeBytes(file, old);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // 64 bytes is below the size of the new file, which adds a 200-byte value to a 109-byte
        // file. Exit 0 means IniError, 2 another exception, 1 no exception at all.
        limit.rlim_cur = 64;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            platform::IniFile(file).writeString("S", "B", std::string(200, 'n'));
        } catch (const platform::IniError&) {
            ::_exit(0);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no IniError raised";
    EXPECT_EQ(readBytes(file), old);
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"a.ini"}) << "temporary file left";
    fs::remove_all(dir);
}

// A write names the error of the call that failed: a failing close once read "Success".
TEST(IniFile, FailedWriteNamesTheErrorOfTheCallThatFailed) {
    const auto dir = tempFolder();
    const fs::path file = dir / "a.ini";
    // Each call fails with its own errno, and the message must name exactly that error.
    for (const auto& [call, err] :
         {std::pair{"close", EIO}, std::pair{"fsync", ENOSPC}, std::pair{"rename", EXDEV}}) {
        SCOPED_TRACE(call);
        writeBytes(file, "[S]\nA=1\n");
        testing_support::RecordedCalls calls;
        calls.failing = call;
        calls.failErrno = err;
        std::string message;
        {
            platform::UseFileSystemCalls use(calls);
            // errno starts at 0 so that no leftover error can match the expected text by chance.
            errno = 0;
            try {
                platform::IniFile(file).writeString("S", "A", "2");
            } catch (const platform::IniError& e) {
                message = e.what();
            }
        }
        EXPECT_EQ(message, "Cannot write " + file.string() + ": " + std::strerror(err));
        EXPECT_EQ(readBytes(file), "[S]\nA=1\n");
    }
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"a.ini"}) << "temporary file left";
    fs::remove_all(dir);
}

// The folder is synced after the rename, so that the new file is what a crash leaves.
TEST(IniFile, WriteSyncsTheFolderAfterTheRename) {
    const auto dir = tempFolder();
    const fs::path file = dir / "a.ini";
    testing_support::RecordedCalls calls;
    {
        platform::UseFileSystemCalls use(calls);
        platform::IniFile(file).writeString("S", "A", "1");
    }
    // Keeps the fsync and rename calls in order: fsync of the temporary file, its rename onto the
    // file, then fsync of the folder.
    const auto steps = calls.only({"fsync", "rename"});
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].path, steps[1].path) << "the temporary file is synced first";
    EXPECT_EQ(steps[1].name, "rename");
    EXPECT_EQ(steps[1].to, file.string());
    EXPECT_EQ(steps[2].path, dir.string());
}

// INI files written from many threads at once get the mode the umask gives, and the
// process's umask stays as it was.
TEST(IniFile, WritesFromManyThreadsKeepTheUmask) {
    const auto dir = tempFolder();
    // Eight threads under umask 022, each writing 50 files in a folder of its own.
    testing_support::writeOnThreadsUnderUmask022(8, [&dir](int t) {
        // A folder each: writers in one folder take turns on its lock file.
        const fs::path folder = dir / std::to_string(t);
        fs::create_directory(folder);
        for (int i = 0; i < 50; ++i) {
            platform::IniFile ini(folder / (std::to_string(i) + ".ini"));
            ini.writeString("S", "A", std::to_string(i));
            ini.writeInteger("S", "B", t);
        }
    });
    std::vector<fs::path> written;
    // written receives the files the mode check visited; only the .ini ones are counted, since the
    // folders also hold lock files.
    ASSERT_NO_FATAL_FAILURE(testing_support::expectUmask022Modes(dir, written));
    const auto files = std::count_if(written.begin(), written.end(),
                                     [](const fs::path& f) { return f.extension() == ".ini"; });
    // 8 threads × 50 files = 400.
    EXPECT_EQ(files, 8 * 50);
    fs::remove_all(dir);
}

TEST(IniFile, DirectoryInPlaceOfFileRaises) {
    const auto dir = tempFolder();
    const fs::path file = dir / "a.ini";
    // A folder stands at the file's path with content inside: reads give the default, the write
    // raises, and the folder, its content and the rest of the folder are untouched.
    fs::create_directory(file);
    writeBytes(file / "inside", "keep");
    platform::IniFile ini(file);
    EXPECT_EQ(ini.readString("S", "A", "def"), "def");
    EXPECT_THROW(ini.writeString("S", "A", "1"), platform::IniError);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(readBytes(file / "inside"), "keep");
    EXPECT_EQ(folderNames(dir), std::vector<std::string>{"a.ini"});
    fs::remove_all(dir);
}

TEST(IniFile, FolderReplacedByFileRaises) {
    const auto dir = tempFolder();
    writeBytes(dir / "data", "not a folder");
    // The file's parent is a regular file: reads give the default and the write raises, leaving
    // that file as it was.
    platform::IniFile ini(dir / "data" / "a.ini");
    EXPECT_EQ(ini.readString("S", "A", "def"), "def");
    EXPECT_THROW(ini.writeString("S", "A", "1"), platform::IniError);
    EXPECT_EQ(readBytes(dir / "data"), "not a folder");
    fs::remove_all(dir);
}

// A user who keeps a file elsewhere and links it in keeps the link: the write replaces the
// file the link points to, atomically in its own folder.
TEST(IniFile, LinkedFileStaysALinkAndItsTargetIsReplaced) {
    const auto dir = tempFolder();
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "real");
    const fs::path target = dir / "real" / "Site_1.ini";
    // Tried with relative and with absolute link text. After the write the link still holds its
    // text, the target has the new value, and neither folder has a temporary file left.
    for (const fs::path& linkText : {fs::path("../real/Site_1.ini"), target}) {
        writeBytes(target, "[General]\r\nCurrentRotationPosition=1\r\n");
        const fs::path link = dir / "data" / "Site_1.ini";
        fs::remove(link);
        fs::create_symlink(linkText, link);

        platform::IniFile(link).writeInteger("General", "CurrentRotationPosition", 2);
        EXPECT_TRUE(fs::is_symlink(link)) << linkText;
        // read_symlink returns the text as stored, so relative text must still be relative.
        EXPECT_EQ(fs::read_symlink(link), linkText);
        EXPECT_EQ(readBytes(target), "[General]\r\nCurrentRotationPosition=2\r\n") << linkText;
        EXPECT_EQ(folderNames(dir / "real"), std::vector<std::string>{"Site_1.ini"});
        EXPECT_EQ(folderNames(dir / "data"), std::vector<std::string>{"Site_1.ini"});
    }
    fs::remove_all(dir);
}

// Another process that keeps the lock makes a write give up after the wait, not hang.
TEST(IniFile, LockKeptByAnotherProcessEndsTheWriteInBoundedTime) {
    const auto dir = tempFolder();
    const fs::path file = dir / "a.ini";
    writeBytes(file, "[S]\r\nA=1\r\n");
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toChild[1]);
        // The child takes the lock without waiting, tells the parent with 'L', then blocks until
        // the parent closes its end of toChild.
        const platform::FileLock held(platform::lockFileFor(file), std::chrono::milliseconds(0));
        char c = 'L';
        [[maybe_unused]] auto n = ::write(fromChild[1], &c, 1);
        n = ::read(toChild[0], &c, 1); // until the parent says so, or ends
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(fromChild[0], &c, 1), 1) << "the child holds the lock";

    const auto wait = platform::FileLock::defaultLockWait();
    // The default wait is cut to 300 ms for this test and restored at the end; the write must wait
    // at least that long, then throw LockTimeout well under 3 seconds and leave the file
    // unchanged.
    platform::FileLock::setDefaultLockWait(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(platform::IniFile(file).writeString("S", "A", "2"), platform::LockTimeout);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(readBytes(file), "[S]\r\nA=1\r\n");

    ::close(toChild[1]);
    // Once the child has exited its lock is gone, so the same write now succeeds.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_NO_THROW(platform::IniFile(file).writeString("S", "A", "2"));
    EXPECT_EQ(readBytes(file), "[S]\r\nA=2\r\n");
    platform::FileLock::setDefaultLockWait(wait);
    ::close(toChild[0]);
    ::close(fromChild[0]);
    ::close(fromChild[1]);
    fs::remove_all(dir);
}

// The highest resident size since the last reset, in bytes.
long long peakResidentBytes() {
    // VmHWM is given in kB, e.g. "VmHWM:   2048 kB" gives 2048 × 1024; stoll skips the blanks and
    // stops at " kB". Without such a line the result is -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}

void resetPeakResident() {
    // On Linux, writing "5" to clear_refs resets the peak resident size that VmHWM reports.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Each entry of a folder with its type and size, links not followed.
std::vector<std::string> folderState(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        // lstat describes a link itself rather than its target; mode and size in the text catch
        // any change of type or content.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        out.push_back(e.path().filename().string() + " " + std::to_string(st.st_mode) + " " +
                      std::to_string(st.st_size));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A settings file that is no regular file, or larger than any real one, is refused at once:
// reads give their defaults, writes raise naming the file and why, nothing is written and
// nothing large is held.
TEST(IniFile, OnlyRegularFilesOfSensibleSizeAreRead) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
         "it is not a regular file"},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, "it is a folder"},
        {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "it is not a regular file"},
        {"sparse file over 64 MB",
         [](const fs::path& f) {
             writeBytes(f, "[General]\nName=Big\n");
             // (64u << 20) + 1 is 67108865 bytes, one byte past 64 MB, and resizing leaves the
             // file sparse.
             fs::resize_file(f, (64u << 20) + 1);
         },
         "it is larger than 64 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = tempFolder();
        const fs::path file = dir / "Site_1.ini";
        c.make(file);
        const auto before = folderState(dir);
        const std::string refusal = "Cannot read " + file.string() + ": " + c.why;

        resetPeakResident();
        const long long startBytes = peakResidentBytes();
        const auto start = std::chrono::steady_clock::now();
        platform::IniFile ini(file);
        // Reads must return the default and list no sections without blocking on the FIFO or
        // reading /dev/zero.
        EXPECT_EQ(ini.readString("General", "Name", "def"), "def");
        EXPECT_TRUE(ini.readSections().empty());
        // Both checkReadable and writeString must throw IniError with the same refusal text.
        for (const auto& attempt : std::vector<std::function<void()>>{
                 [&] { ini.checkReadable(); }, [&] { ini.writeString("General", "Name", "x"); }}) {
            try {
                attempt();
                ADD_FAILURE() << "not refused";
            } catch (const platform::IniError& e) {
                EXPECT_EQ(e.what(), refusal);
            }
        }
        // The one-second and 16 MB (16ll << 20) limits show that the file was neither waited on
        // nor read into memory.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_LT(peakResidentBytes() - startBytes, 16ll << 20);
        // The lock file is the write's own; everything else is as it was.
        auto after = folderState(dir);
        // Lock files made by the write attempt are dropped by name prefix before comparing.
        after.erase(
            std::remove_if(after.begin(), after.end(),
                           [](const std::string& e) { return e.rfind(".galvora.lock", 0) == 0; }),
            after.end());
        EXPECT_EQ(after, before);
        fs::remove_all(dir);
    }
}

// Lock files named in the data folder are never opened through a link, and only a regular
// file serves as one: nothing is created where a planted link points, and the write that
// needed the lock says why it cannot go on.
TEST(IniFile, LockFilesAreNeverLinksOrSpecialFiles) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& lock, const fs::path& outside)> make;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"link to a missing file outside",
         [](const fs::path& lock, const fs::path& outside) {
             fs::create_symlink(outside / "created", lock);
         },
         "it is a symbolic link"},
        {"link to a file outside",
         [](const fs::path& lock, const fs::path& outside) {
             writeBytes(outside / "kept", "kept");
             fs::create_symlink(outside / "kept", lock);
         },
         "it is a symbolic link"},
        {"link to a folder outside",
         [](const fs::path& lock, const fs::path& outside) {
             fs::create_directory_symlink(outside, lock);
         },
         "it is a symbolic link"},
        {"FIFO",
         [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); },
         "it is not a regular file"},
        {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
         "it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = tempFolder();
        const fs::path data = dir / "data", outside = dir / "outside";
        fs::create_directories(data);
        fs::create_directories(outside);
        const fs::path file = data / "sites.ini";
        writeBytes(file, "[Sites]\nSite_1=One\n");
        const fs::path settingsLock = platform::lockFileFor(file);
        const fs::path rotationLock = data / ".turnvale-rotation.lock";
        // Each case plants the same thing at the settings lock and at a second lock name in the
        // same data folder.
        c.make(settingsLock, outside);
        c.make(rotationLock, outside);
        const auto outsideBefore = folderState(outside);
        const auto dataBefore = folderState(data);

        const auto start = std::chrono::steady_clock::now();
        try {
            // The write must raise before touching the file, naming the lock file and why it
            // cannot be used.
            platform::IniFile(file).writeString("Sites", "Site_2", "Two");
            ADD_FAILURE() << "written without its lock";
        } catch (const platform::IniError& e) {
            EXPECT_EQ(e.what(), "Cannot use the lock file " + settingsLock.string() + ": " + c.why);
        }
        try {
            // The second lock, taken directly through FileLock, must be refused for the same
            // reason, raising FileError.
            const platform::FileLock lock(rotationLock, std::chrono::milliseconds(0));
            ADD_FAILURE() << "locked";
        } catch (const platform::FileError& e) {
            EXPECT_EQ(e.what(), "Cannot use the lock file " + rotationLock.string() + ": " + c.why);
        }
        // The refusal must come at once rather than after a lock wait, and neither folder may
        // change.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(folderState(outside), outsideBefore);
        EXPECT_EQ(folderState(data), dataBefore);
        EXPECT_EQ(readBytes(file), "[Sites]\nSite_1=One\n");
        fs::remove_all(dir);
    }
}

// Accepts a sign, surrounding blanks and "$" or "0x" hex; "$FFFFFFFF" comes out as -1, so hex
// fills all 32 bits. Rejects empty text, trailing letters, fractions, an 11-digit number, a double
// sign and a bare "0x".
TEST(IniInteger, ParseTable) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-7", true, -7},
        {"+7", true, 7},
        {" 12 ", true, 12},
        {"$1F", true, 31},
        {"0x1f", true, 31},
        {"$FFFFFFFF", true, -1},
        {"", false, 0},
        {"abc", false, 0},
        {"12a", false, 0},
        {"1.5", false, 0},
        {"99999999999", false, 0},
        {"--1", false, 0},
        {"0x", false, 0},
    };
    for (const Case& c : cases) {
        // v starts at 12345 and is only checked when parsing succeeds.
        int v = 12345;
        EXPECT_EQ(platform::parseIniInteger(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

} // namespace
