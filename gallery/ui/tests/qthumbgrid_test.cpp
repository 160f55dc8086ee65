/*
 * Exercises the thumbnail grid widget through gtest: how items are laid out in rows and columns,
 * mouse and keyboard selection, the signals a dialog connects to, caption cutting, cell painting
 * and the background decoding pool. The Grid fixture shows a grid of seven file names in three
 * columns. Its helpers send synthetic mouse events to the viewport and key events to the grid,
 * then read the selection back as integer indices. Paint and pool tests write pictures into a
 * temporary folder, grab the viewport, and pump the event loop until the grid reports no pending
 * or decoding thumbnails before comparing pixels or counts.
 */
#include "gallery/ui/qthumbgrid.h"

#include "gallery/core/thumbnails.h"
#include "imaging/registry.h"
#include "testing/qttest.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringListModel>

#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::TQThumbGrid;
using Items = std::vector<int>;

using TempDir = testing_support::TempDir;

// A JPEG of one colour, red in the low byte.
void writeSolidJpeg(const std::string& file, int w, int h, imaging::ColorRef colour) {
    imaging::TPixelGraphic image;
    image.SetSize(w, h, imaging::bc24);
    // Every pixel gets the same colour, so the JPEG differs from it only by compression noise,
    // which is why the paint test checks thresholds rather than exact values inside thumbnails.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.SetPixelColor(x, y, colour);
    // ASSERT_TRUE in a void helper returns only from this helper: a failed save records a fatal
    // failure, but the calling test goes on.
    ASSERT_TRUE(gallery::savetojpeg(image, file, false, 95));
}

// Builds names file0.txt up to file(count−1).txt, so names(3) gives file0.txt, file1.txt and
// file2.txt; the tests only look at layout and selection, not at file contents.
std::vector<std::string> names(int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        list.push_back("file" + std::to_string(i) + ".txt");
    return list;
}

// A grid of seven files in three columns of the file-name layout (80 pixels each).
class Grid : public ::testing::Test {
protected:
    void SetUp() override {
        // 20 + 3 × 80 + 10 = 270 pixels, which fits three 80-pixel columns; a fourth would need
        // 340, the width WideningKeepsTheSelection uses.
        grid_.resize(20 + 3 * 80 + 10, 300);
        grid_.show();
        // The two flags reset and select, so the grid starts with item 0 current and selected; the
        // ASSERT stops the test before any case runs on a different column count.
        grid_.LoadFromFileSource("/photos", names(7), true, true);
        ASSERT_EQ(grid_.ColCount(), 3);
    }
    // Events go to the viewport at the centre of the item's cell; the held-buttons set is empty on
    // release and holds the button otherwise, as a real press and release would.
    void mouse(QEvent::Type type, int item, Qt::MouseButton button, Qt::KeyboardModifiers keys) {
        const QPointF point = grid_.CellRect(item).center();
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent event(type, point, grid_.viewport()->mapToGlobal(point), button, held, keys);
        QApplication::sendEvent(grid_.viewport(), &event);
    }
    // Press and release at the same point, so the grid sees no movement between them and never
    // reaches the drag threshold.
    void click(int item, Qt::KeyboardModifiers keys = Qt::NoModifier,
               Qt::MouseButton button = Qt::LeftButton) {
        mouse(QEvent::MouseButtonPress, item, button, keys);
        mouse(QEvent::MouseButtonRelease, item, button, keys);
    }
    // Key events go to the grid itself rather than the viewport, with a matching release after
    // each press.
    void key(int code, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, code, keys);
        QApplication::sendEvent(&grid_, &press);
        QKeyEvent release(QEvent::KeyRelease, code, keys);
        QApplication::sendEvent(&grid_, &release);
    }
    // The grid reports selected indices as strings; they are turned into ints so cases can compare
    // them with an Items list.
    Items selected() const {
        Items items;
        for (const std::string& text : grid_.GetSelectedItemIndices())
            items.push_back(std::stoi(text));
        return items;
    }

    TQThumbGrid grid_;
};

