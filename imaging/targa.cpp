/*
 * Reads and writes Truevision TGA images through the format registry. Reading takes the 18-byte
 * header, refuses what checkHeader cannot accept, skips the image ID and turns an 8-bit file's
 * colour map into palette entries. It then checks that the remaining bytes can hold the pixels,
 * and only after that sizes the graphic and decodes each row, raw or run-length, into the image
 * row chosen by the descriptor's top-first bit. Writing emits an uncompressed colour-mapped or
 * true-colour file, bottom row first, through a buffered sink flushed at the end.
 */
#include "imaging/targa.h"

#include "imaging/codecsupport.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

// Descriptor bits: 0x10 marks rows stored right to left, 0x20 rows stored top row first.
constexpr int headerSize = 18;
// Image types 9, 10 and 11 have this bit set and are run-length encoded; types 1, 2 and 3 do not.
constexpr std::uint8_t rleBit = 8;
constexpr std::uint8_t rightToLeft = 0x10;
constexpr std::uint8_t topFirst = 0x20;
// A run-length packet covers at most 128 pixels.
constexpr std::int64_t longestPacket = 128;

[[noreturn]] void fail(const std::string& text) {
    throw EPGTGAFileFormatReader("TGA: " + text);
}

// Passed to each TRefillSource built here, and also called when the header claims more data than
// is left.
void endOfFile() {
    fail(GetPGLangStr(32));
}

struct Header {
    std::uint8_t idLength = 0;
    std::uint8_t colorMapType = 0;
    std::uint8_t imageType = 0;
    std::uint16_t mapFirst = 0;
    std::uint16_t mapLength = 0;
    std::uint8_t mapEntrySize = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t descriptor = 0;

    // Whole bytes per colour-map entry (a 15-bit entry takes two).
    int mapEntryBytes() const { return (mapEntrySize + 7) / 8; }
    // Black-and-white types: 16-bit pixels are gray and alpha.
    bool gray() const { return (imageType & 7) == 3; }
    // An 8-bit image: palette indices, or gray levels (also of 16-bit gray and alpha).
    bool eightBit() const { return depth == 8 || (depth == 16 && gray()); }
};

// 1, 2 and 3 are the uncompressed colour-mapped, true-colour and black-and-white types GetInfo
// reports; 9 to 11 are their run-length forms.
bool knownImageType(int type) {
    return type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
}

// What the header alone shows unreadable, refused before anything else is read.
void checkHeader(const Header& header) {
    if (!knownImageType(header.imageType))
        fail(GetPGLangStr(30));
    if (header.depth != 8 && header.depth != 16 && header.depth != 24 && header.depth != 32)
        fail(GetPGLangStr(30));
    if (header.depth == 8 && header.colorMapType == 1 && header.mapLength != 0) {
        if (header.mapEntrySize != 15 && header.mapEntrySize != 16 && header.mapEntrySize != 24 &&
            header.mapEntrySize != 32)
            fail(GetPGLangStr(30));
        // A first index of 256 or more leaves no room in a 256-entry palette and would make
        // readColorMap's 256 - mapFirst negative.
        if (header.mapFirst >= 256)
            fail(GetPGLangStrS1(20, "ColorMapFirstIndex"));
    }
    CheckPixelLimit(header.width, header.height);
}

Header readHeader(TRefillSource& in) {
    // All fields are little-endian; bytes 8 to 11 are not read into the header.
    std::uint8_t h[headerSize];
    in.read(h, headerSize);
    Header header;
    header.idLength = h[0];
    header.colorMapType = h[1];
    header.imageType = h[2];
    header.mapFirst = le16(h + 3);
    header.mapLength = le16(h + 5);
    header.mapEntrySize = h[7];
    header.width = le16(h + 12);
    header.height = le16(h + 14);
    header.depth = h[16];
    header.descriptor = h[17];
    return header;
}

// Five bits per channel, red highest, each shifted to the top of a byte: 0x7FFF gives 248 for red,
// green and blue, and the top bit is ignored.
ColorRef color555(std::uint16_t w) {
    return rgb((w & 0x7C00) >> 7, (w & 0x3E0) >> 2, (w & 0x1F) << 3);
}

// The colour map of an 8-bit file as palette entries: the file's entries sit at their own
// indices, from the first index on; indices before it are black, entries past 255 are dropped.
// The source is left at the pixel data.
std::vector<ColorRef> readColorMap(const Header& header, TRefillSource& in) {
    const int entryBytes = header.mapEntryBytes();
    const std::int64_t mapBytes = std::int64_t{header.mapLength} * entryBytes;
    // The maps of all other files are skipped whole, which still leaves the source at the pixel
    // data.
    if (header.depth != 8 || header.colorMapType != 1 || header.mapLength == 0) {
        in.skip(mapBytes);
        return {};
    }
    // Entries that would land past index 255 are read over and skipped: mapFirst = 250 with
    // mapLength = 10 keeps 6 entries in a 256-entry palette and skips the other 4.
    const int used = std::min<int>(header.mapLength, 256 - header.mapFirst);
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(used * entryBytes));
    in.read(entries.data(), static_cast<std::int64_t>(entries.size()));
    in.skip(mapBytes - static_cast<std::int64_t>(entries.size()));
    std::vector<ColorRef> palette(static_cast<std::size_t>(header.mapFirst + used), rgb(0, 0, 0));
    for (int i = 0; i < used; ++i) {
        const std::uint8_t* e = &entries[static_cast<std::size_t>(i * entryBytes)];
        palette[static_cast<std::size_t>(header.mapFirst + i)] =
            entryBytes == 2 ? color555(le16(e)) : rgb(e[2], e[1], e[0]);
    }
    return palette;
}

