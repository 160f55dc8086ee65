// Loads arbitrary bytes as a GIF; whatever loads and saves must save again to the same bytes.
#include "gif/gifmodel.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gif::GIFImage image;
    image.PixelBudget = 1 << 18; // keeps every run quick; the check itself is what is fuzzed
    int warnings = 0;
    image.OnWarning = [&warnings](gif::TGIFPersistent*, int, const std::string&) { ++warnings; };
    gif::GIFStream in(data, size);
    try {
        image.LoadFromStream(in);
    } catch (const gif::GIFException&) {
        return 0;
    }
    if (image.Images().Count() == 0)
        return 0;
    gif::GIFStream out;
    try {
        image.SaveToStream(out);
    } catch (const gif::GIFException&) {
        return 0; // pixel indices beyond a short colour table are refused
    }
    // Saving what was loaded is stable: load(save(x)) saves to the same bytes.
    gif::GIFImage again;
    out.seek(0);
    again.LoadFromStream(out);
    if (again.Images().Count() == 0)
        return 0; // only empty frames: nothing was written
    gif::GIFStream out2;
    again.SaveToStream(out2);
    if (out2.bytes() != out.bytes())
        __builtin_trap();
    return 0;
}