TEST_F(Grid, FillsRowsAndTellsSelectedFiles) {
    EXPECT_EQ(grid_.RowCount(), 3);
    // With seven items in three columns, index 7 is the empty middle slot of the last row, so
    // ItemAt gives -1 there.
    EXPECT_EQ(grid_.ItemAt(grid_.CellRect(6).center()), 6);
    EXPECT_EQ(grid_.ItemAt(grid_.CellRect(7).center()), -1);
    // Filled with reset and select: the first item is current and selected.
    EXPECT_EQ(grid_.CurrentItem(), 0);
    EXPECT_EQ(selected(), Items{0});

    // Only "2" and "5" name existing items; the non-numeric, empty, out-of-range (12 with seven
    // items) and negative entries are expected to be dropped.
    grid_.SetSelectedItemIndices({"2", "x", "5", "", "12", "-1"});
    // The list starts with a stale entry so the test shows that GetSelectedFiles replaces its
    // contents and returns the count, joining the folder and each name.
    std::vector<std::string> files{"stale"};
    EXPECT_EQ(grid_.GetSelectedFiles(files), 2);
    EXPECT_EQ(files, (std::vector<std::string>{"/photos/file2.txt", "/photos/file5.txt"}));
    EXPECT_EQ(grid_.SelectedCount(), 2);

    // Indices 7 and -1 are outside the seven items, so current stays at 4 after both calls.
    grid_.SetCurrentItem(4);
    grid_.SetCurrentItem(7);
    grid_.SetCurrentItem(-1);
    EXPECT_EQ(grid_.CurrentItem(), 4);

    // Full-path overload; two items fit in one row, and with select off nothing is selected
    // although reset still makes item 0 current.
    grid_.LoadFromFileSource(std::vector<std::string>{"/a/x.jpg", "/b/y.jpg"}, true, false);
    EXPECT_EQ(grid_.RowCount(), 1);
    EXPECT_EQ(grid_.SelectedCount(), 0);
    EXPECT_EQ(grid_.CurrentItem(), 0);

    QListWidget list;
    list.addItems({"/c/one.jpg", "/c/two.jpg", "/c/three.jpg"});
    // A QListWidget and a QStringListModel are both accepted as sources; their text rows become
    // the file list in order.
    grid_.LoadFromFileSource(&list, true, true);
    EXPECT_EQ(grid_.Files()[2], "/c/three.jpg");
    QStringListModel model(QStringList{"/d/a.png"});
    grid_.LoadFromFileSource(&model, true, true);
    EXPECT_EQ(grid_.Files(), std::vector<std::string>{"/d/a.png"});
    QObject other;
    try {
        // A plain QObject is neither, so the load throws EThumbGrid, and the check after the catch
        // shows the previous file list is kept.
        grid_.LoadFromFileSource(&other, true, true);
        ADD_FAILURE() << "no error";
    } catch (const gallery::EThumbGrid& e) {
        EXPECT_STREQ(e.what(), "File source is not of compatible type");
    }
    EXPECT_EQ(grid_.Files(), std::vector<std::string>{"/d/a.png"});

    // Clearing with true empties the items, yet the grid still reports one row.
    grid_.ClearSelection(true);
    EXPECT_EQ(grid_.ItemCount(), 0);
    EXPECT_EQ(grid_.RowCount(), 1);
}

// The defaults make {2} a plain left click on item 2; the modifiers and button are listed only
// when a case needs them.
struct Click {
    int item;
    Qt::KeyboardModifiers keys = Qt::NoModifier;
    Qt::MouseButton button = Qt::LeftButton;
};

TEST_F(Grid, MouseSelection) {
    const auto ctrl = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;
    struct Case {
        const char* what;
        bool multiple;
        std::vector<Click> clicks;
        Items expected;
        int current;
    };
    // Items lie row by row: 0 1 2 / 3 4 5 / 6. A shift range runs from the anchor left by the last
    // plain or ctrl click: after ctrl on 5, shift on 3 adds 3..5 to item 1. After a shift click
    // the anchor stays, so shift on 2 after 1..4 gives 1..2. Right-click inside the selection
    // keeps it; outside, it replaces it. Clicks on the empty slots 7 and 8 change nothing. With
    // single select, modifiers act as a plain click.
    const Case cases[] = {
        {"click", true, {{2}}, {2}, 2},
        {"ctrl adds", true, {{1}, {4, ctrl}}, {1, 4}, 4},
        {"ctrl toggles", true, {{1}, {4, ctrl}, {1, ctrl}}, {4}, 1},
        {"shift forward", true, {{1}, {4, shift}}, {1, 2, 3, 4}, 4},
        {"shift backward", true, {{4}, {1, shift}}, {1, 2, 3, 4}, 1},
        {"shift after shift", true, {{1}, {4, shift}, {2, shift}}, {1, 2}, 2},
        {"shift after ctrl", true, {{1}, {5, ctrl}, {3, shift}}, {1, 3, 4, 5}, 3},
        {"right on selection", true, {{1}, {3, shift}, {2, {}, Qt::RightButton}}, {1, 2, 3}, 2},
        {"right elsewhere", true, {{1}, {3, shift}, {5, {}, Qt::RightButton}}, {5}, 5},
        {"plain on selection", true, {{1}, {3, shift}, {2}}, {2}, 2},
        {"empty cell", true, {{1}, {7}, {8, ctrl}}, {1}, 1},
        {"single: ctrl", false, {{1}, {3, ctrl}}, {3}, 3},
        {"single: shift", false, {{1}, {5, shift}}, {5}, 5},
    };
    for (const Case& c : cases) {
        // Multiple select is set before reloading, and the reload with select off clears the
        // previous case's selection and makes item 0 current.
        grid_.setMultipleSelect(c.multiple);
        grid_.LoadFromFileSource("/photos", names(7), true, false);
        for (const Click& k : c.clicks)
            click(k.item, k.keys, k.button);
        EXPECT_EQ(selected(), c.expected) << c.what;
        EXPECT_EQ(grid_.CurrentItem(), c.current) << c.what;
    }
}

