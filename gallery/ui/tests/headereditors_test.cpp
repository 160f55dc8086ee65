/*
 * Drives the single header or footer dialog, the dialog for a list of headers or footers, and the
 * HTML editor through their widgets, looked up by name. Scripted prompts and fake desktop and file
 * dialogs stand in for the user and the system. The Editors fixture gives each test a fresh
 * temporary data folder and fresh fakes, which services() bundles into the HtmlEditorServices each
 * dialog here takes; TearDown fails the test if a scripted prompt was never shown. A nested modal
 * dialog is answered by a whenModal callback registered before the click that opens it. One test
 * runs the site builder on a list the dialog saved, and the printing test reads the PDF back with
 * poppler's tools.
 */
#include "gallery/ui/headerfooterdialog.h"
#include "gallery/ui/newheaderfooterdialog.h"
#include "gallery/ui/richedit.h"

#include "components/helpviewer.h"
#include "platform/fileops.h"
#include "platform/scriptedprompts.h"
#include "testing/qttest.h"
#include "testing/tempdir.h"

#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextCursor>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::TdlgHeaderFooter;
using gallery::TdlgNewHeaderFooter;
using gallery::TfrmRichEdit;
using platform::Answer;
using platform::MsgKind;
using qttest::control;
using Lines = std::vector<std::string>;

class FakeDesktop : public gallery::DesktopServices {
public:
    // Every URL is recorded, even when opens is false, so tests can count preview attempts that
    // reached the desktop as well as ones that succeeded.
    bool openUrl(const std::string& url, const components::OpenFailed&) override {
        urls.push_back(url);
        return opens;
    }
    bool startProgram(const std::string&) override { return false; }
    void showHelp(int) override {}

    // When false, openUrl reports failure, which the preview test uses to reach the
    // browser-not-started warning.
    bool opens = true;
    std::vector<std::string> urls;
};

class FakeDialogs : public gallery::CommonDialogs {
public:
    // Records the title and filter of each call, then returns opened; leaving opened unset acts as
    // a cancelled dialog.
    std::optional<OpenedFile> openFile(QWidget*, const QString& title, const QString& filter,
                                       const std::string&, bool) override {
        titles.push_back(title);
        filters.push_back(filter);
        return opened;
    }
    // Shares the titles and filters vectors with openFile, so a test sees open and save calls in
    // the order they were made.
    std::optional<std::string> saveFile(QWidget*, const QString& title, const QString& filter,
                                        const std::string&) override {
        titles.push_back(title);
        filters.push_back(filter);
        return saved;
    }
    // Sends the print job to a PDF file at pdf, so the printing test can read back what was
    // printed instead of using a real printer.
    bool choosePrinter(QWidget*, QPrinter& printer) override {
        if (pdf.empty())
            return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        return true;
    }

    std::optional<OpenedFile> opened;
    std::optional<std::string> saved;
    std::string pdf; // empty: the print dialog is cancelled
    std::vector<QString> titles;
    std::vector<QString> filters;
};

// A fresh data folder and fake services for each test.
class Editors : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in the array in place, which is why the pattern is a writable
    // char array. The trailing slash on data_ lets tests append bare file names. An ASSERT in
    // SetUp stops the test before its body runs.
    void SetUp() override {
        char pattern[] = "/tmp/headereditors_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data_ = std::string(pattern) + "/";
    }
    // The error_code overload keeps cleanup from throwing. The prompts check runs after every
    // test, so an expected question or message that never appeared fails the test even if the test
    // never checked for it.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(data_, ec);
        EXPECT_TRUE(prompts_.done()) << "a scripted prompt was not shown";
    }
    // The help callback only records the context number, so tests compare helps_ against the help
    // contexts they expect to be asked for.
    gallery::HtmlEditorServices services() {
        return {prompts_, desktop_, dialogs_, [this](int context) { helps_.push_back(context); },
                data_};
    }
    // Binary mode keeps the bytes exactly as given, including the CRLF line ends some tests depend
    // on. Returns the full path so a test can hand it straight to a dialog.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(data_ + name, std::ios::binary) << bytes;
        return data_ + name;
    }

    std::string data_;
    platform::ScriptedPrompts prompts_;
    FakeDesktop desktop_;
    FakeDialogs dialogs_;
    std::vector<int> helps_;
};

// --- one header or footer --------------------------------------------------------------

std::string text(QWidget& parent, const char* name) {
    return control<QLineEdit>(parent, name)->text().toStdString();
}
void setText(QWidget& parent, const char* name, const std::string& value) {
    control<QLineEdit>(parent, name)->setText(QString::fromStdString(value));
}
// Going through QAbstractButton lets one helper click push, radio and tool buttons alike.
void click(QWidget& parent, const char* name) {
    control<QAbstractButton>(parent, name)->click();
}

// The ways to leave a dialog without OK: Escape, its Cancel button and the window's close
// button.
struct WayToLeave {
    const char* name;
    std::function<void(QDialog&)> leave;
};
// cancelButton is captured as a pointer. Callers pass string literals, which live for the whole
// program, so the lambdas can run after this function returns. The tests run each of their checks
// once for every entry.
std::vector<WayToLeave> waysToLeave(const char* cancelButton) {
    return {{"Escape",
             [](QDialog& dialog) {
                 // The key is sent to the dialog itself, not to a child widget, so it reaches the
                 // dialog's own Escape handling.
                 QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                 QApplication::sendEvent(&dialog, &key);
             }},
            {"Cancel", [cancelButton](QDialog& dialog) { click(dialog, cancelButton); }},
            {"close", [](QDialog& dialog) { dialog.close(); }}};
}

