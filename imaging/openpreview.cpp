/*
 * Supports an open-picture dialog with a preview: the file-type filter built from the listed
 * readers and its name filters, the preview's size and placement, its information lines, a
 * debounce timer, throttled progress with clock hands, and the background work. CreatePreview
 * either loads a picture or takes one, shrinks it to the box, and then converts its colours for
 * screens of 8 bits or fewer. Each step makes a new TPixelGraphic that reports through one
 * PreviewProgress, and the atomic terminated flag is checked between steps and at every progress
 * event.
 */
#include "imaging/openpreview.h"

#include "platform/asciicase.h"

#include <QFileInfo>
#include <QRect>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace imaging {

namespace {

using platform::lowerAscii;

std::int64_t tickMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// --- Filter ---

std::vector<const TFileFormatReader*> FilterReaders() {
    PGraphicInit();
    std::vector<const TFileFormatReader*> listed;
    for (const auto& reader : FileFormatReaders())
        if (reader->ShowInFilter)
            listed.push_back(reader.get());
    return listed;
}

std::string BuildFilter() {
    const auto readers = FilterReaders();
    std::string filter;
    if (!readers.empty()) {
        // The layout is one entry for all listed readers, such as "<label>|*.bmp; *.gif|", then
        // "BMP - <description>|*.bmp|" for each reader, then the all-files entry, with labels and
        // patterns alternating between bars.
        filter = GetPGLangStr(25) + "|";
        for (std::size_t i = 0; i < readers.size(); ++i)
            filter += (i ? "; *." : "*.") + lowerAscii(readers[i]->extension);
        filter += "|";
        for (const auto* reader : readers)
            filter += platform::upperAscii(reader->extension) + " - " + reader->description + "|*." +
                      lowerAscii(reader->extension) + "|";
    }
    return filter + GetPGLangStr(26) + "|*.*";
}

std::string FilterExtension(int filterIndex, bool useDefaultFilter) {
    if (!useDefaultFilter)
        return {};
    const auto readers = FilterReaders();
    // Filter indexes start at 1 with the all-readers entry, so index 2 is the first reader. The
    // all-readers entry, the all-files entry and any index out of range give an empty extension.
    const int reader = filterIndex - 2;
    if (reader < 0 || reader >= static_cast<int>(readers.size()))
        return {};
    return lowerAscii(readers[static_cast<std::size_t>(reader)]->extension);
}

int FilterCount(bool useDefaultFilter) {
    return useDefaultFilter ? static_cast<int>(FilterReaders().size()) : 0;
}

std::vector<std::string> NameFilters(const std::string& filter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    std::vector<std::string> out;
    // Label and pattern parts alternate, and an odd last part is dropped. For example,
    // "Bitmaps|*.bmp; *.dib|All|*.*" gives "Bitmaps (*.bmp *.dib)" and "All (*)".
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns;
        std::size_t at = 0;
        const std::string& list = parts[i + 1];
        while (at <= list.size()) {
            std::size_t semi = list.find(';', at);
            if (semi == std::string::npos)
                semi = list.size();
            std::string p = list.substr(at, semi - at);
            p.erase(0, p.find_first_not_of(' '));
            p.erase(p.find_last_not_of(' ') + 1);
            if (p == "*.*")
                p = "*";
            if (!p.empty())
                patterns += (patterns.empty() ? "" : " ") + p;
            at = semi + 1;
        }
        out.push_back(parts[i] + " (" + patterns + ")");
    }
    return out;
}

// --- Preview picture ---

QSize PreviewFitSize(QSize picture, QSize box) {
    const std::int64_t w = picture.width(), h = picture.height();
    // A picture that already fits, even one with a zero or negative side, comes back unchanged;
    // the box sides are first raised to 1.
    const std::int64_t bw = std::max(box.width(), 1), bh = std::max(box.height(), 1);
    if (w <= bw && h <= bh)
        return picture;
    if (w <= 0 || h <= 0)
        return QSize(std::max<std::int64_t>(w, 1), std::max<std::int64_t>(h, 1));
    // BoxWidth / BoxHeight >= width / height, without division.
    if (bw * h >= w * bh)
        return QSize(static_cast<int>(std::clamp<std::int64_t>(bh * w / h, 1, w)),
                     static_cast<int>(bh));
    // For example, 400 × 200 into 100 × 100: 100·200 = 20000 is less than 400·100 = 40000, so the
    // width binds and the result is 100 × 50, while 200 × 400 gives 50 × 100. The clamp keeps the
    // derived side between 1 and its original value.
    return QSize(static_cast<int>(bw),
                 static_cast<int>(std::clamp<std::int64_t>(bw * h / w, 1, h)));
}

