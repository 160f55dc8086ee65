/*
 * Keeps the shared store in the data directory: the site list, one settings file per site, the
 * program options and the two recent-template lists. SiteStore::load reads the site list before
 * building display names, because rebuildSiteNameList walks siteList_. loadsite remembers the key
 * and rotation position it read, so savecurrentsite can leave alone a position the rotation tool
 * has since advanced. Saves at close and option saves go through savedOrSaid, which turns any
 * exception into one prompt and a false result. The free functions pick new site keys and site
 * folders, testing each candidate against the file system with pathTaken.
 */
#include "gallery/core/sitestore.h"

#include "gallery/core/paths.h"
#include "platform/asciicase.h"
#include "platform/fileops.h"
#include "platform/inifile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace gallery {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGeneral = "General";
constexpr const char* kSites = "Sites";
constexpr const char* kOptions = "Options";
// Bounds both the "Site_n" key search and the numbered suffix of a site folder, so both loops end
// even when every name is taken.
constexpr int kLastSiteNumber = 90000;
// A recent-template list is a few lines; anything far bigger is not one.
constexpr std::size_t kMaxRecentListBytes = std::size_t(16) << 20;

using platform::lowerAscii;

std::string boolText(bool value) {
    return value ? "True" : "False";
}

// symlink_status does not follow links, so a dangling link counts as taken; a path whose status
// cannot be read gives file_type::none and counts as taken too.
bool pathTaken(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Integer settings held in 16 bits: a value that does not fit counts as one that does not
// parse, rather than wrapping around.
int16_t readShort(const platform::IniFile& ini, const char* key, const char* missing, int16_t bad) {
    // A value that parses but lies outside 16 bits, such as "70000", gives bad just as unparseable
    // text does.
    int value = 0;
    if (platform::parseIniInteger(ini.readString(kOptions, key, missing), value) &&
        value >= INT16_MIN && value <= INT16_MAX)
        return int16_t(value);
    return bad;
}

} // namespace

std::string programDataDirectory() {
    std::error_code ec;
    // The folder holding the executable; when the /proc link cannot be read, the current folder is
    // used instead.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path folder = ec ? fs::current_path(ec) : exe.parent_path();
    return fixpath(folder.string(), FolderEnd::Slash);
}

// Without '/' or control characters, dataDirectory + key + ".ini" stays one file name directly
// inside the data directory.
bool usableSiteKey(const std::string& siteKey) {
    if (siteKey.empty())
        return false;
    return std::none_of(siteKey.begin(), siteKey.end(),
                        [](char c) { return c == '/' || static_cast<unsigned char>(c) < ' '; });
}

std::string settingsFileProblem(const std::string& file) {
    try {
        platform::IniFile(file).checkReadable();
        return {};
    } catch (const platform::IniError& e) {
        return e.what();
    }
}

std::string siteFolderInside(const std::string& parent, const std::string& name) {
    if (parent.empty() || parent.front() != '/')
        return {};
    // The name as one folder name: no separators, no control characters, no leading dot
    // (which would hide it) and no surrounding blanks.
    std::string folder;
    // Example: "  .My/Site " becomes "  .My-Site ", then loses its leading blanks and dots
    // ("My-Site ") and its trailing blanks ("My-Site"). A name left empty this way becomes "New
    // Site".
    for (const char c : name)
        folder += c == '/' || static_cast<unsigned char>(c) < ' ' ? '-' : c;
    const size_t first = folder.find_first_not_of(" .");
    folder = first == std::string::npos ? std::string() : folder.substr(first);
    folder.erase(folder.find_last_not_of(' ') + 1);
    if (folder.empty())
        folder = "New Site";
    const std::string inside = fixpath(parent, FolderEnd::Slash, "");
    std::string candidate = inside + folder;
    // A folder of that name belongs to something else already.
    for (int n = 2; pathTaken(candidate) && n <= kLastSiteNumber; ++n)
        candidate = inside + folder + " " + std::to_string(n);
    return candidate + "/";
}