TEST_F(Editors, NewHeaderFooterShowsItsKindAndStartsWithPureHtml) {
    // Both kinds run in one test so the help check at the end can count one request per pass.
    for (const bool isHeader : {true, false}) {
        TdlgNewHeaderFooter dialog(services());
        dialog.setHeader(isHeader);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), isHeader ? "Edit Header" : "Edit Footer");
        const QString explanation = control<QLabel>(dialog, "lblexplanation")->text();
        EXPECT_TRUE(explanation.startsWith(isHeader ? "The Header is a small piece of HTML that "
                                                      "is placed at the top of each created page."
                                                    : "The Footer is a small piece of HTML that "
                                                      "is placed at the bottom of each created "
                                                      "page."));
        EXPECT_TRUE(explanation.endsWith(isHeader ? "***HEADER***, in your HTML page."
                                                  : "***FOOTER***, in your HTML page."));
        // The kind is set by setHeader, so the check box that would show it stays hidden.
        EXPECT_FALSE(control<QCheckBox>(dialog, "chkisheader")->isVisible());
        EXPECT_TRUE(control<QRadioButton>(dialog, "rdbRawHTML")->isChecked());
        EXPECT_EQ(text(dialog, "edtimagelink"), "http://");
        EXPECT_EQ(text(dialog, "edttextlink"), "http://");
        EXPECT_EQ(control<QSpinBox>(dialog, "spnborderwidth")->value(), 0);

        // Each choice enables its own fields only.
        struct Choice {
            const char* radio;
            bool raw, image, text;
        };
        // Going through raw, image and text in turn checks that each choice enables its own fields
        // and also turns the others off again.
        for (const Choice& c : {Choice{"rdbimagelink", false, true, false},
                                Choice{"rdbtextlink", false, false, true},
                                Choice{"rdbRawHTML", true, false, false}}) {
            click(dialog, c.radio);
            EXPECT_EQ(control<QWidget>(dialog, "edtRawHTML")->isEnabled(), c.raw) << c.radio;
            EXPECT_EQ(control<QWidget>(dialog, "btnEditHTML")->isEnabled(), c.raw) << c.radio;
            for (const char* name : {"edtimageurl", "edtimagelink", "edtalttext", "spnborderwidth"})
                EXPECT_EQ(control<QWidget>(dialog, name)->isEnabled(), c.image) << name;
            for (const char* name : {"edttext", "edttextlink"})
                EXPECT_EQ(control<QWidget>(dialog, name)->isEnabled(), c.text) << name;
        }
        // After the loop, helps_ must hold context 29 exactly twice, once for each kind.
        click(dialog, "BitBtn3");
    }
    EXPECT_EQ(helps_, (std::vector<int>{29, 29}));
}

// Refused cases must show the named information message and leave the dialog open. Accepted ones
// close it, and the HTML they produce shows the encoding rules: surrounding blanks are trimmed
// from the image location, quotes inside attributes become &quot;, and every bar becomes &#124;,
// because a bare bar separates lines in the stored form.
TEST_F(Editors, NewHeaderFooterRefusesMissingEntriesAndBuildsTheHtml) {
    struct Case {
        const char* name;
        const char* radio;
        std::vector<std::pair<const char*, std::string>> fields;
        int border;
        const char* refusal; // nullptr: accepted
        std::string html;
    };
    // Worked example from the image with everything case: the image b.gif, link x.html, alt text
    // say "hi" and border 3 produce an A element around an img element with ALT="say
    // &quot;hi&quot;" and BORDER=3.
    const std::vector<Case> cases = {
        {"empty html", "rdbRawHTML", {}, 0, TdlgNewHeaderFooter::NoHtml, ""},
        {"blank html", "rdbRawHTML", {{"edtRawHTML", " \t "}}, 0, TdlgNewHeaderFooter::NoHtml, ""},
        {"typed html",
         "rdbRawHTML",
         {{"edtRawHTML", "<b>hi</b>|there"}},
         0,
         nullptr,
         "<b>hi</b>&#124;there"},
        {"image without location",
         "rdbimagelink",
         {{"edtimageurl", "   "}},
         0,
         TdlgNewHeaderFooter::NoImage,
         ""},
        {"bare image",
         "rdbimagelink",
         {{"edtimageurl", " logo.gif "}, {"edtimagelink", ""}},
         0,
         nullptr,
         "<img SRC=\"logo.gif\" BORDER=0>"},
        {"image with everything",
         "rdbimagelink",
         {{"edtimageurl", "b.gif"}, {"edtimagelink", "x.html"}, {"edtalttext", "say \"hi\""}},
         3,
         nullptr,
         "<A HREF=\"x.html\"><img SRC=\"b.gif\" ALT=\"say &quot;hi&quot;\" BORDER=3></A>"},
        {"image with bars",
         "rdbimagelink",
         {{"edtimageurl", "b|c.gif"}, {"edtimagelink", "x.html?a|b"}, {"edtalttext", "a | b"}},
         0,
         nullptr,
         "<A HREF=\"x.html?a&#124;b\"><img SRC=\"b&#124;c.gif\" ALT=\"a &#124; b\" BORDER=0></A>"},
        {"text without text", "rdbtextlink", {}, 0, TdlgNewHeaderFooter::NoText, ""},
        {"blank text", "rdbtextlink", {{"edttext", "   "}}, 0, TdlgNewHeaderFooter::NoText, ""},
        {"text link",
         "rdbtextlink",
         {{"edttext", "Home"}, {"edttextlink", "index.html"}},
         0,
         nullptr,
         "<A HREF=\"index.html\">Home</A>"},
        {"plain text",
         "rdbtextlink",
         {{"edttext", "Home"}, {"edttextlink", ""}},
         0,
         nullptr,
         "Home"},
        {"untouched link preset", "rdbtextlink", {{"edttext", "Home"}}, 0, nullptr, "Home"},
        {"text link with bars",
         "rdbtextlink",
         {{"edttext", "Home | About"}, {"edttextlink", "?a|b"}},
         0,
         nullptr,
         "<A HREF=\"?a&#124;b\">Home &#124; About</A>"},
    };
    for (const Case& c : cases) {
        TdlgNewHeaderFooter dialog(services());
        dialog.show();
        click(dialog, c.radio);
        for (const auto& [field, value] : c.fields)
            setText(dialog, field, value);
        control<QSpinBox>(dialog, "spnborderwidth")->setValue(c.border);
        // The expectation is queued before the click because the message is shown while the click
        // is being handled.
        if (c.refusal)
            prompts_.expectMessage(MsgKind::Information, c.refusal);
        click(dialog, "BitBtn1");
        EXPECT_TRUE(prompts_.done()) << c.name;
        // The dialog stays open exactly when a refusal was expected.
        EXPECT_EQ(dialog.isVisible(), c.refusal != nullptr) << c.name;
        if (!c.refusal) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name;
            EXPECT_EQ(dialog.html(), c.html) << c.name;
        }
    }
}

