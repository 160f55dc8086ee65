#pragma once
// The portable bitmap family: PBM (black and white), PGM (gray) and PPM (colour), each in its
// ASCII form (P1 to P3) and its binary form (P4 to P6). One reader and one writer hold the
// logic; a subclass per format gives its extension, description, signature and resolution.

#include "imaging/registry.h"

namespace imaging {

class TPxMFileFormatReader : public TFileFormatReader {
public:
    TPxMFileFormatReader(std::string extension = {}, std::string description = {});
    std::string ClassName() const override { return "TPxMFileFormatReader"; }
    void ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) override;
    void GetInfo(QIODevice& stream, int index, TGraphicInfo& info) override;
};

class TPBMFileFormatReader : public TPxMFileFormatReader {
public:
    TPBMFileFormatReader() : TPxMFileFormatReader("pbm", "Portable Bitmap") {}
    std::string ClassName() const override { return "TPBMFileFormatReader"; }
    // "P1" or "P4".
    bool IsFormat(const TFormatHeader& header) const override;
};

class TPGMFileFormatReader : public TPxMFileFormatReader {
public:
    TPGMFileFormatReader() : TPxMFileFormatReader("pgm", "Portable Graymap") {}
    std::string ClassName() const override { return "TPGMFileFormatReader"; }
    // "P2" or "P5".
    bool IsFormat(const TFormatHeader& header) const override;
};

class TPPMFileFormatReader : public TPxMFileFormatReader {
public:
    TPPMFileFormatReader() : TPxMFileFormatReader("ppm", "Portable Pixelmap") {}
    std::string ClassName() const override { return "TPPMFileFormatReader"; }
    // "P3" or "P6".
    bool IsFormat(const TFormatHeader& header) const override;
};

// Writes the format its extension names, ASCII or (with PGPxMWriteBinary) binary.
class TPXMFileFormatWriter : public TFileFormatWriter {
public:
    TPXMFileFormatWriter(std::string extension = {}, std::string description = {},
                         TColorResolutions resolutions = {});
    std::string ClassName() const override { return "TPXMFileFormatWriter"; }
    void WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) override;
};

class TPBMFileFormatWriter : public TPXMFileFormatWriter {
public:
    TPBMFileFormatWriter() : TPXMFileFormatWriter("pbm", "Portable Bitmap", {crBlackWhite}) {}
    std::string ClassName() const override { return "TPBMFileFormatWriter"; }
};

class TPGMFileFormatWriter : public TPXMFileFormatWriter {
public:
    TPGMFileFormatWriter() : TPXMFileFormatWriter("pgm", "Portable Graymap", {cr256Grays}) {}
    std::string ClassName() const override { return "TPGMFileFormatWriter"; }
};

class TPPMFileFormatWriter : public TPXMFileFormatWriter {
public:
    TPPMFileFormatWriter() : TPXMFileFormatWriter("ppm", "Portable Pixelmap", {cr16M}) {}
    std::string ClassName() const override { return "TPPMFileFormatWriter"; }
};

// Adds the three readers and three writers to the registry.
void registerPnmFormats();

} // namespace imaging
