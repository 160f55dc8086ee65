// Colour quantisation: box splitting on a 5:6:5 histogram for 24-bit sources, an octree over
// the used palette colours for paletted ones.

#include "imaging/pixelgraphic.h"

#include <algorithm>
#include <array>
#include <list>
#include <memory>
#include <vector>

namespace imaging {

namespace {

// Boxes live in a fixed array; larger requests are served with this many colours at most.
constexpr int maxBoxes = 256;

// Inclusive cell bounds on the 5:6:5 grid, with red and blue 0..31 and green 0..63; the defaults
// cover the whole grid. size is the weighted squared diagonal and volume the cell count, both set
// by shrink.
struct Box {
    int r0 = 0, r1 = 31, g0 = 0, g1 = 63, b0 = 0, b1 = 31;
    std::int64_t size = 0;
    std::int64_t volume = 0;
};

// Holds 65536 counters, one per 5:6:5 cell, at index r * 2048 + g * 32 + b.
class Histogram {
public:
    Histogram() : counts_(65536, 0) {}
    // Takes 8-bit components and drops their low bits: (200, 100, 50) lands in cell (25, 25, 6),
    // index 52006. A counter stops at 65535 rather than wrapping.
    void add(int r, int g, int b) {
        std::uint16_t& c =
            counts_[static_cast<std::size_t>((r >> 3) * 2048 + (g >> 2) * 32 + (b >> 3))];
        if (c < 65535)
            ++c;
    }
    // Unlike add, takes cell coordinates rather than 8-bit components.
    std::uint32_t at(int r, int g, int b) const {
        return counts_[static_cast<std::size_t>(r * 2048 + g * 32 + b)];
    }

private:
    std::vector<std::uint16_t> counts_;
};

// True when the plane `value` of the given axis (0 red, 1 green, 2 blue) inside the box
// holds a counted colour.
bool planeUsed(const Box& box, int axis, int value, const Histogram& h) {
    // The axis under test is pinned to value, while the other two span the box.
    const int rLo = axis == 0 ? value : box.r0, rHi = axis == 0 ? value : box.r1;
    const int gLo = axis == 1 ? value : box.g0, gHi = axis == 1 ? value : box.g1;
    const int bLo = axis == 2 ? value : box.b0, bHi = axis == 2 ? value : box.b1;
    for (int r = rLo; r <= rHi; ++r)
        for (int g = gLo; g <= gHi; ++g)
            for (int b = bLo; b <= bHi; ++b)
                if (h.at(r, g, b) != 0)
                    return true;
    return false;
}

// Moves lo up to the first used plane and hi down to the last. A one-plane span is left as it is,
// and so is a span with no used plane.
void shrinkAxis(Box& box, int axis, int& lo, int& hi, const Histogram& h) {
    if (hi > lo) {
        for (int v = lo; v <= hi; ++v)
            if (planeUsed(box, axis, v, h)) {
                lo = v;
                break;
            }
    }
    if (hi > lo) {
        for (int v = hi; v >= lo; --v)
            if (planeUsed(box, axis, v, h)) {
                hi = v;
                break;
            }
    }
}

// Tightens blue, then green, then red, each later axis scanned within the already tightened box.
// E.g. the full grid gives db 496, dg 756 and dr 496, so size is 1063568 and volume 65536; a
// single cell has size 0.
void shrink(Box& box, const Histogram& h) {
    shrinkAxis(box, 2, box.b0, box.b1, h);
    shrinkAxis(box, 1, box.g0, box.g1, h);
    shrinkAxis(box, 0, box.r0, box.r1, h);
    const std::int64_t db = (box.b1 - box.b0) * 16, dg = (box.g1 - box.g0) * 12,
                       dr = (box.r1 - box.r0) * 16;
    box.size = db * db + dg * dg + dr * dr;
    box.volume = std::int64_t{box.r1 - box.r0 + 1} * (box.g1 - box.g0 + 1) * (box.b1 - box.b0 + 1);
}

// Boxes of size 0 are single cells and cannot be split. While the box count is at most half of n,
// the largest volume wins; after that, the largest size. E.g. n 16 switches at 9 boxes. Ties keep
// the earlier box, and -1 means no box can split.
int chooseBox(const std::vector<Box>& boxes, int n) {
    const bool bySize = n < 2 * static_cast<int>(boxes.size());
    int chosen = -1;
    std::int64_t best = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].size <= 0)
            continue;
        const std::int64_t key = bySize ? boxes[i].size : boxes[i].volume;
        if (chosen < 0 || key > best) {
            chosen = static_cast<int>(i);
            best = key;
        }
    }
    return chosen;
}

