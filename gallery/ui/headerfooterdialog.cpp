/*
 * Runs the dialog that edits a header or footer list: a list of HTML entries, commands to add,
 * modify, remove, clear and reorder them, and the list file they are loaded from and saved to. The
 * hidden check box holds the header-or-footer mode, and setHeader rewrites the title, message and
 * group captions to match it. Each program-driven show picks a default file name when the field is
 * blank and loads the file if it exists. Entries are shown decoded and turned back into stored
 * form by entries(). keptEntries_ records the stored list at the last load or save, so Cancel can
 * ask before it drops edits. The commands that change the list or the selection end with
 * updateButtons, so the enabled commands follow the current row and count.
 */
#include "gallery/ui/headerfooterdialog.h"

#include "components/controls.h"
#include "gallery/core/headerfooter.h"
#include "gallery/core/headerfooterlist.h"
#include "gallery/core/paths.h"
#include "gallery/ui/newheaderfooterdialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace gallery {
namespace {

using components::button;

// Makes a text-less arrow button, so the hint serves as both the tooltip and the accessible name.
QToolButton* arrow(const char* name, Qt::ArrowType direction, const char* hint,
                   QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setArrowType(direction);
    b->setToolTip(hint);
    b->setAccessibleName(hint);
    return b;
}

// The header text is the source. For a footer, "Header" becomes "Footer" and " top " becomes "
// bottom ", and the surrounding spaces limit that swap to the word itself.
QString message(bool isHeader) {
    QString text =
        "This dialog allows you to place a different Header on each created page.  The Header is "
        "a small piece of HTML that is placed at the top of each page.  It may be text, a banner "
        "or a link to another site.  Each time a new page is created, the Header HTML is taken "
        "from the next list item.  When there are no more items, it reverts to the first item.";
    if (!isHeader)
        text.replace("Header", "Footer").replace(" top ", " bottom ");
    return text;
}

// The error_code overload makes an unreadable path count as missing instead of throwing.
bool fileExists(const std::string& file) {
    std::error_code ec;
    return std::filesystem::exists(file, ec);
}

} // namespace

TdlgHeaderFooter::TdlgHeaderFooter(HtmlEditorServices services, std::string siteKey,
                                   QWidget* parent)
    : QDialog(parent), services_(std::move(services)), siteKey_(std::move(siteKey)) {
    setObjectName("dlgHeaderFooter");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    // The unchecked-or-checked state of this hidden box is the dialog's mode; isHeader reads it
    // back and FormShow re-applies it.
    chkisheader_ = new QCheckBox("Header", this);
    chkisheader_->setObjectName("chkisheader");
    chkisheader_->setChecked(true);
    chkisheader_->hide();

    lblmessage_ = new QLabel(this);
    lblmessage_->setObjectName("lblmessage");
    lblmessage_->setWordWrap(true);

    GroupBox1_ = new QGroupBox(this);
    GroupBox1_->setObjectName("GroupBox1");
    lbxheaders_ = new QListWidget(GroupBox1_);
    lbxheaders_->setObjectName("lbxheaders");
    QPushButton* btnadd = button("btnadd", "Add..", "Add a new HTML item", GroupBox1_);
    btnmodify_ = button("btnmodify", "Modify", "Edit the selected item", GroupBox1_);
    btnremove_ =
        button("btnremove", "Remove", "Remove the selected item from the list", GroupBox1_);
    btnclearall_ =
        button("btnclearall", "Clear All", "Clear all items from the list", GroupBox1_);
    bkmkup_ = arrow("bkmkup", Qt::UpArrow, "Move the selected item further up the list",
                    GroupBox1_);
    bkmkdown_ = arrow("bkmkdown", Qt::DownArrow, "Move the selected item further down the list",
                      GroupBox1_);
    auto* commands = new QVBoxLayout;
    commands->addWidget(btnadd);
    commands->addWidget(btnmodify_);
    commands->addWidget(btnremove_);
    commands->addWidget(btnclearall_);
    auto* arrows = new QHBoxLayout;
    arrows->addWidget(bkmkup_);
    arrows->addWidget(bkmkdown_);
    arrows->addStretch();
    commands->addLayout(arrows);
    commands->addStretch();
    auto* listLayout = new QHBoxLayout(GroupBox1_);
    listLayout->addWidget(lbxheaders_, 1);
    listLayout->addLayout(commands);

    GroupBox2_ = new QGroupBox(this);
    GroupBox2_->setObjectName("GroupBox2");
    auto* fileNote = new QLabel(
        "Your list will be saved to the following file (you can just accept the default):",
        GroupBox2_);
    fileNote->setWordWrap(true);
    edtheaderfile_ = new QLineEdit(GroupBox2_);
    edtheaderfile_->setObjectName("edtheaderfile");
    fileNote->setBuddy(edtheaderfile_);
    QPushButton* load = button("btnloadfromfile", "Load..",
                               "Browse for a file to load an list of HTML items from", GroupBox2_);
    QPushButton* save =
        button("btnsavetofile", "Save as..", "Specify the filename for this HTML list", GroupBox2_);
    auto* fileLayout = new QGridLayout(GroupBox2_);
    fileLayout->addWidget(fileNote, 0, 0, 1, 3);
    fileLayout->addWidget(edtheaderfile_, 1, 0);
    fileLayout->addWidget(load, 1, 1);
    fileLayout->addWidget(save, 1, 2);

    QPushButton* ok = button("BitBtn3", "OK", nullptr, this);
    ok->setDefault(true);
    QPushButton* cancel = button("BitBtn2", "Cancel", nullptr, this);
    QPushButton* help = button("BitBtn1", "Help", nullptr, this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblmessage_);
    layout->addWidget(GroupBox1_, 1);
    layout->addWidget(GroupBox2_);
    layout->addLayout(buttons);
    resize(620, 520);

    connect(btnadd, &QPushButton::clicked, this, &TdlgHeaderFooter::btnaddClick);
    connect(btnmodify_, &QPushButton::clicked, this, &TdlgHeaderFooter::btnmodifyClick);
    connect(btnremove_, &QPushButton::clicked, this, &TdlgHeaderFooter::btnremoveClick);
    connect(btnclearall_, &QPushButton::clicked, this, &TdlgHeaderFooter::btnclearallClick);
    connect(bkmkup_, &QToolButton::clicked, this, &TdlgHeaderFooter::bkmkupClick);
    connect(bkmkdown_, &QToolButton::clicked, this, &TdlgHeaderFooter::bkmkdownClick);
    connect(load, &QPushButton::clicked, this, &TdlgHeaderFooter::btnloadfromfileClick);
    connect(save, &QPushButton::clicked, this, &TdlgHeaderFooter::btnsavetofileClick);
    connect(ok, &QPushButton::clicked, this, &TdlgHeaderFooter::BitBtn3Click);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, &TdlgHeaderFooter::HelpClick);
    // Moving the selection re-enables Modify, Remove and the arrows for the new row.
    connect(lbxheaders_, &QListWidget::currentRowChanged, this, &TdlgHeaderFooter::updateButtons);

    // Starts in header mode, with captions and message filled in, until the caller calls
    // setHeader(false).
    setHeader(true);
    updateButtons();
}

