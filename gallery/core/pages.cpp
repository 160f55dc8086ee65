/*
 * Turns the rotation settings and an ordered image list into HTML for the thumbnail index pages
 * and for one page per image. Free helpers escape text for each place it lands: urlPath
 * percent-encodes names, htmlAttribute and htmlText escape markup, and jsString escapes script
 * literals. hrefOf chains urlPath and htmlAttribute. TPageWriter keeps the settings, images,
 * context, template flags, header/footer lists and build interface given to its constructor.
 * createHTMLThumbpage and createHTMLImagepage each read their template and assemble content from
 * the grid, cell, index and navigation builders. They then take a header and a footer from the
 * lists, splice everything into the template and write the file. Errors come back as false or as
 * an empty string, not as exceptions.
 */
#include "gallery/core/pages.h"

#include "platform/fileops.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <random>

namespace gallery {
namespace {

// Every line break in the generated HTML is CRLF.
constexpr std::string_view CRLF = "\r\n";

// Gives two uppercase hex digits, high nibble first: 0x2F gives "2F".
std::string hexByte(unsigned char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[c >> 4], digits[c & 15]};
}

// Returns the text after the last '/', '\\' or ':'. For example, "C:\\pics\\b.gif" gives "b.gif".
// A path with no separator is returned whole.
std::string fileNamePart(std::string_view path) {
    const auto cut = path.find_last_of("/\\:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Returns the text from the last dot onward, but only when that dot follows the last slash.
// "a.b.jpg" gives ".jpg", while "dir.v2/photo" gives "" because its only dot lies in a directory
// name.
std::string extensionOf(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return std::string(name.substr(dot));
}

// Matches UTF-8 bytes of the form 10xxxxxx, so counting the other bytes counts characters.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

// Quotes are left as they are, so text placed inside an attribute must go through htmlAttribute
// instead.
std::string htmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '*':
            // No name may form a template token ("***INDEX***") in the page.
            out += "&#42;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Adds &quot; on top of htmlText's escaping, one character at a time.
std::string htmlAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"')
            out += "&quot;";
        else
            out += htmlText(std::string_view(&c, 1));
    }
    return out;
}

// Percent-encodes %, #, ?, backslash, colon, '*', control bytes and every byte from 0x7F up, so
// each UTF-8 byte is encoded separately. Slashes and spaces pass through. For example, "a#1.jpg"
// becomes "a%231.jpg".
std::string urlPath(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '%' || c == '#' || c == '?' || c == '\\' || c == ':' || c == '*' || u < 0x20 ||
            u >= 0x7F)
            out.append(1, '%').append(hexByte(u));
        else
            out += c;
    }
    return out;
}

// Prepares text for a single-quoted script literal. Backslashes and quotes get a leading
// backslash, and control bytes, DEL and '<' become \xHH, so "<" is written as "\x3C".
std::string jsString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'')
            out += std::string("\\") + c;
        else if (u < 0x20 || u == 0x7F || c == '<')
            out += "\\x" + hexByte(u);
        else
            out += c;
    }
    return out;
}

// URL-encodes first and then escapes for the attribute: "a&b#.jpg" gives "a&amp;b%23.jpg".
std::string hrefOf(std::string_view name) {
    return htmlAttribute(urlPath(name));
}

// Browsers percent-decode a javascript: URL before running it. Every '%' in the script, including
// those urlPath added, is therefore doubled to "%25": "%23" goes out as "%2523" and the script
// receives "%23" again.
std::string openWinHref(std::string_view url, std::string_view window) {
    const std::string script =
        "openWin('" + jsString(urlPath(url)) + "','" + jsString(window) + "');";
    std::string encoded;
    for (char c : script)
        encoded += c == '%' ? std::string("%25") : std::string(1, c);
    return "javascript:" + htmlAttribute(encoded);
}

