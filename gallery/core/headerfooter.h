#pragma once
// Headers and footers: the HTML fragments put in place of the header and footer tokens.
// One header or footer is a single line in which "|" separates the lines the user typed; a
// list file holds one of them per line, used page by page. The editors and the build both
// read and write them through these helpers.

#include "platform/fileops.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gallery {

// A text with every double quote written as &quot;, for use inside a quoted attribute.
std::string quoteAttribute(std::string_view text);

// The text, in a link to link when the link is not blank. The text is HTML and is kept as
// typed; the link is trimmed, and a bare "http://" or "https://" counts as blank.
std::string textLinkHtml(std::string_view text, std::string_view link);

struct TImageLink {
    std::string Location; // the image's URL
    std::string Link;     // optional target of a link around the image
    std::string AltText;  // optional
    int BorderWidth = 0;
};

// An img tag (in a link when the link is not blank, as for textLinkHtml); location, link and
// alt text are trimmed.
std::string imageLinkHtml(const TImageLink& image);

// The lines of a header or footer: split at every "|"; a final "|" adds no empty line and an
// empty text gives no lines.
std::vector<std::string> splitSeparated(std::string_view html);

// The lines joined with "|" between them.
std::string joinSeparated(const std::vector<std::string>& lines);

// What the user typed, kept through the stored form: line ends (CR, LF, CRLF) become the "|"
// between lines (an empty last line too) and each "|" typed becomes "&#124;", which browsers
// show as "|" and the generator leaves alone; blanks at either end, which a settings file
// trims, become "&#32;" and "&#9;". Every editor stores what it shows through this.
std::string encodeHeaderFooter(std::string_view typed);

// A stored header or footer as the editors show it: its lines with "\n" between them, each
// "&#124;" as "|" and the references of outer blanks as the blanks. A "&#124;" typed as such
// comes back as "|", which the page shows alike.
std::string decodeHeaderFooter(std::string_view stored);

// The images a header or footer shows from this computer instead of from the site, as the
// src attributes give them: file: URLs, and absolute paths of files that exist here. A
// published site cannot show them.
std::vector<std::string> localImageSources(std::string_view html);

// The name a new list gets: dataDirectory + siteKey + "_Headers.txt" (or "_Footers.txt");
// when that exists, the first free of "_Headers2.txt" to "_Headers90000.txt", and the last
// of these when all are taken.
std::string defaultListFileName(const std::string& dataDirectory, const std::string& siteKey,
                                bool isHeader);

// List files larger than this are refused.
inline constexpr std::size_t kMaxListFileSize = 16 * 1024 * 1024;

// Lines as a text list reads them: CR, LF and CRLF end a line and a final line end adds no
// empty line.
std::vector<std::string> splitListLines(std::string_view text);

// The entries of a list file. Raises platform::FileError when it cannot be read or is too large.
std::vector<std::string> readListFile(const std::string& file);

// Replaces (or creates) the list file: each entry followed by CR LF, line breaks inside an
// entry written as "|" so that it stays one entry. Raises platform::FileError on failure; the
// old file is then left whole.
void writeListFile(const std::string& file, const std::vector<std::string>& entries);

// The user's own folder for preview pages in the temporary folder ($TMPDIR, else /tmp),
// made when missing and given mode 0700 when it has another; with its trailing "/". Raises
// platform::FileError when it cannot be made or is not a folder of this user's.
std::string previewFolder();

// The page the HTML editor shows in the browser: dataDirectory + "~prev.htm", holding
// "<BODY>" CR LF, the lines with CR LF between them, CR LF "</BODY>". Written over any old
// preview; returns its name. Raises platform::FileError when it cannot be written.
std::string writePreviewFile(const std::string& dataDirectory,
                             const std::vector<std::string>& lines);

} // namespace gallery
