/*
 * Checks that painting through a TPixelGraphic's canvas reaches the image's pixels at 24, 8 and 1
 * bits per pixel, that reading pixels commits painting still held by an open canvas, and that font
 * sizes and rectangle and line end points follow fixed rules. A global test environment creates an
 * offscreen QGuiApplication before any test runs, because font metrics need one. Most tests build
 * a 40 x 30 white image with prepare, paint on it, then read the result back with GetPixelIndex or
 * GetPixelColor. PGCanvasCount and FreeAllPGCanvasHandles are used to watch when a canvas holds an
 * open painter.
 */
#include "imaging/canvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <set>

namespace imaging {
namespace {

// Fonts need a running application; the offscreen platform serves.
class GuiEnvironment : public ::testing::Environment {
public:
    // Runs once before every test; it makes an application only when none exists, so an
    // application created earlier is left in place.
    void SetUp() override {
        if (!QGuiApplication::instance()) {
            // Qt chooses the platform plugin when the application is constructed, so the variable
            // has to be set before make_unique below.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // Static because QGuiApplication keeps references to argc and argv for as long as it
            // lives.
            static int argc = 1;
            static char name[] = "imaging_tests";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QGuiApplication>(argc, argv);
        }
    }
    // Runs after the last test; destroys only an application made here, and the reset does nothing
    // when none was made.
    void TearDown() override { app_.reset(); }

private:
    // Null when an application already existed before SetUp.
    std::unique_ptr<QGuiApplication> app_;
};

// Registering at namespace scope puts the environment in place before main runs the tests; the
// test framework takes ownership of the object.
const auto* const gui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// One pixel format to run each drawing test against.
struct Target {
    const char* name;
    TPGBitCount bc;
    // Used only for the palette formats; the 24-bit entry ignores it.
    TPaletteIdent ident;
};

const Target targets[] = {
    {"24-bit", bc24, pTrueColor},
    {"8-bit", bc8, pSpecial216},
    {"1-bit", bc1, pBlackWhite},
};

// The palette is set after SetSize, and only for palette depths; Clear then fills every pixel with
// the white background, so each target starts from the same picture.
void prepare(TPixelGraphic& image, const Target& t) {
    image.SetSize(40, 30, t.bc);
    if (t.bc != bc24)
        image.SetPaletteIdent(t.ident);
    image.SetBackgroundColor(rgb(255, 255, 255));
    image.Clear();
}

TEST(Canvas, FilledRectangleEndsUpInThePixels) {
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        TPixelGraphic image;
        prepare(image, t);
        // White's index is read back from the cleared image rather than assumed, because it
        // differs from one palette to the next.
        const std::uint32_t white = image.GetPixelIndex(0, 0);
        TPGCanvas& canvas = image.GetCanvas();
        canvas.Brush.color = rgb(0, 0, 0);
        canvas.FillRect(QRect(5, 6, 10, 8)); // x 5..14, y 6..13
        // At 24 bits the index is the colour itself, so black is 0; for a palette the nearest
        // entry to colour 0 is the one that FillRect is expected to write.
        const std::uint32_t black = t.bc == bc24 ? 0 : image.GetNearestIndex(0);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // Same bounds as the rectangle: the right and bottom edges are exclusive, so x
                // runs 5..14 and y 6..13.
                const bool inside = x >= 5 && x < 15 && y >= 6 && y < 14;
                ASSERT_EQ(image.GetPixelIndex(x, y), inside ? black : white) << x << "," << y;
            }
    }
}

