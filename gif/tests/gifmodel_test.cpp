/*
 * Checks that whole GIF pictures load and save correctly through the model. Files are built byte
 * by byte with the header and descriptor helpers, then loaded into a RecordingImage or GIFImage.
 * Each check looks at the frames kept, the warnings and errors raised, the progress events and the
 * exact bytes written on save. Edge cases cover truncated input, unknown blocks, zero-size frames,
 * aborted loads, pixel budgets and the version the saver picks. The last tests call the stream
 * helpers for sub-blocks, colour bit counts and scanline widths directly.
 */
#include "gif/lzw.h"
#include "gif_test_util.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace giftest;
using gif::GIFException;
namespace msg = gif::msg;

// Builds the 13-byte screen header from the 6 signature bytes, width and height as little-endian
// 16-bit values, the packed flags and two zero bytes, then appends any global colour table given;
// the save tests read the packed byte at offset 10 and expect the next block at offset 13.
Bytes header(const char* signature, int width, int height, std::uint8_t packed,
             const Bytes& table = {}) {
    Bytes out = bytesOf(signature);
    out.insert(out.end(),
               {static_cast<std::uint8_t>(width & 0xFF), static_cast<std::uint8_t>(width >> 8),
                static_cast<std::uint8_t>(height & 0xFF), static_cast<std::uint8_t>(height >> 8),
                packed, 0, 0});
    out.insert(out.end(), table.begin(), table.end());
    return out;
}

// Builds the 10-byte image descriptor: the ',' introducer, then left, top, width and height low
// byte first, then the packed byte, where 0x81 announces a local table of 4 entries and 0x40 is
// the interlace bit the save tests read.
Bytes descriptor(int left, int top, int width, int height, std::uint8_t packed) {
    return {',',
            static_cast<std::uint8_t>(left & 0xFF),
            static_cast<std::uint8_t>(left >> 8),
            static_cast<std::uint8_t>(top & 0xFF),
            static_cast<std::uint8_t>(top >> 8),
            static_cast<std::uint8_t>(width & 0xFF),
            static_cast<std::uint8_t>(width >> 8),
            static_cast<std::uint8_t>(height & 0xFF),
            static_cast<std::uint8_t>(height >> 8),
            packed};
}

// Three bytes per entry, two entries; a header packed byte of 0x80 has size bits 0, which
// announces exactly these 2 entries.
const Bytes blackWhite{0, 0, 0, 255, 255, 255};
// A 2x1 frame of pixels 0, 1 (codes 4, 0, 1, 5 at 3 bits).
const Bytes twoPixels{2, 2, 0x44, 0x0A, 0};

// Returns the message of a GIFException thrown by f, or "" when f returns normally, so the
// table-driven cases can compare success and failure the same way; other exception types pass
// through.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GIFException& e) {
        return e.what();
    }
    return "";
}

TEST(GIFFile, LoadsAMinimalFileAndSavesItBack) {
    const Bytes file = concat({header("GIF87a", 2, 1, 0x80, blackWhite), descriptor(0, 0, 2, 1, 0),
                               twoPixels, bytesOf(";")});
    RecordingImage image;
    load(image, file);
    ASSERT_EQ(image.Images().Count(), 1);
    const auto& frame = image.Images().Items(0);
    EXPECT_EQ(Bytes(frame.Pixels(), frame.Pixels() + 2), (Bytes{0, 1}));
    EXPECT_EQ(image.Header().ColorMap().Count(), 2);
    EXPECT_TRUE(image.warnings.empty());
    // Saving reproduces the input byte for byte, so the saver chooses GIF87a and the same packed
    // fields for this picture.
    EXPECT_EQ(save(image), file);
}

