// Feeds arbitrary bytes to the reader of the addresses a stylesheet loads, and each address it
// finds to the readers of addresses. They must not crash or hang.
#include "gallery/core/stylerefs.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view css(reinterpret_cast<const char*>(data), size);
    for (const gallery::TStyleReference& reference : gallery::styleReferences(css)) {
        gallery::remoteAddress(reference.Url);
        gallery::styleFileName(reference.Url);
    }
    return 0;
}
