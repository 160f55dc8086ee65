// The image library's GIF reader and writer: signature, registration, progress and abort,
// first frame and logical screen, information, writing through the save chain, and
// cross-checks against Pillow (/usr/bin/python3) and giflib.

#include "gif/gifgraphic.h"
#include "gif/pggifrw.h"
#include "imaging/registry.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>

#ifndef GALVORA_NO_GIFLIB
#include <gif_lib.h>
#endif

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using imaging::rgb;
using imaging::TPixelGraphic;

std::unique_ptr<TPixelGraphic> bitmap8(int width, int height, int colors) {
    auto owned = std::make_unique<TPixelGraphic>();
    TPixelGraphic& bitmap = *owned;
    bitmap.SetSize(width, height, imaging::bc8);
    bitmap.SetPaletteCount(colors);
    for (int i = 0; i < colors; ++i)
        bitmap.SetPaletteColor(i, rgb(i, (2 * i + 1) % 256, (3 * i + 7) % 256));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixelIndex(x, y, static_cast<std::uint32_t>((x * 7 + y * 3) % colors));
    // The bitmap is returned by unique_ptr so callers can pass it to Add or Assign by reference
    // and still own it.
    return owned;
}

// Serialises a whole TGIFGraphic through its own save path into memory, then copies the bytes into
// a QByteArray so QBuffer-based readers can consume them.
QByteArray gifBytes(gif::TGIFGraphic& image) {
    gif::GIFStream out;
    image.SaveToStream(out);
    return QByteArray(reinterpret_cast<const char*>(out.bytes().data()),
                      static_cast<qsizetype>(out.bytes().size()));
}

// A GIF of the given frames, each a full-size bitmap8 of its own colour count.
QByteArray gifOf(int width, int height, const std::vector<int>& colorsPerFrame) {
    gif::TGIFGraphic image;
    for (int colors : colorsPerFrame)
        image.Add(*bitmap8(width, height, colors));
    return gifBytes(image);
}

// Records progress callbacks as text ("begin", each position, "end"), so a test can compare the
// exact order of notifications in one vector.
struct Events {
    std::vector<std::string> seen;
    // -1 never matches a reported position, so by default no abort is requested.
    int abortAt = -1;
    // Every callback checks that the sender is the reader or writer driving the work, not the
    // graphic the handlers are attached to.
    void attach(TPixelGraphic& graphic, const void* expectedSender) {
        graphic.OnProgressBegin = [this, expectedSender](void* sender) {
            EXPECT_EQ(sender, expectedSender);
            seen.push_back("begin");
        };
        graphic.OnProgress = [this, expectedSender](void* sender, int position, bool& abort,
                                                    int total) {
            EXPECT_EQ(sender, expectedSender);
            // Every progress report in these tests is expected to be out of 100.
            EXPECT_EQ(total, 100);
            seen.push_back(std::to_string(position));
            // Setting abort only at the chosen position lets a test check what the reader or
            // writer still does after an abort request.
            if (position == abortAt)
                abort = true;
        };
        graphic.OnProgressEnd = [this, expectedSender](void* sender) {
            EXPECT_EQ(sender, expectedSender);
            seen.push_back("end");
        };
    }
};

// Compares by colour, not palette index, so two images with the same look but different palette
// order still match; size mismatch stops the comparison before indexing.
void expectSamePixels(const TPixelGraphic& a, const TPixelGraphic& b) {
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            ASSERT_EQ(a.GetPixelColor(x, y), b.GetPixelColor(x, y)) << x << "," << y;
}

// The reader must accept the three bytes G, I, F regardless of case, and must not treat other
// bytes as a case match.
TEST(GIFReader, SignatureIsGIFInAnyLetterCase) {
    const gif::TGIFFileFormatReader reader;
    const std::vector<std::pair<std::string, bool>> cases{
        {"GIF89a", true},
        {"GIF87a", true},
        {"gif", true},
        {"GiF", true},
        {"FIG", false},
        {"GIG", false},
        {"GI\x06", false},
        {"IGF", false},
        {"GI", false},
        {"", false},
        {"\x47\x49\x46", true},
        {"G\xC9"
         "F",
         false},
    };
    for (const auto& [text, expected] : cases) {
        imaging::TFormatHeader header{};
        std::copy(text.begin(), text.end(), header.begin());
        EXPECT_EQ(reader.IsFormat(header), expected) << text;
    }
}

