/*
 * Tests TPixelGraphic, an image whose pixels live in one buffer of bottom-up rows, each padded to
 * a multiple of four bytes, at 1, 4, 8 or 24 bits. The tests cover where each pixel's bits land,
 * how stride and sizes follow from width and depth, and the memory limit that leaves a refused
 * image empty. They also cover background fills and out-of-range access, palette kinds and counts,
 * batched change events, and what Assign copies. Exchange with QImage, the clipboard and the
 * length-prefixed stream format is tested against a fake codec registry. A seeded random sequence
 * of calls checks that only library exceptions escape and that the size invariants survive.
 */
#include "imaging/canvas.h"
#include "imaging/clipboard.h"
#include "imaging/messages.h"
#include "imaging/pixelgraphic.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace imaging {
namespace {

// One expected placement: the bytes that writing value at (x, y) must leave in an otherwise zeroed
// buffer, starting at offset.
struct LayoutCase {
    TPGBitCount bc;
    int width, height, x, y;
    std::uint32_t value;
    int offset;                      // byte in pixel memory, bottom row first
    std::vector<std::uint8_t> bytes; // bytes from offset on
};

TEST(PixelLayout, PixelsLandInBottomUpPaddedRowsAtTheirByteAndBit) {
    // Rows are stored bottom first and padded to four bytes. For 10 x 3 at 1 bit, (9, 0) is in the
    // top row, stored last at 2 * 4, in byte 1 with bit 0x40. Bits and nibbles run from the high
    // end, so a 4-bit pixel at even x takes the high nibble. Values wider than the depth are
    // masked: 0x1F becomes 0xF and 0x1FE becomes 0xFE. Colours are stored blue, green, red.
    const LayoutCase cases[] = {
        {bc1, 10, 3, 0, 2, 1, 0, {0x80}},
        {bc1, 10, 3, 9, 0, 1, 2 * 4 + 1, {0x40}},
        {bc1, 10, 3, 7, 1, 1, 4, {0x01}},
        {bc4, 5, 2, 0, 1, 0xA, 0, {0xA0}},
        {bc4, 5, 2, 3, 0, 0x7, 4 + 1, {0x07}},
        {bc4, 5, 2, 4, 0, 0x1F, 4 + 2, {0xF0}},
        {bc8, 3, 2, 2, 0, 0x1FE, 4 + 2, {0xFE}},
        {bc24, 3, 2, 1, 1, rgb(0x11, 0x22, 0x33), 3, {0x33, 0x22, 0x11}},
        {bc24, 3, 2, 2, 0, rgb(0xAA, 0xBB, 0xCC), 12 + 6, {0xCC, 0xBB, 0xAA}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << bitsOf(c.bc) << " x " << c.x << " y " << c.y);
        TPixelGraphic image;
        image.SetSize(c.width, c.height, c.bc);
        image.SetPixelIndex(c.x, c.y, c.value);
        const std::uint8_t* bits = image.GetBits();
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(image.GetImageSize()), 0);
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + c.offset);
        EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + image.GetImageSize()), expected);
        // What reading back must return after the depth cuts the value: at 1 bit only the value 1
        // sets the bit, and 4 and 8 bits keep their low bits.
        const std::uint32_t stored = c.bc == bc1   ? (c.value == 1 ? 1u : 0u)
                                     : c.bc == bc4 ? (c.value & 0xF)
                                     : c.bc == bc8 ? (c.value & 0xFF)
                                                   : c.value;
        EXPECT_EQ(image.GetPixelIndex(c.x, c.y), stored);
    }
}

// At 1 bit the value is not masked to its low bit: 2 has a low bit of 0 and any value other than 1
// clears the pixel.
TEST(PixelLayout, OneBitValueOtherThanOneClearsTheBit) {
    TPixelGraphic image;
    image.SetSize(8, 1, bc1);
    image.SetPixelIndex(3, 0, 1);
    EXPECT_EQ(image.GetBits()[0], 0x10);
    image.SetPixelIndex(3, 0, 2);
    EXPECT_EQ(image.GetBits()[0], 0x00);
}

