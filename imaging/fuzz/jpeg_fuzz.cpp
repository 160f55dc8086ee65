// Arbitrary bytes through the JPEG information query, the reader at full and reduced scale,
// and the writer for whatever decodes.

#include "imaging/jpeg.h"

#include "imaging/messages.h"

#include <QBuffer>
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using namespace imaging;

// At most 4194304 pixels, so a 2048 × 2048 frame is still decoded, since the comparison below is
// strictly greater.
constexpr std::int64_t maxPixels = std::int64_t(1) << 22;

// The largest picture that any start-of-frame marker in the data claims. Decoding larger
// ones would only measure the fuzzer's memory, not the code.
std::int64_t largestFrame(const std::uint8_t* data, std::size_t size) {
    std::int64_t largest = 0;
    // The loop stops with nine bytes still left, so data[i + 8] is always inside the input. Each
    // 0xFF followed by C0 to CF counts as a start-of-frame, except C4, C8 and CC. Such a pair
    // inside compressed data counts as well, which can only skip an input, never let a larger one
    // through.
    for (std::size_t i = 0; i + 9 <= size; ++i) {
        const std::uint8_t marker = data[i + 1];
        if (data[i] != 0xFF || marker < 0xC0 || marker > 0xCF || marker == 0xC4 ||
            marker == 0xC8 || marker == 0xCC)
            continue;
        // The frame header's height and width are big-endian 16-bit values, five and seven bytes
        // after the 0xFF.
        const int height = (data[i + 5] << 8) | data[i + 6];
        const int width = (data[i + 7] << 8) | data[i + 8];
        largest = std::max(largest, std::int64_t(width) * height);
    }
    return largest;
}

void openOn(QBuffer& buffer, const QByteArray& bytes) {
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (largestFrame(data, size) > maxPixels)
        return 0;
    // Wraps the fuzzer's bytes without copying them, so every buffer below reads the same memory.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                     static_cast<qsizetype>(size));
    {
        QBuffer buffer;
        openOn(buffer, bytes);
        TGraphicInfo info;
        try {
            readJpegInfo(buffer, 0, info);
        } catch (const EPixelGraphic&) {
        }
    }
    TPixelGraphic graphic;
    graphic.SetWarningMode(static_cast<TPGWarningMode>(size % 4));
    {
        QBuffer buffer;
        openOn(buffer, bytes);
        JpegReadOptions options;
        // 0, 1 or 2 are the values that dctMethodOf accepts.
        options.dctMethod = static_cast<std::uint8_t>(size % 3);
        try {
            readJpeg(buffer, graphic, options, nullptr);
        } catch (const EPixelGraphic&) {
        }
    }
    {
        QBuffer buffer;
        openOn(buffer, bytes);
        TPixelGraphic scaled;
        // With warning mode 0 and a random-access QBuffer, decode may pass over unused scans and
        // keep DC-only blocks.
        scaled.SetWarningMode(0);
        try {
            // This gives a scale of 1, 2, 4 or 8, the only ones isDctScale accepts; for example,
            // size 10 gives 1/4 with the fast method.
            decodeJpegScaled(buffer, 1 << (size % 4), size % 5 == 0, scaled);
        } catch (const EPixelGraphic&) {
        }
    }
    if (!graphic.GetEmpty()) {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        JpegWriteOptions options;
        // This gives quality 0 to 100, so writeJpeg's clamp never changes it.
        options.quality = static_cast<int>(size % 101);
        options.progressive = (size & 4) != 0;
        try {
            writeJpeg(out, graphic, options, nullptr);
        } catch (const EPixelGraphic&) {
        }
    }
    return 0;
}
