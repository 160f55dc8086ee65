/*
 * Implements the in-memory raster image. SetSize allocates a zeroed, bottom-up pixel buffer whose
 * rows are padded to 4 bytes, and it rebuilds the 2^bits colour table from the palette vector.
 * Pixel access maps a top-down Y to a bottom-up row and packs or unpacks 1, 4, 8 or 24-bit values
 * through readPixel and writePixel. Each direct access to the buffer first calls FlushIfTouched,
 * so painting pending on the canvas from GetCanvas is committed before bytes are read or replaced.
 * Changes report through Changed, which stays silent while an UpdateScope is open; file I/O goes
 * only through the PGStreamCodecs slots.
 */
#include "imaging/pixelgraphic.h"

#include "imaging/canvas.h"
#include "imaging/clipboard.h"
#include "imaging/messages.h"

#include <QIODevice>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <new>

namespace imaging {

// The constructor copies this into gamma_, and LoadFromBitmap resets gamma_ to it, so changing it
// leaves existing images alone until they next load from a bitmap.
long double PGDisplayGamma = 2.2L;

namespace {

// Largest palette an image accepts; far above any depth, small enough that a damaged file
// cannot make us allocate without bound.
constexpr int maxPaletteCount = 65536;

// x is a column within one row. For bc1, x = 10 reads byte 1, shifted right by 7 - 2 = 5. For bc4,
// x = 3 reads the low nibble of byte 1. For bc24 the bytes are stored B, G, R, so red comes from
// p[2].
std::uint32_t readPixel(const std::uint8_t* row, int x, TPGBitCount bc) {
    switch (bc) {
    case bc1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case bc4:
        return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
    case bc8:
        return row[x];
    case bc24: {
        const std::uint8_t* p = row + 3 * static_cast<std::int64_t>(x);
        return rgb(p[2], p[1], p[0]);
    }
    }
    // Reached only for a value outside the four enumerators.
    return 0;
}

// Other pixels sharing the byte are preserved. For bc1, any value but 1 clears the bit, so 2
// writes 0. For bc4 only the low nibble is kept, so 0x13 writes 3. For bc8 the value is truncated
// to its low byte.
void writePixel(std::uint8_t* row, int x, TPGBitCount bc, std::uint32_t value) {
    switch (bc) {
    case bc1: {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
        if (value == 1)
            row[x >> 3] |= mask;
        else
            row[x >> 3] &= static_cast<std::uint8_t>(~mask);
        break;
    }
    case bc4: {
        std::uint8_t& b = row[x >> 1];
        if (x & 1)
            b = static_cast<std::uint8_t>((b & 0xF0) | (value & 0x0F));
        else
            b = static_cast<std::uint8_t>((b & 0x0F) | ((value & 0x0F) << 4));
        break;
    }
    case bc8:
        row[x] = static_cast<std::uint8_t>(value);
        break;
    case bc24: {
        std::uint8_t* p = row + 3 * static_cast<std::int64_t>(x);
        p[0] = static_cast<std::uint8_t>(blueOf(value));
        p[1] = static_cast<std::uint8_t>(greenOf(value));
        p[2] = static_cast<std::uint8_t>(redOf(value));
        break;
    }
    }
}

// Bits per row are rounded up to a multiple of 32, then given in bytes. For bc24 at width 5, 120
// bits become 4 words, so 16 bytes (15 of pixels and 1 of padding). For bc1 at width 33, the
// result is 8 bytes. Width 0 gives 0.
std::int64_t rowStride(TPGBitCount bc, std::int64_t width) {
    return (bitsOf(bc) * width + 31) / 32 * 4;
}

// Writes little-endian whatever the host's byte order, and raises on a short write.
void writeLe32(QIODevice& stream, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    if (stream.write(bytes, 4) != 4)
        throw EPixelGraphic(GetPGLangStrS1(31, "Write"));
}

} // namespace

// A function-local static: one codec table shared by every image, built on first use.
TPGStreamCodecs& PGStreamCodecs() {
    static TPGStreamCodecs codecs;
    return codecs;
}

TPGBitCount BitCountNumToBitCount(int bitCountNum) {
    switch (bitCountNum) {
    case 1:
        return bc1;
    case 4:
        return bc4;
    case 8:
        return bc8;
    case 24:
        return bc24;
    default:
        throw EPGInvalidBitCountNum(GetPGLangStrS1(20, "BitCountNum"));
    }
}

TPixelGraphic::TPixelGraphic() : gamma_(PGDisplayGamma) {}

TPixelGraphic::~TPixelGraphic() {
    // The canvas writes pending painting back while the pixels still exist.
    canvas_.reset();
}

// --- Size and depth ---

void CheckPixelLimit(std::int64_t width, std::int64_t height) {
    // Dividing rather than multiplying avoids overflow. 16384 x 16384 is exactly 2^28 and passes,
    // while 20000 x 20000 fails because 2^28 / 20000 = 13421. A zero or negative dimension never
    // raises.
    if (width > 0 && height > 0 && width > PGMaxPixels / height)
        throw EPixelGraphic("Image too large: " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels is above the limit of " +
                            std::to_string(PGMaxPixels) + " pixels");
}

// Negative sizes are refused before any state changes. Any real change discards the old pixels and
// palette table; the new buffer is zeroed, not resampled.
void TPixelGraphic::SetSize(int width, int height, TPGBitCount bitCount) {
    if (width < 0)
        throw EPGInvalidSize(GetPGLangStr(22));
    if (height < 0)
        throw EPGInvalidSize(GetPGLangStr(21));
    // With the same size and depth, the buffer and palette are kept and only filled with the
    // background. Clear fires no Changed on an empty image, so re-setting 0 x 0 is silent.
    if (width == width_ && height == height_ && bitCount == bitCount_) {
        Clear();
        return;
    }
    // Pending canvas painting is committed to the old buffer and touched_ cleared before that
    // buffer is freed.
    FlushIfTouched();
    releaseCanvas();
    pixels_.reset();
    header_ = BitmapInfoHeader{};
    colorTable_.clear();

    // Computed in 64 bits, so width x 24 cannot overflow int.
    const std::int64_t stride = rowStride(bitCount, width);
    // bitCount_ is set before the limit test, so a refused size leaves an empty image of the
    // requested depth.
    bitCount_ = bitCount;
    // A row alone may not pass the limit either, so the product below cannot overflow.
    if (stride > PGMaxImageSize || (height > 0 && stride > PGMaxImageSize / height)) {
        // Refused: the image stays empty rather than claiming pixels it does not have.
        width_ = height_ = stride_ = 0;
        imageSize_ = 0;
        throw EPixelGraphic(GetPGLangStrS1(31, "CreateDIBSection"));
    }
    // For example, bc8 at 10 x 3 has stride 12 and size 36.
    const std::int64_t size = stride * height;
    width_ = width;
    height_ = height;
    stride_ = static_cast<int>(stride);
    imageSize_ = size;

    // With a zero width or height the buffer stays null and the header default, yet width_ and
    // height_ keep their values: SetSize(100, 0, bc8) gives width 100 with no pixels.
    if (size > 0) {
        // Trims the palette to the table size. For bc24 the table size is 0, so SetPaletteCount(0)
        // sets the ident to pNone, and the next line must then restore pTrueColor.
        const int tableSize = GetColorTableSize();
        if (GetPaletteCount() > tableSize)
            SetPaletteCount(tableSize);
        if (bitCount == bc24)
            ident_ = pTrueColor;
        // The trailing () zeroes the bytes, so every pixel starts as index 0 or black. A failed
        // allocation is reported through EPixelGraphic below rather than std::bad_alloc.
        pixels_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]());
        if (!pixels_) {
            width_ = height_ = stride_ = 0;
            imageSize_ = 0;
            throw EPixelGraphic(GetPGLangStrS1(31, "CreateDIBSection"));
        }
        // A positive biHeight marks bottom-up rows. biClrUsed gets the table size here;
        // SetPaletteCount later writes the palette count instead.
        header_.biWidth = width;
        header_.biHeight = height;
        header_.biBitCount = static_cast<std::uint16_t>(bitsOf(bitCount));
        header_.biSizeImage = static_cast<std::uint32_t>(size);
        header_.biClrUsed = static_cast<std::uint32_t>(tableSize);
        // Runs after pixels_ is set, since rebuildColorTable empties the table while pixels_ is
        // null.
        rebuildColorTable();
    }
    Changed();
}

