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
#include "gallery/ui/mainwindow.h"
#include "gallery/ui/richedit.h"
#include "platform/prompts.h"

#include <QDialog>
#include <QStringList>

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

// The files the dialog asks for, each with its own title and filter.
enum class LayoutFile {
    ImageTemplate,    // "Please select an HTML File", HTML files
    NavigationButton, // "Please select an image to use", GIF and JPEG files
    IndexButton,      // "Please select an image to use", every readable image format
};

// Asks the user for an existing file; tests answer without a window.
class LayoutFileChooser {
public:
    virtual ~LayoutFileChooser() = default;
    // The chosen file, or nothing when the user cancels. start is the field's present text.
    virtual std::optional<std::string> chooseFile(QWidget* parent, LayoutFile kind,
                                                  const std::string& start) = 0;
};

// The image library's open dialog with preview for images, Qt's own file dialog for HTML
// files (both match extensions without regard to letter case).
class QtLayoutFileChooser : public LayoutFileChooser {
public:
    std::optional<std::string> chooseFile(QWidget* parent, LayoutFile kind,
                                          const std::string& start) override;
};

inline constexpr const char* kHtmlFileTitle = "Please select an HTML File";
inline constexpr const char* kHtmlFileFilter = "HTML Files (*.htm;*.html)|*.htm;*.html";
inline constexpr const char* kImageFileTitle = "Please select an image to use";
inline constexpr const char* kNavigationButtonFilter =
    "Image files|*.gif; *.jpeg; *.jpg;|GIF Files|*.gif|JPEG Files|*.jpeg; *.jpg;";
// "Image files" with every readable format, then one entry per format and "All files".
std::string readableImagesFilter();
// A filter of "description|patterns|..." pairs as Qt name filters: "description (*.a *.b)".
QStringList qtNameFilters(const std::string& filter);

// The header and footer editors of the image pages.
class HeaderFooterEditors {
public:
    virtual ~HeaderFooterEditors() = default;
    // One header or footer as HTML ("|" between lines); nothing when cancelled.
    virtual std::optional<std::string> editHeaderFooter(QWidget* parent, bool isHeader,
                                                        const std::string& html) = 0;
    // A list file of headers or footers, one per page; nothing when cancelled.
    virtual std::optional<std::string> editHeaderFooterList(QWidget* parent, bool isHeader,
                                                            const std::string& file) = 0;
};

// The editors as the program's dialogs: the single header or footer editor for HTML, the
// list editor for a list file of the store's current site.
class DialogHeaderFooterEditors : public HeaderFooterEditors {
public:
    DialogHeaderFooterEditors(HtmlEditorServices services, const SiteStore& store)
        : services_(std::move(services)), store_(store) {}
    std::optional<std::string> editHeaderFooter(QWidget* parent, bool isHeader,
                                                const std::string& html) override;
    std::optional<std::string> editHeaderFooterList(QWidget* parent, bool isHeader,
                                                    const std::string& file) override;

private:
    HtmlEditorServices services_;
    const SiteStore& store_;
};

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

// Fills a face list with the installed font families, sorted.
void GetFontNames(QComboBox* list);

} // namespace gallery
