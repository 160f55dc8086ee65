/*
 * Converts between the stored form of paths and their form on disk. expandpath turns a leading "%"
 * into the data directory, and truncatepath does the reverse. fixpath and changeextension work on
 * either form and fix trailing separators and extensions.
 */
#include "gallery/core/paths.h"

namespace gallery {

std::string trimPath(std::string_view path) {
    // The cast keeps bytes above 127 out of the test, so UTF-8 characters at either end of a name
    // are not trimmed.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!path.empty() && blank(path.front()))
        path.remove_prefix(1);
    while (!path.empty() && blank(path.back()))
        path.remove_suffix(1);
    return std::string(path);
}

std::string expandpath(std::string_view path, std::string_view dataDirectory) {
    std::string p = trimPath(path);
    // Stored paths may come from files written on Windows.
    for (char& c : p)
        if (c == '\\')
            c = '/';
    if (p.empty() || p.front() != '%')
        return p;
    // Two characters are dropped before the data directory is joined. For example,
    // "%/photos/a.jpg" with "/data/" gives "/data/photos/a.jpg", and a bare "%" gives the data
    // directory alone.
    return std::string(dataDirectory) + (p.size() > 2 ? p.substr(2) : std::string());
}

std::string truncatepath(std::string_view path, std::string_view dataDirectory) {
    std::string p = trimPath(path);
    // An empty data directory would match every path, so it leaves every path as it is.
    if (dataDirectory.empty() || p.compare(0, dataDirectory.size(), dataDirectory) != 0)
        return p;
    std::string rest = p.substr(dataDirectory.size());
    // A data directory given without its trailing separator leaves one at the front of rest.
    if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.erase(0, 1);
    return "%/" + rest;
}

std::string fixpath(std::string_view path, FolderEnd end, std::string_view dataDirectory) {
    std::string p = trimPath(path);
    // Only "%" paths pass through expandpath, so backslashes in other paths stay and still count
    // as separators below.
    if (!p.empty() && p.front() == '%')
        p = expandpath(p, dataDirectory);
    if (p.empty())
        return p;
    const bool endsInSeparator = p.back() == '/' || p.back() == '\\';
    if (end == FolderEnd::Slash && !endsInSeparator)
        p += '/';
    else if (end == FolderEnd::NoSlash && endsInSeparator)
        p.pop_back();
    return p;
}

std::string changeextension(std::string_view path, std::string_view ext) {
    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    std::string out(path);
    // The dot must lie inside the file name: "my.site/page" with ".htm" gives "my.site/page.htm".
    // Only the last extension goes, so "a.b.c" gives "a.b" + ext.
    if (dot != std::string_view::npos && dot >= nameStart)
        out.resize(dot);
    return out + std::string(ext);
}

} // namespace gallery
