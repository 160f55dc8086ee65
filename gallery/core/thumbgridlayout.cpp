/*
 * Computes stateless geometry and naming for the thumbnail grid. Cell sizes depend on the display
 * type, and the thumbnail box from thumbBox feeds the fitting and centring of an image within its
 * cell. Item indices map row-major to cells and back. The same file also shortens captions to a
 * pixel width, derives the disk cache's file names from a path hash, and filters paths by a
 * ';'-separated extension list.
 */
#include "gallery/core/thumbgridlayout.h"

#include "platform/asciicase.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace gallery {

namespace {

std::string_view fileNameOf(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    // Only '/' separates directories here, so a path using any other separator is returned whole.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Rounded a × b / c for non-negative values and c > 0.
int roundedRatio(std::int64_t a, std::int64_t b, std::int64_t c) {
    // Adding c before dividing 2ab by 2c rounds halves up: a=1, b=3, c=2 gives (6+2)/4 = 2 for
    // 1.5. The products are computed in 64 bits.
    return static_cast<int>((2 * a * b + c) / (2 * c));
}

} // namespace

TThumbCellSize thumbCellSize(const TThumbCellMetrics& m) {
    const int pad2 = 2 * m.cellPadding;
    TThumbCellSize size;
    // tdtLargeIcon with padding 4, a 120×90 thumbnail and textHeight 15 gives 8+120+6 = 134 wide
    // and 15+8+90+11 = 124 high. Both sizes are floored at 1.
    switch (m.displayType) {
    case tdtLargeIcon:
        size = {pad2 + m.thumbnailWidth + 6, m.textHeight + pad2 + m.thumbnailHeight + 11};
        break;
    case tdtIconInfo:
        size = {pad2 + m.thumbnailWidth / 2 + m.filenameTextWidth + 8,
                pad2 + m.thumbnailHeight / 2 + 6};
        break;
    case tdtFilename:
        size = {pad2 + m.filenameTextWidth, m.textHeight + pad2};
        break;
    }
    return {std::max(size.width, 1), std::max(size.height, 1)};
}

int thumbTextHeight(double points, double pixelsPerInch) {
    // Points are 1/72 inch, so 9 points at 96 pixels per inch gives 12 pixels.
    return static_cast<int>(std::lround(points * pixelsPerInch / 72.0));
}

int thumbColumnCount(int controlWidth, int columnWidth) {
    if (columnWidth < 1)
        return 1;
    // 20 pixels of the width are left out. A width of 500 with 134-wide columns gives 480/134 = 3
    // columns, and the count never drops below 1.
    return std::max((controlWidth - 20) / columnWidth, 1);
}

int thumbRowCount(int count, int columns) {
    columns = std::max(columns, 1);
    // Ceiling division, with at least one row even for no items: 7 items in 3 columns give 3 rows.
    return std::max((std::max(count, 0) + columns - 1) / columns, 1);
}

TThumbCell thumbCellOf(int item, int columns) {
    columns = std::max(columns, 1);
    // Row-major: item 7 in 3 columns is column 1, row 2.
    return {item % columns, item / columns};
}

int thumbItemAt(TThumbCell cell, int columns, int count) {
    if (cell.column < 0 || cell.row < 0 || cell.column >= columns)
        return -1;
    // The product is taken in 64 bits so that large rows cannot overflow; a cell past the last
    // item gives -1.
    const std::int64_t item = std::int64_t{cell.row} * columns + cell.column;
    return item < count ? static_cast<int>(item) : -1;
}

TThumbCellSize thumbBox(const TThumbCellMetrics& m) {
    // tdtIconInfo draws the thumbnail at half size, matching the halves used in thumbCellSize.
    if (m.displayType == tdtIconInfo)
        return {m.thumbnailWidth / 2, m.thumbnailHeight / 2};
    return {m.thumbnailWidth, m.thumbnailHeight};
}

TThumbCellSize fitThumbIntoBox(int w, int h, int boxWidth, int boxHeight) {
    const std::int64_t iw = std::max(w, 1);
    const std::int64_t ih = std::max(h, 1);
    const std::int64_t bw = std::max(boxWidth, 1);
    const std::int64_t bh = std::max(boxHeight, 1);
    // w / bw ≥ h / bh, cross-multiplied: the width overflows most (or falls short least).
    if (iw * bh >= ih * bw)
        return {static_cast<int>(bw), std::max(roundedRatio(ih, bw, iw), 1)};
    return {std::max(roundedRatio(iw, bh, ih), 1), static_cast<int>(bh)};
}

TThumbPlacement placeThumb(int innerX, int innerY, int w, int h, int boxWidth, int boxHeight) {
    const TThumbCellSize fitted = fitThumbIntoBox(w, h, boxWidth, boxHeight);
    // The image sits 2 pixels in from the inner corner. Centring applies only when more than 1
    // pixel is left over: fitted height 90 in a box of 120 adds 15 to y.
    TThumbPlacement place{innerX + 2, innerY + 2, fitted.width, fitted.height};
    if (boxWidth - fitted.width > 1)
        place.x += (boxWidth - fitted.width) / 2;
    if (boxHeight - fitted.height > 1)
        place.y += (boxHeight - fitted.height) / 2;
    return place;
}

std::string thumbCaption(std::string_view path, bool hideExtension) {
    std::string_view name = fileNameOf(path);
    // Only the last dot of the name counts, so "a.b.jpg" shows "a.b", and ".hidden" becomes empty.
    if (hideExtension) {
        const std::size_t dot = name.find_last_of('.');
        if (dot != std::string_view::npos)
            name = name.substr(0, dot);
    }
    return std::string(name);
}

std::string cutThumbCaption(const std::string& text, int maxWidth,
                            const std::function<int(const std::string&)>& measure) {
    // Drops one UTF-8 character at a time until the text plus ".." fits, but always keeps at least
    // one character before the dots, so the result can still be wider than maxWidth. measure runs
    // once per dropped character.
    if (measure(text) <= maxWidth)
        return text;
    std::string head = text;
    // Counted in characters, as the caption is drawn.
    const auto characters = [](const std::string& s) {
        // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), that is, code points.
        return std::count_if(s.begin(), s.end(),
                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    while (!head.empty() && measure(head + "..") > maxWidth && characters(head + "..") >= 4) {
        std::size_t last = head.size() - 1;
        // Steps back over continuation bytes to the lead byte, so a multi-byte character is erased
        // whole.
        while (last > 0 && (static_cast<unsigned char>(head[last]) & 0xC0) == 0x80)
            --last;
        head.erase(last);
    }
    return head + "..";
}

TThumbCacheHash thumbCacheHash(std::string_view path) {
    TThumbCacheHash hash;
    if (path.empty())
        return hash;
    // h1 is a base-31 polynomial hash with 32-bit wraparound, kept to its low 27 bits.
    std::uint32_t h1 = static_cast<unsigned char>(path[0]);
    for (std::size_t i = 1; i < path.size(); ++i)
        h1 = h1 * 31u + static_cast<unsigned char>(path[i]);
    hash.h1 = h1 & ((std::uint32_t{1} << 27) - 1);

    // Zero bytes on the left, so the last byte of the path is the high byte of the last word.
    const std::size_t pad = (4 - path.size() % 4) % 4;
    std::uint32_t sum = 0;
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < pad + path.size(); ++i) {
        const std::uint32_t byte = i < pad ? 0u : static_cast<unsigned char>(path[i - pad]);
        word |= byte << (8 * (i % 4));
        if (i % 4 == 3) {
            sum += word;
            word = 0;
        }
    }
    // Folds the 32-bit sum into 16 bits by XORing its two halves.
    hash.h2 = (sum >> 16) ^ (sum & 0xFFFFu);
    return hash;
}

std::string thumbCacheFileName(std::string_view path, std::string_view saveFormat) {
    const TThumbCacheHash hash = thumbCacheHash(path);
    // The name depends only on the path and the format, so two paths with equal hashes share one
    // file; the disk cache's store then evicts the other entry.
    return "~x" + std::to_string(hash.h1) + "F" + std::to_string(hash.h2) + std::string(saveFormat);
}

bool thumbFormatSupported(std::string_view path, std::string_view supportedFormats) {
    // An empty list accepts every path; a name with no dot is rejected. Matching is ASCII
    // case-insensitive against whole entries such as "*.JPG", with surrounding spaces ignored.
    if (supportedFormats.empty())
        return true;
    const std::string_view name = fileNameOf(path);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return false;
    // Whole entries: ".JP" must not pass for ".JPG".
    const std::string wanted = std::string("*").append(platform::upperAscii(name.substr(dot)));
    const std::string list = platform::upperAscii(supportedFormats);
    std::size_t start = 0;
    // Using <= means an empty last entry after a trailing ';' is still visited; end+1 past the
    // size then ends the loop.
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        std::string_view entry = std::string_view(list).substr(start, end - start);
        while (!entry.empty() && entry.front() == ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ')
            entry.remove_suffix(1);
        if (entry == wanted)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace gallery
