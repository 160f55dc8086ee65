/*
 * Tests the TIFF reader and writer and the PackBits row encoder. TiffBuilder assembles files byte
 * by byte from Image descriptions, so reader tests can set, drop or corrupt single directory
 * fields. Other tests make files with pnmtotiff, tiffcp, tiffset and Pillow and check that the
 * reader agrees with tifftopnm or Pillow. Writer output is checked with tiffinfo and tifftopnm and
 * read back. The global PGTIFWrite and PGTIFRead options steer both sides, and the fixture resets
 * them before and after each test, so a test may change them freely.
 */
#include "imaging/tests/codectest.h"
#include "imaging/tiff_read.h"
#include "imaging/tiff_write.h"

#include "platform/scriptedprompts.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace imaging {
namespace {

// --- Building files ---

struct Field {
    std::uint16_t tag;
    std::uint16_t type; // 1 BYTE, 3 SHORT, 4 LONG
    // Each value is written at the type's size. StripOffsets values are shifted by the image's
    // data start before writing.
    std::vector<std::uint32_t> values;
};

// One image: its fields and its strip data. StripOffsets values count from the start of data.
struct Image {
    std::vector<Field> fields;
    QByteArray data;
};

// Lays out the header, then for each image its data, padded to an even size, its directory, the
// link to the next directory and any values too long to fit in their entries.
struct TiffBuilder {
    bool big = false;
    std::vector<Image> images = {};
    // Where the last directory's link points; 0 ends the chain.
    std::int64_t lastLink = 0;
    // Filled in by bytes(): each directory's offset.
    mutable std::vector<std::uint32_t> directories = {};

    // Writes the low n bytes of v in the file's byte order. For example, 42 with n = 2 gives 2A 00
    // when little-endian and 00 2A when big-endian.
    void put(QByteArray& b, std::uint32_t v, int n) const {
        for (int i = 0; i < n; ++i)
            b.append(static_cast<char>(v >> (big ? 8 * (n - 1 - i) : 8 * i)));
    }
    // Overwrites n bytes in place. Link fields are filled in this way once the next directory's
    // offset is known.
    void putAt(QByteArray& b, qsizetype at, std::uint32_t v, int n) const {
        QByteArray tmp;
        put(tmp, v, n);
        b.replace(at, n, tmp);
    }

    QByteArray bytes() const {
        QByteArray b(big ? "MM" : "II");
        put(b, 42, 2);
        // Offset of the first-directory pointer in the header. It is filled in when the first
        // directory is placed.
        qsizetype link = b.size();
        put(b, 0, 4);
        directories.clear();
        for (const Image& image : images) {
            const auto dataStart = static_cast<std::uint32_t>(b.size());
            b.append(image.data);
            // A directory must start on a word boundary.
            if (b.size() % 2)
                b.append('\0');
            const auto dir = static_cast<std::uint32_t>(b.size());
            directories.push_back(dir);
            // The header's pointer, or the previous directory's link, now points at this
            // directory.
            putAt(b, link, dir, 4);
            const qsizetype entries = static_cast<qsizetype>(image.fields.size());
            QByteArray overflow;
            // Long values go after the count, the 12-byte entries and the 4-byte link. For a
            // directory at 8 with 9 entries they begin at 8 + 2 + 108 + 4 = 122.
            const qsizetype overflowAt = dir + 2 + 12 * entries + 4;
            put(b, static_cast<std::uint32_t>(entries), 2);
            for (const Field& f : image.fields) {
                put(b, f.tag, 2);
                put(b, f.type, 2);
                put(b, static_cast<std::uint32_t>(f.values.size()), 4);
                // 1 byte for type 1, 2 for type 3, and 4 for every other type.
                const int size = f.type == 1 ? 1 : f.type == 3 ? 2 : 4;
                QByteArray value;
                for (std::uint32_t v : f.values)
                    put(value, f.tag == 273 ? v + dataStart : v, size);
                // Values of up to four bytes sit in the entry, left-justified and zero-padded.
                // Longer lists get an offset into the overflow area instead.
                if (value.size() <= 4) {
                    b.append(value.leftJustified(4, '\0'));
                } else {
                    put(b, static_cast<std::uint32_t>(overflowAt + overflow.size()), 4);
                    overflow.append(value);
                }
            }
            // Remembers where this directory's link lies, so the next image or lastLink can fill
            // it in.
            link = b.size();
            put(b, 0, 4);
            b.append(overflow);
        }
        // 0 ends the chain. Other values let tests build loops or links past the end of the file.
        putAt(b, link, static_cast<std::uint32_t>(lastLink), 4);
        return b;
    }
};

// A one-strip image of width x height with the given layout.
Image stripImage(std::uint32_t width, std::uint32_t height, std::uint32_t photometric,
                 std::vector<std::uint32_t> bits, QByteArray data, std::uint32_t compression = 1) {
    // Width, length, bits, compression, photometric, one strip at relative offset 0, samples per
    // pixel equal to the number of bit counts, rows per strip equal to the height, and the strip's
    // byte count. Tags are in ascending order.
    Image image;
    image.fields = {{256, 4, {width}},
                    {257, 4, {height}},
                    {258, 3, bits},
                    {259, 3, {compression}},
                    {262, 3, {photometric}},
                    {273, 4, {0}},
                    {277, 3, {static_cast<std::uint32_t>(bits.size())}},
                    {278, 4, {height}},
                    {279, 4, {static_cast<std::uint32_t>(data.size())}}};
    image.data = std::move(data);
    return image;
}

void setField(Image& image, std::uint16_t tag, std::uint16_t type,
              std::vector<std::uint32_t> values) {
    // Replaces the type and values of an existing tag in place, keeping its position in the
    // directory. A new tag is appended at the end.
    for (Field& f : image.fields)
        if (f.tag == tag) {
            f.type = type;
            f.values = std::move(values);
            return;
        }
    image.fields.push_back({tag, type, std::move(values)});
}

void dropField(Image& image, std::uint16_t tag) {
    // Removes every entry carrying this tag.
    std::erase_if(image.fields, [tag](const Field& f) { return f.tag == tag; });
}

// Colours row by row from the top. Palette, gray and true-colour images can therefore be compared
// directly.
std::vector<ColorRef> pixelsOf(const TPixelGraphic& image) {
    std::vector<ColorRef> out;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            out.push_back(image.GetPixelColor(x, y));
    return out;
}

class TiffCodec : public testing::Test {
protected:
    // Options are reset on entry as well as on exit, so options left behind by another test's
    // codec use cannot leak in.
    void SetUp() override {
        PGraphicInit();
        PGResetOptions();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        // Detaches any ScriptedPrompts a test installed, since those live on the test's stack.
        SetPGPrompts(nullptr);
        PGResetOptions();
    }

