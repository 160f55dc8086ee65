/*
 * Implements the thumbnail grid's two caches. The memory cache scans a fixed vector of slots,
 * reusing a path's own slot and otherwise overwriting slots round-robin through next_; a hit also
 * needs the same box and an unchanged source modification time. The disk cache keeps entries_ as
 * the in-memory copy of its index file, oldest first. load moves a hit to the end, store appends
 * and evicts from the front, and setDirectory, every 31st store and the destructor write the index
 * back. Nothing is loaded or stored until setDirectory has given a folder, since enabled needs
 * one.
 */
#include "gallery/core/thumbcache.h"

#include "gallery/core/thumbgridlayout.h"
#include "gallery/core/thumbnails.h"
#include "imaging/registry.h"
#include "platform/fileops.h"

#include <algorithm>
#include <system_error>

namespace gallery {

namespace fs = std::filesystem;

// Quality of cached JPEG thumbnails.
constexpr int kCacheJPEGQuality = 90;
// The index is written after this many stores, and when the cache goes away.
constexpr int kIndexWriteInterval = 31;

// Errors come back through error_code rather than as exceptions, so a missing or unreachable file
// simply has no time; callers compare the optionals, so two missing times count as equal.
std::optional<fs::file_time_type> thumbSourceTime(const std::string& path) {
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return time;
}

// --- Memory cache ---

TThumbMemoryCache::TThumbMemoryCache(int slotCount)
    : slots_(static_cast<std::size_t>(std::max(slotCount, 0))) {}

// A linear search over every slot; store keeps at most one slot per path, so the first slot with
// the path decides the result.
std::optional<QImage> TThumbMemoryCache::find(const std::string& path, int boxWidth,
                                              int boxHeight) const {
    for (const Slot& slot : slots_) {
        if (slot.path != path)
            continue;
        // A slot made for another box size, or stored before the source last changed, is a miss;
        // it stays in place until the next store for the path overwrites it.
        if (slot.boxWidth != boxWidth || slot.boxHeight != boxHeight ||
            slot.sourceTime != thumbSourceTime(path))
            return std::nullopt;
        return slot.thumb;
    }
    return std::nullopt;
}

void TThumbMemoryCache::store(const std::string& path, int boxWidth, int boxHeight,
                              const QImage& thumb) {
    // A zero-slot cache keeps nothing, and an empty path is refused because an empty path marks an
    // unused slot.
    if (slots_.empty() || path.empty())
        return;
    auto slot =
        std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.path == path; });
    // Only new paths advance next_. With 3 slots, the first three new paths fill slots 0, 1 and 2;
    // the fourth wraps to slot 0 and overwrites it, however recently that slot was read.
    if (slot == slots_.end()) {
        slot = slots_.begin() + static_cast<std::ptrdiff_t>(next_);
        next_ = (next_ + 1) % slots_.size();
    }
    *slot = Slot{path, boxWidth, boxHeight, thumbSourceTime(path), thumb};
}

void TThumbMemoryCache::clear() {
    for (Slot& slot : slots_)
        slot = Slot{};
    next_ = 0;
}

// --- Disk cache ---

TThumbDiskCache::~TThumbDiskCache() {
    try {
        if (!directory_.empty())
            writeIndex();
    } catch (...) {
        // A cache that cannot be written is simply lost.
    }
}

void TThumbDiskCache::setDirectory(const std::string& folder) {
    std::string wanted = folder;
    if (!wanted.empty()) {
        std::error_code error;
        if (!fs::is_directory(wanted, error))
            throw EThumbCache(kThumbCacheMissingFolder);
        // Trailing slashes are trimmed to one, so "a", "a/" and "a//" all become "a/" and compare
        // equal below; "/" stays "/".
        while (wanted.size() > 1 && wanted.back() == '/')
            wanted.pop_back();
        if (wanted != "/")
            wanted += '/';
    }
    // The same folder keeps its loaded entries and its store count as they are.
    if (wanted == directory_)
        return;
    // The old folder's index is written before entries_ is replaced; a failure is ignored so that
    // the switch still happens.
    if (!directory_.empty()) {
        try {
            writeIndex();
        } catch (...) {
        }
    }
    directory_ = wanted;
    entries_.clear();
    stores_ = 0;
    loadIndex();
}

