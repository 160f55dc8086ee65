/*
 * Reads PCX images into a TPixelGraphic. The 128-byte header is parsed and checked against the
 * four layouts the reader handles: 1 bit, four 1-bit planes, 8 bits, and three 8-bit planes. The
 * run-length data are then decoded one line at a time and rearranged into the graphic's rows. For
 * 8-bit files the 256-colour palette is read first from the file's last 769 bytes, and the pixel
 * data are limited to end where that block starts. GetInfo fills the picture information from the
 * header alone, and a namespace-scope TFormatRegistration ties fpPCX to registerPcxFormats.
 */
#include "imaging/pcx.h"

#include "imaging/codecsupport.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <vector>

namespace imaging {

namespace {

constexpr int headerSize = 128;
// The 256-colour palette: a 12 byte, then 256 red, green, blue entries, at the end of the file.
constexpr int paletteBlockSize = 769;
constexpr std::uint8_t paletteMarker = 12;
// One run-length pair gives at most 63 bytes.
constexpr std::int64_t longestRun = 63;

[[noreturn]] void fail(const std::string& text) {
    throw EPGPCXFileFormatReader("PCX: " + text);
}

[[noreturn]] void unknownSubformat() {
    fail(GetPGLangStr(33));
}

void endOfFile() {
    fail(GetPGLangStr(32));
}

struct Header {
    std::uint8_t version = 0;
    std::uint8_t bitsPerPixel = 0;
    // Bounds are inclusive and widened to 64 bits, so xmin 0 and xmax 639 give a width of 640,
    // while xmax below xmin gives a width of 0 or less instead of wrapping.
    std::uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    std::uint8_t colorMap[48] = {};
    std::uint8_t reserved = 0;
    std::uint8_t planes = 0;
    std::uint16_t bytesPerLine = 0;
    std::uint16_t paletteInfo = 0;

