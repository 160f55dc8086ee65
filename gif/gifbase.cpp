/*
 * An in-memory byte stream with a clamped position, and helpers for the GIF sub-block format,
 * colour-bit counts and little-endian words. Reads stop at the end and return the number of bytes
 * obtained; ReadCheck turns a short read into a GIFException. Writes overwrite bytes in place and
 * then append.
 */
#include "gif/gifbase.h"

#include <algorithm>
#include <cstring>

namespace gif {

void RaiseGIFError(std::string_view message) {
    throw GIFException(std::string(message));
}

GIFStream::GIFStream(const void* data, std::size_t size)
    : data_(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size) {
}

void GIFStream::seek(std::int64_t position) {
    // Clamped to the data, so -5 becomes 0 and positions past the end become the size.
    pos_ = static_cast<std::size_t>(std::clamp<std::int64_t>(position, 0, size()));
}

std::size_t GIFStream::read(void* buffer, std::size_t count) {
    const std::size_t n = std::min(count, data_.size() - std::min(pos_, data_.size()));
    if (n > 0)
        std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::size_t GIFStream::skip(std::size_t count) {
    const std::size_t n = std::min(count, data_.size() - std::min(pos_, data_.size()));
    pos_ += n;
    return n;
}

void GIFStream::write(const void* data, std::size_t count) {
    if (count == 0)
        return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Overwrites up to the end and appends the rest: at 8 of 10 bytes, writing 5 overwrites 2 and
    // appends 3.
    const std::size_t inside = std::min(count, data_.size() - pos_);
    if (inside > 0)
        std::memcpy(data_.data() + pos_, p, inside);
    data_.insert(data_.end(), p + inside, p + count);
    pos_ += count;
}

void GIFStream::put(std::uint8_t byte) {
    if (pos_ == data_.size())
        data_.push_back(byte);
    else
        data_[pos_] = byte;
    ++pos_;
}

std::uint8_t ReadByte(GIFStream& stream) {
    const int b = stream.get();
    // The end of the stream reads as 0 with no error, so it looks the same as a real 0 byte.
    return b < 0 ? 0 : static_cast<std::uint8_t>(b);
}

void WriteByte(GIFStream& stream, std::uint8_t value) {
    stream.put(value);
}

void ReadCheck(GIFStream& stream, void* buffer, std::size_t count) {
    if (stream.read(buffer, count) != count)
        RaiseGIFError(msg::PrematureEnd);
}

// Strings are split into chunks of at most 255 bytes (600 chars gives 255, 255 and 90) and are not
// separated. Reading the result back gives one string per chunk, and empty strings write nothing.
void WriteSubBlocks(GIFStream& stream, const StringList& strings) {
    for (const auto& s : strings) {
        std::size_t done = 0;
        while (done < s.size()) {
            const std::size_t n = std::min<std::size_t>(255, s.size() - done);
            stream.put(static_cast<std::uint8_t>(n));
            stream.write(s.data() + done, n);
            done += n;
        }
    }
    stream.put(0);
}

void ReadSubBlocks(GIFStream& stream, StringList& strings) {
    strings.clear();
    char block[255];
    for (;;) {
        const int size = stream.get();
        if (size <= 0)
            break;
        ReadCheck(stream, block, static_cast<std::size_t>(size));
        // Each string ends at the first NUL of its block.
        const void* zero = std::memchr(block, 0, static_cast<std::size_t>(size));
        const std::size_t n = zero ? static_cast<const char*>(zero) - block : size;
        strings.emplace_back(block, n);
    }
}

// The smallest n with 2^n >= count: 5 gives 3 and 256 gives 8. Counts above 256 still give 8.
int ColorBits(int count) {
    if (count <= 0)
        return 0;
    for (int n = 1; n <= 8; ++n)
        if ((1 << n) >= count)
            return n;
    return 8;
}

std::int64_t BytesPerScanline(std::int64_t pixels, int bitsPerPixel, int alignment) {
    // Rounds the bits up by alignment - 1 before dividing by 8, then down to whole alignment
    // units. For 10 pixels at 4 bits with alignment 32: (40 + 31) / 8 = 8, and the unit of 4 bytes
    // keeps 8.
    const std::int64_t bytes = (pixels * bitsPerPixel + alignment - 1) / 8;
    const std::int64_t unit = std::max(1, alignment / 8);
    return bytes / unit * unit;
}

std::uint16_t readLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void writeLE16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value & 0xFF);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace gif
