/*
 * Renders a GIF frame's index pixels into a cached 8-bit bitmap and transparency mask, and turns a
 * bitmap back into frame indices and a colour map. GetBitmap either copies indices through the
 * frame's palette or dithers them onto the 216-colour web cube. Both paths start in
 * beginRendering, which sizes the bitmap, sets its palette and prepares a pending mask; finishMask
 * or abandonMask then settles the mask, depending on whether the rendering completed. Progress
 * goes to the host as Starting, Running every 32 rows and Ending, and an EAbort from the host
 * stops rendering without a bitmap. AssignFromBitmap runs the reverse path with converting_ set,
 * so ColorMapChanged leaves the rendered state alone while the map fills.
 */
#include "gif/render.h"

#include "gif/lzw.h"
#include "imaging/canvas.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace gif {

using imaging::TPixelGraphic;

// Rounds by adding half the divisor to the magnitude before dividing, then restores the sign, so
// halves go away from zero: MulDiv(3, 1, 2) gives (3 + 1) / 2 = 2, and MulDiv(-3, 1, 2) gives -2.
int MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (c == 0)
        return 0;
    // 16-bit descriptor values times int rectangle sides stay far inside 64 bits.
    std::int64_t n = a * b;
    // The sign is set aside so that rounding works on magnitudes; truncating division on a
    // negative n would round the other way.
    const bool negative = (n < 0) != (c < 0);
    n = n < 0 ? -n : n;
    const std::int64_t d = c < 0 ? -c : c;
    std::int64_t q = (n + d / 2) / d;
    q = negative ? -q : q;
    return static_cast<int>(std::clamp<std::int64_t>(q, INT_MIN, INT_MAX));
}

// Each frame edge maps in proportion, as edge × rect side / screen side, offset by the rect's
// origin. For example, rect 0,0,200,100 on a 100 × 50 screen, with a frame at left 10 and width
// 20, gives Left = 10 × 200 / 100 = 20 and Right = 30 × 200 / 100 = 60.
TGIFRect ScaleRect(const TGIFRect& rect, int left, int top, int width, int height, int screenWidth,
                   int screenHeight) {
    // A screen side of 0 would divide by zero; the frame then spans that side itself.
    const std::int64_t sw = screenWidth > 0 ? screenWidth : std::int64_t{left} + width;
    const std::int64_t sh = screenHeight > 0 ? screenHeight : std::int64_t{top} + height;
    // Sides are taken in 64 bits because Right − Left of two ints can exceed the int range.
    const std::int64_t w = std::int64_t{rect.Right} - rect.Left;
    const std::int64_t h = std::int64_t{rect.Bottom} - rect.Top;
    // The offset is added to the origin in 64 bits and clamped, so a far-off rect cannot wrap
    // around.
    auto place = [](int origin, std::int64_t offset) {
        return static_cast<int>(std::clamp<std::int64_t>(origin + offset, INT_MIN, INT_MAX));
    };
    // Right and bottom are scaled from the far edge (left + width) rather than from a scaled
    // width, so two frames that meet at one edge land on the same scaled coordinate.
    return {place(rect.Left, MulDiv(left, w, sw)), place(rect.Top, MulDiv(top, h, sh)),
            place(rect.Left, MulDiv(std::int64_t{left} + width, w, sw)),
            place(rect.Top, MulDiv(std::int64_t{top} + height, h, sh))};
}

// Bits start at zero, so every pixel is opaque until set() marks it. Rows are padded to an even
// byte count: a width of 17 gives (17 + 15) / 16 × 2 = 4 bytes.
void TGIFMask::allocate(int width, int height) {
    Width = width;
    Height = height;
    RowBytes = rowBytesFor(width);
    Bits.assign(static_cast<std::size_t>(RowBytes) * static_cast<std::size_t>(height), 0);
}

