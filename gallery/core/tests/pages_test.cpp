/*
 * Checks the HTML page writer: link targets and their escaping for each display method, page and
 * thumbnail names, font, colour and enclosure tags, index tables, thumbnail cells, navigation
 * bars, and whole thumbnail and image pages written from small templates. Each call builds a fresh
 * TPageWriter from fixture fields, so a test changes settings or context and then calls writer()
 * again. The golden-site tests build a small site in the order a build uses, compare each page
 * byte for byte with stored goldens, and pass the output to an external Python checker of HTML and
 * links.
 */
#include "gallery/core/pages.h"

#include "platform/fileops.h"
#include "platform/scriptedprompts.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace gallery;

// Records the message line; never cancels.
class RecordingBuild : public BuildInterface {
public:
    // Keeps every status message so tests can check what the writer reported.
    void showStatus(const std::string& text) override { status.push_back(text); }
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
    void advanceProgress() override {}
    platform::Prompts& prompts() override { return script; }
    // Never reports a cancel request, so checkcancel asks nothing while these pages are written.
    bool takeCancelRequest() override { return false; }
    std::vector<std::string> status;
    // Fails the test on any prompt not scripted.
    platform::ScriptedPrompts script;
};

// One writer over settings, images and context that each test shapes before calling.
class Writer : public ::testing::Test {
protected:
    // Defaults plus a page prefix, so page links read "Page 1". Random is fixed at 1 so the credit
    // line drawn from it is the same on every run.
    void SetUp() override {
        SetDefaultValues(settings);
        settings.Page_Number_Prefix = "Page ";
        context.Random = [](int) { return 1; };
    }
    // Each call builds a new writer from the fixture fields as they stand at that moment.
    TPageWriter writer() { return TPageWriter(settings, images, context, flags, lists, build); }

    TRotationSettings settings;
    std::vector<std::string> images;
    TPageContext context;
    TTemplateFlags flags;
    THeaderFooterLists lists;
    RecordingBuild build;
};

// Method 0 links the file. Method 1 closes the href value and adds Target="_blank". Method 2 calls
// openWin with a window name from getwindowname, and method 3 calls it with an empty name. Names
// are percent-encoded: "#" to %23, "%" to %25, ":" to %3A so no name starts a javascript: address,
// "*" to %2A, and each byte above 127 to its own %XX; "&" becomes &amp;. Inside the script string
// "%" is encoded twice (a backslash becomes %255C), a quote is escaped with a backslash, and "<"
// becomes \x3C.
TEST_F(Writer, LinkTargetsFollowTheDisplayMethod) {
    struct Case {
        int method;
        std::string image;
        std::string href;
    };
    const std::vector<Case> cases = {
        {0, "My Photo.JPG", "My Photo.JPG"},
        {1, "My Photo.JPG", "My Photo.JPG\" Target=\"_blank"},
        {2, "My Photo.JPG", "javascript:openWin('My Photo.JPG','show_my_photo_jpg_window');"},
        {3, "My Photo.JPG", "javascript:openWin('My Photo.JPG','');"},
        {0, "Bob's #1 & 100%.jpg", "Bob's %231 &amp; 100%25.jpg"},
        {2, "Bob's \"x\".jpg",
         "javascript:openWin('Bob\\'s &quot;x&quot;.jpg','show_bob_s__x__jpg_window');"},
        // The pop-up forms' URL goes into the script string, whose "%" the browser decodes.
        {3, "a\\b?.jpg", "javascript:openWin('a%255Cb%253F.jpg','');"},
        {0, "javascript:alert(1).jpg", "javascript%3Aalert(1).jpg"},
        {1, "\xC3\xA9t\xE9.jpg", "%C3%A9t%E9.jpg\" Target=\"_blank"},
        {3, "x\\');alert(1);<!--.jpg",
         "javascript:openWin('x%255C\\');alert(1);\\x3C!--.jpg','');"},
        {2, "new\nline<.jpg",
         "javascript:openWin('new%250Aline\\x3C.jpg','show_new_line__jpg_window');"},
        // No name forms a template token.
        {0, "***INDEX***.jpg", "%2A%2A%2AINDEX%2A%2A%2A.jpg"},
        {3, "***FOOTER***.jpg",
         "javascript:openWin('%252A%252A%252AFOOTER%252A%252A%252A.jpg','');"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image + " method " + std::to_string(c.method));
        settings.Image_Display_Method.select(c.method);
        EXPECT_EQ(writer().GetImageLinkName(c.image, true), c.href);
    }
}

