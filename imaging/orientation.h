#pragma once
// How a photo is meant to be shown: the EXIF orientation tag (1 to 8) of a JPEG's APP1 block,
// and turning or mirroring an image so that it shows upright, as browsers do.

#include "imaging/pixelgraphic.h"

#include <cstddef>
#include <cstdint>

namespace imaging {

// The orientation in an APP1 payload that starts "Exif\0\0"; 1 (as stored) for anything else,
// a damaged block or a value outside 1 to 8.
int exifOrientation(const std::uint8_t* data, std::size_t size);

// True for orientations 5 to 8, which swap width and height.
constexpr bool orientationSwapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// Turns and mirrors image in place so that an image stored with the given orientation shows
// upright; 1 and values outside 2 to 8 leave it as it is.
void orientImage(TPixelGraphic& image, int orientation);

} // namespace imaging
