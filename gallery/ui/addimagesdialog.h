#pragma once
// The add-images dialog: a folder tree and the thumbnails of the chosen folder on the left,
// the target site, rotation and its images on the right. Images reach the target by the copy
// button, a double click in the grid, or a drop on the target list; each goes through the
// site editor. Created once for the run and opened modally by the site editor.

#include "gallery/core/addimages.h"
#include "platform/prompts.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSplitter;

namespace components {
class TDropFileSource;
class TDropFileTarget;
class TShellTree;
} // namespace components

namespace gallery {

class TQThumbGrid;

class TdlgAddImages : public QDialog {
    Q_OBJECT

public:
    // host and prompts outlive the dialog.
    TdlgAddImages(TAddImagesHost& host, platform::Prompts& prompts, QWidget* parent = nullptr);
    ~TdlgAddImages() override;

    components::TDropFileSource& dropSource() { return *DropSource1; }
    // Runs a drag of DropSource1's files; tests replace it, since a real drag waits for the
    // pointer.
    std::function<void()> runDrag;

public slots:
    void FormShow();
    void edtrotationdirectoryChange();
    void cmbrotationChange(int index);
    void dirSourceChange();
    void ThumbGridMouseUp();
    void ThumbGridDblClick();
    void btncopy2siteClick();
    void DropFileTarget1Drop();
    void fbxsourceMouseMove(const QStringList& files);
    void FileBoxKeyUp();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void splitterMoved();
    // Adds files to the target with a progress box for more than one.
    void addFiles(const std::vector<std::string>& files);

    TAddImages core_;
    platform::Prompts& prompts_;

    QSplitter* splitter_ = nullptr;
    QWidget* rightPanel_ = nullptr;
    // The right panel's width when first laid out after showing; -1 until then.
    int rightWidth_ = -1;

    components::TShellTree* dirSource = nullptr;
    TQThumbGrid* ThumbGrid = nullptr;
    QPushButton* btncopy2site = nullptr;
    QGroupBox* grpRotations = nullptr;
    QLineEdit* edtsitename = nullptr;
    QLabel* Label3 = nullptr;
    QComboBox* cmbrotation = nullptr;
    QLineEdit* edtrotationdirectory = nullptr;
    QLabel* Label5 = nullptr;
    QListWidget* FileBox = nullptr;
    QLabel* lblfilecount = nullptr;
    components::TDropFileSource* DropSource1 = nullptr;
    components::TDropFileTarget* DropFileTarget1 = nullptr;
};

} // namespace gallery