TEST_F(Grid, KeyboardSelection) {
    struct Press {
        int key;
        Qt::KeyboardModifiers keys = Qt::NoModifier;
    };
    struct Case {
        const char* what;
        int start;
        std::vector<Press> presses;
        Items expected;
        int current;
    };
    const auto shift = Qt::ShiftModifier;
    // Same layout as above. Right from 2 goes to 3 and left from 3 back to 2, across the row end;
    // down from 6 goes to the top of the next column (1), up from 1 to the bottom of the previous
    // column (6). Down from 4 would land on empty slot 7, so it stays. Shift+Right then Shift+Down
    // from 0 is expected to select {0, 1, 4}, not the range 0..4.
    const Case cases[] = {
        {"right", 0, {{Qt::Key_Right}}, {1}, 1},
        {"right wraps", 2, {{Qt::Key_Right}}, {3}, 3},
        {"left wraps", 3, {{Qt::Key_Left}}, {2}, 2},
        {"left off the grid", 0, {{Qt::Key_Left}}, {0}, 0},
        {"down", 0, {{Qt::Key_Down}, {Qt::Key_Down}}, {6}, 6},
        {"down wraps to next column", 6, {{Qt::Key_Down}}, {1}, 1},
        {"down into an empty cell", 4, {{Qt::Key_Down}}, {4}, 4},
        {"up wraps to previous column", 1, {{Qt::Key_Up}}, {6}, 6},
        {"up off the grid", 0, {{Qt::Key_Up}}, {0}, 0},
        {"end and home", 3, {{Qt::Key_End}}, {6}, 6},
        {"home", 5, {{Qt::Key_Home}}, {0}, 0},
        {"shift extends", 0, {{Qt::Key_Right, shift}, {Qt::Key_Down, shift}}, {0, 1, 4}, 4},
        {"plain after shift", 0, {{Qt::Key_Right, shift}, {Qt::Key_Right}}, {2}, 2},
        {"shift alone", 2, {{Qt::Key_Shift, shift}}, {2}, 2},
    };
    // The grid's own key handling must be on for these presses to move anything; the end of the
    // test turns it off.
    grid_.setDisableComponentKeyEventHandling(false);
    for (const Case& c : cases) {
        grid_.LoadFromFileSource("/photos", names(7), true, false);
        // A click on the start item sets current, selection and the anchor before the presses.
        click(c.start);
        for (const Press& p : c.presses)
            key(p.key, p.keys);
        EXPECT_EQ(selected(), c.expected) << c.what;
        EXPECT_EQ(grid_.CurrentItem(), c.current) << c.what;
    }

    // One row on screen: a page is still one row.
    grid_.resize(grid_.width(), grid_.CellSize().height + 2 * grid_.frameWidth() + 5);
    click(1);
    key(Qt::Key_PageDown);
    // From item 1, one row down is 4; two more pages would reach index 10, which is clamped to the
    // last item, 6.
    EXPECT_EQ(grid_.CurrentItem(), 4);
    key(Qt::Key_PageDown);
    key(Qt::Key_PageDown);
    EXPECT_EQ(grid_.CurrentItem(), 6); // clamped to the last item
    key(Qt::Key_PageUp);
    // PageUp from 6 goes one row up to 3; the scroll bar has moved because later rows had to be
    // scrolled into view.
    EXPECT_EQ(grid_.CurrentItem(), 3);
    EXPECT_GT(grid_.verticalScrollBar()->value(), 0);

    // With the grid's keys off, nothing moves.
    grid_.setDisableComponentKeyEventHandling(true);
    key(Qt::Key_Right);
    EXPECT_EQ(grid_.CurrentItem(), 3);
}

