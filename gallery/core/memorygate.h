#pragma once
// Admission of jobs by the memory each will hold, shared by the workers that make thumbnails.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace gallery {

// What the thumbnails made at once may hold together; one that needs more is made alone.
inline constexpr std::uint64_t kThumbnailMemoryBudget = std::uint64_t{192} << 20;

// Admits work by its estimated memory, in list order: a job starts when what runs, plus what
// the jobs waiting ahead of it will need, leaves room for it within the budget, or when
// nothing runs or waits ahead of it, so that a job larger than the budget runs alone.
class MemoryGate {
public:
    explicit MemoryGate(std::uint64_t budget) : budget_(budget) {}

    // Waits until job index may hold bytes; false when the gate stopped first.
    bool enter(std::size_t index, std::uint64_t bytes) {
        std::unique_lock lock(mutex_);
        waiting_.emplace(index, bytes);
        changed_.wait(lock, [&] { return stopped_ || fits(index, bytes); });
        waiting_.erase(index);
        if (stopped_)
            return false;
        held_ += bytes;
        return true;
    }
    void leave(std::uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            held_ -= bytes;
        }
        changed_.notify_all();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    bool fits(std::size_t index, std::uint64_t bytes) const {
        std::uint64_t ahead = 0;
        for (const auto& [waiter, need] : waiting_) {
            if (waiter >= index)
                break;
            ahead += need;
        }
        if (held_ == 0 && ahead == 0)
            return true;
        return held_ + ahead + bytes <= budget_;
    }

    const std::uint64_t budget_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::size_t, std::uint64_t> waiting_;
    std::uint64_t held_ = 0;
    bool stopped_ = false;
};

} // namespace gallery