// Page 1 takes the base name itself; later pages put their number before the extension, so page 3
// is Index3.html. An image page keeps the name up to its last dot and takes the base name's
// extension. A link goes to the image's page when DisplayAsImage is false, and straight to the
// image otherwise.
TEST_F(Writer, PageAndImagePageNamesComeFromTheBaseName) {
    context.BaseHTMLName = "Index.html";
    EXPECT_EQ(writer().gethtmlpagename(1), "Index.html");
    EXPECT_EQ(writer().gethtmlpagename(3), "Index3.html");
    EXPECT_EQ(writer().imagepagename("sunset.jpg"), "sunset.html");
    EXPECT_EQ(writer().imagepagename("a.b.GIF"), "a.b.html");
    settings.DisplayAsImage = false;
    EXPECT_EQ(writer().GetImageLinkName("sunset.jpg", false), "sunset.html");
    settings.DisplayAsImage = true;
    EXPECT_EQ(writer().GetImageLinkName("sunset.jpg", false), "sunset.jpg");
}

// Answers the cancel question and counts the requests taken.
class CancellingBuild : public RecordingBuild {
public:
    // Reports a pending request once and clears it.
    bool takeCancelRequest() override { return std::exchange(pending, false); }
    bool pending = false;
};

// checkcancel asks kCancelBuildQuestion only when a request is pending, takes the request whatever
// the answer, and returns true only on Yes. script.done() confirms that both scripted questions
// were asked.
TEST(CancelCheck, AsksOnlyAfterACancelRequestAndStopsOnYes) {
    CancellingBuild build;
    EXPECT_FALSE(build.checkcancel());
    struct Case {
        platform::Answer answer;
        bool stops;
    };
    for (const Case c : {Case{platform::Answer::No, false}, Case{platform::Answer::Yes, true}}) {
        build.pending = true;
        build.script.expectQuestion(kCancelBuildQuestion, c.answer);
        EXPECT_EQ(build.checkcancel(), c.stops);
        EXPECT_FALSE(build.pending);
    }
    EXPECT_TRUE(build.script.done());
}

// The limit counts characters, not bytes, and includes the three dots. Limit 10 keeps 7 characters
// of "MyPrettyPicture" plus "...", and the accented name at limit 8 keeps five. Text within the
// limit stays whole, and a limit below 3 leaves the text uncut.
TEST(Captions, AreCutToTheFileNameLimit) {
    struct Case {
        std::string text;
        int limit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"MyPrettyPicture", 10, "MyPrett..."}, {"MyPrettyPicture", 999, "MyPrettyPicture"},
        {"0123456789", 10, "0123456789"},      {"MyPrettyPicture", 2, "MyPrettyPicture"},
        {"MyPrettyPicture", 3, "..."},         {"Ünïcödé-name", 8, "Ünïcö..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncatefilename(c.text, c.limit), c.expected) << c.text << " " << c.limit;
}

// Colour values hold red in the low byte and blue in the high one, so 0x00FF8000 (blue FF, green
// 80, red 00) becomes #0080FF. Window names drop the folder, lower the case and turn every other
// character into an underscore. Thumbnail names replace the extension with _thb.jpg, or append it
// when there is none.
TEST(Colours, AreWrittenRedGreenBlue) {
    EXPECT_EQ(colortohtmlhex(0x0000FF), "#FF0000");
    EXPECT_EQ(colortohtmlhex(0x00FF8000), "#0080FF");
    EXPECT_EQ(getwindowname("dir/Sunset 2.JPG"), "show_sunset_2_jpg_window");
    EXPECT_EQ(thumbnailname("Sunset 2.JPG"), "Sunset 2_thb.jpg");
    EXPECT_EQ(thumbnailname("noext"), "noext_thb.jpg");
}

// getcolourstr opens with a FONT COLOR tag and closes with </FONT>; an unset choice gives nothing.
TEST_F(Writer, ColourFontAndEnclosureTags) {
    TColourChoice red;
    red.setColour(0x0000FF);
    EXPECT_EQ(writer().getcolourstr(red, true), "<FONT COLOR=\"#FF0000\">");
    EXPECT_EQ(writer().getcolourstr(red, false), "</FONT>");
    EXPECT_EQ(writer().getcolourstr(TColourChoice(), true), "");

    settings.DefaultFontCustom = true;
    settings.DefaultFontName = "Arial,Helvetica";
    settings.Default_Font_Bold = true;
    settings.Default_Font_Italics = true;
    settings.DefaultFontSize.select(kFontSizeDefaultEntry + 1);
    // The page font opens size, italics, bold and face in that order, and the closing text lists
    // the same tags reversed.
    EXPECT_EQ(writer().pageFont(true), "<FONT SIZE=+1><I><B><FONT FACE=\"Arial,Helvetica\">");
    EXPECT_EQ(writer().pageFont(false), "</FONT></B></I></FONT>");
    // A face is an attribute value like any other: a quote cannot end it.
    settings.DefaultFontName = "My \"Face\" <b> & Co";
    EXPECT_EQ(writer().pageFont(true),
              "<FONT SIZE=+1><I><B><FONT FACE=\"My &quot;Face&quot; &lt;b&gt; &amp; Co\">");
    // Headings take the page font's face too, escaped in the same way.
    EXPECT_EQ(writer().CreateHeading("t"),
              "<center><H1><FONT FACE=\"My &quot;Face&quot; &lt;b&gt; &amp; Co\">t</FONT></H1>"
              "</center>");
    settings.DefaultFontSize.select(0);
    settings.DefaultFontCustom = false;
    settings.Default_Font_Italics = false;
    // Entry 0 of the size list gives SIZE=-2. Without a custom face no FACE tag is written, and
    // the default index font writes nothing.
    EXPECT_EQ(writer().pageFont(true), "<FONT SIZE=-2><B>");
    EXPECT_EQ(writer().indexFont(true), "");

    // Opening and closing text for each Link_Enclosure entry from 0 to 4; "<" and ">" come already
    // escaped.
    const std::vector<std::pair<std::string, std::string>> enclosures = {
        {"", ""}, {"&lt; ", "&gt;"}, {"&gt;", " &lt;"}, {"[ ", " ]"}, {"- ", " -"}};
    for (int e = 0; e < 5; ++e) {
        settings.Link_Enclosure.select(e);
        EXPECT_EQ(writer().getEnclosurecharacter(true), enclosures[e].first) << e;
        EXPECT_EQ(writer().getEnclosurecharacter(false), enclosures[e].second) << e;
    }
    settings.Link_Enclosure_Colour.setColour(0x0000FF);
    settings.Link_Enclosure.select(1);
    // A set enclosure colour wraps only the enclosure text in its own FONT tag.
    EXPECT_EQ(writer().getEnclosurecharacter(true), "<FONT COLOR=\"#FF0000\">&lt; </FONT>");
}

// GetQuillonLink draws from Random with a range of 5 and picks its line by the result. Draws 0 and
// 2 give the same line while the other pairs tested differ, and every line opens with the same
// font prefix.
TEST_F(Writer, CreditLineFollowsTheDrawnNumber) {
    std::vector<std::string> lines;
    for (int r = 0; r < 5; ++r) {
        context.Random = [r](int range) {
            EXPECT_EQ(range, 5);
            return r;
        };
        lines.push_back(writer().GetQuillonLink());
    }
    EXPECT_EQ(lines[0], lines[2]);
    EXPECT_NE(lines[1], lines[3]);
    EXPECT_NE(lines[3], lines[4]);
    EXPECT_NE(lines[0], lines[1]);
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("<CENTER><B><FONT FACE=\"Times New Roman,Times\"><FONT SIZE=-1>", 0),
                  0u);
}