// These three setters act only on a change. They go through SetSize, so the old content is lost,
// not converted.
void TPixelGraphic::SetBitCount(TPGBitCount bitCount) {
    if (bitCount != bitCount_)
        SetSize(width_, height_, bitCount);
}

void TPixelGraphic::SetWidth(int width) {
    if (width != width_)
        SetSize(width, height_, bitCount_);
}

void TPixelGraphic::SetHeight(int height) {
    if (height != height_)
        SetSize(width_, height, bitCount_);
}

// 2, 16 or 256 entries for the paletted depths.
int TPixelGraphic::GetColorTableSize() const {
    return bitCount_ == bc24 ? 0 : 1 << bitsOf(bitCount_);
}

// For an 8-bit 10 x 3 image with 256 palette entries: 58 + 1024 + 36 = 1118.
std::int64_t TPixelGraphic::GetDIBSize() const {
    return 58 + 4 * static_cast<std::int64_t>(GetPaletteCount()) + imageSize_;
}

std::uint8_t* TPixelGraphic::GetBits() {
    FlushIfTouched();
    return pixels_.get();
}

const std::uint8_t* TPixelGraphic::GetBits() const {
    FlushIfTouched();
    return pixels_.get();
}

std::uint8_t* TPixelGraphic::GetScanLine(int y) {
    FlushIfTouched();
    if (!pixels_ || y < 0 || y >= height_)
        return nullptr;
    // Y counts from the top and memory from the bottom: with height 4, y = 0 is the row at offset
    // 3 x stride.
    return pixels_.get() + static_cast<std::int64_t>(stride_) * (height_ - 1 - y);
}

