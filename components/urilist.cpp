/*
 * Converts between local paths and file: URIs in the text/uri-list and copied-files forms.
 * Encoding goes from fileUri into uriList or fileListMimeData, and percent-encodes each byte
 * except unreserved characters and "/". Decoding goes from localFilesFromUriList through localPath
 * and percentDecode, and drops any line that is not a file URI on this host. A path that cannot be
 * made absolute is left out of both outputs.
 */
#include "components/urilist.h"

#include <QMimeData>

#include <filesystem>
#include <system_error>

namespace components {
namespace {

// ASCII letters, digits and "-._~". Every byte from 0x80 up fails, so a UTF-8 name is encoded byte
// by byte.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

// Value of one hex digit of either case; -1 for any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The percent-decoded bytes of text, or false for a broken escape.
bool percentDecode(const QByteArray& text, std::string& out) {
    out.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two more characters. In "ab%4", i = 2 and i + 2 = 4 reaches the size, so
        // decoding fails.
        if (i + 2 >= text.size())
            return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // For example, "%41" gives 4 × 16 + 1 = 65, the byte "A".
        out += static_cast<char>(high * 16 + low);
        // Skips both hex digits; the loop's ++i then moves past the escape.
        i += 2;
    }
    return true;
}

// The local path of one URI line, or "" when it is not a local file.
std::string localPath(QByteArray uri) {
    // A fragment or query is no part of the file's name (names encode "#" and "?").
    for (qsizetype i = 0; i < uri.size(); ++i) {
        if (uri[i] == '#' || uri[i] == '?') {
            uri.truncate(i);
            break;
        }
    }
    // The scheme is compared case-insensitively, so "FILE:" is accepted.
    if (!uri.toLower().startsWith("file:"))
        return {};
    QByteArray rest = uri.mid(5);
    if (rest.startsWith("//")) {
        const qsizetype slash = rest.indexOf('/', 2);
        if (slash < 0)
            return {};
        const QByteArray host = rest.mid(2, slash - 2).toLower();
        if (!host.isEmpty() && host != "localhost")
            return {};
        rest = rest.mid(slash);
    }
    if (!rest.startsWith('/'))
        return {};
    std::string path;
    // A "%00" escape would put a NUL in the path, so such lines are rejected.
    if (!percentDecode(rest, path) || path.find('\0') != std::string::npos)
        return {};
    return path;
}

} // namespace

QByteArray fileUri(const std::string& path) {
    std::error_code ec;
    // Relative paths are resolved against the current folder; ec is set when that fails.
    const std::string full = std::filesystem::absolute(path, ec).string();
    if (ec)
        return {};
    QByteArray uri = "file://";
    static const char digits[] = "0123456789ABCDEF";
    for (const char ch : full) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c) || c == '/') {
            uri += ch;
        } else {
            uri += '%';
            // High nibble, then low nibble. A space (0x20) becomes "%20", and the UTF-8 bytes C3
            // A9 become "%C3%A9".
            uri += digits[c >> 4];
            uri += digits[c & 15];
        }
    }
    return uri;
}

QByteArray uriList(const std::vector<std::string>& paths) {
    QByteArray list;
    for (const std::string& path : paths)
        if (const QByteArray uri = fileUri(path); !uri.isEmpty())
            list += uri + "\r\n";
    return list;
}

std::vector<std::string> localFilesFromUriList(const QByteArray& list) {
    std::vector<std::string> files;
    // Splitting on LF and then trimming removes the CR, so lists ending lines in either CR LF or
    // LF both parse.
    for (QByteArray line : list.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        std::string path = localPath(line);
        if (!path.empty())
            files.push_back(std::move(path));
    }
    return files;
}

QMimeData* fileListMimeData(const std::vector<std::string>& paths, bool move) {
    // Allocated with new and given no parent, so the receiver must take ownership.
    auto* data = new QMimeData;
    const QByteArray uris = uriList(paths);
    data->setData(UriListMime, uris);
    // The first line is the action, and each URI follows on its own line, with no trailing
    // newline.
    QByteArray copied = move ? "cut" : "copy";
    for (const std::string& path : paths)
        if (const QByteArray uri = fileUri(path); !uri.isEmpty())
            copied += "\n" + uri;
    data->setData(CopiedFilesMime, copied);
    return data;
}

} // namespace components
