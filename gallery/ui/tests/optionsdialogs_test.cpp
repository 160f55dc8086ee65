/*
 * Tests the site options dialog, the program options dialog, the about box and the folder chooser
 * by driving their Qt widgets, which control<> finds by object name. SiteOptionsTest builds a
 * temporary folder tree, points HOME and XDG_CONFIG_HOME into it, and creates a SiteStore holding
 * one site. It passes ScriptedPrompts and FakeFolders to the dialog, so every message box and
 * folder picker is scripted. Each test queues the prompts it expects, in order, before acting, and
 * then checks prompts_.done(). Results are checked twice: in the in-memory site record, and in the
 * site's ini file through general().
 */
#include "components/folderdialog.h"
#include "gallery/ui/aboutbox.h"
#include "gallery/ui/optionsdialog.h"
#include "gallery/ui/siteoptionsdialog.h"

#include "gallery/core/sitestore.h"
#include "platform/inifile.h"
#include "platform/scriptedprompts.h"
#include "testing/qttest.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::SiteStore;
using gallery::TAboutBox;
using gallery::TdlgOptions;
using gallery::TdlgSIteOptions;
using gallery::TProgramOptions;
using gallery::TSiteRecord;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;
using qttest::control;

// Stands in for the folder picker, so tests never open a real one and can see what the dialog
// asked for.
class FakeFolders : public gallery::FolderChooser {
public:
    // Records the title and start folder of every call, then returns whatever answer holds at that
    // moment.
    std::optional<std::string> chooseFolder(QWidget*, const std::string& title,
                                            const std::string& start) override {
        titles.push_back(title);
        starts.push_back(start);
        return answer;
    }
    // The folder handed back on each call; an empty optional acts as a cancelled picker.
    std::optional<std::string> answer;
    // One entry per call, so a test can count calls and check their titles, as the browse test
    // does with three.
    std::vector<std::string> titles;
    std::vector<std::string> starts;
};

// Gives each test its own temporary tree and a store with a single site, Site_1, selected and
// filled with known values.
class SiteOptionsTest : public ::testing::Test {
protected:
    // The order matters: the environment is redirected before the store and any dialog exist, so
    // the tests' "~" resolves to home_.
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; root_
        // copies the result.
        char pattern[] = "/tmp/siteoptions_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // data_ ends in a slash, so data_ + "Site_1.ini" is a path, and expected messages such as
        // data_ + "Site_9/" read correctly.
        data_ = root_ + "/data/";
        fs::create_directories(data_);
        // This folder becomes the site's Path, so pressing OK without typing a folder passes the
        // existence check with no question asked.
        fs::create_directories(root_ + "/existing");
        // A home of the test's own, with the default user folders.
        home_ = root_ + "/home/";
        // The Desktop folder must really exist so "~/Desktop" names a user folder, which the
        // refusal test relies on.
        fs::create_directories(home_ + "Desktop");
        // Only variables that were set get recorded; TearDown unsets both and then restores just
        // these, so a variable that was unset stays unset.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* old = std::getenv(name))
                oldEnvironment_.emplace_back(name, old);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);

        // The store shares prompts_, so its own messages land in the same script as the dialog's.
        store_ = std::make_unique<SiteStore>(data_, prompts_);
        // A failure here stops the test, because current() below needs a site at index 0.
        ASSERT_TRUE(store_->addsite("Site_1"));
        store_->setSelectedIndex(0);
        // A reference into the store's record: these edits change the store directly and are not
        // saved, so the failure cases can expect Site_1.ini to have no Path.
        TSiteRecord& site = store_->current();
        site.SiteKey = "Site_1";
        site.Name = "Old";
        site.Path = root_ + "/existing/";
        site.BaseHTMLName = "Index.html";
        // Position 3 is what the rotation spin box should show when the dialog opens.
        site.CurrentRotationPosition = 3;
        site.RotationCount = 4;
        // A copy kept so tests can check that a refused or cancelled dialog left Name and Path
        // unchanged.
        original_ = site;
    }
    // remove_all takes an error_code so cleanup never throws from TearDown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        // Puts back the values saved in SetUp, after the unsetenv calls above.
        for (const auto& [name, value] : oldEnvironment_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Builds a fresh dialog over the shared store, prompts and folder picker; its help callback
    // adds each context number to helps_. It is shown so visibility, focus and clicks behave as
    // they do on screen. The unique_ptr destroys the dialog when the test or loop pass ends.
    std::unique_ptr<TdlgSIteOptions> open() {
        auto dialog = std::make_unique<TdlgSIteOptions>(*store_, prompts_, folders_,
                                                        [this](int c) { helps_.push_back(c); });
        dialog->show();
        return dialog;
    }
    // Sets the text directly, with no key events.
    static void type(QWidget& dialog, const char* edit, const std::string& text) {
        control<QLineEdit>(dialog, edit)->setText(QString::fromStdString(text));
    }
    // The tests use BitBtn1 as the OK button.
    static void clickOk(QWidget& dialog) { control<QPushButton>(dialog, "BitBtn1")->click(); }
    // True only when all three rotation controls are enabled; a single disabled control makes it
    // false.
    static bool liveControlsEnabled(QWidget& dialog) {
        return control<QLineEdit>(dialog, "edtlivepath")->isEnabled() &&
               control<QPushButton>(dialog, "btnBrowseSite")->isEnabled() &&
               control<QSpinBox>(dialog, "spnrotpos")->isEnabled();
    }
    // The folder the dialog offers inside a refused one: named after the site.
    static std::string fixedInside(const std::string& folder, const std::string& name) {
        // Adds a slash only when one is missing. For example, (home_, "My Trip") gives home_ + "My
        // Trip/", and (home_ + "Desktop", "My Trip") gives home_ + "Desktop/My Trip/".
        return (folder.back() == '/' ? folder : folder + "/") + name + "/";
    }
    std::string general(const char* key) const {
        return platform::IniFile(data_ + "Site_1.ini").readString("General", key, "<none>");
    }

    std::string root_;
    std::string data_;
    std::string home_;
    // Name and value pairs of the variables that were set before SetUp changed them.
    std::vector<std::pair<std::string, std::string>> oldEnvironment_;
    // The queue of expected message boxes and questions, with their scripted answers.
    ScriptedPrompts prompts_;
    FakeFolders folders_;
    // Help context numbers, in the order the dialog asked for them.
    std::vector<int> helps_;
    // Declared after prompts_ and folders_, so it is destroyed before them; it is created in SetUp
    // only after the environment is redirected.
    std::unique_ptr<SiteStore> store_;
    TSiteRecord original_;
};

