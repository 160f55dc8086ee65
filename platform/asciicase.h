#pragma once
// ASCII letter case, for names, keys and extensions that match without regard to case; other
// bytes (UTF-8 included) stay as they are.

#include <string>
#include <string_view>

namespace platform {

inline std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

inline std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace platform
