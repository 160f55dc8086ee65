#pragma once
// The arithmetic of the thumbnail grid, free of any widget: cell sizes per display type,
// columns and rows, items and cells, cutting captions to a width, fitting a thumbnail into
// its box, and the names of the disk cache's files.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace gallery {

enum TThumbDisplayType : std::uint8_t { tdtLargeIcon, tdtIconInfo, tdtFilename };

// What decides the size of a cell.
struct TThumbCellMetrics {
    TThumbDisplayType displayType = tdtFilename;
    int thumbnailWidth = 90;
    int thumbnailHeight = 75;
    int cellPadding = 5;
    int filenameTextWidth = 70;
    int textHeight = 13; // caption height in pixels
};

struct TThumbCellSize {
    int width = 0;
    int height = 0;
    bool operator==(const TThumbCellSize&) const = default;
};

// Column width and row height of a cell; never below 1.
TThumbCellSize thumbCellSize(const TThumbCellMetrics& metrics);

// Caption height of a font: round(points × pixels per inch / 72).
int thumbTextHeight(double points, double pixelsPerInch);

// (control width − 20) div column width, at least 1.
int thumbColumnCount(int controlWidth, int columnWidth);
// ceil(count / columns), at least 1.
int thumbRowCount(int count, int columns);

struct TThumbCell {
    int column = 0;
    int row = 0;
    bool operator==(const TThumbCell&) const = default;
};

TThumbCell thumbCellOf(int item, int columns);
// The item in a cell; -1 for a cell outside the grid or past the last item.
int thumbItemAt(TThumbCell cell, int columns, int count);

// The thumbnail box: the full box, or half of each side in tdtIconInfo.
TThumbCellSize thumbBox(const TThumbCellMetrics& metrics);

// w × h scaled into a box keeping its proportions, by the side that overflows most,
// enlarged as well as reduced, rounded; no side below 1.
TThumbCellSize fitThumbIntoBox(int w, int h, int boxWidth, int boxHeight);

struct TThumbPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const TThumbPlacement&) const = default;
};

// Where a w × h thumbnail goes in a cell whose inner rectangle starts at (innerX, innerY):
// fitted into the box, 2 pixels in from the corner, centred along a side that is more than
// one pixel shorter than the box.
TThumbPlacement placeThumb(int innerX, int innerY, int w, int h, int boxWidth, int boxHeight);

// The caption of a path: its file name, without the extension when hideExtension is set.
std::string thumbCaption(std::string_view path, bool hideExtension);

// text cut to fit maxWidth as measured: ".." appended, then the character before it removed
// while the text is too wide and at least 4 characters long. Characters are UTF-8 sequences.
std::string cutThumbCaption(const std::string& text, int maxWidth,
                            const std::function<int(const std::string&)>& measure);

// The two numbers in the name of a path's disk cache file.
struct TThumbCacheHash {
    std::uint32_t h1 = 0; // 31-fold string hash, low 27 bits
    std::uint32_t h2 = 0; // folded sum of the left-padded 32-bit words
    bool operator==(const TThumbCacheHash&) const = default;
};
TThumbCacheHash thumbCacheHash(std::string_view path);
// "~x" + h1 + "F" + h2 + saveFormat.
std::string thumbCacheFileName(std::string_view path, std::string_view saveFormat);

// Whether the upper-cased extension of path occurs in the upper-cased format list
// ("*.jpg;*.bmp;"); every file is supported when the list is empty.
bool thumbFormatSupported(std::string_view path, std::string_view supportedFormats);

} // namespace gallery
