// Shows every JPEG of a folder in a 1280 × 800 thumbnail grid, as the add-images dialog
// does, and prints times in milliseconds (wall clock, and CPU of the process):
//   cold first screen   no cache: the cells painted, then every thumbnail on screen made by
//                       the grid's workers and painted; with the slowest step of the UI
//                       thread (one event handled) until the workers are idle
//   cold scroll         top to bottom a row at a time, each step until its thumbnails are in
//                       (this fills the disk cache)
//   warm first screen   a new grid on the same disk cache
//   warm scroll         top to bottom again from the disk cache
//
//     thumbgrid_bench <photo folder> <empty cache folder> [screenshot.png]
//
// With a screenshot file it saves the window after the warm scroll, back at the top with a
// few cells selected.

#include "gallery/ui/qthumbgrid.h"
#include "platform/fileops.h"

#include <QApplication>
#include <QScrollBar>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timer {
    Clock::time_point wall = Clock::now();
    double cpu = cpuMs();
    double wallMs() const {
        return std::chrono::duration<double, std::milli>(Clock::now() - wall).count();
    }
    double cpuSpent() const { return cpuMs() - cpu; }
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Slowest {
    double wall = 0; // wall clock, waits for a core on a busy machine included
    double cpu = 0;  // the UI thread's own CPU
};

// Times every event the UI thread handles, outside nested event loops.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const Timer step;
        const double cpu = threadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        slowest_.wall = std::max(slowest_.wall, step.wallMs());
        slowest_.cpu = std::max(slowest_.cpu, threadCpuMs() - cpu);
        return handled;
    }
    // The slowest event since the last call.
    Slowest takeSlowest() { return std::exchange(slowest_, Slowest{}); }

private:
    int depth_ = 0;
    Slowest slowest_;
};

TimedApplication* application() {
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

// Paints what is on screen and waits until its thumbnails are in, as a user watching.
void settle(gallery::TQThumbGrid& grid) {
    QApplication::processEvents();
    grid.viewport()->grab();
    while (grid.ThumbnailsPending())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
}

void firstScreen(gallery::TQThumbGrid& grid, const std::string& folder,
                 const std::vector<std::string>& names, const char* label) {
    const int before = grid.ThumbnailsMade();
    const Timer timer;
    grid.LoadFromFileSource(folder, names, true, true);
    grid.viewport()->grab();
    const double shown = timer.wallMs();
    // From here on the UI thread only takes thumbnails in and paints them.
    application()->takeSlowest();
    settle(grid);
    const double wall = timer.wallMs();
    const double cpu = timer.cpuSpent();
    const int made = grid.ThumbnailsMade() - before;
    // The next screen is made ahead meanwhile; the UI thread's steps count until it is in.
    while (grid.ThumbnailsDecoding())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const Slowest slowest = application()->takeSlowest();
    std::printf("%s first screen: cells %.1f ms; thumbnails in %.1f ms wall, %.1f ms CPU; "
                "%d decoded, %d columns; slowest UI step while they arrive %.1f ms wall, "
                "%.1f ms CPU\n",
                label, shown, wall, cpu, made, grid.ColCount(), slowest.wall, slowest.cpu);
}

void scrollDown(gallery::TQThumbGrid& grid, const char* label) {
    const int before = grid.ThumbnailsMade();
    QScrollBar* bar = grid.verticalScrollBar();
    const Timer timer;
    double slowest = 0;
    double slowestPaint = 0;
    int steps = 0;
    for (int value = 0;; value = std::min(value + bar->singleStep(), bar->maximum())) {
        const Timer step;
        bar->setValue(value);
        grid.viewport()->grab();
        slowestPaint = std::max(slowestPaint, step.wallMs());
        settle(grid);
        slowest = std::max(slowest, step.wallMs());
        ++steps;
        if (value == bar->maximum())
            break;
    }
    std::printf("%s scroll: %.1f ms wall, %.1f ms CPU in %d steps; slowest paint %.1f ms, "
                "slowest step with its thumbnails %.1f ms; %d decoded\n",
                label, timer.wallMs(), timer.cpuSpent(), steps, slowestPaint, slowest,
                grid.ThumbnailsMade() - before);
}

void setUp(gallery::TQThumbGrid& grid, const std::string& cache) {
    grid.setThumbDisplayType(gallery::tdtLargeIcon);
    grid.setDiskCacheMaxCacheCount(1000);
    grid.setDiskCacheDirectory(cache);
    grid.resize(1280, 800);
    grid.show();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <photo folder> <empty cache folder> [screenshot.png]\n",
                     argv[0]);
        return 2;
    }
    TimedApplication app(argc, argv);
    const std::string folder = argv[1];
    const std::string cache = argv[2];
    const std::vector<std::string> names = platform::listFiles(folder, {"*.jpg"});
    std::printf("%zu photos\n", names.size());
    {
        gallery::TQThumbGrid grid;
        setUp(grid, cache);
        firstScreen(grid, folder, names, "cold");
        scrollDown(grid, "cold");
    }
    gallery::TQThumbGrid grid;
    setUp(grid, cache);
    firstScreen(grid, folder, names, "warm");
    scrollDown(grid, "warm");
    if (argc == 4) {
        grid.SetSelectedItemIndices({"1", "2", "3", "14"});
        grid.SetCurrentItem(0);
        grid.verticalScrollBar()->setValue(0);
        settle(grid);
        if (!grid.grab().save(QString::fromLocal8Bit(argv[3])))
            return 1;
    }
    return 0;
}