// Copies at most MaxColors entries; the rest keep a value-initialised TGIFColor, so any byte index
// finds an entry.
std::vector<TGIFColor> paddedColors(const TGIFColorMap& map) {
    std::vector<TGIFColor> colors(TGIFColorMap::MaxColors);
    std::copy_n(map.Colors(), std::min(map.Count(), TGIFColorMap::MaxColors), colors.begin());
    return colors;
}

namespace {

// Nearest cube level of v / 51 (never a tie: 51 is odd), not yet limited to 0..5.
int nearestLevel(int v) {
    // Computes floor((2v + 51) / 102), which is v / 51 rounded. The negative branch gives floor
    // for negative n, because C++ division truncates: v = 25 gives 0, v = 26 gives 1, and v = -30
    // gives n = -9 and -(110 / 102) = -1.
    const int n = 2 * v + 51;
    return n >= 0 ? n / 102 : -((-n + 101) / 102);
}

// Dithered values can fall below 0 or above 255 once error is added, so the level is clamped to
// the cube's 0..5.
int cubeLevel(int v) {
    return std::clamp(nearestLevel(v), 0, 5);
}

} // namespace

// Keeps one error row per channel for the current row and one for the next; after each row they
// swap. Returns an empty vector for a non-positive size or null pixels.
std::vector<std::uint8_t> DitherToWebPalette(const std::uint8_t* pixels, int width, int height,
                                             const std::vector<TGIFColor>& colors, int transparent,
                                             TGIFMask* mask,
                                             const std::function<void(int row)>& everyRow) {
    std::vector<std::uint8_t> out;
    if (width <= 0 || height <= 0 || !pixels)
        return out;
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Two extra slots let p − 1 and p + 1 exist at both ends of a row; error spread into them is
    // never read back.
    const std::size_t n = static_cast<std::size_t>(width) + 2;
    // Errors in 1/1024ths; pixel x sits at position x + 1 so that both neighbours exist.
    std::array<std::vector<std::int32_t>, 3> current, next;
    for (auto& a : current)
        a.assign(n, 0);
    for (auto& a : next)
        a.assign(n, 0);

    for (int y = 0; y < height; ++y) {
        if (everyRow)
            everyRow(y);
        // Serpentine order: even rows run left to right and odd rows right to left.
        const bool leftToRight = y % 2 == 0;
        // After the swap, next holds the row that was just consumed, so it is zeroed before it
        // gathers this row's error.
        for (auto& a : next)
            std::fill(a.begin(), a.end(), 0);
        const std::size_t rowStart = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int k = 0; k < width; ++k) {
            const int x = leftToRight ? k : width - 1 - k;
            const std::uint8_t index = pixels[rowStart + x];
            // A pixel index past the colours vector reads as a default TGIFColor instead of out of
            // bounds.
            const TGIFColor c = index < colors.size() ? colors[index] : TGIFColor{};
            const int value[3] = {c.Red, c.Green, c.Blue};
            // With transparent at -1, no uint8_t index matches, so no pixel is masked.
            if (index == transparent) {
                if (mask)
                    mask->set(x, y);
                // The cube index is 36 × red level + 6 × green level + blue level, which is the
                // order of webPalette(); pure red (255, 0, 0) gives 36 × 5 = 180.
                out[rowStart + x] = static_cast<std::uint8_t>(
                    36 * cubeLevel(value[0]) + 6 * cubeLevel(value[1]) + cubeLevel(value[2]));
                continue;
            }
            int level[3];
            const std::size_t p = static_cast<std::size_t>(x) + 1;
            for (int ch = 0; ch < 3; ++ch) {
                // Adds the error gathered at this pixel, in whole units (division truncates toward
                // zero), to the pixel's own channel value.
                const int v = current[ch][p] / 1024 + value[ch];
                level[ch] = cubeLevel(v);
                // The error is kept in 1/1024ths: v = 100 gives level 2 and error 100 − 102 = -2,
                // so e = -2048, and the next pixel in the row receives -2048 × 7 / 16 = -896.
                const std::int32_t e = (v - 51 * level[ch]) * 1024;
                auto& cur = current[ch];
                auto& nxt = next[ch];
                // Sends 7/16 ahead in this row and 3/16 behind, 5/16 straight below and 1/16 ahead
                // in the next row; the right-to-left branch mirrors these positions.
                if (leftToRight) {
                    cur[p + 1] += e * 7 / 16;
                    nxt[p - 1] += e * 3 / 16;
                    nxt[p] += e * 5 / 16;
                    nxt[p + 1] += e * 1 / 16;
                } else {
                    cur[p - 1] += e * 7 / 16;
                    nxt[p + 1] += e * 3 / 16;
                    nxt[p] += e * 5 / 16;
                    nxt[p - 1] += e * 1 / 16;
                }
            }
            out[rowStart + x] = static_cast<std::uint8_t>(36 * level[0] + 6 * level[1] + level[2]);
        }
        // The next row's gathered error becomes the current one for the following row.
        std::swap(current, next);
    }
    return out;
}

