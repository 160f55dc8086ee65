/*
 * Tests the HTML Compliance dialog. TestCompliancy loads a template file and fills the dialog with
 * which tokens were found, the files the page references and warnings about them, and it also sets
 * the given template flags. OK asks first when warnings exist. Each test writes its files into a
 * folder of its own.
 */
#include "gallery/ui/compliancedialog.h"

#include "platform/scriptedprompts.h"
#include "testing/qttest.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::TdlgStyle;
using gallery::TTemplateFlags;
using platform::Answer;
using platform::ScriptedPrompts;
using qttest::control;

class ComplianceDialog : public ::testing::Test {
protected:
    // The process id and the test name keep tests in separate folders.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("compliance_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Writes text to a file in the test folder and returns its full path.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }
    void clickOk(TdlgStyle& dialog) { control<QPushButton>(dialog, "btnOK")->click(); }

    fs::path dir_;
    ScriptedPrompts prompts_;
    std::vector<int> help_;
    TTemplateFlags flags_;
};

// The page has the content and footer tokens but not the index or header ones. It references three
// files, of which Logo.GIF alone is absent, so it alone is warned about.
TEST_F(ComplianceDialog, ShowsTokensFilesAndWarnings) {
    const std::string file =
        write("page.html", "<link rel=\"stylesheet\" href=\"css/site.css\"><img src=\"Logo.GIF\">"
                           "<img src=\"Here.gif\">***CONTENT*** ***FOOTER***");
    write("Here.gif", "x");
    fs::create_directories(dir_ / "css");
    write("css/site.css", "body {}");
    TdlgStyle dialog(prompts_, nullptr);
    EXPECT_TRUE(dialog.TestCompliancy(file, true, flags_));
    EXPECT_EQ(dialog.windowTitle(), "HTML Compliance");
    EXPECT_EQ(control<QLineEdit>(dialog, "edtFile")->text().toStdString(), file);
    EXPECT_EQ(control<QLabel>(dialog, "lblContent")->text(), "- Found");
    EXPECT_EQ(control<QLabel>(dialog, "lblIndex")->text(), "- NOT FOUND!");
    EXPECT_EQ(control<QLabel>(dialog, "lblHeader")->text(), "- NOT FOUND!");
    EXPECT_EQ(control<QLabel>(dialog, "lblFooter")->text(), "- Found");
    EXPECT_EQ(control<QLabel>(dialog, "lblInfo")->text(),
              "(This text indicates where the Thumbnail grid should be inserted)");
    EXPECT_EQ(control<QPlainTextEdit>(dialog, "memFiles")->toPlainText(),
              "Logo.GIF\nHere.gif\ncss/site.css");
    EXPECT_EQ(control<QPlainTextEdit>(dialog, "memWarnings")->toPlainText().toStdString(),
              "* The file, Logo.GIF, could not be located in the folder, " + dir_.string() + "/");
    EXPECT_TRUE(flags_.Thumbnail.Content);
    EXPECT_TRUE(flags_.Thumbnail.Footer);

    // The warning, longer than the box is wide, is wrapped rather than cut at its edge.
    dialog.show();
    QApplication::processEvents();
    auto* warnings = control<QPlainTextEdit>(dialog, "memWarnings");
    // Asserts first that the text is wider than the box, so a scroll range of 0 can only mean the
    // text was wrapped.
    ASSERT_GT(warnings->fontMetrics().horizontalAdvance(warnings->toPlainText()),
              warnings->viewport()->width());
    EXPECT_EQ(warnings->horizontalScrollBar()->maximum(), 0);
}

// With no token in the page, No to the question keeps the dialog open and Yes accepts it.
TEST_F(ComplianceDialog, OkWithWarningsAsksFirstAndNoKeepsTheDialogOpen) {
    const std::string file = write("page.html", "no token here");
    TdlgStyle dialog(prompts_, nullptr);
    EXPECT_FALSE(dialog.TestCompliancy(file, false, flags_));
    dialog.show();
    prompts_.expectQuestion(TdlgStyle::WarningsQuestion, Answer::No);
    clickOk(dialog);
    EXPECT_TRUE(dialog.isVisible());
    prompts_.expectQuestion(TdlgStyle::WarningsQuestion, Answer::Yes);
    clickOk(dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(prompts_.done());
}

TEST_F(ComplianceDialog, OkWithoutWarningsClosesAndHelpOpensItsContext) {
    const std::string file = write("page.html", "***CONTENT***");
    // The help callback records each context number it is given.
    TdlgStyle dialog(prompts_, [this](int context) { help_.push_back(context); });
    EXPECT_TRUE(dialog.TestCompliancy(file, true, flags_));
    dialog.show();
    control<QPushButton>(dialog, "btnHelp")->click();
    EXPECT_EQ(help_, std::vector<int>{56});
    clickOk(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // With no warnings OK closes without a single prompt.
    EXPECT_TRUE(prompts_.shown().empty());
}

TEST_F(ComplianceDialog, CancelRejects) {
    TdlgStyle dialog(prompts_, nullptr);
    // A file that does not exist yields the loading error as the only warning.
    dialog.TestCompliancy((dir_ / "missing.html").string(), true, flags_);
    EXPECT_EQ(control<QPlainTextEdit>(dialog, "memWarnings")->toPlainText().toStdString(),
              "* Error encountered loading the HTML file, " + (dir_ / "missing.html").string());
    dialog.show();
    control<QPushButton>(dialog, "btnCancel")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

} // namespace
