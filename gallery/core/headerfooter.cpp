/*
 * Builds the HTML of header and footer fragments, converts between what an editor shows and the
 * one-line stored form, and reads and writes list files and preview pages. encodeHeaderFooter and
 * decodeHeaderFooter are each other's reverse and share the kOuterBlanks table and kBarReference;
 * splitSeparated and joinSeparated then treat a stored value as lines. A list file holds one
 * stored entry per line: writeListFile folds each entry's line breaks into "|" and readListFile
 * splits the file at line ends.
 */
#include "gallery/core/headerfooter.h"

#include "gallery/core/paths.h"
#include "platform/asciicase.h"
#include "platform/fileops.h"
#include "platform/filesystemcalls.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <system_error>
#include <unistd.h>

namespace gallery {
namespace {

namespace fs = std::filesystem;

// symlink_status looks at the path itself, so a dangling link counts as existing; any error other
// than not-found yields file_type::none, which also counts as existing.
bool exists(const std::string& file) {
    std::error_code ec;
    return fs::symlink_status(file, ec).type() != fs::file_type::not_found;
}

// How a "|" the user typed is stored, since a bare one separates lines.
constexpr std::string_view kBarReference = "&#124;";

// Copies the text between matches and the replacement for each, scanning left to right without
// overlap: replacing "aa" with "b" in "aaa" gives "ba".
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos;
         start = at + from.size())
        out.append(text.substr(start, at - start)).append(to);
    return out.append(text.substr(start));
}

std::string linkOpen(const std::string& link) {
    return "<A HREF=\"" + quoteAttribute(link) + "\">";
}

// The link as typed, trimmed; the fields' pre-filled "http://" left alone is no link.
std::string linkTarget(std::string_view link) {
    const std::string target = trimPath(link);
    const std::string lower = platform::lowerAscii(target);
    return lower == "http://" || lower == "https://" ? std::string() : target;
}

} // namespace

// Only the double quote is replaced: a"b becomes a&quot;b, while ampersands and angle brackets
// pass through as written.
std::string quoteAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

std::string textLinkHtml(std::string_view text, std::string_view link) {
    const std::string target = linkTarget(link);
    if (target.empty())
        return std::string(text);
    return linkOpen(target) + std::string(text) + "</A>";
}

std::string imageLinkHtml(const TImageLink& image) {
    const std::string link = linkTarget(image.Link);
    const std::string alt = trimPath(image.AltText);
    std::string html = "<img SRC=\"" + quoteAttribute(trimPath(image.Location)) + "\"";
    if (!alt.empty())
        html += " ALT=\"" + quoteAttribute(alt) + "\"";
    html += " BORDER=" + std::to_string(image.BorderWidth) + ">";
    return link.empty() ? html : linkOpen(link) + html + "</A>";
}

// A "|" at the very end leaves start at the size, so the loop ends without an empty line; other
// empty lines stay: "a||b|" gives a, an empty line, b, and "|a" gives an empty line, then a.
std::vector<std::string> splitSeparated(std::string_view html) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < html.size()) {
        const std::size_t bar = html.find('|', start);
        if (bar == std::string_view::npos) {
            lines.emplace_back(html.substr(start));
            break;
        }
        lines.emplace_back(html.substr(start, bar - start));
        start = bar + 1;
    }
    return lines;
}

// Not a full inverse of splitSeparated: a line a followed by an empty line joins to "a|", which
// splits back to a alone.
std::string joinSeparated(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '|';
        out += lines[i];
    }
    return out;
}

namespace {

// Blanks at either end of a stored value, which the settings file would trim, as references.
constexpr std::pair<char, std::string_view> kOuterBlanks[] = {{' ', "&#32;"}, {'\t', "&#9;"}};

std::string_view blankReference(char c) {
    for (const auto& [blank, reference] : kOuterBlanks)
        if (c == blank)
            return reference;
    return {};
}

} // namespace

std::string encodeHeaderFooter(std::string_view typed) {
    // CRLF is replaced before a lone CR, so one Windows line end gives one line break and not two.
    std::string lines = replaceAll(replaceAll(typed, "\r\n", "\n"), "\r", "\n");
    // Typed bars are escaped before line breaks become bars; the other order would escape the
    // separators as well.
    lines = replaceAll(replaceAll(lines, "|", kBarReference), "\n", "|");
    // Everything before first and after last is blank. When the text is all blanks, first is npos,
    // so every character is an outer blank: " x " stores as "&#32;x&#32;" and "  " as
    // "&#32;&#32;".
    const std::size_t first = lines.find_first_not_of(" \t");
    const std::size_t last = lines.find_last_not_of(" \t");
    // Blanks alone are all outer blanks.
    std::string stored;
    for (std::size_t i = 0; i < lines.size(); ++i)
        stored += i < first || (last != std::string::npos && i > last)
                      ? std::string(blankReference(lines[i]))
                      : std::string(1, lines[i]);
    return stored;
}

