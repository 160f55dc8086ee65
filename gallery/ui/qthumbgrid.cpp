/*
 * Draws a list of file paths as a vertical, scrollable grid of cells, each showing a caption, a
 * thumbnail or both, with selection, keyboard navigation and drag start. Loading fills files_;
 * cells and scrolling come from metrics_ and columns_, and the selection object keeps items by
 * index. A paint that finds no thumbnail records the cell in pending_. A zero-delay timer then
 * runs requestThumbnails, which asks the decode pool for the pending visible cells and the screen
 * below. Workers wake the UI thread through an eventfd. takeThumbnails moves results that are
 * still wanted into fresh_ and repaints their cells. The next paint stores each fresh picture in
 * the memory cache.
 */
#include "gallery/ui/qthumbgrid.h"

#include "gallery/ui/brokenthumb.h"

#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStringListModel>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>

#include <sys/eventfd.h>

namespace gallery {

namespace {

const QColor kSelectionColour(0, 0, 128);

// Keys outside this list give nullopt, and the key handlers pass them on to the scroll area.
std::optional<TThumbKey> navigationKey(int key) {
    switch (key) {
    case Qt::Key_Left:
        return TThumbKey::left;
    case Qt::Key_Right:
        return TThumbKey::right;
    case Qt::Key_Up:
        return TThumbKey::up;
    case Qt::Key_Down:
        return TThumbKey::down;
    case Qt::Key_Home:
        return TThumbKey::home;
    case Qt::Key_End:
        return TThumbKey::end;
    case Qt::Key_PageUp:
        return TThumbKey::pageUp;
    case Qt::Key_PageDown:
        return TThumbKey::pageDown;
    default:
        return std::nullopt;
    }
}

TThumbModifiers modifiersOf(Qt::KeyboardModifiers modifiers) {
    return {modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier)};
}

// encodeName gives the file system's byte form, so the paths are the same ones the decoders and
// caches use.
std::string pathOf(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

} // namespace

TQThumbGrid::TQThumbGrid(QWidget* parent, int memoryCacheSlots)
    : QAbstractScrollArea(parent), provider_(memoryCacheSlots) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // With tracking off, move events arrive only while a button is held, which is all the drag
    // check needs.
    viewport()->setMouseTracking(false);
    unselectedColour_ = palette().color(QPalette::Base);
    // Single-shot with zero delay: several starts during one turn of the event loop (scroll steps,
    // cell misses, layout) merge into one requestThumbnails once the loop is idle.
    requestTimer_ = new QTimer(this);
    requestTimer_->setSingleShot(true);
    requestTimer_->setInterval(0);
    connect(requestTimer_, &QTimer::timeout, this, &TQThumbGrid::requestThumbnails);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, requestTimer_,
            qOverload<>(&QTimer::start));
    // Restarted by takeThumbnails when its time slice runs out, so draining continues on a later
    // turn.
    takeTimer_ = new QTimer(this);
    takeTimer_->setSingleShot(true);
    takeTimer_->setInterval(0);
    connect(takeTimer_, &QTimer::timeout, this, &TQThumbGrid::takeThumbnails);
    // The workers wake the UI thread through an eventfd, so that no Qt object crosses threads.
    wakeFd_ = platform::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wakeFd_)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    wakeNotifier_ = new QSocketNotifier(wakeFd_.get(), QSocketNotifier::Read, this);
    connect(wakeNotifier_, &QSocketNotifier::activated, this, [this] {
        eventfd_t count = 0;
        ::eventfd_read(wakeFd_.get(), &count);
        takeThumbnails();
    });
    // The callback holds only the descriptor number, and workers call it from their own threads
    // after each decode.
    pool_ = std::make_unique<TThumbDecodePool>(0, [fd = wakeFd_.get()] { ::eventfd_write(fd, 1); });
    relayout();
}

