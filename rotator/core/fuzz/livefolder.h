#pragma once
// A live folder of the fuzz targets' own, made once for the run and removed at its end, and the
// text of an input with "$LIVE" read as that folder's path: a journal or record names its live
// folder, and the fuzzer cannot know where that is.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzzing {

// The folder of the run (on a memory file system where there is one: the targets sync), which
// holds "live/" and whatever the target writes beside it.
inline const std::filesystem::path& runFolder() {
    static const std::filesystem::path folder = [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                               : fs::temp_directory_path();
        std::string name = (base / "turnvale_fuzz.XXXXXX").string();
        if (!::mkdtemp(name.data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(runFolder(), ignored);
        });
        return fs::path(name);
    }();
    return folder;
}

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
