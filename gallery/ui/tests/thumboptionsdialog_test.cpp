/*
 * Tests the thumbnail-options dialog against a scratch data folder. Each test builds the dialog
 * over a TRotationSettings model and a SiteStore, drives its controls by object name, then checks
 * both the widgets and the model. Messages, URLs, help, file and colour choosers and the
 * header/footer editors go through recording fakes that return a preset answer, so a test sets
 * that answer before the click that asks for it. ScriptedPrompts holds the messages a test
 * expects, and done() confirms that all of them were shown. Later tests drive the real Qt file
 * dialogs and editors, a save/load round trip, and a site build run by an external program.
 */
#include "gallery/ui/thumboptionsdialog.h"

#include "gallery/core/layoutrules.h"
#include "gallery/core/pages.h"
#include "gallery/core/sitestore.h"
#include "platform/fileops.h"
#include "platform/scriptedprompts.h"
#include "testing/qttest.h"
#include "testing/tempdir.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::LayoutFile;
using gallery::TColourList;
using gallery::TdlgThumbOptions;
using gallery::TRotationSettings;
using platform::MsgKind;
using platform::ScriptedPrompts;
using qttest::control;

// Records what the dialog asks of the desktop. openUrl keeps the URL and reports success without
// ever calling the failure callback. startProgram does nothing and reports success.
class FakeDesktop : public gallery::DesktopServices {
public:
    bool openUrl(const std::string& url, const components::OpenFailed&) override {
        urls.push_back(url);
        return true;
    }
    bool startProgram(const std::string&) override { return true; }
    void showHelp(int context) override { helps.push_back(context); }
    std::vector<std::string> urls;
    // Help context numbers in call order. The help test compares them with one expected number per
    // tab.
    std::vector<int> helps;
};

// Stands in for the layout file chooser. Each call logs the kind of file and the start path, then
// returns answer. An empty answer acts as a cancelled dialog, so the field being browsed keeps its
// text.
class FakeFiles : public gallery::LayoutFileChooser {
public:
    std::optional<std::string> chooseFile(QWidget*, LayoutFile kind,
                                          const std::string& start) override {
        asked.push_back({kind, start});
        return answer;
    }
    std::optional<std::string> answer;
    // One (kind, start path) pair per call. The browse test uses this to check that the start path
    // is the field's current text, or the data folder's navgraph/ when the field is empty.
    std::vector<std::pair<LayoutFile, std::string>> asked;
};

// Stands in for the colour dialog. It logs the colour the dialog starts from and returns answer.
// An empty answer is a cancel, which the Other test expects to send the list back to Default.
class FakeColours : public gallery::ColourChooser {
public:
    std::optional<gallery::TColor> chooseColour(QWidget*, gallery::TColor initial) override {
        initials.push_back(initial);
        return answer;
    }
    // Set before picking the Other entry. Tests store colours in the byte order the dialog uses,
    // e.g. 0x0080FF shows as #FF8000.
    std::optional<gallery::TColor> answer;
    std::vector<gallery::TColor> initials;
};

// Stands in for both header/footer editors. They share one answer and one call log, so a test
// reads the log to see which editor ran, for header or footer, and with what input.
class FakeEditors : public gallery::HeaderFooterEditors {
public:
    // list is true for the list editor. given is the HTML for the single editor, or the file name
    // for the list editor.
    struct Call {
        bool list;
        bool isHeader;
        std::string given;
    };
    std::optional<std::string> editHeaderFooter(QWidget*, bool isHeader,
                                                const std::string& html) override {
        calls.push_back({false, isHeader, html});
        return answer;
    }
    std::optional<std::string> editHeaderFooterList(QWidget*, bool isHeader,
                                                    const std::string& file) override {
        calls.push_back({true, isHeader, file});
        return answer;
    }
    std::optional<std::string> answer;
    std::vector<Call> calls;
};

using testing_support::writeText;

// Fixture that gives every test its own data folder, holding the shipped navigation buttons and
// one image template, plus a SiteStore over that folder. The fakes live here so each test can
// preset answers and read the call logs after the dialog has acted.
class ThumbOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so concurrent runs and different
        // tests never share a folder.
        data_ = fs::temp_directory_path() /
                ("thumboptions_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left behind by an earlier run that crashed before its TearDown.
        fs::remove_all(data_);
        fs::create_directories(data_);
        fs::create_directories(data_ / "navgraph");
        // The dialog fills empty next/previous/index fields from navgraph/ in the data folder when
        // it is shown, so these three files must exist before open().
        for (const char* name : {"Next.gif", "Previous.gif", "Index.gif"})
            fs::copy_file(fs::path(GALVORA_SOURCE_DIR) / "resources/navgraph" / name,
                          data_ / "navgraph" / name);
        // A template with all four placeholders. Tests use it wherever a valid image template is
        // needed, and the compliance dialog is expected to report "- Found" for it.
        writeText(data_ / "Styles/image.html",
                  "<html><head><title>Photo</title></head><body>***HEADER***\r\n"
                  "***CONTENT***\r\n***INDEX***\r\n***FOOTER***</body></html>\r\n");
        // The store is built only after the files exist. It gets the data folder with a trailing
        // slash and shares the scripted prompts with the dialog.
        store_ = std::make_unique<gallery::SiteStore>(dir(), prompts_);
    }
    // The dialog is destroyed first, because it refers to the store and fakes. The error_code
    // overload keeps a failed removal from throwing during teardown.
    void TearDown() override {
        dialog_.reset();
        std::error_code ec;
        fs::remove_all(data_, ec);
    }

    // Ends in a slash because tests build paths by plain concatenation, e.g. dir() + "navgraph/".
    std::string dir() const { return data_.string() + "/"; }
    std::string file(const char* name) const { return (data_ / name).string(); }

    TdlgThumbOptions& open() { return open(settings_); }
    // Assigning to dialog_ destroys any earlier dialog once the new one exists. Showing the dialog
    // is what fills the default button files into the settings, as the first test checks.
    TdlgThumbOptions& open(TRotationSettings& settings) {
        dialog_ = std::make_unique<TdlgThumbOptions>(
            settings, *store_,
            TdlgThumbOptions::Services{prompts_, desktop_, files_, colours_, editors_});
        dialog_->show();
        return *dialog_;
    }
    // Finds a control of the open dialog by object name. Every helper below goes through it, so
    // they all act on the dialog from the latest open().
    template <typename T> T* c(const char* name) { return control<T>(*dialog_, name); }
    TColourList* colours(const char* name) { return c<TColourList>(name); }
    void click(const char* name) { c<QAbstractButton>(name)->click(); }
    // For a radio button this selects it, and Qt's auto-exclusivity unticks the others in its
    // group. That is how tests switch modes such as the display method.
    void tick(const char* name, bool on) { c<QAbstractButton>(name)->setChecked(on); }
    // Changing the index emits the combo's change signal, so the dialog reacts as it would to a
    // user's choice.
    void pick(const char* name, int entry) { c<QComboBox>(name)->setCurrentIndex(entry); }
    void type(const char* name, const std::string& text) {
        c<QLineEdit>(name)->setText(QString::fromStdString(text));
    }
    // The template combo is editable. Setting its edit text changes the field without adding a
    // list entry, which is how typed text differs from a picked recent template.
    void typeTemplate(const std::string& text) {
        c<QComboBox>("cmbimagestyle")->setEditText(QString::fromStdString(text));
    }
    // The user picks an entry of a colour list.
    void pickColour(const char* name, int entry) {
        TColourList* list = colours(name);
        list->setCurrentIndex(entry);
        // Runs the list's change handler for the picked entry, as a user's pick would. For
        // kColourOtherEntry this opens the colour chooser fake.
        list->ComboBox1Change(entry);
    }
    // Used by the enabling test to read whether a control is enabled after each step.
    bool enabled(const char* name) { return c<QWidget>(name)->isEnabled(); }

    fs::path data_;
    ScriptedPrompts prompts_;
    FakeDesktop desktop_;
    FakeFiles files_;
    FakeColours colours_;
    FakeEditors editors_;
    TRotationSettings settings_;
    std::unique_ptr<gallery::SiteStore> store_;
    // Declared last so it is destroyed first, before the store and fakes it holds references to.
    std::unique_ptr<TdlgThumbOptions> dialog_;
};