// The pool goes first because its callback writes to wakeFd_. The notifier is deleted here because
// wakeFd_ closes before the base class would delete its children.
TQThumbGrid::~TQThumbGrid() {
    // The workers finish their decodes; what they made is dropped.
    pool_.reset();
    delete wakeNotifier_;
}

// --- Properties ---

void TQThumbGrid::setThumbDisplayType(TThumbDisplayType type) {
    metrics_.displayType = type;
    relayout();
}

// The box size tags jobs and cache entries, so pictures decoded for the old size in fresh_ are
// dropped. The size is at least 1 pixel.
void TQThumbGrid::setThumbnailWidth(int width) {
    metrics_.thumbnailWidth = std::max(width, 1);
    request_.boxWidth = metrics_.thumbnailWidth;
    fresh_.clear();
    relayout();
}

void TQThumbGrid::setThumbnailHeight(int height) {
    metrics_.thumbnailHeight = std::max(height, 1);
    request_.boxHeight = metrics_.thumbnailHeight;
    fresh_.clear();
    relayout();
}

void TQThumbGrid::setCellPadding(int padding) {
    metrics_.cellPadding = std::max(padding, 0);
    relayout();
}

void TQThumbGrid::setFilenameTextWidth(int width) {
    metrics_.filenameTextWidth = std::max(width, 0);
    relayout();
}

void TQThumbGrid::setDiskCacheDirectory(const std::string& folder) {
    provider_.disk().setDirectory(folder);
}

void TQThumbGrid::setDiskCacheSaveFormat(const std::string& extension) {
    provider_.disk().setSaveFormat(extension);
}

void TQThumbGrid::setSupportedFormats(const std::string& formats) {
    // Only a repaint is needed; cells read the setting from request_ when drawn.
    request_.supportedFormats = formats;
    viewport()->update();
}

void TQThumbGrid::setNonSupportedFormatThumb(const std::string& file) {
    request_.nonSupportedFormatThumb = file;
    viewport()->update();
}

void TQThumbGrid::setLoadErrorThumb(const std::string& file) {
    request_.loadErrorThumb = file;
    viewport()->update();
}

void TQThumbGrid::setHighlightCurrentCell(bool on) {
    highlightCurrentCell_ = on;
    viewport()->update();
}

void TQThumbGrid::setHideFileExtensions(bool on) {
    hideFileExtensions_ = on;
    viewport()->update();
}

// --- Filling ---

void TQThumbGrid::LoadFromFileSource(const std::string& folder,
                                     const std::vector<std::string>& names, bool reset,
                                     bool select) {
    // Joins each name to the folder: "pics" and "a.jpg" give "pics/a.jpg", and an empty folder
    // gives "/a.jpg".
    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names)
        paths.push_back(prefix + name);
    fill(std::move(paths), reset, select);
}

void TQThumbGrid::LoadFromFileSource(const std::vector<std::string>& paths, bool reset,
                                     bool select) {
    fill(paths, reset, select);
}

void TQThumbGrid::LoadFromFileSource(const QObject* source, bool reset, bool select) {
    std::vector<std::string> paths;
    // Only a QListWidget or a QStringListModel is accepted; any other source throws before the
    // grid changes.
    if (const auto* list = qobject_cast<const QListWidget*>(source)) {
        for (int i = 0; i < list->count(); ++i)
            paths.push_back(pathOf(list->item(i)->text()));
    } else if (const auto* model = qobject_cast<const QStringListModel*>(source)) {
        for (const QString& text : model->stringList())
            paths.push_back(pathOf(text));
    } else {
        throw EThumbGrid(kThumbGridSourceError);
    }
    fill(std::move(paths), reset, select);
}