// Counts UTF-8 characters, not bytes, and returns the text unchanged when limit is below 3 or the
// text already fits. Otherwise it keeps limit - 3 characters and adds "...": "abcdefgh" with limit
// 5 gives "ab...".
std::string truncatefilename(std::string_view text, int limit) {
    if (limit < 3)
        return std::string(text);
    std::size_t characters = 0;
    for (char c : text)
        if (!isContinuationByte(c))
            ++characters;
    if (characters <= static_cast<std::size_t>(limit))
        return std::string(text);
    // Keep limit - 3 whole characters.
    std::size_t kept = 0;
    std::size_t end = 0;
    // Stops at the lead byte of the first character past the kept count, so the continuation bytes
    // of the last kept character stay and no character is cut in half.
    while (end < text.size()) {
        if (!isContinuationByte(text[end])) {
            if (kept == static_cast<std::size_t>(limit - 3))
                break;
            ++kept;
        }
        ++end;
    }
    return std::string(text.substr(0, end)) + "...";
}

// The low byte is written first as red, then green, then blue, so 0x0000FF gives "#FF0000".
std::string colortohtmlhex(TColor colour) {
    return std::string("#")
        .append(hexByte(colour & 0xFF))
        .append(hexByte((colour >> 8) & 0xFF))
        .append(hexByte((colour >> 16) & 0xFF));
}

// Lowercases the file-name part of url and replaces each byte other than a digit or a lowercase
// letter with '_': "Pics/My Cat.JPG" gives "show_my_cat_jpg_window". Each image therefore gets its
// own stable window name.
std::string getwindowname(std::string_view url) {
    std::string name = "show_";
    for (char c : fileNamePart(url)) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        name += (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ? c : '_';
    }
    return name + "_window";
}

std::string stripExtension(std::string_view name) {
    const auto ext = extensionOf(name);
    return std::string(name.substr(0, name.size() - ext.size()));
}

// "cat.png" gives "cat_thb.jpg". TPageWriter::thumbnailfile uses the context's stems instead of
// this.
std::string thumbnailname(std::string_view imageName) {
    return stripExtension(imageName) + "_thb.jpg";
}

// Returns a fixed HTML comment ending in CRLF, which opens the content of both page kinds.
std::string QuillonCredits() {
    // The maker has no web site to refer to, so the comment names none.
    return "<!-- HTML created with Galvora Pro Rapid Galvora Creation software -->\r\n";
}

// Seeds a new generator from the system clock on every call and returns a value in 0..range-1. A
// range of 1 or less gives 0.
int clockSeededRandom(int range) {
    if (range <= 1)
        return 0;
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count()));
    return std::uniform_int_distribution<int>(0, range - 1)(generator);
}

// Divides rounding up: 25 images at 12 per page give 2 + 1 = 3 pages. A count or page size of zero
// or below gives 0.
int pagesFor(int count, int perPage) {
    if (count <= 0 || perPage <= 0)
        return 0;
    return count / perPage + (count % perPage != 0 ? 1 : 0);
}

TPageWriter::TPageWriter(const TRotationSettings& settings, const std::vector<std::string>& images,
                         const TPageContext& context, const TTemplateFlags& flags,
                         THeaderFooterLists& lists, BuildInterface& build)
    : s_(settings), images_(images), context_(context), flags_(flags), lists_(lists),
      build_(build) {}

// Columns times rows: a grid 4 across and 3 down holds 12 thumbnails.
int TPageWriter::perPage() const {
    return s_.Horizontal_Thumb_Count.value() * s_.Vertical_Thumb_Count.value();
}

std::string TPageWriter::htmlExtension() const {
    return extensionOf(context_.BaseHTMLName);
}

// Page 1 keeps BaseHTMLName exactly as given, directory included. Later pages keep only its
// file-name part, with the number placed before the extension: "out/index.html" gives
// "index3.html" for page 3.
std::string TPageWriter::gethtmlpagename(int p) const {
    if (p <= 1)
        return context_.BaseHTMLName;
    return stripExtension(fileNamePart(context_.BaseHTMLName)) + std::to_string(p) +
           htmlExtension();
}

