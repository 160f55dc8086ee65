/*
 * Draws on a TPixelGraphic through a QPainter that paints on a 32-bit scratch copy of its pixels.
 * createHandle builds that copy, expanding 24-bit BGR rows or palette indices into colours, and
 * registers the canvas on this thread's list. Drawing calls reach the painter through Painter(),
 * which builds the copy on first use, marks the image touched and fires OnChanging; Changed()
 * fires OnChange afterwards. FreeHandle ends the painter, runs writeBack to fold the colours back
 * into the image's own format, then drops the copy and leaves the list. The free functions commit
 * every listed canvas, or only those of one image.
 */
#include "imaging/canvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

// Canvases of this thread that hold a scratch image; images belong to the thread that uses
// them, so each thread releases only its own.
thread_local std::vector<TPGCanvas*> canvasList;

QColor toQColor(ColorRef c) {
    return QColor(redOf(c), greenOf(c), blueOf(c));
}

ColorRef fromQRgb(QRgb c) {
    return rgb(qRed(c), qGreen(c), qBlue(c));
}

QRgb tableColor(const RgbQuad& q) {
    return qRgb(q.red, q.green, q.blue);
}

} // namespace

// Rounds points × 96 / 72 to the nearest pixel using the absolute size, with at least 1. For
// example, 8 points gives (768 + 36) / 72 = 11.
int fontPixelSize(int points) {
    const int p = std::abs(points);
    return std::max(1, (p * 96 + 36) / 72);
}

TPGCanvas::TPGCanvas(TPixelGraphic* owner) : owner_(owner) {}

TPGCanvas::~TPGCanvas() {
    FreeHandle();
}

QFont TPGCanvas::makeFont() const {
    QFont font;
    if (!Font.name.empty())
        font.setFamily(QString::fromStdString(Font.name));
    font.setPixelSize(fontPixelSize(Font.size));
    font.setBold(Font.bold);
    font.setItalic(Font.italic);
    font.setUnderline(Font.underline);
    // Non-24-bit targets get aliased glyphs, so writeBack only meets colours that painting put
    // there on purpose.
    if (owner_ && owner_->GetBitCount() != bc24)
        font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// Stored rows run bottom-up, so stored row h-1-y becomes scratch row y. In 4-bit rows the even
// pixel is the high nibble, and 1-bit pixels start at bit 7. An index past the colour table reads
// as black. Returns false when there is no owner, no pixel buffer or no image to allocate.
bool TPGCanvas::createHandle() {
    if (painter_)
        return true;
    if (!owner_)
        return false;
    const std::uint8_t* bits = owner_->pixels_.get();
    if (!bits)
        return false;
    const int w = owner_->width_;
    const int h = owner_->height_;
    auto scratch = std::make_unique<QImage>(w, h, QImage::Format_RGB32);
    if (scratch->isNull())
        return false;
    const TPGBitCount bc = owner_->bitCount_;
    const auto& table = owner_->colorTable_;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = bits + static_cast<std::int64_t>(owner_->stride_) * (h - 1 - y);
        auto* dst = reinterpret_cast<QRgb*>(scratch->scanLine(y));
        if (bc == bc24) {
            for (int x = 0; x < w; ++x, src += 3)
                dst[x] = qRgb(src[2], src[1], src[0]);
        } else {
            for (int x = 0; x < w; ++x) {
                std::uint32_t i = 0;
                if (bc == bc8)
                    i = src[x];
                else if (bc == bc4)
                    i = (x & 1) ? (src[x >> 1] & 0x0Fu) : (src[x >> 1] >> 4);
                else
                    i = (src[x >> 3] >> (7 - (x & 7))) & 1u;
                dst[x] = i < table.size() ? tableColor(table[i]) : qRgb(0, 0, 0);
            }
        }
    }
    scratch_ = std::move(scratch);
    painter_ = std::make_unique<QPainter>(scratch_.get());
    const bool smooth = bc == bc24;
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->setRenderHint(QPainter::TextAntialiasing, smooth);
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    list_ = &canvasList;
    list_->push_back(this);
    owner_->touched_ = true;
    return true;
}

// Returns without writing when the image was resized since the scratch copy was made, so rows
// never run past the buffer.
void TPGCanvas::writeBack() {
    TPixelGraphic& image = *owner_;
    std::uint8_t* bits = image.pixels_.get();
    if (!bits || !scratch_ || scratch_->width() != image.width_ ||
        scratch_->height() != image.height_)
        return;
    const int w = image.width_;
    const int h = image.height_;
    const TPGBitCount bc = image.bitCount_;
    const auto& table = image.colorTable_;
    // Without a palette to match against, painting maps onto the bitmap's colour table.
    const bool hasPalette =
        image.ident_ != pNone && image.ident_ != pTrueColor && image.GetPaletteCount() > 0;
    std::vector<ColorRef> tableColors;
    for (const RgbQuad& q : table)
        tableColors.push_back(rgb(q.red, q.green, q.blue));

    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bits + static_cast<std::int64_t>(image.stride_) * (h - 1 - y);
        const auto* src = reinterpret_cast<const QRgb*>(scratch_->constScanLine(y));
        if (bc == bc24) {
            for (int x = 0; x < w; ++x) {
                row[3 * x] = static_cast<std::uint8_t>(qBlue(src[x]));
                row[3 * x + 1] = static_cast<std::uint8_t>(qGreen(src[x]));
                row[3 * x + 2] = static_cast<std::uint8_t>(qRed(src[x]));
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            std::uint32_t old = 0;
            if (bc == bc8)
                old = row[x];
            else if (bc == bc4)
                old = (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
            else
                old = (row[x >> 3] >> (7 - (x & 7))) & 1u;
            // Forces the alpha to opaque so the value compares equal to qRgb values, whose alpha
            // is always 0xFF.
            const QRgb now = src[x] | 0xFF000000u;
            // Pixels that painting left alone keep their index, even where entries repeat.
            if (old < table.size() && tableColor(table[old]) == now)
                continue;
            const ColorRef color = fromQRgb(now);
            // When the table lookup returns a negative result, the index clamps to 0. A 1-bit
            // pixel is set only for index 1; every other index clears it.
            std::uint32_t index = hasPalette ? image.GetNearestIndex(color)
                                             : static_cast<std::uint32_t>(std::max(
                                                   0, exactNearestIndex(tableColors, color)));
            if (bc == bc8) {
                row[x] = static_cast<std::uint8_t>(index);
            } else if (bc == bc4) {
                std::uint8_t& b = row[x >> 1];
                b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | (index & 0x0F))
                            : static_cast<std::uint8_t>((b & 0x0F) | ((index & 0x0F) << 4));
            } else {
                const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
                row[x >> 3] = index == 1 ? (row[x >> 3] | mask)
                                         : static_cast<std::uint8_t>(row[x >> 3] & ~mask);
            }
        }
    }
}

