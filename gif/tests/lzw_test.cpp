/*
 * Checks the LZW decoder and encoder on their own, without the picture model. Hand-packed code
 * streams check the decoded pixels, warnings and where the stream stops, including frames too
 * damaged to decode at all. Other checks cover interlaced row placement, golden encoder bytes,
 * sub-block sizing and random round trips through Compress and Decompress at every depth. The last
 * one crowds the hash table's probe walk so that every key must still be found.
 */
#include "gif/hashtable.h"
#include "gif/lzw.h"
#include "gif_test_util.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace giftest;
using gif::GIFStream;
using Codes = std::vector<std::pair<int, int>>;

// Collects what one decode produced: the pixel buffer, the warnings in order, and the stream
// position where decoding stopped.
struct DecodeResult {
    Bytes pixels;
    std::vector<std::string> warnings;
    std::int64_t endPosition;
};

DecodeResult decode(const Bytes& data, int width, int height, bool interlaced = false) {
    GIFStream stream(data);
    DecodeResult r;
    // The buffer is first filled with 0xEE, yet every short case expects 0 where data ran out, so
    // Decompress clears the whole frame and not only the pixels it decodes.
    r.pixels.assign(static_cast<std::size_t>(width * height), 0xEE);
    gif::Decompress(stream, r.pixels.data(), width, height, interlaced,
                    [&r](const char* m) { r.warnings.push_back(m); });
    r.endPosition = stream.position();
    return r;
}

// Literal codes that fill the whole table from min code size 2 and go on with 12-bit codes
// without a clear; each code's size follows the table's growth.
Codes fullTableCodes(Bytes& expected, int extraTwelveBitCodes) {
    // Starts with clear code 4 at 3 bits. The first literal after a clear adds no table entry;
    // each later one adds entry next, starting at 6. The size grows when next reaches 1<<size, so
    // after next hits 8 the codes are 4 bits, and so on up to 12. From 6 to 4096 that is 4090
    // entries, after which the extra codes stay at 12 bits with the table full.
    Codes codes{{4, 3}};
    int size = 3;
    int next = 6;
    bool firstCode = true;
    for (int i = 0; i < 4090 + 1 + extraTwelveBitCodes; ++i) {
        // Mixes i into a varied literal sequence: i = 0..5 give 0, 3, 2, 1, 0, 0.
        const int literal = (i * 7 + i / 5) % 4;
        codes.push_back({literal, size});
        expected.push_back(static_cast<std::uint8_t>(literal));
        if (firstCode) {
            firstCode = false;
            continue;
        }
        if (next < 4096) {
            ++next;
            if (next == (1 << size) && size < 12)
                ++size;
        }
    }
    // End code 5, written at 12 bits because the table is full by now.
    codes.push_back({5, 12});
    return codes;
}