TEST_F(ThumbOptionsTest, FreshControlsShowTheDefaultsAndSpinBoxesKeepTheirRanges) {
    open();
    EXPECT_EQ(dialog_->windowTitle(), "Settings");
    // Showing the dialog fills only the sample buttons into the model.
    TRotationSettings shown;
    shown.Next_Page_File = file("navgraph/Next.gif");
    shown.Previous_Page_File = file("navgraph/Previous.gif");
    shown.Return_To_Index_File = file("navgraph/Index.gif");
    EXPECT_EQ(settings_, shown);
    struct Spin {
        const char* name;
        int value, min, max;
    };
    const Spin spins[] = {
        {"SpnThumbW", 100, 20, 900},           {"SpnThumbH", 100, 20, 900},
        {"spnJPEGQuality", 70, 1, 100},        {"spnHorzCOunt", 5, 1, 100},
        {"spnVertCOunt", 4, 1, 100},           {"spnImageborder", 2, 0, 9},
        {"spnCellSpacing", 3, 0, 20},          {"spnCellPadding", 10, 0, 30},
        {"SpnindexImageFontsize", 10, 2, 144},
    };
    // Each spin box is pushed one past its maximum and then one below its minimum, so it must
    // clamp both ways. For SpnThumbW, 901 gives 900 and 19 gives 20.
    for (const Spin& s : spins) {
        QSpinBox* box = c<QSpinBox>(s.name);
        EXPECT_EQ(box->value(), s.value) << s.name;
        box->setValue(s.max + 1);
        EXPECT_EQ(box->value(), s.max) << s.name;
        box->setValue(s.min - 1);
        EXPECT_EQ(box->value(), s.min) << s.name;
    }
    EXPECT_EQ(c<QSpinBox>("SpnThumbW")->singleStep(), 10);
    EXPECT_EQ(c<QSpinBox>("SpnThumbH")->singleStep(), 10);
    // The model took each clamped value.
    EXPECT_EQ(settings_.Thumb_Width.value(), 20);
    EXPECT_EQ(settings_.Index_Image_Font_Size.value(), 2);

    struct List {
        const char* name;
        int entry;
        QString text;
        int count;
    };
    // Each combo's starting entry, its text, and how many entries it holds.
    const List lists[] = {
        {"cmbindexFontsize", 2, "Default", 7},
        {"cmbFontsize", 2, "Default", 7},
        {"Cmbheadingsize", 0, "H1 (Largest)", 4},
        {"cmbLinkEnclosure", 0, "None", 5},
        {"cmbimageHeader", 1, "Use same Header settings as Thumbnail page", 4},
        {"cmbimageFooter", 1, "Use same Footer settings as Thumbnail page", 4},
        {"cmbImageDisplayMethod", 0, "Display image in the same browser window as thumbnail index",
         4},
        {"cmbIndexTextColour", 0, "Default Page Colour", 15},
        {"cmbNonCurrentIndexText", 0, "Default Page Colour", 15},
        {"cmbLinkEncColour", 0, "Default Page Colour", 15},
        {"cmbHeadingColour", 0, "Default Page Colour", 15},
    };
    for (const List& l : lists) {
        QComboBox* box = c<QComboBox>(l.name);
        EXPECT_EQ(box->currentIndex(), l.entry) << l.name;
        EXPECT_EQ(box->currentText(), l.text) << l.name;
        EXPECT_EQ(box->count(), l.count) << l.name;
    }
    EXPECT_EQ(c<QComboBox>("cmbLinkEnclosure")->itemText(3), "[  ]");
    EXPECT_EQ(c<QComboBox>("cmbimageFooter")->itemText(3), "Different Footer on each created page");

    struct Check {
        const char* name;
        bool on;
    };
    const Check checks[] = {
        {"chkThumbnailPageHeading", false},
        {"chkImageButtons", false},
        {"chkIndexInThumbPages", true},
        {"chkIndexInImagePages", true},
        {"chkindexBold", false},
        {"chkindexitalics", false},
        {"rdbindexfontdefault", true},
        {"rdbindexfontcustom", false},
        {"rdbDisplayasimage", true},
        {"rdbHTMLImageWindow", false},
        {"chkImageHeading", false},
        {"chkUseSameNavGraphics", true},
        {"chkimagenavigationbar", false},
        {"rdbfontdefault", true},
        {"chkBold", false},
        {"chkitalics", false},
        {"chkAddQuillonLink", false},
        {"Chkusecustombuttons", false},
        {"rgpFileNameDisplay2", true},
        {"rgpFileNameDisplay0", false},
        {"rgpIndexLayout0", true},
        {"rgpIndexLayout1", false},
    };
    // Ticks and radio selections of a fresh dialog. For each radio group, exactly one member is
    // listed as on.
    for (const Check& k : checks)
        EXPECT_EQ(c<QAbstractButton>(k.name)->isChecked(), k.on) << k.name;
    EXPECT_EQ(c<QAbstractButton>("rgpFileNameDisplay1")->text(),
              "Show filenames without extensions (e.g. MyPrettyPicture)");
    EXPECT_EQ(c<QLineEdit>("edtpagenumberprefix")->text(), "Page");
    // The face lists hold the installed fonts, sorted, and show no face until one is chosen.
    for (const char* faces : {"FontName", "indexFontName"}) {
        // Both face lists are filled and sorted case-insensitively, and their text stays empty
        // until a face is chosen.
        QComboBox* box = c<QComboBox>(faces);
        EXPECT_GT(box->count(), 0) << faces;
        EXPECT_EQ(box->currentText(), "") << faces;
        for (int i = 1; i < box->count(); ++i)
            EXPECT_LE(box->itemText(i - 1).compare(box->itemText(i), Qt::CaseInsensitive), 0);
    }
    for (const char* empty : {"edtSelectedImageButton", "edtotherImageButton"})
        EXPECT_EQ(c<QLineEdit>(empty)->text(), "") << empty;
    EXPECT_EQ(c<QComboBox>("cmbimagestyle")->currentText(), "");
    // The sample buttons of the data directory fill the empty image fields.
    EXPECT_EQ(c<QLineEdit>("edtnextfile")->text().toStdString(), file("navgraph/Next.gif"));
    EXPECT_EQ(c<QLineEdit>("edtpreviousfile")->text().toStdString(), file("navgraph/Previous.gif"));
    EXPECT_EQ(c<QLineEdit>("edtindexfile")->text().toStdString(), file("navgraph/Index.gif"));
    // Opening the dialog must show no message at all.
    EXPECT_TRUE(prompts_.done());
}

