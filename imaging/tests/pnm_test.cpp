/*
 * Tests the PBM, PGM and PPM reader and writers against the netpbm command-line tools. The oracle
 * helpers run those tools on byte arrays and compare their decoded pictures with what the library
 * reads or writes. Reading goes through the CodecTest fixture's read, failure and infoFailure
 * helpers, and writing goes through the local write helper into an in-memory buffer. The global
 * PGPxMWriteBinary flag chooses plain or raw output, so tests that check the form set it before
 * each write. Later tests use hand-made files to pin down header parsing, sample scaling, error
 * messages, progress reporting and saving by file extension.
 */
#include "imaging/pnm.h"
#include "imaging/registry.h"
#include "imaging/tests/codectest.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace imaging {
namespace {

using PnmCodec = CodecTest<TPxMFileFormatReader, EPGPxMFileFormatReader>;

// Runs a writer against an in-memory buffer and returns every byte it produced. A writer that
// throws passes its exception to the caller.
QByteArray write(TPXMFileFormatWriter& writer, const TPixelGraphic& image) {
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    writer.WriteToStream(out, image);
    return bytes;
}

// netpbm's reading of a file, at maximum 255.
oracle::Picture netpbmDecode(const QByteArray& file) {
    // pamdepth rescales any maximum to 255. Files with a maximum of 15 or 65535 therefore compare
    // against the same 8-bit picture the reader produces.
    return oracle::decode("pamdepth", {"255"}, file);
}

// Gray values of the top row.
std::vector<ColorRef> topRow(const TPixelGraphic& image) {
    std::vector<ColorRef> row;
    for (int x = 0; x < image.GetWidth(); ++x)
        row.push_back(image.GetPixelColor(x, 0));
    return row;
}

ColorRef gray(int v) {
    return rgb(v, v, v);
}

// --- Against netpbm ---

TEST_F(PnmCodec, ReadsNetpbmFilesPixelForPixel) {
    using oracle::run;
    // One 37 x 19 colour sample becomes gray through ppmtopgm and a bitmap through pgmtopbm, so
    // all three forms show the same picture.
    const QByteArray ppm = oracle::samplePpm(37, 19);
    const QByteArray pgm = run("ppmtopgm", {}, ppm);
    const QByteArray pbm = run("pgmtopbm", {"-threshold"}, pgm);
    struct Case {
        const char* name;
        QByteArray file;
        TPGBitCount bitCount;
    };
    // Each form appears plain (pnmtoplainpnm) and raw (pamtopnm). pamdepth adds maxima other than
    // 255, which checks that samples are scaled rather than copied. The expected bit count depends
    // only on the form, never on the maximum.
    const Case cases[] = {
        {"plain pbm", run("pnmtoplainpnm", {}, pbm), bc1},
        {"plain pgm", run("pnmtoplainpnm", {}, pgm), bc8},
        {"plain ppm", run("pnmtoplainpnm", {}, ppm), bc24},
        {"raw pbm", run("pamtopnm", {}, pbm), bc1},
        {"raw pgm", run("pamtopnm", {}, pgm), bc8},
        {"raw ppm", run("pamtopnm", {}, ppm), bc24},
        {"raw ppm, maximum 15", run("pamdepth", {"15"}, ppm), bc24},
        {"plain ppm, maximum 15", run("pnmtoplainpnm", {}, run("pamdepth", {"15"}, ppm)), bc24},
        {"plain pgm, maximum 65535", run("pnmtoplainpnm", {}, run("pamdepth", {"65535"}, pgm)),
         bc8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic image;
        read(image, c.file);
        EXPECT_EQ(image.GetBitCount(), c.bitCount);
        EXPECT_EQ(oracle::pictureOf(image), netpbmDecode(c.file));
    }
}

TEST_F(PnmCodec, WrittenFilesReadBackInNetpbmUnchanged) {
    TPixelGraphic color;
    // The sources are read from netpbm-made files, so each writer gets an image of the depth it
    // accepts.
    read(color, oracle::samplePpm(37, 19));
    TPixelGraphic grayImage;
    read(grayImage, oracle::run("ppmtopgm", {}, oracle::samplePpm(37, 19)));
    TPixelGraphic bitmap;
    read(bitmap,
         oracle::run("pgmtopbm", {}, oracle::run("ppmtopgm", {}, oracle::samplePpm(37, 19))));
    TPBMFileFormatWriter pbm;
    TPGMFileFormatWriter pgm;
    TPPMFileFormatWriter ppm;
    struct Case {
        const char* name;
        TPXMFileFormatWriter& writer;
        const TPixelGraphic& image;
        char magic;
    };
    const Case cases[] = {
        {"pbm", pbm, bitmap, '1'},
        {"pgm", pgm, grayImage, '2'},
        {"ppm", ppm, color, '3'},
    };
    // Both values of the global flag are tried with every writer.
    for (const std::uint8_t binary : {0, 1}) {
        PGPxMWriteBinary = binary;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (binary ? " binary" : " ASCII"));
            const QByteArray file = write(c.writer, c.image);
            ASSERT_GE(file.size(), 2);
            // The magic digit is 1, 2 or 3 for plain output and three higher for raw output. A
            // binary pgm must therefore carry '2' + 3, which is '5'.
            EXPECT_EQ(file[1], static_cast<char>(c.magic + 3 * binary));
            EXPECT_EQ(netpbmDecode(file), oracle::pictureOf(c.image));
        }
    }
}

