/*
 * Checks that extension blocks placed before the only frame of a minimal GIF89a file load into the
 * extension class registered for them and fill its fields. It also checks that they save back
 * unchanged, and that malformed blocks stop the load with a specific message. Each case wraps its
 * blocks with fileWith and loads them into a RecordingImage, so warnings can be asserted empty or
 * exact. Graphic control blocks are also checked for how they link to their frame and validate the
 * transparent index, and FindExtensionClass for peeking without consuming input.
 */
#include "gif_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace giftest;
namespace msg = gif::msg;

// Logical screen of 2 x 1: packed byte 0x80 sets the global colour table flag with size field 0,
// so 2^(0+1) = 2 entries follow in the last six bytes.
const Bytes fileStart =
    concat({bytesOf("GIF89a"), Bytes{2, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255}});
// Image descriptor at (0, 0), 2 x 1, packed byte 0 so no local map; then minimum code size 2, one
// sub-block of two data bytes, and the zero terminator.
const Bytes frameBytes =
    concat({Bytes{',', 0, 0, 0, 0, 2, 0, 1, 0, 0}, Bytes{2, 2, 0x44, 0x0A, 0}});

// Extensions go between the screen header and the image descriptor, so the reader attaches them to
// the one frame that follows.
Bytes fileWith(const Bytes& extensions) {
    return concat({fileStart, extensions, frameBytes, bytesOf(";")});
}

