/*
 * Scales or copies a rectangle of one TPixelGraphic into another. ResampleRect picks a method per
 * axis from the stretch mode and builds one Tap record per clipped destination column up front,
 * and one per destination row as it goes. It sums weighted blue, green, red bytes from SourceRows
 * and divides each total by the axis divisor. Equal sizes go to CopyRectFrom, which uses memcpy
 * when both images are 24-bit. 24-bit targets get bytes directly; paletted targets get colours
 * through TPGDitherer, whose serpentine row order both loops keep, or through SetPixelColor.
 */
#include "imaging/resample.h"

#include "imaging/messages.h"
#include "imaging/progressscope.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace imaging {

// Filled during static initialization, so clampByte works with no call to BuildClampTable; entry
// 600 holds 90 and entry 1020 holds 255.
std::array<int, 1021> PGClampTable = [] {
    std::array<int, 1021> t{};
    for (int k = 0; k < 1021; ++k)
        t[static_cast<std::size_t>(k)] = PGMax(0, PGMin(255, k - clampTableOffset));
    return t;
}();

void BuildClampTable() {
    for (int k = 0; k < 1021; ++k)
        PGClampTable[static_cast<std::size_t>(k)] = PGMax(0, PGMin(255, k - clampTableOffset));
}

namespace {

// v is limited to -510..510 first so the index stays within the 1021 entries: v = -700 reads entry
// 0 and gives 0, v = 300 reads entry 810 and gives 255.
inline int clampByte(int v) {
    return PGClampTable[static_cast<std::size_t>(PGMax(-510, PGMin(510, v)) + clampTableOffset)];
}

// --- Ditherer helpers ---

// The stored error (16 times the diffused error) back to an error, rounded half away from 0.
inline int storedError(std::int32_t v) {
    // v = 40 gives 48 / 16 = 3, v = -40 gives -3 and v = 7 gives 0; the clamp keeps error + 255 a
    // valid index into the 511-entry limit table.
    const int e = v >= 0 ? (v + 8) / 16 : -((-v + 8) / 16);
    return PGMax(-255, PGMin(255, e));
}

// --- Resampling records ---

// How one destination column (or row) is made from source columns (or rows).
struct Tap {
    std::int64_t first = 0; // absolute source column
    std::int64_t last = 0;
    std::int64_t firstWeight = 0;
    std::int64_t lastWeight = 0;
    std::int64_t middleWeight = 0;
    int kind = 0; // 0: first only; 1: first and last; 2: first, middles and last
    // Set only when both ends lie inside the source image; ResampleRect skips an invalid record,
    // leaving those destination pixels as they were.
    bool valid = false;
};

// divisor equals the sum of one record's weights, so dividing a weighted total by it brings the
// value back to 0..255.
struct Axis {
    std::int64_t divisor = 1;
    std::vector<Tap> taps; // by destination offset from the first destination index done
};

enum class Method { Nearest, Copy, TwoTap, Area };

// smFast always samples the nearest pixel. Other modes copy equal sizes straight across; smMedium
// uses two taps to shrink and area weighting to enlarge, and any other mode does the reverse.
Method methodFor(TStretchMode mode, std::int64_t srcSize, std::int64_t destSize) {
    if (mode == smFast)
        return Method::Nearest;
    if (srcSize == destSize)
        return Method::Copy;
    const bool shrinking = destSize < srcSize;
    if (mode == smMedium)
        return shrinking ? Method::TwoTap : Method::Area;
    return shrinking ? Method::Area : Method::TwoTap;
}

// The record of destination offset k of W source and w destination pixels starting at origin;
// limit is the source image's size in this direction.
Tap makeTap(Method method, std::int64_t origin, std::int64_t W, std::int64_t w, std::int64_t k,
            std::int64_t limit) {
    Tap t;
    switch (method) {
    case Method::Nearest:
        t.first = t.last = origin + (W * k) / w;
        t.firstWeight = 1;
        break;
    case Method::Copy:
        t.first = t.last = origin + k;
        t.firstWeight = 1;
        break;
    case Method::TwoTap: {
        // X is the centre of destination pixel k in source units times 2w, which keeps it
        // integral. The two nearest source centres get weights that fall with distance and add to
        // 2w. With W = 3, w = 2, k = 0: X = 3, offsets 0 and 1, weights 3 and 1.
        const std::int64_t X = W * (2 * k + 1);
        const std::int64_t firstOff = (X - w) / (2 * w);
        const std::int64_t lastOff = (X + w) / (2 * w);
        t.first = origin + firstOff;
        t.last = origin + lastOff;
        t.firstWeight = 2 * w - std::llabs(X - w * (2 * firstOff + 1));
        t.lastWeight = 2 * w - std::llabs(w * (2 * lastOff + 1) - X);
        t.kind = 1;
        // A centre that lands on a source centre, or two equal offsets, puts the whole 2w on first
        // alone.
        if (w * (2 * firstOff + 1) == X || firstOff == lastOff) {
            t.kind = 0;
            t.firstWeight = 2 * w;
        }
        // Enlarging: a pair with one column past the edge takes the edge column for both.
        if (w > W) {
            // W = 2, w = 4, origin 0, limit 2, k = 3 gives columns 1 and 2 with weights 6 and 2.
            // Column 2 is past the source image, so both read column 1, still adding to 8.
            const bool firstIn = t.first >= 0 && t.first < limit;
            const bool lastIn = t.last >= 0 && t.last < limit;
            if (firstIn != lastIn) {
                t.first = std::max<std::int64_t>(0, std::min(t.first, limit - 1));
                t.last = std::max<std::int64_t>(0, std::min(t.last, limit - 1));
            }
        }
        break;
    }
    case Method::Area: {
        // Pixel k covers the source span from W*k to W*(k+1) in units of 1/w, and each column is
        // weighted by its overlap, w when fully covered. With W = 5, w = 2, k = 0: columns 0, 1, 2
        // with weights 2, 2, 1, adding to W. With k = 1: columns 2, 3, 4 with weights 1, 2, 2.
        const std::int64_t firstOff = (W * k) / w;
        std::int64_t lastOff = (W * (k + 1)) / w;
        // An end lying exactly on a column boundary would add a column of weight 0, so last steps
        // back one.
        if ((W * (k + 1)) % w == 0)
            --lastOff;
        t.first = origin + firstOff;
        t.last = origin + lastOff;
        t.firstWeight = w * (firstOff + 1) - W * k;
        t.lastWeight = W * (k + 1) - w * lastOff;
        t.middleWeight = w;
        t.kind = lastOff - firstOff < 2 ? 1 : 2;
        if (firstOff == lastOff) {
            t.kind = 0;
            t.firstWeight = W;
        }
        break;
    }
    }
    t.valid = t.first >= 0 && t.first < limit && t.last >= 0 && t.last < limit;
    return t;
}

// Each divisor is the sum of the weights makeTap gives: 2w for two taps, W for area, and 1 for
// nearest and copy.
std::int64_t divisorFor(Method method, std::int64_t W, std::int64_t w) {
    switch (method) {
    case Method::TwoTap:
        return 2 * w;
    case Method::Area:
        return W;
    default:
        return 1;
    }
}

// Calls fn(sourceIndex, weight) for every source index the record takes part with.
template <class Fn> inline void forEachTap(const Tap& t, Fn&& fn) {
    fn(t.first, t.firstWeight);
    if (t.kind == 0)
        return;
    if (t.kind == 2)
        for (std::int64_t i = t.first + 1; i < t.last; ++i)
            fn(i, t.middleWeight);
    fn(t.last, t.lastWeight);
}

// Source rows as blue, green, red bytes: 24-bit rows are used in place, paletted rows decoded
// through the colour table (indices past the palette read as its entry 0) and kept while they
// are needed again.
class SourceRows {
public:
    // 24-bit sources need nothing here. Paletted ones copy up to 256 colour-table entries into
    // lut_ and give each slot width * 3 bytes.
    explicit SourceRows(const TPixelGraphic& source) : source_(source) {
        if (source.GetBitCount() != bc24) {
            const auto table = source.GetColorTable();
            for (std::size_t i = 0; i < table.size() && i < 256; ++i)
                lut_[i] = table[i];
            for (auto& slot : slots_)
                slot.bytes.resize(static_cast<std::size_t>(source.GetWidth()) * 3);
        }
    }

