// The GIF graphic: loading and saving with progress and warnings, Assign and Add, the bitmap
// cache, size and palette changes, the clipboard, drawing and its painters, and the graphic as
// the image library's picture registry opens it.

#include "gif/gifgraphic.h"
#include "imaging/canvas.h"
#include "imaging/graphic.h"
#include "imaging/messages.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using gif::ProgressStage;
using gif::TGIFGraphic;
using gif::TGIFRect;
using gif::TGIFSubImage;
using imaging::rgb;
using imaging::TPixelGraphic;

// An 8-bit bitmap whose pixel (x, y) has index (x + y) mod colours, colour i = (i, 2i, 3i).
std::unique_ptr<TPixelGraphic> bitmap8(int width, int height, int colors) {
    // The % 256 keeps each channel in a byte; with 4 colours the palette is (0,0,0), (1,2,3),
    // (2,4,6), (3,6,9), the values later assertions expect.
    auto owned = std::make_unique<TPixelGraphic>();
    TPixelGraphic& bitmap = *owned;
    bitmap.SetSize(width, height, imaging::bc8);
    bitmap.SetPaletteCount(colors);
    for (int i = 0; i < colors; ++i)
        bitmap.SetPaletteColor(i, rgb(i, 2 * i % 256, 3 * i % 256));
    // Indices run diagonally, so in a 3 x 2 bitmap of 4 colours pixel (2, 1) has index 3.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixelIndex(x, y, static_cast<std::uint32_t>((x + y) % colors));
    return owned;
}

// Each Add converts the same bitmap into a new frame, so frames > 1 yields an animation of
// identical frames whose saved bytes serve as fixture files.
std::vector<std::uint8_t> gifOf(const TPixelGraphic& bitmap, int frames = 1) {
    TGIFGraphic image;
    for (int i = 0; i < frames; ++i)
        image.Add(bitmap);
    gif::GIFStream out;
    image.SaveToStream(out);
    return out.bytes();
}

// Flattens progress and warning callbacks into strings in arrival order so a test can compare a
// whole sequence; the stage is printed as its integer, which these tests show as 0 at the start, 1
// per step and 2 at the end.
struct Recorder {
    std::vector<std::string> events;
    void attach(TGIFGraphic& image) {
        image.OnProgress = [this](ProgressStage stage, int percent, const char* message) {
            events.push_back("progress " + std::to_string(static_cast<int>(stage)) + " " +
                             std::to_string(percent) + " " + message);
        };
        image.OnWarning = [this, &image](gif::TGIFPersistent* sender, int severity,
                                         const std::string& message) {
            // Warnings sent by the graphic itself are labelled image, those from any frame or
            // other item are labelled item.
            const std::string who = sender == &image ? "image" : "item";
            events.push_back("warning " + who + " " + std::to_string(severity) + " " + message);
        };
    }
};

TEST(GIFGraphic, LoadingReportsProgressAndWarningsInOrder) {
    auto bytes = gifOf(*bitmap8(4, 3, 4), 2);
    ASSERT_EQ(bytes.back(), ';');
    bytes.back() = 'x'; // neither a block nor the trailer
    TGIFGraphic image;
    Recorder r;
    r.attach(image);
    gif::GIFStream in(bytes);
    image.LoadFromStream(in);
    EXPECT_EQ(image.Images().Count(), 2);
    // Loading carries on past the bad byte, keeping both frames and turning the damage into two
    // warnings before the final progress event.
    ASSERT_EQ(r.events.size(), 6u);
    EXPECT_EQ(r.events[0], "progress 0 0 Loading...");
    // After each frame: where in the 74 bytes it ended (43 and 73), as a percentage.
    ASSERT_EQ(bytes.size(), 74u);
    // Integer percentages: 43 * 100 / 74 = 58 and 73 * 100 / 74 = 98, fractions dropped.
    EXPECT_EQ(r.events[1], "progress 1 58 Loading...");
    EXPECT_EQ(r.events[2], "progress 1 98 Loading...");
    // Both warnings come from an item, not the graphic: first the unknown block byte, then the
    // missing trailer.
    EXPECT_EQ(r.events[3], "warning item 1 Unknown GIF block type");
    EXPECT_EQ(r.events[4], "warning item 1 Invalid Image trailer");
    EXPECT_EQ(r.events[5], "progress 2 100 Loading...");
}

