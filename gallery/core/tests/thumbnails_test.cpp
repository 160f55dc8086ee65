/*
 * Exercises the gallery's thumbnail, JPEG-save and page-button code on files it builds in
 * temporary folders, and checks the results by reading JPEG headers, comparing pixels and, where
 * the named tools are installed, comparing against external encoders and resizers. Helpers make
 * synthetic photos, checkerboards and paletted images and write them through the imaging library.
 * jpegSegments walks the marker segments of the outputs to feed quantTables and jpegFacts, and
 * readPpm with psnr turns decoded pictures into one quality figure. A global environment starts an
 * offscreen Qt application before any test runs, so fonts can be measured and drawn. Tests that
 * need djpeg, cjpeg, convert or python3 with Pillow fail with an install hint when those are
 * absent.
 */
#include "gallery/core/thumbnails.h"

#include "imaging/jpeg.h"
#include "imaging/messages.h"
#include "imaging/registry.h"
#include "imaging/regularfile.h"
#include "platform/scriptedprompts.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace gallery {
namespace {

namespace fs = std::filesystem;
using imaging::TPixelGraphic;
using imaging::TRegularFile;
using platform::Answer;

// Fonts need a running application; the offscreen platform serves.
class GuiEnvironment : public ::testing::Environment {
public:
    // Creates the application only when none exists yet, so an application made elsewhere is kept;
    // in that case app_ stays empty and the reset in TearDown does nothing.
    void SetUp() override {
        if (!QGuiApplication::instance()) {
            // The platform plugin is chosen when QGuiApplication is constructed, so the variable
            // has to be set before that; offscreen needs no display server.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // QGuiApplication holds a reference to argc and keeps the argv pointers for its whole
            // life, so they are statics rather than locals that would die when SetUp returns.
            static int argc = 1;
            static char name[] = "thumbnails_test";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QGuiApplication>(argc, argv);
        }
    }
    // Destroys the application after the last test, and only when this environment made it.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};

// Registering during static initialisation puts the environment in place before the tests run;
// Google Test takes ownership of the object, and the returned pointer is kept only so the call
// happens.
const auto* const gui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// --- Fixtures ---

class TempDir {
public:
    // mkdtemp rewrites the X's of the local array in place and returns it, so the name is copied
    // into path_ before the array goes out of scope.
    TempDir() {
        char pattern[] = "/tmp/thumbnails_test_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    // The error_code overload keeps the destructor from throwing when the folder is already gone
    // or cannot be fully removed.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Joins a file name to the folder and returns a string, because the code under test takes
    // std::string paths: dir / "a.jpg" gives "<folder>/a.jpg".
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads a whole file as raw bytes; a missing or unreadable file yields an empty string instead of
// an error.
std::string readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file; used to plant hand-made bytes, including empty and broken JPEGs.
void writeBytes(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// Smooth shading with some texture, like a photograph.
std::unique_ptr<TPixelGraphic> photo(int w, int h) {
    // The values depend only on x, y, w and h, so every call with the same size gives the same
    // picture, which the byte-for-byte comparisons further down rely on.
    auto image = std::make_unique<TPixelGraphic>();
    image->SetSize(w, h, imaging::bc24);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = image->GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w;
            const double v = double(y) / h;
            // The ripple changes slowly across the frame, while the texture term changes every few
            // pixels along x.
            const double ripple = std::sin(u * 23.0 + v * 7.0) * std::cos(v * 17.0 - u * 5.0);
            const double texture = std::sin(x * 0.9 + std::sin(y * 0.37) * 3.0);
            // Each channel is clamped to 0..255 before narrowing, so a sum such as 200 + 30 + 8 =
            // 238 is kept as is, and a negative sum becomes 0 instead of wrapping.
            const auto clamp = [](double c) { return std::uint8_t(std::clamp(c, 0.0, 255.0)); };
            row[3 * x + 0] = clamp(60 + 120 * v + 40 * ripple + 8 * texture);
            row[3 * x + 1] = clamp(90 + 80 * u + 50 * ripple * v + 8 * texture);
            row[3 * x + 2] = clamp(200 - 150 * u * v + 30 * ripple + 8 * texture);
        }
    }
    return image;
}

// Black and white squares of cell pixels.
std::unique_ptr<TPixelGraphic> checkerboard(int w, int h, int cell) {
    // The parity of the cell indexes decides the colour: with cell 4, pixel (5,2) lies in cell
    // (1,0), whose odd sum gives white, and pixel (5,5) lies in cell (1,1), which gives black.
    auto image = std::make_unique<TPixelGraphic>();
    image->SetSize(w, h, imaging::bc24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->SetPixelColor(x, y, ((x / cell + y / cell) % 2) ? 0xFFFFFF : 0x000000);
    return image;
}

void saveJpeg(const TPixelGraphic& image, const std::string& file, int quality) {
    // ASSERT_TRUE inside a void helper ends only this helper on failure; the calling test records
    // the failure and carries on.
    QFile out(QString::fromStdString(file));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    imaging::JpegWriteOptions options;
    options.quality = quality;
    // Only the quality is set on the options; everything else stays at the writer's defaults.
    imaging::writeJpeg(out, image, options, nullptr);
}

// An 8-bit image with a 16-colour palette and a pattern over all of its entries.
std::unique_ptr<TPixelGraphic> palettedButton(int w, int h) {
    auto image = std::make_unique<TPixelGraphic>();
    image->SetSize(w, h, imaging::bc8);
    // Sixteen entries: entry i has low byte i*16, middle byte 255 - i*16 and high byte i*7, so
    // entry 5, for instance, is 80, 175 and 35.
    image->SetPaletteCount(16);
    for (int i = 0; i < 16; ++i)
        image->SetPaletteColor(i, imaging::ColorRef(i * 16 | (255 - i * 16) << 8 | (i * 7) << 16));
    // Index (x/3 + y) % 16 makes runs of three equal pixels along a row, shifted by one entry per
    // row, so every entry appears at the sizes made in these tests.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->SetPixelIndex(x, y, (x / 3 + y) % 16);
    return image;
}

bool haveTool(const std::string& tool) {
    // command -v is a shell builtin that exits with zero only when the name resolves to something
    // runnable; all output is discarded.
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void run(const std::string& command) {
    // The command line is attached to the failure so the failing invocation shows in the log; a
    // failure ends only this helper.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Fails the test rather than skipping it, and names the package to install.
#define REQUIRE_TOOL(tool, package)                                                                \
    ASSERT_TRUE(haveTool(tool)) << tool << " is missing: install the Debian package " package

// The JPEG markers of a file: each marker byte with its segment (without the length).
std::multimap<int, std::string> jpegSegments(const std::string& bytes) {
    // A multimap keeps repeated markers, such as several quantisation segments, and keeps equal
    // keys in file order.
    std::multimap<int, std::string> segments;
    // Starts after the two-byte start-of-image marker.
    std::size_t i = 2;
    // Stops at the first position that does not hold 0xFF, or when fewer than four bytes remain
    // for a marker and its length.
    while (i + 4 <= bytes.size() && std::uint8_t(bytes[i]) == 0xFF) {
        const int marker = std::uint8_t(bytes[i + 1]);
        // The length is big-endian and counts its own two bytes, so the body is length - 2 bytes:
        // FF DB 00 43 has length 67 and a 65-byte body, and the next marker sits at i + 2 + 67.
        const std::size_t length = std::uint8_t(bytes[i + 2]) << 8 | std::uint8_t(bytes[i + 3]);
        segments.emplace(marker, bytes.substr(i + 4, length - 2));
        if (marker == 0xDA)
            break; // entropy-coded data follows; the tables are all in front of it
        i += 2 + length;
    }
    return segments;
}

// Concatenates every DQT (0xDB) body in file order, so two files match only when they carry
// identical tables in the same order, however those tables are split among segments.
std::string quantTables(const std::string& jpegFile) {
    std::string tables;
    for (const auto& [marker, body] : jpegSegments(readBytes(jpegFile)))
        if (marker == 0xDB)
            tables += body;
    return tables;
}

// Fields stay zero or false when no baseline (0xC0) or progressive (0xC2) frame header is found,
// so other frame types read as neither kind.
struct JpegFacts {
    int width = 0;
    int height = 0;
    bool progressive = false;
    bool baseline = false;
};

JpegFacts jpegFacts(const std::string& file) {
    JpegFacts facts;
    for (const auto& [marker, body] : jpegSegments(readBytes(file))) {
        if (marker != 0xC0 && marker != 0xC2)
            continue;
        // If a file held several frame headers, the last one read wins.
        facts.baseline = marker == 0xC0;
        facts.progressive = marker == 0xC2;
        // Byte 0 of the body is the sample precision; the height and then the width follow as
        // big-endian 16-bit values.
        facts.height = std::uint8_t(body[1]) << 8 | std::uint8_t(body[2]);
        facts.width = std::uint8_t(body[3]) << 8 | std::uint8_t(body[4]);
    }
    return facts;
}

struct Ppm {
    int width = 0;
    int height = 0;
    std::string pixels; // red, green, blue
};

// Parses only binary P6 with a maximum value of 255, and expects each field to be separated by
// whitespace alone, with no comment lines.
Ppm readPpm(const std::string& file) {
    std::istringstream in(readBytes(file));
    std::string magic;
    int maxValue = 0;
    Ppm ppm;
    in >> magic >> ppm.width >> ppm.height >> maxValue;
    // Consumes the single whitespace byte after the maximum value; without it every pixel would be
    // read one byte off.
    in.get();
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maxValue, 255);
    // The buffer is sized from the header at three bytes per pixel; if the file is short, the tail
    // stays zero-filled.
    ppm.pixels.resize(std::size_t(ppm.width) * ppm.height * 3);
    in.read(ppm.pixels.data(), std::streamsize(ppm.pixels.size()));
    return ppm;
}

// Peak signal-to-noise ratio over all channel bytes, for two images of the same size, which the
// callers assert first. An MSE of 65.025 gives 10*log10(65025/65.025) = 30 dB, the threshold used
// further down; identical images give infinity, which passes any lower bound.
double psnr(const Ppm& a, const Ppm& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(std::uint8_t(a.pixels[i])) - std::uint8_t(b.pixels[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.pixels.size());
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// --- Scale and fit ---

TEST(ThumbnailScale, IsTheLargestReductionThatStillCoversTheTarget) {
    // Each case is a source length, a target length and the expected reduction: the largest of 1,
    // 2, 4 or 8 whose reduced length still covers the target. 200 to 51 gives 2 because 200/4 = 50
    // falls short; 200 to 1 stops at 8; 7 to 3 gives 2 because 3.5 covers 3 while 1.75 does not.
    struct Case {
        int a, t, scale;
    } cases[] = {
        {200, 101, 1}, {200, 100, 2}, {200, 51, 2}, {200, 50, 4}, {200, 26, 4},
        {200, 25, 8},  {200, 1, 8},   {7, 3, 2},    {1, 1, 1},    {50, 100, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getjpegscale(c.a, c.t), c.scale) << c.a << " to " << c.t;
}

TEST(ThumbnailScale, TakesTheSmallerReductionOfTheTwoSides) {
    // The reduction for a box is the smaller of the two per-side reductions. For 3000 x 500 into
    // 150 x 150, the width allows 8 (375), but the height allows only 2 (250), since 125 would
    // fall under 150.
    struct Case {
        int w, h, boxW, boxH, scale;
    } cases[] = {
        {1600, 1200, 100, 100, 8}, // decoded at 200 x 150
        {400, 400, 200, 200, 2},   // exactly half
        {400, 400, 201, 201, 1},   {1000, 750, 120, 90, 8}, {1920, 1440, 100, 100, 8},
        {764, 573, 160, 120, 4},   {1000, 1, 100, 100, 1}, // the height cannot be reduced
        {50, 40, 100, 100, 1},     {3000, 500, 150, 25, 8}, {3000, 500, 150, 150, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getjpegscalefor(c.w, c.h, c.boxW, c.boxH), c.scale)
            << c.w << "x" << c.h << " into " << c.boxW << "x" << c.boxH;
}

TEST(ThumbnailFit, TouchesTheBoxAndKeepsTheProportions) {
    // force allows enlarging, while shrinking happens either way, as 1000 x 500 into 100 x 100
    // without force shows. 333 x 1000 gives 100 * 333 / 1000 = 33.3, truncated to 33; 1000 x 1
    // gives 0.1, raised to the one-pixel minimum.
    struct Case {
        int w, h, boxW, boxH;
        bool force;
        TThumbSize size;
    } cases[] = {
        {1000, 750, 120, 90, true, {120, 90}}, // same proportions: no side rounded short
        {1920, 1440, 100, 100, true, {100, 75}},
        {764, 573, 160, 120, true, {160, 120}},
        {1000, 1, 100, 100, true, {100, 1}}, // never below one pixel
        {1, 1000, 100, 100, true, {1, 100}},
        {1600, 1200, 100, 100, true, {100, 75}},
        {300, 300, 150, 100, true, {100, 100}}, // the height decides
        {50, 40, 100, 100, true, {100, 80}},    // enlarged to the box
        {50, 40, 100, 100, false, {50, 40}},    // fits: kept
        {1000, 500, 100, 100, false, {100, 50}},
        {333, 1000, 100, 100, true, {33, 100}}, // rounded down
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitthumbnailsize(c.w, c.h, c.boxW, c.boxH, c.force), c.size)
            << c.w << "x" << c.h << " into " << c.boxW << "x" << c.boxH;
}

TEST(ThumbnailNames, JpegExtensionsAndThumbnailNames) {
    // Only the last extension counts and case is ignored, so x.png.Jpg is a JPEG name, while a_jpg
    // and a bare jpg are not.
    for (const char* name : {"a.jpg", "a.JPG", "b.jpeg", "c.JPE", "d.jpe", "x.png.Jpg"})
        EXPECT_TRUE(isjpegfile(name)) << name;
    for (const char* name : {"a.png", "a.gif", "a.jpgx", "jpg", "", "a.jp", "a_jpg"})
        EXPECT_FALSE(isjpegfile(name)) << name;
    // The last extension is replaced by _thb.jpg whatever the source format, and an empty name
    // stays empty.
    EXPECT_EQ(getthumbnailname("sunset.jpg"), "sunset_thb.jpg");
    EXPECT_EQ(getthumbnailname("a.b.gif"), "a.b_thb.jpg");
    EXPECT_EQ(getthumbnailname(""), "");
}

// --- Thumbnails ---

TEST(Thumbnail, EverySourceKindGivesTheFittedSize) {
    TempDir dir;
    saveJpeg(*photo(640, 480), dir / "colour.jpg", 90);
    {
        // An 8-bit source with the 256-level grey palette, saved as JPEG, so a grey picture also
        // goes through the JPEG path.
        TPixelGraphic gray;
        gray.SetPaletteIdent(imaging::pGray256);
        gray.SetSize(300, 500, imaging::bc8);
        for (int y = 0; y < 500; ++y)
            for (int x = 0; x < 300; ++x)
                gray.SetPixelIndex(x, y, (x + y) % 256);
        saveJpeg(gray, dir / "gray.jpeg", 90);
    }
    photo(200, 100)->SaveToFile(dir / "true.bmp");
    palettedButton(90, 30)->SaveToFile(dir / "paletted.png");
    palettedButton(40, 60)->SaveToFile(dir / "paletted.gif");

    // With a 120 x 90 box and force on, gray 300 x 500 is bound by its height, giving 90 * 300 /
    // 500 = 54 wide; paletted 40 x 60 is enlarged to 60 x 90; true.bmp at 200 x 100 becomes 120 x
    // 60.
    struct Case {
        const char* source;
        TThumbSize size;
    } cases[] = {
        {"colour.jpg", {120, 90}},   {"gray.jpeg", {54, 90}},    {"true.bmp", {120, 60}},
        {"paletted.png", {120, 40}}, {"paletted.gif", {60, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string target = dir / (std::string(c.source) + "_thb.jpg");
        platform::ScriptedPrompts prompts;
        // The arguments are source, target, box width and height, quality, force and the prompt
        // channel; a success must show no prompt at all.
        ASSERT_TRUE(createthumbnail(dir / c.source, target, 120, 90, 75, true, prompts));
        EXPECT_TRUE(prompts.shown().empty());
        const JpegFacts facts = jpegFacts(target);
        EXPECT_EQ(facts.width, c.size.width);
        EXPECT_EQ(facts.height, c.size.height);
        // Every thumbnail comes out progressive, whatever the source format.
        EXPECT_TRUE(facts.progressive);
    }
}

TEST(Thumbnail, IsProgressiveWithTheQualitysTables) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    REQUIRE_TOOL("djpeg", "libjpeg-turbo-progs");
    TempDir dir;
    saveJpeg(*photo(1600, 1200), dir / "big.jpg", 92);
    // Each round writes over the same target, so every check reads the file just made.
    for (int quality : {10, 50, 75, 100}) {
        SCOPED_TRACE(quality);
        const std::string thumb = dir / "big_thb.jpg";
        platform::ScriptedPrompts prompts;
        ASSERT_TRUE(createthumbnail(dir / "big.jpg", thumb, 100, 100, quality, true, prompts));
        const JpegFacts facts = jpegFacts(thumb);
        EXPECT_EQ(facts.width, 100);
        EXPECT_EQ(facts.height, 75);
        EXPECT_TRUE(facts.progressive);

        // The reference encoder at the same quality writes the same tables.
        run("djpeg -ppm -outfile " + (dir / "t.ppm") + " " + thumb);
        // Only the tables are compared, so losses from decoding and re-encoding the pixels do not
        // affect the result.
        run("cjpeg -baseline -quality " + std::to_string(quality) + " -outfile " +
            (dir / "ref.jpg") + " " + (dir / "t.ppm"));
        // Guards against two empty strings comparing equal when neither file has a DQT segment.
        ASSERT_FALSE(quantTables(thumb).empty());
        EXPECT_EQ(quantTables(thumb), quantTables(dir / "ref.jpg"));
    }
    // Per call: the library's settings for other callers stay as they were.
    EXPECT_EQ(imaging::PGJPGQuality, 80);
    EXPECT_EQ(imaging::PGJPGProgressive, 0);
}

TEST(Thumbnail, MatchesAReferenceResize) {
    REQUIRE_TOOL("convert", "imagemagick");
    REQUIRE_TOOL("djpeg", "libjpeg-turbo-progs");
    TempDir dir;
    // wide.jpg at 1600 x 1200 fits a 150 x 150 box as 150 x 112 (1200 * 150 / 1600 = 112.5,
    // truncated), and 1600/8 = 200 and 1200/8 = 150 still cover it, hence the 1/8 decode.
    struct Case {
        const char* source;
        int w, h, boxW, boxH;
    } cases[] = {
        {"wide.jpg", 1600, 1200, 150, 150}, // decoded at 1/8
        {"odd.jpg", 1001, 757, 160, 120},   // decoded at 1/4
        {"small.jpg", 310, 230, 150, 150},  // decoded at 1/2
        {"other.png", 900, 600, 150, 150},  // through the readers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string source = dir / c.source;
        // The name decides how the source is written, JPEG or another format through SaveToFile.
        if (isjpegfile(source))
            saveJpeg(*photo(c.w, c.h), source, 95);
        else
            photo(c.w, c.h)->SaveToFile(source);
        const TThumbSize size = fitthumbnailsize(c.w, c.h, c.boxW, c.boxH, true);
        const std::string thumb = dir / "thumb.jpg";
        platform::ScriptedPrompts prompts;
        ASSERT_TRUE(createthumbnail(source, thumb, c.boxW, c.boxH, 90, true, prompts));

        const std::string geometry = std::to_string(size.width) + "x" + std::to_string(size.height);
        // The trailing ! makes convert resize to exactly that geometry instead of fitting inside
        // it, so the reference has the same size as the thumbnail.
        run("convert " + source + " -resize " + geometry + "! -depth 8 ppm:" + (dir / "ref.ppm"));
        run("djpeg -ppm -outfile " + (dir / "ours.ppm") + " " + thumb);
        const Ppm ours = readPpm(dir / "ours.ppm");
        const Ppm ref = readPpm(dir / "ref.ppm");
        ASSERT_EQ(ours.width, ref.width);
        ASSERT_EQ(ours.height, ref.height);
        // The printed value is for inspection only; the check is the 30 dB lower bound.
        EXPECT_GE(psnr(ours, ref), 30.0);
        std::printf("PSNR %s %.2f\n", c.source, psnr(ours, ref));
    }
}

// A phone photo is stored as the sensor saw it, with an EXIF orientation saying how to show
// it. Each thumbnail must look like Pillow's exif_transpose of the photo, shrunk.
TEST(Thumbnail, FollowsTheExifOrientationLikeABrowser) {
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null"), 0)
        << "Pillow is not installed for /usr/bin/python3 (scripts/setup.sh)";
    TempDir dir;
    // Quadrants of four colours and a white dot near the top-left corner: no turn or mirror
    // of it looks like another.
    const std::string script = R"PY(
import sys
from PIL import Image, ImageDraw, ImageOps
d = sys.argv[1]
im = Image.new("RGB", (96, 64), (200, 30, 30))
dr = ImageDraw.Draw(im)
dr.rectangle([48, 0, 95, 31], fill=(30, 200, 30))
dr.rectangle([0, 32, 47, 63], fill=(30, 30, 200))
dr.rectangle([48, 32, 95, 63], fill=(220, 220, 40))
dr.rectangle([8, 8, 23, 19], fill=(255, 255, 255))
for n in range(1, 9):
    exif = Image.Exif()
    exif[0x0112] = n
    im.save(f"{d}/o{n}.jpg", quality=95, exif=exif.tobytes())
    shown = ImageOps.exif_transpose(Image.open(f"{d}/o{n}.jpg"))
    w, h = shown.size
    shown.resize((w // 4, h // 4), Image.BOX).save(f"{d}/o{n}.ppm")
)PY";
    writeBytes(dir / "make.py", script);
    // The script writes o1.jpg to o8.jpg with EXIF orientations 1 to 8 and, for each, a reference
    // o<n>.ppm that Pillow has turned or mirrored upright and then box-shrunk by four.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + (dir / "make.py") + " " + dir.path().string())
                              .c_str()),
              0);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("orientation " + std::to_string(n));
        const std::string name = std::string("o").append(std::to_string(n));
        const std::string source = dir / (name + ".jpg");
        // A 24 x 24 box gives 24 x 16 for orientations that keep the 96 x 64 shape and 16 x 24 for
        // those that swap width and height, the same as the reference's w // 4 by h // 4.
        const auto thumb = loadthumbnail(source, 24, 24, true);
        const Ppm ref = readPpm(dir / (name + ".ppm"));
        ASSERT_EQ(thumb->GetWidth(), ref.width);
        ASSERT_EQ(thumb->GetHeight(), ref.height);
        // The thumbnail is turned into bytes in PPM order through the library's channel accessors,
        // so psnr compares like with like.
        Ppm ours{ref.width, ref.height, {}};
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x) {
                const imaging::ColorRef c = thumb->GetPixelColor(x, y);
                ours.pixels += {char(imaging::redOf(c)), char(imaging::greenOf(c)),
                                char(imaging::blueOf(c))};
            }
        // The four quadrant colours differ by more than a hundred levels in at least one channel,
        // so a wrong turn or mirror puts large errors over much of the picture.
        EXPECT_GE(psnr(ours, ref), 24.0);
    }
}

// Enlarging a small checkerboard: the JPEG path (smMedium) repeats pixels, the other path
// (smPrecise) interpolates, so the edges between squares tell which path ran.
TEST(Thumbnail, JpegExtensionChoosesTheJpegPath) {
    TempDir dir;
    // Enlarging 16 x 16 with 4-pixel cells to 64 x 64 is a factor of four: repeated pixels keep
    // every channel near 0 or 255, while interpolation leaves intermediate values along each cell
    // edge.
    const auto board = checkerboard(16, 16, 4);
    saveJpeg(*board, dir / "board.jpg", 100);
    const std::string jpegBytes = readBytes(dir / "board.jpg");
    writeBytes(dir / "board.JPE", jpegBytes);
    writeBytes(dir / "board.jpeg", jpegBytes);
    // JPEG bytes under a .png name: readers find the format by its signature, but the name sends
    // the file down the non-JPEG path, as the case table expects.
    writeBytes(dir / "jpeg_named.png", jpegBytes); // found by its signature
    board->SaveToFile(dir / "board.png");

    // Counts pixels whose bits 8 to 15 (green) lie strictly between 64 and 192, values that
    // neither black nor white produce.
    const auto blendedPixels = [](const TPixelGraphic& image) {
        int count = 0;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x) {
                const int green = (image.GetPixelColor(x, y) >> 8) & 0xFF;
                count += green > 64 && green < 192;
            }
        return count;
    };
    struct Case {
        const char* file;
        bool jpegPath;
    } cases[] = {
        {"board.jpg", true},       {"board.JPE", true},  {"board.jpeg", true},
        {"jpeg_named.png", false}, {"board.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto thumb = loadthumbnail(dir / c.file, 64, 64, true);
        ASSERT_EQ(thumb->GetWidth(), 64);
        ASSERT_EQ(thumb->GetHeight(), 64);
        // The JPEG path must leave no blended pixels, and the other path more than 64 * 6 of them.
        if (c.jpegPath)
            EXPECT_EQ(blendedPixels(*thumb), 0);
        else
            EXPECT_GT(blendedPixels(*thumb), 64 * 6);
    }
}

TEST(Thumbnail, FailureAsksWhetherToGoOn) {
    TempDir dir;
    // broken.jpg starts with JPEG marker bytes and then continues as text; unknown.xyz matches no
    // reader; empty.jpg has no bytes at all.
    writeBytes(dir / "broken.jpg", "\xFF\xD8\xFF\xE0 not really a JPEG");
    writeBytes(dir / "unknown.xyz", "nothing any reader knows");
    writeBytes(dir / "empty.jpg", "");
    saveJpeg(*photo(64, 48), dir / "fine.jpg", 80);

    // Every failure shows exactly one warning that asks whether to go on: Yes makes
    // createthumbnail return true, No makes it return false, and in neither case is a target left
    // behind. A missing source and a target in a missing folder take the same route.
    struct Case {
        const char* source;
        std::string target;
        Answer answer;
        bool result;
    } cases[] = {
        {"broken.jpg", dir / "t1.jpg", Answer::Yes, true},
        {"broken.jpg", dir / "t2.jpg", Answer::No, false},
        {"missing.jpg", dir / "t3.jpg", Answer::Yes, true},
        {"unknown.xyz", dir / "t4.jpg", Answer::No, false},
        {"empty.jpg", dir / "t5.jpg", Answer::No, false},
        {"fine.jpg", dir / "no_folder/t6.jpg", Answer::No, false}, // cannot be written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        platform::ScriptedPrompts prompts;
        // The scripted prompts expect this one question with the given answer, and done() then
        // confirms the expectation was used.
        prompts.expectQuestion(kThumbnailErrorQuestion, c.answer);
        EXPECT_EQ(createthumbnail(dir / c.source, c.target, 100, 100, 75, true, prompts), c.result);
        EXPECT_TRUE(prompts.done());
        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_EQ(prompts.shown()[0].kind, platform::MsgKind::Warning);
        EXPECT_FALSE(fs::exists(c.target));
    }
}

// A small file whose header claims more pixels than the library holds: refused before any
// decoding, also on the reduced-scale path.
TEST(Thumbnail, HugeClaimedSizeIsRefused) {
    TempDir dir;
    saveJpeg(*photo(64, 48), dir / "small.jpg", 80);
    std::string bytes = readBytes(dir / "small.jpg");
    // The test needs a baseline frame header (0xC0); the assertion stops it if none is found.
    const std::size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // FF C0 is followed by two length bytes and one precision byte, so the height is at offset 5
    // and the width at offset 7, both big-endian; 60000 * 60000 is 3.6e9 pixels, while the file
    // itself stays small.
    for (std::size_t at : {sof + 5, sof + 7}) { // height, then width: 60000 each
        bytes[at] = char(60000 >> 8);
        bytes[at + 1] = char(60000 & 0xFF);
    }
    writeBytes(dir / "huge.jpg", bytes);

    platform::ScriptedPrompts prompts;
    // The refusal goes through the same warning prompt as any other failure.
    prompts.expectQuestion(kThumbnailErrorQuestion, Answer::No);
    EXPECT_FALSE(
        createthumbnail(dir / "huge.jpg", dir / "huge_thb.jpg", 100, 100, 75, true, prompts));
    EXPECT_FALSE(fs::exists(dir / "huge_thb.jpg"));
}

// The thumbnail as it was made before the header was read in the same pass as the pixels: the
// header on its own for the size, then a second open of the stream for the scaled decode.
std::unique_ptr<TPixelGraphic> twoReadThumbnail(const std::string& file, int boxWidth,
                                                int boxHeight, bool force) {
    QFile in(QString::fromStdString(file));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    imaging::TGraphicInfo info;
    // Only the header is read here, giving the stored size that the fit and the scale come from.
    imaging::readJpegInfo(in, 0, info);
    const TThumbSize size = fitthumbnailsize(info.width, info.height, boxWidth, boxHeight, force);
    // The scale is chosen for the fitted size rather than the box, so an enlarged or kept image is
    // decoded at full size.
    const int scale = getjpegscalefor(info.width, info.height, size.width, size.height);
    // The stream is rewound because reading the header moved past its start, and the scaled decode
    // needs the whole file.
    EXPECT_TRUE(in.seek(0));
    auto decoded = std::make_unique<TPixelGraphic>();
    decoded->SetWarningMode(0);
    imaging::decodeJpegScaled(in, scale, true, *decoded);
    // A scaled decode that is already 24-bit and exactly the fitted size is used as the thumbnail
    // as is; anything else is resampled with smMedium into a new 24-bit image of that size.
    if (decoded->GetBitCount() == imaging::bc24 && decoded->GetWidth() == size.width &&
        decoded->GetHeight() == size.height)
        return decoded;
    auto thumb = std::make_unique<TPixelGraphic>();
    thumb->SetStretchMode(imaging::smMedium);
    thumb->SetSize(size.width, size.height, imaging::bc24);
    thumb->ResampleFrom(*decoded);
    return thumb;
}

// Packs the rows of a 24-bit image at three bytes per pixel and leaves out any padding at the row
// ends, so two images compare equal only on their pixels; both images passed here are 24-bit.
std::string pixelBytes(const TPixelGraphic& image) {
    std::string bytes;
    for (int y = 0; y < image.GetHeight(); ++y) {
        const auto* row = reinterpret_cast<const char*>(image.GetScanLine(y));
        bytes.append(row, std::size_t(image.GetWidth()) * 3);
    }
    return bytes;
}

TEST(Thumbnail, OnePassEqualsHeaderThenScaledDecodeByteForByte) {
    TempDir dir;
    // tall_progressive at 333 x 1201 into 150 x 150 fits to 41 x 150, and 333/8 = 41.6 and 1201/8
    // = 150.1 still cover that, so 8; gray at 700 x 500 into 120 x 90 fits to 120 x 85 and decodes
    // at 4, because 700/8 = 87.5 is under 120.
    struct Case {
        const char* source;
        int w, h, boxW, boxH;
        bool force;
        int scale; // what the size asks for, to show every scale is covered
    } cases[] = {
        {"eighth.jpg", 1600, 1200, 150, 150, true, 8},
        {"quarter.jpg", 1001, 757, 160, 120, true, 4},
        {"half.jpg", 310, 230, 150, 150, true, 2},
        {"enlarged.jpg", 100, 70, 160, 120, true, 1},
        {"exact.jpg", 160, 120, 160, 120, true, 1},
        {"kept.jpg", 90, 60, 160, 120, false, 1},
        {"tall_progressive.jpg", 333, 1201, 150, 150, true, 8},
        {"gray.jpg", 700, 500, 120, 90, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string source = dir / c.source;
        const std::string name = c.source;
        if (name == "gray.jpg") {
            TPixelGraphic gray;
            gray.SetPaletteIdent(imaging::pGray256);
            gray.SetSize(c.w, c.h, imaging::bc8);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    gray.SetPixelIndex(x, y, (x * 3 + y / 2 + (x / 7 + y / 5) % 2 * 60) % 256);
            saveJpeg(gray, source, 90);
        } else {
            QFile out(QString::fromStdString(source));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            imaging::JpegWriteOptions options;
            options.quality = 92;
            // Only a name containing progressive gives a progressive source, so both frame kinds
            // go through the one-pass load.
            options.progressive = name.find("progressive") != std::string::npos;
            imaging::writeJpeg(out, *photo(c.w, c.h), options, nullptr);
        }
        const TThumbSize size = fitthumbnailsize(c.w, c.h, c.boxW, c.boxH, c.force);
        ASSERT_EQ(getjpegscalefor(c.w, c.h, size.width, size.height), c.scale);

        // The two-read path is the reference; the one-pass loadthumbnail must match it byte for
        // byte, not just closely.
        const auto expected = twoReadThumbnail(source, c.boxW, c.boxH, c.force);
        const auto thumb = loadthumbnail(source, c.boxW, c.boxH, c.force);
        ASSERT_EQ(thumb->GetBitCount(), imaging::bc24);
        ASSERT_EQ(thumb->GetWidth(), size.width);
        ASSERT_EQ(thumb->GetHeight(), size.height);
        EXPECT_TRUE(pixelBytes(*thumb) == pixelBytes(*expected));

        // The written thumbnail too, byte for byte.
        platform::ScriptedPrompts prompts;
        ASSERT_TRUE(
            createthumbnail(source, dir / "new_thb.jpg", c.boxW, c.boxH, 75, c.force, prompts));
        EXPECT_TRUE(prompts.shown().empty());
        // The reference image is saved at the same quality as a progressive thumbnail, so equal
        // files show that createthumbnail encodes exactly what the two-read path would have
        // produced.
        ASSERT_TRUE(savetojpeg(*expected, dir / "old_thb.jpg", true, 75));
        const std::string written = readBytes(dir / "new_thb.jpg");
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(written == readBytes(dir / "old_thb.jpg"));
    }
}

// An existing thumbnail matches only what the current box and quality would make of its
// photo, as the two headers tell; anything unsure does not match.
TEST(Thumbnail, MatchesOnlyTheCurrentBoxAndQuality) {
    TempDir dir;
    // A 160 x 120 source, which a 100 x 100 box fits as 100 x 75.
    savejpeg(*photo(160, 120), dir / "wide.jpg", false, 90);
    auto small = photo(50, 40);
    small->SaveToFile(dir / "small.ppm");
    // Pillow writes a 96 x 64 JPEG with EXIF orientation 6, which is shown turned as 64 x 96.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGB', "
                           "(96, 64)); e = Image.Exif(); e[0x0112] = 6; im.save('" +
                           (dir / "turned.jpg") + "', exif=e.tobytes())\"")
                              .c_str()),
              0)
        << "Pillow is not installed for /usr/bin/python3 (scripts/setup.sh)";
    // A FIFO named like a thumbnail; opening it for reading would wait for a writer, so matching
    // must answer without waiting on it.
    ASSERT_EQ(::mkfifo((dir / "pipe_thb.jpg").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string source;
        int madeW, madeH, madeQ;
        int boxW, boxH, quality;
        bool matches;
    };
    // Each case makes a thumbnail for madeW x madeH at quality madeQ, then asks about box and
    // quality. wide gives 100 x 75; a 120 x 100 box would give 120 x 90 and a 100 x 60 box 80 x
    // 60, so neither matches, and quality 74 does not match 75. small at 50 x 40 is enlarged to
    // 100 x 80 in both the 100 x 100 and the 100 x 90 box, since the width decides. turned shows
    // as 64 x 96: a 40 x 40 box gives 26 x 40, a 40 x 60 box 40 x 60.
    const std::vector<Case> cases = {
        {"same settings", "wide.jpg", 100, 100, 75, 100, 100, 75, true},
        {"wider box", "wide.jpg", 100, 100, 75, 120, 100, 75, false},
        {"lower box", "wide.jpg", 100, 100, 75, 100, 60, 75, false},
        {"other quality", "wide.jpg", 100, 100, 75, 100, 100, 90, false},
        {"neighbouring quality", "wide.jpg", 100, 100, 75, 100, 100, 74, false},
        {"other format, same settings", "small.ppm", 100, 100, 40, 100, 100, 40, true},
        {"a box giving the same size", "small.ppm", 100, 100, 40, 100, 90, 40, true},
        {"turned by its orientation", "turned.jpg", 40, 40, 75, 40, 40, 75, true},
        {"turned, the other box side", "turned.jpg", 40, 40, 75, 40, 60, 75, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string thumb = dir / "t_thb.jpg";
        // Made with force on, as every match query here also passes force.
        savejpeg(*loadthumbnail(dir / c.source, c.madeW, c.madeH, true), thumb, true, c.madeQ);
        EXPECT_EQ(thumbnailmatches(dir / c.source, thumb, c.boxW, c.boxH, c.quality, true),
                  c.matches);
    }
    // Not a JPEG, a FIFO, a device: unsure, so no match, and nothing is waited on.
    writeBytes(dir / "text_thb.jpg", "not a picture");
    // Text under a thumbnail name cannot be read as a JPEG, so the answer is no match.
    EXPECT_FALSE(thumbnailmatches(dir / "wide.jpg", dir / "text_thb.jpg", 100, 100, 75, true));
    EXPECT_FALSE(thumbnailmatches(dir / "wide.jpg", dir / "pipe_thb.jpg", 100, 100, 75, true));
    savejpeg(*loadthumbnail(dir / "wide.jpg", 100, 100, true), dir / "t_thb.jpg", true, 75);
    // /dev/zero as the source is a device that never ends, and the answer must still come back as
    // no match.
    EXPECT_FALSE(thumbnailmatches("/dev/zero", dir / "t_thb.jpg", 100, 100, 75, true));
}

// Only regular files are opened; FIFOs, devices and folders are named, never waited on.
TEST(RegularFile, OtherKindsAreRefusedByName) {
    TempDir dir;
    writeBytes(dir / "plain.gif", "GIF89a");
    ASSERT_EQ(::mkfifo((dir / "pipe.gif").c_str(), 0600), 0);
    // The descriptor is saved inside the scope so it can be checked after the object is destroyed.
    int fd = -1;
    {
        TRegularFile plain(dir / "plain.gif");
        EXPECT_EQ(plain.readAll(), QByteArray("GIF89a"));
        fd = plain.handle();
    }
    // Its descriptor goes with it.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    // A FIFO, a character device and a folder: TRegularFile must refuse each with the message
    // NotRegularFileText builds for that path, and loadregularfile must throw for each.
    for (const std::string& file :
         {dir / "pipe.gif", std::string("/dev/zero"), dir.path().string()}) {
        SCOPED_TRACE(file);
        try {
            TRegularFile in(file);
            // Reached only when construction did not throw.
            ADD_FAILURE() << "opened";
        } catch (const imaging::EPixelGraphic& e) {
            EXPECT_EQ(e.what(), imaging::NotRegularFileText(file));
        }
        TPixelGraphic image;
        EXPECT_THROW(loadregularfile(image, file), imaging::EPixelGraphic);
    }
}

TEST(SaveToJpeg, FailedSaveLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string file = dir / "old_thb.jpg";
    writeBytes(file, "previous thumbnail");
    TPixelGraphic empty;
    // An image with no pixels cannot be saved, and the previous file must survive untouched.
    EXPECT_FALSE(savetojpeg(empty, file, true, 75));
    EXPECT_EQ(readBytes(file), "previous thumbnail");
    // Exactly one entry remains in the folder, so no temporary or partial file is left beside the
    // target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SaveToJpeg, PalettedImagesAreWrittenInColourAndLeftAsTheyWere) {
    TempDir dir;
    auto image = palettedButton(30, 20);
    ASSERT_TRUE(savetojpeg(*image, dir / "p.jpg", false, 95));
    // Writing in colour must not change the caller's image, which keeps its 8 bits and 16 entries.
    EXPECT_EQ(image->GetBitCount(), imaging::bc8);
    EXPECT_EQ(image->GetPaletteCount(), 16);

    TPixelGraphic back;
    back.LoadFromFile(dir / "p.jpg");
    ASSERT_EQ(back.GetBitCount(), imaging::bc24);
    const JpegFacts facts = jpegFacts(dir / "p.jpg");
    EXPECT_TRUE(facts.baseline);
    EXPECT_EQ(facts.width, 30);
    // A flat area keeps its palette colour.
    const imaging::ColorRef want = image->GetPixelColor(1, 5);
    const imaging::ColorRef got = back.GetPixelColor(1, 5);
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(int(got >> shift & 0xFF), int(want >> shift & 0xFF), 24) << shift;
}

// --- Buttons ---

TEST(ButtonFont, FallsBackToAnInstalledFace) {
    // With no installed font no fallback can exist, so the test stops with an install hint.
    ASSERT_FALSE(QFontDatabase::families().isEmpty()) << "no fonts: install fonts-dejavu-core";
    const std::string fallback = buttonfontface("No Such Face Anywhere");
    EXPECT_TRUE(QFontDatabase::hasFamily(QString::fromStdString(fallback)));
    // An empty face name resolves to the same fallback as an unknown one.
    EXPECT_EQ(buttonfontface(""), fallback);
    if (QFontDatabase::hasFamily("DejaVu Sans")) {
        EXPECT_EQ(buttonfontface("DejaVu Sans"), "DejaVu Sans");
        // When neither of those two faces is installed, DejaVu Sans must be the fallback.
        if (!QFontDatabase::hasFamily("Arial") && !QFontDatabase::hasFamily("Liberation Sans")) {
            EXPECT_EQ(fallback, "DejaVu Sans");
        }
    }

    TRotationSettings settings;
    settings.Index_Image_Font_Size.setValue(14);
    settings.Index_Font_Bold = true;
    // buttonfont takes the size and bold flag from the settings; with the face left at its
    // default, it resolves to the fallback and italic stays off.
    const TButtonFont font = buttonfont(settings);
    EXPECT_EQ(font.face, fallback);
    EXPECT_EQ(font.size, 14);
    EXPECT_TRUE(font.bold);
    EXPECT_FALSE(font.italic);
}

// Compares every pixel of a drawn button with its source: outside the text box nothing
// changes, inside only the text colour appears, and the box is centred.
TEST(ButtonText, DrawnCentredInOneColourInsideItsBox) {
    // TButtonFont is face, size, bold and italic in that order, as the buttonfont checks above
    // show.
    const TButtonFont font{buttonfontface(""), 12, true, false};
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TPixelGraphic>()> make;
        int width, height;
        TColor colour;
    } cases[] = {
        {"24-bit", [] { return photo(81, 31); }, 81, 31, 0x0000FF},
        {"24-bit white", [] { return photo(60, 40); }, 60, 40, 0xFFFFFF},
        {"paletted", [] { return palettedButton(70, 30); }, 70, 30, 0x1010F0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = c.make();
        // The source is kept aside so each pixel of the button can be compared with it after
        // drawing.
        TPixelGraphic button;
        button.Assign(source.get());
        drawbuttontext(button, "Page 12", c.colour, font);
        ASSERT_EQ(button.GetWidth(), c.width);
        ASSERT_EQ(button.GetHeight(), c.height);
        ASSERT_EQ(button.GetBitCount(), source->GetBitCount());

        const QRect box = buttontextbox(c.width, c.height, "Page 12", font);
        // The box must be centred within one pixel: the left margin is box.left(), the right one
        // width - 1 - box.right(), since QRect's right() is the last column inside it.
        EXPECT_LE(std::abs(box.left() - (c.width - 1 - box.right())), 1);
        EXPECT_LE(std::abs(box.top() - (c.height - 1 - box.bottom())), 1);

        // A hinted descender may reach one row below the font's descent.
        const QRect inkBox = box.adjusted(-1, -1, 1, 1);
        const bool paletted = source->GetBitCount() != imaging::bc24;
        // Pixels are compared by GetPixelIndex on both kinds: for a paletted image the expected
        // ink is the palette entry nearest the colour, for 24 bits the colour value itself.
        const std::uint32_t ink = paletted ? source->GetNearestIndex(c.colour) : c.colour;
        int inked = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint32_t before = source->GetPixelIndex(x, y);
                const std::uint32_t after = button.GetPixelIndex(x, y);
                if (after == before)
                    continue;
                ++inked;
                EXPECT_TRUE(inkBox.contains(x, y)) << x << "," << y;
                EXPECT_EQ(after, ink) << x << "," << y;
            }
        // More than 20 changed pixels shows that text was drawn at all.
        EXPECT_GT(inked, 20);
    }
}

// White text over the corner pixel, which a transparent-key overlay would take as its key.
TEST(ButtonText, TextCoveringTheCornerStillShows) {
    TPixelGraphic button;
    // Filled with 0x800000, so white text differs from every pixel it covers, the corner included.
    button.SetSize(12, 10, imaging::bc24);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            button.SetPixelColor(x, y, 0x800000);
    const std::string fullBlocks = "\u2588\u2588";
    // Two full blocks at size 40 are larger than the 12 x 10 button, so every pixel, corner (0, 0)
    // included, must come out white.
    drawbuttontext(button, fullBlocks, 0xFFFFFF, TButtonFont{buttonfontface(""), 40, true, false});
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(button.GetPixelColor(x, y), 0xFFFFFFu) << x << "," << y;
}

TEST(PageButtons, ExtensionFollowsTheSourceDepth) {
    REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
    REQUIRE_TOOL("djpeg", "libjpeg-turbo-progs");
    // GIF buttons need a registered writer, without which the 8-bit cases cannot be made.
    ASSERT_NE(imaging::FindFileFormatWriter("gif"), nullptr) << "no GIF writer registered";
    TempDir dir;
    saveJpeg(*photo(80, 30), dir / "colour.jpg", 90);
    photo(80, 30)->SaveToFile(dir / "colour.bmp");
    palettedButton(80, 30)->SaveToFile(dir / "paletted.png");
    palettedButton(80, 30)->SaveToFile(dir / "paletted.gif");
    {
        TPixelGraphic gray;
        gray.SetPaletteIdent(imaging::pGray256);
        gray.SetSize(80, 30, imaging::bc8);
        saveJpeg(gray, dir / "gray.jpg", 90);
    }

    // 24-bit sources give a JPEG button and 8-bit sources a GIF, whether or not the button is the
    // current page's; gray.jpg is a JPEG but holds 8 bits per pixel, so it gets a GIF.
    struct Case {
        const char* source;
        bool isCurrent;
        const char* extension;
    } cases[] = {
        {"colour.jpg", true, ".jpg"},   {"colour.bmp", false, ".jpg"},
        {"paletted.png", true, ".gif"}, {"paletted.gif", false, ".gif"},
        {"gray.jpg", false, ".gif"}, // 8 bits per pixel: not true colour
    };
    TPageButtons buttons(TButtonFont{buttonfontface(""), 10, false, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // With the last argument false the name has no extension; with true it gets the extension
        // recorded by the latest successful createbutton for that kind.
        const std::string name = buttons.getbuttonfilename(3, c.isCurrent, false);
        EXPECT_EQ(name, c.isCurrent ? "Page_Button_On_3" : "Page_Button_3");
        ASSERT_TRUE(
            buttons.createbutton(dir / c.source, dir / name, 0x000000, "Page 3", c.isCurrent));
        const std::string file = dir / (name + c.extension);
        EXPECT_EQ(buttons.getbuttonfilename(3, c.isCurrent, true), name + c.extension);
        const std::string bytes = readBytes(file);
        if (std::string(c.extension) == ".jpg") {
            ASSERT_EQ(bytes.substr(0, 2), "\xFF\xD8");
            const JpegFacts facts = jpegFacts(file);
            EXPECT_TRUE(facts.baseline);
            EXPECT_EQ(facts.width, 80);
            EXPECT_EQ(facts.height, 30);
            run("djpeg -ppm -outfile " + (dir / "b.ppm") + " " + file);
            // cjpeg at quality 99 serves as the reference, so JPEG buttons must carry the tables
            // of quality 99.
            run("cjpeg -baseline -quality 99 -outfile " + (dir / "ref.jpg") + " " +
                (dir / "b.ppm"));
            EXPECT_EQ(quantTables(file), quantTables(dir / "ref.jpg"));
        } else {
            ASSERT_EQ(bytes.substr(0, 4), "GIF8");
            TPixelGraphic back;
            back.LoadFromFile(file);
            EXPECT_EQ(back.GetWidth(), 80);
            EXPECT_EQ(back.GetHeight(), 30);
        }
        // Removed so the next case cannot pick up a file left by this one.
        fs::remove(file);
    }

    TPageContext context;
    buttons.applyTo(context);
    // The last current button came from paletted.png and the last other one from gray.jpg, both
    // GIF, so the context gets .gif for both.
    EXPECT_EQ(context.CurrentButtonExtension, ".gif");
    EXPECT_EQ(context.OtherButtonExtension, ".gif");
}

// A source of 1, 4 or 8 bits whose palette lacks the text colour: the GIF button shows the
// text in exactly that colour and every other pixel as the source had it.
TEST(PageButtons, GifButtonKeepsTheSourceColoursAndTheChosenTextColour) {
    ASSERT_NE(imaging::FindFileFormatWriter("gif"), nullptr) << "no GIF writer registered";
    // Builds an image at the given depth with entry 0 (navy) on the left half and a spread of
    // other entries on the right, so the text lands on both kinds of background.
    const auto paletted = [](imaging::TPGBitCount bits, int colours) {
        auto image = std::make_unique<TPixelGraphic>();
        image->SetSize(70, 30, bits);
        image->SetPaletteCount(colours);
        // Entry i has low byte i*3, middle 255 - i and high i*5 % 256, so a low byte of 255 occurs
        // only at i = 85, whose middle is 170; none of the text colours below is in the palette.
        for (int i = 0; i < colours; ++i)
            image->SetPaletteColor(i, i == 0 ? 0x800000 // navy
                                             : imaging::ColorRef(i * 3 | (255 - i) << 8 | (i * 5 % 256) << 16));
        // The 8-bit source leaves its last entries unused.
        const int used = std::min(colours, 200);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 70; ++x)
                image->SetPixelIndex(x, y, x < 35 ? 0 : (x + y) % used);
        return image;
    };
    struct Case {
        const char* name;
        imaging::TPGBitCount bits;
        int colours;
        TColor colour;
    } cases[] = {
        {"1-bit, yellow", imaging::bc1, 2, 0x00FFFF},
        {"4-bit, white on navy", imaging::bc4, 16, 0xFFFFFF},
        {"8-bit full palette, red", imaging::bc8, 256, 0x0000FF},
    };
    const TButtonFont font{buttonfontface(""), 14, true, false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto source = paletted(c.bits, c.colours);
        source->SaveToFile(dir / "src.bmp");
        TPageButtons buttons(font);
        ASSERT_TRUE(buttons.createbutton(dir / "src.bmp", dir / "Page_Button_7", c.colour, "77",
                                         false));
        TPixelGraphic drawn;
        drawn.SetSize(70, 30, imaging::bc24);
        // The expected picture is the source copied into 24 bits with the same text drawn on it,
        // and the GIF must match it in every pixel.
        drawn.CopyRectFrom(0, 0, 70, 30, 0, 0, *source);
        drawbuttontext(drawn, "77", c.colour, font);
        TPixelGraphic back;
        back.LoadFromFile(dir / "Page_Button_7.gif");
        ASSERT_EQ(back.GetWidth(), 70);
        ASSERT_EQ(back.GetHeight(), 30);
        int text = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 70; ++x) {
                text += drawn.GetPixelColor(x, y) == c.colour;
                ASSERT_EQ(back.GetPixelColor(x, y), drawn.GetPixelColor(x, y)) << x << "," << y;
            }
        EXPECT_GT(text, 20) << "text drawn on both halves";
    }
}

TEST(PageButtons, UnreadableSourceFailsAndKeepsTheExtension) {
    TempDir dir;
    saveJpeg(*photo(40, 20), dir / "ok.jpg", 90);
    writeBytes(dir / "bad.gif", "GIF89a broken");
    TPageButtons buttons(TButtonFont{buttonfontface(""), 10, false, false});
    // A successful current-page button from a 24-bit JPEG records .jpg for current buttons.
    ASSERT_TRUE(buttons.createbutton(dir / "ok.jpg", dir / "Page_Button_On_1", 0, "1", true));
    EXPECT_EQ(buttons.extension(true), ".jpg");

    // A GIF signature followed by no image, and a missing file, both fail without writing any
    // button.
    EXPECT_FALSE(buttons.createbutton(dir / "bad.gif", dir / "Page_Button_On_2", 0, "2", true));
    EXPECT_FALSE(buttons.createbutton(dir / "missing.png", dir / "Page_Button_2", 0, "2", false));
    EXPECT_FALSE(fs::exists(dir / "Page_Button_On_2.gif"));
    EXPECT_FALSE(fs::exists(dir / "Page_Button_2.gif"));
    EXPECT_EQ(buttons.extension(true), ".jpg");
    // No other-page button has succeeded, and that kind reports .gif.
    EXPECT_EQ(buttons.extension(false), ".gif");
    // The recorded .jpg outlasts the failures and is used when building names.
    EXPECT_EQ(buttons.getbuttonfilename(2, true, true), "Page_Button_On_2.jpg");

    TPageContext context;
    buttons.applyTo(context);
    EXPECT_EQ(context.CurrentButtonExtension, ".jpg");
    EXPECT_EQ(context.OtherButtonExtension, ".gif");
}

} // namespace
// Files are opened by the bytes of their names, and a link in a target's place is replaced:
// what it points to keeps its bytes.
TEST(SiteImages, NamesThatAreNotUTF8AndLinksInTheTargetsPlace) {
    TempDir dir;
    // 0xFF and 0xFE never occur in valid UTF-8, so these files can be reached only through the
    // bytes of their names.
    const std::string odd = "\xFF\xFE photo";
    saveJpeg(*photo(64, 48), dir / "plain.jpg", 90);
    palettedButton(40, 20)->SaveToFile(dir / "plain.gif");
    fs::rename(dir / "plain.jpg", dir / (odd + ".jpg"));
    fs::rename(dir / "plain.gif", dir / (odd + ".gif"));
    writeBytes(dir / "outside", "keep");
    for (const char* ext : {".jpg", ".gif"}) {
        SCOPED_TRACE(ext);
        const std::string target = dir / (odd + ext + "_thb.jpg");
        // Before saving, the target is a symlink to outside; afterwards it must be a regular file
        // of its own.
        fs::create_symlink(dir / "outside", target);
        const auto thumb = loadthumbnail(dir / (odd + ext), 32, 32, true);
        EXPECT_EQ(thumb->GetWidth(), 32);
        ASSERT_TRUE(savetojpeg(*thumb, target, true, 80));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    }
    TPageButtons buttons(TButtonFont{buttonfontface(""), 10, false, false});
    // Symlinks in place of both button files, under the extensions each button will get: .gif from
    // the paletted source, .jpg from the 24-bit one.
    for (const char* button : {"Page_Button_1.gif", "Page_Button_On_1.jpg"})
        fs::create_symlink(dir / "outside", dir / button);
    ASSERT_TRUE(buttons.createbutton(dir / (odd + ".gif"), dir / "Page_Button_1", 0, "1", false));
    ASSERT_TRUE(buttons.createbutton(dir / (odd + ".jpg"), dir / "Page_Button_On_1", 0, "1", true));
    for (const char* button : {"Page_Button_1.gif", "Page_Button_On_1.jpg"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / button))) << button;
    // The file behind every link still holds its original four bytes.
    EXPECT_EQ(readBytes(dir / "outside"), "keep");
}

} // namespace gallery