// Cuts across the widest weighted span: blue only when it is strictly widest, otherwise red when
// green is narrower than red, otherwise green. The lower half keeps m, so blue 0..31 splits at 15
// into 0..15 and 16..31.
void split(std::vector<Box>& boxes, int index, const Histogram& h) {
    Box& box = boxes[static_cast<std::size_t>(index)];
    const int spanB = 16 * (box.b1 - box.b0), spanG = 12 * (box.g1 - box.g0),
              spanR = 16 * (box.r1 - box.r0);
    Box other = box;
    if (spanB > spanG && spanB > spanR) {
        const int m = (box.b0 + box.b1) / 2;
        box.b1 = m;
        other.b0 = m + 1;
    } else if (spanG < spanR) {
        const int m = (box.r0 + box.r1) / 2;
        box.r1 = m;
        other.r0 = m + 1;
    } else {
        const int m = (box.g0 + box.g1) / 2;
        box.g1 = m;
        other.g0 = m + 1;
    }
    shrink(box, h);
    shrink(other, h);
    // Pushed last because push_back can move the vector and leave box dangling.
    boxes.push_back(other);
}

// The count-weighted mean of the cell centres of a box; false for a box without colours.
bool boxColor(const Box& box, const Histogram& h, ColorRef& color) {
    // A cell's centre in 8-bit terms is 8r + 4 for red and blue and 4g + 2 for green; e.g. a
    // single cell r 25 counted 3 times gives red 204.
    std::uint64_t total = 0, sr = 0, sg = 0, sb = 0;
    for (int r = box.r0; r <= box.r1; ++r)
        for (int g = box.g0; g <= box.g1; ++g)
            for (int b = box.b0; b <= box.b1; ++b) {
                const std::uint64_t c = h.at(r, g, b);
                total += c;
                sr += static_cast<std::uint64_t>(8 * r + 4) * c;
                sg += static_cast<std::uint64_t>(4 * g + 2) * c;
                sb += static_cast<std::uint64_t>(8 * b + 4) * c;
            }
    if (total == 0)
        return false;
    // Adding total / 2 rounds each mean to the nearest value.
    color =
        rgb(static_cast<int>((sr + total / 2) / total), static_cast<int>((sg + total / 2) / total),
            static_cast<int>((sb + total / 2) / total));
    return true;
}

// --- Octree ---

struct OctreeNode {
    int level = 0;
    bool leaf = false;
    // True while the node sits in reducible_ for its level.
    bool listed = false;
    // Weighted pixel count and component sums of every colour added through this node.
    std::uint64_t pixelCount = 0;
    std::uint64_t sumR = 0, sumG = 0, sumB = 0;
    int childCount = 0;
    std::array<std::unique_ptr<OctreeNode>, 8> children;
};

// A node at level L branches on bit 7 - L of each component. Leaves start at level 8, one per
// distinct colour. Whenever leaves pass maxLeaves_, a branching node is collapsed into a leaf, and
// leafLevel_ may drop so later colours stop higher.
class Octree {
public:
    explicit Octree(int maxLeaves) : maxLeaves_(maxLeaves) {
        root_ = std::make_unique<OctreeNode>();
    }