// In the stored field, a bare bar separates lines and &#124; stands for a bar typed inside a line.
// The editor shows the lines with bars decoded. OK stores them back, dropping a trailing empty
// line and keeping empty lines in the middle. For example, a\nb\n\nc\n becomes a|b||c, and one|
// opens as the single line one.
TEST_F(Editors, EditOpensTheLinesInTheEditorAndCancelKeepsTheField) {
    struct Case {
        const char* name;
        std::string field;
        Lines editorLines;
        std::string typed; // replaces the editor's text when not empty
        bool accept;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"unchanged", "line1|line2", {"line1", "line2"}, "", true, "line1|line2"},
        {"edited", "line1|line2", {"line1", "line2"}, "a\nb\n\nc\n", true, "a|b||c"},
        {"cancelled", "line1|line2", {"line1", "line2"}, "changed", false, "line1|line2"},
        {"empty field", "", {}, "", true, ""},
        {"trailing separator", "one|", {"one"}, "", true, "one"},
        {"stored bars",
         "<p>a &#124; b</p>|c",
         {"<p>a | b</p>", "c"},
         "",
         true,
         "<p>a &#124; b</p>|c"},
        {"bars typed in the editor", "x", {"x"}, "<p>a | b</p>\nc", true, "<p>a &#124; b</p>|c"},
    };
    for (const Case& c : cases) {
        TdlgNewHeaderFooter dialog(services());
        dialog.setHtml(c.field);
        dialog.show();
        Lines seen;
        // The callback runs when the editor opens modally from the btnEditHTML click below; seen
        // captures what the editor was given.
        qttest::whenModal(&dialog, [&](QDialog& modal) {
            // qobject_cast yields null for any other dialog, so the ASSERT catches a wrong modal.
            // It only leaves the lambda, and the checks after the click still run.
            auto* editor = qobject_cast<TfrmRichEdit*>(&modal);
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->windowTitle(), "Create HTML");
            seen = editor->lines();
            if (!c.typed.empty())
                control<QPlainTextEdit>(modal, "Editor")->setPlainText(QString::fromStdString(c.typed));
            click(modal, c.accept ? "btnOK" : "btnCancel");
        });
        click(dialog, "btnEditHTML");
        EXPECT_EQ(seen, c.editorLines) << c.name;
        EXPECT_EQ(dialog.html(), c.result) << c.name;
    }
}

// "Edit..": typing goes into the text at once, and typed HTML is thrown away only after a
// Yes, however the editor is left without OK.
TEST_F(Editors, TheHtmlEditorStartsInItsTextAndAsksBeforeDiscardingChanges) {
    // Every way of leaving is tried both untouched, where no question may appear, and after a
    // keystroke, where the discard question must be asked.
    const std::vector<WayToLeave> ways = waysToLeave("btnCancel");
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        for (const bool typing : {false, true}) {
            TdlgNewHeaderFooter dialog(services());
            dialog.setHtml("<b>one</b>");
            dialog.show();
            qttest::whenModal(&dialog, [&](QDialog& modal) {
                auto* editor = control<QPlainTextEdit>(modal, "Editor");
                // The editor already holds focus when it opens, so the key below goes into the
                // text without a click first.
                ASSERT_EQ(modal.focusWidget(), editor);
                if (typing) {
                    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
                    QApplication::sendEvent(modal.focusWidget(), &key);
                    // The x lands before the existing text, which shows the caret starts at the
                    // beginning of the text.
                    ASSERT_EQ(editor->toPlainText(), "x<b>one</b>");
                    prompts_.expectQuestion(TfrmRichEdit::DiscardQuestion, platform::Answer::No);
                    way.leave(modal);
                    EXPECT_TRUE(prompts_.done());
                    // A No answer must keep the editor open with the typed text. The Yes queued
                    // next lets the second leave go through.
                    EXPECT_TRUE(modal.isVisible()) << "No keeps the editor open";
                    EXPECT_EQ(editor->toPlainText(), "x<b>one</b>");
                    prompts_.expectQuestion(TfrmRichEdit::DiscardQuestion, platform::Answer::Yes);
                }
                way.leave(modal);
                EXPECT_FALSE(modal.isVisible());
            });
            click(dialog, "btnEditHTML");
            EXPECT_TRUE(prompts_.done());
            // Leaving without OK leaves the dialog's HTML as it was, whether or not anything was
            // typed.
            EXPECT_EQ(dialog.html(), "<b>one</b>");
        }
    }
}

