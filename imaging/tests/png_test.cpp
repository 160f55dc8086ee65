// PNG decoding and encoding, with fixtures made by netpbm's pnmtopng and the writer's files
// checked by pngcheck.

#include "imaging/png.h"

#include "imaging/messages.h"
#include "imaging/registry.h"
#include "platform/scriptedprompts.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace imaging {
namespace {

// --- Debian tools as oracles ---

struct ToolResult {
    // The process's exit code; it is read only after a normal exit, because a crash throws before
    // the result is built.
    int exitCode;
    QByteArray out;
    QByteArray err;
};

// Looks the program up on PATH (an absolute path is taken as it is if executable) and throws if it
// is missing, will not start or crashes. Otherwise it returns the exit code with the whole of
// stdout and stderr.
ToolResult runTool(const QString& program, const QStringList& args, const QByteArray& input) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        throw std::runtime_error(program.toStdString() + " not found: install netpbm and pngcheck");
    QProcess process;
    process.start(path, args);
    if (!process.waitForStarted())
        throw std::runtime_error("cannot start " + program.toStdString());
    // All of the input goes to the tool's stdin, and closing the write channel gives it end of
    // file; a tool that reads stdin would otherwise wait for more.
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    if (process.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error(program.toStdString() + " crashed");
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// A PNG made by pnmtopng from the PNM, with the alpha mask (a PGM) when given.
QByteArray pnmtopng(const QByteArray& pnm, QStringList args, const QByteArray& alphaPgm = {}) {
    // The directory and the mask in it are removed when this function returns, which is after
    // pnmtopng has finished, since runTool waits for it.
    QTemporaryDir dir;
    if (!alphaPgm.isEmpty()) {
        QFile alpha(dir.filePath("alpha.pgm"));
        if (!alpha.open(QIODevice::WriteOnly) || alpha.write(alphaPgm) != alphaPgm.size())
            throw std::runtime_error("cannot write the alpha mask");
        alpha.close();
        // args is taken by value, so the mask option is added only to this call's copy.
        args << "-alpha=" + dir.filePath("alpha.pgm");
    }
    const ToolResult r = runTool("pnmtopng", args, pnm);
    // A nonzero exit throws with the tool's stderr, so a fixture that cannot be built stops the
    // test instead of feeding an empty PNG to the decoder.
    if (r.exitCode != 0)
        throw std::runtime_error("pnmtopng failed: " + r.err.toStdString());
    return r.out;
}

// A PNM of the given kind: "P5" gray or "P6" colour, samples from sample(x, y, channel).
QByteArray makePnm(const char* magic, int width, int height, int maxval,
                   const std::function<int(int, int, int)>& sample) {
    // Writes the header as magic, width and height, then maxval, one field per line, and appends
    // the binary samples row by row after it.
    QByteArray data = QByteArray(magic) + "\n" + QByteArray::number(width) + " " +
                      QByteArray::number(height) + "\n" + QByteArray::number(maxval) + "\n";
    // Only "P6" has three channels; any other magic is written as one gray channel.
    const int channels = magic[1] == '6' ? 3 : 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // Reducing modulo maxval + 1 keeps any non-negative sample in range. For example,
                // noise up to 65535 with maxval 3 becomes 0 to 3.
                const int v = sample(x, y, c) % (maxval + 1);
                // Above 255, each sample takes two bytes, high byte first; otherwise one byte.
                if (maxval > 255)
                    data.append(static_cast<char>(v >> 8));
                data.append(static_cast<char>(v & 0xFF));
            }
    return data;
}

// The 8-bit colour a PNM sample stands for, as the reader delivers it (16-bit: high byte).
int to8(int v, int maxval) {
    // A 16-bit value keeps its high byte, so 0x1234 gives 0x12. Smaller depths are scaled with
    // truncation, so with maxval 3 a 1 gives 85, and with maxval 15 a 7 gives 1785 / 15 = 119.
    return maxval > 255 ? v >> 8 : v * 255 / maxval;
}

// A deterministic hash of position and channel, so a test can recompute the exact sample of any
// pixel when it builds the expected colour.
int noiseAt(int x, int y, int c) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^
                      static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    // The result is masked to 16 bits, so it is 0 to 65535. Callers use it whole as a 16-bit
    // sample or take & 0xFF as an 8-bit one.
    return static_cast<int>((h ^ (h >> 15)) & 0xFFFF);
}

// Neither dimension is a multiple of 8, so rows of 1-, 2- and 4-bit samples end in a partly filled
// byte and the interlace passes do not divide the image evenly.
constexpr int width = 29;
constexpr int height = 19;

// Wraps the PNG bytes in a read-only QBuffer and calls readPng with only useFileBackground set.
// sender is passed through unchanged.
void decode(const QByteArray& png, TPixelGraphic& graphic, bool useFileBackground = true,
            void* sender = nullptr) {
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    PngReadOptions options;
    options.useFileBackground = useFileBackground;
    readPng(buffer, graphic, options, sender);
}

// Returns what the reader's GetInfo fills in for image index 0 of the bytes, without decoding into
// a graphic.
TGraphicInfo infoOf(const QByteArray& png) {
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    TGraphicInfo info;
    TPNGFileFormatReader().GetInfo(buffer, 0, info);
    return info;
}

// Only EPGPNGFileFormatReaderWriter is caught, so any other exception still fails the test. When
// nothing is thrown, the fixed marker text lets callers compare a single string either way.
std::string failureText(const std::function<void()>& action) {
    try {
        action();
    } catch (const EPGPNGFileFormatReaderWriter& e) {
        return e.what();
    }
    return "(no EPGPNGFileFormatReaderWriter)";
}

