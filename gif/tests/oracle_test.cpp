// Cross-checks against Debian's giflib (called in-process) and Pillow (/usr/bin/python3):
// every GIF of the apache2-data and docbook-xsl packages and files made by Pillow must load
// with the frames, colour maps and extensions giflib reports; our encoder's files must decode
// identically in both; saving what was loaded is stable.

#include "gif_test_util.h"

#include <gtest/gtest.h>

#ifndef GALVORA_NO_GIFLIB
#include <gif_lib.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace giftest;

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Produces two lowercase hex digits per byte, high nibble first, so the bytes {0x0A, 0xFF} become
// "0aff". An empty input gives an empty string.
std::string hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Formats the hash as sixteen zero-padded lowercase hex digits. The same text is built for the
// Python oracle's "pixels" line and compared with it.
std::string hashText(std::uint64_t h) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// One line per extension sub-block ("ext <function> <bytes>", continuations with function
// 0), then per image its place, colour map and pixel hash.
struct Dumper {
    // Accumulates the whole dump. Both readers write through the same methods, so equal files give
    // byte-equal strings.
    std::ostringstream out;
    void screen(int w, int h, int bg, int aspect) {
        out << "screen " << w << " " << h << " bg " << bg << " aspect " << aspect << "\n";
    }
    // count is a number of colours, so 3 * count bytes are read from rgb. A 2-colour map prints
    // its count and then 12 hex digits.
    void map(const char* kind, const std::uint8_t* rgb, int count) {
        out << kind << " " << count << " " << hex(rgb, static_cast<std::size_t>(3 * count)) << "\n";
    }
    void block(int function, const std::uint8_t* data, std::size_t size) {
        out << "ext " << function << " " << hex(data, size) << "\n";
    }
    // Pixels are hashed rather than printed, and w * h bytes are read. The buffer must therefore
    // hold one byte for each pixel of the image rectangle.
    void image(int l, int t, int w, int h, const std::uint8_t* pixels) {
        out << "image " << l << " " << t << " " << w << " " << h << " pixels "
            << hashText(fnv1a(pixels, static_cast<std::size_t>(w) * h)) << "\n";
    }
};

// Flattens a colour map into R, G, B bytes in index order. This is the same layout dumpMap builds
// from giflib's ColorMapObject.
std::vector<std::uint8_t> mapBytes(const gif::TGIFColorMap& map) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < map.Count(); ++i)
        rgb.insert(rgb.end(), {map.Colors()[i].Red, map.Colors()[i].Green, map.Colors()[i].Blue});
    return rgb;
}