TEST_F(ThumbOptionsTest, ShowFillsOnlyWhatIsMissing) {
    // One navigation file is preset. The dialog must keep it and fill only the previous and index
    // fields from navgraph/.
    settings_.Next_Page_File = "/elsewhere/next.png";
    // Cleared list and colour settings must come back as their default entries ("None", "Default",
    // Default colour), not as empty selections.
    settings_.Link_Enclosure.clear();
    settings_.DefaultFontSize.clear();
    settings_.Heading_Colour.clear();
    settings_.Other_Page_Text_Colour.setColour(0x0080FF);
    settings_.Link_Enclosure_Colour.selectEntry(12);
    // The site editor's recent templates. The image-template list is still empty at this point, so
    // opening must copy these into it.
    store_->recentStyles() = {"/t/a.htm", "/t/b.htm"};
    open();
    EXPECT_EQ(c<QLineEdit>("edtnextfile")->text(), "/elsewhere/next.png");
    EXPECT_EQ(c<QLineEdit>("edtpreviousfile")->text().toStdString(), file("navgraph/Previous.gif"));
    EXPECT_EQ(c<QComboBox>("cmbLinkEnclosure")->currentText(), "None");
    EXPECT_EQ(c<QComboBox>("cmbFontsize")->currentText(), "Default");
    EXPECT_TRUE(colours("cmbHeadingColour")->IsDefault());
    // A custom colour stays, and an entry stays.
    EXPECT_EQ(colours("cmbNonCurrentIndexText")->IsColour(), 0x0080FFu);
    EXPECT_EQ(colours("cmbLinkEncColour")->currentIndex(), 12);
    // An empty image-template list takes the site editor's templates.
    ASSERT_EQ(c<QComboBox>("cmbimagestyle")->count(), 2);
    EXPECT_EQ(c<QComboBox>("cmbimagestyle")->itemText(1), "/t/b.htm");
    EXPECT_EQ(store_->recentImageStyles(), store_->recentStyles());

    // A list of its own is kept: it is copied only when empty.
    dialog_->reject();
    store_->recentImageStyles() = {"/own/image.htm"};
    open();
    EXPECT_EQ(store_->recentImageStyles(), std::vector<std::string>{"/own/image.htm"});
    ASSERT_EQ(c<QComboBox>("cmbimagestyle")->count(), 1);
    EXPECT_EQ(c<QComboBox>("cmbimagestyle")->itemText(0), "/own/image.htm");
}

// The cases run in order on one dialog, so each step starts from the state the steps before it
// left behind. After each step only the controls it lists are checked.
TEST_F(ThumbOptionsTest, ControlsAreEnabledByTheSettingsTheyDependOn) {
    open();
    struct Case {
        const char* what;
        std::function<void()> act;
        std::map<std::string, bool> expected;
    };
    const std::vector<Case> cases = {
        {"fresh",
         [] {},
         {{"cmbLinkEncColour", false},
          {"cmbimagestyle", false},
          {"btnBrowseImageStyle", false},
          {"btnTestCompliance", false},
          {"btnViewPage", false},
          {"cmbimageHeader", false},
          {"chkImageHeading", false},
          {"chkimagenavigationbar", false},
          {"chkIndexInImagePages", false},
          {"btnEditHeader", false},
          {"chkUseSameNavGraphics", false},
          {"edtpreviousfile", false},
          {"btnBrowseNext", false},
          {"edtindexfile", false},
          {"lblIndexExplanation", false},
          {"edtSelectedImageButton", false},
          {"btnBrowseOtherImageButton", false},
          {"SpnindexImageFontsize", false},
          {"cmbNonCurrentIndexText", false},
          {"cmbindexFontsize", true},
          {"FontName", false},
          {"indexFontName", false}}},
        {"an enclosure", [&] { pick("cmbLinkEnclosure", 2); }, {{"cmbLinkEncColour", true}}},
        {"image pages",
         [&] { tick("rdbHTMLImageWindow", true); },
         {{"cmbimagestyle", true},
          {"btnBrowseImageStyle", true},
          {"btnTestCompliance", false},
          {"btnViewPage", false},
          {"cmbimageHeader", true},
          {"cmbimageFooter", true},
          {"chkImageHeading", true},
          {"chkimagenavigationbar", true},
          {"chkIndexInImagePages", true},
          {"btnEditHeader", false}}},
        {"a template",
         [&] { typeTemplate(file("Styles/image.html")); },
         {{"btnTestCompliance", true}, {"btnViewPage", true}}},
        {"header HTML, footer list",
         [&] {
             // Header entry 2 and footer entry 3 both come with an Edit button, which must now be
             // enabled.
             pick("cmbimageHeader", 2);
             pick("cmbimageFooter", 3);
         },
         {{"btnEditHeader", true}, {"btnEditFooter", true}}},
        {"previous/next buttons",
         [&] { tick("Chkusecustombuttons", true); },
         {{"edtpreviousfile", true},
          {"btnBrowseNext", true},
          {"edtindexfile", true},
          {"lblIndexExplanation", true},
          {"chkUseSameNavGraphics", false}}},
        {"image links",
         [&] { tick("chkimagenavigationbar", true); },
         {{"chkUseSameNavGraphics", true}}},
        {"back to image only",
         [&] { tick("rdbDisplayasimage", true); },
         {{"cmbimagestyle", false},
          {"btnViewPage", false},
          {"btnEditHeader", false},
          {"edtindexfile", false},
          {"edtnextfile", true},
          {"chkUseSameNavGraphics", false}}},
        {"page index buttons",
         [&] { tick("chkImageButtons", true); },
         {{"edtSelectedImageButton", true},
          {"btnBrowseOtherImageButton", true},
          {"SpnindexImageFontsize", true},
          {"cmbNonCurrentIndexText", true},
          {"cmbindexFontsize", false}}},
        {"custom fonts",
         [&] {
             tick("rdbfontcustom", true);
             tick("rdbindexfontcustom", true);
         },
         {{"FontName", true}, {"indexFontName", true}}},
    };
    // On failure the message names both the case and the control.
    for (const Case& k : cases) {
        k.act();
        for (const auto& [name, on] : k.expected)
            EXPECT_EQ(enabled(name.c_str()), on) << k.what << ": " << name;
    }
    // Switching previous/next buttons off also unticks the shared graphics.
    ASSERT_TRUE(c<QCheckBox>("chkUseSameNavGraphics")->isChecked());
    // Unticking previous/next buttons must untick the shared-graphics box too, and the model must
    // follow.
    tick("Chkusecustombuttons", false);
    EXPECT_FALSE(c<QCheckBox>("chkUseSameNavGraphics")->isChecked());
    EXPECT_FALSE(settings_.Image_UseSameNavGraphics);
}

TEST_F(ThumbOptionsTest, ColourListShowsEachEntrysCode) {
    open();
    // Entry 0 is Default, which has no code. The other codes are those the table shows.
    const char* codes[] = {"",        "#000000", "#FFFFFF", "#808080", "#C0C0C0",
                           "#FFFF00", "#008080", "#008000", "#FF0000", "#800080",
                           "#000080", "#800000", "#0000FF", "#FF00FF"};
    // Entry 0 leaves the model at colour 0, which formats as "#000000" even though the code field
    // stays empty.
    for (int entry = 0; entry < 14; ++entry) {
        pickColour("cmbHeadingColour", entry);
        EXPECT_EQ(c<QLineEdit>("cmbHeadingColourCode")->text(), codes[entry]) << entry;
        EXPECT_EQ(colours("cmbHeadingColour")->IsDefault(), entry == 0) << entry;
        EXPECT_EQ(gallery::colortohtmlhex(settings_.Heading_Colour.IsColour()),
                  entry == 0 ? "#000000" : codes[entry])
            << entry;
    }
    // Picking a table entry never opens the colour chooser.
    EXPECT_TRUE(colours_.initials.empty());
}