const std::uint8_t* TPixelGraphic::GetScanLine(int y) const {
    // Reuses the non-const path; the only state it changes is the mutable touched_ flag and the
    // canvas.
    return const_cast<TPixelGraphic*>(this)->GetScanLine(y);
}

// --- Pixels ---

std::uint32_t TPixelGraphic::GetPixelIndex(int x, int y) const {
    FlushIfTouched();
    // A positive width and height always come with an allocated buffer, so coordinates inside the
    // image never meet a null pixels_. Outside, the raw background_ is returned: an index or a
    // ColorRef depending on depth.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        if (rangeCheck_)
            throw EPGXYIndexOutOfRange(GetPGLangStr(1));
        return background_;
    }
    const std::uint8_t* row =
        pixels_.get() + static_cast<std::int64_t>(stride_) * (height_ - 1 - y);
    return readPixel(row, x, bitCount_);
}

void TPixelGraphic::SetPixelIndex(int x, int y, std::uint32_t value) {
    FlushIfTouched();
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        if (rangeCheck_)
            throw EPGXYIndexOutOfRange(GetPGLangStr(1));
        return;
    }
    std::uint8_t* row = pixels_.get() + static_cast<std::int64_t>(stride_) * (height_ - 1 - y);
    writePixel(row, x, bitCount_, value);
}

ColorRef TPixelGraphic::GetPixelColor(int x, int y) const {
    // For paletted images GetPaletteColor raises when the pixel value is past the palette, e.g.
    // value 200 with 16 entries. That includes a background value returned for an outside point.
    const std::uint32_t value = GetPixelIndex(x, y);
    return bitCount_ == bc24 ? value : GetPaletteColor(static_cast<int>(value));
}

void TPixelGraphic::SetPixelColor(int x, int y, ColorRef color) {
    // Paletted images store the nearest palette index, so the colour read back may differ from the
    // one written.
    SetPixelIndex(x, y, bitCount_ == bc24 ? color : GetNearestIndex(color));
}

