/*
 * Tests the log dialog against a real RotationLog with a fixed clock. They check the labels, the
 * wrapped memo text and the button names, and that both button commands see the memo's edited text
 * written back into the log. One test shows the log modally and closes it from a queued callback.
 */
#include "rotator/ui/logdialog.h"

#include "testing/qttest.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A fixed time makes the stamped log lines exact strings in the expectations.
class FixedClock : public rotator::Clock {
public:
    std::string dateTimeText() override { return "2026-12-12 10:11:12"; }
};

struct Dialog {
    // Members are declared so that options and clock exist before the log that takes them, and the
    // log before the dialog that takes it.
    Dialog() : log(options, clock), dialog(log) {}
    QLabel* label() { return dialog.findChild<QLabel*>("Label1"); }
    QPlainTextEdit* memo() { return dialog.findChild<QPlainTextEdit*>("memwarning"); }
    QPushButton* button(const char* name) { return dialog.findChild<QPushButton*>(name); }

    rotator::TRotationOptions options;
    FixedClock clock;
    rotator::RotationLog log;
    TdlgLog dialog;
};

TEST(LogDialog, ShowsTheResultLineAndTheLog) {
    Dialog d;
    d.log.Addwarning("Skipping site, A, which does not have autorotation enabled!",
                     rotator::LogLine::Error);
    d.dialog.prepare("The current site was not updated.  View log for details");
    EXPECT_EQ(d.dialog.windowTitle(), "Rotation Process Log");
    ASSERT_NE(d.label(), nullptr);
    EXPECT_EQ(d.label()->text(), "The current site was not updated.  View log for details");
    EXPECT_TRUE(d.label()->font().bold());
    ASSERT_NE(d.memo(), nullptr);
    // An error line shows as "!", the clock text, " - " and the message.
    EXPECT_EQ(d.memo()->toPlainText(),
              "! 2026-12-12 10:11:12 - Skipping site, A, which does not have autorotation "
              "enabled!");
    // A long line, the reason a rotation was passed over, wraps to be read whole.
    EXPECT_EQ(d.memo()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    ASSERT_NE(d.button("btnEmail"), nullptr);
    EXPECT_EQ(d.button("btnEmail")->text(), "E-mail Log");
    ASSERT_NE(d.button("btnSaveLog"), nullptr);
    EXPECT_EQ(d.button("btnSaveLog")->text(), "Save Log");
}

TEST(LogDialog, SaveLogHandsOverTheEditedText) {
    Dialog d;
    d.log.addPlain("original");
    std::vector<std::string> saved;
    // The first command runs on Save Log, the second on E-mail Log; reading the log here proves
    // the memo's lines were written back before the command ran.
    d.dialog.setCommands([&] { saved = d.log.lines(); }, [] {});
    d.dialog.prepare("");
    d.memo()->setPlainText("edited one\nedited two");
    d.button("btnSaveLog")->click();
    EXPECT_EQ(saved, (std::vector<std::string>{"edited one", "edited two"}));
    EXPECT_EQ(d.log.lines(), saved);
}

TEST(LogDialog, EmailShowsTheLinesTheMailAdded) {
    Dialog d;
    // Copies what a send does to an empty log; the memo then shows the line the command added.
    d.dialog.setCommands([] {},
                         [&] {
                             if (d.log.empty())
                                 d.log.addPlain("No Entries!");
                         });
    d.dialog.prepare("");
    d.button("btnEmail")->click();
    EXPECT_EQ(d.memo()->toPlainText(), "No Entries!");
}

TEST(LogDialog, ModalShowEndsWithCloseAndKeepsEdits) {
    Dialog d;
    d.log.addPlain("line");
    // Queued with zero delay, it runs inside the modal loop that showLog starts, so the edit and
    // the close happen while the dialog is open.
    QTimer::singleShot(0, [&] {
        d.memo()->setPlainText("changed");
        d.button("btnClose")->click();
    });
    d.dialog.showLog("Rotation of All sites is completed with a total of 2 updated!");
    EXPECT_EQ(d.log.lines(), std::vector<std::string>{"changed"});
}

} // namespace
