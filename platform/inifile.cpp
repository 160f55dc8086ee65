#include "platform/inifile.h"

#include "platform/asciicase.h"
#include "platform/filelock.h"
#include "platform/fileops.h"
#include "platform/uniquefd.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace platform {
namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = char(x - 32);
        if (y >= 'a' && y <= 'z')
            y = char(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

struct Parsed {
    std::vector<std::string> lines; // without line ends
    std::vector<std::string> eols;  // each line's own end: "\r\n", "\n" or "" (last line)
    std::string eol = "\n";         // the end new lines get: the file's first one, else LF
    std::string bom;                // a UTF-8 byte order mark, kept as it was
};

// Far above any real settings file; bounds what a damaged or hostile one can make us hold.
constexpr size_t kMaxIniBytes = size_t(64) << 20;

// The whole content of a settings file, or why it cannot be read. Only a regular file is read,
// as judged on the opened descriptor: the open does not block (a FIFO) and nothing endless (a
// device) is read. A missing file reads as empty.
std::string readIniBytes(const std::filesystem::path& file, std::string& data) {
    const auto refusal = [&file](const std::string& why) {
        return "Cannot read " + file.string() + ": " + why;
    };
    const int err = readRegular(AT_FDCWD, file.c_str(), data, kMaxIniBytes, LastLink::Followed);
    if (err == 0 || err == ENOENT)
        return {};
    if (err == EFBIG)
        return refusal("it is larger than " + sizeText(kMaxIniBytes));
    if (err == EISDIR)
        return refusal("it is a folder");
    return refusal(describeError(err));
}

// Reads the file's lines. A missing file gives no lines; any other failure to read gives
// its message, so that a write never replaces a file it could not read. "" on success.
std::string readLinesChecked(const std::filesystem::path& file, Parsed& p) {
    p = Parsed{};
    std::string data;
    if (std::string problem = readIniBytes(file, data); !problem.empty())
        return problem;
    if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        p.bom = data.substr(0, 3);
        data.erase(0, 3);
    }
    size_t start = 0;
    bool eolSeen = false;
    while (start < data.size()) {
        const size_t nl = data.find('\n', start);
        if (nl == std::string::npos) {
            p.lines.push_back(data.substr(start));
            p.eols.emplace_back();
            break;
        }
        size_t end = nl;
        if (end > start && data[end - 1] == '\r')
            --end;
        p.lines.push_back(data.substr(start, end - start));
        p.eols.push_back(data.substr(end, nl + 1 - end));
        if (!eolSeen)
            p.eol = p.eols.back();
        eolSeen = true;
        start = nl + 1;
    }
    return {};
}

Parsed readLinesOrRaise(const std::filesystem::path& file) {
    Parsed p;
    if (std::string problem = readLinesChecked(file, p); !problem.empty())
        throw IniError(problem);
    return p;
}

Parsed readLines(const std::filesystem::path& file) {
    Parsed p;
    if (!readLinesChecked(file, p).empty())
        p = Parsed{};
    return p;
}

// Inserts a line before index at; a line added after a last line without an end gives that
// line the file's end and itself goes without one.
void insertLine(Parsed& p, size_t at, std::string text) {
    std::string eol = p.eol;
    if (at == p.lines.size() && !p.lines.empty() && p.eols.back().empty()) {
        p.eols.back() = p.eol;
        eol.clear();
    }
    p.lines.insert(p.lines.begin() + std::ptrdiff_t(at), std::move(text));
    p.eols.insert(p.eols.begin() + std::ptrdiff_t(at), std::move(eol));
}

void eraseLines(Parsed& p, size_t first, size_t last) {
    p.lines.erase(p.lines.begin() + std::ptrdiff_t(first), p.lines.begin() + std::ptrdiff_t(last));
    p.eols.erase(p.eols.begin() + std::ptrdiff_t(first), p.eols.begin() + std::ptrdiff_t(last));
}

