/*
 * Tests resampling and rectangle copies between TPixelGraphic images, and the error-diffusion
 * dithering used when the target has a palette. Most tests build a source, set the target's
 * stretch mode and size, call ResampleFrom, ResampleRect or CopyRectFrom, and read pixels back
 * with the small row helpers; hand-worked numbers in the cases fix the exact weights of each mode.
 * The last tests call TPGDitherer's table builders and the clamp table directly, without images.
 */
#include "imaging/registry.h"
#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <vector>

namespace imaging {
namespace {

class Resample : public testing::Test {
protected:
    // Initialisation runs before each fixture test; the plain TEST cases below skip it, and the
    // clamp test builds its table itself.
    void SetUp() override { PGraphicInit(); }
};

// A 24-bit row image from colours, left to right.
void makeRow(TPixelGraphic& image, const std::vector<ColorRef>& colors) {
    // One 24-bit row, as wide as the colour list; an empty list gives a zero-width image.
    image.SetSize(static_cast<int>(colors.size()), 1, bc24);
    for (std::size_t x = 0; x < colors.size(); ++x)
        image.SetPixelColor(static_cast<int>(x), 0, colors[x]);
}

std::vector<ColorRef> rowOf(const TPixelGraphic& image, int y = 0) {
    std::vector<ColorRef> out;
    for (int x = 0; x < image.GetWidth(); ++x)
        out.push_back(image.GetPixelColor(x, y));
    return out;
}

// Palette indices in row-major order, top row first, for checking dithered output.
std::vector<std::uint32_t> indicesOf(const TPixelGraphic& image) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            out.push_back(image.GetPixelIndex(x, y));
    return out;
}

struct ScaleCase {
    TStretchMode mode;
    std::vector<ColorRef> source;
    int width;
    std::vector<ColorRef> expected;
};

// Precise doubling of black and (200, 100, 8) mixes 3:1 and 1:3: (0 * 3 + 200) / 4 = 50 and (0 +
// 200 * 3) / 4 = 150. Three to four columns by area divides by 3: (0 + 90 * 2) / 3 = 60 and (90 *
// 2 + 30) / 3 = 70.
TEST_F(Resample, ScalesRowsWithTheWeightsOfEachMode) {
    const ColorRef a = rgb(0, 100, 200), b = rgb(100, 50, 0), c = rgb(40, 40, 40),
                   d = rgb(200, 0, 9);
    // Halving a with b gives (0 + 100) / 2 = 50, (100 + 50) / 2 = 75 and (200 + 0) / 2 = 100; for
    // c and d the blue (40 + 9) / 2 = 24.5 gives 24.
    const ScaleCase cases[] = {
        // Halving: two-tap and area both average neighbours; nearest takes columns 0 and 2.
        {smMedium, {a, b, c, d}, 2, {rgb(50, 75, 100), rgb(120, 20, 24)}},
        {smPrecise, {a, b, c, d}, 2, {rgb(50, 75, 100), rgb(120, 20, 24)}},
        {smFast, {a, b, c, d}, 2, {a, c}},
        // Doubling: two-tap gives a ramp with 3:1 and 1:3 inside and clamped edges; area
        // repeats each pixel; nearest too.
        {smPrecise,
         {rgb(0, 0, 0), rgb(200, 100, 8)},
         4,
         {rgb(0, 0, 0), rgb(50, 25, 2), rgb(150, 75, 6), rgb(200, 100, 8)}},
        {smMedium,
         {rgb(0, 0, 0), rgb(200, 100, 8)},
         4,
         {rgb(0, 0, 0), rgb(0, 0, 0), rgb(200, 100, 8), rgb(200, 100, 8)}},
        {smFast,
         {rgb(0, 0, 0), rgb(200, 100, 8)},
         4,
         {rgb(0, 0, 0), rgb(0, 0, 0), rgb(200, 100, 8), rgb(200, 100, 8)}},
        // Shrinking by three: the precise area average takes all three columns, the medium
        // two-tap only the centre one.
        {smPrecise, {rgb(30, 0, 0), rgb(60, 0, 0), rgb(0, 0, 90)}, 1, {rgb(30, 0, 30)}},
        {smMedium, {rgb(30, 0, 0), rgb(60, 0, 0), rgb(0, 0, 90)}, 1, {rgb(60, 0, 0)}},
        // Three to four by area: weights 3; 1 and 2; 2 and 1; 3.
        {smMedium,
         {rgb(0, 0, 0), rgb(90, 0, 0), rgb(30, 0, 0)},
         4,
         {rgb(0, 0, 0), rgb(60, 0, 0), rgb(70, 0, 0), rgb(30, 0, 0)}},
    };
    for (const ScaleCase& sc : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int(sc.mode) << " " << sc.source.size() << " -> " << sc.width);
        TPixelGraphic source, target;
        makeRow(source, sc.source);
        // The stretch mode is read from the target, not the source.
        target.SetStretchMode(sc.mode);
        target.SetSize(sc.width, 1, bc24);
        target.ResampleFrom(source);
        EXPECT_EQ(rowOf(target), sc.expected);
    }
}