// Edit Header and Edit Footer take typing in their HTML at once, and typed text is not
// thrown away without a question, however the dialog is left.
TEST_F(Editors, NewHeaderFooterStartsInItsTextAndAsksBeforeDiscardingIt) {
    // BitBtn2 is this dialog's cancel button. Each way of leaving is combined with each kind of
    // typing, for header and footer alike.
    const std::vector<WayToLeave> ways = waysToLeave("BitBtn2");
    struct Typing {
        const char* name;
        std::function<void(QDialog&)> type; // nothing typed when empty
    };
    const Typing typings[] = {
        {"nothing", nullptr},
        {"a key in the HTML",
         [](QDialog& modal) {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
             QApplication::sendEvent(modal.focusWidget(), &key);
             // The x lands after the existing HTML, so typing starts at the end of the field.
             ASSERT_EQ(text(modal, "edtRawHTML"), "<b>one</b>x");
         }},
        {"a text link's text",
         [](QDialog& modal) {
             click(modal, "rdbtextlink");
             setText(modal, "edttext", "Home");
         }},
    };
    for (const auto& way : ways) {
        for (const Typing& typing : typings) {
            SCOPED_TRACE(std::string(way.name) + " after " + typing.name);
            for (const bool isHeader : {true, false}) {
                TdlgNewHeaderFooter dialog(services());
                dialog.setHeader(isHeader);
                dialog.setHtml("<b>one</b>");
                // Registered before exec below, so the checks run while the dialog is modal. The
                // ASSERT confirms that the raw HTML field starts with focus.
                qttest::whenModal(&dialog, [&](QDialog& modal) {
                    ASSERT_EQ(modal.focusWidget(), control<QLineEdit>(modal, "edtRawHTML"));
                    if (typing.type) {
                        typing.type(modal);
                        prompts_.expectQuestion(TfrmRichEdit::DiscardQuestion, Answer::No);
                        way.leave(modal);
                        EXPECT_TRUE(prompts_.done());
                        EXPECT_TRUE(modal.isVisible()) << "No keeps the typed text";
                        prompts_.expectQuestion(TfrmRichEdit::DiscardQuestion, Answer::Yes);
                    }
                    way.leave(modal);
                    EXPECT_FALSE(modal.isVisible());
                });
                // However the dialog was left, exec must report Rejected.
                EXPECT_EQ(dialog.exec(), QDialog::Rejected);
                EXPECT_TRUE(prompts_.done());
            }
        }
    }
}

// --- the list of headers or footers ----------------------------------------------------

std::vector<std::string> rows(QWidget& dialog) {
    std::vector<std::string> out;
    auto* list = control<QListWidget>(dialog, "lbxheaders");
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->item(i)->text().toStdString());
    return out;
}

// Answers the next TdlgNewHeaderFooter with typed HTML.
void answerWithHtml(QObject* owner, const std::string& html, std::string* shown = nullptr) {
    qttest::whenModal(owner, [html, shown](QDialog& modal) {
        if (shown)
            *shown = text(modal, "edtRawHTML");
        setText(modal, "edtRawHTML", html);
        click(modal, "BitBtn1");
    });
}

TEST_F(Editors, ListDialogMakesTheDefaultNameAndLoadsAnExistingList) {
    // The default name skips Site_3_Headers.txt, which exists, and takes Site_3_Headers2.txt. That
    // file does not exist, so the list starts empty. The written file, once opened by name, shows
    // the stored bar as a line break.
    write("Site_3_Headers.txt", "one\r\ntwo|lines\r\n");
    TdlgHeaderFooter headers(services(), "Site_3");
    headers.show();
    EXPECT_EQ(headers.windowTitle(), "Edit Header List");
    EXPECT_EQ(headers.fileName(), data_ + "Site_3_Headers2.txt");
    EXPECT_EQ(control<QGroupBox>(headers, "GroupBox1")->title(), "Header List");
    EXPECT_EQ(control<QGroupBox>(headers, "GroupBox2")->title(), "Header List File");
    EXPECT_TRUE(rows(headers).empty());

    TdlgHeaderFooter footers(services(), "Site_3");
    footers.setHeader(false);
    footers.setFileName(data_ + "Site_3_Headers.txt");
    footers.show();
    EXPECT_EQ(footers.windowTitle(), "Edit Footer List");
    EXPECT_EQ(control<QGroupBox>(footers, "GroupBox1")->title(), "Footer List");
    EXPECT_EQ(control<QGroupBox>(footers, "GroupBox2")->title(), "Footer List File");
    const QString message = control<QLabel>(footers, "lblmessage")->text();
    EXPECT_TRUE(message.contains("a different Footer on each created page.  The Footer is a small "
                                 "piece of HTML that is placed at the bottom of each page."));
    EXPECT_FALSE(message.contains("Header"));
    EXPECT_EQ(rows(footers), (Lines{"one", "two\nlines"})) << "the lines of an entry as typed";

    // A named list that cannot be read is said so when the dialog opens.
    const std::string folder = data_ + "Site_3_Headers2.txt";
    // A folder with the default name's path cannot be read as a list, so the warning is expected
    // when the dialog is shown.
    fs::create_directory(folder);
    TdlgHeaderFooter unreadable(services(), "Site_3");
    unreadable.setFileName(folder);
    prompts_.expectMessage(MsgKind::Warning,
                           "Error encountered loading your Header List list file, " + folder + "!");
    unreadable.show();
    EXPECT_TRUE(rows(unreadable).empty());
}

