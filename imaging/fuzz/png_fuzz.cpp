// Arbitrary bytes through the PNG information query and reader, and the writer for whatever
// decodes.

#include "imaging/png.h"

#include "imaging/messages.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace imaging;

// At most 4194304 pixels, the same limit as the other fuzz targets.
constexpr std::int64_t maxPixels = std::int64_t(1) << 22;

std::uint32_t bigEndian(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

// The size the header claims; the library reads nothing before it. Decoding larger pictures
// would only measure the fuzzer's memory, not the code.
bool tooLarge(const std::uint8_t* data, std::size_t size) {
    // This reads the IHDR chunk that follows the 8-byte signature and the chunk length. Width and
    // height are at bytes 16 and 20; shorter input or another chunk type is decoded without this
    // check.
    if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    // Both factors are below 2^32, so the 64-bit product cannot overflow; for example, 4096 × 1025
    // = 4198400 is skipped.
    return std::uint64_t(bigEndian(data + 16)) * bigEndian(data + 20) > std::uint64_t(maxPixels);
}

void openOn(QBuffer& buffer, const QByteArray& bytes) {
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (tooLarge(data, size))
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                     static_cast<qsizetype>(size));
    {
        QBuffer buffer;
        openOn(buffer, bytes);
        TGraphicInfo info;
        try {
            readPngInfo(buffer, 0, info);
        } catch (const EPixelGraphic&) {
        }
    }
    TPixelGraphic graphic;
    // Cycles through warning modes 0 to 4 as the input size changes.
    graphic.SetWarningMode(static_cast<TPGWarningMode>(size % 5));
    // Spreads input sizes over background colours, and the mask keeps only the low 24 bits.
    graphic.SetBackgroundColor(static_cast<ColorRef>(size * 2654435761u) & 0xFFFFFF);
    {
        QBuffer buffer;
        openOn(buffer, bytes);
        PngReadOptions options;
        // Odd sizes take the background from the file, while even sizes keep the one set above.
        options.useFileBackground = (size & 1) != 0;
        try {
            readPng(buffer, graphic, options, nullptr);
        } catch (const EPixelGraphic&) {
        }
    }
    // The writer runs only on what the read left non-empty, even when that read raised.
    if (!graphic.GetEmpty()) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        PngWriteOptions options;
        // Size bit 2 turns the gamma chunk on.
        options.writeGamma = (size & 2) != 0;
        try {
            writePng(out, graphic, options, nullptr);
        } catch (const EPixelGraphic&) {
        }
    }
    return 0;
}