// With the navigation bar off and the third argument false, nothing is written. With that argument
// true, a three-cell table is written even with the bar off, and each cell without a link holds
// &nbsp;.
TEST_F(Writer, NavigationCellsAreBlankWithoutALink) {
    settings.ImageNavigationBar = false;
    EXPECT_EQ(
        writer().getnavigationstring("a.html", "Prev", false, "Next", "b.html", "Index", "i.html"),
        "");
    const std::string both = writer().getnavigationstring("", "Prev", true, "Next", "", "", "");
    EXPECT_EQ(both, "<center><table COLS=3 border=\"0\" cellpadding=\"3\" cellspacing=\"4\" "
                    "width=\"90%\">\r\n<tr>\r\n<td>&nbsp;</td>\r\n<td><p "
                    "align=\"center\">&nbsp;</p></td>\r\n<td><p "
                    "align=\"right\">&nbsp;</p></td>\r\n</tr>\r\n</table></center>");

    settings.UseCustomButtons = true;
    settings.Previous_Page_File = "/data/navgraph/Prev Button.gif";
    settings.Link_Enclosure.select(3);
    // With custom buttons, the previous cell shows the button file by name only, its folder
    // dropped, with the link text as ALT. The index link keeps its text inside the "[ ]"
    // enclosure.
    const std::string nav = writer().getnavigationstring("a.html", "Previous Image", true, "Next",
                                                         "", "Index", "Index.html");
    EXPECT_NE(nav.find("<td><a href=\"a.html\"><img SRC=\"Prev Button.gif\" ALT=\"Previous "
                       "Image\" BORDER=0></a></td>"),
              std::string::npos);
    EXPECT_NE(nav.find("<p align=\"center\">[ <a href=\"Index.html\">Index</a> ]</p>"),
              std::string::npos);
}

