#include "gallery/core/orderedpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using gallery::OrderedPool;
using namespace std::chrono_literals;

std::vector<std::size_t> upTo(std::size_t n) {
    std::vector<std::size_t> jobs(n);
    std::iota(jobs.begin(), jobs.end(), 0);
    return jobs;
}

// The first job finishes last, yet each result is taken as its own job's, in list order.
TEST(OrderedPool, ResultsAreTakenInListOrderWhateverOrderTheyFinishIn) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> finished;
    const std::vector<std::size_t> jobs = {0, 2, 3, 5, 7, 8};
    OrderedPool<std::string> pool(
        jobs, 3, 1000, [](std::size_t) { return 1; },
        [&](std::size_t job) {
            std::unique_lock lock(mutex);
            if (job == 0)
                changed.wait_for(lock, 20s, [&] { return finished.size() == 5; });
            finished.push_back(job);
            changed.notify_all();
            return "result " + std::to_string(job);
        });
    for (const std::size_t job : jobs)
        EXPECT_EQ(pool.take(job), "result " + std::to_string(job));
    EXPECT_EQ(finished.back(), 0u);
}

// Jobs run together only while their memory fits the budget; one larger than the budget runs
// alone; none waits for memory that a job behind it took.
TEST(OrderedPool, JobsRunTogetherOnlyWithinTheMemoryBudget) {
    const std::vector<std::uint64_t> memory = {40, 40, 40, 150, 30, 30, 30, 30, 60, 10};
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t held = 0;
    std::uint64_t peak = 0;
    int running = 0;
    bool hugeAlone = true;
    OrderedPool<int> pool(
        upTo(memory.size()), 4, 100, [&](std::size_t job) { return memory[job]; },
        [&](std::size_t job) {
            {
                std::unique_lock lock(mutex);
                held += memory[job];
                ++running;
                if (memory[job] > 100)
                    hugeAlone = hugeAlone && running == 1;
                else
                    peak = std::max(peak, held);
                changed.notify_all();
                // The first two fit together: the first waits to see the second begin.
                if (job == 0)
                    changed.wait_for(lock, 20s, [&] { return running == 2; });
            }
            std::this_thread::sleep_for(5ms);
            std::lock_guard lock(mutex);
            held -= memory[job];
            --running;
            return int(job);
        });
    for (std::size_t job = 0; job < memory.size(); ++job)
        EXPECT_EQ(pool.take(job), int(job));
    EXPECT_LE(peak, 100u);
    EXPECT_GE(peak, 80u) << "jobs ran together";
    EXPECT_TRUE(hugeAlone);
}

// What a job or its memory estimate raises is raised where that job's result is taken, and
// the other jobs' results stay whole.
TEST(OrderedPool, AFailedJobRaisesWhereItsResultIsTaken) {
    OrderedPool<int> pool(
        upTo(4), 2, 100,
        [](std::size_t job) -> std::uint64_t {
            if (job == 3)
                throw std::runtime_error("no estimate");
            return 1;
        },
        [](std::size_t job) {
            if (job == 1)
                throw std::runtime_error("broken");
            return int(job) * 10;
        });
    EXPECT_EQ(pool.take(0), 0);
    EXPECT_THROW(pool.take(1), std::runtime_error);
    EXPECT_EQ(pool.take(2), 20);
    EXPECT_THROW(pool.take(3), std::runtime_error);
}

// A pool left early takes no more jobs; jobs waiting for memory give up.
TEST(OrderedPool, LeavingEarlyStopsTheJobsNotBegun) {
    std::atomic<int> run = 0;
    {
        OrderedPool<int> pool(
            upTo(50), 4, 10, [](std::size_t) { return 10; },
            [&](std::size_t job) {
                ++run;
                std::this_thread::sleep_for(2ms);
                return int(job);
            });
        EXPECT_EQ(pool.take(0), 0);
    }
    EXPECT_LT(run.load(), 10);
}

} // namespace
