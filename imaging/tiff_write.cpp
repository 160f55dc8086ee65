/*
 * Writes baseline TIFF files through a seekable QIODevice. BeginWrite puts the 8-byte header at
 * the stream's current position, each WriteImage appends one image directory with its data area
 * and its strips, and EndWrite adds nothing. Every offset in the file is counted from base_, the
 * header's position. pendingLink_ holds the stream position whose 4 bytes must receive the next
 * directory's offset: first the header's field, then each directory's next-link. layoutOf turns a
 * graphic's bit count, its palette and the PGTIF settings into a Layout; buildRow converts each
 * scan line to file order, and PackBitsEncodeRow compresses the row when PackBits is chosen.
 */
#include "imaging/tiff_write.h"

#include "imaging/progressscope.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>

namespace imaging {

namespace {

// Field types of the TIFF standard: SHORT is 2 bytes, LONG is 4, and RATIONAL is two LONGs,
// numerator then denominator.
constexpr std::uint16_t typeShort = 3;
constexpr std::uint16_t typeLong = 4;
constexpr std::uint16_t typeRational = 5;

[[noreturn]] void fail(const std::string& text) {
    throw EPGTIFFileFormatWriter("TIFF: " + text);
}

// Bytes in the byte order of the file being written.
class Bytes {
public:
    // Grows a buffer by whole values. With bigEndian the most significant byte comes first, so
    // put32(0x01020304) appends 01 02 03 04; otherwise it appends 04 03 02 01.
    explicit Bytes(bool bigEndian) : big_(bigEndian) {}
    void put16(std::uint32_t v) { putN(v, 2); }
    void put32(std::uint32_t v) { putN(v, 4); }
    std::size_t size() const { return data_.size(); }
    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    // Appends n bytes, then fills them. Only the low 8*n bits of v are kept, so put16(0x12345)
    // writes the value 0x2345.
    void putN(std::uint32_t v, int n) {
        data_.resize(data_.size() + static_cast<std::size_t>(n));
        setN(data_.size() - static_cast<std::size_t>(n), v, n);
    }
    void setN(std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            const int shift = big_ ? 8 * (n - 1 - i) : 8 * i;
            data_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> shift);
        }
    }

    bool big_;
    std::vector<std::uint8_t> data_;
};

// A short write counts as a failure. An n of zero or less writes nothing and does not throw.
void writeAll(QIODevice& stream, const std::uint8_t* data, std::int64_t n) {
    if (n > 0 && stream.write(reinterpret_cast<const char*>(data), n) != n)
        throw EPixelGraphic(GetPGLangStrS1(31, "Write"));
}

// The writer seeks back into what it has already written, so the stream must allow random access.
void seekTo(QIODevice& stream, std::int64_t position) {
    if (!stream.seek(position))
        throw EPixelGraphic(GetPGLangStrS1(31, "Seek"));
}

// An offset from the file's base; a TIFF file cannot address more than 4 GiB.
std::uint32_t fileOffset(std::int64_t position) {
    if (position < 0 || position > 0xFFFFFFFF)
        fail(GetPGLangStrS1(27, "TIFF file"));
    return static_cast<std::uint32_t>(position);
}

// How one image is stored. rowBytes is a row's uncompressed length in the file, and strips times
// rowsPerStrip covers the height. photometric is the TIFF PhotometricInterpretation value, and
// samples is SamplesPerPixel.
struct Layout {
    std::int64_t rowBytes = 0;
    std::int64_t rowsPerStrip = 0;
    std::int64_t strips = 0;
    std::uint32_t photometric = 0;
    std::uint32_t samples = 1;
    bool cmyk = false;
    bool invert = false; // min-is-white gray or bilevel
    int paletteBits = 0; // bits of the colour map's index, 0 without a map
};

