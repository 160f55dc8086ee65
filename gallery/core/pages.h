#pragma once
// The HTML of a generated site: thumbnail index pages, image display pages, the page index
// and the navigation bar, each spliced into the user's template. The build run decides which
// pages are written and calls the two page writers of TPageWriter.

#include "gallery/core/buildinterface.h"
#include "gallery/core/rotationsettings.h"
#include "gallery/core/templates.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gallery {

// Site-wide inputs of the page writers that are not rotation settings.
struct TPageContext {
    std::string BaseHTMLName = "Index.html";
    // Captions longer than this are cut; 999 when the option is off.
    int MaxFilenameLength = 999;
    bool UseThumbsDirectory = true;
    // A site without images: pages carry only the template, header, footer and index.
    bool NoThumbnailMode = false;
    // The extensions the current-page and other-page buttons were written with.
    std::string CurrentButtonExtension = ".gif";
    std::string OtherButtonExtension = ".gif";
    // Images whose page and thumbnail take another stem than their own name's, so that no two
    // files of the site share a name.
    std::map<std::string, std::string> ImageStems;
    // Writes a finished page; empty: replaced through a temporary file.
    std::function<void(const std::filesystem::path& file, std::string_view text)> WritePage;
    // A number from 0 to range - 1; empty: seeded from the clock at each call.
    std::function<int(int range)> Random;
};

// The thumbnail index pages stop here, which also bounds the page index of every page.
inline constexpr int kMaxPageCount = 10000;

// Text of an element: "&", "<", ">" and "*" escaped, so that no text forms a template token.
std::string htmlText(std::string_view text);
// A double-quoted attribute value: "&", q, "<", ">" and "*" escaped.
std::string htmlAttribute(std::string_view text);
// A file name as a relative URL: "%", "#", "?", "\", ":" (so that no name reads as a scheme),
// "*" (so that no name forms a template token), control characters and every byte above 127
// percent-encoded, everything else (blanks too) as it stands.
std::string urlPath(std::string_view name);
// The body of a single-quoted JavaScript string: "\", "'", "<" and control characters escaped.
std::string jsString(std::string_view text);
// A file name as the value of href or src: urlPath, then htmlAttribute.
std::string hrefOf(std::string_view name);
// The value of href that opens the file name url with openWin in window (a window name of
// letters, digits and "_"). The browser takes entities, then percent-encoding off a
// javascript: address before it runs the script, so the URL goes into the script string
// first and the script is then percent-encoded.
std::string openWinHref(std::string_view url, std::string_view window);

// First limit - 3 characters and "..." for a text longer than limit; a limit below 3 cuts
// nothing. Characters are UTF-8 code points.
std::string truncatefilename(std::string_view text, int limit);
// "#RRGGBB" for a colour with red in the low byte.
std::string colortohtmlhex(TColor colour);
// "show_" + the file name in lower case with every character but 0-9 and a-z as "_" +
// "_window".
std::string getwindowname(std::string_view url);
// The thumbnail of an image: its name without extension + "_thb.jpg".
std::string thumbnailname(std::string_view imageName);
// The name without its extension.
std::string stripExtension(std::string_view name);
// The stem an image's page and thumbnail are named by in this context.
std::string imagestem(const TPageContext& context, std::string_view image);
// The two generator comment lines, each ended by CRLF.
std::string QuillonCredits();
// A number from 0 to range - 1 from a generator seeded with the clock.
int clockSeededRandom(int range);
// Pages needed for count images at perPage a page.
int pagesFor(int count, int perPage);

// Keeps references to its inputs, which must outlive it. The header and footer lists and the
// build interface are shared with the build run, which resets the list counters.
class TPageWriter {
public:
    TPageWriter(const TRotationSettings& settings, const std::vector<std::string>& images,
                const TPageContext& context, const TTemplateFlags& flags, THeaderFooterLists& lists,
                BuildInterface& build);

    int perPage() const;

    // Page 1 is BaseHTMLName; page p its name part + p + its extension.
    std::string gethtmlpagename(int p) const;
    // The image's stem (its name without extension, unless the context gives another) + the
    // extension of BaseHTMLName.
    std::string imagepagename(std::string_view image) const;
    // The image's stem + "_thb.jpg".
    std::string thumbnailfile(std::string_view image) const;
    // The image itself when only the image is shown, else its image page; with
    // throughHref the result is GetHREF's, else a plain file name.
    std::string GetImageLinkName(std::string_view image, bool throughHref) const;
    // The value of href for a link target, by the image display method.
    std::string GetHREF(std::string_view target) const;

    // Colour tag, empty for Default.
    std::string getcolourstr(const TColourChoice& colour, bool opening) const;
    std::string getfontstr(const std::string& face, bool useDefaultFace, bool indexStyles,
                           bool faceOnly, bool opening) const;
    std::string pageFont(bool opening) const;
    std::string indexFont(bool opening) const;
    std::string getEnclosurecharacter(bool opening) const;

    // text is HTML.
    std::string CreateHeading(std::string_view text) const;
    std::string GetQuillonLink() const;
    // Hrefs are attribute values as made by hrefOf or GetHREF.
    std::string getnavigationstring(const std::string& prevHref, const std::string& prevText,
                                    bool forced, const std::string& nextText,
                                    const std::string& nextHref, const std::string& indexText,
                                    const std::string& indexHref) const;
    std::string pageNumberText(int p) const;

    std::string CreateThumbCell(std::string_view image) const;
    // The content of thumbnail page p whose first image is first; empty on failure.
    std::string CreateThumbGrid(int p, int first, const std::string& nextText,
                                const std::string& nextHref, const std::string& prevText,
                                const std::string& prevHref) const;

    // The page index of page current among pageCount pages.
    std::string CreateIndex(int current, int pageCount, bool buttons);
    std::string CreateIndexCell(int p, bool isCurrent, bool buttons) const;

    // Writes thumbnail page p (of pageCount) whose first image is first; false on failure.
    bool createHTMLThumbpage(const std::filesystem::path& file, int p, const std::string& indexHTML,
                             int first, int pageCount);
    // Writes the image page of image i, which lies on thumbnail page k; false on failure.
    bool createHTMLImagepage(const std::filesystem::path& file, int i, const std::string& indexHTML,
                             int k);

private:
    void writePage(const std::filesystem::path& file, std::string_view text) const;
    std::string navigationButton(const std::string& href, const std::string& text,
                                 const std::string& buttonFile) const;
    std::string navigationLink(const std::string& href, const std::string& text) const;
    std::string htmlExtension() const;

    const TRotationSettings& s_;
    const std::vector<std::string>& images_;
    const TPageContext& context_;
    const TTemplateFlags& flags_;
    THeaderFooterLists& lists_;
    BuildInterface& build_;
};

} // namespace gallery
