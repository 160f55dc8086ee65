// Feeds arbitrary bytes to the BMP reader and its information query; any failure must be the
// library's exception, and nothing may crash or hang.
#include "imaging/bmp.h"

#include <QBuffer>
#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::int64_t le(const std::uint8_t* p, int bytes) {
    std::int64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Headers that ask for more than 16 million pixels are legal, but their zero-filled images
// would only measure the allocator.
bool tooLarge(const std::uint8_t* data, std::size_t size) {
    if (size < 26)
        return false;
    const std::int64_t headerSize = le(data + 14, 4);
    std::int64_t w = 0, h = 0;
    if (headerSize == 12) {
        w = le(data + 18, 2);
        h = le(data + 20, 2);
    } else {
        w = static_cast<std::int32_t>(le(data + 18, 4));
        h = size >= 26 ? static_cast<std::int32_t>(le(data + 22, 4)) : 0;
    }
    return std::llabs(w) * std::llabs(h) > (std::int64_t{1} << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    imaging::PGraphicInit();
    if (tooLarge(data, size))
        return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The BMP reader itself, whatever the signature says, so other codecs stay out of it.
    imaging::TBMPFileFormatReader reader;
    imaging::TGraphicInfo info;
    try {
        reader.GetInfo(buffer, 0, info);
    } catch (const imaging::EPixelGraphic&) {
    }
    buffer.seek(0);
    imaging::TPixelGraphic image;
    try {
        reader.ReadFromStream(buffer, image, 0);
    } catch (const imaging::EPixelGraphic&) {
        return 0;
    }

    // What was read is written and read back unchanged.
    QByteArray written;
    QBuffer out(&written);
    out.open(QIODevice::WriteOnly);
    imaging::PGBMPWriter().WriteToStream(out, image);
    QBuffer in(&written);
    in.open(QIODevice::ReadOnly);
    imaging::TPixelGraphic back;
    reader.ReadFromStream(in, back, 0);
    const auto palette = image.GetPaletteColors();
    const auto backPalette = back.GetPaletteColors();
    if (back.GetWidth() != image.GetWidth() || back.GetHeight() != image.GetHeight() ||
        back.GetBitCount() != image.GetBitCount() ||
        !std::equal(palette.begin(), palette.end(), backPalette.begin(), backPalette.end()) ||
        (image.GetImageSize() > 0 &&
         std::memcmp(back.GetBits(), image.GetBits(),
                     static_cast<std::size_t>(image.GetImageSize())) != 0))
        std::abort();
    return 0;
}
