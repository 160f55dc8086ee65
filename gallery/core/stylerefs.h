#pragma once
// The addresses a piece of CSS loads: url() values, image-set() strings and @import targets,
// read the way a browser's tokenizer reads them, so that a template's stylesheets can travel
// with the site.

#include <string>
#include <string_view>
#include <vector>

namespace gallery {

struct TStyleReference {
    std::string Url;
    // Named by @import: a stylesheet itself.
    bool Import = false;
    bool operator==(const TStyleReference&) const = default;
};

// The url(), image-set() and @import addresses of css in the order they stand, quotes and
// escapes removed and blanks around them trimmed. Names are matched whole with their escapes
// decoded ("\75 rl(" is a url, "#url(" and "a\ url(" are not). Comments and other strings are
// skipped; a malformed url() is left out, as a browser drops it. Linear in the length of css.
std::vector<TStyleReference> styleReferences(std::string_view css);

// True for an address that names no local file: one holding "http:" or "https:" in any
// letter case, or beginning with "data:" or "//" ("\\" counts as "/").
bool remoteAddress(std::string_view url);

// The file an address names, as a path relative to the CSS that holds it: query and
// fragment cut off, percent-escapes decoded, "\" read as "/". Empty for an address that is
// no local file: http(s), data:, "//host" or a bare fragment.
std::string styleFileName(std::string_view url);

} // namespace gallery
