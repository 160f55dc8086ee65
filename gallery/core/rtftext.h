#pragma once
// The text of a rich-text (RTF) file, for the HTML editor, which copies text only.

#include <string>
#include <string_view>

namespace gallery {

// True when the bytes begin as an RTF file does ("{\rtf").
bool isRtf(std::string_view bytes);

// The document text as UTF-8: paragraphs and line breaks become "\n", tabs "\t"; formatting,
// font and colour tables, pictures and other embedded data are dropped. Characters given as
// "\'hh" are read in the Windows Western code page, "\uN" as Unicode. Malformed input gives
// what could be read; groups nested deeper than a fixed limit are dropped.
std::string rtfText(std::string_view rtf);

} // namespace gallery