TEST(GIFFile, LoadAndSaveReportProgress) {
    const Bytes frame = concat({descriptor(0, 0, 2, 1, 0), twoPixels});
    const Bytes file =
        concat({header("GIF87a", 2, 1, 0x80, blackWhite), frame, frame, bytesOf(";")});
    gif::GIFImage image;
    std::vector<std::string> events;
    // Each event is recorded as "stage percent message", with the stage written as its integer
    // value.
    image.OnProgress = [&events](gif::ProgressStage stage, int percent, const char* message) {
        events.push_back(std::to_string(static_cast<int>(stage)) + " " + std::to_string(percent) +
                         " " + message);
    };
    load(image, file);
    // During a load, percent is the stream position over the file size. The file is 50 bytes: 13
    // header, 6 table, two frames of 15 (10 descriptor plus 5 data) and the trailer. That gives
    // 34*100/50 = 68 after the first frame and 49*100/50 = 98 after the second.
    const std::string loadMid1 = "1 " + std::to_string((13 + 6 + 15) * 100 / 50) + " Loading...";
    const std::string loadMid2 = "1 " + std::to_string((13 + 6 + 30) * 100 / 50) + " Loading...";
    EXPECT_EQ(events,
              (std::vector<std::string>{"0 0 Loading...", loadMid1, loadMid2, "2 100 Loading..."}));
    events.clear();
    save(image);
    // Saving counts frames written instead, so two frames give 50 and then 100 between the start
    // and end events.
    EXPECT_EQ(events, (std::vector<std::string>{"0 0 Saving...", "1 50 Saving...",
                                                "1 100 Saving...", "2 100 Saving..."}));
    events.clear();
    EXPECT_THROW(load(image, bytesOf("GIF8")), GIFException);
    // A failed load still sends the final stage, at the percent reached before the error; here it
    // is 0, because the signature is cut short.
    EXPECT_EQ(events, (std::vector<std::string>{"0 0 Loading...", "2 0 Loading..."}));
}

TEST(GIFFile, HeaderEdgeCases) {
    struct Case {
        const char* what;
        Bytes file;
        int frames;
        std::vector<std::string> warnings;
        std::string error;
    };
    const Bytes frame = concat({descriptor(0, 0, 2, 1, 0), twoPixels});
    // Each case gives its expected frame count, its warnings in order and its error text. The
    // zero-width case warns because the declared height 7 exceeds the screen height of 1. The huge
    // frame is refused from its declared size alone, before any pixel data is read.
    const std::vector<Case> cases = {
        {"file ends right after the header", header("GIF89a", 2, 1, 0x80, blackWhite), 0, {}, ""},
        {"lower-case signature, odd version",
         concat({header("gif99z", 2, 1, 0x80, blackWhite), frame, bytesOf(";")}),
         1,
         {},
         ""},
        {"wrong signature", header("GIT89a", 2, 1, 0), 0, {}, msg::InvalidSignature},
        {"short signature", bytesOf("GIF8"), 0, {}, msg::PrematureEnd},
        {"short logical screen descriptor", bytesOf("GIF89a\x02"), 0, {}, msg::PrematureEnd},
        {"short global colour table",
         concat({header("GIF89a", 2, 1, 0x81), Bytes(9, 0)}),
         0,
         {},
         msg::PrematureEnd},
        {"zero bytes between blocks are skipped",
         concat({header("GIF89a", 2, 1, 0x80, blackWhite), Bytes{0, 0}, frame, Bytes{0}, frame,
                 Bytes{0, 0}, bytesOf(";")}),
         2,
         {},
         ""},
        {"unknown block type ends the list, then the trailer check",
         concat({header("GIF89a", 2, 1, 0x80, blackWhite), frame, bytesOf("X;")}),
         1,
         {msg::UnknownBlockType, msg::InvalidTrailer},
         ""},
        {"missing trailer is fine",
         concat({header("GIF89a", 2, 1, 0x80, blackWhite), frame}),
         1,
         {},
         ""},
        {"zero frame width takes the screen size",
         concat({header("GIF89a", 2, 1, 0x80, blackWhite), descriptor(0, 0, 0, 7, 0), twoPixels,
                 bytesOf(";")}),
         1,
         {msg::ImageExceedsScreen},
         ""},
        {"short image descriptor",
         concat({header("GIF89a", 2, 1, 0x80, blackWhite), bytesOf(",\x01\x02")}),
         0,
         {},
         msg::PrematureEnd},
        {"a tiny file cannot ask for a huge frame",
         concat({header("GIF89a", 65535, 65535, 0), descriptor(0, 0, 65535, 65535, 0), twoPixels}),
         0,
         {},
         "Image too large: 65535 x 65535 pixels is above the limit of 268435456 pixels"},
    };
    // A fresh RecordingImage per case means the frames kept and the warnings raised before an
    // error are compared too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingImage image;
        EXPECT_EQ(errorOf([&] { load(image, c.file); }), c.error);
        EXPECT_EQ(image.Images().Count(), c.frames);
        EXPECT_EQ(image.warnings, c.warnings);
    }
}

