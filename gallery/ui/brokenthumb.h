#pragma once
// The mark a thumbnail cell shows when its picture cannot be made: a pale tile the size of
// the thumbnail box holding a picture torn in two, with the grid's thumbnail shadow, so the
// cell does not look empty or still loading; and that shadow, which every thumbnail has.

#include <QFont>
#include <QRect>

class QPainter;

namespace gallery {

inline constexpr const char* kBrokenThumbText = "Cannot read";

// The shadow every thumbnail in the grid has, just outside thumb's bottom and right edges.
void drawThumbShadow(QPainter& painter, const QRect& thumb);

// Draws the mark into box (the thumbnail's place in the cell); the words go under the torn
// picture when they fit in font.
void drawBrokenThumbMark(QPainter& painter, const QRect& box, const QFont& font);

} // namespace gallery
