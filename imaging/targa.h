#pragma once
// Truevision Targa files: read at 8, 16, 24 and 32 bits per pixel, uncompressed or run-length
// encoded, in all four corner orientations; written as 8-bit colour-mapped or 24-bit
// true-colour files. Targa has no signature: the reader is chosen by the extension "tga".

#include "imaging/registry.h"

namespace imaging {

class TTGAFileFormatReader : public TFileFormatReader {
public:
    TTGAFileFormatReader();
    std::string ClassName() const override { return "TTGAFileFormatReader"; }
    void ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) override;
    void GetInfo(QIODevice& stream, int index, TGraphicInfo& info) override;
};

class TTGAFileFormatWriter : public TFileFormatWriter {
public:
    TTGAFileFormatWriter();
    std::string ClassName() const override { return "TTGAFileFormatWriter"; }
    // Bottom-left origin, uncompressed, no ID field and no footer.
    void WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) override;
};

// Adds the Targa reader and writer to the registry.
void registerTargaFormats();

} // namespace imaging
