#pragma once
// The site editor's "Build!" and "Build All": check what the build needs, offer a site
// without thumbnails when the rotation has no images, gather the files to copy and the names
// that are no site images, test the templates, then open the "Build Site" dialog. The site
// editor is reached through BuildHost, so the checks run the same in a window, a tool and a
// test.

#include "gallery/core/buildrun.h"
#include "gallery/core/rotationsettings.h"
#include "platform/prompts.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace gallery {

inline constexpr const char* kNoThumbnailTemplate =
    "You have not specified a HTML template file for your thumbnail page or the file cannot be "
    "located!";
inline constexpr const char* kNoImageTemplate =
    "You have not specified a HTML template file for your image display page or the file cannot "
    "be located!";
inline constexpr const char* kNoHeaderHTML =
    "You have elected to insert a header, but have not provided any HTML!";
inline constexpr const char* kNoHeaderFile =
    "You have elected to insert custom headers, but you have not specified a file to use or the "
    "file cannot be located!";
inline constexpr const char* kNoFooterHTML =
    "You have elected to insert a footer, but have not provided any HTML!";
inline constexpr const char* kNoFooterFile =
    "You have elected to insert custom footers, but you have not specified a file to use or the "
    "file cannot be located!";
inline constexpr const char* kNoImagesQuestion =
    "The current Site or Rotation does not contain any images!  Do you want to create a site "
    "without thumbnails?";
inline constexpr const char* kPageCountTitle = "Number of Pages";
inline constexpr const char* kPageCountPrompt = "How many pages should be inserted into your site?";
inline constexpr const char* kPageCountPreset = "10";
inline constexpr const char* kInvalidNumber = "You failed to enter a valid number";

// The message of a thumbnail template and of an image template that failed the compliance test.
std::string thumbnailComplianceFailed(const std::string& templateFile);
std::string imageComplianceFailed(const std::string& templateFile);
// The message of a template reference that leaves the rotation folder.
std::string referenceLeavesSite(const std::string& templateFile, const std::string& reference);
// The message of a template reference that names a folder of the site, not a file.
std::string referenceNamesFolder(const std::string& templateFile, const std::string& reference);
// The start of the warning of stylesheets whose files are not listed; their lines follow.
std::string filesNotListed(const std::string& templateFile);
// The message of two different files that would be copied into the site under one name.
std::string sameSiteName(const std::string& name, const std::string& first,
                         const std::string& second);
// The start of the warning of header and footer images that are files on this computer; a
// line "field: path" for each follows.
inline constexpr const char* kLocalImagesWarning =
    "The Image Location (URL) of these headers and footers is a file on this computer, which "
    "your published site cannot show.  Please copy the image into your site and give its name "
    "there, or give its web address:";

// A page count typed into the input box: a whole number from 1 to kMaxPageCount, blanks
// around it allowed.
std::optional<int> parsePageCount(const std::string& text);

// What "Build!" needs of the site editor.
class BuildHost {
public:
    virtual ~BuildHost() = default;

    virtual platform::Prompts& prompts() = 0;
    // The current rotation's settings, as the site editor and the layout dialog hold them.
    virtual TRotationSettings& settings() = 0;
    // Refreshes the site editor's file list of the rotation folder and gives it.
    virtual std::vector<std::string> refreshFileList() = 0;
    // An input box; nullopt on Cancel.
    virtual std::optional<std::string> inputBox(const std::string& title, const std::string& prompt,
                                                const std::string& preset) = 0;
    // Shows the current rotation's status again.
    virtual void refreshStatus() = 0;
    // Opens the "Build Site" dialog modally over state and the file list; true when it
    // closed with the site built.
    virtual bool showBuildDialog(TBuildState& state, const std::vector<std::string>& files) = 0;
    // Rebuilds the rotation list.
    virtual void loadrotationlist() = 0;

    // Build All: the number of entries of the rotation list, and selecting one (the previous
    // rotation saved, this one loaded); false when this rotation's settings could not be
    // loaded.
    virtual int rotationCount() = 0;
    virtual bool selectRotation(int index) = 0;
    // The hourglass cursor.
    virtual void setBusy(bool) {}
};

enum class BuildOutcome {
    Stopped,  // a check failed or the user declined; nothing was written
    NotBuilt, // the dialog closed without a finished build
    Built,
};

// "Build!". fromButton is false when Build All calls it.
BuildOutcome btnbuildClick(BuildHost& host, TBuildState& state, bool fromButton);

// "Build All": one "Build!" for each rotation in turn with the build-all flag set. A rotation
// whose settings cannot be loaded is skipped. The outcome of each rotation, in list order
// (Stopped for a skipped one).
std::vector<BuildOutcome> btnBuildAllClick(BuildHost& host, TBuildState& state);

// Builds one rotation of a stored site with no window, as "Build!" then Start would: every
// step and message is a line of out, and so is every question with its answer: No or Cancel,
// or Yes and OK with assumeYes. On success the rotation is stored as built. True when the site
// was built.
bool buildStoredRotation(const std::string& dataDirectory, const std::string& siteKey, int rotation,
                         int jobs, bool assumeYes, ImageMaker& maker, std::ostream& out);

} // namespace gallery
