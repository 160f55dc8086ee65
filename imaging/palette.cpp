// Standard palettes, their recognition, and nearest-colour matching for every palette kind.

#include "imaging/palette.h"
#include "imaging/messages.h"
#include "imaging/pixelgraphic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace imaging {

namespace {

// Palette order matters: nearestSys16 returns positions in this array.
constexpr std::array<ColorRef, 16> sys16 = {
    rgb(0, 0, 0),       rgb(128, 0, 0),   rgb(0, 128, 0),   rgb(128, 128, 0),
    rgb(0, 0, 128),     rgb(128, 0, 128), rgb(0, 128, 128), rgb(192, 192, 192),
    rgb(128, 128, 128), rgb(255, 0, 0),   rgb(0, 255, 0),   rgb(255, 255, 0),
    rgb(0, 0, 255),     rgb(255, 0, 255), rgb(0, 255, 255), rgb(255, 255, 255),
};

constexpr ColorRef gray(int level) {
    return rgb(level, level, level);
}

// Evenly spaced levels from 0 to 255, so count must be at least 2; count 4 gives 0, 85, 170, 255.
std::vector<ColorRef> grayRamp(int count) {
    std::vector<ColorRef> ramp;
    for (int i = 0; i < count; ++i)
        ramp.push_back(gray(i * 255 / (count - 1)));
    return ramp;
}

// 236 levels rounded rather than truncated, so the spacing of 255 / 235 does not drift low.
std::vector<ColorRef> gray236() {
    std::vector<ColorRef> ramp;
    for (int i = 0; i < 236; ++i)
        ramp.push_back(gray(static_cast<int>(std::lround(255.0 * i / 235.0))));
    return ramp;
}

// Red is the outer loop, so entry r·levels² + g·levels + b has those level numbers. The division
// rounds up: for 5 levels (d = 4) the values are 0, 64, 128, 192, 255.
std::vector<ColorRef> cube(int levels) {
    const int d = levels - 1;
    std::vector<ColorRef> colors;
    for (int r = 0; r < levels; ++r)
        for (int g = 0; g < levels; ++g)
            for (int b = 0; b < levels; ++b)
                colors.push_back(
                    rgb((r * 255 + d - 1) / d, (g * 255 + d - 1) / d, (b * 255 + d - 1) / d));
    return colors;
}

bool contains(const std::vector<ColorRef>& colors, ColorRef c) {
    return std::find(colors.begin(), colors.end(), c) != colors.end();
}

// 16 system colours, the rest of the 5-level cube, four grays, then 123 light and middle
// tints of the levels 96 to 255: six fixed first, four fixed last, and between them the
// lightest of the remaining tints (ties in ascending red, green, blue).
std::vector<ColorRef> special252() {
    // Every system colour has components in 0, 128, 192 or 255, all levels of cube(5), so the cube
    // step adds its other 109 colours and leaves 125 entries.
    std::vector<ColorRef> colors(sys16.begin(), sys16.end());
    for (ColorRef c : cube(5))
        if (!contains(colors, c))
            colors.push_back(c);
    for (int level : {32, 96, 160, 224})
        colors.push_back(gray(level));
    const std::vector<ColorRef> first = {rgb(255, 224, 255), rgb(224, 224, 255),
                                         rgb(224, 255, 255), rgb(224, 255, 224),
                                         rgb(255, 255, 224), rgb(255, 224, 224)};
    const std::vector<ColorRef> last = {rgb(192, 160, 128), rgb(224, 96, 128), rgb(224, 96, 160),
                                        rgb(224, 96, 192)};
    std::vector<ColorRef> tints;
    const int levels[] = {96, 128, 160, 192, 224, 255};
    for (int r : levels)
        for (int g : levels)
            for (int b : levels) {
                const ColorRef c = rgb(r, g, b);
                // Grays are skipped because the palette's grays come only from the system colours,
                // the cube and the four added levels.
                if (r == g && g == b)
                    continue;
                if (!contains(colors, c) && !contains(first, c) && !contains(last, c))
                    tints.push_back(c);
            }
    // Stable, so tints of equal brightness keep the red, green, blue loop order.
    std::stable_sort(tints.begin(), tints.end(), [](ColorRef a, ColorRef b) {
        return GetGrayValue(a, false) > GetGrayValue(b, false);
    });
    colors.insert(colors.end(), first.begin(), first.end());
    // After the 125 cube colours, 4 grays and 6 first tints there are 135 entries, so 252 - 135 -
    // 4 = 113 of the sorted tints fit before the last four.
    const std::size_t middle = 252 - colors.size() - last.size();
    colors.insert(colors.end(), tints.begin(), tints.begin() + static_cast<std::ptrdiff_t>(middle));
    colors.insert(colors.end(), last.begin(), last.end());
    return colors;
}

// Every standard palette, built in a single pass; standardPalette hands out spans into these
// vectors.
struct StandardPalettes {
    std::vector<ColorRef> blackWhite = {gray(0), gray(255)};
    std::vector<ColorRef> sysGray4 = {gray(0), gray(128), gray(192), gray(255)};
    std::vector<ColorRef> sys16Colors{sys16.begin(), sys16.end()};
    std::vector<ColorRef> gray4 = grayRamp(4);
    std::vector<ColorRef> gray16 = grayRamp(16);
    std::vector<ColorRef> gray236Colors = gray236();
    std::vector<ColorRef> gray256 = grayRamp(256);
    std::vector<ColorRef> special125 = cube(5);
    std::vector<ColorRef> special216 = cube(6);
    std::vector<ColorRef> special252Colors = special252();
};

// A function-local static is built on first use, and C++ makes that initialization thread-safe;
// the spans stay valid for the rest of the program.
const StandardPalettes& standards() {
    static const StandardPalettes palettes;
    return palettes;
}

// At most 3 · 255² = 195075, well inside int.
int squaredDistance(ColorRef a, ColorRef b) {
    const int dr = redOf(a) - redOf(b);
    const int dg = greenOf(a) - greenOf(b);
    const int db = blueOf(a) - blueOf(b);
    return dr * dr + dg * dg + db * db;
}

// Candidates of the 16 system colours per cell (red, green, blue each div 64), tried in order.
struct Sys16Cell {
    std::uint8_t count;
    std::uint8_t entries[3];
};
constexpr Sys16Cell sys16Candidates[4][4][4] = {
    {{{1, {0}}, {1, {4}}, {1, {4}}, {1, {12}}},
     {{1, {2}}, {1, {6}}, {1, {6}}, {2, {6, 12}}},
     {{1, {2}}, {1, {6}}, {1, {6}}, {2, {6, 14}}},
     {{1, {10}}, {2, {6, 10}}, {2, {6, 14}}, {1, {14}}}},
    {{{1, {1}}, {1, {5}}, {1, {5}}, {2, {5, 12}}},
     {{1, {3}}, {1, {8}}, {1, {8}}, {2, {8, 12}}},
     {{1, {3}}, {1, {8}}, {1, {8}}, {3, {7, 8, 14}}},
     {{2, {3, 10}}, {2, {8, 10}}, {3, {7, 8, 14}}, {2, {7, 14}}}},
    {{{1, {1}}, {1, {5}}, {1, {5}}, {2, {5, 13}}},
     {{1, {3}}, {1, {8}}, {1, {8}}, {3, {7, 8, 13}}},
     {{1, {3}}, {1, {8}}, {2, {7, 8}}, {1, {7}}},
     {{2, {3, 11}}, {3, {7, 8, 11}}, {1, {7}}, {1, {7}}}},
    {{{1, {9}}, {2, {5, 9}}, {2, {5, 13}}, {1, {13}}},
     {{2, {3, 9}}, {2, {8, 9}}, {3, {7, 8, 13}}, {2, {7, 13}}},
     {{2, {3, 11}}, {3, {7, 8, 11}}, {1, {7}}, {1, {7}}},
     {{1, {11}}, {2, {7, 11}}, {1, {7}}, {2, {7, 15}}}},
};

// The cell index is each channel div 64 (0 to 3). Only the cell's candidates are measured, and
// strict < keeps the earlier candidate on a tie.
std::uint32_t nearestSys16(ColorRef c) {
    const Sys16Cell& cell = sys16Candidates[redOf(c) / 64][greenOf(c) / 64][blueOf(c) / 64];
    int best = cell.entries[0];
    int bestDistance = squaredDistance(c, sys16[static_cast<std::size_t>(best)]);
    for (int i = 1; i < cell.count; ++i) {
        const int d = squaredDistance(c, sys16[cell.entries[i]]);
        if (d < bestDistance) {
            best = cell.entries[i];
            bestDistance = d;
        }
    }
    return static_cast<std::uint32_t>(best);
}

// g is on GetGrayValue's 0 to 765 scale, so each ramp level is tripled before comparing. The table
// is built once, and strict < gives a tie to the lower entry.
std::uint32_t nearestGray236(int g) {
    static const auto table = [] {
        std::array<std::uint8_t, 766> t{};
        const auto& ramp = standards().gray236Colors;
        for (int v = 0; v <= 765; ++v) {
            int best = 0;
            int bestDistance = std::numeric_limits<int>::max();
            for (int i = 0; i < 236; ++i) {
                const int d = std::abs(3 * redOf(ramp[static_cast<std::size_t>(i)]) - v);
                if (d < bestDistance) {
                    best = i;
                    bestDistance = d;
                }
            }
            t[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(best);
        }
        return t;
    }();
    // Both gray scales stay within 0 to 765: the weighted maximum is 3000 · 255 / 1000 = 765.
    return table[static_cast<std::size_t>(g)];
}

std::uint32_t nearestSpecial125(ColorRef c) {
    // Rounds to the nearest cube(5) level (0, 64, 128, 192, 255). 224 is bumped because the top
    // step is 63 wide: 224 is nearer 255 than 192, but (224 + 31) / 64 = 3, while 256 / 64 = 4.
    auto level = [](int x) { return ((x == 224 ? 225 : x) + 31) / 64; };
    return static_cast<std::uint32_t>(25 * level(redOf(c)) + 5 * level(greenOf(c)) +
                                      level(blueOf(c)));
}

std::uint32_t nearestSpecial216(ColorRef c) {
    auto level = [](int x) { return (x + 24) / 51; };
    // The index follows cube's red-outer order: 36 r + 6 g + b.
    return static_cast<std::uint32_t>(36 * level(redOf(c)) + 6 * level(greenOf(c)) +
                                      level(blueOf(c)));
}

// Per cell of the 9 × 9 × 9 grid, the entries that can be nearest to some colour of the
// cell: an entry is kept unless even its nearest point of the cell is farther than some
// other entry's farthest point. The first candidate with the least distance is then the
// exact answer.
struct Special252Grid {
    // Every cell's candidate lists in one array; cell i owns candidates[start[i]] up to but not
    // including candidates[start[i + 1]].
    std::vector<std::uint8_t> candidates;
    // 729 cell starts plus one closing entry, so the last cell has an end as well.
    std::array<std::uint16_t, 730> start{};
};

const Special252Grid& special252Grid() {
    static const Special252Grid grid = [] {
        Special252Grid g;
        const auto& pal = standards().special252Colors;
        // Cell c covers values 32c - 16 to 32c + 15, clipped to 0 to 255, which matches the (x +
        // 16) / 32 index in nearestSpecial252. Cell 0 holds 0 to 15 and cell 8 holds 240 to 255.
        auto low = [](int cell) { return std::max(0, 32 * cell - 16); };
        auto high = [](int cell) { return std::min(255, 32 * cell + 15); };
        auto nearAxis = [](int v, int lo, int hi) {
            const int d = v < lo ? lo - v : (v > hi ? v - hi : 0);
            return d * d;
        };
        auto farAxis = [](int v, int lo, int hi) {
            const int d = std::max(std::abs(v - lo), std::abs(v - hi));
            return d * d;
        };
        for (int cell = 0; cell < 729; ++cell) {
            const int cr = cell / 81, cg = cell / 9 % 9, cb = cell % 9;
            // The smallest, over all entries, of the squared distance to the cell's farthest
            // corner: some entry is at least this close to every colour of the cell.
            int bound = std::numeric_limits<int>::max();
            for (ColorRef c : pal)
                bound = std::min(bound, farAxis(redOf(c), low(cr), high(cr)) +
                                            farAxis(greenOf(c), low(cg), high(cg)) +
                                            farAxis(blueOf(c), low(cb), high(cb)));
            g.start[static_cast<std::size_t>(cell)] =
                static_cast<std::uint16_t>(g.candidates.size());
            for (std::size_t i = 0; i < pal.size(); ++i) {
                const ColorRef c = pal[i];
                const int nearest = nearAxis(redOf(c), low(cr), high(cr)) +
                                    nearAxis(greenOf(c), low(cg), high(cg)) +
                                    nearAxis(blueOf(c), low(cb), high(cb));
                // <= keeps entries that tie with the bound, so the first of several equally near
                // entries is still listed.
                if (nearest <= bound)
                    g.candidates.push_back(static_cast<std::uint8_t>(i));
            }
        }
        g.start[729] = static_cast<std::uint16_t>(g.candidates.size());
        return g;
    }();
    return grid;
}

std::uint32_t nearestSpecial252(ColorRef c) {
    const Special252Grid& grid = special252Grid();
    const auto& pal = standards().special252Colors;
    const int cell = (redOf(c) + 16) / 32 * 81 + (greenOf(c) + 16) / 32 * 9 + (blueOf(c) + 16) / 32;
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (int k = grid.start[static_cast<std::size_t>(cell)];
         k < grid.start[static_cast<std::size_t>(cell) + 1]; ++k) {
        const int i = grid.candidates[static_cast<std::size_t>(k)];
        const int d = squaredDistance(c, pal[static_cast<std::size_t>(i)]);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return static_cast<std::uint32_t>(best);
}

// 5 bits of red, 6 of green and 5 of blue make 65536 keys, the size of cacheMap_. For example
// (255, 255, 255) gives 31 · 2048 + 63 · 32 + 31 = 65535.
constexpr int cacheKey(int r, int g, int b) {
    return (r / 8) * 2048 + (g / 4) * 32 + (b / 8);
}

} // namespace

std::span<const ColorRef> standardPalette(TPaletteIdent ident) {
    const StandardPalettes& s = standards();
    switch (ident) {
    case pBlackWhite:
        return s.blackWhite;
    case pSysGray4:
        return s.sysGray4;
    case pSys16:
        return s.sys16Colors;
    case pGray4:
        return s.gray4;
    case pGray16:
        return s.gray16;
    case pGray236:
        return s.gray236Colors;
    case pGray256:
        return s.gray256;
    case pSpecial125:
        return s.special125;
    case pSpecial216:
        return s.special216;
    case pSpecial252:
        return s.special252Colors;
    default:
        return {};
    }
}

// The checks run in order: exponent 0 gives 1 for any base, even 0 or a negative one. Base 0 gives
// 0 even for a negative exponent. The rest is computed as exp(exponent · ln base).
long double PGPower(long double base, long double exponent) {
    if (exponent == 0)
        return 1;
    if (base == 0)
        return 0;
    if (base == 1)
        return 1;
    if (base < 0)
        throw EPixelGraphic("Invalid Argument");
    return std::exp(exponent * std::log(base));
}

int exactNearestIndex(std::span<const ColorRef> palette, ColorRef c) {
    int best = -1;
    int bestDistance = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int d = squaredDistance(c, palette[i]);
        if (d < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

// --- TPixelGraphic: palette kinds ---

void TPixelGraphic::SetPaletteIdent(TPaletteIdent ident) {
    // Setting the current ident again does nothing, so the memo and cache survive.
    if (ident == ident_)
        return;
    // pUnknown only relabels the current colours. Idents that are neither standard nor named here
    // change no colours and no ident, yet still reach the invalidation below.
    if (ident == pNone || ident == pTrueColor) {
        SetPaletteCount(0);
        ident_ = ident;
    } else if (ident == pUnknown) {
        ident_ = ident;
    } else if (isStandardPalette(ident)) {
        const auto colors = standardPalette(ident);
        SetPaletteCount(static_cast<int>(colors.size()));
        releaseCanvas();
        palette_.assign(colors.begin(), colors.end());
        rebuildColorTable();
        ident_ = ident;
    }
    // Any ident other than the current one drops the memo and the colour cache, so no
    // nearest-index answer from before the change survives.
    lastQueryInvalid_ = true;
    ClearColorCache();
}

void TPixelGraphic::NormalizePalette() {
    // all_of is true for an empty palette, so an empty palette below 24 bits counts as gray.
    const bool allGray = std::all_of(palette_.begin(), palette_.end(), [](ColorRef c) {
        return redOf(c) == greenOf(c) && greenOf(c) == blueOf(c);
    });
    grayPalette_ = bitCount_ != bc24 && allGray;

    static constexpr TPaletteIdent order[] = {pBlackWhite, pGray4,     pSysGray4, pGray16,
                                              pGray236,    pGray256,   pSys16,    pSpecial216,
                                              pSpecial125, pSpecial252};
    TPaletteIdent ident = pUnknown;
    bool matched = false;
    for (TPaletteIdent candidate : order) {
        const auto colors = standardPalette(candidate);
        // The four-iterator std::equal also demands equal length, so a palette that only begins
        // like a standard one does not match.
        if (std::equal(palette_.begin(), palette_.end(), colors.begin(), colors.end())) {
            ident = candidate;
            matched = true;
            break;
        }
    }
    // With no match, an empty palette means direct colour at 24 bits and no palette otherwise; any
    // non-empty palette is pUnknown.
    if (!matched) {
        if (palette_.empty())
            ident = bitCount_ == bc24 ? pTrueColor : pNone;
        else
            ident = pUnknown;
    }
    // The memo is dropped only when the ident actually changes.
    if (ident != ident_) {
        ident_ = ident;
        lastQueryInvalid_ = true;
    }
}

// --- TPixelGraphic: colour matching ---

std::uint32_t TPixelGraphic::GetNearestIndex(ColorRef color) {
    // A one-entry memo: repeating the same colour skips computeNearestIndex until some setter
    // marks the memo invalid.
    if (!lastQueryInvalid_ && color == lastQuery_)
        return lastResult_;
    // The memo changes only once a result exists, so a failed query is asked again.
    const std::uint32_t result = computeNearestIndex(color);
    lastQuery_ = color;
    lastResult_ = result;
    lastQueryInvalid_ = false;
    return result;
}

std::uint32_t TPixelGraphic::computeNearestIndex(ColorRef color) {
    // g is computed for every ident, but only the gray palettes use it, with the weighting chosen
    // by SetWeightedGray.
    const int g = GetGrayValue(color, weightedGray_);
    switch (ident_) {
    case pNone:
        throw EPGNoPalette(GetPGLangStr(2));
    case pTrueColor:
        return color;
    case pBlackWhite:
        // Splits the 0 to 765 scale in the middle: g up to 382 gives black, and g = 383 gives 384
        // / 384 = 1, white.
        return static_cast<std::uint32_t>((g + 1) / 384);
    case pSysGray4:
        return g <= 192 ? 0 : g <= 480 ? 1 : g <= 670 ? 2 : 3;
    case pSys16:
        return nearestSys16(color);
    case pGray4:
        // The levels 0, 85, 170, 255 tripled are 0, 255, 510, 765, so adding half a step and
        // dividing rounds to the nearest level: g = 127 gives 0, g = 128 gives 1.
        return static_cast<std::uint32_t>((g + 127) / 255);
    case pGray16:
        // The 16 gray levels are 17 apart, 51 apart when tripled; + 25 rounds to the nearest.
        return static_cast<std::uint32_t>((g + 25) / 51);
    case pGray236:
        return nearestGray236(g);
    case pGray256:
        // g is three times the mean level; (g + 1) / 3 rounds it, for example g = 764 gives 255.
        return static_cast<std::uint32_t>((g + 1) / 3);
    case pSpecial125:
        return nearestSpecial125(color);
    case pSpecial216:
        return nearestSpecial216(color);
    case pSpecial252:
        return nearestSpecial252(color);
    case pUnknown: {
        if (palette_.empty())
            throw EPGNoPalette(GetPGLangStr(2));
        // The cache stores indices in a byte.
        if (useColorCache_ && palette_.size() <= 256)
            return cachedNearestIndex(color);
        return static_cast<std::uint32_t>(exactNearestIndex(palette_, color));
    }
    case pOptimized252Sys16:
    case pSource:
        return 0;
    }
    return 0;
}

void TPixelGraphic::buildColorCache() {
    // The map holds a palette index for each 5-6-5 key; the 1024 64-bit words hold one "filled"
    // bit per key.
    cacheMap_.reset(new std::uint8_t[65536]());
    cacheBits_.reset(new std::uint64_t[1024]());
    auto mark = [this](int r, int g, int b, std::uint8_t index) {
        const int key = r * 2048 + g * 32 + b;
        std::uint64_t& word = cacheBits_[key >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        if (!(word & bit)) {
            word |= bit;
            cacheMap_[key] = index;
        }
    };
    // Rings of growing radius around each entry's key, all entries per ring before the next ring.
    // Since a key is written only once, a key takes the entry whose cell reaches it at the
    // smallest ring, the lower index on equal rings. Keys beyond ring 4 of every entry stay empty.
    for (int ring = 0; ring <= 4; ++ring) {
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            const ColorRef c = palette_[i];
            const int r0 = redOf(c) / 8, g0 = greenOf(c) / 4, b0 = blueOf(c) / 8;
            for (int dr = -ring; dr <= ring; ++dr) {
                const int r = r0 + dr;
                if (r < 0 || r > 31)
                    continue;
                for (int dg = -ring; dg <= ring; ++dg) {
                    const int gg = g0 + dg;
                    if (gg < 0 || gg > 63)
                        continue;
                    const bool onFace = std::abs(dr) == ring || std::abs(dg) == ring;
                    // Inside the cube only the two blue faces lie on the ring.
                    for (int db = -ring; db <= ring; db += (onFace || ring == 0) ? 1 : 2 * ring) {
                        const int b = b0 + db;
                        if (b >= 0 && b <= 31)
                            mark(r, gg, b, static_cast<std::uint8_t>(i));
                    }
                }
            }
        }
    }
    cacheRebuild_ = false;
}

std::uint32_t TPixelGraphic::cachedNearestIndex(ColorRef color) {
    // The cache is built lazily on first use after ClearColorCache.
    if (cacheRebuild_ || !cacheMap_)
        buildColorCache();
    const int key = cacheKey(redOf(color), greenOf(color), blueOf(color));
    std::uint64_t& word = cacheBits_[key >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (key & 63);
    // A key no ring reached gets the exact answer for this colour, and every later colour with the
    // same key reuses it.
    if (!(word & bit)) {
        word |= bit;
        cacheMap_[key] = static_cast<std::uint8_t>(exactNearestIndex(palette_, color));
    }
    return cacheMap_[key];
}

void TPixelGraphic::ClearColorCache() {
    // Frees both arrays; the next cached lookup rebuilds them from the current palette.
    cacheRebuild_ = true;
    cacheMap_.reset();
    cacheBits_.reset();
}

void TPixelGraphic::SetUseColorCache(bool value) {
    if (value == useColorCache_)
        return;
    useColorCache_ = value;
    // Switching the cache changes how pUnknown answers are found, so the memo is dropped.
    lastQueryInvalid_ = true;
    Changed();
}

void TPixelGraphic::SetWeightedGray(bool value) {
    if (value == weightedGray_)
        return;
    weightedGray_ = value;
    // Gray palettes read g, which this flag changes, so memoized answers are dropped.
    lastQueryInvalid_ = true;
}

} // namespace imaging