std::string offeredSiteFolder(const std::string& home, const std::string& name) {
    if (home.empty() || home.front() != '/')
        return {};
    return siteFolderInside(fixpath(home, FolderEnd::Slash, "") + kSitesFolder, name);
}

TProgramOptions loadProgramOptions(const std::string& dataDirectory) {
    TProgramOptions options;
    try {
        // Any exception, even after some keys were read, gives back all defaults.
        const platform::IniFile ini(dataDirectory + "options.ini");
        options.DefaultJPEGCompression = readShort(ini, "DefaultJPEGCompression", "80", 80);
        options.MaxFilenameLength = readShort(ini, "MaxFilenameLength", "15", 17);
        options.UseThumbsDirectory = ini.readBool(kOptions, "UseThumbsDirectory", true);
        options.UseRotations = ini.readBool(kOptions, "UseRotations", false);
    } catch (const std::exception&) {
        return TProgramOptions{};
    }
    return options;
}

void saveProgramOptions(const std::string& dataDirectory, const TProgramOptions& options) {
    platform::IniFile ini(dataDirectory + "options.ini");
    ini.writeStrings(kOptions,
                     {{"DefaultJPEGCompression", std::to_string(options.DefaultJPEGCompression)},
                      {"UseThumbsDirectory", boolText(options.UseThumbsDirectory)},
                      {"MaxFilenameLength", std::to_string(options.MaxFilenameLength)},
                      {"UseRotations", boolText(options.UseRotations)}});
}

std::vector<std::string> readRecentList(const std::string& file) {
    std::vector<std::string> list;
    std::string data;
    try {
        // A read that raises any exception gives an empty list, as a missing file does.
        data = platform::readFile(file, kMaxRecentListBytes);
    } catch (const std::exception&) {
        return list;
    }
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        if (end == std::string::npos)
            end = data.size();
        std::string line = data.substr(start, end - start);
        // Drops one trailing '\r', so a file with CRLF line ends reads the same. A line is kept
        // only when it is not blank after trimPath, but it is kept untrimmed; "a\r\n\r\nb" gives
        // {"a", "b"}.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!trimPath(line).empty())
            list.push_back(std::move(line));
        start = end + 1;
    }
    return list;
}

void writeRecentList(const std::string& file, std::vector<std::string> list) {
    // An empty list returns before any write, so emptying the list in memory leaves the old file
    // in place.
    if (list.empty())
        return;
    // stable_sort keeps entries that compare equal in the order they had.
    std::stable_sort(list.begin(), list.end(), platform::lessFileName);
    std::string data;
    for (std::string& line : list) {
        // Line breaks inside an entry become blanks, so each entry reads back as exactly one line.
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        data += line;
        data += '\n';
    }
    platform::writeFile(file, data, platform::AtLink::ReplaceTarget);
}

SiteStore::SiteStore(std::string dataDirectory, platform::Prompts& prompts)
    : dataDirectory_(std::move(dataDirectory)), prompts_(prompts), files_(dataDirectory_, prompts) {
}

void SiteStore::load() {
    // The site list comes first; rebuildSiteNameList needs it.
    loadSiteList();
    options_ = loadProgramOptions(dataDirectory_);
    rebuildSiteNameList();
    recentStyles_ = readRecentList(dataDirectory_ + "recent_styles.txt");
    recentImageStyles_ = readRecentList(dataDirectory_ + "recent_image_styles.txt");
}

bool SiteStore::saveAtClose() {
    // Options, then the image list, then the thumbnail list; an exception in one skips the ones
    // after it.
    return savedOrSaid([this] {
        saveProgramOptions(dataDirectory_, options_);
        writeRecentList(dataDirectory_ + "recent_image_styles.txt", recentImageStyles_);
        writeRecentList(dataDirectory_ + "recent_styles.txt", recentStyles_);
    });
}

