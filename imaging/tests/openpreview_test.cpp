/*
 * Exercises the open-with-preview helpers under Google Test. It covers the file-type filter and
 * its index mapping, the conversion to name filters, the fitting and placement arithmetic, the
 * choice of colour depth and the information text. It also covers the selection debounce, the
 * progress throttle and clock, multi-file selection, and a full preview built from a bitmap
 * written to a temporary directory. Most tests are tables of cases, each traced with SCOPED_TRACE.
 * The fixture initialises the graphics library and resets its options around every test, because
 * two tests change the global PGLanguage.
 */
#include "imaging/openpreview.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace imaging {
namespace {

using namespace std::chrono_literals;

class OpenPreview : public testing::Test {
protected:
    // Resetting right after init puts the options, including PGLanguage, back to their starting
    // values before each test.
    void SetUp() override {
        PGraphicInit();
        PGResetOptions();
    }
    // Also resets on the way out, so a language chosen inside one test does not reach the next.
    void TearDown() override { PGResetOptions(); }
};

TEST_F(OpenPreview, FilterIsBuiltFromTheReaderList) {
    const std::string filter = BuildFilter();
    // The default text opens with one combined entry for the readable extensions and ends with the
    // catch-all pair; entries alternate description and pattern, separated by '|'.
    EXPECT_TRUE(filter.starts_with("Image files|*.bmp; *.dib; *.emf; ")) << filter;
    EXPECT_TRUE(filter.ends_with("|All files|*.*")) << filter;
    EXPECT_NE(filter.find("|TIF - Tagged Image File Format|*.tif|"), std::string::npos);
    EXPECT_NE(filter.find("|WMF - Windows Metafile|*.wmf|"), std::string::npos);

    struct Language {
        std::uint8_t column;
        const char* begins;
        const char* ends;
    };
    // Column 1 gives translated descriptions; column 5 keeps the first description but leaves the
    // last one empty, so its text ends in '||*.*'.
    for (const Language& l : {Language{1, "Grafikdateien|*.bmp;", "|Alle Dateien|*.*"},
                              Language{5, "Image files|*.bmp;", "|*.wmf||*.*"}}) {
        SCOPED_TRACE(int(l.column));
        PGLanguage = l.column;
        const std::string translated = BuildFilter();
        EXPECT_TRUE(translated.starts_with(l.begins)) << translated;
        EXPECT_TRUE(translated.ends_with(l.ends)) << translated;
    }
}

TEST_F(OpenPreview, FilterIndexMapsToTheListedReaders) {
    // Index 0 and index 1, the combined entry, give no extension; the readers follow from index 2
    // (bmp, then dib), so the last reader sits at count+1 and count+2 gives nothing.
    const auto readers = FilterReaders();
    ASSERT_GE(readers.size(), 3u);
    const int count = static_cast<int>(readers.size());
    EXPECT_EQ(FilterCount(), count);
    // With false the count is 0, and below every index then gives an empty extension.
    EXPECT_EQ(FilterCount(false), 0);
    struct Case {
        int index;
        std::string extension;
    };
    const Case cases[] = {
        {0, ""},         {1, ""}, {2, "bmp"}, {3, "dib"}, {count + 1, readers.back()->extension},
        {count + 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(FilterExtension(c.index), c.extension);
        EXPECT_EQ(FilterExtension(c.index, false), "");
    }
}

TEST_F(OpenPreview, FilterTextBecomesNameFilters) {
    // Each description and pattern pair becomes 'description (patterns)': '; ' separators turn
    // into spaces and '*.*' into '*'; an empty description leaves a leading space, and empty text
    // gives no filters at all.
    EXPECT_EQ(NameFilters("Image files|*.bmp; *.dib|BMP - Bitmap|*.bmp|All files|*.*"),
              (std::vector<std::string>{"Image files (*.bmp *.dib)", "BMP - Bitmap (*.bmp)",
                                        "All files (*)"}));
    EXPECT_EQ(NameFilters("|*.*"), (std::vector<std::string>{" (*)"}));
    EXPECT_EQ(NameFilters(""), (std::vector<std::string>{}));
}

TEST_F(OpenPreview, PicturesAreFittedIntoTheBox) {
    struct Case {
        QSize picture, box, fit;
    };
    // Aspect ratio is kept and nothing is enlarged: 1000x100 scales by 80/1000 to 80x8, 81x80
    // gives 80x79, 300x200 in 138x134 is bound by width so 200*138/300 = 92, and a side never
    // drops below 1, so 10000x1 becomes 80x1.
    const Case cases[] = {
        {{1000, 100}, {80, 80}, {80, 8}}, {{100, 1000}, {80, 80}, {8, 80}},
        {{50, 40}, {80, 80}, {50, 40}},   {{80, 80}, {80, 80}, {80, 80}},
        {{81, 80}, {80, 80}, {80, 79}},   {{10000, 1}, {80, 80}, {80, 1}},
        {{1, 10000}, {80, 60}, {1, 60}},  {{300, 200}, {138, 134}, {138, 92}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
        EXPECT_EQ(PreviewFitSize(c.picture, c.box), c.fit);
    }
    // Drawn centred in the area, scaled down only when larger.
    EXPECT_EQ(PreviewPlacement({20, 10}, QRect(2, 2, 80, 80)), QRect(32, 37, 20, 10));
    // 160x40 first shrinks to 80x20, then sits (80-20)/2 = 30 below the top edge at 2, giving y
    // 32; the 20x10 case above gets x 2+30 and y 2+35.
    EXPECT_EQ(PreviewPlacement({160, 40}, QRect(2, 2, 80, 80)), QRect(2, 32, 80, 20));
}

TEST_F(OpenPreview, DialogOpensCentredAThirdDown) {
    // The horizontal gap is halved and the vertical gap divided by three, both from the area
    // origin: (1280-900)/2 = 190 and (800-500)/3 = 100; on the second area 1280+500 and 30+200. A
    // dialog larger than the area is pinned to its top-left corner.
    EXPECT_EQ(DialogPosition(QRect(0, 0, 1280, 800), QSize(900, 500)), QPoint(190, 100));
    EXPECT_EQ(DialogPosition(QRect(1280, 30, 1920, 1050), QSize(920, 450)), QPoint(1780, 230));
    EXPECT_EQ(DialogPosition(QRect(0, 0, 800, 600), QSize(900, 700)), QPoint(0, 0));
}

TEST_F(OpenPreview, DepthFollowsTheScreen) {
    struct Case {
        int screenBits;
        TPGBitCount picture;
        TPaletteIdent palette24, palette8;
        TPreviewConversion conversion;
        TPaletteIdent ident;
    };
    // Screens above 8 bits need no conversion and 4-bit screens use Sys16. On 8-bit screens
    // palette24 is used for 24-bit pictures and palette8 otherwise: pOptimized252Sys16 gives
    // Octree252, pSource on a picture under 24 bits gives SourcePalette, and any other choice
    // gives PaletteIdent.
    const Case cases[] = {
        {32, bc24, pOptimized252Sys16, pOptimized252Sys16, TPreviewConversion::None, pNone},
        {24, bc8, pGray256, pGray256, TPreviewConversion::None, pNone},
        {4, bc24, pOptimized252Sys16, pOptimized252Sys16, TPreviewConversion::Sys16, pSys16},
        {8, bc24, pOptimized252Sys16, pGray256, TPreviewConversion::Octree252, pOptimized252Sys16},
        {8, bc8, pGray256, pOptimized252Sys16, TPreviewConversion::Octree252, pOptimized252Sys16},
        {8, bc24, pSpecial216, pSource, TPreviewConversion::PaletteIdent, pSpecial216},
        {8, bc24, pSource, pGray256, TPreviewConversion::PaletteIdent, pSource},
        {8, bc4, pSpecial216, pGray256, TPreviewConversion::PaletteIdent, pGray256},
        {8, bc4, pSpecial216, pSource, TPreviewConversion::SourcePalette, pSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screenBits << " bits, picture " << bitsOf(c.picture));
        const TPreviewDepth d = PreviewDepth(c.screenBits, c.picture, c.palette24, c.palette8);
        EXPECT_EQ(d.conversion, c.conversion);
        // ident only matters when a conversion happens, so it goes unchecked for None.
        if (c.conversion != TPreviewConversion::None) {
            EXPECT_EQ(d.ident, c.ident);
        }
    }
}

TEST_F(OpenPreview, InformationLines) {
    struct Case {
        TGraphicInfo info;
        std::vector<std::string> lines;
    };
    // Empty text fields drop out of the list; the last line joins width, height, colour text and
    // bits as 'WxHxC N bit', adding ', n' only when the last field is above 1, as in '5x7x256 8
    // bit, 3'.
    const Case cases[] = {
        {{"Tagged Image File Format", "I, LZW, RGB", "(Unsupported compression)", 640, 480,
          "16.7 M", 24, 1},
         {"Tagged Image File Format", "I, LZW, RGB", "(Unsupported compression)",
          "640x480x16.7 M 24 bit"}},
        {{"Windows Metafile", "No header", "", 100, 50, "16.7M", 24, 1},
         {"Windows Metafile", "No header", "100x50x16.7M 24 bit"}},
        {{"Tagged Image File Format", "M, PackBits, BlackIsZero", "", 5, 7, "256", 8, 3},
         {"Tagged Image File Format", "M, PackBits, BlackIsZero", "5x7x256 8 bit, 3"}},
        {{"", "", "", 1, 1, "2", 1, 1}, {"1x1x2 1 bit"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InfoLines(c.info), c.lines);
    // Language 1 changes the unit word to 'Bit'; TearDown restores the language afterwards.
    PGLanguage = 1;
    EXPECT_EQ(InfoLines(cases[3].info), std::vector<std::string>{"1x1x2 1 Bit"});
}

TEST_F(OpenPreview, QuickSelectionsGiveOnePreviewAfterTheLast) {
    using Clock = TPreviewDebounce::Clock;
    const Clock::time_point t0{};
    TPreviewDebounce d;
    // Before any selection there is no remaining wait and nothing to take.
    EXPECT_FALSE(d.remaining(t0));
    EXPECT_FALSE(d.take(t0 + 1s));
    struct Step {
        int at;           // milliseconds
        const char* what; // "select" or "take"
        bool started;
    };
    // Each selection restarts a 150 ms wait, and take starts a preview once that wait has passed
    // since the last selection: after the select at 120, 269 is too early, 270 starts and 271
    // finds nothing left, so three quick selections give one preview.
    const Step steps[] = {
        {0, "select", false}, {50, "select", false}, {120, "select", false}, {200, "take", false},
        {269, "take", false}, {270, "take", true},   {271, "take", false},   {400, "select", false},
        {549, "take", false}, {550, "take", true},
    };
    int started = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        const Clock::time_point now = t0 + std::chrono::milliseconds(s.at);
        if (std::string(s.what) == "select") {
            d.selectionChanged(now);
            EXPECT_EQ(d.remaining(now), 150ms);
        } else {
            const bool took = d.take(now);
            EXPECT_EQ(took, s.started);
            started += took;
        }
    }
    EXPECT_EQ(started, 2);
    d.selectionChanged(t0);
    // cancel drops the pending selection, so even a full second later nothing is taken.
    d.cancel();
    EXPECT_FALSE(d.take(t0 + 1s));
}

TEST_F(OpenPreview, ProgressReportsAreThinnedOut) {
    struct Step {
        int done, total;
        std::int64_t tick;
        int posted; // -1: nothing
    };
    // By the table, 50 of 200 is 25 percent yet it is withheld at tick 1170 and posted at 1200, so
    // a changed percent alone does not post.
    const Step steps[] = {
        {0, 100, 1000, 0},   {0, 100, 1200, -1}, // the same percent
        {1, 100, 1010, -1},                      // same tenth of a second, same sixteenth
        {1, 100, 1100, 1},                       // a new tenth
        {16, 100, 1150, 16},                     // a new sixteenth
        {17, 100, 1160, -1}, {5, 0, 5000, -1},   // no total
        {50, 200, 1170, -1}, {50, 200, 1200, 25},
    };
    TPreviewProgressThrottle throttle;
    throttle.reset(0);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.done << "/" << s.total << " at " << s.tick);
        // report returns an optional percent; value_or(-1) maps 'nothing posted' onto the table's
        // -1.
        const auto posted = throttle.report(s.done, s.total, s.tick);
        EXPECT_EQ(posted.value_or(-1), s.posted);
    }
}

TEST_F(OpenPreview, ClockHandsTurnClockwiseFromTwelve) {
    struct Case {
        int stage, percent;
        QPoint minute, hour;
    };
    // The minute hand turns a full circle per stage around (7,7) with length 7: 0 percent points
    // up to (7,0), 25 right to (14,7), 50 down to (7,14), 75 left to (0,7). The hour hand moves on
    // with both stage and percent.
    const Case cases[] = {
        {1, 0, {7, 0}, {7, 1}},  {1, 25, {14, 7}, {8, 1}}, {1, 50, {7, 14}, {9, 1}},
        {2, 0, {7, 0}, {10, 2}}, {3, 75, {0, 7}, {13, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << ", " << c.percent << "%");
        const TClockHands h = ProgressClockHands(c.stage, c.percent);
        EXPECT_EQ(h.minute, c.minute);
        EXPECT_EQ(h.hour, c.hour);
    }
}

TEST_F(OpenPreview, SeveralSelectedFilesPreviewTheFirst) {
    struct Case {
        const char* text;
        const char* first;
    };
    // An unquoted name comes back whole; with several quoted names the first is returned without
    // its quotes, inner spaces kept; empty text gives empty.
    const Case cases[] = {
        {"photo.jpg", "photo.jpg"},
        {"\"a b.png\" \"c.gif\"", "a b.png"},
        {"\"x.tif\" \"y.tif\" \"z.tif\"", "x.tif"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirstSelectedFile(c.text), c.first);
}

TEST_F(OpenPreview, PreviewWorkScalesAndFitsToTheScreen) {
    QTemporaryDir dir;
    // A 400x100 picture fitted into an 80x80 box must come out 80x20.
    const std::string file = dir.filePath("wide.bmp").toStdString();
    {
        TPixelGraphic image;
        image.SetSize(400, 100, bc24);
        for (int x = 0; x < 400; ++x)
            for (int y = 0; y < 100; ++y)
                image.SetPixelColor(x, y, rgb(x % 256, y * 2, 128));
        image.SaveToFile(file);
    }
    struct Case {
        int screenBits;
        TPGBitCount bc;
    };
    for (const Case& c : {Case{24, bc24}, Case{8, bc8}, Case{4, bc4}}) {
        SCOPED_TRACE(c.screenBits);
        // The last field is the screen depth, which sets the preview's bit count and the number of
        // stages reported.
        TPreviewRequest request{file, QSize(80, 80), smFast, c.screenBits};
        std::atomic<bool> terminated = false;
        std::vector<int> stages;
        auto picture =
            CreatePreview(request, terminated, [&](int stage, int) { stages.push_back(stage); });
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->GetWidth(), 80);
        EXPECT_EQ(picture->GetHeight(), 20);
        EXPECT_EQ(picture->GetBitCount(), c.bc);
        ASSERT_FALSE(stages.empty());
        EXPECT_EQ(stages.front(), 1);
        // Stage 1 comes first; screens of 8 bits or less end at stage 3, deeper screens at stage
        // 2.
        EXPECT_EQ(stages.back(), c.screenBits > 8 ? 2 : 3);
    }
    // An already set termination flag yields no picture, as do a missing file and a file that
    // starts with 'BM' but holds no valid bitmap.
    std::atomic<bool> terminated = true;
    EXPECT_FALSE(CreatePreview({file, QSize(80, 80)}, terminated, {}));
    terminated = false;
    EXPECT_FALSE(
        CreatePreview({dir.filePath("missing.bmp").toStdString(), QSize(80, 80)}, terminated, {}));
    const std::string garbage = dir.filePath("garbage.bmp").toStdString();
    {
        QFile f(QString::fromStdString(garbage));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("BM not really a bitmap");
    }
    EXPECT_FALSE(CreatePreview({garbage, QSize(80, 80)}, terminated, {}));
}

} // namespace
} // namespace imaging