TEST(PixelLayout, ScanLinesCountFromTheTop) {
    TPixelGraphic image;
    image.SetSize(2, 3, bc8);
    // With width 2 at 8 bits the stride is 4, so top row 0 sits at the last row's offset, 2 * 4.
    // Rows outside 0 to height - 1 give null.
    EXPECT_EQ(image.GetScanLine(0), image.GetBits() + 2 * 4);
    EXPECT_EQ(image.GetScanLine(2), image.GetBits());
    EXPECT_EQ(image.GetScanLine(3), nullptr);
    EXPECT_EQ(image.GetScanLine(-1), nullptr);
}

struct SizeCase {
    TPGBitCount bc;
    int width, height;
    int stride;
    std::int64_t imageSize;
    int colorTable;
};

TEST(ImageSize, StrideSizeAndBitmapSizeFollowTheDepth) {
    // The stride is the row's bits rounded up to whole four-byte units. 33 one-bit pixels need 5
    // bytes, which round to 8. Nine 4-bit pixels need 36 bits, also 8 bytes. Three 24-bit pixels
    // need 9 bytes, which round to 12. A width of 0 gives stride 0, while a height of 0 keeps the
    // stride but gives no pixels. The colour table has one entry per possible index, with none at
    // 24 bits.
    const SizeCase cases[] = {
        {bc1, 1, 1, 4, 4, 2},    {bc1, 33, 2, 8, 16, 2},   {bc4, 9, 3, 8, 24, 16},
        {bc8, 5, 2, 8, 16, 256}, {bc24, 3, 2, 12, 24, 0},  {bc24, 4, 1, 12, 12, 0},
        {bc24, 0, 10, 0, 0, 0},  {bc8, 10, 0, 12, 0, 256},
    };
    for (const SizeCase& c : cases) {
        TPixelGraphic image;
        image.SetSize(c.width, c.height, c.bc);
        EXPECT_EQ(image.GetRowStride(), c.stride);
        EXPECT_EQ(image.GetImageSize(), c.imageSize);
        EXPECT_EQ(image.GetColorTableSize(), c.colorTable);
        EXPECT_EQ(image.GetEmpty(), c.imageSize == 0);
        // In each case the DIB size is the image size plus the same 58 bytes, whatever the colour
        // table size.
        EXPECT_EQ(image.GetDIBSize(), 58 + c.imageSize);
        EXPECT_EQ(image.GetBitmapInfoHeader().biSizeImage, c.imageSize);
    }
}

TEST(ImageSize, EmptyImageHasNoPixelsAndDrawsNothing) {
    TPixelGraphic image;
    image.SetSize(0, 10, bc8);
    EXPECT_TRUE(image.GetEmpty());
    EXPECT_EQ(image.GetBits(), nullptr);
    // Drawing an empty image onto a white target must leave it white, with no failure from the
    // missing bits.
    QImage target(4, 4, QImage::Format_RGB32);
    target.fill(Qt::white);
    QPainter painter(&target);
    image.Draw(painter, QRect(0, 0, 4, 4));
    painter.end();
    EXPECT_EQ(target.pixel(1, 1), qRgb(255, 255, 255));
}

TEST(ImageSize, ImagesPastTheMemoryLimitAreRefusedAndLeftEmpty) {
    TPixelGraphic image;
    image.SetSize(4, 4, bc24);
    // 70000 x 70000 x 3 bytes is far past the limit. The throw must also drop the earlier 4 x 4
    // image, leaving width and height at 0.
    EXPECT_THROW(image.SetSize(70000, 70000, bc24), EPixelGraphic);
    EXPECT_TRUE(image.GetEmpty());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    EXPECT_EQ(image.GetPixelIndex(0, 0), 0u); // reads stay safe
    EXPECT_THROW(image.SetSize(0x7FFFFFFF, 20, bc1), EPixelGraphic);
    // A zero height makes the image size 0, so even the widest 1-bit row is accepted.
    EXPECT_NO_THROW(image.SetSize(0x7FFFFFFF, 0, bc1));
    EXPECT_THROW(image.SetSize(0x7FFFFFFF, 0, bc24), EPixelGraphic); // no such row
    EXPECT_THROW(image.SetSize(0x7FFFFFFF, 0x7FFFFFFF, bc24), EPixelGraphic);
}