TEST(GIFGraphic, FailedLoadEndsItsProgressWithZero) {
    // The signature is spoiled ('GIX'), so the load throws at once.
    const std::vector<std::uint8_t> bytes{'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    TGIFGraphic image;
    Recorder r;
    r.attach(image);
    gif::GIFStream in(bytes);
    EXPECT_THROW(image.LoadFromStream(in), gif::GIFException);
    // Even on failure progress closes with stage 2, here at 0 percent, and the graphic is left
    // empty.
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"progress 0 0 Loading...", "progress 2 0 Loading..."}));
    EXPECT_TRUE(image.GetEmpty());
}

TEST(GIFGraphic, SavingReportsProgressPerFrame) {
    TGIFGraphic image;
    image.Add(*bitmap8(2, 2, 2));
    image.Add(*bitmap8(2, 2, 2));
    Recorder r;
    r.attach(image);
    gif::GIFStream out;
    image.SaveToStream(out);
    // Saving two frames reports 50 after the first and 100 after the second, between the start and
    // end events.
    EXPECT_EQ(r.events,
              (std::vector<std::string>{"progress 0 0 Saving...", "progress 1 50 Saving...",
                                        "progress 1 100 Saving...", "progress 2 100 Saving..."}));
}

TEST(GIFGraphic, AddGrowsTheScreenWithThreeWarnings) {
    TGIFGraphic image;
    Recorder r;
    r.attach(image);
    int changes = 0;
    // Counts change notifications; a single Add yields exactly one.
    image.OnChange = [&](void*) { ++changes; };
    EXPECT_EQ(image.Add(*bitmap8(20, 10, 2)), 0);
    EXPECT_EQ(image.GetWidth(), 20);
    EXPECT_EQ(image.GetHeight(), 10);
    // A 20 x 10 frame added to a 0 x 0 screen grows the screen and warns three times: twice from
    // the graphic for width and height, once from the new frame for exceeding the screen.
    EXPECT_EQ(r.events, (std::vector<std::string>{
                            "progress 0 0 Converting...", "progress 1 0 Converting...",
                            "progress 2 100 Converting...",
                            "warning image 1 Image width too small for contained frames",
                            "warning image 1 Image height too small for contained frames",
                            "warning item 1 Image exceeds Logical Screen size"}));
    EXPECT_EQ(changes, 1);
    // A frame that fits warns no more.
    r.events.clear();
    // 5 x 10 fits the grown screen, so only the three progress events remain.
    image.Add(*bitmap8(5, 10, 2));
    EXPECT_EQ(r.events.size(), 3u);
}

TEST(GIFGraphic, AddRefusesAFrameOfAnotherImage) {
    TGIFGraphic image, other;
    // A frame created for another graphic and a null frame are both refused with an exception,
    // leaving the graphic empty.
    EXPECT_THROW(image.Add(std::make_unique<TGIFSubImage>(&other)), gif::GIFException);
    EXPECT_THROW(image.Add(std::unique_ptr<TGIFSubImage>()), gif::GIFException);
    EXPECT_TRUE(image.GetEmpty());
}

TEST(GIFGraphic, SizeCannotShrinkBelowAFrame) {
    TGIFGraphic image;
    image.Add(*bitmap8(20, 10, 2));
    // The screen cannot shrink below the 20 x 10 frame; refused sizes leave it unchanged, while
    // growing is allowed.
    EXPECT_THROW(image.SetWidth(19), gif::GIFException);
    EXPECT_THROW(image.SetHeight(9), gif::GIFException);
    EXPECT_EQ(image.GetWidth(), 20);
    EXPECT_EQ(image.GetHeight(), 10);
    image.SetWidth(30);
    EXPECT_EQ(image.GetWidth(), 30);
}