void TQThumbGrid::fill(std::vector<std::string> paths, bool reset, bool select) {
    // Taken before the reset, so clearing an old selection still signals, while loading into an
    // empty selection with select off does not.
    const bool hadSelection = selection_.selectedCount() > 0;
    files_ = std::move(paths);
    sourceSet_ = true;
    pending_.clear();
    wanted_.clear();
    fresh_.clear();
    // Nothing queued for the old files starts; the new screen's wishes follow.
    pool_->want({});
    requestTimer_->start();
    selection_.reset(ItemCount(), columns_);
    if (reset)
        selection_.setCurrent(0);
    // A press and release with no modifiers on the current item selects just that item.
    if (select && ItemCount() > 0) {
        selection_.mouseDown(selection_.current(), {});
        selection_.mouseUp(selection_.current(), false, {});
    }
    updateScrollRange();
    // Scroll to the top first, then make the current item visible, which scrolls only if it lies
    // below the first screen.
    if (reset)
        verticalScrollBar()->setValue(0);
    scrollToItem(selection_.current());
    viewport()->update();
    if (hadSelection || selection_.selectedCount() > 0)
        emit selectionChanged();
}

// --- Layout ---

void TQThumbGrid::relayout() {
    const QFont& f = font();
    // A pixel-sized font reports no point size, so points are derived: 16 px at 96 dpi gives 12
    // pt.
    const double points =
        f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize() * 72.0 / logicalDpiY();
    metrics_.textHeight = thumbTextHeight(points, logicalDpiY());
    // The selection belongs to items, so it outlives a change of the column count.
    columns_ = thumbColumnCount(width(), CellSize().width);
    selection_.setColumns(columns_);
    updateScrollRange();
    viewport()->update();
    // A relayout can run while requestTimer_ is still null, which this check covers.
    if (requestTimer_)
        requestTimer_->start();
}

void TQThumbGrid::updateScrollRange() {
    const int rowHeight = CellSize().height;
    // The scroll range is the content's height less the viewport's, never below zero: 10 rows of
    // 120 pixels in a 500-pixel viewport give 0..700.
    const int content = sourceSet_ ? RowCount() * rowHeight : 0;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(content - viewport()->height(), 0));
    bar->setSingleStep(rowHeight);
    bar->setPageStep(std::max(viewport()->height(), 1));
}

// Only whole rows count, with at least 1, so paging always moves.
int TQThumbGrid::visibleRows() const {
    return std::max(viewport()->height() / CellSize().height, 1);
}

QRect TQThumbGrid::CellRect(int item) const {
    const TThumbCellSize size = CellSize();
    const TThumbCell cell = thumbCellOf(std::max(item, 0), columns_);
    // Rows are offset by the scroll position, so cells above the view have negative tops.
    return QRect(cell.column * size.width, cell.row * size.height - verticalScrollBar()->value(),
                 size.width, size.height);
}

int TQThumbGrid::ItemAt(QPoint point) const {
    // Negative points are rejected here because integer division truncates toward zero: -50 / 120
    // is 0, which would hit row 0.
    if (!sourceSet_ || point.x() < 0 || point.y() < 0)
        return -1;
    const TThumbCellSize size = CellSize();
    const int y = point.y() + verticalScrollBar()->value();
    return thumbItemAt({point.x() / size.width, y / size.height}, columns_, ItemCount());
}

void TQThumbGrid::scrollToItem(int item) {
    if (item < 0 || item >= ItemCount())
        return;
    const QRect cell = CellRect(item);
    QScrollBar* bar = verticalScrollBar();
    // Scrolls as little as needed: a cell whose bottom is at 549 in a 500-pixel viewport scrolls
    // by 50 so that its bottom row of pixels is the last one shown.
    if (cell.top() < 0)
        bar->setValue(bar->value() + cell.top());
    else if (cell.bottom() >= viewport()->height())
        bar->setValue(bar->value() + cell.bottom() + 1 - viewport()->height());
}

void TQThumbGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

bool TQThumbGrid::event(QEvent* event) {
    // Caption height and thus the cell size depend on the font.
    if (event->type() == QEvent::FontChange)
        relayout();
    return QAbstractScrollArea::event(event);
}

