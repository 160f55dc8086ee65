/*
 * Runs thumbnail jobs on a pool of worker threads. want replaces the shared queue under mutex_.
 * Each worker pops the front job, records it in running_, numbers it with a ticket, and asks the
 * MemoryGate to admit its estimated bytes before decoding. Results become grid pictures and are
 * appended to done_, which take hands out in completion order; ready_ fires only when done_ goes
 * from empty to non-empty. The destructor sets stopping_, clears the queue, stops the gate and
 * joins every worker.
 */
#include "gallery/core/thumbdecodepool.h"

#include "gallery/core/thumbnails.h"
#include "gallery/core/thumbprovider.h"
#include "imaging/registry.h"

#include <algorithm>

namespace gallery {

using imaging::TPixelGraphic;

namespace {

std::unique_ptr<TPixelGraphic> decodeJob(const TThumbJob& job) {
    try {
        // Any exception from decoding becomes a null thumbnail, which work then treats as a failed
        // job.
        return makegridthumbnail(job.path, job.boxWidth, job.boxHeight);
    } catch (...) {
        return nullptr;
    }
}

std::uint64_t estimateJob(const TThumbJob& job) {
    return thumbnailmemory(job.path, job.boxWidth, job.boxHeight, true);
}

} // namespace

TThumbDecodePool::TThumbDecodePool(int threads, std::function<void()> ready, Decode decode,
                                   Estimate estimate, std::uint64_t memoryBudget)
    : decode_(decode ? std::move(decode) : Decode(decodeJob)),
      estimate_(estimate ? std::move(estimate) : Estimate(estimateJob)), ready_(std::move(ready)),
      gate_(memoryBudget) {
    // The readers' lists are filled before any worker reads them.
    imaging::PGraphicInit();
    // hardware_concurrency may report 0, so at least one worker is started.
    if (threads < 1)
        threads = static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
    for (int t = 0; t < threads; ++t)
        threads_.emplace_back([this] { work(); });
}

TThumbDecodePool::~TThumbDecodePool() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set and the queue cleared under the lock before gate_.stop, so a worker
        // released by the gate finds stopping_ and returns without publishing a result.
        stopping_ = true;
        queue_.clear();
    }
    gate_.stop();
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

// Called with mutex_ held. Whole jobs are compared, so the same path in a different box counts as
// a new job.
bool TThumbDecodePool::known(const TThumbJob& job) const {
    const auto same = [&](const auto& list) {
        return std::find(list.begin(), list.end(), job) != list.end();
    };
    return same(queue_) || same(running_) ||
           std::any_of(done_.begin(), done_.end(),
                       [&](const TThumbMade& made) { return made.job == job; });
}

void TThumbDecodePool::want(std::vector<TThumbJob> jobs) {
    {
        std::lock_guard lock(mutex_);
        // Clearing drops jobs that are no longer wanted; jobs that workers already popped carry on
        // in running_.
        queue_.clear();
        for (TThumbJob& job : jobs)
            if (!known(job))
                queue_.push_back(std::move(job));
    }
    wake_.notify_all();
}

std::vector<TThumbMade> TThumbDecodePool::take(std::size_t most) {
    std::lock_guard lock(mutex_);
    std::vector<TThumbMade> taken;
    while (!done_.empty() && taken.size() < most) {
        taken.push_back(std::move(done_.front()));
        done_.pop_front();
    }
    return taken;
}

bool TThumbDecodePool::busy() const {
    std::lock_guard lock(mutex_);
    return !queue_.empty() || !running_.empty() || !done_.empty();
}

void TThumbDecodePool::work() {
    for (;;) {
        TThumbMade made;
        std::size_t ticket = 0;
        {
            std::unique_lock lock(mutex_);
            // The predicate also guards against spurious wakeups, and stopping_ takes precedence
            // over a non-empty queue.
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            made.job = std::move(queue_.front());
            queue_.pop_front();
            running_.push_back(made.job);
            // Tickets are taken under the lock, so they number jobs in the order they were popped.
            ticket = nextTicket_++;
        }
        bool admitted = true;
        try {
            const std::uint64_t bytes = estimate_(made.job);
            admitted = gate_.enter(ticket, bytes);
            if (admitted) {
                // Leave gives the admitted bytes back even when decode_ throws.
                struct Leave {
                    MemoryGate& gate;
                    std::uint64_t bytes;
                    ~Leave() { gate.leave(bytes); }
                } leave{gate_, bytes};
                made.thumb = decode_(made.job);
            }
            if (made.thumb) {
                // The UI thread takes it over: no canvas of this thread may stay attached.
                made.thumb->ReleaseCanvasHandle();
                made.picture = gridpicture(*made.thumb);
            }
        } catch (...) {
            made.picture = QImage();
        }
        // A null picture, whether from a failed decode or from a throw in ReleaseCanvasHandle or
        // gridpicture, also drops thumb, so the two are null together.
        if (made.picture.isNull())
            made.thumb.reset();
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            running_.erase(std::find(running_.begin(), running_.end(), made.job));
            // A refused admission, or a result finished while stopping, ends this worker without
            // publishing or counting the result.
            if (stopping_ || !admitted)
                return;
            ++made_;
            // ready_ is called outside the lock, and only for a result that lands in an empty
            // done_, so a taker that drains done_ gets one signal per batch.
            first = done_.empty();
            done_.push_back(std::move(made));
        }
        if (first && ready_)
            ready_();
    }
}

} // namespace gallery