// Section name of a line, or false when the line is not a section header.
bool sectionOf(std::string_view line, std::string_view& name) {
    line = trim(line);
    if (line.empty() || line.front() != '[')
        return false;
    const size_t close = line.find(']');
    if (close == std::string_view::npos)
        return false;
    name = trim(line.substr(1, close - 1));
    return true;
}

// Key and value of a line, or false when the line holds no key.
bool entryOf(std::string_view line, std::string_view& key, std::string_view& value) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return false;
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = trim(t.substr(0, eq));
    value = trim(t.substr(eq + 1));
    return !key.empty();
}

// Line range [first, last) of the first section of that name; first is the header line.
bool findSection(const std::vector<std::string>& lines, std::string_view section, size_t& first,
                 size_t& last) {
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (sectionOf(lines[i], name) && equalsNoCase(name, section)) {
            first = i;
            last = i + 1;
            std::string_view other;
            while (last < lines.size() && !sectionOf(lines[last], other))
                ++last;
            return true;
        }
    }
    return false;
}

// Index of the first line of the key inside the section range, or npos.
size_t findKey(const std::vector<std::string>& lines, size_t first, size_t last,
               std::string_view keyName) {
    for (size_t i = first + 1; i < last; ++i) {
        std::string_view key, value;
        if (entryOf(lines[i], key, value) && equalsNoCase(key, keyName))
            return i;
    }
    return std::string::npos;
}

bool lookup(const std::filesystem::path& file, std::string_view section, std::string_view key,
            std::string& value) {
    const Parsed p = readLines(file);
    size_t first, last;
    if (!findSection(p.lines, section, first, last))
        return false;
    const size_t i = findKey(p.lines, first, last, key);
    if (i == std::string::npos)
        return false;
    std::string_view k, v;
    entryOf(p.lines[i], k, v);
    value = std::string(v);
    return true;
}

std::string oneLine(std::string_view value) {
    std::string s(trim(value));
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

void checkNames(std::string_view section, std::string_view key) {
    const auto bad = [](std::string_view s) {
        return s.find_first_of("\r\n") != std::string_view::npos;
    };
    if (trim(section).empty() || bad(section) || section.find(']') != std::string_view::npos)
        throw IniError("Invalid INI section name \"" + std::string(section) + "\"");
    const std::string_view k = trim(key);
    if (k.empty() || bad(key) || key.find('=') != std::string_view::npos || k.front() == ';' ||
        k.front() == '[')
        throw IniError("Invalid INI key name \"" + std::string(key) + "\"");
}

void setKey(Parsed& p, std::string_view section, std::string_view key, std::string_view value) {
    checkNames(section, key);
    const std::string line = std::string(trim(key)) + "=" + oneLine(value);
    size_t first, last;
    if (!findSection(p.lines, section, first, last)) {
        insertLine(p, p.lines.size(), std::string("[").append(trim(section)) + "]");
        insertLine(p, p.lines.size(), line);
        return;
    }
    const size_t i = findKey(p.lines, first, last, key);
    if (i != std::string::npos) {
        // The key keeps its spelling in the file; only the value changes.
        std::string_view k, v;
        entryOf(p.lines[i], k, v);
        p.lines[i] = std::string(k) + "=" + oneLine(value);
        return;
    }
    size_t at = last;
    while (at > first + 1 && trim(p.lines[at - 1]).empty())
        --at;
    insertLine(p, at, line);
}

std::string join(const Parsed& p) {
    std::string out = p.bom;
    for (size_t i = 0; i < p.lines.size(); ++i) {
        out += p.lines[i];
        out += p.eols[i];
    }
    return out;
}

// Replaces the file by a temporary file in the same folder, keeping its mode; a symbolic link
// stays, its target is replaced.
void replaceFile(const std::filesystem::path& file, const std::string& data) {
    try {
        writeFile(file, data, AtLink::ReplaceTarget);
    } catch (const FileError& e) {
        throw IniError(e.what());
    }
}

template <typename Edit> void modify(const std::filesystem::path& file, Edit edit) {
    std::optional<FileLock> lock;
    try {
        lock.emplace(lockFileFor(file));
    } catch (const FileError& e) {
        throw IniError(e.what());
    }
    Parsed p = readLinesOrRaise(file);
    edit(p);
    replaceFile(file, join(p));
}

} // namespace