// Images hold at most 256 palette entries, so longer palettes are cut.
void setImagePalette(TPixelGraphic& image, const TGIFPalette& palette) {
    const int count = static_cast<int>(std::min<std::size_t>(palette.size(), 256));
    image.SetPaletteCount(count);
    for (int i = 0; i < count; ++i)
        image.SetPaletteColor(i, palette[static_cast<std::size_t>(i)]);
}

TGIFPalette imagePalette(const TPixelGraphic& image) {
    const auto colors = image.GetPaletteColors();
    return TGIFPalette(colors.begin(), colors.end());
}

namespace {

// Only the map's Count entries are taken, not its padded capacity.
TGIFPalette paletteOf(const TGIFColorMap& map) {
    TGIFPalette palette;
    palette.reserve(static_cast<std::size_t>(map.Count()));
    for (int i = 0; i < map.Count(); ++i)
        palette.push_back(toColorRef(map.Colors()[i]));
    return palette;
}

// Keeps WebPalette's order, so the indices that DitherToWebPalette writes select the matching
// colours.
TGIFPalette webPalette() {
    TGIFPalette palette;
    for (const TGIFColor& c : WebPalette())
        palette.push_back(toColorRef(c));
    return palette;
}

// Used for Ending reports, so an abort raised there neither discards a finished bitmap nor
// replaces an exception already being thrown.
void swallowAbort(const std::function<void()>& report) {
    try {
        report();
    } catch (const EAbort&) {
    }
}

} // namespace

TGIFFrameRender::TGIFFrameRender(TGIFSubImage& frame, TGIFRenderHost& host)
    : frame_(frame), host_(host) {}

TGIFFrameRender::~TGIFFrameRender() = default;

// Sets NeedMask so that the next rendering builds a mask again.
void TGIFFrameRender::DropBitmap() {
    bitmap_.reset();
    mask_.reset();
    NeedMask = true;
}

void TGIFFrameRender::Clear() {
    frame_.Clear();
    DropBitmap();
}

// While AssignFromBitmap fills the map, bitmap_ already holds the source copy, and dropping it
// here would lose it.
void TGIFFrameRender::ColorMapChanged() {
    if (converting_)
        return;
    DropBitmap();
    palette_.clear();
}

// The result is cached until DropBitmap. After an EAbort, bitmap_ is still null, since a cached
// bitmap would have returned early, so the caller gets null. Any other exception reports Ending
// with 0 and is rethrown.
imaging::TPixelGraphic* TGIFFrameRender::GetBitmap() {
    if (bitmap_)
        return bitmap_.get();
    if (frame_.Empty())
        return nullptr;
    bool rendered = false;
    try {
        host_.RenderProgress(ProgressStage::Starting, 0, msg::Rendering);
        auto bitmap = host_.ShouldDither() ? renderDithered() : renderDirect();
        // The mask is settled only after rendering has succeeded; on failure abandonMask keeps it
        // due.
        finishMask();
        bitmap_ = std::move(bitmap);
        rendered = true;
    } catch (const EAbort&) {
        abandonMask();
    } catch (...) {
        abandonMask();
        swallowAbort([&] { host_.RenderProgress(ProgressStage::Ending, 0, msg::Rendering); });
        throw;
    }
    swallowAbort(
        [&] { host_.RenderProgress(ProgressStage::Ending, rendered ? 100 : 0, msg::Rendering); });
    return bitmap_.get();
}

