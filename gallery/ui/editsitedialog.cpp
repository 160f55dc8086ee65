/*
 * Qt window for editing one site: a left column lists its rotations, a group box shows the
 * selected rotation's files, folder, HTML template and header and footer modes, and a command row
 * builds, previews and closes. Nearly all state lives in editor_; each slot forwards to it and
 * then calls refresh, which rebuilds every control from the editor under signal blockers so that
 * the rebuild does not fire the slots again. FormShow runs once per opening, guarded by open_, and
 * FormClose, reached through done, undoes it. A file-system watcher follows the listed folder, and
 * builds run through BuildHostAdapter, which lets the core build code call back into the editor
 * and this window.
 */
#include "gallery/ui/editsitedialog.h"

#include "components/controls.h"
#include "gallery/core/buildentry.h"
#include "gallery/ui/buildprogress.h"
#include "gallery/ui/compliancedialog.h"
#include "gallery/ui/copysettingsdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace gallery {
namespace {

using components::button;
using components::q;

// The buddy lets the caption's & shortcut move focus to the given control.
QLabel* label(const char* caption, QWidget* buddy, QWidget* parent) {
    auto* l = new QLabel(caption, parent);
    l->setBuddy(buddy);
    return l;
}

// Entries are added in array order, so a row index equals the mode index that showSettings and
// cmbHeaderChange pass to and from HeaderMode and FooterMode.
template <size_t N>
QComboBox* fixedList(const char* name, const std::array<std::string_view, N>& entries,
                     const char* hint, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setToolTip(hint);
    for (std::string_view entry : entries)
        box->addItem(QString::fromUtf8(entry.data(), qsizetype(entry.size())));
    return box;
}

// Shows the wait cursor for its lifetime and restores it when the scope ends, also when an
// exception leaves it; copying is deleted so each set is matched by exactly one restore.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

// "Build!" and "Build All" reach the editor and this window through BuildHost.
class TdlgEditSite::BuildHostAdapter : public BuildHost {
public:
    explicit BuildHostAdapter(TdlgEditSite& window) : w_(window) {}