// Text is drawn at (2, 2) and checked to stay inside the box given by TextWidth and TextHeight,
// and on palettes to produce no intermediate greys.
TEST(Canvas, TextLineEndsUpInThePixelsWithoutBlendedColoursOnPalettes) {
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        TPixelGraphic image;
        prepare(image, t);
        TPGCanvas& canvas = image.GetCanvas();
        // 12 points become 16 pixels at 96 per inch, which is why the height below is compared
        // with a 16-pixel font.
        canvas.Font.size = 12;
        canvas.Font.color = rgb(0, 0, 0);
        // A clear brush means TextOut draws only the glyphs, so every pixel outside them stays
        // white for the checks below.
        canvas.Brush.clear = true;
        const int w = canvas.TextWidth("HIH");
        const int h = canvas.TextHeight("HIH");
        ASSERT_GT(w, 0);
        // At most 36 so text starting at x = 2 ends by x = 38, inside the 40-pixel width.
        ASSERT_LE(w, 36);
        ASSERT_EQ(h, QFontMetrics([] {
                         QFont f;
                         f.setPixelSize(16);
                         return f;
                     }())
                         .height());
        canvas.TextOut(2, 2, "HIH");
        // Commits the painting and closes the canvas before the colours are read.
        image.ReleaseCanvasHandle();
        int dark = 0;
        std::set<ColorRef> colors;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const ColorRef c = image.GetPixelColor(x, y);
                colors.insert(c);
                const bool inBox = x >= 2 && x < 2 + w && y >= 2 && y < 2 + h;
                // Any pixel that is not white must lie inside the measured text box.
                if (c != rgb(255, 255, 255)) {
                    EXPECT_TRUE(inBox) << x << "," << y;
                }
                if (c == rgb(0, 0, 0))
                    ++dark;
            }
        // More than ten pure black pixels shows the glyphs were actually drawn, not just kept
        // inside the box.
        EXPECT_GT(dark, 10);
        // On palette targets only pure black and pure white may appear: no blended edge colours.
        // At 24 bits smoothed edges are allowed.
        if (t.bc != bc24) {
            EXPECT_EQ(colors, (std::set<ColorRef>{rgb(0, 0, 0), rgb(255, 255, 255)}));
        }
    }
}

TEST(Canvas, DirectPixelAccessCommitsPendingPainting) {
    TPixelGraphic image;
    image.SetSize(4, 4, bc24);
    TPGCanvas& canvas = image.GetCanvas();
    canvas.Brush.color = rgb(10, 20, 30);
    canvas.FillRect(QRect(0, 0, 2, 2));
    // The fill is still pending, so one canvas handle is open.
    EXPECT_EQ(PGCanvasCount(), 1);
    // The read itself commits the fill; at 24 bits the index equals the colour value.
    EXPECT_EQ(image.GetPixelIndex(1, 1), rgb(10, 20, 30));
    // The commit also closed the handle.
    EXPECT_EQ(PGCanvasCount(), 0);
    // Painting again after the commit is seen again.
    canvas.FillRect(QRect(3, 3, 1, 1));
    // Byte 9 is the first byte of pixel 3; it reads 30, the blue part of rgb(10, 20, 30), so blue
    // is stored first and the second fill was committed by GetScanLine.
    EXPECT_EQ(image.GetScanLine(3)[9], 30);
    canvas.FillRect(QRect(0, 3, 1, 1));
    // Frees every open handle, committing the pending fill at (0, 3) before the count is checked.
    FreeAllPGCanvasHandles();
    EXPECT_EQ(PGCanvasCount(), 0);
    EXPECT_EQ(image.GetBits()[0], 30);
}

// Palette entries 0 and 1 hold the same colour; painting one pixel must not rewrite the index of
// the pixels it did not touch.
TEST(Canvas, UntouchedPixelsKeepTheirIndexEvenWhereEntriesRepeat) {
    TPixelGraphic image;
    image.SetSize(4, 1, bc8);
    image.SetPaletteCount(3);
    image.SetPaletteColor(0, rgb(9, 9, 9));
    image.SetPaletteColor(1, rgb(9, 9, 9));
    image.SetPaletteColor(2, rgb(200, 0, 0));
    image.SetPixelIndex(0, 0, 1);
    image.SetPixelIndex(1, 0, 1);
    TPGCanvas& canvas = image.GetCanvas();
    // rgb(190, 5, 5) is closest to entry 2 (200, 0, 0), so the painted pixel gets index 2.
    canvas.Brush.color = rgb(190, 5, 5);
    canvas.FillRect(QRect(2, 0, 1, 1));
    EXPECT_EQ(image.GetPixelIndex(0, 0), 1u);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 1u);
    EXPECT_EQ(image.GetPixelIndex(2, 0), 2u);
    // Pixel 3 was never set or painted and keeps index 0.
    EXPECT_EQ(image.GetPixelIndex(3, 0), 0u);
}

