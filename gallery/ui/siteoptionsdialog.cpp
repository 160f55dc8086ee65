/*
 * Implements the "Site Options" dialog, which edits the store's current site record: name, site
 * folder, first page name, and auto-rotation with its live folder and next rotation number.
 * FormShow loads the record each time the program shows the dialog and sets the rotation controls'
 * enabled state through chkTurnvaleClick. OK runs checkEntries, which checks for blanks, checks
 * the site folder and, with rotation on, the live folder against reserved places, normalises the
 * first page name and at last offers to create a missing site folder; only then does BitBtn1Click
 * write the fields back, save and accept. Folders are chosen through a FolderChooser, which
 * QtFolderChooser fills with the component folder dialog, and typing a name can move the offered
 * site folder along with it.
 */
#include "gallery/ui/siteoptionsdialog.h"

#include "components/controls.h"
#include "components/folderdialog.h"
#include "components/panels.h"
#include "gallery/core/paths.h"
#include "gallery/core/siteplaces.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace gallery {
namespace {

using components::button;
using components::q;

std::string text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

bool blank(const QLineEdit* edit) {
    // A field counts as blank when trimPath leaves nothing, so text of spaces alone is refused
    // like empty text.
    return trimPath(text(edit)).empty();
}

} // namespace

std::optional<std::string> QtFolderChooser::chooseFolder(QWidget* parent, const std::string& title,
                                                         const std::string& start) {
    // Runs the folder dialog modally, opening at start.
    components::TFolderDialog dlgFolder(prompts_, parent);
    dlgFolder.setTitle(title);
    dlgFolder.setTop(32);
    dlgFolder.setLeft(368);
    dlgFolder.setDirectory(start);
    // Cancelling and an empty choice both give nothing, so browseInto keeps the field's text.
    if (!dlgFolder.Execute() || dlgFolder.Directory().empty())
        return std::nullopt;
    return dlgFolder.Directory();
}

// Empty text gives kNewSiteBaseHTMLName; "index" gives "index.html"; "index.htm" stays as it is;
// "v1.2/page" has its last dot before its last slash, so it gives "v1.2/page.html".
std::string firstPageName(const std::string& typed) {
    if (typed.empty())
        return kNewSiteBaseHTMLName;
    const size_t slash = typed.find_last_of('/');
    const size_t dot = typed.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hasExtension ? typed : typed + ".html";
}

