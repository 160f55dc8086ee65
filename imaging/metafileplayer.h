#pragma once
// The drawing of a checked metafile by libwmf (WMF) or by libemf2svg with librsvg (EMF). No Qt:
// the metaplay helper program runs this in a process of its own with hard limits, and the
// fuzz targets run it in-process.

#include <cstddef>
#include <cstdint>

namespace imaging {

// Plays data (a WMF with its placeable header, or EMF records up to the end record) onto white
// at width x height: the whole drawing, as the player bounds it. pixels holds width * height
// premultiplied 0xAARRGGBB values. False when the player fails.
bool PlayMetafileData(const std::uint8_t* data, std::size_t size, bool enhanced, int width,
                      int height, std::uint32_t* pixels);

} // namespace imaging
