/*
 * Checks the layout settings rules: which dialog controls are enabled for given settings, the side
 * effect of switching custom buttons, the first failing check before a build and its message kind,
 * the HTML code shown for a colour choice, and the recent-template list. Enabled states are
 * compared as whole TLayoutEnabled values, so a case lists only its changes from a fresh model's
 * states. File checks run against real files in a temporary folder made for each test.
 */
#include "gallery/core/layoutrules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::checkLayoutSettings;
using gallery::layoutEnabledStates;
using gallery::TLayoutEnabled;
using gallery::TLayoutProblem;
using gallery::TRotationSettings;
using platform::MsgKind;

// Rules shown by the cases. Image pages (DisplayAsImage false) enable their controls, and a
// template also enables TestCompliance and ViewPage, though TestCompliance drops once tested is
// true. Header and footer editing needs image pages. Custom buttons enable the previous and next
// files; image pages add return-to-index; shared graphics also need the navigation bar.
TEST(LayoutEnabledStates, FollowTheSettingsTheyDependOn) {
    struct Case {
        const char* name;
        std::function<void(TRotationSettings&)> setup;
        bool tested;
        std::function<void(TLayoutEnabled&)> expected; // changes from a fresh model's states
    };
    // The least that turns image pages on with a template; several cases build on it.
    const auto imagePages = [](TRotationSettings& s) {
        s.DisplayAsImage = false;
        s.Image_Style_File = "/t/image.htm";
    };
    const Case cases[] = {
        {"fresh", [](TRotationSettings&) {}, false, [](TLayoutEnabled&) {}},
        {"enclosure chosen", [](TRotationSettings& s) { s.Link_Enclosure.select(3); }, false,
         [](TLayoutEnabled& e) { e.LinkEnclosureColour = true; }},
        {"enclosure without choice", [](TRotationSettings& s) { s.Link_Enclosure.clear(); }, false,
         [](TLayoutEnabled&) {}},
        {"image pages", imagePages, false,
         [](TLayoutEnabled& e) { e.ImagePageControls = e.TestCompliance = e.ViewPage = true; }},
        {"image pages, template tested", imagePages, true,
         [](TLayoutEnabled& e) { e.ImagePageControls = e.ViewPage = true; }},
        {"image pages, no template", [](TRotationSettings& s) { s.DisplayAsImage = false; }, false,
         [](TLayoutEnabled& e) { e.ImagePageControls = true; }},
        {"template without image pages",
         [](TRotationSettings& s) { s.Image_Style_File = "/t/image.htm"; }, false,
         [](TLayoutEnabled&) {}},
        {"image pages, header HTML, footer list",
         [&](TRotationSettings& s) {
             imagePages(s);
             s.ImageHeaderMode.select(gallery::ihmSameOnAll);
             s.ImageFooterMode.select(gallery::ihmDifferentEach);
         },
         false,
         [](TLayoutEnabled& e) {
             e.ImagePageControls = e.TestCompliance = e.ViewPage = true;
             e.EditImageHeader = e.EditImageFooter = true;
         }},
        {"header and footer modes without image pages",
         [](TRotationSettings& s) {
             s.ImageHeaderMode.select(gallery::ihmSameOnAll);
             s.ImageFooterMode.select(gallery::ihmDifferentEach);
         },
         false, [](TLayoutEnabled&) {}},
        {"custom buttons",
         [](TRotationSettings& s) {
             s.UseCustomButtons = true;
             s.ImageNavigationBar = true;
         },
         false, [](TLayoutEnabled& e) { e.PreviousNextFiles = true; }},
        {"custom buttons with image pages",
         [&](TRotationSettings& s) {
             imagePages(s);
             s.UseCustomButtons = true;
         },
         false,
         [](TLayoutEnabled& e) {
             e.ImagePageControls = e.TestCompliance = e.ViewPage = true;
             e.PreviousNextFiles = e.ReturnToIndexFile = true;
         }},
        {"custom buttons, image pages and their links",
         [&](TRotationSettings& s) {
             imagePages(s);
             s.UseCustomButtons = true;
             s.ImageNavigationBar = true;
         },
         false,
         [](TLayoutEnabled& e) {
             e.ImagePageControls = e.TestCompliance = e.ViewPage = true;
             e.PreviousNextFiles = e.ReturnToIndexFile = e.UseSameNavGraphics = true;
         }},
        {"image links without custom buttons",
         [&](TRotationSettings& s) {
             imagePages(s);
             s.ImageNavigationBar = true;
         },
         false,
         [](TLayoutEnabled& e) { e.ImagePageControls = e.TestCompliance = e.ViewPage = true; }},
        {"page index buttons", [](TRotationSettings& s) { s.UseImageButtons = true; }, false,
         [](TLayoutEnabled& e) {
             e.PageIndexButtons = true;
             e.IndexHtmlTextSize = false;
         }},
        {"custom fonts",
         [](TRotationSettings& s) { s.DefaultFontCustom = s.IndexFontCustom = true; }, false,
         [](TLayoutEnabled& e) { e.PageFontName = e.IndexFontName = true; }},
    };
    // Settings are rebuilt for each case, so no setup leaks into the next.
    for (const Case& c : cases) {
        TRotationSettings s;
        c.setup(s);
        TLayoutEnabled expected;
        // Fresh settings leave IndexHtmlTextSize enabled, so every expectation starts from it; the
        // page index buttons case is the only one that switches it off.
        expected.IndexHtmlTextSize = true;
        c.expected(expected);
        EXPECT_EQ(layoutEnabledStates(s, c.tested), expected) << c.name;
    }
}

