#pragma once
// "Edit Site": the rotations of the current site, the images of the selected one, its
// template and header and footer choices, and the commands that lay out, copy, preview and
// build it. The dialog lives for the whole run; each showing loads the current site afresh
// and closing saves it. Everything worth a test is TSiteEditor's; the window shows its state.

#include "components/droptarget.h"
#include "gallery/core/buildrun.h"
#include "gallery/core/siteeditor.h"
#include "gallery/ui/commondialogs.h"
#include "gallery/ui/headerfootereditors.h"
#include "gallery/ui/mainwindow.h"
#include "gallery/ui/siteoptionsdialog.h"
#include "gallery/ui/thumboptionsdialog.h"

#include <QDialog>
#include <QFileSystemWatcher>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace gallery {

class TdlgEditSite : public QDialog {
    Q_OBJECT

public:
    static constexpr int HelpContext = 27;
    static constexpr const char* OpenHtmlTitle = "Please select an HTML File";
    static constexpr const char* OpenHtmlFilter = "HTML Files (*.htm *.html)";

    struct Services {
        platform::Prompts& prompts;
        DesktopServices& desktop; // Preview, View Page and help
        CommonDialogs& dialogs;   // the template's open dialog
        HeaderFooterEditors& editors;
        // "Other Layout Settings": the layout settings dialog over the same settings, modal.
        std::function<void(QWidget* parent)> layoutSettings;
        // "Select Images": the add-images dialog, modal.
        std::function<void(QWidget* parent)> addImages;
    };

    // store and settings outlive the dialog; settings is the model the layout dialog edits.
    TdlgEditSite(SiteStore& store, TRotationSettings& settings, Services services,
                 QWidget* parent = nullptr);
    ~TdlgEditSite() override;

    TSiteEditor& editor() { return editor_; }

public slots:
    void FormShow();
    void FormClose();
    void lbxrotationsClick();
    void btnNewRotationClick();
    void btndeleterotationClick();
    void FileBoxKeyUp();
    void DropFileTarget1Drop(const std::vector<std::string>& files);
    void btnAddFilesClick();
    void cmbstyleChange();
    void cmbstyleExit();
    void btnnewstyleClick();
    void btnteststyleClick();
    void cmbHeaderChange();
    void btneditheaderClick();
    void btneditfooterClick();
    void btnThumbnailOptionsClick();
    void btnCopyFromClick();
    void btnApplytoAllClick();
    void btnpreviewClick();
    void btnviewhtmlClick();
    void btnbuildClick();
    void btnBuildAllClick();
    void btnhelpClick();
    // Shows the editor's state in the controls.
    void refresh();
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class BuildHostAdapter;
    void editHeaderOrFooter(bool isHeader);
    void open(const std::string& file);
    void help(int context) { desktop_.showHelp(context); }
    void FormCreate();
    void FormDestroy();
    // Shows the settings that loading or copying changed: template, header and footer.
    void showSettings();
    // The template the box names: a listed one's whole path, else the text typed.
    std::string chosenStyle() const;
    // The rotation folder may have changed under the window: lists it again as a change.
    void folderChanged();
    void watchFolder();

    platform::Prompts& prompts_;
    DesktopServices& desktop_;
    CommonDialogs& dialogs_;
    std::function<void(QWidget*)> layoutSettings_;
    std::function<void(QWidget*)> addImages_;
    TSiteEditor editor_;
    HeaderFooterEditors& editors_;
    std::unique_ptr<ImageMaker> maker_;
    components::TDropFileTarget DropFileTarget1_;
    bool open_ = false;
    // Watches the listed folder for photos added, removed or replaced by other programs.
    QFileSystemWatcher folderWatcher_;
    std::string watchedFolder_;

    QLineEdit* edtsite_;
    QListWidget* lbxrotations_;
    QPushButton* btnNewRotation_;
    QPushButton* btndeleterotation_;
    QGroupBox* grpRotations_;
    QLabel* lblstatus_;
    QLabel* Label9_;
    QListWidget* FileBox_;
    QLabel* lblfilecount_;
    // The template "Test Compliance" last tested; the button stays off for it.
    std::string testedStyle_;
    QComboBox* cmbstyle_;
    QPushButton* btnteststyle_;
    QPushButton* btnviewhtml_;
    QComboBox* cmbHeader_;
    QComboBox* cmbFooter_;
    QPushButton* btneditheader_;
    QPushButton* btneditfooter_;
    QLineEdit* edtrotationdirectory_;
    QPushButton* btnbuild_;
    QPushButton* btnpreview_;
    QPushButton* btnBuildAll_;
    QPushButton* btnApplytoAll_;
};

} // namespace gallery