// The precise doubling from the row case, applied vertically, with the same 50 and 150 mixes.
TEST_F(Resample, ScalesColumnsLikeRows) {
    TPixelGraphic source, target;
    source.SetSize(1, 2, bc24);
    source.SetPixelColor(0, 0, rgb(0, 0, 0));
    source.SetPixelColor(0, 1, rgb(200, 100, 8));
    target.SetStretchMode(smPrecise);
    target.SetSize(1, 4, bc24);
    target.ResampleFrom(source);
    const ColorRef expected[] = {rgb(0, 0, 0), rgb(50, 25, 2), rgb(150, 75, 6), rgb(200, 100, 8)};
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(target.GetPixelColor(0, y), expected[y]) << "row " << y;
}

// Every weight set adds up to its divisor, so a flat image stays exactly flat.
TEST_F(Resample, ConstantImageStaysExactlyConstantForEveryModeSizeAndRectangle) {
    const ColorRef flat = rgb(13, 200, 255);
    const ColorRef before = rgb(1, 2, 3);
    const int sizes[] = {1, 2, 3, 5, 7, 16, 29};
    struct Rect {
        int x, y, w, h;
    };
    // A width of -1 stands for the whole image; the other rectangles hang off the left edge or
    // start above the top and run past the target's size.
    const Rect destRects[] = {{0, 0, -1, -1}, {-3, 2, 9, 4}, {2, -1, 20, 30}};
    // On small sources the second rectangle reaches past the source, and those destination pixels
    // keep the target's earlier colour.
    const Rect srcRects[] = {{0, 0, -1, -1}, {1, 1, 3, 2}};
    for (TStretchMode mode : {smFast, smMedium, smPrecise})
        for (int sw : sizes)
            for (int dw : sizes) {
                // Heights come from the size table by index, so they vary with the widths without
                // another loop; sw 3 and dw 5 give sh = sizes[1] = 2 and dh = sizes[0] = 1.
                const int sh = sizes[(sw + dw) % 7], dh = sizes[(sw * 3 + dw) % 7];
                TPixelGraphic source;
                source.SetSize(sw, sh, bc24);
                source.SetBackgroundColor(flat);
                source.Clear();
                for (const Rect& dr : destRects)
                    for (const Rect& sr : srcRects) {
                        TPixelGraphic target;
                        target.SetStretchMode(mode);
                        target.SetSize(dw, dh, bc24);
                        target.SetBackgroundColor(before);
                        target.Clear();
                        // Negative widths become full-image rectangles here before ResampleRect is
                        // called.
                        const int sx = sr.w < 0 ? 0 : sr.x, sy = sr.h < 0 ? 0 : sr.y;
                        const int sW = sr.w < 0 ? sw : sr.w, sH = sr.h < 0 ? sh : sr.h;
                        const int dx = dr.w < 0 ? 0 : dr.x, dy = dr.h < 0 ? 0 : dr.y;
                        const int dW = dr.w < 0 ? dw : dr.w, dH = dr.h < 0 ? dh : dr.h;
                        target.ResampleRect(dx, dy, dW, dH, sx, sy, sW, sH, source);
                        for (int y = 0; y < dh; ++y)
                            for (int x = 0; x < dw; ++x) {
                                const ColorRef c = target.GetPixelColor(x, y);
                                const bool inside =
                                    x >= dx && x < dx + dW && y >= dy && y < dy + dH;
                                // Inside: flat or (source pixel outside the source) untouched;
                                // outside: untouched.
                                if (inside ? c != flat && c != before : c != before)
                                    FAIL()
                                        << "mode " << int(mode) << " " << sw << "x" << sh << " -> "
                                        << dw << "x" << dh << " pixel " << x << "," << y;
                                // A whole-image resample covers every pixel.
                                if (dr.w < 0 && sr.w < 0 && c != flat)
                                    FAIL()
                                        << "mode " << int(mode) << " " << sw << "x" << sh << " -> "
                                        << dw << "x" << dh << " uncovered pixel " << x << "," << y;
                            }
                    }
            }
}

