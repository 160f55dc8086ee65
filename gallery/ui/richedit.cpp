/*
 * Builds the modal "Create HTML" dialog: a plain-text editor under a tool bar whose buttons either
 * call the editor's own undo, cut, copy and paste or run the dialog's slots for opening, printing,
 * wrapping, snippets, preview and help. Text goes in through setLines and comes out through
 * lines(), which splits the editor's plain text into lines. updateButtons keeps the tool bar in
 * step with the text: it runs on every change of undo state, selection, text and system clipboard,
 * and after a file is opened, since only then can the editor become read-only. Closing by Cancel
 * or Escape goes through reject, which asks before dropping changed text.
 */
#include "gallery/ui/richedit.h"

#include "gallery/core/headerfooter.h"
#include "gallery/core/rtftext.h"
#include "gallery/core/templates.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QShowEvent>
#include <QStringDecoder>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace gallery {
namespace {

// Makes a text-only button on bar, which as its parent owns it. TabFocus means a click does not
// take focus, so Cut and Copy still act on the editor's selection.
QToolButton* toolButton(QToolBar* bar, const char* name, const char* caption, const char* hint) {
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setText(caption);
    b->setToolTip(hint);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setFocusPolicy(Qt::TabFocus);
    bar->addWidget(b);
    return b;
}

// Files written elsewhere may be in a single-byte code page rather than UTF-8.
QString decode(const std::string& bytes) {
    // A stateless decoder decodes the whole buffer in one call and sets its error flag if any byte
    // sequence is not valid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError())
        return text;
    // Latin-1 maps each byte to one character and cannot fail: a lone byte 0xE9, invalid as UTF-8,
    // becomes "é".
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

// Built once, on the first call, and shared by every dialog; the constructor makes one menu action
// per entry, in this order.
const std::vector<QString>& TfrmRichEdit::snippets() {
    static const std::vector<QString> list = {
        "&nbsp;",
        "<!-- COMMENT --> ",
        "<A HREF=\"https://www.example.com/\">Galvora Pro</A>",
        "<A HREF=\"mailto:sales@example.com\">sales@example.com</A>",
        "<A NAME=\"PAGE TOP\"></A>",
        "<B>",
        "</B>",
        "<BR>",
        "<FONT COLOR=\"#FF0000\">",
        "<FONT FACE=\"Arial,Helvetica\">",
        "<FONT SIZE=+1>",
        "</FONT>",
        "<HR WIDTH=\"100%\">",
        "<I>",
        "</I>",
        "<IMG SRC=\"image.gif\" border=\"0\" width=\"468\" height=\"60\">",
        "<P>",
        "<SCRIPT LANGUAGE=\"Javascript\">",
        "</SCRIPT>",
    };
    return list;
}

TfrmRichEdit::TfrmRichEdit(HtmlEditorServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
    setObjectName("frmRichEdit");
    setWindowTitle("Create HTML");
    setSizeGripEnabled(true);

    auto* bar = new QToolBar(this);
    bar->setObjectName("ToolBar1");
    QToolButton* open = toolButton(bar, "OpenButton", "Open..",
                                   "Select a file from your system to copy the text from");
    QToolButton* print = toolButton(bar, "PrintButton", "Print..", "Print the current HTML");
    bar->addSeparator();
    UndoButton_ = toolButton(bar, "UndoButton", "Undo", "Undo the last action");
    CutButton_ = toolButton(bar, "CutButton", "Cut", "Cut the selected text to the clipboard");
    CopyButton_ = toolButton(bar, "CopyButton", "Copy", "Copy the selected text to the clipboard");
    PasteButton_ =
        toolButton(bar, "PasteButton", "Paste", "Paste the contents of the clipboard");
    bar->addSeparator();
    btnwrap_ = toolButton(bar, "btnwrap", "Wrap", "Wrap the text to the width of the window");
    btnwrap_->setCheckable(true);
    btnwrap_->setChecked(true);
    btninsert_ = toolButton(bar, "btninsert", "Insert", "Insert HTML code snippets");
    btnPreview_ =
        toolButton(bar, "btnPreview", "Preview", "Preview the current HTML in your browser");
    bar->addSeparator();
    QToolButton* help = toolButton(bar, "HelpButton", "Help", "Display help information");

    snippetMenu_ = new QMenu(this);
    snippetMenu_->setObjectName("mnuSnippets");
    for (const QString& snippet : snippets()) {
        // "&" marks a menu accelerator; "&&" shows it.
        QAction* action = snippetMenu_->addAction(QString(snippet).replace("&", "&&"));
        // The lambda keeps the unescaped snippet, so the menu shows "&&nbsp;" but "&nbsp;" is what
        // gets inserted.
        connect(action, &QAction::triggered, this, [this, snippet] { insertSnippet(snippet); });
    }

    Editor_ = new QPlainTextEdit(this);
    Editor_->setObjectName("Editor");
    Editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Editor_->setTabChangesFocus(true);
    Editor_->document()->setDocumentMargin(6);
    // The margin is a format change the user did not make, so it cannot be undone.
    Editor_->document()->clearUndoRedoStacks();
    // An untouched editor must read as unchanged, or reject would ask about discarding at once.
    Editor_->document()->setModified(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("btnCancel");

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(bar);
    layout->addWidget(Editor_);
    layout->addWidget(buttons);
    resize(640, 420);

    connect(open, &QToolButton::clicked, this, &TfrmRichEdit::OpenButtonClick);
    connect(print, &QToolButton::clicked, this, &TfrmRichEdit::PrintButtonClick);
    connect(UndoButton_, &QToolButton::clicked, Editor_, &QPlainTextEdit::undo);
    connect(CutButton_, &QToolButton::clicked, Editor_, &QPlainTextEdit::cut);
    connect(CopyButton_, &QToolButton::clicked, Editor_, &QPlainTextEdit::copy);
    connect(PasteButton_, &QToolButton::clicked, Editor_, &QPlainTextEdit::paste);
    connect(btnwrap_, &QToolButton::clicked, this, &TfrmRichEdit::btnwrapClick);
    // The menu opens when the button is let go, at the place btninsertMouseUp works out.
    connect(btninsert_, &QToolButton::released, this, &TfrmRichEdit::btninsertMouseUp);
    connect(btnPreview_, &QToolButton::clicked, this, &TfrmRichEdit::btnPreviewClick);
    connect(help, &QToolButton::clicked, this, &TfrmRichEdit::HelpButtonClick);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(Editor_, &QPlainTextEdit::undoAvailable, this, &TfrmRichEdit::updateButtons);
    connect(Editor_, &QPlainTextEdit::copyAvailable, this, [this](bool available) {
        // copyAvailable tells whether text is selected; it is kept because updateButtons also runs
        // from signals that do not carry it.
        hasSelection_ = available;
        updateButtons();
    });
    connect(Editor_, &QPlainTextEdit::textChanged, this, &TfrmRichEdit::updateButtons);
    // Paste follows the clipboard for as long as the editor exists.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this,
            &TfrmRichEdit::updateButtons);
    // Sets the starting states: with an empty document and no selection, Undo, Cut, Copy and
    // Preview start disabled, and Paste follows the clipboard.
    updateButtons();
}

void TfrmRichEdit::setLines(const std::vector<std::string>& lines) {
    QStringList text;
    for (const std::string& line : lines)
        text << QString::fromStdString(line);
    // Joined with no line end after the last line, so {"a","b"} becomes "a\nb".
    Editor_->setPlainText(text.join('\n'));
    // setPlainText also clears the undo history; the loaded lines count as unchanged, so Cancel
    // closes without the discard question.
    Editor_->document()->setModified(false);
}

std::vector<std::string> TfrmRichEdit::lines() const {
    return splitListLines(Editor_->toPlainText().toStdString());
}

void TfrmRichEdit::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only when the program shows the dialog, not when the window system re-shows it.
    if (!event->spontaneous())
        Editor_->setFocus();
}

void TfrmRichEdit::reject() {
    // Asks only if the text changed since it was last loaded; a No keeps the dialog open by
    // returning before QDialog::reject.
    if (Editor_->document()->isModified() &&
        !services_.prompts.yesNo(DiscardQuestion, platform::Answer::No))
        return;
    QDialog::reject();
}

void TfrmRichEdit::updateButtons() {
    // Read-only text still allows Copy, which changes nothing, and Preview, which only needs some
    // text.
    const bool writable = !Editor_->isReadOnly();
    UndoButton_->setEnabled(writable && Editor_->document()->isUndoAvailable());
    CutButton_->setEnabled(writable && hasSelection_);
    CopyButton_->setEnabled(hasSelection_);
    PasteButton_->setEnabled(writable && Editor_->canPaste());
    btninsert_->setEnabled(writable);
    btnPreview_->setEnabled(!Editor_->document()->isEmpty());
}

std::optional<QString> TfrmRichEdit::readText(const std::string& file) {
    std::string bytes;
    if (!readTemplateFile(file, bytes)) {
        services_.prompts.warning("Error encountered loading the file, " + file + "!");
        // The caller then leaves the editor as it was.
        return std::nullopt;
    }
    // The editor holds plain text, so a rich-text file gives its text.
    if (isRtf(bytes))
        return QString::fromStdString(rtfText(bytes));
    return decode(bytes);
}

void TfrmRichEdit::OpenButtonClick() {
    const auto chosen =
        services_.dialogs.openFile(this, "Open", OpenFilter, services_.dataDirectory, true);
    if (!chosen)
        return;
    const std::optional<QString> text = readText(chosen->path);
    if (!text)
        return;
    // Replaces the whole text; read-only is set after the text goes in, and the modified flag is
    // cleared so Cancel does not ask about a freshly opened file.
    Editor_->setPlainText(*text);
    Editor_->setReadOnly(chosen->readOnly);
    Editor_->document()->setModified(false);
    // Called by hand: switching read-only emits none of the signals connected to updateButtons.
    updateButtons();
}

void TfrmRichEdit::PrintButtonClick() {
    QPrinter printer;
    printer.setDocName(PrintJobTitle);
    // A false return means no printer was chosen, so nothing prints.
    if (!services_.dialogs.choosePrinter(this, printer))
        return;
    Editor_->print(&printer);
}

void TfrmRichEdit::btnwrapClick() {
    // Wrapping fits lines to the editor's width; without it long lines run on and scroll sideways.
    Editor_->setLineWrapMode(btnwrap_->isChecked() ? QPlainTextEdit::WidgetWidth
                                                   : QPlainTextEdit::NoWrap);
}

void TfrmRichEdit::btninsertMouseUp() {
    // At the pointer when the mouse pressed the button, under the button from the keyboard.
    const QPoint at = btninsert_->underMouse()
                          ? QCursor::pos()
                          : btninsert_->mapToGlobal(QPoint(0, btninsert_->height()));
    // popup does not block; a chosen entry reaches insertSnippet through its action's triggered
    // connection.
    snippetMenu_->popup(at);
}

void TfrmRichEdit::insertSnippet(const QString& text) {
    if (Editor_->isReadOnly())
        return;
    // Goes in at the cursor, replacing any selection, and focus returns to the editor so typing
    // carries on after the snippet.
    Editor_->insertPlainText(text);
    Editor_->setFocus();
}

void TfrmRichEdit::btnPreviewClick() {
    try {
        // Not beside the program: its folder may be shared, or not writable at all.
        const std::string file = writePreviewFile(previewFolder(), lines());
        services_.desktop.openPage(file, services_.prompts);
    } catch (const std::exception&) {
        services_.prompts.warning(PreviewError);
    }
}

void TfrmRichEdit::HelpButtonClick() {
    // The help callback may be empty, in which case Help does nothing.
    if (services_.help)
        services_.help(HelpContext);
}

} // namespace gallery
