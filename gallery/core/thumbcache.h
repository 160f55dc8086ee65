#pragma once
// The thumbnail grid's two caches. The memory cache keeps the last thumbnails drawn, in a
// fixed number of slots reused round-robin; the disk cache keeps thumbnails between runs as
// files in a folder, listed oldest first in its index file "~cche.idx". Both key by the exact
// path, and a thumbnail older than its source counts as a miss.

#include "imaging/pixelgraphic.h"

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gallery {

inline constexpr const char* kThumbCacheIndexName = "~cche.idx";
// An index larger than this is not read: far above the lines of every picture a cache holds.
inline constexpr std::size_t kMaxThumbCacheIndexBytes = std::size_t(16) << 20;
inline constexpr const char* kThumbCacheMissingFolder = "Folder does no exist!";

class EThumbCache : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The modification time of a file; none when it cannot be read.
std::optional<std::filesystem::file_time_type> thumbSourceTime(const std::string& path);

class TThumbMemoryCache {
public:
    // slotCount may be 0: nothing is kept.
    explicit TThumbMemoryCache(int slotCount);

    int slotCount() const { return static_cast<int>(slots_.size()); }
    // What was stored for path made for a boxWidth × boxHeight box from the source as it is
    // now (a null image when making it failed); nothing on a miss.
    std::optional<QImage> find(const std::string& path, int boxWidth, int boxHeight) const;
    // Replaces path's slot when it has one, else the oldest slot. A null thumb records a
    // failure.
    void store(const std::string& path, int boxWidth, int boxHeight, const QImage& thumb);
    void clear();

private:
    struct Slot {
        std::string path; // empty: unused
        int boxWidth = 0;
        int boxHeight = 0;
        std::optional<std::filesystem::file_time_type> sourceTime;
        QImage thumb;
    };
    std::vector<Slot> slots_;
    std::size_t next_ = 0;
};

class TThumbDiskCache {
public:
    TThumbDiskCache() = default;
    // Writes the index, or deletes the index file when nothing is cached.
    ~TThumbDiskCache();
    TThumbDiskCache(const TThumbDiskCache&) = delete;
    TThumbDiskCache& operator=(const TThumbDiskCache&) = delete;

    // Takes folder (normalised to one trailing "/") and loads its index; an empty folder
    // turns the cache off. A folder that does not exist raises EThumbCache. The index of
    // the folder left is written first.
    void setDirectory(const std::string& folder);
    const std::string& directory() const { return directory_; }

    // Most entries; 0 turns the cache off.
    void setMaxCount(int count) { maxCount_ = std::max(count, 0); }
    int maxCount() const { return maxCount_; }
    // Extension, and so format, of the cache files (".jpg").
    void setSaveFormat(const std::string& extension) { saveFormat_ = extension; }
    const std::string& saveFormat() const { return saveFormat_; }

    bool enabled() const { return maxCount_ > 0 && !directory_.empty(); }

    // The cached thumbnail of path; null on a miss (not cached, older than its source,
    // unreadable). A hit becomes the most recently used entry.
    std::unique_ptr<imaging::TPixelGraphic> load(const std::string& path);
    // Saves thumb as path's cache file and appends path to the index, dropping the oldest
    // entries past the maximum. Failures are ignored. Every 31st store writes the index.
    void store(const std::string& path, imaging::TPixelGraphic& thumb);

    // The cached paths, oldest first.
    const std::vector<std::string>& entries() const { return entries_; }
    std::string cacheFile(const std::string& path) const;
    // Writes the index now; with no entries an existing index file is deleted.
    void writeIndex();

private:
    void loadIndex();
    void removeEntry(std::size_t index, bool deleteFile);

    std::string directory_;
    int maxCount_ = 300;
    std::string saveFormat_ = ".jpg";
    std::vector<std::string> entries_;
    int stores_ = 0;
};

} // namespace gallery
