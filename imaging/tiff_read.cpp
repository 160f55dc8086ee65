/*
 * Reads one image of a classic TIFF file (strip-organised, uncompressed or PackBits, gray,
 * palette, RGB or CMYK) into a TPixelGraphic, and describes it for GetInfo. TiffSource gives
 * bounded, byte-order-aware reads relative to the stream's starting position. parseDirectory
 * checks the header, finds the requested directory with locateDirectory, and copies its tags into
 * a Directory through DirectoryReader. A chain of check functions then refuses what cannot be laid
 * out. After that, RowFetcher yields raw rows in order and storeRow converts each one into a scan
 * line. GetInfo shares the parsing, but describes unreadable compressions instead of refusing
 * them.
 */
#include "imaging/tiff_read.h"

#include "imaging/progressscope.h"
#include "platform/prompts.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace imaging {

namespace {

// Tag numbers of the baseline TIFF fields that are looked up; TileWidth and TileOffsets serve only
// to detect a tiled layout, which is refused.
constexpr std::uint16_t tagNewSubfileType = 254;
constexpr std::uint16_t tagImageWidth = 256;
constexpr std::uint16_t tagImageLength = 257;
constexpr std::uint16_t tagBitsPerSample = 258;
constexpr std::uint16_t tagCompression = 259;
constexpr std::uint16_t tagPhotometric = 262;
constexpr std::uint16_t tagStripOffsets = 273;
constexpr std::uint16_t tagSamplesPerPixel = 277;
constexpr std::uint16_t tagRowsPerStrip = 278;
constexpr std::uint16_t tagStripByteCounts = 279;
constexpr std::uint16_t tagPlanarConfiguration = 284;
constexpr std::uint16_t tagColorMap = 320;
constexpr std::uint16_t tagTileWidth = 322;
constexpr std::uint16_t tagTileOffsets = 324;

// Compression codes the reader can decode; checkCompression refuses every other code.
constexpr std::uint32_t compressionNone = 1;
constexpr std::uint32_t compressionPackBits = 32773;

// Size of the read-ahead buffer RowFetcher uses while unpacking PackBits, so that single bytes do
// not each cost a device read.
constexpr std::int64_t packBitsWindow = 4096;

// Version word that follows the byte-order mark: 42 marks classic TIFF, and 43 marks BigTIFF,
// which is recognised only so it can be refused with its own message.
constexpr std::uint16_t classicVersion = 42;
constexpr std::uint16_t bigTiffVersion = 43;

// Raises the reader's format exception with a "TIFF: " prefix; being noreturn lets callers such as
// typeSize end a switch on it without a return value.
[[noreturn]] void fail(const std::string& text) {
    throw EPGTIFFileFormatReader("TIFF: " + text);
}

// Reports a bad value of the named field through a localised message template that takes the name
// as its one argument.
[[noreturn]] void invalid(const char* what) {
    fail(GetPGLangStrS1(7, what));
}

// Used both as the exception text and, with the prefix added, as the warning shown by
// checkStripCount.
const std::string stripCountText = "NumStripOffsets<>(ImageLength+RowsPerStrip-1) div RowsPerStrip";

// The file from its byte-order mark on: bounded reads at offsets from that mark, in the file's
// byte order. A read past the end raises before anything is allocated for it.
class TiffSource {
public:
    // The stream's current position becomes offset 0, so TIFF offsets map to base_ + offset; size_
    // counts the bytes from there to the end and is clamped at 0.
    explicit TiffSource(QIODevice& stream)
        : stream_(stream), base_(stream.pos()),
          size_(std::max<std::int64_t>(0, stream.size() - base_)) {}

    std::int64_t size() const { return size_; }
    bool bigEndian() const { return big_; }
    void setBigEndian(bool big) { big_ = big; }

    // Compares n with size_ - offset rather than computing offset + n, so huge values taken from
    // the file cannot overflow: with size 100 and offset 96, n = 4 passes and n = 5 fails.
    bool holds(std::int64_t offset, std::int64_t n) const {
        return offset >= 0 && n >= 0 && offset <= size_ && n <= size_ - offset;
    }

