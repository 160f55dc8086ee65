/*
 * Tests TPixelGraphic::QuantizeFrom, which builds a target palette from a source image's colours.
 * The cases cover exact cell centres for a few colours, system colours for an empty source or when
 * reserve is set, and saturating histogram counters. They also cover aborting through progress,
 * random images checked against the colour limit, and folding of colours that share no branch.
 * Only the target's palette changes; its bit depth and width stay as they were.
 */
#include "imaging/pixelgraphic.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace imaging {
namespace {

// Maps a colour to the centre of its histogram cell. Red and blue keep 5 bits, giving cells of 8
// with centre +4, and green keeps 6 bits, giving cells of 4 with centre +2. For rgb(255, 0, 0)
// this gives 255 / 8 * 8 + 4 = 252, then 2 and 4, which is the colour checked at the end of the
// first test.
ColorRef cellCentre(ColorRef c) {
    return rgb(redOf(c) / 8 * 8 + 4, greenOf(c) / 4 * 4 + 2, blueOf(c) / 8 * 8 + 4);
}

TEST(Quantize, EachDistinctColourOfASmallImageGetsItsCellCentre) {
    const std::vector<ColorRef> colors = {rgb(255, 0, 0), rgb(0, 200, 40), rgb(17, 90, 250),
                                          rgb(128, 128, 128), rgb(3, 3, 3)};
    TPixelGraphic source;
    source.SetSize(5, 4, bc24);
    // (x + y) % 5 spreads all five colours over the 5 x 4 image.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            source.SetPixelIndex(x, y, colors[static_cast<std::size_t>((x + y) % 5)]);
    TPixelGraphic target;
    target.SetSize(1, 1, bc8);
    // With 16 colours allowed and only five distinct cells, each colour keeps its own cell, so the
    // palette has exactly five entries.
    target.QuantizeFrom(source, 16, false);
    ASSERT_EQ(target.GetPaletteCount(), 5);
    std::set<ColorRef> got(target.GetPaletteColors().begin(), target.GetPaletteColors().end());
    for (ColorRef c : colors)
        EXPECT_TRUE(got.count(cellCentre(c))) << std::hex << c;
    EXPECT_TRUE(got.count(rgb(252, 2, 4)));
    // Only the palette changes.
    EXPECT_EQ(target.GetBitCount(), bc8);
    EXPECT_EQ(target.GetWidth(), 1);
}

TEST(Quantize, EmptySourceGivesTheSystemColours) {
    TPixelGraphic source;
    TPixelGraphic target;
    target.SetSize(1, 1, bc8);
    // An empty source with reserve set yields just the 16 system colours and the pSys16 identity.
    // Without reserve and with a limit of 2, it yields two entries.
    target.QuantizeFrom(source, 252, true);
    EXPECT_EQ(target.GetPaletteCount(), 16);
    EXPECT_EQ(target.GetPaletteIdent(), pSys16);
    target.QuantizeFrom(source, 2, false);
    EXPECT_EQ(target.GetPaletteCount(), 2);
}

TEST(Quantize, PalettedSourceKeepsItsUsedColoursThenAppendsSystemColours) {
    TPixelGraphic source;
    source.SetSize(16, 2, bc4);
    source.SetPaletteIdent(pGray16);
    for (int x = 0; x < 16; ++x)
        source.SetPixelIndex(x, 0, static_cast<std::uint32_t>(x));
    for (int x = 0; x < 16; ++x)
        source.SetPixelIndex(x, 1, 3); // index 3 weighs more, its colour stays exact
    TPixelGraphic target;
    target.SetSize(1, 1, bc8);
    // The 16 gray colours fill the first 16 entries in any order, and the system colours follow at
    // indices 16 to 31 in their standard order. That makes 32 entries, though 252 were allowed.
    target.QuantizeFrom(source, 252, true);
    ASSERT_EQ(target.GetPaletteCount(), 32);
    std::set<ColorRef> used(target.GetPaletteColors().begin(),
                            target.GetPaletteColors().begin() + 16);
    EXPECT_EQ(used,
              std::set<ColorRef>(standardPalette(pGray16).begin(), standardPalette(pGray16).end()));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(target.GetPaletteColor(16 + i),
                  standardPalette(pSys16)[static_cast<std::size_t>(i)]);
}

TEST(Quantize, HistogramCountersStopAtTheirLimit) {
    // 200,000 pixels of one cell against 70,000 of its neighbour: both counters stop at
    // 65,535, so one box averages the two cells evenly.
    TPixelGraphic source;
    // 540 x 500 = 270,000 pixels. The first 200,000 have third byte 0, and the other 70,000 have
    // 8, which falls in the neighbouring cell of the channel the expected colour shows as red.
    source.SetSize(540, 500, bc24);
    for (int y = 0; y < 500; ++y) {
        std::uint8_t* row = source.GetScanLine(y);
        for (int x = 0; x < 540; ++x)
            row[3 * x + 2] = (y * 540 + x) < 200000 ? 0 : 8;
    }
    TPixelGraphic target;
    target.QuantizeFrom(source, 1, false);
    ASSERT_EQ(target.GetPaletteCount(), 1);
    // Equal capped counts average the centres 4 and 12 to 8. True counts would give (4 x 200,000 +
    // 12 x 70,000) / 270,000, which is about 6.
    EXPECT_EQ(target.GetPaletteColor(0), rgb(8, 2, 4));
}

TEST(Quantize, AbortFromProgressUsesTheRowsCountedSoFar) {
    TPixelGraphic source;
    source.SetSize(2, 3, bc24);
    for (int x = 0; x < 2; ++x) {
        source.SetPixelIndex(x, 0, rgb(255, 0, 0));
        source.SetPixelIndex(x, 1, rgb(0, 0, 255));
        source.SetPixelIndex(x, 2, rgb(0, 255, 0));
    }
    TPixelGraphic target;
    std::vector<int> rows;
    // The handler sees a total of 2 for this 3-row source and aborts at position 1. The red and
    // blue rows are counted and the green row is not, so the palette has two entries.
    target.OnProgress = [&](void* sender, int position, bool& abort, int total) {
        EXPECT_EQ(sender, &target);
        EXPECT_EQ(total, 2);
        rows.push_back(position);
        abort = position == 1;
    };
    target.QuantizeFrom(source, 16, false);
    EXPECT_EQ(rows, (std::vector<int>{0, 1}));
    EXPECT_EQ(target.GetPaletteCount(), 2);
}

TEST(Quantize, RandomImagesNeverGetMoreColoursThanAsked) {
    // The fixed seed makes every round repeat. Even rounds are 24-bit, and odd rounds are 8-bit
    // with a random 256-entry palette.
    std::mt19937 random(12345);
    for (int round = 0; round < 12; ++round) {
        const bool trueColor = round % 2 == 0;
        TPixelGraphic source;
        const int w = 1 + static_cast<int>(random() % 60), h = 1 + static_cast<int>(random() % 60);
        source.SetSize(w, h, trueColor ? bc24 : bc8);
        if (!trueColor) {
            source.SetPaletteCount(256);
            for (int i = 0; i < 256; ++i)
                source.SetPaletteColor(i, random() & 0xFFFFFF);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                source.SetPixelIndex(x, y, trueColor ? (random() & 0xFFFFFF) : (random() & 0xFF));
        // Every limit must give between 1 and the asked count of entries. This includes 1000,
        // which is above the 256 entries an 8-bit palette holds.
        for (auto [colors, reserve] : {std::pair{1, false},
                                       {2, false},
                                       {3, false},
                                       {16, false},
                                       {17, true},
                                       {100, false},
                                       {252, true},
                                       {1000, false}}) {
            TPixelGraphic target;
            target.QuantizeFrom(source, colors, reserve);
            EXPECT_LE(target.GetPaletteCount(), colors)
                << "round " << round << " colours " << colors;
            EXPECT_GE(target.GetPaletteCount(), 1);
        }
    }
}

TEST(Quantize, PalettedColoursInSeparateBranchesAreStillFoldedToTheCountAsked) {
    // The eight corners of the colour cube share no branch below the root.
    TPixelGraphic source;
    source.SetSize(8, 1, bc8);
    source.SetPaletteCount(8);
    for (int i = 0; i < 8; ++i) {
        // Bits 4, 2 and 1 of the index choose full red, green and blue, so each corner of the cube
        // appears once.
        source.SetPaletteColor(i, rgb(i & 4 ? 255 : 0, i & 2 ? 255 : 0, i & 1 ? 255 : 0));
        source.SetPixelIndex(i, 0, static_cast<std::uint32_t>(i));
    }
    // No lower node can be folded, so a limit of 2 or 5 ends with one entry, just as a limit of 1
    // does.
    for (int colors : {1, 2, 5, 8}) {
        TPixelGraphic target;
        target.QuantizeFrom(source, colors, false);
        // The root is the only branching node: folding it leaves one colour.
        EXPECT_EQ(target.GetPaletteCount(), colors == 8 ? 8 : 1) << colors;
    }
}

} // namespace
} // namespace imaging