// --- Hand-made files ---

TEST_F(PnmCodec, RefusesWhatItCannotReadWithTheLibrarysMessages) {
    struct Case {
        const char* name;
        QByteArray file;
        std::string message;
        int index = 0;
    };
    // An empty message marks a file that failure() accepts. The index is the image asked for, and
    // a one-image file refuses index 1 with a message of its own.
    const Case cases[] = {
        {"readable", "P2 2 1 255 1 2\n", ""},
        {"index 1", "P2 2 1 255 1 2\n", "PxM: Index invalid", 1},
        {"no P", "Q2 2 1 255 1 2\n", "PBM, PGM, PPM: Not a PBM, PGM, PPM file"},
        {"P7", "P7 2 1 255 1 2\n", "PBM, PGM, PPM: Unknown subformat"},
        {"width 0", "P2 0 1 255\n", "PBM, PGM, PPM: Not supported subformat"},
        {"height 0", "P6 1 0 255\n", "PBM, PGM, PPM: Not supported subformat"},
        {"binary maximum 65535", "P5 1 1 65535\n\x01\x02",
         "PBM, PGM, PPM: Not supported subformat"},
        {"maximum 0", "P2 2 1 0 0 0\n", "PBM, PGM, PPM: Invalid value for MaxVal"},
        {"maximum 65536", "P2 2 1 65536 0 0\n", "PBM, PGM, PPM: Invalid value for MaxVal"},
        {"width past netpbm's largest number", "P2 4294967295 1 255 0\n",
         "PBM, PGM, PPM: Invalid value for Width"},
        {"height past netpbm's largest number", "P6 1 99999999999 255\n",
         "PBM, PGM, PPM: Invalid value for Height"},
        {"junk in the header", "P2 2 x1 255 0 0\n", "PBM, PGM, PPM: Invalid value for Height"},
        {"fewer numbers than pixels", "P2 3 1 255 1 2\n", "PBM, PGM, PPM: Unexpected end of file"},
        {"header cut", "P3 2", "PBM, PGM, PPM: Unexpected end of file"},
        {"binary row cut", "P6 2 1 255\n\x01\x02\x03\x04\x05",
         "PBM, PGM, PPM: Unexpected end of file"},
        {"past the pixel limit", "P5 100000 100000 255\n",
         "other: Image too large: 100000 x 100000 pixels is above the limit of 268435456 pixels"},
    };
    // A width or height of 0 and a raw maximum of 65535 count as unsupported, while a maximum
    // outside 1..65535 counts as invalid. A plain maximum of 65535 is read in a later test. 100000
    // x 100000 is 10,000,000,000 pixels, which is far above the stated limit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.file, c.index), c.message);
    }
}

