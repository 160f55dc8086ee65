#pragma once
// The open dialog's logic without its window: the filter built from the reader list, the
// preview's fit and depth conversion, the 150 ms debounce, the information lines, the progress
// throttle and clock, and the preview work that the dialog's worker thread runs.

#include "imaging/registry.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace imaging {

// --- Filter ---

// The readers offered in the filter (ShowInFilter set), in extension order.
std::vector<const TFileFormatReader*> FilterReaders();
// "Image files|*.bmp; *.dib; ...|BMP - Bitmap|*.bmp|...|All files|*.*", the texts from the
// message table; without any listed reader only "All files|*.*".
std::string BuildFilter();
// Filter index (1 = "Image files", 2 = the first reader listed, ...) to the lower-case
// extension of that reader; empty for any other index or with the default filter off.
std::string FilterExtension(int filterIndex, bool useDefaultFilter = true);
// The number of readers listed; 0 with the default filter off.
int FilterCount(bool useDefaultFilter = true);
// "Text|*.a; *.b|..." as the name filters a file dialog takes ("Text (*.a *.b)"); "*.*"
// becomes "*" so that files without an extension are listed too.
std::vector<std::string> NameFilters(const std::string& filter);

// --- Preview picture ---

// The size a picture of pictureSize is scaled to for a box of boxSize: unchanged when it fits;
// else the box's height (or width) and the other side in proportion, at least 1 and at most
// its own.
QSize PreviewFitSize(QSize pictureSize, QSize boxSize);

// How the preview is fitted to a screen of screenBits bits per pixel.
enum class TPreviewConversion {
    None,          // more than 8 bits
    Sys16,         // fewer than 8: 4 bits with the 16 system colours
    Octree252,     // 8 bits: 252 colours found in the picture, keeping the 16 system colours
    PaletteIdent,  // 8 bits: a standard palette
    SourcePalette, // 8 bits: the picture's own palette
};
struct TPreviewDepth {
    TPreviewConversion conversion = TPreviewConversion::None;
    TPaletteIdent ident = pNone; // for PaletteIdent
};
TPreviewDepth PreviewDepth(int screenBits, TPGBitCount pictureBits, TPaletteIdent palette24,
                           TPaletteIdent palette8);

// Where the picture stands in the box's drawing area: centred, scaled down with its
// proportions kept (sizes cut to whole pixels) when larger than the area.
QRect PreviewPlacement(QSize pictureSize, QRect area);

// Where the dialog opens on a screen's available area: centred across, a third of the free
// height down.
QPoint DialogPosition(QRect screen, QSize dialog);

// --- Information lines ---

// Up to four lines: the description, the two texts, and "W x H x colours N bit[, count]";
// empty lines are left out.
std::vector<std::string> InfoLines(const TGraphicInfo& info);

// --- Debounce ---

// A run of selections starts one preview, delay after the last of them.
class TPreviewDebounce {
public:
    using Clock = std::chrono::steady_clock;
    explicit TPreviewDebounce(std::chrono::milliseconds delay = std::chrono::milliseconds(150))
        : delay_(delay) {}
    void selectionChanged(Clock::time_point now) { due_ = now + delay_; }
    // Time left until the preview is due; zero when due, nothing when none is pending.
    std::optional<std::chrono::milliseconds> remaining(Clock::time_point now) const;
    // True once when the preview is due; it then is no longer pending.
    bool take(Clock::time_point now);
    void cancel() { due_.reset(); }

private:
    std::chrono::milliseconds delay_;
    std::optional<Clock::time_point> due_;
};

// --- Progress ---

// Passes on a progress report only when its percent is new and either a tenth of a second
// has begun or the percent reached a new sixteenth.
class TPreviewProgressThrottle {
public:
    // done of total at tickMs; the percent to post, if any.
    std::optional<int> report(int done, int total, std::int64_t tickMs);
    void reset(std::int64_t tickMs);

private:
    int lastPercent_ = -1;
    std::int64_t lastTick_ = 0;
};

struct TClockHands {
    QPoint minute; // the long hand's end: the percent
    QPoint hour;   // the short hand's end: the stage
};
// Hands of the 15 x 15 clock from (7, 7), clockwise from twelve.
TClockHands ProgressClockHands(int stage, int percent);

// The first file of a selection text that names several ("\"a\" \"b\"" gives a).
std::string FirstSelectedFile(const std::string& text);

// --- The preview work ---

struct TPreviewRequest {
    std::string fileName;
    QSize box;
    TStretchMode stretchMode = smPrecise;
    int screenBits = 24;
    TPaletteIdent palette24 = pOptimized252Sys16;
    TPaletteIdent palette8 = pOptimized252Sys16;
};

// Loads the file fast, scales it into the box and fits it to the screen, reporting progress
// as (stage, percent). Stops early, giving nothing, when terminated becomes true; any failure
// also gives nothing. A caller that has read the file's picture already passes it as loaded.
std::unique_ptr<TPixelGraphic> CreatePreview(const TPreviewRequest& request,
                                             const std::atomic<bool>& terminated,
                                             const std::function<void(int, int)>& progress,
                                             std::unique_ptr<TPixelGraphic> loaded = nullptr);

} // namespace imaging
