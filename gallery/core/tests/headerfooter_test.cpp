/*
 * Checks the header and footer helpers: link HTML for text and images, splitting and joining the
 * "|"-separated stored lines, converting between typed and stored text, and list and preview files
 * on disk. The pure helpers are tested from tables of cases, with each case's name or input
 * streamed into its failure message. The ListFolder fixture gives each file test its own empty
 * temporary folder. In it, defaultListFileName, readListFile, writeListFile and writePreviewFile
 * are checked against exact file bytes and against a thrown platform::FileError.
 */
#include "gallery/core/headerfooter.h"

#include "platform/fileops.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace gallery;
using Lines = std::vector<std::string>;

// A link that is empty, blank or only a scheme (any case, blanks around it) gives the plain text.
// A real link is trimmed, but the text is not. A quote in the link becomes &quot;, while markup
// and quotes in the text pass through unchanged.
TEST(HeaderFooterHtml, TextLinks) {
    struct Case {
        const char* name;
        std::string text, link, expected;
    };
    const std::vector<Case> cases = {
        {"link", "Home", "index.html", "<A HREF=\"index.html\">Home</A>"},
        {"no link", "Home", "", "Home"},
        {"blank link", "Home", "   ", "Home"},
        {"link trimmed, text kept", " Home ", "  index.html\t", "<A HREF=\"index.html\"> Home </A>"},
        {"untouched preset is no link", "Home", "http://", "Home"},
        {"bare scheme in any case, with blanks", "Home", " HTTPS:// ", "Home"},
        {"an address after the scheme", "Home", "http://a.example/",
         "<A HREF=\"http://a.example/\">Home</A>"},
        {"quote in the link", "<b>\"Hi\"</b>", "a\"b.html",
         "<A HREF=\"a&quot;b.html\"><b>\"Hi\"</b></A>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textLinkHtml(c.text, c.link), c.expected) << c.name;
}

TEST(HeaderFooterHtml, ImageLinks) {
    struct Case {
        const char* name;
        TImageLink image;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"bare image, blanks trimmed", {"  logo.gif ", "", "", 0}, "<img SRC=\"logo.gif\" BORDER=0>"},
        {"alt text", {"logo.gif", "", " Our logo ", 2},
         "<img SRC=\"logo.gif\" ALT=\"Our logo\" BORDER=2>"},
        {"link", {"logo.gif", " http://example.com/ ", "", 1},
         "<A HREF=\"http://example.com/\"><img SRC=\"logo.gif\" BORDER=1></A>"},
        {"everything, quotes escaped", {"a\"b.gif", "x\".html", "say \"hi\"", 0},
         "<A HREF=\"x&quot;.html\"><img SRC=\"a&quot;b.gif\" ALT=\"say &quot;hi&quot;\" "
         "BORDER=0></A>"},
        {"blank alt text", {"logo.gif", "", "  ", 0}, "<img SRC=\"logo.gif\" BORDER=0>"},
        {"untouched link preset", {"logo.gif", "http://", "", 0},
         "<img SRC=\"logo.gif\" BORDER=0>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imageLinkHtml(c.image), c.expected) << c.name;
}

// A trailing separator drops one empty last line, so "line1|line2|" does not join back to itself.
// A lone "|" is one empty line and joins to "". Separators in the middle or at the start keep
// their empty lines.
TEST(HeaderFooterLines, SplitAndJoinAtTheSeparator) {
    struct Case {
        std::string html;
        Lines lines;
        std::string joined; // what joining the lines gives back
    };
    const std::vector<Case> cases = {
        {"", {}, ""},
        {"line1|line2", {"line1", "line2"}, "line1|line2"},
        {"line1|line2|", {"line1", "line2"}, "line1|line2"},
        {"one", {"one"}, "one"},
        {"|", {""}, ""},
        {"a||b", {"a", "", "b"}, "a||b"},
        {"|a", {"", "a"}, "|a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitSeparated(c.html), c.lines) << c.html;
        EXPECT_EQ(joinSeparated(c.lines), c.joined) << c.html;
    }
}

// What the user typed is stored with its "|" kept apart from the "|" between lines, and shown
// back as typed; stored text of the older form reads as it did.
TEST(HeaderFooterLines, TypedBarsSurviveTheStoredForm) {
    struct Case {
        std::string typed;  // what the editor shows
        std::string stored; // what it keeps
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"<p>Home | About | Contact</p>", "<p>Home &#124; About &#124; Contact</p>"},
        {"<h2>a</h2>\n<p>b</p>", "<h2>a</h2>|<p>b</p>"}, // the older form, unchanged
        {"a|\n|b", "a&#124;|&#124;b"},
        {"||", "&#124;&#124;"},
        {"a\n\nb", "a||b"},
        {"\na", "|a"},
        // Empty last lines and blanks at either end, which the settings file would trim.
        {"a\n", "a|"},
        {"a\n\n", "a||"},
        {"  <p>x</p> \n", "&#32;&#32;<p>x</p> |"},
        {"\t<b>y</b>  ", "&#9;<b>y</b>&#32;&#32;"},
        {" ", "&#32;"},
    };
    // Each case is checked both ways. For "a|\n|b", each typed bar becomes &#124; and the line
    // break becomes the real "|". Blanks become &#32; or &#9; only at the very ends of the stored
    // text, so in "  <p>x</p> \n" the space before the line break stays a plain space.
    for (const Case& c : cases) {
        EXPECT_EQ(encodeHeaderFooter(c.typed), c.stored) << c.typed;
        EXPECT_EQ(decodeHeaderFooter(c.stored), c.typed) << c.stored;
    }
    // Any line end typed is one line break.
    EXPECT_EQ(encodeHeaderFooter("a\r\nb\rc|\n"), "a|b|c&#124;|");
    // A "&#124;" typed as such is kept, so the page is unchanged; it comes back as the "|" it
    // shows.
    EXPECT_EQ(encodeHeaderFooter("x &#124; y"), "x &#124; y");
    // Decoding turns a typed &#124; into a bar, which re-encodes to &#124;. The round-trip loop
    // below depends on this.
    EXPECT_EQ(decodeHeaderFooter("x &#124; y"), "x | y");
    // Other references are left alone.
    EXPECT_EQ(decodeHeaderFooter("&#x7C;&amp;#124;&#1240;"), "&#x7C;&amp;#124;&#1240;");
    // Opening and keeping a stored text writes back the same bytes.
    for (const std::string stored : {"a&#124;b|c", "|x||y", "&#124;", "<a href=\"q&#124;r\">"})
        EXPECT_EQ(encodeHeaderFooter(decodeHeaderFooter(stored)), stored) << stored;
}

// A fresh folder per test, removed at the end.
class ListFolder : public ::testing::Test {
protected:
    // The process id and the test name keep concurrent runs and separate tests out of each other's
    // folders. remove_all clears anything left by an earlier run that died.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("headerfooter_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& bytes) const {
        // Binary mode writes the bytes exactly, with no line-end translation, so the read tests
        // see the endings given.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return path(name);
    }
    // The trailing slash matters because the functions take a folder prefix and the expected paths
    // are built as folder() + name.
    std::string folder() const { return dir_.string() + "/"; }

    fs::path dir_;
};

// Header and footer names are numbered separately. The first free name is the bare one, then 2, 3
// and so on. Removing the bare file makes it the answer again, even though higher numbers exist.
TEST_F(ListFolder, DefaultNameTakesTheFirstFreeNumber) {
    EXPECT_EQ(defaultListFileName(folder(), "Site_3", true), folder() + "Site_3_Headers.txt");
    EXPECT_EQ(defaultListFileName(folder(), "Site_3", false), folder() + "Site_3_Footers.txt");
    write("Site_3_Headers.txt", "");
    EXPECT_EQ(defaultListFileName(folder(), "Site_3", true), folder() + "Site_3_Headers2.txt");
    EXPECT_EQ(defaultListFileName(folder(), "Site_3", false), folder() + "Site_3_Footers.txt");
    write("Site_3_Headers2.txt", "");
    EXPECT_EQ(defaultListFileName(folder(), "Site_3", true), folder() + "Site_3_Headers3.txt");
    // A gap is filled before higher numbers.
    fs::remove(path("Site_3_Headers.txt"));
    EXPECT_EQ(defaultListFileName(folder(), "Site_3", true), folder() + "Site_3_Headers.txt");
}

TEST_F(ListFolder, DefaultNameStopsAtTheLastNumberWhenAllAreTaken) {
    // An ASSERT failure inside the lambda returns only from the lambda, so the loop goes on.
    const auto take = [&](const std::string& name) {
        const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    };
    take("Site_3_Headers.txt");
    // The bare file plus numbers 2 to 89999 fill every name below 90000. Number 90000 is then
    // returned both while it is free and once it is taken too.
    for (int n = 2; n < 90000; ++n)
        take("Site_3_Headers" + std::to_string(n) + ".txt");
    // With 90000 the last free number, it is taken; with it used too, it is still the answer.
    EXPECT_EQ(defaultListFileName(folder(), "Site_3", true), folder() + "Site_3_Headers90000.txt");
    take("Site_3_Headers90000.txt");
    EXPECT_EQ(defaultListFileName(folder(), "Site_3", true), folder() + "Site_3_Headers90000.txt");
    EXPECT_EQ(defaultListFileName(folder(), "Site_3", false), folder() + "Site_3_Footers.txt");
}

// Every entry, including the last, ends in CRLF. Any line break inside an entry becomes "|", so
// "e\r\n" is written as "e" followed by one CRLF and reads back as a single entry.
TEST_F(ListFolder, ListFilesAreWrittenByteForByte) {
    struct Case {
        const char* name;
        Lines entries;
        std::string bytes;
        Lines readBack;
    };
    const std::vector<Case> cases = {
        {"entries", {"<b>one</b>", "two|lines", ""}, "<b>one</b>\r\ntwo|lines\r\n\r\n",
         {"<b>one</b>", "two|lines", ""}},
        {"no entries", {}, "", {}},
        {"line breaks inside an entry", {"a\r\nb\nc\rd", "e\r\n"}, "a|b|c|d\r\ne\r\n",
         {"a|b|c|d", "e"}},
        {"utf-8 kept", {"caf\xc3\xa9"}, "caf\xc3\xa9\r\n", {"caf\xc3\xa9"}},
    };
    for (const Case& c : cases) {
        // The same file is reused for each case. The "no entries" case expecting "" after longer
        // content shows that writing replaces what was there.
        const std::string file = path("list.txt");
        writeListFile(file, c.entries);
        EXPECT_EQ(testing_support::readText(file), c.bytes) << c.name;
        EXPECT_EQ(readListFile(file), c.readBack) << c.name;
    }
}

// A list file far over the limit (10 TB, sparse) is refused with its name and the limit,
// never held.
TEST_F(ListFolder, AHugeListFileIsRefusedNamingTheLimit) {
    const std::string file = write("huge.txt", "a line\n");
    // 10 << 40 is 10 TiB. The file is sparse, so it takes no disk space, and the test passes only
    // if the size is refused before the contents are read.
    fs::resize_file(file, std::uintmax_t(10) << 40);
    try {
        readListFile(file);
        ADD_FAILURE() << "read";
    } catch (const platform::FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read " + file + ": it is larger than 16 MB");
    }
}

TEST_F(ListFolder, ListFilesFromElsewhereAreRead) {
    // Reading accepts LF endings and a last line with no line end. It keeps blank lines in the
    // middle, and an empty file gives no lines.
    EXPECT_EQ(readListFile(write("lf.txt", "one\ntwo\n")), (Lines{"one", "two"}));
    EXPECT_EQ(readListFile(write("last.txt", "one\r\ntwo")), (Lines{"one", "two"}));
    EXPECT_EQ(readListFile(write("blank.txt", "one\n\ntwo\n")), (Lines{"one", "", "two"}));
    EXPECT_EQ(readListFile(write("empty.txt", "")), Lines{});
}

TEST_F(ListFolder, UnreadableOrUnwritableListsRaise) {
    EXPECT_THROW(readListFile(path("missing.txt")), platform::FileError);
    EXPECT_THROW(readListFile(folder()), platform::FileError);
    const std::string big = path("big.txt");
    {
        std::ofstream out(big, std::ios::binary);
        // Seeking to kMaxListFileSize and writing one byte makes the file exactly one byte over
        // the limit.
        out.seekp(static_cast<std::streamoff>(kMaxListFileSize));
        out.put('x');
    }
    EXPECT_THROW(readListFile(big), platform::FileError);
    EXPECT_THROW(writeListFile(path("no/such/folder/list.txt"), {"a"}), platform::FileError);
    // A folder in the list's place is left as it was.
    fs::create_directory(path("taken.txt"));
    // Writing over a folder throws and must leave the folder in place, which the next line checks.
    EXPECT_THROW(writeListFile(path("taken.txt"), {"a"}), platform::FileError);
    EXPECT_TRUE(fs::is_directory(path("taken.txt")));
}

TEST_F(ListFolder, PreviewPageWrapsTheLinesInABody) {
    // The old preview is longer than the new page, so a leftover tail would show if the file were
    // not truncated.
    write("~prev.htm", "an old preview that is longer than the new one");
    const std::string file = writePreviewFile(folder(), {"<b>one</b>", "", "two"});
    // The preview is always named "~prev.htm" in the folder given.
    EXPECT_EQ(file, folder() + "~prev.htm");
    EXPECT_EQ(testing_support::readText(file), "<BODY>\r\n<b>one</b>\r\n\r\ntwo\r\n</BODY>");
    // With no lines, the body holds one empty line between the tags.
    EXPECT_EQ(testing_support::readText(writePreviewFile(folder(), {})), "<BODY>\r\n\r\n</BODY>");
    EXPECT_THROW(writePreviewFile(folder() + "missing/", {"x"}), platform::FileError);
}

} // namespace
