/*
 * Builds the main window and connects its list, buttons, timer and data-folder watcher to the
 * rotation engine, which calls back through the RotationHost methods to set the wait cursor,
 * banner, selection and log view. Members are built in declaration order, so the log, prompts,
 * store, sender and engine each get references to objects already made. FormCreate sets the mode
 * from the command line, then FormShow loads the sites and options. In automatic mode FormShow
 * starts the single-shot timer, whose handler rotates every site, checks whether the log reached
 * its file or mailbox, sets the exit status and closes the window.
 */
#include "rotator/ui/mainwindow.h"

#include "components/aboutbox.h"
#include "components/controls.h"
#include "components/panels.h"
#include "rotator/ui/commandline.h"
#include "rotator/ui/logdialog.h"

#include <sys/stat.h>

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <fstream>
#include <iterator>
#include <utility>

namespace rotator {
namespace {

using components::button;
using components::q;

// What a file was before a save, to tell whether the save replaced it.
struct FileIdentity {
    bool exists = false;
    ino_t inode = 0;
    // logSaved compares seconds and nanoseconds, so a rewrite within the same second still counts
    // as a change where the file system keeps nanoseconds.
    timespec modified{};
};

// An empty path or a failed stat, such as a missing file, gives exists == false, so that file
// counts as absent.
FileIdentity identityOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    return {true, st.st_ino, st.st_mtim};
}

// The log file holds this log and was written after `before` was taken.
bool logSaved(const std::string& path, const FileIdentity& before,
              const std::vector<std::string>& lines) {
    const FileIdentity after = identityOf(path);
    // With no file after the run, nothing was saved.
    if (!after.exists)
        return false;
    // The same inode and modification time as before means the file was neither replaced by a
    // rename nor rewritten, so an old file whose text happens to match is still not counted.
    if (before.exists && before.inode == after.inode &&
        before.modified.tv_sec == after.modified.tv_sec &&
        before.modified.tv_nsec == after.modified.tv_nsec)
        return false;
    // The file is read in binary so that the CRLF endings reach the comparison unchanged.
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string expected;
    // Each line gains "\r\n": the lines {"a", "b"} expect exactly "a\r\nb\r\n", and an empty log
    // expects an empty file.
    for (const std::string& line : lines)
        expected += line + "\r\n";
    return text == expected;
}

} // namespace

