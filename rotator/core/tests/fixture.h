#pragma once
// Small helpers for the rotation tests: a temporary data directory with sites and rotation
// folders made in the test.

#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace rotator::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "turnvale.XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl + "/";
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // With a trailing "/".
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void writeFile(const std::string& file, const std::string& content) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + file);
}

inline std::string readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry below folder, relative, "/" after folders, sorted.
inline std::vector<std::string> tree(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = fs::relative(it->path(), folder).string();
        if (it->is_directory() && !it->is_symlink())
            name += "/";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct SiteSpec {
    std::string key;
    std::string name;
    std::string path;     // the site folder
    std::string livePath; // "" for none
    bool autoRotate = true;
    int position = 1;
    int count = 4;
    std::string baseHTMLName = "index.html";
};

// Galvora's options of an installation whose sites have rotations.
inline constexpr const char* kRotationsOn = "[Options]\r\nUseRotations=True\r\n";

// A data directory with sites.ini, one file per site and Galvora's options with rotations on.
class Store {
public:
    Store() { writeFile(data() + "options.ini", kRotationsOn); }
    const std::string& data() const { return dir_.path(); }
    // A folder outside the data folder, where sites and live folders may be.
    const std::string& places() const { return places_.path(); }
    std::string siteFile(const std::string& key) const { return data() + key + ".ini"; }

    void addSite(const SiteSpec& s) {
        platform::IniFile(data() + "sites.ini").writeString("Sites", s.key, s.name);
        sitePaths_[s.key] = s.path;
        for (const int n : built_[s.path])
            markBuilt(s.key, n);
        platform::IniFile(siteFile(s.key))
            .writeStrings("General", {{"Name", s.name},
                                      {"Path", s.path},
                                      {"BaseHTMLName", s.baseHTMLName},
                                      {"LivePath", s.livePath},
                                      {"AutoRotate", s.autoRotate ? "True" : "False"},
                                      {"CurrentRotationPosition", std::to_string(s.position)},
                                      {"RotationCount", std::to_string(s.count)}});
    }

    // A built rotation n of the site folder: its files and, under "thumbs/", its thumbnails.
    std::string addRotation(const std::string& sitePath, int n,
                            const std::map<std::string, std::string>& files) {
        const std::string folder = sitePath + "Rotation_" + std::to_string(n) + "/";
        fs::create_directories(folder);
        for (const auto& [name, content] : files)
            writeFile(folder + name, content);
        built_[sitePath].insert(n);
        for (const auto& [key, path] : sitePaths_)
            if (path == sitePath)
                markBuilt(key, n);
        return folder;
    }

    // Rotation n of the site is built (status 2) or, with another status, not.
    void markBuilt(const std::string& key, int n, int status = 2) {
        platform::IniFile(siteFile(key))
            .writeString("Rotation_" + std::to_string(n), "Status", std::to_string(status));
    }

private:
    std::map<std::string, std::string> sitePaths_; // site folder by key
    std::map<std::string, std::set<int>> built_;   // built rotations by site folder
    TempDir dir_;
    TempDir places_;
};

} // namespace rotator::testing
