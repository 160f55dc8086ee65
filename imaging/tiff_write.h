#pragma once
// Baseline TIFF writing, one image or several in one file: bilevel, 4- and 8-bit gray or
// palette, 24-bit RGB or CMYK, in strips, uncompressed or PackBits, in either byte order, with
// a fixed resolution. The writers registered for "tif" and "tiff".

#include "imaging/registry.h"

#include <cstdint>
#include <span>
#include <vector>

namespace imaging {

class TTIFFileFormatWriter : public TFileFormatWriter {
public:
    explicit TTIFFileFormatWriter(std::string extension = "tif", std::uint8_t showInFilter = 1);
    std::string ClassName() const override { return "TTIFFileFormatWriter"; }

    void WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) override;
    // The 8-byte header.
    void BeginWrite(QIODevice& stream) override;
    // Appends one image directory, its data and its strips, linked from the previous one.
    void WriteImage(QIODevice& stream, const TPixelGraphic& graphic) override;
    // Nothing: the last directory's link stays 0.
    void EndWrite() override;

private:
    std::int64_t base_ = 0;
    std::int64_t pendingLink_ = 4;
};

class TTIFFFileFormatWriter : public TTIFFileFormatWriter {
public:
    TTIFFFileFormatWriter() : TTIFFileFormatWriter("tiff", 0) {}
    std::string ClassName() const override { return "TTIFFFileFormatWriter"; }
};

// One row as PackBits packets; two-byte runs beside literal bytes are taken as literal.
std::vector<std::uint8_t> PackBitsEncodeRow(std::span<const std::uint8_t> row);

} // namespace imaging
