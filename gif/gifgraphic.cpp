/*
 * Implements the GIF graphic's Qt-facing parts. These are the cached display-depth check,
 * clipboard transfer through a MIME type, frame management, the first-frame bitmap cache, palette
 * lookup, and drawing through animation painters. Each frame's rendered side lives in renders_,
 * keyed by the frame's address, and pruneRenders drops entries whose frames left Images(). The
 * bitmap cache holds either GetBitmap's composite of the first frame or the target that the own
 * painter animates into. Painters are owned in painters_ under paintersMutex_, and ownPainter_
 * points at the one Draw started. Painters are terminated before the cache is freed or frames are
 * cleared.
 */
#include "gif/gifgraphic.h"

#include "imaging/canvas.h"
#include "imaging/messages.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <atomic>
#include <climits>

namespace gif {

using imaging::TPixelGraphic;

// --- display

namespace {

// -1: not yet known, 0: true colour, 1: paletted.
std::atomic<int> palettedDisplay{-1};

} // namespace

// Computed on the first call and cached. A call made before any QGuiApplication exists stores
// false for good, unless SetGIFPalettedDisplay overrides it.
bool GIFPalettedDisplay() {
    int state = palettedDisplay.load();
    if (state < 0) {
        state = 0;
        if (QGuiApplication::instance())
            if (const QScreen* screen = QGuiApplication::primaryScreen())
                state = screen->depth() <= 8 ? 1 : 0;
        palettedDisplay.store(state);
    }
    return state == 1;
}

// Replaces the cached value, so the screen is not consulted again.
void SetGIFPalettedDisplay(bool paletted) {
    palettedDisplay.store(paletted ? 1 : 0);
}

// --- clipboard

QImage TGIFSystemClipboard::image() const {
    return QGuiApplication::clipboard()->image();
}

void TGIFSystemClipboard::setImage(const QImage& image) {
    QGuiApplication::clipboard()->setImage(image);
}

// Gives nothing when the clipboard has no MIME data or lacks the GIF type; otherwise the bytes are
// copied into a new vector.
std::optional<std::vector<std::uint8_t>> TGIFSystemClipboard::gifData() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasFormat(GIFClipboardMimeType))
        return std::nullopt;
    const QByteArray bytes = data->data(GIFClipboardMimeType);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void TGIFSystemClipboard::setImageAndGIF(const QImage& image,
                                         const std::vector<std::uint8_t>& gif) {
    // Allocated with new because setMimeData takes it over. A null image is left out, so only the
    // GIF format is offered then.
    auto* data = new QMimeData;
    if (!image.isNull())
        data->setImageData(image);
    data->setData(GIFClipboardMimeType, QByteArray(reinterpret_cast<const char*>(gif.data()),
                                                   static_cast<qsizetype>(gif.size())));
    QGuiApplication::clipboard()->setMimeData(data); // the clipboard takes ownership
}

// --- graphic

TGIFGraphic::TGIFGraphic() {
    Clear();
}

// Painters go first because they may still use the renders and the cache.
TGIFGraphic::~TGIFGraphic() {
    StopPainters();
    renders_.clear();
}

// Painters stop before the cache is freed, since the own painter draws into it. Renders go before
// the image's frames, so no render outlives its frame. Passing an empty palette to SetPalette
// drops any stored palette.
void TGIFGraphic::Clear() {
    StopPainters();
    freeBitmapCache();
    renders_.clear();
    GIFImage::Clear();
    SetPalette({});
}

// Terminate only asks the painter to stop: it is not joined here, and ownPainter_ stays set.
void TGIFGraphic::freeBitmapCache() {
    // The own painter may be drawing into the cache.
    if (ownPainter_)
        ownPainter_->Terminate();
    bitmapCache_.reset();
}

void TGIFGraphic::pruneRenders() {
    // Only addresses are compared: a removed frame must not be touched.
    for (auto it = renders_.begin(); it != renders_.end();) {
        const bool present = std::any_of(Images().begin(), Images().end(), [&](const auto& frame) {
            return frame.get() == it->first;
        });
        it = present ? std::next(it) : renders_.erase(it);
    }
}

// The render is made on first use. operator[] inserts a null entry, which is filled at once, so
// later calls reuse it. A frame of another image is refused.
TGIFFrameRender& TGIFGraphic::Render(TGIFSubImage& frame) {
    if (frame.Image() != this)
        RaiseGIFError(msg::UnsupportedObject);
    auto& render = renders_[&frame];
    if (!render)
        render = std::make_unique<TGIFFrameRender>(frame, static_cast<TGIFRenderHost&>(*this));
    return *render;
}

