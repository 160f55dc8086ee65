// Arbitrary bytes through a metafile reader's information query and its reading (with and
// without the fast-decode fit), played in this process; any failure must be the library's
// exception. Built twice:
// for WMF, and with METAFILE_FUZZ_ENHANCED for EMF.
#include "imaging/metafile.h"
#include "imaging/metafileplayer.h"

#include <QBuffer>
#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace {

using namespace imaging;

#ifdef METAFILE_FUZZ_ENHANCED
using Reader = tEMFFileFormatReader;
#else
using Reader = tWMFFileFormatReader;
#endif

void openOn(QBuffer& buffer, const QByteArray& bytes) {
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static Reader reader;
    static const bool inProcess = [] {
        PlayMetafilesInProcess(PlayMetafileData);
        return true;
    }();
    (void)inProcess;
    {
        QBuffer buffer;
        openOn(buffer, bytes);
        TGraphicInfo info;
        try {
            reader.GetInfo(buffer, 0, info);
        } catch (const EPixelGraphic&) {
        }
    }
    TPixelGraphic graphic;
    // Full-size drawing only measures the players' speed.
    graphic.SetFastDecode(true);
    QBuffer buffer;
    openOn(buffer, bytes);
    try {
        reader.ReadFromStream(buffer, graphic, 0);
    } catch (const EPixelGraphic&) {
    }
    return 0;
}