// In the default layout each page has its own row: the current page is plain text and each other
// page links to its file. The status line names the current page. In layout 1 with buttons the
// cells share one row: the current page shows Page_Button_On_N with CurrentButtonExtension, and
// the others link Page_Button_N.gif.
TEST_F(Writer, IndexIsATableOfPageLinksOrButtons) {
    EXPECT_EQ(writer().CreateIndex(2, 2, false),
              "<TABLE>\r\n<TR>\r\n<TD>\r\n<A HREF=\"Index.html\">Page 1</A></TD>\r\n</TR>\r\n"
              "<TR>\r\n<TD>\r\nPage 2</TD>\r\n</TR>\r\n</TABLE>\r\n");
    EXPECT_EQ(build.status, std::vector<std::string>{"Creating Index for Page 2"});

    settings.IndexLayout.select(1);
    context.CurrentButtonExtension = ".jpg";
    EXPECT_EQ(writer().CreateIndex(1, 2, true),
              "<TABLE>\r\n<TR>\r\n<TD>\r\n<IMG SRC=\"Page_Button_On_1.jpg\" BORDER=0></TD>\r\n"
              "<TD>\r\n<A HREF=\"Index2.html\"><IMG SRC=\"Page_Button_2.gif\" "
              "BORDER=0></A></TD>\r\n</TR>\r\n</TABLE>\r\n");

    // The current page takes the index font and its colour; the others the page font's face.
    settings.IndexLayout.select(1);
    settings.IndexFontCustom = true;
    settings.IndexFontName = "Verdana";
    settings.DefaultFontCustom = true;
    settings.DefaultFontName = "Arial";
    settings.Displayed_Page_Text_Colour.setColour(0x0000FF);
    settings.Link_Enclosure.select(1);
    // The current-page cell takes the index font's face and the enclosure, and shows its text in
    // the displayed-page colour without a link.
    EXPECT_EQ(writer().CreateIndexCell(1, true, false),
              "<TD>\r\n<FONT FACE=\"Verdana\">&lt; <FONT COLOR=\"#FF0000\">Page 1</FONT>&gt;"
              "</FONT></TD>\r\n");
    EXPECT_EQ(writer().CreateIndexCell(2, false, false),
              "<TD>\r\n<FONT FACE=\"Arial\">&lt; <A HREF=\"Index2.html\">Page 2</A>&gt;"
              "</FONT></TD>\r\n");
}

// Filename_Display 0 writes no caption, and 1 writes a linked caption cut to MaxFilenameLength.
// Thumb_Border sets BORDER, and UseThumbsDirectory puts ./thumbs/ before the thumbnail name.
TEST_F(Writer, ThumbCellsLinkAndCaption) {
    settings.Thumb_Border.setValue(2);
    settings.Filename_Display.select(0);
    context.UseThumbsDirectory = true;
    EXPECT_EQ(writer().CreateThumbCell("a b.jpg"),
              "<td><center><a href=\"a b.jpg\"><img SRC=\"./thumbs/a b_thb.jpg\" "
              "BORDER=2></a></td>\r\n");
    settings.Filename_Display.select(1);
    context.UseThumbsDirectory = false;
    context.MaxFilenameLength = 10;
    settings.DisplayAsImage = false;
    EXPECT_EQ(writer().CreateThumbCell("MyPrettyPicture.jpg"),
              "<td><center><a href=\"MyPrettyPicture.html\"><img SRC=\"MyPrettyPicture_thb.jpg\" "
              "BORDER=2></a><br><a href=\"MyPrettyPicture.html\">MyPrett...</a></center>\r\n"
              "</td>\r\n");
    context.MaxFilenameLength = 999;
    // "*" becomes %2A in addresses and &#42; in caption text, so a file name cannot form a
    // template token in either place.
    EXPECT_EQ(writer().CreateThumbCell("***HEADER***.jpg"),
              "<td><center><a href=\"%2A%2A%2AHEADER%2A%2A%2A.html\"><img "
              "SRC=\"%2A%2A%2AHEADER%2A%2A%2A_thb.jpg\" BORDER=2></a><br><a "
              "href=\"%2A%2A%2AHEADER%2A%2A%2A.html\">&#42;&#42;&#42;HEADER&#42;&#42;&#42;</a>"
              "</center>\r\n</td>\r\n");
}