// Opening the dialog loads every field from the current record; with AutoRotate off, the rotation
// box is unticked and the live controls are disabled.
TEST_F(SiteOptionsTest, ShowsTheCurrentSite) {
    store_->current().LivePath = "/srv/live/";
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), "Site Options");
    EXPECT_EQ(control<QLineEdit>(*dialog, "edtname")->text(), "Old");
    EXPECT_EQ(control<QLineEdit>(*dialog, "edtpath")->text().toStdString(), root_ + "/existing/");
    EXPECT_EQ(control<QLineEdit>(*dialog, "edtlivepath")->text(), "/srv/live/");
    EXPECT_EQ(control<QLineEdit>(*dialog, "edtBaseHTMLName")->text(), "Index.html");
    EXPECT_EQ(control<QSpinBox>(*dialog, "spnrotpos")->value(), 3);
    EXPECT_FALSE(control<QCheckBox>(*dialog, "chkTurnvale")->isChecked());
    EXPECT_FALSE(liveControlsEnabled(*dialog));
    // Nothing was queued, so the dialog opens without showing any prompt.
    EXPECT_TRUE(prompts_.done());
}

// The width a line edit has for its text, as it paints it (two pixels kept free each side).
int textRoom(const QLineEdit& edit) {
    QStyleOptionFrame frame;
    frame.initFrom(&edit);
    // initFrom fills only the general fields; the frame width is set so the contents rectangle is
    // worked out for a framed edit.
    frame.lineWidth = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, &edit);
    const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &frame, &edit);
    return contents.marginsRemoved(edit.textMargins()).width() - 4;
}

// For each folder, the path is stored in the record, then a fresh dialog must show it whole in its
// edit. OK is never pressed, so the folders need not exist.
TEST_F(SiteOptionsTest, FoldersOfUsualLengthShowWhole) {
    struct Case {
        const char* edit;
        const char* folder;
    };
    const Case cases[] = {
        {"edtpath", "/home/photographer/Galvora Sites/Harbour Photos Summer/"},
        {"edtpath", "/home/anna/Galvora Sites/www.harbourphotos.example/"},
        {"edtlivepath", "/home/photographer/Public/www/harbour-photos-live/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        (std::string(c.edit) == "edtpath" ? store_->current().Path : store_->current().LivePath) =
            c.folder;
        auto dialog = open();
        const QLineEdit* edit = control<QLineEdit>(*dialog, c.edit);
        EXPECT_EQ(edit->text(), c.folder);
        // The text's width in pixels, in the edit's own font, must fit the room textRoom reports,
        // so no part of it is scrolled out of view.
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), textRoom(*edit));
    }
    EXPECT_TRUE(prompts_.done());
}

