/*
 * Tests command-line parsing, the site status panel and the main window against a temporary store
 * of site, rotation and options files. Windows are built with scripted prompts, a fixed clock and
 * recorders for opened links and help contexts. Modal dialogs are answered through whenModal
 * callbacks, and changes made on disk are picked up by polling the event loop. Some tests record
 * file-system calls around a rotation to count how often the build record and each photo are read
 * before publication takes the lock.
 */
#include "rotator/ui/mainwindow.h"

#include "gallery/core/buildrecord.h"
#include "platform/scriptedprompts.h"
#include "platform/tests/recordedcalls.h"
#include "rotator/core/tests/fixture.h"
#include "rotator/ui/commandline.h"
#include "testing/qttest.h"
#include "testing/smtppeers.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using platform::MsgKind;
using platform::ScriptedPrompts;
using qttest::control;
using qttest::whenModal;
using rotator::TfrmMain;
using rotator::testing::readFile;
using rotator::testing::SiteSpec;
using rotator::testing::writeFile;

// Fixed so the lines in a saved log can be compared whole.
class FixedClock : public rotator::Clock {
public:
    std::string dateTimeText() override { return "2026-12-12 13:00:00"; }
};

// Only the first argument is read. It counts when it is a prefix of ROTATE in any case, with or
// without a leading slash, and the slash form may be quoted; anything else is returned as the
// irrelevant text.
TEST(CommandLine, OnlyTheFirstArgumentCountsAndRotateVariantsRunUnattended) {
    struct Case {
        std::vector<std::string> args;
        bool automatic;
        std::string irrelevant;
    };
    const std::vector<Case> cases = {
        {{}, false, ""},
        {{""}, false, ""},
        {{"/ROTATE"}, true, ""},
        {{"/rotate"}, true, ""},
        {{"/Rot"}, true, ""},
        {{"/r"}, true, ""},
        {{"ROTATE"}, true, ""},
        {{"rot"}, true, ""},
        {{"R"}, true, ""},
        {{"\"/ROTATE\""}, true, ""},
        {{"\"/r\""}, true, ""},
        {{"/R", "anything"}, true, ""},
        {{"/rotatenow"}, false, "/rotatenow"},
        {{"-rotate"}, false, "-rotate"},
        {{"\"ROTATE\""}, false, "\"ROTATE\""},
        {{" /ROTATE"}, false, " /ROTATE"},
        {{"help", "/ROTATE"}, false, "help"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets each argument for the failure message, so {"/R", "anything"} prints
        // "[/R][anything]" and an empty argument stays visible as "[]".
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(rotator::parseCommandLine(c.args),
                  (rotator::TurnvaleCommandLine{c.automatic, c.irrelevant}))
            << shown;
    }
}

// A site that is not auto-rotated shows its count and "No", but no live folder and no next
// rotation.
TEST(SiteStatusPanel, ShowsLiveFolderAndNextRotationOnlyForAutoRotatedSites) {
    gallery::TSiteRecord site;
    EXPECT_EQ(rotator::siteStatus(site), rotator::SiteStatus{}) << "no site: all empty";

    site.SiteKey = "Site_1";
    site.Name = "Alpha";
    site.Path = "/srv/alpha/";
    site.LivePath = "/var/www/alpha/";
    site.RotationCount = 4;
    site.CurrentRotationPosition = 3;
    site.AutoRotate = true;
    EXPECT_EQ(rotator::siteStatus(site),
              (rotator::SiteStatus{"Alpha", "/srv/alpha/", "4", "Yes", "/var/www/alpha/", "3"}));
    site.AutoRotate = false;
    EXPECT_EQ(rotator::siteStatus(site),
              (rotator::SiteStatus{"Alpha", "/srv/alpha/", "4", "No", "", ""}));
}

using Calls = testing_support::RecordedCalls;

// The calls made before a publication of the rotation folder took its lock (all of them when
// none did): the checks of the rotation.
struct CheckCalls {
    // Walks the recorded calls in order and stops at the first open of the lock file, so the calls
    // kept are the checks made before publication.
    CheckCalls(const Calls& calls, const gallery::TBuildRecord& record) {
        // Canonical form so the path compares equal to the recorded paths.
        const std::string lock = fs::canonical(record.lockFile()).string();
        for (const Calls::Call& call : calls.calls) {
            if (call.name == "open" && call.path == lock) {
                published = true;
                break;
            }
            made.push_back(call);
        }
    }
    // The calls of this name on file, a status call on an open file (part of reading it) aside.
    int count(const std::string& name, const std::string& file) const {
        // weakly_canonical, unlike canonical, also works for a photo that has been deleted.
        const std::string path = fs::weakly_canonical(file).string();
        return int(std::count_if(made.begin(), made.end(), [&](const Calls::Call& call) {
            return call.name == name && call.path == path && !call.ofOpenFile;
        }));
    }
    std::vector<Calls::Call> made;
    bool published = false;
};

class MainWindowTest : public ::testing::Test {
protected:
    // Site_1 "Alpha" rotates rotation 1 into its live folder; Site_2 "Beta" is not marked.
    void SetUp() override {
        alphaPath = store.places() + "alpha/";
        livePath = store.places() + "live/";
        store.addSite({"Site_1", "Alpha", alphaPath, livePath, true, 1, 2});
        store.addSite({"Site_2", "Beta", store.places() + "beta/", "", false, 1, 1});
        store.addRotation(
            alphaPath, 1,
            {{"index.html", "page 1"}, {"a.jpg", "image"}, {"thumbs/a_thb.jpg", "t"}});
    }

    void writeOptions(const std::string& keys) {
        writeFile(store.data() + "options.ini",
                  "[Options]\r\nDefaultJPEGCompression=80\r\nUseRotations=True\r\n" + keys);
    }

    // The acting identity follows the effective user id, so the tests also run as root.
    std::unique_ptr<TfrmMain> makeWindow() {
        auto window = std::make_unique<TfrmMain>(
            store.data(),
            TfrmMain::Services{prompts, clock,
                               [this](const std::string& url) { urls.push_back(url); },
                               [this](int context) { helps.push_back(context); }, nullptr},
            ::geteuid() == 0 ? rotator::ActingFor::Root : rotator::ActingFor::User);
        // Short limits make a send to the closed port fail quickly instead of stalling the run.
        window->mailSender().client().options.timeouts = {
            std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(5)};
        return window;
    }

    // An interactive window with the default options, shown with the first site chosen.
    std::unique_ptr<TfrmMain> shownOnTheFirstSite() {
        writeOptions("");
        auto window = makeWindow();
        window->FormCreate({});
        window->show();
        control<QListWidget>(*window, "lbxsites")->setCurrentRow(0);
        return window;
    }

    // Shows the window as "/ROTATE" and waits until the run has closed it.
    void runUnattended(TfrmMain& window) {
        window.FormCreate({"/ROTATE"});
        window.show();
        QElapsedTimer timer;
        timer.start();
        // Polls for up to 20 seconds; the run closes the window itself when it is done.
        while (window.isVisible() && timer.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(window.isVisible()) << "the unattended run closes the window";
    }

    // Reads the stored position straight from the site file, independent of the window.
    std::string position(const std::string& key) {
        return platform::IniFile(store.siteFile(key))
            .readString("General", "CurrentRotationPosition", "");
    }

    rotator::testing::Store store;
    std::string alphaPath;
    std::string livePath;
    ScriptedPrompts prompts;
    FixedClock clock;
    std::vector<std::string> urls;
    std::vector<int> helps;
};

TEST_F(MainWindowTest, AnIrrelevantArgumentWarnsAndTheRunStaysInteractive) {
    auto window = makeWindow();
    prompts.expectMessage(MsgKind::Warning, "Parameter is not relevant: /rotatenow");
    window->FormCreate({"/rotatenow"});
    EXPECT_TRUE(prompts.done());
    EXPECT_FALSE(window->AutomaticMode());
}

// Mail host and logging keys from the options file reach both the options dialog and the window's
// options.
TEST_F(MainWindowTest, FirstShowListsTheSitesAndReadsTheOptions) {
    writeOptions("MailHost=mail.example.org\r\nLogOnlyErrors=False\r\n");
    auto window = makeWindow();
    window->FormCreate({});
    window->show();

    auto* list = control<QListWidget>(*window, "lbxsites");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Alpha");
    EXPECT_EQ(list->item(1)->text(), "Beta");
    EXPECT_EQ(control<QLineEdit>(window->optionsDialog(), "edthost")->text(), "mail.example.org");
    EXPECT_FALSE(window->options().LogOnlyErrors);
    // The window opens on the first site, its status shown.
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(list->item(0)->isSelected());
    EXPECT_EQ(control<QLabel>(*window, "lblsitename")->text(), "Alpha");
    EXPECT_EQ(control<QLabel>(*window, "lblautorotate")->text(), "Yes");
    EXPECT_EQ(control<QLabel>(*window, "lbllivepath")->text().toStdString(), livePath);
    EXPECT_EQ(control<QLabel>(*window, "lblnextrotation")->text(), "1");
    list->setCurrentRow(1);
    EXPECT_EQ(control<QLabel>(*window, "lblautorotate")->text(), "No");
    EXPECT_EQ(control<QLabel>(*window, "lbllivepath")->text(), "");
    window->close();
}

// Another run (cron) moves the stored position: the status panel shows it when the site file
// changes, and again when the window is activated.
TEST_F(MainWindowTest, TheStatusPanelFollowsAPositionMovedByAnotherRun) {
    store.addRotation(alphaPath, 2, {{"index.html", "page 2"}});
    auto window = shownOnTheFirstSite();
    auto* next = control<QLabel>(*window, "lblnextrotation");
    ASSERT_EQ(next->text(), "1");

    // Moves the stored position as another run would; the directory watcher then refreshes the
    // panel.
    ASSERT_TRUE(rotator::savecurrentsiterotation(store.data(), "Site_1", 2));
    QElapsedTimer timer;
    timer.start();
    while (next->text() != "2" && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(next->text(), "2") << "the site file changed";

    // Only the activation now.
    auto* watcher = window->findChild<QFileSystemWatcher*>("dataWatcher");
    ASSERT_NE(watcher, nullptr);
    // With nothing watched, only an activation can refresh the panel from here on.
    watcher->removePaths(watcher->directories());
    platform::IniFile(store.siteFile("Site_1"))
        .writeString("General", "CurrentRotationPosition", "3");
    QApplication::processEvents();
    EXPECT_EQ(next->text(), "2");
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(window.get(), &activation);
    // Position 3 is past the two rotations, so the panel shows 1, the one that would be copied.
    EXPECT_EQ(next->text(), "1") << "the window was activated; 3 is past the two rotations";
    window->close();
}

// The result names the rotation and the live folder it went to; the next position shows.
TEST_F(MainWindowTest, RotateCurrentSaysWhatWentWhereAndShowsTheNextPosition) {
    store.addRotation(alphaPath, 2, {{"index.html", "page 2"}});
    auto window = shownOnTheFirstSite();
    std::string result;
    const auto rotate = [&] {
        // Answers the result dialog that the click opens and keeps the text of its label.
        whenModal(window.get(), [&](QDialog& dialog) {
            result = control<QLabel>(dialog, "Label1")->text().toStdString();
            dialog.accept();
        });
        control<QPushButton>(*window, "btnRotateCurrent")->click();
    };
    rotate();
    EXPECT_EQ(result, "Alpha has been updated: Rotation 1 was copied to " + livePath + ".");
    EXPECT_EQ(position("Site_1"), "2");
    EXPECT_EQ(control<QLabel>(*window, "lblnextrotation")->text(), "2");
    rotate();
    EXPECT_EQ(result, "Alpha has been updated: Rotation 2 was copied to " + livePath + ".");

    // With the site folder gone, nothing can be copied and the generic line pointing at the log is
    // shown.
    fs::remove_all(alphaPath);
    rotate();
    EXPECT_EQ(result, "The current site was not updated.  View log for details");
    window->close();
}

// Site folders of usual length show whole in the status panel, at a width that fits the screen.
TEST_F(MainWindowTest, TheLocationOfAUsualSiteShowsWhole) {
    const std::string folder = "/home/photographer/Galvora Sites/Harbour Photos Summer/";
    store.addSite({"Site_3", "Harbour", folder, folder + "live/", false, 1, 1});
    writeOptions("");
    auto window = makeWindow();
    window->FormCreate({});
    window->show();
    control<QListWidget>(*window, "lbxsites")->setCurrentRow(2);
    EXPECT_EQ(control<QLabel>(*window, "lbllocation")->text().toStdString(), folder);
    EXPECT_LE(window->width(), 1280);
    window->close();
}

TEST_F(MainWindowTest, RotateCurrentWithoutASelectedSiteSaysThatOneMustBeSelected) {
    writeOptions("");
    auto window = makeWindow();
    window->FormCreate({});
    window->show();
    // The window opens on the first site; with none chosen Rotate Current says so.
    auto* sites = control<QListWidget>(*window, "lbxsites");
    ASSERT_EQ(sites->currentRow(), 0);
    // The current row stays 0, but with no selected item the button reports that no site is
    // chosen.
    sites->clearSelection();
    prompts.expectMessage(MsgKind::Warning, "You have not selected a site!");
    control<QPushButton>(*window, "btnRotateCurrent")->click();
    EXPECT_TRUE(prompts.done());
    EXPECT_FALSE(std::filesystem::exists(livePath));
    window->close();
}

// With Galvora's "Each Site has only a single version" the panel shows what Galvora shows,
// and follows the options when Galvora writes them.
TEST_F(MainWindowTest, SingleVersionSitesShowNoRotationAndRotateCurrentSaysWhy) {
    store.addRotation(alphaPath, 2, {{"index.html", "page 2"}});
    writeFile(store.data() + "options.ini", "[Options]\r\nUseRotations=False\r\n");
    auto window = makeWindow();
    window->FormCreate({});
    window->show();
    control<QListWidget>(*window, "lbxsites")->setCurrentRow(0);
    const auto panel = [&] {
        std::vector<std::string> texts;
        for (const char* name :
             {"lblrotationcount", "lblautorotate", "lbllivepath", "lblnextrotation"})
            texts.push_back(control<QLabel>(*window, name)->text().toStdString());
        return texts;
    };
    // With rotations off the count shows "N/A" and the auto-rotate fields show as they do for an
    // unmarked site.
    EXPECT_EQ(panel(), (std::vector<std::string>{"N/A", "No", "", ""}));

    prompts.expectMessage(MsgKind::Information, "Galvora's options say \"Each Site has only a "
                                                "single version\", so no site is rotated!");
    control<QPushButton>(*window, "btnRotateCurrent")->click();
    EXPECT_TRUE(prompts.done());
    EXPECT_FALSE(std::filesystem::exists(livePath));
    // The stored position is unchanged, as nothing was copied.
    EXPECT_EQ(position("Site_1"), "1");

    writeOptions(""); // Galvora closed with rotations on
    QElapsedTimer timer;
    timer.start();
    // The watcher sees the rewritten options file; the loop waits until the count replaces "N/A".
    while (panel()[0] == "N/A" && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(panel(), (std::vector<std::string>{"2", "Yes", livePath, "1"}));
    window->close();
}

// The next rotation shown is the one Rotate Current copies: past the count it is the first,
// and a rotation that is not built is passed over.
TEST_F(MainWindowTest, NextRotationToCopyIsTheOneThatIsCopied) {
    const std::string page3 = alphaPath + "Rotation_3/index.html";
    struct Case {
        int position;
        int count;
        bool third;
        const char* shown;
        int thirdStatus = 2; // 1: changed since its build
        bool thirdPhotoGone = false; // a photo its build read was deleted since
    } cases[] = {
        {1, 2, false, "1"}, {2, 2, false, "1"}, {3, 2, false, "1"},   {3, 3, true, "3"},
        {2, 3, true, "3"},  {0, 3, true, "1"},  {3, 3, true, "1", 1}, {3, 3, true, "1", 2, true},
    };
    writeOptions("");
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.position) + " of " + std::to_string(c.count);
        platform::IniFile(store.siteFile("Site_1"))
            .writeStrings("General", {{"CurrentRotationPosition", std::to_string(c.position)},
                                      {"RotationCount", std::to_string(c.count)}});
        if (c.third) {
            // The third rotation is added again for each case that has one, marked with the case's
            // status, and its build record lists c.jpg as it is now, before any deletion.
            const std::string folder =
                store.addRotation(alphaPath, 3, {{"index.html", "page 3"}, {"c.jpg", "photo"}});
            store.markBuilt("Site_1", 3, c.thirdStatus);
            gallery::TBuildRecord record(store.data(), folder);
            record.save({}, {{"c.jpg", *record.photo("c.jpg")}});
            if (c.thirdPhotoGone)
                fs::remove(folder + "c.jpg");
        }
        auto window = shownOnTheFirstSite();
        EXPECT_EQ(control<QLabel>(*window, "lblnextrotation")->text().toStdString(), c.shown)
            << what;
        whenModal(window.get(), [](QDialog& dialog) { dialog.accept(); });
        control<QPushButton>(*window, "btnRotateCurrent")->click();
        // The copied page names the rotation, so "page 3" proves the copy matches the panel.
        EXPECT_EQ(readFile(livePath + "index.html"), "page " + std::string(c.shown)) << what;
        window->close();
    }
    // With a count of 0 and no site folder, the panel shows "None".
    platform::IniFile(store.siteFile("Site_1")).writeString("General", "RotationCount", "0");
    fs::remove_all(alphaPath);
    auto window = shownOnTheFirstSite();
    EXPECT_EQ(control<QLabel>(*window, "lblnextrotation")->text(), "None");
    window->close();
}

// Galvora deletes Beta and adds Gamma, which gets Beta's key: the list, the status panel and
// Rotate Current follow the files as soon as the window is activated.
TEST_F(MainWindowTest, TheSiteListFollowsSitesDeletedAndAddedInGalvora) {
    auto window = shownOnTheFirstSite();
    auto* list = control<QListWidget>(*window, "lbxsites");
    auto* watcher = window->findChild<QFileSystemWatcher*>("dataWatcher");
    ASSERT_NE(watcher, nullptr);
    // Only the activations below refresh the window in this test.
    watcher->removePaths(watcher->directories());
    list->setCurrentRow(1);
    ASSERT_EQ(control<QLabel>(*window, "lblsitename")->text(), "Beta");
    const auto activate = [&] {
        QEvent activation(QEvent::ActivationChange);
        QApplication::setActiveWindow(window.get());
        QApplication::sendEvent(window.get(), &activation);
    };
    const auto rows = [&] {
        std::vector<std::string> texts;
        for (int i = 0; i < list->count(); ++i)
            texts.push_back(list->item(i)->text().toStdString());
        return texts;
    };

    // Beta is taken out of both the site list and its own file.
    writeFile(store.data() + "sites.ini", "[Sites]\r\nSite_1=Alpha\r\n");
    fs::remove(store.siteFile("Site_2"));
    activate();
    EXPECT_EQ(rows(), std::vector<std::string>{"Alpha"});
    // The selected site no longer exists, so the selection and the whole panel are cleared.
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(control<QLabel>(*window, "lblsitename")->text(), "");
    EXPECT_EQ(control<QLabel>(*window, "lblrotationcount")->text(), "");

    const std::string gammaPath = store.places() + "gamma/";
    const std::string gammaLive = store.places() + "gamma-live/";
    // Gamma takes the freed key Site_2.
    store.addSite({"Site_2", "Gamma", gammaPath, gammaLive, true, 1, 1});
    store.addRotation(gammaPath, 1, {{"index.html", "gamma page"}});
    activate();
    EXPECT_EQ(rows(), (std::vector<std::string>{"Alpha", "Gamma"}));
    list->setCurrentRow(1);
    EXPECT_EQ(control<QLabel>(*window, "lblsitename")->text(), "Gamma");
    EXPECT_EQ(control<QLabel>(*window, "lbllivepath")->text().toStdString(), gammaLive);

    // Renamed again behind the window's back: the click shows the change and copies nothing.
    platform::IniFile(store.siteFile("Site_2")).writeString("General", "Name", "Delta");
    // No modal answer is queued: the click only refreshes the panel to the new name.
    control<QPushButton>(*window, "btnRotateCurrent")->click();
    EXPECT_EQ(control<QLabel>(*window, "lblsitename")->text(), "Delta");
    EXPECT_FALSE(fs::exists(gammaLive));
    // The next click acts on what the panel shows.
    whenModal(window.get(), [](QDialog& dialog) { dialog.accept(); });
    control<QPushButton>(*window, "btnRotateCurrent")->click();
    EXPECT_EQ(readFile(gammaLive + "index.html"), "gamma page");
    EXPECT_FALSE(fs::exists(livePath)) << "Alpha was not touched";
    window->close();
}

TEST_F(MainWindowTest, ClosingAnInteractiveRunWritesTheOptions) {
    writeOptions("");
    auto window = makeWindow();
    window->FormCreate({});
    window->show();
    // The change is made only in memory; closing the window writes it to the options file.
    window->options().MailTo = "admin@example.org";
    window->close();
    platform::IniFile ini(store.data() + "options.ini");
    EXPECT_EQ(ini.readString("Options", "MailTo", ""), "admin@example.org");
    // The window rewrites only its own keys and leaves the gallery's DefaultJPEGCompression in
    // place.
    EXPECT_EQ(ini.readString("Options", "DefaultJPEGCompression", ""), "80")
        << "the gallery's keys stay";
}

// FormCreate without show, then close, leaves the options file byte for byte as it was.
TEST_F(MainWindowTest, AWindowNeverShownWritesNothing) {
    const std::string optionsBefore = readFile(store.data() + "options.ini");
    {
        auto window = makeWindow();
        window->FormCreate({});
        window->close();
    }
    EXPECT_EQ(readFile(store.data() + "options.ini"), optionsBefore);
}

TEST_F(MainWindowTest, RotateAllShowsItsSummaryWithTheControlsStillDisabled) {
    writeOptions("LogOnlyErrors=False\r\n");
    auto window = makeWindow();
    window->FormCreate({});
    window->show();
    bool checked = false;
    // Runs while the summary is open: every control but About and Close is still disabled.
    whenModal(window.get(), [&](QDialog& dialog) {
        EXPECT_EQ(control<QLabel>(dialog, "Label1")->text(),
                  "Rotation of All sites is completed with a total of 1 updated!");
        for (const char* name : {"btnOptions", "btnRotateCurrent", "btnrotateall", "btnhelp"})
            EXPECT_FALSE(control<QWidget>(*window, name)->isEnabled()) << name;
        EXPECT_FALSE(control<QWidget>(*window, "lbxsites")->isEnabled());
        EXPECT_TRUE(control<QWidget>(*window, "btnabout")->isEnabled());
        EXPECT_TRUE(control<QWidget>(*window, "btnclose")->isEnabled());
        checked = true;
        dialog.accept();
    });
    control<QPushButton>(*window, "btnrotateall")->click();

    EXPECT_TRUE(checked);
    EXPECT_EQ(readFile(livePath + "index.html"), "page 1");
    for (const char* name : {"btnOptions", "btnRotateCurrent", "btnrotateall", "btnhelp"})
        EXPECT_TRUE(control<QWidget>(*window, name)->isEnabled()) << name;
    // Label7 is emptied once the run is over.
    EXPECT_EQ(control<QLabel>(*window, "Label7")->text(), "");
    window->close();
}

TEST_F(MainWindowTest, AnUnattendedRunRotatesSavesTheLogClosesAndLeavesTheOptionsAlone) {
    const std::string logFile = store.data() + "log.txt";
    writeOptions("LogOnlyErrors=False\r\nLogFileName=" + logFile + "\r\n");
    const std::string optionsBefore = readFile(store.data() + "options.ini");
    auto window = makeWindow();
    runUnattended(*window);

    EXPECT_TRUE(prompts.shown().empty()) << "no box in an unattended run";
    EXPECT_EQ(window->unattendedExitStatus(), 0);
    EXPECT_EQ(readFile(livePath + "index.html"), "page 1");
    EXPECT_EQ(readFile(livePath + "thumbs/a_thb.jpg"), "t");
    EXPECT_EQ(position("Site_1"), "2");
    // Lines end in CRLF; "*" marks the successful update and "!" marks the site that was skipped.
    EXPECT_EQ(readFile(logFile),
              "* 2026-12-12 13:00:00 - Alpha sucessfully updated to rotation 1\r\n"
              "! 2026-12-12 13:00:00 - Skipping site, Beta, which does not have autorotation "
              "enabled!\r\n");
    // An unattended run never writes the options file.
    EXPECT_EQ(readFile(store.data() + "options.ini"), optionsBefore);
}

// Exit status 1 only when logging was wanted and the log could be neither saved nor sent; a failed
// send counts for nothing when the file was saved, and a sent mail makes up for a failed save.
TEST_F(MainWindowTest, AnUnattendedRunFailsOnlyWhenTheLogCouldNeitherBeSavedNorSent) {
    smtptest::ScriptedServer server;
    const std::string good = store.data() + "log.txt";
    const std::string bad = store.data() + "missing/folder/log.txt";
    const std::string serverPort = std::to_string(server.port());
    const std::string closedPort = std::to_string(smtptest::closedPort());
    struct Case {
        const char* name;
        std::string keys;
        int status;
    };
    const std::vector<Case> cases = {
        {"saved", "LogFileName=" + good + "\r\n", 0},
        {"save failed, no e-mail", "LogFileName=" + bad + "\r\n", 1},
        {"neither wanted", "Logging=False\r\n", 0},
        {"save failed, mail sent",
         "LogFileName=" + bad + "\r\nEmailLog=True\r\nMailHost=127.0.0.1\r\nMailPort=" +
             serverPort + "\r\nMailTo=a@example.org\r\n",
         0},
        {"no save wanted, mail failed",
         "Logging=False\r\nEmailLog=True\r\nMailHost=127.0.0.1\r\nMailPort=" + closedPort +
             "\r\nMailTo=a@example.org\r\n",
         1},
        {"saved, mail failed",
         "LogFileName=" + good + "\r\nEmailLog=True\r\nMailHost=127.0.0.1\r\nMailPort=" +
             closedPort + "\r\nMailTo=a@example.org\r\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeOptions(c.keys);
        auto window = makeWindow();
        runUnattended(*window);
        EXPECT_EQ(window->unattendedExitStatus(), c.status);
        EXPECT_TRUE(prompts.shown().empty());
    }
}

// Before it publishes a rotation, an unattended run reads the rotation's build record once and
// looks at each photo its build read once, by its status; only a photo whose status moved is
// opened, to compare its bytes. The first change ends the check.
TEST_F(MainWindowTest, AnUnattendedRunChecksEachPhotoOnceAgainstOneReadOfTheBuildRecord) {
    // Moves the modification time back one hour, so the file's status differs while its bytes stay
    // the same.
    const auto setBack = [](const std::string& file) {
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& p2)> change;
        bool published;
        // Of p1, p2 and p3: status calls naming each, and opens of each.
        std::vector<int> stats;
        std::vector<int> opens;
    };
    // Same size but new bytes forces an open to compare, and the change stops the check before p3
    // is looked at. A different size or a missing file is caught from the status alone, with no
    // open.
    const std::vector<Case> cases = {
        {"unchanged", [](const std::string&) {}, true, {1, 1, 1}, {0, 0, 0}},
        {"times set back, same bytes", setBack, true, {1, 1, 1}, {0, 1, 0}},
        {"other bytes of the same size",
         [&](const std::string& p2) {
             writeFile(p2, "PHOTO 2");
             setBack(p2);
         },
         false,
         {1, 1, 0},
         {0, 1, 0}},
        {"another size",
         [](const std::string& p2) { writeFile(p2, "photo 2, edited"); },
         false,
         {1, 1, 0},
         {0, 0, 0}},
        {"missing", [](const std::string& p2) { fs::remove(p2); }, false, {1, 1, 0}, {0, 0, 0}},
    };
    writeOptions("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from a fresh rotation 1 and an empty live folder.
        fs::remove_all(alphaPath + "Rotation_1");
        fs::remove_all(livePath);
        const std::string folder = store.addRotation(alphaPath, 1,
                                                     {{"index.html", "page 1"},
                                                      {"p1.jpg", "photo 1"},
                                                      {"p2.jpg", "photo 2"},
                                                      {"p3.jpg", "photo 3"}});
        platform::IniFile(store.siteFile("Site_1"))
            .writeString("General", "CurrentRotationPosition", "1");
        gallery::TBuildRecord record(store.data(), folder);
        gallery::TReadPhotos read;
        for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"})
            read[name] = *record.photo(name);
        // The record keeps the photos as they were built; the change to p2 comes after.
        record.save({}, read);
        c.change(folder + "p2.jpg");

        Calls calls;
        calls.recordStatus = true;
        {
            auto window = makeWindow();
            // Declared after the window, so recording ends before the window is destroyed and only
            // the run's calls are kept.
            const platform::UseFileSystemCalls use(calls);
            runUnattended(*window);
        }
        EXPECT_EQ(fs::exists(livePath + "index.html"), c.published);
        const CheckCalls check(calls, record);
        EXPECT_EQ(check.published, c.published);
        // The build record is opened exactly once before publication.
        EXPECT_EQ(check.count("open", record.file()), 1) << "the build record";
        std::vector<int> stats, opens;
        for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"}) {
            stats.push_back(check.count("stat", folder + name));
            opens.push_back(check.count("open", folder + name));
        }
        EXPECT_EQ(stats, c.stats);
        EXPECT_EQ(opens, c.opens);
    }
}

// Rotate Current shows the site as its files are now and then checks the rotation it copies:
// two reads of the build record, not one more for each look at the panel.
TEST_F(MainWindowTest, RotateCurrentReadsTheBuildRecordForThePanelAndForItsCheckOnly) {
    const std::string folder = alphaPath + "Rotation_1/";
    gallery::TBuildRecord record(store.data(), folder);
    record.save({}, {{"a.jpg", *record.photo("a.jpg")}});
    auto window = shownOnTheFirstSite();
    Calls calls;
    calls.recordStatus = true;
    {
        const platform::UseFileSystemCalls use(calls);
        whenModal(window.get(), [](QDialog& dialog) { dialog.accept(); });
        control<QPushButton>(*window, "btnRotateCurrent")->click();
    }
    const CheckCalls check(calls, record);
    EXPECT_TRUE(check.published);
    // One read refreshes the panel on the click and one is the check before copying; looking at
    // the panel does not add more.
    EXPECT_EQ(check.count("open", record.file()), 2);
    EXPECT_EQ(check.count("stat", folder + "a.jpg"), 2);
    // a.jpg's status is checked twice and it is never opened, since its status has not moved.
    EXPECT_EQ(check.count("open", folder + "a.jpg"), 0);
    window->close();
}

TEST_F(MainWindowTest, TheAboutBoxShowsTurnvaleAndNoAddressThatPointsNowhere) {
    auto window = makeWindow();
    bool checked = false;
    whenModal(window.get(), [&](QDialog& about) {
        EXPECT_EQ(about.windowTitle(), "About Turnvale");
        EXPECT_EQ(control<QLabel>(about, "ProductName")->text(), "Turnvale");
        EXPECT_EQ(control<QLabel>(about, "Version")->text(), "Version 1.0");
        // Activating either link with "#" must not reach the URL opener.
        emit control<QLabel>(about, "lblemail")->linkActivated("#");
        emit control<QLabel>(about, "lblwebsite")->linkActivated("#");
        control<QPushButton>(about, "OKButton")->click();
        checked = true;
    });
    control<QPushButton>(*window, "btnabout")->click();
    EXPECT_TRUE(checked);
    EXPECT_EQ(urls, std::vector<std::string>{}) << "nothing points nowhere";
}

TEST_F(MainWindowTest, OptionsOpensTheDialogModallyAndHelpItsContext) {
    auto window = makeWindow();
    window->FormCreate({});
    window->show();
    bool opened = false;
    whenModal(window.get(), [&](QDialog& dialog) {
        EXPECT_EQ(dialog.objectName(), "dlgRotOpt");
        EXPECT_EQ(dialog.windowTitle(), "Rotation Options");
        opened = true;
        control<QPushButton>(dialog, "btnclose")->click();
    });
    control<QPushButton>(*window, "btnOptions")->click();
    EXPECT_TRUE(opened);
    control<QPushButton>(*window, "btnhelp")->click();
    // Help passes the window's help context to the help callback once.
    EXPECT_EQ(helps, std::vector<int>{42});
    window->close();
}

} // namespace