// Checks that the library's global initialisation registers the GIF reader and writer with their
// metadata, and that registering a second time does not add duplicates.
TEST(GIFReader, RegisteredWithTheImageLibrary) {
    imaging::PGraphicInit();
    QByteArray bytes = gifOf(2, 2, {2});
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    auto* reader =
        dynamic_cast<gif::TGIFFileFormatReader*>(imaging::FindFileFormatReader(buffer, "bmp"));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->extension, "gif");
    EXPECT_EQ(reader->description, "GIF-Format");
    EXPECT_TRUE(reader->HasSignature);
    EXPECT_EQ(reader->ShowInFilter, 1);
    auto* writer = dynamic_cast<gif::TGIFFileFormatWriter*>(imaging::FindFileFormatWriter(".GIF"));
    ASSERT_NE(writer, nullptr);
    // The writer only offers 256-colour output and is not flagged as multi-image.
    EXPECT_EQ(writer->CanWriteResolutions, (imaging::TColorResolutions{imaging::cr256Colors}));
    EXPECT_EQ(writer->MultiImage, 0);
    // Registering again adds nothing.
    const auto readers = imaging::FileFormatReaders().size();
    gif::RegisterGIFFileFormats();
    EXPECT_EQ(imaging::FileFormatReaders().size(), readers);
}

// Reading a two-frame GIF reports 10, 90, 100, 100 between begin and end, and yields only the
// first frame's pixels as an 8-bit image.
TEST(GIFReader, ReadsTheFirstFrameWithProgress10_90_100_100) {
    QByteArray bytes = gifOf(5, 3, {4, 2});
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    gif::TGIFFileFormatReader reader;
    TPixelGraphic graphic;
    Events events;
    events.attach(graphic, &reader);
    reader.ReadFromStream(buffer, graphic, 0);
    EXPECT_EQ(events.seen, (std::vector<std::string>{"begin", "10", "90", "100", "100", "end"}));
    EXPECT_EQ(graphic.GetBitCount(), imaging::bc8);
    expectSamePixels(graphic, *bitmap8(5, 3, 4));
}

// Aborting at 10 or at 90 still produces every report and consumes the whole stream, but the
// target keeps its earlier 2x2 content, so only the copy into the graphic is skipped.
TEST(GIFReader, AbortSkipsOnlyTheConversion) {
    for (int abortAt : {10, 90}) {
        QByteArray bytes = gifOf(5, 3, {4});
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        gif::TGIFFileFormatReader reader;
        TPixelGraphic graphic;
        // Giving the target known content first makes it visible whether the reader overwrote it.
        graphic.Assign(bitmap8(2, 2, 2).get());
        Events events;
        events.abortAt = abortAt;
        events.attach(graphic, &reader);
        reader.ReadFromStream(buffer, graphic, 0);
        EXPECT_EQ(events.seen,
                  (std::vector<std::string>{"begin", "10", "90", "100", "100", "end"}));
        EXPECT_TRUE(buffer.atEnd()) << "the whole file is read";
        expectSamePixels(graphic, *bitmap8(2, 2, 2));
    }
}

// Index 0 and index 1 both load the first frame, even though the file has a second frame of
// different colour count; index 2 is rejected.
TEST(GIFReader, IndexOneIsTheFirstFrameAndTwoIsRefused) {
    QByteArray bytes = gifOf(4, 4, {3, 5});
    TPixelGraphic first, second;
    for (auto [index, target] : {std::pair{0, &first}, std::pair{1, &second}}) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        // A fresh buffer per read means each read starts at the file's beginning.
        gif::TGIFFileFormatReader().ReadFromStream(buffer, *target, index);
    }
    expectSamePixels(first, second);

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    gif::TGIFFileFormatReader reader;
    TPixelGraphic graphic;
    Events events;
    events.attach(graphic, &reader);
    try {
        reader.ReadFromStream(buffer, graphic, 2);
        FAIL() << "index 2 was accepted";
    } catch (const imaging::EPixelGraphic& e) {
        EXPECT_STREQ(e.what(), "Index > 1");
    }
    // The index check happens before any progress notification, so a rejected index reports
    // nothing at all.
    EXPECT_TRUE(events.seen.empty());
    imaging::TGraphicInfo info;
    EXPECT_THROW(reader.GetInfo(buffer, 2, info), imaging::EPixelGraphic);
}

