#pragma once
// Colours, palette kinds and the library's standard palettes.

#include <cstdint>
#include <span>
#include <vector>

namespace imaging {

// A colour with red in the low byte, then green, then blue.
using ColorRef = std::uint32_t;

constexpr ColorRef rgb(int r, int g, int b) {
    return static_cast<ColorRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int redOf(ColorRef c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int greenOf(ColorRef c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int blueOf(ColorRef c) {
    return static_cast<int>((c >> 16) & 0xFF);
}

// A colour-table entry as stored in a bitmap: blue, green, red, reserved.
struct RgbQuad {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;
};

inline RgbQuad toRgbQuad(ColorRef c) {
    return {static_cast<std::uint8_t>(blueOf(c)), static_cast<std::uint8_t>(greenOf(c)),
            static_cast<std::uint8_t>(redOf(c)), 0};
}

enum TPaletteIdent : std::uint8_t {
    pNone,
    pTrueColor,
    pUnknown,
    pBlackWhite,
    pSysGray4,
    pSys16,
    pGray4,
    pGray16,
    pGray236,
    pGray256,
    pSpecial125,
    pSpecial216,
    pSpecial252,
    pOptimized252Sys16,
    pSource,
};

// True for the idents whose palettes the library can generate.
constexpr bool isStandardPalette(TPaletteIdent ident) {
    return ident >= pBlackWhite && ident <= pSpecial252;
}

// The colours of a standard palette in entry order; empty for any other ident.
std::span<const ColorRef> standardPalette(TPaletteIdent ident);

// 0 to 765: weighted (897 R + 1761 G + 342 B) div 1000, else R + G + B.
constexpr int GetGrayValue(ColorRef c, bool weighted) {
    if (weighted)
        return (897 * redOf(c) + 1761 * greenOf(c) + 342 * blueOf(c)) / 1000;
    return redOf(c) + greenOf(c) + blueOf(c);
}

// Base ^ Exponent; a negative base raises EPixelGraphic("Invalid Argument").
long double PGPower(long double base, long double exponent);

// Index of the first entry with the least squared distance to c; -1 for an empty palette.
int exactNearestIndex(std::span<const ColorRef> palette, ColorRef c);

} // namespace imaging
