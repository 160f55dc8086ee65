/*
 * Tests the gallery program's main window against a temporary data folder, with scripted prompts
 * and fake desktop, action and folder services injected in place of real ones. Each test writes
 * ini and text files through the fixture's helpers, opens the window, drives its controls by
 * object name, and checks list rows, labels, files on disk and what the fakes recorded. Any
 * expected message or question must be queued on the ScriptedPrompts before the action that raises
 * it. A dialog's handler must be registered with whenModal before the click that opens it, because
 * the click runs the dialog modally. HOME is redirected to a temporary folder so that new-site
 * folders are offered there.
 */
#include "gallery/ui/mainwindow.h"

#include "gallery/core/buildrecord.h"
#include "gallery/core/tests/scopedtrash.h"
#include "platform/inifile.h"
#include "platform/scriptedprompts.h"
#include "testing/qttest.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::SiteStatus;
using gallery::TfrmMain;
using gallery::TSiteRecord;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;
using qttest::control;
using qttest::whenModal;

// Records each URL, program and help context it is asked for instead of acting on it, so tests can
// assert on what the window requested.
class FakeDesktop : public gallery::DesktopServices {
public:
    // Always reports success and never calls the failure callback, so no test here exercises a
    // failed link.
    bool openUrl(const std::string& url, const components::OpenFailed&) override {
        urls.push_back(url);
        return true;
    }
    bool startProgram(const std::string& program) override {
        programs.push_back(program);
        return startWorks;
    }
    void showHelp(int context) override { helps.push_back(context); }

    // Decides what startProgram reports, which lets the Rotate Now test simulate a program that
    // cannot be started.
    bool startWorks = true;
    std::vector<std::string> urls;
    std::vector<std::string> programs;
    std::vector<int> helps;
};

// Counts editSite calls, so a test can tell whether the site editor was reached or the window fell
// back to the options dialog.
class FakeActions : public gallery::GalleryActions {
public:
    void editSite(QWidget*) override { ++edits; }
    int edits = 0;
};

// Answers every folder request with no folder, as a user who cancels would.
class FakeFolders : public gallery::FolderChooser {
public:
    std::optional<std::string> chooseFolder(QWidget*, const std::string&,
                                            const std::string&) override {
        return std::nullopt;
    }
};

// Each test gets a fresh temporary root holding the data folder, a trash location and a home
// folder; the fakes are members, so they exist for as long as the window built from them.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the buffer must be writable, and afterwards it
        // holds the created path.
        char pattern[] = "/tmp/mainwindow_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // data_ keeps its trailing slash; expected paths throughout append names directly to it,
        // as in data_ + "Site_2/".
        data_ = root_ + "/data/";
        fs::create_directories(data_);
        // The trash location lives under the temporary root; the delete test looks up moved files
        // through trash_->trashed.
        trash_.emplace(root_ + "/xdg-data");
        // New sites are offered a folder in the home folder.
        home_ = root_ + "/home";
        fs::create_directories(home_);
        // The old HOME is kept so TearDown can restore it, or unset HOME if there was none.
        if (const char* old = std::getenv("HOME"))
            oldHome_ = old;
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        // The window is destroyed first, while the data folder, trash and HOME it was opened with
        // still exist.
        window_.reset();
        trash_.reset();
        if (oldHome_)
            ::setenv("HOME", oldHome_->c_str(), 1);
        else
            ::unsetenv("HOME");
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Creates missing parent folders, then replaces the file's contents with exactly the given
    // bytes.
    static void write(const std::string& file, const std::string& text) {
        std::error_code ec;
        fs::create_directories(fs::path(file).parent_path(), ec);
        std::ofstream(file, std::ios::binary) << text;
    }
    // Returns the whole file as bytes; a missing file yields an empty string.
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A site with its file and folder.
    void addSite(int n, const std::string& name) {
        // Registers the key in sites.ini and writes the site's own ini file. For n = 2 this gives
        // Path=%/Site_2/ and LivePath=/srv/live2/, which the window displays as data_ + "Site_2/"
        // and "/srv/live2/", so a leading % stands for the data folder.
        const std::string key = "Site_" + std::to_string(n);
        fs::create_directories(data_ + key);
        platform::IniFile(data_ + "sites.ini").writeString("Sites", key, name);
        write(data_ + key + ".ini", "[General]\nName=" + name + "\nPath=%/" + key +
                                        "/\nLivePath=/srv/live" + std::to_string(n) +
                                        "/\nAutoRotate=True\nCurrentRotationPosition=2\n"
                                        "BaseHTMLName=Index.html\nRotationCount=3\n");
    }

    // Calling open again, as the looped tests do, builds the new window before the previous one is
    // released by the assignment.
    TfrmMain& open() {
        window_ = std::make_unique<TfrmMain>(
            data_, TfrmMain::Services{prompts_, desktop_, actions_, folders_});
        window_->show();
        return *window_;
    }
    // Looks controls up by object name and dereferences the result, so a renamed control makes the
    // test crash rather than fail.
    QListWidget& sites() { return *control<QListWidget>(*window_, "lbxsites"); }
    QPushButton& button(const char* name) { return *control<QPushButton>(*window_, name); }
    std::string label(const char* name) {
        return control<QLabel>(*window_, name)->text().toStdString();
    }
    std::vector<std::string> rows() {
        std::vector<std::string> texts;
        for (int i = 0; i < sites().count(); ++i)
            texts.push_back(sites().item(i)->text().toStdString());
        return texts;
    }
    void select(int row) { sites().setCurrentRow(row); }
    // True only when all three site buttons are on; anySiteButtonEnabled is its counterpart for
    // checking that all three are off.
    bool siteButtonsEnabled() {
        return button("btndeletesite").isEnabled() && button("btnsiteoptions").isEnabled() &&
               button("btnedtsite").isEnabled();
    }
    bool anySiteButtonEnabled() {
        return button("btndeletesite").isEnabled() || button("btnsiteoptions").isEnabled() ||
               button("btnedtsite").isEnabled();
    }
    std::string sitesEntry(const std::string& key) {
        return platform::IniFile(data_ + "sites.ini").readString("Sites", key, "<none>");
    }

    std::string root_;
    std::string data_;
    std::optional<testing_support::ScopedTrash> trash_;
    std::string home_;
    std::optional<std::string> oldHome_;
    ScriptedPrompts prompts_;
    FakeDesktop desktop_;
    FakeActions actions_;
    FakeFolders folders_;
    std::unique_ptr<TfrmMain> window_;
};

