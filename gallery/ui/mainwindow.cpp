/*
 * Builds and drives the main window over a SiteStore. Each slot changes the store, then redraws
 * the list and the status panel through lbxsitesDrawItem and doselectionstatus. Each command runs
 * inside CommandUnderWay, which keeps commands_ above zero while it runs. The data-folder
 * watcher's rereadSites does nothing during a command or while a modal dialog is open, so the
 * current record keeps its unsaved edits. The store is loaded only in FormShow.
 */
#include "gallery/ui/mainwindow.h"

#include "components/controls.h"
#include "components/helpviewer.h"
#include "components/panels.h"
#include "gallery/ui/aboutbox.h"
#include "gallery/ui/optionsdialog.h"
#include "platform/fileops.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace gallery {
namespace {

using components::button;
using components::q;

namespace fs = std::filesystem;

// Marks a command of the window under way for its whole length.
class CommandUnderWay {
public:
    // A count rather than a flag, so nested commands keep it above zero until the outermost one
    // ends. For example, a double click runs btnedtsiteClick, which may in turn run
    // btnsiteoptionsClick.
    explicit CommandUnderWay(int& count) : count_(count) { ++count_; }
    ~CommandUnderWay() { --count_; }
    CommandUnderWay(const CommandUnderWay&) = delete;
    CommandUnderWay& operator=(const CommandUnderWay&) = delete;

private:
    // Refers to the window's counter, so the guard must not outlive the window.
    int& count_;
};

bool regularFile(const std::string& path) {
    std::error_code ec;
    // A path that cannot be examined reads as false instead of throwing.
    return fs::is_regular_file(path, ec);
}

bool pathExists(const std::string& path) {
    std::error_code ec;
    // An empty path and not_found count as absent. Any other result counts as present, and that
    // includes a dangling link, since symlink_status does not follow links.
    return !path.empty() && fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

} // namespace

bool DesktopServices::openPage(const std::string& page, platform::Prompts& prompts) {
    // The page is opened through the virtual openUrl, so the subclass decides how the browser is
    // started.
    return components::openLocalPage(
        page,
        [this](const std::string& url, const components::OpenFailed& failed) {
            return openUrl(url, failed);
        },
        prompts);
}

bool QtDesktopServices::openUrl(const std::string& url, const components::OpenFailed& failed) {
    return components::openUrlWithDesktop(url, failed);
}

bool QtDesktopServices::startProgram(const std::string& program) {
    // Returns whether the process could be started, not how it ends.
    return QProcess::startDetached(q(program), {});
}

void QtDesktopServices::showHelp(int context) {
    components::showHelp(dataDirectory_, context, prompts_);
}

// A sample replaces the layout's file only when it exists as a regular file. Custom buttons are
// turned on when both files are then set, even if one of them was set before. This function never
// turns custom buttons off.
void applySampleButtons(TRotationSettings& layout, const std::string& dataDirectory) {
    const std::string previous = dataDirectory + "Samples/Previous.gif";
    const std::string next = dataDirectory + "Samples/Next.gif";
    if (regularFile(previous))
        layout.Previous_Page_File = previous;
    if (regularFile(next))
        layout.Next_Page_File = next;
    if (!layout.Previous_Page_File.empty() && !layout.Next_Page_File.empty())
        layout.UseCustomButtons = true;
}

// Only builds the widgets and their connections. The store is loaded later, in FormShow.
TfrmMain::TfrmMain(std::string dataDirectory, Services services, QWidget* parent)
    : TMainFrame(parent), prompts_(services.prompts), desktop_(services.desktop),
      actions_(services.actions), folders_(services.folders),
      store_(std::move(dataDirectory), services.prompts) {
    setObjectName("frmMain");
    setWindowTitle("Galvora Pro");

    auto* central = new QWidget(this);
    setCentralWidget(central);

    auto* sites = new QGroupBox("Web Sites", central);
    sites->setObjectName("grpwebsites");
    lbxsites_ = new QListWidget(sites);
    lbxsites_->setObjectName("lbxsites");
    lbxsites_->setSelectionMode(QAbstractItemView::SingleSelection);
    lbxsites_->setMinimumSize(260, 170);
    QPushButton* btnnewsite = button("btnnewsite", "New Site..", "Create a new site", sites);
    btndeletesite_ = button("btndeletesite", "Delete Site..", "Delete the selected site", sites);
    btnsiteoptions_ =
        button("btnsiteoptions", "Site Options..", "Set options for the selected site", sites);
    btnedtsite_ =
        button("btnedtsite", "Edit/Build Site..", "Design and create the selected site", sites);
    auto* siteButtons = new QVBoxLayout;
    for (QPushButton* b : {btnnewsite, btndeletesite_, btnsiteoptions_, btnedtsite_})
        siteButtons->addWidget(b);
    siteButtons->addStretch();
    auto* sitesLayout = new QHBoxLayout(sites);
    sitesLayout->addWidget(lbxsites_, 1);
    sitesLayout->addLayout(siteButtons);

    auto* status = new QGroupBox("Site Status", central);
    status->setObjectName("grpsitestatus");
    statusLabels_ = components::addStatusRows(*new QGridLayout(status),
                                              {{"Site Name:", "lblsitename", true},
                                               {"Location:", "lbllocation"},
                                               {"No. of Rotations:", "lblrotationcount"},
                                               {"Auto Rotate:", "lblautorotate"},
                                               {"Copy Rotation to:", "lbllivepath"},
                                               {"Next Rotation to copy:", "lblcurrentrotation"}},
                                              // Folders of usual length show whole.
                                              components::typicalFolderWidth(*status, 4));

    QPushButton* btnOptions = button("btnOptions", "Options..", "Set system options", central);
    btnRotateNow_ = button(
        "btnRotateNow", "Rotate Now!",
        "If your sites support auto-rotation you can use this option to rotate them manually",
        central);
    QPushButton* btnabout = button("btnabout", "About..", "About Galvora Pro", central);
    QPushButton* btnclose = button("btnclose", "Close", "Close Galvora Pro", central);
    QPushButton* btnhelp = button("btnhelp", "Help", "Display help information", central);
    auto* commands = new QHBoxLayout;
    commands->addWidget(btnOptions);
    commands->addWidget(btnRotateNow_);
    commands->addWidget(btnabout);
    commands->addStretch();
    commands->addWidget(btnclose);
    commands->addWidget(btnhelp);

    auto* layout = new QVBoxLayout(central);
    layout->addWidget(sites);
    layout->addWidget(status);
    layout->addLayout(commands);

    // Stays off until FormShow has read the options.
    btnRotateNow_->setEnabled(false);
    doselectionstatus();
    // The layout is activated first so that sizeHint covers every widget; the window is then fixed
    // at that size.
    layout->activate();
    setFixedSize(sizeHint());

    dataWatcher_.setObjectName("dataWatcher");
    dataWatcher_.setParent(this);
    dataWatcher_.addPath(q(store_.DataDirectory()));
    // Any change in the data folder calls rereadSites, which decides whether to act on it.
    connect(&dataWatcher_, &QFileSystemWatcher::directoryChanged, this, &TfrmMain::rereadSites);
    connect(lbxsites_, &QListWidget::itemSelectionChanged, this, &TfrmMain::lbxsitesClick);
    connect(lbxsites_, &QListWidget::itemDoubleClicked, this, &TfrmMain::lbxsitesDblClick);
    connect(btnnewsite, &QPushButton::clicked, this, &TfrmMain::btnnewsiteClick);
    connect(btndeletesite_, &QPushButton::clicked, this, &TfrmMain::btndeletesiteClick);
    connect(btnsiteoptions_, &QPushButton::clicked, this, &TfrmMain::btnsiteoptionsClick);
    connect(btnedtsite_, &QPushButton::clicked, this, &TfrmMain::btnedtsiteClick);
    connect(btnOptions, &QPushButton::clicked, this, &TfrmMain::btnOptionsClick);
    connect(btnRotateNow_, &QPushButton::clicked, this, &TfrmMain::btnRotateNowClick);
    connect(btnabout, &QPushButton::clicked, this, &TfrmMain::btnaboutClick);
    connect(btnclose, &QPushButton::clicked, this, &QWidget::close);
    connect(btnhelp, &QPushButton::clicked, this, &TfrmMain::btnhelpClick);
}

void TfrmMain::FormShow() {
    // A data folder that cannot be written only brings a warning; loading goes on. The sample
    // buttons go into the layout settings before the sites load.
    if (const std::string problem = platform::writeProblem(store_.DataDirectory());
        !problem.empty())
        prompts_.warning("The data folder, " + store_.DataDirectory() +
                         ", cannot be written: " + problem +
                         ".  Sites and settings cannot be saved until it can.");
    applySampleButtons(layoutSettings_, store_.DataDirectory());
    store_.load();
    btnRotateNow_->setEnabled(store_.options().UseRotations);
    lbxsitesDrawItem();
    doselectionstatus();
}

void TfrmMain::closing() {
    store_.saveAtClose();
}

void TfrmMain::lbxsitesDrawItem() {
    // The display names are rebuilt whenever their count differs from the number of site keys, for
    // example after an add or a delete, so that each row lines up with its key.
    if (store_.siteNames().size() != store_.siteList().size())
        store_.rebuildSiteNameList();
    components::showListEntries(*lbxsites_, siteListEntries(store_), store_.siteList(),
                                store_.selectedIndex());
}

void TfrmMain::lbxsitesClick() {
    const QList<QListWidgetItem*> selected = lbxsites_->selectedItems();
    // No selection is passed on as -1. doselectionstatus then clears the current key and shows no
    // site.
    chooseSite(store_, selected.isEmpty() ? -1 : lbxsites_->row(selected.front()));
    doselectionstatus();
}

void TfrmMain::lbxsitesDblClick() {
    // Held through the whole handler, so a watcher event during the editor does not reread over
    // the record just loaded.
    const CommandUnderWay command(commands_);
    if (store_.selectedIndex() >= 0)
        store_.loadsite(store_.siteList()[size_t(store_.selectedIndex())]);
    btnedtsiteClick();
    doselectionstatus();
}

void TfrmMain::rereadSites() {
    // Does nothing while inUse() is false, during any command, and while any modal dialog is up,
    // because rereading would replace the current record that they may be editing.
    if (!inUse() || commands_ > 0 || QApplication::activeModalWidget())
        return;
    gallery::rereadSites(store_);
    lbxsitesDrawItem();
    doselectionstatus();
}

void TfrmMain::doselectionstatus() {
    // With no selection the key is cleared, so the status and the three site buttons show no site.
    // The rest of the record is left as it is.
    TSiteRecord& site = store_.current();
    if (store_.selectedIndex() < 0)
        site.SiteKey.clear();
    components::setStatusTexts(statusLabels_,
                               siteStatus(store_, store_.options().UseRotations).lines());
    const bool haveSite = !site.SiteKey.empty();
    btndeletesite_->setEnabled(haveSite);
    btnsiteoptions_->setEnabled(haveSite);
    btnedtsite_->setEnabled(haveSite);
}

bool TfrmMain::runSiteOptions(bool newSite) {
    // The dialog works on the store's current record. This function returns only whether the user
    // accepted; saving is left to the caller.
    TdlgSIteOptions dialog(
        store_, prompts_, folders_, [this](int context) { help(context); }, this);
    dialog.setFolderFollowsName(newSite);
    return dialog.exec() == QDialog::Accepted;
}

// The site is added to the store first, then its record is filled and the options open; if they
// are cancelled, the site is deleted again.
void TfrmMain::btnnewsiteClick() {
    const CommandUnderWay command(commands_);
    const std::string key = store_.generatenewsitename();
    // When the key or the add fails, nothing needs undoing, so the handler only warns.
    if (key.empty() || !store_.addsite(key)) {
        prompts_.warning("Error encountered creating new site!  Ensure you have write access and "
                         "sufficient disk space for your data folder, " +
                         store_.DataDirectory() + "!");
        return;
    }

    TSiteRecord& site = store_.current();
    site = TSiteRecord{};
    site.SiteKey = key;
    site.Name = "New Site";
    // A visible folder named after the site, where the user finds it to upload; the data
    // directory only when there is no home folder.
    const char* home = std::getenv("HOME");
    site.Path = offeredSiteFolder(home ? home : "", site.Name);
    // When offeredSiteFolder returns nothing, the folder becomes the data folder plus the key plus
    // "/".
    if (site.Path.empty())
        site.Path = store_.DataDirectory() + key + "/";
    site.BaseHTMLName = kNewSiteBaseHTMLName;
    site.CurrentRotationPosition = 1;
    site.RotationCount = 0;
    // The new site is the last one in the list, so index size - 1 selects it.
    store_.setSelectedIndex(int(store_.siteList().size()) - 1);
    lbxsitesDrawItem();

    // A folder of that name may be left over from before; cancelling must not take it along.
    const bool folderExisted = pathExists(site.Path);
    // A cancelled new site is deleted. A folder that existed before the dialog first has its path
    // cleared from the record.
    if (!runSiteOptions(true)) {
        if (folderExisted)
            store_.current().Path.clear();
        store_.deletecurrentsite();
    }
    lbxsitesDrawItem();
    doselectionstatus();
}

void TfrmMain::btndeletesiteClick() {
    const CommandUnderWay command(commands_);
    const int row = store_.selectedIndex();
    const TSiteRecord& site = store_.current();
    // Deletes only when the selected row's key matches the loaded record, so a record that is out
    // of date is never deleted. The question defaults to No.
    if (row >= 0 && store_.siteList()[size_t(row)] == site.SiteKey) {
        if (prompts_.yesNo("Are you sure you want to delete the current site, " + site.Name +
                               "?  \n\nNote: This will also move the folder, " + site.Path +
                               ", and all files in it to the Trash!",
                           platform::Answer::No))
            store_.deletecurrentsite();
    }
    lbxsitesDrawItem();
    // Reads the list's selection back into the store and the status panel after the redraw.
    lbxsitesClick();
}

void TfrmMain::btnsiteoptionsClick() {
    const CommandUnderWay command(commands_);
    if (store_.selectedIndex() < 0) {
        prompts_.warning("You have not selected a site!");
        return;
    }
    // The result is not checked: the current record is saved whether the dialog was accepted or
    // cancelled.
    runSiteOptions();
    store_.savecurrentsite();
    lbxsitesDrawItem();
    doselectionstatus();
}

void TfrmMain::btnedtsiteClick() {
    const CommandUnderWay command(commands_);
    const TSiteRecord& site = store_.current();
    // A site with no key or no folder opens the options instead; they warn when no site is
    // selected.
    if (site.SiteKey.empty() || site.Path.empty()) {
        btnsiteoptionsClick();
        return;
    }
    actions_.editSite(this);
    doselectionstatus();
}

void TfrmMain::btnOptionsClick() {
    const CommandUnderWay command(commands_);
    TdlgOptions dialog(
        store_.options(), [this](int context) { help(context); }, this);
    // The rotation tool reads the options: they are saved as soon as they are chosen.
    if (dialog.exec() == QDialog::Accepted)
        store_.saveOptions();
    // Runs after both accept and cancel, so the button always follows the options as they now
    // stand.
    btnRotateNow_->setEnabled(store_.options().UseRotations);
    // The status panel shows rotation details only while rotations are on.
    doselectionstatus();
}

void TfrmMain::btnRotateNowClick() {
    const std::string program = rotationToolPath();
    // When the program cannot be started, the user is only told so.
    if (!desktop_.startProgram(program))
        prompts_.information("Could not load " + program + "!");
    doselectionstatus();
}

void TfrmMain::btnaboutClick() {
    // Links in the box open through the desktop with no failure callback.
    TAboutBox about([this](const std::string& url) { desktop_.openUrl(url, {}); }, this);
    about.exec();
}

void TfrmMain::btnhelpClick() {
    help(0);
}

} // namespace gallery
