/*
 * Tests how one rotation's settings are saved to and loaded from a site INI file, and the
 * colour-choice and control models behind them. SiteFixture gives each test a fresh temporary data
 * directory and points a TRotationStore at a site file inside it. SaveRotation writes a
 * Rotation_<n> section and LoadRotation merges one back over an existing TRotationSettings; the
 * tests then read the file through platform::IniFile to check key order and stored text.
 * offDefaults moves every field off its fresh value, so round trips catch any field that is
 * dropped, and kAllKeys fixes the full order of keys a save writes. The last test runs the
 * external build program on a prepared data directory and checks that it rewrites only the
 * unreadable layout key.
 */
#include "gallery/core/rotationsettings.h"

#include "platform/fileops.h"
#include "platform/inifile.h"
#include "platform/scriptedprompts.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::LoadRotation;
using gallery::SaveRotation;
using gallery::TColourChoice;
using gallery::TRotationSettings;
using gallery::TRotationStore;

// A data directory holding one site file, removed again at the end of the test.
class SiteFixture : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so separate test processes and
    // separate tests get separate folders, and a leftover folder from an earlier run under the
    // same name is wiped first.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("rotset_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "site");
        // DataDirectory and SitePath are strings that end in a slash, because the tests build
        // paths by plain concatenation such as data() + "site/Rotation_7".
        store_.SiteFile = dir_ / "Site_1.ini";
        store_.DataDirectory = dir_.string() + "/";
        store_.SitePath = (dir_ / "site").string() + "/";
        // With UseRotations on, a load that has no Rotation_Path key falls back to a per-rotation
        // folder under SitePath. LoadWithoutThePathKeyUsesTheDefaultFolder turns it off to get the
        // bare SitePath.
        store_.UseRotations = true;
    }
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string data() const { return store_.DataDirectory; }
    // Replaces the whole site file with hand-written text. The temporary stream closes at the end
    // of the statement, so the text is on disk before the next LoadRotation call.
    void writeSite(const std::string& text) const { std::ofstream(store_.SiteFile) << text; }
    // Opens the file again on every call, so each read sees what the last SaveRotation wrote.
    platform::IniFile ini() const { return platform::IniFile(store_.SiteFile); }
    // Returns the key names of section Rotation_<n> in file order. Tests compare this list against
    // kAllKeys to check what a save wrote and in what order.
    std::vector<std::string> keys(int n) const {
        return ini().readSection("Rotation_" + std::to_string(n));
    }
    // The "<missing>" default tells an absent key apart from a key stored with an empty value,
    // such as Header_File in the fresh-modes case.
    std::string value(int n, const std::string& key) const {
        return ini().readString("Rotation_" + std::to_string(n), key, "<missing>");
    }
    // ASSERT_TRUE in a void helper returns only from the helper. The test is still marked failed,
    // but the caller's later checks still run.
    void save(const TRotationSettings& s, int n, bool withStatus) {
        ASSERT_TRUE(SaveRotation(s, store_, n, withStatus, prompts_));
    }

    fs::path dir_;
    TRotationStore store_;
    // Receives the messages that SaveRotation and applyToAll raise.
    // FailedSaveWarnsAndNegativeRotationWritesNothing queues the expected warning with
    // expectMessage and then checks done().
    platform::ScriptedPrompts prompts_;
};

// Every field away from the value of a fresh dialog (and from the load defaults).
TRotationSettings offDefaults(const std::string& data) {
    // Paths under data carry the data-directory prefix, so a save stores them in the short % form.
    // The /srv paths stay absolute, so a round trip covers both forms.
    TRotationSettings s;
    s.Status = 2;
    s.Rotation_Path = data + "site/Rotation_7";
    s.Style_File = data + "Styles/Blue.htm";
    s.HeaderMode.select(gallery::hmDifferentEach);
    s.Header_File = "/srv/headers.lst";
    s.FooterMode.select(gallery::hmSameOnAll);
    s.Footer_HTML = "<p>foot</p>";
    s.Thumb_Width.setValue(150);
    s.Thumb_Height.setValue(120);
    s.Thumb_JPEG_Quality.setValue(90);
    s.Horizontal_Thumb_Count.setValue(6);
    s.Vertical_Thumb_Count.setValue(3);
    s.Thumb_Border.setValue(0);
    s.Cell_Spacing.setValue(7);
    s.Cell_Padding.setValue(4);
    s.Filename_Display.select(1);
    s.Page_Position_Heading = false;
    s.IndexLayout.select(1);
    s.Page_Number_Prefix = "Seite";
    s.UseImageButtons = true;
    s.Selected_Page_Index_File = data + "navgraph/sel.gif";
    s.Other_Page_Index_File = "/srv/other.png";
    s.IndexInThumbPages = false;
    s.IndexInImagePages = false;
    s.Displayed_Page_Text_Colour.setColour(0x0000FF);
    s.Other_Page_Text_Colour.setColour(0x0080FF); // custom
    s.IndexFontCustom = true;
    s.IndexFontName = "Verdana, Arial";
    s.Index_Font_Bold = true;
    s.Index_Font_Italics = true;
    s.IndexFontSize.select(0);
    s.Index_Image_Font_Size.setValue(14);
    s.Link_Enclosure.select(3);
    s.Link_Enclosure_Colour.setColour(0xC0C0C0);
    s.DisplayAsImage = false;
    s.Image_Style_File = data + "Styles/Image.htm";
    s.Image_Heading = false;
    s.ImageHeaderMode.select(gallery::ihmSameOnAll);
    s.Image_Header_HTML = "<h1>img</h1>";
    s.ImageFooterMode.select(gallery::ihmDifferentEach);
    s.Image_Footer_File = "/srv/footers.lst";
    s.Image_UseSameNavGraphics = false;
    s.ImageNavigationBar = false;
    s.DefaultFontCustom = true;
    s.DefaultFontName = "Georgia";
    s.Default_Font_Bold = true;
    s.Default_Font_Italics = true;
    s.DefaultFontSize.select(6);
    s.Page_Position_Heading_Size.select(3);
    s.Heading_Colour.setColour(0x123456); // custom
    s.QuillonLink = false;
    s.UseCustomButtons = true;
    s.Previous_Page_File = data + "navgraph/Previous.gif";
    s.Next_Page_File = "/srv/next.gif";
    s.Return_To_Index_File = "/srv/index.gif";
    // Index 3 is away from the default index 0, so a load that ignored this key would fail the
    // equality check.
    s.Image_Display_Method.select(3);
    return s;
}