TEST_F(Grid, WideningKeepsTheSelection) {
    click(1);
    click(5, Qt::ControlModifier);
    // 340 pixels fit four 80-pixel columns, so seven items need two rows and item 5 moves to
    // column 1 of row 1.
    grid_.resize(20 + 4 * 80, 300);
    EXPECT_EQ(grid_.ColCount(), 4);
    EXPECT_EQ(grid_.RowCount(), 2);
    EXPECT_EQ(selected(), (Items{1, 5}));
    EXPECT_EQ(grid_.CurrentItem(), 5);
    EXPECT_EQ(grid_.ItemAt(grid_.CellRect(5).center()), 5);
    // Cell 5 at column 1, row 1 starts at x 80 and one cell height down, so cell rectangles start
    // at the viewport's left edge.
    EXPECT_EQ(grid_.CellRect(5).topLeft(), QPoint(80, grid_.CellSize().height));
    // Ten pixels is narrower than one column, yet the grid still keeps one column and the same
    // selection.
    grid_.resize(10, 300);
    EXPECT_EQ(grid_.ColCount(), 1);
    EXPECT_EQ(selected(), (Items{1, 5}));
}

TEST_F(Grid, SignalsForTheDialog) {
    int changed = 0;
    std::vector<int> doubled;
    std::vector<QStringList> drags;
    QObject::connect(&grid_, &TQThumbGrid::selectionChanged, [&] { ++changed; });
    QObject::connect(&grid_, &TQThumbGrid::itemDoubleClicked,
                     [&](int item) { doubled.push_back(item); });
    QObject::connect(&grid_, &TQThumbGrid::dragStarting,
                     [&](const QStringList& files) { drags.push_back(files); });
    // The first click changes the selection from {0} to {2} and emits once; clicking 2 again
    // leaves it unchanged and emits nothing.
    click(2);
    EXPECT_EQ(changed, 1);
    click(2); // no change, no signal
    EXPECT_EQ(changed, 1);

    const QPointF point = grid_.CellRect(3).center();
    // A double-click event on cell 3 is expected to report item 3 through itemDoubleClicked.
    QMouseEvent second(QEvent::MouseButtonDblClick, point, grid_.viewport()->mapToGlobal(point),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid_.viewport(), &second);
    EXPECT_EQ(doubled, std::vector<int>{3});

    // A drag starts after ten pixels with the button held, with the selected files.
    click(1);
    // Click 1 then shift-click 2 selects {1, 2}; the press that follows is on an already selected
    // item, so the drag carries both files.
    click(2, Qt::ShiftModifier);
    mouse(QEvent::MouseButtonPress, 2, Qt::LeftButton, Qt::NoModifier);
    // Each move is measured from the centre of cell 2, where the press happened, so dx is the
    // distance from the press point.
    const auto move = [&](int dx) {
        const QPointF to = grid_.CellRect(2).center() + QPointF(dx, 0);
        QMouseEvent event(QEvent::MouseMove, to, grid_.viewport()->mapToGlobal(to), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid_.viewport(), &event);
    };
    // Nine pixels stays under the ten-pixel threshold; -10 reaches it and starts one drag; a later
    // -30 move within the same press starts none.
    move(9);
    EXPECT_TRUE(drags.empty());
    move(-10);
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0], (QStringList{"/photos/file1.txt", "/photos/file2.txt"}));
    move(-30);
    EXPECT_EQ(drags.size(), 1u);
}

TEST(QThumbGridDisk, CacheFolderMustExist) {
    TQThumbGrid grid;
    // A folder that does not exist throws EThumbCache and leaves the cache directory empty.
    EXPECT_THROW(grid.setDiskCacheDirectory("/no/such/folder/here"), gallery::EThumbCache);
    EXPECT_EQ(grid.DiskCacheDirectory(), "");
    EXPECT_EQ(grid.MemoryCacheMaxCacheCount(), 100);
    // The default grid has a memory cache of 100 thumbnails; passing 0 as the second constructor
    // argument gives 0.
    EXPECT_EQ(TQThumbGrid(nullptr, 0).MemoryCacheMaxCacheCount(), 0);
}

