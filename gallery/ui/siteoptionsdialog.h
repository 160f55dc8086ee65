#pragma once
// The site options of the current site: its name, folder, first page name and its place in
// the rotation tool's schedule. OK checks the entries and writes the site back.

#include "gallery/core/siteplaces.h"
#include "gallery/core/sitestore.h"
#include "platform/prompts.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace gallery {

// Asks the user for a folder; tests answer without a window.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen folder, or nothing when the user cancels.
    virtual std::optional<std::string> chooseFolder(QWidget* parent, const std::string& title,
                                                    const std::string& start) = 0;
};

// The program's folder dialog (components/folderdialog.h), started at start.
class QtFolderChooser : public FolderChooser {
public:
    explicit QtFolderChooser(platform::Prompts& prompts) : prompts_(prompts) {}
    std::optional<std::string> chooseFolder(QWidget* parent, const std::string& title,
                                            const std::string& start) override;

private:
    platform::Prompts& prompts_;
};

// Shows help for a context number.
using HelpFunction = std::function<void(int context)>;

// The first page name as it is stored: a name without an extension gets ".html", an empty
// one becomes "index.html".
std::string firstPageName(const std::string& typed);

class TdlgSIteOptions : public QDialog {
    Q_OBJECT

public:
    static constexpr int HelpContext = 26;

    TdlgSIteOptions(SiteStore& store, platform::Prompts& prompts, FolderChooser& folders,
                    HelpFunction help, QWidget* parent = nullptr);

    // For a new site: while the folder field holds the folder offered for the name, it
    // follows the name as it is typed.
    void setFolderFollowsName(bool follows) { folderFollowsName_ = follows; }

public slots:
    void FormShow();
    void chkTurnvaleClick();
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void browseInto(QLineEdit* edit);
    // False when a check failed and told the user; the dialog then stays open.
    bool checkEntries();
    bool ensureSiteFolder(const std::string& folder);
    // Expands a typed folder in its edit, then holds it to the rule of where such a folder
    // may be; a refused home or user folder offers a folder inside it.
    bool checkFolder(QLineEdit* edit, FolderRole role, const ReservedPlaces& places);

    SiteStore& store_;
    platform::Prompts& prompts_;
    FolderChooser& folders_;
    HelpFunction help_;
    bool folderFollowsName_ = false;
    std::string offeredFolder_;

    QLineEdit* edtname_;
    QLineEdit* edtpath_;
    QLineEdit* edtBaseHTMLName_;
    QCheckBox* chkTurnvale_;
    QLineEdit* edtlivepath_;
    QPushButton* btnBrowseSite_;
    QSpinBox* spnrotpos_;
    QLabel* lbllivepath_;
    QLabel* lbllivenote_;
    QLabel* lblrotpos_;
};

} // namespace gallery
