/*
 * Builds the "Build Site" dialog and connects its controls to a TBuildRun, which does the work and
 * calls back through the progress and status methods here. FormShow fills the image list; the
 * move, exclude and start buttons pass the current row to the run and rebuild the list when it
 * changes. The run's running hook switches the dialog between an editing state and a running
 * state. During a run, Cancel, Escape and window close only set cancelRequested_, which
 * takeCancelRequest hands to the run once and then clears.
 */
#include "gallery/ui/buildprogress.h"

#include "components/elidedlabel.h"

#include <algorithm>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace gallery {
namespace {

// With autoDefault off, a focused button does not take Enter; only the Start button, made default,
// does. A null hint leaves no tool tip.
QPushButton* button(const char* name, const char* caption, const char* hint, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    if (hint)
        b->setToolTip(hint);
    return b;
}

} // namespace

TdlgBuildProgress::TdlgBuildProgress(TRotationSettings& settings, TBuildState& state,
                                     TBuildSetup setup, ImageMaker& maker,
                                     platform::Prompts& prompts, std::function<void(int)> help,
                                     QWidget* parent)
    : QDialog(parent), prompts_(prompts), help_(std::move(help)),
      run_(settings, state, std::move(setup), maker, *this) {
    // Thumbnails are made on every core; the run keeps their order.
    run_.setThumbnailJobs(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    setObjectName("dlgBuildProgress");
    setWindowTitle("Build Site");

    auto* images = new QGroupBox("Site Images", this);
    images->setObjectName("grpSiteImages");
    lbxImages_ = new QListWidget(images);
    lbxImages_->setObjectName("lbxImages");
    bkmkup_ = button("bkmkup", "Up", "Move the selected image further up the index", images);
    bkmkdown_ =
        button("bkmkdown", "Down", "Move the selected image further down the index", images);
    btnexclude_ = button("btnexclude", "Exclude",
                         "If you click this button the selected file will not be inserted into "
                         "the thumbnail indexes created for this site",
                         images);
    chkSkipExisting_ = new QCheckBox("Do not create thumbnails if they already exist", images);
    chkSkipExisting_->setObjectName("chkSkipExisting");
    chkSkipExisting_->setToolTip("If you select this option then thumbnail building will be "
                                 "skipped when a thumbnail has already been created for a file");
    chkSkipExisting_->setChecked(true);
    auto* moves = new QVBoxLayout;
    moves->addWidget(bkmkup_);
    moves->addWidget(bkmkdown_);
    moves->addStretch();
    moves->addWidget(btnexclude_);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(lbxImages_);
    listRow->addLayout(moves);
    auto* imagesLayout = new QVBoxLayout(images);
    imagesLayout->addWidget(new QLabel("The following images will be built into a site:", images));
    imagesLayout->addLayout(listRow);
    imagesLayout->addWidget(chkSkipExisting_);

    auto* progress = new QGroupBox("Build Progress", this);
    progress->setObjectName("grpBuildProgress");
    // A long file name is cut in the middle: the window stays within the screen.
    lblMessage_ = new components::TElidedLabel(progress);
    lblMessage_->setObjectName("lblMessage");
    ProgressBar1_ = new QProgressBar(progress);
    ProgressBar1_->setObjectName("ProgressBar1");
    // A range of 0 to 0 would show a busy bar.
    ProgressBar1_->setRange(0, 1);
    ProgressBar1_->setValue(0);
    auto* progressLayout = new QVBoxLayout(progress);
    progressLayout->addWidget(lblMessage_);
    progressLayout->addWidget(ProgressBar1_);

    btnok_ = button("btnok", "Start", "Commence creation of the current site or rotation", this);
    btnok_->setDefault(true);
    BitBtn2_ = button("BitBtn2", "Cancel", nullptr, this);
    QPushButton* helpButton = button("btnHelp", "Help", nullptr, this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnok_);
    buttons->addWidget(BitBtn2_);
    buttons->addWidget(helpButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(images);
    layout->addWidget(progress);
    layout->addLayout(buttons);
    // Sized before the centring below, which uses rect().
    resize(480, 520);

    Timer1_ = new QTimer(this);
    Timer1_->setObjectName("Timer1");
    Timer1_->setInterval(TimerInterval);

    connect(bkmkup_, &QPushButton::clicked, this, &TdlgBuildProgress::bkmkupClick);
    connect(bkmkdown_, &QPushButton::clicked, this, &TdlgBuildProgress::bkmkdownClick);
    connect(btnexclude_, &QPushButton::clicked, this, &TdlgBuildProgress::btnexcludeClick);
    connect(btnok_, &QPushButton::clicked, this, &TdlgBuildProgress::btnokClick);
    connect(BitBtn2_, &QPushButton::clicked, this, &TdlgBuildProgress::BitBtn2Click);
    connect(helpButton, &QPushButton::clicked, this, &TdlgBuildProgress::btnHelpClick);
    connect(Timer1_, &QTimer::timeout, this, &TdlgBuildProgress::Timer1Timer);
    connect(lbxImages_, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    connect(chkSkipExisting_, &QCheckBox::toggled, this,
            [this](bool on) { run_.setSkipExistingThumbnails(on); });
    // Lets the run switch the dialog between its editing and running states when it starts and
    // ends.
    run_.setRunningHook([this](bool running) { setRunning(running); });

    // With no primary screen the dialog keeps the position Qt gives it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    updateButtons();
}

TdlgBuildProgress::~TdlgBuildProgress() = default;

// The wait cursor covers the reading of the folder's file list. The list is shown with no row
// chosen, so move and exclude start disabled; the timer is stopped when not auto-starting so a
// tick left from an earlier show cannot start a build.
void TdlgBuildProgress::FormShow(const std::vector<std::string>& folderFiles) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool autoStart = run_.FormShow(folderFiles);
    fillList(-1);
    QApplication::restoreOverrideCursor();
    if (autoStart)
        Timer1_->start();
    else
        Timer1_->stop();
}

// The whole list is rebuilt from the run's order; selected -1 leaves no row chosen.
void TdlgBuildProgress::fillList(int selected) {
    lbxImages_->clear();
    for (const auto& name : run_.images())
        lbxImages_->addItem(QString::fromStdString(name));
    lbxImages_->setCurrentRow(selected);
    updateButtons();
}

void TdlgBuildProgress::updateButtons() {
    // Move and exclude need a chosen row and no run in progress.
    const bool chosen = !run_.running() && lbxImages_->currentRow() >= 0;
    bkmkup_->setEnabled(chosen);
    bkmkdown_->setEnabled(chosen);
    btnexclude_->setEnabled(chosen);
}

void TdlgBuildProgress::moveSelected(int delta) {
    const int row = lbxImages_->currentRow();
    // The run answers with the row the image ended on; the same row (for example, moving the top
    // row up) leaves the list as it is.
    const int to = run_.bkmkupClick(row, delta);
    if (to != row)
        fillList(to);
}

void TdlgBuildProgress::bkmkupClick() {
    moveSelected(-1);
}

void TdlgBuildProgress::bkmkdownClick() {
    moveSelected(+1);
}

void TdlgBuildProgress::btnexcludeClick() {
    // True means the image left the run's list, so the list is rebuilt with nothing chosen.
    if (run_.btnexcludeClick(lbxImages_->currentRow()))
        fillList(-1);
}

void TdlgBuildProgress::btnokClick() {
    // Both the button and the timer arrive here; while a build is going a second start does
    // nothing. The dialog closes as accepted only when the run reports success.
    if (run_.running())
        return;
    if (run_.btnokClick())
        accept();
}

void TdlgBuildProgress::BitBtn2Click() {
    // During a run Cancel only raises the flag the run collects through takeCancelRequest;
    // otherwise it closes the dialog as rejected.
    if (run_.running())
        cancelRequested_ = true;
    else
        QDialog::reject();
}

void TdlgBuildProgress::btnHelpClick() {
    if (help_)
        help_(HelpContext);
}

void TdlgBuildProgress::Timer1Timer() {
    // Stopped first so one tick starts one build; the build runs inside this call and processes
    // events, which could otherwise deliver further ticks.
    Timer1_->stop();
    btnokClick();
}

// Escape goes through the Cancel logic, so during a run it requests a cancel instead of closing.
void TdlgBuildProgress::reject() {
    BitBtn2Click();
}

void TdlgBuildProgress::closeEvent(QCloseEvent* event) {
    // The close is refused during a run and turned into a cancel request.
    if (run_.running()) {
        cancelRequested_ = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TdlgBuildProgress::setRunning(bool running) {
    if (running) {
        // Each run starts with no pending cancel and an empty bar. The override cursor set here is
        // undone by the matching restore when the run ends, since override cursors stack.
        cancelRequested_ = false;
        ProgressBar1_->setValue(0);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
    // Once a run has ended there is nothing left to cancel.
    BitBtn2_->setText(running ? "Cancel" : "Close");
    // The list and its controls are locked while the run walks the images, so their order cannot
    // change under it.
    btnok_->setEnabled(!running);
    chkSkipExisting_->setEnabled(!running);
    lbxImages_->setEnabled(!running);
    updateButtons();
}

void TdlgBuildProgress::showStatus(const std::string& text) {
    lblMessage_->setFullText(QString::fromStdString(text));
    // Painted at once rather than queued, so the text shows even while the build keeps the event
    // loop busy.
    lblMessage_->repaint();
}

void TdlgBuildProgress::setProgressMaximum(int maximum) {
    ProgressBar1_->setMaximum(maximum);
}

void TdlgBuildProgress::setProgressPosition(int position) {
    // A finished run's full bar stays full while the user is asked about the preview; the
    // next run starts from 0 again.
    if (position == 0 && ProgressBar1_->maximum() > 0 &&
        ProgressBar1_->value() == ProgressBar1_->maximum())
        return;
    ProgressBar1_->setValue(position);
}

void TdlgBuildProgress::advanceProgress() {
    // Never goes past the maximum.
    if (ProgressBar1_->value() < ProgressBar1_->maximum())
        ProgressBar1_->setValue(ProgressBar1_->value() + 1);
}

bool TdlgBuildProgress::takeCancelRequest() {
    // Lets pending clicks and close events run, so a Cancel pressed during the build is seen here.
    // The flag is cleared after reading, so each request is answered once.
    QCoreApplication::processEvents();
    const bool requested = cancelRequested_;
    cancelRequested_ = false;
    return requested;
}

} // namespace gallery