    static void read(TPixelGraphic& image, const QByteArray& bytes, int index = 0) {
        // QBuffer needs a modifiable array, so the bytes are copied.
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        TTIFFileFormatReader().ReadFromStream(buffer, image, index);
    }
    // warningMode is passed as a TPGWarningMode. The function returns the reader's message, or
    // "(no error)" if reading succeeds. Exceptions of other types propagate.
    static std::string readError(const QByteArray& bytes, int index = 0, int warningMode = 2) {
        TPixelGraphic image;
        image.SetWarningMode(static_cast<TPGWarningMode>(warningMode));
        try {
            read(image, bytes, index);
        } catch (const EPGTIFFileFormatReader& e) {
            return e.what();
        }
        return "(no error)";
    }
    static TGraphicInfo info(const QByteArray& bytes, int index = 0) {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        TGraphicInfo i;
        TTIFFileFormatReader().GetInfo(buffer, index, i);
        return i;
    }
    static QByteArray write(const TPixelGraphic& image) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        TTIFFileFormatWriter().WriteToStream(buffer, image);
        return buffer.data();
    }
    // Each call writes into the temporary directory, and a name that is used again is overwritten.
    std::string save(const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path.toStdString();
    }

    QTemporaryDir dir;
};

// --- Cross-checks with netpbm and libtiff-tools ---

QByteArray runTool(const char* name, const QStringList& args, const QByteArray& input = {}) {
    // Looks the tool up on PATH. If it is missing, the test fails and gets empty output.
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        ADD_FAILURE() << name << " not found: install netpbm and libtiff-tools";
        return {};
    }
    QProcess p;
    p.start(program, args);
    p.write(input);
    // Closing the write channel gives the tool end of input.
    p.closeWriteChannel();
    // A timeout or a non-zero exit records a failure, but whatever output the tool produced is
    // still returned.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        ADD_FAILURE() << name << " " << args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// A binary PNM's pixels (tifftopnm's output), top row first.
std::vector<ColorRef> netpbmPixels(const QByteArray& out, int& width, int& height) {
    std::vector<ColorRef> pixels;
    qsizetype p = 0;
    // Reads one whitespace-separated header token.
    auto token = [&] {
        while (p < out.size() && std::isspace(static_cast<unsigned char>(out[p])))
            ++p;
        const qsizetype start = p;
        while (p < out.size() && !std::isspace(static_cast<unsigned char>(out[p])))
            ++p;
        return out.mid(start, p - start);
    };
    const QByteArray magic = token();
    width = token().toInt();
    height = token().toInt();
    // P4 has no maxval field, so 1 is used.
    const int maxval = magic == "P4" ? 1 : token().toInt();
    // Skips the single whitespace byte between the header and the raster.
    ++p;
    auto byte = [&](qsizetype i) { return static_cast<std::uint8_t>(out.at(i)); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (magic == "P4") {
                // P4 rows are padded to whole bytes, (width + 7) / 8 bytes each, with the most
                // significant bit first. A set bit means black.
                const bool black = (byte(p + y * ((width + 7) / 8) + x / 8) >> (7 - x % 8)) & 1;
                pixels.push_back(black ? rgb(0, 0, 0) : rgb(255, 255, 255));
            } else if (magic == "P5") {
                // Samples are scaled to 255. With maxval 15, a sample of 8 becomes 8 × 255 / 15 =
                // 136.
                const int g = byte(p + qsizetype(y) * width + x) * 255 / maxval;
                pixels.push_back(rgb(g, g, g));
            } else {
                const qsizetype at = p + (qsizetype(y) * width + x) * 3;
                pixels.push_back(rgb(byte(at) * 255 / maxval, byte(at + 1) * 255 / maxval,
                                     byte(at + 2) * 255 / maxval));
            }
        }
    return pixels;
}

// Builds binary PNM test pictures. For P4, each row is a byte pattern. For P5 and P6, level i =
// ((x / 2) × 5 + y × 3) % levels, so neighbouring pixels come in equal pairs and a picture has at
// most `levels` distinct colours.
QByteArray makePnm(const char* magic, int width, int height, int levels) {
    QByteArray pnm = QByteArray(magic) + "\n" + QByteArray::number(width) + " " +
                     QByteArray::number(height) + "\n";
    // Sixteen gray levels are stored with maxval 15, so that the file is 4-bit.
    const bool sixteenGrays = QByteArray(magic) == "P5" && levels == 16;
    if (QByteArray(magic) != "P4")
        pnm += sixteenGrays ? "15\n" : "255\n";
    for (int y = 0; y < height; ++y) {
        if (QByteArray(magic) == "P4") {
            for (int x = 0; x < width; x += 8)
                pnm.append(static_cast<char>((x * 13 + y * 29) & 0xFF));
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const int i = ((x / 2) * 5 + y * 3) % levels;
            const int v = sixteenGrays ? i : i * 255 / (levels - 1);
            pnm.append(static_cast<char>(v));
            if (QByteArray(magic) == "P6") {
                // Colour pixels derive green and blue from the same level, so each level gives one
                // colour.
                pnm.append(static_cast<char>((i * 97) & 0xFF));
                pnm.append(static_cast<char>(255 - v));
            }
        }
    }
    return pnm;
}

// --- PackBits ---

TEST(TiffPackBits, RowsEncodeToTheExpectedPackets) {
    struct Case {
        const char* name;
        QByteArray row;
        QByteArray packets;
    };
    const QByteArray a200(200, 'A');
    QByteArray distinct129;
    for (int i = 0; i < 129; ++i)
        distinct129.append(static_cast<char>(i));
    // Run packets encode 257 − n as a byte. 200 equal bytes become 128 copies (0x81), then 72
    // copies (0xB9). A two-byte run beside literals joins the literal packet, a run of three gets
    // its own packet (0xFE), and a literal packet holds at most 128 bytes, so the 129th byte
    // starts a new one.
    const Case cases[] = {
        {"200 equal bytes", a200, bytesOf({0x81, 'A', 0xB9, 'A'})},
        {"a two-byte run beside literals", "AABC", bytesOf({3, 'A', 'A', 'B', 'C'})},
        {"a two-byte run between literals", "XAAY", bytesOf({3, 'X', 'A', 'A', 'Y'})},
        {"a long run between literals", "XAAAY", bytesOf({0, 'X', 0xFE, 'A', 0, 'Y'})},
        {"a two-byte run after a literal byte", "ABB", bytesOf({2, 'A', 'B', 'B'})},
        {"a two-byte run alone", "AA", bytesOf({0xFF, 'A'})},
        {"two two-byte runs", "AABB", bytesOf({0xFF, 'A', 0xFF, 'B'})},
        {"one byte", "Z", bytesOf({0, 'Z'})},
        {"129 distinct bytes", distinct129,
         bytesOf({127}) + distinct129.left(128) + bytesOf({0, 128})},
        {"an empty row", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Views the row's bytes as a span. Both sides are compared as hex strings, so a failure
        // prints readable bytes.
        const auto packed = PackBitsEncodeRow(std::span(
            reinterpret_cast<const std::uint8_t*>(c.row.constData()), std::size_t(c.row.size())));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(packed.data()), qsizetype(packed.size()))
                      .toHex(' '),
                  c.packets.toHex(' '));
    }
}

// --- Writer ---