TEST_F(MainWindowTest, EmptyDataFolderGivesNoSitesAndDisabledButtons) {
    TfrmMain& window = open();
    EXPECT_EQ(window.windowTitle(), "Galvora Pro");
    EXPECT_EQ(sites().count(), 0);
    EXPECT_FALSE(anySiteButtonEnabled());
    EXPECT_TRUE(button("btnnewsite").isEnabled());
    EXPECT_FALSE(button("btnRotateNow").isEnabled());
    // With no site loaded, every status label is blank.
    for (const char* name : {"lblsitename", "lbllocation", "lblrotationcount", "lblautorotate",
                             "lbllivepath", "lblcurrentrotation"})
        EXPECT_EQ(label(name), "") << name;
    EXPECT_TRUE(prompts_.done());
}

// Start-up reads sites.ini in order, the options and both recent-template lists. An entry with an
// empty name still gets a row, with empty text.
TEST_F(MainWindowTest, StartUpLoadsSitesOptionsAndRecentTemplates) {
    addSite(1, "Holiday");
    addSite(2, "Garden");
    // A listed site whose entry has no name.
    write(data_ + "sites.ini", read(data_ + "sites.ini") + "Site_7=\n");
    // The uppercase TRUE is still accepted: Rotate Now is enabled only when rotations are on.
    write(data_ + "options.ini", "[Options]\nUseRotations=TRUE\n");
    write(data_ + "recent_styles.txt", "/t/b.html\n/t/a.html\n");
    write(data_ + "recent_image_styles.txt", "/t/img.html\n");

    TfrmMain& window = open();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Holiday", "Garden", ""}));
    EXPECT_TRUE(button("btnRotateNow").isEnabled());
    EXPECT_FALSE(anySiteButtonEnabled());
    // Recent styles are kept in file order at start-up (b before a); closing writes them sorted.
    EXPECT_EQ(window.store().recentStyles(), (std::vector<std::string>{"/t/b.html", "/t/a.html"}));
    EXPECT_EQ(window.store().recentImageStyles(), std::vector<std::string>{"/t/img.html"});
}

