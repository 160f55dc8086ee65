#include "platform/visibletext.h"

#include <cstddef>

namespace platform {
namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// Bytes of the well-formed UTF-8 sequence that starts text, or 0 when none does; `skip` is
// then the length of its longest start that could have begun one (at least 1), which one
// replacement character stands for.
std::size_t utf8Sequence(std::string_view text, std::size_t& skip) {
    const auto lead = static_cast<unsigned char>(text[0]);
    skip = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size())
            return 0;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
        skip = i + 1;
    }
    return length;
}

} // namespace

std::string visibleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        std::size_t skip = 1;
        if (c == '\t' || (c >= 0x20 && c < 0x7f)) {
            out.push_back(char(c));
        } else if (c < 0x20 || c == 0x7f) {
            out.push_back('^');
            out.push_back(c == 0x7f ? '?' : char(c + 0x40));
        } else if (const std::size_t n = utf8Sequence(text, skip)) {
            out.append(text.substr(0, n));
            skip = n;
        } else {
            out.append(kReplacementCharacter);
        }
        text.remove_prefix(skip);
    }
    return out;
}

} // namespace platform