TPreviewDepth PreviewDepth(int screenBits, TPGBitCount pictureBits, TPaletteIdent palette24,
                           TPaletteIdent palette8) {
    // Screens deeper than 8 bits get the default depth, and shallower ones always get the
    // 16-colour system palette. At exactly 8 bits, the palette asked for depends on whether the
    // picture is 24-bit.
    if (screenBits > 8)
        return {};
    if (screenBits < 8)
        return {TPreviewConversion::Sys16, pSys16};
    const TPaletteIdent wanted = pictureBits == bc24 ? palette24 : palette8;
    if (wanted == pOptimized252Sys16)
        return {TPreviewConversion::Octree252, wanted};
    // Only a picture under 24 bits that is asked to keep pSource keeps its own palette; every
    // other case maps to the chosen ident.
    if (pictureBits == bc24 || wanted != pSource)
        return {TPreviewConversion::PaletteIdent, wanted};
    return {TPreviewConversion::SourcePalette, pSource};
}

QRect PreviewPlacement(QSize picture, QRect area) {
    // The picture is only ever shrunk. For example, 100 × 50 in a 300 × 200 area at (10, 20) is
    // placed at (110, 95).
    QSize size = picture;
    if (size.width() > area.width() || size.height() > area.height())
        size = PreviewFitSize(picture, area.size());
    return QRect(area.left() + (area.width() - size.width()) / 2,
                 area.top() + (area.height() - size.height()) / 2, size.width(), size.height());
}

QPoint DialogPosition(QRect screen, QSize dialog) {
    // The dialog is centred across and placed a third of the spare height from the top, with the
    // spare clamped at 0. For example, 600 × 480 on a 1920 × 1080 screen at the origin gives (660,
    // 200).
    return QPoint(screen.left() + std::max(0, screen.width() - dialog.width()) / 2,
                  screen.top() + std::max(0, screen.height() - dialog.height()) / 3);
}

// --- Information lines ---

std::vector<std::string> InfoLines(const TGraphicInfo& info) {
    std::string size = std::to_string(info.width) + "x" + std::to_string(info.height) + "x" +
                       info.colorsText + " " + std::to_string(info.bitCount) + " " +
                       GetPGLangStr(24);
    if (info.imageCount > 1)
        size += ", " + std::to_string(info.imageCount);
    std::vector<std::string> lines;
    // The order is description, format, extra text, then the size line, which gets ", 3" for three
    // images. Empty lines are skipped; the size line is never empty.
    for (const std::string* line : {&info.description, &info.formatText, &info.extraText,
                                    static_cast<const std::string*>(&size)})
        if (!line->empty())
            lines.push_back(*line);
    return lines;
}

// --- Debounce ---

std::optional<std::chrono::milliseconds> TPreviewDebounce::remaining(Clock::time_point now) const {
    if (!due_)
        return std::nullopt;
    if (now >= *due_)
        return std::chrono::milliseconds(0);
    // The value is rounded up so a timer set to it never fires early; for example, 0.4 ms left
    // gives 1 ms.
    return std::chrono::ceil<std::chrono::milliseconds>(*due_ - now);
}

bool TPreviewDebounce::take(Clock::time_point now) {
    if (!due_ || now < *due_)
        return false;
    due_.reset();
    return true;
}

// --- Progress ---

std::optional<int> TPreviewProgressThrottle::report(int done, int total, std::int64_t tick) {
    if (total <= 0)
        return std::nullopt;
    const int percent = static_cast<int>(std::int64_t{done} * 100 / total);
    if (percent == lastPercent_)
        return std::nullopt;
    // Within the same 100 ms window, a change passes only when it reaches a new 16-percent band.
    // For example, after 10 at tick 1000, 12 at 1050 is skipped and 17 passes. Because -1 / 16 is
    // 0, a percent under 16 right after reset in the same window is also skipped.
    if (tick / 100 == lastTick_ / 100 && percent / 16 == lastPercent_ / 16)
        return std::nullopt;
    lastPercent_ = percent;
    lastTick_ = tick;
    return percent;
}

void TPreviewProgressThrottle::reset(std::int64_t tick) {
    lastPercent_ = -1;
    lastTick_ = tick;
}

