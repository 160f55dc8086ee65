#pragma once
// What a frame looks like on screen: its rendered 8-bit bitmap (the frame's own colours, or
// dithered onto the 216-colour web palette), its transparency mask, its place in a rectangle,
// drawing through the mask, and the way back from a bitmap to indices and a colour map.
//
// The object model stays GUI-free, so the rendered side of a frame lives beside it in a
// TGIFFrameRender, kept by the GIF graphic for each of its frames.

#include "gif/gifmodel.h"
#include "imaging/palette.h"
#include "imaging/pixelgraphic.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace imaging {
class TPGCanvas;
}

namespace gif {

// A palette: the colours of its entries in order. Empty means no palette.
using TGIFPalette = std::vector<imaging::ColorRef>;

// Raised by a progress handler to stop rendering quietly.
struct EAbort {};

inline constexpr const char* BitmapTooLarge = "Bitmap too large for GIF";

// A rectangle with exclusive right and bottom edges.
struct TGIFRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    std::int64_t Width() const { return std::int64_t{Right} - Left; }
    std::int64_t Height() const { return std::int64_t{Bottom} - Top; }
    bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
    bool operator==(const TGIFRect&) const = default;
};

// a × b / c in 64 bits, rounded to the nearest integer (halves away from zero), clamped to
// the int range. c = 0 gives 0.
int MulDiv(std::int64_t a, std::int64_t b, std::int64_t c);

// Where a frame at (left, top) of size width × height lands when a screen of screenWidth ×
// screenHeight is drawn into rect. A screen side of 0 is taken as the frame's far edge.
TGIFRect ScaleRect(const TGIFRect& rect, int left, int top, int width, int height, int screenWidth,
                   int screenHeight);

// The frame's 1-bit transparency mask: rows from the top, ((width + 15) div 16) × 2 bytes
// each, bit 7 − (x mod 8) of byte x div 8 set for a transparent pixel.
struct TGIFMask {
    int Width = 0;
    int Height = 0;
    int RowBytes = 0;
    std::vector<std::uint8_t> Bits;

    static int rowBytesFor(int width) { return (width + 15) / 16 * 2; }
    void allocate(int width, int height);
    void set(int x, int y) {
        Bits[static_cast<std::size_t>(y) * RowBytes + x / 8] |= 0x80 >> (x % 8);
    }
    bool transparent(int x, int y) const {
        return (Bits[static_cast<std::size_t>(y) * RowBytes + x / 8] & (0x80 >> (x % 8))) != 0;
    }
};

// The colours of a colour map for every index 0..255: entries past its count are black.
std::vector<TGIFColor> paddedColors(const TGIFColorMap& map);

// Floyd-Steinberg error diffusion of indices (rows from the top) onto the web cube, rows in
// alternate directions starting left to right. Pixels with the transparent index (when
// transparent >= 0) take the cube colour nearest to their own, pass no error on and set their
// bit in mask (when given). Returns web palette indices, one byte per pixel.
std::vector<std::uint8_t> DitherToWebPalette(const std::uint8_t* pixels, int width, int height,
                                             const std::vector<TGIFColor>& colors, int transparent,
                                             TGIFMask* mask,
                                             const std::function<void(int row)>& everyRow = {});

// What a frame's renderer needs of the image that owns the frame.
class TGIFRenderHost {
public:
    virtual ~TGIFRenderHost() = default;
    virtual bool ShouldDither() const = 0;
    // The image's palette (may raise "No global or local color table defined").
    virtual TGIFPalette ImagePalette() = 0;
    virtual bool PaletteModified() const = 0;
    virtual void SetPaletteModified() = 0;
    virtual void FrameChanged(TGIFSubImage& frame) = 0;
    virtual void RenderProgress(ProgressStage stage, int percent, const char* message) = 0;
};

// The rendered side of one frame.
class TGIFFrameRender {
public:
    TGIFFrameRender(TGIFSubImage& frame, TGIFRenderHost& host);
    ~TGIFFrameRender();
    TGIFFrameRender(const TGIFFrameRender&) = delete;
    TGIFFrameRender& operator=(const TGIFFrameRender&) = delete;

    TGIFSubImage& Frame() const { return frame_; }

    // The rendered bitmap, made on first use and kept; null for an empty frame or when a
    // progress handler aborted the rendering.
    imaging::TPixelGraphic* GetBitmap();
    // The bitmap if it has been rendered.
    imaging::TPixelGraphic* Bitmap() const { return bitmap_.get(); }
    // The mask of the last rendering, or null when no pixel was transparent.
    const TGIFMask* Mask() const { return mask_.get(); }
    // Renders again when a mask is still due; true when the frame has a mask.
    bool HasMask();
    bool NeedMask = true;

    // The bitmap's palette, else the stored one, else the web palette when dithering, else
    // the local colour map's, else the image's.
    TGIFPalette GetPalette();
    void SetPalette(const TGIFPalette& palette);
    const TGIFPalette& StoredPalette() const { return palette_; }

    // The frame's place within rect on a screen of the image's logical size.
    TGIFRect ScaleRect(const TGIFRect& rect) const;
    // Draws the frame stretched to its place within rect; through its mask when transparent
    // is set and the frame has one.
    void Draw(QPainter& painter, const TGIFRect& rect, bool transparent);
    void Draw(imaging::TPGCanvas& canvas, const TGIFRect& rect, bool transparent);

    // Drops the bitmap and the mask (a mask is due again); the stored palette stays.
    void DropBitmap();
    // The frame's Clear together with the rendered side; the stored palette stays.
    void Clear();

    // The frame becomes the bitmap: its size, its colours as the local colour map and its
    // pixels as indices; a copy of the bitmap stays as the rendered bitmap. Deeper bitmaps are
    // reduced to 256 colours first.
    void AssignFromBitmap(const imaging::TPixelGraphic& source);
    // The frame becomes a copy of source (written and read back), with a copy of its bitmap.
    void AssignFromFrame(TGIFFrameRender& source);
    // The frame's colour map changed: what was rendered from it is dropped (not while a
    // conversion fills the map).
    void ColorMapChanged();

private:
    std::unique_ptr<imaging::TPixelGraphic> renderDirect();
    std::unique_ptr<imaging::TPixelGraphic> renderDithered();
    std::unique_ptr<imaging::TPixelGraphic> beginRendering(const TGIFPalette& palette,
                                                           int& transparent);
    void finishMask();
    void abandonMask();

    TGIFSubImage& frame_;
    TGIFRenderHost& host_;
    std::unique_ptr<imaging::TPixelGraphic> bitmap_;
    std::unique_ptr<TGIFMask> mask_;
    // The mask being built by a rendering, and whether any pixel was transparent.
    std::unique_ptr<TGIFMask> pendingMask_;
    bool maskUsed_ = false;
    bool converting_ = false;
    TGIFPalette palette_;
};

// Copies the palette into an image (its palette count becomes the palette's size).
void setImagePalette(imaging::TPixelGraphic& image, const TGIFPalette& palette);
TGIFPalette imagePalette(const imaging::TPixelGraphic& image);

} // namespace gif