// Information for a three-frame file reports the logical screen size, 8 bits and "256" colours,
// and counts a single image with no format or extra text.
TEST(GIFReader, InformationIsTheLogicalScreenAsOne256ColourImage) {
    QByteArray bytes = gifOf(7, 5, {2, 2, 2});
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    imaging::PGraphicInit();
    imaging::TGraphicInfo info;
    ASSERT_TRUE(imaging::GetGraphicInfoFromStream(buffer, "", 0, info));
    EXPECT_EQ(info.description, "GIF-Format");
    EXPECT_EQ(info.width, 7);
    EXPECT_EQ(info.height, 5);
    EXPECT_EQ(info.bitCount, 8);
    EXPECT_EQ(info.colorsText, "256");
    EXPECT_EQ(info.imageCount, 1);
    EXPECT_TRUE(info.formatText.empty());
    EXPECT_TRUE(info.extraText.empty());
}

// A 3x2 frame written on a 10x6 logical screen reads back at the screen size; frame pixels keep
// their colour and pixels outside the frame read as black.
TEST(GIFReader, SmallFirstFrameGivesAnImageOfTheScreensSize) {
    gif::TGIFGraphic image;
    image.Add(*bitmap8(3, 2, 4));
    image.SetWidth(10);
    image.SetHeight(6);
    QByteArray bytes = gifBytes(image);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TPixelGraphic graphic;
    gif::TGIFFileFormatReader().ReadFromStream(buffer, graphic, 0);
    EXPECT_EQ(graphic.GetWidth(), 10);
    EXPECT_EQ(graphic.GetHeight(), 6);
    const auto source = bitmap8(3, 2, 4);
    EXPECT_EQ(graphic.GetPixelColor(2, 1), source->GetPixelColor(2, 1));
    EXPECT_EQ(graphic.GetPixelColor(9, 5), rgb(0, 0, 0));
}

// A header cut after its first size byte throws, yet progress still runs to 100 and end, and the
// target keeps its earlier pixels.
TEST(GIFReader, FailureLeavesTheImageAsItWasAndEndsTheReport) {
    QByteArray bytes("GIF89a\x02");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    gif::TGIFFileFormatReader reader;
    TPixelGraphic graphic;
    graphic.Assign(bitmap8(2, 2, 2).get());
    Events events;
    events.attach(graphic, &reader);
    try {
        reader.ReadFromStream(buffer, graphic, 0);
        FAIL() << "a cut header was accepted";
    } catch (const gif::GIFException& e) {
        EXPECT_STREQ(e.what(), "Premature end of data");
    }
    EXPECT_EQ(events.seen, (std::vector<std::string>{"begin", "10", "100", "end"}));
    expectSamePixels(graphic, *bitmap8(2, 2, 2));
}