// Pages written into a temporary folder from one-line templates.
class PageFiles : public Writer {
protected:
    // Makes a folder for each test, named from the process id and test name, with both templates
    // holding only the content token. A grid of 5 x 4 thumbnails gives 20 images per page.
    void SetUp() override {
        Writer::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("pages_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        settings.Style_File = (dir_ / "thumb.tpl").string();
        settings.Image_Style_File = (dir_ / "image.tpl").string();
        std::ofstream(settings.Style_File) << "***CONTENT***";
        std::ofstream(settings.Image_Style_File) << "***CONTENT***";
        settings.Horizontal_Thumb_Count.setValue(5);
        settings.Vertical_Thumb_Count.setValue(4);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void setImages(int count) {
        images.clear();
        for (int i = 0; i < count; ++i)
            images.push_back("img" + std::to_string(i) + ".jpg");
    }
    // Writes page p starting at image (p - 1) * 20, the count per page set in SetUp, and returns
    // the file's text.
    std::string thumbPage(int p, int pageCount) {
        const fs::path file = dir_ / ("page" + std::to_string(p) + ".html");
        EXPECT_TRUE(writer().createHTMLThumbpage(file, p, "", (p - 1) * 20, pageCount));
        return testing_support::readText(file);
    }
    static bool has(const std::string& page, const std::string& part) {
        return page.find(part) != std::string::npos;
    }

    fs::path dir_;
};

// When the next page is the last, the next link names that page's image count. 40 images give
// "Last 20"; 41 give "Next 20" on page 1 and "Last 1" on page 2. The first page has a blank
// previous cell and the last page a blank next cell.
TEST_F(PageFiles, NextLinkTextNamesTheLastPageCount) {
    setImages(40);
    ASSERT_EQ(pagesFor(40, 20), 2);
    EXPECT_TRUE(has(thumbPage(1, 2), ">Last 20 Thumbnails</a>"));
    setImages(41);
    ASSERT_EQ(pagesFor(41, 20), 3);
    const std::string first = thumbPage(1, 3);
    EXPECT_TRUE(has(first, ">Next 20 Thumbnails</a>"));
    EXPECT_TRUE(has(first, "<td>&nbsp;</td>"));
    const std::string second = thumbPage(2, 3);
    EXPECT_TRUE(has(second, "<a href=\"Index3.html\">Last 1 Thumbnails</a>"));
    EXPECT_TRUE(has(second, "<a href=\"Index.html\">Previous 20 Thumbnails</a>"));
    const std::string last = thumbPage(3, 3);
    EXPECT_TRUE(has(last, "<td><p align=\"right\">&nbsp;</p></td>"));
    // One image on the last page, yet all four rows.
    EXPECT_TRUE(has(last, "</tr>\r\n<tr ALIGN=CENTER VALIGN=BOTTOM>\r\n</tr>\r\n<tr ALIGN=CENTER "
                          "VALIGN=BOTTOM>\r\n</tr>\r\n<tr ALIGN=CENTER VALIGN=BOTTOM>\r\n</tr>"));
}

// An image page opens with QuillonCredits(), then the heading from the file name, the image and
// the navigation bar. The last image has no next link, and its index link goes to page 1's file.
TEST_F(PageFiles, ImagePageKeepsTheCommentBeforeItsHeading) {
    setImages(2);
    settings.DisplayAsImage = false;
    settings.Image_Heading = true;
    settings.Filename_Display.select(2);
    settings.ImageNavigationBar = true;
    const fs::path file = dir_ / "img1.html";
    ASSERT_TRUE(writer().createHTMLImagepage(file, 1, "", 1));
    EXPECT_EQ(testing_support::readText(file),
              QuillonCredits() +
                  "<center><H1>img1.jpg</H1></center>\r\n<CENTER><IMG "
                  "SRC=\"img1.jpg\"></CENTER>\r\n<BR>&nbsp;" +
                  writer().getnavigationstring("img0.html", "Previous Image", false, "Next Image",
                                               "", "Index", "Index.html"));
}

// Each failure returns false: a missing template, a page or image index past the list, an
// unreadable header list, and a folder that does not exist. The header list failure leaves no page
// file behind.
TEST_F(PageFiles, WriterFailuresReturnFalse) {
    setImages(3);
    // Template missing.
    settings.Style_File = (dir_ / "none.tpl").string();
    EXPECT_FALSE(writer().createHTMLThumbpage(dir_ / "Index.html", 1, "", 0, 1));
    // Out-of-range page or image.
    settings.Style_File = settings.Image_Style_File;
    EXPECT_FALSE(writer().createHTMLThumbpage(dir_ / "Index.html", 2, "", 0, 1));
    EXPECT_FALSE(writer().createHTMLImagepage(dir_ / "x.html", 3, "", 1));
    // A header list that cannot be read fails the page.
    flags.Thumbnail.Header = true;
    settings.HeaderMode.select(hmDifferentEach);
    settings.Header_File = (dir_ / "none.txt").string();
    EXPECT_FALSE(writer().createHTMLThumbpage(dir_ / "Index.html", 1, "", 0, 1));
    EXPECT_FALSE(fs::exists(dir_ / "Index.html"));
    // Folder that does not exist.
    settings.HeaderMode.select(hmNone);
    EXPECT_FALSE(writer().createHTMLThumbpage(dir_ / "no" / "Index.html", 1, "", 0, 1));
}

TEST_F(PageFiles, ImagePageNeverReplacesItsOwnImage) {
    images = {"photo.jpg"};
    std::ofstream(dir_ / "photo.jpg") << "JPEG";
    context.BaseHTMLName = "index.jpg";
    settings.DisplayAsImage = false;
    // With base name index.jpg the image page takes the .jpg extension, and so gets the image's
    // own name; the writer returns false and the image keeps its bytes.
    const fs::path file = dir_ / writer().imagepagename("photo.jpg");
    EXPECT_FALSE(writer().createHTMLImagepage(file, 0, "", 1));
    EXPECT_EQ(testing_support::readText(dir_ / "photo.jpg"), "JPEG");
}

TEST_F(PageFiles, NoThumbnailModeWritesOnlyTheTemplateParts) {
    // In no-thumbnail mode the content token is left empty and the index token takes the index
    // text passed in.
    context.NoThumbnailMode = true;
    std::ofstream(settings.Style_File) << "[***CONTENT***][***INDEX***]";
    const fs::path file = dir_ / "Index2.html";
    ASSERT_TRUE(writer().createHTMLThumbpage(file, 2, "IDX", 0, 3));
    EXPECT_EQ(testing_support::readText(file), "[][IDX]");
}

} // namespace

// A small site built the way the build run drives the page writers: 13 images in a 3 x 2
// grid (three index pages, the last with one image and an empty row), placeholder images,
// thumbnails and buttons, and templates that refer to two support files.
namespace site {

// Thirteen names mixing extension case, spaces, quotes, "#" and "%", which exercise the escaping
// rules in the written pages.
const std::vector<std::string> kImages = {
    "Alpine Lake.jpg",    "beach.JPG",   "Bob's Boat.jpg",      "Canyon.gif",
    "city Lights.jpg",    "Desert.jpe",  "Eagle.jpg",           "Forest Path.JPG",
    "glacier.jpg",        "Harbour.gif", "Island #2 (50%).jpg", "Jungle River.jpg",
    "MyPrettyPicture.jpg"};

// Each template holds every token once and uses CRLF line ends.
const char* const kThumbTemplate =
    "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>Gallery</title>"
    "\r\n</head>\r\n<body background=\"Paper.gif\">\r\n***HEADER***\r\n***CONTENT***\r\n"
    "***INDEX***\r\n***FOOTER***\r\n<p><img src=\"Logo.GIF\" alt=\"logo\"></p>\r\n</body>\r\n"
    "</html>\r\n";
const char* const kImageTemplate =
    "<!DOCTYPE html>\r\n<HTML>\r\n<HEAD>\r\n<meta charset=\"utf-8\">\r\n<TITLE>Image</TITLE>"
    "\r\n</HEAD>\r\n<BODY>\r\n***HEADER***\r\n***CONTENT***\r\n***INDEX***\r\n***FOOTER***\r\n"
    "</BODY>\r\n</HTML>\r\n";

// shape edits the settings and context for the profile. buttons says whether index button images
// are made and used, and noThumbnailPages fixes the page count for a site without images.
struct Profile {
    const char* name;
    void (*shape)(TRotationSettings&, TPageContext&, const std::string& styles);
    bool buttons;
    int noThumbnailPages; // 0: a site with images
};

void defaults(TRotationSettings&, TPageContext&, const std::string&) {}

// Image pages open in named pop-up windows with captions cut to 10 characters. The profile adds
// custom fonts and colours, the index on one row, a header list that changes from page to page,
// and fixed footers.
void popupImagePages(TRotationSettings& s, TPageContext& c, const std::string& styles) {
    s.DisplayAsImage = false;
    s.Image_Display_Method.select(2);
    s.Filename_Display.select(1);
    c.MaxFilenameLength = 10;
    s.Link_Enclosure.select(1);
    s.Link_Enclosure_Colour.setColour(0x000080); // maroon
    s.Heading_Colour.setColour(0x800000);        // navy
    s.Displayed_Page_Text_Colour.setColour(0x008000);
    s.DefaultFontCustom = true;
    s.DefaultFontName = "Arial,Helvetica";
    s.Default_Font_Bold = true;
    s.DefaultFontSize.select(kFontSizeDefaultEntry + 1);
    s.IndexFontCustom = true;
    s.IndexFontName = "Verdana";
    s.Index_Font_Italics = true;
    s.IndexFontSize.select(kFontSizeDefaultEntry - 1);
    s.IndexLayout.select(1);
    s.Page_Position_Heading = true;
    s.Page_Position_Heading_Size.select(1);
    s.QuillonLink = true;
    s.ImageNavigationBar = true;
    s.Image_Heading = true;
    s.HeaderMode.select(hmDifferentEach);
    s.Header_File = styles + "headers.txt";
    s.ImageHeaderMode.select(ihmSameAsIndex);
    s.FooterMode.select(hmSameOnAll);
    s.Footer_HTML = "<p>Footer|text</p>";
    s.ImageFooterMode.select(ihmSameOnAll);
    s.Image_Footer_HTML = "<p>Image footer</p>";
}

// New-window links, thumbnails beside the pages, navigation and index button images from the
// styles folder, and no thumbnail border.
void newWindowButtons(TRotationSettings& s, TPageContext& c, const std::string& styles) {
    c.UseThumbsDirectory = false;
    c.CurrentButtonExtension = ".jpg";
    c.MaxFilenameLength = 15;
    s.DisplayAsImage = false;
    s.Image_Display_Method.select(1);
    s.Filename_Display.select(2);
    s.UseImageButtons = true;
    s.Selected_Page_Index_File = styles + "On.jpg";
    s.Other_Page_Index_File = styles + "Off.gif";
    s.UseCustomButtons = true;
    s.Previous_Page_File = styles + "Previous.gif";
    s.Next_Page_File = styles + "Next.gif";
    s.Return_To_Index_File = styles + "Index Button.gif";
    s.ImageNavigationBar = true;
    s.Link_Enclosure.select(3);
    s.Thumb_Border.setValue(0);
}

// No images; four pages carrying a fixed header.
void noThumbnails(TRotationSettings& s, TPageContext& c, const std::string&) {
    c.NoThumbnailMode = true;
    s.HeaderMode.select(hmSameOnAll);
    s.Header_HTML = "<h1>Coming soon</h1>";
}

const Profile kProfiles[] = {
    {"defaults", defaults, false, 0},
    {"popup", popupImagePages, false, 0},
    {"newwindow", newWindowButtons, true, 0},
    {"nothumbs", noThumbnails, false, 4},
};

// Lets gtest print a profile by its name in failure messages.
void PrintTo(const Profile& profile, std::ostream* os) {
    *os << profile.name;
}

// Creates any missing parent folders first, so files under thumbs/ can be made.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "placeholder";
}

} // namespace site