TEST(GIFGraphic, BitmapOfAFullFrameIsItsRenderedBitmap) {
    TGIFGraphic image;
    image.Add(*bitmap8(3, 2, 4));
    TPixelGraphic* bitmap = image.GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    // A frame covering the whole screen renders as its 8-bit indexed bitmap, with index (2 + 1)
    // mod 4 = 3 at (2, 1).
    EXPECT_EQ(bitmap->GetBitCount(), imaging::bc8);
    EXPECT_EQ(bitmap->GetPixelIndex(2, 1), 3u);
    EXPECT_EQ(image.GetBitmap(), bitmap); // cached
    image.SetWidth(5);                    // a size change drops the cache
    // After the size change the next call renders anew at the new screen width.
    TPixelGraphic* wider = image.GetBitmap();
    ASSERT_NE(wider, nullptr);
    EXPECT_EQ(wider->GetWidth(), 5);
}

TEST(GIFGraphic, BitmapOfASmallerFrameShowsItAtItsPlace) {
    TGIFGraphic image;
    image.SetWidth(4);
    image.SetHeight(3);
    // A 2 x 1 frame at (1, 1) with its own two-entry local map, red then blue; its second pixel is
    // set to the blue entry.
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetLeft(1);
    frame->SetTop(1);
    frame->SetWidth(2);
    frame->SetHeight(1);
    frame->AllocPixels();
    frame->Pixels()[1] = 1;
    frame->ColorMap().Add(gif::toColorRef({200, 0, 0}));
    frame->ColorMap().Add(gif::toColorRef({0, 0, 200}));
    image.Add(std::move(frame));
    const TPixelGraphic* bitmap = image.GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 4);
    EXPECT_EQ(bitmap->GetHeight(), 3);
    // The bitmap spans the 4 x 3 screen: frame pixel 0 lands at (1, 1), pixel 1 at (2, 1), and
    // uncovered pixels are black.
    EXPECT_EQ(bitmap->GetPixelColor(1, 1), rgb(200, 0, 0));
    EXPECT_EQ(bitmap->GetPixelColor(2, 1), rgb(0, 0, 200));
    EXPECT_EQ(bitmap->GetPixelColor(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(bitmap->GetPixelColor(3, 2), rgb(0, 0, 0));
}

TEST(GIFGraphic, ZeroScreenTakesTheFirstFramesExtent) {
    // As a file may say: a 0 x 0 logical screen with a 3 x 2 frame at (1, 0).
    TGIFGraphic image;
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->SetLeft(1);
    frame->SetWidth(3);
    frame->SetHeight(2);
    frame->AllocPixels();
    frame->ColorMap().Add(gif::toColorRef({9, 9, 9}));
    // Adding through Images() skips the screen growth that Add performs, so the screen stays 0 x
    // 0.
    image.Images().Add(std::move(frame));
    ASSERT_EQ(image.GetWidth(), 0);
    const TPixelGraphic* bitmap = image.GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    // Width is left plus width, 1 + 3 = 4, and height is top plus height, 0 + 2 = 2; the column
    // left of the frame stays black.
    EXPECT_EQ(bitmap->GetWidth(), 4);
    EXPECT_EQ(bitmap->GetHeight(), 2);
    EXPECT_EQ(bitmap->GetPixelColor(1, 0), rgb(9, 9, 9));
    EXPECT_EQ(bitmap->GetPixelColor(0, 0), rgb(0, 0, 0));
}

TEST(GIFGraphic, HugeScreenAroundATinyFrameIsRefused) {
    TGIFGraphic image;
    image.Add(*bitmap8(1, 1, 2));
    image.SetWidth(65535);
    image.SetHeight(65535);
    // 65535 * 65535 is about 4.29 billion pixels, far above 1 << 20 = 1048576, so GetBitmap throws
    // instead of allocating.
    image.BitmapPixelLimit = 1 << 20;
    EXPECT_THROW(image.GetBitmap(), gif::GIFException);
}

TEST(GIFGraphic, EmptyImageHasNoBitmap) {
    TGIFGraphic image;
    // No frames means no bitmap, and AssignTo empties a destination that already held pixels.
    EXPECT_EQ(image.GetBitmap(), nullptr);
    TPixelGraphic dest;
    dest.Assign(bitmap8(2, 2, 2).get());
    image.AssignTo(dest);
    EXPECT_TRUE(dest.GetEmpty());
}

TEST(GIFGraphic, PaletteComesFromTheGlobalMapThenTheFirstFrame) {
    TGIFGraphic image;
    image.Add(*bitmap8(2, 1, 2));
    // With no global map the palette is the first frame's colours from bitmap8.
    EXPECT_EQ(image.GetPalette(), (gif::TGIFPalette{rgb(0, 0, 0), rgb(1, 2, 3)}));
    image.Header().ColorMap().Add(gif::toColorRef({7, 8, 9}));
    // Once the global map has an entry, it replaces the frame's colours in the palette.
    EXPECT_EQ(image.GetPalette(), (gif::TGIFPalette{rgb(7, 8, 9)}));
    image.DrawOptions = gif::doDither;
    image.SetPalette({});
    // With doDither set, an empty palette is replaced by one of 216 entries.
    EXPECT_EQ(image.GetPalette().size(), 216u);
}

TEST(GIFGraphic, SettingAnotherPaletteDropsTheBitmapAndSaysSo) {
    TGIFGraphic image;
    image.Add(*bitmap8(2, 1, 2));
    ASSERT_NE(image.GetBitmap(), nullptr);
    int changes = 0;
    image.OnChange = [&](void* sender) {
        EXPECT_EQ(sender, &image);
        ++changes;
    };
    // A different palette fires OnChange once with the graphic as sender and marks the palette
    // modified; setting the same palette again fires nothing.
    image.SetPalette({rgb(1, 1, 1)});
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(image.PaletteModified());
    image.SetPalette({rgb(1, 1, 1)});
    EXPECT_EQ(changes, 1);
}

TEST(GIFGraphic, AutoDitherFollowsTheDisplay) {
    TGIFGraphic image;
    // SetGIFPalettedDisplay is process-wide, so the test ends with it false. Under the default
    // options dithering follows the display; doAutoDither alone does not dither even on a paletted
    // display, while doDither alone dithers on a non-paletted one.
    gif::SetGIFPalettedDisplay(false);
    EXPECT_FALSE(image.ShouldDither());
    gif::SetGIFPalettedDisplay(true);
    EXPECT_TRUE(image.ShouldDither());
    image.DrawOptions = gif::doAutoDither;
    EXPECT_FALSE(image.ShouldDither());
    gif::SetGIFPalettedDisplay(false);
    image.DrawOptions = gif::doDither;
    EXPECT_TRUE(image.ShouldDither());
}

TEST(GIFGraphic, AssignCopiesImageOptionsAndReportsCopying) {
    TGIFGraphic source;
    source.Add(*bitmap8(3, 3, 3));
    source.Add(*bitmap8(2, 2, 2));
    source.DrawOptions = gif::doLoop;
    source.ThreadPriority = 5;
    source.BackgroundColor = rgb(1, 2, 3);
    std::vector<int> seen;
    source.OnProgress = [&](ProgressStage stage, int percent, const char* message) {
        // Only the copying messages are kept, encoded as stage * 1000 + percent.
        if (std::string(message) == "Copying...")
            seen.push_back(static_cast<int>(stage) * 1000 + percent);
    };
    TGIFGraphic copy;
    copy.Assign(source);
    // Assign reports through the source's OnProgress: start at 0, then 50 and 100 after each of
    // the two frames, end at 100.
    EXPECT_EQ(seen, (std::vector<int>{0, 1050, 1100, 2100}));
    EXPECT_EQ(copy.Images().Count(), 2);
    EXPECT_EQ(copy.DrawOptions, gif::doLoop);
    EXPECT_EQ(copy.ThreadPriority, 5);
    EXPECT_EQ(copy.BackgroundColor, rgb(1, 2, 3));
    gif::GIFStream a, b;
    // Callbacks are cleared before both saves, which must then produce identical bytes.
    source.OnProgress = nullptr;
    copy.OnProgress = nullptr;
    source.SaveToStream(a);
    copy.SaveToStream(b);
    EXPECT_EQ(a.bytes(), b.bytes());
}

// --- clipboard

struct FakeClipboard : gif::TGIFClipboard {
    // Holds whatever was last written; writes counts calls to either setter.
    QImage held;
    std::optional<std::vector<std::uint8_t>> gif;
    int writes = 0;
    QImage image() const override { return held; }
    void setImage(const QImage& image) override {
        held = image;
        ++writes;
    }
    std::optional<std::vector<std::uint8_t>> gifData() const override { return gif; }
    void setImageAndGIF(const QImage& image, const std::vector<std::uint8_t>& bytes) override {
        held = image;
        gif = bytes;
        ++writes;
    }
};

TEST(Clipboard, EmptyImagePutsNothingThere) {
    TGIFGraphic image;
    FakeClipboard clipboard;
    // An empty graphic leaves the clipboard untouched.
    image.SaveToClipboardFormat(clipboard);
    EXPECT_EQ(clipboard.writes, 0);
}

TEST(Clipboard, GIFDataGoesBesideTheBitmapAndComesBackWhole) {
    TGIFGraphic image;
    image.Add(*bitmap8(4, 2, 3));
    FakeClipboard clipboard;
    image.SaveToClipboardFormat(clipboard);
    // GIF bytes are stored beside a 4 x 2 image and equal those of a plain SaveToStream.
    ASSERT_TRUE(clipboard.gif.has_value());
    EXPECT_EQ(clipboard.held.size(), QSize(4, 2));
    gif::GIFStream saved;
    image.SaveToStream(saved);
    EXPECT_EQ(*clipboard.gif, saved.bytes());

    TGIFGraphic pasted;
    // Pasting back yields a graphic that saves to the very same bytes.
    pasted.LoadFromClipboardFormat(clipboard);
    gif::GIFStream again;
    pasted.SaveToStream(again);
    EXPECT_EQ(again.bytes(), saved.bytes());
}

TEST(Clipboard, PlainImageIsConvertedAndNoImageRaises) {
    FakeClipboard clipboard;
    // Without GIF bytes the image is converted: all three pixels use table index 1, so (2, 0)
    // comes out as (40, 50, 60).
    QImage picture(3, 1, QImage::Format_Indexed8);
    picture.setColorTable({qRgb(10, 20, 30), qRgb(40, 50, 60)});
    picture.fill(1);
    clipboard.held = picture;
    TGIFGraphic image;
    image.LoadFromClipboardFormat(clipboard);
    ASSERT_EQ(image.Images().Count(), 1);
    EXPECT_EQ(image.GetBitmap()->GetPixelColor(2, 0), rgb(40, 50, 60));
    clipboard.held = QImage();
    // A null QImage with no GIF bytes throws EPixelGraphic.
    EXPECT_THROW(image.LoadFromClipboardFormat(clipboard), imaging::EPixelGraphic);
}

TEST(Clipboard, SystemClipboardCarriesTheGIFBytes) {
    // The system clipboard needs a QGuiApplication; argc and argv are locals that stay valid for
    // the application object's whole life, as Qt requires.
    int argc = 1;
    char name[] = "gifgraphic_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    TGIFGraphic image;
    image.Add(*bitmap8(3, 3, 5));
    gif::TGIFSystemClipboard clipboard;
    image.SaveToClipboardFormat(clipboard);
    ASSERT_TRUE(clipboard.gifData().has_value());
    EXPECT_EQ(clipboard.image().size(), QSize(3, 3));
    TGIFGraphic pasted;
    pasted.LoadFromClipboardFormat(clipboard);
    gif::GIFStream a, b;
    image.SaveToStream(a);
    pasted.SaveToStream(b);
    EXPECT_EQ(a.bytes(), b.bytes());
}

// --- drawing and painters

TEST(Draw, SingleFrameIsDrawnDirectlyWithoutAPainter) {
    TGIFGraphic image;
    image.Add(*bitmap8(2, 2, 2));
    int made = 0;
    image.PainterFactory = [&](TGIFGraphic&, imaging::TPGCanvas&, std::uint16_t,
                               const TGIFRect&) -> std::unique_ptr<gif::TGIFPainterBase> {
        ++made;
        return nullptr;
    };
    TPixelGraphic target;
    target.SetSize(4, 4, imaging::bc24);
    image.Draw(target.GetCanvas(), {0, 0, 4, 4});
    // A single frame is drawn in place, so the factory is never called.
    EXPECT_EQ(made, 0);
    // The 2 x 2 image is stretched over 4 x 4: (3, 1) maps to source (1, 0) with index 1, and (1,
    // 1) to source (0, 0) with index 0.
    EXPECT_EQ(target.GetPixelColor(3, 1), rgb(1, 2, 3));
    EXPECT_EQ(target.GetPixelColor(1, 1), rgb(0, 0, 0));
}

struct FakePainter : gif::TGIFPainterBase {
    bool threaded;
    const void* canvas;
    TGIFRect rect;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::shared_ptr<std::vector<std::string>> log;
    FakePainter(bool threaded, const void* canvas, TGIFRect rect,
                std::shared_ptr<std::vector<std::string>> log)
        : threaded(threaded), canvas(canvas), rect(rect), log(std::move(log)) {
        if (threaded)
            thread = std::thread([this] {
                while (!stop)
                    std::this_thread::yield();
            });
    }
    // Stops and joins its own thread first, so the thread has finished before freed is logged.
    ~FakePainter() override {
        stop = true;
        if (thread.joinable())
            thread.join();
        log->push_back("freed");
    }
    bool Threaded() const override { return threaded; }
    void Terminate() override {
        stop = true;
        log->push_back("terminate");
    }
    void Join() override {
        if (thread.joinable())
            thread.join();
        log->push_back("join");
    }
    // Canvas and Rect report what the painter was made for; the test below shows a repeat draw
    // with both unchanged reusing it.
    const void* Canvas() const override { return canvas; }
    TGIFRect Rect() const override { return rect; }
};

TEST(Draw, AnimatedImageStartsOnePainterPerCanvasAndRectangleAndJoinsItWhenStopped) {
    TGIFGraphic image;
    image.Add(*bitmap8(2, 2, 2));
    image.Add(*bitmap8(2, 2, 2));
    // Two frames plus doDirectDraw make Draw go through the painter factory.
    image.DrawOptions = static_cast<std::uint16_t>(image.DrawOptions | gif::doDirectDraw);
    auto log = std::make_shared<std::vector<std::string>>();
    std::vector<std::uint16_t> options;
    image.PainterFactory = [&](TGIFGraphic&, imaging::TPGCanvas& canvas, std::uint16_t o,
                               const TGIFRect& rect) -> std::unique_ptr<gif::TGIFPainterBase> {
        options.push_back(o);
        // doThreaded in the options handed to the factory decides whether the fake runs a thread.
        return std::make_unique<FakePainter>((o & gif::doThreaded) != 0, &canvas, rect, log);
    };
    TPixelGraphic target;
    target.SetSize(4, 4, imaging::bc24);
    image.Draw(target.GetCanvas(), {0, 0, 4, 4});
    image.Draw(target.GetCanvas(), {0, 0, 4, 4});
    // Repeating the same canvas and rectangle reuses the running painter; the options passed
    // included doThreaded, as OwnPainter's Threaded shows.
    EXPECT_EQ(options.size(), 1u);
    EXPECT_EQ(image.PainterCount(), 1);
    ASSERT_NE(image.OwnPainter(), nullptr);
    EXPECT_TRUE(image.OwnPainter()->Threaded());

    // Another rectangle replaces the painter.
    image.Draw(target.GetCanvas(), {0, 0, 2, 2});
    EXPECT_EQ(options.size(), 2u);
    EXPECT_EQ(image.PainterCount(), 1);
    // The replaced painter is terminated, joined and freed in that order.
    EXPECT_EQ(*log, (std::vector<std::string>{"terminate", "join", "freed"}));

    log->clear();
    image.Clear(); // stops and joins every painter before the frames go
    EXPECT_EQ(image.PainterCount(), 0);
    EXPECT_EQ(image.OwnPainter(), nullptr);
    EXPECT_EQ(*log, (std::vector<std::string>{"terminate", "join", "freed"}));
}

TEST(Draw, NoPainterForAnEmptyRectangle) {
    TGIFGraphic image;
    image.Add(*bitmap8(2, 2, 2));
    image.Add(*bitmap8(2, 2, 2));
    int made = 0;
    image.PainterFactory = [&](TGIFGraphic&, imaging::TPGCanvas&, std::uint16_t,
                               const TGIFRect&) -> std::unique_ptr<gif::TGIFPainterBase> {
        ++made;
        return nullptr;
    };
    TPixelGraphic target;
    target.SetSize(4, 4, imaging::bc24);
    // TGIFRect holds left, top, right, bottom, so {2, 0, 2, 4} has zero width and no painter is
    // made.
    EXPECT_EQ(image.StartPainter(target.GetCanvas(), gif::GIFDefaultDrawOptions, {2, 0, 2, 4}),
              nullptr);
    EXPECT_EQ(made, 0);
}

// --- the image library's graphic interface

TEST(GraphicInterface, GIFFilesOpenThroughThePictureRegistryReadyToPlay) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes the bytes to a file in the temporary directory and returns its path.
    const auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<qint64>(bytes.size()));
        return dir.filePath(name).toStdString();
    };
    // The upper-case .GIF extension is still recognised.
    const std::string animation = write("spin.GIF", gifOf(*bitmap8(4, 3, 4), 2));
    std::unique_ptr<imaging::TGraphic> graphic = imaging::LoadGraphic(animation);
    auto* image = dynamic_cast<TGIFGraphic*>(graphic.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(graphic->GetFrameCount(), 2);
    EXPECT_EQ(graphic->GetWidth(), 4);
    EXPECT_EQ(graphic->GetHeight(), 3);
    // Loading through the registry leaves a painter factory set and the graphic not aborted.
    EXPECT_TRUE(image->PainterFactory) << "drawn, it plays";
    EXPECT_FALSE(image->Aborted);

    // A callback answering true makes the load throw; a file cut off after the signature throws as
    // well.
    EXPECT_THROW(imaging::LoadGraphic(animation, [] { return true; }), gif::GIFException);
    const std::string damaged = write("damaged.gif", {'G', 'I', 'F', '8', '9', 'a', 1});
    EXPECT_THROW(imaging::LoadGraphic(damaged), gif::GIFException);
    // The same GIF bytes under a .bmp name do not load as a GIF graphic, so the choice goes by
    // file name, not content.
    EXPECT_EQ(imaging::LoadGraphic(write("spin.bmp", gifOf(*bitmap8(4, 3, 4), 2))), nullptr)
        << "another extension is not the GIF graphic's";
}