TdlgSIteOptions::TdlgSIteOptions(SiteStore& store, platform::Prompts& prompts,
                                 FolderChooser& folders, HelpFunction help, QWidget* parent)
    : QDialog(parent), store_(store), prompts_(prompts), folders_(folders), help_(std::move(help)) {
    setObjectName("dlgSIteOptions");
    setWindowTitle("Site Options");
    // With the layout's SetFixedSize constraint below, the dialog cannot be resized.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

    edtname_ = new QLineEdit(this);
    edtname_->setObjectName("edtname");
    edtname_->setToolTip("Specify a name for your site, e.g. www.example.com");

    edtpath_ = new QLineEdit(this);
    edtpath_->setObjectName("edtpath");
    edtpath_->setToolTip("Specify the folder where the site should be created on your system");
    QPushButton* btnbrowse = button("btnbrowse", "Browse..", this);
    btnbrowse->setToolTip("Choose a folder where the site should be created on your system");

    edtBaseHTMLName_ = new QLineEdit(this);
    edtBaseHTMLName_->setObjectName("edtBaseHTMLName");
    edtBaseHTMLName_->setToolTip(
        "Specify the name of the default HTML page, all other pages will be incremented from that "
        "page.  E.g. if you enter index.html, then the first page will be index.html, the "
        "second, index2.html, the third, index3.html, etc.");

    auto* site = new QGridLayout;
    site->addWidget(new QLabel("Site Name:", this), 0, 0);
    site->addWidget(edtname_, 0, 1, 1, 2);
    site->addWidget(new QLabel("Site creation location:", this), 1, 0);
    site->addWidget(edtpath_, 1, 1);
    site->addWidget(btnbrowse, 1, 2);
    site->addWidget(new QLabel("Name of first HTML page:", this), 2, 0);
    site->addWidget(edtBaseHTMLName_, 2, 1, 1, 2);

    auto* rotation = new QGroupBox("Auto Rotation", this);
    rotation->setObjectName("grpautorotation");
    auto* explanation = new QLabel(
        "Galvora Pro can create multiple rotations (versions) of your site so you can regularly "
        "update your site content.  Running turnvale from your scheduling program will "
        "automatically update the content of your site with the next rotation.",
        rotation);
    explanation->setWordWrap(true);

    chkTurnvale_ = new QCheckBox("Add this site to turnvale's rotation schedule", rotation);
    chkTurnvale_->setObjectName("chkTurnvale");
    chkTurnvale_->setToolTip("If you want this site to be automatically update with the new "
                             "content every time you run turnvale then check this option");

    lbllivepath_ = new QLabel("Copy the rotation to:", rotation);
    lbllivenote_ = new QLabel("(This is the location on your computer where the files reside "
                              "when they are live or where they are stored before uploading)",
                              rotation);
    lbllivenote_->setWordWrap(true);
    edtlivepath_ = new QLineEdit(rotation);
    edtlivepath_->setObjectName("edtlivepath");
    edtlivepath_->setToolTip(
        "Specify the folder on your computer where the new rotation should be copied to make it "
        "live");
    btnBrowseSite_ = button("btnBrowseSite", "Browse..", rotation);
    btnBrowseSite_->setToolTip("Choose a folder on your computer where the new rotation should "
                               "be copied to make it live");

    lblrotpos_ = new QLabel("Next Rotation to copy:", rotation);
    spnrotpos_ = new QSpinBox(rotation);
    spnrotpos_->setObjectName("spnrotpos");
    spnrotpos_->setRange(1, 99999);
    spnrotpos_->setToolTip(
        "This value specifies the rotation number that will be copied across when turnvale "
        "is next run.  If the value exceeds the number of sites created then the first site will "
        "be copied across instead");

    // Room for a site folder in the home folder, and for a live folder, uncut.
    for (QLineEdit* folder : {edtpath_, edtlivepath_})
        folder->setMinimumWidth(
            components::typicalFolderWidth(*folder, components::kLineEditMargin));

    auto* live = new QGridLayout;
    live->addWidget(lbllivepath_, 0, 0);
    live->addWidget(edtlivepath_, 0, 1);
    live->addWidget(btnBrowseSite_, 0, 2);
    live->addWidget(lbllivenote_, 1, 0, 1, 3);
    live->addWidget(lblrotpos_, 2, 0);
    live->addWidget(spnrotpos_, 2, 1, Qt::AlignLeft);
    auto* rotationLayout = new QVBoxLayout(rotation);
    rotationLayout->addWidget(explanation);
    rotationLayout->addWidget(chkTurnvale_);
    rotationLayout->addLayout(live);

    auto* buttons = new QHBoxLayout;
    QPushButton* ok = button("BitBtn1", "OK", this);
    ok->setDefault(true);
    QPushButton* cancel = button("BitBtn2", "Cancel", this);
    QPushButton* helpButton = button("BitBtn3", "Help", this);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(helpButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(site);
    layout->addWidget(rotation);
    layout->addLayout(buttons);
    // The dialog takes the size its layout asks for, widened by the group box's minimum width.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    rotation->setMinimumWidth(460);

    // Start disabled; FormShow later sets them from the record through chkTurnvaleClick before the
    // user sees them.
    for (QWidget* w : {static_cast<QWidget*>(edtlivepath_), static_cast<QWidget*>(btnBrowseSite_),
                       static_cast<QWidget*>(spnrotpos_), static_cast<QWidget*>(lbllivepath_),
                       static_cast<QWidget*>(lbllivenote_), static_cast<QWidget*>(lblrotpos_)})
        w->setEnabled(false);

    // textEdited fires only on the user's typing, never on setText, so FormShow does not move the
    // folder. The folder follows only while folderFollowsName_ is set and the field still holds
    // the last folder offered; once the user changes the folder the texts differ and it stays put.
    connect(edtname_, &QLineEdit::textEdited, this, [this] {
        if (!folderFollowsName_ || text(edtpath_) != offeredFolder_)
            return;
        // An unset HOME is passed as empty text.
        const char* home = std::getenv("HOME");
        offeredFolder_ = offeredSiteFolder(home ? home : "", text(edtname_));
        if (!offeredFolder_.empty())
            edtpath_->setText(q(offeredFolder_));
    });
    connect(btnbrowse, &QPushButton::clicked, this, [this] { browseInto(edtpath_); });
    connect(btnBrowseSite_, &QPushButton::clicked, this, [this] { browseInto(edtlivepath_); });
    connect(chkTurnvale_, &QCheckBox::clicked, this, &TdlgSIteOptions::chkTurnvaleClick);
    connect(ok, &QPushButton::clicked, this, &TdlgSIteOptions::BitBtn1Click);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(helpButton, &QPushButton::clicked, this, [this] {
        if (help_)
            help_(HelpContext);
    });
}

void TdlgSIteOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TdlgSIteOptions::FormShow() {
    // Loads the current record into the fields each time the program shows the dialog.
    const TSiteRecord& site = store_.current();
    edtname_->setText(q(site.Name));
    edtpath_->setText(q(site.Path));
    // The stored folder counts as the last offer, so typing a name can move it along.
    offeredFolder_ = site.Path;
    edtlivepath_->setText(q(site.LivePath));
    edtBaseHTMLName_->setText(q(site.BaseHTMLName));
    spnrotpos_->setValue(site.CurrentRotationPosition);
    chkTurnvale_->setChecked(site.AutoRotate);
    // setChecked emits no clicked signal, so the enabled state and the global rotation check are
    // applied by hand.
    chkTurnvaleClick();
}

void TdlgSIteOptions::chkTurnvaleClick() {
    // Checking is refused while the options turn rotations off; unchecking always passes. Since
    // FormShow calls this too, a stored AutoRotate site opens with this message and shows
    // unchecked.
    if (chkTurnvale_->isChecked() && !store_.options().UseRotations) {
        prompts_.information("You have disabled support for multiple rotations under options");
        chkTurnvale_->setChecked(false);
    }
    const bool on = chkTurnvale_->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(edtlivepath_), static_cast<QWidget*>(btnBrowseSite_),
                       static_cast<QWidget*>(spnrotpos_), static_cast<QWidget*>(lbllivepath_),
                       static_cast<QWidget*>(lbllivenote_), static_cast<QWidget*>(lblrotpos_)})
        w->setEnabled(on);
}

