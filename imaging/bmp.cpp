/*
 * Reads and writes BMP files and packed DIB data for TPixelGraphic. A read starts with
 * readFileHeader, which consumes the 14-byte file header and peeks at the size of the next header
 * to choose the 12-byte core layout or the 40-byte information layout. LoadFromDIB then validates
 * that header and sizes the image. It reads the palette and fills the pixels in one of three ways:
 * a plain copy (flipped when the rows are stored top-down), per-row bit-field extraction into
 * 24-bit pixels, or RLE decoding. Progress goes through the image's OnProgress handler, and an
 * abort stops the read where it is. Writing emits the file header, then WriteDIB writes an
 * uncompressed information header with a positive height, the palette and the raw pixel memory.
 */
#include "imaging/bmp.h"

#include "imaging/codecsupport.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

// Values of the information header's compression field; any other value is refused by
// checkInfoHeader.
constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;

// The 108- and 124-byte sizes are recognised only so that readFileHeader can refuse them by name.
constexpr int fileHeaderSize = 14;
constexpr int coreHeaderSize = 12;
constexpr int infoHeaderSize = 40;
constexpr std::uint32_t v4HeaderSize = 108;
constexpr std::uint32_t v5HeaderSize = 124;

// Every reading error goes through here, so its message carries the "BMP: " prefix and the
// reader's exception type.
[[noreturn]] void fail(const std::string& text) {
    throw EPGBMPFileFormatReader("BMP: " + text);
}

[[noreturn]] void invalid(const char* what) {
    fail(GetPGLangStrS1(7, what));
}

// Little-endian, as all BMP header fields are.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Used where a fixed-size header must be present in full; any short read throws instead of leaving
// bytes uninitialised.
void readExact(QIODevice& stream, std::uint8_t* to, std::int64_t n) {
    if (readFully(stream, to, n) != n)
        fail(GetPGLangStr(32));
}

// Skips up to n bytes without allocating them.
void skip(QIODevice& stream, std::int64_t n) {
    if (n <= 0)
        return;
    // On a seekable stream the target is clamped to the stream size, so skipping past the end
    // lands at the end. The max keeps the target from moving backwards when the position already
    // lies beyond size().
    if (!stream.isSequential()) {
        stream.seek(
            std::min<std::int64_t>(stream.pos() + n, std::max(stream.size(), stream.pos())));
        return;
    }
    std::uint8_t scratch[4096];
    // A sequential stream cannot seek, so it is drained through a 4 KiB buffer and stops at the
    // first empty read.
    while (n > 0) {
        const std::int64_t got =
            readFully(stream, scratch, std::min<std::int64_t>(n, sizeof scratch));
        if (got <= 0)
            break;
        n -= got;
    }
}

// The bytes left in a stream, or -1 when it cannot tell.
std::int64_t bytesLeft(QIODevice& stream) {
    if (stream.isSequential())
        return -1;
    return std::max<std::int64_t>(0, stream.size() - stream.pos());
}

// Up to n bytes, grown as data arrives, so a size field cannot make us allocate more than the
// stream holds.
std::vector<std::uint8_t> readUpTo(QIODevice& stream, std::int64_t n) {
    std::vector<std::uint8_t> data;
    const std::int64_t left = bytesLeft(stream);
    if (left >= 0)
        n = std::min(n, left);
    constexpr std::int64_t chunk = std::int64_t{1} << 20;
    while (static_cast<std::int64_t>(data.size()) < n) {
        const std::size_t at = data.size();
        const std::int64_t want = std::min<std::int64_t>(chunk, n - static_cast<std::int64_t>(at));
        data.resize(at + static_cast<std::size_t>(want));
        const std::int64_t got = readFully(stream, data.data() + at, want);
        data.resize(at + static_cast<std::size_t>(got));
        if (got < want)
            break;
    }
    return data;
}