    platform::Prompts& prompts() override { return w_.prompts_; }
    TRotationSettings& settings() override { return w_.editor_.settings(); }
    // Rereads the folder, redraws the window, and returns the editor's file list as it stands
    // after that reread.
    std::vector<std::string> refreshFileList() override {
        w_.editor_.edtrotationdirectoryChange();
        w_.refresh();
        return w_.editor_.files();
    }
    std::optional<std::string> inputBox(const std::string& title, const std::string& prompt,
                                        const std::string& preset) override {
        bool ok = false;
        // Cancelling gives nullopt; accepting an empty field gives an empty string, which is a
        // different answer.
        const QString text =
            QInputDialog::getText(&w_, q(title), q(prompt), QLineEdit::Normal, q(preset), &ok);
        if (!ok)
            return std::nullopt;
        return text.toStdString();
    }
    void refreshStatus() override {
        w_.editor_.Displaycurrentstatus();
        w_.refresh();
    }
    // Runs the build progress dialog modally over this window, with its Preview wired to this
    // window's preview. Status is stored only when the dialog is accepted, but the folder, the
    // status line and the window are refreshed either way.
    bool showBuildDialog(TBuildState& state, const std::vector<std::string>& files) override {
        TBuildSetup setup = w_.editor_.buildSetup();
        setup.Preview = [this] { w_.btnpreviewClick(); };
        TdlgBuildProgress dialog(
            w_.editor_.settings(), state, setup, *w_.maker_, w_.prompts_,
            [this](int context) { w_.help(context); }, &w_);
        dialog.FormShow(files);
        const bool built = dialog.exec() == QDialog::Accepted;
        if (built)
            w_.editor_.storeStatus();
        // The build may have copied files beside the images.
        w_.editor_.edtrotationdirectoryChange();
        w_.editor_.Displaycurrentstatus();
        w_.refresh();
        return built;
    }
    void loadrotationlist() override {
        w_.editor_.loadrotationlist();
        w_.refresh();
    }
    int rotationCount() override { return int(w_.editor_.rotations().Lines.size()); }
    // The editor counts rotations from 1 and the list from 0, so success means currentRotation
    // equals index + 1: index 2 must select rotation 3.
    bool selectRotation(int index) override {
        w_.editor_.lbxrotationsClick(index);
        w_.refresh();
        return w_.editor_.currentRotation() == index + 1;
    }
    // Calls must pair busy with not busy, since each set pushes another cursor onto Qt's override
    // stack and each restore pops one.
    void setBusy(bool busy) override {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }

private:
    TdlgEditSite& w_;
};

// The callbacks are moved out of services; the image maker is made once here and lent to every
// build dialog through maker_.
TdlgEditSite::TdlgEditSite(SiteStore& store, TRotationSettings& settings, Services services,
                           QWidget* parent)
    : QDialog(parent), prompts_(services.prompts), desktop_(services.desktop),
      dialogs_(services.dialogs), layoutSettings_(std::move(services.layoutSettings)),
      addImages_(std::move(services.addImages)), editor_(store, settings, services.prompts),
      editors_(services.editors), maker_(makeLibraryImageMaker()) {
    setObjectName("dlgEditSite");
    setWindowTitle("Edit Site");

    // Site and its rotations.
    edtsite_ = new QLineEdit(this);
    edtsite_->setObjectName("edtsite");
    edtsite_->setReadOnly(true);
    lbxrotations_ = new QListWidget(this);
    lbxrotations_->setObjectName("lbxrotations");
    // Room for a line of a site with many rotations and images, uncut.
    lbxrotations_->setMinimumWidth(
        lbxrotations_->fontMetrics().horizontalAdvance("Rotation 100 : 9999 Images : NOT BUILT") +
        2 * lbxrotations_->frameWidth() + 24);
    btnNewRotation_ = button("btnNewRotation", "&New Rotation",
                             "Add a new rotation (version) to the current site", this);
    btndeleterotation_ = button("btndeleterotation", "&Delete Rotation",
                                "Delete the selected rotation (version) from this site", this);
    auto* siteRow = new QHBoxLayout;
    siteRow->addWidget(label("Site:", edtsite_, this));
    siteRow->addWidget(edtsite_, 1);
    auto* rotationButtons = new QHBoxLayout;
    rotationButtons->addWidget(btnNewRotation_);
    rotationButtons->addWidget(btndeleterotation_);
    auto* left = new QVBoxLayout;
    left->addLayout(siteRow);
    left->addWidget(label("&This Site Contains:", lbxrotations_, this));
    left->addWidget(lbxrotations_, 1);
    left->addLayout(rotationButtons);

    // The selected rotation.
    grpRotations_ = new QGroupBox(this);
    grpRotations_->setObjectName("grpRotations");
    lblstatus_ = new QLabel(grpRotations_);
    lblstatus_->setObjectName("lblstatus");
    lblstatus_->setWordWrap(true);
    QFont bold = lblstatus_->font();
    bold.setBold(true);
    lblstatus_->setFont(bold);
    FileBox_ = new QListWidget(grpRotations_);
    FileBox_->setObjectName("FileBox");
    FileBox_->setToolTip("The files that are contained in this site.  To add new images drag them "
                         "from your file manager.  To remove images, select them and press the Delete key");
    FileBox_->setMinimumHeight(180);
    // The filter turns a Delete key release in the file list into removing that file.
    FileBox_->installEventFilter(this);
    Label9_ = label("", FileBox_, grpRotations_);
    Label9_->setObjectName("Label9");
    lblfilecount_ = new QLabel(grpRotations_);
    lblfilecount_->setObjectName("lblfilecount");
    auto* btnAddFiles =
        button("btnAddFiles", "&Select Images", "Add images to the current site", grpRotations_);
    auto* filesColumn = new QVBoxLayout;
    filesColumn->addWidget(lblfilecount_);
    filesColumn->addWidget(btnAddFiles);
    filesColumn->addStretch();
    auto* filesRow = new QHBoxLayout;
    filesRow->addWidget(FileBox_, 1);
    filesRow->addLayout(filesColumn);

    edtrotationdirectory_ = new QLineEdit(grpRotations_);
    edtrotationdirectory_->setObjectName("edtrotationdirectory");
    edtrotationdirectory_->setReadOnly(true);
    // The read-only folder line is painted in the button colour so it does not look editable.
    QPalette face = edtrotationdirectory_->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    edtrotationdirectory_->setPalette(face);
    edtrotationdirectory_->setToolTip("The folder of the current rotation");

    cmbstyle_ = new QComboBox(grpRotations_);
    cmbstyle_->setObjectName("cmbstyle");
    // With NoInsert, typed text never becomes a list item by itself; cmbstyleExit adds it to the
    // editor's template list when the field loses focus.
    cmbstyle_->setEditable(true);
    cmbstyle_->setInsertPolicy(QComboBox::NoInsert);
    cmbstyle_->setToolTip("This is the HTML page from which all created thumbnail index pages "
                          "will be based.  Any HTML page can be used but it must contain the text "
                          "***CONTENT***");
    cmbstyle_->setMinimumContentsLength(30);
    cmbstyle_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Focus leaving the text field runs cmbstyleExit through eventFilter.
    cmbstyle_->lineEdit()->installEventFilter(this);
    auto* btnnewstyle = button("btnnewstyle", "Bro&wse..",
                               "Select a new HTML template page from this computer", grpRotations_);
    btnteststyle_ = button("btnteststyle", "Test &Compliance",
                           "Check that the selected HTML template page contains the required text "
                           "items so that it is usable by Galvora Pro",
                           grpRotations_);
    // Starts off; showSettings and cmbstyleChange enable it once there is a template to test.
    btnteststyle_->setEnabled(false);
    btnviewhtml_ = button("btnviewhtml", "&View Page",
                          "Display the current HTML page in your browser", grpRotations_);
    auto* styleButtons = new QHBoxLayout;
    styleButtons->addWidget(btnnewstyle);
    styleButtons->addWidget(btnteststyle_);
    styleButtons->addWidget(btnviewhtml_);
    styleButtons->addStretch();

    cmbHeader_ =
        fixedList("cmbHeader", kHeaderModeEntries,
                  "Determines what HTML will be inserted in place of the ***HEADER*** text "
                  "item in your created HTML pages",
                  grpRotations_);
    cmbFooter_ =
        fixedList("cmbFooter", kFooterModeEntries,
                  "Determines what HTML will be inserted in place of the ***FOOTER*** text "
                  "item in your created HTML pages",
                  grpRotations_);
    btneditheader_ = button("btneditheader", "Edit &Header", "Edit your headers", grpRotations_);
    btneditfooter_ = button("btneditfooter", "Edit &Footer", "Edit your footers", grpRotations_);
    // showSettings and cmbHeaderChange enable these when the matching mode is above hmNone.
    btneditheader_->setEnabled(false);
    btneditfooter_->setEnabled(false);
    auto* btnThumbnailOptions = button(
        "btnThumbnailOptions", "Other &Layout Settings",
        "Specify other options and settings for the current site or rotation", grpRotations_);
    auto* btnCopyFrom =
        button("btnCopyFrom", "Co&py settings..",
               "Copy settings from another site or rotation to this one", grpRotations_);

    auto* grid = new QGridLayout;
    grid->addWidget(label("Folder:", edtrotationdirectory_, grpRotations_), 0, 0);
    grid->addWidget(edtrotationdirectory_, 0, 1, 1, 2);
    grid->addWidget(label("Please choose an HTML Te&mplate page:", cmbstyle_, grpRotations_), 1, 0,
                    1, 3);
    grid->addWidget(cmbstyle_, 2, 0, 1, 3);
    grid->addLayout(styleButtons, 3, 0, 1, 3);
    grid->addWidget(label("Header/Top Banner:", cmbHeader_, grpRotations_), 4, 0);
    grid->addWidget(cmbHeader_, 4, 1);
    grid->addWidget(btneditheader_, 4, 2);
    grid->addWidget(label("Footer/Bottom Banner:", cmbFooter_, grpRotations_), 5, 0);
    grid->addWidget(cmbFooter_, 5, 1);
    grid->addWidget(btneditfooter_, 5, 2);
    grid->setColumnStretch(1, 1);
    auto* settingsButtons = new QHBoxLayout;
    settingsButtons->addWidget(btnThumbnailOptions);
    settingsButtons->addWidget(btnCopyFrom);
    settingsButtons->addStretch();

    auto* rotation = new QVBoxLayout(grpRotations_);
    rotation->addWidget(lblstatus_);
    rotation->addWidget(Label9_);
    rotation->addLayout(filesRow, 1);
    rotation->addLayout(grid);
    rotation->addLayout(settingsButtons);

    // Commands.
    btnbuild_ =
        button("btnbuild", "&Build!", "Build HTML and thumbnails for the current rotations", this);
    btnbuild_->setDefault(true);
    btnpreview_ = button("btnpreview", "P&review", "Preview the current Rotation or Site", this);
    btnBuildAll_ = button("btnBuildAll", "Build &All",
                          "Build HTML and thumbnails for all rotations of the current site", this);
    btnApplytoAll_ = button("btnApplytoAll", "Appl&y to All",
                            "Apply the current settings to all rotations within this site", this);
    // refresh enables these only when the editor uses rotations.
    btnBuildAll_->setEnabled(false);
    btnApplytoAll_->setEnabled(false);
    auto* btnclose = button("btnclose", "Close", "Return to the Site selector", this);
    auto* btnhelp = button("btnhelp", "Help", "Display Help Information", this);
    auto* commands = new QHBoxLayout;
    for (QPushButton* b : {btnbuild_, btnpreview_, btnBuildAll_, btnApplytoAll_})
        commands->addWidget(b);
    commands->addStretch();
    commands->addWidget(btnclose);
    commands->addWidget(btnhelp);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addWidget(grpRotations_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addLayout(commands);

    // refresh rebuilds this list under a signal blocker, so only the user's selections reach
    // lbxrotationsClick.
    connect(lbxrotations_, &QListWidget::itemSelectionChanged, this,
            &TdlgEditSite::lbxrotationsClick);
    connect(btnNewRotation_, &QPushButton::clicked, this, &TdlgEditSite::btnNewRotationClick);
    connect(btndeleterotation_, &QPushButton::clicked, this, &TdlgEditSite::btndeleterotationClick);
    connect(btnAddFiles, &QPushButton::clicked, this, &TdlgEditSite::btnAddFilesClick);
    connect(cmbstyle_, &QComboBox::editTextChanged, this, &TdlgEditSite::cmbstyleChange);
    connect(btnnewstyle, &QPushButton::clicked, this, &TdlgEditSite::btnnewstyleClick);
    connect(btnteststyle_, &QPushButton::clicked, this, &TdlgEditSite::btnteststyleClick);
    connect(btnviewhtml_, &QPushButton::clicked, this, &TdlgEditSite::btnviewhtmlClick);
    connect(cmbHeader_, &QComboBox::currentIndexChanged, this, &TdlgEditSite::cmbHeaderChange);
    // Both combos go to one slot, which reads both every time, so either change stores both modes.
    connect(cmbFooter_, &QComboBox::currentIndexChanged, this, &TdlgEditSite::cmbHeaderChange);
    connect(btneditheader_, &QPushButton::clicked, this, &TdlgEditSite::btneditheaderClick);
    connect(btneditfooter_, &QPushButton::clicked, this, &TdlgEditSite::btneditfooterClick);
    connect(btnThumbnailOptions, &QPushButton::clicked, this,
            &TdlgEditSite::btnThumbnailOptionsClick);
    connect(btnCopyFrom, &QPushButton::clicked, this, &TdlgEditSite::btnCopyFromClick);
    connect(btnbuild_, &QPushButton::clicked, this, &TdlgEditSite::btnbuildClick);
    connect(btnpreview_, &QPushButton::clicked, this, &TdlgEditSite::btnpreviewClick);
    connect(btnBuildAll_, &QPushButton::clicked, this, &TdlgEditSite::btnBuildAllClick);
    connect(btnApplytoAll_, &QPushButton::clicked, this, &TdlgEditSite::btnApplytoAllClick);
    connect(btnclose, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnhelp, &QPushButton::clicked, this, &TdlgEditSite::btnhelpClick);
    folderWatcher_.setObjectName("folderWatcher");
    folderWatcher_.setParent(this);
    // directoryChanged fires when entries are added, removed or renamed in the folder watchFolder
    // keeps registered.
    connect(&folderWatcher_, &QFileSystemWatcher::directoryChanged, this,
            &TdlgEditSite::folderChanged);
    // Runs last because it registers the drop target on FileBox_, which must already exist.
    FormCreate();
}

TdlgEditSite::~TdlgEditSite() {
    FormDestroy();
}

void TdlgEditSite::FormCreate() {
    DropFileTarget1_.Register(FileBox_);
    // The file list is copied into the deferred call at drop time, and the zero-delay timer bound
    // to this window is dropped if the window is destroyed first.
    DropFileTarget1_.OnDrop = [this](components::TDragType, QPoint) {
        // The files are added once the drop has finished, so the source is not kept waiting
        // through conversions and questions.
        QTimer::singleShot(0, this,
                           [this, files = DropFileTarget1_.Files] { DropFileTarget1Drop(files); });
    };
}

void TdlgEditSite::FormDestroy() {
    DropFileTarget1_.Unregister();
}

void TdlgEditSite::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // open_ stops a second FormShow while the window is already open; spontaneous shows from the
    // window system are ignored.
    if (!event->spontaneous() && !open_)
        FormShow();
}

void TdlgEditSite::FormShow() {
    open_ = true;
    editor_.FormShow();
    refresh();
    lbxrotations_->setFocus();
}

// Close, Escape, accept and reject all end in done, so FormClose always runs before the dialog
// hides.
void TdlgEditSite::done(int result) {
    FormClose();
    QDialog::done(result);
}

// open_ is cleared before watchFolder so the watched folder is dropped; cmbstyleExit then keeps a
// template typed but not yet committed before the editor closes.
void TdlgEditSite::FormClose() {
    if (!open_)
        return;
    open_ = false;
    watchFolder();
    cmbstyleExit();
    editor_.FormClose();
}

// A photo edited in place moves no folder entry: coming back to the window looks again.
void TdlgEditSite::changeEvent(QEvent* event) {
    // Reactivation only asks; folderChanged itself returns while the window is closed or another
    // modal dialog sits on top.
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        folderChanged();
}

void TdlgEditSite::folderChanged() {
    // A dialog over this one (a build, Add Images) refreshes the window when it closes.
    const QWidget* modal = QApplication::activeModalWidget();
    // Nothing happens while closed, with no rotation selected (currentRotation below 0), or while
    // another modal widget is active.
    if (!open_ || editor_.currentRotation() < 0 || (modal && modal != this))
        return;
    editor_.refreshFolder();
    refresh();
}

// Keeps at most one watched path in step with the editor's listed folder, and none while closed:
// switching from folder A to B removes A and adds B, while refreshing with B still listed changes
// nothing.
void TdlgEditSite::watchFolder() {
    const std::string folder = open_ ? editor_.listedFolder() : std::string();
    if (folder == watchedFolder_)
        return;
    if (!watchedFolder_.empty())
        folderWatcher_.removePath(q(watchedFolder_));
    watchedFolder_ = folder;
    if (!folder.empty())
        folderWatcher_.addPath(q(folder));
}

void TdlgEditSite::refresh() {
    // Runs first so the watcher follows a rotation change made by the slot that called refresh.
    watchFolder();
    const SiteStore& store = editor_.store();
    edtsite_->setText(q(store.current().Name));
    {
        const QSignalBlocker blocker(lbxrotations_);
        lbxrotations_->clear();
        for (const std::string& line : editor_.rotations().Lines)
            lbxrotations_->addItem(q(line));
        // Under the blocker this restores the editor's selection without calling lbxrotationsClick
        // again.
        lbxrotations_->setCurrentRow(editor_.selectedRotation());
    }
    btnNewRotation_->setVisible(editor_.newRotationVisible());
    btndeleterotation_->setVisible(editor_.deleteRotationVisible());
    btndeleterotation_->setEnabled(editor_.deleteRotationEnabled());
    grpRotations_->setTitle(q(editor_.groupCaption()));
    lblstatus_->setText(q(editor_.statusText()));
    btnpreview_->setEnabled(editor_.previewEnabled());
    Label9_->setText(q(editor_.imagesCaption()));
    {
        const QSignalBlocker blocker(FileBox_);
        // The current file is found again by its text after the rebuild; if it is gone, or there
        // was none, no item is current.
        const QString selected = FileBox_->currentItem() ? FileBox_->currentItem()->text() : "";
        FileBox_->clear();
        for (const std::string& file : editor_.files())
            FileBox_->addItem(q(file));
        const auto found = FileBox_->findItems(selected, Qt::MatchExactly);
        if (!selected.isEmpty() && !found.isEmpty())
            FileBox_->setCurrentItem(found.front());
    }
    lblfilecount_->setText(q(editor_.fileCountText()));
    edtrotationdirectory_->setText(q(editor_.settings().Rotation_Path));
    btnApplytoAll_->setEnabled(editor_.useRotations());
    btnBuildAll_->setEnabled(editor_.useRotations());
    showSettings();
}

void TdlgEditSite::showSettings() {
    const TRotationSettings& s = editor_.settings();
    {
        const QSignalBlocker blocker(cmbstyle_);
        cmbstyle_->clear();
        // Each template by its name, its whole path as the tooltip; a name that two
        // templates share is shown whole.
        const std::vector<std::string>& files = editor_.templates();
        const auto nameOf = [](const std::string& file) {
            return std::filesystem::path(file).filename().string();
        };
        for (const std::string& file : files) {
            const std::string name = nameOf(file);
            // A name is shared when more than one template has it: two paths that both end in
            // index.html are both shown whole, while a unique one shows only its file name. Each
            // item keeps its full path as data.
            const bool shared = std::count_if(files.begin(), files.end(), [&](const auto& f) {
                                    return nameOf(f) == name;
                                }) > 1;
            cmbstyle_->addItem(q(shared || name.empty() ? file : name), q(file));
            cmbstyle_->setItemData(cmbstyle_->count() - 1, q(file), Qt::ToolTipRole);
        }
        const int listed = cmbstyle_->findData(q(s.Style_File));
        // With no row current, the edit text shows the listed name for a known path or the raw
        // path otherwise; the blocker keeps cmbstyleChange from firing.
        cmbstyle_->setCurrentIndex(-1);
        cmbstyle_->setEditText(listed >= 0 ? cmbstyle_->itemText(listed) : q(s.Style_File));
        cmbstyle_->lineEdit()->setToolTip(q(s.Style_File));
    }
    {
        const QSignalBlocker header(cmbHeader_);
        const QSignalBlocker footer(cmbFooter_);
        cmbHeader_->setCurrentIndex(s.HeaderMode.index());
        cmbFooter_->setCurrentIndex(s.FooterMode.index());
    }
    // Only modes above hmNone have something to edit.
    btneditheader_->setEnabled(s.HeaderMode.index() > hmNone);
    btneditfooter_->setEnabled(s.FooterMode.index() > hmNone);
    const bool haveTemplate = !s.Style_File.empty();
    // Stays off after a test until the template changes, whatever refreshes the window.
    btnteststyle_->setEnabled(haveTemplate && s.Style_File != testedStyle_);
    btnviewhtml_->setEnabled(haveTemplate);
}

// Delete acts on key release and ignores auto-repeat, so holding the key removes one file; that
// event is consumed, and all others pass on.
bool TdlgEditSite::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FileBox_ && event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && !key->isAutoRepeat()) {
            FileBoxKeyUp();
            return true;
        }
    } else if (watched == cmbstyle_->lineEdit() && event->type() == QEvent::FocusOut) {
        cmbstyleExit();
    }
    return QDialog::eventFilter(watched, event);
}