// A mask is prepared only when one is due, the frame has transparency and a graphic control
// extension exists. NeedMask is cleared either way, so later renderings skip the mask until
// DropBitmap or abandonMask sets it again.
std::unique_ptr<TPixelGraphic> TGIFFrameRender::beginRendering(const TGIFPalette& palette,
                                                               int& transparent) {
    auto bitmap = std::make_unique<TPixelGraphic>();
    bitmap->SetSize(frame_.Width(), frame_.Height(), imaging::bc8);
    setImagePalette(*bitmap, palette);
    transparent = -1;
    pendingMask_.reset();
    maskUsed_ = false;
    const bool masking = NeedMask && frame_.HasTransparency && frame_.GraphicControlExtension;
    NeedMask = false;
    if (masking) {
        transparent = frame_.GraphicControlExtension->TransparentColorIndex();
        pendingMask_ = std::make_unique<TGIFMask>();
        pendingMask_->allocate(frame_.Width(), frame_.Height());
    }
    return bitmap;
}

void TGIFFrameRender::abandonMask() {
    // An unfinished rendering still owes the mask.
    if (pendingMask_)
        NeedMask = true;
    pendingMask_.reset();
}

void TGIFFrameRender::finishMask() {
    // Without masking the old mask still fits the unchanged pixels and stays.
    if (pendingMask_)
        mask_ = maskUsed_ ? std::move(pendingMask_) : nullptr;
    pendingMask_.reset();
}

// Pads the palette with the value 0 up to the highest pixel: with 4 entries and a highest pixel of
// 6, it grows to 7.
std::unique_ptr<TPixelGraphic> TGIFFrameRender::renderDirect() {
    TGIFPalette palette = GetPalette();
    // Indices past the palette are drawn black rather than read from beyond it.
    const int highest = HighestPixel(frame_.Pixels(), frame_.PixelsSize());
    if (static_cast<int>(palette.size()) <= highest)
        palette.resize(static_cast<std::size_t>(highest) + 1, 0);
    int transparent = -1;
    auto bitmap = beginRendering(palette, transparent);
    if (frame_.Empty())
        return bitmap;
    const int width = frame_.Width();
    const int height = frame_.Height();
    for (int y = 0; y < height; ++y) {
        // Reported every 32 rows; height is positive here because the frame is not empty.
        if (y % 32 == 0)
            host_.RenderProgress(ProgressStage::Running, y * 100 / height, msg::Rendering);
        const std::uint8_t* src = frame_.Pixels() + static_cast<std::size_t>(y) * width;
        // An 8-bit scan line holds one byte per pixel, and the frame stores rows of width bytes,
        // so each row copies straight across.
        std::memcpy(bitmap->GetScanLine(y), src, static_cast<std::size_t>(width));
        if (pendingMask_) {
            for (int x = 0; x < width; ++x)
                if (src[x] == transparent) {
                    pendingMask_->set(x, y);
                    maskUsed_ = true;
                }
        }
    }
    return bitmap;
}

