#pragma once
// TGIFGraphic: a GIF image as a graphic of the image library (imaging::TGraphic). It loads
// and saves GIF files with progress and warnings, converts to and from bitmaps
// (TPixelGraphic), keeps a bitmap of its first frame, draws itself, and goes to and from the
// clipboard. Animation is played by painters that the graphic owns; it stops and joins them
// before its frames change.

#include "gif/gifmodel.h"
#include "gif/render.h"
#include "imaging/clipboard.h"
#include "imaging/graphic.h"
#include "imaging/pixelgraphic.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;

namespace imaging {
class TPGCanvas;
}

namespace gif {

class TGIFGraphic;

// DrawOptions bits.
enum TGIFDrawOption : std::uint16_t {
    doThreaded = 1 << 0,
    doTransparent = 1 << 1,
    doAnimate = 1 << 2,
    doLoop = 1 << 3,
    doLoopForever = 1 << 4,
    doCheckCanvas = 1 << 5,
    doDirectDraw = 1 << 6,
    doDither = 1 << 7,
    doAutoDither = 1 << 8,
};
inline constexpr std::uint16_t GIFDefaultDrawOptions = 0x018F;
inline constexpr int GIFDefaultThreadPriority = 3;

// The clipboard format name under which GIF data is exchanged.
inline constexpr const char* GIFClipboardFormat = "GIF Image";
// The MIME type that carries that format on this platform.
inline constexpr const char* GIFClipboardMimeType = "image/gif";

// A clipboard that holds GIF file data beside an image.
class TGIFClipboard : public imaging::ClipboardPort {
public:
    // The bytes held in the "GIF Image" format, or nothing.
    virtual std::optional<std::vector<std::uint8_t>> gifData() const = 0;
    // Puts the image and the GIF bytes on the clipboard together.
    virtual void setImageAndGIF(const QImage& image, const std::vector<std::uint8_t>& gif) = 0;
};

// The system clipboard through QGuiApplication; needs a running QGuiApplication.
class TGIFSystemClipboard : public TGIFClipboard {
public:
    QImage image() const override;
    void setImage(const QImage& image) override;
    std::optional<std::vector<std::uint8_t>> gifData() const override;
    void setImageAndGIF(const QImage& image, const std::vector<std::uint8_t>& gif) override;
};

// A running animation of a graphic. The animation painter (gif/painter.h) implements it; the
// graphic owns every painter it started and joins it when stopping.
class TGIFPainterBase {
public:
    virtual ~TGIFPainterBase() = default;
    virtual bool Threaded() const = 0;
    // Called once the graphic has recorded the painter: a threaded painter starts its thread,
    // an unthreaded one plays to its end on the calling thread.
    virtual void Start() {}
    // True once the painter's run is over.
    virtual bool Ended() const { return false; }
    // Asks the painter to stop; it ends as soon as it can.
    virtual void Terminate() = 0;
    // Waits until a threaded painter has ended; nothing for an unthreaded one.
    virtual void Join() = 0;
    // The canvas and rectangle it paints on, to recognise a repeated Draw.
    virtual const void* Canvas() const = 0;
    virtual TGIFRect Rect() const = 0;
    // Returns once the first frame is painted, or the painter has stopped or ended.
    virtual void WaitForFirstFrame() {}
};

// Makes the painter for Draw; without one an animated image shows its first frame.
using TGIFPainterFactory = std::function<std::unique_ptr<TGIFPainterBase>(
    TGIFGraphic& image, imaging::TPGCanvas& canvas, std::uint16_t options, const TGIFRect& rect)>;

// True when the display has at most 8 bits per pixel. Read from the primary screen when a
// QGuiApplication runs, else false; tests may set it.
bool GIFPalettedDisplay();
void SetGIFPalettedDisplay(bool paletted);

class TGIFGraphic : public GIFImage, public imaging::TGraphic, private TGIFRenderHost {
public:
    TGIFGraphic();
    ~TGIFGraphic() override;

    std::uint16_t DrawOptions = GIFDefaultDrawOptions;
    int ThreadPriority = GIFDefaultThreadPriority;
    // Background of animations; none by default.
    std::optional<imaging::ColorRef> BackgroundColor;
    // Called with the painter as sender.
    std::function<void(TGIFPainterBase* painter)> OnPaintStart, OnFramePaint, OnLoopDone, OnPaintEnd;
    // OnChange (of imaging::TGraphic) is called with the changed graphic or frame as sender.
    TGIFPainterFactory PainterFactory;
    // Largest logical screen that GetBitmap draws into a bitmap of its own.
    std::int64_t BitmapPixelLimit = MaxImagePixels;