void TGIFGraphic::Changed(void* sender) {
    if (OnChange)
        OnChange(sender);
}

// Only frames without a local colour map use the global one, so only their renders are told. The
// stored palette_ is cleared so that GetPalette rebuilds it.
void TGIFGraphic::GlobalColorMapChanged() {
    palette_.clear();
    freeBitmapCache();
    pruneRenders();
    for (auto& [frame, render] : renders_)
        if (render->Frame().ColorMap().Count() == 0)
            render->ColorMapChanged();
}

// The cache is freed as well, since it may show this frame.
void TGIFGraphic::FrameColorMapChanged(TGIFSubImage& frame) {
    const auto it = renders_.find(&frame);
    if (it != renders_.end())
        it->second->ColorMapChanged();
    freeBitmapCache();
}

// --- frames

int TGIFGraphic::Add(const TPixelGraphic& bitmap) {
    // Pruning first matters: a new frame could get the address of a removed one and would then
    // pick up its stale render. On failure the render is erased before the frame is destroyed, so
    // no key is left pointing at freed memory.
    pruneRenders();
    auto frame = std::make_unique<TGIFSubImage>(this);
    try {
        Render(*frame).AssignFromBitmap(bitmap);
    } catch (...) {
        renders_.erase(frame.get());
        throw;
    }
    return Add(std::move(frame));
}

// The logical screen grows to fit the frame, clamped to 0xFFFF. Example: a 100x100 screen and a
// frame at left 90 with width 20 give right 110, so the width becomes 110. The image gets a width
// warning and the frame gets the "exceeds" warning.
int TGIFGraphic::Add(std::unique_ptr<TGIFSubImage> frame) {
    // A frame made for another image would report to that image.
    if (!frame || frame->Image() != this)
        RaiseGIFError(msg::UnsupportedObject);
    const int index = Images().Add(std::move(frame));
    TGIFSubImage& added = Images().Items(index);
    bool grew = false;
    const int right = added.Left() + added.Width();
    const int bottom = added.Top() + added.Height();
    if (right > Header().ScreenWidth()) {
        Header().SetScreenWidth(static_cast<std::uint16_t>(std::min(right, 0xFFFF)));
        Warning(this, 1, msg::ImageWidthTooSmall);
        grew = true;
    }
    if (bottom > Header().ScreenHeight()) {
        Header().SetScreenHeight(static_cast<std::uint16_t>(std::min(bottom, 0xFFFF)));
        Warning(this, 1, msg::ImageHeightTooSmall);
        grew = true;
    }
    if (grew) {
        Warning(&added, 1, msg::ImageExceedsScreen);
        freeBitmapCache();
        Changed(this);
    }
    return index;
}

// The source is cast to non-const because source.Render(i) may create renders in it. Progress is
// (i+1)*100/count: for 4 frames it reports 25, 50, 75 and 100. With 0 frames the loop never
// divides. Ending is always sent, with 0 when copying fails.
void TGIFGraphic::Assign(const TGIFGraphic& constSource) {
    if (&constSource == this)
        return;
    // The source's rendered frames are a cache; copying may fill it.
    auto& source = const_cast<TGIFGraphic&>(constSource);
    Clear();
    OnProgress = source.OnProgress;
    OnChange = source.OnChange;
    OnWarning = source.OnWarning;
    Header().Assign(source.Header());
    ThreadPriority = source.ThreadPriority;
    BackgroundColor = source.BackgroundColor;
    DrawOptions = source.DrawOptions;

    const int count = source.Images().Count();
    Progress(ProgressStage::Starting, 0, msg::Copying);
    try {
        for (int i = 0; i < count; ++i) {
            auto frame = std::make_unique<TGIFSubImage>(this);
            try {
                Render(*frame).AssignFromFrame(source.Render(i));
            } catch (...) {
                renders_.erase(frame.get());
                throw;
            }
            Add(std::move(frame));
            Progress(ProgressStage::Running, (i + 1) * 100 / count, msg::Copying);
        }
    } catch (...) {
        Progress(ProgressStage::Ending, 0, msg::Copying);
        throw;
    }
    Progress(ProgressStage::Ending, 100, msg::Copying);
}

void TGIFGraphic::Assign(const TPixelGraphic& bitmap) {
    Clear();
    Add(bitmap);
}

// The conversion runs before Clear, so a failing conversion leaves the current image as it was.
void TGIFGraphic::Assign(const QImage& image) {
    TPixelGraphic bitmap;
    bitmap.LoadFromBitmap(image);
    Clear();
    Add(bitmap);
}