TEST(LZWDecoder, HandMadeCodeStreams) {
    Bytes fullExpected;
    const Codes fullCodes = fullTableCodes(fullExpected, 300);
    const int fullCount = static_cast<int>(fullExpected.size());

    struct Case {
        const char* what;
        Bytes data;
        int width, height;
        Bytes expected;
        std::vector<std::string> warnings;
        bool terminated = true;
    };
    const char* underrun = gif::msg::DecoderUnderrun;
    const char* invalid = gif::msg::InvalidData;
    const char* premature = gif::msg::PrematureEnd;
    // In the KwKwK case, code 6 equals the next free code and stands for the previous string plus
    // its own first pixel: 1, then 1 1. After clear then 1, next is still 6, so code 7 is invalid:
    // it warns and stops, leaving 0s. In the size-11 case, literal 300 keeps its low byte 44. The
    // short sub-block announces 10 bytes but holds 2, so pixels 1 and 2 decode before
    // PrematureEnd.
    const std::vector<Case> cases = {
        {"clear, literals, end after growth to 4 bits",
         frameData(2, packCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}})),
         3,
         1,
         {1, 2, 3},
         {}},
        {"no leading clear", frameData(2, packCodes({{1, 3}, {2, 3}, {5, 3}})), 2, 1, {1, 2}, {}},
        {"KwKwK: code equal to the next free code",
         frameData(2, packCodes({{4, 3}, {1, 3}, {6, 3}, {5, 3}})),
         3,
         1,
         {1, 1, 1},
         {}},
        {"KwKwK chained",
         frameData(2, packCodes({{4, 3}, {2, 3}, {6, 3}, {7, 3}, {5, 4}})),
         6,
         1,
         {2, 2, 2, 2, 2, 2},
         {}},
        {"strings from the table",
         frameData(2, packCodes({{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {6, 4}, {5, 4}})),
         6,
         1,
         {0, 1, 2, 3, 0, 1},
         {}},
        {"consecutive clears",
         frameData(2, packCodes({{4, 3}, {4, 3}, {1, 3}, {5, 3}})),
         1,
         1,
         {1},
         {}},
        {"clear in the middle resets the code size",
         frameData(2, packCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 4}, {0, 3}, {5, 3}})),
         4,
         1,
         {1, 2, 3, 0},
         {}},
        {"missing end code", frameData(2, packCodes({{4, 3}, {1, 3}, {2, 3}})), 2, 1, {1, 2}, {}},
        {"end code before the frame is full",
         frameData(2, packCodes({{4, 3}, {1, 3}, {5, 3}})),
         4,
         1,
         {1, 0, 0, 0},
         {}},
        {"extra codes after the frame",
         frameData(2, packCodes({{4, 3}, {2, 3}, {3, 3}, {1, 3}, {5, 4}})),
         1,
         1,
         {2},
         {}},
        {"1-byte sub-blocks",
         frameData(2, packCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}}), 1),
         3,
         1,
         {1, 2, 3},
         {}},
        {"12-bit codes with a full table and no clear",
         frameData(2, packCodes(fullCodes)),
         fullCount,
         1,
         fullExpected,
         {}},
        {"12-bit codes in 1-byte sub-blocks",
         frameData(2, packCodes(fullCodes), 1),
         fullCount,
         1,
         fullExpected,
         {}},
        {"terminator before the frame is full",
         frameData(2, packCodes({{4, 3}, {1, 3}})),
         4,
         1,
         {1, 0, 0, 0},
         {underrun}},
        {"stream ends inside the data: quiet",
         frameData(2, packCodes({{4, 3}, {1, 3}}), 255, false),
         4,
         1,
         {1, 0, 0, 0},
         {},
         false},
        {"short sub-block read as it is",
         Bytes{2, 10, packCodes({{4, 3}, {1, 3}, {2, 3}})[0],
               packCodes({{4, 3}, {1, 3}, {2, 3}})[1]},
         3,
         1,
         {1, 2, 0},
         {premature},
         false},
        {"code beyond the next free code",
         frameData(2, packCodes({{4, 3}, {1, 3}, {7, 3}})),
         3,
         1,
         {1, 0, 0},
         {invalid}},
        {"end code right after a clear",
         frameData(2, packCodes({{4, 3}, {5, 3}})),
         2,
         1,
         {0, 0},
         {}},
        {"minimum code size 9",
         frameData(9, packCodes({{512, 10}, {1, 10}, {513, 10}})),
         1,
         1,
         {1},
         {}},
        {"minimum code size 11: literals keep their low byte, codes stay 12 bits",
         frameData(11, packCodes({{2048, 12}, {1, 12}, {300, 12}, {2050, 12}, {2049, 12}})),
         4,
         1,
         {1, 44, 1, 44},
         {}},
        {"minimum code size 1",
         frameData(1, packCodes({{2, 2}, {1, 2}, {0, 2}, {3, 3}})),
         2,
         1,
         {1, 0},
         {}},
        {"minimum code size 8",
         frameData(8, packCodes({{256, 9}, {200, 9}, {7, 9}, {257, 9}})),
         2,
         1,
         {200, 7},
         {}},
        {"no data at all", Bytes{}, 2, 1, {0, 0}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data = c.data;
        // The trailing ';' stands for whatever follows the image data, so terminated cases can
        // check that decoding stopped before it.
        if (c.terminated)
            data.push_back(';'); // whatever follows the image data
        const auto r = decode(data, c.width, c.height);
        EXPECT_EQ(r.pixels, c.expected);
        EXPECT_EQ(r.warnings, c.warnings);
        if (c.terminated) {
            // Only terminated cases check the end position, because the others simply run out of
            // stream.
            EXPECT_EQ(r.endPosition, static_cast<std::int64_t>(c.data.size()))
                << "the stream is left after the terminator";
        }
    }
}