void TQThumbGrid::hideEvent(QHideEvent* event) {
    QAbstractScrollArea::hideEvent(event);
    // Hidden, the grid wants nothing more from the pool.
    requestTimer_->start();
}

// --- Selection ---

int TQThumbGrid::GetSelectedFiles(std::vector<std::string>& list) const {
    list.clear();
    for (int item : selection_.selectedItems())
        list.push_back(files_[static_cast<std::size_t>(item)]);
    return static_cast<int>(list.size());
}

std::vector<std::string> TQThumbGrid::GetSelectedItemIndices() const {
    std::vector<std::string> indices;
    for (int item : selection_.selectedItems())
        indices.push_back(std::to_string(item));
    return indices;
}

void TQThumbGrid::SetSelectedItemIndices(const std::vector<std::string>& indices) {
    std::vector<int> items;
    for (const std::string& text : indices) {
        int value = 0;
        // Only whole decimal numbers count: "12" is kept, while "12a", " 3" and "" are skipped.
        // The selection is replaced and the signal is sent even when nothing changed.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size())
            items.push_back(value);
    }
    selection_.setSelectedItems(items);
    viewport()->update();
    emit selectionChanged();
}

void TQThumbGrid::ClearSelection(bool clearTexts) {
    selection_.clear();
    // Drops the files as well; sourceSet_ stays true, so the grid remains loaded but with no
    // items.
    if (clearTexts) {
        files_.clear();
        pending_.clear();
        wanted_.clear();
        fresh_.clear();
        requestTimer_->start();
        selection_.reset(0, columns_);
        updateScrollRange();
    }
    viewport()->update();
    emit selectionChanged();
}

// Out-of-range indices are ignored; moving the current item emits no signal.
void TQThumbGrid::SetCurrentItem(int index) {
    if (index < 0 || index >= ItemCount())
        return;
    selection_.setCurrent(index);
    scrollToItem(index);
    viewport()->update();
}

void TQThumbGrid::mousePressEvent(QMouseEvent* event) {
    const int item = ItemAt(event->position().toPoint());
    // A press outside any item leaves the drag disarmed.
    dragArmed_ = false;
    if (item < 0)
        return;
    const bool changed = selection_.mouseDown(item, modifiersOf(event->modifiers()));
    pressPoint_ = event->position().toPoint();
    dragArmed_ = true;
    viewport()->update();
    if (changed)
        emit selectionChanged();
}

void TQThumbGrid::mouseReleaseEvent(QMouseEvent* event) {
    dragArmed_ = false;
    const int item = ItemAt(event->position().toPoint());
    if (item < 0)
        return;
    // mouseUp learns whether it was the right button, and the result says whether the selection
    // changed.
    if (selection_.mouseUp(item, event->button() == Qt::RightButton,
                           modifiersOf(event->modifiers()))) {
        viewport()->update();
        emit selectionChanged();
    }
}

void TQThumbGrid::mouseMoveEvent(QMouseEvent* event) {
    const Qt::MouseButtons buttons = event->buttons();
    // A drag starts only with exactly one of the left and right buttons held and no modifier keys.
    if (!dragArmed_ || (buttons != Qt::LeftButton && buttons != Qt::RightButton) ||
        event->modifiers() != Qt::NoModifier)
        return;
    const QPoint moved = event->position().toPoint() - pressPoint_;
    // Moving kDragDistance or more along either axis starts the drag.
    if (std::abs(moved.x()) < kDragDistance && std::abs(moved.y()) < kDragDistance)
        return;
    // Disarmed so that one press produces at most one dragStarting.
    dragArmed_ = false;
    QStringList files;
    for (int item : selection_.selectedItems())
        files << QFile::decodeName(
            QByteArray::fromStdString(files_[static_cast<std::size_t>(item)]));
    emit dragStarting(files);
}