// Samples netpbm refuses ("junk in file where an unsigned integer should be", "sample value
// exceeds the image maxval") are refused; what it reads, this reader reads the same.
TEST_F(PnmCodec, PlainSamplesAreRefusedWhereNetpbmRefusesThem) {
    // Every refusal in this test carries this one message, and an accepted file must give the
    // empty string from failure().
    const std::string sample = "PBM, PGM, PPM: Invalid value for Sample";
    struct Case {
        const char* name;
        QByteArray file;
        bool refused;
    };
    // A single character right after a number ends it, as the commas in "1,2,3" do. Junk where a
    // number should start, a form feed, a sign, or a bitmap digit other than 0 or 1 is refused.
    const Case cases[] = {
        {"a negative sample", "P2 3 1 255\n1 -5 3\n", true},
        {"a sample with a plus sign", "P3 1 1 255\n1 2 +3\n", true},
        {"a sample above the maximum", "P2 2 1 100\n100 101\n", true},
        {"a colour sample above the maximum", "P3 1 1 15\n15 16 0\n", true},
        {"a binary sample above the maximum", "P5 2 1 100\n\x05\xC8", true},
        {"junk between samples", "P2 3 1 255\n1 x2 3\n", true},
        {"a form feed between samples", "P2 2 1 255\n1 \f2\n", true},
        {"a bitmap digit other than 0 and 1", "P1 3 1\n1 2 0\n", true},
        {"junk between bitmap digits", "P1 3 1\n1x0 0\n", true},
        {"one character after a number is its end", "P2 3 1 255\n1,2,3\n", false},
        {"tabs and carriage returns separate", "P2 3 1 255\r\n1\t2\r3\r\n", false},
        {"a comment ended by a carriage return", "P2 2 1 255\n1 #c\r2\n", false},
        {"the maximum itself", "P2 2 1 100\n100 0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.file), c.refused ? sample : "");
        // Each file is also piped into pamtopnm, where a nonzero exit code is netpbm's refusal and
        // its standard error is printed on disagreement. The 30-second wait turns a hung tool into
        // a failure instead of a stalled run.
        QProcess netpbm;
        netpbm.start(QStandardPaths::findExecutable("pamtopnm"), {});
        netpbm.write(c.file);
        netpbm.closeWriteChannel();
        ASSERT_TRUE(netpbm.waitForFinished(30000));
        EXPECT_EQ(netpbm.exitCode() != 0, c.refused) << netpbm.readAllStandardError().toStdString();
        // An accepted file must also decode to netpbm's pixels.
        if (!c.refused) {
            TPixelGraphic image;
            read(image, c.file);
            EXPECT_EQ(oracle::pictureOf(image), netpbmDecode(c.file));
        }
    }
}

TEST_F(PnmCodec, AHeaderClaimingMoreThanTheFileHoldsIsRefusedBeforeAllocating) {
    // Each header claims 16000 x 16000 = 256,000,000 pixels, which is under the 268,435,456-pixel
    // limit, yet only a few bytes follow. The throw must therefore come from comparing the header
    // with the data, and the image must still be empty afterwards.
    for (const char* file : {"P6 16000 16000 255\n\x01\x02\x03", "P3 16000 16000 255\n1 2 3\n",
                             "P1 16000 16000\n0101"}) {
        SCOPED_TRACE(file);
        TPixelGraphic image;
        EXPECT_THROW(read(image, file), EPGPxMFileFormatReader);
        EXPECT_TRUE(image.GetEmpty());
    }
}

TEST_F(PnmCodec, ReadsCommentsAndScalesSamples) {
    struct Case {
        const char* name;
        QByteArray file;
        std::vector<ColorRef> row;
    };
    // Samples scale as value * 255 / maximum with the fraction dropped. So 7 of 15 gives 119, 50
    // of 100 gives 127 rather than 128, 257 and 256 of 65535 give 1 and 0, and 2 of 3 gives 170. A
    // comment may touch the magic number and may end a raw header.
    const Case cases[] = {
        {"comment after the magic number",
         "P2#made by hand\n2 1\n255\n10 20\n",
         {gray(10), gray(20)}},
        {"comments everywhere", "P3\n# a\n1 # b\n1\n15 # c\n15 7\n# d\n0\n", {rgb(255, 119, 0)}},
        {"ASCII maximum 65535", "P2 3 1 65535 65535 257 256\n", {gray(255), gray(1), gray(0)}},
        {"samples up to the maximum", "P2 2 1 100 100 50\n", {gray(255), gray(127)}},
        {"plain bitmap without separators", "P1 3 1\n101", {gray(0), gray(255), gray(0)}},
        {"last number at the end of the data", "P2 1 1 255 9", {gray(9)}},
        {"comment ends the binary header", "P5 2 1 255#x\n\x05\x06", {gray(5), gray(6)}},
        {"binary maximum 3", "P6 1 1 3\n\x03\x02\x01", {rgb(255, 170, 85)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPixelGraphic image;
        read(image, c.file);
        EXPECT_EQ(topRow(image), c.row);
    }
}

TEST_F(PnmCodec, BinaryBitmapRowsTakeWholeBytesAsTheyCome) {
    TPixelGraphic image;
    // Width 10 needs two bytes per row, so the 8 header bytes and 4 data bytes make 12. The length
    // is given because the data holds zero bytes. A set PBM bit is black, so 0x80 makes pixel 0
    // black and leaves pixels 1 to 9 white.
    read(image, QByteArray("P4\n10 2\n\x80\x3F\x00\x00", 12));
    ASSERT_EQ(image.GetBitCount(), bc1);
    EXPECT_EQ(image.GetPaletteIdent(), pBlackWhite);
    EXPECT_EQ(image.GetPixelColor(0, 0), gray(0));
    EXPECT_EQ(image.GetPixelColor(1, 0), gray(255));
    EXPECT_EQ(image.GetPixelColor(9, 0), gray(255));
    // The bits past the width are kept, inverted like the rest.
    EXPECT_EQ(image.GetScanLine(0)[1], 0xC0);
    EXPECT_EQ(image.GetPixelColor(9, 1), gray(255));
}

TEST_F(PnmCodec, ReaderProgressGoesRowByRowAndAnAbortStopsIt) {
    TPixelGraphic image;
    // One step is reported, position 0 of a 3-row total, before the abort takes effect. Row 0
    // holds its sample 7 while row 1 stays 0, and begin and end still fire once, with the reader
    // as sender.
    const ProgressLog log(image, true);
    read(image, "P2 1 3 255 7 8 9\n");
    EXPECT_EQ(log.positions, std::vector<int>{0});
    EXPECT_EQ(log.totals, std::vector<int>{3});
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    EXPECT_TRUE(log.allFrom(&reader));
    EXPECT_EQ(image.GetPixelIndex(0, 0), 7u);
    EXPECT_EQ(image.GetPixelIndex(0, 1), 0u);
}

TEST_F(PnmCodec, InformationComesFromTheHeader) {
    struct Case {
        QByteArray file;
        const char* description;
        const char* format;
        int bits;
        const char* colors;
    };
    // Only the header is needed: "P3 12\n34 15" ends right after the maximum and is still
    // described. Bitmaps have no maximum field, and 24 bits show as 16.7M colours.
    const Case cases[] = {
        {"P1\n# c\n12 34\n", "Portable Bitmap", "ASCII", 1, "2"},
        {"P2 12 34 255\n", "Portable Graymap", "ASCII", 8, "256"},
        {"P3 12\n34 15", "Portable Pixelmap", "ASCII", 24, "16.7M"},
        {"P4 12 34\n", "Portable Bitmap", "Binary", 1, "2"},
        {"P5 12 34 255\n", "Portable Graymap", "Binary", 8, "256"},
        {"P6 12 34 255\n", "Portable Pixelmap", "Binary", 24, "16.7M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        QBuffer buffer;
        buffer.setData(c.file);
        buffer.open(QIODevice::ReadOnly);
        TGraphicInfo info;
        ASSERT_TRUE(GetGraphicInfoFromStream(buffer, "", 0, info));
        EXPECT_EQ(info.description, c.description);
        EXPECT_EQ(info.formatText, c.format);
        EXPECT_EQ(info.extraText, "");
        EXPECT_EQ(info.bitCount, c.bits);
        EXPECT_EQ(info.colorsText, c.colors);
        EXPECT_EQ(info.width, 12);
        EXPECT_EQ(info.height, 34);
    }
    // What the header alone shows unreadable is refused as reading refuses it.
    const std::pair<QByteArray, const char*> refusals[] = {
        {"P6 0 0 255\n", "PBM, PGM, PPM: Not supported subformat"},
        {"P5 1 1 65535\n", "PBM, PGM, PPM: Not supported subformat"},
        {"P2 1 1 0\n", "PBM, PGM, PPM: Invalid value for MaxVal"},
        {"P5 5 99999999999 255\n", "PBM, PGM, PPM: Invalid value for Height"},
        {"P5 -5 5 255\n", "PBM, PGM, PPM: Invalid value for Width"},
        {"P3 5 5", "PBM, PGM, PPM: Unexpected end of file"},
    };
    for (const auto& [file, text] : refusals) {
        SCOPED_TRACE(text);
        EXPECT_EQ(infoFailure(file), text);
    }
    // For image 1 the information path words its refusal differently from reading, which gave
    // "PxM: Index invalid".
    EXPECT_EQ(infoFailure("P2 1 1 255 0\n", 1), "PBM, PGM, PPM: Invalid value for Index");
}

// --- Writing ---

TEST_F(PnmCodec, WritesTheHeaderAndSamplesOfEachForm) {
    TPixelGraphic redBlue;
    redBlue.SetSize(2, 1, bc24);
    redBlue.SetPixelColor(0, 0, rgb(255, 0, 0));
    redBlue.SetPixelColor(1, 0, rgb(0, 0, 255));
    TPixelGraphic grays;
    grays.SetSize(3, 1, bc8);
    grays.SetPaletteIdent(pGray256);
    for (int x = 0; x < 3; ++x)
        grays.SetPixelIndex(x, 0, static_cast<std::uint32_t>(x * 100));
    TPixelGraphic bits;
    bits.SetSize(10, 1, bc1);
    bits.SetPaletteIdent(pBlackWhite);
    bits.Clear();
    // The image is cleared first, so only pixels 0, 1 and 9 hold index 1.
    for (int x : {0, 1, 9})
        bits.SetPixelIndex(x, 0, 1);
    TPBMFileFormatWriter pbm;
    TPGMFileFormatWriter pgm;
    TPPMFileFormatWriter ppm;
    struct Case {
        const char* name;
        TPXMFileFormatWriter& writer;
        const TPixelGraphic& image;
        std::uint8_t binary;
        QByteArray expected;
    };
    // The pbm writer writes index 1 as 0 and index 0 as 1. The raw bitmap row is therefore 0011
    // 1111 then 1011 1111: pixels 8 and 9 come out as 1 and 0, followed by six set padding bits.
    // Raw lengths are spelled out because of the zero bytes, for example 11 header bytes plus 6
    // samples make 17.
    const Case cases[] = {
        {"ppm ASCII", ppm, redBlue, 0, "P3\n2 1\n255\n255 0 0 0 0 255\n"},
        {"ppm binary", ppm, redBlue, 1, QByteArray("P6\n2 1\n255\n\xFF\0\0\0\0\xFF", 17)},
        {"pgm ASCII", pgm, grays, 0, "P2\n3 1\n255\n0 100 200\n"},
        {"pgm binary", pgm, grays, 1, QByteArray("P5\n3 1\n255\n\0\x64\xC8", 14)},
        {"pbm ASCII", pbm, bits, 0, "P1\n10 1\n0 0 1 1 1 1 1 1 1 0\n"},
        {"pbm binary", pbm, bits, 1, QByteArray("P4\n10 1\n\x3F\xBF", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PGPxMWriteBinary = c.binary;
        EXPECT_EQ(write(c.writer, c.image), c.expected);
    }
}

// A writer made for the "pnm" extension, an empty image, and a depth the form does not take must
// each be refused.
TEST_F(PnmCodec, WriterRefusalsLeaveTheStreamEmpty) {
    TPixelGraphic color;
    color.SetSize(2, 2, bc24);
    TPixelGraphic empty;
    TPXMFileFormatWriter other("pnm", "Portable Anymap");
    TPGMFileFormatWriter pgm;
    TPBMFileFormatWriter pbm;
    TPPMFileFormatWriter ppm;
    TPixelGraphic paletted;
    paletted.SetSize(2, 2, bc8);
    struct Case {
        const char* name;
        TPXMFileFormatWriter& writer;
        const TPixelGraphic& image;
        std::string message;
    };
    const Case cases[] = {
        {"other extension", other, color, "PBM, PGM, PPM: Unknown file extension \"pnm\""},
        {"empty image", ppm, empty, "PBM, PGM, PPM: Width = 0 or Height = 0"},
        {"colour as pgm", pgm, color, "PGM: Invalid color resolution"},
        {"colour as pbm", pbm, color, "PBM: Invalid color resolution"},
        {"8 bits as ppm", ppm, paletted, "PPM: Invalid color resolution"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        try {
            c.writer.WriteToStream(out, c.image);
            ADD_FAILURE() << "written";
        } catch (const EPGPxMFileFormatWriter& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // The buffer must stay empty, so each check runs before the header is written.
        EXPECT_TRUE(bytes.isEmpty());
    }
}

TEST_F(PnmCodec, WriterReportsEveryRowWithTheGraphicAsSender) {
    TPixelGraphic image;
    image.SetSize(3, 4, bc24);
    const ProgressLog log(image, true); // the writer carries on
    TPPMFileFormatWriter ppm;
    const QByteArray file = write(ppm, image);
    // Unlike the reader, the writer sends all four rows despite the abort answer, and it names the
    // graphic rather than itself as sender.
    EXPECT_EQ(log.positions, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(log.totals, (std::vector<int>{4, 4, 4, 4}));
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    EXPECT_TRUE(log.allFrom(&image));
    // The expected count is three header lines plus one line per row.
    EXPECT_EQ(file.count('\n'), 3 + 4);
}

TEST_F(PnmCodec, SavingColourAsPbmConvertsOrRefusesAsTheModeSays) {
    QTemporaryDir dir;
    TPixelGraphic image;
    image.SetSize(2, 1, bc24);
    image.SetPixelColor(0, 0, rgb(250, 250, 240));
    image.SetPixelColor(1, 0, rgb(10, 0, 20));
    const std::string name = dir.filePath("bw.pbm").toStdString();

    // Mode 3 makes saving a 24-bit image to a .pbm name throw EPGCannotWriteColorRes without
    // leaving a file behind. Mode 0 converts the image instead.
    image.SetColorResConversion(3);
    EXPECT_THROW(image.SaveToFile(name), EPGCannotWriteColorRes);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(name)));

    image.SetColorResConversion(0);
    image.SaveToFile(name);
    TPixelGraphic back;
    back.LoadFromFile(name);
    EXPECT_EQ(back.GetBitCount(), bc1);
    // After conversion to one bit, the light pixel becomes white and the dark one black.
    EXPECT_EQ(topRow(back), (std::vector<ColorRef>{gray(255), gray(0)}));
}

TEST_F(PnmCodec, ImageToolConvertsPcxToTargaToPpm) {
    QTemporaryDir dir;
    // The sample goes to PCX through ppmtopcx, then imgconv converts it to Targa, prints the Targa
    // header and converts it to PPM. The final file must decode to the original picture, so no
    // step may lose pixels.
    const QByteArray ppm = oracle::samplePpm(37, 19);
    const QString pcx = dir.filePath("in.pcx"), tga = dir.filePath("mid.tga"),
                  out = dir.filePath("out.ppm");
    QFile file(pcx);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(oracle::run("ppmtopcx", {"-24bit"}, ppm));
    file.close();
    // The macro names the directory of built programs, and literal concatenation joins the tool
    // name to it.
    const QString imgconv = GALVORA_BIN_DIR "/imgconv";
    oracle::run(imgconv, {pcx, tga});
    EXPECT_EQ(oracle::run(imgconv, {"--info", tga}),
              "description: Truevision Targa\nformat: Uncompressed\nextra: True-color\n"
              "width: 37\nheight: 19\ncolors: 16.7M\nbits: 24\nimages: 1\n");
    oracle::run(imgconv, {tga, out});
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(netpbmDecode(written.readAll()), oracle::parse(ppm));
}

} // namespace
} // namespace imaging