TEST(QThumbGridCaption, SixteenCharactersInASeventyPixelColumn) {
    // Caption width depends on the font, so the test fixes an 11-pixel DejaVu Sans and measures
    // with the same metrics it passes to the cutter.
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    const QFontMetrics fm(font);
    const std::string name = "holiday_2024.jpg";
    const auto measure = [&](const std::string& s) {
        return fm.horizontalAdvance(QString::fromStdString(s));
    };
    // The 16-character name must be wider than 64 pixels, otherwise nothing would be cut and the
    // checks below would prove nothing.
    ASSERT_GT(measure(name), 64);
    const std::string cut = gallery::cutThumbCaption(name, 64, measure);
    ASSERT_GE(cut.size(), 3u);
    // The cut caption is a prefix of the name followed by "..", fits in 64 pixels, and one more
    // character of the prefix would no longer fit, so it is the longest prefix that fits.
    EXPECT_EQ(cut.substr(cut.size() - 2), "..");
    const std::string head = cut.substr(0, cut.size() - 2);
    EXPECT_EQ(name.substr(0, head.size()), head);
    EXPECT_LE(measure(cut), 64);
    EXPECT_GT(measure(name.substr(0, head.size() + 1) + ".."), 64);
}

QColor pixel(const QImage& image, QPoint at) {
    return image.pixelColor(at);
}

// Paints the grid as it is on screen, then again once the thumbnails it asked for are made.
QImage settledGrab(TQThumbGrid& grid) {
    // The first grab paints the cells and makes the grid ask for their thumbnails; the loop spins
    // until none are pending, then the second grab paints the finished thumbnails.
    grid.viewport()->grab();
    while (grid.ThumbnailsPending())
        QApplication::processEvents();
    return grid.viewport()->grab().toImage();
}

TEST(QThumbGridPaint, ColoursBevelsFrameThumbnailAndShadow) {
    TempDir dir;
    // Wider than the box: 90 × 45, centred down in the 90 × 75 box.
    writeSolidJpeg(dir / "red.jpg", 200, 100, 0x0000FF);
    writeSolidJpeg(dir / "green.jpg", 200, 100, 0x00FF00);
    writeSolidJpeg(dir / "blue.jpg", 200, 100, 0xFF0000);

    TQThumbGrid grid;
    grid.setThumbDisplayType(gallery::tdtLargeIcon);
    // Three large-icon columns of 106 pixels each, with the same 30 pixels of margin as the
    // fixture.
    grid.resize(20 + 3 * 106 + 10, 400);
    grid.show();
    grid.LoadFromFileSource(dir.folder(), {"red.jpg", "green.jpg", "blue.jpg"}, true, true);
    grid.SetSelectedItemIndices({"0", "1"});
    grid.SetCurrentItem(1);
    const QImage shot = settledGrab(grid);
    const QColor base = grid.palette().color(QPalette::Base);
    const QColor navy(0, 0, 128);

    // Cell 0: selected, not current: navy inside a bevel.
    const QRect inner0 = grid.CellRect(0).adjusted(5, 5, -5, -5);
    EXPECT_EQ(pixel(shot, inner0.topLeft() + QPoint(4, 0)), QColor(Qt::black));
    EXPECT_EQ(pixel(shot, inner0.bottomRight() - QPoint(4, 0)), QColor(222, 222, 222));
    EXPECT_EQ(pixel(shot, inner0.topLeft() + QPoint(1, 40)), navy);
    // Its thumbnail, 2 pixels in and centred down by (75 − 45) / 2, and the shadow.
    const QPoint thumb0 = inner0.topLeft() + QPoint(2, 2 + 15);
    const QColor red = pixel(shot, thumb0 + QPoint(45, 22));
    EXPECT_GT(red.red(), 240);
    EXPECT_LT(red.green() + red.blue(), 20);
    EXPECT_EQ(pixel(shot, thumb0 + QPoint(-1, 22)), navy);
    // Row 45 just below the 45-pixel-high thumbnail, and column 91 right of the 90-pixel-wide one,
    // are on the grey shadow; row 46 at x 0 is still navy because the shadow is offset.
    EXPECT_EQ(pixel(shot, thumb0 + QPoint(45, 45)), QColor(128, 128, 128));
    EXPECT_EQ(pixel(shot, thumb0 + QPoint(91, 22)), QColor(128, 128, 128));
    EXPECT_EQ(pixel(shot, thumb0 + QPoint(0, 46)), navy); // the shadow starts 2 in

    // Cell 1: current and selected: the focus frame instead of a bevel.
    const QRect inner1 = grid.CellRect(1).adjusted(5, 5, -5, -5);
    const QColor frame = pixel(shot, inner1.topLeft() + QPoint(10, -1));
    // Either black or yellow is accepted for the focus frame just outside the inner area of the
    // current cell.
    EXPECT_TRUE(frame == QColor(Qt::black) || frame == QColor(Qt::yellow))
        << frame.name().toStdString();
    EXPECT_EQ(pixel(shot, inner1.topLeft() + QPoint(10, 0)), navy);

    // Cell 2: neither: the grid's colour, no bevel, and a blue thumbnail.
    const QRect inner2 = grid.CellRect(2).adjusted(5, 5, -5, -5);
    EXPECT_EQ(pixel(shot, inner2.topLeft() + QPoint(4, 0)), base);
    EXPECT_EQ(pixel(shot, inner2.topLeft() + QPoint(1, 1)), base);
    EXPECT_GT(pixel(shot, inner2.topLeft() + QPoint(2 + 45, 2 + 15 + 22)).blue(), 240);
    EXPECT_EQ(pixel(shot, grid.CellRect(2).topLeft() + QPoint(1, 1)), base);
    // One decode for each of the three files.
    EXPECT_EQ(grid.ThumbnailsMade(), 3);

    // Painting again decodes nothing.
    settledGrab(grid);
    EXPECT_EQ(grid.ThumbnailsMade(), 3);

    // Without a memory cache each paint decodes again, and ends.
    TQThumbGrid uncached(nullptr, 0);
    uncached.setThumbDisplayType(gallery::tdtLargeIcon);
    uncached.resize(grid.size());
    uncached.show();
    uncached.LoadFromFileSource(dir.folder(), {"red.jpg", "green.jpg", "blue.jpg"}, true, true);
    settledGrab(uncached);
    const int once = uncached.ThumbnailsMade();
    EXPECT_GE(once, 3);
    settledGrab(uncached);
    EXPECT_GT(uncached.ThumbnailsMade(), once);
}

