/*
 * Tests of the folder dialog: how its options adjust one another and choose the tree's root, where
 * the dialog is placed, when OK is enabled, and how a long path is cut in the status line. Further
 * tests cover the preselected and returned folder, typed paths and their warnings, and the copied
 * custom button. Each test makes the dialog with scripted prompts over a shown owner window. It
 * then works the open modal dialog in a qttest::whenModal callback that finds controls by object
 * name. The callback must close the dialog, because Execute returns only then.
 */
#include "components/folderdialog.h"

#include "components/shelltree.h"
#include "components/tests/shelltestfolder.h"
#include "platform/scriptedprompts.h"
#include "testing/qttest.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace components;
using qttest::control;

class FolderDialog : public ::testing::Test {
protected:
    // The owner's fixed geometry makes the placement results the same on each run; Pictures/Summer
    // gives the tests a real folder under home.
    void SetUp() override {
        fs::create_directories(env_.home() / "Pictures" / "Summer");
        owner_.setGeometry(100, 80, 800, 600);
        owner_.show();
    }
    std::string pictures() const { return (env_.home() / "Pictures").string(); }

    shelltest::Environment env_;
    platform::ScriptedPrompts prompts_;
    QWidget owner_;
};

// Each row sets one set of options after another and checks what Options() keeps and which root
// the tree gets. Screen center and parent center exclude each other, and the one newly set wins.
// Browse for computer drops FileSysDirsOnly and roots the tree at the network. Browse for printer
// drops the three file-system options. Showing the path in the status area turns status text on,
// and dropping status text takes the path option with it.
TEST_F(FolderDialog, OptionsAdjustAsTheyAreSet) {
    using O = TFolderDialogOptions;
    const O d = TFolderDialog::DefaultOptions;
    const struct {
        O before;
        O set;
        O after;
        TShellFolder root;
    } cases[] = {
        {d, d | bfScreenCenter, (d | bfScreenCenter) & ~O(bfParentCenter), sfoDesktopExpanded},
        {O(bfScreenCenter), O(bfScreenCenter) | bfParentCenter, O(bfParentCenter), sfoDesktopExpanded},
        {d, d | bfBrowseForComputer,
         (d | bfBrowseForComputer) & ~O(bfFileSysDirsOnly), sfoNetwork},
        {O(bfFileSysDirsOnly) | bfDontGoBelowDomain | bfFileSysAncestors,
         O(bfFileSysDirsOnly) | bfDontGoBelowDomain | bfFileSysAncestors | bfBrowseForPrinter,
         O(bfBrowseForPrinter), sfoDesktopExpanded},
        {O(), O(bfShowPathInStatusArea), O(bfShowPathInStatusArea) | bfStatusText,
         sfoDesktopExpanded},
        {O(bfStatusText) | bfShowPathInStatusArea, O(bfShowPathInStatusArea), O(),
         sfoDesktopExpanded},
    };
    for (const auto& c : cases) {
        // A new dialog for each row, so options from one row do not carry into the next.
        TFolderDialog dialog(prompts_);
        dialog.setOptions(c.before);
        dialog.setOptions(c.set);
        EXPECT_EQ(dialog.Options(), c.after) << c.before.toInt() << " " << c.set.toInt();
        EXPECT_EQ(dialog.RootFolder(), c.root) << c.set.toInt();
    }
}

// Default options center the frame across the owner, with its top a quarter of the way down the
// owner. Screen center puts it centered across the screen and a third of the way down. With no
// centering option, Left and Top count from the owner's client area and are mapped to global
// coordinates.
TEST_F(FolderDialog, IsPlacedOverItsOwnerOrTheScreen) {
    const struct {
        TFolderDialogOptions options;
        std::function<QPoint(const QDialog&)> expected;
    } cases[] = {
        {TFolderDialog::DefaultOptions,
         [&](const QDialog& d) {
             const QRect o = owner_.frameGeometry();
             return QPoint(o.center().x() - d.frameGeometry().width() / 2,
                           o.top() + o.height() / 4);
         }},
        {TFolderDialogOptions(bfScreenCenter),
         [](const QDialog& d) {
             const QRect s = d.screen()->geometry();
             return QPoint((s.width() - d.width()) / 2, (s.height() - d.height()) / 3);
         }},
        {TFolderDialogOptions(),
         [&](const QDialog&) { return owner_.mapToGlobal(QPoint(368, 32)); }},
    };
    for (const auto& c : cases) {
        TFolderDialog dialog(prompts_, &owner_);
        dialog.setOptions(c.options);
        dialog.setLeft(368);
        dialog.setTop(32);
        QPoint at;
        QPoint expected;
        // The expected point is worked out inside the callback, since the dialog's size is known
        // only once it is shown.
        qttest::whenModal(&owner_, [&](QDialog& d) {
            at = d.frameGeometry().topLeft();
            expected = c.expected(d);
            d.reject();
        });
        EXPECT_FALSE(dialog.Execute());
        EXPECT_EQ(at, expected) << c.options.toInt();
    }
}

