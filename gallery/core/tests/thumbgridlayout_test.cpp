/*
 * Checks the plain layout and naming functions behind the thumbnail grid with tables of inputs and
 * exact outputs. The functions cover cell size per display type, column and row counts, mapping
 * between item indexes and cells, and fitting and centring a picture in its box. They also cover
 * shortening captions, building disk cache file names, and filtering supported formats.
 */
#include "gallery/core/thumbgridlayout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace gallery;

TEST(ThumbGridLayout, CellSizePerDisplayType) {
    struct Case {
        TThumbDisplayType type;
        int thumbW, thumbH, padding, textWidth, textHeight;
        TThumbCellSize expected;
    };
    const Case cases[] = {
        {tdtLargeIcon, 90, 75, 5, 70, 13, {106, 109}},
        {tdtIconInfo, 90, 75, 5, 70, 13, {133, 53}},
        {tdtFilename, 90, 75, 5, 70, 13, {80, 23}},
        {tdtIconInfo, 91, 77, 0, 10, 13, {63, 44}}, // halves rounded down
        {tdtFilename, 90, 75, 0, 0, 0, {1, 1}},     // never an empty cell
    };
    for (const Case& c : cases) {
        const TThumbCellMetrics m{c.type, c.thumbW, c.thumbH, c.padding, c.textWidth, c.textHeight};
        EXPECT_EQ(thumbCellSize(m), c.expected) << int(c.type) << " " << c.thumbW;
    }
    // The three values agree with size × dpi / 72. 8 × 96 / 72 = 10.67 becomes 11, 9 gives 12, and
    // at 72 dpi the size is unchanged.
    EXPECT_EQ(thumbTextHeight(8, 96), 11);
    EXPECT_EQ(thumbTextHeight(9, 96), 12);
    EXPECT_EQ(thumbTextHeight(10, 72), 10);
}

TEST(ThumbGridLayout, ColumnsRowsItemsAndCells) {
    struct Columns {
        int width, columnWidth, expected;
    };
    // 337 and 338 bracket the width at which a third 106-wide column fits. A zero width, or a zero
    // column width, still gives one column.
    for (const Columns& c : {Columns{300, 106, 2}, Columns{338, 106, 3}, Columns{337, 106, 2},
                             Columns{50, 106, 1}, Columns{0, 106, 1}, Columns{500, 0, 1}})
        EXPECT_EQ(thumbColumnCount(c.width, c.columnWidth), c.expected) << c.width;

    struct Rows {
        int count, columns, expected;
    };
    // Rows round up, so 10 items in 3 columns need 4 rows. No items still give one row, and 0
    // columns count as one, so 5 items take 5 rows.
    for (const Rows& r : {Rows{7, 3, 3}, Rows{2, 3, 1}, Rows{0, 3, 1}, Rows{9, 3, 3},
                          Rows{10, 3, 4}, Rows{5, 0, 5}})
        EXPECT_EQ(thumbRowCount(r.count, r.columns), r.expected) << r.count << "/" << r.columns;

    // 7 items in 3 columns: the last row holds item 6 and two empty cells.
    EXPECT_EQ(thumbCellOf(6, 3), (TThumbCell{0, 2}));
    // TThumbCell is {column, row}, as item 6 at {0, 2} shows: column 6 % 3 and row 6 / 3.
    EXPECT_EQ(thumbCellOf(4, 3), (TThumbCell{1, 1}));
    EXPECT_EQ(thumbItemAt({0, 2}, 3, 7), 6);
    // Cells past the last item, columns outside 0 to 2 and negative coordinates all map to -1.
    EXPECT_EQ(thumbItemAt({1, 2}, 3, 7), -1);
    EXPECT_EQ(thumbItemAt({2, 2}, 3, 7), -1);
    EXPECT_EQ(thumbItemAt({3, 0}, 3, 7), -1);
    EXPECT_EQ(thumbItemAt({-1, 1}, 3, 7), -1);
    EXPECT_EQ(thumbItemAt({0, -1}, 3, 7), -1);
}

