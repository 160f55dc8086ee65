/*
 * Tests the shell context menu's commands and the popup that runs them. The fixture puts the trash
 * under a temporary XDG_DATA_HOME and swaps the open service for one that only records paths, so
 * nothing is launched. Tests either call RunShellCommand directly or call ShowShellContextMenu
 * after whenMenuShown has armed a timer that picks an entry or presses Escape. ScriptedPrompts
 * holds the questions each test expects, and done() confirms that all of them were asked.
 */
#include "components/shellmenu.h"

#include "components/urilist.h"
#include "platform/scriptedprompts.h"
#include "testing/qttest.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace components;
using platform::Answer;

class ShellMenu : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps parallel runs of the binary apart, and remove_all
        // clears anything left behind by an earlier crashed run.
        dir_ = fs::temp_directory_path() / ("shellmenu_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        file_ = (dir_ / "a b.jpg").string();
        // The space in "a b.jpg" makes the trash prompt, the URI list and the copied path all
        // carry a name that needs quoting or escaping.
        std::ofstream(file_) << "x";
        const char* old = std::getenv("XDG_DATA_HOME");
        // An unset variable is saved as "", and TearDown treats "" as unset, so a variable that
        // was set but empty comes back unset.
        oldXdg_ = old ? old : "";
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        // Reporting success lets Open return true while the test only checks which paths were
        // asked for.
        services_.open = [this](const std::string& path) {
            opened_.push_back(path);
            return true;
        };
    }
    void TearDown() override {
        if (oldXdg_.empty())
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", oldXdg_.c_str(), 1);
        fs::remove_all(dir_);
    }

    // Picks the menu entry named name (or closes the menu with Escape for "") once it is up.
    void whenMenuShown(const QString& name) {
        // Parenting the timer to owner_ destroys it with the fixture even if no popup ever
        // appears.
        auto* timer = new QTimer(&owner_);
        // The timer is started before ShowShellContextMenu is called, so it can only fire from an
        // event loop that runs while that call is in progress; it polls every 5 ms until a QMenu
        // is the active popup.
        QObject::connect(timer, &QTimer::timeout, [timer, name] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Stopping first keeps a later tick from acting on the same menu, and deleteLater is
            // used because this lambda is running inside the timer's own signal.
            timer->stop();
            timer->deleteLater();
            if (!name.isEmpty())
                menu->setActiveAction(menu->findChild<QAction*>(name));
            QKeyEvent key(QEvent::KeyPress, name.isEmpty() ? Qt::Key_Escape : Qt::Key_Return,
                          Qt::NoModifier);
            QApplication::sendEvent(menu, &key);
        });
        timer->start(5);
    }

    fs::path dir_;
    std::string file_;
    std::string oldXdg_;
    platform::ScriptedPrompts prompts_;
    // Declared after prompts_, so prompts_ is already constructed when it is handed to services_.
    ShellMenuServices services_{prompts_, {}};
    std::vector<std::string> opened_;
    QWidget owner_;
};

TEST_F(ShellMenu, CommandsActOnTheItem) {
    EXPECT_TRUE(RunShellCommand(ShellCommand::Open, file_, services_));
    EXPECT_EQ(opened_, std::vector<std::string>{file_});

    EXPECT_TRUE(RunShellCommand(ShellCommand::Copy, file_, services_));
    // Copy puts the item on the clipboard as a URI list under UriListMime, and the bytes are
    // compared with uriList() for the same single path.
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data(UriListMime), uriList({file_}));

    EXPECT_TRUE(RunShellCommand(ShellCommand::CopyPath, file_, services_));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), file_);
}

TEST_F(ShellMenu, MoveToTrashAsksFirst) {
    const std::string question = "Are you sure you want to move \"" + file_ + "\" to the Trash?";
    prompts_.expectQuestion(question, Answer::No);
    // Answering No leaves the file in place and makes the command return false.
    EXPECT_FALSE(RunShellCommand(ShellCommand::MoveToTrash, file_, services_));
    EXPECT_TRUE(fs::exists(file_));

    prompts_.expectQuestion(question, Answer::Yes);
    EXPECT_TRUE(RunShellCommand(ShellCommand::MoveToTrash, file_, services_));
    EXPECT_FALSE(fs::exists(file_));
    // The trashed file keeps its name under XDG_DATA_HOME/Trash/files.
    EXPECT_TRUE(fs::exists(dir_ / "data" / "Trash" / "files" / "a b.jpg"));
    EXPECT_TRUE(prompts_.done());
}

TEST_F(ShellMenu, ShowsTheMenuAndRunsThePickedCommand) {
    whenMenuShown("CopyPath");
    // Clearing the clipboard means the check below can only pass if CopyPath actually ran from the
    // menu.
    QApplication::clipboard()->clear();
    EXPECT_TRUE(ShowShellContextMenu(file_, QPoint(10, 10), &owner_, services_));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), file_);

    whenMenuShown("Open");
    // When the picked command fails, ShowShellContextMenu returns false.
    services_.open = [](const std::string&) { return false; }; // the desktop could not open it
    EXPECT_FALSE(ShowShellContextMenu(file_, QPoint(10, 10), &owner_, services_));
}

TEST_F(ShellMenu, EscapeGivesTrueAndAMissingItemShowsNothing) {
    whenMenuShown("");
    EXPECT_TRUE(ShowShellContextMenu(file_, QPoint(10, 10), &owner_, services_));
    EXPECT_TRUE(opened_.empty());
    // Both a path that does not exist and an empty path give false.
    EXPECT_FALSE(ShowShellContextMenu((dir_ / "missing").string(), QPoint(10, 10), &owner_,
                                      services_));
    EXPECT_FALSE(ShowShellContextMenu("", QPoint(10, 10), &owner_, services_));
}

} // namespace
