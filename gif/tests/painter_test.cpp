// The animation painter: delays, loops, events and disposal, with a clock and a dispatcher of
// the test's own; disposal results against the frames Pillow composes for the same files.

#include "gif/painter.h"

#include "imaging/canvas.h"
#include "imaging/pixelgraphic.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gif::TGIFGraphic;
using gif::TGIFPainter;
using gif::TGIFRect;
using imaging::TPixelGraphic;

// Time passes only when the painter waits; every wait is recorded.
class FakeClock : public gif::TGIFPainterClock {
public:
    // Time moves only in WaitForStop and Sleep, and only by the amount requested.
    std::int64_t now = 1000;
    std::vector<std::string> waits;
    std::int64_t Now() override { return now; }
    // Records the wait, advances the clock by the full amount, then polls stop without blocking.
    // No test waits in real time, and a stop is reported only if it was already set.
    bool WaitForStop(gif::TGIFStopEvent& stop, std::int64_t ms) override {
        waits.push_back("wait " + std::to_string(ms));
        now += ms;
        return stop.Wait(0);
    }
    void Sleep(std::int64_t ms) override {
        waits.push_back("sleep " + std::to_string(ms));
        now += ms;
    }
    // Records a yield without moving time.
    void YieldSlice() override { waits.push_back("yield"); }
};

// Hands synchronised calls to the Qt dispatcher, which runs them on the test's thread while
// it waits for the painter; counts them and where they ran.
class FakeDispatcher : public gif::TGIFDispatcher {
public:
    // The counters are atomic because Synchronize may be called from the painter's thread while
    // the test reads them.
    std::atomic<int> synchronized{0};
    std::atomic<int> offThread{0};
    // messages counts ProcessMessages calls. Setting quitting makes each call return false.
    int messages = 0;
    bool quitting = false;
    void Synchronize(const std::function<void()>& call) override {
        ++synchronized;
        // The thread check runs inside the call Qt's dispatcher executes, so offThread reflects
        // where the call actually ran.
        gif::QtPainterDispatcher().Synchronize([&] {
            if (std::this_thread::get_id() != gui)
                ++offThread;
            call();
        });
    }
    void RunPending() override { gif::QtPainterDispatcher().RunPending(); }
    bool ProcessMessages() override {
        ++messages;
        return !quitting;
    }

private:
    // Initialised at construction, so gui is the thread that created the dispatcher, which is the
    // test's own thread in every test here.
    std::thread::id gui = std::this_thread::get_id();
};

// Specs are filled in positionally as {delay, disposal, loops, empty, transparent}. For example,
// {1, 1, 3} means delay 1, disposal 1 and loop count 3.
struct FrameSpec {
    int delay = -1;    // no graphic control extension when negative
    int disposal = 1;
    int loops = -1;    // no looping extension when negative
    bool empty = false;
    bool transparent = false; // every pixel transparent
};

// An animation of 4 x 4 frames, each a single colour of its own.
void makeAnimation(TGIFGraphic& image, const std::vector<FrameSpec>& specs) {
    // Frame n is filled with rgb(40 * n, 200, 10). Frames 0, 1 and 2 are therefore (0,200,10),
    // (40,200,10) and (80,200,10), the colours the drawing tests check.
    for (std::size_t n = 0; n < specs.size(); ++n) {
        TPixelGraphic bitmap;
        bitmap.SetSize(4, 4, imaging::bc24);
        bitmap.GetCanvas().Brush.color = imaging::rgb(40 * static_cast<int>(n), 200, 10);
        bitmap.GetCanvas().FillRect(QRect(0, 0, 4, 4));
        const int index = image.Add(bitmap);
        gif::TGIFSubImage& frame = image.Images().Items(index);
        // The looping extension is added before the control extension.
        if (specs[n].loops >= 0) {
            auto loop = std::make_unique<gif::TGIFAppExtNSLoop>(frame);
            loop->Loops = static_cast<std::uint16_t>(specs[n].loops);
            frame.Extensions().Add(std::move(loop));
        }
        if (specs[n].delay >= 0) {
            auto control = std::make_unique<gif::TGIFGraphicControlExtension>(frame);
            control->SetDelay(static_cast<std::uint16_t>(specs[n].delay));
            control->SetDisposal(specs[n].disposal);
            if (specs[n].transparent) {
                control->SetTransparent(true);
                // Each frame is a single colour, so pixel 0's index is every pixel's index, and
                // the whole frame becomes transparent.
                control->SetTransparentColorIndex(frame.Pixels()[0]);
                frame.HasTransparency = true;
            }
            frame.Extensions().Add(std::move(control));
        }
        // The frame is cleared only after its extensions have been added.
        if (specs[n].empty)
            frame.Clear();
    }
}