// Previous.gif and Next.gif each set their own path whenever they exist. Custom buttons are used
// only when both exist: the {true, false} case sets the previous path, leaves the next empty and
// UseCustomButtons false.
TEST_F(MainWindowTest, SampleButtonsChooseImageButtonsOnlyWhenBothExist) {
    struct Case {
        bool previous, next;
    };
    for (const Case c :
         {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.previous) + std::to_string(c.next));
        fs::remove_all(data_ + "Samples");
        fs::create_directories(data_ + "Samples");
        if (c.previous)
            write(data_ + "Samples/Previous.gif", "GIF89a");
        if (c.next)
            write(data_ + "Samples/Next.gif", "GIF89a");
        const gallery::TRotationSettings& layout = open().layoutSettings();
        EXPECT_EQ(layout.Previous_Page_File, c.previous ? data_ + "Samples/Previous.gif" : "");
        EXPECT_EQ(layout.Next_Page_File, c.next ? data_ + "Samples/Next.gif" : "");
        EXPECT_EQ(layout.UseCustomButtons, c.previous && c.next);
    }
}

TEST_F(MainWindowTest, StatusPanelFollowsRotationsAndAutoRotate) {
    // With count 6 and position 4, rotations on plus auto-rotate show both numbers and the live
    // path. Auto-rotate off blanks the live path and current rotation. Rotations off show "N/A"
    // and "No" even though AutoRotate is true.
    TSiteRecord site{"Site_1", "Holiday", "/srv/site/", "/srv/live/", true, 4, 6, "Index.html"};
    struct Case {
        bool useRotations, autoRotate;
        SiteStatus want;
    };
    const Case cases[] = {
        {true, true, {"Holiday", "/srv/site/", "6", "Yes", "/srv/live/", "4"}},
        {true, false, {"Holiday", "/srv/site/", "6", "No", "", ""}},
        {false, true, {"Holiday", "/srv/site/", "N/A", "No", "", ""}},
    };
    for (const Case& c : cases) {
        site.AutoRotate = c.autoRotate;
        EXPECT_EQ(gallery::siteStatus(site, c.useRotations), c.want);
    }
    // A record with no key counts as no site loaded and gives an all-empty status.
    site.SiteKey.clear();
    EXPECT_EQ(gallery::siteStatus(site, true), SiteStatus{});
}

TEST_F(MainWindowTest, SelectingASiteLoadsItAndShowsItsStatus) {
    addSite(1, "Holiday");
    addSite(2, "Garden");
    // Rotation_2 is built and marked status 2, so position 2 is a rotation that can really be
    // copied and is shown as the current one.
    write(data_ + "Site_2/Rotation_2/Index.html", "built");
    platform::IniFile(data_ + "Site_2.ini").writeString("Rotation_2", "Status", "2");
    write(data_ + "options.ini", "[Options]\nUseRotations=True\n");
    TfrmMain& window = open();
    select(1);
    EXPECT_EQ(window.store().current().SiteKey, "Site_2");
    EXPECT_TRUE(siteButtonsEnabled());
    EXPECT_EQ(label("lblsitename"), "Garden");
    EXPECT_EQ(label("lbllocation"), data_ + "Site_2/");
    EXPECT_EQ(label("lblrotationcount"), "3");
    EXPECT_EQ(label("lblautorotate"), "Yes");
    EXPECT_EQ(label("lbllivepath"), "/srv/live2/");
    EXPECT_EQ(label("lblcurrentrotation"), "2");

    // Clearing the selection unloads the site, switching off the site buttons and blanking the
    // panel.
    sites().clearSelection();
    EXPECT_TRUE(window.store().current().SiteKey.empty());
    EXPECT_FALSE(anySiteButtonEnabled());
    EXPECT_EQ(label("lblsitename"), "");
}

