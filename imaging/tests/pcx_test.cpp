/*
 * Tests the PCX reader against external decoders, hand-built files and header-only queries. Each
 * hand-built file comes from the Pcx struct, which lays out the standard 128-byte header, the
 * run-length data from literal() and an optional 256-colour block. The inherited CodecTest helpers
 * feed those bytes to the reader. The tests check decoded pixels, palettes, row padding, progress
 * events, the exact error texts, and that impossible headers are refused before any pixel memory
 * is taken.
 */
#include "imaging/pcx.h"
#include "imaging/registry.h"
#include "imaging/tests/codectest.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace imaging {
namespace {

// Encodes bytes one by one; values with both top bits set go as runs of one.
QByteArray literal(std::initializer_list<int> values) {
    // In PCX run-length data a byte with both top bits set is a repeat count, so such a value must
    // be written as a one-byte run. For example literal({0x05, 0xFF}) gives 05 C1 FF, while 0xA0
    // stays a plain byte because 0xA0 & 0xC0 is 0x80.
    QByteArray b;
    for (int v : values) {
        if ((v & 0xC0) == 0xC0)
            b.append(static_cast<char>(0xC1));
        b.append(static_cast<char>(v));
    }
    return b;
}

// Field values of one PCX file, defaulting to a version 5, one-plane, 8-bit header whose bounds
// are all zero. Tests change single fields to make a broken or unusual file. Bounds are inclusive,
// so a width of w needs xmax = xmin + w - 1.
struct Pcx {
    int version = 5;
    int bits = 8;
    int planes = 1;
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    int bytesPerLine = 0;
    int paletteInfo = 1;
    int reserved = 0;
    std::vector<ColorRef> headerMap;
    QByteArray data;
    bool tailPalette = false;
    int marker = 12;
    std::vector<ColorRef> tail;