    std::int64_t width() const { return std::int64_t{xmax} - xmin + 1; }
    std::int64_t height() const { return std::int64_t{ymax} - ymin + 1; }
    // A decoded line holds every plane one after another, for example 3 · 640 = 1920 bytes.
    std::int64_t lineBytes() const { return std::int64_t{planes} * bytesPerLine; }
};

// A short read ends in the end-of-file error; all fields are little-endian at fixed offsets.
Header readHeader(QIODevice& stream) {
    std::uint8_t h[headerSize];
    if (readFully(stream, h, headerSize) != headerSize)
        endOfFile();
    Header header;
    header.version = h[1];
    header.bitsPerPixel = h[3];
    header.xmin = le16(h + 4);
    header.ymin = le16(h + 6);
    header.xmax = le16(h + 8);
    header.ymax = le16(h + 10);
    std::memcpy(header.colorMap, h + 16, sizeof header.colorMap);
    header.reserved = h[64];
    header.planes = h[65];
    header.bytesPerLine = le16(h + 66);
    header.paletteInfo = le16(h + 68);
    return header;
}

TPGBitCount bitCountOf(const Header& header) {
    const int bits = header.bitsPerPixel, planes = header.planes;
    if (bits == 1 && planes == 1)
        return bc1;
    if (bits == 1 && planes == 4)
        return bc4;
    if (bits == 8 && planes == 1)
        return bc8;
    if (bits == 8 && planes == 3)
        return bc24;
    // Any other bits and planes combination is refused through the [[noreturn]] call.
    unknownSubformat();
}

// What the header alone shows unreadable: only palette info 1 with a zero reserved byte, the
// layouts the reader knows, a size of at least one pixel and lines that hold a whole row.
TPGBitCount checkHeader(const Header& header) {
    if (header.paletteInfo != 1 || header.reserved != 0)
        unknownSubformat();
    const TPGBitCount bitCount = bitCountOf(header);
    const std::int64_t width = header.width(), height = header.height();
    if (width < 1)
        fail(GetPGLangStrS1(20, "Xmax"));
    if (height < 1)
        fail(GetPGLangStrS1(20, "Ymax"));
    // Each plane must hold the row's bits rounded up to bytes: a 10-pixel 1-bit row needs 2, and
    // 8-bit planes need width bytes.
    if (header.bytesPerLine < (width * header.bitsPerPixel + 7) / 8)
        fail(GetPGLangStrS1(20, "BytesPerLine"));
    CheckPixelLimit(width, height);
    return bitCount;
}

// The palette block at the end of a 256-colour file; the stream position is kept.
std::vector<ColorRef> readTailPalette(QIODevice& stream) {
    const qint64 position = stream.pos();
    // Reading the tail means seeking, so a sequential device is refused. The position is restored
    // afterwards so decoding still starts right after the header.
    if (stream.isSequential() || stream.size() - position < paletteBlockSize)
        unknownSubformat();
    std::uint8_t block[paletteBlockSize];
    const bool read = stream.seek(stream.size() - paletteBlockSize) &&
                      readFully(stream, block, paletteBlockSize) == paletteBlockSize;
    stream.seek(position);
    if (!read || block[0] != paletteMarker)
        unknownSubformat();
    std::vector<ColorRef> palette(256);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = rgb(block[1 + 3 * i], block[2 + 3 * i], block[3 + 3 * i]);
    return palette;
}

// Refuses a header that claims more pixel bytes than its data could give, before anything is
// allocated: every byte of the data gives at most one full run.
void checkDataSize(const Header& header, const TRefillSource& in) {
    // A negative value means the amount left is unknown, and then nothing can be checked. With 100
    // bytes left, at most 6300 bytes of lines can come out.
    const std::int64_t left = in.remaining();
    if (left < 0)
        return;
    if (left * longestRun < header.height() * header.lineBytes())
        endOfFile();
}

// One line: runs that pass its end are cut there, and the next line starts with a fresh byte.
void decodeLine(TRefillSource& in, std::uint8_t* line, std::int64_t length) {
    std::int64_t at = 0;
    while (at < length) {
        std::uint8_t value = in.next();
        std::int64_t count = 1;
        // A byte with both top bits set is a count in its low 6 bits followed by the value byte:
        // 0xC5 0x20 gives five bytes of 0x20. A count of 0 writes nothing.
        if ((value & 0xC0) == 0xC0) {
            count = value & 0x3F;
            value = in.next();
        }
        count = std::min(count, length - at);
        std::memset(line + at, value, static_cast<std::size_t>(count));
        at += count;
    }
}

// Stores one decoded line in a row of the image; the header check made every plane of the line
// hold the whole row.
void storeLine(const std::uint8_t* line, const Header& header, TPGBitCount bitCount,
               std::uint8_t* row, int width) {
    const std::int64_t perPlane = header.bytesPerLine;
    switch (bitCount) {
    case bc1: {
        // Plane bytes are copied whole and the bits past the width are cleared: for width 10 the
        // last byte is masked with 0xC0.
        const std::int64_t rowBytes = (std::int64_t{width} + 7) / 8;
        std::memcpy(row, line, static_cast<std::size_t>(rowBytes));
        if (width % 8 != 0)
            row[rowBytes - 1] &= static_cast<std::uint8_t>(0xFF << (8 - width % 8));
        break;
    }
    case bc4:
        // Pixel x takes bit 7 - x % 8 of byte x / 8 in each plane, plane p giving bit p of the
        // index. Two pixels share a row byte, the even one in the high nibble.
        for (std::int64_t x = 0; x < width; ++x) {
            const std::int64_t byte = x / 8;
            const int shift = 7 - static_cast<int>(x % 8);
            std::uint8_t value = 0;
            for (int plane = 0; plane < 4; ++plane)
                value |= static_cast<std::uint8_t>(((line[plane * perPlane + byte] >> shift) & 1)
                                                   << plane);
            std::uint8_t& b = row[x / 2];
            b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | value)
                        : static_cast<std::uint8_t>((b & 0x0F) | (value << 4));
        }
        break;
    case bc8:
        std::memcpy(row, line, static_cast<std::size_t>(width));
        break;
    case bc24:
        // The third plane goes first in each 3-byte pixel and the first plane last.
        for (std::int64_t x = 0; x < width; ++x) {
            row[3 * x] = line[2 * perPlane + x];
            row[3 * x + 1] = line[perPlane + x];
            row[3 * x + 2] = line[x];
        }
        break;
    }
}

void setPalette(TPixelGraphic& graphic, const Header& header, TPGBitCount bitCount,
                const std::vector<ColorRef>& tailPalette) {
    switch (bitCount) {
    case bc1:
        graphic.SetPaletteIdent(pBlackWhite);
        break;
    case bc4:
        // Version 3 files carry no palette of their own, so the system colours are used.
        if (header.version == 3) {
            graphic.SetPaletteIdent(pSys16);
            break;
        }
        // Other 16-colour files take their colours from the header's 48-byte colour map.
        graphic.SetPaletteCount(16);
        for (int i = 0; i < 16; ++i)
            graphic.SetPaletteColor(i, rgb(header.colorMap[3 * i], header.colorMap[3 * i + 1],
                                           header.colorMap[3 * i + 2]));
        break;
    case bc8:
        graphic.SetPaletteCount(256);
        for (int i = 0; i < 256; ++i)
            graphic.SetPaletteColor(i, tailPalette[static_cast<std::size_t>(i)]);
        break;
    case bc24:
        break;
    }
}

} // namespace