// Waits until the pool has nothing more to make, and grabs.
QImage idleGrab(TQThumbGrid& grid) {
    grid.viewport()->grab();
    // ThumbnailsPending covers queued requests and ThumbnailsDecoding covers work a worker has
    // already taken, so the loop ends only when both are done.
    while (grid.ThumbnailsPending() || grid.ThumbnailsDecoding())
        QApplication::processEvents();
    return grid.viewport()->grab().toImage();
}

TEST(QThumbGridPaint, OnlyVisibleCellsAndTheNextScreenAreMade) {
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        files.push_back(std::string("p").append(std::to_string(i)) + ".jpg");
        writeSolidJpeg(dir / files.back(), 64, 48, 0x808080);
    }
    TQThumbGrid grid;
    grid.setThumbDisplayType(gallery::tdtLargeIcon);
    // 20 + 4 × 106 = 444 gives four columns; 2 × 109 + 4 = 222 shows two rows of 109 pixels plus 4
    // pixels of a third.
    grid.resize(20 + 4 * 106, 2 * 109 + 4);
    grid.show();
    grid.LoadFromFileSource(dir.folder(), files, true, true);
    QApplication::processEvents();
    EXPECT_TRUE(grid.verticalScrollBar()->isVisible());
    // The vertical scroll bar takes its width out of the grid, leaving a narrower viewport beside
    // it.
    EXPECT_LE(grid.viewport()->width() + grid.verticalScrollBar()->width(), grid.width());
    ASSERT_EQ(grid.ColCount(), 4);
    // Three rows show (the third in part), then the next three are made ahead.
    const int screen = 3 * grid.ColCount();
    grid.viewport()->grab();
    EXPECT_TRUE(grid.ThumbnailsPending());
    idleGrab(grid);
    // Twelve cells are on screen (three rows of four), and the next twelve are made ahead, so 24
    // in all.
    EXPECT_EQ(grid.ThumbnailsMade(), 2 * screen);
    // Scrolling one screen down shows the cells made ahead without decoding them again.
    grid.verticalScrollBar()->setValue(3 * 109);
    int before = grid.ThumbnailsMade();
    grid.viewport()->grab();
    EXPECT_FALSE(grid.ThumbnailsPending());
    idleGrab(grid);
    EXPECT_LE(grid.ThumbnailsMade() - before, screen);
    // Cells scrolled past before their turn are not decoded.
    grid.SetCurrentItem(30);
    grid.viewport()->grab();
    grid.SetCurrentItem(39);
    before = grid.ThumbnailsMade();
    idleGrab(grid);
    EXPECT_LE(grid.ThumbnailsMade() - before, screen);

    // Every display type paints; the file-name layout makes no thumbnails.
    for (auto type : {gallery::tdtIconInfo, gallery::tdtFilename}) {
        TQThumbGrid other;
        other.setThumbDisplayType(type);
        other.resize(600, 300);
        other.show();
        other.LoadFromFileSource(dir.folder(), files, true, true);
        EXPECT_FALSE(idleGrab(other).isNull());
        // Only the icon-info layout makes thumbnails; the file-name layout makes none.
        EXPECT_EQ(other.ThumbnailsMade() > 0, type == gallery::tdtIconInfo);
    }
}