TEST(LZWDecoder, FrameThatCannotBeDecodedAtAllFailsInsteadOfStayingBlank) {
    // Code sizes 0 and 12 give no usable code layout, and a non-literal first code after a clear
    // has no previous string.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"minimum code size 0", frameData(0, packCodes({{2, 2}, {1, 2}, {3, 2}}))},
        {"minimum code size 12", frameData(12, packCodes({{4096, 13}, {1, 13}, {4097, 13}}))},
        {"first code after a clear is not a literal", frameData(2, packCodes({{4, 3}, {6, 3}}))},
    };
    for (const auto& [what, data] : cases) {
        SCOPED_TRACE(what);
        GIFStream stream(data);
        Bytes pixels(2);
        try {
            gif::Decompress(stream, pixels.data(), 2, 1, false, nullptr);
            ADD_FAILURE() << "decoded";
        } catch (const gif::GIFException& e) {
            EXPECT_STREQ(e.what(), gif::msg::InvalidData);
        }
        // Even on failure the stream is left at the end of the frame data, so a caller can move on
        // to the next block.
        EXPECT_EQ(stream.position(), static_cast<std::int64_t>(data.size()));
    }
}

TEST(LZWDecoder, InterlacedRowsLandInPassOrder) {
    struct Case {
        int height;
        std::vector<int> order;
    };
    for (const auto& c : std::vector<Case>{{1, {0}},
                                           {2, {0, 1}},
                                           {4, {0, 2, 1, 3}},
                                           {5, {0, 4, 2, 1, 3}},
                                           {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}}}) {
        SCOPED_TRACE(c.height);
        // Interlaced passes store rows 0, 8, 16… then 4, 12… then 2, 6… then 1, 3…, so 9 rows are
        // stored in the order 0, 8, 4, 2, 6, 1, 3, 5, 7.
        EXPECT_EQ(gif::rowOrder(c.height, true), c.order);
        // Row k of the stream holds the value k (literals of an 8-bit code stream).
        Codes codes{{256, 9}};
        for (int k = 0; k < c.height; ++k)
            codes.push_back({k, 9});
        codes.push_back({257, 9});
        // With width 1 and 8-bit literals, stored row k holds exactly k, so pixels[order[k]] == k
        // checks where each row landed.
        const auto r = decode(frameData(8, packCodes(codes)), 1, c.height, true);
        for (int k = 0; k < c.height; ++k)
            EXPECT_EQ(r.pixels[c.order[k]], k);
    }
}

TEST(LZWDecoder, InterlacedFrameCutShortKeepsZeroRows) {
    // Four rows of width 2, data for the first stored row (row 0) only.
    const auto r = decode(frameData(2, packCodes({{4, 3}, {1, 3}, {1, 3}, {5, 3}})), 2, 4, true);
    EXPECT_EQ(r.pixels, (Bytes{1, 1, 0, 0, 0, 0, 0, 0}));
}

Bytes encode(const Bytes& pixels, int width, int height, int bits, bool interlaced = false) {
    GIFStream stream;
    // The limit of 256 lets any byte be a colour index, so only the depth constrains these frames.
    gif::Compress(stream, pixels.data(), width, height, interlaced, bits, 256);
    return stream.bytes();
}

