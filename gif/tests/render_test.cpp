// Frame rendering: direct and dithered bitmaps, the transparency mask, frame placement,
// drawing through the mask, and conversion from bitmaps.

#include "gif/gifgraphic.h"
#include "gif/render.h"
#include "imaging/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

using gif::TGIFColor;
using gif::TGIFGraphic;
using gif::TGIFRect;
using gif::TGIFSubImage;
using imaging::rgb;
using imaging::TPixelGraphic;

// A frame of the given indices (rows from the top) with a local colour map, added to image.
TGIFSubImage& addFrame(TGIFGraphic& image, int width, int height,
                       const std::vector<std::uint8_t>& pixels,
                       const std::vector<TGIFColor>& colors, int left = 0, int top = 0) {
    // The size is set before AllocPixels; std::copy then writes every entry of pixels, so pixels
    // must not be longer than width × height.
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetLeft(static_cast<std::uint16_t>(left));
    frame->SetTop(static_cast<std::uint16_t>(top));
    frame->SetWidth(static_cast<std::uint16_t>(width));
    frame->SetHeight(static_cast<std::uint16_t>(height));
    frame->AllocPixels();
    std::copy(pixels.begin(), pixels.end(), frame->Pixels());
    // Colours are appended in order, so colour i answers pixel index i.
    for (const auto& c : colors)
        frame->ColorMap().Add(gif::toColorRef(c));
    // Add takes ownership and returns the frame's index; the reference returned goes through
    // Images, so it names the stored frame.
    const int index = image.Add(std::move(frame));
    return image.Images().Items(index);
}

void makeTransparent(TGIFSubImage& frame, int index) {
    // Sets both the index and the transparency flag on a graphic control extension, which the
    // frame then owns.
    auto gce = std::make_unique<gif::TGIFGraphicControlExtension>(frame);
    gce->SetTransparentColorIndex(index);
    gce->SetTransparent(true);
    frame.Extensions().Add(std::move(gce));
}

// Reads rows top to bottom and left to right, the same order addFrame's pixels use, so results
// compare directly with them.
std::vector<std::uint8_t> rowsOf(const TPixelGraphic& bitmap) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < bitmap.GetHeight(); ++y)
        for (int x = 0; x < bitmap.GetWidth(); ++x)
            out.push_back(static_cast<std::uint8_t>(bitmap.GetPixelIndex(x, y)));
    return out;
}

// 128 is not a multiple of 51, so no cube level matches it and every pixel leaves an error to
// diffuse.
const TGIFColor grey{128, 128, 128};

// Worked by hand, one channel standing for all three (grey): levels of v / 51, errors in
// 1/1024ths, shares truncated toward zero.
TEST(Dither, MidGreySquareDiffusesItsErrorAsWorkedByHand) {
    // (0,0): v 128 -> level 3 (index 129), e -25600: right -11200, below-left -4800,
    //        below -8000, below-right -1600.
    // (1,0): v 128 + (-11200 div 1024 = -10) = 118 -> level 2 (86), e 16384: below-left
    //        +3072, below +5120, below-right +1024.
    // Row 1 runs right to left. (1,1): v 128 + (3520 div 1024 = 3) = 131 -> level 3 (129),
    //        e -22528: left -9856. (0,1): 128 + ((-4928 - 9856) div 1024 = -14) = 114 -> 2 (86).
    const auto out =
        gif::DitherToWebPalette(std::vector<std::uint8_t>(4, 0).data(), 2, 2, {grey}, -1, nullptr);
    // Cube index is 36·r + 6·g + b over levels: 129 = 36·3 + 6·3 + 3 (153 grey) and 86 = 36·2 +
    // 6·2 + 2 (102 grey).
    EXPECT_EQ(out, (std::vector<std::uint8_t>{129, 86, 86, 129}));
}

TEST(Dither, OneRowRunsLeftToRightOnly) {
    // 128 -> 129 (e -25600, right -11200); 118 -> 86 (e 16384, right +7168);
    // 128 + 7 = 135 -> level 3 -> 129.
    const auto out =
        gif::DitherToWebPalette(std::vector<std::uint8_t>(3, 0).data(), 3, 1, {grey}, -1, nullptr);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{129, 86, 129}));
}

