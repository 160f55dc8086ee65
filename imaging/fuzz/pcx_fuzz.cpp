// Arbitrary bytes through the PCX information query and reader; any failure must be the
// library's exception, and nothing may crash or hang.
#include "imaging/pcx.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>

namespace {

// Larger pictures would only measure the fuzzer's memory, not the code.
constexpr std::int64_t maxPixels = std::int64_t{1} << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace imaging;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                     static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TPCXFileFormatReader reader;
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
    }
    return 0;
}