// Each case queues one prompt, fills all four edits, ticks rotation and unticks it again unless
// the case wants it, then presses OK. The dialog must stay open and unaccepted, the record and
// Site_1.ini must be untouched, and no folder may be created.
TEST_F(SiteOptionsTest, EachFailedCheckSaysWhyAndKeepsTheDialogOpen) {
    const std::string missing = root_ + "/missing/site/";
    const std::string other = root_ + "/other/";
    fs::create_directories(other);
    // Registers a second site, named Other, whose folder is other, for the case that uses another
    // site's folder as the live folder.
    platform::IniFile(data_ + "sites.ini").writeString("Sites", "Site_2", "Other");
    platform::IniFile(data_ + "Site_2.ini").writeString("General", "Name", "Other");
    platform::IniFile(data_ + "Site_2.ini").writeString("General", "Path", other);
    struct Case {
        const char* what;
        std::string name, path, live;
        bool tick;
        std::function<void(ScriptedPrompts&)> script;
        // Defaults to a valid name, so only the last case tests the page name check.
        std::string page = "index.html";
    };
    const std::vector<Case> cases = {
        {"no name", "", "/x/", "", false,
         [](ScriptedPrompts& p) {
             p.expectMessage(MsgKind::Information, "You have not entered a site name!");
         }},
        {"blank name", "   ", "/x/", "", false,
         [](ScriptedPrompts& p) {
             p.expectMessage(MsgKind::Information, "You have not entered a site name!");
         }},
        {"no folder", "Site", "", "", false,
         [](ScriptedPrompts& p) {
             p.expectMessage(MsgKind::Information,
                             "You have not entered a folder for this site!");
         }},
        {"rotation without a live folder", "Site", "/x/", "", true,
         [](ScriptedPrompts& p) {
             p.expectMessage(MsgKind::Information,
                             "You have elected to automatically rotate this site, but have not "
                             "entered a destination folder!");
         }},
        {"missing folder, not created", "Site", missing, "", false,
         [&](ScriptedPrompts& p) {
             // Captures missing by reference; this is safe because the script runs inside the
             // loop, while missing still exists.
             p.expectQuestion("The folder, " + missing +
                                  ", does not exist.  Would you like to create it?",
                              Answer::No);
         }},
        {"relative site folder", "Site", "www/site", "", false,
         [](ScriptedPrompts& p) {
             p.expectMessage(MsgKind::Information,
                             "The folder, www/site, is not an absolute path; give the whole "
                             "path, beginning with / or with ~ for your home folder.");
         }},
        {"the top of the file system", "Site", "/", "", false,
         [](ScriptedPrompts& p) {
             p.expectMessage(MsgKind::Information,
                             "The folder, /, is the top of the file system and cannot be a "
                             "site's folder.");
         }},
        {"inside the data folder", "Site", "%/Site_9/", "", false,
         [&](ScriptedPrompts& p) {
             // The typed "%/Site_9/" is reported as data_ + "Site_9/", inside the data folder.
             p.expectMessage(MsgKind::Information,
                             "The folder, " + data_ + "Site_9/, is inside the programs' data "
                             "folder, " + data_ + ", and cannot be a site's folder.");
         }},
        {"the home folder, nothing inside it wanted", "Site", "~", "", false,
         [&](ScriptedPrompts& p) {
             // "~" is reported without its trailing slash as root_ + "/home", and the folder
             // offered inside it is named after the site, as home_ + "Site/".
             p.expectQuestion("The folder, " + root_ + "/home, is your home folder itself "
                              "and cannot be a site's folder.  Would you like to use the "
                              "folder, " + home_ + "Site/, inside it?",
                              Answer::No);
         }},
        {"a relative live folder", "Site", "/x/", "www/live", true,
         [](ScriptedPrompts& p) {
             p.expectMessage(MsgKind::Information,
                             "The folder, www/live, is not an absolute path; give the whole "
                             "path, beginning with / or with ~ for your home folder.");
         }},
        {"another site's folder as the live folder", "Site", "/x/", other, true,
         [&](ScriptedPrompts& p) {
             p.expectMessage(MsgKind::Information,
                             "The folder, " + other + ", is the site folder of the site, Other, "
                             "and cannot be a live folder.");
         }},
        {"the site's own folder as the live folder", "Site", "/x/", "/x", true,
         [&](ScriptedPrompts& p) {
             // "/x" and the site's own "/x/" count as the same folder; the message names the site
             // by the name typed in this dialog, Site.
             p.expectMessage(MsgKind::Information,
                             "The folder, /x, is the site folder of the site, Site, and cannot "
                             "be a live folder.");
         }},
        {"a page name with a folder", "Site", "/x/", "", false,
         [](ScriptedPrompts& p) {
             p.expectMessage(MsgKind::Information,
                             "The page name, pages/index.html, is not a web page's name: it "
                             "must end in .htm or .html and name no folder.");
         },
         "pages/index.html"},
    };
    // Rotations are on, so ticking the box is accepted without the refusal message and the live
    // folder is checked.
    store_->options().UseRotations = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.script(prompts_);
        auto dialog = open();
        type(*dialog, "edtname", c.name);
        type(*dialog, "edtpath", c.path);
        type(*dialog, "edtlivepath", c.live);
        type(*dialog, "edtBaseHTMLName", c.page);
        // AutoRotate starts false, so this click ticks the box; cases that do not want rotation
        // untick it again.
        control<QCheckBox>(*dialog, "chkTurnvale")->click();
        EXPECT_EQ(control<QCheckBox>(*dialog, "chkTurnvale")->isChecked(), true);
        if (!c.tick)
            control<QCheckBox>(*dialog, "chkTurnvale")->click();
        clickOk(*dialog);
        EXPECT_TRUE(prompts_.done());
        // A failed check shows its message and returns, without closing or accepting the dialog.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(store_->current().Name, original_.Name);
        EXPECT_EQ(store_->current().Path, original_.Path);
        EXPECT_EQ(general("Path"), "<none>");
        // The No answers and the refusals must leave the disk as it was.
        EXPECT_FALSE(fs::exists(root_ + "/missing"));
        EXPECT_FALSE(fs::exists(home_ + "Site"));
    }
}

