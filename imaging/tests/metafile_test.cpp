#include "imaging/metafile.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace imaging {
namespace {

void put16(QByteArray& b, std::uint32_t v) {
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}
void put32(QByteArray& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// --- Windows metafiles ---

QByteArray wmfRecord(std::uint16_t function, std::vector<int> params) {
    QByteArray r;
    put32(r, static_cast<std::uint32_t>(3 + params.size()));
    put16(r, function);
    for (int p : params)
        put16(r, static_cast<std::uint32_t>(p));
    return r;
}

// A red (or palette-index) filled rectangle from (250, 125) to (750, 375) in a 1000 x 500
// window.
std::vector<QByteArray> rectangleRecords(std::uint32_t colour = 0x0000FF) {
    return {wmfRecord(0x020B, {0, 0}),      // SetWindowOrg(y, x)
            wmfRecord(0x020C, {500, 1000}), // SetWindowExt(y, x)
            wmfRecord(0x02FC, {0, int(colour & 0xFFFF), int(colour >> 16), 0}), // solid brush
            wmfRecord(0x012D, {0}),                                             // select it
            wmfRecord(0x02FA, {5, 0, 0, 0, 0}),                                 // null pen
            wmfRecord(0x012D, {1}),
            wmfRecord(0x041B, {375, 750, 125, 250})}; // Rectangle(bottom, right, top, left)
}

QByteArray paletteRecord(int entries) {
    std::vector<int> params = {0x300, entries};
    for (int i = 0; i < entries; ++i) {
        const int v = entries == 2 ? i * 255 : i * 255 / (entries - 1);
        params.push_back(v | ((255 - v) << 8)); // red, green
        params.push_back(v);                    // blue, flags 0
    }
    return wmfRecord(0x00F7, params);
}

struct Wmf {
    std::vector<QByteArray> records = rectangleRecords();
    bool placeable = true;
    int left = 0, top = 0, right = 1000, bottom = 500, inch = 1000;
    bool badChecksum = false;
    std::uint16_t type = 1;

    QByteArray bytes() const {
        QByteArray body;
        std::uint32_t maxRecord = 3;
        for (const QByteArray& r : records) {
            body += r;
            maxRecord =
                std::max<std::uint32_t>(maxRecord, static_cast<std::uint32_t>(r.size() / 2));
        }
        body += wmfRecord(0, {});
        QByteArray b;
        if (placeable) {
            const std::uint32_t words[10] = {0xCDD7,
                                             0x9AC6,
                                             0,
                                             std::uint32_t(left) & 0xFFFF,
                                             std::uint32_t(top) & 0xFFFF,
                                             std::uint32_t(right) & 0xFFFF,
                                             std::uint32_t(bottom) & 0xFFFF,
                                             std::uint32_t(inch),
                                             0,
                                             0};
            std::uint32_t checksum = 0;
            for (std::uint32_t w : words) {
                put16(b, w);
                checksum ^= w;
            }
            put16(b, badChecksum ? checksum ^ 1 : checksum);
        }
        put16(b, type);
        put16(b, 9);
        put16(b, 0x300);
        put32(b, static_cast<std::uint32_t>((18 + body.size()) / 2));
        put16(b, 3); // objects: brush, pen, palette
        put32(b, maxRecord);
        put16(b, 0);
        return b + body;
    }
};

// --- Enhanced metafiles ---

QByteArray emfRecord(std::uint32_t type, const std::vector<std::uint32_t>& values) {
    QByteArray r;
    put32(r, type);
    put32(r, static_cast<std::uint32_t>(8 + 4 * values.size()));
    for (std::uint32_t v : values)
        put32(r, v);
    return r;
}

struct Emf {
    int headerSize = 88;
    // The frame in hundredths of a millimetre: 1000 x 500 reference pixels of 0.264 mm.
    std::int32_t frame[4] = {0, 0, 26400, 13200};
    int paletteEntries = 0;
    std::vector<QByteArray> records = {
        emfRecord(39, {1, 0, 0x0000FF, 0}),              // a solid red brush as object 1
        emfRecord(37, {1}), emfRecord(37, {0x80000008}), // the null pen
        emfRecord(43, {250, 125, 750, 375})};

    QByteArray bytes() const {
        QByteArray h;
        put32(h, 1);
        put32(h, static_cast<std::uint32_t>(headerSize));
        for (std::uint32_t v : {0u, 0u, 999u, 499u})
            put32(h, v);
        for (std::int32_t v : frame)
            put32(h, static_cast<std::uint32_t>(v));
        put32(h, 0x464D4520);
        put32(h, 0x10000);
        put32(h, 0); // size, patched below
        put32(h, static_cast<std::uint32_t>(records.size() + 2));
        put16(h, 2);
        put16(h, 0);
        put32(h, 0);
        put32(h, 0);
        put32(h, static_cast<std::uint32_t>(paletteEntries));
        for (std::uint32_t v : {1000u, 500u, 264u, 132u})
            put32(h, v);
        while (h.size() < headerSize)
            h.append('\0');
        QByteArray b = h;
        for (const QByteArray& r : records)
            b += r;
        std::vector<std::uint32_t> eof = {static_cast<std::uint32_t>(paletteEntries),
                                          paletteEntries ? 16u : 0u};
        for (int i = 0; i < paletteEntries; ++i) {
            const std::uint32_t v = static_cast<std::uint32_t>(i * 255 / (paletteEntries - 1));
            eof.push_back(v | ((255 - v) << 8) | (v << 16));
        }
        eof.push_back(static_cast<std::uint32_t>(20 + 4 * paletteEntries));
        b += emfRecord(14, eof);
        const QByteArray size = [&] {
            QByteArray s;
            put32(s, static_cast<std::uint32_t>(b.size()));
            return s;
        }();
        b.replace(48, 4, size);
        return b;
    }
};

TFormatHeader headerOf(const QByteArray& bytes) {
    TFormatHeader h{};
    for (qsizetype i = 0; i < bytes.size() && i < formatHeaderSize; ++i)
        h[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
    return h;
}

class Metafiles : public testing::Test {
protected:
    void SetUp() override {
        PGraphicInit();
        PGResetOptions();
    }

    static void read(const TFileFormatReader& reader, TPixelGraphic& image,
                     const QByteArray& bytes) {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        const_cast<TFileFormatReader&>(reader).ReadFromStream(buffer, image, 0);
    }
    static TGraphicInfo info(const TFileFormatReader& reader, const QByteArray& bytes) {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        TGraphicInfo i;
        const_cast<TFileFormatReader&>(reader).GetInfo(buffer, 0, i);
        return i;
    }

    tWMFFileFormatReader wmf;
    tEMFFileFormatReader emf;
};

TEST_F(Metafiles, SignatureTests) {
    struct Case {
        const char* name;
        QByteArray bytes;
        bool wmf, emf;
    };
    Wmf disk;
    disk.placeable = false;
    disk.type = 2;
    Wmf memory;
    memory.placeable = false;
    QByteArray noObjects = memory.bytes();
    noObjects[10] = 0;
    QByteArray versionZero = memory.bytes();
    versionZero[4] = versionZero[5] = 0;
    const Case cases[] = {
        {"placeable WMF", Wmf{}.bytes(), true, false},
        {"bare WMF in memory", memory.bytes(), true, false},
        {"bare WMF of type 2 (disk)", disk.bytes(), false, false},
        {"WMF without objects", noObjects, false, false},
        {"WMF of version 0", versionZero, false, false},
        {"EMF with a header of 88 bytes", Emf{}.bytes(), false, true},
        {"EMF with a header of 100 bytes", Emf{.headerSize = 100}.bytes(), false, true},
        {"EMF with a header of 108 bytes", Emf{.headerSize = 108}.bytes(), false, true},
        {"EMF with a header of 112 bytes", Emf{.headerSize = 112}.bytes(), false, false},
        {"text", "hello, world, and more", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wmf.IsFormat(headerOf(c.bytes)), c.wmf);
        EXPECT_EQ(emf.IsFormat(headerOf(c.bytes)), c.emf);
    }
}

TEST_F(Metafiles, HeadersGiveSizeDepthPaletteAndTexts) {
    struct Case {
        const char* name;
        bool enhanced;
        QByteArray bytes;
        int width, height;
        TPGBitCount bc;
        int paletteCount;
        const char* format;
        const char* colors;
        int bits;
    };
    Wmf bare;
    bare.placeable = false;
    Wmf badChecksum;
    badChecksum.badChecksum = true;
    Wmf pal16, pal256, pal2;
    pal16.records.insert(pal16.records.begin(), paletteRecord(16));
    pal256.records.insert(pal256.records.begin(), paletteRecord(256));
    pal2.records.insert(pal2.records.begin(), paletteRecord(2));
    Wmf inch96;
    inch96.right = 960;
    inch96.bottom = 96;
    inch96.inch = 96;
    const Case cases[] = {
        {"placeable header", false, Wmf{}.bytes(), 96, 48, bc24, 0, "Placeable, Aldus header",
         "16.7M", 24},
        {"no header: 100 x 50 by default", false, bare.bytes(), 100, 50, bc24, 0, "No header",
         "16.7M", 24},
        {"bad checksum: the default header", false, badChecksum.bytes(), 100, 50, bc24, 0,
         "Placeable, Aldus header", "16.7M", 24},
        {"96 units per inch", false, inch96.bytes(), 960, 96, bc24, 0, "Placeable, Aldus header",
         "16.7M", 24},
        {"two palette entries", false, pal2.bytes(), 96, 48, bc1, 2, "Placeable, Aldus header", "2",
         1},
        {"16 palette entries", false, pal16.bytes(), 96, 48, bc4, 16, "Placeable, Aldus header",
         "16", 4},
        {"256 palette entries", false, pal256.bytes(), 96, 48, bc8, 256, "Placeable, Aldus header",
         "256", 8},
        {"EMF, header of 88 bytes", true, Emf{}.bytes(), 998, 499, bc24, 0, "", "16.7M", 24},
        {"EMF, header of 100 bytes", true, Emf{.headerSize = 100}.bytes(), 998, 499, bc24, 0, "",
         "16.7M", 24},
        {"EMF, header of 108 bytes", true, Emf{.headerSize = 108}.bytes(), 998, 499, bc24, 0, "",
         "16.7M", 24},
        {"EMF with 16 palette entries", true, Emf{.paletteEntries = 16}.bytes(), 998, 499, bc4, 16,
         "", "16", 4},
        {"EMF with 256 palette entries", true, Emf{.paletteEntries = 256}.bytes(), 998, 499, bc8,
         256, "", "256", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFileFormatReader& reader =
            c.enhanced ? static_cast<const TFileFormatReader&>(emf) : wmf;
        const TGraphicInfo i = info(reader, c.bytes);
        EXPECT_EQ(i.width, c.width);
        EXPECT_EQ(i.height, c.height);
        EXPECT_EQ(i.formatText, c.format);
        EXPECT_EQ(i.extraText, "");
        EXPECT_EQ(i.colorsText, c.colors);
        EXPECT_EQ(i.bitCount, c.bits);
        EXPECT_EQ(i.imageCount, 1);
        TPixelGraphic image;
        image.SetFastDecode(c.width > 200); // keeps the large EMF quick
        read(reader, image, c.bytes);
        const QSize expected =
            image.GetFastDecode() ? FastDecodeSize(c.width, c.height) : QSize(c.width, c.height);
        EXPECT_EQ(image.GetWidth(), expected.width());
        EXPECT_EQ(image.GetHeight(), expected.height());
        EXPECT_EQ(image.GetBitCount(), c.bc);
        EXPECT_EQ(image.GetPaletteCount(), c.paletteCount);
        if (c.paletteCount == 16) {
            EXPECT_EQ(image.GetPaletteColor(15), rgb(255, 0, 255));
        }
    }
}

// The first and last x of a row whose colour matches, -1 when none does.
std::pair<int, int> span(const TPixelGraphic& image, int y, ColorRef colour) {
    int first = -1, last = -1;
    for (int x = 0; x < image.GetWidth(); ++x)
        if (image.GetPixelColor(x, y) == colour) {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}
std::pair<int, int> columnSpan(const TPixelGraphic& image, int x, ColorRef colour) {
    int first = -1, last = -1;
    for (int y = 0; y < image.GetHeight(); ++y)
        if (image.GetPixelColor(x, y) == colour) {
            if (first < 0)
                first = y;
            last = y;
        }
    return {first, last};
}

TEST_F(Metafiles, FilledShapesLandWhereTheyShouldOnWhite) {
    struct Case {
        const char* name;
        bool enhanced;
        QByteArray bytes;
        bool fast;
    };
    Wmf big;
    big.inch = 500; // 192 x 96
    const Case cases[] = {
        {"WMF", false, Wmf{}.bytes(), false},
        {"larger WMF", false, big.bytes(), false},
        {"EMF, fast decode", true, Emf{}.bytes(), true},
        {"EMF with a 108-byte header", true, Emf{.headerSize = 108}.bytes(), true},
    };
    const ColorRef red = rgb(255, 0, 0), white = rgb(255, 255, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic image;
        image.SetFastDecode(c.fast);
        read(c.enhanced ? static_cast<const TFileFormatReader&>(emf) : wmf, image, c.bytes);
        const int w = image.GetWidth(), h = image.GetHeight();
        // The rectangle covers a quarter to three quarters of each side.
        const auto [left, right] = span(image, h / 2, red);
        EXPECT_NEAR(left, w / 4.0, 1.0);
        EXPECT_NEAR(right + 1, 3 * w / 4.0, 1.0);
        const auto [top, bottom] = columnSpan(image, w / 2, red);
        EXPECT_NEAR(top, h / 4.0, 1.0);
        EXPECT_NEAR(bottom + 1, 3 * h / 4.0, 1.0);
        EXPECT_EQ(image.GetPixelColor(0, 0), white);
        EXPECT_EQ(image.GetPixelColor(w - 1, h - 1), white);
    }
}

TEST_F(Metafiles, PalettedPictureIsClearedToTheColourNearestWhite) {
    Wmf file;
    file.records.insert(file.records.begin(), paletteRecord(16));
    TPixelGraphic image;
    read(wmf, image, file.bytes());
    ASSERT_EQ(image.GetBitCount(), bc4);
    // Entry 10, (170, 85, 170), is the nearest to white of this ramp.
    EXPECT_EQ(image.GetNearestIndex(rgb(255, 255, 255)), 10u);
    EXPECT_EQ(image.GetPixelIndex(0, 0), 10u);
    EXPECT_EQ(image.GetPixelIndex(image.GetWidth() - 1, image.GetHeight() - 1), 10u);
}

TEST_F(Metafiles, ProgressIsReportedInSteps) {
    TPixelGraphic image;
    std::vector<int> positions;
    int begun = 0, ended = 0;
    image.OnProgressBegin = [&](void* sender) {
        EXPECT_EQ(sender, &wmf);
        ++begun;
    };
    image.OnProgressEnd = [&](void*) { ++ended; };
    image.OnProgress = [&](void*, int position, bool&, int total) {
        EXPECT_EQ(total, 100);
        positions.push_back(position);
    };
    read(wmf, image, Wmf{}.bytes());
    EXPECT_EQ(positions, (std::vector<int>{2, 17, 32, 47, 62}));
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);

    positions.clear();
    EXPECT_THROW(read(wmf, image, "not a metafile at all, not at all"), EPixelGraphic);
    EXPECT_EQ(positions, (std::vector<int>{2}));
    EXPECT_EQ(ended, 2);
}

TEST_F(Metafiles, SizesAreFittedAndBounded) {
    struct Case {
        std::int64_t w, h;
        QSize fast, drawn;
    };
    const Case cases[] = {
        {260, 100, {130, 50}, {260, 100}}, {100, 390, {33, 130}, {100, 390}},
        {120, 80, {120, 80}, {120, 80}},   {10000, 1, {130, 1}, {4096, 1}},
        {1, 100000, {1, 130}, {1, 4096}},  {40000000, 20000000, {130, 65}, {4096, 2048}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(FastDecodeSize(c.w, c.h), c.fast);
        EXPECT_EQ(DrawnMetafileSize(c.w, c.h), c.drawn);
    }
    // A frame of nearly four kilometres is drawn at the bounded size.
    Emf huge;
    huge.frame[2] = 400000000;
    huge.frame[3] = 200000000;
    TPixelGraphic image;
    image.SetFastDecode(true);
    read(emf, image, huge.bytes());
    EXPECT_EQ(image.GetWidth(), 130);
    EXPECT_EQ(image.GetHeight(), 65);
    EXPECT_EQ(info(emf, huge.bytes()).width, 15118110);
}

TEST_F(Metafiles, UnreadableMetafilesRaise) {
    struct Case {
        const char* name;
        bool enhanced;
        QByteArray bytes;
    };
    Wmf tooLong;
    tooLong.records.push_back(wmfRecord(0x0000, {}));
    QByteArray cut = Wmf{}.bytes();
    cut.chop(6); // no end record
    QByteArray overlong = Wmf{}.bytes();
    overlong[22 + 18] = char(0x7F); // the first record claims more than the file
    Wmf badObject;
    badObject.records.push_back(wmfRecord(0x012D, {7}));
    QByteArray emfCut = Emf{}.bytes();
    emfCut.chop(20);
    Emf emptyFrame;
    emptyFrame.frame[2] = 0;
    Emf badPolyline;
    badPolyline.records.push_back(emfRecord(87, {0, 0, 10, 10, 100, 0x00010001, 0x00020002}));
    Emf badHandle;
    badHandle.records.push_back(emfRecord(37, {5}));
    QByteArray badSignature = Emf{}.bytes();
    badSignature[40] = 'X';
    const Case cases[] = {
        {"WMF without an end record", false, cut},
        {"WMF record past the end", false, overlong},
        {"WMF selecting an object it does not have", false, badObject.bytes()},
        {"garbage as WMF", false, QByteArray(100, 'x')},
        {"EMF without an end record", true, emfCut},
        {"EMF with an empty frame", true, emptyFrame.bytes()},
        {"EMF polyline of more points than its record holds", true, badPolyline.bytes()},
        {"EMF selecting a handle it does not have", true, badHandle.bytes()},
        {"EMF without its signature", true, badSignature},
        {"EMF header of 112 bytes", true, Emf{.headerSize = 112}.bytes()},
        {"empty", true, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFileFormatReader& reader =
            c.enhanced ? static_cast<const TFileFormatReader&>(emf) : wmf;
        TPixelGraphic image;
        image.SetSize(3, 3, bc24);
        try {
            read(reader, image, c.bytes);
            ADD_FAILURE() << "read without error";
        } catch (const EPixelGraphic& e) {
            EXPECT_STREQ(e.what(), "Invalid Metafile");
        }
        EXPECT_EQ(image.GetWidth(), 3); // untouched
        EXPECT_THROW(info(reader, c.bytes), EPixelGraphic);
    }
}

TEST_F(Metafiles, RegisteredAfterTheOtherReaders) {
    QTemporaryDir dir;
    for (auto [name, bytes] :
         {std::pair{"picture.wmf", Wmf{}.bytes()}, {"picture.emf", Emf{}.bytes()}}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        TGraphicInfo i;
        ASSERT_TRUE(GetGraphicInfo(path.toStdString(), 0, i));
        EXPECT_EQ(i.description,
                  std::string(name).ends_with("wmf") ? "Windows Metafile" : "Enhanced Metafile");
        TPixelGraphic image;
        image.SetFastDecode(true);
        image.LoadFromFile(path.toStdString());
        EXPECT_FALSE(image.GetEmpty());
    }
}

} // namespace
} // namespace imaging