// Always uses the web palette; the frame's active colour map, padded to 256 entries, supplies each
// index's colour.
std::unique_ptr<TPixelGraphic> TGIFFrameRender::renderDithered() {
    int transparent = -1;
    auto bitmap = beginRendering(webPalette(), transparent);
    if (frame_.Empty())
        return bitmap;
    const int width = frame_.Width();
    const int height = frame_.Height();
    const auto indices = DitherToWebPalette(
        frame_.Pixels(), width, height, paddedColors(frame_.ActiveColorMap()), transparent,
        pendingMask_.get(), [&](int row) {
            if (row % 32 == 0)
                host_.RenderProgress(ProgressStage::Running, row * 100 / height, msg::Rendering);
        });
    // DitherToWebPalette sets the mask bits itself, so whether any pixel was transparent is read
    // back from the bits.
    if (pendingMask_)
        maskUsed_ = std::any_of(pendingMask_->Bits.begin(), pendingMask_->Bits.end(),
                                [](std::uint8_t b) { return b != 0; });
    for (int y = 0; y < height; ++y)
        std::memcpy(bitmap->GetScanLine(y), indices.data() + static_cast<std::size_t>(y) * width,
                    static_cast<std::size_t>(width));
    return bitmap;
}

// Discards the bitmap to force a rendering that builds the mask. Returns false when no pixel was
// transparent or when the rendering was aborted.
bool TGIFFrameRender::HasMask() {
    if (NeedMask && frame_.HasTransparency) {
        bitmap_.reset();
        GetBitmap();
    }
    return mask_ != nullptr;
}

// The web palette and the local map's palette are cached in palette_; the image's palette is
// fetched each time.
TGIFPalette TGIFFrameRender::GetPalette() {
    if (bitmap_ && bitmap_->GetPaletteCount() > 0)
        return imagePalette(*bitmap_);
    if (!palette_.empty())
        return palette_;
    if (host_.ShouldDither()) {
        palette_ = webPalette();
        return palette_;
    }
    if (frame_.ColorMap().Count() > 0) {
        palette_ = paletteOf(frame_.ColorMap());
        return palette_;
    }
    return host_.ImagePalette();
}

void TGIFFrameRender::SetPalette(const TGIFPalette& palette) {
    if (palette == palette_)
        return;
    // A bitmap drawn with other colours is dropped, and the host is told so that the frame is
    // drawn again.
    if (bitmap_ && imagePalette(*bitmap_) != palette) {
        bitmap_.reset();
        palette_ = palette;
        host_.SetPaletteModified();
        host_.FrameChanged(frame_);
        return;
    }
    palette_ = palette;
}

// Without an owning image, both screen sides are 0, and ScaleRect then uses the frame's far edges.
TGIFRect TGIFFrameRender::ScaleRect(const TGIFRect& rect) const {
    const GIFImage* image = frame_.Image();
    return gif::ScaleRect(rect, frame_.Left(), frame_.Top(), frame_.Width(), frame_.Height(),
                          image ? image->Header().ScreenWidth() : 0,
                          image ? image->Header().ScreenHeight() : 0);
}

void TGIFFrameRender::Draw(QPainter& painter, const TGIFRect& rect, bool transparent) {
    const TGIFRect place = ScaleRect(rect);
    // Nothing is drawn for an empty place or one whose sides do not fit QRect's int size.
    if (place.IsEmpty() || place.Width() > INT_MAX || place.Height() > INT_MAX)
        return;
    const QRect target(place.Left, place.Top, static_cast<int>(place.Width()),
                       static_cast<int>(place.Height()));
    // HasMask may render again, and bitmap_ is checked because that rendering may have been
    // aborted.
    if (transparent && frame_.HasTransparency && HasMask() && bitmap_) {
        // Masked pixels become fully transparent, so the canvas shows through them.
        QImage image = bitmap_->ToQImage().convertToFormat(QImage::Format_ARGB32);
        const TGIFMask& mask = *mask_;
        // The loop covers only the overlap of image and mask, so a size mismatch stays within
        // both.
        const int w = std::min(image.width(), mask.Width);
        const int h = std::min(image.height(), mask.Height);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                if (mask.transparent(x, y))
                    row[x] = 0;
        }
        // save and restore keep the caller's render hints. Smoothing is turned off so that
        // stretched pixels are repeated, not interpolated.
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, image);
        painter.restore();
        return;
    }
    // The opaque path; GetBitmap returns null for an empty frame or an aborted rendering, and then
    // nothing is drawn.
    if (TPixelGraphic* bitmap = GetBitmap())
        bitmap->Draw(painter, target);
}