// Only the first string may carry the extension's function code; every later string is written as
// a continuation with function 0. first is a copy, so clearing it inside the loop does not reach
// the caller.
void dumpStrings(Dumper& d, int function, const gif::StringList& strings, bool first) {
    for (const auto& s : strings) {
        d.block(first ? function : 0, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        first = false;
    }
}

// Walks our decoded image in the order giflibDump uses: screen, global map, then each frame's
// extensions, local map and image line. A file both read the same way gives the same text.
std::string ourDump(gif::GIFImage& image) {
    Dumper d;
    auto& h = image.Header();
    d.screen(h.ScreenWidth(), h.ScreenHeight(), h.BackgroundColorIndex(), h.AspectRatio());
    // A missing global map leaves no line, just as dumpMap writes nothing for giflib's null
    // SColorMap.
    if (h.ColorMap().Count() > 0)
        d.map("global", mapBytes(h.ColorMap()).data(), h.ColorMap().Count());
    for (const auto& frame : image.Images()) {
        for (const auto& ext : frame->Extensions()) {
            if (auto* gce = dynamic_cast<gif::TGIFGraphicControlExtension*>(ext.get())) {
                // Skips the first byte of the stored data and dumps the 4 bytes after it. Those 4
                // bytes are what giflib's record of function 0xF9 is compared against.
                d.block(0xF9, gce->Data().data() + 1, 4);
            } else if (auto* text = dynamic_cast<gif::TGIFTextExtension*>(ext.get())) {
                // The 12 bytes after the first form the text header. The text itself follows as
                // function-0 blocks because first is false.
                d.block(0x01, text->Data().data() + 1, 12);
                dumpStrings(d, 0x01, text->Text, false);
            } else if (auto* comment = dynamic_cast<gif::TGIFCommentExtension*>(ext.get())) {
                dumpStrings(d, 0xFE, comment->Text, true);
            } else if (auto* app = dynamic_cast<gif::TGIFApplicationExtension*>(ext.get())) {
                // The 11-byte identifier is dumped as the first block of the application
                // extension; the payload follows as function-0 blocks.
                d.block(0xFF, app->Identifier.data(), 11);
                if (auto* loop = dynamic_cast<gif::TGIFAppExtNSLoop*>(app)) {
                    // Rebuilds the looping sub-block as a 1 followed by the count, low byte first.
                    // For example, Loops 300 gives the bytes 1, 44, 1.
                    const std::uint8_t data[3] = {1, static_cast<std::uint8_t>(loop->Loops & 0xFF),
                                                  static_cast<std::uint8_t>(loop->Loops >> 8)};
                    d.block(0, data, 3);
                } else if (auto* raw = dynamic_cast<gif::TGIFUnknownAppExtension*>(app)) {
                    for (const auto& b : raw->Blocks)
                        d.block(0, b.Data.data(), b.Data.size());
                }
            }
        }
        // An empty frame contributes only its extension lines. Extensions after the last image
        // therefore line up with giflib's trailing blocks, which giflibDump writes at the very
        // end.
        if (frame->Empty())
            continue;
        if (frame->ColorMap().Count() > 0)
            d.map("local", mapBytes(frame->ColorMap()).data(), frame->ColorMap().Count());
        d.image(frame->Left(), frame->Top(), frame->Width(), frame->Height(), frame->Pixels());
    }
    return d.out.str();
}

// Loads through RecordingImage so that loader warnings can be handed back. warnings may be null
// when the caller does not want them.
std::string ourDump(const fs::path& file, std::vector<std::string>* warnings = nullptr) {
    RecordingImage image;
    image.LoadFromFile(file);
    if (warnings)
        *warnings = image.warnings;
    return ourDump(image);
}

#ifndef GALVORA_NO_GIFLIB
// Prints each record in order with its own function code. The matching continuation lines of
// ourDump use function 0.
void dumpBlocks(Dumper& d, const ExtensionBlock* blocks, int count) {
    for (int i = 0; i < count; ++i)
        d.block(blocks[i].Function, blocks[i].Bytes, static_cast<std::size_t>(blocks[i].ByteCount));
}

// A null map writes no line, matching the Count() > 0 checks in ourDump.
void dumpMap(Dumper& d, const char* kind, const ColorMapObject* map) {
    if (!map)
        return;
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < map->ColorCount; ++i)
        rgb.insert(rgb.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    d.map(kind, rgb.data(), map->ColorCount);
}

// On failure this returns an error text instead of a dump. The comparison then fails and shows
// giflib's error code rather than stopping the test.
std::string giflibDump(const fs::path& file) {
    int error = 0;
    // The deleter closes the handle on every return path, including the two early error returns
    // below.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpenFileName(file.c_str(), &error),
                                                             [](GifFileType* g) {
                                                                 int ignored;
                                                                 if (g)
                                                                     DGifCloseFile(g, &ignored);
                                                             });
    if (!gif)
        return "giflib cannot open the file: " + std::to_string(error);
    // DGifSlurp reads every image and extension into memory before SavedImages is walked.
    if (DGifSlurp(gif.get()) != GIF_OK)
        return "giflib cannot read the file: " + std::to_string(gif->Error);
    Dumper d;
    d.screen(gif->SWidth, gif->SHeight, gif->SBackGroundColor, gif->AspectByte);
    dumpMap(d, "global", gif->SColorMap);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& s = gif->SavedImages[i];
        dumpBlocks(d, s.ExtensionBlocks, s.ExtensionBlockCount);
        dumpMap(d, "local", s.ImageDesc.ColorMap);
        d.image(s.ImageDesc.Left, s.ImageDesc.Top, s.ImageDesc.Width, s.ImageDesc.Height,
                s.RasterBits);
    }
    // Extension blocks after the last image belong to the file rather than to an image, so they
    // are dumped last.
    dumpBlocks(d, gif->ExtensionBlocks, gif->ExtensionBlockCount);
    return d.out.str();
}
#else
// Without giflib the tests still build. Each comparison against giflib then fails without stopping
// the test.
std::string giflibDump(const fs::path&) {
    ADD_FAILURE() << "giflib is missing: install libgif-dev and reconfigure";
    return "";
}
#endif

// Runs a shell command and returns everything it wrote to standard output. Standard error is not
// captured, and a failed popen yields an empty string, which no expected line equals.
std::string run(const std::string& command) {
    std::string output;
    // pclose is the deleter, so the child is waited for when pipe goes out of scope.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return output;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0)
        output.append(buf, n);
    return output;
}

const char* python = "/usr/bin/python3";
const std::string oracleScript = std::string(GALVORA_SOURCE_DIR) + "/gif/tests/pil_oracle.py";

// Checks that the interpreter exists and can import PIL. The output must be exactly "1\n", so
// anything else printed to standard output also fails the check.
void requirePillow() {
    ASSERT_TRUE(fs::exists(python)) << "Pillow checks need /usr/bin/python3 (python3-pil)";
    ASSERT_EQ(run(std::string(python) + " -c 'import PIL; print(1)' 2>/dev/null"), "1\n")
        << "Pillow is missing: install python3-pil";
}

