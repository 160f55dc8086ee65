// Message boxes keep their captions whole; long names and paths are cut with "…" and shown
// whole in a tooltip.

#include "components/elidedlabel.h"
#include "components/messageprompts.h"
#include "testing/qttest.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

namespace {

TEST(MessageBoxes, CaptionIsTheBoxsOwnOrTheProgramNameAndFitsTheBox) {
    QApplication::setApplicationName("Galvora Pro Rotation Site Tool");
    struct Case {
        std::string caption;
        QString title;
    } cases[] = {
        {"", "Galvora Pro Rotation Site Tool"},
        {"JPG Warning", "JPG Warning"},
    };
    for (const Case& c : cases) {
        const auto box = components::MessageBoxPrompts::makeBox(
            platform::MsgKind::Warning, c.caption, "OK?", platform::Buttons::Ok, nullptr);
        EXPECT_EQ(box->windowTitle(), c.title);
        box->show();
        EXPECT_GT(box->width(), box->fontMetrics().horizontalAdvance(c.title) + 100)
            << c.title.toStdString();
    }
}

TEST(MessageBoxes, BelongToTheWindowTheUserIsLookingAt) {
    QWidget main;
    main.resize(400, 300);
    main.show();
    components::MessageBoxPrompts prompts; // no parent, as the programs make it
    QWidget* owner = nullptr;
    bool shownOnTop = false;
    // Answers the next box Yes, noting its owner and whether it was the modal window shown.
    const auto answerNextBox = [&] {
        owner = nullptr;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            owner = box->parentWidget();
            shownOnTop = box->isVisible();
            box->button(QMessageBox::Yes)->click();
        });
    };
    answerNextBox();
    EXPECT_TRUE(prompts.yesNo("Without a progress box?"));
    EXPECT_EQ(owner, &main);
    EXPECT_TRUE(shownOnTop);

    // A progress box over the window: the question is the progress box's, so that the
    // window manager keeps it above the progress box.
    QProgressDialog progress("Adding images...", "Cancel", 0, 13, &main);
    progress.setWindowModality(Qt::WindowModal);
    progress.show();
    progress.setValue(10);
    answerNextBox();
    EXPECT_TRUE(prompts.yesNo("Go on with the other images?"));
    EXPECT_EQ(owner, &progress);
    EXPECT_TRUE(shownOnTop);

    // A parent that is hidden owns nothing; the visible window does.
    progress.hide();
    QWidget hidden;
    prompts.setParent(&hidden);
    answerNextBox();
    EXPECT_TRUE(prompts.yesNo("After the progress box?"));
    EXPECT_EQ(owner, &main);
}

TEST(ElidedLabel, CutsInTheMiddleAndShowsAllInTheTooltip) {
    QWidget window;
    auto* label = new components::TElidedLabel(&window);
    const QString path = "/home/someone/Pictures/Holidays/2026/A very long folder name/live";
    label->setFullText(path);
    EXPECT_EQ(label->text(), path) << "whole until it is laid out";
    label->setGeometry(0, 0, 120, 20);
    window.show();
    EXPECT_TRUE(label->text().contains(QChar(0x2026)));
    EXPECT_TRUE(label->text().startsWith("/home"));
    EXPECT_TRUE(label->text().endsWith("live"));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), 120);
    EXPECT_EQ(label->toolTip(), path);
    label->resize(2000, 20);
    EXPECT_EQ(label->text(), path);
}

} // namespace