    // Every depth comes back as blue, green, red, three bytes per pixel. A paletted row still held
    // in either slot is returned without decoding. Otherwise the slots are overwritten in turn, so
    // a returned pointer keeps its row until two more rows are decoded.
    const std::uint8_t* row(int y) {
        const std::uint8_t* raw = source_.GetScanLine(y);
        if (source_.GetBitCount() == bc24)
            return raw;
        for (auto& slot : slots_)
            if (slot.y == y)
                return slot.bytes.data();
        Slot& slot = slots_[next_];
        next_ = (next_ + 1) % slots_.size();
        slot.y = y;
        decode(raw, slot.bytes.data());
        return slot.bytes.data();
    }

private:
    struct Slot {
        int y = -1;
        std::vector<std::uint8_t> bytes;
    };

    void decode(const std::uint8_t* raw, std::uint8_t* out) const {
        const int width = source_.GetWidth();
        const TPGBitCount bc = source_.GetBitCount();
        for (int x = 0; x < width; ++x) {
            unsigned index;
            // 4-bit rows hold the even column in the high nibble, so x = 3 reads the low nibble of
            // byte 1; 1-bit rows hold column 0 in the top bit of each byte.
            if (bc == bc8)
                index = raw[x];
            else if (bc == bc4)
                index = (raw[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
            else
                index = (raw[x >> 3] >> (7 - (x & 7))) & 1;
            const RgbQuad& q = lut_[index];
            out[3 * x] = q.blue;
            out[3 * x + 1] = q.green;
            out[3 * x + 2] = q.red;
        }
    }

    const TPixelGraphic& source_;
    std::array<RgbQuad, 256> lut_{};
    std::array<Slot, 2> slots_;
    std::size_t next_ = 0;
};

// Fires the target's Changed however the operation ends; made before the operation's
// ProgressScope, so that it fires after the progress ends.
class ChangedOnExit {
public:
    explicit ChangedOnExit(TPixelGraphic& target) : target_(target) {}
    ~ChangedOnExit() { target_.Changed(); }
    ChangedOnExit(const ChangedOnExit&) = delete;
    ChangedOnExit& operator=(const ChangedOnExit&) = delete;

private:
    TPixelGraphic& target_;
};

// The ditherer when the target is paletted and dithers.
std::unique_ptr<TPGDitherer> makeDitherer(TPixelGraphic& target) {
    if (target.GetBitCount() != bc24 && target.DitherOptions().dither)
        return std::make_unique<TPGDitherer>(target);
    return nullptr;
}

// Writes one colour to a paletted target, dithered or matched.
inline void putPaletted(TPixelGraphic& target, const std::unique_ptr<TPGDitherer>& ditherer, int x,
                        int y, int blue, int green, int red) {
    if (ditherer)
        ditherer->DitherPixel(x, y, blue, green, red);
    else
        target.SetPixelColor(x, y, rgb(red, green, blue));
}

} // namespace

// --- Ditherer ---

void TPGDitherer::chooseLimit(const TPixelGraphic& target, int& limit, bool& knee) {
    // Manual options give both values as set. Otherwise the knee is on and the palette ident picks
    // the limit, 32 for any ident not listed.
    const TPGDitherOptions& options = target.DitherOptions();
    if (!options.autoErrorLimit) {
        limit = options.manualErrorLimit;
        knee = options.softKnee;
        return;
    }
    knee = true;
    switch (target.GetPaletteIdent()) {
    case pBlackWhite:
        limit = 255;
        break;
    case pSysGray4:
    case pSys16:
    case pGray4:
        limit = 128;
        break;
    case pGray236:
        limit = 3;
        break;
    case pGray256:
        limit = 2;
        break;
    case pSpecial125:
    case pSpecial252:
        limit = 104;
        break;
    case pSpecial216:
        limit = 86;
        break;
    case pOptimized252Sys16:
    case pSource:
        // Limit 0 makes every entry of the built table 0, so no error reaches neighbours.
        limit = 0;
        break;
    default:
        limit = 32;
        break;
    }
}

std::array<int, 511> TPGDitherer::buildErrorLimits(int limit, bool knee) {
    // e maps an error's size to the size passed on: unchanged below the limit, the limit itself
    // from there on, and with the knee a half-slope blend between limit/2 and 3*limit/2. For limit
    // 32: e[10] = 10, e[32] = 24, e[48] = 32, e[100] = 32.
    std::array<int, 256> e{};
    for (int i = 0; i < 256; ++i)
        e[static_cast<std::size_t>(i)] = i;
    if (limit != 255)
        for (int i = PGMax(limit, 0); i < 256; ++i)
            e[static_cast<std::size_t>(i)] = limit;
    if (knee)
        for (int i = limit / 2; i <= (3 * limit) / 2 && i < 255; ++i)
            if (i >= 0)
                e[static_cast<std::size_t>(i)] = i / 2 + limit / 4;
    std::array<int, 511> table{};
    for (int i = 0; i < 256; ++i) {
        table[static_cast<std::size_t>(255 + i)] = e[static_cast<std::size_t>(i)];
        table[static_cast<std::size_t>(255 - i)] = -e[static_cast<std::size_t>(i)];
    }
    return table;
}

TPGDitherer::TPGDitherer(TPixelGraphic& target) : target_(target), width_(target.GetWidth()) {
    // Three ints per column plus six for the guard columns; () zeroes both rows.
    const std::size_t rowLength = static_cast<std::size_t>(width_) * 3 + 6;
    rows_.reset(new std::int32_t[2 * rowLength]());
    current_ = rows_.get();
    below_ = rows_.get() + rowLength;
    gray_ = true;
    // The palette counts as gray only if every colour has equal red, green and blue, which an
    // empty palette also satisfies.
    for (ColorRef c : target.GetPaletteColors())
        if (redOf(c) != greenOf(c) || greenOf(c) != blueOf(c))
            gray_ = false;
    int limitValue = 32;
    bool knee = true;
    chooseLimit(target, limitValue, knee);
    limits_ = buildErrorLimits(limitValue, knee);
}

void TPGDitherer::SwapDitherRows() {
    // The row gathering errors for the next line becomes current, and the finished row is cleared
    // for the line after. Callers do this before each row they write.
    std::swap(current_, below_);
    std::memset(below_, 0, (static_cast<std::size_t>(width_) * 3 + 6) * sizeof(std::int32_t));
}

void TPGDitherer::DitherPixel(int x, int y, int blue, int green, int red) {
    if (x < 0 || x >= width_)
        return;
    // Column x sits at slot x + 1: one guard column at each end.
    const std::size_t at = static_cast<std::size_t>(x + 1) * 3;
    // Even rows run left to right, so ahead is column x + 1; odd rows reverse, matching the
    // callers' serpentine order. The guard columns catch spreads from the first and last columns.
    const std::size_t ahead = (y & 1) ? at - 3 : at + 3;
    const std::size_t behind = (y & 1) ? at + 3 : at - 3;
    const int count = target_.GetPaletteCount();
    if (count == 0) // nothing to match against; SetPixelColor raises as it should
        return target_.SetPixelColor(x, y, rgb(red, green, blue));

    // Errors are stored sixteen times over, so weights 7, 1, 3 and 5 are Floyd-Steinberg
    // sixteenths that storedError divides back out.
    auto spread = [&](std::size_t component, int err) {
        current_[ahead + component] += 7 * err;
        below_[ahead + component] += err;
        below_[behind + component] += 3 * err;
        below_[at + component] += 5 * err;
    };

    if (gray_) {
        // Gray palettes match one gray level, whose error lives in the green slot only.
        const int g = clampByte(GetGrayValue(rgb(red, green, blue), target_.GetWeightedGray()) / 3 +
                                limit(storedError(current_[at + 1])));
        const std::uint32_t index = target_.GetNearestIndex(rgb(g, g, g));
        target_.SetPixelIndex(x, y, index);
        // An index past the palette counts as an exact match and passes on no error.
        const int chosen = static_cast<int>(index) < count
                               ? greenOf(target_.GetPaletteColor(static_cast<int>(index)))
                               : g;
        spread(1, g - chosen);
        return;
    }
    // Each channel adds its limited stored error: a stored 160 becomes 10, which limit 32 leaves
    // at 10, so red 100 is matched as 110.
    const int r = clampByte(red + limit(storedError(current_[at])));
    const int g = clampByte(green + limit(storedError(current_[at + 1])));
    const int b = clampByte(blue + limit(storedError(current_[at + 2])));
    const std::uint32_t index = target_.GetNearestIndex(rgb(r, g, b));
    target_.SetPixelIndex(x, y, index);
    const ColorRef chosen = static_cast<int>(index) < count
                                ? target_.GetPaletteColor(static_cast<int>(index))
                                : rgb(r, g, b);
    spread(0, r - redOf(chosen));
    spread(1, g - greenOf(chosen));
    spread(2, b - blueOf(chosen));
}

// --- Resampling ---

void TPixelGraphic::ResampleFrom(const TPixelGraphic& source) {
    ResampleRect(0, 0, GetWidth(), GetHeight(), 0, 0, source.GetWidth(), source.GetHeight(),
                 source);
}

void TPixelGraphic::ResampleRect(int destX, int destY, int destWidth, int destHeight, int srcX,
                                 int srcY, int srcWidth, int srcHeight,
                                 const TPixelGraphic& source) {
    if (srcWidth == destWidth && srcHeight == destHeight)
        return CopyRectFrom(destX, destY, destWidth, destHeight, srcX, srcY, source);
    if (&source == this) {
        // Reading rows that are already rewritten would smear the image.
        TPixelGraphic copy;
        copy.Assign(this);
        return ResampleRect(destX, destY, destWidth, destHeight, srcX, srcY, srcWidth, srcHeight,
                            copy);
    }
    FlushIfTouched();
    source.FlushIfTouched();
    if (GetWidth() < 1 || GetHeight() < 1 || GetEmpty() || source.GetWidth() < 1 ||
        source.GetHeight() < 1 || source.GetEmpty())
        return;
    // An empty rectangle on either side has nothing to scale (and nothing to divide by).
    if (srcWidth < 1 || srcHeight < 1 || destWidth < 1 || destHeight < 1)
        return;

    // Columns and rows are clipped to the target: destX = -3, destWidth = 10 on a 5-wide target
    // gives columns 0..4. Offsets stay x - destX, so clipping does not shift the mapping.
    const std::int64_t col0 = std::max<std::int64_t>(destX, 0);
    const std::int64_t col1 =
        std::min<std::int64_t>(std::int64_t{destX} + destWidth - 1, GetWidth() - 1);
    const std::int64_t row0 = std::max<std::int64_t>(destY, 0);
    const std::int64_t row1 =
        std::min<std::int64_t>(std::int64_t{destY} + destHeight - 1, GetHeight() - 1);
    if (col0 > col1 || row0 > row1)
        return;

    const TStretchMode mode = GetStretchMode();
    const Method hMethod = methodFor(mode, srcWidth, destWidth);
    const Method vMethod = methodFor(mode, srcHeight, destHeight);
    Axis h;
    h.divisor = divisorFor(hMethod, srcWidth, destWidth);
    h.taps.reserve(static_cast<std::size_t>(col1 - col0 + 1));
    for (std::int64_t x = col0; x <= col1; ++x)
        h.taps.push_back(makeTap(hMethod, srcX, srcWidth, destWidth, x - destX, source.GetWidth()));
    const std::int64_t vDivisor = divisorFor(vMethod, srcHeight, destHeight);

    const std::unique_ptr<TPGDitherer> ditherer = makeDitherer(*this);
    const ChangedOnExit changed(*this);
    const ProgressScope progress(*this, this);
    SourceRows rows(source);
    const std::size_t columns = static_cast<std::size_t>(col1 - col0 + 1);
    // Per destination column: the totals of red, green and blue.
    std::vector<std::int64_t> totals(columns * 3);
    const bool trueColor = GetBitCount() == bc24;
    const int progressTotal = static_cast<int>(row1 - row0);

    for (std::int64_t y = row0; y <= row1; ++y) {
        if (ditherer)
            ditherer->SwapDitherRows();
        const Tap vTap =
            makeTap(vMethod, srcY, srcHeight, destHeight, y - destY, source.GetHeight());
        if (vTap.valid) {
            std::fill(totals.begin(), totals.end(), 0);
            forEachTap(vTap, [&](std::int64_t sy, std::int64_t v) {
                const std::uint8_t* src = rows.row(static_cast<int>(sy));
                for (std::size_t c = 0; c < columns; ++c) {
                    const Tap& t = h.taps[c];
                    if (!t.valid)
                        continue;
                    std::int64_t r = 0, g = 0, b = 0;
                    forEachTap(t, [&](std::int64_t sx, std::int64_t weight) {
                        const std::uint8_t* p = src + 3 * sx;
                        b += p[0] * weight;
                        g += p[1] * weight;
                        r += p[2] * weight;
                    });
                    // The horizontal sum is divided and truncated first, then weighted by the row:
                    // weights 3 and 1 on 200 and 100 give (600 + 100) / 4 = 175.
                    totals[3 * c] += r / h.divisor * v;
                    totals[3 * c + 1] += g / h.divisor * v;
                    totals[3 * c + 2] += b / h.divisor * v;
                }
            });
            const int iy = static_cast<int>(y);
            std::uint8_t* out = GetScanLine(iy);
            // The alternating direction matches the ditherer's row parity.
            const bool leftToRight = (y & 1) == 0;
            for (std::size_t i = 0; i < columns; ++i) {
                const std::size_t c = leftToRight ? i : columns - 1 - i;
                if (!h.taps[c].valid)
                    continue;
                const int r = static_cast<int>(totals[3 * c] / vDivisor);
                const int g = static_cast<int>(totals[3 * c + 1] / vDivisor);
                const int b = static_cast<int>(totals[3 * c + 2] / vDivisor);
                const int x = static_cast<int>(col0 + static_cast<std::int64_t>(c));
                if (trueColor) {
                    std::uint8_t* p = out + 3 * static_cast<std::size_t>(x);
                    p[0] = static_cast<std::uint8_t>(b);
                    p[1] = static_cast<std::uint8_t>(g);
                    p[2] = static_cast<std::uint8_t>(r);
                } else {
                    putPaletted(*this, ditherer, x, iy, b, g, r);
                }
            }
        }
        // A true result ends the loop, leaving later rows as they were.
        if (progress.step(static_cast<int>(y - row0), progressTotal))
            break;
    }
}

void TPixelGraphic::CopyRectFrom(int destX, int destY, int width, int height, int srcX, int srcY,
                                 const TPixelGraphic& source) {
    if (&source == this) {
        TPixelGraphic copy;
        copy.Assign(this);
        return CopyRectFrom(destX, destY, width, height, srcX, srcY, copy);
    }
    FlushIfTouched();
    source.FlushIfTouched();
    if (GetWidth() <= 0 || GetHeight() <= 0 || GetEmpty() || source.GetWidth() <= 0 ||
        source.GetHeight() <= 0 || source.GetEmpty())
        return;

    const std::int64_t shiftX = std::int64_t{srcX} - destX;
    const std::int64_t shiftY = std::int64_t{srcY} - destY;
    // x0 and x1 keep both the destination column and its source column x + shiftX inside their
    // images. destX = 2, srcX = 0, width 10, an 8-wide target and a 5-wide source give shiftX = -2
    // and columns 2..6, copying source 0..4.
    const std::int64_t x0 = std::max<std::int64_t>({destX, 0, -shiftX});
    const std::int64_t x1 = std::min<std::int64_t>(
        {std::int64_t{destX} + width - 1, GetWidth() - 1, source.GetWidth() - 1 - shiftX});
    if (width <= 0 || x0 > x1) {
        Changed();
        return;
    }
    const std::int64_t row0 = std::max<std::int64_t>(destY, 0);
    const std::int64_t row1 =
        std::min<std::int64_t>(std::int64_t{destY} + height - 1, GetHeight() - 1);

    const std::unique_ptr<TPGDitherer> ditherer = makeDitherer(*this);
    const ChangedOnExit changed(*this);
    const ProgressScope progress(*this, this);
    SourceRows rows(source);
    const bool trueColor = GetBitCount() == bc24;
    const bool blockCopy = trueColor && source.GetBitCount() == bc24;
    const int progressTotal = static_cast<int>(row1 - row0);

    for (std::int64_t y = row0; y <= row1; ++y) {
        const std::int64_t sy = y + shiftY;
        if (sy < 0 || sy >= source.GetHeight())
            continue;
        const int iy = static_cast<int>(y);
        const std::uint8_t* src = rows.row(static_cast<int>(sy));
        std::uint8_t* out = GetScanLine(iy);
        // Two 24-bit images share one byte layout, so each span copies at once.
        if (blockCopy) {
            std::memcpy(out + 3 * x0, src + 3 * (x0 + shiftX),
                        static_cast<std::size_t>(x1 - x0 + 1) * 3);
            continue;
        }
        // Only rows written pixel by pixel advance the ditherer.
        if (ditherer)
            ditherer->SwapDitherRows();
        const bool leftToRight = (y & 1) == 0;
        for (std::int64_t i = x0; i <= x1; ++i) {
            const std::int64_t x = leftToRight ? i : x0 + x1 - i;
            const std::uint8_t* p = src + 3 * (x + shiftX);
            if (trueColor) {
                std::uint8_t* q = out + 3 * x;
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
            } else {
                putPaletted(*this, ditherer, static_cast<int>(x), iy, p[0], p[1], p[2]);
            }
        }
        if (progress.step(static_cast<int>(y - row0), progressTotal))
            break;
    }
}

} // namespace imaging