// A one-colour frame of width x height in few bytes: a literal, then each new code one pixel
// longer than the last until the table is full, then its longest string over and over.
QByteArray uniformGif(int width, int height) {
    // The six signature bytes put the screen width at offsets 6-7 and the height at 8-9,
    // little-endian via put16.
    QByteArray out("GIF89a");
    const auto put16 = [&](int v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    put16(width);
    put16(height);
    out.append("\x80\0\0\0\0\0\xff\xff\xff", 9);
    out.append(',');
    // The image descriptor places one frame at 0,0 covering the whole screen.
    put16(0), put16(0), put16(width), put16(height);
    out.append('\0');
    std::vector<std::uint8_t> data;
    // Codes are packed least-significant bit first into acc; whole bytes are flushed as soon as at
    // least 8 bits are pending.
    std::uint64_t acc = 0;
    int bits = 0;
    const auto code = [&](int c, int size) {
        acc |= std::uint64_t(c) << bits;
        for (bits += size; bits >= 8; bits -= 8, acc >>= 8)
            data.push_back(std::uint8_t(acc));
    };
    // The first pixel is sent as a literal, so the count starts one below the pixel total.
    std::int64_t left = std::int64_t{width} * height - 1;
    int size = 3, next = 6, length = 1;
    // A clear code, then the literal index 0, each at the starting 3-bit width that follows from
    // the minimum code size 2 written below.
    code(4, 3);
    code(0, 3);
    while (left > 0) {
        // Code next is the last string plus its first pixel.
        const int c = next < 4096 ? next : 4095;
        // Once the table is full, code 4095 is repeated and each use covers the same length; e.g.
        // for 4x4 pixels the codes 6..10 cover 2..6 pixels, taking left from 15 to -5, so the last
        // string can run past the frame's pixel count.
        length = next < 4096 ? length + 1 : length;
        code(c, size);
        left -= length;
        // Code width grows when the next code no longer fits, e.g. next reaching 8 moves from 3 to
        // 4 bits, and stops at 12 bits.
        if (next < 4096 && ++next == (1 << size) && size < 12)
            ++size;
    }
    // The end code follows the last data code at the current width; any leftover bits are flushed
    // as a final partial byte.
    code(5, size);
    if (bits > 0)
        data.push_back(std::uint8_t(acc));
    out.append('\2');
    // Data is split into sub-blocks of at most 255 bytes, each preceded by its length, and a
    // zero-length block ends the frame before the trailer.
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        out.append(char(n));
        out.append(reinterpret_cast<const char*>(data.data() + i), qsizetype(n));
    }
    out.append('\0');
    out.append(';');
    return out;
}

