/*
 * Checks the template helpers. splicetext replaces page tokens and may add a pop-up script, and
 * GenerateRequiredFilesList finds the local files an HTML template and the stylesheets it links
 * need. Further tests cover the read limits, TestCompliancy's record of which tokens each kind of
 * template holds, splitListLines, and THeaderFooterLists cycling header and footer lists page by
 * page. The TempDir fixture gives each test its own folder named by process id and test name,
 * where the files a scan looks for are created. The list tests build on that fixture with one
 * header list and every token flag set.
 */
#include "gallery/core/templates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace gallery;

// Written out here rather than taken from the code, so that a changed byte shows.
const std::string kScript =
    "<script language=\"JavaScript\">\r\n"
    "<!-- \r\n"
    "function openWin(url,name) \r\n"
    "{\r\n"
    "   popupWin = window.open(url, name,\"resizable=yes,scrollbars=yes\");\r\n"
    "}\r\n"
    "// -->\r\n"
    "</script>\r\n";

// A fresh folder per test, removed at the end.
class TempDir : public ::testing::Test {
protected:
    // The process id and the test name together keep parallel runs and different tests out of each
    // other's folders. The remove_all first clears anything a crashed earlier run left.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("templates_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Returns the full path, so tests can pass the written file straight to the function under
    // test.
    std::string write(const std::string& name, const std::string& text) const {
        const fs::path file = dir_ / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }
    // The trailing slash matches how warnings print the folder, for example "...in the folder, " +
    // folder().
    std::string folder() const { return dir_.string() + "/"; }

    fs::path dir_;
};

struct SpliceCase {
    const char* name;
    std::string templateText;
    bool openWinAllowed;
    int method;
    std::string header;
    std::string footer;
    std::string expected;
};

// The call passes footer before header, the reverse of the struct's field order. Only the first of
// each token is replaced. The header goes in before the footer, so a footer token inside the
// header gets the footer. With the pop-up allowed and method 2 or 3, the script goes before
// </HEAD>, </Head> or </head>, tried in that order. A head end in any other spelling puts the
// script before the content token instead. Method 1 adds no script.
TEST(Splicetext, PutsGeneratedPartsInPlaceOfTheTokensByteForByte) {
    const std::string body = "<body>\r\n***CONTENT***\r\n</body>";
    const std::vector<SpliceCase> cases = {
        {"token at the very start", "***CONTENT***<p>***INDEX***", false, 0, "", "", "C<p>I"},
        {"second content token stays", "a***CONTENT***b***CONTENT***", false, 0, "", "",
         "aCb***CONTENT***"},
        {"missing tokens leave the text alone", "<p>***CONTENT***</p>", false, 0, "H", "F",
         "<p>C</p>"},
        {"all four tokens", "***HEADER***|***CONTENT***|***INDEX***|***FOOTER***", false, 0, "H",
         "F", "H|C|I|F"},
        {"header holding the footer token takes the footer", "***HEADER*** ***FOOTER***", false, 0,
         "[***FOOTER***]", "F", "[F] ***FOOTER***"},
        {"script before upper-case head end", "<HEAD></HEAD>" + body, true, 2, "", "",
         "<HEAD>" + kScript + "</HEAD><body>\r\nC\r\n</body>"},
        {"script before capitalised head end", "<Head></Head>" + body, true, 3, "", "",
         "<Head>" + kScript + "</Head><body>\r\nC\r\n</body>"},
        {"script before lower-case head end", "<head></head>" + body, true, 2, "", "",
         "<head>" + kScript + "</head><body>\r\nC\r\n</body>"},
        {"upper-case spelling wins over an earlier lower-case one", "</head></HEAD>***CONTENT***",
         true, 2, "", "", "</head>" + kScript + "</HEAD>C"},
        {"mixed-case head end puts the script before the content", "<HeAd></HeAd>" + body, true, 2,
         "", "", "<HeAd></HeAd><body>\r\n" + kScript + "C\r\n</body>"},
        {"no head at all", body, true, 3, "", "", "<body>\r\n" + kScript + "C\r\n</body>"},
        {"no script when not allowed", "<head></head>***CONTENT***", false, 2, "", "",
         "<head></head>C"},
        {"no script for the plain methods", "<head></head>***CONTENT***", true, 1, "", "",
         "<head></head>C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            splicetext(c.templateText, "C", c.openWinAllowed, c.method, c.footer, c.header, "I"),
            c.expected);
    }
}

