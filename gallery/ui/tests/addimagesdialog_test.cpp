/*
 * Drives the add-images dialog with synthesized Qt events and checks the results. The fixture
 * builds the dialog over the small test site with its fake editor and scripted prompts, points the
 * source tree at the photos folder, which gives three thumbnails, and records drags instead of
 * running them. Helpers send mouse presses and releases at cell centres, and key press and release
 * pairs, straight to the grid's viewport or a widget. Tests then compare the editor's recorded
 * copy calls, the target list, captions and label texts, and use script_.done() to confirm that
 * every scripted prompt was asked.
 */
#include "gallery/ui/addimagesdialog.h"

#include "components/dropsource.h"
#include "components/messageprompts.h"
#include "components/shelltree.h"
#include "components/urilist.h"
#include "gallery/core/tests/fakeaddimageshost.h"
#include "gallery/ui/qthumbgrid.h"
#include "testing/qttest.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::TdlgAddImages;
using gallery::TQThumbGrid;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;
using qttest::control;
using testing_support::Calls;

std::string text(const QLabel* label) {
    return label->text().toStdString();
}

// The dialog over the small test site, shown, browsing the site's photos.
class AddImagesDialog : public ::testing::Test, protected testing_support::AddImagesSite {
protected:
    void SetUp() override {
        dialog_ = std::make_unique<TdlgAddImages>(editor_, script_);
        // A drag is recorded as the drop source's file list, so tests can check what would be
        // dragged without a real drag starting.
        dialog_->runDrag = [this] { drags_.push_back(dialog_->dropSource().Files); };
        dialog_->show();
        grid_ = control<TQThumbGrid>(*dialog_, "ThumbGrid");
        copy_ = control<QPushButton>(*dialog_, "btncopy2site");
        box_ = control<QListWidget>(*dialog_, "FileBox");
        control<components::TShellTree>(*dialog_, "dirSource")->setPath(data_ / "photos");
        // Every test indexes thumbnails 0 to 2, so SetUp stops here if the photos folder did not
        // load exactly three.
        ASSERT_EQ(grid_->ItemCount(), 3);
    }

    void mouse(QEvent::Type type, QPoint point, Qt::MouseButton button,
               Qt::KeyboardModifiers keys = Qt::NoModifier) {
        // A release reports no buttons still held. Press, move and double-click report the button
        // itself as held, as Qt does for real input.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        // The global position is mapped from the viewport point, so handlers that read either
        // coordinate see the same spot.
        QMouseEvent event(type, QPointF(point), QPointF(grid_->viewport()->mapToGlobal(point)),
                          button, held, keys);
        QApplication::sendEvent(grid_->viewport(), &event);
    }
    // Aiming at the centre of the cell keeps clicks on the item whatever size the grid gives its
    // cells.
    QPoint cell(int item) const { return grid_->CellRect(item).center(); }
    void click(int item, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        mouse(QEvent::MouseButtonPress, cell(item), Qt::LeftButton, keys);
        mouse(QEvent::MouseButtonRelease, cell(item), Qt::LeftButton, keys);
    }
    void key(QWidget* widget, int code, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, code, keys);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, code, keys);
        QApplication::sendEvent(widget, &release);
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (int i = 0; i < box_->count(); ++i)
            names.push_back(box_->item(i)->text().toStdString());
        return names;
    }

    std::unique_ptr<TdlgAddImages> dialog_;
    TQThumbGrid* grid_ = nullptr;
    QPushButton* copy_ = nullptr;
    QListWidget* box_ = nullptr;
    std::vector<std::vector<std::string>> drags_;
};

