#include "platform/inifile.h"

#include "platform/filelock.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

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
    std::string eol = "\n";
    bool endsWithEol = true;
};

Parsed readLines(const std::filesystem::path& file) {
    Parsed p;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return p;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string data = ss.str();
    if (data.empty())
        return p;
    size_t start = 0;
    bool eolSeen = false;
    while (start < data.size()) {
        size_t nl = data.find('\n', start);
        if (nl == std::string::npos) {
            p.lines.push_back(data.substr(start));
            p.endsWithEol = false;
            break;
        }
        size_t end = nl;
        if (end > start && data[end - 1] == '\r') {
            --end;
            if (!eolSeen)
                p.eol = "\r\n";
        }
        eolSeen = true;
        p.lines.push_back(data.substr(start, end - start));
        start = nl + 1;
    }
    if (!p.lines.empty() && !p.endsWithEol && !p.lines.back().empty() &&
        p.lines.back().back() == '\r')
        p.lines.back().pop_back();
    return p;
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

void setKey(Parsed& p, std::string_view section, std::string_view key, std::string_view value) {
    const std::string line = std::string(key) + "=" + oneLine(value);
    size_t first, last;
    if (!findSection(p.lines, section, first, last)) {
        p.lines.push_back("[" + std::string(section) + "]");
        p.lines.push_back(line);
        return;
    }
    const size_t i = findKey(p.lines, first, last, key);
    if (i != std::string::npos) {
        p.lines[i] = line;
        return;
    }
    size_t at = last;
    while (at > first + 1 && trim(p.lines[at - 1]).empty())
        --at;
    p.lines.insert(p.lines.begin() + std::ptrdiff_t(at), line);
}

std::string join(const Parsed& p) {
    std::string out;
    for (size_t i = 0; i < p.lines.size(); ++i) {
        out += p.lines[i];
        if (i + 1 < p.lines.size() || p.endsWithEol)
            out += p.eol;
    }
    return out;
}

// Replaces the file by a temporary file in the same folder, keeping its mode.
void replaceFile(const std::filesystem::path& file, const std::string& data) {
    const std::filesystem::path dir =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string tmpl = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        throw IniError("Cannot write " + file.string() + ": " + std::strerror(errno));
    struct stat st {};
    mode_t mode = 0644;
    if (::stat(file.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    const int err = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmpl.c_str(), file.c_str()) != 0) {
        const int e = ok ? errno : err;
        ::unlink(tmpl.c_str());
        throw IniError("Cannot write " + file.string() + ": " + std::strerror(e));
    }
}

template <typename Edit> void modify(const std::filesystem::path& file, Edit edit) {
    FileLock lock(lockFileFor(file));
    Parsed p = readLines(file);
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
    if (text.empty())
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

bool IniFile::sectionExists(std::string_view section) const {
    size_t first, last;
    return findSection(readLines(file_).lines, section, first, last);
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    std::string value;
    return lookup(file_, section, key, value);
}

std::vector<std::pair<std::string, std::string>> IniFile::readSectionValues(
    std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    const Parsed p = readLines(file_);
    size_t first, last;
    if (!findSection(p.lines, section, first, last))
        return out;
    for (size_t i = first + 1; i < last; ++i) {
        std::string_view key, value;
        if (!entryOf(p.lines[i], key, value))
            continue;
        bool seen = false;
        for (const auto& kv : out)
            seen = seen || equalsNoCase(kv.first, key);
        if (!seen)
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
    for (const std::string& line : readLines(file_).lines) {
        std::string_view name;
        if (!sectionOf(line, name))
            continue;
        bool seen = false;
        for (const auto& n : names)
            seen = seen || equalsNoCase(n, name);
        if (!seen)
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
            p.lines.erase(p.lines.begin() + std::ptrdiff_t(i));
    });
}

void IniFile::eraseSection(std::string_view section) {
    if (!sectionExists(section))
        return;
    modify(file_, [&](Parsed& p) {
        size_t first, last;
        if (findSection(p.lines, section, first, last))
            p.lines.erase(p.lines.begin() + std::ptrdiff_t(first),
                          p.lines.begin() + std::ptrdiff_t(last));
    });
}

} // namespace platform