// Each profile builds its site under a root named from the process id and the profile name. The
// styles path keeps a trailing slash so file names can be appended to it directly.
class GoldenSite : public ::testing::TestWithParam<site::Profile> {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("golden_" + std::to_string(::getpid()) + "_" + GetParam().name);
        fs::remove_all(root_);
        styles_ = (root_ / "styles").string() + "/";
        out_ = root_ / "site";
        fs::create_directories(out_);
        fs::create_directories(styles_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Pages in the order and with the inputs the build run uses; false on a page failure.
    bool build() {
        const site::Profile& profile = GetParam();
        std::ofstream(styles_ + "thumb.html", std::ios::binary) << site::kThumbTemplate;
        std::ofstream(styles_ + "image.html", std::ios::binary) << site::kImageTemplate;
        std::ofstream(styles_ + "headers.txt", std::ios::binary)
            << "<p>Header one</p>\r\n<p>Header|two</p>\r\n<p>Header three</p>\r\n";
        SetDefaultValues(settings_);
        settings_.Page_Number_Prefix = "Page ";
        settings_.Horizontal_Thumb_Count.setValue(3);
        settings_.Vertical_Thumb_Count.setValue(2);
        settings_.Style_File = styles_ + "thumb.html";
        settings_.Image_Style_File = styles_ + "image.html";
        context_.Random = [](int) { return 3; };
        // The profile edits the settings after the defaults are set, so its choices win.
        profile.shape(settings_, context_, styles_);
        // No-thumbnail profiles keep the image list empty.
        if (!context_.NoThumbnailMode)
            images_ = site::kImages;

        TTemplateFlags flags;
        // The flags passed here are what later decide whether an index is built for each kind of
        // page. The files each template needs are made as placeholders so links to them resolve.
        // The image template is tested only when image pages exist.
        std::vector<std::string> copies =
            TestCompliancy(settings_.Style_File, true, flags).RequiredFiles;
        if (!settings_.DisplayAsImage) {
            const auto more = TestCompliancy(settings_.Image_Style_File, false, flags);
            copies.insert(copies.end(), more.RequiredFiles.begin(), more.RequiredFiles.end());
        }
        // What the build run copies and renders before the pages.
        for (const auto& copy : copies)
            site::touch(out_ / copy);
        // Only file names are kept, matching the navigation cells, which refer to the buttons by
        // name without their folder.
        for (const std::string* file : {&settings_.Previous_Page_File, &settings_.Next_Page_File,
                                        &settings_.Return_To_Index_File})
            if (settings_.UseCustomButtons)
                site::touch(out_ / fs::path(*file).filename());
        for (const auto& image : images_) {
            site::touch(out_ / image);
            // Thumbnails go into thumbs/ or beside the images, following UseThumbsDirectory.
            site::touch((context_.UseThumbsDirectory ? out_ / "thumbs" : out_) /
                        thumbnailname(image));
        }

        THeaderFooterLists lists;
        SilentBuild run;
        TPageWriter writer(settings_, images_, context_, flags, lists, run);
        const int perPage = writer.perPage();
        // A no-thumbnail profile sets its own page count; otherwise 13 images at 6 per page give 3
        // pages.
        const int pages = profile.noThumbnailPages > 0
                              ? profile.noThumbnailPages
                              : pagesFor(static_cast<int>(images_.size()), perPage);
        // The current-page button takes CurrentButtonExtension and the other buttons
        // OtherButtonExtension.
        if (profile.buttons)
            for (int p = 1; p <= pages; ++p) {
                site::touch(out_ / ("Page_Button_On_" + std::to_string(p) +
                                    context_.CurrentButtonExtension));
                site::touch(out_ /
                            ("Page_Button_" + std::to_string(p) + context_.OtherButtonExtension));
            }

        // Counters are reset before each pass, so the list entries are taken from the start for
        // the image pages and again for the thumbnail pages.
        lists.resetCounters();
        if (!settings_.DisplayAsImage && !context_.NoThumbnailMode)
            for (int k = 1; k <= pages; ++k) {
                // An index is built once for each group of image pages, and only when the image
                // template has an index token and the setting asks for it.
                const std::string index = flags.Image.Index && settings_.IndexInImagePages
                                              ? writer.CreateIndex(k, pages, profile.buttons)
                                              : "";
                // Page k's images run from (k - 1) * perPage to the end of the group or of the
                // list; the first page that fails stops the build.
                for (int i = (k - 1) * perPage; i < k * perPage && i < int(images_.size()); ++i)
                    if (!writer.createHTMLImagepage(out_ / writer.imagepagename(images_[i]), i,
                                                    index, k))
                        return false;
            }
        lists.resetCounters();
        for (int p = 1; p <= pages; ++p) {
            const std::string index = flags.Thumbnail.Index && settings_.IndexInThumbPages
                                          ? writer.CreateIndex(p, pages, profile.buttons)
                                          : "";
            if (!writer.createHTMLThumbpage(out_ / writer.gethtmlpagename(p), p, index,
                                            (p - 1) * perPage, pages))
                return false;
        }
        return true;
    }

    // Sorted .html names, so that two folders compare as lists; a missing folder gives an empty
    // list.
    std::vector<std::string> pages(const fs::path& folder) const {
        std::vector<std::string> names;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().extension() == ".html")
                    names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    std::string styles_;
    fs::path out_;
    TRotationSettings settings_;
    TPageContext context_;
    std::vector<std::string> images_;
};

// Set GALVORA_UPDATE_GOLDEN=1 to rewrite the goldens from the current output.
TEST_P(GoldenSite, PagesMatchTheGoldens) {
    ASSERT_TRUE(build());
    const fs::path golden =
        fs::path(GALVORA_SOURCE_DIR) / "gallery/core/tests/golden" / GetParam().name;
    const char* update = std::getenv("GALVORA_UPDATE_GOLDEN");
    // In update mode the goldens are replaced by this output first, so the comparisons below pass
    // by construction.
    if (update && std::string(update) == "1") {
        fs::remove_all(golden);
        fs::create_directories(golden);
        for (const auto& name : pages(out_))
            fs::copy_file(out_ / name, golden / name);
    }
    // The page names must match before each page's text is compared.
    ASSERT_EQ(pages(out_), pages(golden));
    for (const auto& name : pages(golden)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing_support::readText(out_ / name), testing_support::readText(golden / name));
    }
}