TEST_F(TiffCodec, OnePixelFileHasTheExpectedBytesInBothByteOrders) {
    TPixelGraphic image;
    image.SetSize(1, 1, bc24);
    image.SetPixelColor(0, 0, rgb(0x11, 0x22, 0x33));
    for (int order : {0, 1}) {
        SCOPED_TRACE(order);
        // Order 0 writes "II" (little-endian) and 1 writes "MM".
        PGTIFWriteByteOrder = static_cast<std::uint8_t>(order);
        TiffBuilder b{.big = order != 0};
        auto p = [&](QByteArray& to, std::uint32_t v, int n) { b.put(to, v, n); };
        QByteArray expected(order ? "MM" : "II");
        p(expected, 42, 2);
        p(expected, 8, 4);
        p(expected, 13, 2);
        // The data area follows the 13 entries and the link: 8 + 2 + 156 + 4 = 170.
        const std::uint32_t entries[13][4] = {
            {254, 4, 1, 0},   {256, 4, 1, 1},   {257, 4, 1, 1}, {258, 3, 3, 170}, {259, 3, 1, 1},
            {262, 3, 1, 2},   {273, 4, 1, 192}, {277, 3, 1, 3}, {278, 4, 1, 1},   {279, 4, 1, 3},
            {282, 5, 1, 176}, {283, 5, 1, 184}, {296, 3, 1, 2}};
        for (const auto& e : entries) {
            p(expected, e[0], 2);
            p(expected, e[1], 2);
            p(expected, e[2], 4);
            // A single SHORT fills the first two bytes of the value field and is followed by two
            // zero bytes. This holds in both byte orders.
            if (e[1] == 3 && e[2] == 1) {
                p(expected, e[3], 2);
                p(expected, 0, 2);
            } else {
                p(expected, e[3], 4);
            }
        }
        p(expected, 0, 4);
        for (int i = 0; i < 3; ++i)
            p(expected, 8, 2);
        for (int i = 0; i < 2; ++i) {
            p(expected, 300, 4);
            p(expected, 1, 4);
        }
        // 192 is even: no pad byte before the strip.
        expected.append(bytesOf({0x11, 0x22, 0x33}));
        EXPECT_EQ(write(image).toHex(' '), expected.toHex(' '));
    }
}

// Pictures of every depth the writer takes, with pixel values that show inversion and order.
void makeImage(TPixelGraphic& image, TPGBitCount bc, TPaletteIdent ident, int width, int height) {
    image.SetSize(width, height, bc);
    if (bc == bc4 && ident != pGray16)
        ident = pSys16;
    if (bc == bc8 && ident != pGray256) {
        image.SetPaletteCount(200);
        for (int i = 0; i < 200; ++i)
            image.SetPaletteColor(i, rgb(i, 255 - i, (i * 7) & 0xFF));
    } else {
        image.SetPaletteIdent(bc == bc1 ? pBlackWhite : ident);
    }
    // The number of indices the picture may use. 24-bit pictures set colours directly, so they
    // never use this value.
    const int colors = bc == bc1   ? 2
                       : bc == bc4 ? 16
                       : bc == bc8 ? (ident == pGray256 ? 256 : 200)
                                   : 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (bc == bc24)
                image.SetPixelColor(x, y, rgb(x * 37 + y, y * 11 + 3, (x ^ y) * 5));
            else // runs of equal pixels too, for PackBits
                image.SetPixelIndex(x, y, static_cast<std::uint32_t>(((x / 3) * 7 + y) % colors));
        }
}

struct Depth {
    const char* name;
    TPGBitCount bc;
    TPaletteIdent ident;
    std::uint32_t photometric; // without min-is-white
};

// Pairs each depth with the photometric value the writer should choose.
const Depth depths[] = {
    {"bilevel", bc1, pBlackWhite, 1},  {"16 system colours", bc4, pSys16, 3},
    {"16 grays", bc4, pGray16, 1},     {"256 grays", bc8, pGray256, 1},
    {"200 colours", bc8, pUnknown, 3}, {"true colour", bc24, pTrueColor, 2},
};

TEST_F(TiffCodec, EveryOptionCombinationReadsBackAndPassesTiffinfo) {
    const QString tiffinfo = QStandardPaths::findExecutable("tiffinfo");
    ASSERT_FALSE(tiffinfo.isEmpty()) << "install libtiff-tools";
    for (const Depth& depth : depths) {
        // Several strips at 8 and 24 bits.
        TPixelGraphic image;
        makeImage(image, depth.bc, depth.ident, 301, 120);
        // Bit 1 sets byte order, bit 2 PackBits, bit 4 CMYK and bit 8 min-is-white. combination /
        // 16 gives PGTIFWriteOption 0, 1 or 2, so 48 covers them all.
        for (int combination = 0; combination < 48; ++combination) {
            // CMYK changes only true colour, min-is-white only the rest.
            if ((combination & 4) && depth.bc != bc24)
                continue;
            if ((combination & 8) && depth.bc == bc24)
                continue;
            PGTIFWriteByteOrder = combination & 1;
            PGTIFWriteCompression = combination & 2 ? 32773 : 1;
            PGTIFWriteCMYK = (combination & 4) != 0;
            PGTIFWriteMinIsWhite = (combination & 8) != 0;
            PGTIFWriteOption = static_cast<std::uint8_t>(combination / 16);
            SCOPED_TRACE(testing::Message() << depth.name << ", combination " << combination);
            const std::string file = save("options.tif", write(image));

            QProcess info;
            info.start(tiffinfo, {"-D", QString::fromStdString(file)});
            ASSERT_TRUE(info.waitForFinished(30000));
            EXPECT_EQ(info.exitCode(), 0);
            // tiffinfo must accept the file without printing anything to stderr.
            EXPECT_EQ(info.readAllStandardError(), "");

            // Set only for this load and back to 0 before the next write.
            PGTIFReadOption = 1;
            TPixelGraphic back;
            back.LoadFromFile(file);
            PGTIFReadOption = 0;
            EXPECT_EQ(back.GetBitCount(), depth.bc);
            EXPECT_EQ(pixelsOf(back), pixelsOf(image));

            if (PGTIFWriteCMYK && depth.bc == bc24)
                continue; // netpbm's CMYK arithmetic differs from ours
            int w = 0, h = 0;
            EXPECT_EQ(netpbmPixels(runTool("tifftopnm", {QString::fromStdString(file)}), w, h),
                      pixelsOf(image));
        }
    }
}

