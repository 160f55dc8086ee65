#pragma once
// The live folder of the fuzz targets, in the run's folder, and the text of an input with
// "$LIVE" read as its path: a journal or record names its live folder, and the fuzzer cannot
// know where that is.

#include "testing/fuzzfolder.h"

#include <string>
#include <string_view>

namespace fuzzing {

// The live folder, with no trailing "/".
inline std::string liveFolder() {
    return (runFolder() / "live").string();
}

// text with every "$LIVE" replaced by liveFolder().
inline std::string withLiveFolder(std::string_view text) {
    const std::string_view mark = "$LIVE";
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t found = text.find(mark, at);
        out.append(text.substr(at, found - at));
        if (found == std::string_view::npos)
            break;
        out += liveFolder();
        at = found + mark.size();
    }
    return out;
}

} // namespace fuzzing