TEST_F(AddImagesDialog, ShowsTheEditorsSiteAndRotation) {
    EXPECT_EQ(dialog_->windowTitle(), "Add Images to Current Rotation");
    EXPECT_EQ(control<QLineEdit>(*dialog_, "edtsitename")->text(), "Holiday");
    EXPECT_EQ(control<QComboBox>(*dialog_, "cmbrotation")->currentText(), "Rotation 1");
    EXPECT_EQ(control<QLineEdit>(*dialog_, "edtrotationdirectory")->text().toStdString(),
              editor_.folder);
    EXPECT_EQ(listed(), std::vector<std::string>{"old.jpg"});
    EXPECT_EQ(text(control<QLabel>(*dialog_, "lblfilecount")), "1 Images");

    // The captions follow UseRotations only when the dialog is shown, so it is hidden and shown
    // again around each change of the option.
    for (bool rotations : {false, true}) {
        dialog_->hide();
        editor_.store().options().UseRotations = rotations;
        dialog_->show();
        EXPECT_EQ(dialog_->windowTitle(),
                  rotations ? "Add Images to Current Rotation" : "Add Images to Current Site");
        EXPECT_EQ(control<QGroupBox>(*dialog_, "grpRotations")->title(),
                  rotations ? "Rotations" : "Site");
        EXPECT_EQ(text(control<QLabel>(*dialog_, "Label3")), rotations ? "Rotation:" : "Version:");
        EXPECT_EQ(text(control<QLabel>(*dialog_, "Label5")),
                  rotations ? "This Rotation contains the following images:"
                            : "This Site contains the following images:");
    }
}

// Each case first plain-clicks item 0, which resets the selection. Ctrl-clicking 0 again leaves
// nothing selected, so the button is disabled with the countless caption. With no extra clicks one
// item is selected; Ctrl-clicking 1 and 2 makes three.
TEST_F(AddImagesDialog, CopyButtonFollowsTheGridSelection) {
    struct Case {
        std::vector<int> ctrlClicks; // after a plain click on the first photo
        bool enabled;
        std::string caption;
    };
    const Case cases[] = {
        {{0}, false, "Copy to current Rotation"},
        {{}, true, "Copy this image to the current Rotation"},
        {{1, 2}, true, "Copy these 3 images to the current Rotation"},
    };
    for (const Case& c : cases) {
        click(0);
        for (int item : c.ctrlClicks)
            click(item, Qt::ControlModifier);
        EXPECT_EQ(copy_->isEnabled(), c.enabled) << c.caption;
        EXPECT_EQ(copy_->text().toStdString(), c.caption);
    }
}

// The selection is built in the order 2, 0, 1, but the copies run a.jpg then b.png. The editor
// refuses b.png, so the copy stops there and c.gif is never attempted.
TEST_F(AddImagesDialog, CopiesTheSelectionInGridOrderUntilRefused) {
    click(2);
    click(0, Qt::ControlModifier);
    click(1, Qt::ControlModifier);
    editor_.refused = {"b.png"};
    copy_->click();
    EXPECT_EQ(editor_.calls,
              (Calls{{photos("a.jpg"), target("a.jpg")}, {photos("b.png"), target("b.png")}}));
}

// While b.png is being added, a parentless yes/no box opens. The zero-delay timer runs inside that
// box's event loop: it records the box's parent and whether that parent is visible, then clicks
// Yes so the copy can go on to the third file.
TEST_F(AddImagesDialog, AQuestionDuringACopyBelongsToTheProgressBoxShownBeneathIt) {
    components::MessageBoxPrompts boxes; // as the program makes them: without a parent
    QString owner;
    bool ownerShown = false;
    editor_.onAdd = [&](const std::string& name) {
        if (name != "b.png")
            return;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            owner = box->parentWidget() ? box->parentWidget()->objectName() : "";
            ownerShown = box->parentWidget() && box->parentWidget()->isVisible();
            box->button(QMessageBox::Yes)->click();
        });
        boxes.yesNo("The file, b.png, could not be read.  Go on?");
    };
    click(0);
    click(1, Qt::ControlModifier);
    click(2, Qt::ControlModifier);
    copy_->click();
    EXPECT_EQ(owner, "dlgAddProgress");
    EXPECT_TRUE(ownerShown) << "the progress box is up before any question";
    EXPECT_EQ(editor_.calls.size(), 3u);
}