void TPixelGraphic::Clear() {
    FlushIfTouched();
    // An empty image returns without firing Changed.
    if (!pixels_ || width_ == 0 || height_ == 0)
        return;
    // The zero fast path also zeroes row padding.
    if (background_ == 0) {
        std::memset(pixels_.get(), 0, static_cast<std::size_t>(imageSize_));
    } else {
        // One row is filled pixel by pixel (padding keeps its zeros), then copied.
        std::uint8_t* first = pixels_.get();
        // For bc8 only the width bytes are filled and copied, so padding keeps whatever it held.
        // The other depths build a full, zero-padded row and copy whole strides.
        if (bitCount_ == bc8) {
            std::memset(first, static_cast<int>(background_ & 0xFF),
                        static_cast<std::size_t>(width_));
        } else {
            std::memset(first, 0, static_cast<std::size_t>(stride_));
            for (int x = 0; x < width_; ++x)
                writePixel(first, x, bitCount_, background_);
        }
        for (int y = 1; y < height_; ++y)
            std::memcpy(first + static_cast<std::int64_t>(stride_) * y, first,
                        bitCount_ == bc8 ? static_cast<std::size_t>(width_)
                                         : static_cast<std::size_t>(stride_));
    }
    Changed();
}

void TPixelGraphic::SetBackgroundColor(ColorRef color) {
    // Stored in the current depth's raw form. SetSize leaves background_ alone, so index 5 set on
    // an 8-bit image reads as ColorRef 5 after switching to 24 bits.
    background_ = bitCount_ == bc24 ? color : GetNearestIndex(color);
}

ColorRef TPixelGraphic::GetBackgroundColor() const {
    return bitCount_ == bc24 ? background_ : GetPaletteColor(static_cast<int>(background_));
}

// --- Palette array ---

ColorRef TPixelGraphic::GetPaletteColor(int index) const {
    // True-colour images have no palette; the index itself is returned as the colour.
    if (ident_ == pTrueColor)
        return static_cast<ColorRef>(index);
    if (index < 0 || index >= GetPaletteCount())
        throw EPGInvalidPaletteIndex(GetPGLangStr(3));
    return palette_[static_cast<std::size_t>(index)];
}

void TPixelGraphic::SetPaletteCount(int count) {
    // A palette that grows is padded with black and one that shrinks is truncated. The ident
    // becomes pNone for zero and pUnknown otherwise. The colour cache is cleared even when the
    // count is unchanged. A count above 2^bits has no extra table slots.
    if (count < 0 || count > maxPaletteCount)
        throw EPixelGraphic(GetPGLangStrS1(20, "PaletteCount"));
    if (count != GetPaletteCount()) {
        FlushIfTouched();
        releaseCanvas();
        palette_.resize(static_cast<std::size_t>(count), 0);
        ident_ = count == 0 ? pNone : pUnknown;
        lastQueryInvalid_ = true;
        if (pixels_) {
            header_.biClrUsed = static_cast<std::uint32_t>(count);
            rebuildColorTable();
        }
    }
    ClearColorCache();
}

void TPixelGraphic::SetPaletteColor(int index, ColorRef color) {
    if (ident_ == pTrueColor || ident_ == pNone)
        throw EPGNoPalette(GetPGLangStr(2));
    if (index < 0 || index >= GetPaletteCount())
        throw EPGInvalidPaletteIndex(GetPGLangStr(3));
    releaseCanvas();
    // Any high byte above the 24 colour bits is dropped. Changing entry 0 of a 16-colour, 8-bit
    // image rewrites table entries 0 and 16 to 255.
    palette_[static_cast<std::size_t>(index)] = color & 0xFFFFFF;
    if (index == 0)
        rebuildColorTable(); // entries past the palette repeat entry 0
    else
        writeColorTableEntry(index);
    ident_ = pUnknown;
    lastQueryInvalid_ = true;
    ClearColorCache();
}

void TPixelGraphic::CopyPaletteFrom(const TPixelGraphic& source) {
    if (&source == this)
        return;
    // The count is set first so the vector sizes match before the whole vector is copied.
    // NormalizePalette then re-derives the ident.
    SetPaletteCount(source.GetPaletteCount());
    if (GetPaletteCount() > 0) {
        releaseCanvas();
        palette_ = source.palette_;
        ident_ = pUnknown;
        lastQueryInvalid_ = true;
        rebuildColorTable();
        ClearColorCache();
    }
    NormalizePalette();
}