void TdlgHeaderFooter::setHeader(bool isHeader) {
    chkisheader_->setChecked(isHeader);
    setWindowTitle(isHeader ? "Edit Header List" : "Edit Footer List");
    lblmessage_->setText(message(isHeader));
    GroupBox1_->setTitle(isHeader ? "Header List" : "Footer List");
    GroupBox2_->setTitle(isHeader ? "Header List File" : "Footer List File");
}

bool TdlgHeaderFooter::isHeader() const {
    return chkisheader_->isChecked();
}

void TdlgHeaderFooter::setFileName(const std::string& file) {
    edtheaderfile_->setText(QString::fromStdString(file));
}

std::string TdlgHeaderFooter::fileName() const {
    return edtheaderfile_->text().toStdString();
}

// Re-encodes each displayed text with encodeHeaderFooter, giving the form that is saved to the
// file and compared with keptEntries_.
std::vector<std::string> TdlgHeaderFooter::entries() const {
    std::vector<std::string> list;
    for (int i = 0; i < lbxheaders_->count(); ++i)
        list.push_back(encodeHeaderFooter(lbxheaders_->item(i)->text().toStdString()));
    return list;
}

QString TdlgHeaderFooter::listCaption() const {
    return GroupBox1_->title();
}

// Only shows the program asks for, through show or exec, run FormShow. Restoring a minimized
// window is spontaneous, so it does not reload the file over unsaved edits.
void TdlgHeaderFooter::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TdlgHeaderFooter::FormShow() {
    // Re-applies the mode so the captions match whatever the caller set before showing.
    setHeader(isHeader());
    // A name that is blank after trimming gets a default built from the data directory, site key
    // and mode.
    if (trimPath(fileName()).empty())
        setFileName(defaultListFileName(services_.dataDirectory, siteKey_, isHeader()));
    // When the file does not exist, the entries and keptEntries_ stay as they were.
    if (fileExists(fileName()))
        loadList();
    updateButtons();
}

// With no change since the last load or save, Cancel closes at once. Otherwise it asks with No as
// the default, and No keeps the dialog open.
void TdlgHeaderFooter::reject() {
    if (entries() != keptEntries_ &&
        !services_.prompts.yesNo(TfrmRichEdit::DiscardQuestion, platform::Answer::No))
        return;
    QDialog::reject();
}

// Entries are stored encoded but displayed decoded, so a stored line is decoded here before it is
// inserted.
void TdlgHeaderFooter::addEntry(int row, const std::string& html) {
    lbxheaders_->insertItem(row, QString::fromStdString(decodeHeaderFooter(html)));
}

// The list is cleared only after readListFile returns. If reading throws, the entries shown and
// keptEntries_ are left untouched.
bool TdlgHeaderFooter::loadList() {
    try {
        const std::vector<std::string> lines = readListFile(fileName());
        lbxheaders_->clear();
        for (const std::string& line : lines)
            addEntry(lbxheaders_->count(), line);
        // Taking the snapshot right after loading makes entries() equal keptEntries_, so an
        // immediate Cancel does not ask.
        keptEntries_ = entries();
        updateButtons();
        return true;
    } catch (const std::exception&) {
        services_.prompts.warning("Error encountered loading your " +
                                  listCaption().toStdString() + " list file, " + fileName() + "!");
        return false;
    }
}