// Reads blank references at the start, then at the end down to where the first run stopped, so
// none is read twice; separators become line breaks before "&#124;" becomes "|", or those bars
// would turn into breaks too. "&#32;a|b&#9;" gives " a", a line break, then "b" and a tab.
std::string decodeHeaderFooter(std::string_view stored) {
    std::string text(stored);
    // The outer blanks: a run of references at either end.
    const auto blankAt = [&](std::size_t at, bool atEnd) -> std::optional<std::pair<std::size_t, char>> {
        for (const auto& [blank, reference] : kOuterBlanks) {
            if (!atEnd && text.compare(at, reference.size(), reference) == 0)
                return std::pair{reference.size(), blank};
            if (atEnd && at >= reference.size() &&
                text.compare(at - reference.size(), reference.size(), reference) == 0)
                return std::pair{reference.size(), blank};
        }
        return std::nullopt;
    };
    std::string head;
    std::size_t start = 0;
    while (const auto blank = blankAt(start, false)) {
        head += blank->second;
        start += blank->first;
    }
    std::string tail;
    std::size_t end = text.size();
    while (end > start) {
        const auto blank = blankAt(end, true);
        if (!blank)
            break;
        tail.insert(tail.begin(), blank->second);
        end -= blank->first;
    }
    const std::string middle = replaceAll(text.substr(start, end - start), "|", "\n");
    return head + replaceAll(middle, kBarReference, "|") + tail;
}

// Each "src" is found in a lowered copy, so the attribute matches in any case, and the value is
// cut from html at those positions, keeping its case. A quoted value runs to the matching quote,
// or to the end when unclosed; an unquoted one stops at a blank or ">".
std::vector<std::string> localImageSources(std::string_view html) {
    const std::string lower = platform::lowerAscii(html);
    std::vector<std::string> sources;
    for (std::size_t at = lower.find("src"); at != std::string::npos;
         at = lower.find("src", at + 3)) {
        // The attribute name alone: a blank before it, "=" after it, blanks around that.
        if (at == 0 || !std::isspace(static_cast<unsigned char>(lower[at - 1])))
            continue;
        std::size_t start = lower.find_first_not_of(" \t\r\n", at + 3);
        if (start == std::string::npos || lower[start] != '=')
            continue;
        start = lower.find_first_not_of(" \t\r\n", start + 1);
        if (start == std::string::npos)
            break;
        const char quote = lower[start] == '"' || lower[start] == '\'' ? lower[start] : '\0';
        if (quote)
            ++start;
        const std::size_t end =
            quote ? lower.find(quote, start) : lower.find_first_of(" \t\r\n>", start);
        const std::string value = trimPath(
            html.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // A value starting with "//" is a scheme-relative URL, not a local path, so it is not
        // looked up.
        const bool absolutePath = value.size() > 1 && value[0] == '/' && value[1] != '/';
        if (platform::lowerAscii(value).starts_with("file:") || (absolutePath && exists(value)))
            sources.push_back(value);
    }
    return sources;
}

// Tries n from 2 to 90000 while the name exists: with the plain name and the 2 taken it returns
// the 3; with all taken the loop ends holding the 90000 name.
std::string defaultListFileName(const std::string& dataDirectory, const std::string& siteKey,
                                bool isHeader) {
    const std::string stem = dataDirectory + siteKey + (isHeader ? "_Headers" : "_Footers");
    std::string name = stem + ".txt";
    for (int n = 2; exists(name) && n <= 90000; ++n)
        name = stem + std::to_string(n) + ".txt";
    return name;
}

// A CR followed directly by LF ends one line only: "a\r\n\r\nb" gives a, an empty line and b; an
// empty text gives no lines.
std::vector<std::string> splitListLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::string> readListFile(const std::string& file) {
    return splitListLines(platform::readFile(file, kMaxListFileSize));
}

void writeListFile(const std::string& file, const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) {
        // An entry's own line ends become "|", so it stays one line of the file; an empty entry
        // still writes a bare CR LF line.
        text += joinSeparated(splitListLines(entry));
        text += "\r\n";
    }
    platform::writeFile(file, text, platform::AtLink::ReplaceTarget);
}

std::string previewFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only when it is an absolute path; the user id in the name keeps each user's
    // folder apart.
    const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    const std::string folder =
        fixpath(base, FolderEnd::Slash) + "galvora-preview-" + std::to_string(::getuid());
    if (platform::fileSystemCalls().mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw platform::FileError("Cannot create the preview folder " + folder);
    // Only a folder of our own, never a link or one another user laid out for us.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw platform::FileError("Cannot use the preview folder " + folder);
    // Private, whatever mode it was left with.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        throw platform::FileError("Cannot use the preview folder " + folder);
    return folder + "/";
}

std::string writePreviewFile(const std::string& dataDirectory,
                             const std::vector<std::string>& lines) {
    std::string page = "<BODY>\r\n";
    for (std::size_t i = 0; i < lines.size(); ++i)
        page += (i > 0 ? "\r\n" : "") + lines[i];
    page += "\r\n</BODY>";
    const std::string file = dataDirectory + "~prev.htm";
    platform::writeFile(file, page, platform::AtLink::ReplaceTarget);
    return file;
}

} // namespace gallery
