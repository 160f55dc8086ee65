#include "gallery/core/rtftext.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gallery {
namespace {

// Groups opened at or beyond this stack size are marked skipped. They are still pushed, so later
// closing braces stay matched to their groups.
constexpr std::size_t kMaxDepth = 256;

// Windows-1252 for 0x80 to 0x9F; the rest of the upper half is Latin-1.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD; // a lone surrogate half
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Bytes 0x80 to 0x9F use the table entry at byte - 0x80, so 0x85 reads index 5. Every other byte
// is taken as its own code point.
void appendCodePage(std::string& out, unsigned char byte) {
    appendUtf8(out, byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte);
}

// Destinations whose contents are not document text.
bool skippedDestination(std::string_view word) {
    // A linear search over a fixed list. controlWord consults it only for the first control of a
    // group, so {\fonttbl ...} is dropped, but \info in running text has no effect.
    static constexpr std::string_view skipped[] = {
        "fonttbl",   "colortbl",  "stylesheet", "info",       "pict",       "object",
        "header",    "headerl",   "headerr",    "headerf",    "footer",     "footerl",
        "footerr",   "footerf",   "listtable",  "listoverridetable",        "revtbl",
        "rsidtbl",   "generator", "xmlnsdecl",  "datastore",  "themedata",  "colorschememapping",
        "latentstyles", "fldinst", "filetbl",  "pn",         "bkmkstart",  "bkmkend"};
    for (std::string_view s : skipped)
        if (word == s)
            return true;
    return false;
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The -1 result for a non-hex character stops the \'hh digit loop in symbol.
int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// State that a brace group copies from its parent when it opens and discards when it closes.
struct Group {
    bool skip = false;
    int unicodeFallback = 1; // characters that stand for a "\u" character and are dropped
};

// Holds a view of the input, so the input must outlive the reader. pos_ and out_ are never reset,
// which makes read good for a single pass.
class Reader {
public:
    explicit Reader(std::string_view rtf) : in_(rtf) {}

    // CR and LF bytes outside control words are ignored, because RTF line breaks come from \par,
    // \line or an escaped line break. Unclosed groups at the end need no handling; the text read
    // so far is returned.
    std::string read() {
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            if (c == '{') {
                open();
            } else if (c == '}') {
                close();
            } else if (c == '\\') {
                control();
            } else if (c != '\r' && c != '\n') {
                text(static_cast<unsigned char>(c));
            }
        }
        return out_;
    }

private:
    // groups_ is never empty: it starts with one root Group, and close never pops the last entry.
    Group& group() { return groups_.back(); }

    void open() {
        // Past the limit, the group and all it holds are skipped.
        Group inner = group();
        if (groups_.size() >= kMaxDepth)
            inner.skip = true;
        groups_.push_back(inner);
        groupStart_ = true;
    }

    void close() {
        // An unmatched '}' leaves the root group in place, so group() stays valid.
        if (groups_.size() > 1)
            groups_.pop_back();
        groupStart_ = false;
    }

    // A character of the text, unless it stands in for the "\u" character before it.
    void text(unsigned char c) {
        groupStart_ = false;
        if (pendingFallback_ > 0) {
            --pendingFallback_;
            return;
        }
        if (!group().skip)
            appendCodePage(out_, c);
    }

    void emit(std::uint32_t c) {
        pendingFallback_ = 0;
        if (!group().skip)
            appendUtf8(out_, c);
    }

    // Runs after a backslash. It reads either a one-character control symbol, or a control word
    // made of letters, an optional signed number and at most one space delimiter. atGroupStart
    // records whether this control followed '{' directly.
    void control() {
        const bool atGroupStart = groupStart_;
        groupStart_ = false;
        // A backslash at the very end of the input produces nothing.
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        if (!isLetter(c)) {
            ++pos_;
            symbol(c, atGroupStart);
            return;
        }
        const std::size_t start = pos_;
        // A word takes at most 32 letters. Any further letters are left for read and come out as
        // text.
        while (pos_ < in_.size() && isLetter(in_[pos_]) && pos_ - start < 32)
            ++pos_;
        const std::string_view word = in_.substr(start, pos_ - start);
        bool hasParam = false;
        bool negative = false;
        long param = 0;
        if (pos_ < in_.size() && in_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        // Digits past the tenth are consumed but not added to param, which limits how large param
        // can grow.
        for (int digits = 0; pos_ < in_.size() && isDigit(in_[pos_]); ++pos_, ++digits) {
            if (digits < 10)
                param = param * 10 + (in_[pos_] - '0');
            hasParam = true;
        }
        if (negative)
            param = -param;
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_; // the delimiter belongs to the control word
        controlWord(word, hasParam, param, atGroupStart);
    }

    // Handles a backslash followed by a non-letter.
    void symbol(char c, bool atGroupStart) {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            text(static_cast<unsigned char>(c));
            break;
        case '\'': {
            int byte = 0;
            int digits = 0;
            // \'hh needs two hex digits. With fewer, the digits that were read are consumed and
            // nothing is output. Example: \'41 gives byte 0x41, written as 'A'.
            for (; digits < 2 && pos_ < in_.size() && hexValue(in_[pos_]) >= 0; ++digits)
                byte = byte * 16 + hexValue(in_[pos_++]);
            if (digits == 2)
                text(static_cast<unsigned char>(byte));
            break;
        }
        case '*':
            // \* marks only a group it opens, as in {\*\something ...}. Elsewhere it is ignored.
            if (atGroupStart)
                group().skip = true;
            break;
        case '~':
            emit(0xA0);
            break;
        case '_':
            emit('-');
            break;
        // A backslash before a line break counts as a paragraph break, unlike a bare CR or LF.
        case '\r':
        case '\n':
            emit('\n');
            break;
        default:
            break; // "\-" optional hyphen and the like
        }
    }

    // Only exact word matches act. Formatting words and other unknown words are dropped.
    void controlWord(std::string_view word, bool hasParam, long param, bool atGroupStart) {
        if (word == "par" || word == "line" || word == "row") {
            emit('\n');
        } else if (word == "tab" || word == "cell") {
            emit('\t');
        } else if (word == "u" && hasParam) {
            emit(static_cast<std::uint32_t>(param < 0 ? param + 65536 : param) & 0xFFFF);
            // Must come after emit, which resets the counter to zero.
            pendingFallback_ = group().unicodeFallback;
        } else if (word == "uc" && hasParam) {
            group().unicodeFallback = param < 0 ? 0 : static_cast<int>(param > 16 ? 16 : param);
        } else if (word == "emdash") {
            emit(0x2014);
        } else if (word == "endash") {
            emit(0x2013);
        } else if (word == "lquote") {
            emit(0x2018);
        } else if (word == "rquote") {
            emit(0x2019);
        } else if (word == "ldblquote") {
            emit(0x201C);
        } else if (word == "rdblquote") {
            emit(0x201D);
        } else if (word == "bullet") {
            emit(0x2022);
        } else if (atGroupStart && skippedDestination(word)) {
            group().skip = true;
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<Group> groups_{Group{}};
    bool groupStart_ = false;
    int pendingFallback_ = 0;
    std::string out_;
};

} // namespace

bool isRtf(std::string_view bytes) {
    // A shorter input yields a shorter substring, which cannot equal the five-character signature.
    return bytes.substr(0, 5) == "{\\rtf";
}

std::string rtfText(std::string_view rtf) {
    // Each call uses a fresh Reader, because a Reader can be read only once.
    return Reader(rtf).read();
}

} // namespace gallery