TEST_F(Resample, ClipsTheDestinationAndLeavesPixelsOutsideTheSourceUnchanged) {
    TPixelGraphic source, target;
    makeRow(source, {rgb(10, 0, 0), rgb(20, 0, 0)});
    const ColorRef keep = rgb(7, 7, 7);
    target.SetStretchMode(smFast);
    target.SetSize(4, 1, bc24);
    target.SetBackgroundColor(keep);
    target.Clear();
    // Destination starts left of the image: only columns 0 and 1 are inside.
    target.ResampleRect(-2, 0, 4, 1, 0, 0, 2, 1, source);
    // Fast mode maps the 4 destination columns 2:1 onto the 2 source columns: columns -2 and -1
    // take source 0 and are clipped, and columns 0 and 1 take source 1.
    EXPECT_EQ(rowOf(target), (std::vector<ColorRef>{rgb(20, 0, 0), rgb(20, 0, 0), keep, keep}));

    // Source rectangle starting one column left of the source: the first destination pixels
    // map outside it and keep their values.
    target.Clear();
    // Three source columns over four destination columns: destination 0 maps to source column -1
    // and is left alone, and destination 3 lands on source column 1.
    target.ResampleRect(0, 0, 4, 1, -1, 0, 3, 1, source);
    EXPECT_EQ(target.GetPixelColor(0, 0), keep);
    EXPECT_EQ(target.GetPixelColor(3, 0), rgb(20, 0, 0));
}

TEST_F(Resample, EmptySourceOrRectangleResamplesToNothing) {
    TPixelGraphic source, target;
    target.SetSize(3, 3, bc24);
    target.SetBackgroundColor(rgb(5, 5, 5));
    target.Clear();
    int changes = 0;
    target.OnImageChanged = [&](void*) { ++changes; };
    // Zero width with a nonzero height still counts as empty.
    source.SetSize(0, 4, bc24);
    target.ResampleFrom(source);
    source.SetSize(4, 4, bc24);
    target.ResampleRect(0, 0, 3, 3, 0, 0, 0, 4, source);
    target.ResampleRect(0, 0, 3, 3, 0, 0, 4, 0, source);
    // No change event from any of the three calls, so empty inputs return before the image is
    // touched.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(target.GetPixelColor(1, 1), rgb(5, 5, 5));
}

TEST_F(Resample, AbortStopsAfterTheRowAndChangedStillFires) {
    TPixelGraphic source, target;
    source.SetSize(8, 8, bc24);
    source.SetBackgroundColor(rgb(9, 9, 9));
    source.Clear();
    target.SetSize(4, 4, bc24);
    int changes = 0, ends = 0;
    std::vector<int> rows;
    target.OnImageChanged = [&](void*) { ++changes; };
    target.OnProgressEnd = [&](void*) { ++ends; };
    target.OnProgress = [&](void* sender, int position, bool& abort, int total) {
        EXPECT_EQ(sender, &target);
        // With four target rows the reported total is 3.
        EXPECT_EQ(total, 3);
        rows.push_back(position);
        // Aborting at row 1 keeps that row's pixels and stops before row 2, which stays black as
        // the new image started.
        abort = position == 1;
    };
    target.ResampleFrom(source);
    EXPECT_EQ(rows, (std::vector<int>{0, 1}));
    EXPECT_EQ(target.GetPixelColor(0, 1), rgb(9, 9, 9));
    EXPECT_EQ(target.GetPixelColor(0, 2), rgb(0, 0, 0));
    // The change and progress-end events fire once each even though the work stopped early.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ends, 1);
}