// In Qt a double click arrives in place of the second press, so press handling runs here before
// the signal.
void TQThumbGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click.
    mousePressEvent(event);
    const int item = ItemAt(event->position().toPoint());
    if (item >= 0)
        emit itemDoubleClicked(item);
}

void TQThumbGrid::keyPressEvent(QKeyEvent* event) {
    // Select-all is checked before navigation, so its key sequence never reaches the scroll area.
    if (!disableKeys_ && event->matches(QKeySequence::SelectAll)) {
        if (selection_.selectAll()) {
            viewport()->update();
            emit selectionChanged();
        }
        return;
    }
    const std::optional<TThumbKey> key = navigationKey(event->key());
    if (disableKeys_ || !key) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // keyDown returns the item to bring into view, or a negative value when nothing moved; pages
    // use whole visible rows.
    const int item = selection_.keyDown(*key, modifiersOf(event->modifiers()), visibleRows());
    if (item >= 0) {
        scrollToItem(item);
        viewport()->update();
        emit selectionChanged();
    }
}

void TQThumbGrid::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeated releases come between repeated presses and are passed on, so keyUp sees only
    // the real release of a navigation key.
    if (disableKeys_ || event->isAutoRepeat() || !navigationKey(event->key())) {
        QAbstractScrollArea::keyReleaseEvent(event);
        return;
    }
    if (selection_.keyUp(modifiersOf(event->modifiers()))) {
        viewport()->update();
        emit selectionChanged();
    }
}

// --- Painting ---

void TQThumbGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QColor gridColour = palette().color(QPalette::Base);
    painter.fillRect(event->rect(), gridColour);
    if (!sourceSet_)
        return;
    const TThumbCellSize size = CellSize();
    const int top = verticalScrollBar()->value();
    // Only rows meeting the exposed rectangle are visited: scrolled to 250 with rows of 120, a
    // 0..499 rectangle gives rows 2 to 6.
    const int firstRow = (top + event->rect().top()) / size.height;
    const int lastRow = (top + event->rect().bottom()) / size.height;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = 0; column < columns_; ++column) {
            const int item = thumbItemAt({column, row}, columns_, ItemCount());
            const QRect cell(column * size.width, row * size.height - top, size.width, size.height);
            if (item >= 0 && cell.intersects(event->rect()))
                paintCell(painter, item, cell);
        }
    }
}

void TQThumbGrid::paintCell(QPainter& painter, int item, const QRect& cell) {
    const int pad = metrics_.cellPadding;
    const QRect inner = cell.adjusted(pad, pad, -pad, -pad);
    // Padding larger than half the cell leaves nothing to draw.
    if (inner.width() < 1 || inner.height() < 1)
        return;
    const bool selected = selection_.isSelected(item);
    const bool framed = highlightCurrentCell_ && item == selection_.current();

    if (framed) {
        // A dotted yellow line over a solid black one shows as alternating black and yellow around
        // the current cell.
        const QRect frame = inner.adjusted(-1, -1, 0, 0);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawRect(frame);
        painter.setPen(QPen(Qt::yellow, 1, Qt::DotLine));
        painter.drawRect(frame);
    }
    painter.fillRect(inner, selected ? kSelectionColour : unselectedColour_);

    // A bevel with a dark top-left edge marks selected cells, and a light top-left edge marks
    // unselected cells in icon-info mode. The current cell's frame takes the bevel's place.
    if (!framed && (selected || metrics_.displayType == tdtIconInfo)) {
        const QColor light = selected ? QColor(Qt::black) : QColor(239, 239, 239);
        const QColor dark = selected ? QColor(222, 222, 222) : QColor(153, 153, 153);
        painter.setPen(light);
        painter.drawLine(inner.topLeft(), inner.topRight());
        painter.drawLine(inner.topLeft(), inner.bottomLeft());
        painter.setPen(dark);
        painter.drawLine(inner.bottomLeft(), inner.bottomRight());
        painter.drawLine(inner.topRight(), inner.bottomRight());
    }

    if (metrics_.displayType != tdtIconInfo) {
        const QFontMetrics fm(font());
        // The caption is cut to the inner width less 6 pixels, measured in this font.
        const std::string caption = cutThumbCaption(
            thumbCaption(files_[static_cast<std::size_t>(item)], hideFileExtensions_),
            inner.width() - 6, [&](const std::string& text) {
                return fm.horizontalAdvance(QString::fromStdString(text));
            });
        const QString text = QString::fromStdString(caption);
        painter.setPen(
            palette().color(selected ? QPalette::HighlightedText : QPalette::WindowText));
        painter.setFont(font());
        if (metrics_.displayType == tdtLargeIcon) {
            // Centred, but never closer than 3 pixels to the left edge; the baseline sits 3 pixels
            // plus the font's descent above the bottom.
            const int x = std::max(inner.left() + (inner.width() - fm.horizontalAdvance(text)) / 2,
                                   inner.left() + 3);
            const int bottom = inner.bottom() + 1 - 3;
            painter.drawText(QPoint(x, bottom - fm.descent()), text);
        } else {
            painter.drawText(QPoint(inner.left(), inner.top() + fm.ascent()), text);
        }
    }
    // Filename-only cells skip the thumbnail.
    if (metrics_.displayType != tdtFilename)
        paintThumb(painter, item, inner);
}

