// Message boxes under a real window manager (run under xvfb-run; the test starts openbox):
// a question asked while a progress box is up belongs to the progress box and is the top
// window of the stack, also after the progress box is raised again.

#include "components/messageprompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

// After Qt and GoogleTest: Xlib defines macros such as None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Runs the event loop until done() holds; false once timeoutMs have passed.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class Display11 {
public:
    Display11() : display_(XOpenDisplay(nullptr)) {}
    ~Display11() {
        if (display_)
            XCloseDisplay(display_);
    }
    Display11(const Display11&) = delete;
    Display11& operator=(const Display11&) = delete;
    bool ok() const { return display_ != nullptr; }

    // The window manager's client list, bottom first.
    std::vector<Window> stacking() const {
        return windows(XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False));
    }
    // True once a window manager has announced itself on the root window.
    bool managed() const {
        return !windows(XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False)).empty();
    }
    Window transientFor(Window w) const {
        Window owner = 0;
        XSync(display_, False);
        return XGetTransientForHint(display_, w, &owner) ? owner : 0;
    }

private:
    std::vector<Window> windows(Atom property) const {
        XSync(display_, False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<Window> out;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), property, 0, 4096, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            out.assign(ids, ids + count);
        }
        if (data)
            XFree(data);
        return out;
    }

    Display* display_;
};

// The window manager, started before the program connects to the X server, as on a desktop.
pid_t windowManager = 0;

class PromptsUnderAWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb" || !x_.ok() || windowManager == 0)
            GTEST_SKIP() << "needs an X server (xvfb-run) and openbox";
        ASSERT_TRUE(waitFor([&] { return x_.managed(); }, 20000)) << "openbox did not start";
    }
    // True once the window manager stacks the window.
    bool stacked(const QWidget& w) const {
        const auto list = x_.stacking();
        return std::find(list.begin(), list.end(), Window(w.winId())) != list.end();
    }
    bool onTop(const QWidget& w) const {
        const auto list = x_.stacking();
        return !list.empty() && list.back() == Window(w.winId());
    }

    Display11 x_;
};

TEST_F(PromptsUnderAWindowManager, AQuestionDuringProgressIsTheTopWindow) {
    QWidget main;
    main.setWindowTitle("Add Images to Current Rotation");
    main.resize(800, 600);
    main.show();
    ASSERT_TRUE(waitFor([&] { return stacked(main); }));

    QProgressDialog progress("Adding images...", "Cancel", 0, 13, &main);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();
    progress.setValue(10);
    ASSERT_TRUE(waitFor([&] { return stacked(progress) && onTop(progress); }));

    // As the programs make them: without a parent.
    components::MessageBoxPrompts prompts;
    bool boxOnTop = false, stillOnTop = false, ownedByProgress = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        boxOnTop = waitFor([&] { return stacked(*box) && onTop(*box); }, 10000);
        ownedByProgress = x_.transientFor(box->winId()) == Window(progress.winId());
        // The progress box moving on, shown and raised again, stays below the question.
        progress.setValue(11);
        progress.raise();
        QApplication::processEvents();
        stillOnTop = !waitFor([&] { return !onTop(*box); }, 1500);
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(prompts.yesNo("The file, lzw.tif, could not be read.  Go on?"));
    EXPECT_TRUE(boxOnTop) << "the question is not the top window";
    EXPECT_TRUE(ownedByProgress) << "the question does not belong to the progress box";
    EXPECT_TRUE(stillOnTop) << "the progress box covered the question";
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const QString openbox = QStandardPaths::findExecutable("openbox");
    if (std::getenv("DISPLAY") && !openbox.isEmpty()) {
        const std::string program = openbox.toStdString();
        char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--sm-disable"),
                        nullptr};
        if (::posix_spawn(&windowManager, program.c_str(), nullptr, nullptr, args, environ) != 0)
            windowManager = 0;
        // Wait for it to take over the screen before the first window appears.
        Display11 x;
        for (int i = 0; windowManager && x.ok() && !x.managed() && i < 200; ++i)
            ::usleep(50000);
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (windowManager > 0) {
        ::kill(windowManager, SIGTERM);
        ::waitpid(windowManager, nullptr, 0);
    }
    return result;
}
