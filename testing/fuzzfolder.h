#pragma once
// A folder of a fuzz run's own, made at its first use and removed with everything in it at the
// end of the run; on a memory file system where there is one, since the targets sync what
// they write.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing {

inline const std::filesystem::path& runFolder() {
    static const std::filesystem::path folder = [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                               : fs::temp_directory_path();
        std::string name = (base / "galvora_fuzz.XXXXXX").string();
        if (!::mkdtemp(name.data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(runFolder(), ignored);
        });
        // Its real path: the system names an open folder by it.
        return fs::canonical(name);
    }();
    return folder;
}

} // namespace fuzzing