// Copies exactly size bytes of the identifier, so size may differ from the string's length to
// build unusual blocks; data is appended as given and must carry its own sub-blocks and
// terminator.
Bytes appBlock(const char* identifier, int size, const Bytes& data) {
    Bytes out{'!', 0xFF, static_cast<std::uint8_t>(size)};
    out.insert(out.end(), identifier, identifier + size);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Only GIFException is turned into its message; an empty result means the load succeeded, and
// other exception types propagate.
std::string loadError(gif::GIFImage& image, const Bytes& file) {
    try {
        load(image, file);
    } catch (const gif::GIFException& e) {
        return e.what();
    }
    return "";
}

TEST(Extensions, KnownBlocksLoadAsTheirClassesAndSaveByteForByte) {
    struct Case {
        const char* what;
        Bytes block;
        const gif::TGIFExtensionClass* cls;
    };
    // In looping data {3, 1, lo, hi, 0}, 3 is the sub-block length, 1 the sub-identifier and lo,
    // hi the little-endian loop count, then the terminator; graphic control byte 0x09 gives
    // disposal 2 and the transparency flag.
    const std::vector<Case> cases = {
        {"looping block, loop count 0", appBlock("NETSCAPE2.0", 11, {3, 1, 0, 0, 0}),
         &gif::TGIFAppExtNSLoop::Class},
        {"ANIMEXTS looping block keeps its identifier",
         appBlock("ANIMEXTS1.0", 11, {3, 1, 5, 0, 0}), &gif::TGIFAppExtNSLoop::Class},
        {"unregistered application block is kept raw",
         appBlock("XMP DataXMP", 11, {3, 'a', 'b', 'c', 1, 'd', 0}),
         &gif::TGIFUnknownAppExtension::Class},
        {"comment of three sub-blocks",
         concat({bytesOf("!\xFE"), Bytes{1, 'a', 2, 'b', 'c', 1, 'd', 0}}),
         &gif::TGIFCommentExtension::Class},
        {"graphic control", Bytes{'!', 0xF9, 4, 0x09, 10, 0, 1, 0},
         &gif::TGIFGraphicControlExtension::Class},
        {"plain text",
         concat({Bytes{'!', 1, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0}, Bytes{2, 'h', 'i', 0}}),
         &gif::TGIFTextExtension::Class},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingImage image;
        const Bytes file = fileWith(c.block);
        load(image, file);
        ASSERT_EQ(image.Images().Count(), 1);
        const auto& frame = image.Images().Items(0);
        ASSERT_EQ(frame.Extensions().Count(), 1);
        // Compares the addresses of the class objects, so an object of a subclass would not match.
        EXPECT_EQ(&frame.Extensions().Items(0).ClassType(), c.cls);
        // Byte-for-byte equality means identifiers, sub-block boundaries and field values all
        // survive a load and save.
        EXPECT_EQ(save(image), file);
        EXPECT_TRUE(image.warnings.empty());
    }
}

TEST(Extensions, ContentsAreReadIntoTheirFields) {
    RecordingImage image;
    load(image, fileWith(concat({appBlock("ANIMEXTS1.0", 11, {3, 1, 0x34, 0x12, 0}),
                                 bytesOf("!\xFE"), Bytes{1, 'a', 2, 'b', 'c', 1, 'd', 0},
                                 Bytes{'!', 0xF9, 4, 0x09, 10, 0, 1, 0}})));
    auto& frame = image.Images().Items(0);
    auto& loop = dynamic_cast<gif::TGIFAppExtNSLoop&>(frame.Extensions().Items(0));
    // Bytes 0x34, 0x12 read little-endian give 0x1234.
    EXPECT_EQ(loop.Loops, 0x1234);
    EXPECT_EQ(loop.Identifier, gif::makeIdentifier("ANIMEXTS1.0"));
    // Comment text keeps one string per sub-block rather than joining them.
    EXPECT_EQ(dynamic_cast<gif::TGIFCommentExtension&>(frame.Extensions().Items(1)).Text,
              (gif::StringList{"a", "bc", "d"}));
    auto& gce = dynamic_cast<gif::TGIFGraphicControlExtension&>(frame.Extensions().Items(2));
    // Loading a graphic control block points the frame's GraphicControlExtension at it and sets
    // HasTransparency from its flag.
    EXPECT_EQ(frame.GraphicControlExtension, &gce);
    EXPECT_TRUE(frame.HasTransparency);
    EXPECT_EQ(gce.Disposal(), 2);
    EXPECT_EQ(gce.Delay(), 10);
    EXPECT_EQ(gce.TransparentColorIndex(), 1);
}

TEST(Extensions, MalformedBlocks) {
    struct Case {
        const char* what;
        Bytes block;
        bool fileEndsInside; // nothing follows the block
        std::string error;
    };
    // The cut-short application block reports the size error, not a premature end, though the file
    // ends right after its five identifier bytes; the short graphic control and comment blocks
    // claim 4 and 9 bytes but give one.
    const std::vector<Case> cases = {
        {"looping block not starting 3, 1", appBlock("NETSCAPE2.0", 11, {3, 2, 0, 0, 0}), false,
         msg::InvalidData},
        {"looping block without terminator", appBlock("NETSCAPE2.0", 11, {3, 1, 0, 0, 7}), false,
         msg::InvalidData},
        {"application block size below 10", appBlock("NETSCAPE", 8, {0}), false,
         msg::UnsupportedAppBlockSize},
        {"application block cut short", appBlock("NETSC", 5, {}), true,
         msg::UnsupportedAppBlockSize},
        {"unknown label", Bytes{'!', 0x77, 0}, false, msg::UnknownExtension},
        {"short graphic control", Bytes{'!', 0xF9, 4, 1}, true, msg::PrematureEnd},
        {"short comment sub-block", Bytes{'!', 0xFE, 9, 'a'}, true, msg::PrematureEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingImage image;
        // Blocks marked fileEndsInside are followed by nothing, so input runs out inside them
        // instead of reaching the frame.
        const Bytes file = c.fileEndsInside ? concat({fileStart, c.block}) : fileWith(c.block);
        EXPECT_EQ(loadError(image, file), c.error);
    }
}

TEST(Extensions, ApplicationBlockSizes) {
    // Size 10: a 10-byte identifier, held raw and written with size 11.
    RecordingImage image;
    load(image, fileWith(appBlock("ABCDEFGHIJ", 10, {1, 'x', 0})));
    auto& ten =
        dynamic_cast<gif::TGIFUnknownAppExtension&>(image.Images().Items(0).Extensions().Items(0));
    EXPECT_EQ(ten.Identifier[9], 'J');
    // In a size-10 block there is no eleventh identifier byte, and it reads as 0.
    EXPECT_EQ(ten.Identifier[10], 0);
    // {1, 'x', 0} is one one-byte sub-block and the terminator, kept as a single raw block.
    ASSERT_EQ(ten.Blocks.size(), 1u);
    // Size 12: eleven identifier bytes, the twelfth skipped, the data read by the registered class.
    load(image, fileWith(appBlock("NETSCAPE2.0!", 12, {3, 1, 2, 0, 0})));
    // This cast only works because the second load replaces the earlier frame rather than
    // appending after it.
    auto& twelve =
        dynamic_cast<gif::TGIFAppExtNSLoop&>(image.Images().Items(0).Extensions().Items(0));
    EXPECT_EQ(twelve.Loops, 2);
}

TEST(Extensions, StrayByteAfterExtensionsIsTakenAsTheSeparator) {
    RecordingImage image;
    // Swapping the image separator ',' for 'X' leaves a byte the reader does not expect after the
    // graphic control block.
    Bytes frame = frameBytes;
    frame[0] = 'X';
    load(image, concat({fileStart, Bytes{'!', 0xF9, 4, 0, 0, 0, 0, 0}, frame, bytesOf(";")}));
    ASSERT_EQ(image.Images().Count(), 1);
    // The stray byte gives exactly one InvalidIntroducer warning and then serves as the separator,
    // so the frame still reads with its width and pixels.
    EXPECT_EQ(image.warnings, (std::vector<std::string>{msg::InvalidIntroducer}));
    EXPECT_EQ(image.Images().Items(0).Width(), 2);
    EXPECT_EQ(image.Images().Items(0).Pixels()[1], 1);
}

TEST(Extensions, TransparentIndexSetterChecksTheActiveMap) {
    RecordingImage image;
    makeImage(image, 1, 1, {0}, 2); // 4 global colours
    auto& frame = image.Images().Items(0);
    auto gce = std::make_unique<gif::TGIFGraphicControlExtension>(frame);
    // Indices 0 to 3 fit the four-entry global map and are stored as given.
    gce->SetTransparentColorIndex(3);
    EXPECT_EQ(gce->TransparentColorIndex(), 3);
    // Index 4 lies outside the map: the setter stores 0 instead and warns once with
    // InvalidColorIndex.
    gce->SetTransparentColorIndex(4);
    EXPECT_EQ(gce->TransparentColorIndex(), 0);
    EXPECT_EQ(image.warnings, (std::vector<std::string>{msg::InvalidColorIndex}));
    frame.Extensions().Add(std::move(gce));
    // Reading from a file stores the index unchecked.
    load(image, fileWith(Bytes{'!', 0xF9, 4, 1, 0, 0, 200, 0}));
    EXPECT_EQ(image.Images().Items(0).GraphicControlExtension->TransparentColorIndex(), 200);
}

TEST(Extensions, GraphicControlLinksItselfToItsFrame) {
    // A plain GIFImage without a warning handler, since only the frame links are checked.
    gif::GIFImage image;
    makeImage(image, 1, 1, {0}, 1);
    auto& frame = image.Images().Items(0);
    auto first = std::make_unique<gif::TGIFGraphicControlExtension>(frame);
    auto* firstPtr = first.get();
    first->SetTransparent(true);
    frame.Extensions().Add(std::move(first));
    // A second graphic control block on the same frame does not take over the link.
    frame.Extensions().Add(std::make_unique<gif::TGIFGraphicControlExtension>(frame));
    EXPECT_EQ(frame.GraphicControlExtension, firstPtr) << "the first one stays linked";
    EXPECT_TRUE(frame.HasTransparency);
    // Deleting the linked block clears the link and HasTransparency; the remaining graphic control
    // block is not linked in its place.
    frame.Extensions().Delete(0);
    EXPECT_EQ(frame.GraphicControlExtension, nullptr);
    EXPECT_FALSE(frame.HasTransparency);
    EXPECT_EQ(frame.Extensions().Count(), 1);
}

TEST(Extensions, FindExtensionClassRestoresThePosition) {
    gif::GIFStream stream(appBlock("NETSCAPE2.0", 11, {3, 1, 0, 0, 0}));
    // Position 1 is the label byte 0xFF, just past the '!' introducer.
    stream.seek(1);
    EXPECT_EQ(gif::FindExtensionClass(stream), &gif::TGIFAppExtNSLoop::Class);
    // FindExtensionClass only peeks: it reads ahead to pick the class, then returns to where it
    // started.
    EXPECT_EQ(stream.position(), 1);
    gif::GIFStream empty;
    // An empty stream yields no class rather than an exception.
    EXPECT_EQ(gif::FindExtensionClass(empty), nullptr);
}

} // namespace
