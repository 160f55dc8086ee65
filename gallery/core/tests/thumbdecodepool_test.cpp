/*
 * Tests TThumbDecodePool, which runs decode jobs on worker threads. want() replaces the wished
 * list, take() hands back finished results, busy() says whether work remains, and made() counts
 * finished jobs, failures included. The decode function and a per-job memory need are injected, so
 * tests can hold jobs at will, count overlapping decodes and force failures. The optional ready
 * callback fires at least once in a normal run and never during destruction.
 */
#include "gallery/core/thumbdecodepool.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using gallery::TThumbDecodePool;
using gallery::TThumbJob;
using gallery::TThumbMade;
using namespace std::chrono_literals;

TThumbJob job(const std::string& path) {
    // Every job asks for the same 90 × 75 box; only the path differs.
    return {path, 90, 75};
}

std::unique_ptr<imaging::TPixelGraphic> smallThumb() {
    auto thumb = std::make_unique<imaging::TPixelGraphic>();
    // A 3 × 2 picture, which the pool turns into a Format_RGB32 QImage, as the first test checks.
    thumb->SetSize(3, 2, imaging::bc24);
    return thumb;
}

// Decodes that wait for the test: each job blocks until released, and the test can wait until
// a job has started.
class Held {
public:
    TThumbDecodePool::Decode decode() {
        // The lambda captures this, so a Held must outlive every pool that uses its decode; the
        // tests declare it first.
        return [this](const TThumbJob& j) {
            std::unique_lock lock(mutex_);
            started_.push_back(j.path);
            changed_.notify_all();
            // Records the start and wakes waitStarted before blocking, so the test learns that a
            // job runs while the job is still held.
            changed_.wait(lock, [&] { return released_; });
            // After release the path decides the outcome: "fails" gives null, "throws" throws, and
            // any other path gets a picture.
            if (j.path == "fails")
                return std::unique_ptr<imaging::TPixelGraphic>();
            if (j.path == "throws")
                throw std::runtime_error("bad file");
            return smallThumb();
        };
    }
    void waitStarted(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Fails after 10 seconds instead of hanging; the ASSERT leaves only this helper.
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return started_.size() >= count; }));
    }
    void release() {
        std::lock_guard lock(mutex_);
        // released_ never goes back to false, so every later decode passes straight through.
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    bool released_ = false;
};

std::vector<TThumbMade> takeAll(TThumbDecodePool& pool) {
    std::vector<TThumbMade> all;
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Polls take(100) every millisecond while the pool is busy. The 10-second cap makes a stuck
    // pool fail the checks instead of hanging the test.
    while (pool.busy() && std::chrono::steady_clock::now() < end) {
        for (TThumbMade& made : pool.take(100))
            all.push_back(std::move(made));
        std::this_thread::sleep_for(1ms);
    }
    return all;
}

std::vector<std::string> paths(const std::vector<TThumbMade>& made) {
    std::vector<std::string> list;
    for (const TThumbMade& m : made)
        list.push_back(m.job.path);
    return list;
}

