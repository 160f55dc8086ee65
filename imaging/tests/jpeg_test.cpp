// JPEG decoding and encoding, cross-checked against libjpeg-turbo's own djpeg and cjpeg.

#include "imaging/jpeg.h"

#include "imaging/messages.h"
#include "imaging/registry.h"
#include "platform/scriptedprompts.h"

#include <QBuffer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace imaging {
namespace {

// --- Debian tools as oracles ---

// Runs a tool with input on stdin and returns its stdout. Exit code 2 is libjpeg's "finished
// with warnings", which the truncated-file cases expect.
QByteArray runTool(const QString& program, const QStringList& args, const QByteArray& input) {
    // An empty path means the tool is not on the search path; an absolute path such as
    // /usr/bin/python3 is returned as it is when it is executable.
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        throw std::runtime_error(program.toStdString() +
                                 " not found: install libjpeg-turbo-progs (and python3-pil)");
    QProcess process;
    process.start(path, args);
    // Waiting for the start first means a tool that cannot run is reported here rather than
    // showing up later as an empty output.
    if (!process.waitForStarted())
        throw std::runtime_error("cannot start " + program.toStdString());
    process.write(input);
    // Closing the write channel sends end of file, so a tool reading standard input knows the
    // input is complete.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // Exit code 2 passes, so a truncated file that djpeg decodes with warnings still yields its
    // output.
    if (process.exitStatus() != QProcess::NormalExit ||
        (process.exitCode() != 0 && process.exitCode() != 2))
        throw std::runtime_error(program.toStdString() + " failed: " +
                                 process.readAllStandardError().toStdString());
    // Only standard output is returned; standard error is dropped once the tool has succeeded.
    return process.readAllStandardOutput();
}

// What djpeg says on stderr while it decodes jpeg.
std::string djpegWarnings(const QByteArray& jpeg) {
    // Neither the start nor the exit status is checked: only the warning text matters, and the
    // decoded image goes to /dev/null.
    QProcess process;
    process.start(QStandardPaths::findExecutable("djpeg"), {"-outfile", "/dev/null"});
    process.write(jpeg);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return process.readAllStandardError().toStdString();
}

// cjpeg reads the PNM on standard input and writes the JPEG to standard output.
QByteArray cjpeg(const QByteArray& pnm, const QStringList& args) {
    return runTool("cjpeg", args, pnm);
}

struct Pnm {
    int width = 0;
    int height = 0;
    // 3 for a P6 colour file, 1 for a P5 gray file.
    int channels = 0;
    QByteArray pixels; // top row first, RGB or gray
};

// Reads only the header and slices off the samples; one byte per sample is assumed, which holds
// for the 255 maxima used here.
Pnm parsePnm(const QByteArray& data) {
    Pnm pnm;
    int pos = 2;
    // Skips whitespace and # comments, then reads one decimal number; it returns 0 when no digit
    // follows.
    auto next = [&] {
        while (pos < data.size()) {
            if (data[pos] == '#')
                while (pos < data.size() && data[pos] != '\n')
                    ++pos;
            else if (std::isspace(static_cast<unsigned char>(data[pos])))
                ++pos;
            else
                break;
        }
        int value = 0;
        while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos])))
            value = value * 10 + (data[pos++] - '0');
        return value;
    };
    // Only P5 and P6 are accepted; anything else throws.
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6'))
        throw std::runtime_error("not a binary PNM");
    pnm.channels = data[1] == '6' ? 3 : 1;
    pnm.width = next();
    pnm.height = next();
    // The maximum value is read to get past it, but not kept.
    next(); // maxval
    // Skips the single whitespace byte that ends the header.
    ++pos;
    pnm.pixels = data.mid(pos);
    return pnm;
}

// -pnm makes djpeg write PGM for one-component files and PPM otherwise, which parsePnm then reads.
Pnm djpeg(const QByteArray& jpeg, const QStringList& args) {
    return parsePnm(runTool("djpeg", QStringList(args) << "-pnm", jpeg));
}

// A picture with edges, gradients and noise, odd-sized so that blocks and chroma samples
// overhang the border.
QByteArray makePpm(int width, int height) {
    QByteArray data = QByteArray("P6\n") + QByteArray::number(width) + " " +
                      QByteArray::number(height) + "\n255\n";
    // A fixed seed makes the noise identical on every run, so cjpeg and the library's own encoder
    // always see the same input.
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The upper bits of the linear congruential step, reduced to a noise value in 0..23.
            const int noise = static_cast<int>((seed >> 16) % 24);
            // Red is a horizontal gradient plus noise, wrapping at 256.
            data.append(static_cast<char>((x * 255 / width + noise) & 0xFF));
            // Green switches between two vertical ramps on a 6 x 5 checkerboard, giving hard edges
            // inside blocks.
            data.append(static_cast<char>(((x / 6 + y / 5) % 2) ? 220 - y : 30 + y));
            // Blue mixes a product pattern with three times the noise, wrapped to one byte.
            data.append(static_cast<char>((x * y / 3 + noise * 3) & 0xFF));
        }
    return data;
}

// A gray picture without noise: a ramp plus a 5 x 4 checkerboard that adds 90.
QByteArray makePgm(int width, int height) {
    QByteArray data = QByteArray("P5\n") + QByteArray::number(width) + " " +
                      QByteArray::number(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data.append(static_cast<char>((x * 7 + ((x / 5 + y / 4) % 2) * 90 + y * 3) & 0xFF));
    return data;
}

const QByteArray& sourcePpm() {
    // Built once and shared; 61 x 37 is not a multiple of the block size, so edge blocks overhang.
    static const QByteArray ppm = makePpm(61, 37);
    return ppm;
}

// Loads a PNM into a graphic the way the library holds it: 24-bit or 8-bit gray.
void loadPnm(const Pnm& pnm, TPixelGraphic& graphic) {
    // The gray palette is set before SetSize gives the 8-bit image its size.
    if (pnm.channels == 1)
        graphic.SetPaletteIdent(pGray256);
    // A scan line holds one byte per pixel at 8 bits and three at 24 bits.
    graphic.SetSize(pnm.width, pnm.height, pnm.channels == 3 ? bc24 : bc8);
    for (int y = 0; y < pnm.height; ++y) {
        std::uint8_t* row = graphic.GetScanLine(y);
        const char* src = pnm.pixels.constData() + std::size_t(y) * pnm.width * pnm.channels;
        for (int x = 0; x < pnm.width; ++x) {
            if (pnm.channels == 1) {
                row[x] = static_cast<std::uint8_t>(src[x]);
            } else {
                // The PNM stores red, green, blue; the image stores the same pixel as blue, green,
                // red, so byte 0 of a pixel takes source byte 2.
                row[3 * x] = static_cast<std::uint8_t>(src[3 * x + 2]);
                row[3 * x + 1] = static_cast<std::uint8_t>(src[3 * x + 1]);
                row[3 * x + 2] = static_cast<std::uint8_t>(src[3 * x]);
            }
        }
    }
}

// The number of samples that differ; the layouts and sizes must match exactly.
int differingSamples(const TPixelGraphic& graphic, const Pnm& pnm) {
    // Each mismatch is reported on its own; the early -1 below keeps the loop from reading rows of
    // the wrong size.
    EXPECT_EQ(graphic.GetWidth(), pnm.width);
    EXPECT_EQ(graphic.GetHeight(), pnm.height);
    EXPECT_EQ(graphic.GetBitCount(), pnm.channels == 3 ? bc24 : bc8);
    if (graphic.GetWidth() != pnm.width || graphic.GetHeight() != pnm.height ||
        graphic.GetBitCount() != (pnm.channels == 3 ? bc24 : bc8))
        return -1;
    // Counts samples, not pixels: one 24-bit pixel off in every channel adds 3.
    int differing = 0;
    for (int y = 0; y < pnm.height; ++y) {
        const std::uint8_t* row = graphic.GetScanLine(y);
        const auto* src = reinterpret_cast<const std::uint8_t*>(pnm.pixels.constData()) +
                          std::size_t(y) * pnm.width * pnm.channels;
        for (int x = 0; x < pnm.width; ++x) {
            if (pnm.channels == 1) {
                differing += row[x] != src[x];
            } else {
                // Same channel swap as loadPnm: image byte 0 is the PNM's third byte.
                differing += row[3 * x] != src[3 * x + 2];
                differing += row[3 * x + 1] != src[3 * x + 1];
                differing += row[3 * x + 2] != src[3 * x];
            }
        }
    }
    return differing;
}

// The accurate integer DCT is the default; sender is passed on to the progress events.
void decode(const QByteArray& jpeg, TPixelGraphic& graphic, std::uint8_t dct = jdctIslow,
            void* sender = nullptr) {
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    JpegReadOptions options;
    options.dctMethod = dct;
    readJpeg(buffer, graphic, options, sender);
}

// Writes into an in-memory buffer and returns every byte written.
QByteArray encode(const TPixelGraphic& graphic, const JpegWriteOptions& options) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writeJpeg(buffer, graphic, options, nullptr);
    return buffer.data();
}

