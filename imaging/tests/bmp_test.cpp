/*
 * Tests the BMP codec by assembling BMP files byte by byte in memory, loading them through a
 * read-only buffer with the reader chosen by the extension "bmp", and checking the decoded pixels,
 * palette indices, error messages, progress callbacks and the information query. The Bmp builder
 * writes whatever field values it is given, including invalid ones, so the same path serves both
 * well-formed and hostile inputs. The writing tests save images at 1, 4, 8 and 24 bits and read
 * them back, then cross-check both directions against netpbm and Pillow, run as child processes
 * whose output is parsed into top-row-first colour lists. The fixture resets the global codec
 * options before and after each test because one test changes the 16-bit scaling option.
 */
#include "imaging/bmp.h"
#include "imaging/registry.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace imaging {
namespace {

// --- Building files ---

void le16(QByteArray& b, std::uint32_t v) {
    // Writes only the low 16 bits, low byte first, so 0x1234 appends 0x34 then 0x12; wider values
    // passed in are truncated.
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}
void le32(QByteArray& b, std::uint32_t v) {
    // Low half first, so 0x11223344 becomes 44 33 22 11, the little-endian order every BMP field
    // uses.
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

// Describes one BMP file; the defaults give a 40-byte info header, one plane, 24 bits and no
// compression, and every field is written as given, so a test can set an impossible value and get
// exactly that value into the file.
struct Bmp {
    int headerSize = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::int64_t sizeImage = -1; // -1: the length of pixels
    std::uint32_t clrUsed = 0;
    std::vector<std::uint32_t> masks = {};
    std::vector<ColorRef> palette = {};
    QByteArray pixels = {};

    // Builds the header, masks and colour table first, because the 14-byte file header in front of
    // them needs their combined length for both the file size and the pixel offset.
    QByteArray bytes() const {
        QByteArray dib;
        // The 12-byte core header stores width and height as 16-bit fields and has no compression,
        // size or colour-count fields, so only the low 16 bits of width and height reach the file.
        if (headerSize == 12) {
            le32(dib, 12);
            le16(dib, static_cast<std::uint32_t>(width));
            le16(dib, static_cast<std::uint32_t>(height));
            le16(dib, planes);
            le16(dib, bits);
        } else {
            le32(dib, static_cast<std::uint32_t>(headerSize));
            le32(dib, static_cast<std::uint32_t>(width));
            le32(dib, static_cast<std::uint32_t>(height));
            le16(dib, planes);
            le16(dib, bits);
            le32(dib, compression);
            // sizeImage is 64 bits wide so that -1 can mean "use the pixel length" while a value
            // such as 0xFFFFFFF0 still fits.
            le32(dib, static_cast<std::uint32_t>(sizeImage < 0 ? pixels.size() : sizeImage));
            // Horizontal and vertical resolution, both zero.
            le32(dib, 0);
            le32(dib, 0);
            // A table shorter than the depth's says how long it is.
            le32(dib, clrUsed != 0 || palette.empty() ? clrUsed
                                                      : static_cast<std::uint32_t>(palette.size()));
            // Important-colour count, always zero here.
            le32(dib, 0);
            // Pads with zeros up to the declared header size, so sizes such as 56, 64, 108 or 124
            // get a longer header whose extra fields read as zero; sizes below 40 are not
            // shortened.
            while (dib.size() < headerSize)
                dib.append('\0');
        }
        // Masks follow the header directly, where a 40-byte header with compression 3 expects
        // them.
        for (std::uint32_t m : masks)
            le32(dib, m);
        // Each entry is written blue, green, red, plus a fourth zero byte except after the core
        // header, whose table uses three bytes per entry.
        for (ColorRef c : palette) {
            dib.append(static_cast<char>(blueOf(c)));
            dib.append(static_cast<char>(greenOf(c)));
            dib.append(static_cast<char>(redOf(c)));
            if (headerSize != 12)
                dib.append('\0');
        }
        // For a 2x2 24-bit file with 16 pixel bytes and no table, this writes a total size of 14 +
        // 40 + 16 = 70 and a pixel offset of 54; the two reserved 16-bit fields go out together as
        // one zero 32-bit value.
        QByteArray file("BM");
        le32(file, static_cast<std::uint32_t>(14 + dib.size() + pixels.size()));
        le32(file, 0);
        le32(file, static_cast<std::uint32_t>(14 + dib.size()));
        return file + dib + pixels;
    }
};

// Each int is truncated to a char, so values up to 255 give one raw byte each.
QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

// Red rises evenly from 0 to 255 while green and blue change with the index, so every entry is
// distinct; n must be at least 2 because n - 1 is the divisor. For n = 4 the red values are 0, 85,
// 170 and 255.
std::vector<ColorRef> grayRamp(int n) {
    std::vector<ColorRef> p;
    for (int i = 0; i < n; ++i)
        p.push_back(rgb(i * 255 / (n - 1), 10 + i, 200 - i));
    return p;
}

// Pixels top row first.
std::vector<ColorRef> pixelsOf(const TPixelGraphic& image) {
    // Reads colours through GetPixelColor, so indexed images are compared by their palette colours
    // rather than by their indices.
    std::vector<ColorRef> out;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            out.push_back(image.GetPixelColor(x, y));
    return out;
}

// Each test gets a fresh temporary directory, used only by the tests that hand files to external
// tools.
class BmpCodec : public testing::Test {
protected:
    void SetUp() override {
        // Initialises the graphics library, then resets the global options so a value changed by
        // an earlier test cannot alter this one.
        PGraphicInit();
        PGResetOptions();
        ASSERT_TRUE(dir.isValid());
    }
    // Resets the options again so a test that changes PGBMPScale16BitMasks leaves nothing behind.
    void TearDown() override { PGResetOptions(); }

    // Copies the bytes because QBuffer needs a non-const array; any exception from the reader
    // passes through to the test.
    static void load(TPixelGraphic& image, const QByteArray& bytes) {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        image.LoadFromStreamByExtension(buffer, "bmp");
    }
    // A failed open is recorded but not fatal, and the returned path is still used; the QFile
    // closes at the end of scope, so the external tools see the complete file.
    std::string write(const char* name, const QByteArray& bytes) const {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path.toStdString();
    }

    QTemporaryDir dir;
};

// --- Decoding ---

TEST_F(BmpCodec, BitFieldsOf16BitsScaleAsTheOptionSays) {
    // 5:5:5 pixels: red 31, green 1, blue 0; then red 0, green 31, blue 16.
    Bmp b{.width = 2, .height = 1, .bits = 16};
    // First pixel: red 31, green 1, blue 0 in the 5:5:5 layout that 16 bits use without masks.
    le16(b.pixels, (31 << 10) | (1 << 5) | 0);
    le16(b.pixels, (0 << 10) | (31 << 5) | 16);
    TPixelGraphic image;
    load(image, b.bytes());
    // With the default option, the full value 31 reaches 255; this test asserts 1 becomes 16 and
    // 16 becomes 136.
    EXPECT_EQ(pixelsOf(image), (std::vector<ColorRef>{rgb(255, 16, 0), rgb(0, 255, 136)}));
    // Option 0 turns scaling off, so each 5-bit value is shifted left three bits: 31 becomes 248,
    // 1 becomes 8 and 16 becomes 128.
    PGBMPScale16BitMasks = 0;
    load(image, b.bytes());
    EXPECT_EQ(pixelsOf(image), (std::vector<ColorRef>{rgb(248, 8, 0), rgb(0, 248, 128)}));
}

TEST_F(BmpCodec, BitFieldMasksSayWhereEachComponentIs) {
    struct Case {
        std::uint16_t bits;
        std::vector<std::uint32_t> masks;
        std::uint32_t pixel;
        ColorRef expected;
    };
    // In the 10-bit case, red 0x200 keeps its top eight bits 0x80, green 0x3FF gives 0xFF and blue
    // 0x004 gives 0x01.
    const Case cases[] = {
        // Red in the low byte: red and blue change places.
        {32, {0xFF, 0xFF00, 0xFF0000}, 0x00332211, rgb(0x11, 0x22, 0x33)},
        {32, {0xFF0000, 0xFF00, 0xFF}, 0x00332211, rgb(0x33, 0x22, 0x11)},
        // A zero mask reads as 0.
        {32, {0, 0xFF00, 0xFF}, 0xFFFFFFFF, rgb(0, 0xFF, 0xFF)},
        // A 10-bit field keeps its high bits.
        {32,
         {0x3FF00000, 0xFFC00, 0x3FF},
         (0x200u << 20) | (0x3FFu << 10) | 0x004u,
         rgb(0x80, 0xFF, 0x01)},
        // 5:6:5, scaled.
        {16, {0xF800, 0x7E0, 0x1F}, (31u << 11) | (1u << 5) | 0u, rgb(255, 8, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pixel);
        // Compression 3 means bit fields: the three masks follow the header and say where red,
        // green and blue sit in each pixel.
        Bmp b{.width = 1, .height = 1, .bits = c.bits, .compression = 3};
        b.masks = c.masks;
        // A 16-bit pixel fills only two bytes, so a zero pad brings the one-pixel row up to the
        // four-byte row boundary.
        if (c.bits == 16) {
            le16(b.pixels, c.pixel);
            le16(b.pixels, 0);
        } else {
            le32(b.pixels, c.pixel);
        }
        TPixelGraphic image;
        load(image, b.bytes());
        // Bit-field files at both 16 and 32 bits decode to a 24-bit image.
        EXPECT_EQ(image.GetBitCount(), bc24);
        EXPECT_EQ(image.GetPixelColor(0, 0), c.expected);
    }
}

TEST_F(BmpCodec, TopDownFilesLoadUpright) {
    // A negative height marks a top-down file, whose first stored row is the top row.
    Bmp b{.width = 1, .height = -3, .bits = 24};
    // Each one-pixel 24-bit row is three bytes plus one pad byte, which gives four bytes per row.
    b.pixels = bytesOf({1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0});
    TPixelGraphic image;
    load(image, b.bytes());
    EXPECT_EQ(pixelsOf(image), (std::vector<ColorRef>{rgb(1, 1, 1), rgb(2, 2, 2), rgb(3, 3, 3)}));

    Bmp p{.width = 2, .height = -2, .bits = 8, .palette = grayRamp(4)};
    // Two index bytes and two pad bytes per row; index 1 at the top right shows that the first
    // stored row became row 0.
    p.pixels = bytesOf({0, 1, 0, 0, 2, 3, 0, 0});
    load(image, p.bytes());
    EXPECT_EQ(image.GetPixelIndex(1, 0), 1u);
    EXPECT_EQ(image.GetPixelIndex(0, 1), 2u);

    Bmp f{.width = 1, .height = -2, .bits = 32};
    // 32-bit pixels are stored blue, green, red, unused, so 9, 8, 7 reads as rgb(7, 8, 9).
    f.pixels = bytesOf({9, 8, 7, 0, 1, 2, 3, 0});
    load(image, f.bytes());
    EXPECT_EQ(pixelsOf(image), (std::vector<ColorRef>{rgb(7, 8, 9), rgb(3, 2, 1)}));
}

TEST_F(BmpCodec, RunLengthStreamsDecodeRunsDeltasAndAbsoluteRuns) {
    struct Case {
        const char* name;
        std::uint16_t bits;
        int width, height;
        QByteArray stream;
        std::vector<std::uint32_t> indices; // top row first
    };
    // Codes as in the first case: 3,5 is three pixels of index 5; 1,6 is one pixel of 6; 0,0 ends
    // the line; 0,3 starts an absolute run of three bytes 1,2,3 plus one pad byte to keep pairs
    // aligned; 0,1 ends the bitmap. The bottom row is written first, so it reads 5,5,5,6 and is
    // listed last. In the delta case, 0,2,1,2 moves one right and two rows up, which puts the 8 at
    // the top row, x = 2.
    const Case cases[] = {
        {"rle8 runs and end of line",
         8,
         4,
         2,
         bytesOf({3, 5, 1, 6, 0, 0, 0, 3, 1, 2, 3, 0, 1, 4, 0, 1}),
         {1, 2, 3, 4, 5, 5, 5, 6}},
        {"rle8 run past the row is cut", 8, 2, 1, bytesOf({5, 7, 0, 1}), {7, 7}},
        {"rle8 delta",
         8,
         3,
         3,
         bytesOf({1, 9, 0, 2, 1, 2, 1, 8, 0, 1}),
         {0, 0, 8, 0, 0, 0, 9, 0, 0}},
        {"rle8 delta at the very end stops", 8, 2, 1, bytesOf({2, 4, 0, 2, 1}), {4, 4}},
        {"rle8 absolute run past the data", 8, 4, 1, bytesOf({0, 4, 1, 2}), {1, 2, 0, 0}},
        {"rle8 delta out of the image", 8, 2, 1, bytesOf({0, 2, 200, 200, 3, 3, 0, 1}), {0, 0}},
        {"rle4 alternating nibbles", 4, 5, 1, bytesOf({5, 0x12, 0, 1}), {1, 2, 1, 2, 1}},
        {"rle4 odd absolute run",
         4,
         4,
         1,
         bytesOf({0, 3, 0xAB, 0xC0, 1, 0x0F, 0, 1}),
         {0xA, 0xB, 0xC, 0}},
        {"rle4 run past the row", 4, 3, 1, bytesOf({9, 0x34, 0, 1}), {3, 4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compression 1 is RLE8 and 2 is RLE4; a 16-entry table covers every index these streams
        // use.
        Bmp b{.width = c.width,
              .height = c.height,
              .bits = c.bits,
              .compression = c.bits == 8 ? 1u : 2u,
              .palette = grayRamp(16)};
        b.pixels = c.stream;
        TPixelGraphic image;
        load(image, b.bytes());
        std::vector<std::uint32_t> got;
        // Collects palette indices rather than colours, top row first, in the same order as the
        // expected lists.
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
                got.push_back(image.GetPixelIndex(x, y));
        EXPECT_EQ(got, c.indices);
    }
}

TEST_F(BmpCodec, HostileHeadersRaiseTheCodecError) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::string message; // empty: any EPixelGraphic
    };
    // The base is a valid 2x2 24-bit file (rows of six bytes padded to eight, 16 bytes in all), so
    // each case differs from a loadable file only in what its lambda changes.
    auto with = [](auto change) {
        Bmp b{.width = 2, .height = 2, .bits = 24};
        b.pixels = QByteArray(16, '\0');
        change(b);
        return b.bytes();
    };
    const Case cases[] = {
        {"planes", with([](Bmp& b) { b.planes = 2; }), "BMP: BitmapInfoHeader.biPlanes invalid"},
        {"bits", with([](Bmp& b) { b.bits = 7; }), "BMP: BitmapInfoHeader.biBitCount invalid"},
        {"rle4 top-down", with([](Bmp& b) {
             // RLE4 combined with a negative height is refused as a compression error.
             b.bits = 4;
             b.compression = 2;
             b.height = -2;
             b.palette = grayRamp(16);
         }),
         "BMP: BitmapInfoHeader.biCompression invalid"},
        {"rle8 with 4 bits", with([](Bmp& b) {
             // Compression 1 with a 4-bit depth is refused: RLE8 is accepted only at 8 bits.
             b.bits = 4;
             b.compression = 1;
         }),
         "BMP: BitmapInfoHeader.biCompression invalid"},
        {"bit fields with 24 bits", with([](Bmp& b) { b.compression = 3; }),
         "BMP: BitmapInfoHeader.biCompression invalid"},
        {"unknown compression", with([](Bmp& b) { b.compression = 4; }),
         "BMP: BitmapInfoHeader.biCompression invalid"},
        {"header size", with([](Bmp& b) { b.headerSize = 64; }),
         "BMP: Invalid size of BitmapInfoHeader/BitmapCoreHeader"},
        {"core planes", with([](Bmp& b) {
             // The core header has its own messages for planes and depth.
             b.headerSize = 12;
             b.planes = 0;
         }),
         "BMP: BitmapCoreHeader.bcPlanes invalid"},
        {"core bits", with([](Bmp& b) {
             b.headerSize = 12;
             b.bits = 16;
         }),
         "BMP: BitmapCoreHeader.bcBitCount invalid"},
        {"truncated header", with([](Bmp&) {}).left(30), "BMP: Unexpected end of file"},
        {"no header size", QByteArray("BM\0\0\0\0\0\0\0\0\0\0\0\0\x28", 15),
         "BMP: Unexpected end of file"},
        {"lowest height", with([](Bmp& b) { b.height = INT_MIN; }),
         "BMP: BitmapInfoHeader.biHeight invalid"},
        {"negative width", with([](Bmp& b) { b.width = -5; }),
         "BMP: BitmapInfoHeader.biWidth invalid"},
        {"huge", with([](Bmp& b) {
             // The expected message is empty, so any EPixelGraphic counts as a pass.
             b.width = 0x7FFFFFFF;
             b.height = 0x7FFFFFFF;
         }),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic image;
        int begins = 0, ends = 0;
        // Counts the begin and end callbacks so the check below can see they stay balanced when
        // the reader throws.
        image.OnProgressBegin = [&](void*) { ++begins; };
        image.OnProgressEnd = [&](void*) { ++ends; };
        try {
            load(image, c.bytes);
            // Reaching this line means a hostile file was accepted.
            ADD_FAILURE() << "loaded";
        } catch (const EPixelGraphic& e) {
            if (!c.message.empty()) {
                EXPECT_EQ(e.what(), c.message);
            }
        }
        // Progress always ends as it began, also on failure.
        EXPECT_EQ(begins, ends);
        // After a failed load the image's update count is back to zero.
        EXPECT_EQ(image.GetUpdateCount(), 0);
    }
}

// What many current tools write: both the reader and the information query say so.
TEST_F(BmpCodec, LaterHeaderVersionsAreRefusedByName) {
    // 108 and 124 are named as header versions V4 and V5, while 56 falls under the general size
    // message.
    const struct {
        int headerSize;
        std::string message;
    } cases[] = {
        {108, "BMP: Header version V4 not supported"},
        {124, "BMP: Header version V5 not supported"},
        {56, "BMP: Invalid size of BitmapInfoHeader/BitmapCoreHeader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headerSize);
        Bmp b{.headerSize = c.headerSize, .width = 2, .height = 2, .bits = 24};
        b.pixels = QByteArray(16, '\0');
        QByteArray bytes = b.bytes();
        TPixelGraphic image;
        try {
            load(image, bytes);
            ADD_FAILURE() << "loaded";
        } catch (const EPGBMPFileFormatReader& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // A fresh buffer starts from the beginning, so the information query sees the same bytes
        // the reader rejected.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        TGraphicInfo info;
        try {
            // Calls the reader class directly, without going through the registry.
            TBMPFileFormatReader().GetInfo(buffer, 0, info);
            ADD_FAILURE() << "described";
        } catch (const EPGBMPFileFormatReader& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST_F(BmpCodec, OddColourTablesAndShortFilesStillLoad) {
    // 300 colours for 8 bits: 256 kept, the rest skipped so the pixels stay in place.
    Bmp many{.width = 1, .height = 1, .bits = 8, .clrUsed = 300};
    many.palette = std::vector<ColorRef>(300, rgb(1, 1, 1));
    // Entry 255 is the last one kept, and the pixel below selects it.
    many.palette[255] = rgb(250, 0, 0);
    many.pixels = bytesOf({255, 0, 0, 0});
    TPixelGraphic image;
    load(image, many.bytes());
    EXPECT_EQ(image.GetPaletteCount(), 256);
    EXPECT_EQ(image.GetPixelColor(0, 0), rgb(250, 0, 0));

    // A colour count far past the file: the table is what there is, the pixels zero.
    Bmp huge{.width = 2, .height = 2, .bits = 8, .clrUsed = 0xFFFFFFFF, .palette = grayRamp(3)};
    // The file has no pixel bytes, so after the three-entry table the pixels read as zero.
    load(image, huge.bytes());
    EXPECT_EQ(image.GetPaletteCount(), 256);
    EXPECT_EQ(image.GetPixelIndex(1, 1), 0u);

    // A few colours for 8 bits.
    Bmp few{
        .width = 2, .height = 1, .bits = 8, .clrUsed = 2, .palette = {rgb(9, 9, 9), rgb(7, 0, 0)}};
    // Pixel bytes 1 and 0 select the second and then the first of the two entries.
    few.pixels = bytesOf({1, 0, 0, 0});
    load(image, few.bytes());
    EXPECT_EQ(image.GetPaletteCount(), 2);
    EXPECT_EQ(pixelsOf(image), (std::vector<ColorRef>{rgb(7, 0, 0), rgb(9, 9, 9)}));

    // Missing pixels stay zero, also in a run-length file with a size far past its data.
    Bmp shortFile{.width = 3, .height = 2, .bits = 24};
    // A 3x2 24-bit image needs 24 bytes; these three fill only the first pixel of the bottom row
    // (row 1 counted from the top) as blue 1, green 2, red 3.
    shortFile.pixels = bytesOf({1, 2, 3});
    load(image, shortFile.bytes());
    EXPECT_EQ(image.GetPixelColor(0, 1), rgb(3, 2, 1));
    EXPECT_EQ(image.GetPixelColor(0, 0), rgb(0, 0, 0));
    Bmp rle{.width = 2,
            .height = 2,
            .bits = 8,
            .compression = 1,
            .sizeImage = 0xFFFFFFF0,
            .palette = grayRamp(4)};
    // A run of two pixels of index 3 on the bottom row, then the data ends with no end-of-line or
    // end-of-bitmap code.
    rle.pixels = bytesOf({2, 3});
    load(image, rle.bytes());
    EXPECT_EQ(image.GetPixelIndex(0, 1), 3u);

    // OS/2 core header with its three-byte colour table.
    Bmp core{.headerSize = 12,
             .width = 2,
             .height = 1,
             .bits = 1,
             .palette = {rgb(0, 0, 255), rgb(0, 255, 0)}};
    // 0x40 holds the bits 0 then 1 from the most significant end, so the first pixel takes the
    // blue entry and the second the green one.
    core.pixels = bytesOf({0x40, 0, 0, 0});
    load(image, core.bytes());
    EXPECT_EQ(pixelsOf(image), (std::vector<ColorRef>{rgb(0, 0, 255), rgb(0, 255, 0)}));
}

TEST_F(BmpCodec, OnlyTheFirstImageExists) {
    // One pixel plus padding makes a complete, valid file.
    Bmp b{.width = 1, .height = 1, .bits = 24, .pixels = QByteArray(4, '\0')};
    QByteArray bytes = b.bytes();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TPixelGraphic image;
    try {
        // Asks for image 1; a BMP holds only image 0.
        image.ReadImage(buffer, "bmp", 1);
        FAIL();
    } catch (const EPGBMPFileFormatReader& e) {
        EXPECT_STREQ(e.what(), "BMP: Index invalid");
    }
}

TEST_F(BmpCodec, ProgressReportsRowsOrTenthsAndAbortStops) {
    // 16 bits: a report after each row.
    Bmp rows{.width = 1, .height = 4, .bits = 16, .pixels = QByteArray(16, '\x7F')};
    TPixelGraphic image;
    std::vector<std::pair<int, int>> reports;
    image.OnProgress = [&](void* sender, int position, bool& abort, int total) {
        EXPECT_EQ(sender, &image);
        reports.emplace_back(position, total);
        // Aborts at the report (1, 4); the expected reports show no further call after it.
        abort = position == 1 && total == 4;
    };
    load(image, rows.bytes());
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{0, 4}, {1, 4}}));
    // Rows are stored bottom first, so the two rows decoded before the abort are the lower two,
    // and the rows above stay black.
    EXPECT_NE(image.GetPixelColor(0, 2), rgb(0, 0, 0));
    EXPECT_EQ(image.GetPixelColor(0, 1), rgb(0, 0, 0));

    // A pixel block of 101 bytes and more: ten pieces.
    Bmp big{.width = 10, .height = 10, .bits = 24, .pixels = QByteArray(320, '\x01')};
    reports.clear();
    load(image, big.bytes());
    ASSERT_EQ(reports.size(), 10u);
    EXPECT_EQ(reports.front(), std::make_pair(1, 10));
    EXPECT_EQ(reports.back(), std::make_pair(10, 10));
}

TEST_F(BmpCodec, InformationQueryNamesTheVariant) {
    struct Case {
        Bmp bmp;
        std::string format, colors;
        int bits;
        std::int64_t height;
    };
    // A top-down file keeps its negative height in the query, and the bit-field case is named just
    // "Windows".
    const Case cases[] = {
        {Bmp{.width = 3, .height = 2, .bits = 24}, "Windows, RGB", "16.7M", 24, 2},
        {Bmp{.width = 3, .height = -2, .bits = 8, .palette = grayRamp(2)}, "Windows, RGB, Top-Down",
         "256", 8, -2},
        {Bmp{.width = 3, .height = 2, .bits = 8, .compression = 1}, "Windows, RLE8", "256", 8, 2},
        {Bmp{.width = 3, .height = 2, .bits = 4, .compression = 2}, "Windows, RLE4", "16", 4, 2},
        {Bmp{.width = 3, .height = 2, .bits = 16, .compression = 3, .masks = {1, 2, 4}}, "Windows",
         "64K", 16, 2},
        {Bmp{.width = 3, .height = 2, .bits = 32}, "Windows, RGB", "16.7M", 32, 2},
        {Bmp{.headerSize = 12, .width = 3, .height = 2, .bits = 1}, "OS/2", "2", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        QByteArray bytes = c.bmp.bytes();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        TGraphicInfo info;
        // Looks up the reader by the extension "bmp" and fills info from the stream's header.
        ASSERT_TRUE(GetGraphicInfoFromStream(buffer, "bmp", 0, info));
        EXPECT_EQ(info.description, "Bitmap");
        EXPECT_EQ(info.formatText, c.format);
        EXPECT_EQ(info.colorsText, c.colors);
        EXPECT_EQ(info.bitCount, c.bits);
        EXPECT_EQ(info.width, 3);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.imageCount, 1);
    }
}

// --- Writing ---

void fillPattern(TPixelGraphic& image) {
    // Zero colours selects the true-colour path; indexed images get index (x * 7 + y * 3) modulo
    // the table size, so at 1 bit pixel (2, 1) gets 17 mod 2 = 1.
    const int colors = image.GetBitCount() == bc24 ? 0 : image.GetColorTableSize();
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            if (colors)
                image.SetPixelIndex(x, y, static_cast<std::uint32_t>((x * 7 + y * 3) % colors));
            else
                image.SetPixelColor(x, y, rgb(x * 19, y * 37, (x * y) & 0xFF));
        }
}

void makeWritten(TPixelGraphic& image, TPGBitCount bc, int width, int height) {
    image.SetSize(width, height, bc);
    // Gives each indexed depth a full table: two colours, the 16-entry system palette, or a
    // 256-entry ramp.
    if (bc == bc1) {
        image.SetPaletteCount(2);
        image.SetPaletteColor(0, rgb(250, 20, 0));
        image.SetPaletteColor(1, rgb(0, 20, 250));
    } else if (bc == bc4) {
        image.SetPaletteIdent(pSys16);
    } else if (bc == bc8) {
        image.SetPaletteCount(256);
        for (int i = 0; i < 256; ++i)
            image.SetPaletteColor(i, rgb(i, (i * 7) & 0xFF, 255 - i));
    }
    fillPattern(image);
}

TEST_F(BmpCodec, WrittenFilesReadBackWithDepthPaletteAndPixels) {
    for (TPGBitCount bc : {bc1, bc4, bc8, bc24}) {
        SCOPED_TRACE(bitsOf(bc));
        TPixelGraphic image;
        makeWritten(image, bc, 13, 5);
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        // Saves through the writer the registry picks for "bmp".
        image.SaveToStreamByExtension(out, "bmp");
        const int palette = image.GetPaletteCount();
        // 54 is the 14-byte file header plus the 40-byte info header, and each table entry takes
        // four bytes.
        ASSERT_EQ(bytes.size(), 54 + 4 * palette + image.GetImageSize());
        // Bytes 10 and 11 are the low half of the pixel offset, which must point just past the
        // table.
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[10]) | static_cast<std::uint8_t>(bytes[11]) << 8,
                  54 + 4 * palette);
        TPixelGraphic back;
        load(back, bytes);
        EXPECT_EQ(back.GetBitCount(), bc);
        EXPECT_EQ(
            std::vector<ColorRef>(back.GetPaletteColors().begin(), back.GetPaletteColors().end()),
            std::vector<ColorRef>(image.GetPaletteColors().begin(),
                                  image.GetPaletteColors().end()));
        EXPECT_EQ(pixelsOf(back), pixelsOf(image));
    }
}

TEST_F(BmpCodec, PalettedImageWithoutPaletteIsWrittenWithBlackEntries) {
    TPixelGraphic image;
    image.SetSize(3, 1, bc4);
    // A 4-bit image with an empty table; the writer still writes 16 entries.
    image.SetPaletteCount(0);
    image.SetPixelIndex(1, 0, 5);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    PGBMPWriter().WriteToStream(out, image);
    // Three 4-bit pixels take two bytes, padded to four, after the header and 16 four-byte
    // entries.
    EXPECT_EQ(bytes.size(), 54 + 16 * 4 + 4);
    TPixelGraphic back;
    load(back, bytes);
    EXPECT_EQ(back.GetPaletteCount(), 16);
    EXPECT_EQ(back.GetPixelIndex(1, 0), 5u);
    // The index survives, and the colour read back is black.
    EXPECT_EQ(back.GetPixelColor(1, 0), rgb(0, 0, 0));
}

// --- Against netpbm and Pillow ---

std::string tool(const char* name, const char* package) {
    // A missing tool is recorded as a failure and an empty path is returned, so the caller can
    // stop with ASSERT_FALSE.
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        ADD_FAILURE() << name << " not found: install the Debian package " << package;
    return found.toStdString();
}

QByteArray run(const std::string& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(QString::fromStdString(program), args);
    // Feeds input on standard input and closes it so the tool sees end of input.
    p.write(input);
    p.closeWriteChannel();
    // A timeout, crash or non-zero exit is recorded, and an empty result goes back to the caller.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program << " " << args.join(' ').toStdString()
                      << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

// Width, height and pixels top row first, the common form for output from both tools.
struct Decoded {
    int width = 0, height = 0;
    std::vector<ColorRef> pixels;
};

// Pillow's view of a file as RGB, top row first.
Decoded pillowDecode(const std::string& file) {
    const std::string python = "/usr/bin/python3";
    if (!QFile::exists(QString::fromStdString(python))) {
        ADD_FAILURE() << "/usr/bin/python3 not found: install python3-pil";
        return {};
    }
    // The script prints "width height" and a newline, then the raw RGB bytes of every pixel.
    const QByteArray out =
        run(python, {"-c",
                     "import sys\n"
                     "from PIL import Image\n"
                     "im = Image.open(sys.argv[1]).convert('RGB')\n"
                     "sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())\n",
                     QString::fromStdString(file)});
    Decoded d;
    // Without a newline there is no size line, so an empty result is returned.
    const int nl = out.indexOf('\n');
    if (nl < 0)
        return d;
    const QList<QByteArray> size = out.left(nl).split(' ');
    d.width = size[0].toInt();
    d.height = size[1].toInt();
    // Reads three bytes per pixel and stops when fewer than three remain.
    for (qsizetype i = nl + 1; i + 2 < out.size(); i += 3)
        d.pixels.push_back(rgb(static_cast<std::uint8_t>(out[i]),
                               static_cast<std::uint8_t>(out[i + 1]),
                               static_cast<std::uint8_t>(out[i + 2])));
    return d;
}

// A binary PBM, PGM or PPM (maxval 255) as colours.
Decoded parsePnm(const QByteArray& data) {
    Decoded d;
    qsizetype p = 0;
    // Skips whitespace and '#' comments, then returns the run of non-space bytes that follows.
    auto token = [&]() {
        while (p < data.size()) {
            if (data[p] == '#')
                while (p < data.size() && data[p] != '\n')
                    ++p;
            else if (std::isspace(static_cast<unsigned char>(data[p])))
                ++p;
            else
                break;
        }
        const qsizetype start = p;
        while (p < data.size() && !std::isspace(static_cast<unsigned char>(data[p])))
            ++p;
        return data.mid(start, p - start);
    };
    const QByteArray magic = token();
    d.width = token().toInt();
    d.height = token().toInt();
    // P4 has no maxval field; P5 and P6 do.
    if (magic != "P4")
        token(); // maxval
    // Skips the single whitespace byte that separates the header from the binary data.
    ++p;
    auto byte = [&](qsizetype i) { return static_cast<std::uint8_t>(data[i]); };
    for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
            if (magic == "P4") {
                // P4 rows are padded to whole bytes, most significant bit first, and a 1 bit means
                // black; a width of 13 gives two bytes per row.
                const qsizetype row = p + y * ((d.width + 7) / 8);
                const bool black = (byte(row + x / 8) >> (7 - x % 8)) & 1;
                d.pixels.push_back(black ? rgb(0, 0, 0) : rgb(255, 255, 255));
            } else if (magic == "P5") {
                const std::uint8_t g = byte(p + static_cast<qsizetype>(y) * d.width + x);
                d.pixels.push_back(rgb(g, g, g));
            } else {
                // Any magic other than P4 and P5 is read as P6, three bytes per pixel with maxval
                // 255.
                const qsizetype at = p + (static_cast<qsizetype>(y) * d.width + x) * 3;
                d.pixels.push_back(rgb(byte(at), byte(at + 1), byte(at + 2)));
            }
        }
    }
    return d;
}

QByteArray makePpm(int width, int height, int colors) {
    QByteArray ppm = QByteArray("P6\n") + QByteArray::number(width) + " " +
                     QByteArray::number(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Cycling the index through colors values limits the image to at most that many
            // distinct colours, so ppmtobmp can write the asked-for depth; with two colours blue
            // is always 0.
            const int i = (x * 5 + y * 3) % colors;
            ppm.append(static_cast<char>(i * 255 / (colors - 1)));
            ppm.append(static_cast<char>((i * 97) & 0xFF));
            ppm.append(static_cast<char>(colors == 2 ? 0 : (255 - i) & 0xFF));
        }
    return ppm;
}

TEST_F(BmpCodec, NetpbmFilesDecodeLikeNetpbm) {
    const std::string ppmtobmp = tool("ppmtobmp", "netpbm");
    const std::string bmptopnm = tool("bmptopnm", "netpbm");
    ASSERT_FALSE(ppmtobmp.empty() || bmptopnm.empty());
    struct Case {
        int bpp, colors;
        const char* header;
        const char* format;
    };
    const Case cases[] = {
        {1, 2, "-windows", "Windows, RGB"},
        {4, 16, "-windows", "Windows, RGB"},
        {8, 200, "-windows", "Windows, RGB"},
        {24, 1000, "-windows", "Windows, RGB"},
        {1, 2, "-os2", "OS/2"},
        {4, 11, "-os2", "OS/2"},
        {8, 256, "-os2", "OS/2"},
        {24, 300, "-os2", "OS/2"},
        {8, 2, "-windows", "Windows, RGB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bits " << c.header);
        const QByteArray ppm = makePpm(13, 7, c.colors);
        // Converts the generated PPM to a BMP with the requested depth and header type.
        const std::string file =
            write("netpbm.bmp", run(ppmtobmp, {"-bpp", QString::number(c.bpp), c.header}, ppm));
        const Decoded expected = parsePnm(run(bmptopnm, {QString::fromStdString(file)}));
        TPixelGraphic image;
        image.LoadFromFile(file);
        EXPECT_EQ(image.GetBitCountNum(), c.bpp);
        EXPECT_EQ(image.GetWidth(), expected.width);
        EXPECT_EQ(image.GetHeight(), expected.height);
        EXPECT_EQ(pixelsOf(image), expected.pixels);
        // Comparing with the source PPM as well shows that the whole conversion loses nothing.
        EXPECT_EQ(pixelsOf(image), parsePnm(ppm).pixels);
        TGraphicInfo info;
        ASSERT_TRUE(GetGraphicInfo(file, 0, info));
        EXPECT_EQ(info.formatText, c.format);
        EXPECT_EQ(info.bitCount, c.bpp);
    }
}

TEST_F(BmpCodec, RunLengthAndBitFieldFilesDecodeLikePillow) {
    struct Case {
        const char* name;
        Bmp bmp;
        int tolerance; // Pillow scales 5- and 6-bit fields by 255/31 and 255/63
    };
    QByteArray rle8, rle4, fields32, fields565, fields555;
    // Rows bottom first: runs, an odd absolute run with its pad byte, end of line, end.
    rle8 = bytesOf(
        {2, 1, 0, 3, 4, 5, 6, 0, 1, 7, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 6, 9, 0, 0, 0, 1});
    rle4 = bytesOf({6, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 0, 2, 0x77, 0, 4, 0x89, 0xAB, 0, 0, 0, 1});
    // Each step adds 0x0A0B0C to the 32-bit value, giving twelve different 24-bit colours.
    for (int i = 0; i < 12; ++i)
        le32(fields32, static_cast<std::uint32_t>(i * 0x0A0B0C + 0x102030));
    // 0x0841 adds 1 to red, 2 to green and 1 to blue in 5:6:5, and 0x20 adds one more to green.
    for (int i = 0; i < 12; ++i)
        le16(fields565, static_cast<std::uint32_t>(i * 0x0841 + i * 0x20));
    // 0x0421 adds 1 to each 5-bit field, and 0x1000 raises the red start to 4.
    for (int i = 0; i < 12; ++i)
        le16(fields555, static_cast<std::uint32_t>(i * 0x0421 + 0x1000));
    const Case cases[] = {
        {"rle8",
         Bmp{.width = 6,
             .height = 3,
             .bits = 8,
             .compression = 1,
             .palette = grayRamp(10),
             .pixels = rle8},
         0},
        {"rle4",
         Bmp{.width = 6,
             .height = 3,
             .bits = 4,
             .compression = 2,
             .palette = grayRamp(16),
             .pixels = rle4},
         0},
        {"bit fields 32",
         Bmp{.width = 4,
             .height = 3,
             .bits = 32,
             .compression = 3,
             .masks = {0xFF0000, 0xFF00, 0xFF},
             .pixels = fields32},
         0},
        {"bit fields 5:6:5",
         Bmp{.width = 4,
             .height = 3,
             .bits = 16,
             .compression = 3,
             .masks = {0xF800, 0x7E0, 0x1F},
             .pixels = fields565},
         8},
        {"16 bits 5:5:5", Bmp{.width = 4, .height = 3, .bits = 16, .pixels = fields555}, 8},
        {"32 bits top-down", Bmp{.width = 4, .height = -3, .bits = 32, .pixels = fields32}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes the same file name, overwriting the previous case's file.
        const std::string file = write("pillow.bmp", c.bmp.bytes());
        const Decoded expected = pillowDecode(file);
        TPixelGraphic image;
        image.LoadFromFile(file);
        ASSERT_EQ(image.GetWidth(), expected.width);
        ASSERT_EQ(image.GetHeight(), expected.height);
        const auto got = pixelsOf(image);
        ASSERT_EQ(got.size(), expected.pixels.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const ColorRef a = got[i], b = expected.pixels[i];
            // Each component may differ by up to the case's tolerance; the 16-bit cases allow 8.
            const bool close = std::abs(redOf(a) - redOf(b)) <= c.tolerance &&
                               std::abs(greenOf(a) - greenOf(b)) <= c.tolerance &&
                               std::abs(blueOf(a) - blueOf(b)) <= c.tolerance;
            EXPECT_TRUE(close) << "pixel " << i << ": ours " << std::hex << a << ", Pillow's " << b;
        }
    }
}

TEST_F(BmpCodec, WrittenFilesReadTheSameInPillowAndNetpbm) {
    const std::string bmptopnm = tool("bmptopnm", "netpbm");
    ASSERT_FALSE(bmptopnm.empty());
    for (TPGBitCount bc : {bc1, bc4, bc8, bc24}) {
        SCOPED_TRACE(bitsOf(bc));
        TPixelGraphic image;
        makeWritten(image, bc, 13, 5);
        // The name ends in ".bmp", which is what chooses the BMP writer for SaveToFile.
        const std::string file = dir.filePath("ours.bmp").toStdString();
        image.SaveToFile(file);
        const Decoded pillow = pillowDecode(file);
        const Decoded netpbm = parsePnm(run(bmptopnm, {QString::fromStdString(file)}));
        // Both tools must see exactly the colours held in the image.
        EXPECT_EQ(pillow.pixels, pixelsOf(image));
        EXPECT_EQ(netpbm.pixels, pixelsOf(image));
    }
}

} // namespace
} // namespace imaging