// A picture that differs in every cell: a gradient by seed, saved as JPEG (progressive when
// asked) or, by extension, through the library's writers.
void writePicture(const std::string& file, int w, int h, int seed, bool progressive = false) {
    imaging::TPixelGraphic image;
    image.SetSize(w, h, imaging::bc24);
    // Each pixel's low byte is a horizontal gradient shifted by seed × 37, the next byte a
    // vertical gradient, and the third byte seed × 91; for seed 1 at x 0 the low byte is 37 and
    // the third byte 91.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.SetPixelColor(x, y,
                                static_cast<imaging::ColorRef>(((x * 255 / w + seed * 37) & 255) |
                                                               (((y * 255 / h) & 255) << 8) |
                                                               (((seed * 91) & 255) << 16)));
    // JPEG names go through savetojpeg at quality 90, progressive when asked; any other extension
    // is left to the library's SaveToFile.
    if (gallery::isjpegfile(file))
        ASSERT_TRUE(gallery::savetojpeg(image, file, progressive, 90));
    else
        image.SaveToFile(file);
}

// The thumbnails of a folder in a 1280 × 800 grid.
struct PoolGrid {
    TQThumbGrid grid;
    // Large icons in 1280 × 800, shown at once; each test loads its own folder.
    PoolGrid() {
        grid.setThumbDisplayType(gallery::tdtLargeIcon);
        grid.resize(1280, 800);
        grid.show();
    }
};

// Every cell on screen shows, pixel for pixel, what the synchronous path makes for its file.
void expectSynchronousThumbnails(TQThumbGrid& grid, const QImage& shot) {
    // The request uses the grid's own box size and formats, so the provider builds the same
    // thumbnail the pool should have built for each file.
    gallery::TThumbProvider provider(0);
    gallery::TThumbRequest request;
    request.boxWidth = grid.ThumbnailWidth();
    request.boxHeight = grid.ThumbnailHeight();
    request.supportedFormats = grid.SupportedFormats();
    int compared = 0;
    for (int item = 0; item < grid.ItemCount(); ++item) {
        const QRect inner = grid.CellRect(item).adjusted(grid.CellPadding(), grid.CellPadding(),
                                                         -grid.CellPadding(), -grid.CellPadding());
        // Only cells whose inner area lies wholly inside the viewport are compared, so cells cut
        // off at the bottom edge are skipped.
        if (!grid.viewport()->rect().contains(inner))
            continue;
        const QImage expected = provider.thumbnail(grid.Files()[item], request);
        // Files the provider gives no image for have nothing to compare and are skipped.
        if (expected.isNull())
            continue;
        const gallery::TThumbPlacement place =
            gallery::placeThumb(inner.left(), inner.top(), expected.width(), expected.height(),
                                request.boxWidth, request.boxHeight);
        ASSERT_EQ(QSize(place.width, place.height), expected.size()) << grid.Files()[item];
        // placeThumb gives where the grid draws a thumbnail of that size in the box; the screen
        // pixels there must match the provider's image exactly.
        EXPECT_EQ(shot.copy(place.x, place.y, place.width, place.height), expected)
            << grid.Files()[item];
        ++compared;
    }
    // At least one cell must have been compared, or the test would pass on a blank screen.
    EXPECT_GT(compared, 0);
}

TEST(QThumbGridPool, SameThumbnailsAsTheSynchronousPath) {
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 30; ++i) {
        files.push_back("p" + std::to_string(i) + ".jpg");
        // Sizes vary with the index, and every third file (i % 3 == 2) is progressive: i = 2 gives
        // a 176 × 126 progressive JPEG.
        writePicture(dir / files.back(), 160 + 8 * i, 120 + 3 * (i % 5), i, i % 3 == 2);
    }
    writePicture(dir / "b.bmp", 120, 200, 7);
    writePicture(dir / "whole.jpg", 400, 300, 9, true);
    // Cut off: shown as far as it was decoded.
    std::ifstream in(dir / "whole.jpg", std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the first two thirds of the bytes, e.g. 30000 of them become 20000.
    data.resize(data.size() * 2 / 3);
    testing_support::writeText(dir / "cut.jpg", data);
    testing_support::writeText(dir / "text.jpg", "not a picture");
    // The bitmap, the cut JPEG and the text file go in at positions 3 to 5, so they are among the
    // first cells on screen.
    files.insert(files.begin() + 3, {"b.bmp", "cut.jpg", "text.jpg"});

    PoolGrid shown;
    shown.grid.LoadFromFileSource(dir.folder(), files, true, false);
    const QImage shot = idleGrab(shown.grid);
    expectSynchronousThumbnails(shown.grid, shot);
    // Each file decoded once, whatever the number of workers.
    EXPECT_EQ(shown.grid.ThumbnailsMade(), static_cast<int>(files.size()));
}

