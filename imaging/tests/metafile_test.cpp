/*
 * Tests the WMF and EMF readers. Covered are signature detection on a file's first bytes, header
 * information (size, depth, palette and texts), where drawn shapes land, progress reports, size
 * fitting and bounds, rejection of broken files, the readers' place in the registry, and how
 * closely real drawings match outside converters. The fixture resets the library before each test
 * and reads from in-memory buffers. Two start-up registrations at priorities fpMetafile - 1 and
 * fpMetafile + 1 snapshot the reader list on either side of the metafile readers' own
 * registration.
 */
#include "imaging/metafile.h"
#include "imaging/tests/metafilebuilders.h"

#include "testing/tempdir.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace imaging {
namespace {

using namespace metafile_testing;

// Puts the description "Kiln" into a header of at least 116 bytes, after its 108 fixed bytes.
QByteArray withDescription(QByteArray emf) {
    // UTF-16 little-endian, two bytes per letter, written from offset 108, so the header must be
    // at least 116 bytes long.
    const QByteArray text("K\0i\0l\0n\0", 8);
    emf.replace(108, text.size(), text);
    // The EMF header fields at offset 60 and 64 hold the description's character count, 4, and its
    // offset, 108, which point the reader at the text.
    QByteArray fields;
    put32(fields, 4);
    put32(fields, 108);
    emf.replace(60, fields.size(), fields);
    return emf;
}

// Copies at most formatHeaderSize leading bytes into the array that IsFormat inspects. Shorter
// input leaves the rest zero, so the 22-byte text case is judged on a zero-padded header.
TFormatHeader headerOf(const QByteArray& bytes) {
    TFormatHeader h{};
    for (qsizetype i = 0; i < bytes.size() && i < formatHeaderSize; ++i)
        h[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
    return h;
}

// The reader list as it stands while the start-up registrations run, before it is sorted:
// just before and just after the metafile readers' turn.
std::vector<std::string> readersBeforeMetafiles, readersAfterMetafiles;

// Keeps list order, so comparing two snapshots checks both which readers are registered and where
// they stand.
std::vector<std::string> readerExtensions() {
    std::vector<std::string> exts;
    for (const auto& r : FileFormatReaders())
        exts.push_back(r->extension);
    return exts;
}

// One priority step below and above fpMetafile, these callbacks capture the reader list just
// before and just after the metafile readers are added.
const TFormatRegistration beforeMetafiles(fpMetafile - 1,
                                          [] { readersBeforeMetafiles = readerExtensions(); });
const TFormatRegistration afterMetafiles(fpMetafile + 1,
                                         [] { readersAfterMetafiles = readerExtensions(); });

class Metafiles : public testing::Test {
protected:
    void SetUp() override {
        PGraphicInit();
        PGResetOptions();
    }

    // ReadFromStream and GetInfo need a non-const reader, hence the const_cast. Each call reads
    // its own copy of the bytes, from offset 0, through a read-only QBuffer.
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

// A placeable WMF or a bare one in memory is accepted. A bare file of type 2, a zero at byte 10,
// or zeros in the version bytes 4 and 5 are refused. An EMF is accepted with headers of 88 to 120
// bytes, but not once a byte of its signature is changed.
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
    QByteArray noSignature = Emf{}.bytes();
    noSignature[41] = 'X';
    const Case cases[] = {
        {"placeable WMF", Wmf{}.bytes(), true, false},
        {"bare WMF in memory", memory.bytes(), true, false},
        {"bare WMF of type 2 (disk)", disk.bytes(), false, false},
        {"WMF without objects", noObjects, false, false},
        {"WMF of version 0", versionZero, false, false},
        {"EMF with a header of 88 bytes", Emf{}.bytes(), false, true},
        {"EMF with a header of 100 bytes", Emf{.headerSize = 100}.bytes(), false, true},
        {"EMF with a header of 108 bytes", Emf{.headerSize = 108}.bytes(), false, true},
        {"EMF with a header of 112 bytes", Emf{.headerSize = 112}.bytes(), false, true},
        {"EMF with a description", withDescription(Emf{.headerSize = 120}.bytes()), false, true},
        {"header record without the signature", noSignature, false, false},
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
    Wmf rounded; // 96.96 x 48.48 pixels
    rounded.right = 1010;
    rounded.bottom = 505;
    // Palette size sets the depth: 2 entries give bc1, 16 give bc4, 256 give bc8, and no palette
    // gives 24 bits. A bad checksum falls back to the 100 x 50 size of a bare file but keeps the
    // placeable format text.
    const Case cases[] = {
        {"placeable header", false, Wmf{}.bytes(), 96, 48, bc24, 0, "Placeable, Aldus header",
         "16.7M", 24},
        {"no header: 100 x 50 by default", false, bare.bytes(), 100, 50, bc24, 0, "No header",
         "16.7M", 24},
        {"bad checksum: the default header", false, badChecksum.bytes(), 100, 50, bc24, 0,
         "Placeable, Aldus header", "16.7M", 24},
        {"96 units per inch", false, inch96.bytes(), 960, 96, bc24, 0, "Placeable, Aldus header",
         "16.7M", 24},
        {"size rounded to the nearest pixel", false, rounded.bytes(), 97, 48, bc24, 0,
         "Placeable, Aldus header", "16.7M", 24},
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
        {"EMF with a description", true, withDescription(Emf{.headerSize = 120}.bytes()), 998, 499,
         bc24, 0, "", "16.7M", 24},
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
        // With fast decode the image takes the reduced size from FastDecodeSize, while GetInfo
        // reports the full size.
        const QSize expected =
            image.GetFastDecode() ? FastDecodeSize(c.width, c.height) : QSize(c.width, c.height);
        EXPECT_EQ(image.GetWidth(), expected.width());
        EXPECT_EQ(image.GetHeight(), expected.height());
        EXPECT_EQ(image.GetBitCount(), c.bc);
        EXPECT_EQ(image.GetPaletteCount(), c.paletteCount);
        // Only the 16-entry files check a colour: the ramp's last entry, index 15, must read back
        // as (255, 0, 255).
        if (c.paletteCount == 16) {
            EXPECT_EQ(image.GetPaletteColor(15), rgb(255, 0, 255));
        }
    }
}

// The first and last x of a row whose colour matches, -1 when none does.
std::pair<int, int> span(const TPixelGraphic& image, int y, ColorRef colour) {
    // Scans the whole row without checking colours in between, so the pair bounds the matching
    // pixels but does not prove they form one solid run.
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
    const ColorRef red = rgb(255, 0, 0), white = rgb(255, 255, 255);
    // The EMF frame is the picture: its rectangle covers a quarter to three quarters of each
    // side.
    for (const auto& [name, bytes] :
         {std::pair{"EMF", Emf{}.bytes()},
          {"EMF with a description", withDescription(Emf{.headerSize = 120}.bytes())}}) {
        SCOPED_TRACE(name);
        TPixelGraphic image;
        image.SetFastDecode(true);
        read(emf, image, bytes);
        // The right and bottom edges are compared half-open, hence right + 1 and bottom + 1, with
        // a pixel of slack for rounding at the fast-decoded size.
        const int w = image.GetWidth(), h = image.GetHeight();
        const auto [left, right] = span(image, h / 2, red);
        EXPECT_NEAR(left, w / 4.0, 1.0);
        EXPECT_NEAR(right + 1, 3 * w / 4.0, 1.0);
        const auto [top, bottom] = columnSpan(image, w / 2, red);
        EXPECT_NEAR(top, h / 4.0, 1.0);
        EXPECT_NEAR(bottom + 1, 3 * h / 4.0, 1.0);
        EXPECT_EQ(image.GetPixelColor(0, 0), white);
        EXPECT_EQ(image.GetPixelColor(w - 1, h - 1), white);
    }

    // A WMF's whole drawing fills the picture, wherever it lies in the frame: two rectangles,
    // (100, 50)-(300, 150) and (700, 350)-(900, 450), take the top left and the bottom right
    // quarter.
    struct Case {
        const char* name;
        int left, top, right, bottom, inch;
    };
    const Case cases[] = {
        {"frame around the drawing", 0, 0, 1000, 500, 1000},
        {"larger picture", 0, 0, 1000, 500, 500},
        {"frame far from the drawing", -30, -30, 163, 28, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wmf file;
        file.left = c.left, file.top = c.top, file.right = c.right, file.bottom = c.bottom;
        file.inch = c.inch;
        // The default file's last record gives way to two rectangles, whose WMF parameters come in
        // bottom, right, top, left order.
        file.records.pop_back();
        file.records.push_back(wmfRecord(0x041B, {150, 300, 50, 100}));
        file.records.push_back(wmfRecord(0x041B, {450, 900, 350, 700}));
        TPixelGraphic image;
        read(wmf, image, file.bytes());
        const int w = image.GetWidth(), h = image.GetHeight();
        // The picture size follows the frame, not the drawing. For the third case, 193 x 58 units
        // at 100 per inch gives lround(185.28) = 185 by lround(55.68) = 56.
        EXPECT_EQ(w, std::lround((c.right - c.left) * 96.0 / c.inch));
        EXPECT_EQ(h, std::lround((c.bottom - c.top) * 96.0 / c.inch));
        // Row h/8 crosses only the top-left rectangle, which must start at the left edge and end a
        // quarter of the way across. Column w - 1 - w/8 crosses only the bottom-right one, which
        // must start three quarters down and reach the bottom.
        const auto [left, right] = span(image, h / 8, red);
        EXPECT_LE(left, 1);
        EXPECT_NEAR(right + 1, w / 4.0, 1.5);
        const auto [top, bottom] = columnSpan(image, w - 1 - w / 8, red);
        EXPECT_NEAR(top, 3 * h / 4.0, 1.5);
        EXPECT_GE(bottom, h - 2);
        EXPECT_EQ(image.GetPixelColor(w / 2, h / 2), white);
    }
}

TEST_F(Metafiles, PalettedPictureIsClearedToTheColourNearestWhite) {
    // With a 16-entry palette the picture is 4-bit, and both corners must hold the nearest index
    // to white, showing the clear used a palette index rather than an RGB white.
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

// Begin and end each fire once per read, with the reader as sender and a total of 100, and the
// positions advance in steps of 15 from 2.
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
    // While the player runs the last report may repeat.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    EXPECT_EQ(positions, (std::vector<int>{2, 17, 32, 47, 62}));
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);

    positions.clear();
    // A failed read reports only its first position, yet it still fires the end event, so ended
    // reaches 2.
    EXPECT_THROW(read(wmf, image, "not a metafile at all, not at all"), EPixelGraphic);
    EXPECT_EQ(positions, (std::vector<int>{2}));
    EXPECT_EQ(ended, 2);
}

// FastDecodeSize fits the longer side to 130 and rounds the other, with a minimum of 1. For
// example, 100 x 390 becomes 33.3 -> 33 x 130 and 260 x 101 becomes 50.5 -> 51, while 120 x 80 is
// not enlarged. DrawnMetafileSize keeps sides up to 4096 and scales larger pictures down in
// proportion, so 10000 x 1 becomes 4096 x 1.
TEST_F(Metafiles, SizesAreFittedAndBounded) {
    struct Case {
        std::int64_t w, h;
        QSize fast, drawn;
    };
    const Case cases[] = {
        {260, 100, {130, 50}, {260, 100}}, {100, 390, {33, 130}, {100, 390}},
        {120, 80, {120, 80}, {120, 80}},   {10000, 1, {130, 1}, {4096, 1}},
        {200, 390, {67, 130}, {200, 390}}, {260, 101, {130, 51}, {260, 101}},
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
    // GetInfo reports the unbounded size: 400,000,000 hundredths of a millimetre is 4,000,000 mm,
    // and at 96 pixels per 25.4 mm that rounds to 15118110.
    EXPECT_EQ(info(emf, huge.bytes()).width, 15118110);
}

// Each broken file must make both ReadFromStream and GetInfo raise "Invalid Metafile", and a
// failed read must leave the width of the 3 x 3 image it was given at 3.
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
    // The polyline's bounds are followed by a count of 100 points, but the record holds only two.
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
        {"EMF header of 84 bytes", true, Emf{.headerSize = 84}.bytes()},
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
    // The WMF reader and then the EMF reader are appended behind every reader registered
    // before them, built-in or not; nothing else is added in their turn.
    for (const char* ext : {"bmp", "jpg", "png", "pcx", "tga", "tif"})
        EXPECT_NE(std::find(readersBeforeMetafiles.begin(), readersBeforeMetafiles.end(), ext),
                  readersBeforeMetafiles.end())
            << ext;
    // wmf must be absent before its turn, so the after-snapshot must equal the before-snapshot
    // plus exactly wmf and then emf.
    EXPECT_EQ(std::find(readersBeforeMetafiles.begin(), readersBeforeMetafiles.end(), "wmf"),
              readersBeforeMetafiles.end());
    std::vector<std::string> expected = readersBeforeMetafiles;
    expected.push_back("wmf");
    expected.push_back("emf");
    EXPECT_EQ(readersAfterMetafiles, expected);

    QTemporaryDir dir;
    // Going through GetGraphicInfo and LoadFromFile by path checks that the registered readers are
    // found for files ending in .wmf and .emf.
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

// --- Drawings made with a drawing program, against the reference converters ---

QImage onWhite(const QImage& image) {
    // Flattens any transparency onto white in RGB32, so our image and the reference are compared
    // on the same background.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter(&flat).drawImage(0, 0, image);
    return flat;
}

// A pixel is ink when any channel is below 160, so pale tints and light antialiased edges do not
// widen the box.
bool ink(QRgb p) {
    return std::min({qRed(p), qGreen(p), qBlue(p)}) < 160;
}

// The bounding box of the ink as fractions of the picture's sides.
QRectF inkBox(const QImage& image) {
    // Starts from an inverted box so the first ink pixel sets all four sides. If there is no ink,
    // right stays -1 and an empty rectangle is returned.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (ink(image.pixel(x, y))) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    if (right < 0)
        return {};
    // Fractions of the sides make the boxes comparable even when the two pictures differ in pixel
    // size.
    return QRectF(double(left) / image.width(), double(top) / image.height(),
                  double(right + 1 - left) / image.width(),
                  double(bottom + 1 - top) / image.height());
}

// Each sample file is rendered by an outside converter: emf2svg-conv then rsvg-convert for EMF,
// and wmf2gd for WMF. Our ink box must then lie within 0.04 of the reference's on each side, and
// the aspect ratio within 0.05.
TEST_F(Metafiles, RealDrawingsLookLikeTheReferences) {
    testing_support::TempDir dir;
    for (const char* name :
         {"formula.wmf", "shapes.wmf", "plan.wmf", "formula.emf", "shapes.emf", "plan.emf"}) {
        SCOPED_TRACE(name);
        const std::string path =
            std::string(GALVORA_SOURCE_DIR "/imaging/tests/data/metafiles/") + name;
        const bool enhanced = std::string(name).ends_with(".emf");
        const std::string reference = dir / (std::string(name) + ".png");
        const std::string command =
            enhanced ? "emf2svg-conv -i '" + path + "' -o '" + dir / "ref.svg" +
                           "' && rsvg-convert -o '" + reference + "' '" + dir / "ref.svg" + "'"
                     : "wmf2gd -t png -o '" + reference + "' '" + path + "'";
        // Output is discarded, and a non-zero status from the shell stops this sample with the
        // command shown.
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
        const QImage expected = onWhite(QImage(QString::fromStdString(reference)));
        ASSERT_FALSE(expected.isNull());

        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        TPixelGraphic image;
        read(enhanced ? static_cast<const TFileFormatReader&>(emf) : wmf, image, file.readAll());
        const QImage ours = onWhite(image.ToQImage());

        const QRectF ourBox = inkBox(ours), theirBox = inkBox(expected);
        ASSERT_FALSE(ourBox.isEmpty()); // not blank
        EXPECT_NEAR(ourBox.left(), theirBox.left(), 0.04);
        EXPECT_NEAR(ourBox.top(), theirBox.top(), 0.04);
        EXPECT_NEAR(ourBox.right(), theirBox.right(), 0.04);
        EXPECT_NEAR(ourBox.bottom(), theirBox.bottom(), 0.04);
        EXPECT_NEAR(double(ours.width()) / ours.height(),
                    double(expected.width()) / expected.height(), 0.05);

        // Both at 24 x 12, cell by cell.
        const QImage a = ours.scaled(24, 12, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Scaling both to 24 x 12 compares the overall layout rather than exact pixels. The mean
        // absolute difference over 288 cells and 3 channels must stay below 12 on the 0 to 255
        // scale.
        const QImage b = expected.scaled(24, 12, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        double difference = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 24; ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                difference += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                              std::abs(qBlue(p) - qBlue(q));
            }
        EXPECT_LT(difference / (24 * 12 * 3), 12.0);
    }
}

} // namespace
} // namespace imaging