// The rotation tool moves the stored position, Galvora deletes rotations: the panel shows the
// rotation that will really be copied, after a change in the data folder or an activation.
TEST_F(MainWindowTest, NextRotationToCopyFollowsTheFilesAndIsOneThatExists) {
    addSite(1, "Holiday");
    // All three rotations are built and marked status 2; later steps break one at a time to show
    // which ones are passed over.
    for (int n : {1, 2, 3}) {
        write(data_ + "Site_1/Rotation_" + std::to_string(n) + "/Index.html", "built");
        platform::IniFile(data_ + "Site_1.ini")
            .writeString("Rotation_" + std::to_string(n), "Status", "2");
    }
    write(data_ + "options.ini", "[Options]\nUseRotations=True\n");
    TfrmMain& window = open();
    select(0);
    ASSERT_EQ(label("lblcurrentrotation"), "2");
    const auto setPosition = [&](int position, int count) {
        platform::IniFile(data_ + "Site_1.ini")
            .writeStrings("General", {{"CurrentRotationPosition", std::to_string(position)},
                                      {"RotationCount", std::to_string(count)}});
    };

    // Writes position and count together into [General], as the rotation tool would.
    setPosition(3, 3); // the rotation tool advanced it
    QElapsedTimer timer;
    timer.start();
    // The change reaches the window only through its folder watcher's signal, which is delivered
    // by the event loop, so events are pumped for up to ten seconds.
    while (label("lblcurrentrotation") != "3" && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(label("lblcurrentrotation"), "3") << "the data folder changed";

    auto* watcher = window.findChild<QFileSystemWatcher*>("dataWatcher");
    ASSERT_NE(watcher, nullptr);
    // With the watcher emptied, later label changes can only come from the activation events sent
    // below.
    watcher->removePaths(watcher->directories());
    struct Case {
        int position, count;
        const char* shown;
    } cases[] = {{3, 2, "1"}, {2, 1, "1"}, {2, 3, "2"}};
    for (const Case& c : cases) {
        setPosition(c.position, c.count);
        QEvent activation(QEvent::ActivationChange);
        // Making the window active and then sending ActivationChange follows the path a user's
        // return to the program would take.
        QApplication::setActiveWindow(window_.get());
        QApplication::sendEvent(window_.get(), &activation);
        EXPECT_EQ(label("lblcurrentrotation"), c.shown) << c.position << " of " << c.count;
    }
    // With rotation 2 unbuilt, position 2 moves on to rotation 3, the next one that exists.
    fs::remove(data_ + "Site_1/Rotation_2/Index.html"); // not built: the next one is copied
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(window_.get(), &activation);
    EXPECT_EQ(label("lblcurrentrotation"), "3");
    // A photo its build read deleted since, whatever its status says: passed over as well,
    // until a build reads the photos again.
    const std::string third = data_ + "Site_1/Rotation_3/";
    write(third + "c.jpg", "photo");
    // The build record lists c.jpg as read by rotation 3's build; deleting the photo afterwards
    // makes rotation 3 unusable, so the search wraps to rotation 1.
    gallery::TBuildRecord record(data_, third);
    record.save({}, {{"c.jpg", *record.photo("c.jpg")}});
    fs::remove(third + "c.jpg");
    QApplication::sendEvent(window_.get(), &activation);
    EXPECT_EQ(label("lblcurrentrotation"), "1");
    // Saving a record with no photos makes rotation 3 eligible again.
    record.save({});
    QApplication::sendEvent(window_.get(), &activation);
    EXPECT_EQ(label("lblcurrentrotation"), "3");
    // Changed since its build: passed over as well.
    platform::IniFile(data_ + "Site_1.ini").writeString("Rotation_3", "Status", "1");
    QApplication::sendEvent(window_.get(), &activation);
    EXPECT_EQ(label("lblcurrentrotation"), "1");
    // Only the display moves; the stored position stays 2 throughout the activations above.
    EXPECT_EQ(platform::IniFile(data_ + "Site_1.ini").readString("General", "CurrentRotationPosition", ""), "2")
        << "Galvora writes no position it did not change";
}

TEST_F(MainWindowTest, NewSiteThenCancelLeavesNoEntryFileOrFolder) {
    TfrmMain& window = open();
    // The click blocks inside the dialog, so the handler has to be queued first and must close the
    // dialog itself.
    whenModal(window_.get(), [&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Site Options");
        EXPECT_EQ(control<QLineEdit>(dialog, "edtname")->text(), "New Site");
        EXPECT_EQ(control<QLineEdit>(dialog, "edtpath")->text().toStdString(),
                  home_ + "/Galvora Sites/New Site/");
        EXPECT_EQ(control<QLineEdit>(dialog, "edtBaseHTMLName")->text(), "index.html");
        // While the dialog is open, the list already shows the new site's row; Cancel has to
        // remove that row, the sites.ini entry, the site file and the offered folder.
        EXPECT_EQ(rows(), std::vector<std::string>{"New Site"});
        // BitBtn2 closes these dialogs as Cancel and BitBtn1 as OK, as the options test's file
        // checks show.
        control<QPushButton>(dialog, "BitBtn2")->click();
    });
    button("btnnewsite").click();
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(sites().count(), 0);
    EXPECT_EQ(sitesEntry("Site_1"), "<none>");
    EXPECT_FALSE(fs::exists(data_ + "Site_1.ini"));
    EXPECT_FALSE(fs::exists(home_ + "/Galvora Sites"));
    EXPECT_FALSE(anySiteButtonEnabled());
    EXPECT_TRUE(window.store().current().SiteKey.empty());
}

// The offered folder already exists, so "New Site 2" is offered; Cancel must leave the existing
// folder and its files alone.
TEST_F(MainWindowTest, CancelledNewSiteKeepsAFolderItDidNotCreate) {
    // A folder of the offered name is someone else's: the next free name is offered instead.
    const std::string taken = home_ + "/Galvora Sites/New Site/";
    fs::create_directories(taken);
    write(taken + "keep.jpg", "x");
    open();
    whenModal(window_.get(), [&](QDialog& dialog) {
        EXPECT_EQ(control<QLineEdit>(dialog, "edtpath")->text().toStdString(),
                  home_ + "/Galvora Sites/New Site 2/");
        control<QPushButton>(dialog, "BitBtn2")->click();
    });
    button("btnnewsite").click();
    EXPECT_EQ(sites().count(), 0);
    EXPECT_FALSE(fs::exists(data_ + "Site_1.ini"));
    EXPECT_TRUE(fs::exists(taken + "keep.jpg"));
}

TEST_F(MainWindowTest, NewSiteFolderFollowsTheNameUntilTheUserChangesIt) {
    open();
    whenModal(window_.get(), [&](QDialog& dialog) {
        auto* name = control<QLineEdit>(dialog, "edtname");
        auto* path = control<QLineEdit>(dialog, "edtpath");
        const auto type = [&](const char* text) {
            name->setText(text);
            // setText does not emit textEdited, which Qt emits only for user edits, so the signal
            // is sent by hand.
            emit name->textEdited(text); // as typing does
        };
        // The folder name is derived from the site name: "/" becomes "-", and surrounding spaces
        // and a leading dot are dropped, so "  .Holiday " gives "Holiday". Once the path is edited
        // by hand, typing a name no longer changes it.
        type("Holiday/2024");
        EXPECT_EQ(path->text().toStdString(), home_ + "/Galvora Sites/Holiday-2024/");
        type("  .Holiday ");
        EXPECT_EQ(path->text().toStdString(), home_ + "/Galvora Sites/Holiday/");
        path->setText("/srv/photos/");
        type("Garden");
        EXPECT_EQ(path->text().toStdString(), "/srv/photos/");
        control<QPushButton>(dialog, "BitBtn2")->click();
    });
    button("btnnewsite").click();
}

TEST_F(MainWindowTest, NewSiteWithOkIsSavedAndSelected) {
    addSite(1, "Holiday");
    TfrmMain& window = open();
    const std::string folder = home_ + "/Galvora Sites/Garden/";
    // The window asks before creating the missing folder; answering Yes lets the save go ahead.
    prompts_.expectQuestion("The folder, " + folder +
                                ", does not exist.  Would you like to create it?",
                            Answer::Yes);
    whenModal(window_.get(), [](QDialog& dialog) {
        auto* name = control<QLineEdit>(dialog, "edtname");
        name->setText("Garden");
        emit name->textEdited("Garden");
        control<QPushButton>(dialog, "BitBtn1")->click();
    });
    button("btnnewsite").click();
    EXPECT_TRUE(prompts_.done());
    // The new site takes the next free key, Site_2, after Site_1; its row is appended and
    // selected, and its file starts with RotationCount 0.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Holiday", "Garden"}));
    EXPECT_EQ(sites().currentRow(), 1);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(sitesEntry("Site_2"), "Garden");
    const platform::IniFile site(data_ + "Site_2.ini");
    EXPECT_EQ(site.readString("General", "Path", ""), folder);
    EXPECT_EQ(site.readString("General", "BaseHTMLName", ""), "index.html");
    EXPECT_EQ(site.readString("General", "RotationCount", ""), "0");
    EXPECT_EQ(window.store().current().SiteKey, "Site_2");
    EXPECT_EQ(label("lblsitename"), "Garden");
    EXPECT_TRUE(siteButtonsEnabled());
}

TEST_F(MainWindowTest, NewSiteStopsWhenTheSiteCannotBeAdded) {
    // A directory in place of sites.ini makes every write to it fail.
    fs::create_directory(data_ + "sites.ini"); // no file can be written there
    open();
    prompts_.expectMessage(MsgKind::Warning,
                           "Error encountered creating new site!  Ensure you have write access "
                           "and sufficient disk space for your data folder, " +
                               data_ + "!");
    // No whenModal handler is queued, so if a dialog opened the test would hang.
    button("btnnewsite").click(); // no dialog may open: it would wait for a user
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(sites().count(), 0);
    EXPECT_FALSE(anySiteButtonEnabled());
}

TEST_F(MainWindowTest, DeleteSiteAnsweredYesOrNo) {
    // The No pass runs first and leaves everything in place, so the Yes pass can rebuild the same
    // two sites and reopen the window.
    for (const Answer answer : {Answer::No, Answer::Yes}) {
        SCOPED_TRACE(answer == Answer::Yes ? "Yes" : "No");
        addSite(1, "Holiday");
        addSite(2, "Garden");
        write(data_ + "Site_1/photo.jpg", "x");
        TfrmMain& window = open();
        select(0);
        prompts_.expectQuestion("Are you sure you want to delete the current site, Holiday?  \n\n"
                                "Note: This will also move the folder, " +
                                    data_ + "Site_1/, and all files in it to the Trash!",
                                answer);
        button("btndeletesite").click();
        EXPECT_TRUE(prompts_.done());
        const bool deleted = answer == Answer::Yes;
        // Yes removes the site file and moves its folder to the trash, clears the selection and
        // leaves Site_2 untouched; No changes nothing and keeps Site_1 loaded.
        EXPECT_EQ(fs::exists(data_ + "Site_1.ini"), !deleted);
        EXPECT_EQ(fs::exists(data_ + "Site_1/photo.jpg"), !deleted);
        // The photos are kept in the trash, not destroyed.
        EXPECT_EQ(fs::exists(trash_->trashed("Site_1/photo.jpg")), deleted);
        EXPECT_EQ(sitesEntry("Site_1"), deleted ? "<none>" : "Holiday");
        EXPECT_EQ(sitesEntry("Site_2"), "Garden");
        EXPECT_TRUE(fs::exists(data_ + "Site_2.ini"));
        if (deleted) {
            EXPECT_EQ(rows(), std::vector<std::string>{"Garden"});
            EXPECT_TRUE(sites().selectedItems().isEmpty());
            EXPECT_TRUE(window.store().current().SiteKey.empty());
            EXPECT_FALSE(anySiteButtonEnabled());
        } else {
            EXPECT_EQ(rows(), (std::vector<std::string>{"Holiday", "Garden"}));
            EXPECT_EQ(window.store().current().SiteKey, "Site_1");
            EXPECT_EQ(label("lblsitename"), "Holiday");
            EXPECT_TRUE(siteButtonsEnabled());
        }
    }
}

// The list selects Site_1 while the store holds Site_2. Delete then asks no question and deletes
// nothing; it only reloads the selected entry.
TEST_F(MainWindowTest, DeleteSiteOnAnEntryThatIsNotTheLoadedSiteOnlyReselectsIt) {
    addSite(1, "Holiday");
    addSite(2, "Garden");
    TfrmMain& window = open();
    select(0);
    window.store().loadsite("Site_2");
    button("btndeletesite").click(); // no question
    EXPECT_TRUE(fs::exists(data_ + "Site_1.ini"));
    EXPECT_TRUE(fs::exists(data_ + "Site_2.ini"));
    EXPECT_EQ(window.store().current().SiteKey, "Site_1");
    EXPECT_EQ(label("lblsitename"), "Holiday");
}

TEST_F(MainWindowTest, SiteOptionsNeedsASelectedSiteAndSavesAfterCancel) {
    addSite(1, "Holiday");
    TfrmMain& window = open();
    // Called directly with nothing selected, the handler warns and opens no dialog.
    prompts_.expectMessage(MsgKind::Warning, "You have not selected a site!");
    window.btnsiteoptionsClick();
    EXPECT_TRUE(prompts_.done());

    select(0);
    window.store().current().Name = "Changed in memory";
    // The site rotates but rotations are off.
    prompts_.expectMessage(MsgKind::Information,
                           "You have disabled support for multiple rotations under options");
    whenModal(window_.get(),
              [](QDialog& dialog) { control<QPushButton>(dialog, "BitBtn2")->click(); });
    button("btnsiteoptions").click();
    EXPECT_TRUE(prompts_.done());
    // The record is written back after the dialog, whichever way it closed.
    EXPECT_EQ(sitesEntry("Site_1"), "Changed in memory");
    EXPECT_EQ(label("lblsitename"), "Changed in memory");
}

TEST_F(MainWindowTest, EditSiteOpensTheEditorOnlyForASiteWithAFolder) {
    addSite(1, "Holiday");
    // Site_2 has no Path, so loading it fails, and the edit button opens Site Options instead of
    // the editor, leaving the edit count at 2.
    write(data_ + "Site_2.ini", "[General]\nName=No folder\n");
    platform::IniFile(data_ + "sites.ini").writeString("Sites", "Site_2", "No folder");
    open();
    select(0);
    button("btnedtsite").click();
    EXPECT_EQ(actions_.edits, 1);
    // A double-click on the list reaches the editor just as the edit button does.
    window_->lbxsitesDblClick();
    EXPECT_EQ(actions_.edits, 2);

    select(1); // its load fails: the site options open instead
    whenModal(window_.get(), [](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Site Options");
        control<QPushButton>(dialog, "BitBtn2")->click();
    });
    button("btnedtsite").click();
    EXPECT_EQ(actions_.edits, 2);
}

TEST_F(MainWindowTest, OptionsSwitchRotateNowAndTheStatusPanel) {
    // Marked for rotation, with two built rotations: single versions still show none.
    addSite(1, "Holiday");
    for (int n : {1, 2})
        write(data_ + "Site_1/Rotation_" + std::to_string(n) + "/Index.html", "built");
    open();
    select(0);
    EXPECT_EQ(label("lblrotationcount"), "N/A");
    EXPECT_EQ(label("lblautorotate"), "No");
    EXPECT_EQ(label("lbllivepath"), "");
    EXPECT_EQ(label("lblcurrentrotation"), "");
    EXPECT_FALSE(button("btnRotateNow").isEnabled());
    whenModal(window_.get(), [](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Options");
        control<QRadioButton>(dialog, "rgpmultiplerotations")->setChecked(true);
        control<QPushButton>(dialog, "BitBtn1")->click();
    });
    // Choosing multiple rotations with OK turns Rotate Now on and refreshes the panel from the
    // site's own values.
    button("btnOptions").click();
    EXPECT_TRUE(button("btnRotateNow").isEnabled());
    EXPECT_EQ(label("lblrotationcount"), "3");
    EXPECT_EQ(label("lblautorotate"), "Yes");
}

// The rotation tool reads the options while Galvora runs: OK saves them at once, beside the
// tool's own keys; Cancel writes nothing; a save that fails is said.
TEST_F(MainWindowTest, OptionsAreSavedWhenChosen) {
    // A key written by the rotation tool, which must survive every save.
    const std::string turnvaleKeys = "[Options]\nLogOnlyErrors=True\n";
    write(data_ + "options.ini", turnvaleKeys);
    open();
    const auto choose = [this](const char* choice, const char* closer) {
        whenModal(window_.get(), [=](QDialog& dialog) {
            control<QRadioButton>(dialog, choice)->setChecked(true);
            control<QPushButton>(dialog, closer)->click();
        });
        button("btnOptions").click();
    };
    choose("rgpmultiplerotations", "BitBtn2");
    EXPECT_EQ(read(data_ + "options.ini"), turnvaleKeys) << "Cancel writes nothing";
    choose("rgpmultiplerotations", "BitBtn1");
    EXPECT_TRUE(gallery::loadProgramOptions(data_).UseRotations);
    // OK keeps the existing keys first and appends the program's own options in a fixed order.
    EXPECT_EQ(read(data_ + "options.ini"), turnvaleKeys + "DefaultJPEGCompression=80\n"
                                                          "UseThumbsDirectory=True\n"
                                                          "MaxFilenameLength=15\n"
                                                          "UseRotations=True\n");
    choose("rgpsinglesite", "BitBtn1");
    EXPECT_FALSE(gallery::loadProgramOptions(data_).UseRotations);

    fs::remove(data_ + "options.ini");
    // A directory in place of options.ini makes the save fail; the message is shown, but the new
    // choice stays in force for this run.
    fs::create_directory(data_ + "options.ini");
    prompts_.expectMessage(MsgKind::Information,
                           "Error encountered saving your settings!  You may be out of disk "
                           "space!");
    choose("rgpmultiplerotations", "BitBtn1");
    EXPECT_TRUE(prompts_.done());
    EXPECT_TRUE(button("btnRotateNow").isEnabled()) << "the choice holds for this run";
    fs::remove(data_ + "options.ini");
}

TEST_F(MainWindowTest, RotateNowStartsTheRotationToolBesideTheProgram) {
    write(data_ + "options.ini", "[Options]\nUseRotations=True\n");
    open();
    button("btnRotateNow").click();
    // The rotation tool is started from the data folder, data_ + "turnvale".
    EXPECT_EQ(desktop_.programs, std::vector<std::string>{data_ + "turnvale"});

    desktop_.startWorks = false;
    // When the start fails, the window names the program it could not load.
    prompts_.expectMessage(MsgKind::Information, "Could not load " + data_ + "turnvale!");
    button("btnRotateNow").click();
    EXPECT_TRUE(prompts_.done());
}

TEST_F(MainWindowTest, AboutAndHelp) {
    open();
    whenModal(window_.get(), [](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), "About Galvora Pro");
        // Activating the website label's link must not open any URL.
        emit control<QLabel>(dialog, "lblwebsite")->linkActivated("#");
        control<QPushButton>(dialog, "OKButton")->click();
    });
    button("btnabout").click();
    EXPECT_EQ(desktop_.urls, std::vector<std::string>{}) << "the maker's name is no link";
    button("btnhelp").click();
    // Help is shown with context 0.
    EXPECT_EQ(desktop_.helps, std::vector<int>{0});
}

