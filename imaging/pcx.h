#pragma once
// PC Paintbrush files: monochrome, 16-colour planar, 256-colour and 24-bit planar images,
// run-length encoded. Read only.

#include "imaging/registry.h"

namespace imaging {

class TPCXFileFormatReader : public TFileFormatReader {
public:
    TPCXFileFormatReader();
    std::string ClassName() const override { return "TPCXFileFormatReader"; }
    // First byte 0x0A.
    bool IsFormat(const TFormatHeader& header) const override;
    void ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) override;
    void GetInfo(QIODevice& stream, int index, TGraphicInfo& info) override;
};

// Adds the PCX reader to the registry.
void registerPcxFormats();

} // namespace imaging
