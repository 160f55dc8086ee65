// navbuttons OUTDIR: draws the navigation buttons that ship with the programs and saves them
// as GIF through the image library: navgraph/Previous.gif, navgraph/Next.gif and
// navgraph/Index.gif (square-cornered tiles for page links), navgraph/PageIndexSelected.gif
// and navgraph/PageIndex.gif (plain light tiles the build writes the page numbers on, the
// page shown and the others) and Samples/Previous.gif and Samples/Next.gif (round sample
// buttons). Shapes only, no text, so the files come out the same on every machine. Exit
// status 0 when every file was written.

#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using Draw = std::function<void(QPainter&, const QRectF&)>;

const QColor kTileColour(0x2E, 0x6D, 0xA4);
const QColor kTileEdge(0x1F, 0x4E, 0x79);
const QColor kRoundColour(0x3C, 0x8D, 0x40);
// Light enough that a page number in the default (black) text reads well on them.
const QColor kPageColour(0xDD, 0xE8, 0xF3);
const QColor kSelectedPageColour(0xF6, 0xC8, 0x4C);
const QColor kSelectedPageEdge(0x9A, 0x6A, 0x00);
const QColor kRoundEdge(0x2A, 0x63, 0x2D);

// A triangle pointing left (dir -1) or right (dir 1), centred in box.
void arrow(QPainter& p, const QRectF& box, int dir) {
    const QPointF c = box.center();
    const double w = box.width() * 0.22;
    const double h = box.height() * 0.26;
    QPolygonF shape;
    shape << QPointF(c.x() + dir * w, c.y()) << QPointF(c.x() - dir * w * 0.8, c.y() - h)
          << QPointF(c.x() - dir * w * 0.8, c.y() + h);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(shape);
}

// A three-by-three grid of small squares: the thumbnail index.
void grid(QPainter& p, const QRectF& box) {
    const double cell = box.height() * 0.16;
    const double gap = cell * 0.5;
    const double span = 3 * cell + 2 * gap;
    const QPointF origin = box.center() - QPointF(span / 2, span / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawRect(QRectF(origin.x() + col * (cell + gap), origin.y() + row * (cell + gap),
                              cell, cell));
}

void tile(QPainter& p, const QRectF& box) {
    p.setPen(QPen(kTileEdge, 1));
    p.setBrush(kTileColour);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

// A plain tile for a page number.
Draw pageTile(const QColor& fill, const QColor& edge) {
    return [fill, edge](QPainter& p, const QRectF& box) {
        p.setPen(QPen(edge, 1));
        p.setBrush(fill);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    };
}

void disc(QPainter& p, const QRectF& box) {
    p.setPen(QPen(kRoundEdge, 1));
    p.setBrush(kRoundColour);
    p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
}

// Draws on white and saves through the library's GIF writer.
bool save(const std::string& file, int width, int height, const Draw& draw) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p, QRectF(0, 0, width, height));
    }
    try {
        // Antialiased shapes on white need a few dozen colours: each gets its own palette entry.
        std::map<QRgb, int> palette;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                palette.emplace(picture.pixel(x, y), 0);
        if (palette.size() > 256)
            throw std::runtime_error("too many colours for a GIF");
        imaging::TPixelGraphic indexed;
        indexed.SetSize(width, height, imaging::bc8);
        indexed.SetPaletteCount(static_cast<int>(palette.size()));
        int entry = 0;
        for (auto& [rgb, index] : palette) {
            index = entry++;
            indexed.SetPaletteColor(index, qRed(rgb) | qGreen(rgb) << 8 | qBlue(rgb) << 16);
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                indexed.SetPixelIndex(x, y, palette.at(picture.pixel(x, y)));
        indexed.SaveToFile(file);
        return true;
    } catch (const std::exception& e) {
        std::cerr << file << ": " << e.what() << "\n";
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: navbuttons OUTDIR\n";
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    imaging::PGraphicInit();

    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out / "navgraph", ec);
    std::filesystem::create_directories(out / "Samples", ec);

    const auto tiled = [](Draw symbol) {
        return [symbol](QPainter& p, const QRectF& box) {
            tile(p, box);
            symbol(p, box);
        };
    };
    const auto rounded = [](Draw symbol) {
        return [symbol](QPainter& p, const QRectF& box) {
            disc(p, box);
            symbol(p, box);
        };
    };
    const Draw left = [](QPainter& p, const QRectF& box) { arrow(p, box, -1); };
    const Draw right = [](QPainter& p, const QRectF& box) { arrow(p, box, 1); };

    bool ok = true;
    ok &= save((out / "navgraph/Previous.gif").string(), 48, 32, tiled(left));
    ok &= save((out / "navgraph/Next.gif").string(), 48, 32, tiled(right));
    ok &= save((out / "navgraph/Index.gif").string(), 48, 32, tiled(grid));
    // Wide enough for the default "Page" prefix and a two-digit number.
    ok &= save((out / "navgraph/PageIndexSelected.gif").string(), 72, 28,
               pageTile(kSelectedPageColour, kSelectedPageEdge));
    ok &= save((out / "navgraph/PageIndex.gif").string(), 72, 28, pageTile(kPageColour, kTileEdge));
    ok &= save((out / "Samples/Previous.gif").string(), 32, 32, rounded(left));
    ok &= save((out / "Samples/Next.gif").string(), 32, 32, rounded(right));
    return ok ? 0 : 1;
}