TEST_F(Editors, ListEditingKeepsTheOrderAndTheButtonStates) {
    TdlgHeaderFooter dialog(services(), "Site_1");
    dialog.show();
    auto* list = control<QListWidget>(dialog, "lbxheaders");
    // The flags follow the order modify, remove, up, down, clear all. For example, 00001 means
    // only Clear All is enabled.
    const auto enabled = [&] {
        std::string flags;
        for (const char* name : {"btnmodify", "btnremove", "bkmkup", "bkmkdown", "btnclearall"})
            flags += control<QWidget>(dialog, name)->isEnabled() ? '1' : '0';
        return flags;
    };
    EXPECT_EQ(enabled(), "00000");

    std::string shown = "not asked";
    answerWithHtml(&dialog, "a", &shown);
    click(dialog, "btnadd");
    EXPECT_EQ(shown, "") << "a new entry starts empty";
    answerWithHtml(&dialog, "b");
    // The new entry becomes selected after each add, so a second add with the last entry selected
    // appends. With the first entry selected, the next add inserts before it and keeps the new
    // entry selected at row 0.
    click(dialog, "btnadd"); // the last entry is selected: appended
    list->setCurrentRow(0);
    answerWithHtml(&dialog, "c");
    click(dialog, "btnadd"); // inserted before the selected first entry
    EXPECT_EQ(rows(dialog), (Lines{"c", "a", "b"}));
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(enabled(), "11111");

    // Cancelling an added entry changes nothing.
    qttest::whenModal(&dialog, [](QDialog& modal) { click(modal, "BitBtn2"); });
    click(dialog, "btnadd");
    EXPECT_EQ(rows(dialog), (Lines{"c", "a", "b"}));

    // Up on the first entry wraps it to the end, and down on the last wraps it to the front; the
    // selection follows the moved entry.
    click(dialog, "bkmkup"); // the first goes last
    EXPECT_EQ(rows(dialog), (Lines{"a", "b", "c"}));
    EXPECT_EQ(list->currentRow(), 2);
    click(dialog, "bkmkdown"); // the last goes first
    EXPECT_EQ(rows(dialog), (Lines{"c", "a", "b"}));
    EXPECT_EQ(list->currentRow(), 0);
    click(dialog, "bkmkdown");
    EXPECT_EQ(rows(dialog), (Lines{"a", "c", "b"}));
    EXPECT_EQ(list->currentRow(), 1);

    // Modify opens the entry as pure HTML.
    qttest::whenModal(&dialog, [&](QDialog& modal) {
        EXPECT_TRUE(control<QRadioButton>(modal, "rdbRawHTML")->isChecked());
        EXPECT_EQ(text(modal, "edtRawHTML"), "c");
        click(modal, "rdbtextlink");
        setText(modal, "edttext", "C");
        setText(modal, "edttextlink", "c.html");
        click(modal, "BitBtn1");
    });
    click(dialog, "btnmodify");
    EXPECT_EQ(rows(dialog), (Lines{"a", "<A HREF=\"c.html\">C</A>", "b"}));

    click(dialog, "btnremove");
    EXPECT_EQ(rows(dialog), (Lines{"a", "b"}));
    // With no selection, only Clear All stays enabled while entries remain.
    list->setCurrentRow(-1);
    EXPECT_EQ(enabled(), "00001");

    prompts_.expectQuestion(TdlgHeaderFooter::ClearQuestion, Answer::No);
    click(dialog, "btnclearall");
    EXPECT_EQ(rows(dialog), (Lines{"a", "b"}));
    prompts_.expectQuestion(TdlgHeaderFooter::ClearQuestion, Answer::Yes);
    click(dialog, "btnclearall");
    EXPECT_TRUE(rows(dialog).empty());
    EXPECT_EQ(enabled(), "00000");
}

TEST_F(Editors, ListOkSavesTheFileOrStaysOpen) {
    TdlgHeaderFooter dialog(services(), "Site_1");
    dialog.show();
    // OK with no entries is refused with a message and leaves the dialog open.
    prompts_.expectMessage(MsgKind::Information, "You have not created Header List!");
    click(dialog, "BitBtn3");
    EXPECT_TRUE(dialog.isVisible());

    answerWithHtml(&dialog, "<p>one</p>");
    click(dialog, "btnadd");
    answerWithHtml(&dialog, "two|lines");
    click(dialog, "btnadd");

    // A file that cannot be written keeps the dialog open with the entries.
    const std::string blocked = data_ + "missing/list.txt";
    dialog.setFileName(blocked);
    prompts_.expectMessage(MsgKind::Information,
                           "Error encountered saving your Header List file," + blocked + "!");
    click(dialog, "BitBtn3");
    EXPECT_TRUE(dialog.isVisible());

    // A file name of only blanks is refused the same way as an empty list.
    dialog.setFileName("  ");
    prompts_.expectMessage(MsgKind::Information, "You have not created Header List!");
    click(dialog, "BitBtn3");
    EXPECT_TRUE(dialog.isVisible());

    dialog.setFileName(data_ + "Site_1_Headers.txt");
    click(dialog, "BitBtn3");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The file is written with CRLF line ends, and a bar inside an entry is stored as &#124;, so
    // it cannot split the entry on reload.
    EXPECT_EQ(testing_support::readText(data_ + "Site_1_Headers.txt"), "<p>one</p>\r\ntwo&#124;lines\r\n");
}

// Entries added or changed are not thrown away without the question Edit Header asks,
// however the list is left; No keeps it open with them, and Yes writes nothing.
TEST_F(Editors, ListAsksBeforeDroppingItsChanges) {
    const std::vector<WayToLeave> ways = waysToLeave("BitBtn2");
    struct Change {
        const char* name;
        std::function<void(QDialog&)> make; // nothing changed when empty
        Lines rows;
        bool asks; // the changes are only in the dialog
    };
    // asks marks changes that exist only in the dialog. Save As writes them to a file, so leaving
    // afterwards asks nothing.
    const Change changes[] = {
        {"nothing", nullptr, {"kept"}, false},
        {"an added entry",
         [](QDialog& dialog) {
             answerWithHtml(&dialog, "new");
             click(dialog, "btnadd");
         },
         {"kept", "new"},
         true},
        {"a changed entry",
         [](QDialog& dialog) {
             answerWithHtml(&dialog, "changed");
             click(dialog, "btnmodify");
         },
         {"changed"},
         true},
        {"a removed entry", [](QDialog& dialog) { click(dialog, "btnremove"); }, {}, true},
        {"an entry saved as",
         [this](QDialog& dialog) {
             answerWithHtml(&dialog, "new");
             click(dialog, "btnadd");
             dialogs_.saved = data_ + "saved.txt";
             click(dialog, "btnsavetofile");
         },
         {"kept", "new"},
         false},
    };
    for (const auto& way : ways) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(way.name) + " after " + change.name);
            const std::string file = write("list.txt", "kept\r\n");
            TdlgHeaderFooter dialog(services(), "Site_1");
            dialog.setFileName(file);
            dialog.show();
            // Selecting the one entry gives modify and remove something to act on.
            control<QListWidget>(dialog, "lbxheaders")->setCurrentRow(0);
            if (change.make)
                change.make(dialog);
            if (change.asks) {
                prompts_.expectQuestion(TfrmRichEdit::DiscardQuestion, Answer::No);
                way.leave(dialog);
                EXPECT_TRUE(prompts_.done());
                EXPECT_TRUE(dialog.isVisible()) << "No keeps the entries";
                EXPECT_EQ(rows(dialog), change.rows);
                prompts_.expectQuestion(TfrmRichEdit::DiscardQuestion, Answer::Yes);
            }
            way.leave(dialog);
            EXPECT_TRUE(prompts_.done());
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            // Whatever happened, the list's own file still holds its original content, so even a
            // Yes answer writes nothing back.
            EXPECT_EQ(testing_support::readText(file), "kept\r\n");
            // Only the Save As case sets saved; clearing it keeps later iterations' save dialogs
            // cancelled.
            dialogs_.saved.reset();
        }
    }
}

