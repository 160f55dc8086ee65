#pragma once
// JPEG (JFIF) decoding and encoding over libjpeg, straight between the library and the rows of
// a TPixelGraphic, and the format objects that the registry lists for "jpg", "jpeg" and "jif".

#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"

#include <cstdint>
#include <functional>
#include <string>

class QIODevice;

namespace imaging {

// DCT method numbers as libjpeg counts them.
enum JpegDctMethod : std::uint8_t { jdctIslow = 0, jdctIfast = 1, jdctFloat = 2 };

struct JpegReadOptions {
    // Output scale 1/scaleDenom: 1, 2, 4 or 8.
    int scaleDenom = 1;
    std::uint8_t dctMethod = jdctIslow;
};

struct JpegWriteOptions {
    int quality = 80; // 0..100
    bool progressive = false;
    std::uint8_t dctMethod = jdctFloat;
};

// Decodes the JPEG at the stream's position into graphic: gray files as 8-bit pGray256, colour
// files as 24-bit. Progress events go out with sender as Sender; an abort from the handler
// ends the decode without error, keeping the rows read so far. Warnings follow the graphic's
// warning mode; one that means lost picture data is also left in the graphic's damage, in
// every mode. Raises EPGJPGFileFormatReaderWriter.
void readJpeg(QIODevice& stream, TPixelGraphic& graphic, const JpegReadOptions& options,
              void* sender);

// Picks the output scale 1/n (n = 1, 2, 4 or 8) from the full size in the header.
using JpegScaleChooser = std::function<int(int fullWidth, int fullHeight)>;

// The thumbnail path: reads the header once, asks chooseScale for the scale given the full
// size, and decodes at that scale, with the fast integer DCT when fast is set, rows written by
// the library straight into the image. With the graphic's warning mode 0, a progressive file's
// scans that cannot change the pixels at that scale are passed over without being decoded;
// the pixels are those of a decode of every scan. chooseScale is called exactly once, after
// the header and before any pixel memory is taken; whatever it throws reaches the caller unchanged, and a
// scale other than 1, 2, 4 or 8 raises EPGJPGFileFormatReaderWriter. A header whose full-size
// image could not be held raises EPixelGraphic as a full-size decode does, whatever the scale.
// With orientation given, the EXIF orientation (1 to 8) is stored there before chooseScale
// runs; the pixels stay as stored.
void decodeJpegChoosingScale(QIODevice& stream, const JpegScaleChooser& chooseScale, bool fast,
                             TPixelGraphic& graphic, int* orientation = nullptr);

// decodeJpegChoosingScale at the fixed scale 1/scaleDenom (1, 2, 4 or 8).
void decodeJpegScaled(QIODevice& stream, int scaleDenom, bool fast, TPixelGraphic& graphic);

// What decoding the JPEG at the stream's position, at the scale chooseScale picks, holds at its
// peak: the decoded image and, for a file of several scans, the library's coefficients of the
// whole picture. Reads the header only, and raises as a decode does on a bad one.
std::uint64_t jpegDecodeMemory(QIODevice& stream, const JpegScaleChooser& chooseScale);

// Header facts for the preview (format, size, colours); warnings raise. Index must be 0.
void readJpegInfo(QIODevice& stream, int index, TGraphicInfo& info);

// Encodes a 24-bit image, or an 8-bit one whose palette is the 256-step gray ramp, at the
// stream's position. Quality and progressive mode come with the call, so one caller's
// settings never leak into another's. The image's pixels are not changed.
void writeJpeg(QIODevice& stream, const TPixelGraphic& graphic, const JpegWriteOptions& options,
               void* sender);

// The linked libjpeg's API version as the library itself reports it. Reading and writing
// refuse to run when it differs from the headers compiled in; a test replaces it.
extern int (*JpegLinkedVersion)();
int jpegCompiledVersion();

// The format objects. The aliases differ only in extension (and, for writers, ShowInFilter).
class TJPGFileFormatReader : public TFileFormatReader {
public:
    explicit TJPGFileFormatReader(std::string extension = "jpg");
    std::string ClassName() const override { return "TJPGFileFormatReader"; }
    bool IsFormat(const TFormatHeader& header) const override;
    // Reads with PGJPGReadDCTMethod, or the fast integer DCT when the graphic asks for fast
    // decoding.
    void ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) override;
    void GetInfo(QIODevice& stream, int index, TGraphicInfo& info) override;
};

class TJPEGFileFormatReader : public TJPGFileFormatReader {
public:
    TJPEGFileFormatReader() : TJPGFileFormatReader("jpeg") {}
    std::string ClassName() const override { return "TJPEGFileFormatReader"; }
};

class TJIFFileFormatReader : public TJPGFileFormatReader {
public:
    TJIFFileFormatReader() : TJPGFileFormatReader("jif") {}
    std::string ClassName() const override { return "TJIFFileFormatReader"; }
};

class TJPGFileFormatWriter : public TFileFormatWriter {
public:
    explicit TJPGFileFormatWriter(std::string extension = "jpg", std::uint8_t showInFilter = 1);
    std::string ClassName() const override { return "TJPGFileFormatWriter"; }
    // Writes with PGJPGQuality, PGJPGProgressive and PGJPGWriteDCTMethod as they stand.
    void WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) override;
};

class TJPEGFileFormatWriter : public TJPGFileFormatWriter {
public:
    TJPEGFileFormatWriter() : TJPGFileFormatWriter("jpeg", 0) {}
    std::string ClassName() const override { return "TJPEGFileFormatWriter"; }
};

class TJIFFileFormatWriter : public TJPGFileFormatWriter {
public:
    TJIFFileFormatWriter() : TJPGFileFormatWriter("jif", 0) {}
    std::string ClassName() const override { return "TJIFFileFormatWriter"; }
};

} // namespace imaging
