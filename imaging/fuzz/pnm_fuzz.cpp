// Arbitrary bytes through the PBM/PGM/PPM information query and reader; whatever decodes is
// written in both forms by the matching writer and must read back unchanged.
#include "imaging/pnm.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace imaging;

// Larger pictures would only measure the fuzzer's memory, not the code.
constexpr std::int64_t maxPixels = std::int64_t{1} << 22;

void readBack(const QByteArray& bytes, TPixelGraphic& image) {
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    TPxMFileFormatReader().ReadFromStream(in, image, 0);
}

void checkRoundTrip(const TPixelGraphic& image, TPXMFileFormatWriter& writer, bool binary) {
    PGPxMWriteBinary = binary ? 1 : 0;
    QByteArray written;
    QBuffer out(&written);
    out.open(QIODevice::WriteOnly);
    writer.WriteToStream(out, image);
    TPixelGraphic back;
    readBack(written, back);
    if (back.GetWidth() != image.GetWidth() || back.GetHeight() != image.GetHeight() ||
        back.GetBitCount() != image.GetBitCount())
        std::abort();
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (back.GetPixelIndex(x, y) != image.GetPixelIndex(x, y))
                std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                     static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TPxMFileFormatReader reader;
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
    static TPBMFileFormatWriter pbm;
    static TPGMFileFormatWriter pgm;
    static TPPMFileFormatWriter ppm;
    TPXMFileFormatWriter& writer =
        image.GetBitCount() == bc1 ? static_cast<TPXMFileFormatWriter&>(pbm)
        : image.GetBitCount() == bc8 ? static_cast<TPXMFileFormatWriter&>(pgm)
                                     : static_cast<TPXMFileFormatWriter&>(ppm);
    checkRoundTrip(image, writer, false);
    checkRoundTrip(image, writer, true);
    return 0;
}
