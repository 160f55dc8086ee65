#pragma once
// A dialog to choose a folder, over the folder tree: caption, instruction text, root folder,
// placement over the owner or the screen, the selected path shortened in the status line,
// OK only for real folders, a line to type a path into, and an optional extra button copied
// from a button of the owner.
//
//     components::TFolderDialog dialog(prompts, ownerWindow);
//     dialog.setDirectory(current);          // preselected
//     if (dialog.Execute())
//         use(dialog.Directory());
//
// Directory() reads the tree's selection while the dialog is open.

#include "platform/prompts.h"

#include <QDialog>
#include <QFlags>
#include <QPointer>

#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;

namespace components {

class TShellTree;

enum TFolderDialogOption {
    bfFileSysDirsOnly = 1 << 0,
    bfDontGoBelowDomain = 1 << 1,
    bfStatusText = 1 << 2,
    bfFileSysAncestors = 1 << 3,
    bfBrowseForComputer = 1 << 4,
    bfBrowseForPrinter = 1 << 5,
    bfBrowseIncludeFiles = 1 << 6,
    bfShowPathInStatusArea = 1 << 7,
    bfSyncCustomButton = 1 << 8,
    bfAlignCustomButton = 1 << 9,
    bfScreenCenter = 1 << 10,
    bfParentCenter = 1 << 11,
    bfResizeCustomButton = 1 << 12,
};
Q_DECLARE_FLAGS(TFolderDialogOptions, TFolderDialogOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TFolderDialogOptions)

enum TShellFolder {
    sfoDesktopExpanded, sfoDesktop, sfoPrograms, sfoControlPanel, sfoPrinters, sfoPersonal,
    sfoFavorites, sfoStartup, sfoRecent, sfoSendto, sfoRecycleBin, sfoStartMenu,
    sfoDesktopDirectory, sfoMyComputer, sfoNetwork, sfoNetworkNeighborhood, sfoFonts,
    sfoTemplates, sfoCommonStartMenu, sfoCommonPrograms, sfoCommonStartup,
    sfoCommonDesktopDirectory, sfoAppData, sfoPrintHood
};

class TFolderDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr TFolderDialogOptions DefaultOptions =
        TFolderDialogOptions(bfFileSysDirsOnly) | bfStatusText | bfShowPathInStatusArea |
        bfSyncCustomButton | bfAlignCustomButton | bfParentCenter;

    // owner: the window the dialog is placed over and modal to.
    explicit TFolderDialog(platform::Prompts& prompts, QWidget* owner = nullptr);
    ~TFolderDialog() override;

    // Shows the dialog; true when a choice was made with OK. Directory() is then the chosen
    // path ("" when the choice has none), and "" after Cancel.
    bool Execute();

    std::string Title() const;
    void setTitle(const std::string& title);
    std::string Directory() const;
    void setDirectory(const std::string& directory);
    std::string Text() const { return text_; }
    void setText(const std::string& text);
    TFolderDialogOptions Options() const { return options_; }
    // Adjusts the value: of screen and parent centring only the newly given one stays;
    // browsing for computers moves the root to the network and drops the file-system options
    // and printers; browsing for printers drops the file-system options, the domain limit and
    // computers; the path in the status area brings the status line, and dropping the status
    // line drops the path in it.
    void setOptions(TFolderDialogOptions options);
    TShellFolder RootFolder() const { return rootFolder_; }
    void setRootFolder(TShellFolder folder);
    // A button of the owner's window copied into the dialog; its clicks run the template's
    // handlers, and a check box's state goes back to it on OK.
    QAbstractButton* CustomButton() const;
    void setCustomButton(QAbstractButton* button);
    // Position in the owner's coordinates, used without centring.
    int Top() const { return top_; }
    void setTop(int top);
    int Left() const { return left_; }
    void setLeft(int left);
    std::string StatusText() const { return statusText_; }
    void setStatusText(const std::string& text);

    // Places the open dialog as Options and Left/Top ask.
    void PositionDialog();

    // The folder a typed path names: "~" stands for the home folder, the path is made
    // normal. Empty, with the message to show in error, when it names no existing folder.
    static std::string TypedFolder(const std::string& typed, std::string& error);

    TShellTree* Tree() const { return tree_; }

signals:
    void Shown();
    void Changed();
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void done(int result) override;

private:
    void selectionChanged();
    void updateOk();
    void showStatus();
    void copyCustomButton();

    platform::Prompts& prompts_;
    TShellTree* tree_ = nullptr;
    QLabel* lblText_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QLineEdit* edtPath_ = nullptr;
    QPushButton* btnOK_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    std::string text_;
    std::string directory_;
    std::string statusText_;
    std::string typedChoice_; // a typed folder OK took, which the tree may not show
    TFolderDialogOptions options_ = DefaultOptions;
    TShellFolder rootFolder_ = sfoDesktopExpanded;
    QPointer<QAbstractButton> template_;
    QPointer<QAbstractButton> copy_;
    int top_ = 0;
    int left_ = 0;
    bool open_ = false;
};

} // namespace components
