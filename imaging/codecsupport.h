#pragma once
// What the byte-oriented codecs (PCX, PBM/PGM/PPM, Targa) share: a refilled input buffer, a
// buffered output, progress events (progressscope.h) and the colour-count text of the
// information query.

#include "imaging/pixelgraphic.h"
#include "imaging/progressscope.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class QIODevice;

namespace imaging {

// Reads up to n bytes; the count read (short at the end of the stream).
std::int64_t readFully(QIODevice& stream, std::uint8_t* to, std::int64_t n);

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Input through a 1024-byte buffer; each refill reads what the stream still holds, up to 1024
// bytes. Running out calls atEnd, which raises the codec's "Unexpected end of file".
class TRefillSource {
public:
    static constexpr int bufferSize = 1024;
    using EndHandler = void (*)();

    // limit: the most bytes to take from the stream, or -1 for all it holds.
    TRefillSource(QIODevice& stream, EndHandler atEnd, std::int64_t limit = -1)
        : stream_(stream), atEnd_(atEnd), limit_(limit) {}
    TRefillSource(const TRefillSource&) = delete;
    TRefillSource& operator=(const TRefillSource&) = delete;

    std::uint8_t next() {
        if (pos_ == end_ && !refill())
            endOfData();
        return buffer_[static_cast<std::size_t>(pos_++)];
    }
    // -1 at the end of the stream.
    int tryNext() {
        if (pos_ == end_ && !refill())
            return -1;
        return buffer_[static_cast<std::size_t>(pos_++)];
    }
    // Exactly n bytes, or atEnd.
    void read(std::uint8_t* to, std::int64_t n);
    void skip(std::int64_t n);
    // Bytes still to come from the buffer and the stream; -1 when a sequential stream cannot
    // tell.
    std::int64_t remaining() const;

private:
    bool refill();
    [[noreturn]] void endOfData();

    QIODevice& stream_;
    EndHandler atEnd_;
    std::int64_t limit_;
    std::array<std::uint8_t, bufferSize> buffer_{};
    int pos_ = 0;
    int end_ = 0;
};

// Output through a 1024-byte buffer, written out when full and by flush. A stream that takes
// fewer bytes than it is given raises EPixelGraphic ("Write failed").
class TBufferedSink {
public:
    static constexpr int bufferSize = 1024;

    explicit TBufferedSink(QIODevice& stream) : stream_(stream) {}
    TBufferedSink(const TBufferedSink&) = delete;
    TBufferedSink& operator=(const TBufferedSink&) = delete;

    void put(std::uint8_t b) {
        if (used_ == bufferSize)
            flush();
        buffer_[static_cast<std::size_t>(used_++)] = b;
    }
    void write(const std::uint8_t* data, std::int64_t n);
    void write(std::string_view text) {
        write(reinterpret_cast<const std::uint8_t*>(text.data()),
              static_cast<std::int64_t>(text.size()));
    }
    void flush();

private:
    QIODevice& stream_;
    std::array<std::uint8_t, bufferSize> buffer_{};
    int used_ = 0;
};

// "16.7M" for 24 bits, else 2 to the power bits in decimal ("2", "256"); empty past 63 bits.
std::string colorCountText(int bits);

} // namespace imaging