void TdlgEditSite::lbxrotationsClick() {
    const QList<QListWidgetItem*> selected = lbxrotations_->selectedItems();
    if (selected.isEmpty())
        return;
    // Only the first selected row is sent to the editor.
    editor_.lbxrotationsClick(lbxrotations_->row(selected.front()));
    refresh();
}

void TdlgEditSite::btnNewRotationClick() {
    editor_.btnNewRotationClick();
    refresh();
}

void TdlgEditSite::btndeleterotationClick() {
    editor_.btndeleterotationClick();
    refresh();
}

// Removes only the current item, and only while it is selected, by its shown text.
void TdlgEditSite::FileBoxKeyUp() {
    const QListWidgetItem* item = FileBox_->currentItem();
    if (!item || !item->isSelected())
        return;
    editor_.FileBoxDelete(item->text().toStdString());
    refresh();
}

void TdlgEditSite::DropFileTarget1Drop(const std::vector<std::string>& files) {
    {
        BusyCursor busy;
        // The busy cursor covers only the editor's work; refresh runs after it has been restored.
        editor_.DropFileTarget1Drop(files);
    }
    refresh();
}

void TdlgEditSite::btnAddFilesClick() {
    if (!editor_.rotationLoaded())
        return;
    // The editor rereads its files even when no add-images callback was given.
    if (addImages_)
        addImages_(this);
    editor_.FileBoxChange();
    refresh();
}

