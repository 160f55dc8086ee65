#pragma once
// File lists as the desktop exchanges them in drag and drop and on the clipboard:
// text/uri-list (RFC 2483: one file: URI per line, each ended by CR LF) and the file
// managers' copied-files form ("copy" or "cut", then one URI per line).

#include <QByteArray>

#include <string>
#include <vector>

class QMimeData;

namespace components {

inline constexpr const char* UriListMime = "text/uri-list";
inline constexpr const char* CopiedFilesMime = "x-special/gnome-copied-files";

// "file://" followed by the path's bytes, percent-encoded except for unreserved characters
// and "/". Relative paths are made absolute first; "" when that cannot be done (the current
// folder is gone).
QByteArray fileUri(const std::string& path);

// The text/uri-list of paths, in list order.
QByteArray uriList(const std::vector<std::string>& paths);

// The local files of a text/uri-list, in list order: file: URIs with no host or
// "localhost", percent-decoded to the path's bytes. Comments, other schemes, other hosts
// and malformed lines are skipped.
std::vector<std::string> localFilesFromUriList(const QByteArray& list);

// Mime data offering paths as text/uri-list and as the copied-files form; move = "cut".
QMimeData* fileListMimeData(const std::vector<std::string>& paths, bool move = false);

} // namespace components
