/*
 * Paints the mark for a thumbnail whose picture cannot be made, and the two-strip shadow every
 * thumbnail cell uses. drawBrokenThumbMark fills the box, outlines it, adds the shadow, then draws
 * the same small landscape twice, one copy on each side of a zig-zag, with the right copy shifted,
 * and a red crack along the zig-zag. The caption is drawn underneath only when there is room for
 * it. The painter's state is saved on entry and restored on exit, so callers get it back
 * unchanged.
 */
#include "gallery/ui/brokenthumb.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>

namespace gallery {
namespace {

const QColor kPaper(240, 240, 240);
const QColor kEdge(153, 153, 153);
const QColor kShadow(128, 128, 128);
const QColor kSky(170, 190, 215);
const QColor kHill(110, 140, 100);
const QColor kSun(235, 190, 60);
const QColor kCrack(200, 40, 40);

// A small landscape in frame: sky, sun and hills.
void drawPicture(QPainter& painter, const QRectF& frame) {
    painter.fillRect(frame, kSky);
    // r is a sixth of the frame height; the sun's centre sits 2.2r from the right and 1.8r from
    // the top, so the circle stays at least 0.8r inside the frame.
    const qreal r = frame.height() / 6;
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSun);
    painter.drawEllipse(QPointF(frame.right() - 2.2 * r, frame.top() + 1.8 * r), r, r);
    painter.setBrush(kHill);
    painter.drawPolygon(
        QPolygonF({frame.bottomLeft(),
                   {frame.left() + frame.width() * 0.35, frame.top() + frame.height() * 0.45},
                   {frame.left() + frame.width() * 0.6, frame.top() + frame.height() * 0.75},
                   {frame.left() + frame.width() * 0.75, frame.top() + frame.height() * 0.6},
                   frame.bottomRight()}));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kEdge, 1));
    painter.drawRect(frame);
}

} // namespace

void drawThumbShadow(QPainter& painter, const QRect& thumb) {
    // bottom() is the last row inside the rect, so +1 is the first row below it; each 2-pixel
    // strip is offset by 2, so the two strips meet beyond the bottom-right corner.
    painter.fillRect(QRect(thumb.left() + 2, thumb.bottom() + 1, thumb.width(), 2), kShadow);
    painter.fillRect(QRect(thumb.right() + 1, thumb.top() + 2, 2, thumb.height()), kShadow);
}

void drawBrokenThumbMark(QPainter& painter, const QRect& box, const QFont& font) {
    // Boxes under 4 pixels on a side get nothing painted, not even the paper.
    if (box.width() < 4 || box.height() < 4)
        return;
    painter.save();
    painter.fillRect(box, kPaper);
    painter.setPen(QPen(kEdge, 1));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    drawThumbShadow(painter, box);

    const QFontMetrics fm(font);
    const QString text = QString::fromUtf8(kBrokenThumbText);
    // The caption needs 3 pixels clear on each side, and the box must be at least three text lines
    // tall.
    const bool words =
        fm.horizontalAdvance(text) <= box.width() - 6 && fm.height() * 3 <= box.height();
    const QRect room = box.adjusted(0, 0, 0, words ? -fm.height() : 0);
    // Example: a 60x60 box with a 15-pixel font gives room 60x45, so side = min(36, 36) = 36 and
    // the picture is 36x27, centred in room because 0.375 is half of 0.75.
    const int side = std::min(room.width() * 3 / 5, room.height() * 4 / 5);
    const QRectF picture(room.center().x() - side / 2.0, room.center().y() - side * 0.375, side,
                         side * 0.75);

    // Torn along a zig-zag: the part right of it drawn a little lower and apart.
    const QRectF around = picture.adjusted(-2, -2, 2, 2);
    QPolygonF tear;
    const int steps = 5;
    // Six points that alternate side/10 left and right of the picture's centre, running from the
    // top of the 2-pixel margin to its bottom.
    for (int i = 0; i <= steps; ++i)
        tear << QPointF(picture.center().x() + (i % 2 ? side / 10.0 : -side / 10.0),
                        around.top() + around.height() * i / steps);
    QPainterPath leftPart;
    // The zig-zag closed through the margin's left corners, so leftPart is everything left of the
    // tear.
    leftPart.addPolygon(QPolygonF(tear) << around.bottomLeft() << around.topLeft());
    leftPart.closeSubpath();
    QPainterPath whole;
    whole.addRect(around);

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.save();
    painter.setClipPath(leftPart);
    drawPicture(painter, picture);
    // The clip is set before the translate, so the shifted copy is still cut along the unshifted
    // tear.
    painter.setClipPath(whole.subtracted(leftPart));
    painter.translate(2, 2);
    drawPicture(painter, picture);
    // Removes the clip and the shift before the crack is drawn along the original tear.
    painter.restore();
    painter.setPen(QPen(kCrack, 1.5));
    painter.drawPolyline(tear);
    painter.setRenderHint(QPainter::Antialiasing, false);

    if (words) {
        painter.setFont(font);
        painter.setPen(kEdge.darker(160));
        // Placed in the line that room left free at the bottom, starting one pixel above room's
        // last row.
        painter.drawText(QRect(box.left(), room.bottom() - 1, box.width(), fm.height()),
                         Qt::AlignHCenter | Qt::AlignTop, text);
    }
    painter.restore();
}

} // namespace gallery
