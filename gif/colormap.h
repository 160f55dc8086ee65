#pragma once
// RGB colour tables of a GIF file: the global one of the header and the local one of a frame.

#include "gif/gifbase.h"

#include <cstdint>
#include <vector>

namespace gif {

class TGIFHeader;
class TGIFSubImage;

struct TGIFColor {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;
    bool operator==(const TGIFColor&) const = default;
};

// 24-bit colour value with red in the low byte.
using TColorRef = std::uint32_t;

inline TColorRef toColorRef(TGIFColor c) {
    return c.Red | (static_cast<TColorRef>(c.Green) << 8) | (static_cast<TColorRef>(c.Blue) << 16);
}
inline TGIFColor fromColorRef(TColorRef c) {
    return {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
            static_cast<std::uint8_t>((c >> 16) & 0xFF)};
}

// Windows RGBQUAD order: blue, green, red, reserved.
struct TRGBQuad {
    std::uint8_t Blue = 0;
    std::uint8_t Green = 0;
    std::uint8_t Red = 0;
    std::uint8_t Reserved = 0;
};

// The 216-colour web palette: entry 36 r + 6 g + b is (51 r, 51 g, 51 b), r, g, b in 0..5.
std::vector<TGIFColor> WebPalette();

class TGIFColorMap : public TGIFPersistent {
public:
    static constexpr int MaxColors = 256;

    const TGIFColor* Colors() const { return colors_.data(); }
    int Count() const { return count_; }
    int Capacity() const { return capacity_; }
    bool Optimized() const { return optimized_; }
    void SetOptimized(bool value) { optimized_ = value; }

    void Clear();
    // Grows to 16, or the next multiple of 32 up to 256; never shrinks.
    void SetCapacity(int n);
    // Index of the entry equal to colour, or -1. An optimised map gives the first match,
    // otherwise the last.
    int IndexOf(TColorRef color) const;
    // Index of colour, appended when missing; "Color table overflow" past 256 colours.
    int Add(TColorRef color);
    // The colour at index; out of range warns "Invalid color index" and gives black.
    TColorRef GetColor(int index);
    void ImportQuads(const TRGBQuad* quads, int count);
    // 0 for an empty map, else the smallest n >= 1 with 2^n >= Count.
    int BitsPerPixel() const { return ColorBits(count_); }
    void Assign(const TGIFColorMap& source);
    // The colours, padded with black to a power of two; nothing for an empty map.
    void SaveToStream(GIFStream& stream) const;
    void LoadFromStream(GIFStream& stream, int count);

    virtual void Warning(int severity, const char* message) = 0;
    // Reorders the colours by use, most used first; true when the map was marked optimised.
    virtual bool Optimize() = 0;
    virtual void Changed() = 0;

protected:
    // Counts the pixels of frames, reorders and remaps them; with cut, drops unused colours.
    bool OptimizeFrames(const std::vector<TGIFSubImage*>& frames, bool cut);

private:
    std::vector<TGIFColor> colors_;
    int count_ = 0;
    int capacity_ = 0;
    bool optimized_ = false;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader& header) : header_(header) {}
    void Warning(int severity, const char* message) override;
    bool Optimize() override;
    void Changed() override;

private:
    TGIFHeader& header_;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage& frame) : frame_(frame) {}
    void Warning(int severity, const char* message) override;
    bool Optimize() override;
    void Changed() override;

private:
    TGIFSubImage& frame_;
};

} // namespace gif