bool parseIniInteger(std::string_view text, int& value) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars takes a sign of its own: only digits may follow the prefix.
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text.front())))
        return false;
    long long v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return false;
    if (negative)
        v = -v;
    // Hexadecimal may spell a negative 32-bit value ("$FFFFFFFF").
    if (base == 16 && !negative && v > 0x7FFFFFFFLL && v <= 0xFFFFFFFFLL)
        v -= 0x100000000LL;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    value = int(v);
    return true;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    std::string value;
    if (lookup(file_, section, key, value))
        return value;
    return std::string(def);
}

int IniFile::readInteger(std::string_view section, std::string_view key, int def) const {
    std::string text;
    int value;
    if (lookup(file_, section, key, text) && parseIniInteger(text, value))
        return value;
    return def;
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
    std::string text;
    if (!lookup(file_, section, key, text))
        return def;
    return def ? !equalsNoCase(text, "FALSE") : equalsNoCase(text, "TRUE");
}

void IniFile::checkReadable() const {
    readLinesOrRaise(file_);
}

bool IniFile::sectionExists(std::string_view section) const {
    size_t first, last;
    return findSection(readLines(file_).lines, section, first, last);
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    std::string value;
    return lookup(file_, section, key, value);
}

std::vector<std::pair<std::string, std::string>>
IniFile::readSectionValues(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    std::unordered_set<std::string> seen;
    const Parsed p = readLines(file_);
    size_t first, last;
    if (!findSection(p.lines, section, first, last))
        return out;
    for (size_t i = first + 1; i < last; ++i) {
        std::string_view key, value;
        if (!entryOf(p.lines[i], key, value))
            continue;
        if (seen.insert(upperAscii(key)).second)
            out.emplace_back(std::string(key), std::string(value));
    }
    return out;
}

std::vector<std::string> IniFile::readSection(std::string_view section) const {
    std::vector<std::string> keys;
    for (auto& kv : readSectionValues(section))
        keys.push_back(std::move(kv.first));
    return keys;
}

std::vector<std::string> IniFile::readSections() const {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const std::string& line : readLines(file_).lines) {
        std::string_view name;
        if (sectionOf(line, name) && seen.insert(upperAscii(name)).second)
            names.emplace_back(name);
    }
    return names;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    modify(file_, [&](Parsed& p) { setKey(p, section, key, value); });
}

void IniFile::writeInteger(std::string_view section, std::string_view key, int value) {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    writeString(section, key, value ? "True" : "False");
}

void IniFile::writeStrings(std::string_view section,
                           const std::vector<std::pair<std::string, std::string>>& values) {
    modify(file_, [&](Parsed& p) {
        for (const auto& [key, value] : values)
            setKey(p, section, key, value);
    });
}

void IniFile::deleteKey(std::string_view section, std::string_view key) {
    if (!valueExists(section, key))
        return;
    modify(file_, [&](Parsed& p) {
        size_t first, last;
        if (!findSection(p.lines, section, first, last))
            return;
        const size_t i = findKey(p.lines, first, last, key);
        if (i != std::string::npos)
            eraseLines(p, i, i + 1);
    });
}

void IniFile::eraseSection(std::string_view section) {
    if (!sectionExists(section))
        return;
    modify(file_, [&](Parsed& p) {
        size_t first, last;
        if (findSection(p.lines, section, first, last))
            eraseLines(p, first, last);
    });
}

} // namespace platform