    // The bounds check comes before the seek, and short reads loop until n bytes arrive; a read
    // that returns zero or less means the device ran dry, and that raises.
    void read(std::int64_t offset, void* to, std::int64_t n) {
        if (!holds(offset, n) || !stream_.seek(base_ + offset))
            fail(GetPGLangStr(32));
        auto* p = static_cast<char*>(to);
        while (n > 0) {
            const qint64 got = stream_.read(p, n);
            if (got <= 0)
                fail(GetPGLangStr(32));
            p += got;
            n -= got;
        }
    }

    // Decodes in the byte order that parseDirectory sets from the header; bytes 01 02 give 0x0102
    // big-endian and 0x0201 little-endian.
    std::uint16_t u16(const std::uint8_t* p) const {
        return big_ ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                    : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    std::uint32_t u32(const std::uint8_t* p) const {
        // Each byte is widened to 32 bits before shifting, so a << 24 stays in unsigned arithmetic
        // even when the top bit is set.
        const std::uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
        return big_ ? (a << 24) | (b << 16) | (c << 8) | d : a | (b << 8) | (c << 16) | (d << 24);
    }
    std::uint16_t read16(std::int64_t offset) {
        std::uint8_t b[2];
        read(offset, b, 2);
        return u16(b);
    }
    std::uint32_t read32(std::int64_t offset) {
        std::uint8_t b[4];
        read(offset, b, 4);
        return u32(b);
    }

private:
    QIODevice& stream_;
    std::int64_t base_;
    std::int64_t size_;
    bool big_ = false;
};

// One 12-byte directory entry as stored. value keeps the raw four bytes (either the value itself
// or an offset to it) and is decoded only on request, because its meaning depends on type and
// count.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint8_t value[4] = {};
};

// Accepts only field types 1, 3 and 4 (BYTE, SHORT and LONG in the TIFF standard); any other type
// raises as soon as the tag is read.
int typeSize(std::uint16_t type) {
    switch (type) {
    case 1:
        return 1;
    case 3:
        return 2;
    case 4:
        return 4;
    default:
        fail("Unsupported field Type: " + std::to_string(type));
    }
}

// Decodes the element at p as an unsigned value of the field's width; types other than 1, 3 and 4
// raise through typeSize.
std::uint32_t element(const TiffSource& file, std::uint16_t type, const std::uint8_t* p) {
    switch (typeSize(type)) {
    case 1:
        return p[0];
    case 2:
        return file.u16(p);
    default:
        return file.u32(p);
    }
}

// The facts of one image directory; zero (or empty) for a missing tag, except where the
// standard gives a default (SamplesPerPixel, BitsPerSample, Compression).
struct Directory {
    // Kept only so GetInfo can show the byte order as "M" or "I".
    bool bigEndian = false;
    std::uint32_t newSubfileType = 0;
    std::uint32_t width = 0;
    std::uint32_t length = 0;
    std::vector<std::uint32_t> bitsPerSample;
    std::uint32_t compression = 0;
    std::uint32_t photometric = 0;
    std::vector<std::uint32_t> stripOffsets;
    std::uint32_t samplesPerPixel = 0;
    std::uint32_t rowsPerStrip = 0;
    std::vector<std::uint32_t> stripByteCounts;
    std::vector<std::uint32_t> colorMap;
    // Zero when the tag is missing; checkLayout lets 0 through, refuses 2 only with several
    // samples, and refuses anything above 2.
    std::uint32_t planar = 0;
    bool tiled = false;
    // Number of images in the directory chain; it stays 1 unless locateDirectory walked a sound
    // chain.
    int imageCount = 1;
};

class DirectoryReader {
public:
    // Reads the 16-bit entry count, then all count × 12 bytes in one bounded read, so at most
    // 65535 × 12 bytes are allocated and a truncated table raises before any entry is filled.
    DirectoryReader(TiffSource& file, std::int64_t offset) : file_(file) {
        const std::uint16_t n = file.read16(offset);
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(n) * 12);
        file.read(offset + 2, raw.data(), static_cast<std::int64_t>(raw.size()));
        entries_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* p = raw.data() + i * 12;
            entries_[i].tag = file.u16(p);
            entries_[i].type = file.u16(p + 2);
            entries_[i].count = file.u32(p + 4);
            std::memcpy(entries_[i].value, p + 8, 4);
        }
    }

    bool has(std::uint16_t tag) const { return find(tag) != nullptr; }

    // Decodes the first element from the entry's four value bytes, or returns missing when the tag
    // is absent.
    std::uint32_t single(std::uint16_t tag, std::uint32_t missing = 0) const {
        const Entry* e = find(tag);
        return e ? element(file_, e->type, e->value) : missing;
    }

    // Values of up to four bytes are decoded in place. For example, two SHORTs take 4 bytes and
    // stay in the entry, while three SHORTs take 6 bytes and are read from the offset. The offset
    // is bounds-checked before the buffer is sized, so a wild count cannot force a large
    // allocation.
    std::vector<std::uint32_t> list(std::uint16_t tag) const {
        const Entry* e = find(tag);
        if (!e || e->count == 0)
            return {};
        const int size = typeSize(e->type);
        // count × size is computed in 64 bits; a count near 2^32 of LONGs would overflow 32-bit
        // arithmetic.
        const std::int64_t bytes = std::int64_t{e->count} * size;
        std::vector<std::uint8_t> raw;
        const std::uint8_t* p = e->value;
        // Values of four bytes or less stand in the entry itself.
        if (bytes > 4) {
            const std::int64_t offset = file_.u32(e->value);
            if (!file_.holds(offset, bytes))
                fail(GetPGLangStr(32));
            raw.resize(static_cast<std::size_t>(bytes));
            file_.read(offset, raw.data(), bytes);
            p = raw.data();
        }
        std::vector<std::uint32_t> values(e->count);
        for (std::uint32_t i = 0; i < e->count; ++i)
            values[i] = element(file_, e->type, p + std::int64_t{i} * size);
        return values;
    }