// GetBitmap may build the cache here.
void TGIFGraphic::AssignTo(TPixelGraphic& dest) {
    const TPixelGraphic* bitmap = GetBitmap();
    dest.LoadFromBitmap(bitmap ? bitmap->ToQImage() : QImage());
}

void TGIFGraphic::AssignFrameTo(int index, TPixelGraphic& dest) {
    // The frame's own bitmap: the cache that an animation plays into stays untouched.
    if (const TPixelGraphic* bitmap = Render(index).GetBitmap())
        dest.Assign(bitmap);
    else
        dest.LoadFromBitmap(QImage());
}

// --- size

void TGIFGraphic::SetWidth(int width) {
    // Example: with a frame at left 10 and width 50, setting width 59 raises, while 60 is
    // accepted. The cache is freed because the screen size it was drawn at changed.
    if (width < 0)
        RaiseGIFError(msg::ImageWidthTooSmall);
    if (width > 0xFFFF)
        RaiseGIFError(BitmapTooLarge);
    for (const auto& frame : Images())
        if (frame->Left() + frame->Width() > width)
            RaiseGIFError(msg::ImageWidthTooSmall);
    Header().SetScreenWidth(static_cast<std::uint16_t>(width));
    freeBitmapCache();
    Changed(this);
}

void TGIFGraphic::SetHeight(int height) {
    if (height < 0)
        RaiseGIFError(msg::ImageHeightTooSmall);
    if (height > 0xFFFF)
        RaiseGIFError(BitmapTooLarge);
    for (const auto& frame : Images())
        if (frame->Top() + frame->Height() > height)
            RaiseGIFError(msg::ImageHeightTooSmall);
    Header().SetScreenHeight(static_cast<std::uint16_t>(height));
    freeBitmapCache();
    Changed(this);
}

// --- bitmap and palette

TPixelGraphic* TGIFGraphic::GetBitmap() {
    // The cache is reused until freeBitmapCache runs, so after Draw started an animation it
    // returns the animation's current picture. When the first frame covers the screen exactly, the
    // frame's own bitmap is copied; otherwise the frame is drawn at its place.
    if (Images().Count() == 0)
        return nullptr;
    if (bitmapCache_)
        return bitmapCache_.get();
    pruneRenders();
    TGIFSubImage& first = Images().Items(0);
    TGIFFrameRender& render = Render(first);
    // A screen side of 0 is taken as the first frame's far edge, as frame placement does.
    const int width = GetWidth() > 0 ? GetWidth() : first.Left() + first.Width();
    const int height = GetHeight() > 0 ? GetHeight() : first.Top() + first.Height();
    auto cache = std::make_unique<TPixelGraphic>();
    if (first.Width() == width && first.Height() == height) {
        const TPixelGraphic* frameBitmap = render.GetBitmap();
        // Nothing is cached here, so the next call tries again.
        if (!frameBitmap)
            return nullptr;
        cache->Assign(frameBitmap);
    } else {
        // A frame smaller than the screen is drawn at its place on a black true-colour bitmap.
        CheckImagePixels(width, height, BitmapPixelLimit);
        cache->SetSize(width, height, imaging::bc24);
        // An empty bitmap after SetSize is still cached, just not drawn into.
        if (!cache->GetEmpty()) {
            render.Draw(cache->GetCanvas(), {0, 0, width, height}, false);
            cache->ReleaseCanvasHandle();
        }
    }
    // Changes to the cached bitmap are reported as changes of the graphic.
    cache->OnImageChanged = [this](void*) { Changed(this); };
    bitmapCache_ = std::move(cache);
    return bitmapCache_.get();
}

// The defaults 0x018F set both doDither and doAutoDither, so by default the image dithers only on
// a paletted display.
bool TGIFGraphic::ShouldDither() const {
    return (DrawOptions & doDither) != 0 &&
           ((DrawOptions & doAutoDither) == 0 || GIFPalettedDisplay());
}

// Order of sources: the cache's palette, the stored palette_, the web palette when dithering, the
// global colour map, then the first frame's palette. Built palettes are kept in palette_ until
// GlobalColorMapChanged clears it. Reset clears the guard on return and on exceptions alike.
TGIFPalette TGIFGraphic::GetPalette() {
    // The first frame may ask the image back; a second visit means there is no table anywhere.
    if (findingPalette_)
        RaiseGIFError(msg::NoColorTable);
    findingPalette_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{findingPalette_};

    if (bitmapCache_ && bitmapCache_->GetPaletteCount() > 0)
        return imagePalette(*bitmapCache_);
    if (!palette_.empty())
        return palette_;
    if (ShouldDither()) {
        for (const TGIFColor& c : WebPalette())
            palette_.push_back(toColorRef(c));
        return palette_;
    }
    const TGIFColorMap& global = Header().ColorMap();
    if (global.Count() > 0) {
        for (int i = 0; i < global.Count(); ++i)
            palette_.push_back(toColorRef(global.Colors()[i]));
        return palette_;
    }
    if (Images().Count() > 0)
        return Render(0).GetPalette();
    return {};
}

