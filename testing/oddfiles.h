#pragma once
// Things a settings file's name may hold instead of a settings file, and why a reader refuses
// each: a FIFO, a folder, a link to an endless device, a file larger than any settings file.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct OddFile {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* why;
};

inline const std::vector<OddFile>& oddSettingsFiles() {
    static const std::vector<OddFile> kinds = {
        {"FIFO",
         [](const std::string& path) {
             if (::mkfifo(path.c_str(), 0600) != 0)
                 throw std::runtime_error("mkfifo " + path);
         },
         "it is not a regular file"},
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         "it is a folder"},
        {"link to /dev/zero",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "it is not a regular file"},
        {"file over the limit",
         [](const std::string& path) {
             std::ofstream(path) << "[General]\n";
             std::filesystem::resize_file(path, (64u << 20) + 1);
         },
         "it is larger than 64 MB"},
    };
    return kinds;
}

} // namespace testing_support
