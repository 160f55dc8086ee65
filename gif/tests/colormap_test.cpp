/*
 * Checks the GIF colour map through images built in the test: padding of the saved table, growth
 * of capacity and overflow, lookup by colour, warnings for indices out of range, copying, and
 * Optimize's reordering by use with its remapping of pixels and of the transparent index. It also
 * checks the web palette's order and the loading of a table from a stream.
 */
#include "gif_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace giftest;
namespace msg = gif::msg;

// Packs red into the low byte, then green, then blue, the layout the expectations compare against.
gif::TColorRef rgb(int r, int g, int b) {
    return static_cast<gif::TColorRef>(r | (g << 8) | (b << 16));
}

// Each count pairs with the smallest power of two that holds it, at least 2: 5 colours write 8
// entries, 24 bytes, of which the last 9 are zero.
TEST(ColorMap, TableIsPaddedToAPowerOfTwoWithBlack) {
    for (auto [count, entries] :
         std::vector<std::pair<int, int>>{{1, 2}, {2, 2}, {3, 4}, {5, 8}, {129, 256}}) {
        SCOPED_TRACE(count);
        gif::GIFImage image;
        auto& map = image.Header().ColorMap();
        for (int i = 0; i < count; ++i)
            map.Add(rgb(i + 1, 2, 3));
        gif::GIFStream out;
        map.SaveToStream(out);
        ASSERT_EQ(out.size(), 3 * entries);
        // The red byte of entry count − 1 equals count, since colour i was added with red i + 1.
        EXPECT_EQ(out.bytes()[3 * (count - 1)], count);
        for (int i = 3 * count; i < 3 * entries; ++i)
            EXPECT_EQ(out.bytes()[i], 0);
    }
    gif::GIFImage image;
    gif::GIFStream out;
    image.Header().ColorMap().SaveToStream(out);
    EXPECT_EQ(out.size(), 0) << "an empty map writes nothing";
}

TEST(ColorMap, GrowthAddAndOverflow) {
    gif::GIFImage image;
    auto& map = image.Header().ColorMap();
    EXPECT_EQ(map.Add(rgb(1, 2, 3)), 0);
    EXPECT_EQ(map.Add(rgb(1, 2, 3)), 0) << "the same colour twice";
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(map.Capacity(), 16);
    const std::pair<int, int> capacities[] = {{17, 32}, {33, 64}, {250, 256}, {256, 256}};
    for (auto [count, capacity] : capacities) {
        // Each new colour's red is the current count, so every Add makes a new entry.
        while (map.Count() < count)
            map.Add(rgb(map.Count(), 0, 9));
        EXPECT_EQ(map.Capacity(), capacity) << count;
    }
    // The inner catch checks the message and rethrows, so that EXPECT_THROW still sees the
    // exception.
    EXPECT_THROW(
        {
            try {
                map.Add(rgb(9, 9, 9));
            } catch (const gif::GIFException& e) {
                EXPECT_STREQ(e.what(), msg::ColorTableOverflow);
                throw;
            }
        },
        gif::GIFException);
    // rgb(5, 0, 9) was added when the count was 5.
    EXPECT_EQ(map.Add(rgb(5, 0, 9)), 5) << "a present colour still resolves in a full map";
}

TEST(ColorMap, IndexOfTakesFirstMatchWhenOptimizedElseLast) {
    gif::GIFImage image;
    auto& map = image.Header().ColorMap();
    // Entries 0 and 2 hold the same colour, so the expected index shows which match IndexOf takes.
    const gif::TRGBQuad quads[] = {{3, 2, 1, 0}, {0, 0, 0, 0}, {3, 2, 1, 0}};
    map.ImportQuads(quads, 3);
    EXPECT_EQ(map.GetColor(0), rgb(1, 2, 3)) << "quads hold blue, green, red";
    EXPECT_EQ(map.IndexOf(rgb(1, 2, 3)), 2);
    map.SetOptimized(true);
    EXPECT_EQ(map.IndexOf(rgb(1, 2, 3)), 0);
    EXPECT_EQ(map.IndexOf(rgb(7, 7, 7)), -1);
}

TEST(ColorMap, GetColorOutOfRangeWarnsAndGivesBlack) {
    RecordingImage image;
    auto& map = image.Header().ColorMap();
    map.Add(rgb(10, 20, 30));
    EXPECT_EQ(map.GetColor(0), rgb(10, 20, 30));
    EXPECT_EQ(map.GetColor(1), 0u);
    EXPECT_EQ(map.GetColor(-1), 0u);
    // One warning is expected for each out-of-range GetColor, with the map recorded as sender.
    EXPECT_EQ(image.warnings,
              (std::vector<std::string>{msg::InvalidColorIndex, msg::InvalidColorIndex}));
    EXPECT_EQ(image.senders[0], &map);
    // The background colour of a file without a global table.
    map.Clear();
    EXPECT_EQ(image.Header().GetBackgroundColor(), 0u);
}

TEST(ColorMap, AssignCopiesColorsAndFlags) {
    gif::GIFImage a, b;
    for (int i = 0; i < 20; ++i)
        a.Header().ColorMap().Add(rgb(i, i, i));
    a.Header().ColorMap().SetOptimized(true);
    b.Header().Assign(a.Header());
    EXPECT_EQ(b.Header().ColorMap().Count(), 20);
    // 20 colours need a capacity of 32.
    EXPECT_EQ(b.Header().ColorMap().Capacity(), 32);
    EXPECT_TRUE(b.Header().ColorMap().Optimized());
    EXPECT_EQ(b.Header().ColorMap().GetColor(19), rgb(19, 19, 19));
}

