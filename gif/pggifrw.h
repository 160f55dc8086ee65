#pragma once
// The image library's GIF reader and writer. Both go through TGIFGraphic: reading loads the
// file and hands its first frame, on a bitmap of the logical screen's size, to the pixel
// image; writing turns the pixel image into a one-frame GIF.
//
// RegisterGIFFileFormats adds them to the library's lists. It runs by itself at the library's
// start-up, after the built-in formats, when this unit is linked whole (gif_imaging does so).

#include "imaging/registry.h"

namespace gif {

class TGIFFileFormatReader : public imaging::TFileFormatReader {
public:
    TGIFFileFormatReader();
    std::string ClassName() const override { return "TGIFFileFormatReader"; }

    // "GIF" in any letter case in the first three bytes.
    bool IsFormat(const imaging::TFormatHeader& header) const override;
    // Index 0 and 1 both mean the first frame. Progress 10, 90, 100, 100 with this reader as
    // sender; an abort requested meanwhile leaves the pixel image as it was.
    void ReadFromStream(QIODevice& stream, imaging::TPixelGraphic& graphic, int index) override;
    // The logical screen's size, 8 bits, "256" colours, one image.
    void GetInfo(QIODevice& stream, int index, imaging::TGraphicInfo& info) override;
};

class TGIFFileFormatWriter : public imaging::TFileFormatWriter {
public:
    TGIFFileFormatWriter();
    std::string ClassName() const override { return "TGIFFileFormatWriter"; }

    // One frame at 0,0 with the image's palette as its colour table; progress 10, 50, 90,
    // 100. An abort request is ignored: the file is always written whole.
    void WriteToStream(QIODevice& stream, const imaging::TPixelGraphic& graphic) override;
};

void RegisterGIFFileFormats();

} // namespace gif
