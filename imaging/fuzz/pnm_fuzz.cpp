// Arbitrary bytes through the PBM/PGM/PPM information query and reader; whatever decodes is
// written in both forms by the matching writer and must read back unchanged.
#include "imaging/fuzz/readerfuzz.h"
#include "imaging/pnm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace imaging;
    TPxMFileFormatReader reader;
    TPixelGraphic image;
    if (!fuzz::readArbitrary(reader, data, size, image))
        return 0;
    static TPBMFileFormatWriter pbm;
    static TPGMFileFormatWriter pgm;
    static TPPMFileFormatWriter ppm;
    TPXMFileFormatWriter& writer =
        image.GetBitCount() == bc1   ? static_cast<TPXMFileFormatWriter&>(pbm)
        : image.GetBitCount() == bc8 ? static_cast<TPXMFileFormatWriter&>(pgm)
                                     : static_cast<TPXMFileFormatWriter&>(ppm);
    for (const std::uint8_t binary : {0, 1}) {
        PGPxMWriteBinary = binary;
        fuzz::requireReadsBack(reader, writer, image);
    }
    return 0;
}