void TdlgSIteOptions::browseInto(QLineEdit* edit) {
    if (const auto folder = folders_.chooseFolder(this, "Choose a Folder", text(edit)))
        edit->setText(q(*folder));
}

bool TdlgSIteOptions::ensureSiteFolder(const std::string& folder) {
    // The error_code overload makes a filesystem error count as no folder instead of throwing.
    std::error_code ec;
    // A relative folder would depend on wherever the program was started from.
    if (!folder.empty() && folder.front() == '/' && std::filesystem::is_directory(folder, ec))
        return true;
    // A relative or missing folder both lead here; declining the offer blocks OK.
    if (!prompts_.yesNo("The folder, " + folder + ", does not exist.  Would you like to create it?"))
        return false;
    if (store_.files().createnewdirectory(folder))
        return true;
    prompts_.warning("An error was encountered creating the folder, " + folder + "!");
    return false;
}

bool TdlgSIteOptions::checkFolder(QLineEdit* edit, FolderRole role, const ReservedPlaces& places) {
    // The typed text is expanded and written back, so the user sees the folder that was checked.
    const std::string folder = expandTypedFolder(text(edit), places.home, store_.DataDirectory());
    edit->setText(q(folder));
    PlaceProblem problem;
    if (role == FolderRole::Live) {
        // The other sites as stored; this one with the folders being entered.
        const TSiteRecord& site = store_.current();
        std::vector<SitePlaces> sites = storedSitePlaces(store_.DataDirectory());
        // The stored entry for this site is swapped for one built from the unsaved name, folder
        // and live folder, so the check sees the values on screen.
        std::erase_if(sites, [&](const SitePlaces& s) { return s.siteKey == site.SiteKey; });
        sites.push_back(sitePlaces(store_.DataDirectory(), site.SiteKey, text(edtname_),
                                   text(edtpath_), folder, site.RotationCount));
        problem = liveFolderProblem(places, sites, site.SiteKey, folder);
    } else {
        problem = folderProblem(places, role, folder);
    }
    if (!problem)
        return true;
    // A problem not about the user's own folder cannot be mended by going one level down, so it
    // only stops OK.
    if (!problem.userFolder) {
        prompts_.information(problem.message);
        return false;
    }
    // A folder of its own inside the user's folder is what was meant.
    const std::string inside = siteFolderInside(folder, text(edtname_));
    if (!prompts_.yesNo(problem.message + "  Would you like to use the folder, " + inside +
                        ", inside it?"))
        return false;
    edit->setText(q(inside));
    // The folder offered is checked like a typed one; this ends when a folder passes, the user
    // says No, or a problem not about the user's folder comes up.
    return checkFolder(edit, role, places);
}