TEST(Dither, SecondRowRunsRightToLeft) {
    // Grey 40 everywhere but a grey 200 in the middle of row 1. Row 0 gives level 1 (43)
    // three times and leaves row 1 the errors -2112, -6400, -8768, -6400 at x = -1..2.
    // Right to left: x 2: 40 + (-6400 div 1024 = -6) = 34 -> 1 (43), e -17408, left -7616;
    // x 1: 200 + (-16384 div 1024 = -16) = 184 -> 4 (172), e -20480, left -8960;
    // x 0: 40 + (-15360 div 1024 = -15) = 25 -> 0.
    // Left to right would have given 43, 172, 0.
    const std::vector<std::uint8_t> pixels{0, 0, 0, 0, 1, 0};
    // Only the middle pixel of row 1 uses colour 1.
    const auto out =
        gif::DitherToWebPalette(pixels.data(), 3, 2, {{40, 40, 40}, {200, 200, 200}}, -1, nullptr);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{43, 43, 43, 0, 172, 43}));
}

// Red 255,0,0 is levels 5,0,0, giving 36·5 = 180; 0,51,255 is levels 0,1,5, giving 6 + 5 = 11.
// Both lie exactly on a level, so no error spreads.
TEST(Dither, PureColoursLandOnTheirCubeEntryWithoutError) {
    const std::vector<std::uint8_t> pixels{0, 1, 0, 1};
    const auto out =
        gif::DitherToWebPalette(pixels.data(), 4, 1, {{255, 0, 0}, {0, 51, 255}}, -1, nullptr);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{180, 11, 180, 11}));
}

TEST(Dither, TransparentPixelsTakeTheirNearestCubeColourAndPassNoError) {
    // Without the transparent pixel's error the grey after it starts afresh at level 3.
    const std::vector<std::uint8_t> pixels{1, 0, 0};
    gif::TGIFMask mask;
    mask.allocate(3, 1);
    // Index 1 is transparent, and only the first pixel uses it.
    const auto out = gif::DitherToWebPalette(pixels.data(), 3, 1, {grey, {20, 240, 100}}, 1, &mask);
    // 20, 240, 100 rounds to levels 0, 5 and 2, giving 6·5 + 2 = 32. The mask's first bit marks
    // pixel 0, and the row takes two bytes.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{6 * 5 + 2, 129, 86}));
    EXPECT_EQ(mask.Bits, (std::vector<std::uint8_t>{0x80, 0x00}));
}

TEST(Dither, RenderedFrameUsesTheWebPalette) {
    TGIFGraphic image;
    image.DrawOptions = gif::doDither; // dither whatever the display
    // Colour map index 0 is grey, so every pixel dithers as in the first dither test.
    addFrame(image, 2, 2, {0, 0, 0, 0}, {grey});
    const TPixelGraphic* bitmap = image.Render(0).GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    // The palette lists the cube red-major in steps of 51, so entry 51 = 36·1 + 6·2 + 3 holds
    // levels 1, 2 and 3.
    ASSERT_EQ(bitmap->GetPaletteCount(), 216);
    EXPECT_EQ(bitmap->GetPaletteColor(36 * 1 + 6 * 2 + 3), rgb(51, 102, 153));
    EXPECT_EQ(rowsOf(*bitmap), (std::vector<std::uint8_t>{129, 86, 86, 129}));
}

TEST(Render, DirectBitmapHoldsTheIndicesWithTheFramesColours) {
    TGIFGraphic image;
    // Three distinct colours in an 8-bit bitmap; the palette count follows the colour map.
    addFrame(image, 3, 2, {0, 1, 2, 2, 1, 0}, {{1, 2, 3}, {10, 20, 30}, {200, 100, 50}});
    const TPixelGraphic* bitmap = image.Render(0).GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetBitCount(), imaging::bc8);
    EXPECT_EQ(rowsOf(*bitmap), (std::vector<std::uint8_t>{0, 1, 2, 2, 1, 0}));
    ASSERT_EQ(bitmap->GetPaletteCount(), 3);
    EXPECT_EQ(bitmap->GetPaletteColor(2), rgb(200, 100, 50));
    // Made once and kept.
    EXPECT_EQ(image.Render(0).GetBitmap(), bitmap);
}

