#pragma once
// The store both programs share, in the data directory: the site list ("sites.ini"), one
// settings file per site, the program options ("options.ini") and the two lists of recently
// used templates. Every read goes to the file at once; nothing is cached but the current
// site, which is written back whole by savecurrentsite.

#include "gallery/core/sitefiles.h"
#include "platform/prompts.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gallery {

// The folder of the running program, with one trailing "/".
std::string programDataDirectory();

struct TSiteRecord {
    std::string SiteKey; // empty: no site selected
    std::string Name;
    std::string Path; // held expanded
    std::string LivePath;
    bool AutoRotate = false;
    int32_t CurrentRotationPosition = 1;
    int32_t RotationCount = 0;
    std::string BaseHTMLName;
};

struct TProgramOptions {
    int16_t DefaultJPEGCompression = 80;
    int16_t MaxFilenameLength = 15;
    bool UseThumbsDirectory = true;
    bool UseRotations = false;
};

// Section "Options" of options.ini. Loading never raises; saving raises platform::IniError
// and leaves every other key of the section (the rotation tool's) byte for byte as it was.
TProgramOptions loadProgramOptions(const std::string& dataDirectory);
void saveProgramOptions(const std::string& dataDirectory, const TProgramOptions& options);

// A recent-template list: one path a line, blank lines dropped; a missing file gives none.
std::vector<std::string> readRecentList(const std::string& file);
// Writes the list sorted (letter case ignored); an empty list leaves the file untouched.
// Raises platform::FileError on failure.
void writeRecentList(const std::string& file, std::vector<std::string> list);

// The first key "Site_" + n, n from the list's size + 1 up to 90000, that is neither listed
// nor has a file in the data directory; "" when all are taken.
std::string generatenewsitename(const std::vector<std::string>& siteList,
                                const std::string& dataDirectory);

// The first page name a new site gets: the name web servers serve at a folder's address.
inline constexpr const char* kNewSiteBaseHTMLName = "index.html";
// The folder in the user's home under which new sites are offered a folder.
inline constexpr const char* kSitesFolder = "Galvora Sites";

// The folder offered for a new site named name: home + "/Galvora Sites/" + name + "/", the
// name made one visible folder name; when a file or folder has that name already, " 2",
// " 3", ... is added. "" without an absolute home folder.
std::string offeredSiteFolder(const std::string& home, const std::string& name);

// A folder named after a site inside parent: the name made one visible folder name; when a
// file or folder has that name already, " 2", " 3", ... is added. "" for a parent that is
// not absolute.
std::string siteFolderInside(const std::string& parent, const std::string& name);

// A key is usable when it names a file directly in the data directory.
bool usableSiteKey(const std::string& siteKey);

// Why a settings file that is there cannot be read, naming it ("Cannot read F: it is a
// folder"); "" when it can be read or is missing.
std::string settingsFileProblem(const std::string& file);

// Reads a site's record from its file in dataDirectory, the defaults for what is missing.
// False when the key is unusable or the file cannot be read; site then holds what was read.
bool readSiteRecord(const std::string& dataDirectory, const std::string& siteKey,
                    TSiteRecord& site);

class SiteStore {
public:
    SiteStore(std::string dataDirectory, platform::Prompts& prompts);

    const std::string& DataDirectory() const { return dataDirectory_; }
    const SiteFiles& files() const { return files_; }

    // Start-up: site list, program options, display names, recent-template lists.
    void load();
    // Closing: options, then the image-page list, then the thumbnail-page list; stops at the
    // first failure and says so. False on failure.
    bool saveAtClose();
    // The program options alone, as soon as they are chosen: the rotation tool reads them.
    // Says so on failure; false then.
    bool saveOptions();

    // The keys of "sites.ini" section "Sites" in file order.
    void loadSiteList();
    // Why the site list or the program options cannot be read; "" when both can.
    std::string storeProblem() const;
    // The display name of each key of the site list, "Error: " + key when it has none.
    void rebuildSiteNameList();

    // The first free key for the site list; "" when all are taken.
    std::string generatenewsitename() const {
        return gallery::generatenewsitename(siteList_, dataDirectory_);
    }
    // Creates the site's file and list entry (named "New Site") and appends the key to the
    // site list. False for an unusable key or a failed write; what was written stays.
    bool addsite(const std::string& siteKey);
    // Reads the current site from the key's file. False when its Path is empty or a read
    // fails; the record then holds this site's values read so far and defaults for the rest.
    bool loadsite(const std::string& siteKey);
    // Writes the current site back whole, then its list entry. Failures are ignored; the
    // result says whether everything was written.
    bool savecurrentsite();
    // Deletes the current site's file, folder and list entry; the list loses its selection.
    void deletecurrentsite();

    TSiteRecord& current() { return current_; }
    const TSiteRecord& current() const { return current_; }
    TProgramOptions& options() { return options_; }

    const std::vector<std::string>& siteList() const { return siteList_; }
    const std::vector<std::string>& siteNames() const { return siteNames_; }
    // Index into the site list, -1 for none.
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);

    std::vector<std::string>& recentStyles() { return recentStyles_; }
    std::vector<std::string>& recentImageStyles() { return recentImageStyles_; }

    std::string sitesFile() const { return dataDirectory_ + "sites.ini"; }
    std::string siteFile(const std::string& siteKey) const {
        return dataDirectory_ + siteKey + ".ini";
    }

private:
    // Runs save; a failure is said and gives false.
    bool savedOrSaid(const std::function<void()>& save);

    std::string dataDirectory_;
    platform::Prompts& prompts_;
    SiteFiles files_;

    TSiteRecord current_;
    // The key and position the current site was loaded with, so that saving does not put
    // back a position the rotation tool advanced meanwhile.
    std::string loadedKey_;
    int32_t loadedPosition_ = 0;

    TProgramOptions options_;
    std::vector<std::string> siteList_;
    std::vector<std::string> siteNames_;
    int selected_ = -1;
    std::vector<std::string> recentStyles_;
    std::vector<std::string> recentImageStyles_;
};

} // namespace gallery