bool SiteStore::saveOptions() {
    return savedOrSaid([this] { saveProgramOptions(dataDirectory_, options_); });
}

bool SiteStore::savedOrSaid(const std::function<void()>& save) {
    try {
        save();
        return true;
    } catch (const std::exception&) {
        prompts_.information("Error encountered saving your settings!  You may be out of disk "
                             "space!");
        return false;
    }
}

void SiteStore::loadSiteList() {
    // The selection is dropped before the read, since indexes into the old list mean nothing in
    // the new one.
    selected_ = -1;
    try {
        siteList_ = platform::IniFile(sitesFile()).readSection(kSites);
    } catch (const std::exception&) {
        siteList_.clear();
    }
}

std::string SiteStore::storeProblem() const {
    // A problem with the site list is reported before any problem with options.ini.
    std::string problem = settingsFileProblem(sitesFile());
    return problem.empty() ? settingsFileProblem(dataDirectory_ + "options.ini") : problem;
}

void SiteStore::rebuildSiteNameList() {
    // One read of the section serves every key; the first entry of a key wins.
    std::map<std::string, std::string> names;
    try {
        for (auto& [key, value] : platform::IniFile(sitesFile()).readSectionValues(kSites))
            names.emplace(lowerAscii(key), value);
    } catch (const std::exception&) {
        names.clear();
    }
    siteNames_.clear();
    for (const std::string& key : siteList_) {
        const auto it = names.find(lowerAscii(key));
        // One name is pushed for each list entry, so siteNames_ stays index for index with
        // siteList_.
        siteNames_.push_back(it != names.end() ? it->second : "Error: " + key);
    }
}

void SiteStore::setSelectedIndex(int index) {
    // Any index outside the list, negative or too large, becomes -1.
    selected_ = index >= 0 && size_t(index) < siteList_.size() ? index : -1;
}

std::string generatenewsitename(const std::vector<std::string>& siteList,
                                const std::string& dataDirectory) {
    std::set<std::string> listed;
    for (const std::string& key : siteList)
        listed.insert(lowerAscii(key));
    // Starts after the list's size: with three keys listed, "Site_4" is tried first. A key is
    // skipped when it is listed (ASCII case ignored) or when its .ini file already exists.
    for (size_t n = siteList.size() + 1; n <= size_t(kLastSiteNumber); ++n) {
        const std::string key = "Site_" + std::to_string(n);
        if (!listed.count(lowerAscii(key)) && !pathTaken(dataDirectory + key + ".ini"))
            return key;
    }
    return {};
}