TEST(ImageSize, SameSizeAndDepthClearsToTheBackground) {
    TPixelGraphic image;
    image.SetSize(3, 2, bc8);
    // Calling SetSize again with the same size and depth keeps the buffer but refills it with the
    // background, so the 9 is overwritten by 5.
    image.SetPixelIndex(1, 1, 9);
    image.SetBackgroundValue(5);
    image.SetSize(3, 2, bc8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(image.GetPixelIndex(x, y), 5u);
    // A fresh size holds zeros, not the background.
    image.SetSize(4, 2, bc8);
    EXPECT_EQ(image.GetPixelIndex(1, 1), 0u);
}

TEST(ImageSize, ClearFillsEveryDepthAndKeepsRowPaddingZero) {
    const struct {
        TPGBitCount bc;
        std::uint32_t background;
    } cases[] = {{bc1, 1}, {bc4, 0xC}, {bc8, 0x42}, {bc24, rgb(1, 2, 3)}};
    for (const auto& c : cases) {
        TPixelGraphic image;
        image.SetSize(3, 2, c.bc);
        image.SetBackgroundValue(c.background);
        image.Clear();
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(image.GetPixelIndex(x, y), c.background);
        const std::uint8_t* row = image.GetScanLine(0);
        // Bytes of a three-pixel row that hold pixels: 1 at 1 bit, 2 at 4 bits, 3 at 8 bits and 9
        // at 24 bits. Every byte after them up to the stride must stay zero, even when the
        // background has all its bits set.
        const int used = (bitsOf(c.bc) * 3 + 7) / 8;
        for (int i = used; i < image.GetRowStride(); ++i)
            EXPECT_EQ(row[i], 0) << "padding byte " << i << " bits " << bitsOf(c.bc);
    }
}

TEST(Pixels, OutsideReadsGiveTheBackgroundAndWritesChangeNothing) {
    TPixelGraphic image;
    image.SetSize(2, 2, bc8);
    image.SetBackgroundValue(77);
    const std::vector<std::uint8_t> before(image.GetBits(), image.GetBits() + image.GetImageSize());
    // Negative, one-past-the-end and very large coordinates read as the background, and writing to
    // them must leave the whole buffer unchanged.
    for (auto [x, y] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 2}, {-100000, 100000}}) {
        EXPECT_EQ(image.GetPixelIndex(x, y), 77u);
        image.SetPixelIndex(x, y, 1);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(image.GetBits(), image.GetBits() + image.GetImageSize()),
              before);
    // With the range check enabled, the same outside accesses throw instead.
    image.SetRangeCheck(true);
    EXPECT_THROW(image.GetPixelIndex(-1, 0), EPGXYIndexOutOfRange);
    EXPECT_THROW(image.SetPixelIndex(0, 2, 1), EPGXYIndexOutOfRange);
}

TEST(Pixels, ColoursGoThroughThePalette) {
    TPixelGraphic image;
    image.SetSize(2, 1, bc8);
    image.SetPaletteIdent(pSys16);
    // A colour is stored as the nearest palette index: in the system 16-colour palette that is
    // index 9, pure red. Reading the colour back gives the palette entry, not the colour that was
    // written. The background follows the same rule, giving index 12.
    image.SetPixelColor(0, 0, rgb(250, 5, 5));
    EXPECT_EQ(image.GetPixelIndex(0, 0), 9u);
    EXPECT_EQ(image.GetPixelColor(0, 0), rgb(255, 0, 0));
    image.SetBackgroundColor(rgb(0, 0, 250));
    EXPECT_EQ(image.GetBackgroundValue(), 12u);
    EXPECT_EQ(image.GetBackgroundColor(), rgb(0, 0, 255));
}

TEST(Palette, TrueColourImagesHaveNoPalette) {
    TPixelGraphic image;
    image.SetSize(2, 2, bc24);
    EXPECT_EQ(image.GetPaletteIdent(), pTrueColor);
    EXPECT_THROW(image.SetPaletteColor(0, 0), EPGNoPalette);
    // Without a palette, looking up a colour returns the index itself as the colour.
    EXPECT_EQ(image.GetPaletteColor(1234), 1234u);
}

