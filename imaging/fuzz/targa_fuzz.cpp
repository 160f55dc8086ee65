// Arbitrary bytes through the Targa information query and reader; whatever decodes is written
// by the Targa writer and must read back unchanged.
#include "imaging/fuzz/readerfuzz.h"
#include "imaging/targa.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    imaging::TTGAFileFormatReader reader;
    imaging::TPixelGraphic image;
    if (!imaging::fuzz::readArbitrary(reader, data, size, image))
        return 0;
    imaging::TTGAFileFormatWriter writer;
    imaging::fuzz::requireReadsBack(reader, writer, image);
    return 0;
}