bool TdlgSIteOptions::checkEntries() {
    if (blank(edtname_)) {
        prompts_.information("You have not entered a site name!");
        return false;
    }
    if (blank(edtpath_)) {
        prompts_.information("You have not entered a folder for this site!");
        return false;
    }
    if (chkTurnvale_->isChecked() && blank(edtlivepath_)) {
        prompts_.information("You have elected to automatically rotate this site, but have not "
                             "entered a destination folder!");
        return false;
    }
    const ReservedPlaces places = reservedPlaces(store_.DataDirectory());
    // The site folder goes first: checkFolder rewrites edtpath_ to its expanded form, which the
    // live check then reads.
    if (!checkFolder(edtpath_, FolderRole::Site, places))
        return false;
    if (chkTurnvale_->isChecked() && !checkFolder(edtlivepath_, FolderRole::Live, places))
        return false;
    // The normalised name is written back before its check, so what is saved is what was checked.
    edtBaseHTMLName_->setText(q(firstPageName(text(edtBaseHTMLName_))));
    if (const std::string problem = webPageNameProblem(text(edtBaseHTMLName_)); !problem.empty()) {
        prompts_.information(problem);
        return false;
    }
    // Last, so no folder is created unless every other entry passed.
    return ensureSiteFolder(text(edtpath_));
}

void TdlgSIteOptions::BitBtn1Click() {
    if (!checkEntries())
        return;

    TSiteRecord& site = store_.current();
    site.Name = text(edtname_);
    site.Path = text(edtpath_);
    // Expanded here too because checkFolder ran on the live folder only with rotation on; with it
    // on, the field already holds the expanded form.
    site.LivePath = expandTypedFolder(text(edtlivepath_), homeFolder(), store_.DataDirectory());
    site.AutoRotate = chkTurnvale_->isChecked();
    site.BaseHTMLName = text(edtBaseHTMLName_);
    site.CurrentRotationPosition = spnrotpos_->value();

    // The record in memory already holds the new values; the name list is rebuilt and the dialog
    // accepted whether or not saving worked, a failure only being reported.
    const bool saved = store_.savecurrentsite();
    store_.rebuildSiteNameList();
    if (!saved)
        prompts_.warning("An error was encountered saving your option changes!");
    accept();
}

} // namespace gallery