TEST_F(Resample, CopyRectConvertsPalettedSourcesAndClips) {
    TPixelGraphic source, target;
    source.SetSize(3, 2, bc8);
    source.SetPaletteCount(2);
    source.SetPaletteColor(0, rgb(1, 2, 3));
    source.SetPaletteColor(1, rgb(200, 100, 50));
    source.SetPixelIndex(1, 0, 1);
    source.SetPixelIndex(2, 1, 1);
    target.SetSize(3, 2, bc24);
    target.SetBackgroundColor(rgb(9, 9, 9));
    target.Clear();
    // Shifted one column right: column 0 has no source and keeps its value.
    target.CopyRectFrom(1, 0, 3, 2, 0, 0, source);
    // Row 0 reads source indices 0 then 1. Row 1's only index 1 is at source column 2, which would
    // land on target column 3, outside the target.
    EXPECT_EQ(rowOf(target, 0),
              (std::vector<ColorRef>{rgb(9, 9, 9), rgb(1, 2, 3), rgb(200, 100, 50)}));
    EXPECT_EQ(rowOf(target, 1), (std::vector<ColorRef>{rgb(9, 9, 9), rgb(1, 2, 3), rgb(1, 2, 3)}));

    // An index past the palette reads as its first entry instead of failing half-way.
    source.SetPixelIndex(0, 0, 200);
    target.CopyRectFrom(0, 0, 1, 1, 0, 0, source);
    EXPECT_EQ(target.GetPixelColor(0, 0), rgb(1, 2, 3));

    // A rectangle entirely outside copies nothing, but the image reports a change.
    int changes = 0;
    target.OnImageChanged = [&](void*) { ++changes; };
    target.CopyRectFrom(5, 0, 2, 2, 0, 0, source);
    // A change is reported even though nothing was copied, unlike the empty resample cases.
    EXPECT_EQ(changes, 1);
}

// With equal sizes the default stretch mode copies every 24-bit pixel exactly.
TEST_F(Resample, EqualSizeResampleIsAnExactCopyOf24BitRows) {
    TPixelGraphic source, target;
    source.SetSize(5, 3, bc24);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            source.SetPixelColor(x, y, rgb(x * 50, y * 80, x + y));
    target.SetSize(5, 3, bc24);
    target.ResampleFrom(source);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(rowOf(target, y), rowOf(source, y));
}

// Floyd-Steinberg on a flat gray into black and white, worked by hand: limit 255, serpentine.
TEST_F(Resample, DithersGrayToBlackAndWhiteAsWorkedByHand) {
    TPixelGraphic source, target;
    source.SetSize(3, 2, bc24);
    source.SetBackgroundColor(rgb(100, 100, 100));
    source.Clear();
    target.SetSize(3, 2, bc1);
    target.SetPaletteIdent(pBlackWhite);
    target.ResampleFrom(source);
    // Gray 100 is nearer black, and 7/16 of its error lifts the next pixel to about 144, which
    // becomes white; the serpentine second row repeats this from the right.
    EXPECT_EQ(indicesOf(target), (std::vector<std::uint32_t>{0, 1, 0, 0, 1, 0}));

    // With dithering off, each pixel only takes its nearest entry, and 100 is nearer 0 than 255.
    target.DitherOptions().dither = false;
    target.ResampleFrom(source);
    EXPECT_EQ(indicesOf(target), (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0}));
}

// Two colours, limit 32 with the knee: the first pixel's error pushes the second to blue.
TEST_F(Resample, DithersColourWithTheLimitedError) {
    TPixelGraphic source, target;
    source.SetSize(2, 1, bc24);
    source.SetBackgroundColor(rgb(120, 0, 80));
    source.Clear();
    target.SetSize(2, 1, bc8);
    target.SetUseColorCache(false);
    target.SetPaletteCount(2);
    target.SetPaletteColor(0, rgb(255, 0, 0));
    target.SetPaletteColor(1, rgb(0, 0, 255));
    target.ResampleFrom(source);
    EXPECT_EQ(indicesOf(target), (std::vector<std::uint32_t>{0, 1}));
}

