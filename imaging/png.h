#pragma once
// PNG decoding and encoding over libpng and zlib, rows going straight between the library and
// a TPixelGraphic, and the format objects that the registry lists for "png".

#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"

class QIODevice;

namespace imaging {

struct PngReadOptions {
    // Composite transparency on the file's own background colour when it has one; otherwise
    // (and without this) on the graphic's background colour.
    bool useFileBackground = true;
};

struct PngWriteOptions {
    // Store the graphic's gamma in a gAMA chunk.
    bool writeGamma = true;
};

// Decodes the PNG at the stream's position into graphic. Every colour type and depth:
// 1-bit to bc1; 2- and 4-bit to bc4 (2-bit values widened); 8- and 16-bit gray and palette
// to bc8; colour to bc24. Alpha and tRNS transparency are composited on a background. The
// graphic's gamma becomes 1 / the file's gamma when the file has one. Progress events go out
// with sender as Sender; an abort ends the read without error. Raises
// EPGPNGFileFormatReaderWriter.
void readPng(QIODevice& stream, TPixelGraphic& graphic, const PngReadOptions& options,
             void* sender);

// Header facts for the preview; warnings raise. Index must be 0.
void readPngInfo(QIODevice& stream, int index, TGraphicInfo& info);

// Encodes graphic at the stream's position: 24-bit as RGB, 8-bit pGray256 as gray, anything
// else as a palette image of its own bit depth. The graphic is not changed.
void writePng(QIODevice& stream, const TPixelGraphic& graphic, const PngWriteOptions& options,
              void* sender);

// The linked libpng's version number and zlib's version text, as the libraries report them.
// Reading and writing refuse to run when the linked major and minor versions differ from the
// headers compiled in; a test replaces them.
extern unsigned long (*PngLinkedVersion)();
extern const char* (*ZlibLinkedVersion)();

class TPNGFileFormatReader : public TFileFormatReader {
public:
    TPNGFileFormatReader();
    std::string ClassName() const override { return "TPNGFileFormatReader"; }
    bool IsFormat(const TFormatHeader& header) const override;
    // Composites on the file's background as PGPNGUseBKGD says.
    void ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) override;
    void GetInfo(QIODevice& stream, int index, TGraphicInfo& info) override;
};

class TPNGFileFormatWriter : public TFileFormatWriter {
public:
    TPNGFileFormatWriter();
    std::string ClassName() const override { return "TPNGFileFormatWriter"; }
    // Stores a gamma chunk when PGPNGWriteOption is set.
    void WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) override;
};

} // namespace imaging