TEST_F(Editors, LoadAndSaveAsGoThroughTheirDialogs) {
    const std::string other = write("other.txt", "x\ny\n");
    TdlgHeaderFooter dialog(services(), "Site_1");
    dialog.setHeader(false);
    dialog.show();
    answerWithHtml(&dialog, "kept");
    click(dialog, "btnadd");

    // Cancelled dialogs neither load nor save.
    click(dialog, "btnloadfromfile");
    click(dialog, "btnsavetofile");
    EXPECT_EQ(rows(dialog), Lines{"kept"});
    EXPECT_EQ(dialog.fileName(), data_ + "Site_1_Footers.txt");
    EXPECT_FALSE(fs::exists(dialog.fileName()));
    EXPECT_EQ(dialogs_.titles,
              (std::vector<QString>{"Please select a text file", "Please choose a file name"}));
    EXPECT_EQ(dialogs_.filters.back(), "Text Files (*.txt)");

    // A list with LF line ends loads line by line, and the dialog's file name follows the loaded
    // file.
    dialogs_.opened = gallery::CommonDialogs::OpenedFile{other, false};
    click(dialog, "btnloadfromfile");
    EXPECT_EQ(rows(dialog), (Lines{"x", "y"}));
    EXPECT_EQ(dialog.fileName(), other);

    // A file that cannot be read keeps the entries.
    const std::string folder = data_ + "folder";
    fs::create_directory(folder);
    dialogs_.opened = gallery::CommonDialogs::OpenedFile{folder, false};
    prompts_.expectMessage(MsgKind::Warning,
                           "Error encountered loading your Footer List list file, " + folder + "!");
    click(dialog, "btnloadfromfile");
    EXPECT_EQ(rows(dialog), (Lines{"x", "y"}));

    dialogs_.saved = data_ + "saved.txt";
    click(dialog, "btnsavetofile");
    EXPECT_EQ(dialog.fileName(), data_ + "saved.txt");
    // Saving writes CRLF line ends even though the loaded file used LF.
    EXPECT_EQ(testing_support::readText(data_ + "saved.txt"), "x\r\ny\r\n");
}

// The list the dialog writes is what the build puts on the pages, in order, from the first
// again after the last.
TEST_F(Editors, ListWrittenByTheDialogHeadsTheBuiltPages) {
    // Pillow is needed further down to make the JPEG photos the builder pages.
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null"), 0)
        << "Pillow is not installed for /usr/bin/python3 (scripts/setup.sh)";
    TdlgHeaderFooter dialog(services(), "Site_1");
    dialog.show();
    answerWithHtml(&dialog, "<p>first</p>");
    click(dialog, "btnadd");
    qttest::whenModal(&dialog, [](QDialog& modal) {
        click(modal, "rdbtextlink");
        setText(modal, "edttext", "second");
        setText(modal, "edttextlink", "https://example.com/?a=\"b\"");
        click(modal, "BitBtn1");
    });
    click(dialog, "btnadd");
    answerWithHtml(&dialog, "<p>Home | About | Contact</p>");
    click(dialog, "btnadd");
    click(dialog, "BitBtn3");
    ASSERT_EQ(dialog.fileName(), data_ + "Site_1_Headers.txt");

    // The site lies outside the data folder, as every site must.
    const std::string site = data_.substr(0, data_.size() - 1) + "_site/";
    struct RemoveSite {
        std::string folder;
        ~RemoveSite() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } removeSite{site};
    const std::string rotation = site + "Rotation_1/";
    fs::create_directories(rotation);
    fs::create_directories(data_ + "Styles");
    write("sites.ini", "[Sites]\r\nSite_1=Demo\r\n");
    write("options.ini", "[Options]\nUseRotations=True\nUseThumbsDirectory=True\n");
    write("Site_1.ini", "[General]\nName=Demo\nPath=" + site +
                            "\nBaseHTMLName=index.html\n"
                            "RotationCount=1\n[Rotation_1]\nStyle_File=%/Styles/thumbs.html\n"
                            "Horizontal_Thumb_Count=1\nVertical_Thumb_Count=1\n"
                            "Header_File=%/Site_1_Headers.txt\n");
    // The header placeholder sits inside square brackets, so the checks below can find exactly
    // what replaced it.
    write("Styles/thumbs.html", "<html><body>\r\n[***HEADER***]\r\n***CONTENT***\r\n</body></html>");
    // Four photos at one thumbnail per page give four index pages. The three headers are used in
    // turn, so the fourth page starts over with the first.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image\nfor i in range(4): "
                           "Image.new('RGB', (40, 30), (60 * i, 90, 200)).save('" +
                           rotation + "p%d.jpg' % i)\"")
                              .c_str()),
              0);
    const std::string log = data_ + "build.log";
    // One job keeps the build sequential. The log is printed only if the builder fails.
    ASSERT_EQ(std::system(("'" GALVORA_BUILDSITE_PROGRAM "' '" + data_ + "' Site_1 --jobs 1 > '" +
                           log + "' 2>&1")
                              .c_str()),
              0)
        << testing_support::readText(log);

    // The quotes in the second entry's link appear as &quot;, and the stored bars as &#124;,
    // exactly as they were written to the list file.
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"index.html", "<p>first</p>"},
        {"index2.html", "<A HREF=\"https://example.com/?a=&quot;b&quot;\">second</A>"},
        {"index3.html", "<p>Home &#124; About &#124; Contact</p>"},
        {"index4.html", "<p>first</p>"},
    };
    for (const auto& [page, header] : pages) {
        const std::string html = testing_support::readText(rotation + page);
        EXPECT_NE(html.find("[" + header + "]"), std::string::npos) << page << "\n" << html;
    }

    // Opened again, the list shows the entries as typed.
    TdlgHeaderFooter again(services(), "Site_1");
    again.setFileName(dialog.fileName());
    again.show();
    // On reopening, the third entry shows its bars decoded again, just as they were typed.
    EXPECT_EQ(rows(again)[2], "<p>Home | About | Contact</p>");
}