// A file may lack the end of its pixels (they stay zero), but a header claiming far more
// pixel bytes than the file holds is refused before anything is allocated: the pixels may
// lack no more than the file holds, or 1 MiB for a small file.
void checkPixelsFit(QIODevice& stream, std::int64_t width, std::int64_t height, int bits) {
    CheckPixelLimit(width, height);
    // Rows are padded to 4 bytes. For example, width 10 at 4 bits is 40 bits, and (40 + 31) / 32 *
    // 4 = 8 bytes a row. With 1000 bytes left and 2,000,000 needed, 1,999,000 bytes would be
    // missing, which is more than 1 MiB, so the header is refused.
    const std::int64_t needed = (bits * width + 31) / 32 * 4 * height;
    const std::int64_t left = bytesLeft(stream);
    if (left >= 0 && needed - left > std::max<std::int64_t>(left, std::int64_t{1} << 20))
        fail("The header claims " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels, " + std::to_string(needed) + " bytes, but the file holds only " +
             std::to_string(left));
}

// The handler reports an abort by setting the flag it gets by reference; with no handler the read
// never aborts.
bool reportProgress(TPixelGraphic& image, int position, int total) {
    bool abort = false;
    if (image.OnProgress)
        image.OnProgress(&image, position, abort, total);
    return abort;
}

// A block of pixel memory in ten pieces with progress after each; false when aborted. A short
// stream leaves the rest of the block as it was.
bool progressiveRead(QIODevice& stream, TPixelGraphic& image, std::uint8_t* to,
                     std::int64_t length) {
    // Blocks under 101 bytes are read in one go without progress. Otherwise nine pieces of length
    // / 10 are read and the last takes the remainder: 105 bytes become nine pieces of 10 and one
    // of 15.
    if (length < 101) {
        readFully(stream, to, length);
        return true;
    }
    const std::int64_t piece = length / 10;
    std::int64_t done = 0;
    for (int k = 1; k <= 10; ++k) {
        const std::int64_t n = k < 10 ? piece : length - done;
        const std::int64_t got = readFully(stream, to + done, n);
        // done advances by the full piece even after a short read, and the loop then stops once
        // that piece's progress is reported.
        done += n;
        const bool abort = reportProgress(image, k, 10);
        if (abort)
            return false;
        if (got < n)
            break;
    }
    return true;
}

struct InfoHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::uint32_t clrUsed = 0;
};

// Offsets are within the 40-byte information header; the header's own size at offset 0 is not read
// here, since readFileHeader has already checked it.
InfoHeader parseInfoHeader(const std::uint8_t* h) {
    InfoHeader info;
    info.width = static_cast<std::int32_t>(le32(h + 4));
    info.height = static_cast<std::int32_t>(le32(h + 8));
    info.planes = le16(h + 12);
    info.bitCount = le16(h + 14);
    info.compression = le32(h + 16);
    info.sizeImage = le32(h + 20);
    info.clrUsed = le32(h + 32);
    return info;
}

void checkInfoHeader(const InfoHeader& info) {
    if (info.planes != 1)
        invalid("BitmapInfoHeader.biPlanes");
    switch (info.bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        invalid("BitmapInfoHeader.biBitCount");
    }
    // Bit fields are allowed only at 16 or 32 bits, and RLE only at its own depth with a
    // non-negative height, because decodeRle always starts at the bottom row.
    const bool ok =
        info.compression == BI_RGB ||
        (info.compression == BI_BITFIELDS && (info.bitCount == 16 || info.bitCount == 32)) ||
        (info.compression == BI_RLE4 && info.bitCount == 4 && info.height >= 0) ||
        (info.compression == BI_RLE8 && info.bitCount == 8 && info.height >= 0);
    if (!ok)
        invalid("BitmapInfoHeader.biCompression");
}

void checkCoreHeader(std::uint16_t planes, std::uint16_t bitCount) {
    if (planes != 1)
        invalid("BitmapCoreHeader.bcPlanes");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
        invalid("BitmapCoreHeader.bcBitCount");
}

// How one bit field becomes an 8-bit component.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0; // positive: left
    int offset = 0;

    // Masks the value, shifts the field's top bit to bit 7, adds the offset and clamps at 255.
    // With keepZero, a field whose bits are all zero stays 0 instead of taking the offset.
    int extract(std::uint32_t value, bool keepZero) const {
        const std::uint32_t masked = value & mask;
        if (mask == 0 || (keepZero && masked == 0))
            return 0;
        const std::uint32_t v = shift >= 0 ? masked << shift : masked >> -shift;
        return static_cast<int>(
            std::min<std::uint32_t>(v + static_cast<std::uint32_t>(offset), 255));
    }
};