TEST(LZWEncoder, GoldenBytesOfTinyFrames) {
    struct Case {
        const char* what;
        Bytes pixels;
        int width, bits;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        // Codes 4, 0, 1, 5 at 3 bits; a 1-bit frame uses minimum code size 2.
        {"1-bit frame of two pixels", {0, 1}, 2, 1, {2, 2, 0x44, 0x0A, 0}},
        {"0-bit depth codes like 1 bit", {0, 1}, 2, 0, {2, 2, 0x44, 0x0A, 0}},
        // Codes 256, 0, 257 at 9 bits.
        {"8-bit single pixel", {0}, 1, 8, {8, 4, 0x00, 0x01, 0x04, 0x04, 0}},
        // Codes 4, 0, 1, 2 at 3 bits, then 3, 6, 5 at 4 bits after the table passes 7.
        {"growth to 4 bits and a string from the table",
         {0, 1, 2, 3, 0, 1},
         6,
         2,
         {2, 3, 0x44, 0x34, 0x56, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encode(c.pixels, c.width, 1, c.bits), c.expected);
    }
}

// Splits LZW data into its sub-block sizes.
std::vector<int> subBlockSizes(const Bytes& data) {
    std::vector<int> sizes;
    for (std::size_t i = 1; i < data.size();) {
        sizes.push_back(data[i]);
        if (data[i] == 0)
            break;
        i += data[i] + 1u;
    }
    return sizes;
}

// Gives repeatable pixels for the seed, masked to the low bits so each index fits the depth.
Bytes noise(std::size_t count, int bits, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(count);
    for (auto& p : out)
        p = static_cast<std::uint8_t>(rng() & ((1u << bits) - 1));
    return out;
}

TEST(LZWEncoder, WritesSubBlocksOf254Bytes) {
    const auto data = encode(noise(5000, 8, 1), 100, 50, 8);
    const auto sizes = subBlockSizes(data);
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_EQ(sizes.back(), 0);
    for (std::size_t i = 0; i + 2 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 254);
    EXPECT_GT(sizes[sizes.size() - 2], 0);
    EXPECT_LE(sizes[sizes.size() - 2], 254);
    // The total is 1 code size byte, 255 per full block with its size byte, the last block plus
    // its size byte, and the terminator.
    EXPECT_EQ(data.size(), 1 + 255 * (sizes.size() - 2) + (sizes[sizes.size() - 2] + 1) + 1);
}

TEST(LZWEncoder, RoundTripsEveryDepthSizeAndInterlace) {
    struct Size {
        int w, h;
    };
    // 8 depths times 5 sizes times 2 orders gives 80 round trips. The 1-row and 1-column sizes
    // test interlacing with only one pass or with very few rows.
    for (int bits = 1; bits <= 8; ++bits)
        for (const Size s : {Size{1, 1}, Size{1, 37}, Size{37, 1}, Size{13, 9}, Size{64, 64}})
            for (bool interlaced : {false, true}) {
                SCOPED_TRACE(testing::Message() << bits << " bits " << s.w << "x" << s.h
                                                << (interlaced ? " interlaced" : ""));
                const auto pixels =
                    noise(static_cast<std::size_t>(s.w * s.h), bits, bits * 7 + s.w);
                const auto data = encode(pixels, s.w, s.h, bits, interlaced);
                const auto r = decode(data, s.w, s.h, interlaced);
                EXPECT_EQ(r.pixels, pixels);
                EXPECT_TRUE(r.warnings.empty());
            }
}

TEST(LZWEncoder, FullTableWithNoiseClearsAndStillRoundTrips) {
    // 8-bit noise fills the 4096-entry table many times over.
    const int w = 300, h = 200;
    const auto pixels = noise(static_cast<std::size_t>(w * h), 8, 42);
    const auto data = encode(pixels, w, h, 8);
    EXPECT_EQ(decode(data, w, h).pixels, pixels);
    // Runs make long strings: the table fills from ever longer strings too.
    Bytes runs(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < runs.size(); ++i)
        runs[i] = static_cast<std::uint8_t>((i / 3) % 5);
    // Runs of 3 equal pixels over 5 values make the table fill from ever longer strings as well.
    EXPECT_EQ(decode(encode(runs, w, h, 3), w, h).pixels, runs);
}

TEST(LZWEncoder, RefusesPixelsOutsideTheColorTable) {
    const Bytes pixels{0, 1, 4};
    GIFStream stream;
    EXPECT_THROW(
        {
            try {
                // Index 4 is refused when the colour limit is 4.
                gif::Compress(stream, pixels.data(), 3, 1, false, 2, 4);
            } catch (const gif::GIFException& e) {
                EXPECT_STREQ(e.what(), gif::msg::InvalidColorIndex);
                throw;
            }
        },
        gif::GIFException);
    // The stream stays empty, so the index check runs before any byte is written.
    EXPECT_EQ(stream.size(), 0) << "nothing is written";
    // A 1-bit depth still allows indices below its clear code of 4 when no table limits them.
    EXPECT_NO_THROW(gif::Compress(stream, Bytes{3, 2}.data(), 2, 1, false, 1, 256));
}

TEST(LZWHashTable, FindsEveryKeyWhenProbeWalksAreCrowded) {
    // The probe walk from slot 1 doubles modulo 8009 and visits only 4004 slots; 4094 keys
    // that all start on it overflow it, and every one must still be stored and found.
    std::vector<bool> onWalk(gif::THashTable::Size, false);
    // Marks the 4004 slots the probe walk from slot 1 visits.
    for (int h = 1, i = 0; i < 4004; ++i, h = gif::THashTable::NextProbe(h))
        onWalk[h] = true;
    std::vector<std::uint32_t> keys;
    // Scans keys below 4095 << 8 and keeps only those whose HashKey lands on that walk, until 4094
    // are found.
    for (std::uint32_t k = 0; k < (4095u << 8) && keys.size() < 4094; ++k)
        if (onWalk[gif::THashTable::HashKey(k)])
            keys.push_back(k);
    ASSERT_EQ(keys.size(), 4094u);
    gif::THashTable table;
    for (std::size_t i = 0; i < keys.size(); ++i)
        table.Insert(keys[i], static_cast<int>(i));
    for (std::size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(table.Lookup(keys[i]), static_cast<int>(i));
    EXPECT_EQ(table.Lookup((4094u << 8) | 255), -1);
    // After Clear, a key that was found before returns -1.
    table.Clear();
    EXPECT_EQ(table.Lookup(keys[0]), -1);
}

} // namespace