TEST_F(TiffCodec, WriterChoosesPhotometricMapAndStrips) {
    struct Case {
        const char* name;
        TPGBitCount bc;
        TPaletteIdent ident;
        int width, height;
        std::uint32_t compression;
        bool minIsWhite;
        std::uint32_t photometric;
        std::size_t mapValues;
        std::uint32_t rowsPerStrip;
    };
    // Strips hold at most 32767 bytes. A row of 100 × 3 = 300 bytes gives 109 rows, PackBits gives
    // 54, and a 60000-byte row gets a strip of its own.
    const Case cases[] = {
        {"system colours get a map of 48", bc4, pSys16, 8, 2, 1, false, 3, 48, 2},
        {"16 grays need no map", bc4, pGray16, 8, 2, 1, false, 1, 0, 2},
        {"min-is-white grays", bc8, pGray256, 8, 2, 1, true, 0, 0, 2},
        {"a 256-colour map", bc8, pUnknown, 8, 2, 1, false, 3, 768, 2},
        {"rows over 32767 bytes: one per strip", bc24, pTrueColor, 20000, 2, 1, false, 2, 0, 1},
        {"PackBits halves the rows per strip", bc24, pTrueColor, 100, 400, 32773, false, 2, 0, 54},
        {"uncompressed strips of 32767 bytes", bc24, pTrueColor, 100, 400, 1, false, 2, 0, 109},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic image;
        makeImage(image, c.bc, c.ident, c.width, c.height);
        PGTIFWriteCompression = c.compression;
        PGTIFWriteMinIsWhite = c.minIsWhite;
        const QByteArray bytes = write(image);
        // Read the directory back by hand.
        auto u16 = [&](qsizetype at) {
            return std::uint32_t(std::uint8_t(bytes[at])) |
                   std::uint32_t(std::uint8_t(bytes[at + 1])) << 8;
        };
        auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
        const std::uint32_t dir = u32(4);
        // 99 marks a photometric entry that is missing.
        std::uint32_t photometric = 99, rows = 0, mapCount = 0;
        for (std::uint32_t i = 0; i < u16(dir); ++i) {
            const qsizetype e = dir + 2 + 12 * i;
            // A SHORT value lies in the first two bytes of the value field.
            if (u16(e) == 262)
                photometric = u16(e + 8);
            if (u16(e) == 278)
                rows = u32(e + 8);
            // The colour-map count is the entry's value count: 3 × 2^bits, that is 48 at 4 bits
            // and 768 at 8 bits.
            if (u16(e) == 320)
                mapCount = u32(e + 4);
        }
        EXPECT_EQ(photometric, c.photometric);
        EXPECT_EQ(mapCount, c.mapValues);
        EXPECT_EQ(rows, c.rowsPerStrip);
        TPixelGraphic back;
        read(back, bytes);
        EXPECT_EQ(pixelsOf(back), pixelsOf(image));
    }
}

TEST_F(TiffCodec, EmptyImagesAndUnknownCompressionWriteNothing) {
    TPixelGraphic empty;
    empty.SetSize(0, 5, bc24);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_THROW(
        {
            try {
                TTIFFileFormatWriter().WriteToStream(buffer, empty);
            } catch (const EPGTIFFileFormatWriter& e) {
                EXPECT_STREQ(e.what(), "TIFF: Width = 0 or Height = 0");
                throw;
            }
        },
        EPGTIFFileFormatWriter);
    // The writer refuses the zero width before writing any byte.
    EXPECT_EQ(buffer.size(), 0);

    TPixelGraphic image;
    makeImage(image, bc8, pGray256, 4, 4);
    // The writer refuses a compression value it does not produce and reports an internal error.
    PGTIFWriteCompression = 5;
    try {
        write(image);
        ADD_FAILURE() << "no error";
    } catch (const EPGTIFFileFormatWriter& e) {
        EXPECT_STREQ(e.what(), "TIFF: Internal Error");
    }
}

TEST_F(TiffCodec, TwoImagesInOneFileAreChainedAndCounted) {
    TPixelGraphic first, second;
    makeImage(first, bc24, pTrueColor, 7, 5);
    makeImage(second, bc8, pGray256, 3, 9);
    const std::string file = dir.filePath("two.tif").toStdString();
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        TTIFFileFormatWriter writer;
        writer.BeginWrite(f);
        writer.WriteImage(f, first);
        writer.WriteImage(f, second);
        writer.EndWrite();
    }
    // Without this option the reader counts only one image, as the multi-page test shows.
    PGTIFReadOption = 1;
    TGraphicInfo i;
    ASSERT_TRUE(GetGraphicInfo(file, 1, i));
    EXPECT_EQ(i.imageCount, 2);
    EXPECT_EQ(i.width, 3);
    TPixelGraphic back;
    back.LoadFromFileIndex(file, 1);
    EXPECT_EQ(pixelsOf(back), pixelsOf(second));
    back.LoadFromFileIndex(file, 0);
    EXPECT_EQ(pixelsOf(back), pixelsOf(first));

    const QString tiffinfo = QStandardPaths::findExecutable("tiffinfo");
    ASSERT_FALSE(tiffinfo.isEmpty());
    QProcess p;
    p.start(tiffinfo, {QString::fromStdString(file)});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardOutput().count("TIFF Directory at offset"), 2);
}

// --- Reader against files made by netpbm and libtiff-tools ---

TEST_F(TiffCodec, FilesFromNetpbmAndLibtiffReadLikeTifftopnm) {
    struct Source {
        const char* name;
        const char* magic;
        int levels;
        QStringList pnmtotiff;
        int bits;
    };
    const Source sources[] = {
        {"bilevel", "P4", 2, {}, 1},
        {"bilevel min-is-white PackBits", "P4", 2, {"-miniswhite", "-packbits"}, 1},
        {"16 grays", "P5", 16, {}, 4},
        {"16 grays min-is-white", "P5", 16, {"-miniswhite"}, 4},
        {"256 grays PackBits", "P5", 256, {"-packbits"}, 8},
        {"palette of 4-bit indices", "P6", 12, {"-indexbits", "4"}, 4},
        {"palette of 8-bit indices", "P6", 100, {"-indexbits", "8"}, 8},
        {"true colour", "P6", 1000, {"-truecolor"}, 24},
    };
    // Copies with default settings, big-endian, little-endian PackBits, big-endian uncompressed
    // with 3 rows per strip, and little-endian with 1 row per strip.
    const QStringList copies[] = {
        {}, {"-B"}, {"-L", "-c", "packbits"}, {"-B", "-c", "none", "-r", "3"}, {"-L", "-r", "1"}};
    for (const Source& s : sources) {
        const QByteArray pnm = makePnm(s.magic, 37, 11, s.levels);
        const std::string made = save("netpbm.tif", runTool("pnmtotiff", s.pnmtotiff, pnm));
        for (const QStringList& copy : copies) {
            SCOPED_TRACE(testing::Message()
                         << s.name << " through tiffcp " << copy.join(' ').toStdString());
            const std::string file = dir.filePath("copy.tif").toStdString();
            // Removing the file first means that a failed tiffcp leaves no earlier copy behind to
            // be read.
            QFile::remove(QString::fromStdString(file));
            runTool("tiffcp",
                    copy + QStringList{QString::fromStdString(made), QString::fromStdString(file)});
            int w = 0, h = 0;
            // tifftopnm's reading of the same copy is the reference.
            const auto expected =
                netpbmPixels(runTool("tifftopnm", {QString::fromStdString(file)}), w, h);
            TPixelGraphic image;
            image.LoadFromFile(file);
            EXPECT_EQ(image.GetBitCountNum(), s.bits);
            EXPECT_EQ(image.GetWidth(), w);
            EXPECT_EQ(image.GetHeight(), h);
            EXPECT_EQ(pixelsOf(image), expected);
        }
    }
}