void TQThumbGrid::paintThumb(QPainter& painter, int item, const QRect& inner) {
    const std::string& path = files_[static_cast<std::size_t>(item)];
    std::optional<QImage> picture;
    // A fresh picture is used once: it goes into the memory cache at the current box size, and
    // later paints find it there.
    if (const auto made = fresh_.find(path); made != fresh_.end()) {
        provider_.memory().store(path, request_.boxWidth, request_.boxHeight, made->second);
        picture = provider_.shown(made->second, request_);
        fresh_.erase(made);
    } else {
        picture = provider_.cached(path, request_);
    }
    if (!picture) {
        // Made by the pool after this paint, so the screen shows at once.
        pending_.insert(item);
        requestTimer_->start();
        return;
    }
    const QImage& thumb = *picture;
    const TThumbCellSize box = thumbBox(metrics_);
    if (thumb.isNull()) {
        // A file that could not be read is marked so, not left an empty tile.
        if (thumbFormatSupported(path, request_.supportedFormats))
            drawBrokenThumbMark(
                painter, {inner.topLeft() + QPoint(2, 2), QSize(box.width, box.height)}, font());
        return;
    }
    const TThumbPlacement place =
        placeThumb(inner.left(), inner.top(), thumb.width(), thumb.height(), box.width, box.height);
    const QRect target(place.x, place.y, place.width, place.height);
    // Pictures already at their placed size are copied as they are; others are scaled smoothly,
    // with the hint kept to this cell by save and restore.
    if (target.size() == thumb.size()) {
        painter.drawImage(target.topLeft(), thumb);
    } else {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, thumb);
        painter.restore();
    }
    drawThumbShadow(painter, target);
}