TEST_F(ThumbOptionsTest, OtherAsksForAColourAndCancelGoesBackToDefault) {
    open();
    pickColour("cmbLinkEncColour", 8); // red
    colours_.answer = 0x0080FF;        // red 255, green 128, blue 0
    pickColour("cmbLinkEncColour", gallery::kColourOtherEntry);
    // The chooser starts from the current colour. Red shows as #FF0000 and is held as 0x0000FF.
    ASSERT_EQ(colours_.initials, std::vector<gallery::TColor>{0x0000FF});
    // The chosen colour is not in the table, so the list shows no entry (-1) but still holds the
    // colour and its code.
    EXPECT_EQ(colours("cmbLinkEncColour")->currentIndex(), -1);
    EXPECT_EQ(colours("cmbLinkEncColour")->IsColour(), 0x0080FFu);
    EXPECT_EQ(c<QLineEdit>("cmbLinkEncColourCode")->text(), "#FF8000");
    EXPECT_EQ(gallery::colourText(settings_.Link_Enclosure_Colour), "$000080FF");

    // A table colour chosen in the colour dialog is that table entry.
    colours_.answer = 0xFF0000;
    pickColour("cmbLinkEncColour", gallery::kColourOtherEntry);
    EXPECT_EQ(colours("cmbLinkEncColour")->currentIndex(), 12);

    // No answer means the chooser was cancelled. The list falls back to Default: entry 0 with an
    // empty code.
    colours_.answer.reset();
    pickColour("cmbLinkEncColour", gallery::kColourOtherEntry);
    EXPECT_TRUE(colours("cmbLinkEncColour")->IsDefault());
    EXPECT_EQ(colours("cmbLinkEncColour")->currentIndex(), 0);
    EXPECT_EQ(c<QLineEdit>("cmbLinkEncColourCode")->text(), "");
}

TEST_F(ThumbOptionsTest, SetDefaultSetColourChoosesTheEntryOrKeepsAnOutsideColour) {
    open();
    TColourList* list = colours("cmbIndexTextColour");
    struct Case {
        bool isDefault;
        gallery::TColor colour;
        int entry;
        gallery::TColor shown;
        QString code;
    };
    // Each case: whether Default is asked for, the colour passed, then the entry, colour and code
    // expected. With isDefault set, the colour passed is ignored and the list reads 0.
    const Case cases[] = {
        {false, 0x800080, 9, 0x800080, "#800080"},  // purple, in the table
        {false, 0x123456, -1, 0x123456, "#563412"}, // outside the table
        {true, 0x123456, 0, 0x000000, ""},          // Default whatever the colour
    };
    for (const Case& k : cases) {
        list->SetDefaultSetColour(k.isDefault, k.colour);
        EXPECT_EQ(list->currentIndex(), k.entry) << k.code.toStdString();
        EXPECT_EQ(list->IsDefault(), k.isDefault);
        EXPECT_EQ(list->IsColour(), k.shown);
        EXPECT_EQ(c<QLineEdit>("cmbIndexTextColourCode")->text(), k.code);
    }
    // SetDefaultValues keeps a custom colour.
    list->SetDefaultSetColour(false, 0x123456);
    // SetDefaultValues must leave a custom colour and its code untouched.
    dialog_->SetDefaultValues();
    EXPECT_EQ(list->IsColour(), 0x123456u);
    EXPECT_EQ(c<QLineEdit>("cmbIndexTextColourCode")->text(), "#563412");
}

// Each case breaks one rule and expects OK to show exactly one message, the first failed check,
// while the dialog stays open and unaccepted.
TEST_F(ThumbOptionsTest, OkShowsTheFirstFailedCheckAndStaysOpen) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        MsgKind kind;
        std::string_view text;
    };
    const std::string missing = file("missing.gif");
    // The index-button message names the caption of the missing button and the path given, which
    // is empty here.
    const std::string noSelectedButton =
        gallery::missingIndexButtonText(gallery::kSelectedIndexButtonCaption, "");
    const std::string noOtherButton =
        gallery::missingIndexButtonText(gallery::kOtherIndexButtonCaption, "");
    // A missing HTML header or footer is reported as Information; every other failure shown here
    // is a Warning.
    const std::vector<Case> cases = {
        {"image pages without template", [&] { tick("rdbHTMLImageWindow", true); },
         MsgKind::Warning, gallery::kNoImageTemplateText},
        {"header HTML missing", [&] { pick("cmbimageHeader", 2); }, MsgKind::Information,
         gallery::kNoImageHeaderHtmlText},
        {"header list missing", [&] { pick("cmbimageHeader", 3); }, MsgKind::Warning,
         gallery::kNoImageHeaderFileText},
        {"footer HTML missing", [&] { pick("cmbimageFooter", 2); }, MsgKind::Information,
         gallery::kNoImageFooterHtmlText},
        {"footer list missing", [&] { pick("cmbimageFooter", 3); }, MsgKind::Warning,
         gallery::kNoImageFooterFileText},
        {"next image missing",
         [&] {
             tick("Chkusecustombuttons", true);
             type("edtnextfile", missing);
         },
         MsgKind::Warning, gallery::kMissingNavigationImageText},
        {"index buttons without images", [&] { tick("chkImageButtons", true); }, MsgKind::Warning,
         noSelectedButton},
        {"index buttons with the current-page image only",
         [&] {
             tick("chkImageButtons", true);
             type("edtSelectedImageButton", file("navgraph/Index.gif"));
         },
         MsgKind::Warning, noOtherButton},
        {"image pages and index buttons: the first only",
         [&] {
             tick("rdbHTMLImageWindow", true);
             typeTemplate(missing);
             tick("chkImageButtons", true);
         },
         MsgKind::Warning, gallery::kNoImageTemplateText},
    };
    for (const Case& k : cases) {
        // A fresh model and a fresh dialog for each case, so no setting leaks from one case to the
        // next.
        settings_ = TRotationSettings();
        open();
        k.setup();
        // The expected message is queued before the click. done() afterwards confirms it was shown
        // and nothing else was.
        prompts_.expectMessage(k.kind, std::string(k.text));
        click("btnOK");
        EXPECT_TRUE(prompts_.done()) << k.what;
        EXPECT_TRUE(dialog_->isVisible()) << k.what;
        // A result of 0 means the dialog was not accepted.
        EXPECT_EQ(dialog_->result(), 0) << k.what;
    }
}

TEST_F(ThumbOptionsTest, OkAcceptsASoundSetupAndCancelPutsEverythingBack) {
    settings_.Page_Number_Prefix = "Pg";
    const TRotationSettings before = settings_;
    open();
    // Builds a setup that passes every check: an existing template plus both index-button images.
    tick("rdbHTMLImageWindow", true);
    typeTemplate(file("Styles/image.html"));
    tick("chkImageButtons", true);
    type("edtSelectedImageButton", file("navgraph/Index.gif"));
    type("edtotherImageButton", file("navgraph/Next.gif"));
    type("edtpagenumberprefix", "Seite");
    click("btnOK");
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(settings_.Page_Number_Prefix, "Seite");
    // Choosing the HTML image window clears the display-as-image setting.
    EXPECT_FALSE(settings_.DisplayAsImage);

    open();
    type("edtpagenumberprefix", "Changed");
    pick("cmbLinkEnclosure", 4);
    pickColour("cmbHeadingColour", 3);
    // Cancel must put the model back to what it held when this dialog opened, even though the
    // controls had already written into it.
    click("btnCancel");
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    EXPECT_EQ(settings_.Page_Number_Prefix, "Seite");
    EXPECT_EQ(settings_.Link_Enclosure.index(), 0);
    EXPECT_TRUE(settings_.Heading_Colour.IsDefault());
    // The settings still differ from before: the first OK stored "Seite", and showing the dialog
    // filled the button files.
    EXPECT_NE(settings_, before);
    EXPECT_TRUE(prompts_.done());
}