TEST_F(TiffCodec, PagesOfAMultiPageFileAreCountedOnlyWhenAsked) {
    std::vector<QString> pages;
    for (int i = 0; i < 3; ++i) {
        // Three gray pages, 5, 6 and 7 pixels wide.
        const std::string page = save(("page" + std::to_string(i) + ".tif").c_str(),
                                      runTool("pnmtotiff", {}, makePnm("P5", 5 + i, 4, 256)));
        pages.push_back(QString::fromStdString(page));
    }
    const QString file = dir.filePath("pages.tif");
    runTool("tiffcp", {pages[0], pages[1], pages[2], file});

    TGraphicInfo i;
    ASSERT_TRUE(GetGraphicInfo(file.toStdString(), 0, i));
    // Without PGTIFReadOption only the first page is counted, and index 1 is refused.
    EXPECT_EQ(i.imageCount, 1);
    TPixelGraphic image;
    try {
        image.LoadFromFileIndex(file.toStdString(), 1);
        ADD_FAILURE() << "no error";
    } catch (const EPGTIFFileFormatReader& e) {
        EXPECT_STREQ(e.what(), "TIFF: Index invalid");
    }

    // With the option set, all three pages are counted, and page 2 is the 7-pixel-wide one.
    PGTIFReadOption = 1;
    ASSERT_TRUE(GetGraphicInfo(file.toStdString(), 0, i));
    EXPECT_EQ(i.imageCount, 3);
    image.LoadFromFileIndex(file.toStdString(), 2);
    EXPECT_EQ(image.GetWidth(), 7);
    int w = 0, h = 0;
    EXPECT_EQ(pixelsOf(image), netpbmPixels(runTool("tifftopnm", {pages[2]}), w, h));
}

