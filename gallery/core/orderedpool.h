#pragma once
// Work done on worker threads and taken back in list order, admitted by its memory.

#include "gallery/core/memorygate.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace gallery {

// Workers make the results of jobs (indices, in list order) as fast as they can, each
// admitted through a MemoryGate by what memory(job) says it will hold; the caller takes the
// results one job at a time, in its own order, so that what it does with them matches work
// done in turn. Workers may run ahead of the caller as far as the list goes. Destroying the
// pool stops it: workers take no more jobs, those waiting for memory give up, the rest finish
// theirs and are joined.
template <typename Result> class OrderedPool {
public:
    OrderedPool(std::vector<std::size_t> jobs, int threads, std::uint64_t budget,
                std::function<std::uint64_t(std::size_t)> memory,
                std::function<Result(std::size_t)> work)
        : jobs_(std::move(jobs)), gate_(budget), memory_(std::move(memory)),
          work_(std::move(work)) {
        try {
            for (int t = 0; t < threads; ++t)
                threads_.emplace_back([this] { run(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~OrderedPool() { stop(); }
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Waits for the result of job, one of the pool's jobs, taken once; what its work or memory
    // estimate raised is raised here.
    Result take(std::size_t job) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finished_.count(job) != 0; });
        Finished finished = std::move(finished_.at(job));
        finished_.erase(job);
        if (finished.failure)
            std::rethrow_exception(finished.failure);
        return std::move(*finished.result);
    }

private:
    struct Finished {
        std::optional<Result> result;
        std::exception_ptr failure;
    };

    void run() {
        for (;;) {
            std::size_t job;
            {
                std::lock_guard lock(mutex_);
                if (next_ >= jobs_.size())
                    return;
                job = jobs_[next_++];
            }
            Finished finished;
            try {
                const std::uint64_t bytes = memory_(job);
                if (!gate_.enter(job, bytes))
                    return;
                struct Leave {
                    MemoryGate& gate;
                    std::uint64_t bytes;
                    ~Leave() { gate.leave(bytes); }
                } leave{gate_, bytes};
                finished.result.emplace(work_(job));
            } catch (...) {
                finished.failure = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                finished_.emplace(job, std::move(finished));
            }
            done_.notify_all();
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            next_ = jobs_.size();
        }
        gate_.stop();
        for (std::thread& thread : threads_)
            thread.join();
    }

    const std::vector<std::size_t> jobs_;
    MemoryGate gate_;
    const std::function<std::uint64_t(std::size_t)> memory_;
    const std::function<Result(std::size_t)> work_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t next_ = 0;
    std::map<std::size_t, Finished> finished_;
    std::vector<std::thread> threads_;
};

} // namespace gallery