// Only the JPEG reader/writer error is caught; any other exception escapes and fails the test. The
// fixed text returned when nothing is thrown is what tests compare with on success.
std::string failureText(const std::function<void()>& action) {
    try {
        action();
    } catch (const EPGJPGFileFormatReaderWriter& e) {
        return e.what();
    }
    return "(no EPGJPGFileFormatReaderWriter)";
}

// One cjpeg argument set with a label; gray marks output with a single component.
struct Variant {
    const char* name;
    QStringList cjpegArgs;
    bool gray;
};

// Built once: three chroma samplings, progressive coding, a restart marker every MCU row, and
// grayscale.
const std::vector<Variant>& variants() {
    static const std::vector<Variant> list = {
        {"baseline 4:2:0", {"-quality", "85"}, false},
        {"4:2:2", {"-sample", "2x1"}, false},
        {"4:4:4", {"-sample", "1x1"}, false},
        {"progressive", {"-progressive"}, false},
        {"restart markers", {"-restart", "1"}, false},
        {"gray", {"-grayscale"}, true},
    };
    return list;
}

// --- Decoding ---

TEST(JpegDecode, EqualsDjpegForEveryDctMethodAndSubformat) {
    // Each DCT method constant paired with the name djpeg's -dct option uses for it.
    const std::pair<std::uint8_t, const char*> methods[] = {
        {jdctIslow, "int"}, {jdctIfast, "fast"}, {jdctFloat, "float"}};
    for (const Variant& v : variants()) {
        const QByteArray jpeg = cjpeg(sourcePpm(), v.cjpegArgs);
        for (const auto& [method, name] : methods) {
            SCOPED_TRACE(std::string(v.name) + ", dct " + name);
            TPixelGraphic graphic;
            decode(jpeg, graphic, method);
            // Zero means bit-exact agreement with djpeg.
            EXPECT_EQ(differingSamples(graphic, djpeg(jpeg, {"-dct", name})), 0);
            if (v.gray) {
                // A gray file decodes to an 8-bit image carrying the 256-level gray palette.
                EXPECT_EQ(graphic.GetPaletteIdent(), pGray256);
            }
            // The decoded image is tagged with the display gamma.
            EXPECT_EQ(graphic.GetGamma(), PGDisplayGamma);
        }
    }
}

// decodeJpegScaled must match djpeg -scale 1/denom; its fast flag corresponds to djpeg's fast DCT,
// and without it to the integer DCT.
TEST(JpegDecode, ScaledDecodeEqualsDjpegScale) {
    for (const Variant& v : variants()) {
        const QByteArray jpeg = cjpeg(sourcePpm(), v.cjpegArgs);
        for (int denom : {1, 2, 4, 8})
            for (bool fast : {false, true}) {
                SCOPED_TRACE(std::string(v.name) + ", 1/" + std::to_string(denom) +
                             (fast ? ", fast" : ""));
                QBuffer buffer;
                buffer.setData(jpeg);
                buffer.open(QIODevice::ReadOnly);
                TPixelGraphic graphic;
                // The denominator is the only scale input: 1, 2, 4 and 8 are the values tested
                // here.
                decodeJpegScaled(buffer, denom, fast, graphic);
                const Pnm expected = djpeg(jpeg, {"-scale", "1/" + QString::number(denom),
                                                  "-dct", fast ? "fast" : "int"});
                EXPECT_EQ(differingSamples(graphic, expected), 0);
            }
    }
}

TEST(JpegDecode, ScaledDecodeRefusesOtherScales) {
    const QByteArray jpeg = cjpeg(sourcePpm(), {});
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    TPixelGraphic graphic;
    // A denominator outside the accepted set is refused with the reader's error message.
    EXPECT_EQ(failureText([&] { decodeJpegScaled(buffer, 3, false, graphic); }),
              "JPG: Invalid value for scale");
}

// Counts what the decoder takes from the stream, to show the file is read once.
class CountingBuffer : public QBuffer {
public:
    // Counts the bytes actually handed to the decoder.
    qint64 bytesRead = 0;
    int seeks = 0;
    // Counts every seek, including any made while the buffer is being opened.
    bool seek(qint64 pos) override {
        ++seeks;
        return QBuffer::seek(pos);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = QBuffer::readData(data, maxSize);
        // A failed read returns -1, which is not added.
        bytesRead += std::max<qint64>(n, 0);
        return n;
    }
};

// The chooser gets the full size from the header, returns the denominator, and the decode goes on
// from the same stream position without reading anything twice.
TEST(JpegDecode, ChooserGetsTheFullSizeOnceAndItsScaleIsDecoded) {
    for (const Variant& v : variants()) {
        const QByteArray jpeg = cjpeg(sourcePpm(), v.cjpegArgs);
        for (int denom : {1, 2, 4, 8})
            for (bool fast : {false, true}) {
                SCOPED_TRACE(std::string(v.name) + ", 1/" + std::to_string(denom) +
                             (fast ? ", fast" : ""));
                CountingBuffer buffer;
                buffer.setData(jpeg);
                // Unbuffered stops QIODevice reading ahead into its own buffer, so readData sees
                // exactly what the decoder asks for.
                buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
                // Seeks done while opening are taken as the baseline, so only seeks made by the
                // decode count.
                const int seeksBefore = buffer.seeks;
                std::vector<std::pair<int, int>> calls;
                TPixelGraphic graphic;
                decodeJpegChoosingScale(
                    buffer,
                    [&](int fullWidth, int fullHeight) {
                        calls.emplace_back(fullWidth, fullHeight);
                        // Nothing is sized before the scale is known.
                        EXPECT_TRUE(graphic.GetEmpty());
                        // The chooser's answer is the denominator the image is decoded at.
                        return denom;
                    },
                    fast, graphic);
                // Called exactly once, with the full 61 x 37 size and not a scaled one.
                EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{61, 37}}));
                // One pass: every byte once, no going back for the header.
                EXPECT_EQ(buffer.bytesRead, jpeg.size());
                // Reading from start to end with no seek, together with the byte total equal to
                // the file size, shows a single pass.
                EXPECT_EQ(buffer.seeks, seeksBefore);
                const Pnm expected = djpeg(
                    jpeg, {"-scale", "1/" + QString::number(denom), "-dct", fast ? "fast" : "int"});
                EXPECT_EQ(differingSamples(graphic, expected), 0);
            }
    }
}