// A stem recorded in context.ImageStems takes precedence; otherwise the image name is used without
// its extension.
std::string imagestem(const TPageContext& context, std::string_view image) {
    const auto stem = context.ImageStems.find(std::string(image));
    return stem != context.ImageStems.end() ? stem->second : stripExtension(image);
}

// When the context supplies a WritePage hook, every page goes to it instead of to disk.
void TPageWriter::writePage(const std::filesystem::path& file, std::string_view text) const {
    if (context_.WritePage)
        context_.WritePage(file, text);
    else
        platform::writeFile(file, text, platform::AtLink::ReplaceLink);
}

std::string TPageWriter::imagepagename(std::string_view image) const {
    return imagestem(context_, image) + htmlExtension();
}

std::string TPageWriter::thumbnailfile(std::string_view image) const {
    return imagestem(context_, image) + "_thb.jpg";
}

// With DisplayAsImage set, links point straight at the image file; otherwise they point at the
// image's own page. throughHref then applies the display method.
std::string TPageWriter::GetImageLinkName(std::string_view image, bool throughHref) const {
    const std::string target = s_.DisplayAsImage ? std::string(image) : imagepagename(image);
    return throughHref ? GetHREF(target) : target;
}

// The result is already escaped for an attribute and goes straight between href quotes. Method 1
// opens a new tab, method 2 opens a window named after the image so each image reuses its own
// window, method 3 passes an empty window name, and any other method gives a plain link.
std::string TPageWriter::GetHREF(std::string_view target) const {
    switch (s_.Image_Display_Method.index()) {
    case 1:
        // The attribute's closing quote comes from the surrounding href.
        return hrefOf(target) + "\" Target=\"_blank";
    case 2:
        return openWinHref(target, getwindowname(target));
    case 3:
        return openWinHref(target, "");
    default:
        return hrefOf(target);
    }
}

// Both the opening and the closing call return empty for Default or no choice, so the tags always
// pair up.
std::string TPageWriter::getcolourstr(const TColourChoice& colour, bool opening) const {
    if (colour.IsDefault() || colour.state() == TColourChoice::State::None)
        return {};
    if (!opening)
        return "</FONT>";
    return "<FONT COLOR=\"" + colortohtmlhex(colour.IsColour()) + "\">";
}

// The face tag is written only when a face is given and the default is not asked for. faceOnly
// returns just that tag. Otherwise, opening tags are added in front, giving SIZE, I, B, FACE from
// the outside in, and closing tags are appended in the reverse order, so the tags nest correctly.
std::string TPageWriter::getfontstr(const std::string& face, bool useDefaultFace, bool indexStyles,
                                    bool faceOnly, bool opening) const {
    std::string out;
    if (!useDefaultFace && !face.empty())
        out = opening ? "<FONT FACE=\"" + htmlAttribute(face) + "\">" : "</FONT>";
    if (faceOnly)
        return out;

    const bool bold = indexStyles ? s_.Index_Font_Bold : s_.Default_Font_Bold;
    const bool italic = indexStyles ? s_.Index_Font_Italics : s_.Default_Font_Italics;
    const int size = indexStyles ? s_.Index_Font_Size() : s_.Default_Font_Size();
    // Sizes outside the list (no entry chosen) are the default size.
    const bool sized = size != 0 && size >= -2 && size <= 4;
    const std::string sizeText = size > 0 ? "+" + std::to_string(size) : std::to_string(size);
    if (opening) {
        if (bold)
            out = "<B>" + out;
        if (italic)
            out = "<I>" + out;
        if (sized)
            out = "<FONT SIZE=" + sizeText + ">" + out;
    } else {
        if (bold)
            out += "</B>";
        if (italic)
            out += "</I>";
        if (sized)
            out += "</FONT>";
    }
    return out;
}

// An empty font name stands for the default face, so no FACE tag is written.
std::string TPageWriter::pageFont(bool opening) const {
    const std::string face = s_.Default_Font();
    return getfontstr(face, face.empty(), false, false, opening);
}