TEST(GraphicInterface, DrawsAndGivesFramesAsTheGIFGraphicDoes) {
    TGIFGraphic image;
    image.Add(*bitmap8(2, 2, 2));
    image.Add(*bitmap8(2, 2, 3));
    imaging::TGraphic& graphic = image;

    TPixelGraphic direct, throughInterface;
    for (TPixelGraphic* target : {&direct, &throughInterface})
        target->SetSize(4, 4, imaging::bc24);
    image.Draw(direct.GetCanvas(), {1, 1, 3, 3});
    // QRect (1, 1, 2, 2) is x, y, width, height and covers the same area as TGIFRect {1, 1, 3, 3};
    // every pixel must match.
    graphic.Draw(throughInterface.GetCanvas(), QRect(1, 1, 2, 2));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(throughInterface.GetPixelColor(x, y), direct.GetPixelColor(x, y))
                << x << "," << y;
    // The 2 x 2 image is drawn 1:1 from (1, 1), so (2, 1) is source (1, 0), index 1.
    EXPECT_EQ(direct.GetPixelColor(2, 1), rgb(1, 2, 3));

    TPixelGraphic second;
    // Frame 1 is the 3-colour bitmap, so (1, 1) has index 2, colour (2, 4, 6).
    graphic.AssignFrameTo(1, second);
    EXPECT_EQ(second.GetWidth(), 2);
    EXPECT_EQ(second.GetPixelColor(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(second.GetPixelColor(1, 1), rgb(2, 4, 6));

    int changes = 0;
    // An OnChange set through the base interface still reports the GIF graphic as sender.
    graphic.OnChange = [&](void* sender) {
        EXPECT_EQ(sender, &image);
        ++changes;
    };
    image.SetWidth(3);
    EXPECT_EQ(changes, 1);
}

} // namespace