// The full key list of a Rotation_<n> section, in the order SaveRotation writes it when every mode
// keeps all its keys. Keys are compared as exact lists, so a new or reordered key in the save must
// also be made here.
const std::vector<std::string> kAllKeys = {"Status",
                                           "Rotation_Path",
                                           "Style_File",
                                           "Header_File",
                                           "Header_HTML",
                                           "Footer_File",
                                           "Footer_HTML",
                                           "ImageNavigationBar",
                                           "QuillonLink",
                                           "IndexInThumbPages",
                                           "IndexInImagePages",
                                           "Page_Position_Heading",
                                           "Page_Position_Heading_Size",
                                           "Thumb_Width",
                                           "Cell_Padding",
                                           "Cell_Spacing",
                                           "Thumb_Height",
                                           "Thumb_Border",
                                           "Thumb_JPEG_Quality",
                                           "Horizontal_Thumb_Count",
                                           "Vertical_Thumb_Count",
                                           "Default_Font",
                                           "Default_Font_Size",
                                           "Index_Font",
                                           "Index_Font_Size",
                                           "Index_Image_Font_Size",
                                           "Previous_Page_File",
                                           "Next_Page_File",
                                           "Return_To_Index_File",
                                           "Image_Display_Method",
                                           "Selected_Page_Index_File",
                                           "Other_Page_Index_File",
                                           "Filename_Display",
                                           "Displayed_Page_Text_Colour",
                                           "Other_Page_Text_Colour",
                                           "Link_Enclosure_Colour",
                                           "Heading_Colour",
                                           "Page_Number_Prefix",
                                           "Link_Enclosure",
                                           "Index_Layout",
                                           "DisplayAsImage",
                                           "Image_Style_File",
                                           "Image_Header_Same_As_Index",
                                           "Image_Header_File",
                                           "Image_Header_HTML",
                                           "Image_Footer_Same_As_Index",
                                           "Image_Footer_File",
                                           "Image_Footer_HTML",
                                           "Image_Heading",
                                           "Image_UseSameNavGraphics",
                                           "Default_Font_Bold",
                                           "Default_Font_Italics",
                                           "Index_Font_Bold",
                                           "Index_Font_Italics"};

// Takes keys by value and removes every entry that also appears in drop, keeping the rest in
// order. kAllKeys itself is never changed.
std::vector<std::string> without(std::vector<std::string> keys,
                                 const std::vector<std::string>& drop) {
    std::erase_if(keys, [&](const std::string& k) {
        return std::find(drop.begin(), drop.end(), k) != drop.end();
    });
    return keys;
}

