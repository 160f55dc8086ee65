#pragma once
// Where the thumbnail grid gets the picture of a cell: the memory cache, else the disk cache,
// else made from the file; files of other formats and files that fail show the stand-in
// images the grid names, or nothing. Files are made on the UI thread or, through
// TThumbDecodePool, on worker threads. Nothing here ever asks the user.

#include "gallery/core/memorygate.h"
#include "gallery/core/thumbcache.h"
#include "imaging/pixelgraphic.h"

#include <QImage>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gallery {

struct TThumbRequest {
    int boxWidth = 90;
    int boxHeight = 75;
    std::string supportedFormats = "*.jpg;*.bmp;*.jpeg;";
    std::string nonSupportedFormatThumb; // image file shown for files of other formats
    std::string loadErrorThumb;          // image file shown when a thumbnail fails
};

// The thumbnail of path for a boxWidth × boxHeight box: JPEG files at a reduced DCT scale
// through the build's thumbnail maker, other files through the library's readers with
// warnings raised as errors. JPEG data under another name is read as the JPEG path reads it,
// so a cut-off file shows what it holds. Raises the library's exceptions.
std::unique_ptr<imaging::TPixelGraphic> makegridthumbnail(const std::string& path, int boxWidth,
                                                          int boxHeight);

class TThumbProvider {
public:
    explicit TThumbProvider(int memorySlots) : memory_(memorySlots) {}

    // The picture for path's cell, in Format_RGB32; a null image when it shows none.
    QImage thumbnail(const std::string& path, const TThumbRequest& request);
    // The picture for path's cell when it is at hand without decoding the file: from the
    // memory cache, the disk cache or a stand-in; nothing when the file must be decoded.
    std::optional<QImage> cached(const std::string& path, const TThumbRequest& request);
    // Decodes path's thumbnail, keeps it in both caches and returns the cell's picture.
    QImage make(const std::string& path, const TThumbRequest& request);
    // The cell's picture for a thumbnail made elsewhere: picture, or for a failure (a null
    // picture) the error stand-in.
    QImage shown(const QImage& picture, const TThumbRequest& request);

    TThumbMemoryCache& memory() { return memory_; }
    const TThumbMemoryCache& memory() const { return memory_; }
    TThumbDiskCache& disk() { return disk_; }
    const TThumbDiskCache& disk() const { return disk_; }
    // Files decoded so far, failures included (cache hits not counted).
    int made() const { return made_; }

private:
    QImage decode(const std::string& path, const TThumbRequest& request);
    QImage standIn(const std::string& file, const TThumbRequest& request);

    TThumbMemoryCache memory_;
    TThumbDiskCache disk_;
    // Stand-in images by file and box.
    std::map<std::string, QImage> standIns_;
    int made_ = 0;
};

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