private:
    // Linear search in which the first entry with the tag wins; later duplicates are ignored.
    const Entry* find(std::uint16_t tag) const {
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [tag](const Entry& e) { return e.tag == tag; });
        return it == entries_.end() ? nullptr : &*it;
    }

    TiffSource& file_;
    std::vector<Entry> entries_;
};

// Refuses a directory whose pixels the reader cannot lay out, naming the first reason.
void checkLayout(const Directory& d) {
    if (d.tiled)
        fail(GetPGLangStr(87));
    // Planar layout with a single sample is the same as chunky layout, so only multi-sample planar
    // data is refused.
    if (d.planar == 2 && d.samplesPerPixel > 1)
        fail(GetPGLangStr(89));
    if (d.planar > 2)
        invalid("PlanarConfiguration");
    // One sample may be 1, 4 or 8 bits deep; with several samples each must be 8. The first depth
    // that breaks this is named in the message.
    const auto& bits = d.bitsPerSample;
    const bool oneSample = d.samplesPerPixel == 1;
    const auto unreadable = std::find_if(bits.begin(), bits.end(), [oneSample](std::uint32_t b) {
        return oneSample ? b != 1 && b != 4 && b != 8 : b != 8;
    });
    if (unreadable != bits.end())
        fail(GetPGLangStrS1(86, std::to_string(*unreadable)));
    // Photometric codes 0/1 (gray), 2 (RGB), 3 (palette) and 5 (CMYK). Each case returns when the
    // sample count fits, and otherwise breaks to the shared refusal below; RGB with 2 samples, for
    // example, ends in "Invalid SamplesPerPixel".
    switch (d.photometric) {
    case 0:
    case 1:
        // Gray, or gray with an extra sample (alpha), which is dropped.
        if (oneSample || d.samplesPerPixel == 2)
            return;
        break;
    case 3:
        if (oneSample)
            return;
        break;
    case 2:
        if (d.samplesPerPixel == 3 || d.samplesPerPixel == 4)
            return;
        break;
    case 5:
        if (d.samplesPerPixel == 4)
            return;
        break;
    default:
        fail("Unsupported photometric interpretation " + std::to_string(d.photometric));
    }
    fail("Invalid SamplesPerPixel");
}

