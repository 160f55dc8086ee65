#pragma once
// Face lists: the font families installed for the screen.

class QComboBox;

namespace gallery {

// Fills a face list with the installed font families, sorted.
void GetFontNames(QComboBox* list);

} // namespace gallery