TEST(Palette, CountChangesSetTheKindAndBoundTheIndex) {
    TPixelGraphic image;
    image.SetSize(2, 2, bc8);
    // Setting an explicit count makes the palette kind unknown, and new entries start black.
    image.SetPaletteCount(3);
    EXPECT_EQ(image.GetPaletteIdent(), pUnknown);
    EXPECT_EQ(image.GetPaletteColor(2), 0u);
    image.SetPaletteColor(2, rgb(1, 2, 3));
    EXPECT_EQ(image.GetPaletteColor(2), rgb(1, 2, 3));
    EXPECT_EQ(image.GetColorTable()[2].blue, 3);
    // The colour table has room for every 8-bit index. Slots past the palette count repeat entry
    // 0.
    EXPECT_EQ(image.GetColorTable()[200].red, 0); // past the palette: entry 0
    EXPECT_THROW(image.GetPaletteColor(3), EPGInvalidPaletteIndex);
    EXPECT_THROW(image.SetPaletteColor(-1, 0), EPGInvalidPaletteIndex);
    EXPECT_THROW(image.SetPaletteCount(-1), EPixelGraphic);
    EXPECT_THROW(image.SetPaletteCount(1 << 30), EPixelGraphic);
    // A count of 0 means no palette at all, so later entry writes throw as for true colour.
    image.SetPaletteCount(0);
    EXPECT_EQ(image.GetPaletteIdent(), pNone);
    EXPECT_THROW(image.SetPaletteColor(0, 0), EPGNoPalette);
}

TEST(Palette, SmallerDepthCutsThePalette) {
    TPixelGraphic image;
    image.SetSize(2, 2, bc8);
    image.SetPaletteIdent(pGray256);
    // Lowering the depth cuts a 256-entry palette to the 16 entries 4 bits can address. Going to
    // 24 bits drops the palette entirely.
    image.SetBitCount(bc4);
    EXPECT_EQ(image.GetPaletteCount(), 16);
    image.SetBitCount(bc24);
    EXPECT_EQ(image.GetPaletteCount(), 0);
    EXPECT_EQ(image.GetPaletteIdent(), pTrueColor);
}

TEST(Events, UpdatesHoldBackChangeNotification) {
    TPixelGraphic image;
    int changes = 0;
    image.OnImageChanged = [&](void* sender) {
        EXPECT_EQ(sender, &image);
        ++changes;
    };
    // Each SetSize outside an update fires one change with the image as sender.
    image.SetSize(2, 2, bc8);
    EXPECT_EQ(changes, 1);
    image.BeginUpdate();
    image.SetSize(3, 3, bc8);
    image.Clear();
    // Between BeginUpdate and EndUpdate the resize and clear fire nothing. The held-back change is
    // reported once at EndUpdate.
    EXPECT_EQ(changes, 1);
    image.EndUpdate();
    EXPECT_EQ(changes, 2);
}

TPixelGraphic& filledSource(TPixelGraphic& source) {
    // The option setters below use values different from a fresh image's, so the Assign tests can
    // tell copied options from untouched ones.
    source.SetSize(3, 2, bc4);
    source.SetPaletteIdent(pSys16);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            source.SetPixelIndex(x, y, static_cast<std::uint32_t>(3 * y + x + 1));
    source.SetBackgroundValue(4);
    source.SetGamma(2.2L);
    source.SetStretchMode(smFast);
    source.SetRangeCheck(true);
    source.SetColorResConversion(0);
    source.SetWarningMode(3);
    source.SetTransparent(true);
    source.SetFastDecode(true);
    source.DitherOptions().dither = false;
    return source;
}

TEST(Assign, CopiesPixelsPaletteAndOptionsButKeepsEventsAndFastDecode) {
    TPixelGraphic source;
    filledSource(source);
    TPixelGraphic target;
    int changes = 0;
    target.OnImageChanged = [&](void*) { ++changes; };
    // One change event for the whole Assign, not one per copied property.
    target.Assign(&source);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(target.GetWidth(), 3);
    EXPECT_EQ(target.GetBitCount(), bc4);
    // At 4 bits three pixels take 12 bits, padded to a 4-byte row. Two rows are 8 bytes, the whole
    // image.
    EXPECT_EQ(0, std::memcmp(target.GetBits(), source.GetBits(), 8));
    EXPECT_EQ(target.GetPaletteIdent(), pSys16);
    EXPECT_EQ(target.GetPaletteCount(), 16);
    EXPECT_EQ(target.GetBackgroundValue(), 4u);
    EXPECT_EQ(target.GetGamma(), 2.2L);
    EXPECT_EQ(target.GetStretchMode(), smFast);
    EXPECT_TRUE(target.GetRangeCheck());
    EXPECT_EQ(target.GetColorResConversion(), 0);
    EXPECT_EQ(target.GetWarningMode(), 3);
    EXPECT_TRUE(target.GetTransparent());
    EXPECT_FALSE(target.DitherOptions().dither);
    // Fast decode is not copied, and the target keeps its own change handler rather than taking
    // the source's handlers.
    EXPECT_FALSE(target.GetFastDecode());
    EXPECT_TRUE(target.OnImageChanged);
    EXPECT_FALSE(target.OnProgress);
}

