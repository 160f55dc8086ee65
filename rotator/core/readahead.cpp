#include "rotator/core/readahead.h"

#include "rotator/core/publishparts.h"

#include <system_error>

namespace rotator {

namespace {

// A file read in one piece of the core's buffer, and how far ahead the reading may run.
constexpr size_t kFileBytes = size_t(256) << 10;
constexpr size_t kAheadFiles = 256;
constexpr size_t kAheadBytes = size_t(16) << 20;

} // namespace

ReadAhead::ReadAhead(const std::string& rotationPath, int rotationFd,
                     std::vector<std::string> names)
    : rotation_(rotationPath, rotationFd), names_(std::move(names)) {
    try {
        thread_ = std::thread([this] { read(); });
    } catch (const std::system_error&) {
        stopped_ = true; // no thread: every file is read as it is staged
    }
}

ReadAhead::~ReadAhead() {
    stop();
}

void ReadAhead::stop() {
    stopped_ = true;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool ReadAhead::roomAhead(size_t share) const {
    return ready_.size() < kAheadFiles / share && readyBytes_ < kAheadBytes / share;
}

void ReadAhead::read() {
    // Each side wakes the other only when that one waits: the reading when the files ahead are
    // down to half of what it may hold, the staging when a file comes.
    try {
        for (const std::string& name : names_) {
            Read r;
            int dir = -1;
            r.whole = rotation_.open(name, dir) == 0 &&
                      platform::readSmallFile(dir, publishing::basePart(name).c_str(), kFileBytes,
                                              r.file);
            std::unique_lock lock(mutex_);
            if (!roomAhead(1)) {
                readerWaits_ = true;
                changed_.wait(lock, [&] { return stop_ || roomAhead(2); });
                readerWaits_ = false;
            }
            if (stop_)
                break;
            readyBytes_ += r.file.bytes.size();
            ready_.push_back(std::move(r));
            if (takerWaits_)
                changed_.notify_all();
        }
    } catch (...) {
        // Out of memory: what was not read is read as it is staged.
    }
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool ReadAhead::take(const std::string& name, platform::FileBytes& file) {
    if (stopped_)
        return false;
    if (next_ >= names_.size() || names_[next_] != name) {
        stop();
        return false;
    }
    ++next_;
    Read r;
    {
        std::unique_lock lock(mutex_);
        if (ready_.empty() && !ended_) {
            takerWaits_ = true;
            changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
            takerWaits_ = false;
        }
        if (ready_.empty())
            return false;
        r = std::move(ready_.front());
        ready_.pop_front();
        readyBytes_ -= r.file.bytes.size();
        if (readerWaits_ && roomAhead(2))
            changed_.notify_all();
    }
    if (!r.whole)
        return false;
    file = std::move(r.file);
    return true;
}

} // namespace rotator