// A canvas without a painter draws nothing and is not marked changed.
void TGIFFrameRender::Draw(imaging::TPGCanvas& canvas, const TGIFRect& rect, bool transparent) {
    QPainter* painter = canvas.Painter();
    if (!painter)
        return;
    Draw(*painter, rect, transparent);
    canvas.Changed();
}

namespace {

// Unpacks one bitmap row of 1, 4 or 8 bits per pixel into one index per pixel.
void unpackRow(const std::uint8_t* row, int bits, int width, std::uint8_t* out) {
    // 4-bit rows give the high nibble first (0xAB unpacks to 0x0A, 0x0B). Any other bit count is
    // read as 1 bit, most significant bit first.
    switch (bits) {
    case 8:
        std::memcpy(out, row, static_cast<std::size_t>(width));
        break;
    case 4:
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<std::uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
        break;
    default:
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<std::uint8_t>((row[x / 8] >> (7 - x % 8)) & 1);
        break;
    }
}

// The image reduced to 256 colours, as the save chain reduces a deep image.
std::unique_ptr<TPixelGraphic> reducedTo8Bits(const TPixelGraphic& source) {
    // The 256-colour palette is quantised from the source before the size is set and the pixels
    // are resampled onto it.
    auto reduced = std::make_unique<TPixelGraphic>();
    reduced->SetBitCount(imaging::bc8);
    reduced->QuantizeFrom(source, 256, false);
    reduced->SetWidth(source.GetWidth());
    reduced->SetHeight(source.GetHeight());
    reduced->ResampleFrom(source);
    return reduced;
}

} // namespace

namespace {

// Indices of a true-colour image into map, which takes every new colour. A ring of the last
// 8 colours, searched from the latest backwards, spares most look-ups. Raises "Color table
// overflow" past 256 colours.
void indexTrueColor(const TPixelGraphic& bitmap, TGIFColorMap& map, std::uint8_t* pixels,
                    const std::function<void(int row)>& everyRow) {
    // Entries with index -1 are empty; a search stops at the first empty slot it meets.
    struct Entry {
        imaging::ColorRef color = 0;
        int index = -1;
    };
    std::array<Entry, 8> ring{};
    int p = 0;
    const int width = bitmap.GetWidth();
    for (int y = 0; y < bitmap.GetHeight(); ++y) {
        everyRow(y);
        const std::uint8_t* row = bitmap.GetScanLine(y);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* bgr = row + 3 * static_cast<std::size_t>(x);
            // Each 24-bit pixel is stored as blue, green, red bytes.
            const imaging::ColorRef color = imaging::rgb(bgr[2], bgr[1], bgr[0]);
            int index = -1;
            // q steps backwards: (q + 7) % 8 is q − 1 modulo 8. A hit makes q the latest position,
            // so the next search starts from it.
            for (int k = 0, q = p; k < 8 && ring[q].index >= 0; ++k, q = (q + 7) % 8)
                if (ring[q].color == color) {
                    index = ring[q].index;
                    p = q;
                    break;
                }
            if (index < 0) {
                // map.Add gives a colour already present its existing index and raises
                // GIFException once the table is full.
                index = map.Add(color);
                p = (p + 1) % 8;
                ring[p] = {color, index};
            }
            *pixels++ = static_cast<std::uint8_t>(index);
        }
    }
}