// Example: a 100-pixel bilevel row takes (100+7)/8 = 13 bytes. Uncompressed, rowsPerStrip is
// 32767/13 = 2520, clamped to the height. For PackBits the row length is doubled in this estimate,
// giving 32767/26 = 1260 rows, so a 5000-row image has (5000+1259)/1260 = 4 strips.
Layout layoutOf(const TPixelGraphic& g) {
    Layout l;
    const std::int64_t w = g.GetWidth();
    const TPGBitCount bc = g.GetBitCount();
    const bool minIsWhite = PGTIFWriteMinIsWhite != 0;
    const TPaletteIdent ident = g.GetPaletteIdent();
    switch (bc) {
    case bc1:
        l.rowBytes = (w + 7) / 8;
        break;
    case bc4:
        l.rowBytes = (w + 1) / 2;
        break;
    case bc8:
        l.rowBytes = w;
        break;
    case bc24:
        // 24-bit images are written as RGB (photometric 2) with three samples, or as CMYK
        // (photometric 5, separated) with four samples when PGTIFWriteCMYK is set.
        l.cmyk = PGTIFWriteCMYK != 0;
        l.samples = l.cmyk ? 4 : 3;
        l.rowBytes = l.samples * w;
        l.photometric = l.cmyk ? 5 : 2;
        break;
    }
    // Bilevel images are always gray; 4- and 8-bit ones when their palette is the gray ramp.
    const bool gray =
        bc == bc1 || (bc == bc4 && ident == pGray16) || (bc == bc8 && ident == pGray256);
    if (bc != bc24) {
        if (gray) {
            // Photometric 0 is WhiteIsZero, so buildRow inverts the stored values; photometric 1
            // is BlackIsZero and keeps them.
            l.photometric = minIsWhite ? 0 : 1;
            l.invert = minIsWhite;
        } else {
            // Photometric 3 is palette colour; WriteImage sizes the colour map from paletteBits.
            l.photometric = 3;
            l.paletteBits = bitsOf(bc);
        }
    }
    const std::int64_t perRow = PGTIFWriteCompression == 1 ? l.rowBytes : 2 * l.rowBytes;
    // Every strip holds at least one row, even when a single row exceeds the estimate, and never
    // more rows than the image has.
    l.rowsPerStrip = std::clamp<std::int64_t>(32767 / perRow, 1, g.GetHeight());
    l.strips = (g.GetHeight() + l.rowsPerStrip - 1) / l.rowsPerStrip;
    return l;
}

// Fills out, which is sized to l.rowBytes, with scan line y in file order. Zeroing it first leaves
// any bytes not written below as 0.
void buildRow(std::vector<std::uint8_t>& out, const TPixelGraphic& g, int y, const Layout& l) {
    std::fill(out.begin(), out.end(), 0);
    const std::uint8_t* src = g.GetScanLine(y);
    const int w = g.GetWidth();
    switch (g.GetBitCount()) {
    case bc1:
    case bc4: {
        // Both keep the first pixel in the high bits, as the pixel memory does.
        const std::size_t n = out.size();
        for (std::size_t i = 0; i < n; ++i)
            out[i] = l.invert ? static_cast<std::uint8_t>(~src[i]) : src[i];
        const int bits = g.GetBitCount() == bc1 ? 1 : 4;
        // The unused low bits of the last byte are cleared after inverting. For 10 bilevel pixels,
        // used is 2 and the mask 0xC0 keeps the top two bits; for 3 pixels of 4 bits, used is 4
        // and the mask is 0xF0.
        const int used = (w * bits) % 8;
        if (used != 0)
            out[n - 1] &= static_cast<std::uint8_t>(0xFF << (8 - used));
        break;
    }
    case bc8:
        for (int x = 0; x < w; ++x)
            out[static_cast<std::size_t>(x)] =
                l.invert ? static_cast<std::uint8_t>(255 - src[x]) : src[x];
        break;
    case bc24:
        for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
            // Pixel memory holds blue, green, red, and the file wants red, green, blue.
            const int b = src[3 * x], gr = src[3 * x + 1], r = src[3 * x + 2];
            if (!l.cmyk) {
                out[3 * x] = static_cast<std::uint8_t>(r);
                out[3 * x + 1] = static_cast<std::uint8_t>(gr);
                out[3 * x + 2] = static_cast<std::uint8_t>(b);
                continue;
            }
            // The part that cyan, magenta and yellow share becomes black. For r=g=b=100, c, m and
            // y are all 155, so k is 155 and the result is 0, 0, 0, 155. For r=255, g=128, b=0,
            // the result is 0, 127, 255, 0.
            const int c = 255 - r, m = 255 - gr, ye = 255 - b;
            const int k = std::min({c, m, ye});
            out[4 * x] = static_cast<std::uint8_t>(c - k);
            out[4 * x + 1] = static_cast<std::uint8_t>(m - k);
            out[4 * x + 2] = static_cast<std::uint8_t>(ye - k);
            out[4 * x + 3] = static_cast<std::uint8_t>(k);
        }
        break;
    }
}