// Records the events; stops the painter at the frame event number stopAt.
struct EventLog {
    std::vector<std::string> events;
    // stopAt counts down on each frame event, and the painter is terminated on the event that
    // brings it to 0. For example, 7 stops after the seventh frame event, while the default -1
    // only moves further below zero and never stops it.
    int stopAt = -1;
    void attach(TGIFGraphic& image) {
        image.OnPaintStart = [this](gif::TGIFPainterBase*) { events.push_back("start"); };
        image.OnLoopDone = [this](gif::TGIFPainterBase*) { events.push_back("loop"); };
        image.OnPaintEnd = [this](gif::TGIFPainterBase*) { events.push_back("end"); };
        image.OnFramePaint = [this](gif::TGIFPainterBase* sender) {
            // The cast relies on sender being a TGIFPainter, which holds for the painters these
            // tests construct.
            auto* painter = static_cast<TGIFPainter*>(sender);
            events.push_back("frame " + std::to_string(painter->ActiveImage()));
            if (--stopAt == 0)
                painter->Terminate();
        };
    }
};

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : ", ") + p;
    return out;
}

struct Played {
    std::string events;
    std::string waits;
};

// Returns the event log and the clock's wait log, each joined into one string for direct
// comparison.
Played play(const std::vector<FrameSpec>& specs, std::uint16_t options, int stopAt = -1) {
    TGIFGraphic image;
    makeAnimation(image, specs);
    EventLog log;
    log.stopAt = stopAt;
    log.attach(image);
    TPixelGraphic target;
    target.SetSize(4, 4, imaging::bc24);
    FakeClock clock;
    FakeDispatcher dispatcher;
    {
        // The painter lives in the inner block, so it is destroyed before the logs are read.
        TGIFPainter painter(image, target.GetCanvas(), options, {0, 0, 4, 4},
                            {&clock, &dispatcher});
        // Start plays everything when the options are unthreaded; Join covers the threaded
        // options.
        painter.Start();
        painter.Join();
    }
    return {join(log.events), join(clock.waits)};
}

// Shorthands for the option sets the tables below combine.
constexpr std::uint16_t animate = gif::doAnimate;
constexpr std::uint16_t loop = gif::doAnimate | gif::doLoop;
constexpr std::uint16_t threadedLoop = gif::doThreaded | gif::doAnimate | gif::doLoop;