TEST(ThumbGridLayout, FitAndCentring) {
    struct Fit {
        int w, h, boxW, boxH;
        TThumbCellSize expected;
    };
    // The smaller scale factor wins. For 200 × 150 into 90 × 75 it is 90 / 200 = 0.45 against 75 /
    // 150 = 0.5.
    const Fit fits[] = {
        {200, 150, 90, 75, {90, 68}},     // width overflows most; 67.5 rounds up
        {50, 40, 100, 100, {100, 80}},    // enlarged
        {300, 300, 150, 100, {100, 100}}, // the height decides
        {90, 67, 90, 75, {90, 67}},       // a fitted thumbnail fits as it is
        {1, 1000, 90, 75, {1, 75}},       // no side of 0
        {100, 50, 0, 0, {1, 1}},          // an empty box
    };
    for (const Fit& f : fits)
        EXPECT_EQ(fitThumbIntoBox(f.w, f.h, f.boxW, f.boxH), f.expected) << f.w << "x" << f.h;

    struct Place {
        int w, h;
        TThumbPlacement expected;
    };
    // Inner rectangle at (10, 20), box 90 × 75.
    const Place places[] = {
        {90, 67, {12, 26, 90, 67}}, // 8 pixels short: centred down
        {90, 74, {12, 22, 90, 74}}, // one pixel short: left at the top
        {45, 75, {34, 22, 45, 75}}, // centred across
        {90, 75, {12, 22, 90, 75}},
    };
    // Results start two pixels inside the given origin, at (12, 22). Spare space is halved and
    // rounded down: 8 pixels short moves the picture down 4, 1 short moves it 0, and 45 spare
    // across moves it right 22.
    for (const Place& p : places)
        EXPECT_EQ(placeThumb(10, 20, p.w, p.h, 90, 75), p.expected) << p.w << "x" << p.h;
}

TEST(ThumbGridLayout, CaptionsAreCutToTheirWidth) {
    // Only a dot in the file name counts, so the dot in the folder name b.d is ignored, and
    // .tar.gz loses only .gz.
    EXPECT_EQ(thumbCaption("/a/b.d/photo.jpg", false), "photo.jpg");
    EXPECT_EQ(thumbCaption("/a/b.d/photo.jpg", true), "photo");
    EXPECT_EQ(thumbCaption("/a/b.d/README", true), "README");
    EXPECT_EQ(thumbCaption("archive.tar.gz", true), "archive.tar");

    // Seven pixels a character.
    const auto measure = [](const std::string& s) {
        int n = 0;
        // Counts UTF-8 lead bytes and skips continuation bytes of the form 10xxxxxx, so each
        // accented letter below counts as one character.
        for (char c : s)
            n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return 7 * n;
    };
    struct Cut {
        std::string text;
        int width;
        std::string expected;
    };
    const Cut cuts[] = {
        {"abcdefghijklmnop", 70, "abcdefgh.."}, // 16 characters into 70 pixels
        {"abcdefghij", 70, "abcdefghij"},       // fits exactly
        {"abcdefghijk", 70, "abcdefgh.."},
        {"abcdefghij", 5, "a.."}, // stops once below 4 characters
        {"abc", 5, "a.."},
        {"éèêëàâäôöü", 42, "éèêë.."}, // whole UTF-8 characters
    };
    // The two dots count toward the width: 8 letters plus ".." make 10 characters, or 70 pixels.
    // 42 pixels hold 6 characters, which is four letters and the dots.
    for (const Cut& c : cuts)
        EXPECT_EQ(cutThumbCaption(c.text, c.width, measure), c.expected) << c.text;
}

TEST(ThumbGridLayout, DiskCacheFileNames) {
    struct Hash {
        std::string path;
        TThumbCacheHash expected;
    };
    const Hash hashes[] = {
        {"abc", {96354, 610}},
        {"", {0, 0}},
        {"a", {97, 24832}},
        {"abcd", {2987074, 1538}},
        {"/home/anna/Pictures/2024/IMG_0001.JPG", {12900915, 63067}},
        {"/photos/Sommer Fest/\xC3\x9C"
         "bersicht.png",
         {72701685, 39448}},
    };
    // Fixed expected pairs pin the hash, so cache file names stay the same from run to run. The
    // last row covers bytes above 127.
    for (const Hash& h : hashes)
        EXPECT_EQ(thumbCacheHash(h.path), h.expected) << h.path;
    // The name is ~x, the first hash number, F, the second hash number, and then the given
    // extension.
    EXPECT_EQ(thumbCacheFileName("abc", ".jpg"), "~x96354F610.jpg");
    EXPECT_EQ(thumbCacheFileName("abc", ".png"), "~x96354F610.png");
}

TEST(ThumbGridLayout, SupportedFormatsMatchWholeExtensions) {
    struct Case {
        const char* path;
        const char* formats;
        bool expected;
    };
    const Case cases[] = {
        {"/p/photo.JPEG", "*.jpg;*.bmp;*.jpeg;", true},
        {"/p/photo.jfif", "*.jpg;*.bmp;*.jpeg;", false},
        {"/p/photo.jp", "*.jpg;*.bmp;*.jpeg;", false},
        {"/p/photo.Bmp", "*.jpg;*.bmp;*.jpeg;", true},
        {"/p/photo", "*.jpg;*.bmp;*.jpeg;", false},
        {"/p/photo.tiff", "*.JPE;*.TIF;*.jpeg;*.TIFF", true},
        {"/p/photo.xyz", "", true},
    };
    // Extensions are matched whole and without regard to case against the ;-separated *.ext
    // patterns. .jp does not match *.jpg, a name without an extension matches nothing, and an
    // empty list accepts every path.
    for (const Case& c : cases)
        EXPECT_EQ(thumbFormatSupported(c.path, c.formats), c.expected) << c.path;
}

} // namespace