// Maps PGTIFWriteOption 0, 1 and 2 to the TIFF ResolutionUnit values 1 (none), 2 (inch) and 3
// (centimetre); any other option gives 0.
std::uint32_t resolutionUnit() {
    switch (PGTIFWriteOption) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
        return 3;
    default:
        return 0;
    }
}

} // namespace

// run[i] first holds the length of the run of equal bytes that contains byte i. An empty row gives
// an empty result.
std::vector<std::uint8_t> PackBitsEncodeRow(std::span<const std::uint8_t> row) {
    const std::size_t n = row.size();
    std::vector<std::size_t> run(n);
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && row[j] == row[i])
            ++j;
        std::fill(run.begin() + static_cast<std::ptrdiff_t>(i),
                  run.begin() + static_cast<std::ptrdiff_t>(j), j - i);
        i = j;
    }
    // A two-byte run that touches a literal byte is made literal. The forward pass handles pairs
    // after a literal and the backward pass pairs before one, and each change spreads through the
    // whole pair and on into following pairs. For A B B C the runs 1 2 2 1 become 1 1 1 1, so the
    // row is one 5-byte packet instead of three packets taking 6 bytes.
    for (std::size_t i = 1; i < n; ++i)
        if (run[i] == 2 && run[i - 1] == 1)
            run[i] = 1;
    // Counts i down from n-2 to 0, so i+1 stays inside the row; rows shorter than 2 skip this
    // pass.
    for (std::size_t i = n >= 2 ? n - 1 : 0; i-- > 0;)
        if (run[i] == 2 && run[i + 1] == 1)
            run[i] = 1;

    std::vector<std::uint8_t> out;
    for (std::size_t p = 0; p < n;) {
        if (run[p] == 1) {
            // A literal packet is the header taken-1 (0 to 127) followed by up to 128 bytes,
            // gathered while the bytes stay literal.
            std::size_t taken = 1;
            while (taken < 128 && p + taken < n && run[p + taken] <= 1)
                ++taken;
            out.push_back(static_cast<std::uint8_t>(taken - 1));
            out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(p),
                       row.begin() + static_cast<std::ptrdiff_t>(p + taken));
            p += taken;
        } else {
            // A repeat packet is the header 1-repeats as a signed byte, then the byte once; 5
            // repeats give -4 (0xFC). Runs longer than 128 are split, so a run of 130 becomes a
            // packet of 128 and a packet of 2 (header 0xFF).
            std::size_t repeats = 1;
            while (repeats < 128 && p + repeats < n && row[p + repeats] == row[p])
                ++repeats;
            out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(repeats)));
            out.push_back(row[p]);
            p += repeats;
        }
    }
    return out;
}

TTIFFileFormatWriter::TTIFFileFormatWriter(std::string extension, std::uint8_t showInFilter)
    : TFileFormatWriter(std::move(extension), "Tagged Image File Format", showInFilter) {
    MultiImage = 1;
    CanWriteResolutions = {crBlackWhite, cr16Grays,   cr16SysColors, cr16Colors,
                           cr256Grays,   cr256Colors, cr16M};
}

void TTIFFileFormatWriter::WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) {
    // Empty images are rejected before the header is written, so nothing reaches the stream.
    if (graphic.GetWidth() == 0 || graphic.GetHeight() == 0)
        fail(GetPGLangStr(35));
    BeginWrite(stream);
    WriteImage(stream, graphic);
    EndWrite();
}

void TTIFFileFormatWriter::BeginWrite(QIODevice& stream) {
    // Offsets in the file are counted from this position, so a TIFF can start inside a larger
    // stream. The header's first-directory offset, 4 bytes in, stays 0 until WriteImage links the
    // first directory.
    base_ = stream.pos();
    Bytes header(PGTIFWriteByteOrder != 0);
    header.put16(PGTIFWriteByteOrder != 0 ? 0x4D4D : 0x4949);
    header.put16(42);
    pendingLink_ = base_ + 4;
    header.put32(0);
    writeAll(stream, header.data().data(), static_cast<std::int64_t>(header.size()));
}

