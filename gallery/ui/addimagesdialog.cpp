/*
 * Gives the add-images logic in core_ its widgets. The left side holds a folder tree, a thumbnail
 * grid and a copy button; the right side shows the target site, a rotation combo, the rotation
 * folder, its files and a count. Files reach core_.addFiles three ways: the copy button, a double
 * click in the grid, or a drop onto FileBox. Each path then refreshes the right side through
 * edtrotationdirectoryChange. The Delete key on FileBox removes the current file. splitterMoved
 * keeps the right panel at the width recorded after the dialog is shown.
 */
#include "gallery/ui/addimagesdialog.h"

#include "components/dropsource.h"
#include "components/droptarget.h"
#include "components/panels.h"
#include "components/shelltree.h"
#include "gallery/ui/qthumbgrid.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace gallery {
namespace {

// qtPath and stdPath convert through QFile's local 8-bit file-name encoding, one in each
// direction, between core_'s std::string paths and Qt's strings.
QString qtPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}
std::string stdPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

template <typename W> W* named(W* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

QLineEdit* readOnlyEdit(const char* name, QWidget* parent) {
    auto* edit = named(new QLineEdit(parent), name);
    edit->setReadOnly(true);
    return edit;
}

} // namespace

TdlgAddImages::TdlgAddImages(TAddImagesHost& host, platform::Prompts& prompts, QWidget* parent)
    : QDialog(parent), core_(host, prompts), prompts_(prompts) {
    setObjectName("dlgAddImages");
    setWindowTitle("Add Images to Current Rotation");
    setSizeGripEnabled(true);
    buildControls();
    // Drags go through runDrag, which by default calls DropSource1->Execute once
    // fbxsourceMouseMove has filled in the files.
    runDrag = [this] { DropSource1->Execute(); };
}

TdlgAddImages::~TdlgAddImages() {
    // Runs before Qt deletes the child widgets, so FileBox still exists when the target lets go of
    // it.
    DropFileTarget1->Unregister();
}

