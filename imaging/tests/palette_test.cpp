/*
 * Checks the standard palettes and the nearest-colour lookup of TPixelGraphic. Each standard ident
 * must build a palette of the right size and entries. A copy of it, loaded with ident pUnknown,
 * must be recognised again by NormalizePalette, while a one-entry change must not be.
 * GetNearestIndex is tested at the boundaries of the arithmetic palettes and against
 * exactNearestIndex for gray ramps, for a dense grid on pSpecial252 and for arbitrary palettes
 * with and without the colour cache. Gray weighting and the special cases of PGPower close the
 * file.
 */
#include "imaging/messages.h"
#include "imaging/palette.h"
#include "imaging/pixelgraphic.h"

#include <gtest/gtest.h>

#include <set>

namespace imaging {
namespace {

// One standard palette: its ident, the entry count it must produce and some index and colour pairs
// to spot-check.
struct PaletteCase {
    TPaletteIdent ident;
    int count;
    std::vector<std::pair<int, ColorRef>> entries; // spot checks
};

std::vector<PaletteCase> paletteCases() {
    return {
        {pBlackWhite, 2, {{0, rgb(0, 0, 0)}, {1, rgb(255, 255, 255)}}},
        {pSysGray4, 4, {{1, rgb(128, 128, 128)}, {2, rgb(192, 192, 192)}}},
        {pSys16,
         16,
         {{1, rgb(128, 0, 0)},
          {7, rgb(192, 192, 192)},
          {8, rgb(128, 128, 128)},
          {12, rgb(0, 0, 255)},
          {15, rgb(255, 255, 255)}}},
        {pGray4, 4, {{1, rgb(85, 85, 85)}, {2, rgb(170, 170, 170)}, {3, rgb(255, 255, 255)}}},
        {pGray16, 16, {{1, rgb(17, 17, 17)}, {15, rgb(255, 255, 255)}}},
        {pGray236,
         236,
         {{1, rgb(1, 1, 1)},
          {2, rgb(2, 2, 2)},
          {117, rgb(127, 127, 127)},
          {118, rgb(128, 128, 128)},
          {235, rgb(255, 255, 255)}}},
        {pGray256, 256, {{200, rgb(200, 200, 200)}}},
        {pSpecial125, 125, {{1, rgb(0, 0, 64)}, {31, rgb(64, 64, 64)}, {124, rgb(255, 255, 255)}}},
        {pSpecial216, 216, {{1, rgb(0, 0, 51)}, {43, rgb(51, 51, 51)}, {215, rgb(255, 255, 255)}}},
        {pSpecial252,
         252,
         {{0, rgb(0, 0, 0)},
          {9, rgb(255, 0, 0)},
          {16, rgb(0, 0, 64)},
          {17, rgb(0, 0, 192)},
          {18, rgb(0, 64, 0)},
          {19, rgb(0, 64, 64)},
          {124, rgb(255, 255, 192)},
          {125, rgb(32, 32, 32)},
          {128, rgb(224, 224, 224)},
          {129, rgb(255, 224, 255)},
          {130, rgb(224, 224, 255)},
          {131, rgb(224, 255, 255)},
          {132, rgb(224, 255, 224)},
          {133, rgb(255, 255, 224)},
          {134, rgb(255, 224, 224)},
          {248, rgb(192, 160, 128)},
          {249, rgb(224, 96, 128)},
          {250, rgb(224, 96, 160)},
          {251, rgb(224, 96, 192)}}},
    };
}

// Gives target exactly these colours under ident pUnknown, so any later recognition has to come
// from NormalizePalette.
void copyPalette(TPixelGraphic& target, std::span<const ColorRef> colors) {
    target.SetPaletteCount(static_cast<int>(colors.size()));
    target.SetPaletteIdent(pUnknown);
    for (std::size_t i = 0; i < colors.size(); ++i)
        target.SetPaletteColor(static_cast<int>(i), colors[i]);
}

TEST(StandardPalettes, EachIsGeneratedRecognisedAndANearMissIsNot) {
    for (const PaletteCase& c : paletteCases()) {
        SCOPED_TRACE(testing::Message() << "ident " << int(c.ident));
        TPixelGraphic image;
        image.SetSize(1, 1, bc8);
        image.SetPaletteIdent(c.ident);
        ASSERT_EQ(image.GetPaletteCount(), c.count);
        EXPECT_EQ(image.GetPaletteIdent(), c.ident);
        for (auto [index, color] : c.entries)
            EXPECT_EQ(image.GetPaletteColor(index), color) << "entry " << index;
        const std::vector<ColorRef> colors(image.GetPaletteColors().begin(),
                                           image.GetPaletteColors().end());
        // Every standard palette holds distinct colours: the set is as large as the list.
        EXPECT_EQ(std::set<ColorRef>(colors.begin(), colors.end()).size(), colors.size());

        TPixelGraphic loaded;
        loaded.SetSize(1, 1, bc8);
        copyPalette(loaded, colors);
        EXPECT_EQ(loaded.GetPaletteIdent(), pUnknown);
        loaded.NormalizePalette();
        EXPECT_EQ(loaded.GetPaletteIdent(), c.ident);

        // A palette that differs from the standard one only in its last entry must not be taken
        // for it.
        loaded.SetPaletteColor(c.count - 1, rgb(1, 2, 3));
        loaded.NormalizePalette();
        EXPECT_EQ(loaded.GetPaletteIdent(), pUnknown);
    }
}

TEST(StandardPalettes, Special252HoldsTheRestOfTheCubeInOrder) {
    // Entries 16 to 124, 109 in all, must be sorted by red, then green, then blue; entries 129 to
    // 251 may use only the six tint levels.
    const auto pal = standardPalette(pSpecial252);
    std::vector<ColorRef> cubeRest(pal.begin() + 16, pal.begin() + 125);
    EXPECT_TRUE(std::is_sorted(cubeRest.begin(), cubeRest.end(), [](ColorRef a, ColorRef b) {
        return std::tuple(redOf(a), greenOf(a), blueOf(a)) <
               std::tuple(redOf(b), greenOf(b), blueOf(b));
    }));
    const std::set<int> tintLevels = {96, 128, 160, 192, 224, 255};
    for (int i = 129; i < 252; ++i) {
        const ColorRef c = pal[static_cast<std::size_t>(i)];
        EXPECT_TRUE(tintLevels.count(redOf(c)) && tintLevels.count(greenOf(c)) &&
                    tintLevels.count(blueOf(c)))
            << "entry " << i;
    }
}

TEST(StandardPalettes, GrayRampsOfFourEntriesAreTellApart) {
    TPixelGraphic image;
    image.SetSize(1, 1, bc4);
    // The two 4-entry gray ramps differ only in their middle entries: 85 and 170 mean pGray4, 128
    // and 192 mean pSysGray4; 0xFFFFFF is white.
    copyPalette(image, std::vector<ColorRef>{0, rgb(85, 85, 85), rgb(170, 170, 170), 0xFFFFFF});
    image.NormalizePalette();
    EXPECT_EQ(image.GetPaletteIdent(), pGray4);
    EXPECT_TRUE(image.GetGrayPalette());
    copyPalette(image, std::vector<ColorRef>{0, rgb(128, 128, 128), rgb(192, 192, 192), 0xFFFFFF});
    image.NormalizePalette();
    EXPECT_EQ(image.GetPaletteIdent(), pSysGray4);
}

// With no entries the ident comes from the depth: 24 bits give pTrueColor and no gray palette, 8
// bits give pNone.
TEST(StandardPalettes, NormalizingWithoutEntriesDependsOnDepth) {
    TPixelGraphic image;
    image.SetSize(1, 1, bc24);
    image.NormalizePalette();
    EXPECT_EQ(image.GetPaletteIdent(), pTrueColor);
    EXPECT_FALSE(image.GetGrayPalette());
    image.SetSize(1, 1, bc8);
    image.NormalizePalette();
    EXPECT_EQ(image.GetPaletteIdent(), pNone);
}

TEST(StandardPalettes, SettingAPaletteKeepsTheDepth) {
    TPixelGraphic image;
    image.SetSize(2, 2, bc24);
    // The 256 entries are attached, but the image stays 24-bit.
    image.SetPaletteIdent(pGray256);
    EXPECT_EQ(image.GetBitCount(), bc24);
    EXPECT_EQ(image.GetPaletteCount(), 256);
}

struct NearestCase {
    TPaletteIdent ident;
    bool weighted;
    ColorRef color;
    std::uint32_t index;
};

TEST(NearestColour, ArithmeticKindsAnswerAtTheirBoundaries) {
    // The trailing numbers are r+g+b, and each boundary lies halfway between neighbouring entries
    // counted three times: black and white split at 765/2 = 382.5, so 382 gives 0 and 383 gives 1;
    // pSysGray4 splits 128 and 192 at 480; pGray256 takes the level nearest the sum over three,
    // 301 giving 100 and 302 giving 101.
    const NearestCase cases[] = {
        {pBlackWhite, false, rgb(127, 127, 128), 0}, // gray 382
        {pBlackWhite, false, rgb(127, 128, 128), 1}, // gray 383
        {pBlackWhite, true, rgb(255, 255, 255), 1},
        {pSysGray4, false, rgb(64, 64, 64), 0},     // 192
        {pSysGray4, false, rgb(64, 64, 65), 1},     // 193
        {pSysGray4, false, rgb(160, 160, 160), 1},  // 480
        {pSysGray4, false, rgb(160, 160, 161), 2},  // 481
        {pSysGray4, false, rgb(223, 223, 224), 2},  // 670
        {pSysGray4, false, rgb(223, 224, 224), 3},  // 671
        {pGray4, false, rgb(42, 42, 43), 0},        // 127
        {pGray4, false, rgb(42, 43, 43), 1},        // 128
        {pGray16, false, rgb(8, 8, 9), 0},          // 25
        {pGray16, false, rgb(8, 9, 9), 1},          // 26
        {pGray256, false, rgb(100, 100, 101), 100}, // 301
        {pGray256, false, rgb(100, 101, 101), 101}, // 302
        {pSpecial125, false, rgb(224, 0, 0), 100},  // 224 counts as 255
        {pSpecial125, false, rgb(223, 0, 0), 75},
        {pSpecial125, false, rgb(0, 33, 31), 5},
        {pSpecial216, false, rgb(0, 0, 26), 0},
        {pSpecial216, false, rgb(0, 0, 27), 1},
        {pSpecial216, false, rgb(255, 128, 77), 36 * 5 + 6 * 2 + 1},
        {pSys16, false, rgb(63, 63, 63), 0},
        {pSys16, false, rgb(64, 64, 64), 8},
        {pSys16, false, rgb(223, 223, 223), 7},
        {pSys16, false, rgb(224, 224, 224), 15},
        {pSys16, false, rgb(0, 0, 200), 12},
        {pSys16, false, rgb(200, 200, 10), 11},
        {pSys16, false, rgb(130, 200, 130), 7},
    };
    for (const NearestCase& c : cases) {
        TPixelGraphic image;
        image.SetSize(1, 1, bc8);
        image.SetPaletteIdent(c.ident);
        image.SetWeightedGray(c.weighted);
        EXPECT_EQ(image.GetNearestIndex(c.color), c.index)
            << "ident " << int(c.ident) << " colour " << std::hex << c.color;
    }
}

TEST(NearestColour, TrueColourGivesTheColourAndNoPaletteRaises) {
    TPixelGraphic image;
    image.SetSize(1, 1, bc24);
    // A 24-bit image with no palette answers with the colour value itself rather than an index.
    EXPECT_EQ(image.GetNearestIndex(rgb(1, 2, 3)), rgb(1, 2, 3));
    image.SetSize(1, 1, bc8);
    image.SetPaletteIdent(pNone);
    // pNone on an 8-bit image leaves no entries, so the query throws EPGNoPalette.
    EXPECT_THROW(image.GetNearestIndex(rgb(1, 2, 3)), EPGNoPalette);
    // A failed query is not remembered as an answer.
    EXPECT_THROW(image.GetNearestIndex(rgb(1, 2, 3)), EPGNoPalette);
}

TEST(NearestColour, GrayRampsMatchTheExactSearchForEveryGray) {
    for (TPaletteIdent ident : {pGray4, pGray16, pGray236, pGray256, pBlackWhite}) {
        TPixelGraphic image;
        image.SetSize(1, 1, bc8);
        image.SetPaletteIdent(ident);
        const auto pal = standardPalette(ident);
        for (int v = 0; v < 256; ++v) {
            const ColorRef gray = rgb(v, v, v);
            const std::uint32_t got = image.GetNearestIndex(gray);
            const int exact = exactNearestIndex(pal, gray);
            // Halfway grays may go either way; the distance must still be the least.
            const auto dist = [&](std::uint32_t i) { return std::abs(redOf(pal[i]) - v); };
            EXPECT_EQ(dist(got), dist(static_cast<std::uint32_t>(exact)))
                << "ident " << int(ident) << " gray " << v;
        }
    }
}

TEST(NearestColour, Special252EqualsTheExactSearchOverADenseGrid) {
    TPixelGraphic image;
    image.SetSize(1, 1, bc8);
    image.SetPaletteIdent(pSpecial252);
    const auto pal = standardPalette(pSpecial252);
    std::vector<int> values;
    // Every fifth value, then the pairs 32k+15 and 32k+16 for k up to 8, dropping 271 and 272 as
    // out of range, then 255: 69 values per channel, about 328,500 colours.
    for (int v = 0; v < 256; v += 5)
        values.push_back(v);
    for (int cell = 0; cell < 9; ++cell)
        for (int v : {32 * cell + 15, 32 * cell + 16})
            if (v < 256)
                values.push_back(v);
    values.push_back(255);
    for (int r : values)
        for (int g : values)
            for (int b : values) {
                const ColorRef c = rgb(r, g, b);
                // ASSERT stops at the first mismatch instead of reporting a flood of failures.
                ASSERT_EQ(image.GetNearestIndex(c),
                          static_cast<std::uint32_t>(exactNearestIndex(pal, c)))
                    << r << "," << g << "," << b;
            }
}

TEST(NearestColour, ArbitraryPaletteCacheGivesOneAnswerPerCellAndFollowsChanges) {
    TPixelGraphic image;
    image.SetSize(1, 1, bc8);
    const std::vector<ColorRef> colors = {rgb(0, 0, 0), rgb(250, 10, 10), rgb(10, 250, 10),
                                          rgb(100, 100, 200)};
    copyPalette(image, colors);
    ASSERT_EQ(image.GetPaletteIdent(), pUnknown);
    // Colours near an entry and colours far from all of them.
    EXPECT_EQ(image.GetNearestIndex(rgb(245, 12, 8)), 1u);
    EXPECT_EQ(image.GetNearestIndex(rgb(100, 100, 205)), 3u);
    EXPECT_EQ(image.GetNearestIndex(rgb(160, 160, 40)),
              static_cast<std::uint32_t>(exactNearestIndex(colors, rgb(160, 160, 40))));
    // Every colour of a 5:6:5 cell gets the same answer.
    const std::uint32_t first = image.GetNearestIndex(rgb(128, 64, 32));
    // Red 128 to 135 share their top 5 bits, green 64 to 67 their top 6 and blue 32 and 39 their
    // top 5, so all 32 colours fall in the cell of rgb(128, 64, 32).
    for (int dr = 0; dr < 8; ++dr)
        for (int dg = 0; dg < 4; ++dg)
            EXPECT_EQ(image.GetNearestIndex(rgb(128 + dr, 64 + dg, 39)), first);
    // A palette change drops the cache.
    image.SetPaletteColor(1, rgb(0, 0, 255));
    EXPECT_EQ(
        image.GetNearestIndex(rgb(245, 12, 8)),
        static_cast<std::uint32_t>(exactNearestIndex(image.GetPaletteColors(), rgb(245, 12, 8))));
    // Without the cache the exact search answers.
    image.SetUseColorCache(false);
    for (ColorRef c : {rgb(1, 2, 3), rgb(200, 100, 50), rgb(60, 240, 30)})
        EXPECT_EQ(image.GetNearestIndex(c),
                  static_cast<std::uint32_t>(exactNearestIndex(image.GetPaletteColors(), c)));
}

TEST(NearestColour, PalettesPastTheCacheSizeAreSearchedExactly) {
    TPixelGraphic image;
    image.SetSize(1, 1, bc24);
    std::vector<ColorRef> colors;
    // Entry i has red i % 256, with green 0 below 256 and 100 from 256 to 299, so rgb(40, 100, 7)
    // matches entry 296 exactly, an index no byte can hold.
    for (int i = 0; i < 300; ++i)
        colors.push_back(rgb(i % 256, i / 256 * 100, 7));
    copyPalette(image, colors);
    EXPECT_EQ(image.GetNearestIndex(rgb(40, 100, 7)), 296u); // past a byte
    EXPECT_EQ(image.GetNearestIndex(rgb(44, 0, 7)), 44u);
    // With no entries and ident pUnknown the query throws, even on this 24-bit image, unlike the
    // fresh 24-bit image above.
    image.SetPaletteCount(0);
    image.SetPaletteIdent(pUnknown);
    EXPECT_THROW(image.GetNearestIndex(rgb(1, 1, 1)), EPGNoPalette);
}

TEST(NearestColour, WeightingChoosesTheGrayFormula) {
    // White sums to 765 either way; pure green weighs 449 weighted but 255 unweighted, so against
    // the 382.5 split of pBlackWhite it turns white only with weighting, which the first query
    // shows is on by default.
    EXPECT_EQ(GetGrayValue(rgb(255, 255, 255), true), 765);
    EXPECT_EQ(GetGrayValue(rgb(255, 255, 255), false), 765);
    EXPECT_EQ(GetGrayValue(rgb(0, 255, 0), true), 449);
    EXPECT_EQ(GetGrayValue(rgb(0, 255, 0), false), 255);
    TPixelGraphic image;
    image.SetSize(1, 1, bc1);
    image.SetPaletteIdent(pBlackWhite);
    EXPECT_EQ(image.GetNearestIndex(rgb(0, 255, 0)), 1u);
    image.SetWeightedGray(false);
    EXPECT_EQ(image.GetNearestIndex(rgb(0, 255, 0)), 0u);
}

TEST(Power, SpecialBasesAndExponents) {
    // Zero to the power zero and any base to the power zero give 1, a zero base with a positive
    // exponent gives 0, and a negative base such as -1 with exponent 2 throws EPixelGraphic
    // reading 'Invalid Argument'.
    EXPECT_EQ(PGPower(0, 0), 1);
    EXPECT_EQ(PGPower(-3, 0), 1);
    EXPECT_EQ(PGPower(0, 2.2L), 0);
    EXPECT_EQ(PGPower(1, 7), 1);
    EXPECT_NEAR(static_cast<double>(PGPower(2, 10)), 1024.0, 1e-9);
    EXPECT_NEAR(static_cast<double>(PGPower(0.5L, 1 / 2.2L)), 0.7297400528, 1e-6);
    try {
        PGPower(-1, 2);
        FAIL() << "no exception";
    } catch (const EPixelGraphic& e) {
        EXPECT_STREQ(e.what(), "Invalid Argument");
    }
}

} // namespace
} // namespace imaging
