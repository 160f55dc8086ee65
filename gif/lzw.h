#pragma once
// The GIF variant of LZW: variable code size up to 12 bits, codes packed least significant
// bit first into data sub-blocks.

#include "gif/gifbase.h"

#include <cstdint>
#include <functional>

namespace gif {

// Receives the recoverable problems of a decode (severity 1).
using LZWWarning = std::function<void(const char* message)>;

// Decodes one frame's image data (minimum code size byte, sub-blocks, terminator) into
// pixels, which holds width * height bytes, rows from the top. Pixels that the data does not
// reach stay 0. Corrupt data is reported through warn; a frame that cannot be decoded at all
// (a minimum code size outside 1 to 11, corrupt from its first code) raises "Invalid GIF
// data". The stream is left after the data's block terminator (or at its end).
void Decompress(GIFStream& stream, std::uint8_t* pixels, int width, int height, bool interlaced,
                const LZWWarning& warn);

// The largest pixel index (0 for no pixels).
int HighestPixel(const std::uint8_t* pixels, std::int64_t count);

// The smallest pixel index at or above limit, or -1 when all lie below it.
int FindInvalidPixel(const std::uint8_t* pixels, std::int64_t count, int limit);

// Encodes width * height pixels with the given colour depth (0..8 bits; depths below 2 use
// minimum code size 2). Every pixel must be below colorLimit, else "Invalid color index" is
// raised before anything is written.
void Compress(GIFStream& stream, const std::uint8_t* pixels, int width, int height, bool interlaced,
              int bits, int colorLimit);

// Row order of a frame: interlaced frames in the four passes (every 8th row from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1).
std::vector<int> rowOrder(int height, bool interlaced);

} // namespace gif