// Each case sets the four header and footer modes and the flags, saves rotation 1 to an emptied
// file, and checks the exact key list and a few stored values.
TEST_F(SiteFixture, SaveWritesTheKeysInOrderForEachMode) {
    struct Case {
        std::string name;
        int header, footer, imageHeader, imageFooter;
        bool customButtons, withStatus, displayMethodChosen;
        std::vector<std::string> keys;
        // key, value expected
        std::vector<std::pair<std::string, std::string>> values;
    };
    const std::string hdr = "/srv/h.lst";
    const std::string html = "<b>x</b>";
    // The cases show that header mode 1 keeps only the HTML and mode 2 only the list file. Image
    // mode 1 writes Image_*_Same_As_Index=True and leaves out that part's file and HTML keys.
    // Image mode 2 keeps the HTML and mode 3 the file. Without status, Status and Rotation_Path
    // are left out. With custom buttons off, the three button paths are written empty.
    const Case cases[] = {
        {"FreshModesWithStatus",
         0,
         0,
         1,
         1,
         false,
         true,
         true,
         without(kAllKeys, {"Image_Header_File", "Image_Header_HTML", "Image_Footer_File",
                            "Image_Footer_HTML"}),
         {{"Header_File", ""},
          {"Header_HTML", ""},
          {"Image_Header_Same_As_Index", "True"},
          {"Previous_Page_File", ""},
          {"Next_Page_File", ""},
          {"Return_To_Index_File", ""}}},
        {"SameOnAllAndImageNoneWithoutStatus",
         1,
         1,
         0,
         0,
         true,
         false,
         true,
         without(kAllKeys, {"Status", "Rotation_Path"}),
         {{"Header_File", ""},
          {"Header_HTML", html},
          {"Footer_HTML", html},
          {"Image_Header_Same_As_Index", "False"},
          {"Image_Header_File", ""},
          {"Image_Header_HTML", ""},
          {"Previous_Page_File", "/srv/prev.gif"},
          {"Next_Page_File", "/srv/next.gif"},
          {"Return_To_Index_File", "/srv/index.gif"}}},
        {"ListFilesAndImageHtml",
         2,
         2,
         2,
         3,
         false,
         true,
         true,
         kAllKeys,
         {{"Header_File", hdr},
          {"Header_HTML", ""},
          {"Footer_File", hdr},
          {"Image_Header_File", ""},
          {"Image_Header_HTML", html},
          {"Image_Footer_Same_As_Index", "False"},
          {"Image_Footer_File", hdr},
          {"Image_Footer_HTML", ""}}},
        {"NoDisplayMethodChosen",
         0,
         2,
         3,
         1,
         true,
         true,
         false,
         without(kAllKeys, {"Image_Display_Method", "Image_Footer_File", "Image_Footer_HTML"}),
         {{"Footer_File", hdr}, {"Image_Header_File", hdr}, {"Image_Header_HTML", ""}}},
    };
    // The file is removed before each case. Otherwise keys left by the previous case would stay in
    // the section and spoil the exact key-list check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(store_.SiteFile);
        TRotationSettings s;
        s.HeaderMode.select(c.header);
        s.FooterMode.select(c.footer);
        s.ImageHeaderMode.select(c.imageHeader);
        s.ImageFooterMode.select(c.imageFooter);
        // Every file and HTML field is filled, so the expected values show which fields the chosen
        // mode empties on save.
        s.Header_File = s.Footer_File = s.Image_Header_File = s.Image_Footer_File = hdr;
        s.Header_HTML = s.Footer_HTML = s.Image_Header_HTML = s.Image_Footer_HTML = html;
        s.UseCustomButtons = c.customButtons;
        s.Previous_Page_File = "/srv/prev.gif";
        s.Next_Page_File = "/srv/next.gif";
        s.Return_To_Index_File = "/srv/index.gif";
        // With no display method selected, the fourth case expects the Image_Display_Method key to
        // be left out of the section.
        if (!c.displayMethodChosen)
            s.Image_Display_Method.clear();
        save(s, 1, c.withStatus);
        EXPECT_EQ(keys(1), c.keys);
        for (const auto& [key, expected] : c.values)
            EXPECT_EQ(value(1, key), expected) << key;
    }
}

TEST_F(SiteFixture, FreshModelSavesTheDialogDefaults) {
    save(TRotationSettings{}, 1, true);
    // The stored texts show the save format: booleans as True or False, an unset colour as
    // Default, and Index_Layout by name rather than by index.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Status", "0"},
        {"Page_Position_Heading_Size", "0"},
        {"Thumb_Width", "100"},
        {"Cell_Padding", "10"},
        {"Cell_Spacing", "3"},
        {"Thumb_Height", "100"},
        {"Thumb_Border", "2"},
        {"Thumb_JPEG_Quality", "70"},
        {"Horizontal_Thumb_Count", "5"},
        {"Vertical_Thumb_Count", "4"},
        {"Default_Font", ""},
        {"Default_Font_Size", "0"},
        {"Index_Font_Size", "0"},
        {"Index_Image_Font_Size", "10"},
        {"Image_Display_Method", "0"},
        {"Filename_Display", "2"},
        {"Heading_Colour", "Default"},
        {"Page_Number_Prefix", "Page"},
        {"Link_Enclosure", "0"},
        {"Index_Layout", "Vertical"},
        {"DisplayAsImage", "True"},
        {"QuillonLink", "False"},
        {"IndexInThumbPages", "True"},
        {"Image_Heading", "False"},
        {"Image_UseSameNavGraphics", "True"}};
    for (const auto& [key, v] : expected)
        EXPECT_EQ(value(1, key), v) << key;
}

TEST_F(SiteFixture, SaveThenLoadGivesBackEqualSettings) {
    const TRotationSettings original = offDefaults(data());
    save(original, 3, true);
    // Paths inside the data directory are stored in the short form.
    EXPECT_EQ(value(3, "Rotation_Path"), "%/site/Rotation_7");
    // A colour that is not in the colour table is stored as "$" followed by eight hex digits.
    EXPECT_EQ(value(3, "Other_Page_Text_Colour"), "$000080FF");

    TRotationSettings loaded;
    // The two trues ask the load to read Rotation_Path and Status as well. LoadRotation takes the
    // path flag before the status flag, as the merge test below shows.
    ASSERT_TRUE(LoadRotation(loaded, store_, 3, true, true));
    // The model has operator== but no gtest printer, so the test compares through EXPECT_TRUE.
    EXPECT_TRUE(loaded == original);
    // Saving the loaded model writes the same section, which names any field that differs.
    store_.SiteFile = dir_ / "Site_2.ini";
    save(loaded, 3, true);
    EXPECT_EQ(platform::IniFile(dir_ / "Site_2.ini").readSectionValues("Rotation_3"),
              platform::IniFile(dir_ / "Site_1.ini").readSectionValues("Rotation_3"));
}