// Example: mask 0x7C00 has low 10 and high 14, so shift is -7 and the largest field value becomes
// 0xF8 = 248. With scale, the 5-bit width gives offset 1 << 3 = 8, and 248 + 8 clamps to 255. A
// 10-bit mask 0x3FF gets shift -2 and loses its two low bits.
Field makeField(std::uint32_t mask, bool scale) {
    Field f;
    f.mask = mask;
    if (mask == 0)
        return f;
    int low = 0;
    while (((mask >> low) & 1u) == 0)
        ++low;
    int high = 31;
    while (((mask >> high) & 1u) == 0)
        --high;
    // The field's top bit goes to bit 7, so fields wider than 8 bits keep their high bits.
    f.shift = 7 - high;
    const int width = high - low + 1;
    if (scale && width < 8)
        f.offset = 1 << (8 - width);
    return f;
}

// Rows are swapped in pairs through one row-sized buffer; the middle row of an odd height stays in
// place.
void flipRows(TPixelGraphic& image) {
    const int h = image.GetHeight();
    const std::size_t stride = static_cast<std::size_t>(image.GetRowStride());
    std::vector<std::uint8_t> tmp(stride);
    for (int y = 0; y < h / 2; ++y) {
        std::uint8_t* a = image.GetScanLine(y);
        std::uint8_t* b = image.GetScanLine(h - 1 - y);
        std::memcpy(tmp.data(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, tmp.data(), stride);
    }
}

void readBitFieldPixels(QIODevice& stream, TPixelGraphic& image, int bits, const Field (&fields)[3],
                        bool topDown) {
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    // Each file row is read on its own, padded to 4 bytes. Pixels are then unpacked into 3-byte
    // output written blue, green, red from fields 2, 1 and 0.
    const std::int64_t rowBytes = (std::int64_t{bits} * width + 31) / 32 * 4;
    const bool keepZero = PGBMPScale16BitMasks && bits == 16;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    for (int i = 0; i < height; ++i) {
        const std::int64_t got = readFully(stream, row.data(), rowBytes);
        if (got <= 0)
            break; // short file: the rest stays zero
        // A partly read row is zero-filled past what arrived; the loop breaks after that row, so
        // the rows below stay as they were.
        std::fill(row.begin() + got, row.end(), 0);
        // The file stores the bottom row first unless the height was negative.
        std::uint8_t* out = image.GetScanLine(topDown ? i : height - 1 - i);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = bits == 16 ? le16(&row[static_cast<std::size_t>(x) * 2])
                                               : le32(&row[static_cast<std::size_t>(x) * 4]);
            out[3 * x] = static_cast<std::uint8_t>(fields[2].extract(v, keepZero));
            out[3 * x + 1] = static_cast<std::uint8_t>(fields[1].extract(v, keepZero));
            out[3 * x + 2] = static_cast<std::uint8_t>(fields[0].extract(v, keepZero));
        }
        if (reportProgress(image, i, height))
            break;
        if (got < rowBytes)
            break;
    }
}

// Writes pixel x of row y (from the top) when it lies inside the image.
class PixelSink {
public:
    PixelSink(TPixelGraphic& image, bool fourBit)
        : image_(image), width_(image.GetWidth()), height_(image.GetHeight()), fourBit_(fourBit) {}

    // Writes outside the image are dropped, so runs, deltas and absolute runs can overshoot
    // without bounds checks of their own. In 4-bit mode an even x takes the high nibble of byte
    // x/2 and an odd x the low one.
    void put(std::int64_t x, std::int64_t y, std::uint8_t value) {
        if (x < 0 || x >= width_ || y < 0 || y >= height_)
            return;
        std::uint8_t* row = image_.GetScanLine(static_cast<int>(y));
        if (!fourBit_) {
            row[x] = value;
            return;
        }
        std::uint8_t& b = row[x >> 1];
        b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | (value & 0x0F))
                    : static_cast<std::uint8_t>((b & 0x0F) | (value << 4));
    }

private:
    TPixelGraphic& image_;
    std::int64_t width_;
    std::int64_t height_;
    bool fourBit_;
};

