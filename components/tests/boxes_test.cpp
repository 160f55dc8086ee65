// Message boxes keep their captions whole; long names and paths are cut with "…" and shown
// whole in a tooltip.

#include "components/elidedlabel.h"
#include "components/messageprompts.h"
#include "testing/qttest.h"

#include <QFontMetrics>
#include <QMessageBox>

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