// For a 4-bit image with 3 palette entries, quads 0 to 2 come from the palette and 3 to 15 copy
// entry 0. With an empty palette all 16 are zero.
void TPixelGraphic::rebuildColorTable() {
    if (!pixels_) {
        colorTable_.clear();
        return;
    }
    const int tableSize = GetColorTableSize();
    colorTable_.assign(static_cast<std::size_t>(tableSize), RgbQuad{});
    for (int i = 0; i < tableSize; ++i)
        writeColorTableEntry(i);
}

void TPixelGraphic::writeColorTableEntry(int index) {
    // Palette entries beyond 2^bits have no table slot and are skipped.
    if (index < 0 || index >= static_cast<int>(colorTable_.size()))
        return;
    const int count = GetPaletteCount();
    ColorRef c = 0;
    if (index < count)
        c = palette_[static_cast<std::size_t>(index)];
    else if (count > 0)
        c = palette_[0];
    colorTable_[static_cast<std::size_t>(index)] = toRgbQuad(c);
}

// --- Updates and events ---

void TPixelGraphic::EndUpdate() {
    // Guards against going below zero. Changed runs on every call but fires only once the count is
    // zero, so a surplus EndUpdate still notifies.
    if (updateCount_ > 0)
        --updateCount_;
    Changed();
}

void TPixelGraphic::Changed() {
    if (updateCount_ == 0 && OnImageChanged)
        OnImageChanged(this);
}

// --- Canvas ---

TPGCanvas& TPixelGraphic::GetCanvas() {
    // Created on first use and owned by the image; the destructor resets it first, which keeps the
    // captured this valid. Every call marks the image touched, so the next pixel access commits
    // painting.
    if (!canvas_) {
        canvas_ = std::make_unique<TPGCanvas>(this);
        canvas_->OnChange = [this](void*) { Changed(); };
    }
    touched_ = true;
    return *canvas_;
}

void TPixelGraphic::ReleaseCanvasHandle() {
    releaseCanvas();
}

// Unlike flush, leaves touched_ set.
void TPixelGraphic::releaseCanvas() {
    if (canvas_)
        canvas_->FreeHandle();
}

void TPixelGraphic::flush() const {
    touched_ = false;
    if (canvas_)
        canvas_->FreeHandle();
}

// --- Copy and drawing ---

void TPixelGraphic::Assign(const TPixelGraphic* source) {
    if (source == this)
        return;
    // The nested setters fire no event; one Changed comes when the scope ends. A null source
    // empties the image to 24 bits and clears damage.
    UpdateScope update(*this);
    damage_ = source ? source->damage_ : std::string();
    if (!source) {
        SetSize(0, 0, bc24);
        return;
    }
    source->FlushIfTouched();
    FlushIfTouched();
    SetSize(source->width_, source->height_, source->bitCount_);
    // SetSize gave both images the same size and depth, so imageSize_ covers both buffers.
    if (pixels_ && source->pixels_)
        std::memcpy(pixels_.get(), source->pixels_.get(), static_cast<std::size_t>(imageSize_));
    // SetPaletteCount may override this ident, and copying the palette sets pUnknown;
    // NormalizePalette at the end decides the final ident.
    SetPaletteIdent(source->ident_);
    SetPaletteCount(source->GetPaletteCount());
    background_ = source->background_;
    dither_ = source->dither_;
    useColorCache_ = source->useColorCache_;
    gamma_ = source->gamma_;
    weightedGray_ = source->weightedGray_;
    stretchMode_ = source->stretchMode_;
    transparent_ = source->transparent_;
    warningMode_ = source->warningMode_;
    rangeCheck_ = source->rangeCheck_;
    convertMode_ = source->convertMode_;
    if (GetPaletteCount() > 0) {
        palette_ = source->palette_;
        ident_ = pUnknown;
        rebuildColorTable();
    }
    lastQueryInvalid_ = true;
    ClearColorCache();
    NormalizePalette();
}