std::string TPageWriter::indexFont(bool opening) const {
    const std::string face = s_.Index_Font();
    return getfontstr(face, face.empty(), true, false, opening);
}

// Link_Enclosure values 1 to 4 choose a bracket pair, for example 3 gives "[ " and " ]", and the
// pair is coloured with the enclosure colour. A value of 0, a negative value or one beyond the
// table adds nothing.
std::string TPageWriter::getEnclosurecharacter(bool opening) const {
    static constexpr std::array<std::string_view, 5> open = {"", "&lt; ", "&gt;", "[ ", "- "};
    static constexpr std::array<std::string_view, 5> close = {"", "&gt;", " &lt;", " ]", " -"};
    const int e = s_.Link_Enclosure.index();
    if (e <= 0 || e >= static_cast<int>(open.size()))
        return {};
    const std::string_view text = opening ? open[e] : close[e];
    return getcolourstr(s_.Link_Enclosure_Colour, true) + std::string(text) +
           getcolourstr(s_.Link_Enclosure_Colour, false);
}

// Heading size values 0 to 3 give H1 to H4, and any other value gives H1. The text is inserted as
// given, so the caller has to escape it.
std::string TPageWriter::CreateHeading(std::string_view text) const {
    const int index = s_.Page_Position_Heading_Size.index();
    const std::string n = std::to_string(index >= 0 && index <= 3 ? index + 1 : 1);
    const std::string face = s_.Default_Font();
    return "<center><H" + n + ">" + getcolourstr(s_.Heading_Colour, true) +
           getfontstr(face, face.empty(), false, true, true) + std::string(text) +
           getfontstr(face, face.empty(), false, true, false) +
           getcolourstr(s_.Heading_Colour, false) + "</H" + n + "></center>";
}

// Draws a value 0..4 from the context's Random hook, or from the clock when there is no hook, and
// maps any out-of-range value to 0. The pick table turns five slots into four texts, with slots 0
// and 2 both choosing the fourth text.
std::string TPageWriter::GetQuillonLink() const {
    // No link: the maker has no web site it could lead to.
    const std::array<std::string, 4> credits = {
        "This gallery was created with Galvora Pro",
        "Build your own photo gallery in minutes with Galvora Pro",
        "Thumbnails and pages made by Galvora Pro, the rapid gallery builder",
        "Gallery generated by Galvora Pro",
    };
    int r = context_.Random ? context_.Random(5) : clockSeededRandom(5);
    if (r < 0 || r > 4)
        r = 0;
    static constexpr std::array<int, 5> pick = {3, 0, 3, 1, 2};
    return "<CENTER><B><FONT FACE=\"Times New Roman,Times\"><FONT SIZE=-1>" + credits[pick[r]] +
           "</FONT></FONT></B></CENTER>";
}

// Only the file-name part of buttonFile is used, so the button image has to sit beside the page.
// The text becomes the image's ALT text without escaping.
std::string TPageWriter::navigationButton(const std::string& href, const std::string& text,
                                          const std::string& buttonFile) const {
    return "<a href=\"" + href + "\"><img SRC=\"" + hrefOf(fileNamePart(buttonFile)) + "\" ALT=\"" +
           text + "\" BORDER=0></a>";
}

std::string TPageWriter::navigationLink(const std::string& href, const std::string& text) const {
    return "<a href=\"" + href + "\">" + pageFont(true) + text + pageFont(false) + "</a>";
}