TEST_F(MainWindowTest, ClosingWritesOptionsInOrderAndKeepsTheRotationToolsKeys) {
    // Closing rewrites [Options] with the tool's keys kept exactly as written, including the
    // spacing around SMTPHost, then appends the program's keys. The [Other] section follows
    // unchanged.
    const std::string turnvaleKeys = "[Options]\n"
                                     "LogOnlyErrors=True\n"
                                     "  SMTPHost = mail.example.com  \n"
                                     "EmailLog=False\n";
    write(data_ + "options.ini", turnvaleKeys + "\n[Other]\nKey=1\n");
    write(data_ + "recent_styles.txt", "/t/b.html\n/t/a.html\n");
    open();
    window_->close();
    EXPECT_EQ(read(data_ + "options.ini"), turnvaleKeys + "DefaultJPEGCompression=80\n"
                                                          "UseThumbsDirectory=True\n"
                                                          "MaxFilenameLength=15\n"
                                                          "UseRotations=False\n"
                                                          "\n[Other]\nKey=1\n");
    // The list is written sorted; an empty list leaves no file behind.
    EXPECT_EQ(read(data_ + "recent_styles.txt"), "/t/a.html\n/t/b.html\n");
    // The image list was never written, so it is empty and closing leaves no file for it.
    EXPECT_FALSE(fs::exists(data_ + "recent_image_styles.txt"));
}