void TdlgAddImages::buildControls() {
    // Left: the folder tree and the thumbnails of the chosen folder.
    auto* source = named(new QGroupBox("Source Images", this), "grpSource");
    auto* hint =
        new QLabel("  You can drag files from the selected folder to add to your site", source);
    hint->setWordWrap(true);
    dirSource = named(new components::TShellTree(prompts_, source), "dirSource");
    ThumbGrid = named(new TQThumbGrid(source, 100), "ThumbGrid");
    ThumbGrid->setThumbDisplayType(tdtLargeIcon);
    ThumbGrid->setSupportedFormats(kAddImagesThumbFormats);
    ThumbGrid->setDisableComponentKeyEventHandling(false);
    // Starts with the caption for zero selected items and disabled; ThumbGridMouseUp updates both
    // whenever the grid selection changes.
    btncopy2site = named(new QPushButton(QString::fromStdString(copyButtonCaption(0, false)), source),
                         "btncopy2site");
    btncopy2site->setToolTip("Copies the selected images to the current site or rotation");
    btncopy2site->setAutoDefault(false);
    btncopy2site->setEnabled(false);

    auto* browse = named(new QSplitter(Qt::Horizontal, source), "splSource");
    browse->addWidget(dirSource);
    browse->addWidget(ThumbGrid);
    browse->setStretchFactor(0, 0);
    browse->setStretchFactor(1, 1);
    browse->setSizes({230, 470});
    browse->setChildrenCollapsible(false);
    auto* sourceLayout = new QVBoxLayout(source);
    sourceLayout->addWidget(hint);
    sourceLayout->addWidget(browse, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(10, 0, 10, 10);
    buttonRow->addWidget(btncopy2site);
    sourceLayout->addLayout(buttonRow);

    // Right: the target site, rotation and its images.
    rightPanel_ = named(new QWidget(this), "pnlTarget");
    grpRotations = named(new QGroupBox("Rotations", rightPanel_), "grpRotations");
    auto* target = grpRotations;
    edtsitename = readOnlyEdit("edtsitename", target);
    Label3 = named(new QLabel("Rotation:", target), "Label3");
    cmbrotation = named(new QComboBox(target), "cmbrotation");
    cmbrotation->setToolTip("Select a rotation to copy images to");
    Label3->setBuddy(cmbrotation);
    edtrotationdirectory = readOnlyEdit("edtrotationdirectory", target);
    // Wide enough for a typical folder path plus the line-edit margin.
    edtrotationdirectory->setMinimumWidth(
        components::typicalFolderWidth(*edtrotationdirectory, components::kLineEditMargin));
    Label5 = named(new QLabel(target), "Label5");
    auto* howTo =
        new QLabel("(to add new images drag and drop them from your file manager or the "
                   "source folders on the left.  To remove files select them and press the "
                   "Delete key)",
                   target);
    howTo->setWordWrap(true);
    FileBox = named(new QListWidget(target), "FileBox");
    lblfilecount = named(new QLabel(target), "lblfilecount");
    auto* targetLayout = new QVBoxLayout(target);
    targetLayout->addWidget(edtsitename);
    auto* rotationRow = new QHBoxLayout;
    rotationRow->addWidget(Label3);
    rotationRow->addWidget(cmbrotation, 1);
    targetLayout->addLayout(rotationRow);
    targetLayout->addWidget(edtrotationdirectory);
    targetLayout->addWidget(Label5);
    targetLayout->addWidget(howTo);
    targetLayout->addWidget(FileBox, 1);
    targetLayout->addWidget(lblfilecount);
    auto* close = named(new QPushButton("Close", rightPanel_), "btnClose");
    close->setAutoDefault(false);
    auto* rightLayout = new QVBoxLayout(rightPanel_);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(target, 1);
    rightLayout->addWidget(close, 0, Qt::AlignRight);

    splitter_ = named(new QSplitter(Qt::Horizontal, this), "splMain");
    splitter_->addWidget(source);
    splitter_->addWidget(rightPanel_);
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 0);
    splitter_->setChildrenCollapsible(false);
    splitter_->setSizes({700, 300});
    (new QVBoxLayout(this))->addWidget(splitter_);
    resize(1060, 640);

    setTabOrder(dirSource, ThumbGrid);
    setTabOrder(ThumbGrid, btncopy2site);
    setTabOrder(btncopy2site, cmbrotation);
    setTabOrder(cmbrotation, FileBox);
    setTabOrder(FileBox, close);

    // The drag source works on ThumbGrid, while the drop target is registered on FileBox only, so
    // files are added only when dropped on the target list.
    DropSource1 = new components::TDropFileSource(ThumbGrid);
    DropFileTarget1 = new components::TDropFileTarget(this);
    // The drag type and drop point are ignored, so every drop adds files the same way.
    DropFileTarget1->OnDrop = [this](components::TDragType, QPoint) { DropFileTarget1Drop(); };
    DropFileTarget1->Register(FileBox);

    connect(dirSource, &components::TShellTree::Change, this, &TdlgAddImages::dirSourceChange);
    connect(ThumbGrid, &TQThumbGrid::selectionChanged, this, &TdlgAddImages::ThumbGridMouseUp);
    connect(ThumbGrid, &TQThumbGrid::itemDoubleClicked, this, &TdlgAddImages::ThumbGridDblClick);
    connect(ThumbGrid, &TQThumbGrid::dragStarting, this, &TdlgAddImages::fbxsourceMouseMove);
    connect(btncopy2site, &QPushButton::clicked, this, &TdlgAddImages::btncopy2siteClick);
    connect(cmbrotation, &QComboBox::activated, this, &TdlgAddImages::cmbrotationChange);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(splitter_, &QSplitter::splitterMoved, this, &TdlgAddImages::splitterMoved);
    // FileBox is filtered for the Delete key, and rightPanel_ for its first resize; see
    // eventFilter.
    FileBox->installEventFilter(this);
    rightPanel_->installEventFilter(this);
}

void TdlgAddImages::showEvent(QShowEvent* event) {
    // FormShow runs before the base handler, so the texts are set by the time the window appears.
    FormShow();
    QDialog::showEvent(event);
    // Laid out by now; a layout still pending records the width at its first resize.
    rightWidth_ = rightPanel_->testAttribute(Qt::WA_PendingResizeEvent) ? -1 : rightPanel_->width();
}

void TdlgAddImages::FormShow() {
    // core_.FormShow runs first, so every getter below reads the refreshed state.
    core_.FormShow();
    setWindowTitle(QString::fromStdString(core_.caption()));
    grpRotations->setTitle(QString::fromStdString(core_.targetCaption()));
    Label3->setText(QString::fromStdString(core_.rotationLabel()));
    Label5->setText(QString::fromStdString(core_.imagesLabel()));
    btncopy2site->setText(QString::fromStdString(core_.copyButtonCaption(ThumbGrid->SelectedCount())));
    edtsitename->setText(QString::fromStdString(core_.siteName()));
    cmbrotation->clear();
    for (const std::string& name : core_.rotationNames())
        cmbrotation->addItem(QString::fromStdString(name));
    cmbrotation->setCurrentIndex(core_.selectedRotation());
    // Refilled together with the combo, so the file list matches the rotation now selected.
    edtrotationdirectoryChange();
}

void TdlgAddImages::edtrotationdirectoryChange() {
    edtrotationdirectory->setText(qtPath(core_.targetFolder()));
    // A folder longer than the field shows its start; the whole of it is in the tooltip.
    edtrotationdirectory->setCursorPosition(0);
    edtrotationdirectory->setToolTip(edtrotationdirectory->text());
    // Cleared and refilled from core_.targetFiles on each call, so old entries never linger.
    FileBox->clear();
    for (const std::string& name : core_.targetFiles())
        FileBox->addItem(qtPath(name));
    lblfilecount->setText(QString::fromStdString(core_.fileCountText()));
}

