#include "gallery/core/templates.h"

#include "platform/asciicase.h"
#include "platform/fileops.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace gallery {
namespace {

namespace fs = std::filesystem;

// ASCII lower case only, so that every position in the result matches the original text.
using platform::lowerAscii;

bool contains(std::string_view text, std::string_view token) {
    return text.find(token) != std::string_view::npos;
}

} // namespace

bool readTemplateFile(const std::string& file, std::string& text) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxTemplateSize)
        return false;
    try {
        text = platform::readFile(file);
    } catch (const std::exception&) {
        return false;
    }
    return text.size() <= kMaxTemplateSize;
}

namespace {

// The folder of a file with one trailing "/"; "" for a bare name.
std::string folderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

} // namespace

void addrequiredfile(std::vector<std::string>& files, std::string_view reference) {
    if (reference.empty())
        return;
    const std::string lower = lowerAscii(reference);
    if (contains(lower, "http:") || contains(lower, "https:"))
        return;
    files.emplace_back(reference);
}

bool GenerateRequiredFilesList(std::string_view text, const std::string& templateFolder,
                               std::vector<std::string>& files,
                               std::vector<std::string>& warnings) {
    files.clear();
    // Matching is done on a lower-case copy; values are cut from the original at the same
    // positions, since file names have case here.
    const std::string lower = lowerAscii(text);
    constexpr std::string_view background = "background=\"";
    constexpr std::string_view src = "src=\"";

    const auto stopped = [&] {
        warnings.emplace_back(kScanStoppedWarning);
        return false;
    };

    // Only the first background attribute counts.
    if (const auto at = lower.find(background); at != std::string::npos) {
        const std::size_t start = at + background.size();
        const std::size_t close = lower.find('"', start);
        if (close != std::string::npos && close + 1 == lower.size())
            return stopped();
        const std::size_t end = close == std::string::npos ? lower.size() : close;
        addrequiredfile(files, text.substr(start, end - start));
    }

    std::size_t from = 0;
    while (true) {
        const auto at = lower.find(src, from);
        if (at == std::string::npos)
            break;
        const std::size_t start = at + src.size();
        const std::size_t close = lower.find('"', start);
        if (close == std::string::npos)
            break; // nothing left that could hold another reference
        // The quote's place counted from 1 in the rest of the text after the opening quote.
        const std::size_t place = close - start + 1;
        if (place > kMaxReferenceLength || close + 1 == lower.size())
            return stopped();
        addrequiredfile(files, text.substr(start, close - start));
        from = start;
    }

    // Files a <link> tag names (stylesheets, icons) are the page's too.
    for (std::size_t at = lower.find("<link"); at != std::string::npos;
         at = lower.find("<link", at + 1)) {
        const std::size_t tagEnd = std::min(lower.find('>', at), lower.size());
        std::size_t href = lower.find("href", at + 5);
        // Blanks may stand around "=" and the value may be quoted either way or not at all.
        while (href < tagEnd && !std::isspace(static_cast<unsigned char>(lower[href - 1])))
            href = lower.find("href", href + 4);
        if (href >= tagEnd)
            continue;
        std::size_t start = lower.find_first_not_of(" \t\r\n", href + 4);
        if (start >= tagEnd || lower[start] != '=')
            continue;
        start = lower.find_first_not_of(" \t\r\n", start + 1);
        if (start >= tagEnd)
            continue;
        std::size_t end;
        if (lower[start] == '"' || lower[start] == '\'') {
            end = lower.find(lower[start], start + 1);
            ++start;
            if (end == std::string::npos)
                continue;
        } else {
            end = std::min(lower.find_first_of(" \t\r\n", start), tagEnd);
        }
        // "//host/x.css" names a server, not a file.
        if (end - start <= kMaxReferenceLength && lower.compare(start, 2, "//") != 0)
            addrequiredfile(files, text.substr(start, end - start));
    }

    for (const std::string& reference : files) {
        std::error_code ec;
        if (!fs::exists(fs::path(templateFolder + reference), ec))
            warnings.push_back("* The file, " + reference +
                               ", could not be located in the directory, " + templateFolder);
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
