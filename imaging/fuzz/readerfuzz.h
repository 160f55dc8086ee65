#pragma once
// Shared by the fuzz targets of the byte-oriented readers.

#include "imaging/registry.h"

#include <QBuffer>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace imaging::fuzz {

// Larger pictures would only measure the fuzzer's memory, not the code.
inline constexpr std::int64_t maxPixels = std::int64_t{1} << 22;

inline void openOn(QBuffer& buffer, const QByteArray& bytes) {
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
}

// Runs the information query on the data, then, unless the header claims a picture larger than
// maxPixels, the reader. Any failure must be the library's exception. True when the image was
// read.
inline bool readArbitrary(TFileFormatReader& reader, const std::uint8_t* data, std::size_t size,
                          TPixelGraphic& image) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer;
    openOn(buffer, bytes);
    TGraphicInfo info;
    try {
        reader.GetInfo(buffer, 0, info);
    } catch (const EPixelGraphic&) {
    }
    if (info.width > 0 && info.height > maxPixels / info.width)
        return false;
    buffer.seek(0);
    try {
        reader.ReadFromStream(buffer, image, 0);
    } catch (const EPixelGraphic&) {
        return false;
    }
    return true;
}

// What a writer made of image must read back with the same size, depth, palette and pixel
// values.
inline void requireReadsBack(TFileFormatReader& reader, TFileFormatWriter& writer,
                             const TPixelGraphic& image) {
    QByteArray written;
    QBuffer out(&written);
    out.open(QIODevice::WriteOnly);
    writer.WriteToStream(out, image);
    QBuffer in;
    openOn(in, written);
    TPixelGraphic back;
    reader.ReadFromStream(in, back, 0);
    const auto palette = image.GetPaletteColors();
    const auto backPalette = back.GetPaletteColors();
    if (back.GetWidth() != image.GetWidth() || back.GetHeight() != image.GetHeight() ||
        back.GetBitCount() != image.GetBitCount() ||
        !std::equal(palette.begin(), palette.end(), backPalette.begin(), backPalette.end()))
        std::abort();
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (back.GetPixelIndex(x, y) != image.GetPixelIndex(x, y))
                std::abort();
}

} // namespace imaging::fuzz
