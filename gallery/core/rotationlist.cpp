/*
 * Finds each rotation's folder and the files in it that count as photos, and builds the site
 * editor's rotation list. loadrotationlist reads the site file and resolves each folder through
 * rotationFolder. It then has rotationLine test the first page, the stored status and the build
 * record. Photos are counted from the last build's record when the rotation is built, or else from
 * a listing filtered by siteImages and sitePhotos. The support-file names that the filter needs
 * come from the button paths and from the references of the templates. A TemplateReferences cache,
 * shared across one list, keeps each template file from being read more than once.
 */
#include "gallery/core/rotationlist.h"

#include "gallery/core/paths.h"
#include "gallery/core/rotationsettings.h"
#include "gallery/core/templates.h"
#include "platform/asciicase.h"
#include "platform/fileops.h"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

namespace gallery {

namespace {

// Only these masks are listed, so files with other extensions are never counted as photos.
const std::vector<std::string> kImageMasks = {"*.gif", "*.jpe", "*.jpg"};

// The error_code overload turns unreadable or missing paths into false instead of an exception.
bool isFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The photos on the pages of a built rotation: one thumbnail each among the files its last
// build wrote. A photo the build left out has none. nullopt without a record of the build.
std::optional<size_t> photosOnPages(std::string_view dataDirectory, const std::string& folder) {
    // The record lists the files the last build wrote; with no record the caller falls back to
    // counting the folder.
    const auto written = TBuildRecord(std::string(dataDirectory), folder).load();
    if (!written)
        return std::nullopt;
    // The match is case-sensitive. For example, a record of "a.jpg", "a_thb.jpg" and "Index.html"
    // counts 1 photo.
    return std::count_if(written->begin(), written->end(),
                         [](const auto& file) { return file.first.ends_with("_thb.jpg"); });
}

// A rotation is built when rotationBuilt says so and its first page is there: what the rotation
// tool asks before it publishes one. A built rotation counts the photos its pages hold, another
// the photos its next build takes.
std::string rotationLine(const std::string& label, const std::string& folder,
                         const std::string& baseHTMLName, int status,
                         const std::set<std::string>& supportNames,
                         std::string_view dataDirectory) {
    // folder comes from rotationFolder, so an empty Rotation_Path value also ends up here as ""
    // and is reported as not found.
    if (!isFolder(folder))
        return label + " : ERROR! Not found!";
    // folder ends in "/", so appending the page name gives the first page's path. The && order
    // means the build record is consulted only when that page exists.
    const bool built = !baseHTMLName.empty() && isFile(folder + baseHTMLName) &&
                       rotationBuilt(status, folder, dataDirectory).built();
    // A rotation that is not built, or one without a build record, counts the photos its next
    // build would take instead.
    std::optional<size_t> images = built ? photosOnPages(dataDirectory, folder) : std::nullopt;
    if (!images) {
        try {
            // sitePhotos raises as platform::listFiles does, which is why this call alone sits in
            // the try.
            images = sitePhotos(folder, dataDirectory, supportNames).size();
        } catch (const std::exception&) {
            // An unreadable folder counts no images; its built state is still worth showing.
            images = 0;
        }
    }
    // For example, "Rotation 3 : 12 Images : Built".
    return label + " : " + std::to_string(*images) + " Images" +
           (built ? " : Built" : " : NOT BUILT");
}

} // namespace

namespace {

// The files each template refers to, by template, so that one list reads a template shared by
// several rotations once.
using TemplateReferences = std::map<std::string, std::vector<std::string>>;

// Buttons are reduced to their upper-cased file name, because siteImages compares plain listed
// names, not paths. Empty entries (unset keys or buttons) add nothing.
std::set<std::string> supportNames(const std::vector<std::string>& buttons,
                                   const std::vector<std::string>& templates,
                                   TemplateReferences& read) {
    std::set<std::string> names;
    for (const std::string& button : buttons)
        if (!button.empty())
            names.insert(platform::upperAscii(std::filesystem::path(button).filename().string()));
    for (const std::string& file : templates) {
        if (file.empty())
            continue;
        auto found = read.find(file);
        if (found == read.end()) {
            TTemplateFlags flags;
            // A template not seen before has its compliance test run once; its RequiredFiles are
            // kept in read for the later rotations that share it.
            found = read.emplace(file, TestCompliancy(file, true, flags).RequiredFiles).first;
        }
        for (const std::string& reference : found->second)
            names.insert(platform::upperAscii(reference));
    }
    return names;
}

// Mirrors buildSupportNames(settings) from stored keys. SaveRotation writes the button keys blank
// when custom buttons are off, so the stored buttons agree with the in-memory rule. A missing key
// expands to "" and is skipped.
std::set<std::string> storedSupportNames(const platform::IniFile& ini, int n,
                                         std::string_view dataDirectory, TemplateReferences& read) {
    const std::string section = rotationSection(n);
    const auto path = [&](const char* key) {
        return expandpath(ini.readString(section, key, ""), dataDirectory);
    };
    std::vector<std::string> templates = {path("Style_File")};
    if (!ini.readBool(section, "DisplayAsImage", true))
        templates.push_back(path("Image_Style_File"));
    return supportNames(
        {path("Next_Page_File"), path("Previous_Page_File"), path("Return_To_Index_File")},
        templates, read);
}

} // namespace

// A fresh cache per call: nothing is shared between separate calls.
std::set<std::string> buildSupportNames(const std::vector<std::string>& buttons,
                                        const std::vector<std::string>& templates) {
    TemplateReferences read;
    return supportNames(buttons, templates, read);
}

std::set<std::string> buildSupportNames(const TRotationSettings& s) {
    std::vector<std::string> buttons;
    // Without custom buttons, the button files are not build support files, so images that happen
    // to bear those names stay photos.
    if (s.UseCustomButtons)
        buttons = {s.Next_Page_File, s.Previous_Page_File, s.Return_To_Index_File};
    std::vector<std::string> templates = {s.Style_File};
    // The image template is used only when image pages are written, so only then do its references
    // count.
    if (!s.DisplayAsImage)
        templates.push_back(s.Image_Style_File);
    return buildSupportNames(buttons, templates);
}

std::set<std::string> storedSupportNames(const platform::IniFile& ini, int n,
                                         std::string_view dataDirectory) {
    TemplateReferences read;
    return storedSupportNames(ini, n, dataDirectory, read);
}

std::vector<std::string> siteImages(const std::vector<std::string>& listed,
                                    const std::set<std::string>& supportNames) {
    std::vector<std::string> images;
    for (const std::string& name : listed) {
        // Upper-casing makes every test below ignore ASCII letter case, matching the upper-cased
        // support names.
        const std::string key = platform::upperAscii(name);
        // The substrings may sit anywhere in the name, so "BEACH_THB.JPG" and "my_thb_2.gif" are
        // both left out.
        if (key.find("_THB") != std::string::npos ||
            key.find("PAGE_BUTTON_") != std::string::npos || supportNames.count(key))
            continue;
        images.push_back(name);
    }
    return images;
}

std::vector<std::string> sitePhotos(const std::string& folder, std::string_view dataDirectory,
                                    const std::set<std::string>& supportNames) {
    std::vector<std::string> photos = siteImages(platform::listFiles(folder, kImageMasks), supportNames);
    // The build record names which of these photos were files the last build wrote and that are
    // still unchanged; those are dropped, keeping the order of the rest.
    const std::set<std::string> written =
        TBuildRecord(std::string(dataDirectory), folder).stillWritten(photos);
    std::erase_if(photos, [&](const std::string& name) { return written.count(name) > 0; });
    return photos;
}

std::string rotationSection(int n) {
    return "Rotation_" + std::to_string(n);
}

int storedRotationStatus(const platform::IniFile& siteFile, int n) {
    // A missing or unreadable Status reads as 0, i.e. never built.
    return siteFile.readInteger(rotationSection(n), "Status", 0);
}

TBuiltState rotationBuilt(int status, const std::string& folder, std::string_view dataDirectory) {
    // Other statuses leave changed empty, and built() is false for them anyway.
    TBuiltState state{status, std::nullopt};
    // A status of 1 may be the editor's word on a change it saw first: the record names it.
    if (status == kRotationBuilt || status == 1)
        state.changed = TBuildRecord(std::string(dataDirectory), folder).changedPhoto();
    return state;
}

std::string rotationCaption(int n, bool useRotations) {
    // The list lines use their own label with a trailing space; this caption is what the rotation
    // box shows.
    return useRotations ? "Rotation " + std::to_string(n) : "Current Site";
}

std::string newRotationFolder(std::string_view sitePath, int n, bool useRotations,
                              std::string_view dataDirectory) {
    // For example, sitePath "%/site" with data directory "/data/" gives "/data/site/", and
    // rotation 3 becomes "/data/site/Rotation_3" with no trailing slash.
    const std::string site = fixpath(sitePath, FolderEnd::Slash, dataDirectory);
    if (site.empty() || !useRotations)
        return site;
    return site + rotationSection(n);
}

std::string defaultRotationFolder(std::string_view sitePath, int n, bool useRotations,
                                  std::string_view dataDirectory) {
    const std::string created = newRotationFolder(sitePath, n, useRotations, dataDirectory);
    // With rotations off the site folder itself is the rotation, so there is no other name to
    // probe.
    if (!useRotations || created.empty() || isFolder(created))
        return created;
    const std::string lower =
        fixpath(sitePath, FolderEnd::Slash, dataDirectory) + "rotation_" + std::to_string(n);
    // When neither folder exists, the capitalised name is returned, so a later create uses the new
    // spelling.
    return isFolder(lower) ? lower : created;
}

std::string rotationPath(const platform::IniFile& siteFile, std::string_view sitePath, int n,
                         bool useRotations, std::string_view dataDirectory) {
    const std::string section = rotationSection(n);
    // valueExists, not a non-empty test: a present but empty Rotation_Path gives "", not the
    // default folder.
    if (siteFile.valueExists(section, "Rotation_Path"))
        return expandpath(siteFile.readString(section, "Rotation_Path", ""), dataDirectory);
    return defaultRotationFolder(sitePath, n, useRotations, dataDirectory);
}

std::string rotationFolder(const platform::IniFile& siteFile, std::string_view sitePath, int n,
                           bool useRotations, std::string_view dataDirectory) {
    // Adds the trailing "/" that rotationLine and sitePhotos rely on when they append file names.
    return fixpath(rotationPath(siteFile, sitePath, n, useRotations, dataDirectory),
                   FolderEnd::Slash, dataDirectory);
}

TRotationList loadrotationlist(const std::filesystem::path& siteFile,
                               std::string_view dataDirectory, bool useRotations) {
    // current -1 matches no rotation, so every rotation uses its stored support names.
    return loadrotationlist(siteFile, dataDirectory, useRotations, -1, {});
}

TRotationList loadrotationlist(const std::filesystem::path& siteFile,
                               std::string_view dataDirectory, bool useRotations, int current,
                               const std::set<std::string>& currentSupportNames) {
    const platform::IniFile ini(siteFile);
    // A site file without the key lists 10 rotations. With rotations off, at most one is listed,
    // whatever the file holds.
    int count = ini.readInteger("General", "RotationCount", 10);
    if (!useRotations && count > 1)
        count = 1;
    if (count > kMaxRotations)
        count = kMaxRotations;
    const std::string sitePath = expandpath(ini.readString("General", "Path", ""), dataDirectory);
    const std::string baseHTMLName = ini.readString("General", "BaseHTMLName", "Index.html");

    TRotationList list;
    // Shared by all rotations in this list, so a common template is read once.
    TemplateReferences read;
    for (int n = 1; n <= count; ++n) {
        const std::string label = useRotations ? "Rotation " + std::to_string(n) : "Current Site ";
        const std::string folder = rotationFolder(ini, sitePath, n, useRotations, dataDirectory);
        list.Lines.push_back(rotationLine(
            label, folder, baseHTMLName, storedRotationStatus(ini, n),
            n == current ? currentSupportNames : storedSupportNames(ini, n, dataDirectory, read),
            dataDirectory));
        list.Names.push_back(rotationCaption(n, useRotations));
    }
    return list;
}

} // namespace gallery
