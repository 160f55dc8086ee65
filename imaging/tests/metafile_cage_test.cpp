// Hostile metafiles: each ends soon with the reader's error, within the player's limits,
// and the program that reads it goes on.
#include "imaging/metafile.h"
#include "imaging/tests/metafilebuilders.h"
#include "testing/tempdir.h"

#include <QBuffer>
#include <QFile>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace imaging {
namespace {

using namespace metafile_testing;
using Clock = std::chrono::steady_clock;

// --- WMF bombs: placeable, side x side pixels at 96 units per inch ---

QByteArray wmfRaw(std::uint16_t function, const QByteArray& params) {
    QByteArray r;
    put32(r, static_cast<std::uint32_t>(3 + (params.size() + 1) / 2));
    put16(r, function);
    r += params;
    if (params.size() % 2)
        r.append('\0');
    return r;
}

Wmf canvas(int side) {
    Wmf w;
    w.right = w.bottom = side;
    w.inch = 96;
    w.records = {wmfRecord(0x020B, {0, 0}), wmfRecord(0x020C, {side, side})};
    return w;
}

// Pen (style, width, colour) and solid brush records; each becomes the next object.
QByteArray pen(int width, std::uint32_t colour = 0) {
    return wmfRecord(0x02FA, {0, width, 0, int(colour & 0xFFFF), int(colour >> 16)});
}
QByteArray brush(std::uint32_t colour) {
    return wmfRecord(0x02FC, {0, int(colour & 0xFFFF), int(colour >> 16), 0});
}
QByteArray select(int object) {
    return wmfRecord(0x012D, {object});
}

// A comb of 1000 lines, 4 pixels apart, open at alternate ends, flooded up to black from
// its middle: the fill winds through millions of pixels of corridor.
QByteArray floodMaze() {
    Wmf w = canvas(4000);
    w.records.push_back(pen(1));
    w.records.push_back(select(0));
    w.records.push_back(brush(0x0000FF));
    w.records.push_back(select(1));
    for (int i = 0; i < 1000; ++i) {
        const int x = 4 * i + 2;
        w.records.push_back(wmfRecord(0x0214, {i % 2 ? 10 : 0, x}));      // MoveTo(y, x)
        w.records.push_back(wmfRecord(0x0213, {i % 2 ? 4000 : 3990, x})); // LineTo(y, x)
    }
    w.records.push_back(
        wmfRecord(0x0548, {0, 0, 0, 2000, 1000})); // ExtFloodFill(mode, colour, y, x)
    return w.bytes();
}

// A pattern brush of an RLE8 bitmap that says it is 30000 x 30000 pixels.
QByteArray hugePatternBrush() {
    QByteArray dib;
    put16(dib, 5); // a DIB pattern
    put16(dib, 0); // RGB colours
    for (std::uint32_t v : {40u, 30000u, 30000u})
        put32(dib, v);
    put16(dib, 1);
    put16(dib, 8);
    for (std::uint32_t v : {1u, 2u, 0u, 0u, 256u, 0u})
        put32(dib, v);
    for (int i = 0; i < 256; ++i)
        put32(dib, static_cast<std::uint32_t>(i * 0x010101));
    dib.append("\0\1", 2); // end of bitmap
    Wmf w = canvas(500);
    w.records.push_back(wmfRaw(0x0142, dib));
    w.records.push_back(select(0));
    w.records.push_back(wmfRecord(0x041B, {500, 500, 0, 0}));
    return w.bytes();
}

// A zigzag drawn with a pen 32767 units wide: minutes of work for the player.
QByteArray widePen() {
    Wmf w = canvas(1000);
    w.records.push_back(pen(32767, 0x00FF00));
    w.records.push_back(select(0));
    std::vector<int> points = {120};
    for (int i = 0; i < 120; ++i) {
        points.push_back(i * 8);
        points.push_back(i % 2 ? 1000 : 0);
    }
    w.records.push_back(wmfRecord(0x0325, points)); // Polyline
    return w.bytes();
}

// A font 32767 units high over a line of text.
QByteArray hugeFont() {
    QByteArray font;
    for (int v : {32767, 0, 0, 0, 400})
        put16(font, static_cast<std::uint32_t>(v));
    font.append(QByteArray(8, '\0'));
    font.append("Times");
    font.append(QByteArray(32 - 5, '\0'));
    Wmf w = canvas(1000);
    w.records.push_back(wmfRaw(0x02FB, font));
    w.records.push_back(select(0));
    QByteArray text;
    const QByteArray line("MWMWMWMWMWMWMWMWMWMW");
    put16(text, static_cast<std::uint32_t>(line.size()));
    text += line;
    put16(text, 500);
    put16(text, 0);
    w.records.push_back(wmfRaw(0x0521, text));
    return w.bytes();
}

// --- EMF bombs ---

// A clip path of 4000 corners, saved 50,000 times.
QByteArray savedClipPaths() {
    Emf e;
    e.records = {emfRecord(59, {}), emfRecord(27, {0, 0})};
    for (std::uint32_t i = 0; i < 4000; ++i)
        e.records.push_back(emfRecord(54, {i / 4, i % 2 ? 500u : 0u}));
    e.records.push_back(emfRecord(61, {}));
    e.records.push_back(emfRecord(60, {}));
    e.records.push_back(emfRecord(67, {5}));
    for (int i = 0; i < 50000; ++i)
        e.records.push_back(emfRecord(33, {}));
    e.records.push_back(emfRecord(43, {0, 0, 1000, 500}));
    return e.bytes();
}

// A grey PNG of side x side pixels, all black: about a thousandth of its raw size.
QByteArray blankPng(std::uint32_t side) {
    auto chunk = [](QByteArray& to, const char* type, const QByteArray& data) {
        QByteArray body(type, 4);
        body += data;
        QByteArray length;
        for (int i = 3; i >= 0; --i)
            length.append(static_cast<char>((data.size() >> (8 * i)) & 0xFF));
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
        to += length + body;
        for (int i = 3; i >= 0; --i)
            to.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    };
    QByteArray header;
    for (int shift : {24, 16, 8, 0})
        header.append(static_cast<char>((side >> shift) & 0xFF));
    header += header;
    header.append("\1\0\0\0\0", 5); // 1 bit grey
    z_stream z{};
    deflateInit(&z, 9);
    const std::vector<Bytef> row(1 + (side + 7) / 8, 0);
    std::vector<Bytef> out(1 << 16);
    QByteArray idat;
    for (std::uint32_t y = 0; y < side; ++y) {
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = uInt(row.size());
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<const char*>(out.data()),
                        qsizetype(out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", {});
    return png;
}

// A picture of 30000 x 30000 pixels drawn into the frame.
QByteArray hugeEmbeddedPng() {
    const QByteArray png = blankPng(30000);
    const std::uint32_t padded = static_cast<std::uint32_t>((png.size() + 3) / 4 * 4);
    std::vector<std::uint32_t> v = {0,     0,  999, 499, 0,      0, 0,          0,    30000,
                                    30000, 80, 40,  120, padded, 0, 0x00CC0020, 1000, 500};
    for (std::uint32_t x :
         {40u, 30000u, 30000u, 0x00000001u, 5u, std::uint32_t(png.size()), 0u, 0u, 0u, 0u})
        v.push_back(x);
    QByteArray r = emfRecord(81, v);
    QByteArray data = png;
    data.append(QByteArray(padded - png.size(), '\0'));
    r += data;
    QByteArray size;
    put32(size, static_cast<std::uint32_t>(r.size()));
    r.replace(4, 4, size);
    Emf e;
    e.records = {r};
    return e.bytes();
}

// A pen 32767 units wide along a zigzag.
QByteArray wideEmfPen() {
    Emf e;
    std::vector<std::uint32_t> line = {0, 0, 1000, 500, 40};
    for (std::uint32_t i = 0; i < 40; ++i)
        line.push_back((i * 25) | ((i % 2 ? 500u : 0u) << 16));
    e.records = {emfRecord(38, {1, 0, 32767, 0, 0x00FF00}), emfRecord(37, {1}),
                 emfRecord(87, line)};
    return e.bytes();
}

const std::string crashed = "Invalid Metafile";
const std::string tooSlow = "Invalid Metafile: drawing it takes too long";
const std::string tooLarge = "Invalid Metafile: drawing it needs too much memory";

struct Hostile {
    const char* name;
    const char* file;
    QByteArray bytes;
    // Empty when the file is drawn after all.
    std::string error;
};

std::vector<Hostile> hostileFiles() {
    return {
        {"WMF flood fill through a maze (stack)", "maze.wmf", floodMaze(), crashed},
        {"WMF pattern brush of 30000 x 30000 pixels (memory)", "brush.wmf", hugePatternBrush(),
         tooLarge},
        {"WMF pen 32767 units wide (time)", "pen.wmf", widePen(), tooSlow},
        // The whole drawing is fitted into the picture: the text comes out small.
        {"WMF font 32767 units high", "font.wmf", hugeFont(), ""},
        {"EMF clip path saved 50,000 times (memory)", "clip.emf", savedClipPaths(), tooLarge},
        {"EMF with a 30000 x 30000 PNG (memory)", "png.emf", hugeEmbeddedPng(), tooLarge},
        {"EMF pen 32767 units wide", "pen.emf", wideEmfPen(), ""},
    };
}

class MetafileCage : public testing::Test {
protected:
    void SetUp() override {
        PGraphicInit();
        PGResetOptions();
        saved_ = GetMetafileLimits();
    }
    void TearDown() override { SetMetafileLimits(saved_); }

    // Reads bytes and returns the error text, empty when it read; the time it took in ms.
    std::string read(const QByteArray& bytes, long long& ms, bool fast = false,
                     const TPGProgressEvent& progress = {}) {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        TPixelGraphic image;
        image.SetFastDecode(fast);
        image.OnProgress = progress;
        const bool enhanced = bytes.size() > 44 && bytes.mid(40, 4) == " EMF";
        tWMFFileFormatReader wmf;
        tEMFFileFormatReader emf;
        TFileFormatReader& reader = enhanced ? static_cast<TFileFormatReader&>(emf) : wmf;
        const auto start = Clock::now();
        std::string error;
        try {
            reader.ReadFromStream(buffer, image, 0);
        } catch (const EPixelGraphic& e) {
            error = e.what();
        }
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        return error;
    }

    TMetafileLimits saved_;
};

// Peak resident size in megabytes of the children waited for so far.
long childrenPeakMb() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024;
}

TEST_F(MetafileCage, EveryHostileFileEndsWithAnErrorWithinTheLimits) {
    for (const Hostile& h : hostileFiles()) {
        SCOPED_TRACE(h.name);
        long long ms = 0;
        EXPECT_EQ(read(h.bytes, ms), h.error);
        EXPECT_LT(ms, 30000);
        EXPECT_LT(childrenPeakMb(), 1200);
    }
}

// The image tool on each file: it exits with the reader's error, not by a signal, shows no
// line of the drawing libraries, and its process tree stays small.
TEST_F(MetafileCage, TheImageToolReportsHostileFiles) {
    testing_support::TempDir dir;
    for (const Hostile& h : hostileFiles()) {
        SCOPED_TRACE(h.name);
        QFile file(QString::fromStdString(dir / h.file));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(h.bytes);
        file.close();
        const std::string program = GALVORA_BIN_DIR "/imgconv", in = dir / h.file,
                          out = dir / "out.png", errors = dir / "errors.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                                   const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()),
                                   nullptr};
        const auto start = Clock::now();
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        QFile log(QString::fromStdString(errors));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll()).trimmed();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status) == 0, h.error.empty());
        // Only the tool's own line: none of the drawing libraries.
        EXPECT_EQ(text.toStdString(), h.error);
        EXPECT_LT(ms, 30000);
        // The larger of the tool and the player; each has its own limit.
        EXPECT_LT(usage.ru_maxrss / 1024, 1200);
        RecordProperty(h.file, std::to_string(ms) + " ms, " +
                                   std::to_string(usage.ru_maxrss / 1024) + " MB");
    }
}

} // namespace
} // namespace imaging