TEST(Render, IndicesPastTheColourMapAreBlack) {
    TGIFGraphic image;
    addFrame(image, 3, 1, {0, 1, 5}, {{255, 255, 255}, {0, 255, 0}});
    const TPixelGraphic* bitmap = image.Render(0).GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    // The palette grows to six entries to cover index 5; entries past the two-colour map show
    // black.
    ASSERT_EQ(bitmap->GetPaletteCount(), 6);
    EXPECT_EQ(bitmap->GetPixelColor(2, 0), rgb(0, 0, 0));
    EXPECT_EQ(bitmap->GetPixelColor(1, 0), rgb(0, 255, 0));
}

TEST(Render, FrameWithoutAnyColourTableRaises) {
    TGIFGraphic image;
    // An empty colour map and no global map leave nothing to render with.
    addFrame(image, 2, 1, {0, 1}, {});
    EXPECT_THROW(
        {
            try {
                image.Render(0).GetBitmap();
            } catch (const gif::GIFException& e) {
                EXPECT_STREQ(e.what(), "No global or local color table defined");
                throw;
            }
        },
        gif::GIFException);
}

TEST(Render, ReportsRenderingProgressEvery32Rows) {
    TGIFGraphic image;
    // 70 rows give reports at rows 0, 32 and 64: 32·100 / 70 = 45 and 64·100 / 70 = 91, truncated.
    // Stage 0 starts, stage 1 runs, stage 2 ends at 100.
    addFrame(image, 1, 70, std::vector<std::uint8_t>(70, 0), {grey});
    std::vector<std::string> seen;
    image.OnProgress = [&](gif::ProgressStage stage, int percent, const char* message) {
        seen.push_back(std::to_string(static_cast<int>(stage)) + ":" + std::to_string(percent) +
                       ":" + message);
    };
    image.Render(0).GetBitmap();
    EXPECT_EQ(seen,
              (std::vector<std::string>{"0:0:Rendering...", "1:0:Rendering...", "1:45:Rendering...",
                                        "1:91:Rendering...", "2:100:Rendering..."}));
}

TEST(Render, AbortFromAProgressHandlerLeavesTheFrameUnrendered) {
    TGIFGraphic image;
    TGIFSubImage& frame =
        addFrame(image, 1, 40, std::vector<std::uint8_t>(40, 0), {grey, {1, 1, 1}});
    // The last row gets the transparent index, so the mask is only complete once all 40 rows are
    // done.
    frame.Pixels()[39] = 1;
    makeTransparent(frame, 1);
    std::vector<int> ends;
    // Of 40 rows, the first report with a positive percentage comes at row 32 (80 %), where the
    // handler aborts.
    image.OnProgress = [&](gif::ProgressStage stage, int percent, const char*) {
        if (stage == gif::ProgressStage::Running && percent > 0)
            throw gif::EAbort{};
        if (stage == gif::ProgressStage::Ending)
            ends.push_back(percent);
    };
    EXPECT_EQ(image.Render(0).GetBitmap(), nullptr);
    // The abort still ends with one Ending report, at 0 %.
    EXPECT_EQ(ends, std::vector<int>{0});
    // With no handler the next Render starts over and finishes.
    image.OnProgress = nullptr;
    EXPECT_NE(image.Render(0).GetBitmap(), nullptr);
    // The mask the aborted rendering did not finish comes with the next one.
    ASSERT_NE(image.Render(0).Mask(), nullptr);
    EXPECT_TRUE(image.Render(0).Mask()->transparent(0, 39));
}

// --- mask

struct MaskCase {
    int width;
    // Pixels shorter than width are padded with index 0, which is opaque.
    std::vector<std::uint8_t> pixels; // one row
    std::vector<std::uint8_t> bytes;  // expected mask row; empty: no mask
};