// The shown text maps back to a stored full path when it exactly matches an item, case included;
// otherwise the typed text itself is taken as the path. For example, text index.html matching an
// item gives that item's full path.
std::string TdlgEditSite::chosenStyle() const {
    const int listed = cmbstyle_->findText(cmbstyle_->currentText(), Qt::MatchFixedString |
                                                                         Qt::MatchCaseSensitive);
    return (listed >= 0 ? cmbstyle_->itemData(listed).toString() : cmbstyle_->currentText())
        .toStdString();
}

// Runs on every edit, including each keystroke.
void TdlgEditSite::cmbstyleChange() {
    editor_.settings().Style_File = chosenStyle();
    cmbstyle_->lineEdit()->setToolTip(q(editor_.settings().Style_File));
    // A changed template is worth testing again.
    if (editor_.settings().Style_File != testedStyle_)
        testedStyle_.clear();
    const bool haveText = !cmbstyle_->currentText().isEmpty();
    btnteststyle_->setEnabled(haveText);
    btnviewhtml_->setEnabled(haveText);
}

// A non-empty path that is not yet among the templates is added when the field loses focus or the
// window closes, then the combo is rebuilt so the new path shows by name.
void TdlgEditSite::cmbstyleExit() {
    const std::string text = chosenStyle();
    const auto& list = editor_.templates();
    if (text.empty() || std::find(list.begin(), list.end(), text) != list.end())
        return;
    editor_.addtexttocombolist(text);
    showSettings();
}