namespace imaging {
namespace {

TEST_F(MetafileCage, ACrashOfThePlayerIsTheReadersError) {
    long long ms = 0;
    EXPECT_EQ(read(floodMaze(), ms), crashed);
    // The reader goes on with the next file.
    EXPECT_EQ(read(Wmf{}.bytes(), ms), "");
}

TEST_F(MetafileCage, LimitsEndThePlayer) {
    struct Case {
        const char* name;
        QByteArray bytes;
        TMetafileLimits limits;
        std::string error;
        long long maxMs;
    };
    const Case cases[] = {
        {"memory", hugePatternBrush(), {std::uint64_t{256} << 20, 10, 20000}, tooLarge, 10000},
        {"processor time", widePen(), {std::uint64_t{1} << 30, 1, 20000}, tooSlow, 10000},
        {"deadline", widePen(), {std::uint64_t{1} << 30, 10, 1000}, tooSlow, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetMetafileLimits(c.limits);
        long long ms = 0;
        EXPECT_EQ(read(c.bytes, ms), c.error);
        EXPECT_LT(ms, c.maxMs);
    }
}

TEST_F(MetafileCage, AnAbortStopsThePlayer) {
    // Two reports come before the player starts; while it runs the last one repeats.
    int calls = 0;
    long long ms = 0;
    const std::string error =
        read(widePen(), ms, false, [&](void*, int, bool& abort, int) { abort = ++calls > 2; });
    EXPECT_EQ(error, "Operation aborted on user request");
    EXPECT_LT(ms, 5000);
}

} // namespace
} // namespace imaging
