#include "gallery/ui/brokenthumb.h"

#include "gallery/core/thumbnails.h"
#include "gallery/ui/qthumbgrid.h"
#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"
#include "platform/fileops.h"
#include "testing/qttest.h"
#include "testing/tempdir.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

using gallery::TQThumbGrid;

// Paints the grid as it is, then again once every thumbnail it asked for is made.
QImage settledGrab(TQThumbGrid& grid) {
    grid.viewport()->grab();
    while (grid.ThumbnailsPending() || grid.ThumbnailsDecoding())
        QApplication::processEvents();
    return grid.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The mark alone on background, in a picture the size of box with its shadow.
QImage markAlone(const QSize& box, const QColor& background, const QFont& font) {
    QImage mark(box + QSize(2, 2), QImage::Format_RGB32);
    mark.fill(background);
    QPainter painter(&mark);
    gallery::drawBrokenThumbMark(painter, QRect(QPoint(0, 0), box), font);
    return mark;
}

int colourCount(const QImage& image) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

// A file that cannot be read, or only in part, shows the mark where its thumbnail would be,
// beside photos that show their picture, whatever the box: the tile is never left empty. A
// PNG named .jpg is read by its content.
TEST(BrokenThumb, AFileThatCannotBeReadShowsTheMarkInsteadOfAnEmptyTile) {
    testing_support::TempDir dir;
    imaging::PGraphicInit();
    imaging::TPixelGraphic photo;
    photo.SetSize(120, 90, imaging::bc24);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x)
            photo.SetPixelColor(x, y, 0x00FF00);
    ASSERT_TRUE(gallery::savetojpeg(photo, dir / "photo.jpg", false, 95));
    photo.SaveToFile(dir / "png.png");
    std::filesystem::rename(dir / "png.png", dir / "png.jpg");
    std::string bytes;
    for (int i = 0; i < 500; ++i)
        bytes += static_cast<char>((i * 7919 + 13) % 251);
    testing_support::writeText(dir / "broken.jpg", bytes);
    // The first 2 KB of a photo.
    imaging::TPixelGraphic noisy;
    noisy.SetSize(400, 300, imaging::bc24);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            noisy.SetPixelColor(x, y,
                                static_cast<imaging::ColorRef>((x * 7919 + y * 104729) & 0xFFFFFF));
    ASSERT_TRUE(gallery::savetojpeg(noisy, dir / "whole.jpg", false, 90));
    const std::string whole = testing_support::readText(dir / "whole.jpg");
    ASSERT_GT(whole.size(), 8192u);
    testing_support::writeText(dir / "cut.jpg", whole.substr(0, 2048));

    const std::vector<std::string> files = {"photo.jpg", "broken.jpg", "png.jpg", "cut.jpg"};
    const bool marked[] = {false, true, false, true};
    const struct {
        int width;
        int height;
        bool words;
    } boxes[] = {{90, 75, true}, {160, 120, true}, {36, 30, false}};
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.width);
        TQThumbGrid grid;
        grid.setThumbDisplayType(gallery::tdtLargeIcon);
        grid.setSupportedFormats("*.jpg");
        grid.setThumbnailWidth(b.width);
        grid.setThumbnailHeight(b.height);
        grid.resize(20 + 4 * (b.width + 40), 2 * b.height + 100);
        grid.show();
        grid.LoadFromFileSource(dir.folder(), files, true, false);
        ASSERT_GE(grid.ColCount(), 4);
        const QImage shot = settledGrab(grid);

        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(files[static_cast<std::size_t>(i)]);
            const QRect inner = grid.CellRect(i).adjusted(5, 5, -5, -5);
            if (!marked[i]) {
                // A photo shows its own picture.
                const QColor green =
                    shot.pixelColor(inner.topLeft() + QPoint(2 + b.width / 2, 2 + b.height / 2));
                EXPECT_GT(green.green(), 240);
                EXPECT_LT(green.red() + green.blue(), 30);
                continue;
            }
            const QColor background = shot.pixelColor(inner.topLeft() + QPoint(1, 1));
            const QSize box(b.width, b.height);
            const QImage mark = markAlone(box, background, grid.font());
            EXPECT_EQ(shot.copy(QRect(inner.topLeft() + QPoint(2, 2), mark.size())), mark);
            // A torn picture: more than the tile's few colours.
            EXPECT_GT(colourCount(mark.copy(QRect(QPoint(1, 1), box - QSize(2, 2)))), 12);
            // The words, in dark grey under the picture, where they fit.
            if (b.words) {
                const QFontMetrics fm(grid.font());
                int dark = 0;
                for (int y = b.height - fm.height(); y < b.height - 1; ++y)
                    for (int x = 1; x < b.width - 1; ++x)
                        dark += qGray(mark.pixel(x, y)) < 120;
                EXPECT_GT(dark, 10);
            }
        }
    }
}

} // namespace
