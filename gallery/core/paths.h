#pragma once
// The path convention of the store: a path inside the data directory is stored as "%/" and
// the rest; folder paths carry exactly one trailing separator when one is wanted.

#include <string>
#include <string_view>

namespace gallery {

// Trims blanks and control characters from both ends.
std::string trimPath(std::string_view path);

// "%" + one character + rest becomes dataDirectory + rest; other paths come back trimmed.
// Every "\\" becomes "/", since stored paths may come from files written on Windows.
std::string expandpath(std::string_view path, std::string_view dataDirectory);

// A path that begins with dataDirectory becomes "%/" + rest (letter case counts).
std::string truncatepath(std::string_view path, std::string_view dataDirectory);

// How a folder path ends: in one separator, or in none.
enum class FolderEnd { Slash, NoSlash };

// Expands "%" paths, then for FolderEnd::Slash appends "/" unless the path ends in "/" or "\";
// for FolderEnd::NoSlash removes one trailing "/" or "\". A blank path gives "".
std::string fixpath(std::string_view path, FolderEnd end, std::string_view dataDirectory = {});

// The path without the extension of its file name, followed by ext (which carries its dot).
std::string changeextension(std::string_view path, std::string_view ext);

} // namespace gallery
