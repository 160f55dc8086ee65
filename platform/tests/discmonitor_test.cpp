/*
 * Tests a folder watcher thread by making real changes in a fresh folder under the temp directory
 * and waiting, through the Qt event loop, for the watchers' Changed signals and State values.
 * Watch pairs a watcher with a count of its reports. The fixture's seen() uses a second watcher on
 * a separate marker folder as a barrier, so that a report that never comes can be told from one
 * that is late. The tests cover filter and depth, folders that appear, move or vanish, moving the
 * watch, teardown while reports are queued or setup runs, bursts, and the watch limit.
 */
#include "platform/discmonitor.h"

#include "testing/qttest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::TDiscMonitorThread;
using State = TDiscMonitorThread::WatchState;

using qttest::waitFor;

// The temporary stream is closed at the end of the statement, so the byte is written before touch
// returns; an existing file is truncated and rewritten.
void touch(const fs::path& file) {
    std::ofstream(file) << "x";
}

// A watcher that counts its reports.
struct Watch {
    // Directory, depth and filter are all set before Resume(). The handler counts into this
    // object, so a Watch has to stay where it was built.
    Watch(const fs::path& dir, bool subtree, int filter = 3) {
        watcher->setDirectory(dir.string());
        watcher->setWatchSubTree(subtree);
        watcher->setNotifyFilter(filter);
        QObject::connect(watcher.get(), &TDiscMonitorThread::Changed, [this] { ++reports; });
        watcher->Resume();
    }
    // Polls State() through waitFor and returns its verdict, so the caller decides whether a miss
    // fails the test.
    bool waitState(State state) const {
        return waitFor([&] { return watcher->State() == state; });
    }
    std::unique_ptr<TDiscMonitorThread> watcher = std::make_unique<TDiscMonitorThread>();
    int reports = 0;
};

class DiscMonitor : public ::testing::Test {
protected:
    // The pid and test name keep parallel runs apart, and remove_all clears what an earlier run
    // left. The table test calls this again before each case, so every case starts from old.txt
    // and sub/inner.txt.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("discmonitor_test_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
        touch(dir_ / "old.txt");
        touch(dir_ / "sub" / "inner.txt");
        // The marker folder is a sibling of dir_, so a subtree watch on dir_ never sees the
        // probe's files.
        fs::create_directories(marker());
    }
    void TearDown() override {
        // The watch limit is set for the whole class, so it is cleared here to keep one test's
        // limit out of later tests.
        TDiscMonitorThread::LimitWatchesForTesting(-1);
        fs::remove_all(dir_);
        fs::remove_all(marker());
    }

    // Runs change and reports whether watch saw it. After the change a file is made in a
    // folder of its own that only a probe watches: the events come in order, so once the
    // probe has reported, watch's report for the change (if any) has run before it.
    bool seen(Watch& watch, const std::function<void()>& change) {
        // Each call builds its own probe and waits for both watchers to be watching, so no change
        // falls into a setup window.
        Watch probe(marker(), false);
        EXPECT_TRUE(watch.waitState(State::Watching));
        EXPECT_TRUE(probe.waitState(State::Watching));
        const int before = watch.reports;
        change();
        // A new number for each call, so the probe sees a new file rather than a rewrite of an old
        // one.
        touch(marker() / std::to_string(++markers_));
        EXPECT_TRUE(waitFor([&] { return probe.reports > 0; })) << "the probe saw nothing";
        return watch.reports > before;
    }
    fs::path marker() const { return dir_.string() + ".marker"; }

    fs::path dir_;
    int markers_ = 0;
};

// The filter 3 is what the cases compare with FileName alone and DirName alone; the last two cases
// differ only in depth.
TEST_F(DiscMonitor, ReportsWhatItsFilterAndDepthAskFor) {
    const int files = TDiscMonitorThread::FileName;
    const int folders = TDiscMonitorThread::DirName;
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
        bool subtree;
        int filter;
        bool reported;
    } cases[] = {
        {"file created", [](auto& d) { touch(d / "new.txt"); }, false, 3, true},
        {"file deleted", [](auto& d) { fs::remove(d / "old.txt"); }, false, 3, true},
        {"file renamed", [](auto& d) { fs::rename(d / "old.txt", d / "o.txt"); }, false, 3, true},
        {"folder created", [](auto& d) { fs::create_directory(d / "f"); }, false, 3, true},
        {"folder deleted", [](auto& d) { fs::remove_all(d / "sub"); }, false, 3, true},
        {"folder renamed", [](auto& d) { fs::rename(d / "sub", d / "s2"); }, false, 3, true},
        {"file, folders only", [](auto& d) { touch(d / "n.txt"); }, false, folders, false},
        {"folder, files only", [](auto& d) { fs::create_directory(d / "f"); }, false, files, false},
        {"one level down", [](auto& d) { touch(d / "sub" / "n.txt"); }, true, 3, true},
        {"one level down, flat", [](auto& d) { touch(d / "sub" / "n.txt"); }, false, 3, false},
    };
    // The previous case's Watch is gone by now, and SetUp rebuilds the tree that earlier cases
    // deleted or renamed.
    for (const auto& c : cases) {
        SetUp();
        Watch watch(dir_, c.subtree, c.filter);
        EXPECT_EQ(seen(watch, [&] { c.change(dir_); }), c.reported) << c.what;
    }
}

