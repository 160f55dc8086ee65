#pragma once
// Makes the thumbnail grid's thumbnails on worker threads; the grid takes them on its own
// thread.

#include "gallery/core/memorygate.h"
#include "imaging/pixelgraphic.h"

#include <QImage>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gallery {

// One thumbnail to make: path's for a boxWidth × boxHeight box.
struct TThumbJob {
    std::string path;
    int boxWidth = 0;
    int boxHeight = 0;
    bool operator==(const TThumbJob&) const = default;
};

struct TThumbMade {
    TThumbJob job;
    // The thumbnail as the disk cache stores it, and as the grid draws it (Format_RGB32);
    // both null when making it failed.
    std::unique_ptr<imaging::TPixelGraphic> thumb;
    QImage picture;
};

// Makes thumbnails on worker threads, in the order last asked for. Each job is admitted by a
// MemoryGate on its estimated peak memory, so large progressive photos are not all decoded at
// once. JPEG files are made side by side; files of other formats, one at a time, since their
// readers were not written to run side by side. Nothing here touches the caches.
class TThumbDecodePool {
public:
    using Decode = std::function<std::unique_ptr<imaging::TPixelGraphic>(const TThumbJob&)>;
    using Estimate = std::function<std::uint64_t(const TThumbJob&)>;

    // threads 0: one per core. ready is called on a worker when a thumbnail is made while none
    // waited to be taken. decode and estimate default to makegridthumbnail (failures give a
    // null thumbnail) and the build's estimate of a thumbnail's peak memory.
    TThumbDecodePool(int threads, std::function<void()> ready, Decode decode = {},
                     Estimate estimate = {}, std::uint64_t memoryBudget = kThumbnailMemoryBudget);
    // Drops the queue and waits for the thumbnails being made; ready is not called again.
    ~TThumbDecodePool();
    TThumbDecodePool(const TThumbDecodePool&) = delete;
    TThumbDecodePool& operator=(const TThumbDecodePool&) = delete;

    // Replaces the queue with jobs, first first. Jobs being made go on; a job being made, or
    // made and not yet taken, is not queued again.
    void want(std::vector<TThumbJob> jobs);
    // Up to most made thumbnails, in the order they were made.
    std::vector<TThumbMade> take(std::size_t most);
    // Whether jobs wait, run, or wait to be taken.
    bool busy() const;
    // Jobs finished, failures included.
    int made() const { return made_.load(); }
    int threads() const { return static_cast<int>(threads_.size()); }

private:
    void work();
    bool known(const TThumbJob& job) const;

    Decode decode_;
    Estimate estimate_;
    std::function<void()> ready_;
    MemoryGate gate_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TThumbJob> queue_;
    std::vector<TThumbJob> running_;
    std::deque<TThumbMade> done_;
    std::size_t nextTicket_ = 0;
    bool stopping_ = false;
    std::atomic<int> made_{0};
    std::vector<std::thread> threads_;
};

} // namespace gallery