// The chosen file is tested first and becomes the template only when the compliance dialog is
// accepted; cancelling either dialog leaves the template unchanged.
void TdlgEditSite::btnnewstyleClick() {
    const auto chosen =
        dialogs_.openFile(this, OpenHtmlTitle, OpenHtmlFilter, editor_.settings().Style_File);
    if (!chosen)
        return;
    TdlgStyle dialog(
        prompts_, [this](int context) { help(context); }, this);
    dialog.TestCompliancy(chosen->path, true, editor_.buildState().TemplateFlags);
    if (dialog.exec() == QDialog::Accepted) {
        editor_.settings().Style_File = chosen->path;
        showSettings();
    }
}

void TdlgEditSite::btnteststyleClick() {
    const std::string file = chosenStyle();
    if (file.empty())
        return;
    {
        // Scoped so the dialog is destroyed before the tested state is recorded.
        TdlgStyle dialog(
            prompts_, [this](int context) { help(context); }, this);
        dialog.TestCompliancy(file, true, editor_.buildState().TemplateFlags);
        dialog.exec();
    }
    // Whatever the test found, Test stays off until the template changes.
    testedStyle_ = file;
    btnteststyle_->setEnabled(false);
}

void TdlgEditSite::cmbHeaderChange() {
    TRotationSettings& s = editor_.settings();
    // Combo rows match mode indexes because fixedList keeps entry order.
    s.HeaderMode.select(cmbHeader_->currentIndex());
    s.FooterMode.select(cmbFooter_->currentIndex());
    btneditheader_->setEnabled(s.HeaderMode.index() > hmNone);
    btneditfooter_->setEnabled(s.FooterMode.index() > hmNone);
}