// Tables are indexed by error + 255, so entry 0 is error -255. For limit 32 with the knee, errors
// up to 16 pass unchanged, 32 gives 24 and 48 reaches the cap of 32; for 255 with the knee, 254
// gives 190 but 255 stays 255. Without the knee errors are clipped at the limit, and a limit of 0
// zeroes every error.
TEST(ErrorLimits, TablesFollowLimitAndKnee) {
    struct Case {
        int limit;
        bool knee;
        std::vector<std::pair<int, int>> points; // error, limited error
    };
    const Case cases[] = {
        {32,
         true,
         {{0, 0}, {15, 15}, {16, 16}, {32, 24}, {48, 32}, {49, 32}, {255, 32}, {-32, -24}}},
        {32, false, {{31, 31}, {32, 32}, {200, 32}, {-200, -32}}},
        {255, true, {{126, 126}, {127, 126}, {254, 190}, {255, 255}, {-254, -190}}},
        {255, false, {{254, 254}, {255, 255}}},
        {2, true, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {255, 2}}},
        {0, true, {{0, 0}, {1, 0}, {255, 0}, {-255, 0}}},
    };
    for (const Case& c : cases) {
        const auto table = TPGDitherer::buildErrorLimits(c.limit, c.knee);
        for (auto [error, limited] : c.points)
            EXPECT_EQ(table[static_cast<std::size_t>(error + 255)], limited)
                << "limit " << c.limit << " knee " << c.knee << " error " << error;
    }
}

// A non-standard palette, built here with three entries, is listed as pUnknown with limit 32, and
// every automatic choice turns the knee on.
TEST(ErrorLimits, AutomaticLimitFollowsThePaletteAndManualOneTheOptions) {
    const std::pair<TPaletteIdent, int> cases[] = {
        {pBlackWhite, 255}, {pSysGray4, 128}, {pSys16, 128},      {pGray4, 128},
        {pGray236, 3},      {pGray256, 2},    {pSpecial125, 104}, {pSpecial252, 104},
        {pSpecial216, 86},  {pUnknown, 32},
    };
    for (auto [ident, expected] : cases) {
        TPixelGraphic image;
        image.SetSize(1, 1, bc8);
        if (isStandardPalette(ident))
            image.SetPaletteIdent(ident);
        else
            image.SetPaletteCount(3);
        int limit = -1;
        bool knee = false;
        TPGDitherer::chooseLimit(image, limit, knee);
        EXPECT_EQ(limit, expected) << "ident " << int(ident);
        EXPECT_TRUE(knee);
    }
    TPixelGraphic manual;
    manual.SetSize(1, 1, bc8);
    manual.SetPaletteIdent(pGray256);
    // With the automatic limit off, chooseLimit returns the manual limit and the soft-knee flag
    // from the options.
    manual.DitherOptions().autoErrorLimit = false;
    manual.DitherOptions().manualErrorLimit = 77;
    manual.DitherOptions().softKnee = false;
    int limit = 0;
    bool knee = true;
    TPGDitherer::chooseLimit(manual, limit, knee);
    EXPECT_EQ(limit, 77);
    EXPECT_FALSE(knee);
}

// Indexed by value + 510, so the 1021 entries cover -510 to 510; negative values read 0 and values
// above 255 read 255.
TEST(ClampTable, ClampsEveryValueFromMinus510To510) {
    BuildClampTable();
    EXPECT_EQ(PGClampTable[0], 0);
    EXPECT_EQ(PGClampTable[510 - 1], 0);
    EXPECT_EQ(PGClampTable[510], 0);
    EXPECT_EQ(PGClampTable[510 + 77], 77);
    EXPECT_EQ(PGClampTable[510 + 255], 255);
    EXPECT_EQ(PGClampTable[1020], 255);
}

} // namespace
} // namespace imaging