TEST(Assign, OfItselfChangesNothingAndOfNullEmpties) {
    TPixelGraphic image;
    filledSource(image);
    int changes = 0;
    image.OnImageChanged = [&](void*) { ++changes; };
    // Assigning an image to itself fires no change and keeps the pixels and palette.
    image.Assign(&image);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(image.GetPixelIndex(2, 1), 6u);
    EXPECT_EQ(image.GetPaletteIdent(), pSys16);
    // Assigning null empties the image, resets the depth to 24 bits and fires one change.
    image.Assign(nullptr);
    EXPECT_TRUE(image.GetEmpty());
    EXPECT_EQ(image.GetBitCount(), bc24);
    EXPECT_EQ(changes, 1);
}

TEST(Assign, SameSizeSourceOverwritesTheClearedPixels) {
    TPixelGraphic source;
    filledSource(source);
    TPixelGraphic target;
    // The target already has the source's size and depth, so Assign takes the path that clears to
    // the target's background of 15. The source pixels must then overwrite that fill.
    target.SetSize(3, 2, bc4);
    target.SetBackgroundValue(15);
    target.Assign(&source);
    EXPECT_EQ(target.GetPixelIndex(0, 0), 1u);
}

TEST(Exchange, BitmapRoundTripKeepsPixelsAndPaletteForEveryDepth) {
    for (TPGBitCount bc : {bc1, bc4, bc8, bc24}) {
        SCOPED_TRACE(testing::Message() << "bits " << bitsOf(bc));
        TPixelGraphic image;
        image.SetSize(5, 3, bc);
        if (bc != bc24)
            image.SetPaletteIdent(bc == bc1 ? pBlackWhite : pSys16);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                image.SetPixelIndex(
                    x, y, bc == bc24 ? rgb(x * 40, y * 80, 7) : (x + y) % (bc == bc1 ? 2 : 16));
        // Every pixel of the exported QImage must match the image's own colour for it. Importing
        // back must give the same colours and palette kind.
        QImage bitmap;
        image.SaveToBitmap(bitmap);
        // Qt's own reading of the exported pixels.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const ColorRef c = image.GetPixelColor(x, y);
                EXPECT_EQ(bitmap.pixel(x, y), qRgb(redOf(c), greenOf(c), blueOf(c)));
            }
        TPixelGraphic back;
        back.LoadFromBitmap(bitmap);
        EXPECT_EQ(back.GetWidth(), 5);
        // A 4-bit image comes back as 8 bits, since QImage has no 4-bit format. The other depths
        // keep theirs.
        EXPECT_EQ(back.GetBitCount(), bc == bc4 ? bc8 : bc);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(back.GetPixelColor(x, y), image.GetPixelColor(x, y));
        EXPECT_EQ(int(back.GetPaletteIdent()), int(image.GetPaletteIdent()));
    }
}

TEST(Exchange, DrawStretchesWithNearestPixels) {
    TPixelGraphic image;
    image.SetSize(2, 1, bc24);
    image.SetPixelIndex(0, 0, rgb(255, 0, 0));
    image.SetPixelIndex(1, 0, rgb(0, 0, 255));
    QImage target(4, 2, QImage::Format_RGB32);
    QPainter painter(&target);
    // Stretching 2 x 1 to 4 x 2 repeats each source pixel: target columns 0 and 1 come from pixel
    // 0, and columns 2 and 3 from pixel 1.
    image.Draw(painter, QRect(0, 0, 4, 2));
    painter.end();
    EXPECT_EQ(target.pixel(1, 1), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(2, 0), qRgb(0, 0, 255));
}