// This is the full sequence a real double-click delivers. Exactly one copy call is expected, so
// the plain press and release before it must not copy.
TEST_F(AddImagesDialog, DoubleClickCopiesThePhoto) {
    mouse(QEvent::MouseButtonPress, cell(1), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, cell(1), Qt::LeftButton);
    mouse(QEvent::MouseButtonDblClick, cell(1), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, cell(1), Qt::LeftButton);
    EXPECT_EQ(editor_.calls, (Calls{{photos("b.png"), target("b.png")}}));
}

TEST_F(AddImagesDialog, KeyboardSelectsAndCopies) {
    // End selects the last thumbnail, c.gif. Space on the button presses it, so the copy runs
    // without a mouse.
    key(grid_, Qt::Key_End);
    EXPECT_EQ(copy_->text().toStdString(), "Copy this image to the current Rotation");
    key(copy_, Qt::Key_Space);
    EXPECT_EQ(editor_.calls, (Calls{{photos("c.gif"), target("c.gif")}}));

    // Ctrl+A selects every thumbnail.
    editor_.calls.clear();
    key(grid_, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(copy_->text().toStdString(), "Copy these 3 images to the current Rotation");
    copy_->click();
    EXPECT_EQ(editor_.calls.size(), 3u);
}

// Nine pixels in either axis starts no drag, while ten in any direction does, with the right
// button too. Ctrl or Shift held on the move suppresses the drag, even past the threshold. Only
// the move event carries the modifiers.
TEST_F(AddImagesDialog, DragStartsAfterTenPixelsWithoutModifiers) {
    struct Case {
        QPoint moved;
        Qt::MouseButton button;
        Qt::KeyboardModifiers keys;
        bool drags;
    };
    const Case cases[] = {
        {{9, 0}, Qt::LeftButton, Qt::NoModifier, false},
        {{0, -9}, Qt::LeftButton, Qt::NoModifier, false},
        {{10, 0}, Qt::LeftButton, Qt::NoModifier, true},
        {{0, 10}, Qt::RightButton, Qt::NoModifier, true},
        {{-10, 0}, Qt::LeftButton, Qt::NoModifier, true},
        {{10, 10}, Qt::LeftButton, Qt::ControlModifier, false},
        {{0, 10}, Qt::LeftButton, Qt::ShiftModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.moved.x()) + "," + std::to_string(c.moved.y()));
        drags_.clear();
        const QPoint from = cell(1);
        mouse(QEvent::MouseButtonPress, from, c.button);
        mouse(QEvent::MouseMove, from + c.moved, c.button, c.keys);
        mouse(QEvent::MouseButtonRelease, from + c.moved, c.button);
        if (c.drags)
            EXPECT_EQ(drags_, std::vector<std::vector<std::string>>{{photos("b.png")}});
        else
            EXPECT_TRUE(drags_.empty());
    }
    // Released, a move with the button held again starts nothing without a new press.
    drags_.clear();
    // The button state on the move says Left is held, but no press came since the last release, so
    // no drag may begin.
    mouse(QEvent::MouseMove, cell(1) + QPoint(20, 0), Qt::LeftButton);
    EXPECT_TRUE(drags_.empty());
}

// The list of three files starts with c.gif, which is copied. The second file is already in the
// target folder and raises the same-folder error, and a.jpg after it never reaches the editor.
TEST_F(AddImagesDialog, DropOnTheTargetListAddsThroughTheEditor) {
    const std::unique_ptr<QMimeData> data(
        components::fileListMimeData({photos("c.gif"), target("old.jpg"), photos("a.jpg")}));
    script_.expectMessage(MsgKind::Error, gallery::kSameFolderMessage);
    const QPoint point = box_->viewport()->rect().center();
    // Enter, move and drop are sent in the order a real drag delivers them to the list's viewport.
    QDragEnterEvent enter(point, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box_->viewport(), &enter);
    QDragMoveEvent move(point, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box_->viewport(), &move);
    QDropEvent drop(QPointF(point), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box_->viewport(), &drop);
    EXPECT_EQ(editor_.calls, (Calls{{photos("c.gif"), target("c.gif")}}));
    EXPECT_TRUE(script_.done());
}