TEST_F(DiscMonitor, FollowsFoldersMadeOrRenamedBelow) {
    Watch watch(dir_, true);
    ASSERT_TRUE(watch.waitState(State::Watching));
    int reports = 0;
    // The baseline is moved to the current count after each wait, so extra reports from one change
    // cannot satisfy the next check.
    auto changeSeen = [&](const std::function<void()>& change) {
        change();
        const bool ok = waitFor([&] { return watch.reports > reports; });
        reports = watch.reports;
        return ok;
    };
    EXPECT_TRUE(changeSeen([&] { fs::create_directories(dir_ / "new" / "deeper"); }));
    EXPECT_TRUE(changeSeen([&] { touch(dir_ / "new" / "deeper" / "x.txt"); }));
    // After the rename, the folder below must still be watched under its new path.
    EXPECT_TRUE(changeSeen([&] { fs::rename(dir_ / "new", dir_ / "moved"); }));
    EXPECT_TRUE(changeSeen([&] { touch(dir_ / "moved" / "deeper" / "y.txt"); }));
}

// The watched folder and its parent are both missing at first. Its creation must give a report and
// the Watching state, and removing the parent must give one more report and Missing again.
TEST_F(DiscMonitor, WaitsForAMissingFolder) {
    const fs::path later = dir_ / "later" / "deeper";
    Watch watch(later, true);
    ASSERT_TRUE(watch.waitState(State::Missing));
    fs::create_directories(later);
    ASSERT_TRUE(waitFor([&] { return watch.reports > 0; }));
    ASSERT_TRUE(watch.waitState(State::Watching));
    const int appeared = watch.reports;
    touch(later / "x.txt");
    ASSERT_TRUE(waitFor([&] { return watch.reports > appeared; }));
    const int changed = watch.reports;
    fs::remove_all(dir_ / "later");
    ASSERT_TRUE(waitFor([&] { return watch.reports > changed; }));
    EXPECT_TRUE(watch.waitState(State::Missing));
}

TEST_F(DiscMonitor, ChangingTheFolderMovesTheWatch) {
    Watch watch(dir_ / "sub", false);
    ASSERT_TRUE(watch.waitState(State::Watching));
    fs::create_directory(dir_ / "other");
    watch.watcher->setDirectory((dir_ / "other").string());
    // Both the state and the directory are checked, because State() may still say Watching for the
    // old folder.
    ASSERT_TRUE(waitFor([&] {
        return watch.watcher->State() == State::Watching && watch.watcher->Directory() ==
                                                                (dir_ / "other").string();
    }));
    // Settle the report of the folder made above before the checks.
    QCoreApplication::processEvents();
    // The old folder must be silent and the new one reported.
    EXPECT_FALSE(seen(watch, [&] { touch(dir_ / "sub" / "n.txt"); }));
    EXPECT_TRUE(seen(watch, [&] { touch(dir_ / "other" / "n.txt"); }));
}