// The offset of directory index and the number of images, walking the chain when the option
// asks for it. A damaged chain reduces the file to its first image; a loop ends it.
std::int64_t locateDirectory(TiffSource& file, std::uint32_t first, int index, int& imageCount) {
    imageCount = 1;
    // With the option at 0 the chain is not walked: the first directory is used and imageCount
    // stays 1, so parseDirectory accepts only index 0.
    if (PGTIFReadOption == 0)
        return first;
    std::int64_t chosen = first;
    std::set<std::uint32_t> seen;
    std::uint32_t count = 0;
    for (std::uint32_t offset = first; offset != 0;) {
        // A chain that loops ends at its first repeat.
        if (!seen.insert(offset).second)
            break;
        // The directory is chosen before its own bounds are checked; any later early return
        // discards the choice anyway.
        if (index >= 0 && count == static_cast<std::uint32_t>(index))
            chosen = offset;
        // Every early return leaves imageCount at the 1 set on entry and returns the first
        // directory, so only index 0 then passes parseDirectory.
        if (!file.holds(offset, 2))
            return first;
        // The next-directory link follows the 2-byte count and the 12-byte entries; a directory at
        // offset 8 with 10 entries has its link at 8 + 2 + 120 = 130.
        const std::int64_t link = std::int64_t{offset} + 2 + 12 * std::int64_t{file.read16(offset)};
        if (!file.holds(link, 4))
            return first;
        offset = file.read32(link);
        // PGTIFReadLimit caps the walk; a chain longer than the limit is treated as damaged.
        if (++count > PGTIFReadLimit)
            return first;
    }
    imageCount = static_cast<int>(std::min<std::uint32_t>(count, 0x7FFFFFFF));
    return chosen;
}

// The byte order must be set from the header before any u16 or u32 decoding, since every later
// field depends on it.
Directory parseDirectory(TiffSource& file, int index) {
    std::uint8_t header[8];
    // Checked before reading, so a file shorter than a header gets the format message instead of
    // the generic short-read error.
    if (!file.holds(0, 8))
        fail(GetPGLangStrS1(34, "TIF"));
    file.read(0, header, 8);
    if (header[0] == 'I' && header[1] == 'I')
        file.setBigEndian(false);
    else if (header[0] == 'M' && header[1] == 'M')
        file.setBigEndian(true);
    else
        fail(GetPGLangStrS1(34, "TIF"));
    const std::uint16_t version = file.u16(header + 2);
    if (version == bigTiffVersion)
        fail(GetPGLangStr(88));
    if (version != classicVersion)
        fail(GetPGLangStrS1(34, "TIF"));

    Directory d;
    d.bigEndian = file.bigEndian();
    // Header bytes 4 to 7 hold the offset of the first directory.
    const std::int64_t offset = locateDirectory(file, file.u32(header + 4), index, d.imageCount);
    // Checked after the walk, because the number of images is only known then; negative indexes
    // are refused here too.
    if (index < 0 || index >= d.imageCount)
        invalid("Index");

    const DirectoryReader dir(file, offset);
    d.planar = dir.single(tagPlanarConfiguration);
    d.tiled = dir.has(tagTileWidth) || dir.has(tagTileOffsets);
    d.newSubfileType = dir.single(tagNewSubfileType);
    d.width = dir.single(tagImageWidth);
    d.length = dir.single(tagImageLength);
    d.compression = dir.single(tagCompression, compressionNone);
    d.photometric = dir.single(tagPhotometric);
    d.samplesPerPixel = dir.single(tagSamplesPerPixel, 1);
    // Limiting samples to 1 to 4 (default 1) keeps later per-pixel arithmetic within the 32-bit
    // CMYK or RGBA case.
    if (d.samplesPerPixel == 0 || d.samplesPerPixel > 4)
        fail("Invalid SamplesPerPixel");
    // Without the tag, each sample defaults to 1 bit. Requiring one depth per sample lets later
    // code read bitsPerSample[0] safely.
    d.bitsPerSample = dir.has(tagBitsPerSample) ? dir.list(tagBitsPerSample)
                                                : std::vector<std::uint32_t>(d.samplesPerPixel, 1);
    if (d.bitsPerSample.size() != d.samplesPerPixel)
        fail("Invalid count of SamplesPerPixel");
    // Strip fields are skipped for tiled images, since checkLayout refuses them.
    if (d.tiled)
        return d;
    d.stripOffsets = dir.list(tagStripOffsets);
    d.rowsPerStrip = dir.single(tagRowsPerStrip);
    // A zero or missing RowsPerStrip is accepted only with a single strip, which then holds every
    // row.
    if (d.rowsPerStrip == 0) {
        if (d.stripOffsets.size() != 1)
            fail("Invalid RowsPerStrip");
        d.rowsPerStrip = d.length;
    }
    d.stripByteCounts = dir.list(tagStripByteCounts);
    d.colorMap = dir.list(tagColorMap);
    return d;
}

