// The image tool on damaged files: converting and the information query refuse the same files,
// each with the library's message and a non-zero exit.
#include "imaging/tests/codectest.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace imaging {
namespace {

// Result of one tool run; status stays -1 when the process did not finish or did not exit
// normally, so any test expecting an exit code of 1 or 0 then fails.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs the built tool as its own process and collects its exit code and both output streams.
ToolRun imgconv(const QStringList& args) {
    QProcess p;
    p.start(GALVORA_IMGCONV_PROGRAM, args);
    ToolRun r;
    // A run that takes longer than 60 seconds or crashes returns status -1 with empty output.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// A PCX header of width x height from Xmin on with its bits, planes and bytes per line, and a
// few data bytes.
QByteArray pcx(int bits, int planes, int width, int height, int bytesPerLine, int xmin = 0) {
    // The PCX header's first four bytes are 0x0A, version 5, encoding 1 and the bits per pixel,
    // followed by Xmin, Ymin, Xmax, Ymax and both resolutions as 16-bit values; Xmax is xmin +
    // width - 1, so width -1 from xmin 5 gives Xmax 3, before Xmin.
    QByteArray b = bytesOf({0x0A, 5, 1, bits});
    for (int v : {xmin, 0, xmin + width - 1, height - 1, 72, 72})
        appendLe16(b, v);
    // Pads to offset 64, leaving the 16-colour palette zero, then the reserved byte and the plane
    // count.
    b.append(QByteArray(64 - b.size(), '\0'));
    b.append('\0');
    b.append(static_cast<char>(planes));
    appendLe16(b, bytesPerLine);
    appendLe16(b, 1);
    // Pads the header to its full 128 bytes, then adds 64 data bytes of 0x01.
    b.append(QByteArray(128 - b.size(), '\0'));
    return b + QByteArray(64, '\x01');
}

// A Targa header of the type and depth, 2 x 2, and a few data bytes.
QByteArray tga(int type, int depth) {
    // The Targa header has no ID or colour map: the type is the third byte and the five colour map
    // bytes are zero; then origin 0,0 and a size of 2 x 2.
    QByteArray b = bytesOf({0, 0, type, 0, 0, 0, 0, 0});
    for (int v : {0, 0, 2, 2})
        appendLe16(b, v);
    return b + bytesOf({depth, 0}) + QByteArray(16, '\x01');
}

// A 2 x 2 24-bit BMP whose information header has the given size (124: version 5).
QByteArray bmp(int headerSize) {
    // Each file header and information header field is 32 bits wide, written as two 16-bit halves.
    // For a header size of 124, the offset is 138 and the file size is 154.
    QByteArray b = bytesOf({'B', 'M'});
    const int offset = 14 + headerSize;
    for (int v : {offset + 16, 0, offset, headerSize, 2, 2}) {
        appendLe16(b, v); // 32-bit fields of small values
        appendLe16(b, 0);
    }
    appendLe16(b, 1);
    appendLe16(b, 24);
    b.append(QByteArray(offset - b.size(), '\0'));
    // Two rows of 2 pixels at 3 bytes each, padded to 8 bytes a row, give 16 pixel bytes.
    return b + QByteArray(16, '\x7F');
}

class ImageTool : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Returns the path even when the file could not be opened; the failed EXPECT reports it.
    QString save(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // A TIFF of a 4 x 3 gray picture made by netpbm, in strips of one row, changed by tiffset.
    QString tiff(const QString& name, const QStringList& tiffcp, const QStringList& tiffset) {
        // The PGM body is 12 bytes, one for each pixel of 4 x 3; tiffcp's extra options go before
        // "-r 1", which gives one row a strip, so three strips.
        const QString made =
            save("made.tif", oracle::run("pnmtotiff", {}, "P5 4 3 255\n" + QByteArray(12, 'x')));
        const QString path = dir.filePath(name);
        // Removed first, so a file left by an earlier call cannot take part in this copy.
        QFile::remove(path);
        oracle::run("tiffcp", tiffcp + QStringList{"-r", "1", made, path});
        // tiffset changes a tag in place, e.g. 256 (ImageWidth) to 0, or 278 (RowsPerStrip) to 2,
        // which no longer matches the three strips.
        if (!tiffset.isEmpty())
            oracle::run("tiffset", tiffset + QStringList{path});
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(ImageTool, ConvertingAndTheInformationQueryRefuseTheSameDamagedFiles) {
    struct Case {
        const char* name;
        QString file;
        std::string readError;
        std::string infoError; // when the query names it otherwise
    };
    // 100000 x 100000 is 10^10 pixels, above the 268435456 limit.
    const std::string tooLarge =
        "Image too large: 100000 x 100000 pixels is above the limit of 268435456 pixels";
    const std::string strips =
        "TIFF: NumStripOffsets<>(ImageLength+RowsPerStrip-1) div RowsPerStrip";
    const Case cases[] = {
        {"PPM of 0 x 0", save("empty.ppm", "P6\n0 0\n255\n"),
         "PBM, PGM, PPM: Not supported subformat", ""},
        {"PGM height past the largest number", save("tall.pgm", "P5 5 4294967295 255\n\x01"),
         "PBM, PGM, PPM: Invalid value for Height", ""},
        {"PGM of negative width", save("negative.pgm", "P2 -5 5 255\n1 2 3\n"),
         "PBM, PGM, PPM: Invalid value for Width", ""},
        {"PGM maximum 0", save("zero.pgm", "P2 1 1 0\n0\n"),
         "PBM, PGM, PPM: Invalid value for MaxVal", ""},
        {"PPM header cut", save("cut.ppm", "P6 5"), "PBM, PGM, PPM: Unexpected end of file", ""},
        {"PGM past the pixel limit", save("huge.pgm", "P5 100000 100000 255\n\x01"), tooLarge, ""},
        {"PCX without bytes per line", save("zero.pcx", pcx(8, 3, 4, 2, 0)),
         "PCX: Invalid value for BytesPerLine", ""},
        {"PCX lines shorter than the rows", save("short.pcx", pcx(1, 1, 20, 2, 2)),
         "PCX: Invalid value for BytesPerLine", ""},
        {"PCX of 2 bits a pixel", save("twobits.pcx", pcx(2, 1, 4, 2, 2)), "PCX: Unknown subformat",
         ""},
        {"PCX Xmax before Xmin", save("backwards.pcx", pcx(8, 3, -1, 2, 4, 5)),
         "PCX: Invalid value for Xmax", ""},
        {"Targa of Huffman type 32", save("huffman.tga", tga(32, 8)),
         "TGA: Not supported subformat", "TGA: Invalid value for ImageType"},
        {"Targa of depth 15", save("fifteen.tga", tga(2, 15)), "TGA: Not supported subformat", ""},
        {"TIFF of width 0", tiff("narrow.tif", {}, {"-s", "256", "0"}),
         "TIFF: Width = 0 or Height = 0", ""},
        {"TIFF with too few rows per strip", tiff("strips.tif", {}, {"-s", "278", "2"}), strips,
         ""},
        {"BigTIFF", tiff("big.tif", {"-8"}, {}), "TIFF: BigTIFF not supported", ""},
        {"BMP with a version 4 header", save("v4.bmp", bmp(108)),
         "BMP: Header version V4 not supported", ""},
        {"BMP with a version 5 header", save("v5.bmp", bmp(124)),
         "BMP: Header version V5 not supported", ""},
        {"TIFF directory past the end", save("lost.tif", bytesOf({'I', 'I', 42, 0, 99, 0, 0, 0})),
         "TIFF: Unexpected end of file", ""},
    };
    // Every case goes through both the conversion and the query, so the two paths are checked
    // against the same damaged input.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun read = imgconv({c.file, dir.filePath("out.ppm")});
        EXPECT_EQ(read.status, 1);
        EXPECT_EQ(read.err, c.readError + "\n");
        // The same out.ppm is used for every case, so a file written by a failed conversion would
        // also be seen here in later cases.
        EXPECT_FALSE(QFile::exists(dir.filePath("out.ppm")));
        const ToolRun info = imgconv({"--info", c.file});
        EXPECT_EQ(info.status, 1);
        // The query prints nothing on stdout when it fails, because its lines are written only
        // after the query succeeds.
        EXPECT_EQ(info.out, "");
        EXPECT_EQ(info.err, (c.infoError.empty() ? c.readError : c.infoError) + "\n");
    }
}

// A CMYK JPEG is refused by name; the query describes it and says so.
TEST_F(ImageTool, CmykJpegIsRefusedAndDescribedByName) {
    // The CMYK JPEG is made by Python's PIL at 9 x 7 and taken from its stdout.
    const QString file = save(
        "cmyk.jpg", oracle::run("/usr/bin/python3",
                                {"-c", "import sys, io\nfrom PIL import Image\nb = io.BytesIO()\n"
                                       "Image.new('CMYK', (9, 7), (10, 20, 30, 40)).save(b, "
                                       "'JPEG')\nsys.stdout.buffer.write(b.getvalue())"}));
    const ToolRun read = imgconv({file, dir.filePath("out.png")});
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.err, "JPG: CMYK JPEG not supported\n");
    const ToolRun info = imgconv({"--info", file});
    // The query succeeds and exits 0 while conversion of the same file fails.
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("format: Adobe, CMYK\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("extra: (CMYK JPEG not supported)\n"), std::string::npos) << info.out;
}

// Faults in the pixel data of plain PBM/PGM/PPM files are found by reading; the query, which
// reads only the header, describes them.
TEST_F(ImageTool, PlainSampleFaultsAreRefusedWhenRead) {
    // The faults are a negative sample, a sample of 101 above a maximum of 100, a token that is
    // not a number, and a PBM value of 2, which is neither 0 nor 1.
    const std::vector<QByteArray> files = {"P2 3 1 255\n1 -5 3\n", "P2 2 1 100\n100 101\n",
                                           "P3 1 1 255\n1 x2 3\n", "P1 2 1\n1 2\n"};
    for (const QByteArray& bytes : files) {
        SCOPED_TRACE(bytes.toStdString());
        // Only P1 gets the .pbm name; the P3 file also keeps .pgm.
        const QString file = save(bytes[1] == '1' ? "s.pbm" : "s.pgm", bytes);
        const ToolRun read = imgconv({file, dir.filePath("out.ppm")});
        EXPECT_EQ(read.status, 1);
        EXPECT_EQ(read.err, "PBM, PGM, PPM: Invalid value for Sample\n");
        // The query reads only the header, so these files still describe successfully.
        EXPECT_EQ(imgconv({"--info", file}).status, 0);
    }
}

} // namespace
} // namespace imaging
