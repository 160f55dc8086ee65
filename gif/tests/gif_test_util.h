#pragma once
// Helpers shared by the GIF tests: hand-packed code streams and warning capture.

#include "gif/gifmodel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace giftest {

using Bytes = std::vector<std::uint8_t>;

// (code, bits) pairs packed least significant bit first.
inline Bytes packCodes(const std::vector<std::pair<int, int>>& codes) {
    Bytes out;
    std::uint64_t acc = 0;
    int n = 0;
    for (auto [code, bits] : codes) {
        acc |= static_cast<std::uint64_t>(code) << n;
        n += bits;
        while (n >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0)
        out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
    return out;
}

// Minimum code size byte, data cut into sub-blocks of at most blockSize bytes, terminator.
inline Bytes frameData(int minimumSize, const Bytes& data, std::size_t blockSize = 255,
                       bool terminate = true) {
    Bytes out{static_cast<std::uint8_t>(minimumSize)};
    for (std::size_t i = 0; i < data.size(); i += blockSize) {
        const std::size_t n = std::min(blockSize, data.size() - i);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), data.begin() + i, data.begin() + i + n);
    }
    if (terminate)
        out.push_back(0);
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A GIFImage that records its warnings.
struct RecordingImage : gif::GIFImage {
    std::vector<std::string> warnings;
    std::vector<gif::TGIFPersistent*> senders;
    RecordingImage() {
        OnWarning = [this](gif::TGIFPersistent* sender, int severity, const std::string& m) {
            EXPECT_EQ(severity, 1);
            warnings.push_back(m);
            senders.push_back(sender);
        };
    }
};

inline Bytes save(gif::GIFImage& image) {
    gif::GIFStream out;
    image.SaveToStream(out);
    return out.bytes();
}

inline void load(gif::GIFImage& image, const Bytes& bytes) {
    gif::GIFStream in(bytes);
    image.LoadFromStream(in);
}

// A one-frame image of the given pixels with a grey local or global map of 2^bits colours.
inline void makeImage(gif::GIFImage& image, int width, int height, const Bytes& pixels, int bits,
                      bool interlaced = false, bool global = true) {
    image.Clear();
    image.Header().SetScreenWidth(static_cast<std::uint16_t>(width));
    image.Header().SetScreenHeight(static_cast<std::uint16_t>(height));
    auto frame = std::make_unique<gif::TGIFSubImage>(&image);
    frame->SetWidth(static_cast<std::uint16_t>(width));
    frame->SetHeight(static_cast<std::uint16_t>(height));
    frame->SetInterlaced(interlaced);
    frame->AllocPixels();
    std::copy(pixels.begin(), pixels.end(), frame->Pixels());
    gif::TGIFColorMap& map =
        global ? static_cast<gif::TGIFColorMap&>(image.Header().ColorMap()) : frame->ColorMap();
    for (int i = 0; bits > 0 && i < (1 << bits); ++i) {
        const int v = bits == 0 ? 0 : i * 255 / ((1 << bits) - 1 == 0 ? 1 : (1 << bits) - 1);
        // Distinct entries even where grey levels would repeat.
        map.Add(static_cast<gif::TColorRef>(v | ((i & 1) << 8) | (i << 16)));
    }
    image.Images().Add(std::move(frame));
}

} // namespace giftest