// An in-memory ClipboardPort, so clipboard tests need no system clipboard.
class HeldClipboard : public ClipboardPort {
public:
    QImage image() const override { return held; }
    void setImage(const QImage& image) override { held = image; }
    QImage held;
};

TEST(Exchange, ClipboardCarriesTheImageAndRefusesNonImages) {
    TPixelGraphic image;
    image.SetSize(2, 2, bc8);
    image.SetPaletteIdent(pGray256);
    image.SetPixelIndex(1, 0, 200);
    HeldClipboard clipboard;
    image.SaveToClipboardFormat(clipboard);
    TPixelGraphic pasted;
    pasted.SetGamma(1.0L);
    // Besides the pixels and palette kind, pasting resets the gamma from 1.0 to the display gamma.
    pasted.LoadFromClipboardFormat(clipboard);
    EXPECT_EQ(pasted.GetPixelIndex(1, 0), 200u);
    EXPECT_EQ(pasted.GetPaletteIdent(), pGray256);
    EXPECT_EQ(pasted.GetGamma(), PGDisplayGamma);
    // A null QImage stands for a clipboard without an image, and pasting it must throw.
    clipboard.held = QImage();
    EXPECT_THROW(pasted.LoadFromClipboardFormat(clipboard), EPGUnknownClipboardFormat);
}

// Stands in for the format registry: "BMP" is four marker bytes and the raw pixels.
class FakeCodecs : public ::testing::Test {
protected:
    // The registry is global, so SetUp saves it and TearDown restores it. Otherwise later tests
    // would still see the fake codecs.
    void SetUp() override {
        saved = PGStreamCodecs();
        PGStreamCodecs().writeBmp = [](QIODevice& s, TPixelGraphic& g) {
            s.write("FAKE", 4);
            s.write(reinterpret_cast<const char*>(g.GetBits()), g.GetImageSize());
        };
        PGStreamCodecs().readImage = [this](TPixelGraphic& g, QIODevice& s, std::string_view ext,
                                            int) {
            lastExt = std::string(ext);
            g.SetSize(2, 2, bc8);
            const QByteArray marker = s.read(4);
            if (marker != "FAKE")
                throw EPGUnknownFileFormat("Unknown file format");
            // A 2 x 2 8-bit image has 8 bytes in two 4-byte rows, but only the first stored row is
            // read. That row is the bottom one, y = 1.
            s.read(reinterpret_cast<char*>(g.GetBits()), 4); // reads less than was written
        };
    }
    void TearDown() override { PGStreamCodecs() = saved; }
    TPGStreamCodecs saved;
    std::string lastExt;
};

TEST_F(FakeCodecs, StreamDataIsLengthPrefixedAndReadingEndsAfterIt) {
    TPixelGraphic image;
    image.SetSize(2, 2, bc8);
    image.SetPixelIndex(0, 1, 9);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // WriteData writes the block length as four little-endian bytes: 4 marker bytes plus 8 pixel
    // bytes make 12. The block follows.
    image.WriteData(buffer);
    buffer.write("tail", 4);
    const QByteArray bytes = buffer.data();
    ASSERT_EQ(bytes.size(), 4 + 4 + 8 + 4);
    EXPECT_EQ(bytes.left(4), QByteArray("\x0C\x00\x00\x00", 4));

    buffer.seek(0);
    TPixelGraphic back;
    // The fake reader takes only 8 of the 12 block bytes. ReadData must still move past the whole
    // block, so "tail" is what comes next.
    back.ReadData(buffer);
    EXPECT_EQ(lastExt, "bmp");
    // Pixel (0, 1) lies in the bottom row, the only row the fake reader copies, so its 9 survives
    // the round trip.
    EXPECT_EQ(back.GetPixelIndex(0, 1), 9u);
    EXPECT_EQ(buffer.read(4), QByteArray("tail"));
}

