/*
 * Reads the EXIF orientation value from a JPEG APP1 payload, and rebuilds a pixel graphic so that
 * a picture stored with that orientation shows upright. TiffReader wraps the bytes after the
 * six-byte Exif header and reads 16- and 32-bit values in the byte order that the TIFF header
 * names. exifOrientation walks the first image file directory looking for the orientation tag.
 * orientImage fills a new graphic of the turned size by mapping each target pixel back to its
 * stored source, then assigns the result over the original.
 */
#include "imaging/orientation.h"

#include <cstring>

namespace imaging {

namespace {

struct TiffReader {
    const std::uint8_t* data;
    std::size_t size;
    bool bigEndian;

    // True when count bytes from offset lie inside the data; offset is tested first so that size -
    // offset cannot wrap below zero.
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= size && count <= size - offset;
    }
    // No range check here: the length test in exifOrientation covers the first 8 bytes, and has()
    // must be asked before any other read.
    std::uint32_t u16(std::size_t offset) const {
        const std::uint8_t* p = data + offset;
        return bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
    }
    // Built from two 16-bit reads; in little-endian order the high half sits at offset + 2.
    std::uint32_t u32(std::size_t offset) const {
        return bigEndian ? (u16(offset) << 16 | u16(offset + 2))
                         : (u16(offset + 2) << 16 | u16(offset));
    }
};

constexpr std::uint8_t exifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint32_t orientationTag = 0x0112;
constexpr std::uint32_t shortType = 3;

} // namespace

int exifOrientation(const std::uint8_t* data, std::size_t size) {
    if (!data || size < sizeof exifHeader + 8 || std::memcmp(data, exifHeader, sizeof exifHeader))
        return 1;
    // TIFF offsets count from the byte after the Exif header, so the reader starts there; it
    // assumes little-endian until the byte-order mark says otherwise.
    TiffReader tiff{data + sizeof exifHeader, size - sizeof exifHeader, false};
    if (tiff.data[0] == 'M' && tiff.data[1] == 'M')
        tiff.bigEndian = true;
    else if (tiff.data[0] != 'I' || tiff.data[1] != 'I')
        return 1;
    if (tiff.u16(2) != 42)
        return 1;
    // The first directory's offset, relative to the TIFF start; its two-byte entry count must lie
    // inside the data.
    const std::size_t ifd = tiff.u32(4);
    if (!tiff.has(ifd, 2))
        return 1;
    const std::size_t entries = tiff.u16(ifd);
    for (std::size_t i = 0; i < entries; ++i) {
        // Each directory entry is 12 bytes: tag, type, count and a 4-byte value field whose first
        // two bytes hold a single SHORT.
        const std::size_t entry = ifd + 2 + 12 * i;
        if (!tiff.has(entry, 12))
            return 1;
        if (tiff.u16(entry) != orientationTag)
            continue;
        // The orientation must be exactly one SHORT; any other type or count is treated as damaged
        // and gives 1.
        if (tiff.u16(entry + 2) != shortType || tiff.u32(entry + 4) != 1)
            return 1;
        const std::uint32_t value = tiff.u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

void orientImage(TPixelGraphic& image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.GetEmpty())
        return;
    const int w = image.GetWidth();
    const int h = image.GetHeight();
    const bool swap = orientationSwapsSides(orientation);
    TPixelGraphic turned;
    turned.SetPaletteIdent(image.GetPaletteIdent());
    // Orientations 5 to 8 give a result h wide and w tall.
    turned.SetSize(swap ? h : w, swap ? w : h, image.GetBitCount());
    // Only 24-bit pixels carry their colour directly; other depths need the source palette so that
    // copied indices keep their colours.
    if (image.GetBitCount() != bc24)
        turned.CopyPaletteFrom(image);
    const int tw = turned.GetWidth();
    const int th = turned.GetHeight();
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            // The stored pixel that shows at (x, y).
            int sx = x, sy = y;
            // Example for 6 with w = 4, h = 3: the result is 3 wide and 4 tall, and target (0, 0)
            // reads stored (0, 2), the stored picture's bottom-left corner.
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            }
            turned.SetPixelIndex(x, y, image.GetPixelIndex(sx, sy));
        }
    // The source is replaced only after every pixel is copied, because reading and writing the
    // same graphic would overlap.
    image.Assign(&turned);
}

} // namespace imaging