bool SiteStore::addsite(const std::string& siteKey) {
    if (!usableSiteKey(siteKey))
        return false;
    try {
        // The site file is written before the list entry; if the second write fails, the site file
        // stays and the key is not added to siteList_.
        platform::IniFile(siteFile(siteKey)).writeString(kGeneral, "Name", "New Site");
        platform::IniFile(sitesFile()).writeString(kSites, siteKey, "New Site");
        siteList_.push_back(siteKey);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool readSiteRecord(const std::string& dataDirectory, const std::string& siteKey,
                    TSiteRecord& site) {
    // Start from the defaults so that no field of another site survives a failed read.
    site = TSiteRecord{};
    site.SiteKey = siteKey;
    site.Name = "Name Error";
    site.BaseHTMLName = "Index.html";
    site.RotationCount = 10;
    if (!usableSiteKey(siteKey))
        return false;
    try {
        const platform::IniFile ini(dataDirectory + siteKey + ".ini");
        site.Name = ini.readString(kGeneral, "Name", "Name Error");
        // Path is held expanded against the data directory; savecurrentsite stores it through
        // truncatepath.
        site.Path = expandpath(ini.readString(kGeneral, "Path", ""), dataDirectory);
        site.BaseHTMLName = ini.readString(kGeneral, "BaseHTMLName", "Index.html");
        site.LivePath = ini.readString(kGeneral, "LivePath", "");
        // AutoRotate can be true only when a live path is set.
        site.AutoRotate = !site.LivePath.empty() && ini.readBool(kGeneral, "AutoRotate", false);
        site.CurrentRotationPosition = ini.readInteger(kGeneral, "CurrentRotationPosition", 1);
        site.RotationCount = ini.readInteger(kGeneral, "RotationCount", 10);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool SiteStore::loadsite(const std::string& siteKey) {
    // Cleared first, so a failed load leaves no remembered key and the next save writes the
    // position.
    loadedKey_.clear();
    if (!readSiteRecord(dataDirectory_, siteKey, current_))
        return false;
    loadedKey_ = siteKey;
    loadedPosition_ = current_.CurrentRotationPosition;
    // A record that read cleanly but has no Path gives false, though loadedKey_ stays set.
    return !current_.Path.empty();
}

bool SiteStore::savecurrentsite() {
    const TSiteRecord& site = current_;
    if (!usableSiteKey(site.SiteKey))
        return false;
    try {
        platform::IniFile ini(siteFile(site.SiteKey));
        // The rotation tool advances the position in the file; put it back only when this
        // program changed it, or when the file has none yet.
        const bool writePosition = site.SiteKey != loadedKey_ ||
                                   site.CurrentRotationPosition != loadedPosition_ ||
                                   !ini.valueExists(kGeneral, "CurrentRotationPosition");
        std::vector<std::pair<std::string, std::string>> values = {
            {"Name", site.Name},
            {"Path", truncatepath(site.Path, dataDirectory_)},
            {"LivePath", site.LivePath},
            {"AutoRotate", boolText(site.AutoRotate)},
        };
        // Example: loaded at position 3, the rotation tool writes 5, and this program leaves 3 as
        // it was; the key is not written and the file keeps 5.
        if (writePosition)
            values.emplace_back("CurrentRotationPosition",
                                std::to_string(site.CurrentRotationPosition));
        values.emplace_back("BaseHTMLName", site.BaseHTMLName);
        values.emplace_back("RotationCount", std::to_string(site.RotationCount));
        ini.writeStrings(kGeneral, values);
        // Updated once the site file is written, before the list entry, so a later failure of the
        // list write does not undo it.
        loadedKey_ = site.SiteKey;
        loadedPosition_ = site.CurrentRotationPosition;

        platform::IniFile(sitesFile()).writeString(kSites, site.SiteKey, site.Name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void SiteStore::deletecurrentsite() {
    const std::string key = current_.SiteKey;
    if (key.empty())
        return;
    if (usableSiteKey(key)) {
        const std::string file = siteFile(key);
        std::error_code ec;
        // symlink_status, together with the folder test, means a link in the file's place is
        // removed itself rather than its target, and a folder of that name is left alone.
        const fs::file_status st = fs::symlink_status(file, ec);
        if (fs::exists(st) && !fs::is_directory(st))
            fs::remove(file, ec);
    }
    std::error_code ec;
    // is_directory follows links; the site folder is removed through files_ only when Path names
    // an existing folder.
    if (!current_.Path.empty() && fs::is_directory(current_.Path, ec))
        files_.dodeletedir(current_.Path);

    try {
        // A failure to drop the list entry is ignored; the in-memory list is still updated below.
        platform::IniFile(sitesFile()).deleteKey(kSites, key);
    } catch (const std::exception&) {
    }
    // The key leaves siteList_ only when the selected index still names it; otherwise the list
    // stays as it was and only the names are rebuilt.
    if (selected_ >= 0 && size_t(selected_) < siteList_.size() && siteList_[selected_] == key)
        siteList_.erase(siteList_.begin() + selected_);
    rebuildSiteNameList();
    selected_ = -1;
    loadedKey_.clear();
}

} // namespace gallery