TEST_F(FakeCodecs, StreamDataReadingFailureStillEndsAfterTheBlock) {
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // A 4-byte block of "XXXX" fails the marker check. After the throw the stream must still stand
    // after the block.
    buffer.write(QByteArray("\x04\x00\x00\x00"
                            "XXXXtail",
                            12));
    buffer.seek(0);
    TPixelGraphic image;
    EXPECT_THROW(image.ReadData(buffer), EPGUnknownFileFormat);
    EXPECT_EQ(buffer.read(4), QByteArray("tail"));
    // A length reaching past the end leaves the stream at its end.
    QBuffer shortBuffer;
    shortBuffer.open(QIODevice::ReadWrite);
    // The length 0x7FFFFFFF is far more than the six bytes present. The fake reader still gets its
    // marker, so no error is raised, and the stream ends up at its end rather than past it.
    shortBuffer.write(QByteArray("\xFF\xFF\xFF\x7F"
                                 "FAKEab",
                                 10));
    shortBuffer.seek(0);
    EXPECT_NO_THROW(image.ReadData(shortBuffer));
    EXPECT_TRUE(shortBuffer.atEnd());
}

TEST(StreamData, WithoutRegisteredFormatsLoadingFailsAndEmptiesTheImage) {
    TPixelGraphic image;
    image.SetSize(2, 2, bc8);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // The buffer is empty, so loading must fail. The earlier 2 x 2 content must be dropped, not
    // left behind.
    EXPECT_THROW(image.LoadFromStream(buffer), EPGUnknownFileFormat);
    EXPECT_TRUE(image.GetEmpty());
    EXPECT_THROW(image.SaveToStream(buffer), EPGFileFormatWritersEmpty);
}

TEST(Robustness, RandomCallSequencesRaiseOnlyLibraryErrors) {
    // The fixed seed makes every run replay the same 4000 calls, so a failing step can be
    // reproduced.
    std::mt19937 random(2026);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    TPixelGraphic a, b;
    for (int step = 0; step < 4000; ++step) {
        TPixelGraphic& image = pick(0, 1) ? a : b;
        TPixelGraphic& other = &image == &a ? b : a;
        try {
            // The arguments deliberately range past valid values: negative and huge sizes,
            // coordinates outside the image, palette counts below 0 and above 256, and palette
            // kinds and bit counts cast from plain integers.
            switch (pick(0, 11)) {
            case 0:
                image.SetSize(pick(-2, 40), pick(-2, 40), static_cast<TPGBitCount>(pick(0, 3)));
                break;
            case 1:
                image.SetSize(pick(0, 1) ? 0x7FFFFFFF : pick(0, 5), pick(0, 1) ? 0x7FFFFFFF : 3,
                              bc24);
                break;
            case 2:
                image.SetPixelIndex(pick(-5, 45), pick(-5, 45),
                                    static_cast<std::uint32_t>(random()));
                break;
            case 3:
                (void)image.GetPixelColor(pick(-5, 45), pick(-5, 45));
                break;
            case 4:
                image.SetPaletteCount(pick(-3, 300));
                break;
            case 5:
                image.SetPaletteColor(pick(-2, 300), random() & 0xFFFFFF);
                break;
            case 6:
                image.SetPaletteIdent(static_cast<TPaletteIdent>(pick(0, 14)));
                break;
            case 7:
                image.SetPixelColor(pick(0, 40), pick(0, 40), random() & 0xFFFFFF);
                break;
            case 8:
                image.GetCanvas().Brush.color = random() & 0xFFFFFF;
                image.GetCanvas().FillRect(
                    QRect(pick(-10, 40), pick(-10, 40), pick(0, 50), pick(0, 50)));
                break;
            case 9:
                image.Assign(pick(0, 3) ? &other : nullptr);
                break;
            case 10:
                image.QuantizeFrom(other, pick(-20, 300), pick(0, 1));
                break;
            case 11:
                image.SetBackgroundValue(static_cast<std::uint32_t>(random()));
                image.Clear();
                image.NormalizePalette();
                break;
            }
        } catch (const EPixelGraphic&) {
        }
        // After every step, caught error or not, the image must stay consistent: empty exactly
        // when the size is zero, never a negative width, size equal to stride times height, and a
        // palette no larger than the colour table or the largest count the steps request.
        ASSERT_EQ(image.GetEmpty(), image.GetImageSize() == 0);
        ASSERT_GE(image.GetWidth(), 0);
        if (image.GetEmpty())
            continue;
        ASSERT_EQ(image.GetImageSize(), std::int64_t{image.GetRowStride()} * image.GetHeight());
        if (image.GetBitCount() != bc24) {
            ASSERT_LE(image.GetPaletteCount(), std::max(image.GetColorTableSize(), 300));
        }
    }
}

} // namespace
} // namespace imaging