struct ScanCase {
    const char* name;
    std::string text;
    std::vector<std::string> files;
    bool complete;
};

// Expected results: only the first background attribute counts. src values, link href values and
// files named in style blocks or style attributes are listed once each in the order first seen.
// Addresses with http, data: or // are skipped. A 255-character value, or a quote as the last
// character, stops the scan and returns false. An unclosed background runs to the end, an unclosed
// src is skipped, and an unclosed style attribute ends the search for style attributes.
TEST_F(TempDir, ScanListsLocalReferencesWithTheirOwnLetterCase) {
    // The two lengths sit on either side of the limit: 254 is listed and 255 stops the scan.
    const std::string longName(254, 'a');
    const std::string tooLong(255, 'b');
    const std::vector<ScanCase> cases = {
        {"only the first background counts",
         "<BODY Background=\"Paper.GIF\"><td background=\"b.gif\"><img src=\"x.gif\">x",
         {"Paper.GIF", "x.gif"},
         true},
        {"http in capitals is not local",
         "<img SRC=\"HTTP://host/a.gif\"><img src=\"Https://host/b.gif\"><img src=\"c.gif\">x",
         {"c.gif"},
         true},
        {"mixed-case reference keeps its case",
         "<IMG SRC=\"Images/Logo.GIF\">x",
         {"Images/Logo.GIF"},
         true},
        {"each file once in the order first named, empty values dropped",
         "<body background=\"b.gif\"><img src=\"a.gif\"><img src=\"\"><img "
         "src=\"a.gif\"><img src=\"b.gif\"><link rel=stylesheet href=a.gif>x",
         {"b.gif", "a.gif"},
         true},
        {"254 characters are listed", "<img src=\"" + longName + "\">x", {longName}, true},
        {"255 characters stop the scan",
         "<img src=\"ok.gif\"><img src=\"" + tooLong + "\">x",
         {"ok.gif"},
         false},
        {"closing quote as the last character stops the scan",
         "<img src=\"a.gif\">src=\"b.gif\"",
         {"a.gif"},
         false},
        {"background without closing quote runs to the end",
         "<body background=\"tail.gif",
         {"tail.gif"},
         true},
        {"unclosed src is ignored", "<img src=\"a.gif\"> src=\"open", {"a.gif"}, true},
        {"files a link tag names, quoted either way or not at all",
         "<link rel=\"stylesheet\" href=\"css/Site.css\"><LINK REL=icon HREF = 'fav.ico'>"
         "<link href=print.css media=print>x",
         {"css/Site.css", "fav.ico", "print.css"},
         true},
        {"links to servers and other attributes are not files",
         "<link data-href=\"no.css\" href=\"http://host/a.css\"><link href=\"//host/b.css\">"
         "<a href=\"page.html\">p</a><link rel=\"next\"><link href=\"../up.css\">x",
         {"../up.css"},
         true},
        {"link files follow src files",
         "<link href=\"a.css\"><img src=\"b.gif\">x",
         {"b.gif", "a.css"},
         true},
        {"data: and //host sources are not files",
         "<img src=\"data:image/gif;base64,R0lG\"><img src=\"//cdn/x.gif\"><img src=\"y.gif\">x",
         {"y.gif"},
         true},
        {"style blocks and style attributes name files, each once",
         "<STYLE type=\"text/css\">body{background:url(img/Paper.gif)}@import \"more.css\";"
         "</style><td STYLE = \"background:url(&quot;cell.gif&quot;)\"><p style='x:url(data:"
         "image/png;base64,AA)'><div style=background:url(./a/../dot.gif)><b "
         "style=\"x:url(cell.gif)"
         "\"><stylex>url(no.gif)</stylex><i data-style=\"x:url(no.gif)\">x",
         {"img/Paper.gif", "more.css", "cell.gif", "dot.gif"},
         true},
        {"an unclosed style attribute ends the search for them",
         "<p style=\"x:url(a.gif)\"><p style='x:url(b.gif)><p style=\"x:url(c.gif)\">x",
         {"a.gif"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> files;
        std::vector<std::string> warnings;
        EXPECT_EQ(GenerateRequiredFilesList(c.text, folder(), files, warnings), c.complete);
        EXPECT_EQ(files, c.files);
        // A stopped scan says so and makes no missing-file warnings; a complete one warns of
        // each missing file only.
        const std::vector<std::string> stopped = {std::string(kScanStoppedWarning)};
        // No case creates its files in folder(), so every listed file is missing and a complete
        // scan has one warning per file.
        if (c.complete) {
            EXPECT_EQ(warnings.size(), c.files.size());
        } else {
            EXPECT_EQ(warnings, stopped);
        }
    }
}

// Stylesheets the template links and those they import name files from their own folder;
// every one is listed once, as a path from the template's folder, whatever cycles they make.
TEST_F(TempDir, StylesheetsAreReadInTurnAndNameFilesFromTheirOwnFolder) {
    // Worked paths: from css/, "../img/bg.png" becomes img/bg.png, "bullet.gif" becomes
    // css/bullet.gif, and "../../up.png" becomes ../up.png, while /abs.png is kept. Stylesheets
    // are read in queue order. After the page come site.css, then print.CSS, then more.css, which
    // site.css queued, so print.gif comes before dot.gif. more.css imports site.css and itself,
    // yet each is listed once. fav.ico is a link but is not read as CSS, and "./css/site.css" is
    // listed as spelled without being read again.
    fs::create_directories(dir_ / "css/parts");
    write("css/site.css", "@import \"parts/more.css\";\nbody{background:url(../img/bg.png)}"
                          "li{list-style:url('bullet.gif')}a{background:url(data:image/png;base64,"
                          "AA)}b{background:url(http://host/x.png)}i{background:url(//host/y.png)}"
                          "@font-face{src:url(fonts/f.woff2?v=1#x)}u{background:url(../../up.png)"
                          "}s{background:url(/abs.png)}");
    write("css/parts/more.css", "@import url(../site.css);@import 'more.css';"
                                ".x{background:url(dot.gif)}.y{background:url(../bullet.gif)}");
    write("print.CSS", "p{background:url(print.gif)}");
    write("fav.ico", "url(not-css.gif)");
    const std::string page =
        "<link rel=\"stylesheet\" href=\"css/site.css\"><link rel=icon href=fav.ico>"
        "<link href=\"print.CSS\"><link rel=\"alternate stylesheet\" href=\"./css/site.css\">"
        "<style>body{background:url(img/paper.gif)}</style>x";
    std::vector<std::string> files;
    std::vector<std::string> warnings;
    ASSERT_TRUE(GenerateRequiredFilesList(page, folder(), files, warnings));
    EXPECT_EQ(files, (std::vector<std::string>{
                         "css/site.css", "fav.ico", "print.CSS", "./css/site.css", "img/paper.gif",
                         "css/parts/more.css", "img/bg.png", "css/bullet.gif", "css/fonts/f.woff2",
                         "../up.png", "/abs.png", "print.gif", "css/parts/dot.gif"}));
    for (const auto& warning : warnings)
        EXPECT_NE(warning.find("could not be located"), std::string::npos) << warning;
}

// A stylesheet that leads out of the folder is listed, for the build to refuse, but not read;
// one that is too big is listed with a warning that its own files are not.
TEST_F(TempDir, StylesheetsOutsideTheFolderOrTooBigAreNotRead) {
    write("out.css", "a{background:url(secret.gif)}");
    fs::create_directories(dir_ / "site");
    // linked.css sits inside site/ but resolves to out.css outside it, so secret.gif must not be
    // listed.
    fs::create_symlink(dir_ / "out.css", dir_ / "site/linked.css");
    // kMaxTemplateSize blanks put the url past the size limit, so b.gif stays unlisted.
    std::ofstream(dir_ / "site/big.css") << std::string(kMaxTemplateSize, ' ') << "url(b.gif)";
    std::vector<std::string> files;
    std::vector<std::string> warnings;
    ASSERT_TRUE(GenerateRequiredFilesList("<link rel=stylesheet href=linked.css>"
                                          "<link rel=stylesheet href=big.css>"
                                          "<link rel=stylesheet href=\"../out.css\">x",
                                          folder() + "site/", files, warnings));
    EXPECT_EQ(files, (std::vector<std::string>{"linked.css", "big.css", "../out.css"}));
    // All three listed files exist, so the only warning is the one saying big.css was not read.
    EXPECT_EQ(warnings, std::vector<std::string>{unreadStylesheetWarning("big.css")});
}

// A template far over the limit (10 TB, sparse) is not read, and nothing is held for it.
TEST_F(TempDir, AHugeTemplateIsNotRead) {
    const std::string file = write("huge.htm", "<html>");
    // Shifting 10 left by 40 gives 10,995,116,277,760 bytes. The output text must keep "before",
    // so nothing is written into it on failure.
    fs::resize_file(file, std::uintmax_t(10) << 40);
    std::string text = "before";
    EXPECT_FALSE(readTemplateFile(file, text));
    EXPECT_EQ(text, "before");
}

// Templates made of one unfinished tag over and over are scanned in linear time.
TEST_F(TempDir, PathologicalTemplatesAreScannedWithoutHanging) {
    // Each unit is repeated to 2 MiB, and the scan must finish in under 10 seconds. No result is
    // checked; only the time matters.
    for (const std::string unit : {"<link ", "<link href=", "<link href=\"", "<style>", "<style ",
                                   " style=", " style=\"", " style=url(", "<style>url("}) {
        SCOPED_TRACE(unit);
        std::string text;
        while (text.size() < 2 * 1024 * 1024)
            text += unit;
        std::vector<std::string> files;
        std::vector<std::string> warnings;
        const auto start = std::chrono::steady_clock::now();
        GenerateRequiredFilesList(text, folder(), files, warnings);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST_F(TempDir, ScanWarnsOfEachReferenceMissingFromTheTemplateFolder) {
    // Only Logo.GIF exists, so a reference spelled logo.gif is both listed and warned of: the
    // existence check keeps letter case.
    write("Logo.GIF", "x");
    std::vector<std::string> files;
    std::vector<std::string> warnings;
    ASSERT_TRUE(GenerateRequiredFilesList("<img src=\"Logo.GIF\"><img src=\"logo.gif\">x", folder(),
                                          files, warnings));
    EXPECT_EQ(files, (std::vector<std::string>{"Logo.GIF", "logo.gif"}));
    EXPECT_EQ(warnings, std::vector<std::string>{"* The file, logo.gif, could not be located in "
                                                 "the folder, " +
                                                 folder()});
}

TEST_F(TempDir, ComplianceRecordsTokensForItsKindOfTemplate) {
    // The second argument false marks an image template, so its info line and flags.Image are set
    // and flags.Thumbnail stays clear. This page has the content and footer tokens, so those two
    // flags are set and the other two are clear.
    const std::string good = write("good.html", "<img src=\"a.gif\">***CONTENT*** ***FOOTER***");
    write("a.gif", "x");
    TTemplateFlags flags;
    const TComplianceResult result = TestCompliancy(good, false, flags);
    EXPECT_TRUE(result.Passed());
    EXPECT_EQ(result.InfoLine, kImageInfoLine);
    EXPECT_EQ(result.RequiredFiles, std::vector<std::string>{"a.gif"});
    EXPECT_TRUE(result.Warnings.empty());
    EXPECT_EQ(flags.Image, (TTokenFlags{true, false, false, true}));
    EXPECT_EQ(flags.Thumbnail, TTokenFlags{});

    // With no content token the check fails with kMissingContentWarning, yet the thumbnail flags
    // still record the index and header tokens it found.
    const std::string bad = write("bad.html", "***INDEX*** ***HEADER***");
    const TComplianceResult failed = TestCompliancy(bad, true, flags);
    EXPECT_FALSE(failed.Passed());
    EXPECT_EQ(failed.InfoLine, kThumbnailInfoLine);
    EXPECT_EQ(failed.Warnings, std::vector<std::string>{std::string(kMissingContentWarning)});
    EXPECT_EQ(flags.Thumbnail, (TTokenFlags{false, true, true, false}));
}

// The flags are preset so that an unread file can be shown to leave them as they were.
TEST_F(TempDir, UnreadableTemplateWarnsAndKeepsTheFlags) {
    TTemplateFlags flags;
    flags.Thumbnail = {true, true, true, true};
    const std::string missing = folder() + "none.html";
    const TComplianceResult result = TestCompliancy(missing, true, flags);
    EXPECT_FALSE(result.Read);
    EXPECT_FALSE(result.Passed());
    EXPECT_EQ(result.Warnings,
              std::vector<std::string>{"* Error encountered loading the HTML file, " + missing});
    EXPECT_EQ(flags.Thumbnail, (TTokenFlags{true, true, true, true}));
}

TEST(ListLines, SplitLikeATextList) {
    // CRLF, LF and lone CR each end a line. An empty middle line is kept, a final line end adds no
    // empty entry, and empty text gives no lines.
    EXPECT_EQ(splitListLines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(splitListLines("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(splitListLines("").empty());
}

// Settings with a header list on the thumbnail pages and tokens in both templates.
struct ListFixture : TempDir {
    // The header file's third line, "top|banner", is expected to come back as "topbanner", so the
    // '|' is dropped from what is returned.
    void SetUp() override {
        TempDir::SetUp();
        settings.HeaderMode.select(hmDifferentEach);
        settings.Header_File = write("headers.txt", "one\r\ntwo\r\ntop|banner\r\n");
        flags.Thumbnail = {true, true, true, true};
        flags.Image = {true, true, true, true};
    }
    // The first argument true asks for a header and false for a footer.
    std::string next(bool thumbnailPage) {
        return lists.getnextheaderfooter(true, thumbnailPage, settings, flags);
    }
    TRotationSettings settings;
    TTemplateFlags flags;
    THeaderFooterLists lists;
};

// Seven pages over three lines wrap around: page index 6 gives 6 mod 3 = 0, so "one" again.
TEST_F(ListFixture, ThreeLineHeaderListCyclesOverSevenPages) {
    std::vector<std::string> got;
    for (int page = 0; page < 7; ++page)
        got.push_back(next(true));
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "topbanner", "one", "two", "topbanner",
                                             "one"}));
}

TEST_F(ListFixture, ImagePagesSharingTheThumbnailSettingsShareTheCounter) {
    // With the image pages set to follow the index settings, image and thumbnail pages take turns
    // on one counter, and resetCounters starts it from the first line again.
    settings.ImageHeaderMode.select(ihmSameAsIndex);
    EXPECT_EQ(next(false), "one");
    EXPECT_EQ(next(false), "two");
    EXPECT_EQ(next(true), "topbanner");
    lists.resetCounters();
    EXPECT_EQ(next(true), "one");
}

TEST_F(ListFixture, HeaderIsEmptyWhenTokenOrModeSaySo) {
    // Fixed HTML is returned without its '|', as "samehtml" shows.
    settings.Header_HTML = "same|html";
    settings.Image_Header_HTML = "image|html";
    struct Case {
        const char* name;
        bool thumbToken, imageToken;
        int thumbMode, imageMode;
        bool thumbnailPage;
        std::string expected;
    };
    // A header comes back empty when the page's template has no header token, when the page's mode
    // is none, or when the image mode follows an index mode that is none.
    const std::vector<Case> cases = {
        {"no token on the thumbnail template", false, true, hmSameOnAll, ihmSameOnAll, true, ""},
        {"thumbnail mode none", true, true, hmNone, ihmSameOnAll, true, ""},
        {"thumbnail same html", true, true, hmSameOnAll, ihmSameOnAll, true, "samehtml"},
        {"no token on the image template", true, false, hmSameOnAll, ihmSameOnAll, false, ""},
        {"image mode none", true, true, hmSameOnAll, ihmNone, false, ""},
        {"image mode same as index with index none", true, true, hmNone, ihmSameAsIndex, false, ""},
        {"image mode same as index", true, true, hmSameOnAll, ihmSameAsIndex, false, "samehtml"},
        {"image same html", true, true, hmNone, ihmSameOnAll, false, "imagehtml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flags.Thumbnail.Header = c.thumbToken;
        flags.Image.Header = c.imageToken;
        settings.HeaderMode.select(c.thumbMode);
        settings.ImageHeaderMode.select(c.imageMode);
        EXPECT_EQ(next(c.thumbnailPage), c.expected);
    }
}

TEST_F(ListFixture, FooterListIsKeptApartFromTheHeaderList) {
    // The footer list keeps its own counter, so taking footers between headers does not skip any
    // header line.
    settings.FooterMode.select(hmDifferentEach);
    settings.Footer_File = write("footers.txt", "f1\nf2\n");
    EXPECT_EQ(next(true), "one");
    EXPECT_EQ(lists.getnextheaderfooter(false, true, settings, flags), "f1");
    EXPECT_EQ(next(true), "two");
    EXPECT_EQ(lists.getnextheaderfooter(false, true, settings, flags), "f2");
}

TEST_F(ListFixture, MissingOrEmptyListFailsThePage) {
    // A missing list file, an empty one and an empty path each throw HeaderFooterError instead of
    // giving an empty header.
    settings.Header_File = folder() + "missing.txt";
    EXPECT_THROW(next(true), HeaderFooterError);
    settings.Header_File = write("empty.txt", "");
    EXPECT_THROW(next(true), HeaderFooterError);
    settings.Header_File = "";
    EXPECT_THROW(next(true), HeaderFooterError);
}

} // namespace