TEST_F(DiscMonitor, NoReportReachesAWatcherAfterItGoes) {
    // The killer is registered first, so its report runs first and deletes the victim
    // whose report is queued or about to be.
    Watch killer(dir_, false);
    auto victim = std::make_unique<Watch>(dir_, false);
    int victimReports = 0;
    QObject::connect(victim->watcher.get(), &TDiscMonitorThread::Changed,
                     [&] { ++victimReports; });
    QObject::connect(killer.watcher.get(), &TDiscMonitorThread::Changed,
                     [&] { victim.reset(); });
    ASSERT_TRUE(killer.waitState(State::Watching));
    ASSERT_TRUE(victim->waitState(State::Watching));
    touch(dir_ / "a.txt");
    ASSERT_TRUE(waitFor([&] { return killer.reports > 0; }));
    // The victim was destroyed by the first report.
    EXPECT_EQ(victim, nullptr);
    const int before = killer.reports;
    touch(dir_ / "b.txt");
    ASSERT_TRUE(waitFor([&] { return killer.reports > before; }));
    // A second change proves that no report of the destroyed victim was queued or delivered.
    EXPECT_EQ(victimReports, 0);

    // Watchers coming and going while the folder changes.
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        // Each file is removed 25 passes after it is made, so the folder keeps changing while
        // watchers, half of them on the subtree, are built and destroyed. The test passes if
        // nothing crashes or hangs.
        for (int i = 0; !stop; ++i) {
            touch(dir_ / ("churn" + std::to_string(i % 50)));
            fs::remove(dir_ / ("churn" + std::to_string((i + 25) % 50)));
        }
    });
    for (int i = 0; i < 200; ++i) {
        Watch passing(dir_, i % 2 == 0);
        QCoreApplication::processEvents();
    }
    stop = true;
    churn.join();
}

TEST_F(DiscMonitor, GoesPromptlyEvenWhileSettingUp) {
    // 400 leaf folders make setting up a subtree watch slow enough that the Watch is destroyed
    // while setup is still running.
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            fs::create_directories(dir_ / "tree" / std::to_string(i) / std::to_string(j));
    QElapsedTimer clock;
    clock.start();
    {
        Watch watch(dir_ / "tree", true);
    }
    EXPECT_LT(clock.elapsed(), 2000);
    std::printf("watcher gone in %lld ms\n", static_cast<long long>(clock.elapsed()));
}

TEST_F(DiscMonitor, ABurstGivesFewReportsAndNeverBlocksTheUi) {
    constexpr int Count = 10000;
    const fs::path burst = dir_ / "burst";
    fs::create_directory(burst);
    Watch watch(burst, false);
    ASSERT_TRUE(watch.waitState(State::Watching));
    int listed = 0;
    QElapsedTimer clock;
    qint64 lastReport = 0;
    // Each report counts the folder's entries, so the wait ends only once a report has come after
    // the last file was made.
    QObject::connect(watch.watcher.get(), &TDiscMonitorThread::Changed, [&] {
        listed = int(std::distance(fs::directory_iterator(burst), fs::directory_iterator()));
        lastReport = clock.elapsed();
    });
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    // A 10 ms ticker on the UI thread records the longest gap between ticks, which shows whether
    // reports ever block the event loop.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    clock.start();
    ticker.start(10);
    // Files are made on another thread, so the main thread stays free to run the event loop inside
    // waitFor.
    std::thread maker([&] {
        for (int i = 0; i < Count; ++i)
            touch(burst / std::string("f").append(std::to_string(i)));
    });
    const bool all = waitFor([&] { return listed == Count; });
    maker.join();
    ASSERT_TRUE(all) << "the last report listed " << listed;
    // At most one report per ReportInterval, plus two for the first and last. For example, a last
    // report at 1000 ms with a 250 ms interval allows 6.
    const qint64 bound = lastReport / TDiscMonitorThread::ReportInterval.count() + 2;
    EXPECT_GE(watch.reports, 1);
    EXPECT_LE(watch.reports, bound) << "in " << lastReport << " ms";
    EXPECT_LT(longestGap, 2000);
    std::printf("burst of %d: %d reports in %lld ms, longest UI gap %lld ms\n", Count,
                watch.reports, static_cast<long long>(lastReport),
                static_cast<long long>(longestGap));
}

TEST_F(DiscMonitor, TheWatchLimitGivesAClearError) {
    // The folder and its ten subfolders need 11 watches, more than the limit of 4.
    for (int i = 0; i < 10; ++i)
        fs::create_directories(dir_ / "many" / std::to_string(i));
    TDiscMonitorThread::LimitWatchesForTesting(4);
    Watch watch(dir_ / "many", true);
    QString error;
    QObject::connect(watch.watcher.get(), &TDiscMonitorThread::Error,
                     [&](const QString& text) { error = text; });
    ASSERT_TRUE(waitFor([&] { return !error.isEmpty(); }));
    EXPECT_TRUE(error.contains("limit of folder watches")) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromStdString((dir_ / "many").string())));
    EXPECT_EQ(watch.watcher->ErrorText(), error);
    // What could be watched still is.
    ASSERT_TRUE(watch.waitState(State::Watching));
    const int before = watch.reports;
    // The change is made in the top folder, which must still be watched after the error.
    touch(dir_ / "many" / "x.txt");
    EXPECT_TRUE(waitFor([&] { return watch.reports > before; }));
}

} // namespace
