#pragma once
// "Build Site": lists the images of the rotation for the user to order and thin out, then
// runs the build over them with a message line, a progress bar and Cancel. The dialog is the
// run's BuildInterface; everything else is TBuildRun's.

#include "gallery/core/buildrun.h"
#include "platform/prompts.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QCloseEvent;
namespace components {
class TElidedLabel;
}
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace gallery {

class TdlgBuildProgress : public QDialog, public BuildInterface {
    Q_OBJECT

public:
    static constexpr int HelpContext = 38;
    static constexpr int TimerInterval = 300;

    // Keeps references to settings, state, maker and prompts, which must outlive it.
    TdlgBuildProgress(TRotationSettings& settings, TBuildState& state, TBuildSetup setup,
                      ImageMaker& maker, platform::Prompts& prompts,
                      std::function<void(int context)> help, QWidget* parent = nullptr);
    ~TdlgBuildProgress() override;

    // Fills the image list from the rotation folder's file list; in Build All the timer then
    // starts the run by itself.
    void FormShow(const std::vector<std::string>& folderFiles);

    TBuildRun& run() { return run_; }

    // BuildInterface
    void showStatus(const std::string& text) override;
    void setProgressMaximum(int maximum) override;
    void setProgressPosition(int position) override;
    void advanceProgress() override;
    platform::Prompts& prompts() override { return prompts_; }
    bool takeCancelRequest() override;

public slots:
    void bkmkupClick();
    void bkmkdownClick();
    void btnexcludeClick();
    void btnokClick();
    void BitBtn2Click();
    void btnHelpClick();
    void Timer1Timer();
    // During a run, closing asks for cancel instead.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void moveSelected(int delta);
    void fillList(int selected);
    void updateButtons();
    void setRunning(bool running);

    platform::Prompts& prompts_;
    std::function<void(int)> help_;
    TBuildRun run_;
    bool cancelRequested_ = false;

    QListWidget* lbxImages_;
    QPushButton* bkmkup_;
    QPushButton* bkmkdown_;
    QPushButton* btnexclude_;
    QCheckBox* chkSkipExisting_;
    QPushButton* btnok_;
    QPushButton* BitBtn2_;
    components::TElidedLabel* lblMessage_;
    QProgressBar* ProgressBar1_;
    QTimer* Timer1_;
};

} // namespace gallery