// Returns nothing unless ImageNavigationBar is set or forced is true; thumbnail pages force it.
// The result is a three-column table: previous on the left, index in the middle, next on the
// right. A cell whose href is empty holds &nbsp;.
std::string TPageWriter::getnavigationstring(const std::string& prevHref,
                                             const std::string& prevText, bool forced,
                                             const std::string& nextText,
                                             const std::string& nextHref,
                                             const std::string& indexText,
                                             const std::string& indexHref) const {
    if (!s_.ImageNavigationBar && !forced)
        return {};
    // The button files count only while custom buttons are chosen, as they are stored.
    const auto buttonFile = [&](const std::string& file) {
        // Stored button files are ignored while UseCustomButtons is off, so those links fall back
        // to text.
        return s_.UseCustomButtons ? file : std::string();
    };
    const auto sideCell = [&](const std::string& href, const std::string& text,
                              const std::string& file) {
        if (href.empty())
            return std::string("&nbsp;");
        return file.empty() ? navigationLink(href, text) : navigationButton(href, text, file);
    };

    const std::string previous = sideCell(prevHref, prevText, buttonFile(s_.Previous_Page_File));
    const std::string next = sideCell(nextHref, nextText, buttonFile(s_.Next_Page_File));
    std::string middle = "&nbsp;";
    // The middle cell uses the return-to-index button when one is set. Otherwise it shows a text
    // link in the page font, wrapped in the enclosure characters.
    if (!indexHref.empty()) {
        const std::string file = buttonFile(s_.Return_To_Index_File);
        if (!file.empty())
            middle = navigationButton(indexHref, indexText, file);
        else
            middle = pageFont(true) + getEnclosurecharacter(true) + "<a href=\"" + indexHref +
                     "\">" + indexText + "</a>" + getEnclosurecharacter(false) + pageFont(false);
    }

    std::string out = "<center><table COLS=3 border=\"0\" cellpadding=\"3\" cellspacing=\"4\" "
                      "width=\"90%\">";
    out += CRLF;
    out += "<tr>";
    out += CRLF;
    out += "<td>" + previous + "</td>";
    out += CRLF;
    out += "<td><p align=\"center\">" + middle + "</p></td>";
    out += CRLF;
    out += "<td><p align=\"right\">" + next + "</p></td>";
    out += CRLF;
    out += "</tr>";
    out += CRLF;
    out += "</table></center>";
    return out;
}

std::string TPageWriter::pageNumberText(int p) const {
    // The prefix is the user's own HTML.
    return s_.Page_Number_Prefix + std::to_string(p);
}

// The thumbnail sits under "./thumbs/" when UseThumbsDirectory is set. Filename_Display 1 shows a
// caption without the extension, 2 shows the full name, and any other value shows no caption. The
// caption is cut to MaxFilenameLength characters, then escaped.
std::string TPageWriter::CreateThumbCell(std::string_view image) const {
    const std::string href = GetImageLinkName(image, true);
    const std::string thumb =
        (context_.UseThumbsDirectory ? "./thumbs/" : "") + urlPath(thumbnailfile(image));
    const std::string cell = "<td><center><a href=\"" + href + "\"><img SRC=\"" +
                             htmlAttribute(thumb) +
                             "\" BORDER=" + std::to_string(s_.Thumb_Border.value()) + "></a>";
    const int display = s_.Filename_Display.index();
    if (display != 1 && display != 2)
        return cell + "</td>" + std::string(CRLF);
    const std::string caption = truncatefilename(
        display == 1 ? stripExtension(image) : std::string(image), context_.MaxFilenameLength);
    return cell + "<br><a href=\"" + href + "\">" + pageFont(true) + htmlText(caption) +
           pageFont(false) + "</a></center>" + std::string(CRLF) + "</td>" + std::string(CRLF);
}