void TPixelGraphic::Draw(QPainter& painter, const QRect& rect) const {
    if (!pixels_ || rect.isEmpty())
        return;
    // The whole image is converted on every call. Smoothing is turned off so scaling picks the
    // nearest pixel.
    const QImage image = ToQImage();
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect, image);
    painter.restore();
}

QImage TPixelGraphic::ToQImage() const {
    FlushIfTouched();
    if (!pixels_)
        return {};
    // BGR888 matches the B, G, R byte order and Mono the most-significant-bit-first layout. 4-bit
    // pixels are expanded to one byte each for Indexed8.
    QImage::Format format = bitCount_ == bc24  ? QImage::Format_BGR888
                            : bitCount_ == bc1 ? QImage::Format_Mono
                                               : QImage::Format_Indexed8;
    QImage image(width_, height_, format);
    if (image.isNull())
        return {};
    if (bitCount_ != bc24) {
        // The table covers the palette and every index in use, so that a reader of the
        // QImage gets back the palette it had.
        std::size_t used = bitCount_ == bc1 ? 2 : static_cast<std::size_t>(GetPaletteCount());
        if (used < colorTable_.size()) {
            std::uint32_t highest = 0;
            for (int y = 0; y < height_; ++y) {
                const std::uint8_t* row = pixels_.get() + static_cast<std::int64_t>(stride_) * y;
                for (int x = 0; x < width_; ++x)
                    highest = std::max(highest, readPixel(row, x, bitCount_));
            }
            used = std::max<std::size_t>(used, highest + 1);
        }
        used = std::min(used, colorTable_.size());
        QList<QRgb> table;
        table.reserve(static_cast<qsizetype>(used));
        for (std::size_t i = 0; i < used; ++i)
            table.append(qRgb(colorTable_[i].red, colorTable_[i].green, colorTable_[i].blue));
        image.setColorTable(table);
    }
    // Only pixel bytes are copied, never padding; row y of the QImage is memory row height - 1 -
    // y.
    const std::size_t rowBytes = bitCount_ == bc24  ? 3 * static_cast<std::size_t>(width_)
                                 : bitCount_ == bc1 ? (static_cast<std::size_t>(width_) + 7) / 8
                                                    : static_cast<std::size_t>(width_);
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* src =
            pixels_.get() + static_cast<std::int64_t>(stride_) * (height_ - 1 - y);
        std::uint8_t* dst = image.scanLine(y);
        if (bitCount_ == bc4) {
            for (int x = 0; x < width_; ++x)
                dst[x] = static_cast<std::uint8_t>(readPixel(src, x, bc4));
        } else {
            std::memcpy(dst, src, rowBytes);
        }
    }
    return image;
}

// --- Exchange ---

void TPixelGraphic::LoadFromBitmap(const QImage& bitmap) {
    FlushIfTouched();
    UpdateScope update(*this);
    // Any loaded bitmap takes the display gamma; a null bitmap empties the image to 24 bits.
    gamma_ = PGDisplayGamma;
    if (bitmap.isNull()) {
        SetSize(0, 0, bc24);
        NormalizePalette();
        return;
    }
    const int w = bitmap.width();
    const int h = bitmap.height();
    const QImage::Format format = bitmap.format();
    // LSB-first mono is converted to MSB-first, and Indexed8 maps to bc8. Every other format goes
    // through BGR888, dropping alpha.
    const bool mono = format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
    const bool indexed = format == QImage::Format_Indexed8;
    if (mono || indexed) {
        const QImage src = mono ? bitmap.convertToFormat(QImage::Format_Mono) : bitmap;
        SetSize(w, h, mono ? bc1 : bc8);
        const QList<QRgb> table = src.colorTable();
        // At most 2 or 256 colours are taken. They are written straight into palette_, then the
        // table and cache are refreshed as SetPaletteColor would.
        const int count = std::min<int>(static_cast<int>(table.size()), mono ? 2 : 256);
        SetPaletteCount(count);
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                palette_[static_cast<std::size_t>(i)] =
                    rgb(qRed(table[i]), qGreen(table[i]), qBlue(table[i]));
            ident_ = pUnknown;
            lastQueryInvalid_ = true;
            rebuildColorTable();
            ClearColorCache();
        }
        const std::size_t rowBytes =
            mono ? (static_cast<std::size_t>(w) + 7) / 8 : static_cast<std::size_t>(w);
        // GetScanLine flips the rows. The pixels_ test stops the copy when a zero width left no
        // buffer.
        for (int y = 0; y < h && pixels_; ++y)
            std::memcpy(GetScanLine(y), src.constScanLine(y), rowBytes);
    } else {
        const QImage src = bitmap.convertToFormat(QImage::Format_BGR888);
        SetSize(w, h, bc24);
        for (int y = 0; y < h && pixels_; ++y)
            std::memcpy(GetScanLine(y), src.constScanLine(y), 3 * static_cast<std::size_t>(w));
    }
    NormalizePalette();
}