// The common name of a compression the reader refuses; empty when it has none.
const char* compressionName(std::uint32_t compression) {
    switch (compression) {
    case 2:
        return "CCITT 1D";
    case 3:
        return "Group 3 Fax";
    case 4:
        return "Group 4 Fax";
    case 5:
        return "LZW";
    case 6:
    case 7:
        return "JPEG";
    case 8:
    case 32946:
        return "Deflate";
    case 34712:
        return "JPEG 2000";
    case 34925:
        return "LZMA";
    case 50000:
        return "Zstandard";
    case 50001:
        return "WebP";
    default:
        return "";
    }
}

// GetInfo also relies on this test to decide whether to run the layout checks.
bool compressionReadable(std::uint32_t compression) {
    return compression == compressionNone || compression == compressionPackBits;
}

void checkCompression(std::uint32_t compression) {
    if (compressionReadable(compression))
        return;
    const std::string name = compressionName(compression);
    // A code with no common name is shown as its number; code 99, for example, is reported as
    // "99".
    fail(GetPGLangStrS1(85, name.empty() ? std::to_string(compression) : name));
}

// Ceiling division in 64 bits: 100 rows at 30 rows per strip need (100 + 29) / 30 = 4 strips.
// rowsPerStrip is nonzero for every strip image returned by parseDirectory.
bool stripsMatch(const Directory& d) {
    const std::int64_t strips =
        (std::int64_t{d.length} + d.rowsPerStrip - 1) / std::int64_t{d.rowsPerStrip};
    return strips == static_cast<std::int64_t>(d.stripOffsets.size());
}

// One strip for an image that claims more: the warning mode decides whether the strip is taken
// as the whole image.
void checkStripCount(Directory& d, TPGWarningMode mode) {
    if (stripsMatch(d))
        return;
    // A mismatch with more than one strip is always refused; only the single-strip case is
    // negotiable.
    if (d.stripOffsets.size() != 1)
        fail(stripCountText);
    const std::string text = "TIFF: " + stripCountText;
    // Mode 0 accepts silently, 1 informs and then accepts, 2 asks and refuses unless the answer is
    // Ok, and any other mode refuses.
    switch (mode) {
    case 0:
        break;
    case 1:
        PGPrompts().captionedMessage(platform::MsgKind::Warning, "TIFF-Warning", text);
        break;
    case 2:
        if (PGPrompts().captionedAsk(platform::MsgKind::Warning, "TIFF-Warning", text,
                                     platform::Buttons::OkCancel,
                                     platform::Answer::Ok) != platform::Answer::Ok)
            fail(stripCountText);
        break;
    default:
        fail(stripCountText);
    }
    // Putting every row into the one strip means RowFetcher never looks for a second strip.
    d.rowsPerStrip = d.length;
}

void checkSize(const Directory& d) {
    if (d.width == 0 || d.length == 0)
        fail(GetPGLangStr(35));
    // Zero dimensions are refused before CheckPixelLimit is consulted.
    CheckPixelLimit(d.width, d.length);
}

std::int64_t rowBytesOf(const Directory& d) {
    // Bits per row are rounded up to whole bytes, and only the first depth is needed because
    // multi-sample images are all 8-bit. A 1-bit row of width 10 takes (10 + 7) / 8 = 2 bytes, and
    // RGB of width 10 takes 30.
    return (std::int64_t{d.bitsPerSample[0]} * d.samplesPerPixel * d.width + 7) / 8;
}

// Refuses sizes the file cannot hold before the image is allocated: every uncompressed row is
// stored whole, and a PackBits packet of two bytes yields at most 128.
void checkDataFits(const Directory& d, const TiffSource& file) {
    const std::int64_t rowBytes = rowBytesOf(d);
    const std::int64_t perRow =
        d.compression == compressionNone ? rowBytes : (rowBytes + 127) / 128 * 2;
    // Divides the file size instead of multiplying length by perRow, which avoids overflow; the
    // perRow test guards the division.
    if (perRow > 0 && std::int64_t{d.length} > file.size() / perRow)
        fail(GetPGLangStr(32));
}