// Returns the exception text of a failed first-frame read, or an empty string when the read
// succeeds.
std::string loadFailure(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TPixelGraphic graphic;
    try {
        gif::TGIFFileFormatReader().ReadFromStream(buffer, graphic, 0);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Checks that an 8193x8193 image, 67,125,249 pixels, loads fully, while 16385x16385, 268,468,225
// pixels, is refused with a message naming both sizes and the limit.
TEST(GIFReader, LargeGIFLoadsUpToTheCommonPixelLimitAndIsTooLargePastIt) {
    const QByteArray large = uniformGif(8193, 8193);
    // Once the table is full, each 12-bit code covers 4091 pixels, so about 16,400 codes, roughly
    // 25 KB, describe the whole image.
    EXPECT_LT(large.size(), 64 * 1024);
    QBuffer buffer;
    buffer.setData(large);
    buffer.open(QIODevice::ReadOnly);
    TPixelGraphic graphic;
    gif::TGIFFileFormatReader().ReadFromStream(buffer, graphic, 0);
    EXPECT_EQ(graphic.GetWidth(), 8193);
    EXPECT_EQ(graphic.GetHeight(), 8193);
    EXPECT_EQ(graphic.GetPixelColor(8192, 8192), rgb(0, 0, 0));

    EXPECT_EQ(loadFailure(uniformGif(16385, 16385)),
              "Image too large: 16385 x 16385 pixels is above the limit of 268435456 pixels");
    // A small frame on a huge logical screen.
    QByteArray screen = uniformGif(4, 4);
    // Overwriting the width and height bytes gives a 65535x65535 screen around a 4x4 frame; the
    // limit applies to the screen, not only the frame.
    screen[6] = screen[7] = screen[8] = screen[9] = char(0xFF);
    EXPECT_EQ(loadFailure(screen),
              "Image too large: 65535 x 65535 pixels is above the limit of 268435456 pixels");
}

// Writing reports begin, 10, 50, 90, 100, end, ignores the abort asked for at 10, and produces a
// complete file ending in the trailer byte.
TEST(GIFWriter, WritesOneFrameWithProgressAndIgnoresAbort) {
    const auto source = bitmap8(6, 4, 16);
    TPixelGraphic graphic;
    graphic.Assign(source.get());
    gif::TGIFFileFormatWriter writer;
    Events events;
    events.abortAt = 10;
    events.attach(graphic, &writer);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writer.WriteToStream(buffer, graphic);
    EXPECT_EQ(events.seen, (std::vector<std::string>{"begin", "10", "50", "90", "100", "end"}));
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(bytes.back(), ';');

    // Parsing the output with the GIF layer itself checks the structure: one frame at 0,0, no
    // extensions, a 16-entry colour map and the source's palette indices unchanged.
    gif::TGIFGraphic back;
    gif::GIFStream in(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    back.LoadFromStream(in);
    ASSERT_EQ(back.Images().Count(), 1);
    const gif::TGIFSubImage& frame = back.Images().Items(0);
    EXPECT_EQ(frame.Left(), 0);
    EXPECT_EQ(frame.Top(), 0);
    EXPECT_EQ(back.GetWidth(), 6);
    EXPECT_EQ(back.GetHeight(), 4);
    EXPECT_EQ(frame.Extensions().Count(), 0);
    EXPECT_EQ(frame.ColorMap().Count(), 16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(frame.Pixels()[y * 6 + x], source->GetPixelIndex(x, y));
}

// A width of 70000 cannot fit the 16-bit size fields, and the writer throws before anything
// reaches the buffer.
TEST(GIFWriter, RefusesAWideImageBeforeWritingAnything) {
    TPixelGraphic wide;
    wide.SetSize(70000, 1, imaging::bc8);
    wide.SetPaletteCount(2);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_THROW(gif::TGIFFileFormatWriter().WriteToStream(buffer, wide), gif::GIFException);
    EXPECT_TRUE(bytes.isEmpty());
}

// Creates a unique scratch directory under the system temp path and removes it with its contents
// when destroyed.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "gifrwXXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the pattern in place, so the string's own buffer
        // is passed.
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing out of the destructor.
        fs::remove_all(path, ec);
    }
};

// Saving through SaveToFile picks the GIF writer by extension; for each colour count the file must
// read back as 8-bit with the same palette entries and indices.
TEST(GIFWriter, PageButtonSavedAsGIFReadsBackIdentically) {
    TempDir dir;
    for (int colors : {2, 7, 16, 100, 256}) {
        SCOPED_TRACE(std::to_string(colors) + " colours");
        auto buttonImage = bitmap8(37, 19, colors);
        TPixelGraphic& button = *buttonImage;
        button.SetColorResConversion(3); // any conversion would be refused
        const std::string file = (dir.path / "Page1.gif").string();
        button.SaveToFile(file);
        TPixelGraphic back;
        back.LoadFromFile(file);
        EXPECT_EQ(back.GetBitCount(), imaging::bc8);
        // The palette read back may hold more entries than were written, so only the first colors
        // entries are compared.
        ASSERT_GE(back.GetPaletteCount(), colors);
        for (int i = 0; i < colors; ++i)
            EXPECT_EQ(back.GetPaletteColor(i), button.GetPaletteColor(i));
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(back.GetPixelIndex(x, y), button.GetPixelIndex(x, y));
    }
}

// --- cross-checks

const char* const python = "/usr/bin/python3";

// Runs a shell command and returns everything it writes to standard output; an empty string also
// covers a failed popen.
std::string run(const std::string& command) {
    std::string out;
    // The unique_ptr's pclose deleter closes the pipe and waits for the command on every return
    // path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0)
        out.append(buf.data(), n);
    return out;
}

// Pillow counts as available only when the interpreter exists and importing PIL prints exactly
// "1".
bool havePillow() {
    return fs::exists(python) &&
           run(std::string(python) + " -c 'import PIL; print(1)' 2>/dev/null") == "1\n";
}

// 64-bit FNV-1a over the bytes, the same function the embedded Python scripts compute, so hashes
// from both sides can be compared as text.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& data) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint8_t b : data) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

// Formats the hash as 16 lower-case hex digits, zero-padded, matching Python's "%016x".
std::string hashText(std::uint64_t h) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Pillow's answers, one line per file: "<path> <width> <height> <hash>".
std::map<std::string, std::string> pillow(const std::string& script,
                                          const std::vector<fs::path>& files) {
    // The script is wrapped in single quotes and each file path is passed as a quoted argument;
    // the scripts here use only double quotes inside.
    std::string command = std::string(python) + " -c '" + script + "'";
    for (const auto& f : files)
        command += " '" + f.string() + "'";
    // Standard error is merged in, but a line is stored only if it has a space, keyed by the text
    // before the first space.
    std::istringstream lines(run(command + " 2>&1"));
    std::map<std::string, std::string> result;
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space != std::string::npos)
            result[line.substr(0, space)] = line.substr(space + 1);
    }
    return result;
}