void decodeRle(const std::vector<std::uint8_t>& data, TPixelGraphic& image, bool fourBit) {
    const std::int64_t size = static_cast<std::int64_t>(data.size());
    const std::int64_t tenth = size / 10;
    PixelSink sink(image, fourBit);
    std::int64_t x = 0;
    // RLE data starts at the bottom row; each end-of-line moves one row up.
    std::int64_t y = image.GetHeight() - 1;
    std::int64_t p = 0;
    const std::int64_t width = image.GetWidth();
    // The loop needs two bytes, a count and a code, before it can decode anything.
    while (p < size - 1) {
        const int n = data[static_cast<std::size_t>(p)];
        const int c = data[static_cast<std::size_t>(p + 1)];
        if (n != 0) {
            // Pixels past the row's end are dropped; x still advances.
            const std::int64_t stop = std::min<std::int64_t>(x + n, width);
            for (std::int64_t i = std::max<std::int64_t>(x, 0); i < stop; ++i)
                sink.put(i, y,
                         fourBit ? static_cast<std::uint8_t>(((i - x) & 1) ? c & 0x0F : c >> 4)
                                 : static_cast<std::uint8_t>(c));
            x += n;
            p += 2;
        } else if (c == 0) {
            x = 0;
            --y;
            p += 2;
        } else if (c == 1) {
            break;
        } else if (c == 2) {
            // A delta needs two more bytes for dx and dy; without them decoding stops.
            if (p + 4 > size)
                break;
            x += data[static_cast<std::size_t>(p + 2)];
            y -= data[static_cast<std::size_t>(p + 3)];
            p += 4;
        } else {
            // An absolute run of c pixels takes c bytes at 8 bits or (c + 1) / 2 at 4 bits, and is
            // padded to an even length. From an even p with 4-bit c = 5, p moves by 3 + 2 = 5 and
            // then by 1 to the next even offset.
            const std::int64_t bytes = fourBit ? (c + 1) / 2 : c;
            const std::int64_t from = p + 2;
            for (std::int64_t i = 0; i < c; ++i) {
                const std::int64_t at = from + (fourBit ? i / 2 : i);
                if (at >= size)
                    break;
                const std::uint8_t b = data[static_cast<std::size_t>(at)];
                const std::uint8_t v =
                    fourBit ? static_cast<std::uint8_t>((i & 1) ? b & 0x0F : b >> 4) : b;
                sink.put(x + i, y, v);
            }
            x += c;
            p += bytes + 2;
            p += p & 1;
        }
        // Progress is reported only when p lands exactly on a multiple of a tenth of the data.
        if (tenth != 0 && p % tenth == 0 && reportProgress(image, static_cast<int>(p / tenth), 10))
            break;
    }
}

void readPalette(QIODevice& stream, TPixelGraphic& image, std::int64_t entries, int entrySize,
                 int maxEntries) {
    // Entries past what the depth can index are dropped from the palette. For example, an 8-bit
    // header with a colour count of 300 keeps 256 entries, and the skip below passes the other 44
    // × entrySize bytes.
    const std::int64_t used = std::min<std::int64_t>(entries, maxEntries);
    image.SetPaletteCount(static_cast<int>(used));
    if (used == 0) {
        image.SetPaletteIdent(pNone);
    } else {
        std::vector<std::uint8_t> table(static_cast<std::size_t>(used * entrySize));
        const std::int64_t got =
            readFully(stream, table.data(), static_cast<std::int64_t>(table.size()));
        // Entries are stored blue, green, red (plus a fourth byte in the 4-byte layout). A short
        // table leaves the entries past what arrived unset.
        for (std::int64_t i = 0; i < used && (i + 1) * entrySize <= got; ++i) {
            const std::uint8_t* e = &table[static_cast<std::size_t>(i * entrySize)];
            image.SetPaletteColor(static_cast<int>(i), rgb(e[2], e[1], e[0]));
        }
    }
    // Entries past what the depth can index are not kept, but the pixels follow them.
    skip(stream, (entries - used) * entrySize);
}

void writeAll(QIODevice& stream, const void* data, std::int64_t n) {
    // A short write throws, so a caller never continues after a partial header or table.
    if (n > 0 && stream.write(static_cast<const char*>(data), n) != n)
        throw EPixelGraphic(GetPGLangStrS1(31, "Write"));
}