void TQThumbGrid::requestThumbnails() {
    // The pool is asked for nothing while the grid is hidden, unloaded, empty or showing names
    // only.
    const bool showing =
        isVisible() && sourceSet_ && metrics_.displayType != tdtFilename && ItemCount() > 0;
    std::vector<TThumbJob> jobs;
    std::unordered_set<std::string> wanted;
    int firstItem = 0;
    int lastItem = -1;
    if (showing) {
        const int rowHeight = CellSize().height;
        const int top = verticalScrollBar()->value();
        const int firstRow = top / rowHeight;
        // The window runs from the first visible row to one screen beyond: top 250, a 500-pixel
        // viewport, 120-pixel rows and 4 columns give rows 2 to 6, items 8 to 27 visible and items
        // up to 47 asked for.
        const int lastRow = (top + std::max(viewport()->height(), 1) - 1) / rowHeight;
        const int screenRows = lastRow - firstRow + 1;
        firstItem = firstRow * columns_;
        const int lastVisible = std::min((lastRow + 1) * columns_, ItemCount()) - 1;
        lastItem = std::min((lastRow + 1 + screenRows) * columns_, ItemCount()) - 1;
        const auto job = [&](int item) {
            return TThumbJob{files_[static_cast<std::size_t>(item)], request_.boxWidth,
                             request_.boxHeight};
        };
        // Cells on screen that wait, top left first.
        for (auto it = pending_.begin(); it != pending_.end();) {
            // Pending cells that scrolled out of view, or past a shortened list, are forgotten;
            // those with a fresh picture just wait for their paint.
            if (*it < firstItem || *it > lastVisible || *it >= ItemCount()) {
                it = pending_.erase(it);
                continue;
            }
            if (!fresh_.count(files_[static_cast<std::size_t>(*it)]))
                jobs.push_back(job(*it));
            ++it;
        }
        // Then the next screen's, unless a cache holds them.
        const std::vector<std::string>& cachedOnDisk = provider_.disk().entries();
        for (int item = lastVisible + 1; item <= lastItem; ++item) {
            const std::string& path = files_[static_cast<std::size_t>(item)];
            // Ahead-of-screen items are skipped when already fresh, of an unsupported format, or
            // cached in memory at this box size or on disk.
            if (fresh_.count(path) || !thumbFormatSupported(path, request_.supportedFormats) ||
                provider_.memory().find(path, request_.boxWidth, request_.boxHeight) ||
                (provider_.disk().enabled() &&
                 std::find(cachedOnDisk.begin(), cachedOnDisk.end(), path) != cachedOnDisk.end()))
                continue;
            jobs.push_back(job(item));
        }
        // Every item in the window is wanted, not only those with jobs, so results already
        // underway for them are still kept.
        for (int item = firstItem; item <= lastItem; ++item)
            wanted.insert(files_[static_cast<std::size_t>(item)]);
    } else {
        pending_.clear();
    }
    // Fresh pictures for files outside the window are dropped. want replaces the pool's whole
    // queue with these jobs.
    std::erase_if(fresh_, [&](const auto& made) { return !wanted.count(made.first); });
    wanted_ = std::move(wanted);
    pool_->want(std::move(jobs));
}

void TQThumbGrid::takeThumbnails() {
    // Short turns, so that the window answers while thumbnails arrive.
    using Clock = std::chrono::steady_clock;
    // Takes one result at a time for up to 8 ms. An empty pool ends the run without restarting the
    // timer.
    const auto end = Clock::now() + std::chrono::milliseconds(8);
    for (;;) {
        std::vector<TThumbMade> batch = pool_->take(1);
        if (batch.empty())
            return;
        TThumbMade& made = batch.front();
        const std::string& path = made.job.path;
        // A result made for another box size, or for a file no longer in the window, is discarded.
        if (made.job.boxWidth == request_.boxWidth && made.job.boxHeight == request_.boxHeight &&
            wanted_.count(path)) {
            // Only results carrying a thumb are written to the disk cache, and only when that
            // cache is enabled.
            if (made.thumb && provider_.disk().enabled())
                provider_.disk().store(path, *made.thumb);
            fresh_[path] = made.picture;
            // The same path can sit in several cells, and each waiting one is repainted.
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (files_[static_cast<std::size_t>(*it)] != path) {
                    ++it;
                    continue;
                }
                viewport()->update(CellRect(*it));
                it = pending_.erase(it);
            }
        }
        if (Clock::now() >= end)
            break;
    }
    // Time ran out with results possibly left, so the rest are taken on the next turn.
    takeTimer_->start();
}

} // namespace gallery
