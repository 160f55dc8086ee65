// Real drags on an X server (run under xvfb-run): the pointer is moved and its button
// pressed and released through the XTEST extension, so the drag runs exactly as with a user.

#include "components/dropsource.h"
#include "components/droptarget.h"

#include "testing/qttest.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace components;

// Upper limit, in milliseconds, for every wait and for the pointer-moving loop in dragTo.
constexpr int TimeoutMs = 20000;

using qttest::waitFor;

// Fakes the pointer on the default X display through XTEST. Each call flushes, so the server gets
// the event at once instead of when Xlib's buffer is sent.
class Pointer {
public:
    Pointer() : display_(XOpenDisplay(nullptr)) {}
    ~Pointer() {
        if (display_)
            XCloseDisplay(display_);
    }
    // False when no display opened or the server lacks XTEST; SetUp then skips the test.
    bool ok() const {
        int event, error, major, minor;
        return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
    }
    void moveTo(QPoint p) {
        // Screen -1 is the current screen; the coordinates are absolute on the root window, and 0
        // means no delay.
        XTestFakeMotionEvent(display_, -1, p.x(), p.y(), 0);
        XFlush(display_);
    }
    void button(bool down) {
        // Button 1 is the left button; the flag chooses press or release.
        XTestFakeButtonEvent(display_, 1, down, 0);
        XFlush(display_);
    }

private:
    Display* display_;
};

class RealDrag : public ::testing::Test {
protected:
    // Three one-byte files, whose names hold a space, '#', '%' and non-ASCII bytes, go into a
    // temporary folder, and their paths go into the source. The frameless source window at the
    // screen origin puts screen point (100,100) inside it.
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb" || !pointer_.ok())
            GTEST_SKIP() << "needs an X server with XTEST (run under xvfb-run)";
        // The process id keeps the folders of runs on the same machine apart.
        dir_ = fs::temp_directory_path() / ("dragdrop_x11_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        for (const char* name : {"plain.jpg", "a b#1%2.jpg", "j\xC3\xB6rg.png"}) {
            const fs::path file = dir_ / name;
            std::ofstream(file) << "x";
            source_.Files.push_back(file.string());
        }
        window_.setWindowFlags(Qt::FramelessWindowHint);
        window_.setGeometry(0, 0, 200, 200);
        window_.show();
        // The window must be on the screen before the faked press, or the press would miss it.
        ASSERT_TRUE(waitFor([&] { return window_.windowHandle()->isExposed(); }));
        // lastFeedback_ becomes non-zero once the source reports a feedback effect; dragTo takes
        // that as the target having accepted.
        source_.OnFeedback = [this](int effect) { lastFeedback_ = effect; };
    }
    // dir_ is still empty when SetUp skipped, so nothing is removed then.
    void TearDown() override {
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    // Presses the button over the source window, drags to target and releases there once
    // the target has accepted; the drag's outcome.
    TDragOutcome dragTo(QPoint target) {
        pointer_.moveTo(QPoint(100, 100));
        bool pressed = false;
        struct PressWatch : QObject {
            bool* seen;
            explicit PressWatch(bool* s) : seen(s) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::MouseButtonPress)
                    *seen = true;
                // Returning false lets the window still receive the press.
                return false;
            }
        } watch(&pressed);
        window_.installEventFilter(&watch);
        pointer_.button(true);
        // Execute is called only once the press has arrived, so the drag starts with the button
        // held, as with a user.
        EXPECT_TRUE(waitFor([&] { return pressed; })) << "the press never arrived";

        // Moves on while the drag runs: jiggle over the target until it accepts, then drop.
        QElapsedTimer clock;
        clock.start();
        int step = 0;
        QTimer driver;
        // The timer fires while Execute is inside the drag, and it moves the pointer from there.
        // Moving back and forth by one pixel keeps motion events coming over the target. The
        // button is released once feedback is non-zero or the time is up, which ends the drag.
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (lastFeedback_ != 0 || clock.elapsed() > TimeoutMs) {
                driver.stop();
                pointer_.button(false);
                return;
            }
            pointer_.moveTo(target + QPoint(step++ % 2, 0));
        });
        driver.start(30);
        const TDragOutcome outcome = source_.Execute();
        driver.stop();
        window_.removeEventFilter(&watch);
        return outcome;
    }

    Pointer pointer_;
    fs::path dir_;
    QWidget window_;
    TDropFileSource source_{&window_};
    int lastFeedback_ = 0;
};

// Target in a second frameless window beside the source, in the same process. The source's OnDrop
// must run once with copy, and the target's OnDrop once with all three paths in order.
TEST_F(RealDrag, WithinOneProcessDeliversThePathsOnce) {
    QWidget targetWindow;
    targetWindow.setWindowFlags(Qt::FramelessWindowHint);
    targetWindow.setGeometry(400, 0, 200, 200);
    TDropFileTarget target;
    std::vector<std::vector<std::string>> drops;
    target.OnDrop = [&](TDragType, QPoint) { drops.push_back(target.Files); };
    target.Register(&targetWindow);
    targetWindow.show();
    ASSERT_TRUE(waitFor([&] { return targetWindow.windowHandle()->isExposed(); }));

    std::vector<TDragType> sourceDrops;
    source_.OnDrop = [&](TDragType type, bool&) { sourceDrops.push_back(type); };
    EXPECT_EQ(dragTo(QPoint(500, 100)), dgCopied);
    EXPECT_EQ(sourceDrops, std::vector<TDragType>{dtCopy});
    ASSERT_TRUE(waitFor([&] { return !drops.empty(); }));
    // Handles any pending events first, so a second, duplicate drop would be counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], source_.Files);
}

// The probe gets the target window's geometry and prints READY, then FILE lines, then a DROP line.
// The output must match exactly: the three paths once, in order, then DROP 1, and nothing else.
TEST_F(RealDrag, IntoAnotherProcessDeliversThePathsOnce) {
    QProcess probe;
    probe.start(DROPTARGET_PROBE, {"400", "0", "200", "200"});
    ASSERT_TRUE(probe.waitForStarted(TimeoutMs));
    QByteArray output;
    auto readOutput = [&] { output += probe.readAllStandardOutput(); };
    ASSERT_TRUE(waitFor([&] {
        readOutput();
        return output.contains("READY\n");
    })) << output.constData();

    EXPECT_EQ(dragTo(QPoint(500, 100)), dgCopied);
    ASSERT_TRUE(waitFor([&] {
        readOutput();
        return output.contains("DROP ");
    })) << output.constData();
    // Closing the probe's standard input makes it quit, so waitForFinished can return.
    probe.closeWriteChannel();
    ASSERT_TRUE(probe.waitForFinished(TimeoutMs));
    readOutput();

    QByteArray expected = "READY\n";
    for (const auto& file : source_.Files)
        expected += "FILE " + QByteArray::fromStdString(file) + "\n";
    expected += "DROP 1\n";
    EXPECT_EQ(output, expected);
}

} // namespace