// A negative first returns empty, which createHTMLThumbpage treats as failure. Any exception also
// yields an empty string.
std::string TPageWriter::CreateThumbGrid(int p, int first, const std::string& nextText,
                                         const std::string& nextHref, const std::string& prevText,
                                         const std::string& prevHref) const {
    try {
        if (first < 0)
            return {};
        std::string out = QuillonCredits();
        if (s_.Page_Position_Heading)
            out += CreateHeading(pageNumberText(p));
        out += "<center><table CELLSPACING=" + std::to_string(s_.Cell_Spacing.value()) +
               " CELLPADDING=" + std::to_string(s_.Cell_Padding.value()) + ">";
        out += CRLF;
        std::size_t next = static_cast<std::size_t>(first);
        for (int row = 0; row < s_.Vertical_Thumb_Count.value(); ++row) {
            out += "<tr ALIGN=CENTER VALIGN=BOTTOM>";
            out += CRLF;
            for (int column = 0; column < s_.Horizontal_Thumb_Count.value(); ++column) {
                // Past the end of the list, a row stops early but is still closed. The last page
                // can therefore end with short or empty rows.
                if (next >= images_.size())
                    break;
                out += CreateThumbCell(images_[next++]);
                out += CRLF;
            }
            out += "</tr>";
            out += CRLF;
        }
        out += "</table></center>";
        out += CRLF;
        if (s_.QuillonLink) {
            out += "<BR>&nbsp;" + GetQuillonLink();
            out += CRLF;
        }
        // Navigation is always shown on thumbnail pages, with no index link.
        out += "<BR>&nbsp;" +
               getnavigationstring(prevHref, prevText, true, nextText, nextHref, {}, {});
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

// Vertical layout wraps each cell in its own row. Horizontal rows are opened by CreateIndex, and
// any other layout puts the cells directly in the table. Button file names follow the page number:
// the current page 2 with ".gif" gives "Page_Button_On_2.gif" and is not linked.
std::string TPageWriter::CreateIndexCell(int p, bool isCurrent, bool buttons) const {
    const bool vertical = s_.Index_Layout() == "Vertical";
    std::string out;
    if (vertical) {
        out += "<TR>";
        out += CRLF;
    }
    out += "<TD>";
    out += CRLF;
    const std::string pageHref = hrefOf(gethtmlpagename(p));
    if (buttons) {
        const std::string button =
            (isCurrent ? "Page_Button_On_" : "Page_Button_") + std::to_string(p) +
            (isCurrent ? context_.CurrentButtonExtension : context_.OtherButtonExtension);
        const std::string image = "<IMG SRC=\"" + hrefOf(button) + "\" BORDER=0>";
        out += isCurrent ? image : "<A HREF=\"" + pageHref + "\">" + image + "</A>";
    } else if (isCurrent) {
        out += indexFont(true) + getEnclosurecharacter(true) +
               getcolourstr(s_.Displayed_Page_Text_Colour, true) + pageNumberText(p) +
               getcolourstr(s_.Displayed_Page_Text_Colour, false) + getEnclosurecharacter(false) +
               indexFont(false);
    } else {
        // Other pages take the page font's face with the index styles.
        const std::string face = s_.Default_Font();
        out += getfontstr(face, face.empty(), true, false, true) + getEnclosurecharacter(true) +
               "<A HREF=\"" + pageHref + "\">" + pageNumberText(p) + "</A>" +
               getEnclosurecharacter(false) + getfontstr(face, face.empty(), true, false, false);
    }
    out += "</TD>";
    out += CRLF;
    if (vertical) {
        out += "</TR>";
        out += CRLF;
    }
    return out;
}

std::string TPageWriter::CreateIndex(int current, int pageCount, bool buttons) {
    build_.showStatus("Creating Index for Page " + std::to_string(current));
    const bool horizontal = s_.Index_Layout() == "Horizontal";
    std::string out = "<TABLE>";
    out += CRLF;
    if (horizontal) {
        out += "<TR>";
        out += CRLF;
    }
    // No more than kMaxPageCount pages are listed.
    const int last = pageCount < kMaxPageCount ? pageCount : kMaxPageCount;
    for (int p = 1; p <= last; ++p)
        out += CreateIndexCell(p, p == current, buttons);
    if (horizontal) {
        out += "</TR>";
        out += CRLF;
    }
    out += "</TABLE>";
    out += CRLF;
    return out;
}

// Rejects p outside 1..pageCount and any pageCount above kMaxPageCount.
bool TPageWriter::createHTMLThumbpage(const std::filesystem::path& file, int p,
                                      const std::string& indexHTML, int first, int pageCount) {
    try {
        if (p < 1 || p > pageCount || pageCount > kMaxPageCount)
            return false;
        std::string templateText;
        if (!readTemplateFile(s_.Style_File, templateText))
            return false;

        const std::string prevHref = p == 1 ? std::string() : hrefOf(gethtmlpagename(p - 1));
        const std::string nextHref =
            p == pageCount ? std::string() : hrefOf(gethtmlpagename(p + 1));
        const std::string per = std::to_string(perPage());
        const std::string prevText = (p == 1 ? "First " : "Previous ") + per + " Thumbnails";
        // For 25 images at 12 per page over 3 pages: page 1 reads "First 12" and "Next 12", page
        // 2's next link reads "Last 1" (25 - 24), and page 3 has no next link.
        const long long onLast =
            static_cast<long long>(images_.size()) -
            static_cast<long long>(pageCount - 1) * static_cast<long long>(perPage());
        const std::string nextText = p < pageCount - 1
                                         ? "Next " + per + " Thumbnails"
                                         : "Last " + std::to_string(onLast) + " Thumbnails";

        std::string content;
        // In NoThumbnailMode the content stays empty and the page is still written.
        if (!context_.NoThumbnailMode) {
            content = CreateThumbGrid(p, first, nextText, nextHref, prevText, prevHref);
            if (content.empty())
                return false;
        }
        const std::string header = lists_.getnextheaderfooter(true, true, s_, flags_);
        const std::string footer = lists_.getnextheaderfooter(false, true, s_, flags_);
        // splicetext takes the footer before the header.
        writePage(file, splicetext(templateText, content, true, s_.Image_Display_Method.index(),
                                   footer, header, indexHTML));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// i indexes images_, and k is the thumbnail page that the Index link leads back to.
bool TPageWriter::createHTMLImagepage(const std::filesystem::path& file, int i,
                                      const std::string& indexHTML, int k) {
    try {
        if (i < 0 || static_cast<std::size_t>(i) >= images_.size() || k < 1)
            return false;
        const std::string& image = images_[static_cast<std::size_t>(i)];
        // A page named like its own image would replace the picture.
        if (platform::sameFile(file, file.parent_path() / image))
            return false;
        std::string templateText;
        if (!readTemplateFile(s_.Image_Style_File, templateText))
            return false;

        std::string content = QuillonCredits();
        if (s_.Image_Heading)
            content += CreateHeading(
                htmlText(s_.Filename_Display.index() == 2 ? image : stripExtension(image)));
        content += CRLF;
        content += "<CENTER><IMG SRC=\"" + hrefOf(image) + "\"></CENTER>";

        // Previous and next use plain hrefs rather than GetHREF, so stepping between images stays
        // in the current window.
        const std::string prevHref =
            i == 0 ? std::string()
                   : hrefOf(GetImageLinkName(images_[static_cast<std::size_t>(i - 1)], false));
        const std::string nextHref =
            static_cast<std::size_t>(i) + 1 >= images_.size()
                ? std::string()
                : hrefOf(GetImageLinkName(images_[static_cast<std::size_t>(i + 1)], false));
        if (s_.QuillonLink) {
            content += CRLF;
            content += "<BR>&nbsp;" + GetQuillonLink();
        }
        content += CRLF;
        // Not forced, so image pages get navigation only when ImageNavigationBar is set.
        content +=
            "<BR>&nbsp;" + getnavigationstring(prevHref, "Previous Image", false, "Next Image",
                                               nextHref, "Index", hrefOf(gethtmlpagename(k)));

        const std::string header = lists_.getnextheaderfooter(true, false, s_, flags_);
        const std::string footer = lists_.getnextheaderfooter(false, false, s_, flags_);
        writePage(file, splicetext(templateText, content, false, s_.Image_Display_Method.index(),
                                   footer, header, indexHTML));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace gallery