// --- the HTML editor -------------------------------------------------------------------

struct EditorWindow {
    // The window is shown before its editor is looked up. The editor pointer is owned by the
    // window, so it stays valid as long as the window does.
    explicit EditorWindow(gallery::HtmlEditorServices services) : window(std::move(services)) {
        window.show();
        editor = control<QPlainTextEdit>(window, "Editor");
    }
    bool enabled(const char* name) { return control<QWidget>(window, name)->isEnabled(); }
    TfrmRichEdit window;
    QPlainTextEdit* editor;
};

TEST_F(Editors, SnippetsGoInAtTheCaret) {
    EditorWindow w(services());
    auto* menu = control<QMenu>(w.window, "mnuSnippets");
    const QList<QAction*> actions = menu->actions();
    // A single & in a Qt action's text marks a shortcut key, so the menu text doubles it.
    // Triggering the action still inserts one &, as the next check shows.
    ASSERT_EQ(actions.size(), 19);
    EXPECT_EQ(actions[0]->text(), "&&nbsp;") << "the menu shows the ampersand";
    EXPECT_EQ(actions[1]->text(), "<!-- COMMENT --> ");
    EXPECT_EQ(actions[4]->text(), "<A NAME=\"PAGE TOP\"></A>");
    EXPECT_EQ(actions[12]->text(), "<HR WIDTH=\"100%\">");
    EXPECT_EQ(actions[15]->text(),
              "<IMG SRC=\"image.gif\" border=\"0\" width=\"468\" height=\"60\">");
    EXPECT_EQ(actions[18]->text(), "</SCRIPT>");

    actions[0]->trigger(); // into the empty editor
    EXPECT_EQ(w.editor->toPlainText(), "&nbsp;");
    w.editor->setPlainText("ab\ncd");
    QTextCursor caret = w.editor->textCursor();
    // In ab\ncd the positions run a 0, b 1, line break 2, c 3, so 4 falls between c and d.
    // Inserting <B> (3 characters) and then <BR> (4 characters) leaves the caret at 4 + 3 + 4 =
    // 11.
    caret.setPosition(4); // between c and d
    w.editor->setTextCursor(caret);
    actions[5]->trigger();
    actions[7]->trigger();
    EXPECT_EQ(w.editor->toPlainText(), "ab\nc<B><BR>d");
    EXPECT_EQ(w.editor->textCursor().position(), 11);
    EXPECT_EQ(w.window.lines(), (Lines{"ab", "c<B><BR>d"}));
}

