#pragma once
// TPGOpenDialog: Qt's own (non-native) file dialog with a panel on its right: a preview box
// that shows the selected image scaled down (an animated GIF plays), a progress clock while it
// loads, and the image's information lines. A worker thread loads and converts the preview;
// the dialog drops any result that arrives after the selection moved on.

#include "imaging/graphic.h"
#include "imaging/openpreview.h"

#include <QColor>
#include <QFileDialog>
#include <QFlags>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {
class Prompts;
}

namespace imaging {

// The open dialog's options that mean something here. Qt's dialog has no read-only box, so
// ofHideReadOnly only keeps it hidden; Linux opens files without sharing violations, so
// ofShareAware is what every dialog has.
enum TOpenOption { ofHideReadOnly = 1, ofAllowMultiSelect = 2, ofShareAware = 4 };
Q_DECLARE_FLAGS(TOpenOptions, TOpenOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TOpenOptions)

class TPGOpenDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TPGOpenDialog(QWidget* parent = nullptr);
    ~TPGOpenDialog() override;

    TStretchMode StretchMode = smPrecise;
    // Execute replaces Filter by the filter built from the reader list.
    bool UseDefaultFilter = true;
    QColor ProgressClockBkColor;
    QColor ProgressClockLineColor;
    bool ProgressClockVisible = true;
    TPaletteIdent Palette8BitSys24BitGraphic = pOptimized252Sys16;
    TPaletteIdent Palette8BitSys8BitGraphic = pOptimized252Sys16;
    bool ShowInfo = true;
    // "Text|*.a; *.b|..."; 1-based index of the chosen part.
    std::string Filter;
    int FilterIndex = 1;
    // The chosen file after Execute; of several, the first.
    std::string FileName;
    // All chosen files after Execute.
    std::vector<std::string> Files;
    // Where the options' complaint goes; unset: a message box over the dialog.
    platform::Prompts* Prompts = nullptr;

    TOpenOptions Options() const { return options_; }
    // Always keeps ofShareAware, saying so when it was missing. With ofAllowMultiSelect several
    // files can be chosen, and the preview shows the first.
    void setOptions(TOpenOptions options);
    using QFileDialog::setOptions; // Qt's own, for the dialog's behaviour

    // One modal run; true when a file was chosen.
    bool Execute();

    std::string BuildFilter() const { return imaging::BuildFilter(); }
    std::string FilterExtension(int index) const {
        return imaging::FilterExtension(index, UseDefaultFilter);
    }
    int FilterCount() const { return imaging::FilterCount(UseDefaultFilter); }

    // For tests and the panel: what is on show.
    const TPixelGraphic* PreviewGraphic() const { return preview_.get(); }
    bool InfoValid() const { return infoValid_; }
    const TGraphicInfo& Info() const { return info_; }
    int PreviewsStarted() const { return previewsStarted_; }
    bool PreviewInFlight() const { return previewPending_ && !preview_; }
    // The picture that plays in the preview box (a GIF), if the file has several frames.
    const TGraphic* PreviewAnimation() const { return animation_.get(); }

    // Painting of the two panels.
    void paintPreviewBox(QPainter& painter, QRect rect) const;
    void paintInfoPanel(QPainter& painter, QRect rect) const;

signals:
    // A finished preview was taken over (or the selection gave none).
    void previewUpdated();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void FileSelChange(const QString& path);
    void PreviewTimerTimer();

private:
    void startPreview();
    void stopPreview();
    void previewFinished(int generation, std::shared_ptr<TPixelGraphic> picture,
                         std::shared_ptr<TGraphic> animation);
    void previewProgress(int generation, int stage, int percent);
    std::string selectedFile() const;

    QWidget* previewBox_ = nullptr;
    QWidget* infoPanel_ = nullptr;
    QTimer PreviewTimer;
    TPreviewDebounce debounce_;
    std::string current_;
    std::shared_ptr<const TPixelGraphic> preview_;
    std::shared_ptr<TGraphic> animation_;
    // What the animation draws into, the size of its place in the box.
    mutable std::unique_ptr<TPixelGraphic> animationFrame_;
    bool infoValid_ = false;
    TGraphicInfo info_;
    // A preview's loader: told to stop when the selection moves on, joined once it has
    // finished (on the dialog's thread, without waiting) or when the dialog goes.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> terminated;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void joinFinishedWorkers();
    std::vector<Worker> workers_;
    bool previewPending_ = false;
    int generation_ = 0;
    int previewsStarted_ = 0;
    int clockStage_ = 0;
    int clockPercent_ = -1;
    TOpenOptions options_ = {ofHideReadOnly, ofShareAware};
};

} // namespace imaging
