// Feeds arbitrary bytes to the rich-text reader; it must return valid UTF-8 without crashing
// or hanging.
#include "gallery/core/rtftext.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text =
        gallery::rtfText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() !=
        QByteArray(text.data(), static_cast<qsizetype>(text.size())))
        std::abort();
    return 0;
}
