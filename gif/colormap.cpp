/*
 * The colour table of a GIF image: RGB entries with a count kept apart from a capacity. Add,
 * ImportQuads, LoadFromStream and Assign fill it, and SaveToStream writes it as a table padded to
 * a power of two. OptimizeFrames sorts the entries by how many pixels use them, rewrites the given
 * frames' pixel indices and transparent index to match, and can drop unused entries at the end.
 * The global and local subclasses differ in where warnings and change notices go and in which
 * frames they reorder.
 */
#include "gif/colormap.h"

#include "gif/gifmodel.h"

#include <algorithm>
#include <array>

namespace gif {

// Six levels per channel in steps of 51, so each channel runs 0, 51, …, 255, with red varying
// slowest.
std::vector<TGIFColor> WebPalette() {
    std::vector<TGIFColor> colors;
    colors.reserve(216);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                colors.push_back({static_cast<std::uint8_t>(51 * r),
                                  static_cast<std::uint8_t>(51 * g),
                                  static_cast<std::uint8_t>(51 * b)});
    return colors;
}

void TGIFColorMap::Clear() {
    colors_.clear();
    colors_.shrink_to_fit();
    count_ = 0;
    capacity_ = 0;
    optimized_ = false;
}

void TGIFColorMap::SetCapacity(int n) {
    if (n < capacity_)
        return;
    // Rounds up to a multiple of 32, with at least 16 and at most MaxColors: n=10 gives 16, and
    // n=40 gives 64.
    capacity_ = n <= 16 ? 16 : std::min((n + 31) / 32 * 32, MaxColors);
    colors_.resize(static_cast<std::size_t>(capacity_));
}

int TGIFColorMap::IndexOf(TColorRef color) const {
    const TGIFColor c = fromColorRef(color);
    // After optimizing, the most used colours come first, so a forward search ends sooner.
    // Otherwise the search runs from the end and returns the last matching entry.
    if (optimized_) {
        for (int i = 0; i < count_; ++i)
            if (colors_[i] == c)
                return i;
    } else {
        for (int i = count_ - 1; i >= 0; --i)
            if (colors_[i] == c)
                return i;
    }
    return -1;
}

int TGIFColorMap::Add(TColorRef color) {
    // A colour already present returns its existing index, so Add never creates a duplicate.
    const int found = IndexOf(color);
    if (found >= 0)
        return found;
    if (count_ >= MaxColors)
        RaiseGIFError(msg::ColorTableOverflow);
    if (count_ >= capacity_)
        SetCapacity(count_ + 1);
    colors_[count_] = fromColorRef(color);
    ++count_;
    // The new entry was not counted in any sort, so the order no longer reflects use.
    optimized_ = false;
    Changed();
    return count_ - 1;
}

TColorRef TGIFColorMap::GetColor(int index) {
    // An out-of-range index gives a severity-1 warning and yields 0 rather than failing.
    if (index < 0 || index >= count_) {
        Warning(1, msg::InvalidColorIndex);
        return 0;
    }
    return toColorRef(colors_[index]);
}

void TGIFColorMap::ImportQuads(const TRGBQuad* quads, int count) {
    Clear();
    // Extra entries past MaxColors are dropped, and a zero or negative count leaves the map empty.
    count = std::min(count, MaxColors);
    if (count <= 0)
        return;
    SetCapacity(count);
    for (int i = 0; i < count; ++i)
        colors_[i] = {quads[i].Red, quads[i].Green, quads[i].Blue};
    count_ = count;
    Changed();
}

void TGIFColorMap::Assign(const TGIFColorMap& source) {
    if (&source == this)
        return;
    Clear();
    capacity_ = source.capacity_;
    count_ = source.count_;
    optimized_ = source.optimized_;
    // Takes the source's capacity, with entries past count_ zeroed.
    colors_.assign(static_cast<std::size_t>(capacity_), TGIFColor{});
    std::copy_n(source.colors_.begin(), count_, colors_.begin());
    Changed();
}

void TGIFColorMap::SaveToStream(GIFStream& stream) const {
    if (count_ == 0)
        return;
    // Holds 3 << BitsPerPixel() bytes; entries past count_ stay zero.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(3) << BitsPerPixel(), 0);
    for (int i = 0; i < count_; ++i) {
        table[3 * i] = colors_[i].Red;
        table[3 * i + 1] = colors_[i].Green;
        table[3 * i + 2] = colors_[i].Blue;
    }
    stream.write(table.data(), table.size());
}

void TGIFColorMap::LoadFromStream(GIFStream& stream, int count) {
    Clear();
    count = std::clamp(count, 0, MaxColors);
    SetCapacity(count);
    std::uint8_t table[3 * MaxColors];
    // Reads exactly three bytes per entry, clamped to MaxColors entries.
    ReadCheck(stream, table, static_cast<std::size_t>(3 * count));
    for (int i = 0; i < count; ++i)
        colors_[i] = {table[3 * i], table[3 * i + 1], table[3 * i + 2]};
    count_ = count;
}

namespace {

struct Use {
    int index;
    std::int64_t count;
};

// Most used first; middle pivot, equal counts left where the partitioning puts them.
void quickSort(Use* a, int left, int right) {
    int i = left;
    do {
        i = left;
        int j = right;
        const std::int64_t pivot = a[(left + right) / 2].count;
        do {
            while (a[i].count > pivot)
                ++i;
            while (a[j].count < pivot)
                --j;
            if (i <= j) {
                std::swap(a[i], a[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (left < j)
            quickSort(a, left, j);
        left = i;
    } while (i < right);
}

} // namespace

bool TGIFColorMap::OptimizeFrames(const std::vector<TGIFSubImage*>& frames, bool cut) {
    if (count_ < 2)
        return false;
    // Set even when the order turns out unchanged.
    optimized_ = true;

    // Counts every pixel value in the non-empty frames; values at or past count_ are counted but
    // never read.
    std::array<std::int64_t, MaxColors> counts{};
    for (const TGIFSubImage* frame : frames) {
        if (frame->Empty())
            continue;
        const std::uint8_t* p = frame->Pixels();
        for (std::int64_t i = 0, n = frame->PixelsSize(); i < n; ++i)
            ++counts[p[i]];
    }
    std::array<Use, MaxColors> order;
    for (int i = 0; i < count_; ++i)
        order[i] = {i, counts[i]};
    quickSort(order.data(), 0, count_ - 1);

    // If each entry kept its place, no pixel needs rewriting.
    bool identity = true;
    for (int i = 0; i < count_ && identity; ++i)
        identity = order[i].index == i;
    if (identity)
        return true;

    // Indices beyond the map stay as they are.
    std::array<std::uint8_t, MaxColors> remap;
    for (int i = 0; i < MaxColors; ++i)
        remap[i] = static_cast<std::uint8_t>(i);
    // Maps each old index to its new position. For example, if old entry 5 is the most used,
    // order[0].index is 5 and remap[5] becomes 0.
    for (int i = 0; i < count_; ++i)
        remap[order[i].index] = static_cast<std::uint8_t>(i);
    for (TGIFSubImage* frame : frames) {
        if (!frame->Empty()) {
            std::uint8_t* p = frame->Pixels();
            for (std::int64_t i = 0, n = frame->PixelsSize(); i < n; ++i)
                p[i] = remap[p[i]];
        }
        // The transparent index must follow its colour to its new slot.
        if (frame->HasTransparency && frame->GraphicControlExtension) {
            auto* gce = frame->GraphicControlExtension;
            gce->SetTransparentColorIndex(remap[gce->TransparentColorIndex()]);
        }
    }

    // Copied first, because entries are read from old positions while others are overwritten.
    const std::vector<TGIFColor> old(colors_.begin(), colors_.begin() + count_);
    for (int i = 0; i < count_; ++i)
        colors_[i] = old[order[i].index];

    if (cut) {
        // Counts are descending, so every entry after the first zero count is also zero. count_
        // becomes the number of colours in use; capacity is unchanged.
        for (int i = 0; i < count_; ++i)
            if (order[i].count == 0) {
                count_ = i;
                break;
            }
    }
    Changed();
    return true;
}

void TGIFGlobalColorMap::Warning(int severity, const char* message) {
    if (header_.Image())
        header_.Image()->Warning(this, severity, message);
}

bool TGIFGlobalColorMap::Optimize() {
    GIFImage* image = header_.Image();
    if (!image || image->Images().Count() == 0)
        return false;
    // Every frame drawn with this map follows the new order.
    std::vector<TGIFSubImage*> users;
    // Frames with an empty local map draw with this map.
    for (const auto& frame : image->Images())
        if (frame->ColorMap().Count() == 0)
            users.push_back(frame.get());
    // Unused entries are cut only when the image's single frame uses this map.
    const bool single = image->Images().Count() == 1;
    return OptimizeFrames(users, single && users.size() == 1);
}

void TGIFGlobalColorMap::Changed() {
    if (header_.Image())
        header_.Image()->GlobalColorMapChanged();
}

void TGIFLocalColorMap::Warning(int severity, const char* message) {
    if (frame_.Image())
        frame_.Image()->Warning(this, severity, message);
}

bool TGIFLocalColorMap::Optimize() {
    // A local map serves only its own frame, so its unused entries are always cut.
    return OptimizeFrames({&frame_}, true);
}

void TGIFLocalColorMap::Changed() {
    frame_.ColorMapChanged();
}

} // namespace gif
