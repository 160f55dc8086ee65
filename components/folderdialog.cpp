/*
 * Wraps a TShellTree with optional text and status labels, a line for a typed path, OK and Cancel,
 * and an optional copy of a caller's button. Properties set before Execute are stored. Execute
 * applies the options and the root to the tree, builds the button copy, sets open_ and runs the
 * dialog modally; afterwards it keeps the chosen folder in directory_. While open_ is set,
 * Directory and setDirectory go straight to the tree. Before accepting, done checks a typed path
 * through TypedFolder, and it writes the copy's checked state back to the template.
 */
#include "components/folderdialog.h"

#include "components/controls.h"
#include "components/shellnamespace.h"
#include "components/shelltree.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include <filesystem>

namespace components {
namespace {

using components::q;

// The tree's root for a root folder; places without a counterpart give the Desktop.
TPidls rootOf(TShellFolder folder) {
    switch (folder) {
    case sfoPrograms: return PIDL_PROGRAMS;
    case sfoPersonal: return PIDL_PERSONAL;
    case sfoStartup: return PIDL_STARTUP;
    case sfoRecycleBin: return PIDL_BITBUCKET;
    case sfoStartMenu: return PIDL_STARTMENU;
    case sfoDesktopDirectory: return PIDL_DESKTOPDIRECTORY;
    case sfoMyComputer: return PIDL_DRIVES;
    case sfoFonts: return PIDL_FONTS;
    case sfoTemplates: return PIDL_TEMPLATES;
    default: return PIDL_DESKTOP;
    }
}

} // namespace

TFolderDialog::TFolderDialog(platform::Prompts& prompts, QWidget* owner)
    : QDialog(owner), prompts_(prompts) {
    setObjectName("TFolderDialog");
    setWindowTitle("Choose a Folder");
    lblText_ = new QLabel(this);
    lblText_->setObjectName("lblText");
    lblText_->setWordWrap(true);
    lblText_->hide();
    tree_ = new TShellTree(prompts_, this);
    tree_->setObjectName("tvFolders");
    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName("lblStatus");
    lblStatus_->setTextFormat(Qt::PlainText);
    edtPath_ = new QLineEdit(this);
    edtPath_->setObjectName("edtPath");
    edtPath_->setPlaceholderText("Type a folder's path, such as ~/Pictures");
    auto* lblPath = new QLabel("&Folder:", this);
    lblPath->setBuddy(edtPath_);
    btnOK_ = new QPushButton("OK", this);
    btnOK_->setObjectName("btnOK");
    btnOK_->setDefault(true);
    btnCancel_ = new QPushButton("Cancel", this);
    btnCancel_->setObjectName("btnCancel");
    // With the tree as buddy, a mnemonic in the text moves focus to the tree.
    lblText_->setBuddy(tree_);

    // This row is added to the main layout last; copyCustomButton finds it as the layout's final
    // item.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnCancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblText_);
    layout->addWidget(tree_, 1);
    layout->addWidget(lblStatus_);
    auto* typed = new QHBoxLayout;
    typed->addWidget(lblPath);
    typed->addWidget(edtPath_, 1);
    layout->addLayout(typed);
    layout->addLayout(buttons);
    resize(420, 440);

    connect(btnOK_, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(tree_, &TShellTree::Change, this, &TFolderDialog::selectionChanged);
    // textEdited fires only for user edits, not for the setText in selectionChanged.
    connect(edtPath_, &QLineEdit::textEdited, this, &TFolderDialog::updateOk);
}

TFolderDialog::~TFolderDialog() = default;

std::string TFolderDialog::Title() const {
    return windowTitle().toStdString();
}

void TFolderDialog::setTitle(const std::string& title) {
    setWindowTitle(q(title));
}

std::string TFolderDialog::Directory() const {
    return open_ ? tree_->Path() : directory_;
}

void TFolderDialog::setDirectory(const std::string& directory) {
    directory_ = directory;
    if (open_)
        tree_->setPath(directory);
}

void TFolderDialog::setText(const std::string& text) {
    text_ = text;
    lblText_->setText(q(text));
    lblText_->setVisible(!text.empty());
}

void TFolderDialog::setOptions(TFolderDialogOptions value) {
    const TFolderDialogOptions old = options_;
    // With both centring flags, the one already set before is removed so the new one wins. When
    // neither was set before, the screen-centre flag is removed and parent centring is kept.
    if (value.testFlag(bfScreenCenter) && value.testFlag(bfParentCenter))
        value &= ~TFolderDialogOptions(old.testFlag(bfParentCenter) ? bfParentCenter
                                                                     : bfScreenCenter);
    const auto newly = [&](TFolderDialogOption o) { return value.testFlag(o) && !old.testFlag(o); };
    // Only a flag that is newly turned on triggers these changes. Browsing for a computer moves
    // the root to sfoNetwork, which rootOf maps to the Desktop, and clears the flags that conflict
    // with it.
    if (newly(bfBrowseForComputer)) {
        setRootFolder(sfoNetwork);
        value &= ~(TFolderDialogOptions(bfFileSysDirsOnly) | bfFileSysAncestors |
                   bfBrowseForPrinter);
    } else if (newly(bfBrowseForPrinter)) {
        value &= ~(TFolderDialogOptions(bfFileSysDirsOnly) | bfDontGoBelowDomain |
                   bfFileSysAncestors | bfBrowseForComputer);
    }
    // Turning on the path in the status area also turns on status text, and turning status text
    // off drops the path option.
    if (newly(bfShowPathInStatusArea))
        value |= bfStatusText;
    if (old.testFlag(bfStatusText) && !value.testFlag(bfStatusText))
        value &= ~TFolderDialogOptions(bfShowPathInStatusArea);
    options_ = value;
}

void TFolderDialog::setRootFolder(TShellFolder folder) {
    rootFolder_ = folder;
}

QAbstractButton* TFolderDialog::CustomButton() const {
    // While the dialog runs this is the copy inside it, otherwise the caller's template.
    return open_ ? copy_.data() : template_.data();
}

void TFolderDialog::setCustomButton(QAbstractButton* button) {
    template_ = button;
}

void TFolderDialog::setTop(int top) {
    top_ = top;
    PositionDialog();
}

void TFolderDialog::setLeft(int left) {
    left_ = left;
    PositionDialog();
}

void TFolderDialog::setStatusText(const std::string& text) {
    statusText_ = text;
    showStatus();
}

bool TFolderDialog::Execute() {
    tree_->setOptions(options_.testFlag(bfBrowseIncludeFiles)
                          ? TVisOptions(TF_FOLDERS) | TF_NONFOLDERS
                          : TVisOptions(TF_FOLDERS));
    tree_->setRootPIDL(rootOf(rootFolder_));
    lblStatus_->setVisible(options_.testFlag(bfStatusText));
    copyCustomButton();
    // Set before setPath and selectionChanged, so that Changed is emitted and Directory reads from
    // the tree.
    open_ = true;
    if (!directory_.empty())
        tree_->setPath(directory_);
    // Called directly so the edit, the OK state and the status match the starting selection.
    selectionChanged();
    // Cleared so a folder typed in an earlier run is not reused.
    typedChoice_.clear();
    const bool chosen = exec() == QDialog::Accepted;
    // Empty on cancel; otherwise the folder accepted from the typed path, else the tree's path.
    directory_ = !chosen ? std::string() : !typedChoice_.empty() ? typedChoice_ : tree_->Path();
    open_ = false;
    // The copy is rebuilt on every Execute, so it is removed once the dialog closes.
    delete copy_;
    if (parentWidget())
        parentWidget()->setFocus();
    return chosen;
}

void TFolderDialog::copyCustomButton() {
    delete copy_;
    if (!template_)
        return;
    QAbstractButton* copy = nullptr;
    // The copy is the same kind of button as the template: a check box, a radio button, or else a
    // push button.
    if (qobject_cast<QCheckBox*>(template_))
        copy = new QCheckBox(this);
    else if (qobject_cast<QRadioButton*>(template_))
        copy = new QRadioButton(this);
    else
        copy = new QPushButton(this);
    copy->setObjectName(template_->objectName());
    copy->setText(template_->text());
    copy->setToolTip(template_->toolTip());
    copy->setIcon(template_->icon());
    copy->setCheckable(template_->isCheckable());
    copy->setChecked(template_->isChecked());
    copy->setEnabled(template_->isEnabled());
    if (options_.testFlag(bfResizeCustomButton))
        copy->setFixedSize(btnCancel_->sizeHint());
    // Clicks run the template's handlers.
    connect(copy, &QAbstractButton::clicked, template_.data(), &QAbstractButton::clicked);
    auto* buttons = static_cast<QHBoxLayout*>(layout()->itemAt(layout()->count() - 1)->layout());
    if (options_.testFlag(bfAlignCustomButton))
        buttons->insertWidget(0, copy);
    else
        buttons->insertWidget(buttons->count() - 2, copy);
    copy_ = copy;
}

std::string TFolderDialog::TypedFolder(const std::string& typed, std::string& error) {
    namespace fs = std::filesystem;
    std::string path = typed;
    // Spaces and tabs are trimmed from both ends; input of only blanks becomes empty and gets the
    // full-path error.
    path.erase(0, path.find_first_not_of(" \t"));
    path.erase(path.find_last_not_of(" \t") + 1);
    // Only "~" or a leading "~/" is expanded. Example: "~/Pictures" becomes the home folder
    // followed by "/Pictures".
    if (path == "~" || path.rfind("~/", 0) == 0)
        path = shell::homeFolder() + path.substr(1);
    error.clear();
    if (path.empty() || path[0] != '/') {
        error = "Please type the full path of a folder, beginning with / or ~/ (such as "
                "~/Pictures).";
        return {};
    }
    // Example: "/a/./b/../c/" normalises to "/a/c/", and the loop then strips the trailing slash;
    // "/" alone is kept.
    path = fs::path(path).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // The error_code overloads do not throw; a failed check counts as false and yields the
    // matching message.
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        error = "The folder \"" + path + "\" does not exist.";
        return {};
    }
    if (!fs::is_directory(path, ec)) {
        error = "\"" + path + "\" is not a folder.";
        return {};
    }
    return path;
}

void TFolderDialog::done(int result) {
    // OK with a path typed in: that folder, or a message and the dialog stays open.
    const std::string typed = edtPath_->text().toStdString();
    // The typed text is checked only when it differs from the tree's path; when they match, the
    // tree selection is taken as it is.
    if (result == QDialog::Accepted && typed != tree_->Path()) {
        std::string error;
        const std::string folder = TypedFolder(typed, error);
        if (folder.empty()) {
            prompts_.warning(error);
            edtPath_->setFocus();
            // Returning without QDialog::done keeps the dialog open for a correction.
            return;
        }
        tree_->setPath(folder);
        typedChoice_ = folder;
    }
    if (result == QDialog::Accepted && copy_ && template_ && copy_->isCheckable()) {
        // Blocked so that the template's own signals do not fire while its state is synced.
        const QSignalBlocker quiet(template_);
        template_->setChecked(copy_->isChecked());
    }
    QDialog::done(result);
    // Emitted after both accept and reject.
    emit Closed();
}

void TFolderDialog::selectionChanged() {
    const std::string path = tree_->Path();
    edtPath_->setText(q(path));
    updateOk();
    if (!path.empty()) {
        if (options_.testFlag(bfShowPathInStatusArea))
            statusText_ = path;
        showStatus();
        if (open_)
            emit Changed();
    } else if (options_.testFlag(bfFileSysDirsOnly) || options_.testFlag(bfShowPathInStatusArea)) {
        statusText_.clear();
        showStatus();
    }
}

void TFolderDialog::updateOk() {
    const std::string path = tree_->Path();
    const bool usable = !options_.testFlag(bfFileSysDirsOnly) || !path.empty();
    const QString typed = edtPath_->text().trimmed();
    // OK is enabled for a selected node that is usable, or for typed text that differs from the
    // tree's path, which done checks later.
    btnOK_->setEnabled((tree_->SelectedNode() != nullptr && usable) ||
                       (!typed.isEmpty() && typed.toStdString() != path));
    if (copy_ && options_.testFlag(bfSyncCustomButton))
        copy_->setEnabled(btnOK_->isEnabled());
}

void TFolderDialog::showStatus() {
    const Qt::TextElideMode mode =
        options_.testFlag(bfShowPathInStatusArea) ? Qt::ElideMiddle : Qt::ElideRight;
    // At least 40 pixels, so eliding before the label is laid out still leaves some text.
    const int width = std::max(40, lblStatus_->contentsRect().width());
    lblStatus_->setText(lblStatus_->fontMetrics().elidedText(q(statusText_), mode, width));
    lblStatus_->setToolTip(q(statusText_));
}

void TFolderDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    PositionDialog();
    tree_->setFocus();
    showStatus();
    emit Shown();
}

void TFolderDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    showStatus();
}

void TFolderDialog::PositionDialog() {
    // Nothing happens while hidden; showEvent calls this again, so setTop and setLeft made before
    // showing take effect then.
    if (!isVisible())
        return;
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect frame = frameGeometry();
    QPoint at;
    if (options_.testFlag(bfParentCenter) && owner) {
        const QRect o = owner->frameGeometry();
        // Centred across the owner, with the top a quarter of the way down. Example: owner top 100
        // and height 400 put the dialog's top at 200.
        at = QPoint(o.center().x() - frame.width() / 2, o.top() + o.height() / 4);
    } else if (options_.testFlag(bfScreenCenter) || (options_.testFlag(bfParentCenter) && !owner)) {
        const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
        const QRect s = screen->geometry();
        // Centred horizontally on the owner's screen, or on the primary screen without an owner,
        // with a third of the spare height above.
        at = QPoint(s.left() + (s.width() - width()) / 2, s.top() + (s.height() - height()) / 3);
    } else {
        // left_ and top_ are in the parent's coordinates, or screen coordinates when there is no
        // parent.
        at = parentWidget() ? parentWidget()->mapToGlobal(QPoint(left_, top_)) : QPoint(left_, top_);
    }
    move(at);
}

} // namespace components