// Palette entries a written file carries: the palette, or black entries for a paletted image
// without one, so that the file reads back.
int writtenPaletteCount(const TPixelGraphic& image) {
    // Example: an 8-bit image with no palette writes 256 entries, left black by the zero-filled
    // table in WriteDIB. A palette of 300 entries is cut to 256, and a true-colour image writes
    // none.
    const int tableSize = image.GetColorTableSize();
    if (tableSize == 0)
        return 0;
    const int count = image.GetPaletteCount();
    return count == 0 ? tableSize : std::min(count, tableSize);
}

} // namespace

// --- Packed DIB ---

void TPixelGraphic::LoadFromDIB(QIODevice& stream, bool core) {
    FlushIfTouched();
    UpdateScope update(*this);
    ProgressScope progress(*this, this);

    if (core) {
        std::uint8_t h[coreHeaderSize];
        readExact(stream, h, coreHeaderSize);
        // Core header layout: 16-bit width at 4, height at 6, planes at 8, depth at 10. The height
        // is unsigned, so core data has no top-down form.
        const std::uint16_t planes = le16(h + 8);
        const std::uint16_t bitCount = le16(h + 10);
        checkCoreHeader(planes, bitCount);
        checkPixelsFit(stream, le16(h + 4), le16(h + 6), bitCount);
        SetSize(le16(h + 4), le16(h + 6), BitCountNumToBitCount(bitCount));
        if (bitCount == 24) {
            SetPaletteCount(0);
            SetPaletteIdent(pTrueColor);
        } else {
            // Core palettes always hold the full 1 << bits entries of 3 bytes each.
            readPalette(stream, *this, std::int64_t{1} << bitCount, 3, 1 << bitCount);
        }
        if (!GetEmpty())
            progressiveRead(stream, *this, GetBits(), GetImageSize());
        return;
    }

    std::uint8_t h[infoHeaderSize];
    readExact(stream, h, infoHeaderSize);
    const InfoHeader info = parseInfoHeader(h);
    checkInfoHeader(info);
    // The height is widened before negation so that INT32_MIN does not overflow. The check after
    // it refuses that single value, whose magnitude 2^31 does not fit an int.
    const std::int64_t height = info.height < 0 ? -std::int64_t{info.height} : info.height;
    if (height > 0x7FFFFFFF)
        invalid("BitmapInfoHeader.biHeight");
    if (info.width < 0)
        invalid("BitmapInfoHeader.biWidth");
    const bool topDown = info.height < 0;
    const int bits = info.bitCount;
    // Run-length data can describe any size in a few bytes; only the pixel limit bounds it.
    if (info.compression == BI_RLE8 || info.compression == BI_RLE4)
        CheckPixelLimit(info.width, height);
    else
        checkPixelsFit(stream, info.width, height, bits);

    // Every depth above 8 is loaded as a 24-bit image.
    if (bits > 8) {
        SetSize(info.width, static_cast<int>(height), bc24);
        SetPaletteIdent(pTrueColor);
        Field fields[3];
        if (bits == 16 || bits == 32) {
            // Default masks: 5-5-5 for 16 bits and 8-8-8 for 32, replaced by the three masks that
            // follow the header when the compression is BI_BITFIELDS.
            std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
            if (bits == 32) {
                masks[0] = 0xFF0000;
                masks[1] = 0xFF00;
                masks[2] = 0xFF;
            }
            if (info.compression == BI_BITFIELDS) {
                std::uint8_t m[12];
                readExact(stream, m, 12);
                for (int i = 0; i < 3; ++i)
                    masks[i] = le32(m + 4 * i);
            }
            const bool scale = PGBMPScale16BitMasks && bits == 16;
            for (int i = 0; i < 3; ++i)
                fields[i] = makeField(masks[i], scale);
        }
        // A true-colour file may still carry palette entries; they are passed over to reach the
        // pixels.
        skip(stream, std::int64_t{info.clrUsed} * 4);
        if (GetEmpty())
            return;
        // 24-bit file rows match the image's pixel layout, so they are copied directly and only
        // reordered when stored top-down; the fields stay unused.
        if (bits == 24) {
            progressiveRead(stream, *this, GetBits(), GetImageSize());
            if (topDown)
                flipRows(*this);
        } else {
            readBitFieldPixels(stream, *this, bits, fields, topDown);
        }
        return;
    }

    SetSize(info.width, static_cast<int>(height), BitCountNumToBitCount(bits));
    // A zero colour count means the full 1 << bits palette.
    readPalette(stream, *this,
                info.clrUsed != 0 ? std::int64_t{info.clrUsed} : std::int64_t{1} << bits, 4,
                1 << bits);
    if (GetEmpty())
        return;
    if (info.compression == BI_RLE8 || info.compression == BI_RLE4) {
        // A writer that left the size out stored the stream up to the end of the file.
        const std::int64_t length =
            info.sizeImage != 0 ? std::int64_t{info.sizeImage} : std::int64_t{0x7FFFFFFF};
        std::vector<std::uint8_t> data = readUpTo(stream, length);
        if (data.size() >= 101) {
            // Report the read in ten pieces as the pixel reads do.
            for (int k = 1; k <= 10; ++k)
                if (reportProgress(*this, k, 10))
                    return;
        }
        // Progress is reported ten times after the whole read and before decoding; decodeRle then
        // reports again as it decodes.
        decodeRle(data, *this, info.compression == BI_RLE4);
        return;
    }
    progressiveRead(stream, *this, GetBits(), GetImageSize());
    if (topDown)
        flipRows(*this);
}