// Each case loads hand-written keys over a copy of offDefaults and compares the result with that
// copy after the case's own changes.
TEST_F(SiteFixture, LoadMergesOverTheCurrentSettings) {
    struct Case {
        std::string name;
        std::string section;
        // Turns a copy of the starting model into the model the load must produce.
        std::function<void(TRotationSettings& expected)> expect;
        // Repeat the previous rotation's keys that have a fixed read default after the
        // case's own keys (the first occurrence of a key wins).
        bool withFixedKeys = true;
    };
    const std::string dataDir = data();
    const Case cases[] = {
        {"OnlyStatusAndPathKeepTheLayout", "Status=1\nRotation_Path=/srv/r\n",
         [&](TRotationSettings& e) {
             e.Status = 1;
             e.Rotation_Path = "/srv/r";
             // Keys with a fixed read default take it; every other field stays.
             e.HeaderMode.select(0);
             e.FooterMode.select(0);
             e.QuillonLink = e.ImageNavigationBar = e.IndexInImagePages = true;
             e.IndexInThumbPages = e.Page_Position_Heading = e.DisplayAsImage = true;
             e.Index_Font_Bold = e.Index_Font_Italics = false;
             e.Default_Font_Bold = e.Default_Font_Italics = false;
             e.IndexLayout.select(0);
             e.ImageFooterMode.select(0);
             e.Image_Heading = true;
             e.Image_UseSameNavGraphics = true;
             // Without list files of its own the rotation has none.
             e.Header_File.clear();
             e.Image_Footer_File.clear();
         },
         false},
        {"UnparsableNumberKeepsOnlyItsOwnField",
         "Thumb_Width=300\nThumb_Height=x\nThumb_Border=9\nCell_Padding=30\n"
         "Page_Number_Prefix=Pg\nDisplayAsImage=False\nImage_Display_Method=zz\n",
         [&](TRotationSettings& e) {
             // Thumb_Height=x is unreadable, so it keeps its earlier 120, while the readable
             // numbers around it still apply. The unreadable Image_Display_Method=zz is different:
             // it falls to index 0 instead of keeping 3.
             e.Thumb_Width.setValue(300);
             e.Thumb_Border.setValue(9);
             e.Cell_Padding.setValue(30);
             e.Page_Number_Prefix = "Pg";
             e.Image_Display_Method.select(0);
         }},
        {"NumberBeyondIntegersKeepsOnlyItsOwnField",
         "Thumb_Width=99999999999\nThumb_Height=80\nLink_Enclosure=abc\nCell_Spacing=3\n"
         "Default_Font_Size=1\n",
         [&](TRotationSettings& e) {
             // Thumb_Width=99999999999 does not fit an int and keeps its earlier 150, and
             // Link_Enclosure=abc keeps index 3. Default_Font_Size=1 is read as list index 3.
             e.Thumb_Height.setValue(80);
             e.Cell_Spacing.setValue(3);
             e.DefaultFontSize.select(3);
         }},
        {"SameAsIndexHeaderIgnoresLeftoverHtml",
         "Image_Header_Same_As_Index=True\nImage_Header_HTML=<i>old</i>\n"
         "Image_Header_File=/srv/old.lst\nDisplayAsImage=False\n",
         [&](TRotationSettings& e) { e.ImageHeaderMode.select(1); }},
        {"DisplayAsImageSkipsImagePageKeysButNotFooter",
         "DisplayAsImage=True\nImage_Style_File=/srv/new.htm\nImage_Header_HTML=<i>new</i>\n"
         "Image_Footer_HTML=<i>foot</i>\nImage_Footer_File=\n",
         [&](TRotationSettings& e) {
             // With DisplayAsImage on, the image style and image header keys in the section are
             // not applied, but the footer HTML is. That HTML, together with an empty footer file,
             // selects ihmSameOnAll.
             e.DisplayAsImage = true;
             e.ImageFooterMode.select(gallery::ihmSameOnAll);
             e.Image_Footer_HTML = "<i>foot</i>";
             e.Image_Footer_File.clear();
         }},
        {"HeaderFileWinsOverHtml", "Header_HTML=<b>h</b>\nHeader_File=%/h.lst\n",
         [&](TRotationSettings& e) {
             // The % prefix expands to the data directory. When both header keys are present the
             // file wins the mode, and the HTML is still loaded into its field.
             e.Header_HTML = "<b>h</b>";
             e.Header_File = dataDir + "h.lst";
             e.HeaderMode.select(gallery::hmDifferentEach);
         }},
        {"SpinsClampAndListsLoseTheirSelection",
         "Thumb_Width=5000\nThumb_Height=-3\nLink_Enclosure=9\nDefault_Font_Size=2147483647\n"
         "Index_Image_Font_Size=big\nCell_Spacing=1\nFilename_Display=7\n"
         "Page_Position_Heading_Size=9\n",
         [&](TRotationSettings& e) {
             // Spins clamp to their range: 5000 becomes 900 and -3 becomes 20. Link_Enclosure=9
             // and the oversized font size leave their lists with no selection.
             // Index_Image_Font_Size=big gives 10 rather than keeping the earlier 14.
             // Page_Position_Heading_Size=9 selects index 1.
             e.Thumb_Width.setValue(900);
             e.Thumb_Height.setValue(20);
             e.Link_Enclosure.clear();
             e.DefaultFontSize.clear();
             e.Index_Image_Font_Size.setValue(10);
             e.Cell_Spacing.setValue(1);
             e.Filename_Display.select(2); // a radio group clamps
             e.Page_Position_Heading_Size.select(1);
         }},
        {"EmptyFontNameChoosesTheDefaultFont", "Default_Font=\nIndex_Font=Courier\n",
         [&](TRotationSettings& e) {
             // An empty Default_Font turns the custom default font off. Index_Font=Courier changes
             // only the name, and IndexFontCustom stays on from before.
             e.DefaultFontCustom = false;
             e.DefaultFontName = "";
             e.IndexFontName = "Courier";
         }},
        {"OneIndexButtonImageLeavesImageButtonsOff",
         "Selected_Page_Index_File=/srv/sel.gif\nOther_Page_Index_File=\n",
         [&](TRotationSettings& e) {
             e.Selected_Page_Index_File = "/srv/sel.gif";
             e.Other_Page_Index_File = "";
             // Image buttons need both index images, so one empty path turns UseImageButtons off.
             e.UseImageButtons = false;
         }},
        {"CustomButtonsNeedPreviousAndNext",
         "Previous_Page_File=/srv/p.gif\nNext_Page_File=\nImage_UseSameNavGraphics=True\n",
         [&](TRotationSettings& e) {
             e.Previous_Page_File = "/srv/p.gif";
             e.Next_Page_File = "";
             // An empty Next_Page_File turns custom buttons off. Image_UseSameNavGraphics then
             // ends up false, even though the section's first Image_UseSameNavGraphics says True.
             e.UseCustomButtons = false;
             e.Image_UseSameNavGraphics = false;
         }},
    };
    // Keys whose read default is not "current", so each case below sees only its own change.
    const std::string fixedDefaults =
        "QuillonLink=False\nImageNavigationBar=False\nIndexInImagePages=False\n"
        "IndexInThumbPages=False\nPage_Position_Heading=False\nIndex_Layout=Horizontal\n"
        "DisplayAsImage=False\nIndex_Font_Bold=True\nIndex_Font_Italics=True\n"
        "Default_Font_Bold=True\nDefault_Font_Italics=True\nImage_Heading=False\n"
        "Image_UseSameNavGraphics=False\nHeader_File=/srv/headers.lst\n"
        "Footer_HTML=<p>foot</p>\nImage_Header_HTML=<h1>img</h1>\n"
        "Image_Footer_File=/srv/footers.lst\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRotationSettings before = offDefaults(data());
        // Header keys as the previous rotation saved them, so that only the case's own keys
        // change the modes.
        writeSite("[Rotation_1]\n" + fixedDefaults + "[Rotation_2]\n" + c.section +
                  (c.withFixedKeys ? fixedDefaults : ""));
        TRotationSettings loaded = before;
        ASSERT_TRUE(LoadRotation(loaded, store_, 1, false, false));
        // Loading Rotation_1 first shows that fixedDefaults alone matches offDefaults, so any
        // later change must come from the case's own keys.
        ASSERT_TRUE(loaded == before) << "the previous rotation reloads unchanged";

        TRotationSettings expected = before;
        c.expect(expected);
        // Path and status are asked for only when the case text contains those keys, so a case
        // without them expects both fields unchanged.
        ASSERT_TRUE(LoadRotation(loaded, store_, 2,
                                 c.section.find("Rotation_Path") != std::string::npos,
                                 c.section.find("Status") != std::string::npos));
        EXPECT_TRUE(loaded == expected);
    }
}