    // Painters stopped, bitmap cache and palette dropped, then the image cleared.
    void Clear() override;

    // Image, frames, options and events of source.
    void Assign(const TGIFGraphic& source);
    // One frame converted from the bitmap.
    void Assign(const imaging::TPixelGraphic& bitmap);
    void Assign(const QImage& image);
    // dest becomes a copy of GetBitmap (emptied for an empty image); its options stay.
    void AssignTo(imaging::TPixelGraphic& dest) override;
    // dest becomes a copy of the frame's rendered bitmap (emptied when it has none).
    void AssignFrameTo(int index, imaging::TPixelGraphic& dest) override;

    // Appends a frame converted from bitmap; returns its index.
    int Add(const imaging::TPixelGraphic& bitmap);
    // Appends a frame made for this image (new TGIFSubImage(&graphic)); returns its index.
    int Add(std::unique_ptr<TGIFSubImage> frame);

    int GetWidth() const override { return Header().ScreenWidth(); }
    int GetHeight() const override { return Header().ScreenHeight(); }
    int GetFrameCount() const override { return Images().Count(); }
    bool GetEmpty() const { return Images().Count() == 0; }
    // Every frame must fit inside; else "Image width/height too small for contained frames".
    void SetWidth(int width);
    void SetHeight(int height);

    // The first frame on a bitmap of the logical screen's size; null for an empty image.
    imaging::TPixelGraphic* GetBitmap();
    // The rendered side of a frame of this image.
    TGIFFrameRender& Render(TGIFSubImage& frame);
    TGIFFrameRender& Render(int index) { return Render(Images().Items(index)); }

    TGIFPalette GetPalette();
    void SetPalette(const TGIFPalette& palette);
    bool PaletteModified() const override { return paletteModified_; }
    bool ShouldDither() const override;

    // Draws into rect: the first frame, or the animation when a painter factory is set.
    void Draw(imaging::TPGCanvas& canvas, const TGIFRect& rect);

    void LoadFromClipboardFormat(const TGIFClipboard& clipboard);
    void SaveToClipboardFormat(TGIFClipboard& clipboard);

    // Painters: StartPainter records and owns the painter and starts it; an unthreaded painter
    // has played to its end when it returns (nullptr then). The stop operations join them.
    TGIFPainterBase* StartPainter(imaging::TPGCanvas& canvas, std::uint16_t options,
                              const TGIFRect& rect);
    void StopOwnPainter();
    void StopPainters();
    TGIFPainterBase* OwnPainter() const { return ownPainter_; }
    int PainterCount() const;

    void Changed(void* sender);

    void GlobalColorMapChanged() override;
    void FrameColorMapChanged(TGIFSubImage& frame) override;

protected:
    // imaging::TGraphic: Draw into the rectangle (left, top, width, height).
    void DrawGraphic(imaging::TPGCanvas& canvas, const QRect& rect) override;

private:
    // TGIFRenderHost
    TGIFPalette ImagePalette() override { return GetPalette(); }
    void SetPaletteModified() override { paletteModified_ = true; }
    void FrameChanged(TGIFSubImage& frame) override { Changed(&frame); }
    void RenderProgress(ProgressStage stage, int percent, const char* message) override {
        Progress(stage, percent, message);
    }

    void freeBitmapCache();
    // Removes painter from the list and hands it over; null when it is not there.
    std::unique_ptr<TGIFPainterBase> takePainter(TGIFPainterBase* painter);
    void pruneRenders();

    std::unordered_map<const TGIFSubImage*, std::unique_ptr<TGIFFrameRender>> renders_;
    std::unique_ptr<imaging::TPixelGraphic> bitmapCache_;
    TGIFPalette palette_;
    bool paletteModified_ = false;
    bool drawing_ = false;
    bool findingPalette_ = false;

    mutable std::mutex paintersMutex_;
    std::vector<std::unique_ptr<TGIFPainterBase>> painters_;
    TGIFPainterBase* ownPainter_ = nullptr;
};

} // namespace gif
