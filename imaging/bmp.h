#pragma once
// Windows and OS/2 bitmaps: the readers registered for "bmp", "dib" and "rle" and the writers
// for "bmp" and "dib". The packed-DIB decoder and encoder are TPixelGraphic::LoadFromDIB and
// TPixelGraphic::WriteDIB.

#include "imaging/registry.h"

namespace imaging {

class TBMPFileFormatReader : public TFileFormatReader {
public:
    TBMPFileFormatReader(std::string extension = "bmp", std::string description = "Bitmap");
    std::string ClassName() const override { return "TBMPFileFormatReader"; }
    // "BM".
    bool IsFormat(const TFormatHeader& header) const override;
    void ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) override;
    void GetInfo(QIODevice& stream, int index, TGraphicInfo& info) override;
};

class TDIBFileFormatReader : public TBMPFileFormatReader {
public:
    TDIBFileFormatReader() : TBMPFileFormatReader("dib") {}
    std::string ClassName() const override { return "TDIBFileFormatReader"; }
};

class TRLEFileFormatReader : public TBMPFileFormatReader {
public:
    TRLEFileFormatReader() : TBMPFileFormatReader("rle") {}
    std::string ClassName() const override { return "TRLEFileFormatReader"; }
};

class TBMPFileFormatWriter : public TFileFormatWriter {
public:
    TBMPFileFormatWriter(std::string extension = "bmp", std::uint8_t showInFilter = 1);
    std::string ClassName() const override { return "TBMPFileFormatWriter"; }
    // A file header, then the packed DIB; every depth is written as it is, uncompressed.
    void WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) override;
};

class TDIBFileFormatWriter : public TBMPFileFormatWriter {
public:
    TDIBFileFormatWriter() : TBMPFileFormatWriter("dib", 0) {}
    std::string ClassName() const override { return "TDIBFileFormatWriter"; }
};

// The BMP writer of SaveToStream and WriteData.
TBMPFileFormatWriter& PGBMPWriter();

// Adds the BMP readers and writers to the registry.
void registerBmpFormats();

} // namespace imaging