TEST_F(TiffCodec, WhatTheReaderLeavesOutIsRefusedNamingTheReason) {
    const std::string rgb =
        save("rgb.tif", runTool("pnmtotiff", {"-truecolor"}, makePnm("P6", 16, 16, 50)));
    const std::string bilevel =
        save("bilevel.tif", runTool("pnmtotiff", {}, makePnm("P4", 16, 4, 2)));
    const std::string deep =
        save("deep.tif", runTool("pnmtotiff", {"-truecolor"},
                                 runTool("pamdepth", {"65535"}, makePnm("P6", 16, 16, 50))));
    struct Case {
        const std::string& source;
        QStringList tiffcp;
        const char* error;
    };
    const Case cases[] = {
        {rgb, {"-c", "lzw"}, "TIFF: Unsupported compression LZW"},
        {rgb, {"-c", "jpeg"}, "TIFF: Unsupported compression JPEG"},
        {rgb, {"-c", "jpeg:r"}, "TIFF: Unsupported compression JPEG"},
        {rgb, {"-c", "zip"}, "TIFF: Unsupported compression Deflate"},
        {bilevel, {"-c", "g3"}, "TIFF: Unsupported compression Group 3 Fax"},
        {bilevel, {"-c", "g4"}, "TIFF: Unsupported compression Group 4 Fax"},
        {rgb, {"-t", "-w", "16", "-l", "16"}, "TIFF: Tiles not supported"},
        {rgb, {"-p", "separate"}, "TIFF: Separate planes not supported"},
        {rgb, {"-8"}, "TIFF: BigTIFF not supported"},
        {deep, {}, "TIFF: 16 bits per sample not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tiffcp.join(' ').toStdString());
        const QString file = dir.filePath("refused.tif");
        QFile::remove(file);
        runTool("tiffcp", c.tiffcp + QStringList{QString::fromStdString(c.source), file});
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(readError(f.readAll()), c.error);
    }
    // Switches the reader's messages to German.
    PGLanguage = 1;
    QFile f(QString::fromStdString(deep));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(readError(f.readAll()), "TIFF: 16 Bit pro Sample nicht unterstützt");
}

TEST_F(TiffCodec, OneBitPaletteFilesAndMissingTagsReadLikePillow) {
    // Black and green, two colour-map entries at one bit a pixel.
    QByteArray twoColours = "P3\n5 2\n255\n";
    for (int i = 0; i < 10; ++i)
        twoColours += (0x1A >> (i % 5)) & 1 ? "0 255 0\n" : "0 0 0\n";
    const std::string palette =
        save("palette1.tif", runTool("pnmtotiff", {"-indexbits", "1"}, twoColours));
    const std::string bilevel =
        save("bilevel.tif", runTool("pnmtotiff", {}, makePnm("P4", 13, 3, 2)));
    const std::string gray = save("gray.tif", runTool("pnmtotiff", {}, makePnm("P5", 7, 3, 256)));
    struct Case {
        const char* name;
        const std::string& source;
        QStringList tiffcp;
        std::vector<const char*> unset;
    };
    const Case cases[] = {
        {"1-bit palette", palette, {}, {}},
        {"1-bit palette, big-endian PackBits", palette, {"-B", "-c", "packbits"}, {}},
        {"bilevel without SamplesPerPixel", bilevel, {}, {"277"}},
        {"bilevel without BitsPerSample", bilevel, {}, {"258"}},
        {"bilevel without Compression", bilevel, {}, {"259"}},
        {"bilevel without all three", bilevel, {}, {"277", "258", "259"}},
        {"gray without SamplesPerPixel and Compression", gray, {}, {"277", "259"}},
        {"1-bit palette without Compression", palette, {}, {"259"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath("case.tif");
        QFile::remove(file);
        runTool("tiffcp", c.tiffcp + QStringList{QString::fromStdString(c.source), file});
        for (const char* tag : c.unset)
            runTool("tiffset", {"-u", tag, file});
        TPixelGraphic image;
        image.LoadFromFile(file.toStdString());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(oracle::pictureOf(image), oracle::pillowDecode(f.readAll()));
    }
    TPixelGraphic image;
    image.LoadFromFile(palette);
    EXPECT_EQ(image.GetBitCount(), bc1);
    // Pixel (1, 0) is green, as the pattern above gives.
    EXPECT_EQ(image.GetPixelColor(1, 0), rgb(0, 255, 0));
}

// Gray with alpha is read as gray, the alpha dropped, as Pillow converts it to gray.
TEST_F(TiffCodec, GrayWithAlphaReadsLikePillowsGray) {
    for (const char* compression : {"raw", "packbits"}) {
        SCOPED_TRACE(compression);
        const QByteArray tiff = oracle::run(
            "/usr/bin/python3",
            {"-c", QString("import io, sys\nfrom PIL import Image\n"
                           "im = Image.new('LA', (13, 5))\n"
                           "im.putdata([((x * 19 + y * 7) % 256, (x * 40) % 256)"
                           " for y in range(5) for x in range(13)])\n"
                           "b = io.BytesIO()\nim.save(b, 'TIFF', compression='%1')\n"
                           "sys.stdout.buffer.write(b.getvalue())")
                       .arg(compression)});
        TPixelGraphic image;
        read(image, tiff);
        EXPECT_EQ(image.GetBitCount(), bc8);
        EXPECT_EQ(image.GetPaletteIdent(), pGray256);
        const QByteArray gray = oracle::run(
            "/usr/bin/python3",
            {"-c", "import io, sys\nfrom PIL import Image\n"
                   "im = Image.open(io.BytesIO(sys.stdin.buffer.read())).convert('L')\n"
                   "sys.stdout.buffer.write(b'P5 %d %d 255\\n' % im.size + im.tobytes())"},
            tiff);
        EXPECT_EQ(oracle::pictureOf(image), oracle::parse(gray));
    }
}

// --- Reader on files made here ---

TEST_F(TiffCodec, ReaderDecodesEveryLayoutAndByteOrder) {
    struct Case {
        const char* name;
        Image image;
        std::vector<ColorRef> pixels;
    };
    const ColorRef black = rgb(0, 0, 0), white = rgb(255, 255, 255);
    Image palette = stripImage(2, 1, 3, {8}, bytesOf({0, 1}));
    // A 768-value map: red at 0 to 255, green at 256 to 511, blue at 512 to 767. Only the high
    // byte of each value is used, so index 0 is rgb(255, 128, 0). For index 1, 0x1234 gives red
    // 0x12 and 0x00FF gives blue 0.
    setField(palette, 320, 3, [] {
        std::vector<std::uint32_t> map(768, 0);
        map[0] = 0xFFFF;       // red of 0
        map[256 + 0] = 0x8000; // green of 0
        map[512 + 1] = 0x00FF; // blue of 1
        map[1] = 0x1234;
        return map;
    }());
    Image onePalette = stripImage(3, 1, 3, {1}, bytesOf({0x40}));
    // Two entries per channel. Data 0x40 holds the indices 0, 1, 0, which map to green 0x80, red
    // 0xFF, green 0x80.
    setField(onePalette, 320, 3, {0, 0xFFFF, 0x8000, 0, 0, 0});
    // 0xA0 0x40 hold the bits 1 0 1 0 0 0 0 0 0 1. The reader must default to one 1-bit sample
    // with no compression.
    Image defaults = stripImage(10, 1, 1, {1}, bytesOf({0xA0, 0x40}));
    for (std::uint16_t tag : {258, 259, 277})
        dropField(defaults, tag);
    Image separateGray = stripImage(2, 1, 1, {8}, bytesOf({5, 6}));
    // A planar configuration of 2 is accepted when there is only one sample.
    setField(separateGray, 284, 3, {2});
    const Case cases[] = {
        {"bilevel black is zero",
         stripImage(10, 1, 1, {1}, bytesOf({0xA0, 0x40})),
         {white, black, white, black, black, black, black, black, black, white}},
        {"bilevel white is zero",
         stripImage(10, 1, 0, {1}, bytesOf({0x5F, 0xBF})),
         {white, black, white, black, black, black, black, black, black, white}},
        {"4-bit gray, white is zero",
         stripImage(3, 1, 0, {4}, bytesOf({0x0F, 0x70})),
         {white, black, rgb(0x88, 0x88, 0x88)}},
        {"8-bit gray",
         stripImage(2, 1, 1, {8}, bytesOf({0x10, 0xEF})),
         {rgb(0x10, 0x10, 0x10), rgb(0xEF, 0xEF, 0xEF)}},
        {"8-bit gray, white is zero",
         stripImage(2, 1, 0, {8}, bytesOf({0x10, 0xEF})),
         {rgb(0xEF, 0xEF, 0xEF), rgb(0x10, 0x10, 0x10)}},
        {"16-bit colour map", palette, {rgb(255, 128, 0), rgb(0x12, 0, 0)}},
        {"1-bit colour map", onePalette, {rgb(0, 0x80, 0), rgb(0xFF, 0, 0), rgb(0, 0x80, 0)}},
        {"no Compression, SamplesPerPixel or BitsPerSample tag",
         defaults,
         {white, black, white, black, black, black, black, black, black, white}},
        {"one sample in separate planes", separateGray, {rgb(5, 5, 5), rgb(6, 6, 6)}},
        {"gray with an extra sample",
         stripImage(2, 1, 1, {8, 8}, bytesOf({0x10, 0x80, 0xEF, 0})),
         {rgb(0x10, 0x10, 0x10), rgb(0xEF, 0xEF, 0xEF)}},
        {"gray with an extra sample, white is zero",
         stripImage(2, 1, 0, {8, 8}, bytesOf({0x10, 0x80, 0xEF, 0})),
         {rgb(0xEF, 0xEF, 0xEF), rgb(0x10, 0x10, 0x10)}},
        {"RGB", stripImage(1, 1, 2, {8, 8, 8}, bytesOf({1, 2, 3})), {rgb(1, 2, 3)}},
        {"RGB with an extra sample",
         stripImage(1, 1, 2, {8, 8, 8, 8}, bytesOf({1, 2, 3, 4})),
         {rgb(1, 2, 3)}},
        {"CMYK",
         stripImage(3, 1, 5, {8, 8, 8, 8}, bytesOf({0, 0, 0, 255, 255, 0, 0, 0, 10, 20, 30, 40})),
         {black, rgb(0, 255, 255), rgb(205, 195, 185)}},
        {"PackBits",
         stripImage(5, 1, 1, {8}, bytesOf({0x80, 0xFE, 7, 1, 8, 9}), 32773),
         {rgb(7, 7, 7), rgb(7, 7, 7), rgb(7, 7, 7), rgb(8, 8, 8), rgb(9, 9, 9)}},
    };
    for (const Case& c : cases)
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (big ? ", big-endian" : ""));
            TiffBuilder b{.big = big, .images = {c.image}};
            TPixelGraphic image;
            read(image, b.bytes());
            EXPECT_EQ(pixelsOf(image), c.pixels);
        }
}

TEST_F(TiffCodec, DamagedOrUnsupportedDirectoriesAreRefusedWithTheirTexts) {
    auto gray = [] { return stripImage(4, 2, 1, {8}, QByteArray(8, 'x')); };
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, Image image, const char* error) {
        cases.push_back({name, TiffBuilder{.images = {std::move(image)}}.bytes(), error});
    };
    // Neither "II" nor "MM" at the start.
    cases.push_back({"not a TIFF", QByteArray("IX*\0\0\0\0\0", 8), "TIFF: Not a TIF file"});
    cases.push_back(
        {"wrong version", bytesOf({'I', 'I', 44, 0, 8, 0, 0, 0}), "TIFF: Not a TIF file"});
    // Version 43 in big-endian order.
    cases.push_back(
        {"BigTIFF", bytesOf({'M', 'M', 0, 43, 0, 8, 0, 0}), "TIFF: BigTIFF not supported"});
    // The first directory offset, 0xF0, lies past the end of the file.
    cases.push_back({"directory past the end", bytesOf({'I', 'I', 42, 0, 0xF0, 0, 0, 0}),
                     "TIFF: Unexpected end of file"});
    Image i = gray();
    for (auto [code, text] : {std::pair{2, "TIFF: Unsupported compression CCITT 1D"},
                              {3, "TIFF: Unsupported compression Group 3 Fax"},
                              {4, "TIFF: Unsupported compression Group 4 Fax"},
                              {5, "TIFF: Unsupported compression LZW"},
                              {6, "TIFF: Unsupported compression JPEG"},
                              {7, "TIFF: Unsupported compression JPEG"},
                              {8, "TIFF: Unsupported compression Deflate"},
                              {32946, "TIFF: Unsupported compression Deflate"},
                              {0, "TIFF: Unsupported compression 0"},
                              {99, "TIFF: Unsupported compression 99"}}) {
        i = gray();
        setField(i, 259, 3, {std::uint32_t(code)});
        add("compression", i, text);
    }
    i = gray();
    setField(i, 257, 4, {0});
    add("image length 0", i, "TIFF: Width = 0 or Height = 0");
    i = gray();
    setField(i, 257, 4, {0});
    dropField(i, 278);
    add("image length 0 without rows per strip", i, "TIFF: Width = 0 or Height = 0");
    i = gray();
    // A width given as type 5 is refused because of its field type.
    setField(i, 256, 5, {4});
    add("a rational width", i, "TIFF: Unsupported field Type: 5");
    i = stripImage(1, 1, 2, {8, 8, 8}, bytesOf({1, 2, 3}));
    setField(i, 284, 3, {2});
    add("RGB in separate planes", i, "TIFF: Separate planes not supported");
    i = gray();
    setField(i, 284, 3, {3});
    add("planar configuration 3", i, "TIFF: PlanarConfiguration invalid");
    i = gray();
    setField(i, 262, 3, {3});
    setField(i, 277, 3, {2});
    setField(i, 258, 3, {8, 8});
    add("palette with an extra sample", i, "TIFF: Invalid SamplesPerPixel");
    i = gray();
    setField(i, 277, 3, {2});
    setField(i, 258, 3, {4, 4});
    add("4-bit gray with an extra sample", i, "TIFF: 4 bits per sample not supported");
    i = gray();
    setField(i, 277, 3, {5});
    setField(i, 258, 3, {8, 8, 8, 8, 8});
    add("five samples", i, "TIFF: Invalid SamplesPerPixel");
    i = gray();
    dropField(i, 273);
    dropField(i, 279);
    for (const std::uint16_t tag : {322, 323, 324, 325})
        setField(i, tag, 4, {16});
    add("tiles", i, "TIFF: Tiles not supported");
    i = gray();
    setField(i, 258, 3, {8, 8, 8});
    add("three bit counts for one sample", i, "TIFF: Invalid count of SamplesPerPixel");
    i = gray();
    setField(i, 258, 3, {16});
    add("16-bit gray", i, "TIFF: 16 bits per sample not supported");
    i = gray();
    setField(i, 258, 3, {2});
    add("2-bit gray", i, "TIFF: 2 bits per sample not supported");
    i = stripImage(1, 1, 2, {8, 8, 16}, bytesOf({1, 2, 3, 4}));
    add("RGB of mixed depths", i, "TIFF: 16 bits per sample not supported");
    i = stripImage(1, 1, 6, {8, 8, 8}, bytesOf({1, 2, 3}));
    add("YCbCr", i, "TIFF: Unsupported photometric interpretation 6");
    i = gray();
    setField(i, 262, 3, {2});
    add("8-bit RGB", i, "TIFF: Invalid SamplesPerPixel");
    i = gray();
    // Without RowsPerStrip, one strip covers all rows, so two offsets do not match.
    setField(i, 273, 4, {0, 4});
    dropField(i, 278);
    add("two strips without rows per strip", i, "TIFF: Invalid RowsPerStrip");
    i = gray();
    // At one row per strip, two rows need (2 + 1 − 1) / 1 = 2 strips, not three.
    setField(i, 273, 4, {0, 2, 4});
    setField(i, 278, 4, {1});
    add("three strips for two rows", i,
        "TIFF: NumStripOffsets<>(ImageLength+RowsPerStrip-1) div RowsPerStrip");
    i = gray();
    setField(i, 262, 3, {3});
    add("palette without a colour map", i, "TIFF: ColorMap invalid");
    add("1-bit palette without a colour map", stripImage(8, 1, 3, {1}, bytesOf({1})),
        "TIFF: ColorMap invalid");
    i = gray();
    setField(i, 273, 4, {4000});
    add("strip past the end", i, "TIFF: Unexpected end of file");
    // Row 0 is a four-byte literal. In row 1, 0xFC asks for 5 copies where only 4 pixels remain.
    i = stripImage(4, 2, 1, {8}, bytesOf({3, 1, 2, 3, 4, 0xFC, 9}), 32773);
    add("PackBits run past the row end", i, "TIFF (PackBits): Invalid count of bytes in row 1");
    {
        // The strip is the last thing in the file and ends after the first row.
        QByteArray bytes = TiffBuilder{.images = {stripImage(4, 2, 1, {8}, {}, 32773)}}.bytes();
        // Finds the StripOffsets entry (tag 273, type LONG, little-endian) and points its value at
        // the current end of the file, where only row 0's packet is appended.
        const qsizetype entry = bytes.indexOf(QByteArray::fromHex("11010400"));
        const auto end = static_cast<std::uint32_t>(bytes.size());
        for (int k = 0; k < 4; ++k)
            bytes[entry + 8 + k] = static_cast<char>(end >> (8 * k));
        cases.push_back({"PackBits data ends early", bytes + bytesOf({3, 1, 2, 3, 4}),
                         "TIFF: Unexpected end of file"});
    }
    // 16000 × 16000 RGB pixels backed by 8 bytes.
    i = stripImage(16000, 16000, 2, {8, 8, 8}, QByteArray(8, 'x'));
    add("a huge picture in a small file", i, "TIFF: Unexpected end of file");
    {
        // A list whose count passes the end of the file.
        QByteArray bytes = TiffBuilder{.images = {gray()}}.bytes();
        const qsizetype entry = bytes.indexOf(QByteArray::fromHex("11010400")); // tag 273, LE
        // Sets the count bytes to 0x00FFFFFF, far more offsets than the file holds.
        bytes[entry + 4] = char(0xFF);
        bytes[entry + 5] = char(0xFF);
        bytes[entry + 6] = char(0xFF);
        cases.push_back({"strip list past the end", bytes, "TIFF: Unexpected end of file"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readError(c.bytes), c.error);
    }
}

TEST_F(TiffCodec, SingleStripShortOfTheImageFollowsTheWarningMode) {
    // Rows per strip is set to 1, but the only strip holds all 6 bytes. The mismatch counts as a
    // warning.
    Image i = stripImage(2, 3, 1, {8}, bytesOf({1, 2, 3, 4, 5, 6}));
    setField(i, 278, 4, {1});
    const QByteArray bytes = TiffBuilder{.images = {i}}.bytes();
    const std::string text = "TIFF: NumStripOffsets<>(ImageLength+RowsPerStrip-1) div RowsPerStrip";

    TPixelGraphic image;
    image.SetWarningMode(0);
    // Mode 0 reads on without a prompt and takes all three rows from the single strip.
    read(image, bytes);
    EXPECT_EQ(image.GetPixelColor(1, 2), rgb(6, 6, 6));
    // Mode 3 raises the warning as an error.
    EXPECT_EQ(readError(bytes, 0, 3), text);

    platform::ScriptedPrompts prompts;
    // Mode 1 shows a message and goes on. Mode 2 asks a question: Ok goes on, Cancel raises the
    // error. The expectations are listed in the order the three reads below make them.
    prompts.expectMessage(platform::MsgKind::Warning, text)
        .expectQuestion(text, platform::Answer::Ok)
        .expectQuestion(text, platform::Answer::Cancel);
    SetPGPrompts(&prompts);
    EXPECT_EQ(readError(bytes, 0, 1), "(no error)");
    EXPECT_EQ(readError(bytes, 0, 2), "(no error)");
    EXPECT_EQ(readError(bytes, 0, 2), text);
    EXPECT_TRUE(prompts.done());
    for (const auto& shown : prompts.shown())
        EXPECT_EQ(shown.caption, "TIFF-Warning");
}

TEST_F(TiffCodec, DirectoryChainsAreCountedAndLoopsEnd) {
    TiffBuilder b;
    for (int k = 1; k <= 3; ++k)
        b.images.push_back(stripImage(std::uint32_t(k), 1, 1, {8}, QByteArray(k, char(k * 10))));
    PGTIFReadOption = 1;
    EXPECT_EQ(info(b.bytes()).imageCount, 3);
    TPixelGraphic image;
    read(image, b.bytes(), 2);
    EXPECT_EQ(image.GetWidth(), 3);
    // Indices past the last image, or negative ones, are refused.
    EXPECT_EQ(readError(b.bytes(), 3), "TIFF: Index invalid");
    EXPECT_EQ(readError(b.bytes(), -1), "TIFF: Index invalid");

    // The last directory links back to the second: three images, then the chain ends.
    b.bytes();
    b.lastLink = b.directories[1];
    EXPECT_EQ(info(b.bytes()).imageCount, 3);
    b.lastLink = b.directories[2]; // onto itself
    EXPECT_EQ(info(b.bytes()).imageCount, 3);

    // A link past the end of the file, or more directories than the limit: the first image only.
    b.lastLink = 0x7FFFFFF0;
    EXPECT_EQ(info(b.bytes()).imageCount, 1);
    b.lastLink = 0;
    // A limit of 2 directories against a chain of 3 also reports one image, though image 0 still
    // reads.
    PGTIFReadLimit = 2;
    EXPECT_EQ(info(b.bytes()).imageCount, 1);
    read(image, b.bytes(), 0);
    EXPECT_EQ(image.GetWidth(), 1);
}

TEST_F(TiffCodec, InformationQueryDescribesTheDirectory) {
    struct Case {
        const char* name;
        bool big;
        Image image;
        const char* format;
        const char* extra;
        const char* colors;
        int bits;
    };
    // Compression 5, 7 and 99 can still be described; extraText notes that they cannot be read.
    Image lzw = stripImage(3, 2, 2, {8, 8, 8}, QByteArray(18, 'x'), 5);
    Image packbits = stripImage(3, 2, 5, {8, 8, 8, 8}, QByteArray(24, 'x'), 32773);
    Image jpeg = stripImage(3, 2, 2, {8, 8, 8}, QByteArray(18, 'x'), 7);
    Image unknown = stripImage(3, 2, 0, {1}, QByteArray(2, 'x'), 99);
    const Case cases[] = {
        {"little-endian gray", false, stripImage(3, 2, 1, {4}, QByteArray(4, 'x')),
         "I, Uncompr., BlackIsZero", "", "16", 4},
        {"big-endian LZW", true, lzw, "M, LZW, RGB", "(Unsupported compression)", "16.7 M", 24},
        {"PackBits CMYK", false, packbits, "I, PackBits, CMYK", "", "16.7 M", 32},
        {"new-style JPEG", false, jpeg, "I, JPEG, RGB", "(Unsupported compression)", "16.7 M", 24},
        {"an unnamed compression", false, unknown, "I, , WhiteIsZero", "(Unsupported compression)",
         "2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TGraphicInfo i = info(TiffBuilder{.big = c.big, .images = {c.image}}.bytes());
        EXPECT_EQ(i.formatText, c.format);
        EXPECT_EQ(i.extraText, c.extra);
        EXPECT_EQ(i.colorsText, c.colors);
        EXPECT_EQ(i.bitCount, c.bits);
        EXPECT_EQ(i.width, 3);
        EXPECT_EQ(i.height, 2);
        EXPECT_EQ(i.imageCount, 1);
    }
    // What the directory alone shows unreadable is refused as reading refuses it.
    Image mask = stripImage(3, 2, 4, {1}, QByteArray(2, 'x'));
    Image empty = stripImage(3, 0, 1, {8}, {});
    Image strips = stripImage(3, 2, 1, {8}, QByteArray(6, 'x'));
    // Three offsets where two rows at one row per strip need two.
    setField(strips, 273, 4, {0, 3, 3});
    setField(strips, 278, 4, {1});
    const std::pair<Image, const char*> refusals[] = {
        {mask, "TIFF: Unsupported photometric interpretation 4"},
        {stripImage(3, 2, 1, {16}, QByteArray(12, 'x')), "TIFF: 16 bits per sample not supported"},
        {empty, "TIFF: Width = 0 or Height = 0"},
        {strips, "TIFF: NumStripOffsets<>(ImageLength+RowsPerStrip-1) div RowsPerStrip"},
    };
    for (const auto& [image, text] : refusals) {
        SCOPED_TRACE(text);
        try {
            info(TiffBuilder{.images = {image}}.bytes());
            ADD_FAILURE() << "no error";
        } catch (const EPGTIFFileFormatReader& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST_F(TiffCodec, ProgressRunsRowByRowAndAbortStops) {
    TPixelGraphic source;
    makeImage(source, bc8, pGray256, 4, 6);
    const QByteArray bytes = write(source);
    TPixelGraphic image;
    std::vector<int> positions;
    int begun = 0, ended = 0;
    // Each handler counts one kind of event. The abort flag is set at the third row report.
    image.OnProgressBegin = [&](void*) { ++begun; };
    image.OnProgressEnd = [&](void*) { ++ended; };
    image.OnProgress = [&](void*, int position, bool& abort, int total) {
        EXPECT_EQ(total, 6);
        positions.push_back(position);
        abort = position == 2;
    };
    read(image, bytes);
    // Reading stops after three of the six rows, and begin and end still fire once each.
    EXPECT_EQ(positions, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
}

TEST_F(TiffCodec, RegisteredForTifAndTiff) {
    for (const char* ext : {"tif", "tiff"}) {
        SCOPED_TRACE(ext);
        const std::string file = dir.filePath(QString("x.") + ext).toStdString();
        TPixelGraphic image;
        makeImage(image, bc24, pTrueColor, 5, 3);
        // The file format is chosen from the extension, for both "tif" and "tiff".
        image.SaveToFile(file);
        TPixelGraphic back;
        back.LoadFromFile(file);
        EXPECT_EQ(pixelsOf(back), pixelsOf(image));
    }
    TPixelGraphic twoColors;
    twoColors.SetSize(9, 2, bc1);
    twoColors.SetPaletteCount(2);
    twoColors.SetPaletteColor(0, rgb(255, 0, 0));
    twoColors.SetPaletteColor(1, rgb(0, 0, 255));
    twoColors.SetPixelIndex(3, 1, 1);
    twoColors.SetColorResConversion(0);
    const std::string file = dir.filePath("two.tif").toStdString();
    twoColors.SaveToFile(file); // no two-colour TIFF: written as a 16-colour palette
    TPixelGraphic back;
    back.LoadFromFile(file);
    // The 4-bit image must keep the two palette colours at their pixels.
    EXPECT_EQ(back.GetBitCount(), bc4);
    EXPECT_EQ(pixelsOf(back), pixelsOf(twoColors));
}

} // namespace
} // namespace imaging