TfrmMain::TfrmMain(std::string dataDirectory, Services services, ActingFor actingFor,
                   QWidget* parent)
    : TMainFrame(parent), boxes_(services.prompts), openUrl_(std::move(services.openUrl)),
      help_(std::move(services.help)), log_(options_, services.clock), prompts_(boxes_, log_),
      store_(std::move(dataDirectory), prompts_), sender_(options_, prompts_),
      engine_(store_, options_, log_, prompts_, sender_, *this, actingFor) {
    setObjectName("frmMain");
    setWindowTitle("Galvora Pro - Site Rotation Tool");

    auto* central = new QWidget(this);
    setCentralWidget(central);

    Label7 = new QLabel(
        "Scheduled from cron as turnvale /ROTATE, this tool rotates your sites automatically.",
        central);
    Label7->setObjectName("Label7");
    Label7->setWordWrap(true);
    Label7->setAlignment(Qt::AlignCenter);
    Label7->setMinimumHeight(48);
    QFont banner = Label7->font();
    banner.setBold(true);
    banner.setPointSizeF(banner.pointSizeF() * 1.3);
    Label7->setFont(banner);

    auto* sites = new QGroupBox("Web Sites", central);
    sites->setObjectName("grpwebsites");
    lbxsites = new QListWidget(sites);
    lbxsites->setObjectName("lbxsites");
    lbxsites->setSelectionMode(QAbstractItemView::SingleSelection);
    lbxsites->setMinimumSize(220, 170);

    auto* status = new QGroupBox("Site Status", sites);
    status->setObjectName("grpsitestatus");
    statusLabels_ = components::addStatusRows(*new QGridLayout(status),
                                              {{"Site Name:", "lblsitename"},
                                               {"Location:", "lbllocation"},
                                               {"No. of Rotations:", "lblrotationcount"},
                                               {"Auto Rotate:", "lblautorotate"},
                                               {"Copy Rotation to:", "lbllivepath"},
                                               {"Next Rotation to copy:", "lblnextrotation"}},
                                              // Folders of usual length show whole.
                                              components::typicalFolderWidth(*status, 4));

    btnRotateCurrent =
        button("btnRotateCurrent", "Rotate Current",
               "Clicking this will copy the next available rotation of the selected suite", sites);
    btnRotateCurrent->setDefault(true);
    btnrotateall = button("btnrotateall", "Rotate All",
                          "Clicking this will copy the next available rotation of all sites that "
                          "have rotation enabled",
                          sites);
    auto* rotateButtons = new QHBoxLayout;
    rotateButtons->addStretch();
    rotateButtons->addWidget(btnRotateCurrent);
    rotateButtons->addWidget(btnrotateall);
    auto* right = new QVBoxLayout;
    right->addWidget(status);
    right->addStretch();
    right->addLayout(rotateButtons);
    auto* sitesLayout = new QHBoxLayout(sites);
    sitesLayout->addWidget(lbxsites);
    sitesLayout->addLayout(right, 1);

    btnOptions = button("btnOptions", "Options..", "Set Turnvale ", central);
    QPushButton* btnabout = button("btnabout", "About..", "About Galvora Pro", central);
    QPushButton* btnclose = button("btnclose", "Close", "Close this application", central);
    btnhelp = button("btnhelp", "Help", "Display Help information", central);
    auto* commands = new QHBoxLayout;
    commands->addWidget(btnOptions);
    commands->addWidget(btnabout);
    commands->addStretch();
    commands->addWidget(btnclose);
    commands->addWidget(btnhelp);

    auto* layout = new QVBoxLayout(central);
    layout->addWidget(Label7);
    layout->addWidget(sites);
    layout->addLayout(commands);
    layout->activate();
    // activate() runs first so that sizeHint reflects the finished layout; the window is then
    // fixed at that size.
    setFixedSize(sizeHint());

    // The dialog edits the same options_, sender_ and log_ objects the engine uses. The help
    // callback is wrapped so that an empty help_ is skipped.
    dlgRotOpt_ = std::make_unique<TdlgRotOpt>(
        options_, sender_, log_,
        TdlgRotOpt::Services{prompts_, std::move(services.chooseLogFile),
                             [this](int context) {
                                 if (help_)
                                     help_(context);
                             }},
        this);
    dlgLog_ = std::make_unique<TdlgLog>(log_, this);
    // The log dialog's Save and E-mail commands run the engine's handlers.
    dlgLog_->setCommands([this] { engine_.btnSaveLogClick(); },
                         [this] { engine_.btnEmailClick(); });
    // The sender's busy reports feed the same busy_ counter and wait cursor as the engine's
    // reports.
    sender_.setBusyHandler([this](bool on) { setBusy(on); });

    Timer1.setObjectName("Timer1");
    // The timer fires once, 300 ms after start() in FormShow. Timer1Timer also stops it, so a run
    // cannot start twice.
    Timer1.setInterval(300);
    Timer1.setSingleShot(true);

    connect(&Timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
    dataWatcher_.setObjectName("dataWatcher");
    dataWatcher_.setParent(this);
    dataWatcher_.addPath(q(store_.DataDirectory()));
    // A change to the data folder's entries rereads the sites, but rereadSites returns at once
    // while busy_ is above zero.
    connect(&dataWatcher_, &QFileSystemWatcher::directoryChanged, this, &TfrmMain::rereadSites);
    connect(lbxsites, &QListWidget::itemSelectionChanged, this, &TfrmMain::lbxsitesClick);
    connect(btnRotateCurrent, &QPushButton::clicked, this, &TfrmMain::btnRotateCurrentClick);
    connect(btnrotateall, &QPushButton::clicked, this, &TfrmMain::btnrotateallClick);
    connect(btnOptions, &QPushButton::clicked, this, &TfrmMain::btnOptionsClick);
    connect(btnabout, &QPushButton::clicked, this, &TfrmMain::btnaboutClick);
    connect(btnclose, &QPushButton::clicked, this, &QWidget::close);
    connect(btnhelp, &QPushButton::clicked, this, &TfrmMain::btnhelpClick);

    // The status panel is filled before FormShow loads any site.
    doselectionstatus();
}

// The sender is unhooked first so that no busy report reaches a window being destroyed. Then one
// override cursor is popped for each setBusy(true) still unmatched.
TfrmMain::~TfrmMain() {
    sender_.setBusyHandler(nullptr);
    while (busy_ > 0)
        setBusy(false);
}

// The engine, sender and prompts all get the same flag, so the three never disagree about whether
// a run is unattended.
void TfrmMain::setAutomaticMode(bool on) {
    engine_.setAutomaticMode(on);
    sender_.setAutomaticMode(on);
    prompts_.setAutomaticMode(on);
}

void TfrmMain::FormCreate(const std::vector<std::string>& args) {
    const TurnvaleCommandLine commandLine = parseCommandLine(args);
    // The warning goes straight to the message boxes, not through prompts_, and it is issued
    // before automatic mode is set.
    if (!commandLine.irrelevantArgument.empty())
        boxes_.warning("Parameter is not relevant: " + commandLine.irrelevantArgument);
    setAutomaticMode(commandLine.automaticMode);
}

void TfrmMain::FormShow() {
    store_.loadSiteList();
    // Assignment keeps options_ the same object, so the dialog's bindings, which hold references
    // to its fields, stay valid. loadControls then shows the new values.
    options_ = loadRotationOptions(store_.DataDirectory());
    dlgRotOpt_->loadControls();
    store_.rebuildSiteNameList();
    // The window opens on the first site, its status shown.
    if (!AutomaticMode() && store_.selectedIndex() < 0 && !store_.siteList().empty())
        gallery::chooseSite(store_, 0);
    lbxsitesDrawItem();
    doselectionstatus();
    if (AutomaticMode()) {
        // With no screen (cron) no one waits to see the window first.
        if (QGuiApplication::platformName() == "offscreen")
            Timer1.setInterval(0);
        // In automatic mode this timer drives the whole run.
        Timer1.start();
    }
}

void TfrmMain::Timer1Timer() {
    Timer1.stop();
    // The log file's identity is taken and the sender's last result is cleared before rotating, so
    // afterwards logSaved and lastResult describe only this run.
    const FileIdentity before = identityOf(options_.LogFileName);
    sender_.clearLastResult();
    engine_.btnrotateallClick();

    const bool saveWanted = options_.Logging;
    const bool saved = saveWanted && logSaved(options_.LogFileName, before, log_.lines());
    const std::optional<bool> mailed = sender_.lastResult();
    // The status is decided only when saving was wanted or a send was attempted (an engaged
    // optional, even false). It is 0 if either reached its target. For example, a failed save with
    // a sent mail gives 0, a failed save with no send gives 1, and with neither the previous
    // value, 0 at first, stays.
    if (saveWanted || mailed)
        exitStatus_ = saved || mailed.value_or(false) ? 0 : 1;
    logFailures_.clear();
    if (saveWanted && !saved)
        logFailures_.push_back("the log was not saved: " +
                               (engine_.logSaveProblem().empty()
                                    ? options_.LogFileName + " does not hold it"
                                    : engine_.logSaveProblem()));
    if (mailed && !*mailed)
        logFailures_.push_back("the log was not e-mailed to " + options_.MailTo + ": " +
                               (sender_.lastFailure().empty() ? std::string("the send failed")
                                                              : sender_.lastFailure()));
    // A failed rotation or a rotation already under way forces 1, whatever happened to the log.
    if (engine_.rotationFailed() || engine_.anotherRotationRunning())
        exitStatus_ = 1;
    close();
}

void TfrmMain::closing() {
    // The timer is stopped so that a pending unattended run cannot fire after the window closes.
    Timer1.stop();
    if (AutomaticMode())
        return;
    try {
        // A failed save becomes a message box instead of an exception leaving the close.
        saveRotationOptions(store_.DataDirectory(), options_);
    } catch (const std::exception&) {
        boxes_.information("Error encountered saving your settings!  You may be out of disk "
                           "space!");
    }
}

void TfrmMain::lbxsitesDrawItem() {
    // The list is refilled from the store, with the store's selected index marked.
    components::showListEntries(*lbxsites, gallery::siteListEntries(store_), store_.siteList(),
                                store_.selectedIndex());
}

void TfrmMain::lbxsitesClick() {
    const QList<QListWidgetItem*> selected = lbxsites->selectedItems();
    // A site whose Path is empty is still shown and rotated with the values read.
    gallery::chooseSite(store_, selected.isEmpty() ? -1 : lbxsites->row(selected.front()));
    doselectionstatus();
}

void TfrmMain::rereadSites() {
    // While a rotation or send holds busy_, the store is not reloaded under the engine.
    if (busy_ > 0 || !inUse())
        return;
    gallery::rereadSites(store_);
    lbxsitesDrawItem();
    doselectionstatus();
}

void TfrmMain::doselectionstatus() {
    gallery::TSiteRecord& site = store_.current();
    // With no selection, the current record's SiteKey is cleared in the store itself, not only on
    // screen.
    if (store_.selectedIndex() < 0)
        site.SiteKey.clear();
    components::setStatusTexts(statusLabels_, siteStatus().lines());
}

SiteStatus TfrmMain::siteStatus() const {
    // Unattended, nobody sees the panel and the run checks each rotation itself, as root only
    // once the way to it passed: the panel names the stored position and reads no rotation.
    if (AutomaticMode())
        return storedSiteStatus();
    // Interactively, the status comes from the whole store, together with the rotations the engine
    // has in use.
    return gallery::siteStatus(store_, engine_.rotationsInUse());
}

SiteStatus TfrmMain::storedSiteStatus() const {
    return gallery::siteStatus(store_.current(), engine_.rotationsInUse());
}

void TfrmMain::btnRotateCurrentClick() {
    // The click acts on the site the panel shows: when its files changed under it, the panel
    // shows them first and nothing is rotated. The rotations are looked at by the rereading
    // and by the rotation itself, not for this comparison.
    const SiteStatus shown = storedSiteStatus();
    rereadSites();
    if (storedSiteStatus() != shown)
        return;
    engine_.btnRotateCurrentClick(true);
    // Rereads after the rotation so that the panel shows the position the rotation moved to.
    rereadSites();
}

void TfrmMain::btnrotateallClick() {
    // Rereads first so that Rotate All works on the site list as it now stands on disk.
    rereadSites();
    engine_.btnrotateallClick();
}

void TfrmMain::btnOptionsClick() {
    // The dialog is modal, and its edits go straight into options_.
    dlgRotOpt_->exec();
}

void TfrmMain::btnaboutClick() {
    components::TAboutInfo info;
    info.caption = "About Turnvale";
    info.product = "Turnvale";
    info.version = "Version 1.0";
    // The maker has no address to give: its name only.
    info.webText = "Quillon Software";
    info.minimumWidth = 260;
    // The link handler is wrapped so that an empty openUrl_ is ignored.
    info.openUrl = [this](const std::string& url) {
        if (openUrl_)
            openUrl_(url);
    };
    components::TAboutBox about(std::move(info), this);
    about.exec();
}

void TfrmMain::btnhelpClick() {
    if (help_)
        help_(42);
}

// Counts nested busy periods. Each true pushes a wait cursor and each false pops one, so the
// normal cursor returns only when the count reaches zero; a false at zero does nothing.
void TfrmMain::setBusy(bool on) {
    if (on) {
        ++busy_;
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (busy_ > 0) {
        --busy_;
        QApplication::restoreOverrideCursor();
    }
}

void TfrmMain::enablecontrols(bool on) {
    // Close and About are not in this list, so they stay usable while the controls are disabled.
    for (QWidget* w : {static_cast<QWidget*>(btnOptions), static_cast<QWidget*>(btnRotateCurrent),
                       static_cast<QWidget*>(btnrotateall), static_cast<QWidget*>(lbxsites),
                       static_cast<QWidget*>(btnhelp)})
        w->setEnabled(on);
}

void TfrmMain::setBanner(const std::string& text) {
    Label7->setText(q(text));
    // repaint draws the new text at once instead of at the next pass of the event loop. It is
    // skipped while the label is hidden.
    if (Label7->isVisible())
        Label7->repaint();
}

void TfrmMain::siteSelected(int index) {
    {
        // Signals are blocked so that setting the row does not fire lbxsitesClick and call
        // chooseSite again. The status is then refreshed explicitly.
        const QSignalBlocker blocker(lbxsites);
        lbxsites->setCurrentRow(index);
    }
    doselectionstatus();
}

void TfrmMain::showLog(const std::string& result) {
    dlgLog_->showLog(result);
}

} // namespace rotator
