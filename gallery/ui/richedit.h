#pragma once
// "Create HTML": a plain-text editor for longer header and footer HTML, with a tool bar
// (open a file, print, undo, cut, copy, paste, word wrap, HTML snippets, preview in the
// browser). The caller fills it with lines, runs it modally and takes the lines on OK.

#include "gallery/ui/commondialogs.h"
#include "gallery/ui/mainwindow.h"
#include "gallery/ui/siteoptionsdialog.h"
#include "platform/prompts.h"

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QMenu;
class QPlainTextEdit;
class QToolButton;

namespace gallery {

// What the header and footer editors need of the program; in Galvora the desktop is
// QtDesktopServices and the dialogs QtCommonDialogs.
struct HtmlEditorServices {
    platform::Prompts& prompts;
    DesktopServices& desktop; // opens the preview in the browser
    CommonDialogs& dialogs;   // open, save and print dialogs
    HelpFunction help;
    std::string dataDirectory; // where the preview page is written, with its trailing "/"
};

class TfrmRichEdit : public QDialog {
    Q_OBJECT

public:
    static constexpr int HelpContext = 40;
    static constexpr const char* PrintJobTitle = "Galvora Pro";
    static constexpr const char* OpenFilter = "Rich Text Files (*.RTF);;Text Files (*.TXT)";
    static constexpr const char* PreviewError = "Error encountered previewing this HTML!";
    static constexpr const char* DiscardQuestion =
        "Are you sure you want to discard the changes you have made to this HTML?";

    explicit TfrmRichEdit(HtmlEditorServices services, QWidget* parent = nullptr);

    // The text as lines: CR, LF and CRLF end a line and a final line end adds no empty line.
    void setLines(const std::vector<std::string>& lines);
    std::vector<std::string> lines() const;

    // The snippet menu's entries, in menu order.
    static const std::vector<QString>& snippets();

public slots:
    void OpenButtonClick();
    void PrintButtonClick();
    void btnwrapClick();
    void btninsertMouseUp();
    void btnPreviewClick();
    void HelpButtonClick();
    void insertSnippet(const QString& text);
    // Re-checks the tool bar buttons that depend on the text, the selection and the clipboard.
    void updateButtons();
    // Escape, Cancel and the window's close button: changed text goes only after a Yes.
    void reject() override;

protected:
    // Typing goes into the text from the start.
    void showEvent(QShowEvent* event) override;

private:
    // The text of the file, or nothing (after telling the user) when it cannot be read.
    std::optional<QString> readText(const std::string& file);

    HtmlEditorServices services_;
    QPlainTextEdit* Editor_;
    QToolButton* UndoButton_;
    QToolButton* CutButton_;
    QToolButton* CopyButton_;
    QToolButton* PasteButton_;
    QToolButton* btnwrap_;
    QToolButton* btninsert_;
    QToolButton* btnPreview_;
    QMenu* snippetMenu_;
    bool hasSelection_ = false;
};

} // namespace gallery