TEST(GIFFile, FrameOfZeroWidthTakesTheLogicalScreenSize) {
    RecordingImage image;
    // Width 0 makes both frame dimensions come from the 5x3 screen, not from the declared height
    // 7. So 15 pixels are allocated although the data holds only 2.
    load(image, concat({header("GIF89a", 5, 3, 0x80, blackWhite), descriptor(0, 0, 0, 7, 0),
                        twoPixels, bytesOf(";")}));
    const auto& frame = image.Images().Items(0);
    EXPECT_EQ(frame.Width(), 5);
    EXPECT_EQ(frame.Height(), 3);
    EXPECT_EQ(frame.PixelsSize(), 15);
    // Exactly one sender is recorded, and it must be the loaded frame itself.
    ASSERT_EQ(image.senders.size(), 1u);
    EXPECT_EQ(image.senders[0], &frame);
}

TEST(GIFFile, AFailedFrameIsDroppedAndEarlierFramesStay) {
    const Bytes frame = concat({descriptor(0, 0, 2, 1, 0), twoPixels});
    RecordingImage image;
    // Packed 0x81 asks for a 4-entry local table of 12 bytes, but only 2 bytes follow. Reading
    // fails with PrematureEnd and only the complete first frame stays.
    const Bytes file = concat({header("GIF89a", 2, 1, 0x80, blackWhite), frame,
                               descriptor(0, 0, 2, 1, 0x81), Bytes{1, 2}});
    EXPECT_EQ(errorOf([&] { load(image, file); }), msg::PrematureEnd);
    EXPECT_EQ(image.Images().Count(), 1);
}

// A load asked to stop ends before its next frame, as a failed load with what it had read.
TEST(GIFFile, AnAbortedLoadStopsBeforeTheNextFrame) {
    const Bytes frame = concat({descriptor(0, 0, 2, 1, 0), twoPixels});
    const Bytes file =
        concat({header("GIF89a", 2, 1, 0x80, blackWhite), frame, frame, frame, Bytes{';'}});
    for (const int framesBeforeAbort : {0, 2}) {
        SCOPED_TRACE(framesBeforeAbort);
        RecordingImage image;
        int asked = 0;
        // Aborted is asked once before each frame. With framesBeforeAbort 2, calls 0 and 1 return
        // false and call 2 returns true, so two frames are kept and the error is LoadAborted; with
        // 0 no frame is read.
        image.Aborted = [&] { return asked++ == framesBeforeAbort; };
        EXPECT_EQ(errorOf([&] { load(image, file); }), msg::LoadAborted);
        EXPECT_EQ(image.Images().Count(), framesBeforeAbort);
    }
    RecordingImage image;
    image.Aborted = [] { return false; };
    load(image, file);
    EXPECT_EQ(image.Images().Count(), 3);
}

TEST(GIFFile, SavingWithoutFramesRaisesUnsupportedVersion) {
    gif::GIFImage image;
    gif::GIFStream out;
    // With no frames there is no version to write, so saving fails with UnsupportedVersion before
    // producing a picture.
    EXPECT_EQ(errorOf([&] { image.SaveToStream(out); }), msg::UnsupportedVersion);
}

TEST(GIFFile, ScreenDescriptorPackedFields) {
    gif::GIFImage image;
    makeImage(image, 2, 1, {0, 1}, 2); // 4 colours in the global map
    auto bytes = save(image);
    // In the packed byte, bit 7 marks a table, bits 4 to 6 hold the colour resolution minus one,
    // and bits 0 to 2 hold n where the table has 2^(n+1) entries; 4 colours give 1 in both fields.
    EXPECT_EQ(bytes[10], 0x80 | (1 << 4) | 1) << "table, resolution 2 bits, 4 entries";

    image.Header().ColorMap().SetOptimized(true);
    bytes = save(image);
    EXPECT_EQ(bytes[10], 0x80 | 0x08 | (1 << 4) | 1) << "sorted flag";
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), bytesOf("GIF87a"))
        << "the version is the frames' own";

    // A local map of 16 colours raises the colour resolution; an empty global map writes no
    // table and clears bit 7.
    auto& frame = image.Images().Items(0);
    image.Header().ColorMap().Clear();
    for (int i = 0; i < 16; ++i)
        frame.ColorMap().Add(static_cast<gif::TColorRef>(i));
    bytes = save(image);
    EXPECT_EQ(bytes[10] & 0x80, 0);
    // 16 local colours need 4 bits, stored as 4 - 1 = 3 in the resolution field.
    EXPECT_EQ((bytes[10] >> 4) & 7, 3);
    // Offset 13 is just past the header, so the image descriptor follows it directly.
    EXPECT_EQ(bytes[13], ',') << "no global table after the descriptor";
}

