// Arbitrary bytes through the Targa information query and reader; whatever decodes is written
// by the Targa writer and must read back unchanged.
#include "imaging/targa.h"

#include <QBuffer>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace imaging;

// Larger pictures would only measure the fuzzer's memory, not the code.
constexpr std::int64_t maxPixels = std::int64_t{1} << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                     static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TTGAFileFormatReader reader;
    TGraphicInfo info;
    try {
        reader.GetInfo(buffer, 0, info);
    } catch (const EPixelGraphic&) {
    }
    if (info.width > 0 && info.height > maxPixels / info.width)
        return 0;
    buffer.seek(0);
    TPixelGraphic image;
    try {
        reader.ReadFromStream(buffer, image, 0);
    } catch (const EPixelGraphic&) {
        return 0;
    }

    QByteArray written;
    QBuffer out(&written);
    out.open(QIODevice::WriteOnly);
    TTGAFileFormatWriter().WriteToStream(out, image);
    QBuffer in;
    in.setData(written);
    in.open(QIODevice::ReadOnly);
    TPixelGraphic back;
    reader.ReadFromStream(in, back, 0);
    const auto palette = image.GetPaletteColors();
    const auto backPalette = back.GetPaletteColors();
    if (back.GetWidth() != image.GetWidth() || back.GetHeight() != image.GetHeight() ||
        back.GetBitCount() != image.GetBitCount() ||
        (!palette.empty() &&
         !std::equal(palette.begin(), palette.end(), backPalette.begin(), backPalette.end())))
        std::abort();
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (back.GetPixelIndex(x, y) != image.GetPixelIndex(x, y))
                std::abort();
    return 0;
}