// Shared navigation graphics default to on. Switching custom buttons on leaves them ticked and
// switching off clears them, in line with the enabled rule above, where UseSameNavGraphics needs
// custom buttons.
TEST(LayoutEnabledStates, SwitchingCustomButtonsOffUnticksSharedGraphics) {
    TRotationSettings s;
    ASSERT_TRUE(s.Image_UseSameNavGraphics);
    gallery::setUseCustomButtons(s, true);
    EXPECT_TRUE(s.UseCustomButtons);
    EXPECT_TRUE(s.Image_UseSameNavGraphics);
    gallery::setUseCustomButtons(s, false);
    EXPECT_FALSE(s.UseCustomButtons);
    EXPECT_FALSE(s.Image_UseSameNavGraphics);
}

// Gives each test its own folder, named from the process id and the test name so that tests and
// concurrent runs do not share files. It fills the folder with one-byte files for the checks to
// find.
class LayoutChecks : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("layoutrules_" + std::to_string(::getpid()) + "_" + info->name());
        // Clears leftovers from an earlier run with the same process id and test name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* name : {"image.htm", "headers.txt", "footers.txt", "prev.gif", "next.gif",
                                 "index.gif", "on.gif", "off.gif"})
            std::ofstream(dir_ / name) << "x";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    std::string file(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// Checks run in a fixed order: image template, image header, image footer, navigation buttons,
// index buttons. The first failure is returned, and nullopt means all passed. Blank header or
// footer HTML gives Information; the missing-file cases give a Warning.
TEST_F(LayoutChecks, FirstFailingCheckGivesItsTextAndKind) {
    using gallery::ihmDifferentEach;
    using gallery::ihmSameOnAll;
    struct Case {
        const char* name;
        std::function<void(TRotationSettings&)> setup;
        std::optional<TLayoutProblem> expected;
    };
    const auto warn = [](std::string_view t) {
        return TLayoutProblem{MsgKind::Warning, std::string(t)};
    };
    const auto info = [](std::string_view t) {
        return TLayoutProblem{MsgKind::Information, std::string(t)};
    };
    // A path in the test folder that is never created.
    const std::string missing = file("missing.gif");
    const Case cases[] = {
        {"fresh settings pass", [](TRotationSettings&) {}, std::nullopt},
        {"image pages without a template", [](TRotationSettings& s) { s.DisplayAsImage = false; },
         warn(gallery::kNoImageTemplateText)},
        {"image pages with a missing template",
         [&](TRotationSettings& s) {
             s.DisplayAsImage = false;
             s.Image_Style_File = missing;
         },
         warn(gallery::kNoImageTemplateText)},
        {"a folder is no template",
         [&](TRotationSettings& s) {
             s.DisplayAsImage = false;
             // An existing path that is a folder fails like a missing file.
             s.Image_Style_File = dir_.string();
         },
         warn(gallery::kNoImageTemplateText)},
        {"header HTML empty", [](TRotationSettings& s) { s.ImageHeaderMode.select(ihmSameOnAll); },
         info(gallery::kNoImageHeaderHtmlText)},
        {"header HTML of blanks",
         [](TRotationSettings& s) {
             s.ImageHeaderMode.select(ihmSameOnAll);
             // HTML made only of blanks counts as empty.
             s.Image_Header_HTML = " \t ";
         },
         info(gallery::kNoImageHeaderHtmlText)},
        {"header list missing",
         [&](TRotationSettings& s) {
             s.ImageHeaderMode.select(ihmDifferentEach);
             s.Image_Header_File = missing;
         },
         warn(gallery::kNoImageHeaderFileText)},
        {"footer HTML empty", [](TRotationSettings& s) { s.ImageFooterMode.select(ihmSameOnAll); },
         info(gallery::kNoImageFooterHtmlText)},
        {"footer list not given",
         [](TRotationSettings& s) { s.ImageFooterMode.select(ihmDifferentEach); },
         warn(gallery::kNoImageFooterFileText)},
        {"previous image missing",
         [&](TRotationSettings& s) {
             s.UseCustomButtons = true;
             s.Next_Page_File = file("next.gif");
             // Once custom buttons are on, the previous and next images are both required; a
             // missing or unset one fails.
             s.Previous_Page_File = missing;
         },
         warn(gallery::kMissingNavigationImageText)},
        {"next image not given",
         [&](TRotationSettings& s) {
             s.UseCustomButtons = true;
             s.Previous_Page_File = file("prev.gif");
         },
         warn(gallery::kMissingNavigationImageText)},
        {"return-to-index image given but missing",
         [&](TRotationSettings& s) {
             s.UseCustomButtons = true;
             s.Previous_Page_File = file("prev.gif");
             s.Next_Page_File = file("next.gif");
             // Return-to-index is optional, and the unset case below passes, but a path that is
             // given must exist.
             s.Return_To_Index_File = missing;
         },
         warn(gallery::kMissingNavigationImageText)},
        {"missing images do not count while buttons are off",
         [&](TRotationSettings& s) { s.Previous_Page_File = s.Selected_Page_Index_File = missing; },
         std::nullopt},
        {"previous and next without return-to-index",
         [&](TRotationSettings& s) {
             s.UseCustomButtons = true;
             s.Previous_Page_File = file("prev.gif");
             s.Next_Page_File = file("next.gif");
         },
         std::nullopt},
        {"no index button image", [](TRotationSettings& s) { s.UseImageButtons = true; },
         warn(gallery::missingIndexButtonText(gallery::kSelectedIndexButtonCaption, ""))},
        {"only the current-page button image",
         [&](TRotationSettings& s) {
             s.UseImageButtons = true;
             // The index button message names whichever of the two images is absent;
             // missingIndexButtonText builds it from the caption and the path, passed empty when
             // unset.
             s.Selected_Page_Index_File = file("on.gif");
         },
         warn("You have elected to use custom image buttons for your Index, however you have not "
              "entered the Style Image for other buttons!")},
        {"only the other-page button image",
         [&](TRotationSettings& s) {
             s.UseImageButtons = true;
             s.Other_Page_Index_File = file("off.gif");
         },
         warn("You have elected to use custom image buttons for your Index, however you have not "
              "entered the Style Image for currently displayed page button!")},
        {"other-page button image given but missing",
         [&](TRotationSettings& s) {
             s.UseImageButtons = true;
             s.Selected_Page_Index_File = file("on.gif");
             // A path that is given but missing is named inside the message.
             s.Other_Page_Index_File = missing;
         },
         warn("You have elected to use custom image buttons for your Index, however the Style "
              "Image for other buttons, " +
              missing + ", cannot be located!")},
        {"two failures show the first",
         [&](TRotationSettings& s) {
             // Three checks would fail here; only the template check, first in order, is reported.
             s.DisplayAsImage = false;
             s.ImageFooterMode.select(ihmSameOnAll);
             s.UseImageButtons = true;
         },
         warn(gallery::kNoImageTemplateText)},
        {"header before footer",
         [&](TRotationSettings& s) {
             s.ImageFooterMode.select(ihmSameOnAll);
             s.ImageHeaderMode.select(ihmDifferentEach);
         },
         warn(gallery::kNoImageHeaderFileText)},
        {"everything set",
         [&](TRotationSettings& s) {
             // Every check is enabled with each of its files present, so nothing fails.
             s.DisplayAsImage = false;
             s.Image_Style_File = file("image.htm");
             s.ImageHeaderMode.select(ihmDifferentEach);
             s.Image_Header_File = file("headers.txt");
             s.ImageFooterMode.select(ihmSameOnAll);
             s.Image_Footer_HTML = "<p>f</p>";
             s.UseCustomButtons = true;
             s.Previous_Page_File = file("prev.gif");
             s.Next_Page_File = file("next.gif");
             s.Return_To_Index_File = file("index.gif");
             s.UseImageButtons = true;
             s.Selected_Page_Index_File = file("on.gif");
             s.Other_Page_Index_File = file("off.gif");
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        TRotationSettings s;
        c.setup(s);
        EXPECT_EQ(checkLayoutSettings(s), c.expected) << c.name;
    }
}

// With no colour chosen the text is empty, and entry 8 of the list shows as "#FF0000". setColour
// switches the choice to Custom. The value keeps red in its low byte, so 0x0080FF is written
// #FF8000.
TEST(ColourCodeText, IsTheHtmlCodeOfTheColourShown) {
    gallery::TColourChoice c;
    EXPECT_EQ(gallery::colourCodeText(c), "");
    c.selectEntry(8);
    EXPECT_EQ(gallery::colourCodeText(c), "#FF0000");
    c.setColour(0x0080FF); // red 255, green 128, blue 0
    EXPECT_EQ(c.state(), gallery::TColourChoice::State::Custom);
    EXPECT_EQ(gallery::colourCodeText(c), "#FF8000");
    c.clear();
    EXPECT_EQ(gallery::colourCodeText(c), "");
}

// Empty text and text already present are not added. The order ignores case: "/M/x.htm" lands
// between "/a/b.htm" and "/z/y.htm", where byte order would put it first.
TEST(RecentTemplates, AddsNewNonEmptyTextsInSortedPlace) {
    std::vector<std::string> list = {"/a/b.htm", "/z/y.htm"};
    gallery::addtexttocombolist(list, "/M/x.htm");
    gallery::addtexttocombolist(list, "");
    gallery::addtexttocombolist(list, "/a/b.htm");
    EXPECT_EQ(list, (std::vector<std::string>{"/a/b.htm", "/M/x.htm", "/z/y.htm"}));
}

} // namespace
