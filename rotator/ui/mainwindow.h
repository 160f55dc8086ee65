#pragma once
// Turnvale's main window: the site list with the selected site's status and the commands
// "Rotate Current", "Rotate All", "Options..", "About..", "Close" and "Help". Started with
// "/ROTATE" it runs "Rotate All" once, 300 ms after it is first shown, and closes itself.

#include "components/mainframe.h"
#include "gallery/core/sitepanel.h"
#include "gallery/core/sitestore.h"
#include "platform/prompts.h"
#include "rotator/core/rotationengine.h"
#include "rotator/core/rotationlog.h"
#include "rotator/core/rotationoptions.h"
#include "rotator/ui/rotoptdialog.h"
#include "rotator/ui/sendmail.h"
#include "rotator/ui/turnvaleprompts.h"

#include <QFileSystemWatcher>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace components {
class TElidedLabel;
}
class TdlgLog;

namespace rotator {

using gallery::SiteStatus;
using gallery::siteStatus;

class TfrmMain : public components::TMainFrame, private RotationHost {
    Q_OBJECT

public:
    struct Services {
        // Message boxes of an interactive run.
        platform::Prompts& prompts;
        Clock& clock;
        std::function<void(const std::string& url)> openUrl;
        std::function<void(int context)> help;
        // The options dialog's save dialog; empty for a QFileDialog.
        std::function<std::optional<std::string>(const std::string&)> chooseLogFile;
    };

    // actingFor: whom the program acts for, once it dealt with its privileges.
    TfrmMain(std::string dataDirectory, Services services, ActingFor actingFor,
             QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Reads the first command-line argument (args without the program's name).
    void FormCreate(const std::vector<std::string>& args);
    bool AutomaticMode() const { return engine_.AutomaticMode(); }

    // After an unattended run: 0 when every rotation was published and the log was saved or
    // sent, or neither was wanted.
    int unattendedExitStatus() const { return exitStatus_; }
    // The unattended run found another rotation under way and did nothing.
    bool anotherRotationRunning() const { return engine_.anotherRotationRunning(); }
    // One line for each site that failed in the last rotation.
    const std::vector<std::string>& failures() const { return engine_.failures(); }
    // One line for each way the log of the last unattended run failed to reach its reader:
    // not saved, not sent.
    const std::vector<std::string>& logFailures() const { return logFailures_; }
    // The program holds the rotation lock for its whole run.
    void setRotationLockHeld(bool held) { engine_.setRotationLockHeld(held); }

    TRotationOptions& options() { return options_; }
    RotationLog& log() { return log_; }
    MailSender& mailSender() { return sender_; }
    gallery::SiteStore& store() { return store_; }
    TdlgRotOpt& optionsDialog() { return *dlgRotOpt_; }

public slots:
    void FormShow() override;
    void Timer1Timer();
    void lbxsitesClick();
    void btnRotateCurrentClick();
    void btnrotateallClick();
    void btnOptionsClick();
    void btnaboutClick();
    void btnhelpClick();
    void doselectionstatus();
    // Reads the site list and the selected site again (Galvora may have added or deleted a
    // site, another run may have moved a position) and refreshes the window; nothing while a
    // rotation runs.
    void rereadSites() override;

private:
    void closing() override;
    // RotationHost
    void setBusy(bool on) override;
    void enablecontrols(bool on) override;
    void setBanner(const std::string& text) override;
    void siteSelected(int index) override;
    void showLog(const std::string& result) override;

    void lbxsitesDrawItem();
    void setAutomaticMode(bool on);
    // The status panel's texts for the current site, as Galvora's options show it.
    SiteStatus siteStatus() const;
    // The same from the site's settings alone, none of its rotations looked at.
    SiteStatus storedSiteStatus() const;

    platform::Prompts& boxes_;
    std::function<void(const std::string&)> openUrl_;
    std::function<void(int)> help_;
    TRotationOptions options_;
    RotationLog log_;
    TurnvalePrompts prompts_;
    gallery::SiteStore store_;
    MailSender sender_;
    RotationEngine engine_;
    // Declared after what they use, so that they go first.
    std::unique_ptr<TdlgRotOpt> dlgRotOpt_;
    std::unique_ptr<TdlgLog> dlgLog_;
    QTimer Timer1;
    // The data folder: site files are replaced by renames in it.
    QFileSystemWatcher dataWatcher_;
    int busy_ = 0;
    int exitStatus_ = 0;
    std::vector<std::string> logFailures_;

    QLabel* Label7;
    QListWidget* lbxsites;
    QPushButton* btnRotateCurrent;
    QPushButton* btnrotateall;
    QPushButton* btnOptions;
    QPushButton* btnhelp;
    // The status panel's values, in the order of SiteStatus.
    std::vector<components::TElidedLabel*> statusLabels_;
};

} // namespace rotator