// A section holding only Status and Rotation_Path loads over offDefaults and then saves every key.
// The layout comes from the model that was there before the load.
TEST_F(SiteFixture, SectionWithOnlyStatusAndPathSavesThePreviousLayout) {
    writeSite("[Rotation_2]\nStatus=1\nRotation_Path=/srv/r\n");
    TRotationSettings s = offDefaults(data());
    ASSERT_TRUE(LoadRotation(s, store_, 2, true, true));
    save(s, 2, true);
    EXPECT_EQ(keys(2), kAllKeys);
    EXPECT_EQ(value(2, "Status"), "1");
    EXPECT_EQ(value(2, "Rotation_Path"), "/srv/r");
    EXPECT_EQ(value(2, "Thumb_Width"), "150");
    // The custom heading colour from offDefaults is written back as $ hex text.
    EXPECT_EQ(value(2, "Heading_Colour"), "$00123456");
    EXPECT_EQ(value(2, "Page_Number_Prefix"), "Seite");
}

TEST_F(SiteFixture, LoadWithoutThePathKeyUsesTheDefaultFolder) {
    writeSite("[Rotation_4]\nStatus=abc\n");
    TRotationSettings s = offDefaults(data());
    ASSERT_TRUE(LoadRotation(s, store_, 4, true, true));
    // An unreadable Status reads as 0 rather than keeping the earlier 2.
    EXPECT_EQ(s.Status, 0);
    // With no Rotation_Path key and no rotation folder on disk, the path becomes SitePath plus
    // "Rotation_" and the rotation number.
    EXPECT_EQ(s.Rotation_Path, store_.SitePath + "Rotation_4");
    fs::create_directories(dir_ / "site/rotation_4");
    ASSERT_TRUE(LoadRotation(s, store_, 4, true, true));
    // Once a folder named rotation_4 exists under the site, the load uses that name, with its
    // lowercase spelling, instead.
    EXPECT_EQ(s.Rotation_Path, store_.SitePath + "rotation_4");
    store_.UseRotations = false;
    ASSERT_TRUE(LoadRotation(s, store_, 4, true, true));
    // With rotations off, the path is SitePath itself, with no rotation folder added.
    EXPECT_EQ(s.Rotation_Path, store_.SitePath);
}