const char* const pillowRGB = R"(
import sys
from PIL import Image
def fnv(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h
for f in sys.argv[1:]:
    im = Image.open(f)
    rgb = im.convert("RGB")
    print(f, rgb.width, rgb.height, "%016x" % fnv(rgb.tobytes()))
)";

// Collects .gif files from two folders of installed packages; an unreadable or missing folder just
// contributes nothing, and sorting fixes the order.
std::vector<fs::path> packageGIFs() {
    std::vector<fs::path> files;
    for (const char* folder :
         {"/usr/share/apache2/icons", "/usr/share/xml/docbook/stylesheet/docbook-xsl/images"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".gif")
                files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every collected GIF must load to the same size and the same RGB bytes, by hash, as Pillow's
// conversion of its first frame.
TEST(GIFOracle, PackageGIFsLoadToTheSameRGBAsPillowsFirstFrame) {
    ASSERT_TRUE(havePillow()) << "needs python3-pil for /usr/bin/python3";
    const auto files = packageGIFs();
    ASSERT_GE(files.size(), 100u)
        << "needs the GIFs of apache2-data (/usr/share/apache2/icons) and docbook-xsl";
    imaging::PGraphicInit();
    const auto expected = pillow(pillowRGB, files);
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        TPixelGraphic image;
        image.LoadFromFile(file.string());
        // Pixels are flattened row by row as red, green, blue bytes, the layout Pillow's tobytes
        // gives for RGB.
        std::vector<std::uint8_t> rgbBytes;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x) {
                const imaging::ColorRef c = image.GetPixelColor(x, y);
                rgbBytes.insert(rgbBytes.end(), {static_cast<std::uint8_t>(imaging::redOf(c)),
                                                 static_cast<std::uint8_t>(imaging::greenOf(c)),
                                                 static_cast<std::uint8_t>(imaging::blueOf(c))});
            }
        // The text is built in the same "width height hash" form that follows the path in Pillow's
        // output line.
        const std::string ours = std::to_string(image.GetWidth()) + " " +
                                 std::to_string(image.GetHeight()) + " " +
                                 hashText(fnv1a(rgbBytes));
        const auto it = expected.find(file.string());
        ASSERT_NE(it, expected.end()) << "Pillow did not answer";
        EXPECT_EQ(ours, it->second);
    }
}

const char* const pillowIndices = R"(
import sys
from PIL import Image
def fnv(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h
for f in sys.argv[1:]:
    im = Image.open(f)
    print(f, im.mode, im.width, im.height, "%016x" % fnv(im.tobytes()), bytes(im.getpalette()).hex())
)";

