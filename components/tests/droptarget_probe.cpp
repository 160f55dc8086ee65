// A window in a process of its own that takes file drops: started by the drag tests with the
// window's geometry; prints "READY" once shown, then "FILE <path>" for each dropped file and
// "DROP <type>" per drop; ends when its standard input closes.

#include "components/droptarget.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5)
        return 2;
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setGeometry(atoi(argv[1]), atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
    components::TDropFileTarget target;
    target.OnDrop = [&](components::TDragType type, QPoint) {
        for (const auto& file : target.Files)
            std::printf("FILE %s\n", file.c_str());
        std::printf("DROP %d\n", int(type));
        std::fflush(stdout);
    };
    target.Register(&window);
    window.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    // Ready once the window is on the screen.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.windowHandle() && window.windowHandle()->isExposed()) {
            poll.stop();
            std::printf("READY\n");
            std::fflush(stdout);
        }
    });
    poll.start(10);
    return app.exec();
}