// applyToAll writes the given layout into rotations 1 to 3 but keeps each section's own Status and
// Rotation_Path. Rotation_2 starts with no Thumb_Width key and still receives 250.
TEST_F(SiteFixture, ApplyToAllKeepsEachRotationsStatusAndPath) {
    writeSite("[General]\nRotationCount=3\n"
              "[Rotation_1]\nStatus=2\nRotation_Path=/srv/one\nThumb_Width=40\n"
              "[Rotation_2]\nStatus=1\nRotation_Path=/srv/two\n"
              "[Rotation_3]\nStatus=0\nRotation_Path=/srv/three\nThumb_Width=60\n"
              "[Rotation_4]\nStatus=2\nThumb_Width=80\n");
    TRotationSettings s;
    s.Thumb_Width.setValue(250);
    s.Status = 1;
    s.Rotation_Path = "/srv/current";
    ASSERT_TRUE(gallery::applyToAll(s, store_, 3, prompts_));
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"2", "/srv/one"}, {"1", "/srv/two"}, {"0", "/srv/three"}};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(value(n, "Status"), kept[n - 1].first);
        EXPECT_EQ(value(n, "Rotation_Path"), kept[n - 1].second);
        EXPECT_EQ(value(n, "Thumb_Width"), "250");
    }
    // The count passed is 3, so Rotation_4 keeps its Thumb_Width of 80.
    EXPECT_EQ(value(4, "Thumb_Width"), "80") << "rotations past the count are not touched";
}

