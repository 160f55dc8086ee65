#pragma once
// "Settings": the layout settings of the current rotation, tab by tab, over the settings model
// that the site editor loads and saves and the build reads. The dialog edits the model in
// place; Cancel puts back what the model held when the dialog was shown.
//
// Use (the site editor):
//   TdlgThumbOptions dialog(settings, store, {prompts, desktop, files, colours, editors});
//   if (dialog.exec() == QDialog::Accepted) ...   // FormShow runs as the dialog is shown
// In the program files is a QtLayoutFileChooser, colours a QtColourChooser and editors a
// DialogHeaderFooterEditors.
// SetDefaultValues fills lists without a choice, as the build entry needs before a build.

#include "gallery/core/rotationsettings.h"
#include "gallery/core/sitestore.h"
#include "gallery/core/templates.h"
#include "gallery/ui/colourlist.h"
#include "gallery/ui/headerfootereditors.h"
#include "gallery/ui/layoutfilechooser.h"
#include "gallery/ui/mainwindow.h"
#include "platform/prompts.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace gallery {

class TdlgThumbOptions : public QDialog {
    Q_OBJECT

public:
    struct Services {
        platform::Prompts& prompts;
        DesktopServices& desktop; // "View Page" and help
        LayoutFileChooser& files;
        ColourChooser& colours;
        HeaderFooterEditors& editors;
    };

    // settings and store outlive the dialog. The store gives the data directory (for the
    // sample buttons in navgraph/) and the recent-template lists: the dialog's template list
    // is the store's image-template list.
    TdlgThumbOptions(TRotationSettings& settings, SiteStore& store, Services services,
                     QWidget* parent = nullptr);

    TRotationSettings& settings() { return settings_; }

public slots:
    void FormShow();
    void SetDefaultValues();
    // Shows the settings as they are in the model now (after a load, for instance).
    void loadControls();
    void btnOKClick();
    void btnHelpClick();
    void btnBrowseImageStyleClick();
    void btnTestComplianceClick();
    void btnViewPageClick();
    void cmbimagestyleExit();
    void btnEditHeaderClick();
    void btnEditFooterClick();
    void Chkusecustombuttonsclick();
    void updateEnabledStates();
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    QWidget* thumbnailsTab();
    QWidget* pageIndexTab();
    QWidget* pageIndex2Tab();
    QWidget* imageDisplayTab();
    QWidget* pageTextTab();
    QWidget* otherTab();

    // Controls bound to a field of the settings: a change goes straight into the model.
    QSpinBox* spin(const char* name, TSpinValue& value, QWidget* parent);
    QCheckBox* check(const char* name, const char* caption, bool& value, QWidget* parent);
    QComboBox* list(const char* name, const auto& entries, TListChoice& choice, QWidget* parent);
    QLineEdit* edit(const char* name, std::string& value, QWidget* parent);
    QButtonGroup* radioGroup(const std::vector<QRadioButton*>& buttons, TListChoice& choice);
    // Two radio buttons over a Boolean: the first stands for firstMeans.
    void boolRadios(QRadioButton* first, QRadioButton* second, bool& value, bool firstMeans);
    TColourList* colourList(const char* name, TColourChoice& choice, QWidget* parent,
                            QLineEdit*& code);
    QComboBox* fontList(const char* name, std::string& value, QWidget* parent);
    QPushButton* browse(const char* name, const char* caption, QLineEdit* field, LayoutFile kind,
                        QWidget* parent);
    void editHeaderFooter(bool isHeader);
    void refreshTemplateList();
    // Runs after each change the user makes.
    void changed();

    TRotationSettings& settings_;
    SiteStore& store_;
    platform::Prompts& prompts_;
    DesktopServices& desktop_;
    LayoutFileChooser& files_;
    ColourChooser& colours_;
    HeaderFooterEditors& editors_;
    TRotationSettings snapshot_;
    TTemplateFlags flags_;
    bool templateTested_ = false;
    bool loading_ = false;
    // Re-reads each control from the model.
    std::vector<std::function<void()>> loaders_;

    QTabWidget* PageControl1_;
    QComboBox* cmbimagestyle_;
    QComboBox* FontName_;
    QComboBox* indexFontName_;

    // Controls switched together by the enabled-state rules.
    struct Group {
        std::vector<QWidget*> widgets;
        void setEnabled(bool on) const;
    };
    Group linkEnclosureColour_, imagePage_, editHeader_, editFooter_, sameNavGraphics_,
        previousNext_, returnToIndex_, pageIndexButtons_, indexHtmlTextSize_, pageFont_, indexFont_,
        testCompliance_, viewPage_;
};

} // namespace gallery
