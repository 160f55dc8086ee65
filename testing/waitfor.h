#pragma once
// Waiting on the Qt event loop, for tests that create their own application.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace qttest {

// Runs the event loop until done() holds; false once timeoutMs have passed. For conditions
// that another thread or process brings about.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace qttest