// The preset folder lies eight long names below Pictures, so the status line must be cut: it holds
// an ellipsis, ends with the last folder's name and fits the label. OK is on for that folder and
// off for Computer, the parent of '/', and rejecting leaves Directory() empty.
TEST_F(FolderDialog, OkOnlyForRealFoldersAndThePathShortenedInTheStatusLine) {
    fs::path deep = env_.home() / "Pictures";
    for (int i = 0; i < 8; ++i)
        deep /= "a rather long folder name number " + std::to_string(i);
    fs::create_directories(deep);
    TFolderDialog dialog(prompts_, &owner_);
    dialog.setDirectory(deep.string());
    bool okOnFolder = false;
    bool okOnComputer = true;
    QString status;
    int statusWidth = 0;
    qttest::whenModal(&owner_, [&](QDialog& d) {
        auto* ok = control<QPushButton>(d, "btnOK");
        auto* line = control<QLabel>(d, "lblStatus");
        okOnFolder = ok->isEnabled();
        status = line->text();
        // Stores whether the text fits the label, as 0 or 1.
        statusWidth = line->fontMetrics().horizontalAdvance(status) <= line->contentsRect().width();
        TShellTree* tree = control<TShellTree>(d, "tvFolders");
        tree->setPath("/");
        tree->setCurrentItem(tree->SelectedNode()->Parent()); // Computer
        okOnComputer = ok->isEnabled();
        d.reject();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_TRUE(okOnFolder);
    EXPECT_FALSE(okOnComputer);
    EXPECT_TRUE(status.contains(QChar(0x2026))) << status.toStdString();
    EXPECT_TRUE(status.endsWith("number 7")) << status.toStdString(); // cut in the middle
    EXPECT_TRUE(statusWidth);
    EXPECT_EQ(dialog.Directory(), "");
}

// The folder set before Execute is selected on opening, and setDirectory while open moves the
// selection and emits Changed. OK returns true with the choice. The next Execute starts from that
// choice, and Cancel returns false and leaves Directory() empty.
TEST_F(FolderDialog, PreselectsAndReturnsTheChoice) {
    TFolderDialog dialog(prompts_, &owner_);
    dialog.setTitle("Choose a Folder");
    dialog.setText("Choose the site's folder:");
    dialog.setDirectory((env_.home() / "Pictures" / "Summer").string());
    std::string seenInDialog;
    std::string title;
    std::vector<std::string> changes;
    QObject::connect(&dialog, &TFolderDialog::Changed,
                     [&] { changes.push_back(dialog.Directory()); });
    qttest::whenModal(&owner_, [&](QDialog& d) {
        seenInDialog = dialog.Directory();
        title = d.windowTitle().toStdString();
        EXPECT_EQ(control<QLabel>(d, "lblText")->text(), "Choose the site's folder:");
        dialog.setDirectory(pictures()); // selects while open
        control<QPushButton>(d, "btnOK")->click();
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(seenInDialog, (env_.home() / "Pictures" / "Summer").string());
    EXPECT_EQ(title, "Choose a Folder");
    EXPECT_EQ(dialog.Directory(), pictures());
    EXPECT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), pictures());

    // The next time starts at the previous choice; Cancel gives nothing.
    qttest::whenModal(&owner_, [&](QDialog& d) {
        seenInDialog = dialog.Directory();
        control<QPushButton>(d, "btnCancel")->click();
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(seenInDialog, pictures());
    EXPECT_EQ(dialog.Directory(), "");
}

// Each row types a path into the edit box and presses Return while Computer is selected. A full or
// ~/ path has its surrounding spaces, '.' parts and trailing slash removed, and it is taken even
// when the tree does not show it. A relative name, a missing folder or a file keeps the dialog
// open and shows exactly the warning the scripted prompts expect.
TEST_F(FolderDialog, TakesATypedPathOrSaysWhatIsWrongWithIt) {
    shelltest::touch(env_.home() / "photo.jpg");
    fs::create_directories(env_.home() / ".hidden" / "deep");
    const std::string home = env_.home().string();
    const std::string pictures = this->pictures();
    const struct {
        std::string typed;
        std::string chosen; // "" : refused with message
        std::string message;
    } cases[] = {
        {"~/Pictures/Summer", pictures + "/Summer", ""},
        {" " + pictures + "/./Summer/ ", pictures + "/Summer", ""},
        {"~/.hidden/deep", home + "/.hidden/deep", ""}, // not in the tree: taken all the same
        {"Pictures", "",
         "Please type the full path of a folder, beginning with / or ~/ (such as ~/Pictures)."},
        {"~/Missing", "", "The folder \"" + home + "/Missing\" does not exist."},
        {"~/photo.jpg", "", "\"" + home + "/photo.jpg\" is not a folder."},
    };
    for (const auto& c : cases) {
        // New scripted prompts for each row, so done() checks only that row's warning.
        platform::ScriptedPrompts prompts;
        if (!c.message.empty())
            prompts.expectMessage(platform::MsgKind::Warning, c.message);
        TFolderDialog dialog(prompts, &owner_);
        bool stayedOpen = false;
        bool okEnabled = false;
        qttest::whenModal(&owner_, [&](QDialog& d) {
            TShellTree* tree = control<TShellTree>(d, "tvFolders");
            tree->setCurrentItem(tree->RootNode()->Child(2)); // Computer: OK off until typing
            auto* edit = control<QLineEdit>(d, "edtPath");
            edit->setFocus();
            edit->selectAll();
            // A key event with code 0 and text inserts the whole string, replacing the selected
            // text.
            QKeyEvent type(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromStdString(c.typed));
            QApplication::sendEvent(edit, &type);
            okEnabled = control<QPushButton>(d, "btnOK")->isEnabled();
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(edit, &enter);
            stayedOpen = d.isVisible();
            if (stayedOpen)
                d.reject();
        });
        EXPECT_EQ(dialog.Execute(), !c.chosen.empty()) << c.typed;
        // Typing turns OK on even with Computer selected.
        EXPECT_TRUE(okEnabled) << c.typed;
        EXPECT_EQ(dialog.Directory(), c.chosen) << c.typed;
        EXPECT_EQ(stayedOpen, c.chosen.empty()) << c.typed;
        EXPECT_TRUE(prompts.done()) << c.typed;
    }
}

// The dialog shows a copy of the template check box with the same object name and text. While
// open, CustomButton() gives the copy; afterwards it gives the template. A click on the copy
// reaches the template's clicked handler once, and the copy's checked state is on the template
// after OK. The copy is disabled while Computer is selected.
TEST_F(FolderDialog, CopiesTheCustomButton) {
    QCheckBox templateBox("Create a sub-folder", &owner_);
    templateBox.setObjectName("chkSub");
    int clicks = 0;
    QObject::connect(&templateBox, &QCheckBox::clicked, [&] { ++clicks; });
    TFolderDialog dialog(prompts_, &owner_);
    dialog.setCustomButton(&templateBox);
    dialog.setDirectory(pictures());
    bool enabledOnComputer = true;
    qttest::whenModal(&owner_, [&](QDialog& d) {
        auto* copy = control<QCheckBox>(d, "chkSub");
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(dialog.CustomButton(), copy);
        EXPECT_EQ(copy->text(), "Create a sub-folder");
        copy->click();
        TShellTree* tree = control<TShellTree>(d, "tvFolders");
        tree->setCurrentItem(tree->RootNode()->Child(2)); // Computer, after Home and Pictures
        enabledOnComputer = copy->isEnabled();
        tree->setPath(pictures());
        control<QPushButton>(d, "btnOK")->click();
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(enabledOnComputer);
    EXPECT_TRUE(templateBox.isChecked());
    EXPECT_EQ(dialog.CustomButton(), &templateBox);
}

} // namespace