TEST_F(ThumbOptionsTest, TemplateButtonsTestViewAndRememberTheTemplate) {
    open();
    tick("rdbHTMLImageWindow", true);
    const std::string image = file("Styles/image.html");

    // Browse, then the compliance dialog: Cancel keeps the field, OK takes the file.
    files_.answer = image;
    // The first Browse: the file fake returns the template, then the compliance dialog that
    // follows is rejected, so the field stays empty.
    qttest::whenModal(dialog_.get(), [](QDialog& d) { d.reject(); });
    click("btnBrowseImageStyle");
    EXPECT_EQ(c<QComboBox>("cmbimagestyle")->currentText(), "");
    // The second Browse: the compliance dialog is accepted with its OK button, so the template
    // goes into both the field and the model.
    qttest::whenModal(dialog_.get(), [](QDialog& d) {
        EXPECT_EQ(d.objectName(), "dlgStyle");
        control<QPushButton>(d, "btnOK")->click();
    });
    click("btnBrowseImageStyle");
    EXPECT_EQ(c<QComboBox>("cmbimagestyle")->currentText().toStdString(), image);
    EXPECT_EQ(settings_.Image_Style_File, image);
    ASSERT_EQ(files_.asked.size(), 2u);
    // Both browses asked the file fake for an image template.
    EXPECT_EQ(files_.asked[0].first, LayoutFile::ImageTemplate);

    // Test Compliance runs the test, then waits for a changed template.
    ASSERT_TRUE(enabled("btnTestCompliance"));
    // The compliance dialog reports the placeholders it found in the template. This one has them
    // all.
    qttest::whenModal(dialog_.get(), [](QDialog& d) {
        EXPECT_EQ(control<QLabel>(d, "lblContent")->text(), "- Found");
        d.accept();
    });
    click("btnTestCompliance");
    // After a test the button stays disabled until the template text changes. A trailing space
    // counts as a change.
    EXPECT_FALSE(enabled("btnTestCompliance"));
    EXPECT_TRUE(enabled("btnViewPage"));
    typeTemplate(image + " ");
    EXPECT_TRUE(enabled("btnTestCompliance"));
    typeTemplate(image);

    click("btnViewPage");
    EXPECT_EQ(desktop_.urls, std::vector<std::string>{"file://" + image});

    // Leaving the field lists the template among the recent ones, sorted, once.
    store_->recentImageStyles() = {"/a.htm", "/z.htm"};
    // Called twice to show that a template already listed is not added again. It is inserted in
    // sorted order among the recent ones, and the combo is refilled to match.
    dialog_->cmbimagestyleExit();
    dialog_->cmbimagestyleExit();
    EXPECT_EQ(store_->recentImageStyles(), (std::vector<std::string>{"/a.htm", image, "/z.htm"}));
    EXPECT_EQ(c<QComboBox>("cmbimagestyle")->count(), 3);
    EXPECT_EQ(c<QComboBox>("cmbimagestyle")->currentText().toStdString(), image);

    // An emptied field disables both buttons.
    typeTemplate("");
    EXPECT_FALSE(enabled("btnTestCompliance"));
    EXPECT_FALSE(enabled("btnViewPage"));
    EXPECT_TRUE(prompts_.done());
}

TEST_F(ThumbOptionsTest, BrowseButtonsFillTheirOwnFields) {
    open();
    // These ticks enable every browse button and its field first.
    tick("Chkusecustombuttons", true);
    tick("chkImageButtons", true);
    tick("rdbHTMLImageWindow", true);
    struct Case {
        const char* button;
        const char* field;
        LayoutFile kind;
    };
    const Case cases[] = {
        {"btnBrowsePrevious", "edtpreviousfile", LayoutFile::NavigationButton},
        {"btnBrowseNext", "edtnextfile", LayoutFile::NavigationButton},
        {"btnBrowseIndex", "edtindexfile", LayoutFile::NavigationButton},
        {"btnBrowseSelectedImageButton", "edtSelectedImageButton", LayoutFile::IndexButton},
        {"btnBrowseOtherImageButton", "edtotherImageButton", LayoutFile::IndexButton},
    };
    // Each button is clicked twice. A cancelled choice keeps the field, then an answer replaces
    // it. The start path of the first call is the field's old text.
    for (const Case& k : cases) {
        const std::string before = c<QLineEdit>(k.field)->text().toStdString();
        files_.asked.clear();
        files_.answer.reset();
        click(k.button);
        EXPECT_EQ(c<QLineEdit>(k.field)->text().toStdString(), before) << k.button;
        files_.answer = std::string("/chosen/") + k.field + ".gif";
        click(k.button);
        EXPECT_EQ(c<QLineEdit>(k.field)->text().toStdString(), *files_.answer) << k.button;
        ASSERT_EQ(files_.asked.size(), 2u);
        EXPECT_EQ(files_.asked[0].first, k.kind) << k.button;
        // A button not chosen yet is looked for among the shipped buttons.
        EXPECT_EQ(files_.asked[0].second, before.empty() ? dir() + "navgraph/" : before)
            << k.button;
    }
    // The chosen files reach the model as well as the fields.
    EXPECT_EQ(settings_.Return_To_Index_File, "/chosen/edtindexfile.gif");
    EXPECT_EQ(settings_.Other_Page_Index_File, "/chosen/edtotherImageButton.gif");
}

TEST_F(ThumbOptionsTest, EditHeaderAndFooterOpenTheEditorOfTheirMode) {
    // The starting text of the header and the footer list that the editors must receive.
    settings_.Image_Header_HTML = "<b>old</b>";
    settings_.Image_Footer_File = "/lists/footers.txt";
    open();
    tick("rdbHTMLImageWindow", true);
    pick("cmbimageHeader", 2);
    pick("cmbimageFooter", 3);

    // Both editors cancelled, so the model is unchanged.
    editors_.answer.reset(); // cancelled: nothing changes
    click("btnEditHeader");
    click("btnEditFooter");
    EXPECT_EQ(settings_.Image_Header_HTML, "<b>old</b>");
    EXPECT_EQ(settings_.Image_Footer_File, "/lists/footers.txt");

    // Header entry 2 gives HTML to the single editor; footer entry 3 gives a file name to the list
    // editor. Whatever text each editor returns is stored as is.
    editors_.answer = "<i>new</i>|line 2";
    click("btnEditHeader");
    editors_.answer = "/lists/other.txt";
    click("btnEditFooter");
    EXPECT_EQ(settings_.Image_Header_HTML, "<i>new</i>|line 2");
    EXPECT_EQ(settings_.Image_Footer_File, "/lists/other.txt");

    // In list mode the header button opens the list editor. The stored header HTML is kept
    // alongside the list file.
    pick("cmbimageHeader", 3);
    editors_.answer = "/lists/headers.txt";
    click("btnEditHeader");
    EXPECT_EQ(settings_.Image_Header_File, "/lists/headers.txt");
    EXPECT_EQ(settings_.Image_Header_HTML, "<i>new</i>|line 2");

    ASSERT_EQ(editors_.calls.size(), 5u);
    // The third and fourth calls got the same inputs as the first two, because a cancel changes
    // nothing. The last call gets an empty file name, since no header list was stored yet.
    const std::vector<std::tuple<bool, bool, std::string>> expected = {
        {false, true, "<b>old</b>"},
        {true, false, "/lists/footers.txt"},
        {false, true, "<b>old</b>"},
        {true, false, "/lists/footers.txt"},
        {true, true, ""},
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::make_tuple(editors_.calls[i].list, editors_.calls[i].isHeader,
                                  editors_.calls[i].given),
                  expected[i])
            << i;
}