// With a global map the saved frame keeps its interlace bit 0x40. With a local map the bit is
// cleared and the rows are written in plain order; decoding the data both ways checks this.
TEST(GIFFile, InterlaceIsKeptOnlyWithoutALocalMap) {
    const Bytes pixels{0, 1, 2, 3, 3, 2, 1, 0};
    for (bool global : {true, false}) {
        SCOPED_TRACE(global ? "global map" : "local map");
        gif::GIFImage image;
        makeImage(image, 2, 4, pixels, 2, true, global);
        const Bytes bytes = save(image);
        // The descriptor follows the 13-byte header, plus the 4-entry global table of 12 bytes
        // when there is one.
        const std::size_t at = global ? 13 + 12 : 13;
        ASSERT_EQ(bytes[at], ',');
        const std::uint8_t packed = bytes[at + 9];
        EXPECT_EQ((packed & 0x40) != 0, global);
        // Decode the data by itself: the rows are in the order the flag says.
        gif::GIFStream data(
            Bytes(bytes.begin() + static_cast<long>(at + 10 + (global ? 0 : 12)), bytes.end()));
        Bytes decoded(8);
        gif::Decompress(data, decoded.data(), 2, 4, (packed & 0x40) != 0, {});
        EXPECT_EQ(decoded, pixels);
        gif::GIFImage again;
        load(again, bytes);
        EXPECT_EQ(Bytes(again.Images().Items(0).Pixels(), again.Images().Items(0).Pixels() + 8),
                  pixels);
    }
}

TEST(GIFFile, ExtensionsBeforeTheTrailerMakeAFrameWithoutPixels) {
    const Bytes comment = concat({bytesOf("!\xFE"), Bytes{2}, bytesOf("hi"), Bytes{0}});
    const Bytes file = concat({header("GIF89a", 2, 1, 0x80, blackWhite), descriptor(0, 0, 2, 1, 0),
                               twoPixels, comment, bytesOf(";")});
    RecordingImage image;
    load(image, file);
    // Extensions after the last image form a second frame with no pixels, and saving writes that
    // frame back in place.
    ASSERT_EQ(image.Images().Count(), 2);
    EXPECT_TRUE(image.Images().Items(1).Empty());
    EXPECT_EQ(image.Images().Items(1).Extensions().Count(), 1);
    EXPECT_EQ(save(image), file);
}

TEST(GIFFile, VersionFollowsWhatTheFramesNeed) {
    gif::GIFImage image;
    makeImage(image, 1, 1, {0}, 1);
    EXPECT_EQ(image.Version(), 1);
    auto& frame = image.Images().Items(0);
    frame.Extensions().Add(std::make_unique<gif::TGIFCommentExtension>(frame));
    // Adding a comment extension raises the version from 1 to 2, and the saved signature follows
    // it as GIF89a.
    EXPECT_EQ(image.Version(), 2);
    const Bytes bytes = save(image);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), bytesOf("GIF89a"));
}

TEST(GIFFile, SaveRefusesPixelsOutsideTheColorTable) {
    gif::GIFImage image;
    makeImage(image, 3, 1, {0, 1, 2}, 1); // 2 colours
    gif::GIFStream out;
    // Index 2 has no entry in a 2-colour table, so nothing is saved.
    EXPECT_EQ(errorOf([&] { image.SaveToStream(out); }), msg::InvalidColorIndex);
    // Indices in the padding of a 3-colour table (written as 4 entries) are in the file's table.
    image.Header().ColorMap().Add(0x123456);
    EXPECT_EQ(errorOf([&] { save(image); }), "");
}

