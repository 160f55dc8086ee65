/*
 * Finds the addresses a piece of CSS loads and turns one address into a local file path.
 * styleReferences walks the text once, the way a CSS tokenizer does. Each helper reader consumes
 * one token (comment, string, number, name, url) and returns the position after it, and the loop
 * resumes there. Strings count only right after an @import keyword or inside an open image-set().
 * A stack of open parentheses records whether the innermost one is an image-set. styleFileName
 * filters remote addresses through remoteAddress and decodes percent escapes.
 */
#include "gallery/core/stylerefs.h"

#include "platform/asciicase.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace gallery {
namespace {

constexpr auto npos = std::string_view::npos;

// Form feed counts as a line break in CSS, as CR and LF do.
bool newline(char c) {
    return c == '\n' || c == '\r' || c == '\f';
}

bool blank(char c) {
    return c == ' ' || c == '\t' || newline(c);
}

// Reads up to most hex digits at the start of text into value; how many it read.
std::size_t readHex(std::string_view text, std::size_t most, std::uint32_t& value) {
    const std::string_view digits = text.substr(0, most);
    // With an unsigned target and base 16, from_chars takes no sign and no "0x". At most 6 digits
    // always fit in 32 bits. For "41 x" it reads 2 digits and sets value to 0x41; a non-hex start
    // gives 0.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return ec == std::errc() ? static_cast<std::size_t>(end - digits.data()) : 0;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// A character that may begin a name; NUL stands for U+FFFD, which may.
bool nameStart(char c) {
    // Bytes of 0x80 and above are UTF-8 lead and continuation bytes, so a multibyte character
    // passes through a name whole.
    return static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z') || c == '_' || c == '\0';
}

bool nameChar(char c) {
    return nameStart(c) || digit(c) || c == '-';
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    // NUL, values past U+10FFFF and surrogate halves are all written as U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    // For example, 0xE9 takes the two-byte branch: 0xC0|(0xE9>>6) is 0xC3 and 0x80|(0xE9&0x3F) is
    // 0xA9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A backslash at at that starts an escape.
bool escapeAt(std::string_view css, std::size_t at) {
    // A backslash before a line break, or as the last character, is not an escape.
    return at + 1 < css.size() && css[at] == '\\' && !newline(css[at + 1]);
}

// Reads the escape whose backslash stands at at into out; returns the place after it.
std::size_t readEscape(std::string_view css, std::size_t at, std::string& out) {
    std::size_t i = at + 1;
    std::uint32_t cp = 0;
    // For "\75 rl(" this reads 2 digits, appends "u" and consumes the space.
    const std::size_t digits = readHex(css.substr(i), 6, cp);
    if (digits == 0) {
        // A backslash before a non-hex character yields that character literally, so "\)" appends
        // ")". Callers check escapeAt first, so i is in range.
        out += css[i];
        return i + 1;
    }
    i += digits;
    appendUtf8(out, cp);
    // One blank ends the escape; CR LF counts as one.
    if (i + 1 < css.size() && css[i] == '\r' && css[i + 1] == '\n')
        return i + 2;
    return i < css.size() && blank(css[i]) ? i + 1 : i;
}

// Whether a name (an identifier) begins at at.
bool startsName(std::string_view css, std::size_t at) {
    if (at >= css.size())
        return false;
    // "-" begins a name before a name character, a second "-" or an escape ("-a", "--x"). "-1" is
    // left to the number reader.
    if (css[at] == '-')
        return (at + 1 < css.size() && (nameStart(css[at + 1]) || css[at + 1] == '-')) ||
               escapeAt(css, at + 1);
    return nameStart(css[at]) || escapeAt(css, at);
}

// Reads the name at at into out, escapes decoded; returns the place after it.
std::size_t readName(std::string_view css, std::size_t at, std::string& out) {
    std::size_t i = at;
    while (i < css.size()) {
        if (nameChar(css[i]))
            out += css[i++];
        else if (escapeAt(css, i))
            i = readEscape(css, i, out);
        else
            break;
    }
    return i;
}

bool startsNumber(std::string_view css, std::size_t at) {
    if (at < css.size() && (css[at] == '+' || css[at] == '-'))
        ++at;
    if (at < css.size() && css[at] == '.')
        ++at;
    return at < css.size() && digit(css[at]);
}

// The place after the number at at and its unit, if any ("1url" is a length, not a url).
std::size_t skipNumber(std::string_view css, std::size_t at) {
    std::size_t i = at;
    const auto digitAt = [&](std::size_t k) { return k < css.size() && digit(css[k]); };
    // Unguarded read: callers reach this only after startsNumber, so at is inside css.
    if (css[i] == '+' || css[i] == '-')
        ++i;
    while (digitAt(i))
        ++i;
    // A "." is taken only when a digit follows, so "1." leaves the dot.
    if (i < css.size() && css[i] == '.' && digitAt(i + 1))
        for (++i; digitAt(i);)
            ++i;
    // An exponent needs digits after its sign. In "1e" the "e" is not taken here and becomes the
    // unit below.
    if (i < css.size() && (css[i] == 'e' || css[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < css.size() && (css[k] == '+' || css[k] == '-'))
            ++k;
        if (digitAt(k))
            for (i = k; digitAt(i);)
                ++i;
    }
    std::string unit;
    // The unit is read and thrown away, so "1url(" never reaches the url branch.
    return startsName(css, i) ? readName(css, i, unit) : i;
}

std::size_t skipComment(std::string_view css, std::size_t at) {
    const std::size_t end = css.find("*/", at + 2);
    return end == npos ? css.size() : end + 2;
}

std::size_t skipBlanksAndComments(std::string_view css, std::size_t i) {
    for (;;) {
        while (i < css.size() && blank(css[i]))
            ++i;
        if (i + 1 < css.size() && css[i] == '/' && css[i + 1] == '*')
            i = skipComment(css, i);
        else
            return i;
    }
}

// end is the position after what was read; ok is false for a bad string or a bad url.
struct Read {
    std::size_t end;
    bool ok;
};

// The string whose quote stands at at. A line break inside makes it a bad string, which ends
// there; the end of the text ends it well.
Read readString(std::string_view css, std::size_t at, std::string& out) {
    // Only the opening quote closes the string; the other quote character is ordinary text inside
    // it.
    const char quote = css[at];
    for (std::size_t i = at + 1; i < css.size();) {
        const char c = css[i];
        if (c == quote)
            return {i + 1, true};
        // The line break is not consumed; end points at it.
        if (newline(c))
            return {i, false};
        if (c == '\\') {
            // A lone backslash at the end is dropped, and the string still counts as ended well.
            if (i + 1 >= css.size())
                return {css.size(), true};
            if (newline(css[i + 1])) {
                // An escaped line break continues the string.
                i += css[i + 1] == '\r' && i + 2 < css.size() && css[i + 2] == '\n' ? 3 : 2;
                continue;
            }
            i = readEscape(css, i, out);
            continue;
        }
        out += c;
        ++i;
    }
    return {css.size(), true};
}

// What is left of a bad url: up to its ")" or the end.
std::size_t skipBadUrl(std::string_view css, std::size_t i) {
    // An escape is stepped over in two, so "\)" does not end the skip.
    while (i < css.size() && css[i] != ')')
        i += escapeAt(css, i) ? 2 : 1;
    return i < css.size() ? i + 1 : i;
}

// The url whose "url(" ends before at.
Read readUrl(std::string_view css, std::size_t at, std::string& out) {
    std::size_t i = at;
    while (i < css.size() && blank(css[i]))
        ++i;
    if (i < css.size() && (css[i] == '"' || css[i] == '\'')) {
        const Read string = readString(css, i, out);
        if (!string.ok)
            return string;
        // After a quoted url only blanks and comments may come before ")". Anything else makes it
        // bad, with end left at that character.
        i = skipBlanksAndComments(css, string.end);
        if (i >= css.size())
            return {i, true};
        return css[i] == ')' ? Read{i + 1, true} : Read{i, false};
    }
    while (i < css.size()) {
        const char c = css[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == ')')
            return {i + 1, true};
        // Blanks may only come just before ")"; "url(a b)" is bad.
        if (blank(c)) {
            while (i < css.size() && blank(css[i]))
                ++i;
            if (i >= css.size())
                return {i, true};
            if (css[i] == ')')
                return {i + 1, true};
            return {skipBadUrl(css, i), false};
        }
        // Tab, LF, FF and CR were handled as blanks above. Vertical tab and the other controls
        // make the url bad.
        if (c == '"' || c == '\'' || c == '(' || u < 0x09 || u == 0x0B || (u >= 0x0E && u < 0x20) ||
            u == 0x7F)
            return {skipBadUrl(css, i), false};
        if (c == '\\') {
            if (!escapeAt(css, i))
                return {skipBadUrl(css, i), false};
            i = readEscape(css, i, out);
            continue;
        }
        out += c;
        ++i;
    }
    return {i, true};
}

std::string_view trimmed(std::string_view url) {
    // Every byte up to 0x20, the C0 controls and space, is trimmed.
    const auto control = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!url.empty() && control(url.front()))
        url.remove_prefix(1);
    while (!url.empty() && control(url.back()))
        url.remove_suffix(1);
    return url;
}

} // namespace

std::vector<TStyleReference> styleReferences(std::string_view css) {
    std::vector<TStyleReference> found;
    const auto add = [&](std::string url, bool import) {
        found.push_back({std::string(trimmed(url)), import});
    };
    // For each open function or bracket: whether it is an image-set(), whose strings are urls.
    std::vector<bool> open;
    // Set by an at-keyword named import and cleared by std::exchange at the next non-blank token.
    // So in "@import 'a.css'" and "@import url(b.css)" only the very next token is taken as the
    // import target.
    bool afterImport = false;
    for (std::size_t i = 0; i < css.size();) {
        const char c = css[i];
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            i = skipComment(css, i);
            continue;
        }
        if (blank(c)) {
            ++i;
            continue;
        }
        const bool import = std::exchange(afterImport, false);
        if (c == '"' || c == '\'') {
            std::string url;
            const Read read = readString(css, i, url);
            // Bad strings are never kept.
            if (read.ok && (import || (!open.empty() && open.back())))
                add(std::move(url), import);
            i = read.end;
        } else if (startsNumber(css, i)) {
            i = skipNumber(css, i);
        } else if (css.substr(i, 3) == "-->") {
            i += 3;
        } else if (css.substr(i, 4) == "<!--") {
            i += 4;
        } else if (c == '@' && startsName(css, i + 1)) {
            std::string name;
            i = readName(css, i + 1, name);
            afterImport = platform::lowerAscii(name) == "import";
        } else if (c == '#' && i + 1 < css.size() &&
                   (nameChar(css[i + 1]) || escapeAt(css, i + 1))) {
            std::string name;
            i = readName(css, i + 1, name);
        } else if (startsName(css, i)) {
            std::string name;
            i = readName(css, i, name);
            // A name not directly followed by "(" is a plain identifier; "url (" is not a url.
            if (i >= css.size() || css[i] != '(')
                continue;
            name = platform::lowerAscii(name);
            if (name != "url") {
                // The matching ")" pops this entry in the last branch below.
                open.push_back(name == "image-set" || name == "-webkit-image-set");
                ++i;
                continue;
            }
            // A quoted url( is a function. If it turns out bad, its ")" is still ahead in the text
            // and must find an entry to pop. An unquoted bad url already consumed its ")" in
            // skipBadUrl.
            const std::size_t value = css.find_first_not_of(" \t\n\r\f", i + 1);
            const bool quoted = value != npos && (css[value] == '"' || css[value] == '\'');
            std::string url;
            const Read read = readUrl(css, i + 1, url);
            if (read.ok)
                add(std::move(url), import);
            else if (quoted)
                open.push_back(false); // a url() function, open up to its ")"
            i = read.end;
        } else {
            // Only parentheses are tracked. A ")" with nothing open is ignored.
            if (c == '(')
                open.push_back(false);
            else if (c == ')' && !open.empty())
                open.pop_back();
            ++i;
        }
    }
    return found;
}

bool remoteAddress(std::string_view url) {
    // After "\" becomes "/", "\\host" counts as "//". "http:" and "https:" count anywhere in the
    // address, the other two only at its start.
    std::string lower = platform::lowerAscii(url);
    for (char& c : lower)
        if (c == '\\')
            c = '/';
    return lower.find("http:") != npos || lower.find("https:") != npos ||
           lower.starts_with("data:") || lower.starts_with("//");
}

std::string styleFileName(std::string_view url) {
    url = trimmed(url);
    if (remoteAddress(url))
        return {};
    // A bare fragment "#x" leaves nothing here, so the result is empty.
    url = url.substr(0, url.find_first_of("?#"));
    std::string name;
    name.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '\t' || c == '\n' || c == '\r')
            continue; // a URL parser drops them
        // An address holding NUL gives an empty name.
        if (c == '\0')
            return {};
        std::uint32_t byte = 0;
        // "%2F" becomes "/". "%00" and "%4" with one digit stay as written. A decoded "%5C" stays
        // a backslash, because only the else branch turns "\" into "/".
        if (c == '%' && readHex(url.substr(i + 1), 2, byte) == 2 && byte != 0) {
            name += static_cast<char>(byte);
            i += 2;
        } else {
            name += c == '\\' ? '/' : c;
        }
    }
    return name;
}

} // namespace gallery