TEST_F(Editors, ToolBarFollowsTheTextTheSelectionAndTheClipboard) {
    // The clipboard is emptied first so Paste starts disabled and its enabling can be seen.
    QApplication::clipboard()->clear();
    EditorWindow w(services());
    EXPECT_FALSE(w.enabled("UndoButton"));
    EXPECT_FALSE(w.enabled("CutButton"));
    EXPECT_FALSE(w.enabled("CopyButton"));
    EXPECT_FALSE(w.enabled("PasteButton"));
    EXPECT_FALSE(w.enabled("btnPreview"));

    w.editor->insertPlainText("hello");
    EXPECT_TRUE(w.enabled("UndoButton"));
    // Preview is enabled only while the editor holds text; cutting everything disables it again.
    EXPECT_TRUE(w.enabled("btnPreview"));
    w.editor->selectAll();
    EXPECT_TRUE(w.enabled("CutButton"));
    EXPECT_TRUE(w.enabled("CopyButton"));

    click(w.window, "CopyButton");
    EXPECT_EQ(QApplication::clipboard()->text(), "hello");
    EXPECT_TRUE(w.enabled("PasteButton"));
    click(w.window, "CutButton");
    EXPECT_EQ(w.editor->toPlainText(), "");
    EXPECT_FALSE(w.enabled("CutButton"));
    EXPECT_FALSE(w.enabled("btnPreview"));
    click(w.window, "PasteButton");
    // Two pastes give hellohello, and a single undo takes back only the last one.
    click(w.window, "PasteButton");
    EXPECT_EQ(w.editor->toPlainText(), "hellohello");
    click(w.window, "UndoButton");
    EXPECT_EQ(w.editor->toPlainText(), "hello");
    // Clearing the clipboard while the window is open must disable Paste, so the button follows
    // clipboard changes as well as the text.
    QApplication::clipboard()->clear();
    EXPECT_FALSE(w.enabled("PasteButton"));

    auto* wrap = control<QToolButton>(w.window, "btnwrap");
    EXPECT_TRUE(wrap->isChecked());
    EXPECT_EQ(w.editor->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    wrap->click();
    EXPECT_EQ(w.editor->lineWrapMode(), QPlainTextEdit::NoWrap);
    wrap->click();
    EXPECT_EQ(w.editor->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    click(w.window, "HelpButton");
    EXPECT_EQ(helps_, std::vector<int>{40});
}

TEST_F(Editors, OpenReplacesTheTextAndMayMakeItReadOnly) {
    const std::string file = write("page.txt", "<p>from a file</p>\r\nsecond\r\n");
    EditorWindow w(services());
    w.editor->setPlainText("old");

    // opened is still unset, so the open dialog is cancelled. The filter the editor passed is
    // checked anyway.
    click(w.window, "OpenButton"); // cancelled
    EXPECT_EQ(w.editor->toPlainText(), "old");
    EXPECT_EQ(dialogs_.filters.back(), TfrmRichEdit::OpenFilter);

    dialogs_.opened = gallery::CommonDialogs::OpenedFile{file, false};
    click(w.window, "OpenButton");
    EXPECT_EQ(w.window.lines(), (Lines{"<p>from a file</p>", "second"}));
    // Text loaded from a file counts as unmodified, and the editor stays writable.
    EXPECT_FALSE(w.editor->document()->isModified());
    EXPECT_FALSE(w.editor->isReadOnly());

    // A rich-text file gives its text.
    const std::string rtf = write("page.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 "
                                              "<p>rich</p>\\par\r\n{\\b bold}\\par\r\n}");
    dialogs_.opened = gallery::CommonDialogs::OpenedFile{rtf, false};
    click(w.window, "OpenButton");
    EXPECT_EQ(w.window.lines(), (Lines{"<p>rich</p>", "bold"}));

    const std::string latin1 = write("latin1.txt", "caf\xe9");
    // Opened with the dialog's flag set, the file makes the editor read-only. Paste, insert and
    // cut turn off, while Copy stays available for a selection.
    dialogs_.opened = gallery::CommonDialogs::OpenedFile{latin1, true};
    QApplication::clipboard()->setText("clip");
    click(w.window, "OpenButton");
    EXPECT_EQ(w.editor->toPlainText(), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_TRUE(w.editor->isReadOnly());
    EXPECT_FALSE(w.enabled("PasteButton"));
    EXPECT_FALSE(w.enabled("btninsert"));
    w.editor->selectAll();
    EXPECT_FALSE(w.enabled("CutButton"));
    EXPECT_TRUE(w.enabled("CopyButton"));

    // A file that cannot be opened brings a warning and leaves the editor's text as it was.
    dialogs_.opened = gallery::CommonDialogs::OpenedFile{data_ + "missing.txt", false};
    prompts_.expectMessage(MsgKind::Warning,
                           "Error encountered loading the file, " + data_ + "missing.txt!");
    click(w.window, "OpenButton");
    EXPECT_EQ(w.editor->toPlainText(), QString::fromUtf8("caf\xc3\xa9"));
    QApplication::clipboard()->clear();
}

// The page's URL is made from its path's bytes: a temporary folder whose name is not UTF-8
// still gives the address of the page written.
TEST_F(Editors, PreviewWritesThePageInATemporaryFolderAndOpensIt) {
    // The temporary folder name holds a blank and a raw non-ASCII byte. The URL expectation below
    // shows both percent-encoded from the path's bytes, as %20 and %E9.
    const std::string tmp = data_ + "tmp \xE9";
    fs::create_directories(tmp);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string preview =
        tmp + "/galvora-preview-" + std::to_string(::getuid()) + "/~prev.htm";
    fs::create_directories(fs::path(preview).parent_path());
    // A longer page left from an earlier preview must be replaced entirely. The exact comparison
    // below would fail if old bytes remained past the new end.
    write(preview.substr(data_.size()), "an older and longer preview page");
    // Another mode than its own: the folder is made private again.
    fs::permissions(fs::path(preview).parent_path(), fs::perms::all);

    EditorWindow w(services());
    w.editor->setPlainText("<b>one</b>\ntwo");
    click(w.window, "btnPreview");
    // The preview wraps the text in BODY tags and writes CRLF line ends.
    EXPECT_EQ(testing_support::readText(preview), "<BODY>\r\n<b>one</b>\r\ntwo\r\n</BODY>");
    EXPECT_FALSE(fs::exists(data_ + "~prev.htm")) << "nothing is left beside the program";
    ASSERT_EQ(desktop_.urls.size(), 1u);
    EXPECT_EQ(desktop_.urls[0], "file://" + data_ + "tmp%20%E9/galvora-preview-" +
                                    std::to_string(::getuid()) + "/~prev.htm");
    EXPECT_EQ(fs::status(fs::path(preview).parent_path()).permissions(), fs::perms::owner_all);

    // The browser could not be started: the user is told where the page is.
    desktop_.opens = false;
    // urls still records this attempt, so the desktop has seen two URLs by the end.
    prompts_.expectMessage(MsgKind::Warning, components::browserNotStartedMessage(preview));
    click(w.window, "btnPreview");
    EXPECT_TRUE(prompts_.done());

    // A preview folder that is not a folder of ours is not written into.
    desktop_.opens = true;
    fs::remove_all(fs::path(preview).parent_path());
    // With a symbolic link standing where the preview folder should be, the editor shows
    // PreviewError and opens nothing, so the URL count stays at two.
    fs::create_directory_symlink(data_, fs::path(preview).parent_path());
    prompts_.expectMessage(MsgKind::Warning, TfrmRichEdit::PreviewError);
    click(w.window, "btnPreview");
    EXPECT_EQ(desktop_.urls.size(), 2u);
    if (oldTmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST_F(Editors, PrintingWritesTheTextUnderTheJobTitle) {
    EditorWindow w(services());
    w.editor->setPlainText("<p>Printed header</p>\nsecond line");
    // pdf is still empty, so choosePrinter returns false and nothing is printed.
    click(w.window, "PrintButton"); // cancelled
    EXPECT_FALSE(fs::exists(data_ + "out.pdf"));

    dialogs_.pdf = data_ + "out.pdf";
    click(w.window, "PrintButton");
    ASSERT_TRUE(fs::exists(dialogs_.pdf));
    const std::string textFile = data_ + "out.txt";
    // pdftotext must find the editor's two lines, in order, as plain text.
    ASSERT_EQ(std::system(("pdftotext '" + dialogs_.pdf + "' '" + textFile + "'").c_str()), 0)
        << "pdftotext is part of poppler-utils (scripts/setup.sh)";
    const std::string text = testing_support::readText(textFile);
    EXPECT_NE(text.find("<p>Printed header</p>\nsecond line"), std::string::npos) << text;
    const std::string info = data_ + "info.txt";
    ASSERT_EQ(std::system(("pdfinfo '" + dialogs_.pdf + "' > '" + info + "'").c_str()), 0);
    const std::string fields = testing_support::readText(info);
    // pdfinfo's Title line carries the print job's title, and the regex anchors it to a whole
    // line.
    EXPECT_TRUE(std::regex_search(fields, std::regex("(^|\n)Title: +Galvora Pro\n"))) << fields;
}

} // namespace