// Refuses a header that claims more pixels than the rest of the file can hold, before the image
// is allocated.
void checkDataSize(const Header& header, const TRefillSource& in) {
    const std::int64_t left = in.remaining();
    // A negative count skips the check.
    if (left < 0)
        return;
    const std::int64_t pixels = std::int64_t{header.width} * header.height;
    const std::int64_t bytesPerPixel = header.depth / 8;
    // Raw data needs every pixel's bytes; run-length data needs at least one count byte and one
    // pixel per packet of up to 128 pixels. A 1000 by 1000 24-bit run-length image needs 7813
    // packets of 4 bytes, 31252 bytes.
    const std::int64_t needed =
        (header.imageType & rleBit)
            ? (pixels + longestPacket - 1) / longestPacket * (1 + bytesPerPixel)
            : pixels * bytesPerPixel;
    if (left < needed)
        endOfFile();
}

// Run-length packets; a packet may run on from one row into the next.
class RleDecoder {
public:
    RleDecoder(TRefillSource& in, int bytesPerPixel) : in_(in), bytesPerPixel_(bytesPerPixel) {}

    // left_ and run_ outlive each call, so a packet ending past a row's last pixel carries on into
    // the next row. Rows must therefore be decoded in file order through one decoder.
    void row(std::uint8_t* to, int width) {
        for (int x = 0; x < width; ++x, to += bytesPerPixel_) {
            if (left_ == 0) {
                const std::uint8_t packet = in_.next();
                // The low seven bits hold the count less one and the top bit marks a run: 0x83
                // repeats one pixel 4 times, and 0x02 is followed by 3 literal pixels.
                left_ = (packet & 0x7F) + 1;
                run_ = (packet & 0x80) != 0;
                if (run_)
                    in_.read(pixel_, bytesPerPixel_);
            }
            if (run_)
                std::memcpy(to, pixel_, static_cast<std::size_t>(bytesPerPixel_));
            else
                in_.read(to, bytesPerPixel_);
            --left_;
        }
    }

private:
    TRefillSource& in_;
    int bytesPerPixel_;
    int left_ = 0;
    bool run_ = false;
    // Big enough for the largest pixel checkHeader lets through, 32 bits.
    std::uint8_t pixel_[4] = {};
};

// Converts one file row into the image row it shows, mirrored for right-to-left files.
void storeRow(const std::uint8_t* data, const Header& header, std::uint8_t* row) {
    const int width = header.width;
    const int bytesPerPixel = header.depth / 8;
    const bool mirrored = (header.descriptor & rightToLeft) != 0;
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = data + static_cast<std::ptrdiff_t>(x) * bytesPerPixel;
        const int to = mirrored ? width - 1 - x : x;
        if (header.eightBit()) { // of gray and alpha, the alpha byte is dropped
            row[to] = p[0];
            continue;
        }
        std::uint8_t* out = row + 3 * static_cast<std::ptrdiff_t>(to);
        // 16-bit colour pixels are expanded through color555; 24- and 32-bit pixels are already
        // blue, green, red, and any fourth byte is dropped.
        if (header.depth == 16) {
            const ColorRef c = color555(le16(p));
            out[0] = static_cast<std::uint8_t>(blueOf(c));
            out[1] = static_cast<std::uint8_t>(greenOf(c));
            out[2] = static_cast<std::uint8_t>(redOf(c));
        } else {
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        }
    }
}

} // namespace

// --- Reader ---

TTGAFileFormatReader::TTGAFileFormatReader() : TFileFormatReader("tga", "Truevision Targa") {}

void TTGAFileFormatReader::ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) {
    if (index != 0)
        fail(GetPGLangStrS1(7, "Index"));
    TRefillSource in(stream, endOfFile);
    const Header header = readHeader(in);
    checkHeader(header);
    // The ID field is skipped unread.
    in.skip(header.idLength);
    const std::vector<ColorRef> palette = readColorMap(header, in);
    checkDataSize(header, in);

    const int width = header.width, height = header.height;
    graphic.SetSize(width, height, header.eightBit() ? bc8 : bc24);
    // An 8-bit file without a usable colour map is taken as 256 gray levels; one with a map gets
    // exactly its entries.
    if (header.eightBit() && palette.empty()) {
        graphic.SetPaletteIdent(pGray256);
    } else if (header.eightBit()) {
        graphic.SetPaletteCount(static_cast<int>(palette.size()));
        for (std::size_t i = 0; i < palette.size(); ++i)
            graphic.SetPaletteColor(static_cast<int>(i), palette[i]);
    }
    if (height == 0)
        return;

    ProgressScope progress(graphic, this);
    const int bytesPerPixel = header.depth / 8;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(width) * bytesPerPixel);
    RleDecoder rle(in, bytesPerPixel);
    for (int r = 0; r < height; ++r) {
        if (header.imageType & rleBit)
            rle.row(data.data(), width);
        else
            in.read(data.data(), static_cast<std::int64_t>(data.size()));
        // Without the top-first bit, the first file row is the bottom image row.
        const int y = (header.descriptor & topFirst) ? r : height - 1 - r;
        storeRow(data.data(), header, graphic.GetScanLine(y));
        if (progress.step(r, height))
            break;
    }
}