// Pixels whose colour differs from expected(x, y).
int differingPixels(const TPixelGraphic& graphic, const std::function<ColorRef(int, int)>& expected) {
    // Every mismatch is counted, but only the first three are reported, which keeps a wholly wrong
    // image from flooding the output.
    int differing = 0;
    for (int y = 0; y < graphic.GetHeight(); ++y)
        for (int x = 0; x < graphic.GetWidth(); ++x)
            if (graphic.GetPixelColor(x, y) != expected(x, y)) {
                if (differing < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex
                                  << graphic.GetPixelColor(x, y) << " expected " << expected(x, y);
                ++differing;
            }
    return differing;
}

// --- Decoding ---

TEST(PngDecode, EveryColourTypeAndDepthDecodesToTheSourcePixels) {
    struct Case {
        const char* name;
        const char* magic;
        int maxval;
        int colors; // distinct values per channel used; 0 for noise over the whole range
        QStringList args;
        std::string format; // as the information query names the file
        // The bit count the information query reports for the file, summed over channels: 24 for
        // 8-bit RGB, 48 for 16-bit RGB.
        int fileBits;
        // The depth of the decoded graphic. A 2-bit gray file decodes to bc4 and a 16-bit gray
        // file to bc8.
        TPGBitCount bitCount;
        TPaletteIdent ident; // pUnknown: the file's own palette
    };
    // The palette cases use 2, 4, 12 and 150 distinct colours, which pnmtopng stores at 1, 2, 4
    // and 8 bits. The fileBits assertion checks that choice.
    const Case cases[] = {
        {"gray 1-bit", "P5", 1, 0, {}, "GrayScale", 1, bc1, pBlackWhite},
        {"gray 2-bit", "P5", 3, 0, {}, "GrayScale", 2, bc4, pGray4},
        {"gray 4-bit", "P5", 15, 0, {}, "GrayScale", 4, bc4, pGray16},
        {"gray 8-bit", "P5", 255, 0, {}, "GrayScale", 8, bc8, pGray256},
        {"gray 16-bit", "P5", 65535, 0, {}, "GrayScale", 16, bc8, pGray256},
        {"palette 1-bit", "P6", 255, 2, {}, "palette", 1, bc1, pUnknown},
        {"palette 2-bit", "P6", 255, 4, {}, "palette", 2, bc4, pUnknown},
        {"palette 4-bit", "P6", 255, 12, {}, "palette", 4, bc4, pUnknown},
        {"palette 8-bit", "P6", 255, 150, {}, "palette", 8, bc8, pUnknown},
        {"rgb 8-bit", "P6", 255, 0, {}, "RGB", 24, bc24, pTrueColor},
        {"rgb 16-bit", "P6", 65535, 0, {}, "RGB", 48, bc24, pTrueColor},
        {"interlaced gray 2-bit", "P5", 3, 0, {"-interlace"}, "GrayScale, interlaced", 2, bc4,
         pGray4},
        {"interlaced palette 4-bit", "P6", 255, 12, {"-interlace"}, "palette, interlaced", 4,
         bc4, pUnknown},
        {"interlaced rgb", "P6", 255, 0, {"-interlace"}, "RGB, interlaced", 24, bc24,
         pTrueColor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A palette of `colors` entries: colour i has channels from the noise of (i, c).
        auto sample = [&](int x, int y, int ch) {
            if (c.colors == 0)
                return noiseAt(x, y, ch);
            const int index = noiseAt(x, y, 0) % c.colors;
            return (noiseAt(index, 1000, ch) % 200) + 20;
        };
        const QByteArray pnm = makePnm(c.magic, width, height, c.maxval, sample);
        const QByteArray png = pnmtopng(pnm, c.args);
        const TGraphicInfo info = infoOf(png);
        // The fixture is checked before decoding, so a change in what pnmtopng produces shows up
        // as a fixture error and not as a decoder fault.
        ASSERT_EQ(info.formatText, c.format) << "the fixture is not the kind it should be";
        ASSERT_EQ(info.bitCount, c.fileBits);

        TPixelGraphic graphic;
        decode(png, graphic);
        EXPECT_EQ(graphic.GetWidth(), width);
        EXPECT_EQ(graphic.GetHeight(), height);
        EXPECT_EQ(graphic.GetBitCount(), c.bitCount);
        if (c.ident != pUnknown) {
            EXPECT_EQ(graphic.GetPaletteIdent(), c.ident);
        } else {
            // A file palette can be smaller than its depth allows but never larger; for example,
            // 12 colours in a 4-bit file give at most 16 entries.
            EXPECT_LE(graphic.GetPaletteCount(), 1 << c.fileBits);
        }
        // The expected colour repeats makePnm's modulo and then applies to8. Gray files use
        // channel 0 for all three components.
        EXPECT_EQ(differingPixels(graphic,
                                  [&](int x, int y) {
                                      const int maxval = c.maxval;
                                      if (c.magic[1] == '5') {
                                          const int g = to8(sample(x, y, 0) % (maxval + 1), maxval);
                                          return rgb(g, g, g);
                                      }
                                      return rgb(to8(sample(x, y, 0) % (maxval + 1), maxval),
                                                 to8(sample(x, y, 1) % (maxval + 1), maxval),
                                                 to8(sample(x, y, 2) % (maxval + 1), maxval));
                                  }),
                  0);
        // A 2-bit file's samples arrive as 4-bit pixel values 0 to 3.
        if (c.fileBits == 2 && c.magic[1] == '5') {
            // Comparing the index with the raw sample mod 4 shows that 2-bit samples are stored
            // unscaled in the 4-bit graphic, not spread over 0 to 15.
            EXPECT_EQ(graphic.GetPixelIndex(0, 0),
                      static_cast<std::uint32_t>(sample(0, 0, 0) % 4));
        }
    }
}

// 8-bit alpha compositing as libpng does it: rounded to the nearest value.
int composite8(int fg, int alpha, int bg) {
    // Adding 127 before dividing by 255 rounds to nearest. With alpha 0 the result is exactly bg,
    // and with alpha 255 it is exactly fg: (bg*255 + 127) / 255 = bg.
    return (fg * alpha + bg * (255 - alpha) + 127) / 255;
}

// The products reach 65535 * 65535, past the range of int, so they are summed in long long. Adding
// 32767 rounds as in the 8-bit case.
int composite16(int fg, int alpha, int bg) {
    const long long v = static_cast<long long>(fg) * alpha + static_cast<long long>(bg) * (65535 - alpha);
    return static_cast<int>((v + 32767) / 65535);
}

TEST(PngDecode, AlphaIsCompositedOnTheFilesOrTheGraphicsBackground) {
    struct Case {
        const char* name;
        const char* magic;
        int maxval;
        const char* fileBackground; // pnmtopng colour, or null for no bKGD
        bool useFileBackground;
        ColorRef expectedBackground; // composited on, and of a 16-bit file (high bytes)
    };
    // The graphic's own background, expected wherever the file has no bKGD or its bKGD is turned
    // off.
    const ColorRef own = rgb(10, 200, 30);
    // A 16-bit file's background is composited at 16 bits as its high byte repeated, so
    // that a transparent pixel takes the background's high bytes.
    const Case cases[] = {
        {"rgba, no bKGD", "P6", 255, nullptr, true, own},
        {"rgba with bKGD", "P6", 255, "rgb:40/80/c0", true, rgb(0x40, 0x80, 0xC0)},
        {"rgba with bKGD 12/56/9a", "P6", 255, "rgb:12/56/9a", true, rgb(0x12, 0x56, 0x9A)},
        {"rgba with bKGD not used", "P6", 255, "rgb:40/80/c0", false, own},
        {"rgba 16-bit with bKGD", "P6", 65535, "rgb:1234/5678/9abc", true,
         rgb(0x12, 0x56, 0x9A)},
        {"rgba 16-bit with white bKGD", "P6", 65535, "rgb:ffff/ffff/ffff", true,
         rgb(255, 255, 255)},
        {"rgba 16-bit, bKGD not used", "P6", 65535, "rgb:1234/5678/9abc", false, own},
        {"gray alpha with bKGD", "P5", 255, "gray70", true, rgb(0xB3, 0xB3, 0xB3)},
        {"gray alpha 16-bit with bKGD", "P5", 65535, "rgb:b3c4/b3c4/b3c4", true,
         rgb(0xB3, 0xB3, 0xB3)},
        {"gray alpha, own background", "P5", 255, nullptr, true, rgb(80, 80, 80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The colour samples are the noise itself, which makePnm reduces, so the expectation below
        // takes noise % (maxval + 1) in the same way.
        const QByteArray pnm = makePnm(c.magic, width, height, c.maxval, noiseAt);
        const int alphaMax = c.maxval;
        // Column 0 is fully transparent and column 1 fully opaque, which pins both ends of the
        // compositing. Other pixels get noise alpha in 0 to alphaMax, at the same depth as the
        // colour.
        auto alphaAt = [&](int x, int y) {
            if (x == 0)
                return 0; // fully transparent column
            if (x == 1)
                return alphaMax; // fully opaque column
            return noiseAt(x, y, 7) % (alphaMax + 1);
        };
        const QByteArray alpha =
            makePnm("P5", width, height, alphaMax, [&](int x, int y, int) { return alphaAt(x, y); });
        QStringList args;
        if (c.fileBackground)
            args << QString("-background=") + c.fileBackground;
        const QByteArray png = pnmtopng(pnm, args, alpha);
        // Asserts that the info text names an alpha channel, that is, that the fixture really
        // carries the mask.
        ASSERT_NE(infoOf(png).formatText.find("alpha"), std::string::npos);

        TPixelGraphic graphic;
        // A gray file without bKGD can only composite onto a gray background, so that case gives
        // the graphic its gray expected background. All others start from `own`.
        graphic.SetBackgroundColor(c.magic[1] == '5' && !c.fileBackground ? c.expectedBackground
                                                                          : own);
        decode(png, graphic, c.useFileBackground);
        const bool gray = c.magic[1] == '5';
        // Gray with alpha decodes to an 8-bit graphic and colour with alpha to 24-bit.
        EXPECT_EQ(graphic.GetBitCount(), gray ? bc8 : bc24);
        const ColorRef bg = c.expectedBackground;
        EXPECT_EQ(differingPixels(graphic,
                                  [&](int x, int y) {
                                      int out[3];
                                      const int bgs[3] = {redOf(bg), greenOf(bg), blueOf(bg)};
                                      for (int ch = 0; ch < 3; ++ch) {
                                          const int fg = noiseAt(x, y, gray ? 0 : ch) %
                                                         (c.maxval + 1);
                                          // The 8-bit background is widened by repeating its byte,
                                          // so 0x12 * 257 = 0x1212, and after compositing at 16
                                          // bits only the high byte is kept.
                                          const int bg16 = bgs[ch] * 257;
                                          out[ch] =
                                              c.maxval > 255
                                                  ? composite16(fg, alphaAt(x, y), bg16) >> 8
                                                  : composite8(fg, alphaAt(x, y), bgs[ch]);
                                      }
                                      return rgb(out[0], out[1], out[2]);
                                  }),
                  0);
        // The graphic's background is replaced by the file's only when there is a bKGD and it is
        // used.
        if (c.fileBackground && c.useFileBackground) {
            EXPECT_EQ(graphic.GetBackgroundColor(), bg);
        }
        // Alpha 0 returns the background exactly at either depth, since (bg * 257) >> 8 = bg for
        // bg below 256.
        EXPECT_EQ(graphic.GetPixelColor(0, 5), bg); // a fully transparent pixel
    }
}

TEST(PngDecode, SingleTransparentColourIsReplacedByTheBackground) {
    struct Case {
        const char* name;
        const char* magic;
        int maxval;
        int colors;
        const char* transparent;
        int transparentValue; // the sample value of the transparent colour (first channel)
        const char* fileBackground;
        ColorRef expected; // what transparent pixels become
    };
    const Case cases[] = {
        // An 8-bit background sample in a 2-bit file is a 2-bit value, not a black one.
        {"gray 2-bit with bKGD", "P5", 3, 0, "gray33", 1, "gray100", rgb(255, 255, 255)},
        {"gray 1-bit, own background", "P5", 1, 0, "black", 0, nullptr, rgb(255, 255, 255)},
        {"palette with bKGD", "P6", 255, 6, nullptr, -1, "rgb:12/34/56", rgb(0x12, 0x34, 0x56)},
        {"rgb 16-bit with bKGD", "P6", 65535, 0, nullptr, -1, "rgb:1234/5678/9abc",
         rgb(0x12, 0x56, 0x9A)},
        {"rgb, own background", "P6", 255, 0, nullptr, -1, nullptr, rgb(10, 200, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike the first test, noise samples are reduced here already. That lets them be written
        // into the transparent colour's text and compared directly.
        auto sample = [&](int x, int y, int ch) {
            if (c.colors == 0)
                return noiseAt(x, y, ch) % (c.maxval + 1);
            const int index = noiseAt(x, y, 0) % c.colors;
            return (noiseAt(index, 1000, ch) % 200) + 20;
        };
        const QByteArray pnm = makePnm(c.magic, width, height, c.maxval, sample);
        // Colour files: the colour of pixel 0,0 is the transparent one.
        QString transparent = c.transparent;
        // Each channel of the colour spec is written in hex, zero-padded to the sample width. For
        // example, 10 becomes "0a" in an 8-bit file and "000a" in a 16-bit one.
        const int digits = c.maxval > 255 ? 4 : 2;
        // For colour files, the transparent colour is taken from pixel 0,0, so at least one pixel
        // is transparent.
        if (!c.transparent)
            transparent = QString("rgb:%1/%2/%3")
                              .arg(sample(0, 0, 0), digits, 16, QChar('0'))
                              .arg(sample(0, 0, 1), digits, 16, QChar('0'))
                              .arg(sample(0, 0, 2), digits, 16, QChar('0'));
        QStringList args{"-transparent=" + transparent};
        if (c.fileBackground)
            args << QString("-background=") + c.fileBackground;
        const QByteArray png = pnmtopng(pnm, args);
        // Checks that pnmtopng actually wrote a tRNS chunk, as reported in the info's chunk list.
        ASSERT_NE(infoOf(png).extraText.find("trns"), std::string::npos);

        // Gray cases compare channel 0 with the given sample value; colour cases need all three
        // channels equal to those of pixel 0,0.
        auto isTransparent = [&](int x, int y) {
            if (c.transparentValue >= 0)
                return sample(x, y, 0) == c.transparentValue;
            return sample(x, y, 0) == sample(0, 0, 0) && sample(x, y, 1) == sample(0, 0, 1) &&
                   sample(x, y, 2) == sample(0, 0, 2);
        };
        TPixelGraphic graphic;
        // The graphic's background is set to the expected colour, so the "own background" cases
        // show it in transparent pixels.
        graphic.SetBackgroundColor(c.expected);
        decode(png, graphic);
        EXPECT_EQ(differingPixels(graphic,
                                  [&](int x, int y) {
                                      if (isTransparent(x, y))
                                          return c.expected;
                                      if (c.magic[1] == '5') {
                                          const int g = to8(sample(x, y, 0), c.maxval);
                                          return rgb(g, g, g);
                                      }
                                      return rgb(to8(sample(x, y, 0), c.maxval),
                                                 to8(sample(x, y, 1), c.maxval),
                                                 to8(sample(x, y, 2), c.maxval));
                                  }),
                  0);
        // When the file has a bKGD, the decoder also makes it the graphic's background colour.
        if (c.fileBackground) {
            EXPECT_EQ(graphic.GetBackgroundColor(), c.expected);
        }
    }
}

// The file has a bKGD but no alpha or tRNS. Both settings of the option must leave pixels and the
// graphic's background untouched.
TEST(PngDecode, FileWithoutTransparencyIsNotComposited) {
    const QByteArray pnm = makePnm("P6", width, height, 255, noiseAt);
    const QByteArray png = pnmtopng(pnm, {"-background=red"});
    for (bool useFileBackground : {false, true}) {
        TPixelGraphic graphic;
        graphic.SetBackgroundColor(rgb(1, 2, 3));
        decode(png, graphic, useFileBackground);
        EXPECT_EQ(differingPixels(graphic,
                                  [](int x, int y) {
                                      // With maxval 255, makePnm's modulo 256 equals & 0xFF.
                                      return rgb(noiseAt(x, y, 0) & 0xFF, noiseAt(x, y, 1) & 0xFF,
                                                 noiseAt(x, y, 2) & 0xFF);
                                  }),
                  0);
        EXPECT_EQ(graphic.GetBackgroundColor(), rgb(1, 2, 3));
    }
}

TEST(PngDecode, FileGammaBecomesTheGraphicsGamma) {
    const QByteArray pnm = makePnm("P6", width, height, 255, noiseAt);
    TPixelGraphic graphic;
    graphic.SetGamma(1.0L);
    // A file gamma of 0.45455 is stored as its reciprocal, so the graphic's gamma comes out near
    // 2.2.
    decode(pnmtopng(pnm, {"-gamma=0.45455"}), graphic);
    EXPECT_NEAR(static_cast<double>(graphic.GetGamma()), 2.2, 1e-4);
    // Pixels are left for the load chain to correct.
    EXPECT_EQ(graphic.GetPixelColor(3, 4),
              rgb(noiseAt(3, 4, 0) & 0xFF, noiseAt(3, 4, 1) & 0xFF, noiseAt(3, 4, 2) & 0xFF));

    graphic.SetGamma(1.0L);
    // A file without gAMA does not keep the graphic's earlier 1.0; the gamma is set to
    // PGDisplayGamma.
    decode(pnmtopng(pnm, {}), graphic);
    EXPECT_EQ(graphic.GetGamma(), PGDisplayGamma);
}

// Loaded as a browser on an sRGB display shows it: a file made for gamma 2.2 (or sRGB) keeps
// its values, one made for another gamma is corrected to 2.2.
TEST(PngLoad, DeclaredGammaIsCorrectedToTheDisplayOfTheWeb) {
    // Library set-up and global options are reset first, because LoadFromStream depends on them
    // and other tests change the options.
    PGraphicInit();
    PGResetOptions();
    struct Case {
        const char* name;
        QStringList args;
        ColorRef gray, colour; // what (128,128,128) and (200,100,50) load as
    };
    // The expected values follow 255 * (v/255)^(1/(2.2*g)) for file gamma g. For linear g = 1, 128
    // gives 255 * 0.502^0.4545 ≈ 186; for g = 0.55556, 128 gives about 145; for g = 0.45455 values
    // are unchanged.
    const Case cases[] = {
        {"gamma 1/2.2", {"-gamma=0.45455"}, rgb(128, 128, 128), rgb(200, 100, 50)},
        {"sRGB", {"-srgbintent=perceptual"}, rgb(128, 128, 128), rgb(200, 100, 50)},
        {"sRGB and gamma 1/2.2", {"-srgbintent=perceptual", "-gamma=0.45455"},
         rgb(128, 128, 128), rgb(200, 100, 50)},
        {"no gamma", {}, rgb(128, 128, 128), rgb(200, 100, 50)},
        {"linear", {"-gamma=1.0"}, rgb(186, 186, 186), rgb(228, 167, 122)},
        {"gamma 1/1.8", {"-gamma=0.55556"}, rgb(145, 145, 145), rgb(209, 119, 67)},
    };
    // Two pixels, with the gray and the colour the Case comment names.
    const QByteArray pnm = "P6 2 1 255\n\x80\x80\x80\xC8\x64\x32";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray png = pnmtopng(pnm, c.args);
        // Fixture check: the bytes contain an sRGB chunk exactly when the first option asks for
        // one.
        ASSERT_EQ(png.contains("sRGB"), c.args.value(0).startsWith("-srgb"));
        QBuffer buffer;
        buffer.setData(png);
        buffer.open(QIODevice::ReadOnly);
        TPixelGraphic graphic;
        graphic.LoadFromStream(buffer);
        EXPECT_EQ(graphic.GetPixelColor(0, 0), c.gray);
        EXPECT_EQ(graphic.GetPixelColor(1, 0), c.colour);
        // Whatever the file declared, the loaded graphic ends up at about 2.2, within 5 percent.
        EXPECT_NEAR(static_cast<double>(graphic.GetGamma()), 2.2, 0.05 * 2.2);
    }
}

// The reader reports one progress step per row per pass, so height * 7 steps in all. Aborting at
// step 5 stops inside the first pass and keeps the pixels decoded so far.
TEST(PngDecode, InterlacedProgressRunsOverSevenPassesAndAbortKeepsCoarseRows) {
    const QByteArray pnm = makePnm("P6", width, height, 255, noiseAt);
    const QByteArray png = pnmtopng(pnm, {"-interlace"});
    TPNGFileFormatReader reader;
    // -1 never matches a position, so that run is never aborted.
    for (int abortAt : {-1, 5}) {
        SCOPED_TRACE(abortAt < 0 ? "to the end" : "abort in the first pass");
        TPixelGraphic graphic;
        std::vector<std::string> events;
        // A wrong sender records "?" instead of the event name, so it fails the event comparison
        // below.
        graphic.OnProgressBegin = [&](void* s) { events.push_back(s == &reader ? "begin" : "?"); };
        graphic.OnProgressEnd = [&](void* s) { events.push_back(s == &reader ? "end" : "?"); };
        std::vector<int> positions;
        graphic.OnProgress = [&](void* s, int position, bool& abort, int total) {
            EXPECT_EQ(s, &reader);
            EXPECT_EQ(total, height * 7);
            positions.push_back(position);
            abort = position == abortAt;
        };
        QBuffer buffer;
        buffer.setData(png);
        buffer.open(QIODevice::ReadOnly);
        reader.ReadFromStream(buffer, graphic, 0);
        // Begin and end each fire exactly once, even when the read is aborted.
        EXPECT_EQ(events, (std::vector<std::string>{"begin", "end"}));
        const ColorRef first = rgb(noiseAt(0, 0, 0) & 0xFF, noiseAt(0, 0, 1) & 0xFF,
                                   noiseAt(0, 0, 2) & 0xFF);
        // Pixel 0,0 is in the first interlace pass, so it is decoded in both runs.
        EXPECT_EQ(graphic.GetPixelColor(0, 0), first);
        if (abortAt < 0) {
            // 19 rows times 7 passes gives 133 positions, numbered 0 to 132.
            ASSERT_EQ(positions.size(), std::size_t(height * 7));
            EXPECT_EQ(positions.back(), height * 7 - 1);
        } else {
            // No progress is reported after the abort.
            EXPECT_EQ(positions.back(), abortAt);
            // The first pass holds every eighth pixel of every eighth row only.
            EXPECT_EQ(graphic.GetPixelColor(8, 0), rgb(noiseAt(8, 0, 0) & 0xFF,
                                                       noiseAt(8, 0, 1) & 0xFF,
                                                       noiseAt(8, 0, 2) & 0xFF));
            // These pixels belong to later passes, so after the abort they still hold 0.
            EXPECT_EQ(graphic.GetPixelColor(1, 0), 0u);
            EXPECT_EQ(graphic.GetPixelColor(0, 1), 0u);
        }
    }
}

TEST(PngDecode, BrokenFilesFailWithTheLibraryText) {
    const QByteArray good = pnmtopng(makePnm("P6", width, height, 255, noiseAt), {});
    QByteArray badCrc = good;
    // A chunk's 4-byte big-endian length precedes its type. Only the lower two bytes are read, and
    // the asserts check that the upper two are zero.
    const qsizetype idat = badCrc.indexOf("IDAT");
    const qsizetype idatLength = (std::uint8_t(good[idat - 2]) << 8) | std::uint8_t(good[idat - 1]);
    ASSERT_EQ(good[idat - 4], 0);
    ASSERT_EQ(good[idat - 3], 0);
    // The CRC follows the 4 type bytes and the data. XOR with 0x55 always changes its first byte,
    // so the checksum cannot match.
    badCrc[idat + 4 + idatLength] = static_cast<char>(badCrc[idat + 4 + idatLength] ^ 0x55);
    QByteArray badSignature = good;
    badSignature[1] = 'Q';
    const struct {
        const char* name;
        QByteArray data;
        std::string expected;
    } cases[] = {
        {"empty stream", {}, "PNG: Read Error"},
        {"bad signature", badSignature, "PNG: Not a PNG file"},
        {"image data with a bad checksum", badCrc, "PNG: IDAT: CRC error"},
        {"cut in the image data", good.left(idat + 40), "PNG: Read Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic graphic;
        int ends = 0;
        graphic.OnProgressEnd = [&](void*) { ++ends; };
        EXPECT_EQ(failureText([&] { decode(c.data, graphic); }), c.expected);
    }
}

// A damaged ancillary chunk is only a warning; it goes out as the warning mode says.
TEST(PngDecode, WarningInEachWarningMode) {
    QByteArray png = pnmtopng(makePnm("P6", width, height, 255, noiseAt), {"-gamma=0.45455"});
    const qsizetype gama = png.indexOf("gAMA");
    // gama + 8 is the first CRC byte, after 4 type bytes and 4 data bytes.
    png[gama + 8] = static_cast<char>(png[gama + 8] ^ 0x01); // breaks the chunk's CRC
    const std::string warning = "gAMA: CRC error";

    // From the table: modes 0 and 1 and 4 go on, with 1 and 4 showing the warning as a message.
    // Mode 2 asks a question and Cancel aborts, and mode 3 turns the warning into a failure.
    const struct {
        TPGWarningMode mode;
        bool question;
        platform::Answer answer;
        std::string failure;
    } cases[] = {
        {0, false, platform::Answer::Ok, ""},
        {1, false, platform::Answer::Ok, ""},
        {4, false, platform::Answer::Ok, ""},
        {2, true, platform::Answer::Ok, ""},
        {2, true, platform::Answer::Cancel, "PNG: Operation aborted on user request"},
        {3, false, platform::Answer::Ok, "PNG: " + warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        // done() reports whether every expected prompt was used. The prompter is set only around
        // the decode and cleared before `prompts` goes out of scope at the end of the iteration.
        platform::ScriptedPrompts prompts;
        if (c.mode == 1 || c.mode == 4)
            prompts.expectMessage(platform::MsgKind::Warning, warning);
        if (c.question)
            prompts.expectQuestion(warning, c.answer);
        SetPGPrompts(&prompts);
        TPixelGraphic graphic;
        graphic.SetWarningMode(c.mode);
        const std::string text = failureText([&] { decode(png, graphic); });
        SetPGPrompts(nullptr);
        EXPECT_TRUE(prompts.done());
        if (c.failure.empty()) {
            EXPECT_EQ(text, "(no EPGPNGFileFormatReaderWriter)");
            EXPECT_EQ(graphic.GetPixelColor(5, 5),
                      rgb(noiseAt(5, 5, 0) & 0xFF, noiseAt(5, 5, 1) & 0xFF,
                          noiseAt(5, 5, 2) & 0xFF));
            // The damaged chunk is dropped.
            EXPECT_EQ(graphic.GetGamma(), PGDisplayGamma);
        } else {
            EXPECT_EQ(text, c.failure);
        }
    }
}

// The file holds one image, so index 1 must fail. The read and the info query refuse it with
// different texts.
TEST(PngDecode, IndexOtherThanZeroIsRefused) {
    const QByteArray png = pnmtopng(makePnm("P6", width, height, 255, noiseAt), {});
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    TPixelGraphic graphic;
    TGraphicInfo info;
    TPNGFileFormatReader reader;
    EXPECT_EQ(failureText([&] { reader.ReadFromStream(buffer, graphic, 1); }),
              "PNG: Index invalid");
    EXPECT_EQ(failureText([&] { reader.GetInfo(buffer, 1, info); }),
              "PNG: Invalid value for Index");
}

// --- Header information ---

TEST(PngInfo, DescribesTypeChunksAndColours) {
    const QByteArray rgbPnm = makePnm("P6", width, height, 255, noiseAt);
    // 150 colours, chosen as in the first test, with channel values 20 to 219.
    const QByteArray palettePnm = makePnm("P6", width, height, 255, [](int x, int y, int c) {
        return (noiseAt(noiseAt(x, y, 0) % 150, 0, c) % 200) + 20;
    });
    const QByteArray alpha = makePnm("P5", width, height, 255, noiseAt);
    const struct {
        const char* name;
        QByteArray png;
        std::string format;
        std::string extra;
        std::string colors;
        int bits;
    } cases[] = {
        {"palette with transparency",
         pnmtopng(palettePnm, {"-transparent=rgb:" + QString::number(
                                                         (noiseAt(noiseAt(0, 0, 0) % 150, 0, 0) %
                                                          200) + 20, 16) +
                               "/" +
                               QString::number((noiseAt(noiseAt(0, 0, 0) % 150, 0, 1) % 200) +
                                                   20, 16) +
                               "/" +
                               QString::number((noiseAt(noiseAt(0, 0, 0) % 150, 0, 2) % 200) +
                                                   20, 16)}),
         "palette", "(plte, trns)", "256", 8},
        {"rgba interlaced", pnmtopng(rgbPnm, {"-interlace"}, alpha), "RGB, alpha, interlaced", "",
         "16.7M?", 32},
        {"rgb with gamma and background", pnmtopng(rgbPnm, {"-gamma=0.5", "-background=blue"}),
         "RGB", "(gama, bkgd)", "16.7M", 24},
        {"gray 16-bit", pnmtopng(makePnm("P5", width, height, 65535, noiseAt), {}), "GrayScale",
         "", "64K?", 16},
        {"rgb 16-bit", pnmtopng(makePnm("P6", width, height, 65535, noiseAt), {}), "RGB", "", "?",
         48},
        {"gray 2-bit", pnmtopng(makePnm("P5", width, height, 3, noiseAt), {}), "GrayScale", "",
         "4", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TGraphicInfo info = infoOf(c.png);
        EXPECT_EQ(info.formatText, c.format);
        EXPECT_EQ(info.extraText, c.extra);
        EXPECT_EQ(info.colorsText, c.colors);
        EXPECT_EQ(info.bitCount, c.bits);
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.height, height);
        EXPECT_EQ(info.imageCount, 1);
    }
}

// --- Encoding ---

QByteArray encode(const TPixelGraphic& graphic, bool writeGamma = true, void* sender = nullptr) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    PngWriteOptions options;
    options.writeGamma = writeGamma;
    writePng(buffer, graphic, options, sender);
    return buffer.data();
}

// For 24-bit graphics the pixel index holds an rgb value built from noise. Otherwise it holds
// noise % colors, where colors is capped at both the palette size and the values the depth can
// hold, so each index has an entry; bc4 with 16 entries gives 0 to 15.
void fillNoise(TPixelGraphic& graphic) {
    const int colors = graphic.GetBitCount() == bc24
                           ? 0
                           : std::min(graphic.GetPaletteCount(), 1 << graphic.GetBitCountNum());
    for (int y = 0; y < graphic.GetHeight(); ++y)
        for (int x = 0; x < graphic.GetWidth(); ++x) {
            const int n = noiseAt(x, y, 0);
            graphic.SetPixelIndex(x, y,
                                  colors ? static_cast<std::uint32_t>(n % colors)
                                         : rgb(n & 0xFF, (n >> 8) & 0xFF, noiseAt(x, y, 1) & 0xFF));
        }
}

// pngcheck reads a file, so the bytes are written to a temporary one. Its verbose output is
// printed on failure.
void expectPngcheckPasses(const QByteArray& png) {
    QTemporaryDir dir;
    QFile file(dir.filePath("out.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();
    const ToolResult r = runTool("pngcheck", {"-v", file.fileName()}, {});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
}

// Each depth is written, checked by pngcheck, then read back. 4-bit gray must be written as a
// palette file, and all depths must come back with the same palette and indices.
TEST(PngEncode, WrittenFilesPassPngcheckAndDecodeBackIdentically) {
    const struct {
        const char* name;
        TPGBitCount bits;
        TPaletteIdent ident;
        std::string format;
        int fileBits;
    } cases[] = {
        {"24-bit", bc24, pTrueColor, "RGB", 24},
        {"8-bit gray", bc8, pGray256, "GrayScale", 8},
        {"8-bit palette", bc8, pSpecial216, "palette", 8},
        {"4-bit gray is a palette", bc4, pGray16, "palette", 4},
        {"4-bit system colours", bc4, pSys16, "palette", 4},
        {"1-bit", bc1, pBlackWhite, "palette", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic graphic;
        graphic.SetPaletteIdent(c.ident);
        graphic.SetSize(width, height, c.bits);
        fillNoise(graphic);
        // Setting the gamma makes the writer emit gAMA, which the chunk list check below expects.
        graphic.SetGamma(2.2L);
        const QByteArray png = encode(graphic);
        expectPngcheckPasses(png);
        const TGraphicInfo info = infoOf(png);
        EXPECT_EQ(info.formatText, c.format);
        EXPECT_EQ(info.bitCount, c.fileBits);
        EXPECT_EQ(info.extraText, c.format == "palette" ? "(gama, plte)" : "(gama)");

        TPixelGraphic back;
        decode(png, back);
        EXPECT_EQ(back.GetBitCount(), c.bits);
        EXPECT_NEAR(static_cast<double>(back.GetGamma()), 2.2, 1e-4);
        if (c.bits != bc24) {
            EXPECT_EQ(back.GetPaletteCount(), graphic.GetPaletteCount());
            EXPECT_TRUE(std::equal(back.GetPaletteColors().begin(), back.GetPaletteColors().end(),
                                   graphic.GetPaletteColors().begin(),
                                   graphic.GetPaletteColors().end()));
        }
        int differing = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                differing += back.GetPixelIndex(x, y) != graphic.GetPixelIndex(x, y);
        EXPECT_EQ(differing, 0);
    }
}

TEST(PngEncode, GammaChunkOnlyWhenAsked) {
    TPixelGraphic graphic;
    graphic.SetSize(4, 4, bc24);
    graphic.SetGamma(2.2L);
    const QByteArray with = encode(graphic, true);
    const qsizetype gama = with.indexOf("gAMA");
    ASSERT_GE(gama, 0);
    // The gAMA value is a big-endian 32-bit integer holding gamma times 100000. 1/2.2 * 100000 =
    // 45454.5, which rounds to 45455.
    const auto value = (std::uint32_t(std::uint8_t(with[gama + 4])) << 24) |
                       (std::uint32_t(std::uint8_t(with[gama + 5])) << 16) |
                       (std::uint32_t(std::uint8_t(with[gama + 6])) << 8) |
                       std::uint8_t(with[gama + 7]);
    EXPECT_EQ(value, 45455u);
    EXPECT_EQ(encode(graphic, false).indexOf("gAMA"), -1);

    // Option 0 for the global PNG write option stops the plain WriteToStream path from writing
    // gAMA. The options are reset again afterwards so later tests see the defaults.
    PGResetOptions();
    PGPNGWriteOption = 0;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TPNGFileFormatWriter().WriteToStream(buffer, graphic);
    EXPECT_EQ(buffer.data().indexOf("gAMA"), -1);
    PGResetOptions();
}

// A new image is written for the display's gamma, 1/2.2, as Pillow reads the file.
TEST(PngEncode, NewImageDeclaresGammaOfTheWebToAnotherDecoder) {
    // A graphic with no gamma set is saved by name, and Pillow's reading of its gAMA is compared
    // with 1/2.2.
    PGraphicInit();
    PGResetOptions();
    TPixelGraphic graphic;
    graphic.SetSize(3, 2, bc24);
    QTemporaryDir dir;
    const QString file = dir.filePath("new.png");
    graphic.SaveToFile(file.toStdString());
    const ToolResult r = runTool(
        "/usr/bin/python3",
        {"-c", "import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).info['gamma'])",
         file},
        {});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // trimmed drops the newline that print adds.
    EXPECT_EQ(r.out.trimmed(), "0.45455");
}

// Indices past a short palette show entry 0; the file gets entries enough for every index,
// so that it stays valid.
TEST(PngEncode, ShortPaletteIsExtendedToCoverEveryIndexInUse) {
    TPixelGraphic graphic;
    // Two palette entries but 4-bit pixels, so indices 2 to 15 have no colour.
    graphic.SetPaletteIdent(pUnknown);
    graphic.SetPaletteCount(2);
    graphic.SetPaletteColor(0, rgb(200, 10, 10));
    graphic.SetPaletteColor(1, rgb(10, 200, 10));
    graphic.SetSize(5, 3, bc4);
    // The highest index in use is 6, so the written palette needs entries 0 to 6, seven in all,
    // not sixteen.
    graphic.SetPixelIndex(4, 2, 6);
    const QByteArray png = encode(graphic);
    expectPngcheckPasses(png);
    TPixelGraphic back;
    decode(png, back);
    EXPECT_EQ(back.GetPaletteCount(), 7);
    // Index 6 shows entry 0 in the source, and the written file keeps that colour for it. Every
    // other pixel is index 0.
    EXPECT_EQ(back.GetPixelColor(4, 2), rgb(200, 10, 10));
    EXPECT_EQ(back.GetPixelColor(0, 0), rgb(200, 10, 10));
}

// The writer reports one position per row, 0 to height - 1, with height - 1 as total. Setting
// abort on every call does not stop it, and the file stays valid.
TEST(PngEncode, ProgressRunsOverEveryRowAndAbortDoesNotStopTheWriter) {
    TPixelGraphic graphic;
    graphic.SetSize(width, height, bc24);
    fillNoise(graphic);
    TPNGFileFormatWriter writer;
    std::vector<int> positions;
    int begins = 0;
    int ends = 0;
    graphic.OnProgressBegin = [&](void* s) { begins += s == &writer; };
    graphic.OnProgressEnd = [&](void* s) { ends += s == &writer; };
    graphic.OnProgress = [&](void* s, int position, bool& abort, int total) {
        EXPECT_EQ(s, &writer);
        EXPECT_EQ(total, height - 1);
        positions.push_back(position);
        abort = true;
    };
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writer.WriteToStream(buffer, graphic);
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(positions.size(), std::size_t(height));
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions.back(), height - 1);
    expectPngcheckPasses(buffer.data());
}

TEST(PngEncode, ShortWriteAndEmptyImageFailWithTheLibraryText) {
    // Accepts 100 bytes in all, then reports 0 bytes written, so a 200 by 200 noise image cannot
    // fit. The write must fail with the library's text, and the end event must still fire once.
    class TightDevice : public QIODevice {
    public:
        qint64 room = 100;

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
    graphic.SetSize(200, 200, bc24);
    fillNoise(graphic);
    int ends = 0;
    graphic.OnProgressEnd = [&](void*) { ++ends; };
    EXPECT_EQ(failureText([&] { writePng(device, graphic, {}, nullptr); }), "PNG: Write Error");
    EXPECT_EQ(ends, 1);

    TPixelGraphic empty;
    // A graphic with no size cannot produce a valid IHDR, so encoding fails with that text.
    empty.SetWarningMode(0);
    EXPECT_EQ(failureText([&] { encode(empty); }), "PNG: Invalid IHDR data");
}

// --- Library version and registration ---

TEST(PngLibrary, VersionMismatchOfEitherLibraryStopsReadAndWrite) {
    const QByteArray png = pnmtopng(makePnm("P6", width, height, 255, noiseAt), {});
    TPixelGraphic graphic;
    EXPECT_NO_THROW(decode(png, graphic));

    // The version functions are global, so the real ones are kept and restored after each case for
    // later cases and tests.
    const auto realPng = PngLinkedVersion;
    const auto realZlib = ZlibLinkedVersion;
    const struct {
        const char* name;
        unsigned long (*png)();
        const char* (*zlib)();
    } cases[] = {
        {"libpng 1.5", [] { return 10540ul; }, realZlib},
        {"libpng 1.7", [] { return 10700ul; }, realZlib},
        {"zlib 2", realPng, [] { return "2.0.0"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PngLinkedVersion = c.png;
        ZlibLinkedVersion = c.zlib;
        const std::string readText = failureText([&] { decode(png, graphic); });
        const std::string writeText = failureText([&] { encode(graphic); });
        const TGraphicInfo info = infoOf(png); // the query does not look at the versions
        // Restored before the checks, so a failing expectation still leaves the real functions in
        // place.
        PngLinkedVersion = realPng;
        ZlibLinkedVersion = realZlib;
        EXPECT_EQ(readText, "PNG: Invalid library version");
        EXPECT_EQ(writeText, "PNG: Invalid library version");
        EXPECT_EQ(info.width, width);
    }
}

TEST(PngLibrary, RegisteredReaderAndWriter) {
    PGraphicInit();
    const QByteArray png = pnmtopng(makePnm("P6", 3, 3, 255, noiseAt), {});
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    // The reader is located from the buffer's content, with an empty second argument.
    TFileFormatReader* reader = FindFileFormatReader(buffer, "");
    ASSERT_NE(dynamic_cast<TPNGFileFormatReader*>(reader), nullptr);
    EXPECT_TRUE(reader->HasSignature);
    EXPECT_EQ(reader->description, "Portable Network Graphics");
    TFileFormatWriter* writer = FindFileFormatWriter("png");
    ASSERT_NE(dynamic_cast<TPNGFileFormatWriter*>(writer), nullptr);
    EXPECT_EQ(writer->CanWriteResolutions.bits(), 255);
    EXPECT_EQ(writer->ShowInFilter, 1);
    EXPECT_EQ(writer->MultiImage, 0);

    // The header starts zeroed and takes the file's first formatHeaderSize bytes. Byte 7 is the
    // last of the eight PNG signature bytes and is nonzero in every PNG, so zeroing it must stop
    // the match.
    TFormatHeader header{};
    std::copy(png.begin(), png.begin() + formatHeaderSize, header.begin());
    EXPECT_TRUE(reader->IsFormat(header));
    header[7] = 0;
    EXPECT_FALSE(reader->IsFormat(header));
}

} // namespace
} // namespace imaging
