#pragma once
// TPGCanvas: drawing on a TPixelGraphic through QPainter.
//
// Painting goes to a true-colour scratch copy of the pixels, made when the first drawing
// operation needs it and written back when the canvas is released: 24-bit images take the
// colours as they are, paletted images the nearest palette index of every pixel that painting
// changed. Paletted targets are painted without anti-aliasing, so no blended colours appear.
// Any direct pixel access of the image commits pending painting first.

#include "imaging/pixelgraphic.h"

#include <QPoint>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

class QFont;

namespace imaging {

struct TPGFont {
    std::string name; // empty: the application's default family
    int size = 8;     // points, at 96 pixels per inch whatever the screen
    bool bold = false;
    bool italic = false;
    bool underline = false;
    ColorRef color = 0;
};

struct TPGBrush {
    ColorRef color = 0xFFFFFF;
    bool clear = false; // text is drawn without a background box
};

struct TPGPen {
    ColorRef color = 0;
    int width = 1;
};

// Pixel height of a font of the given point size: points × 96 / 72, rounded.
int fontPixelSize(int points);

class TPGCanvas {
public:
    explicit TPGCanvas(TPixelGraphic* owner);
    ~TPGCanvas();
    TPGCanvas(const TPGCanvas&) = delete;
    TPGCanvas& operator=(const TPGCanvas&) = delete;

    TPGFont Font;
    TPGBrush Brush;
    TPGPen Pen;
    // Fire before and after every drawing operation.
    TNotifyEvent OnChanging;
    TNotifyEvent OnChange;

    // Fills rect (pixels rect.left() to rect.right() inclusive) with the brush colour.
    void FillRect(const QRect& rect);
    // Outline with the pen, inside with the brush; right and bottom are exclusive.
    void Rectangle(int x1, int y1, int x2, int y2);
    void MoveTo(int x, int y) { penPos_ = QPoint(x, y); }
    // A pen line from the current position; the end point itself is not drawn.
    void LineTo(int x, int y);
    // Text with its top-left corner at (x, y), on a brush-coloured box unless the brush
    // is clear.
    void TextOut(int x, int y, const std::string& text);
    int TextWidth(const std::string& text) const;
    int TextHeight(const std::string& text) const;

    // The painter on the scratch image, for any other drawing; null for an empty image.
    // Valid until the painting is committed (any direct pixel access of the image).
    // Call Changed() after drawing through it.
    QPainter* Painter();
    void Changed();

    bool HandleAllocated() const { return painter_ != nullptr; }
    // Writes the painting back into the image and drops the scratch image.
    void FreeHandle();
    TPixelGraphic* Owner() const { return owner_; }

private:
    bool createHandle();
    void writeBack();
    QFont makeFont() const;

    TPixelGraphic* owner_;
    std::unique_ptr<QImage> scratch_;
    std::unique_ptr<QPainter> painter_;
    QPoint penPos_;
    std::vector<TPGCanvas*>* list_ = nullptr; // the thread's list this canvas is on
};

// Commit the painting of every canvas of this thread that holds a scratch image.
void FreeAllPGCanvasHandles();
// Commit the painting of every canvas of this thread that paints on image.
void FreePGCanvasHandlesOf(const TPixelGraphic* image);
// Number of canvases of this thread that hold a scratch image.
int PGCanvasCount();

} // namespace imaging
