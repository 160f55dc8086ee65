// Message boxes under a real window manager (the test starts Xvfb and openbox of its own):
// a question asked while a progress box is up belongs to the progress box and is the top
// window of the stack, also after the progress box is raised again.

#include "components/messageprompts.h"
#include "testing/waitfor.h"

#include <QAbstractButton>
#include <QApplication>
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
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using qttest::waitFor;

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
    // True once a window manager has announced itself on the root window and published its
    // (maybe still empty) stacking list, which openbox does once it manages windows.
    bool managed() const {
        return !windows(XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False)).empty() &&
               hasProperty(XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False));
    }
    Window transientFor(Window w) const {
        Window owner = 0;
        XSync(display_, False);
        return XGetTransientForHint(display_, w, &owner) ? owner : 0;
    }

private:
    bool hasProperty(Atom property) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found =
            XGetWindowProperty(display_, DefaultRootWindow(display_), property, 0, 0, False,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
            type != 0;
        if (data)
            XFree(data);
        return found;
    }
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
            GTEST_SKIP() << "needs Xvfb and openbox";
        ASSERT_TRUE(waitFor([&] { return x_.managed(); }, 20000)) << "openbox did not start";
    }
    // True once the window manager stacks the window.
    bool stacked(const QWidget& w) const {
        const auto list = x_.stacking();
        return std::find(list.begin(), list.end(), Window(w.winId())) != list.end();
    }
    // What the window manager stacks, for a failure's message.
    std::string describe(const QWidget& w) const {
        std::ostringstream text;
        text << "window " << w.winId() << " (shown " << w.isVisible() << "); stacked:";
        for (const Window id : x_.stacking())
            text << ' ' << id;
        int status = 0;
        const bool wmRunning = ::waitpid(windowManager, &status, WNOHANG) == 0;
        text << "; managed " << x_.managed() << ", openbox running " << wmRunning;
        return text.str();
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
    // A window shown while the window manager was still starting may be missed by it: it is
    // shown again. One that is never taken leaves nothing to measure.
    for (int tries = 0; tries < 3 && !waitFor([&] { return stacked(main); }, 5000); ++tries) {
        main.hide();
        main.show();
    }
    if (!stacked(main))
        GTEST_SKIP() << "the window manager did not take the window: " << describe(main);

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

namespace {

pid_t spawn(const std::vector<std::string>& command) {
    std::vector<char*> args;
    for (const std::string& arg : command)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : 0;
}

// Starts an X server of the test's own on a display it chooses itself (so that tests running
// at once never share one) and points DISPLAY at it; 0 when there is no Xvfb.
pid_t startXServer() {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    int fds[2];
    if (xvfb.isEmpty() || ::pipe(fds) != 0)
        return 0;
    const pid_t server = spawn({xvfb.toStdString(), "-displayfd", std::to_string(fds[1]), "-screen",
                                "0", "1280x800x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (server && ::poll(&wait, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty()) {
        if (server)
            ::kill(server, SIGTERM);
        return 0;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return server;
}

void stop(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const pid_t server = startXServer();
    const QString openbox = QStandardPaths::findExecutable("openbox");
    if (server && !openbox.isEmpty()) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        windowManager = spawn({openbox.toStdString(), "--sm-disable"});
        // Wait for it to take over the screen before the first window appears.
        Display11 x;
        for (int i = 0; windowManager && x.ok() && !x.managed() && i < 400; ++i)
            ::usleep(50000);
    } else {
        // Nothing to test on: the offscreen platform lets the test skip.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    stop(windowManager);
    stop(server);
    return result;
}