void TTIFFileFormatWriter::WriteImage(QIODevice& stream, const TPixelGraphic& graphic) {
    if (graphic.GetWidth() == 0 || graphic.GetHeight() == 0)
        fail(GetPGLangStr(35));
    // Only compression 1 (none) and 32773 (PackBits) are written.
    if (PGTIFWriteCompression != 1 && PGTIFWriteCompression != 32773)
        fail("Internal Error");
    const bool big = PGTIFWriteByteOrder != 0;
    const Layout l = layoutOf(graphic);
    const int height = graphic.GetHeight();

    // Link this directory from the previous one (or the header).
    const std::int64_t directory = stream.pos();
    // Overwrites the 4 bytes at pendingLink_ (the header's field or the previous directory's
    // next-link) with this directory's offset, then returns to the directory's position.
    Bytes link(big);
    link.put32(fileOffset(directory - base_));
    seekTo(stream, pendingLink_);
    writeAll(stream, link.data().data(), 4);
    seekTo(stream, directory);

    // The directory, then its data area; offsets are known before anything is written.
    const int entries = l.paletteBits != 0 ? 14 : 13;
    const std::int64_t dataStart = directory - base_ + 2 + 12 * entries + 4;
    // A palette map has 2^paletteBits entries for each of red, green and blue, each entry 2 bytes:
    // 768 values in 1536 bytes for 8 bits.
    const std::int64_t mapValues = l.paletteBits != 0 ? 3 * (std::int64_t{1} << l.paletteBits) : 0;
    const std::int64_t mapAt = dataStart;
    const std::int64_t bitsAt = mapAt + 2 * mapValues;
    const std::int64_t bitsLength = graphic.GetBitCount() == bc24 ? 2 * l.samples : 0;
    const std::int64_t xResAt = bitsAt + bitsLength;
    const std::int64_t yResAt = xResAt + 8;
    const std::int64_t offsetsAt = yResAt + 8;
    const std::int64_t countsAt = offsetsAt + (l.strips > 1 ? 4 * l.strips : 0);

    Bytes d(big);
    d.put16(static_cast<std::uint32_t>(entries));
    std::size_t stripOffsetsValue = 0, stripCountsValue = 0;
    // Returns the position within d of the entry's 4-byte value field, so the field can be patched
    // later. A single SHORT sits in the first two bytes of that field, padded with 0.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                     std::uint32_t value) {
        d.put16(tag);
        d.put16(type);
        d.put32(count);
        const std::size_t at = d.size();
        if (type == typeShort && count == 1) {
            d.put16(value);
            d.put16(0);
        } else {
            d.put32(value);
        }
        return at;
    };
    const auto bits =
        static_cast<std::uint32_t>(graphic.GetBitCount() == bc24 ? 8 : graphic.GetBitCountNum());
    // Tags must stay in ascending order. Adding one means changing entries and the data-area
    // positions computed above.
    entry(254, typeLong, 1, 0);
    entry(256, typeLong, 1, static_cast<std::uint32_t>(graphic.GetWidth()));
    entry(257, typeLong, 1, static_cast<std::uint32_t>(height));
    // BitsPerSample holds its value inline for one sample; otherwise it points at the list of 8s
    // at bitsAt.
    entry(258, typeShort, l.samples, l.samples > 1 ? fileOffset(bitsAt) : bits);
    entry(259, typeShort, 1, PGTIFWriteCompression);
    entry(262, typeShort, 1, l.photometric);
    const auto strips = static_cast<std::uint32_t>(l.strips);
    // With one strip, the offset and byte count fit inline and are filled in after the strips are
    // written. With more strips, they point at lists that are zero-filled for now.
    stripOffsetsValue = entry(273, typeLong, strips, l.strips > 1 ? fileOffset(offsetsAt) : 0);
    entry(277, typeShort, 1, l.samples);
    entry(278, typeLong, 1, static_cast<std::uint32_t>(l.rowsPerStrip));
    stripCountsValue = entry(279, typeLong, strips, l.strips > 1 ? fileOffset(countsAt) : 0);
    entry(282, typeRational, 1, fileOffset(xResAt));
    entry(283, typeRational, 1, fileOffset(yResAt));
    entry(296, typeShort, 1, resolutionUnit());
    if (l.paletteBits != 0)
        entry(320, typeShort, static_cast<std::uint32_t>(mapValues), fileOffset(mapAt));
    // The stream position of this directory's next-link field; it stays 0 unless another
    // WriteImage follows.
    const std::int64_t nextLink = directory + static_cast<std::int64_t>(d.size());
    d.put32(0);

    if (l.paletteBits != 0) {
        const auto palette = graphic.GetPaletteColors();
        const std::int64_t n = mapValues / 3;
        // The TIFF colour map stores all reds, then all greens, then all blues as 16-bit values,
        // and v*256 maps 255 to 65280. Indexes beyond the graphic's palette get black.
        for (int component = 0; component < 3; ++component)
            for (std::int64_t i = 0; i < n; ++i) {
                const ColorRef c = i < static_cast<std::int64_t>(palette.size())
                                       ? palette[static_cast<std::size_t>(i)]
                                       : 0;
                const int v = component == 0 ? redOf(c) : component == 1 ? greenOf(c) : blueOf(c);
                d.put16(static_cast<std::uint32_t>(v) * 256);
            }
    }
    // Eight bits for each sample, written only for 24-bit images: three values for RGB, four for
    // CMYK.
    for (std::uint32_t i = 0; i < (bitsLength / 2); ++i)
        d.put16(8);
    d.put32(PGTIFXResolution.numerator);
    d.put32(PGTIFXResolution.denominator);
    d.put32(PGTIFYResolution.numerator);
    d.put32(PGTIFYResolution.denominator);
    // Placeholders for the strip offsets and counts, overwritten once the strips exist.
    for (std::int64_t i = 0; i < (l.strips > 1 ? 2 * l.strips : 0); ++i)
        d.put32(0);
    writeAll(stream, d.data().data(), static_cast<std::int64_t>(d.size()));
    // Set after the directory is written, so the next WriteImage links from it.
    pendingLink_ = nextLink;

    // The strips.
    std::vector<std::uint32_t> offsets, counts;
    offsets.reserve(static_cast<std::size_t>(l.strips));
    counts.reserve(static_cast<std::size_t>(l.strips));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(l.rowBytes));
    {
        ProgressScope progress(graphic, this);
        for (int y = 0; y < height; ++y) {
            if (y % l.rowsPerStrip == 0) {
                // Each strip starts at an even offset, with a pad byte written first when needed.
                if ((stream.pos() - base_) % 2 != 0) {
                    const std::uint8_t pad = 0;
                    writeAll(stream, &pad, 1);
                }
                offsets.push_back(fileOffset(stream.pos() - base_));
            }
            buildRow(row, graphic, y, l);
            if (PGTIFWriteCompression == 1) {
                writeAll(stream, row.data(), static_cast<std::int64_t>(row.size()));
            } else {
                const auto packed = PackBitsEncodeRow(row);
                writeAll(stream, packed.data(), static_cast<std::int64_t>(packed.size()));
            }
            // A strip's byte count is taken after its last row; only the last strip may hold fewer
            // rows.
            if ((y + 1) % l.rowsPerStrip == 0 || y + 1 == height)
                counts.push_back(fileOffset(stream.pos() - base_ - offsets.back()));
            if (graphic.OnProgress) {
                // The file is finished whatever the handler answers.
                bool abort = false;
                graphic.OnProgress(this, y, abort, height - 1);
            }
        }
    }

    // The strip positions and lengths, into the entries or their lists.
    const std::int64_t end = stream.pos();
    Bytes lists(big);
    for (std::uint32_t v : offsets)
        lists.put32(v);
    for (std::uint32_t v : counts)
        lists.put32(v);
    if (l.strips > 1) {
        seekTo(stream, base_ + offsetsAt);
        writeAll(stream, lists.data().data(), static_cast<std::int64_t>(lists.size()));
    } else {
        // With one strip, its offset and count go straight into the value fields that entry
        // returned.
        seekTo(stream, directory + static_cast<std::int64_t>(stripOffsetsValue));
        writeAll(stream, lists.data().data(), 4);
        seekTo(stream, directory + static_cast<std::int64_t>(stripCountsValue));
        writeAll(stream, lists.data().data() + 4, 4);
    }
    // Returns to the end, so the next image or the caller continues after the strips.
    seekTo(stream, end);
}

void TTIFFileFormatWriter::EndWrite() {}

namespace {

// The tif writer is shown in the filter (showInFilter 1) and the tiff writer is not (showInFilter
// 0).
void registerTiffWriters() {
    AddFileFormatWriter(std::make_unique<TTIFFileFormatWriter>());
    AddFileFormatWriter(std::make_unique<TTIFFFileFormatWriter>());
}

const TFormatRegistration registration(fpTIFF, registerTiffWriters);

} // namespace

} // namespace imaging