// For each of the three real file dialogs, the handler switches to detail view, waits for the
// folder to list, and checks that the dialog fits 1280 x 800 and that every column shows its
// longest text whole.
TEST_F(ThumbOptionsTest, FileDialogsShowSizeTypeAndDateWhole) {
    // Long names make the name column the hardest to fit.
    writeText(data_ / "a page with a rather long name of its own.htm", "x");
    writeText(data_ / "a list with a rather long name of its own.txt", "x");
    writeText(data_ / "a button with a rather long name of its own.gif", "x");
    gallery::QtCommonDialogs dialogs;
    gallery::QtLayoutFileChooser images;
    QObject owner;
    for (const int which : {0, 1, 2}) {
        SCOPED_TRACE(which);
        bool checked = false;
        qttest::whenModal(&owner, [&](QDialog& d) {
            auto* details = d.findChild<QTreeView*>("treeView");
            ASSERT_NE(details, nullptr);
            // Detail view is set here so the size, type and date columns are present for the
            // checks below.
            static_cast<QFileDialog&>(d).setViewMode(QFileDialog::Detail);
            const QAbstractItemModel* model = details->model();
            const QModelIndex root = details->rootIndex();
            // The folder is listed in the background.
            qttest::waitFor([&] { return model->rowCount(root) >= 3; }, 5000);
            QApplication::processEvents();
            QHeaderView* header = details->header();
            EXPECT_LE(d.width(), 1280);
            EXPECT_LE(d.height(), 800);
            // Every column lies within the view, each wide enough for its texts (the names
            // beside their icons).
            EXPECT_LE(header->length(), details->viewport()->width());
            ASSERT_GE(model->rowCount(root), 3);
            for (int column = 0; column < header->count(); ++column) {
                EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << column;
                // In the name column each entry also has an icon beside it, so the icon's width is
                // added to the text's width.
                const int icon = column == 0 ? details->iconSize().width() : 0;
                for (int row = 0; row < model->rowCount(root); ++row) {
                    const QString shown = model->index(row, column, root).data().toString();
                    EXPECT_GT(header->sectionSize(column),
                              icon + details->fontMetrics().horizontalAdvance(shown))
                        << shown.toStdString();
                }
            }
            checked = true;
            d.reject();
        });
        if (which == 0)
            dialogs.openFile(nullptr, "Please select an HTML File", "HTML Files (*.htm *.html)",
                             dir(), true);
        else if (which == 1)
            dialogs.saveFile(nullptr, "Please choose a file name", "Text Files (*.txt)", dir());
        else // the image library's open dialog, with its preview beside the list
            images.chooseFile(nullptr, gallery::LayoutFile::NavigationButton, file("x.gif"));
        // Confirms the handler actually ran, i.e. a modal dialog was shown for this case.
        EXPECT_TRUE(checked);
    }
}

TEST_F(ThumbOptionsTest, TheProgramsEditorsEditTheStoredHeaderAndList) {
    gallery::QtCommonDialogs dialogs;
    // The site key names the list file the editor proposes when none is stored.
    store_->current().SiteKey = "Site_3";
    writeText(data_ / "footers.txt", "<p>one</p>\r\n<p>two</p>\r\n");
    // The real editors, given the prompts, desktop, common dialogs, a help callback that does
    // nothing, and the data folder.
    gallery::DialogHeaderFooterEditors editors({prompts_, desktop_, dialogs, [](int) {}, dir()},
                                               *store_);
    QObject owner;

    // One header: "Pure HTML:" with the stored HTML; OK gives the edited HTML.
    qttest::whenModal(&owner, [](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Edit Header");
        EXPECT_TRUE(control<QRadioButton>(d, "rdbRawHTML")->isChecked());
        auto* html = control<QLineEdit>(d, "edtRawHTML");
        EXPECT_EQ(html->text(), "<b>old</b>");
        html->setText("<i>new</i>");
        // BitBtn1 closes the editor with the edited HTML returned.
        control<QPushButton>(d, "BitBtn1")->click();
    });
    EXPECT_EQ(editors.editHeaderFooter(nullptr, true, "<b>old</b>"), "<i>new</i>");
    qttest::whenModal(&owner, [](QDialog& d) { control<QPushButton>(d, "BitBtn2")->click(); });
    // BitBtn2 closes the editor with nothing returned, whatever was stored.
    EXPECT_EQ(editors.editHeaderFooter(nullptr, false, "<b>old</b>"), std::nullopt);

    // A footer list: the stored file is loaded; OK saves it and gives its name.
    const std::string list = file("footers.txt");
    qttest::whenModal(&owner, [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Edit Footer List");
        // The file has two lines, and each line becomes one entry of the list.
        EXPECT_EQ(control<QListWidget>(d, "lbxheaders")->count(), 2);
        EXPECT_EQ(control<QLineEdit>(d, "edtheaderfile")->text().toStdString(), list);
        control<QPushButton>(d, "BitBtn3")->click();
    });
    // Clicking BitBtn3 returns the list's file name.
    EXPECT_EQ(editors.editHeaderFooterList(nullptr, false, list), list);
    // No file yet: the list editor names one after the site; Cancel gives nothing.
    qttest::whenModal(&owner, [&](QDialog& d) {
        // With no file given, the editor proposes the site key plus "_Headers.txt" in the data
        // folder; here that is Site_3_Headers.txt.
        EXPECT_EQ(control<QLineEdit>(d, "edtheaderfile")->text().toStdString(),
                  dir() + "Site_3_Headers.txt");
        control<QPushButton>(d, "BitBtn2")->click();
    });
    EXPECT_EQ(editors.editHeaderFooterList(nullptr, true, ""), std::nullopt);
    EXPECT_TRUE(prompts_.done());
}

TEST_F(ThumbOptionsTest, HelpOpensTheContextOfTheTabShown) {
    open();
    auto* tabs = c<QTabWidget>("PageControl1");
    // Six tabs, each with its own caption. Help is clicked on each tab in turn.
    ASSERT_EQ(tabs->count(), 6);
    const QStringList captions = {"Thumbnails",    "Page Index", "Page Index 2",
                                  "Image Display", "Page Text",  "Other"};
    for (int i = 0; i < tabs->count(); ++i) {
        EXPECT_EQ(tabs->tabText(i), captions[i]);
        tabs->setCurrentIndex(i);
        click("btnHelp");
    }
    // One help context per tab. The two Page Index tabs share the same context.
    EXPECT_EQ(desktop_.helps, (std::vector<int>{31, 32, 32, 33, 34, 36}));
}