TPCXFileFormatReader::TPCXFileFormatReader() : TFileFormatReader("pcx", "Paintbrush") {
    HasSignature = true;
}

bool TPCXFileFormatReader::IsFormat(const TFormatHeader& header) const {
    // The first header byte is the only signature tested.
    return header[0] == 0x0A;
}

void TPCXFileFormatReader::ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) {
    if (index != 0)
        fail(GetPGLangStrS1(7, "Index"));
    graphic.SetGamma(PGDisplayGamma);
    const Header header = readHeader(stream);
    graphic.SetHeight(0);
    const TPGBitCount bitCount = checkHeader(header);
    std::vector<ColorRef> tailPalette;
    // The tail palette is read before TRefillSource is made, because reading it seeks and then
    // restores the position.
    if (bitCount == bc8)
        tailPalette = readTailPalette(stream);

    const std::int64_t width = header.width(), height = header.height();
    // The pixel data of a 256-colour file end where its palette block begins.
    const std::int64_t dataLimit =
        bitCount == bc8 ? stream.size() - stream.pos() - paletteBlockSize : -1;
    TRefillSource in(stream, endOfFile, dataLimit);
    checkDataSize(header, in);

    graphic.SetSize(static_cast<int>(width), static_cast<int>(height), bitCount);
    setPalette(graphic, header, bitCount, tailPalette);

    ProgressScope progress(graphic, this);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(header.lineBytes()));
    // Each row is zeroed before it is filled, so any padding past the pixels is 0. A true result
    // from progress.step ends reading early.
    for (int y = 0; y < height; ++y) {
        decodeLine(in, line.data(), header.lineBytes());
        std::uint8_t* row = graphic.GetScanLine(y);
        std::memset(row, 0, static_cast<std::size_t>(graphic.GetRowStride()));
        storeLine(line.data(), header, bitCount, row, graphic.GetWidth());
        if (progress.step(y, static_cast<int>(height)))
            break;
    }
}

void TPCXFileFormatReader::GetInfo(QIODevice& stream, int index, TGraphicInfo& info) {
    TFileFormatReader::GetInfo(stream, index, info);
    if (index != 0)
        fail(GetPGLangStrS1(20, "Index"));
    const Header header = readHeader(stream);
    checkHeader(header);
    // Total bits per pixel: 3 planes of 8 give 24, and 4 planes of 1 give 4.
    info.bitCount = header.planes * header.bitsPerPixel;
    info.width = header.width();
    info.height = header.height();
    // Only these four versions get a text; any other leaves formatText as the base GetInfo set it.
    switch (header.version) {
    case 0:
        info.formatText = "Version 2.5 (0)";
        break;
    case 2:
        info.formatText = "Version 2.8 (2) with Palette";
        break;
    case 3:
        info.formatText = "Version 2.8 (3) without Palette";
        break;
    case 5:
        info.formatText = "Version 3.0 (5)";
        break;
    default:
        break;
    }
    info.colorsText = colorCountText(info.bitCount);
}

void registerPcxFormats() {
    AddFileFormatReader(std::make_unique<TPCXFileFormatReader>());
}

namespace {
const TFormatRegistration registration(fpPCX, registerPcxFormats);
}

} // namespace imaging
