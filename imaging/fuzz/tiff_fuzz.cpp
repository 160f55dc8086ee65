// Arbitrary bytes through the TIFF information query and reader (every image of the file),
// and the writer for whatever decodes; any failure must be the library's exception.
#include "imaging/tiff_read.h"
#include "imaging/tiff_write.h"

#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace {

using namespace imaging;

void openOn(QBuffer& buffer, const QByteArray& bytes) {
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static TTIFFileFormatReader reader;
    static TTIFFileFormatWriter writer;
    PGTIFReadOption = 1;
    PGTIFReadLimit = 1000;
    int images = 1;
    {
        QBuffer buffer;
        openOn(buffer, bytes);
        TGraphicInfo info;
        try {
            reader.GetInfo(buffer, 0, info);
            images = info.imageCount;
        } catch (const EPixelGraphic&) {
        }
    }
    for (int index = 0; index < images && index < 4; ++index) {
        TPixelGraphic graphic;
        graphic.SetWarningMode(0);
        QBuffer buffer;
        openOn(buffer, bytes);
        try {
            reader.ReadFromStream(buffer, graphic, index);
        } catch (const EPixelGraphic&) {
        }
        // Large pictures would only measure the writer's speed.
        if (!graphic.GetEmpty() &&
            std::int64_t{graphic.GetWidth()} * graphic.GetHeight() < 1 << 20) {
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            PGTIFWriteCompression = size % 2 ? 32773 : 1;
            PGTIFWriteCMYK = size % 3 == 0;
            PGTIFWriteMinIsWhite = size % 5 == 0;
            PGTIFWriteByteOrder = size % 7 == 0;
            try {
                writer.WriteToStream(out, graphic);
            } catch (const EPixelGraphic&) {
            }
        }
    }
    return 0;
}