TEST(GIFFile, IndicesWithoutAnyColorTableSurviveSaveAndLoad) {
    // A frame without pixels but with a 256-colour map writes no table, so the next frame's
    // indices (no table anywhere) set the code size themselves.
    gif::GIFImage image;
    image.Header().SetScreenWidth(2);
    image.Header().SetScreenHeight(1);
    auto empty = std::make_unique<gif::TGIFSubImage>(&image);
    for (int i = 0; i < 256; ++i)
        empty->ColorMap().Add(static_cast<gif::TColorRef>(i));
    empty->Extensions().Add(std::make_unique<gif::TGIFCommentExtension>(*empty));
    image.Images().Add(std::move(empty));
    auto frame = std::make_unique<gif::TGIFSubImage>(&image);
    frame->SetWidth(2);
    frame->SetHeight(1);
    frame->AllocPixels();
    // Index 46 lies beyond every colour map, so the LZW code size has to come from the pixel
    // values themselves.
    frame->Pixels()[1] = 46;
    image.Images().Add(std::move(frame));

    const Bytes once = save(image);
    gif::GIFImage again;
    load(again, once);
    // The reload gives a single frame, and saving it again still reproduces the same bytes.
    ASSERT_EQ(again.Images().Count(), 1);
    EXPECT_EQ(again.Images().Items(0).Pixels()[1], 46);
    EXPECT_EQ(save(again), once);
}

TEST(GIFFile, FramesLargerThanTheBudgetAreRefusedQuickly) {
    RecordingImage image;
    image.PixelBudget = 1000;
    const Bytes frame = concat({descriptor(0, 0, 30, 30, 0), twoPixels});
    const Bytes file = concat({header("GIF89a", 30, 30, 0x80, blackWhite), frame, frame});
    // Each 30x30 frame is 900 pixels. The first stays within the budget of 1000, the second would
    // bring the total to 1800, so the load stops there and reports the running total.
    EXPECT_EQ(errorOf([&] { load(image, file); }),
              "Image too large: its frames hold 1800 pixels, above the limit of 1000 pixels");
    EXPECT_EQ(image.Images().Count(), 1) << "the first 900 pixels fit, the second frame does not";
}

TEST(GIFStreamHelpers, SubBlocks) {
    gif::GIFStream out;
    gif::WriteSubBlocks(out, {std::string(600, 'a'), "", "xy"});
    const auto& b = out.bytes();
    // 600 bytes are split into blocks of 255, 255 and 90; the empty string adds no block, "xy"
    // adds one of 2, then the zero terminator follows. That is 1+255+1+255+1+90+1+2+1 = 607 bytes,
    // with size bytes at 0, 256, 512 and 603.
    ASSERT_EQ(b.size(), 1 + 255 + 1 + 255 + 1 + 90 + 1 + 2 + 1u);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(b[256], 255);
    EXPECT_EQ(b[512], 90);
    EXPECT_EQ(b[603], 2);
    EXPECT_EQ(b.back(), 0);

    // The block of size 3 holds 'a', 0, 'b', and its string is cut at the zero to "a". The block
    // of size 2 gives "cd", and the zero at index 7 ends the list. Reading stops at 8, leaving 'z'
    // unread.
    gif::GIFStream in(Bytes{3, 'a', 0, 'b', 2, 'c', 'd', 0, 'z'});
    gif::StringList strings;
    gif::ReadSubBlocks(in, strings);
    EXPECT_EQ(strings, (gif::StringList{"a", "cd"})) << "cut at the first zero byte";
    EXPECT_EQ(in.position(), 8);

    gif::GIFStream shortBlock(Bytes{5, 'a'});
    // A size byte of 5 with only one data byte behind it fails with PrematureEnd.
    EXPECT_EQ(errorOf([&] { gif::ReadSubBlocks(shortBlock, strings); }), msg::PrematureEnd);
}

TEST(GIFStreamHelpers, ColorBitsAndScanlines) {
    // ColorBits gives the bits needed to index count colours: 1 for 1 or 2 colours, 4 for 16, 5
    // for 17, and it stays at 8 above 256.
    const std::pair<int, int> bits[] = {{0, 0}, {1, 1},  {2, 1},  {3, 2},   {4, 2},
                                        {5, 3}, {16, 4}, {17, 5}, {256, 8}, {300, 8}};
    for (auto [count, expected] : bits)
        EXPECT_EQ(gif::ColorBits(count), expected) << count;
    // The bit width is rounded up to the alignment: 10 pixels at 8 bits is 80 bits, padded to 96 =
    // 12 bytes; 17 at 1 bit pads to 32 bits = 4 bytes; 3 at 24 bits is 72, padded to 96 = 12
    // bytes.
    EXPECT_EQ(gif::BytesPerScanline(10, 8, 32), 12);
    EXPECT_EQ(gif::BytesPerScanline(17, 1, 32), 4);
    EXPECT_EQ(gif::BytesPerScanline(3, 24, 32), 12);
}

} // namespace