// Checks the change events, and that painting still pending when the image is resized or destroyed
// leaves no canvas handle behind.
TEST(Canvas, ChangesNotifyTheImageAndPendingPaintingSurvivesResizeAndDestruction) {
    int changes = 0;
    {
        TPixelGraphic image;
        image.SetSize(3, 3, bc8);
        image.SetPaletteIdent(pGray256);
        image.OnImageChanged = [&](void*) { ++changes; };
        int changing = 0;
        image.GetCanvas().OnChanging = [&](void*) { ++changing; };
        image.GetCanvas().FillRect(QRect(0, 0, 1, 1));
        // One fill raises the image's change event once and the canvas's changing event once.
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(changing, 1);
        image.GetCanvas().FillRect(QRect(0, 0, 2, 2));
        // Resizing while the second fill is still pending.
        image.SetSize(5, 5, bc8);
        // The image is then destroyed with this fill pending; the count at the end shows no handle
        // outlives it.
        image.GetCanvas().FillRect(QRect(0, 0, 1, 1));
    }
    TPixelGraphic empty;
    // An image with no size gives the canvas nothing to paint on, so no painter is created.
    empty.GetCanvas().FillRect(QRect(0, 0, 4, 4)); // nothing to paint on
    EXPECT_EQ(empty.GetCanvas().Painter(), nullptr);
    EXPECT_EQ(PGCanvasCount(), 0);
}

TEST(Canvas, FontsAreSizedAtNinetySixPixelsPerInch) {
    // Pixels are points times 96 / 72, rounded to the nearest: 10 gives 13.33 and becomes 13, 8
    // gives 10.67 and becomes 11. Zero points still give 1 pixel.
    const std::pair<int, int> cases[] = {{12, 16}, {9, 12}, {10, 13}, {8, 11}, {72, 96}, {0, 1}};
    for (auto [points, pixels] : cases)
        EXPECT_EQ(fontPixelSize(points), pixels) << points;
}

TEST(Canvas, RectangleAndLinesFollowThePlatformsEndPointRule) {
    TPixelGraphic image;
    image.SetSize(6, 6, bc24);
    TPGCanvas& canvas = image.GetCanvas();
    canvas.Brush.color = rgb(0, 0, 255);
    canvas.Pen.color = rgb(255, 0, 0);
    // Rectangle(1, 1, 5, 5) covers pixels 1..4: the pen outline sits on the outer ring of that
    // area and the brush fills the inside.
    canvas.Rectangle(1, 1, 5, 5);
    EXPECT_EQ(image.GetPixelIndex(1, 1), rgb(255, 0, 0));
    EXPECT_EQ(image.GetPixelIndex(4, 4), rgb(255, 0, 0));
    EXPECT_EQ(image.GetPixelIndex(2, 2), rgb(0, 0, 255));
    // The right and bottom coordinates are exclusive, so (5, 5) keeps its initial value 0.
    EXPECT_EQ(image.GetPixelIndex(5, 5), 0u);
    canvas.Pen.color = rgb(0, 255, 0);
    canvas.MoveTo(0, 0);
    // LineTo draws up to its end point but not onto it, so the line covers y 0..4 and leaves (0,
    // 5) untouched.
    canvas.LineTo(0, 5);
    EXPECT_EQ(image.GetPixelIndex(0, 4), rgb(0, 255, 0));
    EXPECT_EQ(image.GetPixelIndex(0, 5), 0u);
}

} // namespace
} // namespace imaging