void TPixelGraphic::WriteDIB(QIODevice& stream) const {
    FlushIfTouched();
    const int paletteCount = writtenPaletteCount(*this);
    std::uint8_t h[infoHeaderSize] = {};
    // The header is always uncompressed with a positive height. The image size goes at offset 20
    // and the written palette count at 32, matching what parseInfoHeader reads back.
    put32(h, infoHeaderSize);
    put32(h + 4, static_cast<std::uint32_t>(GetWidth()));
    put32(h + 8, static_cast<std::uint32_t>(GetHeight()));
    put16(h + 12, 1);
    put16(h + 14, static_cast<std::uint32_t>(GetBitCountNum()));
    put32(h + 16, BI_RGB);
    put32(h + 20, static_cast<std::uint32_t>(GetImageSize()));
    put32(h + 32, static_cast<std::uint32_t>(paletteCount));
    writeAll(stream, h, infoHeaderSize);

    // Zero-initialised, so entries beyond the image's palette are written black with a zero fourth
    // byte.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(paletteCount) * 4);
    const auto palette = GetPaletteColors();
    for (int i = 0; i < paletteCount && i < static_cast<int>(palette.size()); ++i) {
        const ColorRef c = palette[static_cast<std::size_t>(i)];
        table[static_cast<std::size_t>(i) * 4] = static_cast<std::uint8_t>(blueOf(c));
        table[static_cast<std::size_t>(i) * 4 + 1] = static_cast<std::uint8_t>(greenOf(c));
        table[static_cast<std::size_t>(i) * 4 + 2] = static_cast<std::uint8_t>(redOf(c));
    }
    writeAll(stream, table.data(), static_cast<std::int64_t>(table.size()));
    if (!GetEmpty())
        writeAll(stream, GetBits(), GetImageSize());
}

// --- Readers ---

TBMPFileFormatReader::TBMPFileFormatReader(std::string extension, std::string description)
    : TFileFormatReader(std::move(extension), std::move(description)) {
    HasSignature = true;
}

bool TBMPFileFormatReader::IsFormat(const TFormatHeader& header) const {
    return header[0] == 'B' && header[1] == 'M';
}

namespace {

// The file header and the size of the header after it, which must be the core or the
// information header; later versions of the information header are named. The stream stays
// at that header.
std::uint32_t readFileHeader(QIODevice& stream) {
    // Four extra bytes hold the peeked header size. Peeking leaves the stream at that header, so
    // LoadFromDIB and GetInfo read it from its start.
    std::uint8_t fh[fileHeaderSize + 4];
    readExact(stream, fh, fileHeaderSize);
    if (stream.peek(reinterpret_cast<char*>(fh + fileHeaderSize), 4) != 4)
        fail(GetPGLangStr(32));
    const std::uint32_t headerSize = le32(fh + fileHeaderSize);
    if (headerSize == coreHeaderSize || headerSize == infoHeaderSize)
        return headerSize;
    if (headerSize == v4HeaderSize)
        fail(GetPGLangStrS1(91, "V4"));
    if (headerSize == v5HeaderSize)
        fail(GetPGLangStrS1(91, "V5"));
    fail(GetPGLangStrS1(27, "BitmapInfoHeader/BitmapCoreHeader"));
}

} // namespace