    // Serialises the fields in header order: signature byte 0x0A, version, encoding 1, bits per
    // plane, four bounds, two resolutions, the 16-entry header palette, reserved byte, planes,
    // bytes per line and palette info. The run-length data and the optional tail follow.
    QByteArray bytes() const {
        QByteArray b;
        b.append('\x0A');
        b.append(static_cast<char>(version));
        b.append('\x01');
        b.append(static_cast<char>(bits));
        for (int v : {xmin, ymin, xmax, ymax, 72, 72})
            appendLe16(b, v);
        // Header palette entries past headerMap's length are written as black, so a shorter map
        // still fills all 48 bytes.
        for (int i = 0; i < 16; ++i) {
            const ColorRef c = i < static_cast<int>(headerMap.size()) ? headerMap[i] : 0;
            b.append(static_cast<char>(redOf(c)));
            b.append(static_cast<char>(greenOf(c)));
            b.append(static_cast<char>(blueOf(c)));
        }
        b.append(static_cast<char>(reserved));
        b.append(static_cast<char>(planes));
        appendLe16(b, bytesPerLine);
        appendLe16(b, paletteInfo);
        // The fields written so far take 70 bytes (4 + 12 + 48 + 1 + 1 + 2 + 2). The filler brings
        // the header to exactly 128 bytes, so data always begins at offset 128.
        b.append(QByteArray(128 - b.size(), '\0'));
        b.append(data);
        // The 256-colour block is a marker byte followed by 768 RGB bytes. Changing marker lets
        // tests make a block the reader must not accept.
        if (tailPalette) {
            b.append(static_cast<char>(marker));
            for (int i = 0; i < 256; ++i) {
                const ColorRef c = i < static_cast<int>(tail.size()) ? tail[i] : 0;
                b.append(static_cast<char>(redOf(c)));
                b.append(static_cast<char>(greenOf(c)));
                b.append(static_cast<char>(blueOf(c)));
            }
        }
        return b;
    }
};

// An 8-bit file of width x height with a palette of distinct grays.
Pcx eightBit(int width, int height, QByteArray data) {
    // Every palette entry differs from every other (entry i is rgb(i, i, 255 - i)), so a pixel's
    // colour proves which index was decoded. For example index 4 reads back as rgb(4, 4, 251).
    Pcx p;
    p.xmax = width - 1;
    p.ymax = height - 1;
    p.bytesPerLine = width;
    p.data = std::move(data);
    p.tailPalette = true;
    for (int i = 0; i < 256; ++i)
        p.tail.push_back(rgb(i, i, 255 - i));
    return p;
}

using PcxCodec = CodecTest<TPCXFileFormatReader, EPGPCXFileFormatReader>;

// --- Against netpbm and ImageMagick ---

TEST_F(PcxCodec, ReadsNetpbmAndImageMagickFilesPixelForPixel) {
    using oracle::run;
    // One 37 x 19 sample is reduced to a thresholded bitmap and to 12- and 200-colour images. This
    // gives each PCX depth something to encode.
    const QByteArray ppm = oracle::samplePpm(37, 19);
    const QByteArray bitmap = run("pgmtopbm", {"-threshold"}, run("ppmtopgm", {}, ppm));
    const QByteArray colors12 = run("pnmquant", {"12"}, ppm);
    const QByteArray colors200 = run("pnmquant", {"200"}, ppm);
    const QStringList netpbm = {"pcxtoppm"};
    const QStringList magick = {"convert", "pcx:-", "-depth", "8", "ppm:-"};
    struct Case {
        const char* name;
        QByteArray file;
        QStringList decoder;
        TPGBitCount bitCount;
    };
    // Each case names the tool that wrote the file, the decoder that serves as the reference, and
    // the bit count the reader should report.
    const Case cases[] = {
        {"ppmtopcx 1 bit", run("ppmtopcx", {"-planes=1"}, bitmap), netpbm, bc1},
        {"ppmtopcx 4 planes", run("ppmtopcx", {"-planes=4"}, colors12), netpbm, bc4},
        {"ppmtopcx 8 bit", run("ppmtopcx", {"-8bit"}, colors200), netpbm, bc8},
        {"ppmtopcx 24 bit", run("ppmtopcx", {"-24bit"}, ppm), netpbm, bc24},
        {"convert 24 bit", run("convert", {"ppm:-", "pcx:-"}, ppm), magick, bc24},
        {"convert palette",
         run("convert", {"ppm:-", "-colors", "60", "-type", "palette", "pcx:-"}, ppm), magick, bc8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic image;
        read(image, c.file);
        EXPECT_EQ(image.GetBitCount(), c.bitCount);
        const oracle::Picture expected =
            oracle::decode(c.decoder.front(), c.decoder.mid(1), c.file);
        // Checking that the reference has a maximum of 255 keeps the pixel comparison on the same
        // 8-bit scale as the reader's colours.
        EXPECT_EQ(expected.maximum, 255);
        EXPECT_EQ(oracle::pictureOf(image), expected);
    }
}

// --- Hand-made files ---

TEST_F(PcxCodec, RefusesWhatItCannotReadWithTheLibrarysMessages) {
    const std::string unknown = "PCX: Unknown subformat";
    const std::string end = "PCX: Unexpected end of file";
    const QByteArray twoRows = literal({1, 2, 3, 4});
    struct Case {
        const char* name;
        std::function<void(Pcx&)> change;
        std::string message;
        int index = 0;
    };
    // Each case starts from the same readable 2 x 2 file, so a message can only come from the one
    // field that case changes. An empty message means the read succeeded.
    const Case cases[] = {
        {"readable", [](Pcx&) {}, ""},
        {"index 1", [](Pcx&) {}, "PCX: Index invalid", 1},
        {"gray palette info", [](Pcx& p) { p.paletteInfo = 2; }, unknown},
        {"palette info 0", [](Pcx& p) { p.paletteInfo = 0; }, unknown},
        {"reserved byte set", [](Pcx& p) { p.reserved = 1; }, unknown},
        {"2 bits, 1 plane", [](Pcx& p) { p.bits = 2; }, unknown},
        {"1 bit, 3 planes", [](Pcx& p) { p.bits = 1, p.planes = 3; }, unknown},
        {"8 bits, 4 planes", [](Pcx& p) { p.planes = 4; }, unknown},
        {"palette marker not 12", [](Pcx& p) { p.marker = 11; }, unknown},
        {"no palette block", [](Pcx& p) { p.tailPalette = false; }, unknown},
        {"Xmax before Xmin", [](Pcx& p) { p.xmin = 5, p.xmax = 3; }, "PCX: Invalid value for Xmax"},
        {"Ymax before Ymin", [](Pcx& p) { p.ymin = 1, p.ymax = 0; }, "PCX: Invalid value for Ymax"},
        {"data cut short", [](Pcx& p) { p.data.chop(1); }, end},
        {"no bytes per line", [](Pcx& p) { p.bytesPerLine = 0; },
         "PCX: Invalid value for BytesPerLine"},
        {"lines shorter than a row", [](Pcx& p) { p.bytesPerLine = 1; },
         "PCX: Invalid value for BytesPerLine"},
        {"1-bit lines shorter than a row",
         [](Pcx& p) { p.bits = 1, p.xmax = 8, p.bytesPerLine = 1; },
         "PCX: Invalid value for BytesPerLine"},
        {"4-plane lines shorter than a row",
         [](Pcx& p) { p.bits = 1, p.planes = 4, p.xmax = 16, p.bytesPerLine = 2; },
         "PCX: Invalid value for BytesPerLine"},
        {"past the pixel limit", [](Pcx& p) { p.xmax = p.ymax = 59999, p.bytesPerLine = 60000; },
         "other: Image too large: 60000 x 60000 pixels is above the limit of 268435456 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // twoRows holds exactly the four pixel bytes of a 2 x 2 8-bit image, so any shortfall
        // comes from the case's change.
        Pcx pcx = eightBit(2, 2, twoRows);
        c.change(pcx);
        EXPECT_EQ(failure(pcx.bytes(), c.index), c.message);
    }
    // A file cut to 100 bytes ends inside the 128-byte header, which counts as an unexpected end
    // rather than an unknown subformat.
    EXPECT_EQ(failure(eightBit(2, 2, twoRows).bytes().left(100)), end);
}

// The header alone claims 16000 rows of three 16000-byte planes, but only 4000 data bytes follow.
// The reader must throw with the image still empty, which shows the check runs before the pixel
// memory is allocated.
TEST_F(PcxCodec, AHeaderClaimingMoreThanTheFileHoldsIsRefusedBeforeAllocating) {
    // 16000 x 16000 24-bit pixels from a few bytes of data.
    Pcx pcx;
    pcx.bits = 8;
    pcx.planes = 3;
    pcx.xmax = pcx.ymax = 15999;
    pcx.bytesPerLine = 16000;
    pcx.data = QByteArray(4000, '\xFF');
    TPixelGraphic image;
    EXPECT_THROW(read(image, pcx.bytes()), EPGPCXFileFormatReader);
    EXPECT_TRUE(image.GetEmpty());

    // Lines longer than the rows: the lines count.
    pcx.xmax = 99;
    // With width 100 the pixel count is small, but 16000-byte lines still promise far more data
    // than the file holds, so the refusal must be based on bytes per line.
    pcx.bytesPerLine = 16000;
    EXPECT_THROW(read(image, pcx.bytes()), EPGPCXFileFormatReader);
    EXPECT_TRUE(image.GetEmpty());
}

// With the marker zeroed the colour block is not recognised. After the throw the stream must stand
// at 128, just past the header, and not somewhere in the data or tail.
TEST_F(PcxCodec, AMissingPaletteBlockLeavesTheStreamWhereItWas) {
    Pcx pcx = eightBit(2, 2, literal({1, 2, 3, 4}));
    pcx.marker = 0;
    QBuffer buffer;
    buffer.setData(pcx.bytes());
    buffer.open(QIODevice::ReadOnly);
    TPixelGraphic image;
    EXPECT_THROW(reader.ReadFromStream(buffer, image, 0), EPGPCXFileFormatReader);
    EXPECT_EQ(buffer.pos(), 128);
}

// Three data bytes fill row 0 with 5 and 6 but leave row 1 incomplete. Its first pixel keeps the
// background 0 even though a 7 was read for it, so only whole rows are written.
TEST_F(PcxCodec, ACutFileKeepsTheRowsAlreadyDecoded) {
    TPixelGraphic image;
    image.SetBackgroundValue(0);
    EXPECT_THROW(read(image, eightBit(2, 3, literal({5, 6, 7})).bytes()), EPGPCXFileFormatReader);
    ASSERT_EQ(image.GetWidth(), 2);
    ASSERT_EQ(image.GetHeight(), 3);
    EXPECT_EQ(image.GetPixelIndex(0, 0), 5u);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 6u);
    EXPECT_EQ(image.GetPixelIndex(0, 1), 0u);
}

// With four 1-bit planes, pixel x takes bit 7 - x of each plane's byte, plane 0 as the lowest bit.
// Here 0xA0, 0x60, 0x20, 0x20 give pixel 2 all four bits, which is 15.
TEST_F(PcxCodec, PalettesFollowTheLayoutAndVersion) {
    const std::vector<ColorRef> map = {rgb(10, 20, 30), rgb(40, 50, 60), rgb(70, 80, 90)};
    Pcx planar;
    planar.bits = 1;
    planar.planes = 4;
    planar.xmax = 7;
    planar.bytesPerLine = 1;
    planar.headerMap = map;
    // Pixel 0 takes value 1 (plane 0), pixel 1 value 2 (plane 1), pixel 2 value 15.
    planar.data = literal({0xA0, 0x60, 0x20, 0x20});
    TPixelGraphic image;
    read(image, planar.bytes());
    EXPECT_EQ(image.GetBitCount(), bc4);
    EXPECT_EQ(image.GetPixelIndex(0, 0), 1u);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 2u);
    EXPECT_EQ(image.GetPixelIndex(2, 0), 15u);
    EXPECT_EQ(image.GetPixelIndex(3, 0), 0u);
    // For this version the 16-entry header palette supplies the colours, so index 1 maps to the
    // map's second entry.
    EXPECT_EQ(image.GetPaletteColor(1), rgb(40, 50, 60));
    EXPECT_EQ(image.GetPaletteCount(), 16);

    // Version 3 ignores the header map and switches the image to the system 16-colour palette.
    planar.version = 3;
    read(image, planar.bytes());
    EXPECT_EQ(image.GetPaletteIdent(), pSys16);

    Pcx mono;
    mono.bits = 1;
    mono.xmax = 7;
    mono.bytesPerLine = 1;
    mono.headerMap = map;
    // 0x0F sets pixels 4 to 7. A one-plane 1-bit file reads as black and white whatever the header
    // map holds, so pixel 7 is white even though the map has no white entry.
    mono.data = literal({0x0F});
    read(image, mono.bytes());
    EXPECT_EQ(image.GetBitCount(), bc1);
    EXPECT_EQ(image.GetPixelColor(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(image.GetPixelColor(7, 0), rgb(255, 255, 255));
}

// 0xC5 is a count of 5 for the byte 07, but a line holds only three pixels. The leftover two must
// be dropped rather than carried into the next line, so row 1 reads 1, 2, 3.
TEST_F(PcxCodec, ARunEndsWithItsLineAndTheNextLineStartsAfresh) {
    // A run of five 7s in a line of three, then the second line's own bytes.
    QByteArray data("\xC5\x07");
    data += literal({1, 2, 3});
    TPixelGraphic image;
    read(image, eightBit(3, 2, data).bytes());
    const std::vector<std::uint32_t> expected = {7, 7, 7, 1, 2, 3};
    std::vector<std::uint32_t> got;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            got.push_back(image.GetPixelIndex(x, y));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(image.GetPaletteColor(7), rgb(7, 7, 248));
}

// Each image is first filled with all-ones background so that stale bytes would show. Only the
// bytes of the top row are compared, including the padding up to the row stride.
TEST_F(PcxCodec, LinesLongerThanTheRowAreCutAndPaddingBitsStayClear) {
    struct Case {
        const char* name;
        int bits, planes, width, bytesPerLine;
        QByteArray data;
        std::vector<std::uint8_t> row; // the first bytes of the top row in memory
    };
    // 1-bit case: 10 pixels use the whole first byte and two bits of the second, so 0xFF becomes
    // 0xC0 and the stride padding is zero. Planar case: plane 0 all ones makes every pixel 1, so
    // five bytes of 0x11 hold ten 4-bit pixels and byte six is padding. 24-bit case: the third
    // byte of each plane line is dropped, and red, green and blue planes become BGR triples in
    // memory.
    const Case cases[] = {
        {"1 bit, padding cleared", 1, 1, 10, 2, literal({0xFF, 0xFF}), {0xFF, 0xC0, 0, 0}},
        {"4 planes, width 10 in lines of 3 a plane",
         1,
         4,
         10,
         3,
         literal({0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         {0x11, 0x11, 0x11, 0x11, 0x11, 0}},
        {"24 bit, lines of three for two",
         8,
         3,
         2,
         3,
         literal({1, 2, 9, 3, 4, 9, 5, 6, 9}),
         {5, 3, 1, 6, 4, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pcx pcx;
        pcx.bits = c.bits;
        pcx.planes = c.planes;
        pcx.xmax = c.width - 1;
        pcx.bytesPerLine = c.bytesPerLine;
        pcx.data = c.data;
        TPixelGraphic image;
        // Pre-sizing to the same size and depth as the file exercises the path where the reader
        // reuses the existing pixel memory.
        image.SetSize(c.width, 1, c.bits == 8 ? bc24 : c.planes == 4 ? bc4 : bc1);
        image.SetBackgroundValue(0xFFFFFF);
        image.Clear(); // reading must not keep what was there
        read(image, pcx.bytes());
        const std::uint8_t* row = image.GetScanLine(0);
        EXPECT_EQ(std::vector<std::uint8_t>(row, row + c.row.size()), c.row);
    }
}

TEST_F(PcxCodec, ProgressGoesRowByRowAndAnAbortStopsTheRead) {
    TPixelGraphic image;
    {
        // The log's second argument ends the read after the first progress report. Only position 0
        // of a total of 3 rows arrives, row 0 is decoded, and rows 1 and 2 stay zero, yet no
        // exception is thrown.
        const ProgressLog log(image, true);
        read(image, eightBit(2, 3, literal({1, 2, 3, 4, 5, 6})).bytes());
        EXPECT_EQ(log.positions, std::vector<int>{0});
        EXPECT_EQ(log.totals, std::vector<int>{3});
        EXPECT_EQ(log.begins, 1);
        EXPECT_EQ(log.ends, 1);
        EXPECT_TRUE(log.allFrom(&reader));
        EXPECT_EQ(image.GetPixelIndex(1, 0), 2u);
        EXPECT_EQ(image.GetPixelIndex(0, 1), 0u);
        EXPECT_EQ(image.GetPixelIndex(1, 2), 0u);
    }
    // The end event also comes when the data run out.
    const ProgressLog log(image);
    // One data byte for a 2 x 3 image runs out inside row 0. The begin and end events must still
    // pair up once each despite the throw.
    EXPECT_THROW(read(image, eightBit(2, 3, literal({1})).bytes()), EPGPCXFileFormatReader);
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
}

TEST_F(PcxCodec, InformationComesFromTheHeader) {
    struct Case {
        int version, bits, planes;
        const char* format;
        const char* colors;
        int bitCount;
    };
    // Format and colour texts depend on version and layout. Version 4 has no format text, and 8
    // bits in 3 planes reports 24 bits.
    const Case cases[] = {
        {0, 1, 1, "Version 2.5 (0)", "2", 1},
        {2, 1, 4, "Version 2.8 (2) with Palette", "16", 4},
        {3, 1, 4, "Version 2.8 (3) without Palette", "16", 4},
        {5, 8, 1, "Version 3.0 (5)", "256", 8},
        {4, 8, 3, "", "16.7M", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Pcx pcx;
        pcx.version = c.version;
        pcx.bits = c.bits;
        pcx.planes = c.planes;
        // The width comes from the bounds, not from xmax alone: 49 - 10 + 1 = 40. Bytes per line
        // are set to match so the header passes its own checks.
        pcx.xmin = 10;
        pcx.xmax = 49;
        pcx.ymax = 29;
        pcx.bytesPerLine = 40;
        QBuffer buffer;
        buffer.setData(pcx.bytes());
        buffer.open(QIODevice::ReadOnly);
        TGraphicInfo info;
        ASSERT_TRUE(GetGraphicInfoFromStream(buffer, "", 0, info));
        EXPECT_EQ(info.description, "Paintbrush");
        EXPECT_EQ(info.formatText, c.format);
        EXPECT_EQ(info.extraText, "");
        EXPECT_EQ(info.colorsText, c.colors);
        EXPECT_EQ(info.bitCount, c.bitCount);
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 30);
        EXPECT_EQ(info.imageCount, 1);
    }

    // A header query for a second image fails with a different text from the one a read gives for
    // the same request.
    EXPECT_EQ(infoFailure(eightBit(2, 2, {}).bytes(), 1), "PCX: Invalid value for Index");
    // What the header alone shows unreadable is refused as reading refuses it.
    const std::pair<std::function<void(Pcx&)>, const char*> refusals[] = {
        {[](Pcx& p) { p.paletteInfo = 2; }, "PCX: Unknown subformat"},
        {[](Pcx& p) { p.bits = 2; }, "PCX: Unknown subformat"},
        {[](Pcx& p) { p.xmin = 3; }, "PCX: Invalid value for Xmax"},
        {[](Pcx& p) { p.bytesPerLine = 0; }, "PCX: Invalid value for BytesPerLine"},
    };
    for (const auto& [change, text] : refusals) {
        SCOPED_TRACE(text);
        // The data block is empty here, so each refusal must come from the header fields alone.
        Pcx bad = eightBit(2, 2, {});
        change(bad);
        EXPECT_EQ(infoFailure(bad.bytes()), text);
    }
}

// The file is named .dat, so only its content can lead the loader to the PCX reader.
TEST_F(PcxCodec, LoadsByItsSignatureWhateverTheExtension) {
    QTemporaryDir dir;
    const QString name = dir.filePath("picture.dat");
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(eightBit(2, 1, literal({3, 4})).bytes());
    file.close();
    TPixelGraphic image;
    image.LoadFromFile(name.toStdString());
    EXPECT_EQ(image.GetBitCount(), bc8);
    EXPECT_EQ(image.GetPixelColor(1, 0), rgb(4, 4, 251));
}

} // namespace
} // namespace imaging