// Every text of every tab fits, with the dialog no larger than a 1280 x 800 screen.
TEST_F(ThumbOptionsTest, EveryTabFitsTheScreenWithItsTextsUncut) {
    open();
    // The dialog is resized for each tab, so the largest tab sets no size for the others during
    // the checks.
    dialog_->adjustSize();
    auto* tabs = c<QTabWidget>("PageControl1");
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        dialog_->adjustSize();
        QApplication::processEvents();
        EXPECT_LE(dialog_->frameGeometry().width(), 1280) << i;
        // The height must also leave 40 pixels of the 800-pixel screen unused.
        EXPECT_LE(dialog_->frameGeometry().height(), 800 - 40) << i;
        const auto cut = [&](QWidget* w, const QString& text) {
            ADD_FAILURE() << "tab " << i << ": cut text \"" << text.toStdString() << "\" "
                          << w->width() << " < " << w->sizeHint().width();
        };
        for (QLabel* l : tabs->widget(i)->findChildren<QLabel*>()) {
            // A wrapped label is cut when it is shorter than the height its text needs at its
            // width; any other label is cut when it is narrower than its size hint.
            if (l->wordWrap() ? l->height() < l->heightForWidth(l->width())
                              : l->width() < l->sizeHint().width())
                cut(l, l->text());
        }
        for (QAbstractButton* b : tabs->widget(i)->findChildren<QAbstractButton*>())
            if (b->width() < b->sizeHint().width())
                cut(b, b->text());
        // Editable combos are skipped, since they hold free text of any length.
        for (QComboBox* box : tabs->widget(i)->findChildren<QComboBox*>())
            if (!box->isEditable() && box->width() < box->sizeHint().width())
                cut(box, box->currentText());
    }
    // Screenshots for a person to look at: GALVORA_SCREENSHOTS=folder.
    if (const char* folder = std::getenv("GALVORA_SCREENSHOTS")) {
        tick("rdbHTMLImageWindow", true);
        tick("chkImageButtons", true);
        pickColour("cmbIndexTextColour", 8);
        colours_.answer = 0x0080FF;
        pickColour("cmbNonCurrentIndexText", gallery::kColourOtherEntry);
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QApplication::processEvents();
            dialog_->grab().save(QString("%1/settings_tab%2.png").arg(folder).arg(i));
        }
    }
}

// Every named control's value as text, for comparing two dialogs.
std::map<std::string, std::string> controlValues(QWidget& dialog) {
    std::map<std::string, std::string> values;
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        const std::string name = w->objectName().toStdString();
        if (name.empty() || name.rfind("qt_", 0) == 0)
            continue;
        if (auto* spin = qobject_cast<QSpinBox*>(w))
            values[name] = std::to_string(spin->value());
        else if (auto* box = qobject_cast<QComboBox*>(w))
            values[name] =
                std::to_string(box->currentIndex()) + " " + box->currentText().toStdString();
        else if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isCheckable())
            values[name] = button->isChecked() ? "on" : "off";
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            values[name] = edit->text().toStdString();
    }
    return values;
}

// A data folder with one site of five photos, two templates and the shipped buttons.
class RoundTripTest : public ThumbOptionsTest {
protected:
    void SetUp() override {
        ThumbOptionsTest::SetUp();
        // The site lies outside the data folder, as every site must.
        sites_ = data_.string() + "_sites";
        fs::remove_all(sites_);
        rotation_ = sites_ / "demo/Rotation_1";
        fs::create_directories(rotation_);
        writeText(data_ / "sites.ini", "[Sites]\r\nSite_1=Demo\r\n");
        // Turns on rotations and the thumbs directory, where the size check at the end finds the
        // thumbnail.
        writeText(data_ / "options.ini", "[Options]\nUseRotations=True\nUseThumbsDirectory=True\n");
        // The site's Path points outside the data folder, at the demo folder under sites_.
        writeText(data_ / "Site_1.ini",
                  "[General]\nName=Demo\nPath=" + (sites_ / "demo/").string() +
                      "\nBaseHTMLName=index.html\nRotationCount=1\n");
        writeText(data_ / "Styles/thumbs.html",
                  "<html><head><title>Demo</title></head><body>***HEADER***\r\n***INDEX***\r\n"
                  "***CONTENT***\r\n***FOOTER***</body></html>\r\n");
        // The footer list that the footer editor's answer names later. Its first line must show up
        // on the image pages.
        writeText(data_ / "Site_1_Footers.txt", "<p>Footer one</p>\r\n<p>Footer two</p>\r\n");
        // These two samples become the index-page buttons in setEveryControl.
        for (const char* name : {"Next.gif", "Previous.gif"})
            fs::copy_file(fs::path(GALVORA_SOURCE_DIR) / "resources/Samples" / name,
                          data_ / "Styles" / name);
        // Five photos of different sizes and aspect ratios. photo0 is 640 x 480, which fits 160 x
        // 120 exactly.
        const std::string draw =
            "import sys\nfrom PIL import Image\n"
            "for i, (w, h) in enumerate([(640, 480), (480, 640), (300, 200), (800, 600), "
            "(500, 500)]):\n"
            "    Image.new('RGB', (w, h), (40 * i, 120, "
            "200)).save(f'{sys.argv[1]}/photo{i}.jpg')\n";
        writeText(data_ / "draw.py", draw);
        // A non-zero exit status, e.g. when Pillow is missing, fails the setup.
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + (data_ / "draw.py").string() + "' '" +
                               rotation_.string() + "'")
                                  .c_str()),
                  0);
    }

    // Every control of every tab set away from its default, as a user would.
    void setEveryControl() {
        c<QSpinBox>("SpnThumbW")->setValue(160);
        c<QSpinBox>("SpnThumbH")->setValue(120);
        c<QSpinBox>("spnJPEGQuality")->setValue(85);
        c<QSpinBox>("spnHorzCOunt")->setValue(2);
        c<QSpinBox>("spnVertCOunt")->setValue(2);
        c<QSpinBox>("spnImageborder")->setValue(4);
        c<QSpinBox>("spnCellSpacing")->setValue(7);
        c<QSpinBox>("spnCellPadding")->setValue(11);
        tick("rgpFileNameDisplay1", true);
        tick("chkThumbnailPageHeading", true);

        tick("rgpIndexLayout1", true);
        type("edtpagenumberprefix", "Seite");
        pick("cmbindexFontsize", 4);
        tick("chkImageButtons", true);
        type("edtSelectedImageButton", file("Styles/Next.gif"));
        type("edtotherImageButton", file("Styles/Previous.gif"));
        tick("chkIndexInThumbPages", true);
        tick("chkIndexInImagePages", false);

        pickColour("cmbIndexTextColour", 8);
        // The Other entry gets 0x0080FF, a colour outside the table, so the list ends on entry -1.
        colours_.answer = 0x0080FF;
        pickColour("cmbNonCurrentIndexText", gallery::kColourOtherEntry);
        tick("rdbindexfontcustom", true);
        c<QComboBox>("indexFontName")->setEditText("Verdana, Arial");
        tick("chkindexBold", true);
        tick("chkindexitalics", true);
        c<QSpinBox>("SpnindexImageFontsize")->setValue(14);
        pick("cmbLinkEnclosure", 3);
        pickColour("cmbLinkEncColour", 12);

        tick("rdbHTMLImageWindow", true);
        typeTemplate(file("Styles/image.html"));
        tick("chkImageHeading", true);
        pick("cmbimageHeader", 2);
        editors_.answer = "<p>Image header</p>";
        click("btnEditHeader");
        pick("cmbimageFooter", 3);
        editors_.answer = file("Site_1_Footers.txt");
        click("btnEditFooter");
        tick("chkimagenavigationbar", true);

        tick("rdbfontcustom", true);
        c<QComboBox>("FontName")->setEditText("Georgia, serif");
        tick("chkBold", true);
        tick("chkitalics", true);
        pick("cmbFontsize", 3);
        pick("Cmbheadingsize", 2);
        // Held as 0x563412, this heading colour shows as #123456, which is what the built index
        // page must contain.
        colours_.answer = 0x563412;
        pickColour("cmbHeadingColour", gallery::kColourOtherEntry);
        tick("chkAddQuillonLink", true);

        // Custom buttons are ticked first, because unticking them would untick the shared graphics
        // and ticking them enables that box.
        tick("Chkusecustombuttons", true);
        tick("chkUseSameNavGraphics", false);
        pick("cmbImageDisplayMethod", 1);
    }
    // Removes the site folder too, since it lies outside data_ and the base TearDown does not
    // reach it.
    void TearDown() override {
        ThumbOptionsTest::TearDown();
        std::error_code ec;
        fs::remove_all(sites_, ec);
    }

    fs::path sites_;
    fs::path rotation_;
};

