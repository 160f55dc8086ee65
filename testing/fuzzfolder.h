#pragma once
// A folder of its own for one input of a fuzz target, removed with everything in it when the
// input is done: a fuzz run ends without running exit handlers. On a memory file system where
// there is one, since the targets sync what they write.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing {

class InputFolder {
public:
    InputFolder() {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm")
                                                               : fs::temp_directory_path();
        std::string name = (base / "galvora_fuzz.XXXXXX").string();
        if (!::mkdtemp(name.data()))
            std::abort();
        // Its real path: the system names an open folder by it.
        path_ = fs::canonical(name);
    }
    ~InputFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    InputFolder(const InputFolder&) = delete;
    InputFolder& operator=(const InputFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace fuzzing