TClockHands ProgressClockHands(int stage, int percent) {
    // Both hands start at (7, 7), with y pointing down. The long hand, length 7, turns once per
    // 100 percent; the short hand, length 6, moves a twelfth of a turn per stage. Stage 1 at 25
    // percent puts the long hand's end at (14, 7).
    const double a = percent * 2 * std::numbers::pi / 100;
    const double b = ((stage - 1) * 2 * std::numbers::pi + a) / 12;
    auto end = [](double length, double angle) {
        return QPoint(static_cast<int>(std::lround(7 + length * std::sin(angle))),
                      static_cast<int>(std::lround(7 - length * std::cos(angle))));
    };
    return {end(7, a), end(6, b)};
}

std::string FirstSelectedFile(const std::string& text) {
    // From "a.bmp" "b.bmp" it returns a.bmp without the opening quote; text without that separator
    // comes back unchanged.
    const std::size_t several = text.find("\" \"");
    if (several == std::string::npos)
        return text;
    std::string first = text.substr(0, several);
    if (!first.empty() && first.front() == '"')
        first.erase(0, 1);
    return first;
}

// --- The preview work ---

namespace {

// The picture's progress events, throttled, as (stage, percent); the loader stops when the
// dialog terminates the work.
struct PreviewProgress {
    // Both are held by reference and the handler captures this, so this object must outlive each
    // picture's callbacks; CreatePreview clears the handler before returning.
    const std::atomic<bool>& terminated;
    const std::function<void(int, int)>& post;
    int stage = 1;
    TPreviewProgressThrottle throttle = {};

    void attach(TPixelGraphic& picture) {
        picture.OnProgress = [this](void*, int done, bool& abort, int total) {
            if (const auto percent = throttle.report(done, total, tickMs()); percent && post)
                post(stage, *percent);
            // abort follows the flag at each event, so loading or resampling stops soon after the
            // dialog asks.
            abort = terminated.load();
        };
    }
    // A new picture of the next stage, resampled from the previous one.
    std::unique_ptr<TPixelGraphic> next(TPixelGraphic& from,
                                        const std::function<void(TPixelGraphic&)>& prepare) {
        ++stage;
        auto to = std::make_unique<TPixelGraphic>();
        // The handler is attached before the resample, so the resample's events report under the
        // new stage.
        attach(*to);
        prepare(*to);
        to->ResampleFrom(from);
        return to;
    }
};

} // namespace

std::unique_ptr<TPixelGraphic> CreatePreview(const TPreviewRequest& request,
                                             const std::atomic<bool>& terminated,
                                             const std::function<void(int, int)>& progress,
                                             std::unique_ptr<TPixelGraphic> loaded) {
    try {
        PreviewProgress report{terminated, progress};
        report.throttle.reset(tickMs());
        auto picture = std::move(loaded);
        // A picture passed in skips the file check and the load; a path that is not a regular file
        // gives no preview.
        if (!picture) {
            if (!QFileInfo(QString::fromStdString(request.fileName)).isFile())
                return nullptr;
            picture = std::make_unique<TPixelGraphic>();
            report.attach(*picture);
            picture->SetWarningMode(0);
            picture->SetFastDecode(true);
            picture->LoadFromFile(request.fileName);
        }
        if (terminated || picture->GetEmpty())
            return nullptr;

        const QSize size(picture->GetWidth(), picture->GetHeight());
        const QSize fit = PreviewFitSize(size, request.box);
        if (fit != size) {
            picture = report.next(*picture, [&](TPixelGraphic& to) {
                to.SetStretchMode(request.stretchMode);
                to.SetSize(fit.width(), fit.height(), bc24);
            });
        }
        const TPreviewDepth depth = PreviewDepth(request.screenBits, picture->GetBitCount(),
                                                 request.palette24, request.palette8);
        if (!terminated && depth.conversion != TPreviewConversion::None) {
            // source refers to the old picture, which picture keeps until next returns, so the
            // lambda, which runs inside next, still reads valid data.
            const TPixelGraphic& source = *picture;
            picture = report.next(*picture, [&](TPixelGraphic& to) {
                to.SetSize(source.GetWidth(), source.GetHeight(),
                           depth.conversion == TPreviewConversion::Sys16 ? bc4 : bc8);
                switch (depth.conversion) {
                case TPreviewConversion::Octree252:
                    to.QuantizeFrom(source, 252, true);
                    break;
                case TPreviewConversion::SourcePalette:
                    to.CopyPaletteFrom(source);
                    break;
                default:
                    to.SetPaletteIdent(depth.ident);
                    break;
                }
            });
        }
        if (terminated)
            return nullptr;
        // The handler points at report, which ends with this call.
        picture->OnProgress = nullptr;
        return picture;
    } catch (...) {
        // A file that fails to load or convert gives an empty preview.
        return nullptr;
    }
}

} // namespace imaging
