#include "gallery/core/templates.h"

#include "gallery/core/stylerefs.h"
#include "platform/asciicase.h"
#include "platform/fileops.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <set>
#include <system_error>

namespace gallery {
namespace {

namespace fs = std::filesystem;

// ASCII lower case only, so that every position in the result matches the original text.
using platform::lowerAscii;

constexpr std::string_view kStylesheetWarningStart = "* The stylesheet, ";

bool contains(std::string_view text, std::string_view token) {
    return text.find(token) != std::string_view::npos;
}

} // namespace

bool readTemplateFile(const std::string& file, std::string& text, std::size_t maxSize) {
    try {
        text = platform::readFile(file, maxSize);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::string unreadStylesheetWarning(const std::string& reference) {
    return std::string(kStylesheetWarningStart) + reference +
           ", could not be read; the files it uses are not listed.";
}

std::string tooManyStylesheetsWarning(const std::string& reference) {
    return std::string(kStylesheetWarningStart) + reference +
           ", and those after it were not read, as at most " + std::to_string(kMaxStylesheets) +
           " stylesheets are read for one HTML file; the files they use are not listed.";
}

bool unlistedFilesWarning(std::string_view warning) {
    return warning.starts_with(kStylesheetWarningStart);
}

bool liesInside(const std::string& folder, const std::string& file) {
    // The check resolves the parent of what it is given: here the file itself.
    return platform::staysInside(folder, fs::path(file) / "x");
}

namespace {

// The folder of a file with one trailing "/"; "" for a bare name.
std::string folderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// "c:x", "file:x": a drive or a scheme, which names no file of the site.
bool hasScheme(std::string_view ref) {
    const auto colon = ref.find(':');
    return colon != std::string_view::npos && ref.find('/') > colon;
}

// The parts of ref ("/" separated) less ".", empty parts and each "x/.." pair; up counts the
// ".." that lead above its start.
std::vector<std::string> lexicalParts(std::string_view ref, std::size_t& up) {
    std::vector<std::string> parts;
    up = 0;
    for (std::size_t start = 0; start <= ref.size();) {
        const std::size_t end = std::min(ref.find('/', start), ref.size());
        const std::string_view part = ref.substr(start, end - start);
        if (part == "..") {
            if (parts.empty())
                ++up;
            else
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : "/") + part;
    return out;
}

// A file that CSS in the folder base ("" or ending in "/") names as ref, as a path from the
// template's folder; ".." that lead above it are kept, and an absolute or scheme reference
// stays as written, so that the build refuses them.
std::string fromTemplateFolder(const std::string& base, const std::string& ref) {
    if (ref.front() == '/' || hasScheme(ref))
        return ref;
    std::size_t up = 0;
    const std::vector<std::string> parts = lexicalParts(base + ref, up);
    std::string path;
    for (std::size_t i = 0; i < up; ++i)
        path += "../";
    path += joined(parts);
    if (path.empty())
        return "./"; // the folder itself
    return ref.back() == '/' && !parts.empty() ? path + "/" : path;
}

// The text of an attribute value with its character references to ASCII decoded.
std::string decodeEntities(std::string_view value) {
    static const std::pair<std::string_view, char> named[] = {
        {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        if (value[i] != '&') {
            out += value[i++];
            continue;
        }
        const std::string lower = platform::lowerAscii(value.substr(i, 8));
        const auto match = std::find_if(std::begin(named), std::end(named),
                                        [&](const auto& n) { return lower.starts_with(n.first); });
        if (match != std::end(named)) {
            out += match->second;
            i += match->first.size();
            continue;
        }
        // "&#NN;" or "&#xHH;" of an ASCII character.
        if (lower.starts_with("&#")) {
            const bool hex = lower.starts_with("&#x");
            const char* digits = value.data() + i + (hex ? 3 : 2);
            const char* last = value.data() + value.size();
            unsigned code = 0;
            const auto [end, ec] = std::from_chars(digits, last, code, hex ? 16 : 10);
            if (ec == std::errc() && end != digits && end < last && *end == ';' && code > 0 &&
                code < 0x80) {
                out += static_cast<char>(code);
                i = static_cast<std::size_t>(end - value.data()) + 1;
                continue;
            }
        }
        out += value[i++];
    }
    return out;
}

struct ValueSpan {
    std::size_t start;
    std::size_t end;
};

// The value of the attribute whose name ends at nameEnd in lower (blanks around "=", quoted
// either way or not at all), found before limit; nullopt when none is. unclosed tells of an
// opening quote with no closing one before limit.
std::optional<ValueSpan> attributeValue(std::string_view lower, std::size_t nameEnd,
                                        std::size_t limit, bool& unclosed) {
    unclosed = false;
    lower = lower.substr(0, limit);
    std::size_t start = lower.find_first_not_of(" \t\r\n", nameEnd);
    if (start == std::string_view::npos || lower[start] != '=')
        return std::nullopt;
    start = lower.find_first_not_of(" \t\r\n", start + 1);
    if (start == std::string_view::npos)
        return std::nullopt;
    if (lower[start] == '"' || lower[start] == '\'') {
        const std::size_t end = lower.find(lower[start], start + 1);
        unclosed = end == std::string_view::npos;
        if (unclosed)
            return std::nullopt;
        return ValueSpan{start + 1, end};
    }
    return ValueSpan{start, std::min(lower.find_first_of(" \t\r\n>", start), lower.size())};
}

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Lists the local files CSS names, each once, as paths from the template's folder, and reads
// the stylesheets the template links and those they import in their turn, each once.
class StyleScan {
public:
    // files holds the template's own references so far, sheets the stylesheets it links.
    StyleScan(const std::string& templateFolder, std::vector<std::string>& files,
              std::vector<std::string>& warnings, std::vector<std::string> sheets)
        : folder_(templateFolder), files_(files), warnings_(warnings),
          listed_(files.begin(), files.end()) {
        for (auto& sheet : sheets)
            addSheet(std::move(sheet));
    }

    // css that stands in the folder base ("" or ending in "/") of the template's folder.
    void scan(std::string_view css, const std::string& base) {
        for (const TStyleReference& reference : styleReferences(css)) {
            const std::string name = styleFileName(reference.Url);
            if (name.empty())
                continue;
            const std::string path = fromTemplateFolder(base, name);
            if (listed_.insert(path).second)
                files_.push_back(path);
            if (reference.Import)
                addSheet(path);
        }
    }

    // Reads the stylesheets, and those they import, each once; one that leaves the folder is
    // not read (the build refuses it), one that is missing is warned of with the other files.
    void readSheets() {
        std::set<std::string> read;
        std::size_t budget = kMaxTemplateSize;
        for (std::size_t next = 0; next < sheets_.size(); ++next) {
            const std::string reference = sheets_[next];
            const auto name = siteRelativeName(reference, folder_);
            if (!name || read.count(*name))
                continue;
            const std::string file = folder_ + *name;
            std::error_code ec;
            if (!fs::exists(file, ec))
                continue;
            std::string css;
            if (read.size() >= kMaxStylesheets) {
                warnings_.push_back(tooManyStylesheetsWarning(reference));
                return;
            }
            read.insert(*name);
            if (!readTemplateFile(file, css, budget)) {
                warnings_.push_back(unreadStylesheetWarning(reference));
                continue;
            }
            budget -= css.size();
            scan(css, folderOf(*name));
        }
    }

private:
    void addSheet(std::string reference) {
        if (queued_.insert(reference).second)
            sheets_.push_back(std::move(reference));
    }

    const std::string& folder_;
    std::vector<std::string>& files_;
    std::vector<std::string>& warnings_;
    std::set<std::string> listed_;
    std::vector<std::string> sheets_;
    std::set<std::string> queued_;
};

struct Lexical {
    std::string ref;
    std::vector<std::string> parts;
};

// The reference with "\" read as "/", and its parts; nullopt when it is empty, absolute, has a
// drive or scheme, or leads above its start.
std::optional<Lexical> lexicalInside(std::string_view reference) {
    std::string ref(reference);
    std::replace(ref.begin(), ref.end(), '\\', '/');
    if (ref.empty() || ref.front() == '/' || hasScheme(ref))
        return std::nullopt;
    std::size_t up = 0;
    std::vector<std::string> parts = lexicalParts(ref, up);
    if (up > 0)
        return std::nullopt;
    return Lexical{std::move(ref), std::move(parts)};
}

} // namespace

std::optional<std::string> siteRelativeName(std::string_view reference,
                                            const std::string& templateFolder) {
    const auto lexical = lexicalInside(reference);
    // A reference to a folder ("images/") names no file to copy.
    if (!lexical || namesFolder(reference))
        return std::nullopt;
    // A link, of the file or a sub-folder, may lead out of the template's folder as "../" does.
    if (!templateFolder.empty() && !liesInside(templateFolder, templateFolder + "/" + lexical->ref))
        return std::nullopt;
    return joined(lexical->parts);
}

bool namesFolder(std::string_view reference) {
    const auto lexical = lexicalInside(reference);
    return lexical && (lexical->parts.empty() || lexical->ref.back() == '/');
}

void addrequiredfile(std::vector<std::string>& files, std::string_view reference) {
    if (reference.empty())
        return;
    if (remoteAddress(reference))
        return;
    // Each file once, in the order first named.
    if (std::find(files.begin(), files.end(), reference) == files.end())
        files.emplace_back(reference);
}

namespace {

// The value of the first background attribute; false when its closing quote ends the text.
bool scanBackground(std::string_view text, const std::string& lower,
                    std::vector<std::string>& files) {
    constexpr std::string_view background = "background=\"";
    const auto at = lower.find(background);
    if (at == std::string::npos)
        return true;
    const std::size_t start = at + background.size();
    const std::size_t close = lower.find('"', start);
    if (close != std::string::npos && close + 1 == lower.size())
        return false;
    const std::size_t end = close == std::string::npos ? lower.size() : close;
    addrequiredfile(files, text.substr(start, end - start));
    return true;
}

// The values of every src attribute; false when one is too long or its closing quote ends the
// text.
bool scanSources(std::string_view text, const std::string& lower, std::vector<std::string>& files) {
    constexpr std::string_view src = "src=\"";
    for (std::size_t from = 0;;) {
        const auto at = lower.find(src, from);
        if (at == std::string::npos)
            return true;
        const std::size_t start = at + src.size();
        const std::size_t close = lower.find('"', start);
        if (close == std::string::npos)
            return true; // nothing left that could hold another reference
        // The quote's place counted from 1 in the rest of the text after the opening quote.
        const std::size_t place = close - start + 1;
        if (place > kMaxReferenceLength || close + 1 == lower.size())
            return false;
        addrequiredfile(files, text.substr(start, close - start));
        from = start;
    }
}

// Files a <link> tag names (stylesheets, icons) are the page's too; returns the stylesheets
// among them. A tag ends at its ">" or at the next "<link", so that no text is searched twice.
std::vector<std::string> scanLinks(std::string_view text, const std::string& lower,
                                   std::vector<std::string>& files) {
    std::vector<std::string> sheets;
    std::size_t tagClose = lower.find('>');
    for (std::size_t at = lower.find("<link"); at != std::string::npos;) {
        const std::size_t next = lower.find("<link", at + 5);
        if (tagClose < at)
            tagClose = lower.find('>', at);
        const std::string_view tag = std::string_view(lower).substr(0, std::min(tagClose, next));
        const std::size_t name = at + 5;
        at = next;
        std::size_t href = tag.find("href", name);
        // Blanks may stand around "=" and the value may be quoted either way or not at all.
        while (href != std::string::npos && !isBlank(tag[href - 1]))
            href = tag.find("href", href + 4);
        bool unclosed = false;
        const auto value = href == std::string::npos
                               ? std::nullopt
                               : attributeValue(tag, href + 4, tag.size(), unclosed);
        if (!value || value->end - value->start > kMaxReferenceLength)
            continue;
        const std::string reference(text.substr(value->start, value->end - value->start));
        const std::size_t before = files.size();
        addrequiredfile(files, reference);
        const bool sheet = tag.find("stylesheet", name) != std::string::npos ||
                           lowerAscii(reference).ends_with(".css");
        if (files.size() > before && sheet)
            sheets.push_back(reference);
    }
    return sheets;
}

// CSS in <style> blocks and style attributes names files as the stylesheets do.
void scanStyles(std::string_view text, const std::string& lower, StyleScan& styles) {
    for (std::size_t at = lower.find("<style"); at != std::string::npos;
         at = lower.find("<style", at)) {
        at += 6;
        if (at < lower.size() && !isBlank(lower[at]) && lower[at] != '>' && lower[at] != '/')
            continue;
        const std::size_t open = lower.find('>', at);
        if (open == std::string::npos)
            break;
        at = std::min(lower.find("</style", open), lower.size());
        styles.scan(text.substr(open + 1, at - open - 1), "");
    }
    for (std::size_t at = lower.find("style"); at != std::string::npos;
         at = lower.find("style", at)) {
        at += 5;
        if (at == 5 || !isBlank(lower[at - 6]))
            continue;
        bool unclosed = false;
        const auto value = attributeValue(lower, at, lower.size(), unclosed);
        if (unclosed)
            break; // nothing later can close it
        if (!value)
            continue;
        styles.scan(decodeEntities(text.substr(value->start, value->end - value->start)), "");
        at = value->end;
    }
}

} // namespace

bool GenerateRequiredFilesList(std::string_view text, const std::string& templateFolder,
                               std::vector<std::string>& files,
                               std::vector<std::string>& warnings) {
    files.clear();
    // Matching is done on a lower-case copy; values are cut from the original at the same
    // positions, since file names have case here.
    const std::string lower = lowerAscii(text);
    if (!scanBackground(text, lower, files) || !scanSources(text, lower, files)) {
        warnings.emplace_back(kScanStoppedWarning);
        return false;
    }
    StyleScan styles(templateFolder, files, warnings, scanLinks(text, lower, files));
    scanStyles(text, lower, styles);
    styles.readSheets();

    for (const std::string& reference : files) {
        std::error_code ec;
        if (!fs::exists(fs::path(templateFolder + reference), ec))
            warnings.push_back("* The file, " + reference +
                               ", could not be located in the folder, " + templateFolder);
    }
    return true;
}

TComplianceResult TestCompliancy(const std::string& file, bool isThumbnailTemplate,
                                 TTemplateFlags& flags) {
    TComplianceResult result;
    result.File = file;
    result.InfoLine = isThumbnailTemplate ? kThumbnailInfoLine : kImageInfoLine;

    std::string text;
    if (!readTemplateFile(file, text)) {
        result.Warnings.push_back("* Error encountered loading the HTML file, " + file);
        return result;
    }
    result.Read = true;
    result.Found.Content = contains(text, kContentToken);
    result.Found.Index = contains(text, kIndexToken);
    result.Found.Footer = contains(text, kFooterToken);
    result.Found.Header = contains(text, kHeaderToken);
    if (!result.Found.Content)
        result.Warnings.emplace_back(kMissingContentWarning);

    GenerateRequiredFilesList(text, folderOf(file), result.RequiredFiles, result.Warnings);

    (isThumbnailTemplate ? flags.Thumbnail : flags.Image) = result.Found;
    return result;
}

std::string ReplaceString(std::string_view text, std::string_view token,
                          std::string_view replacement) {
    const auto at = token.empty() ? std::string_view::npos : text.find(token);
    if (at == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size() - token.size() + replacement.size());
    out.append(text.substr(0, at));
    out.append(replacement);
    out.append(text.substr(at + token.size()));
    return out;
}

std::string openWinScript() {
    return "<script language=\"JavaScript\">\r\n"
           "<!-- \r\n"
           "function openWin(url,name) \r\n"
           "{\r\n"
           "   popupWin = window.open(url, name,\"resizable=yes,scrollbars=yes\");\r\n"
           "}\r\n"
           "// -->\r\n"
           "</script>\r\n";
}

std::string splicetext(std::string_view templateText, std::string_view content, bool openWinAllowed,
                       int imageDisplayMethod, std::string_view footer, std::string_view header,
                       std::string_view index) {
    std::string page(templateText);
    std::string body(content);
    if (openWinAllowed && (imageDisplayMethod == 2 || imageDisplayMethod == 3)) {
        const std::string script = openWinScript();
        bool placed = false;
        for (std::string_view headEnd : {"</HEAD>", "</Head>", "</head>"}) {
            if (const auto at = page.find(headEnd); at != std::string::npos) {
                page.insert(at, script);
                placed = true;
                break;
            }
        }
        if (!placed)
            body = script + body;
    }
    page = ReplaceString(page, kContentToken, body);
    page = ReplaceString(page, kIndexToken, index);
    page = ReplaceString(page, kHeaderToken, header);
    page = ReplaceString(page, kFooterToken, footer);
    return page;
}

std::string removeseparators(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '|')
            out += c;
    return out;
}

void THeaderFooterLists::resetCounters() {
    header_.Counter = 0;
    footer_.Counter = 0;
}

std::string THeaderFooterLists::getnextlistentry(bool isHeader, std::string_view html,
                                                 const std::string& listFile, bool sameHtmlMode) {
    if (sameHtmlMode)
        return removeseparators(html);

    ListState& list = isHeader ? header_ : footer_;
    // File names have case here, so the name is compared as it stands.
    if (!list.Loaded || list.LoadedName != listFile) {
        list.Loaded = true;
        list.LoadedName = listFile;
        list.Lines.clear();
        list.Counter = 0;
        if (!listFile.empty()) {
            try {
                list.Lines = readListFile(listFile);
            } catch (const platform::FileError&) {
                list.Loaded = false; // try again on the next page
            }
        }
    }
    if (list.Lines.empty())
        throw HeaderFooterError("the list file " + listFile + " cannot be read or is empty");
    if (list.Counter >= list.Lines.size())
        list.Counter = 0;
    return removeseparators(list.Lines[list.Counter++]);
}

std::string THeaderFooterLists::getnextheaderfooter(bool isHeader, bool isThumbnailPage,
                                                    const TRotationSettings& s,
                                                    const TTemplateFlags& flags) {
    const int thumbMode = (isHeader ? s.HeaderMode : s.FooterMode).index();
    const std::string& thumbHtml = isHeader ? s.Header_HTML : s.Footer_HTML;
    const std::string& thumbFile = isHeader ? s.Header_File : s.Footer_File;
    const auto thumbEntry = [&] {
        if (thumbMode != hmSameOnAll && thumbMode != hmDifferentEach)
            return std::string();
        return getnextlistentry(isHeader, thumbHtml, thumbFile, thumbMode == hmSameOnAll);
    };

    if (isThumbnailPage) {
        const TTokenFlags& found = flags.Thumbnail;
        if (!(isHeader ? found.Header : found.Footer))
            return {};
        return thumbEntry();
    }

    const TTokenFlags& found = flags.Image;
    if (!(isHeader ? found.Header : found.Footer))
        return {};
    const int mode = (isHeader ? s.ImageHeaderMode : s.ImageFooterMode).index();
    switch (mode) {
    case ihmSameAsIndex:
        return thumbEntry();
    case ihmSameOnAll:
    case ihmDifferentEach:
        return getnextlistentry(isHeader, isHeader ? s.Image_Header_HTML : s.Image_Footer_HTML,
                                isHeader ? s.Image_Header_File : s.Image_Footer_File,
                                mode == ihmSameOnAll);
    default:
        return {};
    }
}

} // namespace gallery