// Names the folder by process id and test name, so separate test processes and the tests of one
// run do not share files. Leftovers from an earlier process with the same id are removed first.
fs::path tempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = fs::temp_directory_path() /
               ("gif_oracle_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Opens in binary mode with truncation, so an existing file is replaced byte for byte.
void writeFile(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Roots that are absent are skipped, and the size check in the test then reports the missing
// packages. Sorting fixes the order, which recursive iteration leaves unspecified.
std::vector<fs::path> debianCorpus() {
    std::vector<fs::path> files;
    for (const char* root :
         {"/usr/share/apache2/icons", "/usr/share/xml/docbook/stylesheet/docbook-xsl"}) {
        if (!fs::exists(root))
            continue;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file() && e.path().extension() == ".gif")
                files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The script's "make" step writes its files into dir. Every entry is listed, so nothing else may
// be created in dir before this runs.
std::vector<fs::path> pillowCorpus(const fs::path& dir) {
    run(std::string(python) + " " + oracleScript + " make " + dir.string());
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

void checkCorpusFile(const fs::path& file, const fs::path& scratch) {
    // Adds the file name to every failure reported inside this call.
    SCOPED_TRACE(file.string());
    std::vector<std::string> warnings;
    const std::string ours = ourDump(file, &warnings);
    EXPECT_EQ(ours, giflibDump(file));
    // The message after << is only evaluated when the expectation fails, that is when warnings is
    // non-empty, so front() is never reached on an empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    // save(load(save(load(f)))) == save(load(f)), and giflib reads our file the same.
    gif::GIFImage image;
    image.LoadFromFile(file);
    const Bytes once = save(image);
    gif::GIFImage again;
    load(again, once);
    EXPECT_EQ(save(again), once);
    // The first save is written under the corpus file's name and read back by giflib. Its dump
    // must equal our dump of the original, so encoding changes nothing giflib reports.
    const fs::path saved = scratch / file.filename();
    writeFile(saved, once);
    EXPECT_EQ(giflibDump(saved), ours);
}

TEST(GIFOracle, DebianGIFsLoadAsGiflibReadsThem) {
    const auto files = debianCorpus();
    // Fewer than 100 files means the two packages are not installed.
    ASSERT_GE(files.size(), 100u)
        << "the corpus needs Debian's apache2-data and docbook-xsl packages";
    const auto scratch = tempFolder();
    for (const auto& f : files)
        checkCorpusFile(f, scratch);
    fs::remove_all(scratch);
}

TEST(GIFOracle, PillowGIFsLoadAsGiflibReadsThem) {
    requirePillow();
    const auto dir = tempFolder();
    const auto files = pillowCorpus(dir);
    // The count is taken before the "saved" folder is created inside dir, so it covers only the
    // script's files.
    ASSERT_EQ(files.size(), 3u);
    const auto scratch = dir / "saved";
    fs::create_directories(scratch);
    for (const auto& f : files)
        if (fs::is_regular_file(f))
            checkCorpusFile(f, scratch);
    // The interlaced file really is interlaced and the animation has its frames.
    RecordingImage interlaced, animated;
    interlaced.LoadFromFile(dir / "pil_interlaced.gif");
    EXPECT_TRUE(interlaced.Images().Items(0).Interlaced());
    animated.LoadFromFile(dir / "pil_animated.gif");
    EXPECT_EQ(animated.Images().Count(), 4);
    // Pillow's own reading of the first frame agrees with ours.
    for (const char* name : {"pil_interlaced.gif", "pil_bilevel.gif"}) {
        gif::GIFImage image;
        image.LoadFromFile(dir / name);
        const auto& frame = image.Images().Items(0);
        std::ostringstream expected;
        // The expected line is width, height and the hash of all PixelsSize() bytes of our first
        // frame.
        expected << frame.Width() << " " << frame.Height() << " "
                 << hashText(fnv1a(frame.Pixels(), static_cast<std::size_t>(frame.PixelsSize())))
                 << "\n";
        EXPECT_EQ(
            run(std::string(python) + " " + oracleScript + " pixels " + (dir / name).string()),
            expected.str())
            << name;
    }
    fs::remove_all(dir);
}

TEST(GIFOracle, OurEncodingDecodesIdenticallyInGiflibAndPillow) {
    requirePillow();
    const auto dir = tempFolder();
    struct Case {
        int width, height, bits;
        bool interlaced, noise;
    };
    std::vector<Case> cases;
    // For every depth there are three cases: 1x1, 1x23 and 57x41. Interlacing alternates with the
    // parity of bits, and the 57x41 case uses the pattern below instead of noise up to 4 bits.
    for (int bits = 1; bits <= 8; ++bits) {
        cases.push_back({1, 1, bits, false, true});
        cases.push_back({1, 23, bits, bits % 2 == 0, true});
        cases.push_back({57, 41, bits, bits % 2 == 1, bits > 4});
    }
    cases.push_back({300, 200, 8, false, true}); // the table fills and clears many times
    cases.push_back({300, 200, 8, true, true});
    // A fixed seed keeps the noise, and so any failure, reproducible.
    std::mt19937 rng(7);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.bits << " bits"
                                        << (c.interlaced ? " interlaced" : ""));
        Bytes pixels(static_cast<std::size_t>(c.width * c.height));
        // Pattern example: i = 100 with width 57 gives 43 / 3 + 100 / 97 = 14 + 1 = 15, and with 3
        // bits the mask 7 leaves 7. The mask keeps every index inside the palette of 1 << bits
        // colours.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(
                (c.noise ? rng() : (i % static_cast<std::size_t>(c.width)) / 3 + i / 97) &
                ((1u << c.bits) - 1));
        gif::GIFImage image;
        // The last argument alternates from case to case.
        makeImage(image, c.width, c.height, pixels, c.bits, c.interlaced, n % 2 == 0);
        const fs::path file = dir / ("ours" + std::to_string(n++) + ".gif");
        image.SaveToFile(file);
        // Dumps the in-memory image that was just saved, so giflib must read back exactly what was
        // encoded.
        const std::string ours = ourDump(image);
        EXPECT_EQ(giflibDump(file), ours);
        std::ostringstream expected;
        expected << c.width << " " << c.height << " "
                 << hashText(fnv1a(pixels.data(), pixels.size())) << "\n";
        EXPECT_EQ(run(std::string(python) + " " + oracleScript + " pixels " + file.string()),
                  expected.str());
    }
    fs::remove_all(dir);
}

// Minimum code sizes 9 to 11: literals past 255 keep their low byte, the table grows to 12 bits
// and then stays full, as Pillow decodes them.
TEST(GIFOracle, CodeSizesAbove8DecodeAsPillowDecodesThem) {
    requirePillow();
    const auto dir = tempFolder();
    std::mt19937 rng(11);
    for (int minimum = 9; minimum <= 11; ++minimum) {
        SCOPED_TRACE(minimum);
        const int width = 60, height = 50;
        // The clear code is 1 << minimum, for example 512 for minimum 9. Every literal is drawn
        // below it, and the end code is clear + 1.
        const int clear = 1 << minimum;
        // Each pair is a code and its width in bits. The stream opens with a clear code at minimum
        // + 1 bits.
        std::vector<std::pair<int, int>> codes = {{clear, minimum + 1}};
        // next is the first free table slot, after the clear and end codes.
        int size = minimum + 1, next = clear + 2;
        Bytes expected;
        for (int i = 0; i < width * height; ++i) {
            const int literal = static_cast<int>(rng() % static_cast<unsigned>(clear));
            codes.push_back({literal, size});
            expected.push_back(static_cast<std::uint8_t>(literal));
            // The first literal after a clear adds no entry; each later one adds one until 4096.
            // For minimum 9, next starts at 514 and reaches 1024 at i = 510, so the width becomes
            // 11. For minimum 11, the width is already 12, next stops at 4096 and the width stays
            // 12.
            if (i > 0 && next < 4096 && ++next == (1 << size) && size < 12)
                ++size;
        }
        // The end code is written at whatever width the stream has reached.
        codes.push_back({clear + 1, size});
        Bytes palette;
        for (int i = 0; i < 256; ++i)
            palette.insert(palette.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)});
        // The file consists of: signature, a 60x50 screen with a global table, 256 grey entries,
        // an image descriptor at 0,0 with no local map, the packed codes and the trailer.
        const Bytes file = concat({bytesOf("GIF89a"), Bytes{width, 0, height, 0, 0xF7, 0, 0},
                                   palette, Bytes{',', 0, 0, 0, 0, width, 0, height, 0, 0},
                                   frameData(minimum, packCodes(codes)), bytesOf(";")});
        const fs::path path = dir / ("size" + std::to_string(minimum) + ".gif");
        writeFile(path, file);
        RecordingImage image;
        image.LoadFromFile(path);
        EXPECT_TRUE(image.warnings.empty());
        const auto& frame = image.Images().Items(0);
        // This is an ASSERT because std::equal reads expected.size() bytes from Pixels(), which is
        // only valid when the sizes agree.
        ASSERT_EQ(frame.PixelsSize(), static_cast<std::int64_t>(expected.size()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame.Pixels()));
        std::ostringstream ours;
        ours << width << " " << height << " " << hashText(fnv1a(expected.data(), expected.size()))
             << "\n";
        EXPECT_EQ(run(std::string(python) + " " + oracleScript + " pixels " + path.string()),
                  ours.str());
    }
    fs::remove_all(dir);
}

} // namespace