TEST_F(MainWindowTest, ClosingReportsASettingsFileThatCannotBeWritten) {
    open();
    fs::create_directory(data_ + "options.ini");
    prompts_.expectMessage(MsgKind::Information,
                           "Error encountered saving your settings!  You may be out of disk "
                           "space!");
    // A failed save on close is reported, but the close itself still goes ahead.
    EXPECT_TRUE(window_->close());
    EXPECT_TRUE(prompts_.done());
}

// A data folder on a read-only file system is named with the cause when Galvora starts.
TEST_F(MainWindowTest, ReadOnlyDataFolderIsNamedWithItsCause) {
    // The read-only mount needs root and a working mount command; otherwise the test is skipped
    // rather than failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a read-only file system needs root";
    if (std::system(("mount -t tmpfs -o ro,size=64k tmpfs '" + data_ + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this machine cannot mount a tmpfs here";
    // The guard runs on every exit, including a failed assertion. It destroys the window, which
    // watches the data folder, before unmounting it.
    struct Unmount {
        std::unique_ptr<TfrmMain>& window;
        std::string folder;
        ~Unmount() {
            window.reset();
            std::system(("umount '" + folder + "'").c_str());
        }
    } unmount{window_, data_};
    // The warning is raised while the window starts up, so it must be queued before open.
    prompts_.expectMessage(MsgKind::Warning,
                           "The data folder, " + data_ +
                               ", cannot be written: Read-only file system.  Sites and settings "
                               "cannot be saved until it can.");
    open();
    EXPECT_TRUE(prompts_.done());
}

} // namespace