void TdlgEditSite::btneditheaderClick() {
    editHeaderOrFooter(true);
}

void TdlgEditSite::btneditfooterClick() {
    editHeaderOrFooter(false);
}

void TdlgEditSite::editHeaderOrFooter(bool isHeader) {
    TRotationSettings& s = editor_.settings();
    const int mode = (isHeader ? s.HeaderMode : s.FooterMode).index();
    std::string& html = isHeader ? s.Header_HTML : s.Footer_HTML;
    std::string& file = isHeader ? s.Header_File : s.Footer_File;
    // Same on all edits the HTML text, different for each edits the file setting, and other modes
    // edit nothing; when the editor returns nothing the value is left unchanged.
    if (mode == hmSameOnAll) {
        if (auto edited = editors_.editHeaderFooter(this, isHeader, html))
            html = *edited;
    } else if (mode == hmDifferentEach) {
        if (auto edited = editors_.editHeaderFooterList(this, isHeader, file))
            file = *edited;
    }
}

void TdlgEditSite::btnThumbnailOptionsClick() {
    if (layoutSettings_)
        layoutSettings_(this);
    refresh();
}

void TdlgEditSite::btnCopyFromClick() {
    TdlgCopySettings dialog(editor_.store(), editor_.rotations().Lines, prompts_, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The list row counts from 0 and the editor from 1, hence the + 1.
    editor_.copySettingsFrom(dialog.siteKey(), dialog.rotation() + 1);
    refresh();
}

void TdlgEditSite::btnApplytoAllClick() {
    BusyCursor busy;
    // The busy cursor stays until the editor has finished applying the settings to every rotation.
    editor_.btnApplytoAllClick();
}

void TdlgEditSite::open(const std::string& file) {
    // An empty target means there is nothing to open, and no message is shown.
    if (!file.empty())
        desktop_.openPage(file, prompts_);
}

void TdlgEditSite::btnpreviewClick() {
    open(editor_.previewTarget());
}

void TdlgEditSite::btnviewhtmlClick() {
    open(editor_.viewPageTarget());
}

void TdlgEditSite::btnbuildClick() {
    // A build needs a loaded rotation; otherwise the click does nothing.
    if (!editor_.rotationLoaded())
        return;
    BuildHostAdapter host(*this);
    gallery::btnbuildClick(host, editor_.buildState(), true);
    refresh();
}

void TdlgEditSite::btnBuildAllClick() {
    BuildHostAdapter host(*this);
    gallery::btnBuildAllClick(host, editor_.buildState());
    // Redraws once after the whole run, whatever the host has already refreshed along the way.
    refresh();
}

void TdlgEditSite::btnhelpClick() {
    help(HelpContext);
}

} // namespace gallery
