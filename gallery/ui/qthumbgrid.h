#pragma once
// TQThumbGrid: a scrolling grid of image files, each cell a thumbnail with its file name or
// the file name alone, with single and multiple selection by mouse and keys.
//
// Use: fill it with LoadFromFileSource (a folder and names, or full paths); read the choice
// with GetSelectedFiles. Item i (from 0, in source order) sits in column i mod ColCount(),
// row i div ColCount(). A large folder fills at once: a cell is painted straight away with its
// caption, and its thumbnail, unless a cache holds it, is made by a pool of worker threads
// (one per core) and painted when it is in. The pool makes the cells on screen first, then
// the next screen down; scrolling or refilling drops what it no longer needs. The UI thread
// never waits for a decode. The last MemoryCacheMaxCacheCount thumbnails painted stay in
// memory, and with a DiskCacheDirectory they are kept between runs (the disk cache is only
// used from the UI thread).
//
// Signals: selectionChanged after any change of the marks by mouse, keys or a fill;
// itemDoubleClicked over a file; dragStarting when the pointer, pressed on a file with exactly
// the left or right button and no modifier, has moved kDragDistance pixels (once per press),
// with the selected files to drag.

#include "gallery/core/thumbdecodepool.h"
#include "gallery/core/thumbgridlayout.h"
#include "gallery/core/thumbprovider.h"
#include "gallery/core/thumbselection.h"
#include "platform/uniquefd.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPoint>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QSocketNotifier;

namespace gallery {

inline constexpr const char* kThumbGridSourceError = "File source is not of compatible type";

class EThumbGrid : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TQThumbGrid : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Pixels the pointer moves, button held, before dragStarting.
    static constexpr int kDragDistance = 10;

    // memoryCacheSlots: MemoryCacheMaxCacheCount, fixed for the grid's life.
    explicit TQThumbGrid(QWidget* parent = nullptr, int memoryCacheSlots = 100);
    ~TQThumbGrid() override;

    // --- Properties ---
    TThumbDisplayType ThumbDisplayType() const { return metrics_.displayType; }
    void setThumbDisplayType(TThumbDisplayType type);
    int ThumbnailWidth() const { return metrics_.thumbnailWidth; }
    void setThumbnailWidth(int width);
    int ThumbnailHeight() const { return metrics_.thumbnailHeight; }
    void setThumbnailHeight(int height);
    int CellPadding() const { return metrics_.cellPadding; }
    void setCellPadding(int padding);
    int FilenameTextWidth() const { return metrics_.filenameTextWidth; }
    void setFilenameTextWidth(int width);
    // Slots of the memory cache, as made at creation.
    int MemoryCacheMaxCacheCount() const { return provider_.memory().slotCount(); }
    int DiskCacheMaxCacheCount() const { return provider_.disk().maxCount(); }
    void setDiskCacheMaxCacheCount(int count) { provider_.disk().setMaxCount(count); }
    // Raises EThumbCache "Folder does no exist!" for a folder that does not exist; "" turns
    // the disk cache off.
    const std::string& DiskCacheDirectory() const { return provider_.disk().directory(); }
    void setDiskCacheDirectory(const std::string& folder);
    const std::string& DiskCacheSaveFormat() const { return provider_.disk().saveFormat(); }
    void setDiskCacheSaveFormat(const std::string& extension);
    const std::string& SupportedFormats() const { return request_.supportedFormats; }
    void setSupportedFormats(const std::string& formats);
    const std::string& NonSupportedFormatThumb() const { return request_.nonSupportedFormatThumb; }
    void setNonSupportedFormatThumb(const std::string& file);
    const std::string& LoadErrorThumb() const { return request_.loadErrorThumb; }
    void setLoadErrorThumb(const std::string& file);
    bool HighlightCurrentCell() const { return highlightCurrentCell_; }
    void setHighlightCurrentCell(bool on);
    bool HideFileExtensions() const { return hideFileExtensions_; }
    void setHideFileExtensions(bool on);
    bool MultipleSelect() const { return selection_.multipleSelect(); }
    void setMultipleSelect(bool on) { selection_.setMultipleSelect(on); }
    // Kept for the grid's users; the grid itself does not read it.
    bool AutoInitialSelect() const { return autoInitialSelect_; }
    void setAutoInitialSelect(bool on) { autoInitialSelect_ = on; }
    // True (the default): the arrow, Home, End and page keys only scroll. False: they move the
    // current item and select.
    bool DisableComponentKeyEventHandling() const { return disableKeys_; }
    void setDisableComponentKeyEventHandling(bool on) { disableKeys_ = on; }