void setPalette(TPixelGraphic& graphic, const Directory& d) {
    const TPGBitCount bc = graphic.GetBitCount();
    // One-bit images that are not palette images use the black-and-white palette, and 24-bit
    // images need no palette.
    if (bc == bc1 && d.photometric != 3) {
        graphic.SetPaletteIdent(pBlackWhite);
        return;
    }
    if (bc == bc24) {
        graphic.SetPaletteIdent(pTrueColor);
        return;
    }
    if (d.photometric == 0 || d.photometric == 1) {
        graphic.SetPaletteIdent(bc == bc4 ? pGray16 : pGray256);
        return;
    }
    if (d.photometric != 3)
        fail(bc == bc4 ? "Unsupported 4 Bits/Pixel" : "Unsupported 8 Bits/Pixel");
    // All reds, then all greens, then all blues.
    const std::size_t third = d.colorMap.size() / 3;
    const std::size_t n = std::min<std::size_t>(third, std::size_t{1} << bitsOf(bc));
    if (n == 0)
        invalid("ColorMap");
    graphic.SetPaletteCount(static_cast<int>(n));
    // ColorMap values are 16-bit, so the high byte is kept: 0xFFFF becomes 255.
    for (std::size_t i = 0; i < n; ++i)
        graphic.SetPaletteColor(static_cast<int>(i),
                                rgb(static_cast<int>(d.colorMap[i] >> 8),
                                    static_cast<int>(d.colorMap[third + i] >> 8),
                                    static_cast<int>(d.colorMap[2 * third + i] >> 8)));
}

// Rows of a strip-organised image, uncompressed or PackBits, into a row buffer.
class RowFetcher {
public:
    // row_ is sized once to rowBytes and reused, so the reference fetch returns is only valid
    // until the next call.
    RowFetcher(TiffSource& file, const Directory& d, std::int64_t rowBytes)
        : file_(file), d_(d), row_(static_cast<std::size_t>(rowBytes)) {}

    // Rows must be fetched in order from 0. position_ jumps only at the first row of each strip;
    // every other row continues where the previous one ended. With 16 rows per strip, row 16
    // starts strip 1.
    const std::vector<std::uint8_t>& fetch(std::uint32_t r) {
        if (r % d_.rowsPerStrip == 0) {
            const std::size_t strip = r / d_.rowsPerStrip;
            if (strip >= d_.stripOffsets.size())
                fail(stripCountText);
            position_ = d_.stripOffsets[strip];
            // Emptying the window forces next to refill from the new strip's offset.
            windowLength_ = 0;
        }
        if (d_.compression == compressionNone) {
            file_.read(position_, row_.data(), static_cast<std::int64_t>(row_.size()));
            position_ += static_cast<std::int64_t>(row_.size());
        } else {
            unpackRow(r);
        }
        return row_;
    }

private:
    // Serves bytes from window_, refilling it at position_ whenever position_ falls outside it; a
    // refill is cut short at the end of the file, and reading past the end raises.
    std::uint8_t next() {
        if (position_ < windowStart_ || position_ >= windowStart_ + windowLength_) {
            const std::int64_t left = file_.size() - position_;
            if (left <= 0)
                fail(GetPGLangStr(32));
            windowStart_ = position_;
            windowLength_ = std::min(packBitsWindow, left);
            file_.read(windowStart_, window_, windowLength_);
        }
        return window_[position_++ - windowStart_];
    }

    void unpackRow(std::uint32_t r) {
        const std::size_t n = row_.size();
        std::size_t filled = 0;
        while (filled < n) {
            // PackBits control byte: -128 is a no-op; 0 to 127 copy control + 1 literal bytes; -1
            // to -127 repeat the next byte 1 - control times, so -3 gives 4 copies.
            const auto control = static_cast<std::int8_t>(next());
            if (control == -128)
                continue;
            const std::size_t count =
                control >= 0 ? std::size_t(control) + 1 : std::size_t(1 - control);
            // A packet that would run past the end of the row is refused, so each row must start
            // on a packet boundary.
            if (count > n - filled)
                throw EPGTIFFileFormatReader("TIFF (PackBits): Invalid count of bytes in row " +
                                             std::to_string(r));
            if (control >= 0) {
                for (std::size_t i = 0; i < count; ++i)
                    row_[filled++] = next();
            } else {
                std::memset(row_.data() + filled, next(), count);
                filled += count;
            }
        }
    }