void TdlgAddImages::cmbrotationChange(int index) {
    core_.cmbrotationChange(index);
    // The combo shows whichever rotation core_ reports afterwards, which need not be index.
    cmbrotation->setCurrentIndex(core_.selectedRotation());
    edtrotationdirectoryChange();
}

void TdlgAddImages::dirSourceChange() {
    const std::string folder = dirSource->Path();
    // An empty path, or a folder core_ declines, leaves the grid on its previous folder.
    if (folder.empty() || !core_.dirSourceChange(folder))
        return;
    ThumbGrid->LoadFromFileSource(folder, core_.sourceFiles(), true, true);
}

void TdlgAddImages::ThumbGridMouseUp() {
    const int selected = ThumbGrid->SelectedCount();
    btncopy2site->setEnabled(selected > 0);
    btncopy2site->setText(QString::fromStdString(core_.copyButtonCaption(selected)));
}

void TdlgAddImages::ThumbGridDblClick() {
    // The button is enabled only with at least one thumbnail selected, so a double click never
    // copies an empty list.
    if (btncopy2site->isEnabled())
        btncopy2siteClick();
}

void TdlgAddImages::btncopy2siteClick() {
    std::vector<std::string> files;
    ThumbGrid->GetSelectedFiles(files);
    addFiles(files);
}

void TdlgAddImages::DropFileTarget1Drop() {
    // The target's list lives only while the drop is delivered.
    const std::vector<std::string> files = DropFileTarget1->Files;
    addFiles(files);
}

void TdlgAddImages::addFiles(const std::vector<std::string>& files) {
    std::unique_ptr<QProgressDialog> progress;
    // A single file gets no progress dialog, and the callback then always answers to go on.
    if (files.size() > 1) {
        // Example: three files give a range of 0..3, and the callback's done count moves the bar.
        // The dialog closes when progress goes out of scope at return.
        progress = std::make_unique<QProgressDialog>("Adding images...", "Cancel", 0,
                                                     int(files.size()), this);
        progress->setObjectName("dlgAddProgress");
        progress->setWindowModality(Qt::WindowModal);
        // Shown at once rather than after a delay, which could put it over a question asked
        // meanwhile; the questions of the copy belong to it and come up above it.
        progress->setMinimumDuration(0);
        progress->show();
    }
    core_.addFiles(files, [&](std::size_t done, std::size_t) {
        if (!progress)
            return true;
        progress->setValue(int(done));
        // Returning false asks core_ to stop once Cancel is pressed.
        return !progress->wasCanceled();
    });
    // Refreshes the target list with whatever was added, also after a cancel.
    edtrotationdirectoryChange();
}

void TdlgAddImages::fbxsourceMouseMove(const QStringList& files) {
    // Replaces the previous drag's files.
    DropSource1->Files.clear();
    for (const QString& file : files)
        DropSource1->Files.push_back(stdPath(file));
    runDrag();
}

void TdlgAddImages::FileBoxKeyUp() {
    const QListWidgetItem* item = FileBox->currentItem();
    // Needs a current item that is also selected; only that one file is removed, even when several
    // are selected.
    if (!item || !item->isSelected())
        return;
    const int row = FileBox->currentRow();
    core_.FileBoxDelete(stdPath(item->text()));
    edtrotationdirectoryChange();
    // Keeps the cursor on the same row, clamped. Deleting row 4 of 5 leaves 4 rows and selects row
    // 3; an emptied list gets -1, which leaves no current row.
    FileBox->setCurrentRow(std::min(row, FileBox->count() - 1));
}

bool TdlgAddImages::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FileBox && event->type() == QEvent::KeyRelease &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        FileBoxKeyUp();
        // Consumed, so the list does not handle this release any further.
        return true;
    }
    // Records the right panel's width on its first resize after a show whose layout was still
    // pending.
    if (watched == rightPanel_ && event->type() == QEvent::Resize && rightWidth_ < 0 && isVisible())
        rightWidth_ = rightPanel_->width();
    return QDialog::eventFilter(watched, event);
}

void TdlgAddImages::splitterMoved() {
    // Nothing to do before the width is recorded, or when the panel already has it.
    if (rightWidth_ < 0 || rightPanel_->width() == rightWidth_)
        return;
    // The right panel keeps its width; the dialog follows the left side instead.
    const int left = splitter_->sizes().value(0);
    // Example: with the dialog 1060 wide and 300 recorded, a drag that shrinks the right panel to
    // 250 grows the dialog to 1110, and the splitter is set back to the left width and 300.
    resize(width() - rightPanel_->width() + rightWidth_, height());
    splitter_->setSizes({left, rightWidth_});
}

} // namespace gallery