void TThumbDiskCache::loadIndex() {
    if (directory_.empty())
        return;
    std::string text;
    try {
        text = platform::readFile(directory_ + kThumbCacheIndexName, kMaxThumbCacheIndexBytes);
    } catch (const platform::FileError&) {
        // Any FileError leaves entries_ empty, as on a first run in that folder.
        return; // missing or unreadable: an empty index
    }
    std::size_t start = 0;
    // Splits on '\n' and drops a trailing '\r' and empty lines, so CRLF endings or a final newline
    // parse the same. Duplicate lines are kept as separate entries.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            entries_.push_back(std::move(line));
        start = end + 1;
    }
}

void TThumbDiskCache::writeIndex() {
    if (directory_.empty())
        return;
    const std::string index = directory_ + kThumbCacheIndexName;
    // With no entries, the file is removed instead of written; remove's error is ignored because a
    // missing file is the state wanted.
    if (entries_.empty()) {
        std::error_code error;
        fs::remove(index, error);
        return;
    }
    std::string text;
    for (const std::string& entry : entries_)
        text += entry + "\n";
    platform::writeFile(index, text, platform::AtLink::ReplaceTarget);
}

std::string TThumbDiskCache::cacheFile(const std::string& path) const {
    return directory_ + thumbCacheFileName(path, saveFormat_);
}

// store passes false, because it writes the same file right after; eviction passes true so the
// evicted thumbnail's file goes too.
void TThumbDiskCache::removeEntry(std::size_t index, bool deleteFile) {
    if (deleteFile) {
        std::error_code error;
        fs::remove(cacheFile(entries_[index]), error);
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::unique_ptr<imaging::TPixelGraphic> TThumbDiskCache::load(const std::string& path) {
    if (!enabled())
        return nullptr;
    const auto entry = std::find(entries_.begin(), entries_.end(), path);
    if (entry == entries_.end())
        return nullptr;
    const std::string file = cacheFile(path);
    const auto cached = thumbSourceTime(file);
    const auto source = thumbSourceTime(path);
    // A miss when either time is unreadable or when the cache file is older than its source; equal
    // times count as fresh.
    if (!cached || !source || *cached < *source)
        return nullptr;
    auto thumb = std::make_unique<imaging::TPixelGraphic>();
    try {
        imaging::PGraphicInit();
        thumb->SetWarningMode(3);
        thumb->LoadFromFile(file);
    } catch (...) {
        return nullptr;
    }
    // A load that produced no image counts as a miss, and the entry keeps its place.
    if (thumb->GetEmpty())
        return nullptr;
    // Moving the hit to the end makes it the newest, so eviction from the front drops the least
    // recently used entry first. The index file sees this order only at its next write.
    std::rotate(entry, entry + 1, entries_.end());
    return thumb;
}

void TThumbDiskCache::store(const std::string& path, imaging::TPixelGraphic& thumb) {
    // The index holds one path per line.
    if (!enabled() || path.empty() || path.find_first_of("\r\n") != std::string::npos)
        return;
    const std::string file = cacheFile(path);
    // The path's old entry, and any other path whose file this one replaces.
    for (std::size_t i = entries_.size(); i-- > 0;)
        if (entries_[i] == path || cacheFile(entries_[i]) == file)
            removeEntry(i, false);
    bool saved = false;
    try {
        if (isjpegfile(saveFormat_))
            saved = savetojpeg(thumb, file, false, kCacheJPEGQuality);
        else {
            thumb.SetColorResConversion(0);
            thumb.SaveToFile(file);
            saved = true;
        }
    } catch (...) {
        saved = false;
    }
    // A failed save leaves the path out of the index, even though its old entry was already
    // removed above.
    if (!saved)
        return;
    entries_.push_back(path);
    // With maxCount_ 300 and 300 entries, the push makes 301, and entry 0, the oldest, is removed
    // along with its file.
    while (static_cast<int>(entries_.size()) > maxCount_)
        removeEntry(0, true);
    // stores_ counts only successful stores since the last folder change, so the index is written
    // on the 31st, 62nd and later multiples.
    if (++stores_ % kIndexWriteInterval == 0) {
        try {
            writeIndex();
        } catch (...) {
        }
    }
}

} // namespace gallery