    TiffSource& file_;
    // Held by reference, so the Directory must outlive the fetcher; both are locals of
    // ReadFromStream.
    const Directory& d_;
    std::vector<std::uint8_t> row_;
    std::int64_t position_ = 0;
    std::uint8_t window_[packBitsWindow];
    std::int64_t windowStart_ = 0;
    std::int64_t windowLength_ = 0;
};

// The case is chosen by stored bits per pixel (depth × samples), so 8-bit gray with an extra
// sample arrives as 16.
void storeRow(std::uint8_t* to, const std::uint8_t* from, const Directory& d) {
    const std::uint32_t width = d.width;
    const bool whiteIsZero = d.photometric == 0;
    switch (d.bitsPerSample[0] * d.samplesPerPixel) {
    case 1: {
        const std::size_t bytes = (std::size_t{width} + 7) / 8;
        for (std::size_t i = 0; i < bytes; ++i)
            to[i] = whiteIsZero ? static_cast<std::uint8_t>(~from[i]) : from[i];
        if (width % 8 != 0) // bits past the width stay clear
            to[bytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
        break;
    }
    case 4: {
        const std::size_t bytes = (std::size_t{width} + 1) / 2;
        for (std::size_t i = 0; i < bytes; ++i)
            to[i] = whiteIsZero ? static_cast<std::uint8_t>(~from[i]) : from[i];
        if (width % 2 != 0)
            to[bytes - 1] &= 0xF0;
        break;
    }
    case 8:
    case 16: // gray and an extra sample
        for (std::uint32_t x = 0; x < width; ++x) {
            // Stepping by samplesPerPixel takes the gray sample and skips the extra one.
            const std::uint8_t v = from[std::size_t{x} * d.samplesPerPixel];
            to[x] = whiteIsZero ? static_cast<std::uint8_t>(255 - v) : v;
        }
        break;
    case 24:
        for (std::uint32_t x = 0; x < width; ++x) {
            // Each triple is reversed, so stored R, G, B become B, G, R in the scan line.
            to[3 * x] = from[3 * x + 2];
            to[3 * x + 1] = from[3 * x + 1];
            to[3 * x + 2] = from[3 * x];
        }
        break;
    default: // 32
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* s = from + 4 * std::size_t{x};
            // CMYK becomes each colour channel as 255 - ink - K, clamped at 0: C = 100 and K = 50
            // give 105. Other 32-bit data is RGB with an extra sample, which is dropped.
            if (d.photometric == 5) {
                const int k = s[3];
                to[3 * x] = static_cast<std::uint8_t>(std::max(255 - s[2] - k, 0));
                to[3 * x + 1] = static_cast<std::uint8_t>(std::max(255 - s[1] - k, 0));
                to[3 * x + 2] = static_cast<std::uint8_t>(std::max(255 - s[0] - k, 0));
            } else {
                to[3 * x] = s[2];
                to[3 * x + 1] = s[1];
                to[3 * x + 2] = s[0];
            }
        }
        break;
    }
}

// Short names for the info line; other codes fall back to compressionName, which is empty for
// unknown codes.
const char* compressionText(std::uint32_t compression) {
    switch (compression) {
    case 1:
        return "Uncompr.";
    case 3:
        return "Group 3 F.";
    case 4:
        return "Group 4 F.";
    case compressionPackBits:
        return "PackBits";
    default:
        return compressionName(compression);
    }
}

// An unknown photometric raises here, so GetInfo refuses it even when the compression is
// unreadable.
const char* photometricText(std::uint32_t photometric) {
    switch (photometric) {
    case 0:
        return ", WhiteIsZero";
    case 1:
        return ", BlackIsZero";
    case 2:
        return ", RGB";
    case 3:
        return ", RGB Palette";
    case 5:
        return ", CMYK";
    default:
        fail("Unsupported photometric interpretation " + std::to_string(photometric));
    }
}

} // namespace

TTIFFileFormatReader::TTIFFileFormatReader(std::string extension)
    : TFileFormatReader(std::move(extension), "Tagged Image File Format") {
    HasSignature = true;
}

