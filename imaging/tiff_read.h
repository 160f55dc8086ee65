#pragma once
// Baseline TIFF reading: bilevel, 4- and 8-bit gray or palette, 8-bit RGB (with or without an
// extra sample) and CMYK, in strips, uncompressed or PackBits, in either byte order; any image
// of a multi-image file when PGTIFReadOption is set. The readers registered for "tif" and
// "tiff".

#include "imaging/registry.h"

namespace imaging {

class TTIFFileFormatReader : public TFileFormatReader {
public:
    explicit TTIFFileFormatReader(std::string extension = "tif");
    std::string ClassName() const override { return "TTIFFileFormatReader"; }
    // "II", 42 or "MM", 42.
    bool IsFormat(const TFormatHeader& header) const override;
    void ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) override;
    void GetInfo(QIODevice& stream, int index, TGraphicInfo& info) override;
};

class TTIFFFileFormatReader : public TTIFFileFormatReader {
public:
    TTIFFFileFormatReader() : TTIFFileFormatReader("tiff") {}
    std::string ClassName() const override { return "TTIFFFileFormatReader"; }
};

} // namespace imaging