void TPixelGraphic::SaveToBitmap(QImage& bitmap) const {
    bitmap = ToQImage();
}

void TPixelGraphic::LoadFromClipboardFormat(const ClipboardPort& clipboard) {
    const QImage image = clipboard.image();
    // A clipboard without an image raises and leaves the image untouched.
    if (image.isNull())
        throw EPGUnknownClipboardFormat(GetPGLangStr(4));
    LoadFromBitmap(image);
}

void TPixelGraphic::SaveToClipboardFormat(ClipboardPort& clipboard) const {
    clipboard.setImage(ToQImage());
}

void TPixelGraphic::SaveToStream(QIODevice& stream) {
    FlushIfTouched();
    const auto& write = PGStreamCodecs().writeBmp;
    // Raises when the registry has not installed a BMP writer.
    if (!write)
        throw EPGFileFormatWritersEmpty(GetPGLangStrS1(16, "FileFormatWriters"));
    write(stream, *this);
}

void TPixelGraphic::LoadFromStream(QIODevice& stream) {
    ReadImage(stream, "", 0);
}

void TPixelGraphic::ReadImage(QIODevice& stream, std::string_view ext, int index) {
    // Damage is cleared before any reader runs. With no reader registered, the image is emptied
    // and Changed fires as the scope unwinds during the throw.
    damage_.clear();
    const auto& read = PGStreamCodecs().readImage;
    if (!read) {
        UpdateScope update(*this);
        SetSize(0, 0, bc24);
        throw EPGUnknownFileFormat(GetPGLangStr(6));
    }
    read(*this, stream, ext, index);
}

void TPixelGraphic::WriteData(QIODevice& stream) {
    // Writes a zero placeholder, then the BMP, then seeks back to patch in the byte count after
    // the prefix. A 1118-byte BMP written at position 100 ends at 1222, and 1222 - 100 - 4 = 1118
    // is stored. The device must be seekable.
    const qint64 lengthAt = stream.pos();
    writeLe32(stream, 0);
    SaveToStream(stream);
    const qint64 end = stream.pos();
    if (!stream.seek(lengthAt))
        throw EPixelGraphic(GetPGLangStrS1(31, "Seek"));
    writeLe32(stream, static_cast<std::uint32_t>(end - lengthAt - 4));
    if (!stream.seek(end))
        throw EPixelGraphic(GetPGLangStrS1(31, "Seek"));
}

void TPixelGraphic::ReadData(QIODevice& stream) {
    unsigned char bytes[4];
    if (stream.read(reinterpret_cast<char*>(bytes), 4) != 4)
        throw EPGBMPFileFormatReader("BMP: " + GetPGLangStr(32));
    const std::uint32_t length = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                 (static_cast<std::uint32_t>(bytes[3]) << 24);
    // After a 4-byte prefix ending at position 104 that holds 1118, after is 1222.
    const qint64 after = stream.pos() + static_cast<qint64>(length);
    // The stream is left after the embedded image whether or not it could be read.
    struct SeekAfter {
        QIODevice& stream;
        qint64 to;
        // Runs even when ReadImage throws, so the next embedded item is found. It is clamped to
        // the device size when the data is cut short.
        ~SeekAfter() { stream.seek(std::min(to, stream.size())); }
    } seekAfter{stream, after};
    ReadImage(stream, "bmp", 0);
}

} // namespace imaging