// Colours and indices of a paletted image: the palette, and further colour-table entries for
// indices in use beyond it, so that every pixel has a colour in the map.
void indexPaletted(const TPixelGraphic& bitmap, TGIFColorMap& map, std::uint8_t* pixels,
                   std::int64_t pixelCount, const std::function<void(int row)>& everyRow) {
    const int width = bitmap.GetWidth();
    const int bits = bitmap.GetBitCountNum();
    for (int y = 0; y < bitmap.GetHeight(); ++y) {
        everyRow(y);
        unpackRow(bitmap.GetScanLine(y), bits, width, pixels + static_cast<std::size_t>(y) * width);
    }
    const auto table = bitmap.GetColorTable();
    int count = bitmap.GetPaletteCount();
    // A palette count of 0 stands for the full 1 << bits entries.
    if (count == 0)
        count = 1 << bits;
    // Raised to the highest pixel + 1, capped at the colour table's size: a 2-entry palette in a
    // 4-bit image whose highest pixel is 5 gives 6 entries, if the table holds that many.
    count = std::max(count, HighestPixel(pixels, pixelCount) + 1);
    count = std::min<int>(count, static_cast<int>(table.size()));
    std::vector<TRGBQuad> quads(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < quads.size(); ++i)
        quads[i] = {table[i].blue, table[i].green, table[i].red, 0};
    map.ImportQuads(quads.data(), count);
}

} // namespace

// A bitmap over 65535 in either side raises before the frame is touched; an empty source leaves
// the frame cleared.
void TGIFFrameRender::AssignFromBitmap(const TPixelGraphic& source) {
    if (source.GetWidth() > 0xFFFF || source.GetHeight() > 0xFFFF)
        RaiseGIFError(BitmapTooLarge);
    Clear();
    if (source.GetEmpty())
        return;
    bitmap_ = std::make_unique<TPixelGraphic>();
    bitmap_->Assign(&source);
    const int width = source.GetWidth();
    const int height = source.GetHeight();
    frame_.SetLeft(0);
    frame_.SetTop(0);
    frame_.SetWidth(static_cast<std::uint16_t>(width));
    frame_.SetHeight(static_cast<std::uint16_t>(height));
    frame_.AllocPixels();

    // The guard clears converting_ again even when conversion throws.
    struct Converting {
        bool& flag;
        explicit Converting(bool& f) : flag(f) { flag = true; }
        ~Converting() { flag = false; }
    } converting(converting_);
    const auto everyRow = [&](int y) {
        if (y % 32 == 0)
            host_.RenderProgress(ProgressStage::Running, y * 100 / height, msg::Converting);
    };
    host_.RenderProgress(ProgressStage::Starting, 0, msg::Converting);
    try {
        bool done = false;
        if (bitmap_->GetBitCount() == imaging::bc24) {
            // Exact while the colours fit a GIF colour table; beyond that the image is
            // reduced to 256 colours like any deep bitmap.
            try {
                // On overflow, the colours already added are cleared and bitmap_ becomes the
                // reduced copy. indexPaletted then rewrites every pixel row.
                indexTrueColor(*bitmap_, frame_.ColorMap(), frame_.Pixels(), everyRow);
                done = true;
            } catch (const GIFException&) {
                frame_.ColorMap().Clear();
                bitmap_ = reducedTo8Bits(source);
            }
        }
        if (!done)
            indexPaletted(*bitmap_, frame_.ColorMap(), frame_.Pixels(), frame_.PixelsSize(),
                          everyRow);
    } catch (...) {
        // Ending is reported with 0 before the exception goes on.
        host_.RenderProgress(ProgressStage::Ending, 0, msg::Converting);
        throw;
    }
    host_.RenderProgress(ProgressStage::Ending, 100, msg::Converting);
}

// Copies by writing the source frame to a stream and loading it back. The mask is not copied;
// Clear has left one due.
void TGIFFrameRender::AssignFromFrame(TGIFFrameRender& source) {
    if (&source == this)
        return;
    Clear();
    if (!source.frame_.Empty()) {
        GIFStream stream;
        source.frame_.SaveToStream(stream);
        stream.seek(0);
        frame_.LoadFromStream(stream);
    }
    if (source.bitmap_) {
        bitmap_ = std::make_unique<TPixelGraphic>();
        bitmap_->Assign(source.bitmap_.get());
    }
}

} // namespace gif
