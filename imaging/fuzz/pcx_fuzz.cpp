// Arbitrary bytes through the PCX information query and reader; any failure must be the
// library's exception, and nothing may crash or hang.
#include "imaging/fuzz/readerfuzz.h"
#include "imaging/pcx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    imaging::TPCXFileFormatReader reader;
    imaging::TPixelGraphic image;
    imaging::fuzz::readArbitrary(reader, data, size, image);
    return 0;
}
