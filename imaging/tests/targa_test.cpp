/*
 * Tests the Targa reader and writer against hand-built headers and against files from netpbm,
 * ImageMagick and Pillow. Tga::bytes writes the 18-byte header, then the id, the colour map and
 * the pixel data, so each test sets only the fields it varies. Files go through the CodecTest
 * fixture's read and failure helpers, and decoded pixels are compared with what tgatoppm or Pillow
 * report. netpbmDecode widens 5-bit samples the way the reader does, so both sides compare at 8
 * bits. Writer tests check raw bytes and then read the files back.
 */
#include "imaging/registry.h"
#include "imaging/targa.h"
#include "imaging/tests/codectest.h"

#include <QBuffer>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace imaging {
namespace {

// Header fields and the three variable parts of a Targa file. The defaults make an uncompressed
// 24-bit true-colour image of type 2 with no map. Nothing checks map or data against the counts in
// the header, so a test can make them disagree on purpose.
struct Tga {
    QByteArray id;
    int colorMapType = 0;
    int imageType = 2;
    int mapFirst = 0;
    int mapLength = 0;
    // Size of one colour-map entry in bits: 15, 16, 24 and 32 are read; 8 is refused.
    int mapEntrySize = 0;
    int width = 0;
    int height = 0;
    int depth = 24;
    // Bit 0x20 puts the top row first and bit 0x10 makes rows run right to left, as the
    // orientation cases show.
    int descriptor = 0;
    QByteArray map;
    QByteArray data;