TEST_P(GoldenSite, PagesParseAndEveryLinkNamesAFileOfTheSite) {
    // Skipped where no Python interpreter exists at that path.
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    ASSERT_TRUE(build());
    const std::string script =
        std::string(GALVORA_SOURCE_DIR) + "/gallery/core/tests/html_check.py";
    const std::string report = (root_ / "check.txt").string();
    // The checker's output goes to a report file, which is shown in the failure message when the
    // checker exits non-zero.
    const int status = std::system(
        ("/usr/bin/python3 '" + script + "' '" + out_.string() + "' > '" + report + "' 2>&1")
            .c_str());
    EXPECT_EQ(status, 0) << testing_support::readText(report);
}

// Checks the checker: a page passes only when it parses and its links name files in the folder.
// The first link passes because the browser decodes %25 to % before running the script and the URL
// is then decoded again, leaving the file's "#". Each of the following must fail: a once-encoded
// "#", a raw "#", an escape out of the script string, a nested or space-led javascript: address,
// misnested tags, and a path leaving the folder.
TEST(LinkCheck, RejectsAParseErrorAndALinkToNoFile) {
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    const fs::path dir = fs::temp_directory_path() / ("linkcheck_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string script =
        std::string(GALVORA_SOURCE_DIR) + "/gallery/core/tests/html_check.py";
    const auto check = [&](const std::string& body) {
        std::ofstream(dir / "page.html", std::ios::binary)
            << "<!DOCTYPE html><html><head><title>t</title></head><body>" << body
            << "</body></html>";
        return std::system(
            ("/usr/bin/python3 '" + script + "' '" + dir.string() + "' > /dev/null").c_str());
    };
    std::ofstream(dir / "It's #1.jpg") << "x";
    // The browser percent-decodes a javascript: address before it runs it.
    EXPECT_EQ(check("<a href=\"javascript:openWin('It\\'s %25231.jpg','');\">x</a>"), 0);
    EXPECT_NE(check("<a href=\"javascript:openWin('It\\'s %231.jpg','');\">x</a>"), 0);
    EXPECT_NE(check("<a href=\"javascript:openWin('It\\'s #1.jpg','');\">x</a>"), 0);
    EXPECT_NE(check("<a href=\"javascript:openWin('x%5C\\');alert(1);&lt;!--','');\">x</a>"), 0);
    EXPECT_NE(check("<a href=\"javascript:openWin('javascript:alert(1)','');\">x</a>"), 0);
    EXPECT_NE(check("<a href=\" JavaScript:alert(1)\">x</a>"), 0);
    EXPECT_NE(check("<a href=\"page.html\"><td></div></a>"), 0);
    EXPECT_NE(check("<img src=\"../outside.jpg\">"), 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Names each instance after its profile, so the goldens sit in folders of the same names.
INSTANTIATE_TEST_SUITE_P(Profiles, GoldenSite, ::testing::ValuesIn(site::kProfiles),
                         [](const auto& info) { return std::string(info.param.name); });
