#pragma once
// Galvora's main window: the site list with the selected site's status, and the commands that
// create, delete and open sites, edit the options and start the rotation tool.

#include "components/helpviewer.h"
#include "components/mainframe.h"
#include "gallery/core/rotationsettings.h"
#include "gallery/core/sitepanel.h"
#include "gallery/core/sitestore.h"
#include "gallery/ui/siteoptionsdialog.h"
#include "platform/prompts.h"

#include <QFileSystemWatcher>

#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace components {
class TElidedLabel;
}

namespace gallery {

// The windows the main window opens that live for the whole run.
class GalleryActions {
public:
    virtual ~GalleryActions() = default;
    // The site editor for the current site, modal.
    virtual void editSite(QWidget* parent) = 0;
};

// What the main window asks of the desktop.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Starts the browser on url; false when it cannot be started. failed is called when the
    // browser, started, soon reports a failure.
    virtual bool openUrl(const std::string& url, const components::OpenFailed& failed) = 0;
    // Opens the local page in the browser through openUrl; when the browser could not be
    // started, at once or later, says so through prompts, naming the page.
    bool openPage(const std::string& page, platform::Prompts& prompts);
    // Starts a program detached from this one, without arguments.
    virtual bool startProgram(const std::string& program) = 0;
    // Help for a context number; 0 is the contents.
    virtual void showHelp(int context) = 0;
};

// The desktop through Qt. Help is a local page beside the program, when one is installed.
class QtDesktopServices : public DesktopServices {
public:
    QtDesktopServices(std::string dataDirectory, platform::Prompts& prompts)
        : dataDirectory_(std::move(dataDirectory)), prompts_(prompts) {}
    bool openUrl(const std::string& url, const components::OpenFailed& failed) override;
    bool startProgram(const std::string& program) override;
    void showHelp(int context) override;

private:
    std::string dataDirectory_;
    platform::Prompts& prompts_;
};

// Puts the sample previous and next buttons of dataDirectory + "Samples/" into the layout
// settings; image buttons are chosen when both are there.
void applySampleButtons(TRotationSettings& layout, const std::string& dataDirectory);

class TfrmMain : public components::TMainFrame {
    Q_OBJECT

public:
    struct Services {
        platform::Prompts& prompts;
        DesktopServices& desktop;
        GalleryActions& actions;
        FolderChooser& folders;
    };

    TfrmMain(std::string dataDirectory, Services services, QWidget* parent = nullptr);

    SiteStore& store() { return store_; }
    // The layout settings that the long-lived layout dialog edits.
    TRotationSettings& layoutSettings() { return layoutSettings_; }
    // The program file of the rotation tool, beside this one.
    std::string rotationToolPath() const { return store_.DataDirectory() + "turnvale"; }

public slots:
    void FormShow() override;
    void lbxsitesClick();
    void lbxsitesDblClick();
    void btnnewsiteClick();
    void btndeletesiteClick();
    void btnsiteoptionsClick();
    void btnedtsiteClick();
    void btnOptionsClick();
    void btnRotateNowClick();
    void btnaboutClick();
    void btnhelpClick();
    void doselectionstatus();
    // Reads the site list and the selected site again (the rotation tool may have moved its
    // position) and refreshes the window; nothing while a dialog is open.
    void rereadSites() override;

private:
    void closing() override;
    // Fills the rows with the display names and shows the store's selection.
    void lbxsitesDrawItem();
    // A new site's folder follows the name typed while the user leaves it as offered.
    bool runSiteOptions(bool newSite = false);
    void help(int context) { desktop_.showHelp(context); }

    platform::Prompts& prompts_;
    DesktopServices& desktop_;
    GalleryActions& actions_;
    FolderChooser& folders_;
    SiteStore store_;
    TRotationSettings layoutSettings_;
    // The data folder: the site files are replaced by renames in it.
    QFileSystemWatcher dataWatcher_;
    // Commands under way: the current record may hold what they have not saved yet.
    int commands_ = 0;

    QListWidget* lbxsites_;
    QPushButton* btndeletesite_;
    QPushButton* btnsiteoptions_;
    QPushButton* btnedtsite_;
    QPushButton* btnRotateNow_;
    // The status panel's values, in the order of SiteStatus.
    std::vector<components::TElidedLabel*> statusLabels_;
};

} // namespace gallery