void TPGCanvas::FreeHandle() {
    if (!painter_)
        return;
    // The painter must end before writeBack reads the scratch image, and writeBack must run before
    // that image is freed.
    painter_->end();
    painter_.reset();
    writeBack();
    scratch_.reset();
    if (list_) {
        list_->erase(std::remove(list_->begin(), list_->end(), this), list_->end());
        list_ = nullptr;
    }
}

QPainter* TPGCanvas::Painter() {
    if (!createHandle())
        return nullptr;
    owner_->touched_ = true;
    if (OnChanging)
        OnChanging(this);
    return painter_.get();
}

void TPGCanvas::Changed() {
    if (OnChange)
        OnChange(this);
}

void TPGCanvas::FillRect(const QRect& rect) {
    if (QPainter* p = Painter()) {
        p->fillRect(rect, toQColor(Brush.color));
        Changed();
    }
}

// Empty or inverted rectangles draw nothing. Each pen ring is an outline one pixel inside the
// last. The loop stops when the rings would meet, so a 5×5 rectangle with pen width 4 gets rings 0
// to 2 only.
void TPGCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    if (x2 <= x1 || y2 <= y1)
        return;
    QPainter* p = Painter();
    if (!p)
        return;
    const QRect outer(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
    if (!Brush.clear)
        p->fillRect(outer, toQColor(Brush.color));
    if (Pen.width > 0) {
        p->setPen(QPen(toQColor(Pen.color), 1));
        p->setBrush(Qt::NoBrush);
        for (int i = 0; i < Pen.width && 2 * i < std::min(outer.width(), outer.height()); ++i)
            p->drawRect(outer.adjusted(i, i, -i - 1, -i - 1));
    }
    Changed();
}

void TPGCanvas::LineTo(int x, int y) {
    const QPoint to(x, y);
    // A zero-length move draws nothing, which also keeps len below from being zero.
    QPainter* p = to != penPos_ ? Painter() : nullptr;
    if (p) {
        p->setPen(QPen(toQColor(Pen.color), std::max(1, Pen.width)));
        // The end point belongs to the next line, as with the platform's own lines.
        const QPointF d = QPointF(to - penPos_);
        const double len = std::max(std::abs(d.x()), std::abs(d.y()));
        // Steps back one pixel along the longer axis. From (0,0) to (10,4), d is (10,4), len is 10
        // and the line ends at (9,3.6).
        p->drawLine(QPointF(penPos_), QPointF(to) - d / len);
        Changed();
    }
    penPos_ = to;
}

void TPGCanvas::TextOut(int x, int y, const std::string& text) {
    QPainter* p = text.empty() ? nullptr : Painter();
    if (!p)
        return;
    // The box is the text's advance by the font's line height. Text is drawn on the baseline at y
    // + ascent, and the pen moves to the end of the text.
    const QFont font = makeFont();
    const QString s = QString::fromStdString(text);
    const QFontMetrics metrics(font);
    if (!Brush.clear)
        p->fillRect(QRect(x, y, metrics.horizontalAdvance(s), metrics.height()),
                    toQColor(Brush.color));
    p->setFont(font);
    p->setPen(toQColor(Font.color));
    p->drawText(QPoint(x, y + metrics.ascent()), s);
    penPos_ = QPoint(x + metrics.horizontalAdvance(s), y);
    Changed();
}

int TPGCanvas::TextWidth(const std::string& text) const {
    return QFontMetrics(makeFont()).horizontalAdvance(QString::fromStdString(text));
}

int TPGCanvas::TextHeight(const std::string& text) const {
    (void)text;
    // The line height of the font; the text itself does not affect the result.
    return QFontMetrics(makeFont()).height();
}

void FreeAllPGCanvasHandles() {
    // Works on a copy, because FreeHandle removes each canvas from canvasList while the loop runs.
    const std::vector<TPGCanvas*> canvases = canvasList;
    for (TPGCanvas* c : canvases)
        c->FreeHandle();
}

void FreePGCanvasHandlesOf(const TPixelGraphic* image) {
    const std::vector<TPGCanvas*> canvases = canvasList;
    for (TPGCanvas* c : canvases)
        if (c->Owner() == image)
            c->FreeHandle();
}

int PGCanvasCount() {
    return static_cast<int>(canvasList.size());
}

} // namespace imaging