    // Every node on the path gains the weight and sums, so each node already holds its subtree's
    // totals and can become a leaf without reading its children. E.g. at level 0 the colour (200,
    // 100, 50) takes bit 7, giving red 1, green 0 and blue 0, which is index 4.
    void add(ColorRef c, std::uint64_t weight) {
        OctreeNode* node = root_.get();
        while (true) {
            node->pixelCount += weight;
            node->sumR += weight * static_cast<std::uint64_t>(redOf(c));
            node->sumG += weight * static_cast<std::uint64_t>(greenOf(c));
            node->sumB += weight * static_cast<std::uint64_t>(blueOf(c));
            if (node->leaf || node->level >= leafLevel_)
                break;
            const int bit = 7 - node->level;
            const int index = (((redOf(c) >> bit) & 1) << 2) | (((greenOf(c) >> bit) & 1) << 1) |
                              ((blueOf(c) >> bit) & 1);
            auto& child = node->children[static_cast<std::size_t>(index)];
            if (!child) {
                child = std::make_unique<OctreeNode>();
                child->level = node->level + 1;
                if (child->level >= leafLevel_) {
                    child->leaf = true;
                    ++leaves_;
                }
                ++node->childCount;
            }
            // Every branching node can be reduced, so the leaf count can always be brought
            // down to the number of colours asked for.
            if (node->childCount > 1 && !node->listed) {
                // push_front puts the most recently listed node first.
                reducible_[static_cast<std::size_t>(node->level)].push_front(node);
                node->listed = true;
            }
            node = child.get();
        }
        // Reductions run after each colour, keeping the leaf count at or below maxLeaves_ while
        // something remains reducible.
        while (leaves_ > maxLeaves_ && reduce()) {
        }
    }

    void collect(std::vector<ColorRef>& out) const { collect(root_.get(), out); }

private:
    // Returns false only when no level has a listed node left.
    bool reduce() {
        // Deepest first from just above the leaf level, then any deeper level left over.
        for (int level = std::min(leafLevel_ - 1, 7); level >= 0; --level)
            if (reduceAt(level))
                return true;
        for (int level = 7; level >= leafLevel_; --level)
            if (reduceAt(level))
                return true;
        return false;
    }

    // Collapses the listed node at level whose sums give the smallest 2R + 3G + B; ties keep the
    // earlier node in the list.
    bool reduceAt(int level) {
        auto& list = reducible_[static_cast<std::size_t>(level)];
        if (list.empty())
            return false;
        auto chosen = list.begin();
        auto weight = [](const OctreeNode* n) { return 2 * n->sumR + 3 * n->sumG + n->sumB; };
        for (auto it = list.begin(); it != list.end(); ++it)
            if (weight(*it) < weight(*chosen))
                chosen = it;
        OctreeNode* node = *chosen;
        // Taken off its list and unmarked first, so freeSubtree, which removes listed descendants
        // from their lists, does not look for it.
        list.erase(chosen);
        node->listed = false;
        for (auto& child : node->children)
            freeSubtree(child);
        node->childCount = 0;
        node->leaf = true;
        // freeSubtree has already taken off each freed leaf; e.g. a node with three leaf children
        // brings the count from 3 leaves to 1.
        ++leaves_;
        // Later colours now stop at this new leaf's depth.
        if (node->level < leafLevel_ - 1)
            leafLevel_ = node->level + 1;
        return true;
    }

    // Works post-order, keeping leaves_ and reducible_ in step so that no list keeps a pointer to
    // a freed node.
    void freeSubtree(std::unique_ptr<OctreeNode>& node) {
        if (!node)
            return;
        for (auto& child : node->children)
            freeSubtree(child);
        if (node->leaf)
            --leaves_;
        if (node->listed)
            reducible_[static_cast<std::size_t>(node->level)].remove(node.get());
        node.reset();
    }

    // A leaf's colour is its sums divided by its count, truncated; colours come out in child index
    // order.
    static void collect(const OctreeNode* node, std::vector<ColorRef>& out) {
        if (node->leaf) {
            const std::uint64_t n = node->pixelCount;
            out.push_back(rgb(static_cast<int>(node->sumR / n), static_cast<int>(node->sumG / n),
                              static_cast<int>(node->sumB / n)));
            return;
        }
        for (const auto& child : node->children)
            if (child)
                collect(child.get(), out);
    }

    std::unique_ptr<OctreeNode> root_;
    int leafLevel_ = 8;
    int leaves_ = 0;
    int maxLeaves_;
    // One list per level 0..7 of nodes that have more than one child.
    std::array<std::list<OctreeNode*>, 8> reducible_;
};

// The target graphic is the sender; returns true when the handler sets abort.
bool reportRow(TPixelGraphic& target, int row, int total) {
    bool abort = false;
    if (target.OnProgress)
        target.OnProgress(&target, row, abort, total);
    return abort;
}

} // namespace

