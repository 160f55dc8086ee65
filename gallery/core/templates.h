#pragma once
// Templates are the user's own HTML pages with marker tokens where the generated parts go.
// This unit checks a template (tokens and the local files it refers to), splices generated
// HTML into it, and picks the header and footer of each page.

#include "gallery/core/headerfooter.h"
#include "gallery/core/rotationsettings.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gallery {

inline constexpr std::string_view kContentToken = "***CONTENT***";
inline constexpr std::string_view kIndexToken = "***INDEX***";
inline constexpr std::string_view kHeaderToken = "***HEADER***";
inline constexpr std::string_view kFooterToken = "***FOOTER***";

inline constexpr std::string_view kThumbnailInfoLine =
    "(This text indicates where the Thumbnail grid should be inserted)";
inline constexpr std::string_view kImageInfoLine =
    "(This text indicates where the image should be inserted)";
inline constexpr std::string_view kMissingContentWarning =
    "* The text, ***CONTENT***, could not be located in your HTML file.  This text is required "
    "so that Galvora Pro knows where to insert the thumbnails or image.";
inline constexpr std::string_view kScanStoppedWarning =
    "* The search for files used by this HTML file stopped at a reference that is too long or "
    "has no closing quote; files after it are not listed.";

// Templates larger than this are treated as unreadable; so are the stylesheets of one
// template together beyond it.
inline constexpr std::size_t kMaxTemplateSize = 16 * 1024 * 1024;
// At most this many stylesheets of one template are read.
inline constexpr std::size_t kMaxStylesheets = 1000;
// A src value whose closing quote lies beyond this many characters stops the scan.
inline constexpr std::size_t kMaxReferenceLength = 255;

// Reads a template whole; false when it cannot be read or exceeds maxSize.
bool readTemplateFile(const std::string& file, std::string& text,
                      std::size_t maxSize = kMaxTemplateSize);

// The warning for a stylesheet whose own references cannot be listed.
std::string unreadStylesheetWarning(const std::string& reference);
// The warning for the stylesheets past kMaxStylesheets, from reference on, which are not read.
std::string tooManyStylesheetsWarning(const std::string& reference);
// Whether a warning of the test tells of files that are not listed, so that a build does not
// copy them: those of a stylesheet that was not read.
bool unlistedFilesWarning(std::string_view warning);

// True when file, with every symbolic link resolved, lies in folder or below it.
bool liesInside(const std::string& folder, const std::string& file);

// A template's reference as a path inside the rotation folder ("./a/../b.gif" gives "b.gif",
// "\" counts as "/"); nullopt when it leaves the folder: "..", an absolute path, a drive or
// scheme ("c:", "file:"). With templateFolder given, also when the file or a sub-folder of it
// is a link that leads out of it.
std::optional<std::string> siteRelativeName(std::string_view reference,
                                            const std::string& templateFolder = {});

// Which tokens a template holds.
struct TTokenFlags {
    bool Content = false;
    bool Index = false;
    bool Header = false;
    bool Footer = false;
    bool operator==(const TTokenFlags&) const = default;
};

// The flags of the last successful test of each kind of template; the build reads them.
struct TTemplateFlags {
    TTokenFlags Thumbnail;
    TTokenFlags Image;
};

// What the compliance test found, as the "HTML Compliance" dialog shows it.
struct TComplianceResult {
    std::string File;
    std::string InfoLine;
    bool Read = false;
    TTokenFlags Found;
    // References as written in the template, in the order found, duplicates kept; then, each
    // once, what its style blocks, style attributes and stylesheets name with url() or
    // @import, as paths from the template's folder.
    std::vector<std::string> RequiredFiles;
    std::vector<std::string> Warnings;
    // True when the template was read and holds the content token.
    bool Passed() const { return Read && Found.Content; }
};

// Reads the template, records its tokens in the flags of its kind (left alone when the file
// cannot be read) and lists the local files it refers to.
TComplianceResult TestCompliancy(const std::string& file, bool isThumbnailTemplate,
                                 TTemplateFlags& flags);

// Fills files with the template's local references and warnings with those missing from
// templateFolder (given with its trailing "/"). The tag and attribute names are matched in
// any letter case; the values keep their own. The stylesheets the template links (rel
// "stylesheet" or a ".css" name) and those they import are read from templateFolder, each
// once, and what they name is listed relative to the template's folder. False when the scan
// stopped early: the files found so far are kept, no missing-file warnings are made, and the
// stop itself is warned of.
bool GenerateRequiredFilesList(std::string_view text, const std::string& templateFolder,
                               std::vector<std::string>& files, std::vector<std::string>& warnings);

// A template's reference that names a folder inside the template's folder ("img/", "a/..").
bool namesFolder(std::string_view reference);

// Adds a non-empty reference that is no remote address (remoteAddress).
void addrequiredfile(std::vector<std::string>& files, std::string_view reference);

// The text with the first occurrence of token (exact case) replaced; unchanged without one.
std::string ReplaceString(std::string_view text, std::string_view token,
                          std::string_view replacement);

// The pop-up script the JavaScript display methods call, CRLF line ends.
std::string openWinScript();

// The page: the template with content, index, header and footer put in place of their
// tokens (the first occurrence of each, in that order). With openWinAllowed and a JavaScript
// display method (2 or 3) the pop-up script goes before the head end tag, or before the
// content when the head end tag is in none of its three usual spellings.
std::string splicetext(std::string_view templateText, std::string_view content, bool openWinAllowed,
                       int imageDisplayMethod, std::string_view footer, std::string_view header,
                       std::string_view index);

// Every "|" removed.
std::string removeseparators(std::string_view text);

// Raised when a list entry is wanted and the list file cannot be read or has no lines; the
// page being written then fails.
class HeaderFooterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The header and footer lists of one build: which list file each last loaded, its lines and
// the next entry to use.
class THeaderFooterLists {
public:
    // Both counters back to the first line.
    void resetCounters();

    // The header (isHeader) or footer HTML of the next thumbnail or image page. Raises
    // HeaderFooterError when a list is needed and cannot be read or is empty.
    std::string getnextheaderfooter(bool isHeader, bool isThumbnailPage,
                                    const TRotationSettings& settings, const TTemplateFlags& flags);

    // sameHtmlMode gives html (less its separators) on every page; otherwise the lines of
    // listFile in turn, from the first again after the last.
    std::string getnextlistentry(bool isHeader, std::string_view html, const std::string& listFile,
                                 bool sameHtmlMode);

private:
    struct ListState {
        std::string LoadedName;
        bool Loaded = false;
        std::vector<std::string> Lines;
        std::size_t Counter = 0;
    };
    ListState header_;
    ListState footer_;
};

} // namespace gallery
