#include "gallery/core/rotationlist.h"

#include "gallery/core/paths.h"
#include "platform/fileops.h"

#include <system_error>

namespace gallery {

namespace {

const std::vector<std::string> kImageMasks = {"*.gif", "*.jpe", "*.jpg"};

bool isFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::string rotationLine(const std::string& label, const std::string& folder,
                         const std::string& baseHTMLName) {
    if (!isFolder(folder))
        return label + " : ERROR! Not found!";
    size_t images = 0;
    try {
        images = platform::listFiles(folder, kImageMasks).size();
    } catch (const std::exception&) {
        // An unreadable folder counts no images; its built state is still worth showing.
    }
    const bool built = !baseHTMLName.empty() && isFile(folder + baseHTMLName);
    return label + " : " + std::to_string(images) + " Images" +
           (built ? " : Built" : " : NOT BUILT");
}

} // namespace

std::string rotationSection(int n) {
    return "Rotation_" + std::to_string(n);
}

std::string rotationCaption(int n, bool useRotations) {
    return useRotations ? "Rotation " + std::to_string(n) : "Current Site";
}

std::string newRotationFolder(std::string_view sitePath, int n, bool useRotations,
                              std::string_view dataDirectory) {
    const std::string site = fixpath(sitePath, true, dataDirectory);
    if (site.empty() || !useRotations)
        return site;
    return site + rotationSection(n);
}

std::string defaultRotationFolder(std::string_view sitePath, int n, bool useRotations,
                                  std::string_view dataDirectory) {
    const std::string created = newRotationFolder(sitePath, n, useRotations, dataDirectory);
    if (!useRotations || created.empty() || isFolder(created))
        return created;
    const std::string lower =
        fixpath(sitePath, true, dataDirectory) + "rotation_" + std::to_string(n);
    return isFolder(lower) ? lower : created;
}

std::string rotationPath(const platform::IniFile& siteFile, std::string_view sitePath, int n,
                         bool useRotations, std::string_view dataDirectory) {
    const std::string section = rotationSection(n);
    if (siteFile.valueExists(section, "Rotation_Path"))
        return expandpath(siteFile.readString(section, "Rotation_Path", ""), dataDirectory);
    return defaultRotationFolder(sitePath, n, useRotations, dataDirectory);
}

std::string rotationFolder(const platform::IniFile& siteFile, std::string_view sitePath, int n,
                           bool useRotations, std::string_view dataDirectory) {
    return fixpath(rotationPath(siteFile, sitePath, n, useRotations, dataDirectory), true,
                   dataDirectory);
}

TRotationList loadrotationlist(const std::filesystem::path& siteFile,
                               std::string_view dataDirectory, bool useRotations) {
    const platform::IniFile ini(siteFile);
    int count = ini.readInteger("General", "RotationCount", 10);
    if (!useRotations && count > 1)
        count = 1;
    if (count > kMaxRotations)
        count = kMaxRotations;
    const std::string sitePath = expandpath(ini.readString("General", "Path", ""), dataDirectory);
    const std::string baseHTMLName = ini.readString("General", "BaseHTMLName", "Index.html");

    TRotationList list;
    for (int n = 1; n <= count; ++n) {
        const std::string label = useRotations ? "Rotation " + std::to_string(n) : "Current Site ";
        const std::string folder = rotationFolder(ini, sitePath, n, useRotations, dataDirectory);
        list.Lines.push_back(rotationLine(label, folder, baseHTMLName));
        list.Names.push_back(rotationCaption(n, useRotations));
    }
    return list;
}

} // namespace gallery
