#pragma once
// Where a rotation's folder lies, and the site editor's list of a site's rotations. Galvora
// creates rotation folders as "Rotation_" + n; older sites and Turnvale use "rotation_" + n,
// so a lookup tries both.

#include "gallery/core/buildrecord.h"
#include "platform/inifile.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gallery {

// Upper bound on the rotations of one site that are listed or saved, so that a damaged
// RotationCount cannot make a loop run for hours.
inline constexpr int kMaxRotations = 9999;

// "Rotation_" + n, the section of rotation n in the site file.
std::string rotationSection(int n);

// The stored Status of rotation n: 2 once a build finished it, 1 when it changed after that,
// 0 before its first build (and for a missing or unreadable value).
inline constexpr int kRotationBuilt = 2;
int storedRotationStatus(const platform::IniFile& siteFile, int n);

// Whether a rotation is built: its status says so and every photo its last build read is still
// in its folder as the build read it. A record written before photos were kept names none, and
// the status alone tells. Galvora's lists and Turnvale ask this alike.
struct TBuiltState {
    int status = 0;
    // With a built status, or one a change unbuilt: the first photo missing or changed.
    std::optional<TPhotoChange> changed;
    bool built() const { return status == kRotationBuilt && !changed; }
};
TBuiltState rotationBuilt(int status, const std::string& folder, std::string_view dataDirectory);

// "Rotation " + n with rotations on, "Current Site" without.
std::string rotationCaption(int n, bool useRotations);

// The folder a new rotation n is created in: fixpath(sitePath) + "Rotation_" + n, or the site
// folder itself with rotations off. A blank site folder gives "".
std::string newRotationFolder(std::string_view sitePath, int n, bool useRotations,
                              std::string_view dataDirectory);

// The folder of rotation n when its section has no Rotation_Path: an existing
// "Rotation_" + n, else an existing "rotation_" + n, else the name a new one would get.
std::string defaultRotationFolder(std::string_view sitePath, int n, bool useRotations,
                                  std::string_view dataDirectory);

// Rotation_Path of rotation n expanded, or the default folder when the key is missing.
std::string rotationPath(const platform::IniFile& siteFile, std::string_view sitePath, int n,
                         bool useRotations, std::string_view dataDirectory);

// rotationPath with exactly one trailing "/", or "" for a blank path.
std::string rotationFolder(const platform::IniFile& siteFile, std::string_view sitePath, int n,
                           bool useRotations, std::string_view dataDirectory);

struct TRotationSettings;

// Upper-cased names of the files a build copies into a rotation folder beside its photos:
// the navigation buttons given and the files the templates given refer to.
std::set<std::string> buildSupportNames(const std::vector<std::string>& buttons,
                                        const std::vector<std::string>& templates);
// The same for the rotation whose settings these are.
std::set<std::string> buildSupportNames(const TRotationSettings& settings);

// The same for rotation n as its section in a site file names them; a missing key names none.
std::set<std::string> storedSupportNames(const platform::IniFile& siteFile, int n,
                                         std::string_view dataDirectory);

// The photos among a rotation folder's listed images, in their order: without thumbnails,
// page-index buttons and the build's support files, which the build leaves out too.
std::vector<std::string> siteImages(const std::vector<std::string>& listed,
                                    const std::set<std::string>& supportNames);

// The photos of the rotation folder (with a trailing "/") as siteImages gives them, without
// the files its last build wrote that are still as written; raises as platform::listFiles.
std::vector<std::string> sitePhotos(const std::string& folder, std::string_view dataDirectory,
                                    const std::set<std::string>& supportNames);

struct TRotationList {
    // One line per rotation, as the site editor's rotation list shows it.
    std::vector<std::string> Lines;
    // The entries of the add-images dialog's rotation box, parallel to Lines.
    std::vector<std::string> Names;
};

// Lists the rotations of the site whose settings file is siteFile, with each rotation's
// photo count and built state: "Built" for a stored status of 2 with the first page there.
TRotationList loadrotationlist(const std::filesystem::path& siteFile,
                               std::string_view dataDirectory, bool useRotations);
// The same, with rotation current's support files as given (its settings in memory may be
// newer than those stored).
TRotationList loadrotationlist(const std::filesystem::path& siteFile,
                               std::string_view dataDirectory, bool useRotations, int current,
                               const std::set<std::string>& currentSupportNames);

} // namespace gallery