    QByteArray bytes() const {
        QByteArray b;
        // The id-length byte comes from id.size(), so it always matches the id that is appended.
        b.append(static_cast<char>(id.size()));
        b.append(static_cast<char>(colorMapType));
        b.append(static_cast<char>(imageType));
        appendLe16(b, mapFirst);
        appendLe16(b, mapLength);
        b.append(static_cast<char>(mapEntrySize));
        // The x and y origin, always written as zero.
        appendLe16(b, 0);
        appendLe16(b, 0);
        appendLe16(b, width);
        appendLe16(b, height);
        b.append(static_cast<char>(depth));
        b.append(static_cast<char>(descriptor));
        // A test that chops data or cuts this array short reaches the reader's end-of-file check.
        return b + id + map + data;
    }
};

// An uncompressed 8-bit gray file.
Tga grayFile(int width, int height, QByteArray data) {
    // Type 3 carries no colour map, so the reader has to supply the gray palette itself.
    Tga t;
    t.imageType = 3;
    t.depth = 8;
    t.width = width;
    t.height = height;
    t.data = std::move(data);
    return t;
}

// 16-bit little-endian words.
QByteArray words(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        appendLe16(b, v);
    return b;
}

using TargaCodec = CodecTest<TTGAFileFormatReader, EPGTGAFileFormatReader>;

// Writes into an in-memory buffer. If the writer throws, the exception passes straight through, so
// the size-limit test uses its own buffer to check that nothing was written.
QByteArray write(const TPixelGraphic& image) {
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    TTGAFileFormatWriter().WriteToStream(out, image);
    return bytes;
}

// netpbm's reading of a file, its 5-bit samples (maximum 31) widened as the Targa reader widens
// them.
oracle::Picture netpbmDecode(const QByteArray& file) {
    oracle::Picture p = oracle::decode("tgatoppm", {}, file);
    // For a 5-bit maximum, shifting left by three turns 31 into 248. This matches the reader's
    // rgb(248, 248, 248) for the word 0x7FFF, so both pictures compare equal.
    if (p.maximum == 31) {
        for (ColorRef& c : p.pixels)
            c = rgb(redOf(c) << 3, greenOf(c) << 3, blueOf(c) << 3);
        p.maximum = 255;
    }
    return p;
}

std::vector<ColorRef> colorsOf(const TPixelGraphic& image) {
    return oracle::pictureOf(image).pixels;
}

// --- Against netpbm and ImageMagick ---

TEST_F(TargaCodec, ReadsNetpbmAndImageMagickFilesPixelForPixel) {
    using oracle::run;
    // pnmquant limits the picture to at most 200 colours so ppmtotga can write a colour map. The
    // gray copy feeds -mono.
    const QByteArray ppm = oracle::samplePpm(37, 19);
    const QByteArray colors200 = run("pnmquant", {"200"}, ppm);
    const QByteArray pgm = run("ppmtopgm", {}, ppm);
    struct Case {
        const char* name;
        QByteArray file;
        TPGBitCount bitCount;
    };
    // The expected depths show that mapped and mono files read as 8-bit, while 16-bit and 32-bit
    // files from convert read as 24-bit true colour.
    const Case cases[] = {
        {"ppmtotga -cmap", run("ppmtotga", {"-cmap"}, colors200), bc8},
        {"ppmtotga -cmap -norle", run("ppmtotga", {"-cmap", "-norle"}, colors200), bc8},
        {"ppmtotga -cmap16", run("ppmtotga", {"-cmap16"}, colors200), bc8},
        {"ppmtotga -cmap16 -norle", run("ppmtotga", {"-cmap16", "-norle"}, colors200), bc8},
        {"ppmtotga -mono", run("ppmtotga", {"-mono"}, pgm), bc8},
        {"ppmtotga -mono -norle", run("ppmtotga", {"-mono", "-norle"}, pgm), bc8},
        {"ppmtotga -rgb", run("ppmtotga", {"-rgb"}, ppm), bc24},
        {"pamtotga -rgb -norle", run("pamtotga", {"-rgb", "-norle"}, ppm), bc24},
        {"convert RLE", run("convert", {"ppm:-", "-compress", "RLE", "tga:-"}, ppm), bc24},
        {"convert 16 bit", run("convert", {"ppm:-", "-depth", "5", "tga:-"}, ppm), bc24},
        {"convert 32 bit RLE",
         run("convert", {"ppm:-", "-alpha", "on", "-compress", "RLE", "tga:-"}, ppm), bc24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic image;
        read(image, c.file);
        EXPECT_EQ(image.GetBitCount(), c.bitCount);
        // Compared pixel for pixel against tgatoppm's reading of the same bytes.
        EXPECT_EQ(oracle::pictureOf(image), netpbmDecode(c.file));
    }
}

TEST_F(TargaCodec, WrittenFilesReadBackInNetpbmUnchanged) {
    TPixelGraphic color;
    color.SetSize(37, 19, bc24);
    TPixelGraphic paletted;
    paletted.SetSize(37, 19, bc8);
    paletted.SetPaletteCount(200);
    for (int i = 0; i < 200; ++i)
        paletted.SetPaletteColor(i, rgb(i, 255 - i, (i * 37) & 0xFF));
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 37; ++x) {
            color.SetPixelColor(x, y, rgb(x * 7, y * 13, (x * y) & 0xFF));
            // The modulo keeps every index below the 200 palette entries.
            paletted.SetPixelIndex(x, y, static_cast<std::uint32_t>((x * 5 + y * 3) % 200));
        }
    for (const TPixelGraphic* image : {&color, &paletted}) {
        SCOPED_TRACE(image->GetBitCountNum());
        const QByteArray file = write(*image);
        // netpbm must decode the written file to exactly the source picture, and the reader must
        // read back the same colours.
        EXPECT_EQ(netpbmDecode(file), oracle::pictureOf(*image));
        TPixelGraphic back;
        read(back, file);
        EXPECT_EQ(colorsOf(back), colorsOf(*image));
    }
}

// First index 2 and length 3 put the entries at indices 2, 3 and 4, so the palette has 2 + 3 = 5
// entries. Entries are stored blue, green, red, so {0, 0, 10} is rgb(10, 0, 0). Index 0 lies below
// the first entry and reads as black.
TEST_F(TargaCodec, ColourMapEntriesSitAtTheirIndexFromTheFirstIndexOn) {
    Tga t;
    t.colorMapType = 1;
    t.imageType = 1;
    t.depth = 8;
    t.mapFirst = 2;
    t.mapLength = 3;
    t.mapEntrySize = 24;
    t.map = bytesOf({0, 0, 10, 0, 0, 20, 0, 0, 30});
    t.width = 4;
    t.height = 1;
    t.data = bytesOf({0, 2, 3, 4});
    TPixelGraphic image;
    read(image, t.bytes());
    EXPECT_EQ(image.GetPaletteCount(), 5);
    EXPECT_EQ(colorsOf(image),
              (std::vector<ColorRef>{rgb(0, 0, 0), rgb(10, 0, 0), rgb(20, 0, 0), rgb(30, 0, 0)}));
    EXPECT_EQ(oracle::pictureOf(image), netpbmDecode(t.bytes()));

    // Entries would start at 256, beyond anything an 8-bit index can reach, and the reader refuses
    // the header.
    t.mapFirst = 256;
    EXPECT_EQ(failure(t.bytes()), "TGA: Invalid value for ColorMapFirstIndex");
}

// --- Hand-made files ---

TEST_F(TargaCodec, EveryOrientationGivesTheSamePicture) {
    // The picture: top row A B, bottom row C D.
    const ColorRef A = rgb(1, 2, 3), B = rgb(4, 5, 6), C = rgb(7, 8, 9), D = rgb(10, 11, 12);
    // Targa stores a true-colour pixel as blue, green, red.
    const auto bgr = [](ColorRef c) { return bytesOf({blueOf(c), greenOf(c), redOf(c)}); };
    struct Case {
        int descriptor;
        std::vector<ColorRef> fileOrder;
    };
    // Each descriptor lists the pixels in the order that layout stores them: 0x00 bottom row
    // first, left to right; 0x10 bottom row first, right to left; 0x20 top row first; 0x30 top row
    // first, right to left.
    const Case cases[] = {
        {0x00, {C, D, A, B}},
        {0x10, {D, C, B, A}},
        {0x20, {A, B, C, D}},
        {0x30, {B, A, D, C}},
    };
    for (const Case& c : cases) {
        for (const int depth : {24, 32}) {
            SCOPED_TRACE(std::to_string(c.descriptor) + " at " + std::to_string(depth));
            Tga t;
            t.width = t.height = 2;
            t.depth = depth;
            t.descriptor = c.descriptor;
            for (ColorRef p : c.fileOrder)
                t.data += bgr(p) + (depth == 32 ? QByteArray("\x7F") : QByteArray());
            TPixelGraphic image;
            read(image, t.bytes());
            EXPECT_EQ(colorsOf(image), (std::vector<ColorRef>{A, B, C, D}));
        }
    }
}

TEST_F(TargaCodec, SixteenBitPixelsAndColourMapsKeepFiveBitsAComponent) {
    Tga pixels;
    pixels.depth = 16;
    pixels.width = 3;
    pixels.height = 1;
    // Words are 5-5-5 with red in bits 10 to 14. 0x7FFF sets all three fields to 31, which widens
    // to 248. 0x001F is blue only. For 0x83E0, green is 0x3E0 >> 5 = 31 and the top bit is
    // ignored.
    pixels.data = words({0x7FFF, 0x001F, 0x83E0});
    TPixelGraphic image;
    read(image, pixels.bytes());
    EXPECT_EQ(colorsOf(image),
              (std::vector<ColorRef>{rgb(248, 248, 248), rgb(0, 0, 248), rgb(0, 248, 0)}));

    for (const int entrySize : {15, 16}) {
        SCOPED_TRACE(entrySize);
        Tga mapped;
        mapped.colorMapType = 1;
        mapped.imageType = 1;
        mapped.depth = 8;
        mapped.mapLength = 2;
        mapped.mapEntrySize = entrySize;
        // 0x7C00 is full red and 0x001F full blue, so data {1, 0} gives blue, then red. This holds
        // for entries of 15 bits and of 16 bits alike.
        mapped.map = words({0x7C00, 0x001F});
        mapped.width = 2;
        mapped.height = 1;
        mapped.data = bytesOf({1, 0});
        read(image, mapped.bytes());
        EXPECT_EQ(colorsOf(image), (std::vector<ColorRef>{rgb(0, 0, 248), rgb(248, 0, 0)}));
    }
}

// Pillow writes gray and alpha as black-and-white types of 16 bits; ImageMagick 6 cannot write
// them (its files of gray and alpha are 32-bit true colour) and reads them as 5-5-5 colour.
TEST_F(TargaCodec, SixteenBitBlackAndWhiteIsGrayWithItsAlphaDropped) {
    const QByteArray pgm = oracle::run("ppmtopgm", {}, oracle::samplePpm(37, 19));
    for (const char* compression : {"None", "'tga_rle'"}) {
        SCOPED_TRACE(compression);
        const QByteArray file = oracle::run(
            "/usr/bin/python3",
            {"-c", QString("import io, sys\n"
                           "from PIL import Image\n"
                           "gray = Image.open(io.BytesIO(sys.stdin.buffer.read()))\n"
                           "alpha = gray.point(lambda v: 255 - v)\n"
                           "out = io.BytesIO()\n"
                           "Image.merge('LA', (gray, alpha)).save(out, 'TGA', compression=%1)\n"
                           "sys.stdout.buffer.write(out.getvalue())")
                       .arg(compression)},
            pgm);
        ASSERT_GE(file.size(), 18);
        // The low three bits of the type byte are 3 both for type 3 and for run-length type 11.
        // Byte 16 is the pixel depth.
        EXPECT_EQ(file[2] & 7, 3);
        EXPECT_EQ(file[16], 16);
        TPixelGraphic image;
        read(image, file);
        EXPECT_EQ(image.GetBitCount(), bc8);
        EXPECT_EQ(image.GetPaletteIdent(), pGray256);
        EXPECT_EQ(oracle::pictureOf(image), oracle::pillowDecode(file));
        // Equality with the source PGM shows that the gray samples survive and the alpha samples
        // are dropped.
        EXPECT_EQ(oracle::pictureOf(image), oracle::parse(pgm));
    }
}

TEST_F(TargaCodec, EightBitFilesWithoutAMapAreGrayAndLongMapsAreCut) {
    TPixelGraphic image;
    read(image, grayFile(2, 1, bytesOf({0, 200})).bytes());
    EXPECT_EQ(image.GetPaletteIdent(), pGray256);
    EXPECT_EQ(colorsOf(image), (std::vector<ColorRef>{rgb(0, 0, 0), rgb(200, 200, 200)}));

    Tga t;
    t.id = "an id";
    t.colorMapType = 1;
    t.imageType = 1;
    t.depth = 8;
    // 300 entries of 32 bits, but the palette keeps only 256 of them.
    t.mapLength = 300;
    t.mapEntrySize = 32;
    for (int i = 0; i < 300; ++i)
        t.map += bytesOf({i & 0xFF, 1, 2, 0xEE});
    t.width = 2;
    t.height = 1;
    t.data = bytesOf({255, 7});
    // The id "an id" lies between the header and the map, so the reader has to skip it before the
    // map starts.
    read(image, t.bytes());
    EXPECT_EQ(image.GetPaletteCount(), 256);
    EXPECT_EQ(colorsOf(image), (std::vector<ColorRef>{rgb(2, 1, 255), rgb(2, 1, 7)}));
}

TEST_F(TargaCodec, ARunLengthPacketCarriesOnIntoTheNextRow) {
    // 0x83 is a run packet of 3 + 1 = 4 copies of 9. It fills the 3-pixel top row and the first
    // pixel of the next. 0x01 is a raw packet of two bytes, 10 and 11.
    Tga t = grayFile(3, 2, bytesOf({0x83, 9, 0x01, 10, 11}));
    t.imageType = 11;
    // 0x20 puts the top row first, so the packets fill rows from the top down.
    t.descriptor = 0x20;
    TPixelGraphic image;
    read(image, t.bytes());
    std::vector<std::uint32_t> got;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            got.push_back(image.GetPixelIndex(x, y));
    EXPECT_EQ(got, (std::vector<std::uint32_t>{9, 9, 9, 9, 10, 11}));
}

TEST_F(TargaCodec, RefusesWhatItCannotReadWithTheLibrarysMessages) {
    // failure returns an empty string when the read succeeds, as the "readable" case expects.
    const std::string end = "TGA: Unexpected end of file";
    struct Case {
        const char* name;
        std::function<void(Tga&)> change;
        std::string message;
        int index = 0;
    };
    const Case cases[] = {
        {"readable", [](Tga&) {}, ""},
        {"index 1", [](Tga&) {}, "TGA: Index invalid", 1},
        {"depth 15", [](Tga& t) { t.depth = 15; }, "TGA: Not supported subformat"},
        {"no image data (type 0)", [](Tga& t) { t.imageType = 0; }, "TGA: Not supported subformat"},
        {"Huffman type 32", [](Tga& t) { t.imageType = 32; }, "TGA: Not supported subformat"},
        {"Huffman type 33", [](Tga& t) { t.imageType = 33; }, "TGA: Not supported subformat"},
        {"unknown type 19", [](Tga& t) { t.imageType = 19; }, "TGA: Not supported subformat"},
        {"map entries of 8 bits",
         [](Tga& t) { t.colorMapType = 1, t.mapLength = 1, t.mapEntrySize = 8, t.map = "x"; },
         "TGA: Not supported subformat"},
        {"plain data cut", [](Tga& t) { t.data.chop(1); }, end},
        {"run-length data cut",
         [](Tga& t) {
             // The run packet promises two pixels, but a 2 × 2 image needs four.
             t.imageType = 11, t.data = bytesOf({0x81, 1});
         },
         end},
        {"past the pixel limit", [](Tga& t) { t.width = t.height = 0xFFFF; },
         "other: Image too large: 65535 x 65535 pixels is above the limit of 268435456 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tga t = grayFile(2, 2, bytesOf({1, 2, 3, 4}));
        c.change(t);
        EXPECT_EQ(failure(t.bytes(), c.index), c.message);
    }
    // Only 10 of the 18 header bytes are present.
    EXPECT_EQ(failure(grayFile(2, 2, {}).bytes().left(10)), end);
}

TEST_F(TargaCodec, AHeaderClaimingMoreThanTheFileHoldsIsRefusedBeforeAllocating) {
    for (const int type : {2, 10}) {
        SCOPED_TRACE(type);
        Tga t;
        t.imageType = type;
        // 16000 × 16000 pixels backed by 4000 bytes. The read must throw while the image is still
        // empty, for raw type 2 and run-length type 10 alike.
        t.width = t.height = 16000;
        t.data = QByteArray(4000, '\xFF');
        TPixelGraphic image;
        EXPECT_THROW(read(image, t.bytes()), EPGTGAFileFormatReader);
        EXPECT_TRUE(image.GetEmpty());
    }
}

TEST_F(TargaCodec, ACutRunLengthFileKeepsTheRowsAlreadyDecoded) {
    // Top row first, 2 × 3. 0x81 gives two 5s, which complete row 0. 0x80 gives a single 6 at the
    // start of row 1, and then the data ends. Row 1 is incomplete and is not kept, so (0, 1) stays
    // 0 while row 0 survives.
    Tga t = grayFile(2, 3, bytesOf({0x81, 5, 0x80, 6}));
    t.imageType = 11;
    t.descriptor = 0x20;
    TPixelGraphic image;
    EXPECT_THROW(read(image, t.bytes()), EPGTGAFileFormatReader);
    ASSERT_EQ(image.GetHeight(), 3);
    EXPECT_EQ(image.GetPixelIndex(1, 0), 5u);
    EXPECT_EQ(image.GetPixelIndex(0, 1), 0u);
}

TEST_F(TargaCodec, ProgressGoesRowByRowAndAnAbortStopsTheRead) {
    TPixelGraphic image;
    const ProgressLog log(image, true);
    read(image, grayFile(1, 3, bytesOf({7, 8, 9})).bytes());
    // The log asks to stop at the first report, so only one of the three rows is reported and
    // read.
    EXPECT_EQ(log.positions, std::vector<int>{0});
    EXPECT_EQ(log.totals, std::vector<int>{3});
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    EXPECT_TRUE(log.allFrom(&reader));
    // The first file row is the bottom row.
    EXPECT_EQ(image.GetPixelIndex(0, 2), 7u);
    // The second row from the bottom was never read and stays 0.
    EXPECT_EQ(image.GetPixelIndex(0, 1), 0u);
}

TEST_F(TargaCodec, InformationComesFromTheHeader) {
    struct Case {
        int type, depth;
        const char* format;
        const char* extra;
        const char* colors;
    };
    const Case cases[] = {
        {1, 8, "Uncompressed", "Color-mapped", "256"},
        {2, 16, "Uncompressed", "True-color", "65536"},
        {3, 8, "Uncompressed", "\"Black-and-white\"", "256"},
        {9, 8, "Run-length encoded", "Color-mapped", "256"},
        {10, 24, "Run-length encoded", "True-color", "16.7M"},
        {10, 32, "Run-length encoded", "True-color", "16.7M ?"},
        {11, 8, "Run-length encoded", "\"Black-and-white\"", "256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Tga t;
        t.imageType = c.type;
        t.depth = c.depth;
        t.width = 40;
        t.height = 30;
        QBuffer buffer;
        buffer.setData(t.bytes());
        buffer.open(QIODevice::ReadOnly);
        TGraphicInfo info;
        // Index 0 of a stream identified by the extension "tga".
        ASSERT_TRUE(GetGraphicInfoFromStream(buffer, "tga", 0, info));
        EXPECT_EQ(info.description, "Truevision Targa");
        EXPECT_EQ(info.formatText, c.format);
        EXPECT_EQ(info.extraText, c.extra);
        EXPECT_EQ(info.colorsText, c.colors);
        EXPECT_EQ(info.bitCount, c.depth);
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 30);
        EXPECT_EQ(info.imageCount, 1);
    }
    // What the header alone shows unreadable is refused as reading refuses it.
    struct Refusal {
        std::function<void(Tga&)> change;
        int index;
        const char* message;
    };
    const Refusal refusals[] = {
        {[](Tga& t) { t.imageType = 0; }, 0, "TGA: Invalid value for ImageType"},
        {[](Tga& t) { t.imageType = 32; }, 0, "TGA: Invalid value for ImageType"},
        {[](Tga&) {}, 1, "TGA: Invalid value for Index"},
        {[](Tga& t) { t.depth = 15; }, 0, "TGA: Not supported subformat"},
        {[](Tga& t) { t.depth = 8, t.colorMapType = 1, t.mapLength = 1, t.mapEntrySize = 8; }, 0,
         "TGA: Not supported subformat"},
        {[](Tga& t) { t.width = t.height = 0xFFFF; }, 0,
         "other: Image too large: 65535 x 65535 pixels is above the limit of 268435456 pixels"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.message);
        Tga t;
        r.change(t);
        EXPECT_EQ(infoFailure(t.bytes(), r.index), r.message);
    }
}

TEST_F(TargaCodec, FoundOnlyByItsExtension) {
    const QByteArray file = grayFile(1, 1, bytesOf({5})).bytes();
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    TPixelGraphic image;
    // A Targa file has no signature, so detection from the content alone throws.
    EXPECT_THROW(image.LoadFromStream(buffer), EPGUnknownFileFormat);
    buffer.seek(0);
    // The upper-case extension is still recognised.
    image.LoadFromStreamByExtension(buffer, ".TGA");
    EXPECT_EQ(image.GetPixelColor(0, 0), rgb(5, 5, 5));
}

// --- Writing ---

TEST_F(TargaCodec, WritesAColourMapThenBottomUpRows) {
    TPixelGraphic image;
    image.SetSize(3, 2, bc8);
    image.SetPaletteCount(16);
    for (int i = 0; i < 16; ++i)
        image.SetPaletteColor(i, rgb(i, 2 * i, 3 * i));
    for (int x = 0; x < 3; ++x) {
        image.SetPixelIndex(x, 0, static_cast<std::uint32_t>(x));
        image.SetPixelIndex(x, 1, static_cast<std::uint32_t>(10 + x));
    }
    const QByteArray file = write(image);
    // The 18-byte header, 16 entries of 3 bytes each, and 3 × 2 one-byte indices.
    ASSERT_EQ(file.size(), 18 + 16 * 3 + 3 * 2);
    // Id length 0, map type 1, image type 1, first entry 0, length 16, entry size 24, origin zero,
    // width 3, height 2, depth 8, descriptor 0 (bottom row first).
    EXPECT_EQ(file.left(18), bytesOf({0, 1, 1, 0, 0, 16, 0, 24, 0, 0, 0, 0, 3, 0, 2, 0, 8, 0}));
    // Entry 5 starts 15 bytes into the map; rgb(5, 10, 15) is stored as blue, green, red.
    EXPECT_EQ(file.mid(18 + 3 * 5, 3), bytesOf({15, 10, 5}));
    // Row 1 (10, 11, 12) is written before row 0 (0, 1, 2) because rows go bottom up.
    EXPECT_EQ(file.right(6), bytesOf({10, 11, 12, 0, 1, 2}));

    TPixelGraphic color;
    color.SetSize(1, 2, bc24);
    color.SetPixelColor(0, 0, rgb(1, 2, 3));
    color.SetPixelColor(0, 1, rgb(4, 5, 6));
    // A 1 × 2 true-colour image of type 2: the bottom pixel rgb(4, 5, 6) comes first, as 6, 5, 4.
    EXPECT_EQ(write(color),
              bytesOf({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 24, 0, 6, 5, 4, 3, 2, 1}));
}

TEST_F(TargaCodec, WriterTakesAnyDepthAndRefusesSizesItsHeaderCannotHold) {
    TPixelGraphic bits;
    bits.SetSize(3, 1, bc1);
    bits.SetPaletteIdent(pBlackWhite);
    bits.SetPixelIndex(1, 0, 1);
    const QByteArray file = write(bits);
    // A 1-bit image is written with one byte per index, so the pixel indices 0, 1, 0 appear as
    // whole bytes.
    EXPECT_EQ(file.right(3), bytesOf({0, 1, 0}));
    TPixelGraphic back;
    read(back, file);
    EXPECT_EQ(colorsOf(back), colorsOf(bits));

    TPixelGraphic wide;
    // A width of 0x10000 does not fit the header's 16-bit width field, so the writer throws before
    // writing any bytes.
    wide.SetSize(0x10000, 1, bc24);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    EXPECT_THROW(TTGAFileFormatWriter().WriteToStream(out, wide), EPixelGraphic);
    EXPECT_TRUE(bytes.isEmpty());
}

TEST_F(TargaCodec, WriterReportsEveryRowWithTheGraphicAsSender) {
    TPixelGraphic image;
    image.SetSize(3, 4, bc24);
    const ProgressLog log(image, true); // the writer carries on
    // The header plus 3 × 4 pixels of 3 bytes each. The writer reports all four rows, ignores the
    // log's request to stop, and names the image as sender.
    EXPECT_EQ(write(image).size(), 18 + 3 * 4 * 3);
    EXPECT_EQ(log.positions, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(log.totals, (std::vector<int>{4, 4, 4, 4}));
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    EXPECT_TRUE(log.allFrom(&image));
}

} // namespace
} // namespace imaging