// A chooser that throws, or returns a scale the decoder refuses, must fail before the image is
// sized and before any progress event.
TEST(JpegDecode, ChooserThatThrowsOrPicksAnOtherScaleFailsCleanly) {
    const QByteArray jpeg = cjpeg(sourcePpm(), {"-progressive"});
    // Returns a label for the outcome and checks what it implies about the image and the event
    // count.
    const auto attempt = [&](const JpegScaleChooser& chooser) {
        QBuffer buffer;
        buffer.setData(jpeg);
        buffer.open(QIODevice::ReadOnly);
        TPixelGraphic graphic;
        int events = 0;
        graphic.OnProgressBegin = [&](void*) { ++events; };
        graphic.OnProgressEnd = [&](void*) { ++events; };
        std::string text;
        try {
            decodeJpegChoosingScale(buffer, chooser, true, graphic);
            text = "(no exception)";
        } catch (const EPGJPGFileFormatReaderWriter& e) {
            text = std::string("JPG error ") + e.what();
        } catch (const std::logic_error& e) {
            text = std::string("logic_error ") + e.what();
        }
        // The successful case below returns 2: ceil(61 / 2) gives a width of 31, with one begin
        // and one end event.
        if (text == "(no exception)") {
            EXPECT_EQ(graphic.GetWidth(), 31);
            EXPECT_EQ(events, 2);
        } else {
            // Raised before anything was sized or decoded; the library's memory is freed on
            // the way out (the leak checker of the sanitizer build would see it otherwise).
            EXPECT_TRUE(graphic.GetEmpty());
            // Neither begin nor end fired, so the failure came before decoding started.
            EXPECT_EQ(events, 0);
        }
        return text;
    };
    // The chooser's own exception type reaches the caller unchanged, not wrapped as a JPEG error.
    EXPECT_EQ(attempt([](int, int) -> int { throw std::logic_error("no scale for you"); }),
              "logic_error no scale for you");
    // Zero, 3, 16 and negative values are all refused with the scale message.
    for (int bad : {0, 3, 16, -1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(attempt([bad](int, int) { return bad; }),
                  "JPG error JPG: Invalid value for scale");
    }
    EXPECT_EQ(attempt([](int, int) { return 2; }), "(no exception)");
}

// --- Progressive files at reduced scale ---

QByteArray jpegtran(const QByteArray& jpeg, const QStringList& args) {
    return runTool("jpegtran", args, jpeg);
}

// Rewrites jpeg to the scan script (jpegtran's "components: Ss-Se, Ah, Al;" lines).
QByteArray withScans(const QByteArray& jpeg, const QString& script, const QStringList& more = {}) {
    // The temporary directory and the script file in it are removed when dir goes out of scope,
    // after jpegtran has run.
    QTemporaryDir dir;
    QFile file(dir.filePath("scans.txt"));
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the scan script");
    file.write(script.toUtf8());
    // Closing flushes the script to disk before jpegtran opens it.
    file.close();
    // Extra options such as the entropy coding come before -scans and the script path.
    return jpegtran(jpeg, QStringList(more) << "-scans" << file.fileName());
}

// The layouts a progressive file may have: successive approximation on and off, bands split
// finely and coarsely, DC scans interleaved or not, refinements across split bands.
std::vector<std::pair<std::string, QString>> scanLayouts(bool gray) {
    // Each entry is a jpegtran scan script: components, then the coefficient band, then the
    // successive approximation high and low bits.
    std::vector<std::pair<std::string, QString>> layouts = {
        {"spectral selection only",
         "0,1,2: 0-0, 0, 0; 0: 1-63, 0, 0; 1: 1-63, 0, 0; 2: 1-63, 0, 0;"},
        {"DC one component at a time",
         "0: 0-0, 0, 0; 1: 0-0, 0, 0; 2: 0-0, 0, 0; 2: 1-63, 0, 0; 0: 1-9, 0, 0; "
         "1: 1-63, 0, 0; 0: 10-63, 0, 0;"},
        {"successive approximation everywhere",
         "0,1,2: 0-0, 0, 2; 0: 1-5, 0, 3; 1: 1-63, 0, 2; 0,1,2: 0-0, 2, 1; 2: 1-63, 0, 1; "
         "0: 6-63, 0, 3; 0: 1-63, 3, 2; 1: 1-63, 2, 1; 0: 1-63, 2, 1; 0,1,2: 0-0, 1, 0; "
         "2: 1-63, 1, 0; 1: 1-63, 1, 0; 0: 1-63, 1, 0;"},
        {"refinement over bands split finely",
         "0,1,2: 0-0, 0, 1; 0: 1-1, 0, 1; 0: 2-2, 0, 1; 0: 3-9, 0, 1; 0: 10-63, 0, 1; "
         "1: 1-63, 0, 0; 2: 1-63, 0, 0; 0: 1-63, 1, 0; 0,1,2: 0-0, 1, 0;"},
    };
    // One scan for every coefficient of the first component.
    QString single = "0,1,2: 0-0, 0, 0; 1: 1-63, 0, 0; 2: 1-63, 0, 0;";
    // Adds scans 1..63 for component 0, one coefficient each, after the DC scan and the two whole
    // chroma bands: 66 scans in all.
    for (int k = 1; k < 64; ++k)
        single += QString(" 0: %1-%1, 0, 0;").arg(k);
    layouts.emplace_back("one coefficient per scan", single);
    // A gray file has only component 0, so each script is cut down to the scans it can use.
    if (gray) {
        // Only component 0 exists.
        for (auto& [name, script] : layouts) {
            QString kept;
            for (const QString& scan : script.split(';', Qt::SkipEmptyParts)) {
                QString line = scan.trimmed();
                // "0,1,2: 0-0, 0, 0" becomes "0: 0-0, 0, 0", keeping the DC scan for the single
                // component.
                if (line.startsWith("0,1,2:"))
                    line = "0:" + line.mid(6);
                // Scans that name only component 1 or 2 are dropped.
                if (line.startsWith("0:"))
                    kept += line + "; ";
            }
            script = kept;
        }
    }
    return layouts;
}

// The thumbnail path's decode, or null when it raises.
std::unique_ptr<TPixelGraphic> decodeForThumbnail(const QByteArray& jpeg, int denom) {
    // The thumbnail settings: warning mode 0, so damage does not raise, and the fast DCT.
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    auto graphic = std::make_unique<TPixelGraphic>();
    graphic->SetWarningMode(0);
    try {
        decodeJpegScaled(buffer, denom, true, *graphic);
    } catch (const EPixelGraphic&) {
        // Any library error counts as a failed decode, to be compared with djpeg also giving up.
        return nullptr;
    }
    return graphic;
}

// djpeg decodes every scan; nullopt when it gives up.
std::optional<Pnm> djpegEveryScan(const QByteArray& jpeg, int denom) {
    try {
        // The same scale and fast DCT as decodeForThumbnail; djpeg reads every scan.
        return djpeg(jpeg, {"-scale", "1/" + QString::number(denom), "-dct", "fast"});
    } catch (const std::runtime_error&) {
        // runTool throws when djpeg exits with a code other than 0 or 2.
        return std::nullopt;
    }
}

void expectSameAsEveryScan(const QByteArray& jpeg, int denom) {
    const auto ours = decodeForThumbnail(jpeg, denom);
    const auto expected = djpegEveryScan(jpeg, denom);
    // Both decodes must fail together or succeed together; only then are pixels compared.
    ASSERT_EQ(ours != nullptr, expected.has_value()) << "one decode failed, the other did not";
    if (ours) {
        EXPECT_EQ(differingSamples(*ours, *expected), 0);
    }
}

// Scans that cannot change the pixels at the scale are not decoded, and the pixels are those
// of a decode of every scan, whatever the layout, sampling, restart interval or coding.
TEST(JpegProgressiveScaled, EqualsADecodeOfEveryScanForEveryLayout) {
    // 203 x 131 gives partial blocks and partial MCUs at the right and bottom edges.
    const QByteArray ppm = makePpm(203, 131);
    struct Source {
        const char* name;
        QStringList cjpegArgs;
        bool gray;
    };
    const Source sources[] = {{"4:2:0", {"-quality", "90"}, false},
                              {"4:4:4", {"-sample", "1x1"}, false},
                              {"4:2:2", {"-sample", "2x1"}, false},
                              {"gray", {"-grayscale"}, true}};
    // Huffman coding, Huffman with a restart marker every two blocks, and arithmetic coding.
    const QStringList codings[] = {{}, {"-restart", "2B"}, {"-arithmetic"}};
    for (const Source& source : sources) {
        // jpegtran rewrites this baseline file into each scan layout and coding.
        const QByteArray baseline = cjpeg(ppm, source.cjpegArgs);
        // cjpeg's own progressive script is tested alongside the hand-written layouts.
        std::vector<std::pair<std::string, QByteArray>> files = {
            {"cjpeg -progressive", cjpeg(ppm, QStringList(source.cjpegArgs) << "-progressive")}};
        for (const auto& [name, script] : scanLayouts(source.gray))
            for (const QStringList& coding : codings)
                files.emplace_back(name + " " + coding.join(' ').toStdString(),
                                   withScans(baseline, script, coding));
        for (const auto& [name, jpeg] : files)
            for (const int denom : {1, 2, 4, 8}) {
                SCOPED_TRACE(std::string(source.name) + ", " + name + ", 1/" +
                             std::to_string(denom));
                expectSameAsEveryScan(jpeg, denom);
            }
    }
}

// Damage in a scan that is passed over, or in one that is decoded, shows as it does when every
// scan is decoded: truncated files, bytes changed, and stray or wrong restart markers.
TEST(JpegProgressiveScaled, DamagedFilesEqualADecodeOfEveryScan) {
    const QByteArray ppm = makePpm(203, 131);
    const QByteArray files[] = {
        cjpeg(ppm, {"-progressive"}),
        cjpeg(ppm, {"-progressive", "-sample", "1x1", "-restart", "1"}),
        withScans(cjpeg(ppm, {"-grayscale"}),
                  "0: 0-0, 0, 1; 0: 1-63, 0, 1; 0: 0-0, 1, 0; 0: 1-63, 1, 0;"),
    };
    for (const QByteArray& jpeg : files) {
        std::vector<std::pair<std::string, QByteArray>> damaged;
        // Cuts at 10, 25, 40, 55, 70 and 85 percent of the file.
        for (int percent = 10; percent < 100; percent += 15)
            damaged.emplace_back("cut at " + std::to_string(percent) + "%",
                                 jpeg.left(jpeg.size() * percent / 100));
        // At 20, 40, 60 and 80 percent: changed bytes, an inserted restart marker and an inserted
        // pair of 0xFF bytes.
        for (int percent = 20; percent < 100; percent += 20) {
            const qsizetype at = jpeg.size() * percent / 100;
            QByteArray flipped = jpeg;
            // Six bytes are XORed with 0x5A, stopping two bytes short of the end so the
            // end-of-image marker stays intact.
            for (qsizetype i = at; i < at + 6 && i < flipped.size() - 2; ++i)
                flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
            damaged.emplace_back("bytes changed at " + std::to_string(percent) + "%", flipped);
            // 0xFF 0xD3 is a restart marker placed where the decoder does not expect one.
            damaged.emplace_back("restart marker inserted at " + std::to_string(percent) + "%",
                                 QByteArray(jpeg).insert(at, "\xFF\xD3", 2));
            damaged.emplace_back("0xFF inserted at " + std::to_string(percent) + "%",
                                 QByteArray(jpeg).insert(at, "\xFF\xFF", 2));
        }
        // The second scan's header, where its band is given, changed.
        const QByteArray sos("\xFF\xDA", 2);
        // The search for the second start-of-scan marker begins two bytes past the first.
        const qsizetype secondScan = jpeg.indexOf(sos, jpeg.indexOf(sos) + 2);
        QByteArray badBand = jpeg;
        // In a one-component scan header, byte 8 after the marker is the band's last coefficient;
        // 0x40 is 64, one past the highest index 63.
        badBand[secondScan + 8] = static_cast<char>(0x40);
        damaged.emplace_back("bad band in a scan header", badBand);
        for (const auto& [name, file] : damaged)
            for (const int denom : {2, 4, 8}) {
                SCOPED_TRACE(name + ", 1/" + std::to_string(denom));
                expectSameAsEveryScan(file, denom);
            }
    }
}

// The image at the scale, and for a progressive file the coefficients of the whole picture:
// 203 x 131 in 4:2:0 has 26 x 18 luma and twice 13 x 9 chroma blocks of 128 bytes, and at
// 1/8, where luma is decoded from its DC alone, a luma block keeps 2 bytes.
TEST(JpegDecodeMemory, CountsTheImageAndAProgressiveFilesCoefficients) {
    const QByteArray ppm = makePpm(203, 131);
    struct Case {
        const char* name;
        QStringList cjpegArgs;
        int denom;
        std::uint64_t bytes;
    };
    // Rows are padded to a multiple of 4 bytes: at 1/8, 203 is ceil-divided to 26 pixels, 78
    // bytes, padded to 80, times ceil(131 / 8) = 17 rows. At 1/4: 51 pixels give 156 bytes over 33
    // rows. Gray at 1/2: 102 bytes padded to 104 over 66 rows, and gray needs no 16-row MCU, so it
    // has 26 x 17 blocks instead of 26 x 18.
    const Case cases[] = {
        {"baseline 1/8", {}, 8, 80 * 17},
        {"baseline 1/1", {}, 1, 612 * 131},
        {"progressive 1/8", {"-progressive"}, 8, 80 * 17 + 26 * 18 * 2 + 2 * 13 * 9 * 128},
        {"progressive 1/4", {"-progressive"}, 4, 156 * 33 + (26 * 18 + 2 * 13 * 9) * 128},
        {"progressive gray 1/2", {"-progressive", "-grayscale"}, 2, 104 * 66 + 26 * 17 * 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer buffer;
        buffer.setData(cjpeg(ppm, c.cjpegArgs));
        buffer.open(QIODevice::ReadOnly);
        int calls = 0;
        // The chooser gets the full size and returns the case's denominator; the estimate comes
        // back in bytes.
        EXPECT_EQ(jpegDecodeMemory(buffer,
                                   [&](int width, int height) {
                                       ++calls;
                                       EXPECT_EQ(width, 203);
                                       EXPECT_EQ(height, 131);
                                       return c.denom;
                                   }),
                  c.bytes);
        // The size question is asked once per estimate.
        EXPECT_EQ(calls, 1);
    }
}

// A progressive file whose first AC coefficients are never finished is decoded a second time
// with whole blocks of every component; the estimate counts those, and only for such a file.
TEST(JpegDecodeMemory, CountsWholeBlocksForAFileThatIsDecodedAgain) {
    const QByteArray jpeg = cjpeg(makePpm(203, 131), {"-progressive"});
    const QByteArray sos("\xFF\xDA", 2);
    // Cutting 40 bytes into the second scan keeps the DC scan whole but leaves the first AC scan
    // unfinished.
    const qsizetype secondScan = jpeg.indexOf(sos, jpeg.indexOf(sos) + 2);
    ASSERT_GT(secondScan, 0);
    // Whole, luma keeps 2 bytes per block at 1/8; cut, every luma and chroma block counts its full
    // 128 bytes.
    const struct {
        const char* name;
        QByteArray file;
        std::uint64_t bytes;
    } cases[] = {
        {"whole", jpeg, 80 * 17 + 26 * 18 * 2 + 2 * 13 * 9 * 128},
        {"cut in its first AC scan", jpeg.left(secondScan + 40),
         80 * 17 + (26 * 18 + 2 * 13 * 9) * 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer buffer;
        buffer.setData(c.file);
        buffer.open(QIODevice::ReadOnly);
        // Always 1/8, where a complete file needs only the luma DC.
        EXPECT_EQ(jpegDecodeMemory(buffer, [](int, int) { return 8; }), c.bytes);
    }
}

// A small file whose header claims 60000 x 60000: refused at every scale as the full-size
// decode is, before the library buffers anything for the picture.
TEST(JpegDecode, HugeClaimedSizeIsRefusedAtEveryScale) {
    for (const char* mode : {"baseline", "progressive"}) {
        // Prefixing "-" makes "-baseline" or "-progressive", both of which are cjpeg options.
        QByteArray jpeg = cjpeg(sourcePpm(), QStringList() << "-" + QString(mode));
        // The baseline or the progressive frame marker, whichever is present; the one not found
        // gives -1, so the maximum is the one found.
        const qsizetype sof = std::max(jpeg.indexOf(QByteArray("\xFF\xC0", 2)),
                                       jpeg.indexOf(QByteArray("\xFF\xC2", 2)));
        ASSERT_GT(sof, 0);
        // After the frame marker come the length (2 bytes) and the precision (1), so the height
        // starts 5 bytes in and the width 7; both are big-endian.
        for (qsizetype at : {sof + 5, sof + 7}) {
            jpeg[at] = char(60000 >> 8);
            jpeg[at + 1] = char(60000 & 0xFF);
        }
        for (int denom : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::string(mode) + ", 1/" + std::to_string(denom));
            QBuffer buffer;
            buffer.setData(jpeg);
            buffer.open(QIODevice::ReadOnly);
            TPixelGraphic graphic;
            // Given a size first so the check below shows the failed decode empties it.
            graphic.SetSize(5, 5, bc24);
            graphic.SetWarningMode(0);
            std::string text = "(no exception)";
            try {
                decodeJpegScaled(buffer, denom, true, graphic);
            } catch (const EPixelGraphic& e) {
                text = e.what();
            }
            // 60000 x 60000 is 3.6 billion pixels, far above the 268435456-pixel limit, at every
            // denominator alike.
            EXPECT_EQ(text, "Image too large: 60000 x 60000 pixels is above the limit of "
                            "268435456 pixels");
            // Left empty, as the image's own size check leaves it.
            EXPECT_TRUE(graphic.GetEmpty());
            EXPECT_EQ(graphic.GetWidth(), 0);
        }
    }
}

TEST(JpegDecode, FastDecodeFlagWinsOverTheReadDctSetting) {
    const QByteArray jpeg = cjpeg(sourcePpm(), {"-quality", "95"});
    const Pnm fast = djpeg(jpeg, {"-dct", "fast"});
    const Pnm accurate = djpeg(jpeg, {"-dct", "float"});
    // Without a visible difference between the two methods, the test could not tell which one was
    // used.
    ASSERT_NE(fast.pixels, accurate.pixels) << "the fixture cannot tell the methods apart";

    PGResetOptions();
    // The global read setting asks for the float DCT; with the fast flag off, the reader uses it.
    PGJPGReadDCTMethod = jdctFloat;
    TJPGFileFormatReader reader;
    for (bool fastFlag : {false, true}) {
        QBuffer buffer;
        buffer.setData(jpeg);
        buffer.open(QIODevice::ReadOnly);
        TPixelGraphic graphic;
        // With the flag on, the fast DCT must be used in spite of the global setting.
        graphic.SetFastDecode(fastFlag);
        reader.ReadFromStream(buffer, graphic, 0);
        EXPECT_EQ(differingSamples(graphic, fastFlag ? fast : accurate), 0) << fastFlag;
    }
    // Puts the globals back so later tests start from the defaults.
    PGResetOptions();
}

// A four-colour JPEG made by Pillow; with ycck its Adobe marker declares YCCK instead of CMYK.
QByteArray fourColourJpeg(bool ycck) {
    // Pillow writes a four-component CMYK JPEG of 9 x 7 pixels; runTool throws if Python or Pillow
    // is missing.
    QByteArray jpeg = runTool(
        "/usr/bin/python3",
        {"-c", "import sys, io\nfrom PIL import Image\nb = io.BytesIO()\n"
               "Image.new('CMYK', (9, 7), (10, 20, 30, 40)).save(b, 'JPEG')\n"
               "sys.stdout.buffer.write(b.getvalue())"},
        {});
    // Finds the Adobe marker by its identifier string.
    const qsizetype adobe = jpeg.indexOf("Adobe");
    if (adobe < 0)
        throw std::runtime_error("no Adobe marker in the CMYK JPEG");
    // The five identifier bytes are followed by a two-byte version and two two-byte flag words, so
    // the transform byte is 11 past the start of "Adobe"; the value 2 declares YCCK.
    if (ycck)
        jpeg[adobe + 11] = 2; // the colour transform
    return jpeg;
}

TEST(JpegDecode, FourColourFilesAreRefusedNamingTheirColourSpace) {
    struct Case {
        bool ycck;
        std::string message;
        std::string format;
    };
    const Case cases[] = {
        {false, "CMYK JPEG not supported", "Adobe, CMYK"},
        {true, "YCCK JPEG not supported", "Adobe, YCbCrK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QByteArray jpeg = fourColourJpeg(c.ycck);
        TPixelGraphic graphic;
        // The full-size read refuses the file, naming its colour space in the message.
        EXPECT_EQ(failureText([&] { decode(jpeg, graphic); }), "JPG: " + c.message);
        // The thumbnail path names it too.
        QBuffer scaled;
        scaled.setData(jpeg);
        scaled.open(QIODevice::ReadOnly);
        // The scaled decode gives the same message.
        EXPECT_EQ(failureText([&] { decodeJpegScaled(scaled, 2, true, graphic); }),
                  "JPG: " + c.message);

        QBuffer buffer;
        buffer.setData(jpeg);
        buffer.open(QIODevice::ReadOnly);
        TGraphicInfo info;
        // The header query does not refuse the file: it describes it and puts the refusal text
        // into extraText.
        readJpegInfo(buffer, 0, info);
        EXPECT_EQ(info.formatText, c.format);
        EXPECT_EQ(info.extraText, "(" + c.message + ")");
        // 32 bits give 2^32, about 4294.97 million colours, shown as "4294.9M".
        EXPECT_EQ(info.colorsText, "4294.9M");
        EXPECT_EQ(info.bitCount, 32);
    }
}

TEST(JpegDecode, BrokenDataFailsWithTheLibraryText) {
    struct Case {
        const char* name;
        QByteArray data;
        std::string expected; // empty: any "JPG: " text
    };
    const QByteArray good = cjpeg(sourcePpm(), {});
    // A copy of a good file with one byte of its first quantisation table header changed.
    QByteArray badTables = good;
    // The first quantisation table claims a precision the baseline decoder has no tables for.
    badTables[badTables.indexOf(QByteArray("\xFF\xDB", 2)) + 4] = 0x35;
    // Only the empty stream has a fixed message; the other cases only need a "JPG: " error.
    const Case cases[] = {
        {"empty stream", {}, "JPG: Empty input file"},
        {"signature then noise", QByteArray("\xFF\xD8", 2) + QByteArray(300, '\x11'), ""},
        {"header only", good.left(20), ""},
        {"bad table", badTables, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic graphic;
        // Warnings are ignored, so the failures below are real errors rather than raised warnings.
        graphic.SetWarningMode(0);
        const std::string text = failureText([&] { decode(c.data, graphic); });
        // rfind from position 0 returning 0 means the text starts with "JPG: ".
        if (c.expected.empty())
            EXPECT_EQ(text.rfind("JPG: ", 0), 0u) << text;
        else
            EXPECT_EQ(text, c.expected);
    }
}

// The library's "Premature end of JPEG file", reported as the warning mode says.
TEST(JpegDecode, TruncatedFileInEachWarningMode) {
    const QByteArray jpeg = cjpeg(sourcePpm(), {});
    // Cut to two thirds, so the library hits the end of the data partway through the picture.
    const QByteArray truncated = jpeg.left(jpeg.size() * 2 / 3);
    // After the inserted end marker the decoder finishes exactly as djpeg does.
    const Pnm expected = djpeg(truncated, {});

    struct Case {
        TPGWarningMode mode;
        bool question;
        platform::Answer answer;
        std::string failure; // empty: completes
    };
    // Mode 0 completes silently, 1 shows a warning message, 2 asks and aborts when the answer is
    // Cancel, 3 raises the warning as an error.
    const Case cases[] = {
        {0, false, platform::Answer::Ok, ""},
        {1, false, platform::Answer::Ok, ""},
        {2, true, platform::Answer::Ok, ""},
        {2, true, platform::Answer::Cancel, "JPG: Operation aborted on user request"},
        {3, false, platform::Answer::Ok, "JPG: Premature end of JPEG file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) +
                     (c.answer == platform::Answer::Cancel ? " cancelled" : ""));
        // Scripted prompts expect exactly the messages and questions queued on them; done()
        // confirms each one was used.
        platform::ScriptedPrompts prompts;
        if (c.mode == 1)
            prompts.expectMessage(platform::MsgKind::Warning, "Premature end of JPEG file");
        if (c.question)
            prompts.expectQuestion("Premature end of JPEG file", c.answer);
        // Installed only for this decode and removed straight after it, so no other test sees
        // these prompts.
        SetPGPrompts(&prompts);
        TPixelGraphic graphic;
        graphic.SetWarningMode(c.mode);
        const std::string text = failureText([&] { decode(truncated, graphic); });
        SetPGPrompts(nullptr);
        EXPECT_TRUE(prompts.done());
        if (c.failure.empty()) {
            EXPECT_EQ(text, "(no EPGJPGFileFormatReaderWriter)");
            EXPECT_EQ(differingSamples(graphic, expected), 0);
            // Even when the decode completes, the warning stays with the image as its damage text.
            EXPECT_EQ(graphic.GetDamage(), "JPG: Premature end of JPEG file");
        } else {
            EXPECT_EQ(text, c.failure);
        }
    }
}

// Lost picture data stays with the image when warnings are ignored, whichever way it was
// read; a warning about harmless stray bytes does not count, and the next read starts afresh.
TEST(JpegDecode, DamageIsCarriedWithTheImage) {
    PGraphicInit();
    const QByteArray jpeg = cjpeg(makePpm(320, 240), {"-progressive"});
    ASSERT_GT(jpeg.size(), 4096);
    // The first start-of-scan marker, where three stray bytes are inserted.
    const qsizetype scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    // Stray bytes before a marker: the library's first warning, which hides the later ones.
    const QByteArray stray = QByteArray(jpeg).insert(scan, "\x01\x02\x03", 3);
    // The damage text expected whenever the data ends early.
    const std::string eof = "JPG: Premature end of JPEG file";
    // djpeg shows the first warning only.
    const std::string extraneous = "Corrupt JPEG data: 3 extraneous bytes before marker 0xda\n";
    const struct {
        const char* name;
        QByteArray data;
        std::string damage;
        std::string djpegSays;
    } cases[] = {
        {"whole", jpeg, "", ""},
        {"first 2 KB", jpeg.left(2048), eof, "Premature end of JPEG file\n"},
        {"stray bytes", stray, "", extraneous},
        {"stray bytes, then cut", stray.left(stray.size() / 2), eof, extraneous},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(djpegWarnings(c.data), c.djpegSays);
        TPixelGraphic read;
        read.SetWarningMode(0);
        // Damage left over from before must be replaced by the outcome of this read.
        read.SetDamage("from before");
        decode(c.data, read);
        EXPECT_EQ(read.GetDamage(), c.damage);

        QBuffer buffer;
        buffer.setData(c.data);
        buffer.open(QIODevice::ReadOnly);
        TPixelGraphic scaled;
        scaled.SetWarningMode(0);
        // The thumbnail path at 1/8 records the same damage.
        decodeJpegScaled(buffer, 8, true, scaled);
        EXPECT_EQ(scaled.GetDamage(), c.damage);

        // The same buffer is read again from the start.
        buffer.seek(0);
        TPixelGraphic loaded;
        loaded.SetWarningMode(0);
        loaded.SetDamage("from before");
        // Loading by format detection carries the damage too and clears the old value.
        loaded.LoadFromStream(buffer);
        EXPECT_EQ(loaded.GetDamage(), c.damage);
        TPixelGraphic copy;
        // Assign copies the damage text along with the pixels.
        copy.Assign(&loaded);
        EXPECT_EQ(copy.GetDamage(), c.damage);
    }
    // Another format read into a damaged image starts afresh too.
    TPixelGraphic small;
    // A 4 x 4 image written as PNG and read back into an image that still holds JPEG damage.
    small.SetSize(4, 4, bc24);
    QBuffer png;
    png.open(QIODevice::ReadWrite);
    small.SaveToStreamByExtension(png, "png");
    png.seek(0);
    TPixelGraphic reread;
    // Preset damage that a PNG read must clear.
    reread.SetDamage(eof);
    reread.LoadFromStream(png);
    EXPECT_EQ(reread.GetDamage(), "");
}

TEST(JpegDecode, ExceptionFromTheStreamReachesTheCaller) {
    class FailingDevice : public QIODevice {
    protected:
        // The stream throws a standard exception in the middle of the decode.
        qint64 readData(char*, qint64) override { throw std::runtime_error("disk gone"); }
        qint64 writeData(const char*, qint64) override { return -1; }
    } device;
    device.open(QIODevice::ReadOnly);
    TPixelGraphic graphic;
    JpegReadOptions options;
    // The inner catch checks the message and rethrows, so EXPECT_THROW sees the original exception
    // type.
    EXPECT_THROW(
        try { readJpeg(device, graphic, options, nullptr); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk gone");
            throw;
        },
        std::runtime_error);
}

TEST(JpegDecode, ProgressEventsAndAbortKeepRowsReadSoFar) {
    const QByteArray jpeg = cjpeg(sourcePpm(), {});
    const Pnm expected = djpeg(jpeg, {});
    TJPGFileFormatReader reader;

    for (bool abortAfterFirst : {false, true}) {
        SCOPED_TRACE(abortAfterFirst ? "abort after the first row" : "to the end");
        TPixelGraphic graphic;
        std::vector<std::string> events;
        // A sender other than the reader shows up as "begin?" or "end?" and fails the comparison
        // below.
        graphic.OnProgressBegin = [&](void* sender) {
            events.push_back(sender == &reader ? "begin" : "begin?");
        };
        graphic.OnProgressEnd = [&](void* sender) {
            events.push_back(sender == &reader ? "end" : "end?");
        };
        std::vector<int> positions;
        graphic.OnProgress = [&](void* sender, int position, bool& abort, int total) {
            EXPECT_EQ(sender, &reader);
            // The total is the image height of 37 rows; one event per row.
            EXPECT_EQ(total, 37);
            positions.push_back(position);
            // Setting abort after the first row stops the decode with no exception.
            abort = abortAfterFirst;
        };
        QBuffer buffer;
        buffer.setData(jpeg);
        buffer.open(QIODevice::ReadOnly);
        // An aborted read still returns normally, with one begin and one end event.
        reader.ReadFromStream(buffer, graphic, 0);
        EXPECT_EQ(events, (std::vector<std::string>{"begin", "end"}));
        ASSERT_EQ(graphic.GetHeight(), 37);
        // After an abort the image has its full height; only the rows decoded so far hold data.
        if (abortAfterFirst) {
            EXPECT_EQ(positions, std::vector<int>{1});
            // The top row is decoded, the rest untouched.
            const std::uint8_t* first = graphic.GetScanLine(0);
            // Compares the top row with djpeg, turning the PNM's red, green, blue order into the
            // stored blue, green, red.
            int differing = 0;
            for (int x = 0; x < 61; ++x)
                for (int c = 0; c < 3; ++c)
                    differing += first[3 * x + c] !=
                                 static_cast<std::uint8_t>(expected.pixels[3 * x + 2 - c]);
            EXPECT_EQ(differing, 0);
            // The last row was never decoded and still holds zeros.
            const std::uint8_t* last = graphic.GetScanLine(36);
            EXPECT_TRUE(std::all_of(last, last + 3 * 61, [](std::uint8_t b) { return b == 0; }));
        } else {
            // Without abort, positions run from 1 to 37, one per row.
            ASSERT_EQ(positions.size(), 37u);
            EXPECT_EQ(positions.front(), 1);
            EXPECT_EQ(positions.back(), 37);
            EXPECT_EQ(differingSamples(graphic, expected), 0);
        }
    }
}

TEST(JpegDecode, EndEventFiresWhenTheDecodeFails) {
    const QByteArray jpeg = cjpeg(sourcePpm(), {});
    TPixelGraphic graphic;
    // Mode 3 makes the premature end an error, so the decode fails.
    graphic.SetWarningMode(3);
    int begins = 0;
    int ends = 0;
    graphic.OnProgressBegin = [&](void*) { ++begins; };
    graphic.OnProgressEnd = [&](void*) { ++ends; };
    EXPECT_EQ(failureText([&] { decode(jpeg.left(jpeg.size() / 2), graphic); }),
              "JPG: Premature end of JPEG file");
    // Begin and end each fire once, even though the decode threw.
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
}

// A file of endless scans is refused rather than decoded for ever.
TEST(JpegDecode, FileWithThousandsOfScansIsRefused) {
    // Bytes are cut from this file's end and appended, so it must end in the two-byte end-of-image
    // marker.
    const QByteArray progressive = cjpeg(sourcePpm(), {"-progressive"});
    // The last scan repeated: a bogus progression is only a warning, so only the scan count
    // stops the decoder.
    const qsizetype lastScan = progressive.lastIndexOf(QByteArray("\xFF\xDA", 2));
    // The last scan, from its marker up to but not including the end-of-image marker.
    const QByteArray scan = progressive.mid(lastScan, progressive.size() - 2 - lastScan);
    QByteArray manyScans = progressive.left(progressive.size() - 2);
    // 1100 more scans after the file's own; a repeated scan only yields a bogus-progression
    // warning, which mode 0 ignores.
    for (int i = 0; i < 1100; ++i)
        manyScans += scan;
    manyScans += QByteArray("\xFF\xD9", 2);

    TPixelGraphic graphic;
    graphic.SetWarningMode(0);
    // Refused with the subformat message instead of decoding every scan.
    EXPECT_EQ(failureText([&] { decode(manyScans, graphic); }), "JPG: Not supported subformat");
    // The same file with a few repeats still decodes.
    TPixelGraphic few;
    few.SetWarningMode(0);
    // Two extra repeats stay within the accepted scan count and decode at full width.
    decode(progressive.left(progressive.size() - 2) + scan + scan + QByteArray("\xFF\xD9", 2),
           few);
    EXPECT_EQ(few.GetWidth(), 61);
}

// --- Header information ---

TEST(JpegInfo, DescribesFormatColoursAndSize) {
    struct Case {
        const char* name;
        QByteArray jpeg;
        std::string format;
        std::string colors;
        int bits;
    };
    // The format text names the marker type, the colour space and progressive coding; gray gives
    // 256 colours at 8 bits, colour 16.7M at 24.
    const Case cases[] = {
        {"baseline", cjpeg(sourcePpm(), {}), "JFIF, YCbCr", "16.7M", 24},
        {"progressive", cjpeg(sourcePpm(), {"-progressive"}), "JFIF, YCbCr, Progressive",
         "16.7M", 24},
        {"gray", cjpeg(sourcePpm(), {"-grayscale"}), "JFIF, GrayScale", "256", 8},
        {"rgb with Adobe marker", cjpeg(sourcePpm(), {"-rgb"}), "Adobe, RGB", "16.7M", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer buffer;
        buffer.setData(c.jpeg);
        buffer.open(QIODevice::ReadOnly);
        TGraphicInfo info;
        info.description = "kept";
        // A fresh reader is enough: GetInfo reads only the header.
        TJPGFileFormatReader().GetInfo(buffer, 0, info);
        EXPECT_EQ(info.formatText, c.format);
        EXPECT_EQ(info.extraText, "");
        EXPECT_EQ(info.colorsText, c.colors);
        EXPECT_EQ(info.bitCount, c.bits);
        EXPECT_EQ(info.width, 61);
        EXPECT_EQ(info.height, 37);
        EXPECT_EQ(info.imageCount, 1);
    }
}

TEST(JpegInfo, IndexOtherThanZeroRaisesAndWarningsDoNot) {
    const QByteArray jpeg = cjpeg(sourcePpm(), {});
    TJPGFileFormatReader reader;
    TGraphicInfo info;
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    // An index other than 0 is refused by the header query.
    EXPECT_EQ(failureText([&] { reader.GetInfo(buffer, 1, info); }),
              "JPG: Invalid value for Index");
    TPixelGraphic graphic;
    // Reading refuses it too, with a different message.
    EXPECT_EQ(failureText([&] { reader.ReadFromStream(buffer, graphic, 1); }),
              "JPG: Index invalid");

    // Extra bytes before a marker are only a warning: the file loads after it, and the query
    // describes it.
    QByteArray noisy = jpeg;
    // Three zero bytes before the first quantisation table marker make the library warn about
    // extraneous data.
    noisy.insert(noisy.indexOf(QByteArray("\xFF\xDB", 2)), QByteArray(3, '\0'));
    QBuffer noisyBuffer;
    noisyBuffer.setData(noisy);
    noisyBuffer.open(QIODevice::ReadOnly);
    // The header query does not raise the warning and still fills in the description.
    EXPECT_EQ(failureText([&] { reader.GetInfo(noisyBuffer, 0, info); }),
              "(no EPGJPGFileFormatReaderWriter)");
    EXPECT_EQ(info.formatText, "JFIF, YCbCr");
    EXPECT_EQ(info.width, 61);
    // Mode 3 turns the same warning into an error when the file is read.
    graphic.SetWarningMode(3);
    // The header query has already read from the buffer, so it is rewound first.
    noisyBuffer.seek(0);
    EXPECT_EQ(failureText([&] { reader.ReadFromStream(noisyBuffer, graphic, 0); }),
              "JPG: Corrupt JPEG data: 3 extraneous bytes before marker 0xdb");
}

// --- Encoding ---

TEST(JpegEncode, OutputEqualsCjpegByteForByte) {
    struct Case {
        const char* name;
        JpegWriteOptions options;
        QStringList cjpegArgs;
        bool gray;
    };
    // Each option set paired with the cjpeg arguments that should produce identical bytes; cjpeg's
    // own default is the integer DCT, as in the "gray progressive" case.
    const Case cases[] = {
        {"default settings", {80, false, jdctFloat}, {"-quality", "80", "-dct", "float"}, false},
        {"progressive", {95, true, jdctFloat}, {"-quality", "95", "-progressive", "-dct", "float"},
         false},
        {"accurate integer DCT", {50, false, jdctIslow}, {"-quality", "50", "-dct", "int"}, false},
        {"fast integer DCT", {30, false, jdctIfast}, {"-quality", "30", "-dct", "fast"}, false},
        {"quality 100", {100, false, jdctFloat}, {"-quality", "100", "-dct", "float"}, false},
        {"gray", {75, false, jdctFloat}, {"-quality", "75", "-dct", "float"}, true},
        {"gray progressive", {60, true, jdctIslow}, {"-quality", "60", "-progressive"}, true},
    };
    const QByteArray pgm = makePgm(45, 23);
    // Each case's image is loaded the way the library holds it, then encoded and compared byte for
    // byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray& source = c.gray ? pgm : sourcePpm();
        TPixelGraphic graphic;
        loadPnm(parsePnm(source), graphic);
        const QByteArray ours = encode(graphic, c.options);
        EXPECT_EQ(ours, cjpeg(source, c.cjpegArgs));
        // And it decodes back as djpeg decodes it.
        TPixelGraphic back;
        // The encoded file is decoded again and must equal djpeg's decode of the same bytes.
        decode(ours, back);
        EXPECT_EQ(differingSamples(back, djpeg(ours, {})), 0);
    }
}

TEST(JpegEncode, WriterObjectUsesTheGlobalsAndPerCallOptionsLeaveThemAlone) {
    TPixelGraphic graphic;
    loadPnm(parsePnm(sourcePpm()), graphic);
    PGResetOptions();
    // The globals that the writer object uses: quality 70, progressive, integer DCT.
    PGJPGQuality = 70;
    PGJPGProgressive = 1;
    PGJPGWriteDCTMethod = jdctIslow;

    // A thumbnail-style save with its own settings.
    EXPECT_EQ(encode(graphic, {40, false, jdctFloat}),
              cjpeg(sourcePpm(), {"-quality", "40", "-dct", "float"}));
    // A call with its own options leaves the globals unchanged.
    EXPECT_EQ(PGJPGQuality, 70);
    EXPECT_EQ(PGJPGProgressive, 1);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The writer object picks up the globals; cjpeg with quality 70 and -progressive uses the
    // integer DCT by default.
    TJPGFileFormatWriter().WriteToStream(buffer, graphic);
    EXPECT_EQ(buffer.data(), cjpeg(sourcePpm(), {"-quality", "70", "-progressive"}));
    // Restores the defaults for later tests.
    PGResetOptions();
}

TEST(JpegEncode, GrayRampPaletteIsWrittenAsGrayWithoutItsIdent) {
    const QByteArray pgm = makePgm(45, 23);
    TPixelGraphic graphic;
    loadPnm(parsePnm(pgm), graphic);
    // The same palette set entry by entry leaves the ident unknown.
    graphic.SetPaletteIdent(pUnknown);
    // Filling 256 gray entries one by one gives the same colours as the gray ident, but without
    // the ident.
    graphic.SetPaletteCount(256);
    for (int i = 0; i < 256; ++i)
        graphic.SetPaletteColor(i, rgb(i, i, i));
    // Makes sure the ident really differs, so the gray encode below is decided by the colours.
    ASSERT_NE(graphic.GetPaletteIdent(), pGray256);
    // Default options are quality 80, baseline, float DCT; the palette image is still written as a
    // one-component gray file.
    EXPECT_EQ(encode(graphic, {}), cjpeg(pgm, {"-quality", "80", "-dct", "float"}));
}

TEST(JpegEncode, RefusesDepthsItCannotStore) {
    struct Case {
        const char* name;
        TPGBitCount bits;
        TPaletteIdent ident;
    };
    const Case cases[] = {
        {"1-bit", bc1, pBlackWhite},
        {"4-bit gray", bc4, pGray16},
        {"8-bit colour palette", bc8, pSpecial216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic graphic;
        // The palette ident is set before SetSize, as in loadPnm.
        graphic.SetPaletteIdent(c.ident);
        graphic.SetSize(8, 8, c.bits);
        // Each of these depths is refused before anything is encoded.
        EXPECT_EQ(failureText([&] { encode(graphic, {}); }), "JPG: Invalid value for BitCount");
    }
}

TEST(JpegEncode, ShortWriteIsTheLibrarysDiskFullError) {
    class TightDevice : public QIODevice {
    public:
        // The device takes 5000 bytes, then reports 0 bytes written for every further write.
        qint64 room = 5000;

    protected:
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char*, qint64 size) override {
            const qint64 n = std::min(size, room);
            room -= n;
            return n;
        }
    } device;
    device.open(QIODevice::WriteOnly);
    TPixelGraphic graphic;
    // 200 x 200 at quality 100 is far more than 5000 bytes, so the writer runs out of room.
    loadPnm(parsePnm(makePpm(200, 200)), graphic);
    int ends = 0;
    graphic.OnProgressEnd = [&](void*) { ++ends; };
    // A short write becomes the library's disk-full message.
    EXPECT_EQ(failureText([&] { writeJpeg(device, graphic, {100, false, jdctFloat}, nullptr); }),
              "JPG: Output file write error --- out of disk space?");
    // The end event fires even though writing failed.
    EXPECT_EQ(ends, 1);
}

TEST(JpegEncode, WriterFinishesTheFileWhateverTheProgressHandlerSays) {
    TPixelGraphic graphic;
    loadPnm(parsePnm(sourcePpm()), graphic);
    std::vector<int> positions;
    // Asks for an abort at every row, which the writer ignores.
    graphic.OnProgress = [&](void*, int position, bool& abort, int total) {
        EXPECT_EQ(total, 37);
        positions.push_back(position);
        abort = true;
    };
    // The file is complete and identical to cjpeg's output in spite of the abort requests.
    EXPECT_EQ(encode(graphic, {}), cjpeg(sourcePpm(), {"-quality", "80", "-dct", "float"}));
    // One event per row, 37 in all, ending at 37.
    ASSERT_EQ(positions.size(), 37u);
    EXPECT_EQ(positions.back(), 37);
}

// --- Library version and registration ---

TEST(JpegLibrary, LinkedVersionMatchesTheHeadersAndAMismatchStopsReadAndWrite) {
    // The version the linked library reports equals the one the headers were compiled against.
    EXPECT_EQ(JpegLinkedVersion(), jpegCompiledVersion());

    const QByteArray jpeg = cjpeg(sourcePpm(), {});
    // JpegLinkedVersion can be replaced at run time; the real function is kept so it can be put
    // back.
    const auto real = JpegLinkedVersion;
    // Returns 61, which the test expects not to match the compiled version.
    JpegLinkedVersion = [] { return 61; };
    TPixelGraphic graphic;
    const std::string readText = failureText([&] { decode(jpeg, graphic); });
    graphic.SetSize(4, 4, bc24);
    const std::string writeText = failureText([&] { encode(graphic, {}); });
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    TGraphicInfo info;
    readJpegInfo(buffer, 0, info); // the query does not look at the version
    // Put back before the checks, so later tests see the real version.
    JpegLinkedVersion = real;

    EXPECT_EQ(readText, "JPG: Invalid library version");
    EXPECT_EQ(writeText, "JPG: Invalid library version");
    EXPECT_EQ(info.width, 61);
}

TEST(JpegLibrary, RegisteredReadersAndWritersWithTheirAliases) {
    PGraphicInit();
    const QByteArray jpeg = cjpeg(sourcePpm(), {});
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    // An empty extension makes the lookup go by the file's signature.
    TFileFormatReader* found = FindFileFormatReader(buffer, "");
    ASSERT_NE(found, nullptr);
    EXPECT_NE(dynamic_cast<TJPGFileFormatReader*>(found), nullptr);
    EXPECT_EQ(found->description, "JPEG (JFIF compliant)");

    // Each alias has a reader with a signature and a writer; only "jpg" shows in the writers'
    // filter.
    for (const char* ext : {"jpg", "jpeg", "jif"}) {
        SCOPED_TRACE(ext);
        const auto& readers = FileFormatReaders();
        const auto reader = std::find_if(readers.begin(), readers.end(),
                                         [&](const auto& r) { return r->extension == ext; });
        ASSERT_NE(reader, readers.end());
        EXPECT_TRUE((*reader)->HasSignature);
        EXPECT_EQ((*reader)->ShowInFilter, 1);
        TFileFormatWriter* writer = FindFileFormatWriter(ext);
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(writer->description, "JPEG (JFIF compliant)");
        // ShowInFilter is 1 for "jpg" alone; the other aliases are 0.
        EXPECT_EQ(writer->ShowInFilter, std::string(ext) == "jpg" ? 1 : 0);
        EXPECT_EQ(writer->CanWriteResolutions.bits(), 160);
        EXPECT_EQ(writer->MultiImage, 0);
    }
}

TEST(JpegLibrary, SignatureIsTheTwoStartBytesOnly) {
    TJPGFileFormatReader reader;
    TFormatHeader header{};
    EXPECT_FALSE(reader.IsFormat(header));
    // 0xFF 0xD8, the start-of-image marker, is the whole signature.
    header[0] = 0xFF;
    header[1] = 0xD8;
    EXPECT_TRUE(reader.IsFormat(header));
    // 0xFF followed by any other byte is not recognised.
    header[1] = 0xD9;
    EXPECT_FALSE(reader.IsFormat(header));
}

} // namespace
} // namespace imaging
