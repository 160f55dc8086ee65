#pragma once
// The text of a fuzz input with "$LIVE" read as the live folder's path: a journal or record
// names its live folder, and the fuzzer cannot know where that is.

#include <string>
#include <string_view>

namespace fuzzing {

// text with every "$LIVE" replaced by live.
inline std::string withLiveFolder(std::string_view text, const std::string& live) {
    const std::string_view mark = "$LIVE";
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t found = text.find(mark, at);
        out.append(text.substr(at, found - at));
        if (found == std::string_view::npos)
            break;
        out += live;
        at = found + mark.size();
    }
    return out;
}

} // namespace fuzzing