// On success the saved list becomes the new snapshot, so a later Cancel closes without asking. On
// failure the snapshot keeps the last loaded or saved state.
bool TdlgHeaderFooter::saveList() {
    try {
        writeListFile(fileName(), entries());
        keptEntries_ = entries();
        return true;
    } catch (const std::exception&) {
        services_.prompts.information("Error encountered saving your " +
                                      listCaption().toStdString() + " file," + fileName() + "!");
        return false;
    }
}

void TdlgHeaderFooter::btnloadfromfileClick() {
    const auto chosen = services_.dialogs.openFile(this, "Please select a text file",
                                                   "Text Files (*.txt);;All Files (*)", fileName());
    // A cancelled dialog keeps the entries as they are.
    if (!chosen)
        return;
    // The field takes the chosen path before loading, so after a failed load it still names the
    // chosen file.
    setFileName(chosen->path);
    loadList();
}

// Only the field and the file change; the entries shown stay the same. A cancelled dialog keeps
// the old name.
void TdlgHeaderFooter::btnsavetofileClick() {
    const auto chosen = services_.dialogs.saveFile(this, "Please choose a file name",
                                                   "Text Files (*.txt)", fileName());
    if (!chosen)
        return;
    setFileName(*chosen);
    saveList();
}

// listComplete judges the file name and entry count together. If it fails, the user is told and
// the dialog stays open.
void TdlgHeaderFooter::BitBtn3Click() {
    if (!listComplete(fileName(), lbxheaders_->count())) {
        services_.prompts.information("You have not created " + listCaption().toStdString() + "!");
        return;
    }
    // The dialog closes only when the save succeeds; a failed save leaves it open with the entries
    // intact.
    if (saveList())
        accept();
}

// A fresh editor is built for each add, in the list's mode. Its result goes at the row insertRow
// derives from the current row and count, and that row becomes selected.
void TdlgHeaderFooter::btnaddClick() {
    TdlgNewHeaderFooter dialog(services_, this);
    dialog.setHeader(isHeader());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int at = insertRow(lbxheaders_->currentRow(), lbxheaders_->count());
    addEntry(at, dialog.html());
    lbxheaders_->setCurrentRow(at);
    updateButtons();
}

// With nothing selected this does nothing.
void TdlgHeaderFooter::btnmodifyClick() {
    QListWidgetItem* item = lbxheaders_->currentItem();
    if (!item)
        return;
    TdlgNewHeaderFooter dialog(services_, this);
    dialog.setHeader(isHeader());
    // The displayed text is encoded back into stored form to seed the editor, and the edited
    // result is decoded again for display.
    dialog.setHtml(encodeHeaderFooter(item->text().toStdString()));
    if (dialog.exec() != QDialog::Accepted)
        return;
    item->setText(QString::fromStdString(decodeHeaderFooter(dialog.html())));
    updateButtons();
}

void TdlgHeaderFooter::btnremoveClick() {
    // Deleting a QListWidgetItem removes it from its list, and with no current item this deletes
    // null, which does nothing.
    delete lbxheaders_->currentItem();
    updateButtons();
}

// Clearing asks first with No as the default, and the file is not touched until a later save.
void TdlgHeaderFooter::btnclearallClick() {
    if (!services_.prompts.yesNo(ClearQuestion, platform::Answer::No))
        return;
    lbxheaders_->clear();
    updateButtons();
}

// moveRow gives no target when the step cannot be taken, for example when nothing is selected, and
// then nothing moves.
void TdlgHeaderFooter::moveSelected(int step) {
    const int from = lbxheaders_->currentRow();
    const std::optional<int> to = moveRow(from, lbxheaders_->count(), step);
    if (!to)
        return;
    // takeItem detaches the item without deleting it, so the same item, text and all, is
    // reinserted at the target row.
    lbxheaders_->insertItem(*to, lbxheaders_->takeItem(from));
    lbxheaders_->setCurrentRow(*to);
    updateButtons();
}

void TdlgHeaderFooter::bkmkupClick() {
    moveSelected(-1);
}

void TdlgHeaderFooter::bkmkdownClick() {
    moveSelected(+1);
}

// With no help callback supplied, Help does nothing.
void TdlgHeaderFooter::HelpClick() {
    if (services_.help)
        services_.help(HelpContext);
}

// listCommands decides from the current row, which is -1 when nothing is selected, and the count.
// For example, with 0 items every command but Add turns off.
void TdlgHeaderFooter::updateButtons() {
    const TListCommands commands = listCommands(lbxheaders_->currentRow(), lbxheaders_->count());
    btnmodify_->setEnabled(commands.Modify);
    btnremove_->setEnabled(commands.Remove);
    bkmkup_->setEnabled(commands.Up);
    bkmkdown_->setEnabled(commands.Down);
    btnclearall_->setEnabled(commands.ClearAll);
}

} // namespace gallery