bool TTIFFileFormatReader::IsFormat(const TFormatHeader& h) const {
    // BigTIFF (43) is taken too, so that the reader can say why it refuses it.
    return (h[0] == 'I' && h[1] == 'I' && (h[2] == classicVersion || h[2] == bigTiffVersion) &&
            h[3] == 0) ||
           (h[0] == 'M' && h[1] == 'M' && h[2] == 0 &&
            (h[3] == classicVersion || h[3] == bigTiffVersion));
}

// Every check runs before SetSize allocates. checkStripCount may rewrite rowsPerStrip, so it must
// run before checkDataFits and before RowFetcher reads it.
void TTIFFileFormatReader::ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) {
    TiffSource file(stream);
    Directory d = parseDirectory(file, index);
    checkCompression(d.compression);
    checkLayout(d);
    checkSize(d);
    checkStripCount(d, graphic.GetWarningMode());
    checkDataFits(d, file);

    // Gray with an extra sample keeps to gray; colour is 24-bit.
    const bool colour = d.photometric == 2 || d.photometric == 5;
    // Gray with an extra sample keeps its first depth of 8; palette and gray depths of 1, 4 and 8
    // map directly.
    const TPGBitCount bc =
        colour ? bc24 : BitCountNumToBitCount(static_cast<int>(d.bitsPerSample[0]));
    graphic.SetSize(static_cast<int>(d.width), static_cast<int>(d.length), bc);
    setPalette(graphic, d);

    ProgressScope progress(graphic, this);
    RowFetcher rows(file, d, rowBytesOf(d));
    const int height = static_cast<int>(d.length);
    // Rows go in order from 0, as RowFetcher requires.
    for (int r = 0; r < height; ++r) {
        storeRow(graphic.GetScanLine(r), rows.fetch(static_cast<std::uint32_t>(r)).data(), d);
        bool abort = false;
        if (graphic.OnProgress) {
            graphic.OnProgress(this, r, abort, height);
            // An abort after row r leaves the later rows unwritten.
            if (abort)
                break;
        }
    }
}

void TTIFFileFormatReader::GetInfo(QIODevice& stream, int index, TGraphicInfo& info) {
    TFileFormatReader::GetInfo(stream, index, info);
    TiffSource file(stream);
    // The same TiffSource rules and directory parsing apply as when reading.
    const Directory d = parseDirectory(file, index);
    // A compression the reader cannot undo is described, not refused; otherwise what the
    // directory alone shows unreadable is refused as reading would refuse it.
    if (compressionReadable(d.compression)) {
        checkLayout(d);
        checkSize(d);
        // Mirrors checkStripCount without prompting: a single strip is accepted here whatever the
        // warning mode.
        if (!stripsMatch(d) && d.stripOffsets.size() != 1)
            fail(stripCountText);
    }
    info.imageCount = d.imageCount;
    // Produces text such as "M, PackBits, RGB" or "I, LZW" with the "(Unsupported compression)"
    // note.
    info.formatText = std::string(d.bigEndian ? "M, " : "I, ") + compressionText(d.compression);
    if (!compressionReadable(d.compression))
        info.extraText = "(Unsupported compression)";
    info.formatText += photometricText(d.photometric);
    info.width = d.width;
    info.height = d.length;
    std::int64_t bits = 0;
    for (std::uint32_t b : d.bitsPerSample)
        bits += b;
    info.bitCount = static_cast<int>(std::min<std::int64_t>(bits, 0x7FFFFFFF));
    // RGB at 8, 8, 8 sums to 24 and shows "16.7 M", while 4-bit gray shows "16". The > 23 test
    // also keeps the shift well below 64 bits.
    info.colorsText = bits > 23 ? "16.7 M" : std::to_string(std::int64_t{1} << bits);
}

namespace {

void registerTiffReaders() {
    AddFileFormatReader(std::make_unique<TTIFFileFormatReader>());
    AddFileFormatReader(std::make_unique<TTIFFFileFormatReader>());
}

// A namespace-scope object whose construction, during static initialisation, passes fpTIFF and
// registerTiffReaders to TFormatRegistration.
const TFormatRegistration registration(fpTIFF, registerTiffReaders);

} // namespace

} // namespace imaging