TEST(ThumbDecodePool, NewWishesDropQueuedWorkNotRunningWork) {
    Held held;
    std::atomic<int> readies{0};
    TThumbDecodePool pool(
        1, [&] { ++readies; }, held.decode(), [](const TThumbJob&) { return 0; });
    pool.want({job("a"), job("b"), job("c")});
    // a is now running and held, while b and c wait in the queue.
    held.waitStarted(1);
    // "a" runs: asked for again it is not queued twice; "b" and "c" are no longer wanted.
    pool.want({job("a"), job("d"), job("d")});
    // a is still held, so the pool stays busy.
    EXPECT_TRUE(pool.busy());
    held.release();
    const std::vector<TThumbMade> made = takeAll(pool);
    EXPECT_EQ(paths(made), (std::vector<std::string>{"a", "d"}));
    // b and c never started, and d, named twice, ran once.
    EXPECT_EQ(held.started(), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(pool.made(), 2);
    // At least one ready call; the exact number depends on timing.
    EXPECT_GE(readies.load(), 1);
    for (const TThumbMade& m : made) {
        ASSERT_TRUE(m.thumb);
        EXPECT_EQ(m.picture.size(), QSize(3, 2));
        EXPECT_EQ(m.picture.format(), QImage::Format_RGB32);
    }
}

TEST(ThumbDecodePool, FailuresComeBackEmpty) {
    Held held;
    // Released before the pool exists, so no decode waits.
    held.release();
    TThumbDecodePool pool(2, {}, held.decode(), [](const TThumbJob&) { return 0; });
    pool.want({job("fails"), job("throws"), job("fine")});
    std::vector<TThumbMade> made = takeAll(pool);
    // Two workers finish in any order, so the results are sorted by path before checking.
    std::sort(made.begin(), made.end(),
              [](const TThumbMade& a, const TThumbMade& b) { return a.job.path < b.job.path; });
    ASSERT_EQ(paths(made), (std::vector<std::string>{"fails", "fine", "throws"}));
    EXPECT_FALSE(made[0].thumb);
    EXPECT_TRUE(made[0].picture.isNull());
    EXPECT_TRUE(made[1].thumb);
    EXPECT_FALSE(made[2].thumb);
    EXPECT_TRUE(made[2].picture.isNull());
    // The default decoder: a file that does not exist, or a FIFO that is never written, gives
    // an empty result too.
    testing_support::TempDir dir;
    // No one writes to this FIFO, so reading it would block. It must still come back empty and let
    // made() reach 3.
    ASSERT_EQ(::mkfifo((dir / "pipe.bmp").c_str(), 0600), 0);
    TThumbDecodePool real(1, {});
    real.want(
        {job("/nonexistent/photo.jpg"), job("/nonexistent/picture.bmp"), job(dir / "pipe.bmp")});
    for (const TThumbMade& m : takeAll(real))
        EXPECT_TRUE(!m.thumb && m.picture.isNull()) << m.job.path;
    EXPECT_EQ(real.made(), 3);
}

TEST(ThumbDecodePool, MemoryGateLimitsWhatRunsAtOnce) {
    struct Case {
        std::uint64_t need;
        std::uint64_t budget;
        int most; // the most decodes that may run at once
    };
    // Two needs of 100 exceed a budget of 150, so jobs run one at a time. A budget of 250 holds
    // two but not three. A need of 1000, above the whole budget, still runs alone, and all 12 jobs
    // complete.
    for (const Case c : {Case{100, 150, 1}, Case{100, 250, 2}, Case{1000, 150, 1}}) {
        std::mutex mutex;
        int running = 0;
        int peak = 0;
        const auto decode = [&](const TThumbJob&) {
            {
                std::lock_guard lock(mutex);
                peak = std::max(peak, ++running);
            }
            // The 5 ms sleep keeps each decode alive long enough for overlaps to show in peak.
            std::this_thread::sleep_for(5ms);
            {
                std::lock_guard lock(mutex);
                --running;
            }
            return smallThumb();
        };
        TThumbDecodePool pool(
            4, {}, decode, [&](const TThumbJob&) { return c.need; }, c.budget);
        std::vector<TThumbJob> jobs;
        for (int i = 0; i < 12; ++i)
            jobs.push_back(job("p" + std::to_string(i)));
        pool.want(jobs);
        EXPECT_EQ(takeAll(pool).size(), 12u);
        EXPECT_LE(peak, c.most) << c.need << " " << c.budget;
    }
}

TEST(ThumbDecodePool, DestroyedWhileDecoding) {
    Held held;
    std::atomic<int> readies{0};
    std::thread releaser;
    {
        TThumbDecodePool pool(
            2, [&] { ++readies; }, held.decode(), [](const TThumbJob&) { return 0; });
        std::vector<TThumbJob> jobs;
        for (int i = 0; i < 20; ++i)
            jobs.push_back(job("p" + std::to_string(i)));
        pool.want(jobs);
        // Both workers are held, and 18 jobs are still queued.
        held.waitStarted(2);
        // Released while the pool is being destroyed.
        releaser = std::thread([&] {
            // The release comes 100 ms later, so the pool's destruction starts while both decodes
            // are still held.
            std::this_thread::sleep_for(100ms);
            held.release();
        });
    }
    // Joined after the pool's scope ends; the thread uses held by reference, and held outlives it.
    releaser.join();
    // The two running decodes finished; nothing else started and nothing was handed over.
    EXPECT_EQ(held.started().size(), 2u);
    EXPECT_EQ(readies, 0);
}

} // namespace