// A differing cache palette drops the cache and marks the palette modified with a change event.
// Otherwise the palette is only stored, without the modified mark.
void TGIFGraphic::SetPalette(const TGIFPalette& palette) {
    if (palette == palette_)
        return;
    if (bitmapCache_ && imagePalette(*bitmapCache_) != palette) {
        freeBitmapCache();
        palette_ = palette;
        paletteModified_ = true;
        Changed(this);
        return;
    }
    palette_ = palette;
}

// --- drawing

void TGIFGraphic::Draw(imaging::TPGCanvas& canvas, const TGIFRect& rect) {
    // drawing_ makes a Draw reached from inside a Draw return at once.
    if (drawing_ || Images().Count() == 0)
        return;
    drawing_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{drawing_};

    const bool transparent = (DrawOptions & doTransparent) != 0;
    auto drawFirstFrame = [&] { Render(0).Draw(canvas, rect, transparent); };
    auto stretchBitmap = [&] {
        QPainter* painter = canvas.Painter();
        const TPixelGraphic* bitmap = GetBitmap();
        // The bitmap is drawn with int sizes, so a rectangle wider or taller than INT_MAX is
        // skipped.
        if (!painter || !bitmap || rect.IsEmpty() || rect.Width() > INT_MAX ||
            rect.Height() > INT_MAX)
            return;
        bitmap->Draw(*painter, QRect(rect.Left, rect.Top, static_cast<int>(rect.Width()),
                                     static_cast<int>(rect.Height())));
        canvas.Changed();
    };

    // One frame, animation off or no factory: the first frame is drawn directly on each call.
    if (Images().Count() == 1 || (DrawOptions & doAnimate) == 0 || !PainterFactory) {
        drawFirstFrame();
        return;
    }
    // takePainter's returned pointer is dropped, which destroys the joined painter.
    if (ownPainter_ && ownPainter_->Ended()) {
        // An animation that has played out lets the next Draw start again.
        TGIFPainterBase* ended = ownPainter_;
        ownPainter_ = nullptr;
        ended->Join();
        takePainter(ended);
    }
    // An existing cache holds either the animation or GetBitmap's first frame, and it is stretched
    // into rect.
    if (bitmapCache_ && (DrawOptions & doDirectDraw) == 0) {
        stretchBitmap();
        return;
    }
    // The same canvas and rectangle mean this animation is already running there.
    if (ownPainter_ && ownPainter_->Canvas() == &canvas && ownPainter_->Rect() == rect)
        return;
    StopOwnPainter();
    if (DrawOptions & doDirectDraw) {
        StartPainter(canvas, DrawOptions, rect);
        return;
    }
    // The painter animates into the cache, which starts as what the canvas shows in rect.
    const int width = GetWidth();
    const int height = GetHeight();
    CheckImagePixels(width, height, BitmapPixelLimit);
    auto cache = std::make_unique<TPixelGraphic>();
    cache->SetSize(width, height, imaging::bc24);
    if (TPixelGraphic* target = canvas.Owner(); target && !cache->GetEmpty())
        cache->ResampleRect(0, 0, width, height, rect.Left, rect.Top,
                            static_cast<int>(std::min<std::int64_t>(rect.Width(), INT_MAX)),
                            static_cast<int>(std::min<std::int64_t>(rect.Height(), INT_MAX)),
                            *target);
    cache->OnImageChanged = [this](void*) { Changed(this); };
    bitmapCache_ = std::move(cache);
    // Waiting for the first frame makes the stretch below show a frame rather than only the
    // background.
    if (TGIFPainterBase* painter =
            StartPainter(bitmapCache_->GetCanvas(), DrawOptions, {0, 0, width, height}))
        painter->WaitForFirstFrame();
    stretchBitmap();
}

void TGIFGraphic::DrawGraphic(imaging::TPGCanvas& canvas, const QRect& rect) {
    // Converts a size to right and bottom edges: QRect(10, 20, 30, 40) becomes {10, 20, 40, 60}.
    Draw(canvas, {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()});
}

// --- painters