// Each case gives the stored text, the state, entry and colour the load must produce, and the text
// the save writes back.
TEST_F(SiteFixture, ColourTextsRoundTrip) {
    using State = TColourChoice::State;
    struct Case {
        std::string stored;
        State state;
        int entry;
        gallery::TColor colour;
        std::string written;
    };
    // Names and "Default" are read without regard to case. A $ hex or decimal value equal to a
    // table colour becomes that table entry and is written by name. Any other value is Custom and
    // is written as $ hex. clLime and clAqua are Custom but keep their names. Unreadable, empty
    // and bare "$" texts become Default.
    const Case cases[] = {
        {"Default", State::Default, 0, 0, "Default"},
        {"dEFAULT", State::Default, 0, 0, "Default"},
        {"clSilver", State::Table, 4, 0xC0C0C0, "clSilver"},
        {"CLSILVER", State::Table, 4, 0xC0C0C0, "clSilver"},
        {"$00FF0000", State::Table, 12, 0xFF0000, "clBlue"},
        {"clBlack", State::Table, 1, 0x000000, "clBlack"},
        {"16777215", State::Table, 2, 0xFFFFFF, "clWhite"},
        {"$000080FF", State::Custom, -1, 0x0080FF, "$000080FF"},
        {"$00123456", State::Custom, -1, 0x123456, "$00123456"},
        {"1193046", State::Custom, -1, 0x123456, "$00123456"},
        {"clLime", State::Custom, -1, 0x00FF00, "clLime"},
        {"clAqua", State::Custom, -1, 0xFFFF00, "clAqua"},
        {"$FF00000F", State::Custom, -1, 0xFF00000F, "$FF00000F"},
        {"sky blue", State::Default, 0, 0, "Default"},
        {"", State::Default, 0, 0, "Default"},
        {"$", State::Default, 0, 0, "Default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        writeSite("[Rotation_1]\nHeading_Colour=" + c.stored + "\n");
        TRotationSettings s;
        s.Heading_Colour.setColour(0x00FF00); // something else before the load
        ASSERT_TRUE(LoadRotation(s, store_, 1, false, false));
        EXPECT_EQ(s.Heading_Colour.state(), c.state);
        EXPECT_EQ(s.Heading_Colour.entry(), c.entry);
        // IsColour returns the colour value itself, not a flag.
        EXPECT_EQ(s.Heading_Colour.IsColour(), c.colour);
        save(s, 1, false);
        EXPECT_EQ(value(1, "Heading_Colour"), c.written);
    }
}

// Entries 1 to 13 map to table[e - 1] and back again. A colour outside the table gives entry 0,
// and entry 14 gives colour 0.
TEST(ColourTable, EntriesAndColoursMapBothWays) {
    const gallery::TColor table[] = {0x000000, 0xFFFFFF, 0x808080, 0xC0C0C0, 0x00FFFF,
                                     0x808000, 0x008000, 0x0000FF, 0x800080, 0x800000,
                                     0x000080, 0xFF0000, 0xFF00FF};
    for (int e = 1; e <= 13; ++e) {
        EXPECT_EQ(gallery::Colourcode2tcolor(e), table[e - 1]) << e;
        EXPECT_EQ(gallery::tcolor2Colourcode(table[e - 1]), e) << e;
    }
    EXPECT_EQ(gallery::tcolor2Colourcode(0x00FF00), 0);
    EXPECT_EQ(gallery::Colourcode2tcolor(14), 0u);
    EXPECT_EQ(gallery::ColorToString(0x0080FF), "$000080FF");
}

// A fresh choice is Default. Passing false with a colour gives Custom with entry -1 for a colour
// outside the table, or the matching entry for one inside it: 0x800000 is table[9], so entry 10.
// Choosing kColourOtherEntry leaves state None, and passing true returns the choice to Default
// whatever colour is passed.
TEST(ColourChoice, OtherEntryAndOutOfTableColours) {
    TColourChoice c;
    EXPECT_TRUE(c.IsDefault());
    c.SetDefaultSetColour(false, 0x0080FF);
    EXPECT_EQ(c.state(), TColourChoice::State::Custom);
    EXPECT_EQ(c.entry(), -1);
    EXPECT_EQ(c.IsColour(), 0x0080FFu);
    c.SetDefaultSetColour(false, 0x800000);
    EXPECT_EQ(c.entry(), 10);
    c.selectEntry(gallery::kColourOtherEntry); // waits for the colour dialog
    EXPECT_EQ(c.state(), TColourChoice::State::None);
    c.SetDefaultSetColour(true, 0x123456);
    EXPECT_TRUE(c.IsDefault());
}

// Only the lists left without a selection get a value: most get index 0, and ImageHeaderMode gets
// 1. IndexFontSize index 5 is kept and reads as size 3, the same offset of two seen when
// Default_Font_Size=1 loads as index 3.
TEST(RotationSettingsModel, SetDefaultValuesFillsOnlyListsWithoutAChoice) {
    TRotationSettings s;
    s.Page_Position_Heading_Size.clear();
    s.Link_Enclosure.clear();
    s.DefaultFontSize.clear();
    s.IndexFontSize.select(5);
    s.ImageHeaderMode.clear();
    s.ImageFooterMode.select(3);
    s.Image_Display_Method.clear();
    s.Displayed_Page_Text_Colour.clear();
    s.Other_Page_Text_Colour.setColour(0x0080FF);
    s.Heading_Colour.setColour(0x0000FF);
    gallery::SetDefaultValues(s);
    EXPECT_EQ(s.Page_Position_Heading_Size.index(), 0);
    EXPECT_EQ(s.Link_Enclosure.index(), 0);
    EXPECT_EQ(s.Default_Font_Size(), 0);
    EXPECT_EQ(s.Index_Font_Size(), 3);
    EXPECT_EQ(s.ImageHeaderMode.index(), 1);
    EXPECT_EQ(s.ImageFooterMode.index(), 3);
    EXPECT_EQ(s.Image_Display_Method.index(), 0);
    EXPECT_TRUE(s.Displayed_Page_Text_Colour.IsDefault());
    // A custom colour is a choice and survives the dialog's showing and a build.
    EXPECT_EQ(s.Other_Page_Text_Colour.IsColour(), 0x0080FFu);
    // 0x0000FF is table entry 8, so a colour set directly still resolves to its table entry.
    EXPECT_EQ(s.Heading_Colour.entry(), 8);
}

TEST(RotationSettingsModel, ControlsKeepTheirRanges) {
    TRotationSettings s;
    struct Spin {
        gallery::TSpinValue* spin;
        int min, max;
    };
    // The ranges match the clamps in the merge test, where 5000 becomes 900 and -3 becomes 20.
    const Spin spins[] = {{&s.Thumb_Width, 20, 900},         {&s.Thumb_Height, 20, 900},
                          {&s.Thumb_JPEG_Quality, 1, 100},   {&s.Horizontal_Thumb_Count, 1, 100},
                          {&s.Vertical_Thumb_Count, 1, 100}, {&s.Thumb_Border, 0, 9},
                          {&s.Cell_Spacing, 0, 20},          {&s.Cell_Padding, 0, 30},
                          {&s.Index_Image_Font_Size, 2, 144}};
    // Setting the extreme int values shows that each spin clamps at both ends without overflowing.
    for (const Spin& sp : spins) {
        sp.spin->setValue(INT32_MIN);
        EXPECT_EQ(sp.spin->value(), sp.min);
        sp.spin->setValue(INT32_MAX);
        EXPECT_EQ(sp.spin->value(), sp.max);
    }
    // An out-of-range select leaves the list with no selection rather than clamping it. The clamp
    // to 2 seen when Filename_Display=7 loads happens in the load, not in select.
    s.Link_Enclosure.select(5);
    EXPECT_FALSE(s.Link_Enclosure.selected());
    s.Filename_Display.select(-7);
    EXPECT_EQ(s.Filename_Display.index(), -1);
}

// setDefaultNavigationFiles fills an empty path only when the matching sample file exists under
// navgraph. Here no Previous.gif exists and Return_To_Index_File already has a value, so only
// Next_Page_File changes.
TEST(RotationSettingsModel, SampleNavigationButtonsFillEmptyFields) {
    const fs::path dir = fs::temp_directory_path() / ("rotset_nav_" + std::to_string(::getpid()));
    fs::create_directories(dir / "navgraph");
    std::ofstream(dir / "navgraph/Next.gif") << "x";
    std::ofstream(dir / "navgraph/Index.gif") << "x";
    TRotationSettings s;
    s.Return_To_Index_File = "/srv/mine.gif";
    gallery::setDefaultNavigationFiles(s, dir.string());
    EXPECT_EQ(s.Next_Page_File, dir.string() + "/navgraph/Next.gif");
    EXPECT_EQ(s.Previous_Page_File, "");
    EXPECT_EQ(s.Return_To_Index_File, "/srv/mine.gif");
    fs::remove_all(dir);
}

TEST_F(SiteFixture, FailedSaveWarnsAndNegativeRotationWritesNothing) {
    // A negative rotation number makes the save return false without creating the site file.
    EXPECT_FALSE(SaveRotation(TRotationSettings{}, store_, -1, true, prompts_));
    EXPECT_FALSE(fs::exists(store_.SiteFile));

    // The file's folder does not exist, so the write fails and must raise exactly the queued
    // warning. done() checks that it was used.
    store_.SiteFile = dir_ / "missing-folder" / "Site_1.ini";
    prompts_.expectMessage(platform::MsgKind::Warning, std::string(gallery::kSaveRotationError));
    EXPECT_FALSE(SaveRotation(TRotationSettings{}, store_, 1, true, prompts_));
    EXPECT_TRUE(prompts_.done());

    // Apply to All stops at the first failure instead of warning once per rotation.
    prompts_.expectMessage(platform::MsgKind::Warning, std::string(gallery::kSaveRotationError));
    // One queued warning for five rotations: a second warning would not match the script.
    EXPECT_FALSE(gallery::applyToAll(TRotationSettings{}, store_, 5, prompts_));
    EXPECT_TRUE(prompts_.done());
}

// The build loads a rotation and saves it back: a layout value it cannot read takes its own
// default there, and every other key of the file stays byte for byte as the user wrote it.
TEST(RotationSettingsBuild, AnUnreadableLayoutValueChangesNoOtherKey) {
    // The source-directory macro locates the sample style and image that the build needs.
    const fs::path source = GALVORA_SOURCE_DIR;
    // The keys use \r\n line ends, so the byte comparison below also checks that the rewrite keeps
    // them.
    const std::string keptKeys =
        "Style_File=%/Styles/Sample_With_Index.htm\r\n"
        "Thumb_Height=77\r\nThumb_Border=3\r\nThumb_JPEG_Quality=61\r\n"
        "Horizontal_Thumb_Count=2\r\nVertical_Thumb_Count=5\r\nFilename_Display=2\r\n"
        "Link_Enclosure=3\r\nDefault_Font=Courier\r\nDefault_Font_Size=1\r\n"
        "Index_Font=Georgia\r\nIndex_Font_Size=-1\r\nIndex_Image_Font_Size=14\r\n"
        "Cell_Spacing=9\r\nCell_Padding=6\r\nPage_Number_Prefix=Pg\r\n";
    // One value that is not a number and one that does not fit an int.
    for (const std::string bad : {"abc", "99999999999"}) {
        SCOPED_TRACE(bad);
        const fs::path root =
            fs::temp_directory_path() / ("rotset_build_" + std::to_string(::getpid()) + "_" + bad);
        const fs::path data = root / "data";
        fs::remove_all(root);
        fs::create_directories(root / "site/Rotation_1");
        fs::create_directories(data / "Styles");
        // The style is copied so that Style_File=%/Styles/... resolves inside the data directory.
        fs::copy_file(source / "resources/Styles/Sample_With_Index.htm",
                      data / "Styles/Sample_With_Index.htm");
        // Gives the rotation folder one image file for the build to process.
        fs::copy_file(source / "resources/Samples/Next.gif", root / "site/Rotation_1/photo.gif");
        std::ofstream(data / "sites.ini") << "[Sites]\r\nSite_1=Demo\r\n";
        std::ofstream(data / "options.ini") << "[Options]\r\nUseRotations=True\r\n";
        const std::string general = "[General]\r\nName=Demo\r\nPath=" + (root / "site/").string() +
                                    "\r\nBaseHTMLName=index.html\r\nRotationCount=1\r\n";
        std::ofstream(data / "Site_1.ini", std::ios::binary)
            << general << "[Rotation_1]\r\nThumb_Width=" << bad << "\r\n"
            << keptKeys;

        const std::string log = (data / "build.log").string();
        // Each path is wrapped in single quotes for the shell, and both output streams go to a log
        // that is printed when the status is not 0.
        const int status = std::system(("'" GALVORA_BUILDSITE_PROGRAM "' '" + data.string() +
                                        "' Site_1 --jobs 1 > '" + log + "' 2>&1")
                                           .c_str());
        ASSERT_EQ(status, 0) << testing_support::readText(log);
        const std::string after = testing_support::readText(data / "Site_1.ini");
        // "[Rotation_1]" is 12 characters and \r\n adds 2, so 14 extra bytes check that the
        // General section and the rotation header come through unchanged.
        EXPECT_EQ(after.substr(0, general.size() + 14), general + "[Rotation_1]\r\n");
        // Thumb_Width must now hold the fresh model's value, followed at once by the other keys
        // exactly as written. The leading \r\n makes the match start at the beginning of a line.
        EXPECT_NE(after.find(
                      "\r\nThumb_Width=" + std::to_string(TRotationSettings{}.Thumb_Width.value()) +
                      "\r\n" + keptKeys),
                  std::string::npos)
            << after;
        fs::remove_all(root);
    }
}

} // namespace