TEST_F(RoundTripTest, EverySettingSurvivesTheStoreAndTheBuildUsesIt) {
    // Stops with a pointer to the setup script when Pillow is missing, rather than failing later
    // for no clear reason.
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null"), 0)
        << "Pillow is not installed for /usr/bin/python3 (scripts/setup.sh)";
    // The site editor's own part of the settings.
    settings_.Rotation_Path = rotation_.string() + "/";
    settings_.Style_File = file("Styles/thumbs.html");
    settings_.HeaderMode.select(gallery::hmSameOnAll);
    settings_.Header_HTML = "<p>Index header</p>";

    open();
    setEveryControl();
    click("btnOK");
    ASSERT_EQ(dialog_->result(), QDialog::Accepted);
    // The control values after OK, taken as the reference that the reloaded dialog must reproduce.
    const std::map<std::string, std::string> shown = controlValues(*dialog_);
    EXPECT_EQ(shown.at("cmbNonCurrentIndexText"), "-1 ");
    EXPECT_EQ(shown.at("cmbNonCurrentIndexTextCode"), "#FF8000");

    // A store for Site_1's ini file, the data folder and the site path. SaveRotation writes
    // rotation 1 and LoadRotation reads it back into a fresh model.
    const gallery::TRotationStore store{data_ / "Site_1.ini", dir(), (sites_ / "demo/").string(),
                                        true};
    ASSERT_TRUE(gallery::SaveRotation(settings_, store, 1, true, prompts_));
    TRotationSettings loaded;
    ASSERT_TRUE(gallery::LoadRotation(loaded, store, 1, true, true));
    EXPECT_EQ(loaded, settings_);
    open(loaded);
    const std::map<std::string, std::string> reloaded = controlValues(*dialog_);
    for (const auto& [name, value] : shown)
        EXPECT_EQ(reloaded.count(name) ? reloaded.at(name) : "<none>", value) << name;
    dialog_.reset();

    const std::string log = (data_ / "buildsite.log").string();
    // Runs the build program for the data folder, Site_1 and rotation 1. Its output goes to a log
    // that is printed on failure.
    const int status = std::system(
        ("'" GALVORA_BUILDSITE_PROGRAM "' '" + data_.string() + "' Site_1 1 > '" + log + "' 2>&1")
            .c_str());
    ASSERT_EQ(status, 0) << testing_support::readText(log);

    // Two by two thumbnails: five photos on two index pages, each photo with its page.
    for (const char* name :
         {"index.html", "index2.html", "photo0.html", "photo4.html", "Next.gif", "Previous.gif",
          "Index.gif", "Page_Button_On_1.gif", "Page_Button_2.gif"})
        EXPECT_TRUE(fs::exists(rotation_ / name)) << name << "\n" << testing_support::readText(log);
    const std::string index = testing_support::readText(rotation_ / "index.html");
    const std::string page = testing_support::readText(rotation_ / "photo0.html");
    struct Use {
        const std::string& text;
        const char* what;
    };
    // Each control's effect in the built pages, e.g. cell padding 11, image border 4, heading-size
    // entry 2 as <H3>, and the heading colour as #123456.
    const Use uses[] = {
        {index, "CELLPADDING=11"},
        {index, "BORDER=4"},
        {index, "<FONT FACE=\"Georgia, serif\">"},
        {index, "<H3>"},
        {index, "<FONT COLOR=\"#123456\">"},
        {index, "Page_Button_On_1.gif"},
        {index, ">photo0<"},
        {index, "<p>Index header</p>"},
        {page, "<p>Image header</p>"},
        {page, "<p>Footer one</p>"},
        {page, "SRC=\"Next.gif\""},
        {page, "SRC=\"Index.gif\""},
        {page, "<CENTER><B><FONT FACE=\"Times New Roman,Times\"><FONT SIZE=-1>"},
    };
    for (const Use& u : uses)
        EXPECT_NE(u.text.find(u.what), std::string::npos) << u.what << "\n" << u.text;
    // Thumbnails fit 160 x 120.
    const std::string size = (data_ / "size.txt").string();
    // Pillow prints the thumbnail's size. photo0 at 640 x 480 scales to exactly 160 x 120.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                           "print(Image.open(sys.argv[1]).size)\" '" +
                           (rotation_ / "thumbs/photo0_thb.jpg").string() + "' > '" + size + "'")
                              .c_str()),
              0);
    EXPECT_EQ(testing_support::readText(size), "(160, 120)\n");
}

// A filter string of name|patterns pairs becomes one Qt name filter per pair, written as "Name
// (patterns)" with the patterns separated by spaces.
TEST(LayoutFileFilters, BecomeQtNameFilters) {
    EXPECT_EQ(gallery::qtNameFilters(gallery::kNavigationButtonFilter),
              (QStringList{"Image files (*.gif *.jpeg *.jpg)", "GIF Files (*.gif)",
                           "JPEG Files (*.jpeg *.jpg)"}));
    EXPECT_EQ(gallery::qtNameFilters(gallery::kHtmlFileFilter),
              QStringList{"HTML Files (*.htm *.html)"});
    // The readable-images filter starts with a combined "Image files" entry, has one entry per
    // format, e.g. GIF, and ends with an "All files" entry of 14 characters.
    const std::string all = gallery::readableImagesFilter();
    EXPECT_EQ(all.rfind("Image files|*.bmp; ", 0), 0u) << all;
    EXPECT_NE(all.find("*.gif; "), std::string::npos) << all;
    EXPECT_NE(all.find("|GIF - "), std::string::npos) << all;
    EXPECT_EQ(all.substr(all.size() - 14), "|All files|*.*") << all;
}

// The file dialog lists files whatever the letter case of their extension.
TEST(LayoutFileFilters, MatchExtensionsWithoutRegardToCase) {
    // A temporary folder named after the process id, with two images in upper or mixed case, one
    // lower-case image and one PNG that the filter must leave out.
    const fs::path folder = fs::temp_directory_path() / ("filters_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const char* name : {"a.gif", "B.GIF", "c.Jpg", "d.png"})
        writeText(folder / name, "x");
    gallery::QtLayoutFileChooser chooser;
    QStringList listed;
    qttest::whenModal(nullptr, [&](QDialog& d) {
        auto* model = d.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(d.windowTitle(), "Please select an image to use");
        // The listing arrives in the background. Events are processed up to 200 times until three
        // enabled files are found, and files the filter rejects are listed but not enabled.
        for (int wait = 0; wait < 200 && listed.size() < 3; ++wait) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            listed.clear();
            const QModelIndex root = model->index(QString::fromStdString(folder.string()));
            for (int i = 0; i < model->rowCount(root); ++i) {
                const QModelIndex item = model->index(i, 0, root);
                if (model->flags(item) & Qt::ItemIsEnabled)
                    listed << model->fileName(item);
            }
        }
        d.reject();
    });
    // The dialog is rejected, so the chooser returns no file.
    EXPECT_EQ(
        chooser.chooseFile(nullptr, LayoutFile::NavigationButton, (folder / "a.gif").string()),
        std::nullopt);
    listed.sort();
    // QStringList::sort is case-sensitive by default, so "B.GIF" sorts before "a.gif".
    EXPECT_EQ(listed, (QStringList{"B.GIF", "a.gif", "c.Jpg"}));
    fs::remove_all(folder);
}

} // namespace