TGIFPainterBase* TGIFGraphic::StartPainter(imaging::TPGCanvas& canvas, std::uint16_t options,
                                       const TGIFRect& rect) {
    if (Images().Count() == 0 || rect.IsEmpty() || !PainterFactory)
        return nullptr;
    // A single frame has nothing to animate, so no thread is asked for.
    if (Images().Count() == 1)
        options = static_cast<std::uint16_t>(options & ~doThreaded);
    std::unique_ptr<TGIFPainterBase> painter = PainterFactory(*this, canvas, options, rect);
    if (!painter)
        return nullptr;
    // The painter is recorded before Start, so StopPainters reached during its play can find and
    // terminate it.
    TGIFPainterBase* raw = painter.get();
    {
        std::lock_guard lock(paintersMutex_);
        painters_.push_back(std::move(painter));
    }
    ownPainter_ = raw;
    raw->Start();
    if (raw->Threaded() || !raw->Ended())
        return raw;
    // An unthreaded painter has played to its end: it goes at once.
    if (ownPainter_ == raw)
        ownPainter_ = nullptr;
    takePainter(raw);
    return nullptr;
}

// Ownership passes to the caller; discarding the result destroys the painter.
std::unique_ptr<TGIFPainterBase> TGIFGraphic::takePainter(TGIFPainterBase* painter) {
    std::lock_guard lock(paintersMutex_);
    const auto it = std::find_if(painters_.begin(), painters_.end(),
                                 [painter](const auto& p) { return p.get() == painter; });
    if (it == painters_.end())
        return nullptr;
    std::unique_ptr<TGIFPainterBase> taken = std::move(*it);
    painters_.erase(it);
    return taken;
}

void TGIFGraphic::StopOwnPainter() {
    if (!ownPainter_)
        return;
    TGIFPainterBase* own = ownPainter_;
    own->Terminate();
    // An unthreaded painter is playing further up this thread's stack: told to stop, it ends
    // there and its StartPainter removes it.
    if (!own->Threaded())
        return;
    // The threaded painter is joined and destroyed. The cache it painted into is then freed.
    own->Join();
    takePainter(own);
    ownPainter_ = nullptr;
    freeBitmapCache();
}

// stable_partition keeps unthreaded painters at the front in their order. Only the threaded ones
// after them are moved out, joined and destroyed.
void TGIFGraphic::StopPainters() {
    std::vector<std::unique_ptr<TGIFPainterBase>> ended;
    {
        std::lock_guard lock(paintersMutex_);
        for (auto& painter : painters_)
            painter->Terminate();
        // Unthreaded painters stay until their StartPainter, further up the stack, ends.
        const auto running = std::stable_partition(
            painters_.begin(), painters_.end(), [](const auto& p) { return !p->Threaded(); });
        ended.assign(std::make_move_iterator(running), std::make_move_iterator(painters_.end()));
        painters_.erase(running, painters_.end());
    }
    // Joined outside the lock, so that a painter that still looks at the list can end.
    for (auto& painter : ended)
        painter->Join();
    // ownPainter_ is cleared only when it was one of the joined threaded painters; an unthreaded
    // own painter stays recorded.
    if (std::any_of(ended.begin(), ended.end(), [this](const auto& p) { return p.get() == ownPainter_; }))
        ownPainter_ = nullptr;
    ended.clear();
    freeBitmapCache();
}

// The count includes unthreaded painters that are still playing further up the stack.
int TGIFGraphic::PainterCount() const {
    std::lock_guard lock(paintersMutex_);
    return static_cast<int>(painters_.size());
}

// --- clipboard

void TGIFGraphic::LoadFromClipboardFormat(const TGIFClipboard& clipboard) {
    // GIF data is preferred, since it keeps every frame. Without it, the clipboard's bitmap
    // becomes a single frame.
    if (auto data = clipboard.gifData()) {
        GIFStream stream(std::move(*data));
        LoadFromStream(stream);
        return;
    }
    TPixelGraphic bitmap;
    bitmap.LoadFromClipboardFormat(clipboard);
    Assign(bitmap);
}

void TGIFGraphic::SaveToClipboardFormat(TGIFClipboard& clipboard) {
    // An empty image leaves the clipboard untouched.
    if (GetEmpty())
        return;
    const TPixelGraphic* bitmap = GetBitmap();
    const QImage image = bitmap ? bitmap->ToQImage() : QImage();
    GIFStream stream;
    // The whole image is written as GIF bytes, placed beside the first-frame bitmap.
    SaveToStream(stream);
    clipboard.setImageAndGIF(image, stream.bytes());
}

} // namespace gif