TEST(Painter, DelaysWaitInTwelveMillisecondUnitsWithTheirClamps) {
    struct Case {
        const char* name;
        std::vector<FrameSpec> frames;
        std::uint16_t options;
        std::string waits;
    };
    // Each delay unit is 12 ms, and frame n's delay is waited before frame n + 1. Four frames
    // therefore give three waits: 10 * 12 = 120, 4 * 12 = 48 and 5000 * 12 = 60000.
    const std::vector<Case> cases = {
        // Threaded: the first frame comes at once; a delay of 0 or no extension waits 10 units,
        // 2 waits 4, 5000 stays.
        {"threaded", {{0}, {2}, {5000}, {}}, gif::doThreaded | animate,
         "yield, wait 120, wait 48, wait 60000"},
        {"no extension", {{}, {}}, gif::doThreaded | animate, "yield, wait 120"},
        // Unthreaded: at least one sleep before the first frame, sleeps of 100 ms, and no
        // wait above 1000 units (12 s).
        {"unthreaded", {{3}, {5000}, {}}, animate,
         "sleep 100, sleep 100, " + join(std::vector<std::string>(120, "sleep 100"))},
        {"not animated", {{50}, {50}}, gif::doThreaded, "yield"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(play(c.frames, c.options).waits, c.waits) << c.name;
}

TEST(Painter, EventsFollowTheLoopCountAndOptions) {
    struct Case {
        const char* name;
        std::vector<FrameSpec> frames;
        std::uint16_t options;
        int stopAt;
        std::string events;
    };
    // Example: with count 3 on frame 1, frame 0 plays once and frames 1 and 2 play three times,
    // with a loop event between passes.
    const std::vector<Case> cases = {
        {"one pass without a looping extension", {{1}, {1}, {1}}, loop, -1,
         "start, frame 0, frame 1, frame 2, end"},
        {"loop count 3 restarts at the frame holding it", {{1}, {1, 1, 3}, {1}}, loop, -1,
         "start, frame 0, frame 1, frame 2, loop, frame 1, frame 2, loop, frame 1, frame 2, "
         "end"},
        {"loop count without doLoop plays once", {{1, 1, 3}, {1}}, animate, -1,
         "start, frame 0, frame 1, end"},
        {"count 0 loops until stopped", {{1, 1, 0}, {1}}, threadedLoop, 7,
         "start, frame 0, frame 1, loop, frame 0, frame 1, loop, frame 0, frame 1, loop, "
         "frame 0"},
        {"doLoopForever without an extension", {{1}, {1}}, threadedLoop | gif::doLoopForever, 5,
         "start, frame 0, frame 1, loop, frame 0, frame 1, loop, frame 0"},
        {"not animated paints the first frame", {{1}, {1}}, gif::doLoop, -1,
         "start, frame 0, end"},
        {"an empty frame ends the pass", {{1}, {1, 1, -1, true}, {1}}, loop, -1,
         "start, frame 0, end"},
        {"a pass that paints nothing ends a forever loop", {{1, 1, -1, true}, {1}},
         threadedLoop | gif::doLoopForever, -1, "start, end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(play(c.frames, c.options, c.stopAt).events, c.events) << c.name;
}

TEST(Painter, ThreadedPainterSynchronisesEveryCallIntoTheGui) {
    TGIFGraphic image;
    makeAnimation(image, {{1}, {1}});
    EventLog log;
    log.attach(image);
    TPixelGraphic target;
    target.SetSize(4, 4, imaging::bc24);
    FakeClock clock;
    FakeDispatcher dispatcher;
    TGIFPainter painter(image, target.GetCanvas(), gif::doThreaded | animate, {0, 0, 4, 4},
                        {&clock, &dispatcher});
    painter.Start();
    painter.Join();
    // start, 2 frame events, 2 paints, 1 render before the delayed frame, end.
    EXPECT_EQ(dispatcher.synchronized, 7);
    // Zero means every synchronised call ran on the test's thread.
    EXPECT_EQ(dispatcher.offThread, 0);
    EXPECT_TRUE(painter.Ended());
    // After the end, ActiveImage reports -1.
    EXPECT_EQ(painter.ActiveImage(), -1);
}

TEST(Painter, UnthreadedWaitsDispatchMessagesAndStopWhenTheApplicationQuits) {
    TGIFGraphic image;
    makeAnimation(image, {{50}, {50}, {50}});
    EventLog log;
    log.attach(image);
    TPixelGraphic target;
    target.SetSize(4, 4, imaging::bc24);
    FakeClock clock;
    FakeDispatcher dispatcher;
    // The first ProcessMessages call returns false, which stops the painter before frame 0.
    dispatcher.quitting = true;
    TGIFPainter painter(image, target.GetCanvas(), animate, {0, 0, 4, 4}, {&clock, &dispatcher});
    // Unthreaded, Start runs in the caller and returns only after the painter has stopped, so the
    // results can be read without Join.
    painter.Start();
    EXPECT_EQ(dispatcher.messages, 1);
    EXPECT_EQ(join(log.events), "start");
    EXPECT_TRUE(painter.Terminated());
}

TEST(Painter, CanvasThatGoesStopsThePainterBeforeTheNextFrame) {
    TGIFGraphic image;
    makeAnimation(image, {{1}, {1}, {1}});
    EventLog log;
    log.attach(image);
    TPixelGraphic target;
    target.SetSize(4, 4, imaging::bc24);
    // This replaces only the frame handler set by attach; the start, loop and end handlers stay.
    image.OnFramePaint = [&](gif::TGIFPainterBase* sender) {
        log.events.push_back("frame " + std::to_string(static_cast<TGIFPainter*>(sender)->ActiveImage()));
        // Shrinking the target to 0x0 during frame 1's event lets doCheckCanvas stop the painter
        // before frame 2. No end event follows.
        if (static_cast<TGIFPainter*>(sender)->ActiveImage() == 1)
            target.SetSize(0, 0, imaging::bc24);
    };
    FakeClock clock;
    FakeDispatcher dispatcher;
    TGIFPainter painter(image, target.GetCanvas(), animate | gif::doCheckCanvas, {0, 0, 4, 4},
                        {&clock, &dispatcher});
    painter.Start();
    EXPECT_EQ(join(log.events), "start, frame 0, frame 1");
    EXPECT_TRUE(painter.Terminated());
}

// The best of up to ten stops, so that a loaded machine's scheduling does not count.
TEST(Painter, StopDuringALongDelayEndsAtOnce) {
    auto best = std::chrono::steady_clock::duration::max();
    // The loop stops early once one stop has taken under 50 ms.
    for (int attempt = 0; attempt < 10 && best >= std::chrono::milliseconds(50); ++attempt) {
        TGIFGraphic image;
        makeAnimation(image, {{5000}, {5000}});
        TPixelGraphic target;
        target.SetSize(4, 4, imaging::bc24);
        FakeDispatcher dispatcher;
        TGIFPainter painter(image, target.GetCanvas(), threadedLoop, {0, 0, 4, 4},
                            {nullptr, &dispatcher});
        painter.Start();
        // Into the wait before frame 1: its bitmap is rendered through the dispatcher first.
        while (painter.ActiveImage() != 1) {
            dispatcher.RunPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Twenty more milliseconds of pumping let the painter finish rendering and enter its long
        // wait before Terminate.
        for (int i = 0; i < 20; ++i) {
            dispatcher.RunPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto before = std::chrono::steady_clock::now();
        painter.Terminate();
        painter.Join();
        best = std::min(best, std::chrono::steady_clock::now() - before);
        EXPECT_EQ(painter.ActiveImage(), 1) << "ended during the wait for frame 1";
    }
    EXPECT_LT(best, std::chrono::milliseconds(50));
}

TEST(Painter, GraphicPlaysItsAnimationThroughTheCacheAndJoinsThePainter) {
    TGIFGraphic image;
    makeAnimation(image, {{4}, {4}});
    // Without arguments the factory builds threaded painters, as the check on OwnPainter below
    // confirms.
    image.PainterFactory = TGIFPainter::Factory();
    int changes = 0;
    image.OnChange = [&](void*) { ++changes; };
    TPixelGraphic target;
    target.SetSize(4, 4, imaging::bc24);
    // Draw paints the first frame and leaves a painter owned by the image.
    image.Draw(target.GetCanvas(), {0, 0, 4, 4});
    EXPECT_EQ(target.GetPixelColor(1, 1), imaging::rgb(0, 200, 10)) << "first frame at once";
    ASSERT_NE(image.OwnPainter(), nullptr);
    EXPECT_TRUE(image.OwnPainter()->Threaded());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The delays are 4 units, 48 ms, so the painter ends well inside the 10 second deadline.
    // Pumping runs its synchronised calls on this thread.
    while (!image.OwnPainter()->Ended() && std::chrono::steady_clock::now() < deadline) {
        gif::QtPainterDispatcher().RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(changes, 0);
    image.Draw(target.GetCanvas(), {0, 0, 4, 4});
    EXPECT_EQ(target.GetPixelColor(1, 1), imaging::rgb(40, 200, 10)) << "last frame kept";
    // Clearing the image drops its painters, so PainterCount becomes 0.
    image.Clear();
    EXPECT_EQ(image.PainterCount(), 0);
}

TEST(Painter, UnthreadedPainterPlaysInsideDrawAndGoes) {
    TGIFGraphic image;
    makeAnimation(image, {{4}, {4}, {4}});
    FakeClock clock;
    FakeDispatcher dispatcher;
    // With the fake clock every wait is instant. Unthreaded, Draw plays all three frames before it
    // returns, leaving frame 2's colour and no painter.
    image.PainterFactory = TGIFPainter::Factory({&clock, &dispatcher});
    image.DrawOptions = gif::doAnimate | gif::doDirectDraw;
    TPixelGraphic target;
    target.SetSize(4, 4, imaging::bc24);
    image.Draw(target.GetCanvas(), {0, 0, 4, 4});
    EXPECT_EQ(target.GetPixelColor(1, 1), imaging::rgb(80, 200, 10));
    EXPECT_EQ(image.PainterCount(), 0);
    EXPECT_EQ(image.OwnPainter(), nullptr);
}

// --- disposal against Pillow

const char* python = "/usr/bin/python3";

struct Frames {
    int width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> rgb;
};

// The file holds three 32-bit values in host order (width, height and frame count), then each
// frame as width * height * 3 RGB bytes.
Frames readFrames(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint32_t header[3] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    Frames f{static_cast<int>(header[0]), static_cast<int>(header[1]), {}};
    for (std::uint32_t n = 0; n < header[2]; ++n) {
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(f.width) * f.height * 3);
        in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        f.rgb.push_back(std::move(frame));
    }
    return f;
}

// Reads the picture row by row, top to bottom, into R, G, B bytes, the layout of the frames
// readFrames returns.
std::vector<std::uint8_t> rgbOf(TPixelGraphic& picture) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < picture.GetHeight(); ++y)
        for (int x = 0; x < picture.GetWidth(); ++x) {
            const imaging::ColorRef c = picture.GetPixelColor(x, y);
            out.insert(out.end(), {static_cast<std::uint8_t>(imaging::redOf(c)),
                                   static_cast<std::uint8_t>(imaging::greenOf(c)),
                                   static_cast<std::uint8_t>(imaging::blueOf(c))});
        }
    return out;
}

class PillowFrames : public ::testing::Test {
protected:
    // Generates the files once for the whole suite. The status is checked inside the test, so a
    // failure is reported there.
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("painter_pil_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const std::string command = std::string(python) + " " + GALVORA_SOURCE_DIR +
                                    "/gif/tests/pil_animation.py make " + dir_.string();
        // std::system returns 0 when the script succeeded.
        status_ = std::system(command.c_str());
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    static inline fs::path dir_;
    static inline int status_ = -1;
};

TEST_F(PillowFrames, DisposalComposesLikePillow) {
    ASSERT_EQ(status_, 0) << "the frames need /usr/bin/python3 with python3-pil, and gifsicle";
    for (const char* name :
         {"keep", "background", "previous", "mixed", "transparent", "transparent_previous"}) {
        SCOPED_TRACE(name);
        const Frames expected = readFrames(dir_ / (std::string(name) + ".rgb"));
        TGIFGraphic image;
        image.LoadFromFile(dir_ / (std::string(name) + ".gif"));
        ASSERT_EQ(image.Images().Count(), static_cast<int>(expected.rgb.size()));

        // The page behind the animation has its background colour, as Pillow assumes.
        TPixelGraphic target;
        target.SetSize(expected.width, expected.height, imaging::bc24);
        // The target starts filled with the header's background colour.
        target.GetCanvas().Brush.color = image.Header().GetBackgroundColor();
        target.GetCanvas().FillRect(QRect(0, 0, expected.width, expected.height));
        std::vector<std::vector<std::uint8_t>> shown;
        // Before frame n is painted the canvas shows frame n - 1.
        image.OnFramePaint = [&](gif::TGIFPainterBase* sender) {
            // Before frame n is painted, the canvas holds frame n - 1's result. Frame 0's event
            // has nothing before it and is skipped.
            if (static_cast<TGIFPainter*>(sender)->ActiveImage() > 0)
                shown.push_back(rgbOf(target));
        };
        // The end event captures the last frame's result. Three frames give captures before frames
        // 1 and 2 plus one at the end, which makes three.
        image.OnPaintEnd = [&](gif::TGIFPainterBase*) { shown.push_back(rgbOf(target)); };
        FakeClock clock;
        FakeDispatcher dispatcher;
        TGIFPainter painter(image, target.GetCanvas(), animate | gif::doTransparent,
                            {0, 0, expected.width, expected.height}, {&clock, &dispatcher});
        painter.Start();
        ASSERT_EQ(shown.size(), expected.rgb.size());
        for (std::size_t n = 0; n < shown.size(); ++n)
            EXPECT_EQ(shown[n], expected.rgb[n]) << "frame " << n;
    }
}

// Restoring to the background brings back what the canvas showed at the start when drawing
// is transparent, else the background colour; here it shows through a transparent frame.
TEST(Painter, RestoreToBackgroundUsesTheInitialPictureOnlyWhenTransparent) {
    TGIFGraphic image;
    // Frame 0 has delay 1 and disposal 2. Frame 1 has delay 1, disposal 1 and is fully
    // transparent.
    makeAnimation(image, {{1, 2}, {1, 1, -1, false, true}});
    image.BackgroundColor = imaging::rgb(9, 8, 7);
    TPixelGraphic target;
    target.SetSize(4, 4, imaging::bc24);
    target.GetCanvas().Brush.color = imaging::rgb(1, 2, 3);
    target.GetCanvas().FillRect(QRect(0, 0, 4, 4));
    FakeClock clock;
    FakeDispatcher dispatcher;
    TGIFPainter painter(image, target.GetCanvas(), animate | gif::doTransparent, {0, 0, 4, 4},
                        {&clock, &dispatcher});
    // Background() reports the image's colour, not the canvas's fill.
    EXPECT_EQ(painter.Background(), imaging::rgb(9, 8, 7));
    painter.Start();
    // The canvas's initial (1, 2, 3) shows, not the background (9, 8, 7).
    EXPECT_EQ(target.GetPixelColor(2, 2), imaging::rgb(1, 2, 3));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Uses the offscreen platform unless one is set, so the tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object must exist before the tests run their Qt drawing and the Qt
    // dispatcher.
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