// Files written by this library must decode in giflib and Pillow to the same size, palette indices
// and palette colours as the source bitmaps.
TEST(GIFOracle, WrittenGIFsDecodeTheSameInGiflibAndPillow) {
    ASSERT_TRUE(havePillow()) << "needs python3-pil for /usr/bin/python3";
#ifdef GALVORA_NO_GIFLIB
    FAIL() << "needs libgif-dev (giflib) for the cross-check";
#else
    imaging::PGraphicInit();
    TempDir dir;
    struct Written {
        fs::path file;
        // Each image lives on the heap, so the image reference stays valid when Written entries
        // are moved inside the vector.
        std::unique_ptr<TPixelGraphic> owned = std::make_unique<TPixelGraphic>();
        TPixelGraphic& image = *owned;
    };
    std::vector<Written> written;
    written.reserve(8);
    // Each entry is width, height and colour count, from a single pixel and two colours up to 256
    // colours; file names combine width and colours, which are unique here.
    const std::vector<std::array<int, 3>> shapes{{1, 1, 2},     {9, 5, 2},      {33, 17, 16},
                                                 {64, 64, 200}, {101, 37, 256}, {300, 2, 129}};
    for (const auto& [w, h, colors] : shapes) {
        Written& entry = written.emplace_back();
        entry.file = dir.path / ("w" + std::to_string(w) + "_" + std::to_string(colors) + ".gif");
        auto source = bitmap8(w, h, colors);
        source->SaveToFile(entry.file.string());
        // The kept copy supplies the expected indices and palette after the source bitmap is
        // released.
        entry.image.Assign(source.get());
    }
    std::vector<fs::path> files;
    for (const auto& e : written)
        files.push_back(e.file);
    const auto fromPillow = pillow(pillowIndices, files);

    for (const auto& e : written) {
        SCOPED_TRACE(e.file.string());
        const TPixelGraphic& image = e.image;
        const int w = image.GetWidth();
        const int h = image.GetHeight();
        const int colors = image.GetPaletteCount();
        std::vector<std::uint8_t> indices;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                indices.push_back(static_cast<std::uint8_t>(image.GetPixelIndex(x, y)));
        std::vector<std::uint8_t> palette;
        for (int i = 0; i < colors; ++i) {
            const imaging::ColorRef c = image.GetPaletteColor(i);
            palette.insert(palette.end(), {static_cast<std::uint8_t>(imaging::redOf(c)),
                                           static_cast<std::uint8_t>(imaging::greenOf(c)),
                                           static_cast<std::uint8_t>(imaging::blueOf(c))});
        }

        // giflib
        int error = 0;
        // Failing to open reports giflib's error text for the returned code.
        GifFileType* gifFile = DGifOpenFileName(e.file.c_str(), &error);
        ASSERT_NE(gifFile, nullptr) << GifErrorString(error);
        std::unique_ptr<GifFileType, void (*)(GifFileType*)> owner(gifFile, [](GifFileType* g) {
            int ignored;
            DGifCloseFile(g, &ignored);
        });
        // DGifSlurp reads every frame into SavedImages, so the single-frame check applies to the
        // whole file.
        ASSERT_EQ(DGifSlurp(gifFile), GIF_OK);
        ASSERT_EQ(gifFile->ImageCount, 1);
        const SavedImage& saved = gifFile->SavedImages[0];
        EXPECT_EQ(saved.ImageDesc.Width, w);
        EXPECT_EQ(saved.ImageDesc.Height, h);
        // RasterBits holds the frame's w*h palette indices row by row, compared directly with the
        // source indices.
        EXPECT_EQ(std::vector<std::uint8_t>(saved.RasterBits, saved.RasterBits + w * h), indices);
        const ColorMapObject* map =
            saved.ImageDesc.ColorMap ? saved.ImageDesc.ColorMap : gifFile->SColorMap;
        ASSERT_NE(map, nullptr);
        ASSERT_GE(map->ColorCount, colors);
        for (int i = 0; i < colors; ++i) {
            EXPECT_EQ(map->Colors[i].Red, palette[3 * i]);
            EXPECT_EQ(map->Colors[i].Green, palette[3 * i + 1]);
            EXPECT_EQ(map->Colors[i].Blue, palette[3 * i + 2]);
        }

        // Pillow
        const auto it = fromPillow.find(e.file.string());
        ASSERT_NE(it, fromPillow.end()) << "Pillow did not answer";
        std::istringstream fields(it->second);
        std::string mode, width, height, hash, paletteHex;
        // Fields follow the indices script's output: mode, width, height, index hash, palette hex.
        fields >> mode >> width >> height >> hash >> paletteHex;
        // Mode "P" means Pillow sees a palette image, so its bytes are indices and hash like ours.
        EXPECT_EQ(mode, "P");
        EXPECT_EQ(width + "x" + height, std::to_string(w) + "x" + std::to_string(h));
        EXPECT_EQ(hash, hashText(fnv1a(indices)));
        // Lower-case digits match Python's bytes.hex output.
        static const char digits[] = "0123456789abcdef";
        std::string ourHex;
        for (std::uint8_t b : palette) {
            ourHex += digits[b >> 4];
            ourHex += digits[b & 15];
        }
        // Pillow's palette may be longer than ours, so only its leading part is compared.
        EXPECT_EQ(paletteHex.substr(0, ourHex.size()), ourHex);
    }
#endif
}

} // namespace