void TTGAFileFormatReader::GetInfo(QIODevice& stream, int index, TGraphicInfo& info) {
    TFileFormatReader::GetInfo(stream, index, info);
    if (index != 0)
        fail(GetPGLangStrS1(20, "Index"));
    TRefillSource in(stream, endOfFile);
    const Header header = readHeader(in);
    const int type = header.imageType;
    // The type is checked here first so that the message names ImageType; checkHeader would refuse
    // it with a general message.
    if (!knownImageType(type))
        fail(GetPGLangStrS1(20, "ImageType"));
    checkHeader(header);
    info.formatText = type < 9 ? "Uncompressed" : "Run-length encoded";
    const int kind = type & 7;
    info.extraText = kind == 1 ? "Color-mapped" : kind == 2 ? "True-color" : "\"Black-and-white\"";
    info.width = header.width;
    info.height = header.height;
    info.bitCount = header.depth;
    // colorCountText is used up to 24 bits; 32-bit files get a fixed text.
    info.colorsText = header.depth <= 24 ? colorCountText(header.depth) : "16.7M ?";
}

// --- Writer ---

TTGAFileFormatWriter::TTGAFileFormatWriter() : TFileFormatWriter("tga", "Truevision Targa") {
    CanWriteResolutions = {cr256Colors, cr16M};
}

void TTGAFileFormatWriter::WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) {
    const bool trueColor = graphic.GetBitCount() == bc24;
    const int width = graphic.GetWidth(), height = graphic.GetHeight();
    const auto palette = graphic.GetPaletteColors();
    const int mapLength = trueColor ? 0 : static_cast<int>(palette.size());
    // The header keeps sizes in 16 bits; a larger image would be written wrong.
    if (width > 0xFFFF)
        throw EPixelGraphic("TGA: " + GetPGLangStrS1(20, "Width"));
    if (height > 0xFFFF)
        throw EPixelGraphic("TGA: " + GetPGLangStrS1(20, "Height"));
    // Bytes left at 0 give no ID, a first map index of 0 and a descriptor of 0, meaning rows run
    // bottom to top and left to right, as the loop below writes them.
    std::uint8_t h[headerSize] = {};
    h[1] = trueColor ? 0 : 1;
    h[2] = trueColor ? 2 : 1;
    h[5] = static_cast<std::uint8_t>(mapLength);
    h[6] = static_cast<std::uint8_t>(mapLength >> 8);
    h[7] = trueColor ? 0 : 24;
    h[12] = static_cast<std::uint8_t>(width);
    h[13] = static_cast<std::uint8_t>(width >> 8);
    h[14] = static_cast<std::uint8_t>(height);
    h[15] = static_cast<std::uint8_t>(height >> 8);
    h[16] = trueColor ? 24 : 8;

    TBufferedSink out(stream);
    out.write(h, headerSize);
    // Each palette entry goes out as three bytes, blue, green, red, matching the 24-bit entry size
    // in the header.
    for (int i = 0; i < mapLength; ++i) {
        const ColorRef c = palette[static_cast<std::size_t>(i)];
        out.put(static_cast<std::uint8_t>(blueOf(c)));
        out.put(static_cast<std::uint8_t>(greenOf(c)));
        out.put(static_cast<std::uint8_t>(redOf(c)));
    }
    if (height > 0) {
        ProgressScope progress(graphic, const_cast<TPixelGraphic*>(&graphic));
        for (int r = 0; r < height; ++r) {
            const int y = height - 1 - r;
            // 8-bit scan lines already hold one index byte per pixel and are written as they are.
            if (trueColor || graphic.GetBitCount() == bc8) {
                out.write(graphic.GetScanLine(y), std::int64_t{width} * (trueColor ? 3 : 1));
            } else {
                // 1- and 4-bit images are written one index byte a pixel.
                for (int x = 0; x < width; ++x)
                    out.put(static_cast<std::uint8_t>(graphic.GetPixelIndex(x, y)));
            }
            // The result of step is ignored, so the file is always written whole.
            progress.step(r, height);
        }
    }
    out.flush();
}

void registerTargaFormats() {
    AddFileFormatReader(std::make_unique<TTGAFileFormatReader>());
    AddFileFormatWriter(std::make_unique<TTGAFileFormatWriter>());
}

namespace {
// Constructed during static initialization with fpTGA and registerTargaFormats.
const TFormatRegistration registration(fpTGA, registerTargaFormats);
}

} // namespace imaging