TEST(QThumbGridPool, FolderChangeMidDecodeShowsTheNewFolderOnly) {
    TempDir dir;
    fs::create_directories(dir / "old");
    fs::create_directories(dir / "new");
    // Progressive, so that each takes a while to decode.
    writePicture(dir / "old/first.jpg", 2000, 1500, 1, true);
    std::vector<std::string> oldFiles;
    for (int i = 0; i < 100; ++i) {
        oldFiles.push_back("o" + std::to_string(i) + ".jpg");
        fs::copy_file(dir / "old/first.jpg", dir / ("old/" + oldFiles.back()));
    }
    std::vector<std::string> newFiles;
    for (int i = 0; i < 10; ++i) {
        newFiles.push_back("n" + std::to_string(i) + ".jpg");
        writePicture(dir / ("new/" + newFiles.back()), 160, 120, 50 + i);
    }
    PoolGrid shown;
    QApplication::processEvents();
    shown.grid.LoadFromFileSource(dir / "old", oldFiles, true, false);
    // The grab queues the old folder's thumbnails; the loop waits until a worker has actually
    // started one before switching.
    shown.grid.viewport()->grab();
    while (!shown.grid.ThumbnailsDecoding())
        QApplication::processEvents();
    shown.grid.LoadFromFileSource(dir / "new", newFiles, true, false);
    // Counted once the old queue is gone: a worker that finishes before then takes the next
    // old file, which then runs on too.
    const int madeBefore = shown.grid.ThumbnailsMade();
    const QImage shot = idleGrab(shown.grid);
    expectSynchronousThumbnails(shown.grid, shot);
    // Past the new folder's ten cells the grid is empty.
    const QColor base = shown.grid.palette().color(QPalette::Base);
    const QRect last = shown.grid.CellRect(9);
    // Every seventh pixel below the row of cell 9, the last new item, must be the base colour, so
    // no old thumbnail appears there.
    for (int y = last.bottom() + 1; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7)
            ASSERT_EQ(shot.pixelColor(x, y), base) << x << "," << y;
    // Of the old folder's work only what was running went on: at most one file a worker.
    const int workers = static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
    EXPECT_LE(shown.grid.ThumbnailsMade() - madeBefore, workers + 10);
}

TEST(QThumbGridPool, DialogDestroyedMidDecode) {
    TempDir dir;
    writePicture(dir / "first.jpg", 256, 192, 3, true);
    std::vector<std::string> files;
    for (int i = 0; i < 60; ++i) {
        files.push_back("p" + std::to_string(i) + ".jpg");
        fs::copy_file(dir / "first.jpg", dir / files.back());
    }
    fs::create_directories(dir / "cache");
    // Destroyed before any thumbnail is made, after one, after two: each time while the
    // pool still decodes the rest.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto dialog = std::make_unique<QDialog>();
        // The dialog is the grid's Qt parent, so resetting the dialog also deletes the grid.
        auto* grid = new TQThumbGrid(dialog.get());
        grid->setThumbDisplayType(gallery::tdtLargeIcon);
        grid->setDiskCacheDirectory(dir / "cache");
        grid->resize(1280, 800);
        dialog->resize(1280, 800);
        dialog->show();
        grid->LoadFromFileSource(dir.folder(), files, true, false);
        grid->viewport()->grab();
        // Round 0 destroys before any thumbnail is made, rounds 1 and 2 after one and two, and
        // each waits until a decode is still running.
        ASSERT_TRUE(qttest::waitFor(
            [&] { return grid->ThumbnailsMade() >= round && grid->ThumbnailsDecoding(); }));
        EXPECT_LT(grid->ThumbnailsMade(), static_cast<int>(files.size()));
        // The grid dies while the pool is still working; the processEvents call below then
        // delivers whatever was posted for it.
        dialog.reset();
        // What was posted for the grid goes with it.
        QApplication::processEvents();
    }
}

} // namespace