    // --- Filling ---
    // The files of folder: folder with one trailing "/" + each name.
    void LoadFromFileSource(const std::string& folder, const std::vector<std::string>& names,
                            bool reset, bool select);
    // Full paths as they are.
    void LoadFromFileSource(const std::vector<std::string>& paths, bool reset, bool select);
    // The items of a QListWidget or a QStringListModel as they are; any other source raises
    // EThumbGrid "File source is not of compatible type".
    void LoadFromFileSource(const QObject* source, bool reset, bool select);

    // --- Items and selection ---
    int ItemCount() const { return static_cast<int>(files_.size()); }
    const std::vector<std::string>& Files() const { return files_; }
    int ColCount() const { return columns_; }
    int RowCount() const { return thumbRowCount(ItemCount(), columns_); }
    // Column width and row height.
    TThumbCellSize CellSize() const { return thumbCellSize(metrics_); }
    // The item under a point of the viewport; -1 for none.
    int ItemAt(QPoint viewportPoint) const;
    // The item's cell in viewport coordinates.
    QRect CellRect(int item) const;

    int SelectedCount() const { return selection_.selectedCount(); }
    // Clears list and adds the selected files in item order; returns their number.
    int GetSelectedFiles(std::vector<std::string>& list) const;
    // Selected item indices as decimal texts.
    std::vector<std::string> GetSelectedItemIndices() const;
    // Clears, then marks each listed index; entries that are not numbers are skipped.
    void SetSelectedItemIndices(const std::vector<std::string>& indices);
    // Unmarks every cell; with clearTexts the grid forgets its files too.
    void ClearSelection(bool clearTexts = false);
    int CurrentItem() const { return selection_.current(); }
    // Ignored below 0 or past the last item; scrolls the item into view.
    void SetCurrentItem(int index);

    // Files decoded so far, failures included (cache hits not counted).
    int ThumbnailsMade() const { return provider_.made() + pool_->made(); }
    // Whether cells on screen still wait for their thumbnails.
    bool ThumbnailsPending() const { return !pending_.empty(); }
    // Whether the pool still has thumbnails to make or to hand over.
    bool ThumbnailsDecoding() const { return pool_->busy(); }

signals:
    void selectionChanged();
    void itemDoubleClicked(int item);
    void dragStarting(const QStringList& files);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void fill(std::vector<std::string> paths, bool reset, bool select);
    void relayout();
    void updateScrollRange();
    void scrollToItem(int item);
    int visibleRows() const;
    void paintCell(QPainter& painter, int item, const QRect& cell);
    void paintThumb(QPainter& painter, int item, const QRect& inner);
    // Hands the pool the cells on screen that wait, then the next screen's.
    void requestThumbnails();
    // Takes what the pool made, for a few milliseconds at most.
    void takeThumbnails();

    TThumbCellMetrics metrics_;
    TThumbRequest request_;
    TThumbProvider provider_;
    TThumbSelection selection_;
    std::vector<std::string> files_;
    bool sourceSet_ = false;
    int columns_ = 1;
    bool highlightCurrentCell_ = true;
    bool hideFileExtensions_ = false;
    bool autoInitialSelect_ = true;
    bool disableKeys_ = true;
    QColor unselectedColour_;
    // Cells on screen whose thumbnails are being made.
    std::set<int> pending_;
    QTimer* requestTimer_ = nullptr;
    // Paths of the cells on screen and of the next screen: what the pool's work is kept for.
    std::unordered_set<std::string> wanted_;
    // Thumbnails made and not yet painted, for their cells' paint whatever the caches keep.
    std::unordered_map<std::string, QImage> fresh_;
    // The press that may start a drag.
    QPoint pressPoint_;
    bool dragArmed_ = false;
    QTimer* takeTimer_ = nullptr;
    platform::UniqueFd wakeFd_;
    QSocketNotifier* wakeNotifier_ = nullptr;
    // Last, so that it is gone before what its thumbnails go to.
    std::unique_ptr<TThumbDecodePool> pool_;
};

} // namespace gallery
