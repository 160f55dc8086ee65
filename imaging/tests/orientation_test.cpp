// EXIF orientation: reading the tag from hostile blocks, and turning images upright.

#include "imaging/orientation.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// "Exif\0\0", a TIFF header in either byte order and one directory of the given entries
// (tag, type, count, value).
Bytes exifBlock(bool bigEndian, const std::vector<std::array<std::uint32_t, 4>>& entries,
                std::uint32_t ifdOffset = 8) {
    // 'II' marks little-endian and 'MM' big-endian data; 42 and the directory offset follow, so
    // the default offset 8, counted from the byte-order mark, puts the directory right after this
    // 8-byte header.
    const std::uint8_t order = bigEndian ? 'M' : 'I';
    Bytes b{'E', 'x', 'i', 'f', 0, 0, order, order};
    // u16 appends in the chosen byte order; u32 is built from two u16 halves, high half first when
    // big-endian.
    const auto u16 = [&](std::uint32_t v) {
        if (bigEndian)
            b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        else
            b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    };
    const auto u32 = [&](std::uint32_t v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    u16(42);
    u32(ifdOffset);
    u16(static_cast<std::uint32_t>(entries.size()));
    // Each entry takes 12 bytes: tag, type, count and a 4-byte value field.
    for (const auto& e : entries) {
        u16(e[0]);
        u16(e[1]);
        u32(e[2]);
        u16(e[3]); // a SHORT value stands in the first two bytes of the field
        u16(0);
    }
    // A zero next-directory offset ends the chain.
    u32(0);
    return b;
}

TEST(ExifOrientation, ReadsTheTagAndRefusesWhatIsDamaged) {
    struct Case {
        const char* name;
        Bytes block;
        int expected;
    };
    Bytes truncated = exifBlock(false, {{0x0100, 3, 1, 640}, {0x0112, 3, 1, 6}});
    // Cutting 10 bytes removes the 4-byte next offset and the last 6 bytes of the orientation
    // entry, leaving it incomplete.
    truncated.resize(truncated.size() - 10);
    // Damaged blocks, a missing tag, a type other than 3, a count other than 1 and any value
    // outside 1 to 8 all fall back to 1.
    const std::vector<Case> cases = {
        {"little-endian", exifBlock(false, {{0x0100, 3, 1, 640}, {0x0112, 3, 1, 6}}), 6},
        {"big-endian", exifBlock(true, {{0x0112, 3, 1, 8}}), 8},
        {"no orientation tag", exifBlock(false, {{0x0100, 3, 1, 640}}), 1},
        {"value out of range", exifBlock(false, {{0x0112, 3, 1, 9}}), 1},
        {"value zero", exifBlock(true, {{0x0112, 3, 1, 0}}), 1},
        {"wrong type", exifBlock(false, {{0x0112, 4, 1, 6}}), 1},
        {"wrong count", exifBlock(false, {{0x0112, 3, 2, 6}}), 1},
        {"directory past the end", exifBlock(false, {{0x0112, 3, 1, 6}}, 0xFFFFFFF0u), 1},
        {"entry cut off", truncated, 1},
        {"not Exif", Bytes{'J', 'F', 'I', 'F', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0}, 1},
        {"bad byte order", Bytes{'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0}, 1},
        {"empty", Bytes{}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imaging::exifOrientation(c.block.data(), c.block.size()), c.expected) << c.name;
}

// A 3 x 2 image of indices 0 to 5, row by row from the top, turned upright for each value.
TEST(ExifOrientation, TurnsAndMirrorsUpright) {
    // Orientations 5 to 8 swap the axes, so their result is 2 wide and 3 tall; the loop below
    // reads the size back from the image.
    const std::vector<std::string> shown = {
        "012/345", "210/543", "543/210", "345/012", "03/14/25", "30/41/52", "52/41/30", "25/14/03",
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        imaging::TPixelGraphic image;
        image.SetSize(3, 2, imaging::bc8);
        // Pixel i lands at column i % 3 and row i / 3, so the top row holds 0 1 2.
        for (int i = 0; i < 6; ++i)
            image.SetPixelIndex(i % 3, i / 3, static_cast<std::uint32_t>(i));
        imaging::orientImage(image, orientation);
        std::string layout;
        for (int y = 0; y < image.GetHeight(); ++y) {
            if (y > 0)
                layout += '/';
            for (int x = 0; x < image.GetWidth(); ++x)
                layout += static_cast<char>('0' + image.GetPixelIndex(x, y));
        }
        EXPECT_EQ(layout, shown[static_cast<std::size_t>(orientation - 1)]) << orientation;
    }
}

} // namespace