// Typed as ~/..., both folders are stored whole; the site folder is created on Yes.
TEST_F(SiteOptionsTest, AFolderTypedFromHomeIsStoredExpanded) {
    // Only one question is queued: the live folder does not exist either, yet it is stored
    // expanded without being asked about.
    store_->options().UseRotations = true;
    prompts_.expectQuestion("The folder, " + home_ + "sites/holiday/, does not exist.  Would "
                                                     "you like to create it?",
                            Answer::Yes);
    auto dialog = open();
    // The surrounding spaces are dropped and "~" becomes home_, so the question names home_ +
    // "sites/holiday/".
    type(*dialog, "edtpath", " ~/sites/holiday/ ");
    control<QCheckBox>(*dialog, "chkTurnvale")->click();
    type(*dialog, "edtlivepath", "~/www/live");
    clickOk(*dialog);
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(store_->current().Path, home_ + "sites/holiday/");
    EXPECT_EQ(store_->current().LivePath, home_ + "www/live");
    EXPECT_EQ(general("Path"), home_ + "sites/holiday/");
    EXPECT_EQ(general("LivePath"), home_ + "www/live");
    EXPECT_TRUE(fs::is_directory(home_ + "sites/holiday"));
}

// The home folder or a user folder itself is refused; Yes takes the folder offered inside it.
TEST_F(SiteOptionsTest, HomeAndUserFoldersAreRefusedWithAFolderInsideOffered) {
    // home_ is typed with its trailing slash and named as typed; "~/Desktop" is named as home_ +
    // "Desktop", with no slash.
    struct Case {
        std::string typed;
        std::string refused;
        std::string what;
    } cases[] = {
        {home_, home_, "your home folder itself"},
        {"~/Desktop", home_ + "Desktop", "your Desktop folder itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string inside = fixedInside(c.refused, "My Trip");
        // The two questions must come in this order: first whether to use the folder inside, then
        // whether to create it.
        prompts_
            .expectQuestion("The folder, " + c.refused + ", is " + c.what +
                                " and cannot be a site's folder.  Would you like to use the "
                                "folder, " + inside + ", inside it?",
                            Answer::Yes)
            .expectQuestion("The folder, " + inside +
                                ", does not exist.  Would you like to create it?",
                            Answer::Yes);
        auto dialog = open();
        type(*dialog, "edtname", "My Trip");
        type(*dialog, "edtpath", c.typed);
        clickOk(*dialog);
        EXPECT_TRUE(prompts_.done());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(store_->current().Path, inside);
        EXPECT_TRUE(fs::is_directory(inside));
    }
    // The site folder was made inside Desktop, and Desktop itself is still there.
    EXPECT_EQ(fs::directory_entry(home_ + "Desktop").exists(), true);
}

// A Yes to the creation question makes the whole path, parents included, and the site is then
// stored and saved with it.
TEST_F(SiteOptionsTest, MissingFolderIsCreatedOnYes) {
    const std::string missing = root_ + "/missing/site/";
    prompts_.expectQuestion("The folder, " + missing +
                                ", does not exist.  Would you like to create it?",
                            Answer::Yes);
    auto dialog = open();
    type(*dialog, "edtpath", missing);
    clickOk(*dialog);
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(fs::is_directory(missing));
    EXPECT_EQ(store_->current().Path, missing);
    EXPECT_EQ(general("Path"), missing);
}

TEST_F(SiteOptionsTest, FolderThatCannotBeCreatedKeepsTheDialogOpen) {
    // A plain file at root_/file makes root_/file/site impossible to create; the temporary stream
    // writes and closes within this statement.
    std::ofstream(root_ + "/file") << "x";
    const std::string blocked = root_ + "/file/site/";
    // A Yes followed by a failed creation must show these two warnings in this order and leave the
    // dialog open.
    prompts_
        .expectQuestion("The folder, " + blocked +
                            ", does not exist.  Would you like to create it?",
                        Answer::Yes)
        .expectMessage(MsgKind::Warning,
                       "An error was encountered whilst trying to create the folder, " + blocked)
        .expectMessage(MsgKind::Warning,
                       "An error was encountered creating the folder, " + blocked + "!");
    auto dialog = open();
    type(*dialog, "edtpath", blocked);
    clickOk(*dialog);
    EXPECT_TRUE(prompts_.done());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(store_->current().Path, original_.Path);
}

TEST_F(SiteOptionsTest, OkStoresTheEntriesAndSavesTheSite) {
    fs::create_directories(root_ + "/gallery");
    store_->options().UseRotations = true;
    auto dialog = open();
    type(*dialog, "edtname", "Holiday");
    type(*dialog, "edtpath", root_ + "/gallery/");
    control<QCheckBox>(*dialog, "chkTurnvale")->click();
    // Stops here if ticking did not enable the live controls, since the rest of the test depends
    // on them.
    ASSERT_TRUE(liveControlsEnabled(*dialog));
    type(*dialog, "edtlivepath", "/var/www/");
    control<QSpinBox>(*dialog, "spnrotpos")->setValue(7);
    clickOk(*dialog);

    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const TSiteRecord& site = store_->current();
    EXPECT_EQ(site.Name, "Holiday");
    EXPECT_EQ(site.Path, root_ + "/gallery/");
    EXPECT_EQ(site.LivePath, "/var/www/");
    EXPECT_TRUE(site.AutoRotate);
    EXPECT_EQ(site.CurrentRotationPosition, 7);
    EXPECT_EQ(general("Name"), "Holiday");
    EXPECT_EQ(general("Path"), root_ + "/gallery/");
    // The ticked box is saved as the text "True".
    EXPECT_EQ(general("AutoRotate"), "True");
    EXPECT_EQ(general("CurrentRotationPosition"), "7");
    EXPECT_EQ(platform::IniFile(data_ + "sites.ini").readString("Sites", "Site_1", ""), "Holiday");
    EXPECT_EQ(store_->siteNames(), std::vector<std::string>{"Holiday"});
}

// An empty name becomes index.html; a name with no extension gets .html; .htm and an upper-case
// .HTML are kept as typed. The edit is rewritten to show the stored name.
TEST_F(SiteOptionsTest, FirstPageNameGetsAnExtensionOrTheDefault) {
    struct Case {
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {
        {"", "index.html"},
        {"gallery", "gallery.html"},
        {"page.htm", "page.htm"},
        {"Start.HTML", "Start.HTML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The record keeps the existing folder, so each OK passes without a question.
        auto dialog = open();
        type(*dialog, "edtBaseHTMLName", c.typed);
        clickOk(*dialog);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(control<QLineEdit>(*dialog, "edtBaseHTMLName")->text().toStdString(), c.stored);
        EXPECT_EQ(store_->current().BaseHTMLName, c.stored);
        EXPECT_EQ(general("BaseHTMLName"), c.stored);
    }
    // The dot in the folder part is not taken as an extension: "v1.2/index" still gets .html
    // added.
    EXPECT_EQ(gallery::firstPageName("v1.2/index"), "v1.2/index.html");
}

TEST_F(SiteOptionsTest, FailedSaveIsReportedAndTheDialogClosesAnyway) {
    // A directory with the ini file's name makes the save fail.
    fs::remove(data_ + "Site_1.ini");
    fs::create_directory(data_ + "Site_1.ini");
    prompts_.expectMessage(MsgKind::Warning,
                           "An error was encountered saving your option changes!");
    auto dialog = open();
    type(*dialog, "edtname", "Renamed");
    // The save failure is only reported: the dialog is still accepted and the new name stays in
    // memory.
    clickOk(*dialog);
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(store_->current().Name, "Renamed");
}

// The three blocks share one fixture, so each leaves its state for the next: the second sets
// AutoRotate and a live folder, which the third then opens with.
TEST_F(SiteOptionsTest, RotationScheduleNeedsRotationsSwitchedOn) {
    const char* refusal = "You have disabled support for multiple rotations under options";
    {
        SCOPED_TRACE("ticked by the user");
        prompts_.expectMessage(MsgKind::Information, refusal);
        auto dialog = open();
        // With rotations off, a tick is refused with the message and the box goes back to
        // unticked.
        control<QCheckBox>(*dialog, "chkTurnvale")->click();
        EXPECT_FALSE(control<QCheckBox>(*dialog, "chkTurnvale")->isChecked());
        EXPECT_FALSE(liveControlsEnabled(*dialog));
        EXPECT_TRUE(prompts_.done());
    }
    {
        // Opening a site that rotates shows the refusal immediately and unticks the box.
        SCOPED_TRACE("a site that rotates, opened while rotations are off");
        store_->current().AutoRotate = true;
        store_->current().LivePath = "/srv/live/";
        prompts_.expectMessage(MsgKind::Information, refusal);
        auto dialog = open();
        EXPECT_FALSE(control<QCheckBox>(*dialog, "chkTurnvale")->isChecked());
        EXPECT_FALSE(liveControlsEnabled(*dialog));
        EXPECT_TRUE(prompts_.done());
    }
    {
        // With rotations on, the saved AutoRotate opens the box ticked, and unticking it disables
        // the live controls again.
        SCOPED_TRACE("rotations on");
        store_->options().UseRotations = true;
        auto dialog = open();
        EXPECT_TRUE(control<QCheckBox>(*dialog, "chkTurnvale")->isChecked());
        EXPECT_TRUE(liveControlsEnabled(*dialog));
        control<QCheckBox>(*dialog, "chkTurnvale")->click();
        EXPECT_FALSE(liveControlsEnabled(*dialog));
    }
}

// One dialog is used throughout, so each step starts from the edits left by the step before.
TEST_F(SiteOptionsTest, BrowseButtonsFillTheirEditsAndHelpHasItsContext) {
    auto dialog = open();
    folders_.answer = "/chosen/site";
    control<QPushButton>(*dialog, "btnbrowse")->click();
    EXPECT_EQ(control<QLineEdit>(*dialog, "edtpath")->text(), "/chosen/site");

    // Rotations are switched on after the dialog opened, and the tick is still accepted with no
    // refusal queued, so the setting is read when the box is clicked.
    store_->options().UseRotations = true;
    control<QCheckBox>(*dialog, "chkTurnvale")->click();
    folders_.answer = "/chosen/live";
    control<QPushButton>(*dialog, "btnBrowseSite")->click();
    EXPECT_EQ(control<QLineEdit>(*dialog, "edtlivepath")->text(), "/chosen/live");

    folders_.answer.reset(); // cancelled: the edit keeps its text
    control<QPushButton>(*dialog, "btnbrowse")->click();
    EXPECT_EQ(control<QLineEdit>(*dialog, "edtpath")->text(), "/chosen/site");

    // Three picker calls, all with the same title; the cancelled call still counts.
    EXPECT_EQ(folders_.titles, std::vector<std::string>(3, "Choose a Folder"));
    // The first picker starts at the site folder stored in the record.
    EXPECT_EQ(folders_.starts[0], root_ + "/existing/");

    // BitBtn3 is help here, and the site dialog passes 26 as its context.
    control<QPushButton>(*dialog, "BitBtn3")->click();
    EXPECT_EQ(helps_, std::vector<int>{26});
    // BitBtn2 cancels: the result is Rejected, and the folder typed through browsing never reaches
    // the record.
    control<QPushButton>(*dialog, "BitBtn2")->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(store_->current().Path, original_.Path);
}

// The dialog edits options_ in place, and the help callback records context numbers as in the site
// tests.
class OptionsDialogTest : public ::testing::Test {
protected:
    std::unique_ptr<TdlgOptions> open() {
        auto dialog =
            std::make_unique<TdlgOptions>(options_, [this](int c) { helps_.push_back(c); });
        dialog->show();
        return dialog;
    }
    TProgramOptions options_;
    std::vector<int> helps_;
};

// From the expectations, each Case lists the options in this order: JPEG compression, maximum
// filename length, thumbnail folder, rotations. Then come the expected tick, spin value and radio
// choice.
TEST_F(OptionsDialogTest, ShowsTheOptions) {
    struct Case {
        TProgramOptions options;
        bool truncate;
        int length;
        bool multiple;
    };
    // With 999 the box is unticked and the spin box keeps 15; with 100 the spin box shows 99, its
    // upper limit.
    const Case cases[] = {
        {{80, 15, true, false}, true, 15, false},
        {{55, 40, false, true}, true, 40, true},
        {{80, 999, true, false}, false, 15, false}, // no truncation keeps the form's value
        {{80, 100, true, false}, true, 99, false},  // the spin box keeps to its range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.MaxFilenameLength);
        options_ = c.options;
        auto dialog = open();
        EXPECT_EQ(dialog->windowTitle(), "Options");
        EXPECT_EQ(control<QCheckBox>(*dialog, "chkMaxFilenameLength")->isChecked(), c.truncate);
        EXPECT_EQ(control<QSpinBox>(*dialog, "spnMaxFilenameLength")->isEnabled(), c.truncate);
        EXPECT_EQ(control<QSpinBox>(*dialog, "spnMaxFilenameLength")->value(), c.length);
        EXPECT_EQ(control<QSpinBox>(*dialog, "spnDefaultJPEGCompression")->value(),
                  c.options.DefaultJPEGCompression);
        EXPECT_EQ(control<QCheckBox>(*dialog, "Chksavetothumbdir")->isChecked(),
                  c.options.UseThumbsDirectory);
        EXPECT_EQ(control<QRadioButton>(*dialog, "rgpmultiplerotations")->isChecked(), c.multiple);
        EXPECT_EQ(control<QRadioButton>(*dialog, "rgpsinglesite")->isChecked(), !c.multiple);
    }
}

// The arrow keys change the choice from where the keyboard starts.
TEST_F(OptionsDialogTest, KeyboardStartsOnTheRotationsChoiceMade) {
    // Whichever radio button matches UseRotations must hold the keyboard focus once the window is
    // active.
    struct Case {
        bool useRotations;
        const char* focused;
    };
    for (const Case& c : {Case{false, "rgpsinglesite"}, Case{true, "rgpmultiplerotations"}}) {
        SCOPED_TRACE(c.focused);
        options_.UseRotations = c.useRotations;
        auto dialog = open();
        // Activating the window makes focusWidget report the dialog's focused control.
        QApplication::setActiveWindow(dialog.get());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), c.focused);
    }
}

// The first dialog copies each control into options_ on OK. The second opens on those updated
// options, unticks truncation, and OK then stores NoTruncation.
TEST_F(OptionsDialogTest, OkTakesTheControlsIntoTheOptions) {
    auto dialog = open();
    control<QSpinBox>(*dialog, "spnMaxFilenameLength")->setValue(30);
    control<QSpinBox>(*dialog, "spnDefaultJPEGCompression")->setValue(90);
    control<QCheckBox>(*dialog, "Chksavetothumbdir")->setChecked(false);
    control<QRadioButton>(*dialog, "rgpmultiplerotations")->setChecked(true);
    control<QPushButton>(*dialog, "BitBtn1")->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(options_.MaxFilenameLength, 30);
    EXPECT_EQ(options_.DefaultJPEGCompression, 90);
    EXPECT_FALSE(options_.UseThumbsDirectory);
    EXPECT_TRUE(options_.UseRotations);

    auto again = open();
    control<QCheckBox>(*again, "chkMaxFilenameLength")->click();
    EXPECT_FALSE(control<QSpinBox>(*again, "spnMaxFilenameLength")->isEnabled());
    control<QPushButton>(*again, "BitBtn1")->click();
    EXPECT_EQ(options_.MaxFilenameLength, TdlgOptions::NoTruncation);
}

// Every control is changed and help is pressed before Cancel; no option may change, and help is
// asked for once with 25.
TEST_F(OptionsDialogTest, CancelLeavesEveryOptionAsItWas) {
    options_ = {55, 40, false, true};
    const TProgramOptions before = options_;
    auto dialog = open();
    control<QCheckBox>(*dialog, "chkMaxFilenameLength")->click();
    control<QSpinBox>(*dialog, "spnDefaultJPEGCompression")->setValue(10);
    control<QCheckBox>(*dialog, "Chksavetothumbdir")->setChecked(true);
    control<QRadioButton>(*dialog, "rgpsinglesite")->setChecked(true);
    control<QPushButton>(*dialog, "BitBtn3")->click();
    control<QPushButton>(*dialog, "BitBtn2")->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(options_.DefaultJPEGCompression, before.DefaultJPEGCompression);
    EXPECT_EQ(options_.MaxFilenameLength, before.MaxFilenameLength);
    EXPECT_EQ(options_.UseThumbsDirectory, before.UseThumbsDirectory);
    EXPECT_EQ(options_.UseRotations, before.UseRotations);
    EXPECT_EQ(helps_, std::vector<int>{25});
}

// The maker is named, with no address that points nowhere.
TEST(AboutBoxTest, ShowsTheProductAndTheMakerWithoutLinks) {
    std::vector<std::string> opened;
    TAboutBox about([&](const std::string& url) { opened.push_back(url); });
    about.show();
    EXPECT_EQ(about.windowTitle(), "About Galvora Pro");
    EXPECT_EQ(control<QLabel>(about, "ProductName")->text(), "Galvora Pro");
    EXPECT_EQ(control<QLabel>(about, "Version")->text(), "Version 1.0");
    EXPECT_EQ(control<QLabel>(about, "lblwebsite")->text(), "Quillon Software");
    EXPECT_NE(control<QLabel>(about, "lblwebsite")->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(control<QLabel>(about, "lblemail")->isVisible());

    // Emitting linkActivated stands in for a click on a link in each label.
    emit control<QLabel>(about, "lblemail")->linkActivated("#");
    emit control<QLabel>(about, "lblwebsite")->linkActivated("#");
    EXPECT_EQ(opened, std::vector<std::string>{});

    // The close button is the default button, and clicking it hides the box.
    QPushButton* close = control<QPushButton>(about, "OKButton");
    EXPECT_EQ(close->text(), "&Close");
    EXPECT_TRUE(close->isDefault());
    close->click();
    EXPECT_FALSE(about.isVisible());
}

// Uses the real chooser. whenModal runs its handler when a modal dialog opens over owner, so each
// answer is scripted before chooseFolder is called.
TEST(FolderChooser, AsksThroughTheProgramsFolderDialog) {
    char pattern[] = "/tmp/folderchooser_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string start = std::string(pattern) + "/start";
    fs::create_directories(start);
    ScriptedPrompts prompts;
    gallery::QtFolderChooser chooser(prompts);
    QWidget owner;
    std::string title;
    std::string preselected;
    // The first handler records the dialog's title and preselected folder, then presses OK, so the
    // chooser returns the start folder.
    qttest::whenModal(&owner, [&](QDialog& dialog) {
        title = dialog.windowTitle().toStdString();
        // A reference dynamic_cast throws if the modal dialog is not a folder dialog, which fails
        // the test.
        auto& folders = dynamic_cast<components::TFolderDialog&>(dialog);
        preselected = folders.Directory();
        control<QPushButton>(dialog, "btnOK")->click();
    });
    EXPECT_EQ(chooser.chooseFolder(&owner, "Choose a Folder", start), start);
    EXPECT_EQ(title, "Choose a Folder");
    EXPECT_EQ(preselected, start);

    // Rejecting the dialog makes chooseFolder return an empty optional.
    qttest::whenModal(&owner, [&](QDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(chooser.chooseFolder(&owner, "Choose a Folder", start), std::nullopt);
    fs::remove_all(pattern);
}

} // namespace