TEST_F(AddImagesDialog, DeleteKeyRemovesATargetImageAfterAsking) {
    box_->setCurrentRow(0);
    // Answering Yes to the delete question must remove the file from disk, from the list and from
    // the image count.
    script_.expectQuestion(gallery::deleteFileQuestion("old.jpg"), Answer::Yes);
    key(box_, Qt::Key_Delete);
    EXPECT_FALSE(fs::exists(target("old.jpg")));
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(text(control<QLabel>(*dialog_, "lblfilecount")), "0 Images");
    EXPECT_TRUE(script_.done());
}

// Rotation 2's folder does not exist yet, so choosing it warns and leaves both the chooser and the
// folder field on the current rotation. Once a file makes the folder exist, the same choice
// switches and lists that file.
TEST_F(AddImagesDialog, RotationChooserKeepsTheTargetWhenTheFolderIsMissing) {
    auto* rotations = control<QComboBox>(*dialog_, "cmbrotation");
    auto* folder = control<QLineEdit>(*dialog_, "edtrotationdirectory");
    script_.expectMessage(MsgKind::Warning,
                          gallery::missingFolderStatus(data_ / "site/Rotation_2"));
    rotations->setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
    // signal is raised by hand.
    emit rotations->activated(1);
    EXPECT_EQ(rotations->currentIndex(), 0);
    EXPECT_EQ(folder->text().toStdString(), editor_.folder);

    testing_support::writeFile(data_ / "site/Rotation_2/new.gif");
    rotations->setCurrentIndex(1);
    emit rotations->activated(1);
    EXPECT_EQ(folder->text().toStdString(), data_ / "site/Rotation_2");
    EXPECT_EQ(listed(), std::vector<std::string>{"new.gif"});
    EXPECT_TRUE(script_.done());
}

TEST_F(AddImagesDialog, SplitterKeepsTheRightPanelsWidth) {
    // Pending layout events are processed first, so the widths measured below are the settled
    // ones.
    QApplication::processEvents();
    auto* splitter = control<QSplitter>(*dialog_, "splMain");
    QWidget* right = splitter->widget(1);
    const int rightWidth = right->width();
    const int dialogWidth = dialog_->width();
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint grip = handle->rect().center();
    // Pressing on the grip and then moving 60 pixels left drags the splitter handle. The right
    // panel must keep its width while the dialog narrows by exactly 60.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseMove}) {
        const QPoint at = type == QEvent::MouseMove ? grip - QPoint(60, 0) : grip;
        QMouseEvent event(type, QPointF(at), QPointF(handle->mapToGlobal(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    }
    QApplication::processEvents();
    EXPECT_EQ(right->width(), rightWidth);
    EXPECT_EQ(dialog_->width(), dialogWidth - 60);
}

TEST_F(AddImagesDialog, Screenshot) {
    // For a person to look at: GALVORA_SCREENSHOTS=folder, under a real X server.
    const char* folder = std::getenv("GALVORA_SCREENSHOTS");
    // Without GALVORA_SCREENSHOTS the test is skipped. An optional GALVORA_SCREENSHOT_PHOTOS
    // folder replaces the test photos.
    if (!folder)
        GTEST_SKIP();
    const char* photos = std::getenv("GALVORA_SCREENSHOT_PHOTOS");
    if (photos)
        control<components::TShellTree>(*dialog_, "dirSource")->setPath(photos);
    click(0);
    click(2, Qt::ControlModifier);
    dialog_->grab(); // asks for the thumbnails on screen
    // The first grab paints the grid, which is what requests the thumbnails. The saved grab waits
    // until none are pending, so it shows pictures rather than empty tiles.
    qttest::waitFor([this] { return !grid_->ThumbnailsPending(); });
    dialog_->grab().save(QString("%1/addimages.png").arg(folder));
}

} // namespace