// Both graphics are flushed first. With reserveSys16 the quantizer gets 16 fewer colours. When
// that leaves none, or the source is empty, the result is the pSys16 ident with a count of colors
// clamped to 0..16; e.g. colors 10 with the reserve gives n -6 and a count of 10.
void TPixelGraphic::QuantizeFrom(const TPixelGraphic& source, int colors, bool reserveSys16) {
    FlushIfTouched();
    source.FlushIfTouched();
    const int n = reserveSys16 ? colors - 16 : colors;
    if (source.GetWidth() < 1 || source.GetHeight() < 1 || n < 1) {
        SetPaletteIdent(pSys16);
        SetPaletteCount(std::clamp(colors, 0, 16));
        return;
    }
    SetPaletteCount(0);
    // Either way the request is capped at maxBoxes.
    if (source.GetBitCount() == bc24)
        quantizeTrueColor(source, std::min(n, maxBoxes));
    else
        quantizePaletted(source, std::min(n, maxBoxes));

    // The built palette is copied out first because SetPaletteCount rewrites palette_. pSys16
    // colours are then appended until colors is reached or they run out; e.g. colors 32 with 12
    // colours built gives 28.
    if (reserveSys16) {
        const auto sys = standardPalette(pSys16);
        std::vector<ColorRef> pal = palette_;
        for (std::size_t i = 0; i < sys.size() && static_cast<int>(pal.size()) < colors; ++i)
            pal.push_back(sys[i]);
        SetPaletteCount(static_cast<int>(pal.size()));
        for (std::size_t i = 0; i < pal.size(); ++i)
            SetPaletteColor(static_cast<int>(i), pal[i]);
    }
}

// Scan lines are blue first, so p[2] is red.
void TPixelGraphic::quantizeTrueColor(const TPixelGraphic& source, int n) {
    Histogram histogram;
    const int w = source.GetWidth(), h = source.GetHeight();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = source.GetScanLine(y);
        for (int x = 0; x < w; ++x, p += 3)
            histogram.add(p[2], p[1], p[0]);
        // total is h - 1, so the last row reports h - 1 of h - 1. An abort builds the palette from
        // the rows counted so far.
        if (reportRow(*this, y, h - 1))
            break;
    }
    // Starts with one box over the whole grid, shrunk to the used colours, then splits until there
    // are n boxes or none can split.
    std::vector<Box> boxes(1);
    shrink(boxes[0], histogram);
    while (static_cast<int>(boxes.size()) < n) {
        const int chosen = chooseBox(boxes, n);
        if (chosen < 0)
            break;
        split(boxes, chosen, histogram);
    }
    std::vector<ColorRef> pal;
    for (const Box& box : boxes) {
        ColorRef c = 0;
        // Boxes holding no counted colour are skipped, so the palette can end up with fewer than n
        // entries.
        if (boxColor(box, histogram, c))
            pal.push_back(c);
    }
    SetPaletteCount(static_cast<int>(pal.size()));
    for (std::size_t i = 0; i < pal.size(); ++i)
        SetPaletteColor(static_cast<int>(i), pal[i]);
}

void TPixelGraphic::quantizePaletted(const TPixelGraphic& source, int n) {
    std::array<std::uint64_t, 256> counts{};
    const int w = source.GetWidth(), h = source.GetHeight();
    const TPGBitCount bc = source.GetBitCount();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = source.GetScanLine(y);
        for (int x = 0; x < w; ++x) {
            // bc4 takes the high nibble for even x, and any depth other than 8 and 4 is read as 1
            // bit, high bit first; e.g. bc4 at x 3 reads the low nibble of byte 1.
            const int i = bc == bc8   ? row[x]
                          : bc == bc4 ? ((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4))
                                      : ((row[x >> 3] >> (7 - (x & 7))) & 1);
            ++counts[static_cast<std::size_t>(i)];
        }
        if (reportRow(*this, y, h - 1))
            break;
    }
    // Holds at most one leaf per output colour, and each used palette colour is weighted by its
    // pixel count.
    Octree tree(n);
    // Indices past the palette have no colour and are left out.
    const auto pal = source.GetPaletteColors();
    for (std::size_t i = 0; i < counts.size() && i < pal.size(); ++i)
        if (counts[i] > 0)
            tree.add(pal[i], counts[i]);
    std::vector<ColorRef> out;
    tree.collect(out);
    SetPaletteCount(static_cast<int>(out.size()));
    for (std::size_t i = 0; i < out.size(); ++i)
        SetPaletteColor(static_cast<int>(i), out[i]);
}

} // namespace imaging