// Mask rows take whole 16-bit words, so widths 3 and 10 take 2 bytes and 17 takes 4. The top bit
// of each byte is the leftmost pixel: pixels 8 and 9 give 0xC0 in the second byte. A frame with no
// transparent pixel gets no mask.
TEST(Mask, RowsArePaddedToWholeWordsWithOneBitPerTransparentPixel) {
    const std::vector<MaskCase> cases{
        {10, {1, 0, 0, 0, 0, 0, 0, 0, 1, 1}, {0x80, 0xC0}},
        {17, std::vector<std::uint8_t>(16, 0), {}},
        {3, {0, 1, 0}, {0x40, 0x00}},
        {17, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0xFF, 0x00, 0x80, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        TGIFGraphic image;
        std::vector<std::uint8_t> pixels = c.pixels;
        pixels.resize(static_cast<std::size_t>(c.width), 0);
        TGIFSubImage& frame = addFrame(image, c.width, 1, pixels, {grey, {1, 1, 1}});
        makeTransparent(frame, 1);
        auto& render = image.Render(0);
        EXPECT_EQ(render.HasMask(), !c.bytes.empty());
        if (c.bytes.empty())
            continue;
        ASSERT_NE(render.Mask(), nullptr);
        EXPECT_EQ(render.Mask()->RowBytes, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(render.Mask()->Bits, c.bytes);
    }
}

TEST(Mask, DitheredFramesGetTheSameMask) {
    TGIFGraphic image;
    image.DrawOptions = gif::doDither;
    // The mask follows the frame's indices, not the dithered output: row 0 {0, 1, 0} gives 0x40
    // and row 1 {1, 0, 0} gives 0x80, even though the dither runs row 1 right to left.
    TGIFSubImage& frame = addFrame(image, 3, 2, {0, 1, 0, 1, 0, 0}, {grey, {1, 1, 1}});
    makeTransparent(frame, 1);
    ASSERT_TRUE(image.Render(0).HasMask());
    EXPECT_EQ(image.Render(0).Mask()->Bits, (std::vector<std::uint8_t>{0x40, 0x00, 0x80, 0x00}));
}

// --- placement

TEST(ScaleRect, PlacesTheFrameInProportionToTheScreen) {
    // Inputs are a target rectangle, the frame's place and size, and the screen it is placed on.
    struct Case {
        TGIFRect rect;
        int left, top, width, height, screenWidth, screenHeight;
        TGIFRect expected;
    };
    // The expected values follow from scaling the left edge and left + width each by rect size /
    // screen size. In the first case 10·200/100 = 20 and (10 + 50)·200/100 = 120, and in the
    // fourth 1·10/3 rounds to 3 and 2·10/3 to 7, so widths can grow by rounding. The last case
    // overflows int and clamps to INT_MAX.
    const std::vector<Case> cases{
        {{0, 0, 200, 200}, 10, 20, 50, 30, 100, 100, {20, 40, 120, 100}},
        {{5, 7, 105, 107}, 0, 0, 100, 100, 100, 100, {5, 7, 105, 107}},
        // MulDiv rounds halves away from zero: 1 × 3 / 2 = 1.5 -> 2.
        {{0, 0, 3, 3}, 1, 1, 1, 1, 2, 2, {2, 2, 3, 3}},
        {{0, 0, 10, 10}, 1, 0, 1, 3, 3, 3, {3, 0, 7, 10}},
        // Shrinking: 1 × 1 / 3 = 0.33 -> 0.
        {{10, 10, 11, 11}, 1, 1, 1, 1, 3, 3, {10, 10, 11, 11}},
        // A 0 × 0 screen divides by nothing: the frame spans the rectangle.
        {{0, 0, 40, 20}, 0, 0, 4, 2, 0, 0, {0, 0, 40, 20}},
        {{0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
        {{0, 0, 65535, 65535},
         65535,
         65535,
         65535,
         65535,
         1,
         1,
         {INT_MAX, INT_MAX, INT_MAX, INT_MAX}},
    };
    for (const auto& c : cases) {
        const TGIFRect r =
            gif::ScaleRect(c.rect, c.left, c.top, c.width, c.height, c.screenWidth, c.screenHeight);
        EXPECT_EQ(r, c.expected) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
    }
}

TEST(ScaleRect, MulDivRoundsToNearest) {
    // 5/2 = 2.5 rounds to 3, -2.5 to -3, and 4/3 to 1. A zero divisor yields 0, and 65535² exceeds
    // int, giving INT_MAX.
    EXPECT_EQ(gif::MulDiv(5, 1, 2), 3);
    EXPECT_EQ(gif::MulDiv(-5, 1, 2), -3);
    EXPECT_EQ(gif::MulDiv(4, 1, 3), 1);
    EXPECT_EQ(gif::MulDiv(7, 3, 0), 0);
    EXPECT_EQ(gif::MulDiv(65535, 65535, 1), INT_MAX);
}

// --- drawing

TEST(Draw, FrameLandsAtItsScaledPlace) {
    TGIFGraphic image;
    image.SetWidth(4);
    image.SetHeight(4);
    // A 4×4 screen drawn at 8×8 doubles everything, so the 2×2 frame at (2, 2) covers pixels 4 to
    // 7 in both directions.
    addFrame(image, 2, 2, {0, 0, 0, 0}, {{255, 0, 0}}, 2, 2);
    TPixelGraphic target;
    target.SetSize(8, 8, imaging::bc24);
    image.Render(0).Draw(target.GetCanvas(), {0, 0, 8, 8}, false);
    // (3, 3) and (7, 3) lie outside the frame and keep the target's starting black.
    EXPECT_EQ(target.GetPixelColor(3, 3), rgb(0, 0, 0));
    EXPECT_EQ(target.GetPixelColor(4, 4), rgb(255, 0, 0));
    EXPECT_EQ(target.GetPixelColor(7, 7), rgb(255, 0, 0));
    EXPECT_EQ(target.GetPixelColor(7, 3), rgb(0, 0, 0));
}

TEST(Draw, TransparentPixelsLeaveTheCanvasAsItWas) {
    TGIFGraphic image;
    TGIFSubImage& frame = addFrame(image, 2, 1, {0, 1}, {{255, 0, 0}, {0, 255, 0}});
    makeTransparent(frame, 1);
    TPixelGraphic target;
    target.SetSize(4, 2, imaging::bc24);
    target.GetCanvas().Brush.color = rgb(0, 0, 255);
    target.GetCanvas().FillRect(QRect(0, 0, 4, 2));
    // Each frame pixel becomes a 2×2 block. With true, the transparent pixel's block at x 2 to 3
    // keeps the blue fill.
    image.Render(0).Draw(target.GetCanvas(), {0, 0, 4, 2}, true);
    EXPECT_EQ(target.GetPixelColor(1, 1), rgb(255, 0, 0));
    EXPECT_EQ(target.GetPixelColor(2, 0), rgb(0, 0, 255));
    EXPECT_EQ(target.GetPixelColor(3, 1), rgb(0, 0, 255));
    // Without transparency the second pixel is drawn in its colour.
    image.Render(0).Draw(target.GetCanvas(), {0, 0, 4, 2}, false);
    EXPECT_EQ(target.GetPixelColor(3, 1), rgb(0, 255, 0));
}

// --- conversion from bitmaps

std::unique_ptr<TPixelGraphic> paletted(imaging::TPGBitCount bits, int paletteCount, int width,
                                        const std::vector<int>& indices) {
    // Entry i is rgb(i, 255 - i, i / 2), so every entry differs. With paletteCount 0 the bitmap
    // keeps whatever table it starts with, which the test reads back through GetColorTable.
    auto owned = std::make_unique<TPixelGraphic>();
    TPixelGraphic& bitmap = *owned;
    bitmap.SetSize(width, 1, bits);
    if (paletteCount > 0) {
        bitmap.SetPaletteCount(paletteCount);
        for (int i = 0; i < paletteCount; ++i)
            bitmap.SetPaletteColor(i, rgb(i, 255 - i, i / 2));
    }
    for (int x = 0; x < width; ++x)
        bitmap.SetPixelIndex(x, 0, static_cast<std::uint32_t>(indices[x]));
    return owned;
}

TEST(Convert, PalettedBitmapsBecomeIndicesAndAColourMap) {
    struct Case {
        imaging::TPGBitCount bits;
        int paletteCount;
        std::vector<int> indices;
        int expectedColors;
    };
    // The expected count is the palette size, or 1 << bits when there is no palette. The last
    // case's index 5 stretches a two-entry map to 6.
    const std::vector<Case> cases{
        {imaging::bc1, 2, {1, 0, 1, 1, 0, 0, 0, 1, 1}, 2},
        {imaging::bc1, 0, {0, 1, 1}, 2},
        {imaging::bc4, 16, {15, 0, 7, 8, 1}, 16},
        {imaging::bc4, 0, {3, 12, 0}, 16},
        {imaging::bc4, 2, {0, 1, 1, 0}, 2},
        {imaging::bc8, 256, {255, 0, 128, 17}, 256},
        {imaging::bc8, 16, {15, 3, 0}, 16},
        {imaging::bc8, 2, {1, 0}, 2},
        {imaging::bc8, 0, {0, 9}, 256},
        // An index past a 2-colour palette keeps the colour the bitmap shows for it.
        {imaging::bc8, 2, {0, 5}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(imaging::bitsOf(c.bits)) + " bits, " +
                     std::to_string(c.paletteCount) + " colours");
        const int width = static_cast<int>(c.indices.size());
        const auto owned = paletted(c.bits, c.paletteCount, width, c.indices);
        const TPixelGraphic& bitmap = *owned;
        TGIFGraphic image;
        image.Assign(bitmap);
        ASSERT_EQ(image.Images().Count(), 1);
        const TGIFSubImage& frame = image.Images().Items(0);
        EXPECT_EQ(frame.Width(), width);
        EXPECT_EQ(frame.Height(), 1);
        EXPECT_EQ(image.GetWidth(), width);
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(frame.Pixels()[x], c.indices[x]) << "x " << x;
        ASSERT_EQ(frame.ColorMap().Count(), c.expectedColors);
        for (int i = 0; i < c.expectedColors; ++i) {
            // A ColorRef holds red in the low byte, then green and blue.
            const imaging::ColorRef expected = bitmap.GetColorTable()[i].red |
                                               bitmap.GetColorTable()[i].green << 8 |
                                               bitmap.GetColorTable()[i].blue << 16;
            EXPECT_EQ(gif::toColorRef(frame.ColorMap().Colors()[i]), expected) << "entry " << i;
        }
        // And back: the colours the bitmap showed, at the same places.
        TPixelGraphic back;
        // AssignTo goes back to a bitmap, so each pixel shows the colour its index named in the
        // source.
        image.AssignTo(back);
        for (int x = 0; x < width; ++x) {
            const auto q = bitmap.GetColorTable()[static_cast<std::size_t>(c.indices[x])];
            EXPECT_EQ(back.GetPixelColor(x, 0), rgb(q.red, q.green, q.blue)) << "x " << x;
        }
    }
}

TEST(Convert, TrueColourBitmapKeepsItsColoursWhenThereAreAtMost256) {
    TPixelGraphic bitmap;
    bitmap.SetSize(3, 2, imaging::bc24);
    // Red appears twice, so six pixels make five map entries and pixels 0 and 5 share one index.
    const imaging::ColorRef colors[] = {rgb(255, 0, 0),     rgb(0, 255, 0), rgb(0, 0, 255),
                                        rgb(255, 255, 255), rgb(1, 2, 3),   rgb(255, 0, 0)};
    for (int i = 0; i < 6; ++i)
        bitmap.SetPixelColor(i % 3, i / 3, colors[i]);
    TGIFGraphic image;
    image.Assign(bitmap);
    const TGIFSubImage& frame = image.Images().Items(0);
    EXPECT_EQ(frame.ColorMap().Count(), 5);
    EXPECT_EQ(frame.Pixels()[5], frame.Pixels()[0]);
    gif::GIFStream out;
    // A round trip through a GIF stream still reproduces every colour exactly in an 8-bit bitmap.
    image.SaveToStream(out);
    out.seek(0);
    TGIFGraphic back;
    back.LoadFromStream(out);
    TPixelGraphic shown;
    back.AssignTo(shown);
    EXPECT_EQ(shown.GetBitCount(), imaging::bc8);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(shown.GetPixelColor(i % 3, i / 3), colors[i]) << "pixel " << i;
}

TEST(Convert, TrueColourBitmapOfManyColoursIsReducedTo256) {
    TPixelGraphic bitmap;
    bitmap.SetSize(40, 20, imaging::bc24);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            bitmap.SetPixelColor(x, y, rgb(x * 6, y * 12, (x * y) % 256));
    TGIFGraphic image;
    image.Assign(bitmap);
    const TGIFSubImage& frame = image.Images().Items(0);
    EXPECT_EQ(frame.Width(), 40);
    EXPECT_GT(frame.ColorMap().Count(), 16);
    EXPECT_LE(frame.ColorMap().Count(), 256);
    // Every index must name an entry of the reduced map.
    const int highest = *std::max_element(frame.Pixels(), frame.Pixels() + frame.PixelsSize());
    EXPECT_LT(highest, frame.ColorMap().Count());
    // Near the original, not exact.
    TPixelGraphic shown;
    image.AssignTo(shown);
    // Only a sample is checked: every 7th row and 9th column, red and green within 64.
    for (int y = 0; y < 20; y += 7)
        for (int x = 0; x < 40; x += 9) {
            const auto a = shown.GetPixelColor(x, y), b = bitmap.GetPixelColor(x, y);
            EXPECT_NEAR(imaging::redOf(a), imaging::redOf(b), 64) << x << "," << y;
            EXPECT_NEAR(imaging::greenOf(a), imaging::greenOf(b), 64) << x << "," << y;
        }
}

TEST(Convert, ReportsConvertingProgress) {
    TGIFGraphic image;
    std::vector<std::string> seen;
    image.OnProgress = [&](gif::ProgressStage stage, int percent, const char* message) {
        seen.push_back(std::to_string(static_cast<int>(stage)) + ":" + std::to_string(percent) +
                       ":" + message);
    };
    const auto bitmap = paletted(imaging::bc8, 2, 1, {1});
    // One conversion reports start, one running step and the end.
    image.Add(*bitmap);
    EXPECT_EQ(seen, (std::vector<std::string>{"0:0:Converting...", "1:0:Converting...",
                                              "2:100:Converting..."}));
}

TEST(Convert, BitmapWiderThanAGIFCanHoldIsRefusedAndNothingChanges) {
    TGIFGraphic image;
    addFrame(image, 1, 1, {0}, {grey});
    TPixelGraphic wide;
    // 65536 is one more than a GIF's 16-bit width can hold; the frame already present and the
    // screen width stay unchanged.
    wide.SetSize(65536, 1, imaging::bc8);
    EXPECT_THROW(image.Add(wide), gif::GIFException);
    EXPECT_EQ(image.Images().Count(), 1);
    EXPECT_EQ(image.GetWidth(), 1);
    TPixelGraphic tall;
    tall.SetSize(1, 65536, imaging::bc1);
    EXPECT_THROW(image.Assign(tall), gif::GIFException);
}

TEST(Convert, CopyOfAFrameKeepsItsPixelsExtensionsAndBitmap) {
    TGIFGraphic source;
    TGIFSubImage& frame = addFrame(source, 2, 2, {0, 1, 1, 0}, {grey, {9, 9, 9}});
    makeTransparent(frame, 1);
    // The source frame is rendered first, so it has a bitmap when it is copied.
    ASSERT_NE(source.Render(0).GetBitmap(), nullptr);
    TGIFGraphic copy;
    copy.Assign(source);
    ASSERT_EQ(copy.Images().Count(), 1);
    const TGIFSubImage& copied = copy.Images().Items(0);
    EXPECT_TRUE(std::equal(copied.Pixels(), copied.Pixels() + 4, frame.Pixels()));
    EXPECT_TRUE(copied.HasTransparency);
    EXPECT_EQ(copied.ColorMap().Count(), 2);
    // The copy renders its own bitmap from the copied indices.
    ASSERT_NE(copy.Render(0).Bitmap(), nullptr);
    EXPECT_EQ(rowsOf(*copy.Render(0).Bitmap()), (std::vector<std::uint8_t>{0, 1, 1, 0}));
}

} // namespace