void TBMPFileFormatReader::ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) {
    // A BMP holds one image; any other index is refused.
    if (index != 0)
        invalid("Index");
    const std::uint32_t headerSize = readFileHeader(stream);
    graphic.LoadFromDIB(stream, headerSize == coreHeaderSize);
}

void TBMPFileFormatReader::GetInfo(QIODevice& stream, int index, TGraphicInfo& info) {
    // The base class fills its fields first; this method then adds what the header gives, applying
    // the same checks as loading.
    TFileFormatReader::GetInfo(stream, index, info);
    if (index != 0)
        fail(GetPGLangStrS1(20, "Index"));
    const std::uint32_t headerSize = readFileHeader(stream);
    int bits = 0;
    if (headerSize == coreHeaderSize) {
        std::uint8_t h[coreHeaderSize];
        readExact(stream, h, coreHeaderSize);
        checkCoreHeader(le16(h + 8), le16(h + 10));
        info.formatText = "OS/2";
        info.width = le16(h + 4);
        info.height = le16(h + 6);
        bits = le16(h + 10);
    } else if (headerSize == infoHeaderSize) {
        std::uint8_t h[infoHeaderSize];
        readExact(stream, h, infoHeaderSize);
        const InfoHeader header = parseInfoHeader(h);
        checkInfoHeader(header);
        info.formatText = "Windows";
        info.width = header.width;
        info.height = header.height;
        bits = header.bitCount;
        if (header.compression == BI_RGB)
            info.formatText += ", RGB";
        else if (header.compression == BI_RLE8)
            info.formatText += ", RLE8";
        else if (header.compression == BI_RLE4)
            info.formatText += ", RLE4";
        // A negative height is reported as it stands in info.height and also noted in the format
        // text.
        if (header.height < 0)
            info.formatText += ", Top-Down";
    }
    info.bitCount = bits;
    // Depths 16 and 24 or 32 get fixed texts; the paletted depths use colorCountText.
    info.colorsText = bits == 1 || bits == 4 || bits == 8 ? colorCountText(bits)
                      : bits == 16                        ? std::string("64K")
                                                          : std::string("16.7M");
}

// --- Writers ---

TBMPFileFormatWriter::TBMPFileFormatWriter(std::string extension, std::uint8_t showInFilter)
    : TFileFormatWriter(std::move(extension), "Bitmap", showInFilter) {
    CanWriteResolutions = TColorResolutions::all();
}

void TBMPFileFormatWriter::WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) {
    ProgressScope progress(graphic, this);
    const std::int64_t paletteBytes = 4 * std::int64_t{writtenPaletteCount(graphic)};
    std::uint8_t fh[fileHeaderSize] = {'B', 'M'};
    // 54 is the file header plus the 40-byte information header. Example: an 8-bit image with 256
    // entries has its pixels at 54 + 1024 = 1078.
    put32(fh + 2, static_cast<std::uint32_t>(54 + paletteBytes + graphic.GetImageSize()));
    put32(fh + 10, static_cast<std::uint32_t>(54 + paletteBytes));
    writeAll(stream, fh, fileHeaderSize);
    graphic.WriteDIB(stream);
}

TBMPFileFormatWriter& PGBMPWriter() {
    // A function-local static is built on the first call and shared by every later one.
    static TBMPFileFormatWriter writer;
    return writer;
}

// Registers three readers and two writers, each handed over as an owned object.
void registerBmpFormats() {
    AddFileFormatReader(std::make_unique<TBMPFileFormatReader>());
    AddFileFormatReader(std::make_unique<TDIBFileFormatReader>());
    AddFileFormatReader(std::make_unique<TRLEFileFormatReader>());
    AddFileFormatWriter(std::make_unique<TBMPFileFormatWriter>());
    AddFileFormatWriter(std::make_unique<TDIBFileFormatWriter>());
}

namespace {
// Runs registerBmpFormats through the registration object built during static initialisation,
// keyed by fpBMP.
const TFormatRegistration registration(fpBMP, registerBmpFormats);
}

} // namespace imaging