struct OptimizeCase {
    const char* what;
    Bytes pixels;
    int colors;
    Bytes expectedPixels;
    int expectedCount;
};

TEST(ColorMap, OptimizeOrdersByUseAndCutsUnusedColors) {
    const std::vector<OptimizeCase> cases = {
        {"already in descending order of use", {0, 0, 0, 1, 1, 2}, 4, {0, 0, 0, 1, 1, 2}, 4},
        {"3 of 8 colours used", {5, 2, 5, 7, 5, 2}, 8, {0, 1, 0, 2, 0, 1}, 3},
        {"every colour used", {1, 1, 0}, 2, {0, 0, 1}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gif::GIFImage image;
        makeImage(image, static_cast<int>(c.pixels.size()), 1, c.pixels, 0, false, false);
        auto& frame = image.Images().Items(0);
        for (int i = 0; i < c.colors; ++i)
            frame.ColorMap().Add(rgb(i, 100, 200));
        EXPECT_TRUE(frame.ColorMap().Optimize());
        EXPECT_TRUE(frame.ColorMap().Optimized());
        EXPECT_EQ(frame.ColorMap().Count(), c.expectedCount);
        EXPECT_EQ(Bytes(frame.Pixels(), frame.Pixels() + c.pixels.size()), c.expectedPixels);
        // Each pixel still shows its old colour.
        for (std::size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(frame.ColorMap().GetColor(frame.Pixels()[i]), rgb(c.pixels[i], 100, 200));
    }
}

TEST(ColorMap, OptimizeRemapsTheTransparentIndex) {
    RecordingImage image;
    // Colour 2 is used most and moves to index 0; colour 1 stays at 1, so the transparent index
    // keeps pointing at the same colour.
    makeImage(image, 4, 1, {2, 2, 2, 1}, 0, false, false);
    auto& frame = image.Images().Items(0);
    for (int i = 0; i < 4; ++i)
        frame.ColorMap().Add(rgb(i, 0, 0));
    auto gce = std::make_unique<gif::TGIFGraphicControlExtension>(frame);
    gce->SetTransparent(true);
    gce->SetTransparentColorIndex(1);
    frame.Extensions().Add(std::move(gce));
    ASSERT_TRUE(frame.HasTransparency);
    frame.ColorMap().Optimize();
    EXPECT_EQ(frame.GraphicControlExtension->TransparentColorIndex(), 1);
    EXPECT_EQ(frame.ColorMap().GetColor(1), rgb(1, 0, 0));
    EXPECT_EQ(frame.ColorMap().GetColor(0), rgb(2, 0, 0));
    EXPECT_TRUE(image.warnings.empty());
}

TEST(ColorMap, GlobalOptimizeRemapsEveryFrameThatUsesIt) {
    gif::GIFImage image;
    makeImage(image, 3, 1, {1, 1, 0}, 1);
    auto second = std::make_unique<gif::TGIFSubImage>(&image);
    second->SetWidth(2);
    second->SetHeight(1);
    second->AllocPixels();
    second->Pixels()[0] = 0;
    second->Pixels()[1] = 1;
    image.Images().Add(std::move(second));
    auto& global = image.Header().ColorMap();
    const gif::TColorRef before0 = global.GetColor(0), before1 = global.GetColor(1);
    // Colour 1 is used three times across both frames and colour 0 twice, so the two swap.
    EXPECT_TRUE(global.Optimize());
    EXPECT_EQ(global.Count(), 2) << "no cut with several frames";
    EXPECT_EQ(global.GetColor(0), before1);
    const auto& f2 = image.Images().Items(1);
    EXPECT_EQ(global.GetColor(f2.Pixels()[0]), before0);
    EXPECT_EQ(global.GetColor(f2.Pixels()[1]), before1);
    gif::GIFImage empty;
    empty.Header().ColorMap().Add(1);
    empty.Header().ColorMap().Add(2);
    // Two colours but no frames: Optimize reports false.
    EXPECT_FALSE(empty.Header().ColorMap().Optimize()) << "no frames";
}

TEST(ColorMap, WebPaletteRunsRedSlowestBlueFastest) {
    // Index = 36 × red level + 6 × green level + blue level, with levels in steps of 51: 180 is 36
    // × 5.
    const auto web = gif::WebPalette();
    ASSERT_EQ(web.size(), 216u);
    EXPECT_EQ(web[0], (gif::TGIFColor{0, 0, 0}));
    EXPECT_EQ(web[1], (gif::TGIFColor{0, 0, 51}));
    EXPECT_EQ(web[6], (gif::TGIFColor{0, 51, 0}));
    EXPECT_EQ(web[180], (gif::TGIFColor{255, 0, 0}));
    EXPECT_EQ(web[215], (gif::TGIFColor{255, 255, 255}));
}

TEST(ColorMap, LoadFromStreamReadsTheTableOrFails) {
    gif::GIFImage image;
    auto& map = image.Header().ColorMap();
    gif::GIFStream in(Bytes{1, 2, 3, 4, 5, 6});
    map.LoadFromStream(in, 2);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.GetColor(1), rgb(4, 5, 6));
    gif::GIFStream shortTable(Bytes{1, 2, 3, 4});
    // Two entries need 6 bytes, so a 4-byte stream fails.
    EXPECT_THROW(map.LoadFromStream(shortTable, 2), gif::GIFException);
}

} // namespace
