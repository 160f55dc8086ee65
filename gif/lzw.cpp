/*
 * LZW-decodes and LZW-encodes GIF image data. Decompress reads the minimum code size and gathers
 * every data sub-block into one padded buffer. It runs a Decoder over that buffer into the pixels,
 * or into a scratch buffer that is then spread into interlaced row order, and turns corrupt or
 * short data into warnings or an error. Compress checks the indices against the code size and runs
 * an Encoder that walks the rows in the same order with a THashTable of (prefix, pixel) strings.
 * It then writes the minimum code size byte, the codes in sub-blocks and a zero terminator.
 */
#include "gif/lzw.h"

#include "gif/hashtable.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace gif {

namespace {

// A code has at most 12 bits, so the string table holds 4096 entries.
constexpr int MaxCodes = 4096;
constexpr int MaxCodeSize = 12;

// Collects the data sub-blocks up to the terminator (or the end of the stream), so that the
// stream is always left after the frame's data, whatever the codes say. Eight zero bytes of
// padding let the code reader load whole words.
struct CodeData {
    std::vector<std::uint8_t> bytes;
    std::uint64_t bitCount = 0;
    bool terminated = false;
};

CodeData readSubBlockData(GIFStream& stream, const LZWWarning& warn) {
    CodeData data;
    for (;;) {
        // A negative size means the stream ended before the terminator; terminated stays false, so
        // Decompress adds no underrun warning of its own.
        const int size = stream.get();
        if (size < 0)
            break;
        if (size == 0) {
            data.terminated = true;
            break;
        }
        const std::size_t old = data.bytes.size();
        data.bytes.resize(old + static_cast<std::size_t>(size));
        const std::size_t got =
            stream.read(data.bytes.data() + old, static_cast<std::size_t>(size));
        // A short sub-block keeps the bytes it did get and stops; the warning is given only when a
        // callback exists.
        if (got < static_cast<std::size_t>(size)) {
            data.bytes.resize(old + got);
            if (warn)
                warn(msg::PrematureEnd);
            break;
        }
    }
    // bitCount counts only the real data, so the padding added next is never decoded as codes.
    data.bitCount = static_cast<std::uint64_t>(data.bytes.size()) * 8;
    data.bytes.resize(data.bytes.size() + 8, 0);
    return data;
}

// Decodes into out (count bytes, in stream order). Returns false on corrupt codes.
class Decoder {
public:
    // The entries below the clear code are the single pixels. Example: minimum size 8 gives clear
    // 256, end 257 and first free code 258.
    Decoder(int minimumSize, const CodeData& data) : minimum_(minimumSize), data_(data) {
        clear_ = 1 << minimumSize;
        end_ = clear_ + 1;
        for (int i = 0; i < clear_; ++i) {
            prefix_[i] = 0;
            suffix_[i] = static_cast<std::uint8_t>(i);
            first_[i] = static_cast<std::uint8_t>(i);
            length_[i] = 1;
        }
    }

    enum class Result { Full, EndCode, OutOfData, Corrupt };

    // Reports how decoding stopped, and in filled how many pixels were written; a clear code may
    // come anywhere and resets the table and the code size.
    Result run(std::uint8_t* out, std::int64_t count, std::int64_t& filled) {
        int codeSize = minimum_ + 1;
        int codeMask = (1 << codeSize) - 1;
        int limit = 2 * clear_;
        int next = clear_ + 2;
        int prev = -1; // -1: the next code is the first after a clear
        std::uint64_t bitPos = 0;
        const std::uint64_t bitCount = data_.bitCount;
        const std::uint8_t* bytes = data_.bytes.data();
        std::int64_t pos = 0;
        Result result = Result::Full;

        while (pos < count) {
            // A code needs all of its bits inside the real data; a partial last code counts as
            // running out.
            if (bitPos + static_cast<unsigned>(codeSize) > bitCount) {
                result = Result::OutOfData;
                break;
            }
            std::uint32_t word;
            // The 8 bytes of padding cover this 4-byte load, and 12 bits plus a 7-bit offset fit
            // in 32. Codes are read least significant bit first.
            std::memcpy(&word, bytes + (bitPos >> 3), 4);
            const int code = static_cast<int>((le32(word) >> (bitPos & 7)) & codeMask);
            bitPos += static_cast<unsigned>(codeSize);

            if (code == clear_) {
                codeSize = minimum_ + 1;
                codeMask = (1 << codeSize) - 1;
                limit = 2 * clear_;
                next = clear_ + 2;
                prev = -1;
                continue;
            }
            if (code == end_) {
                result = Result::EndCode;
                break;
            }
            // The first code after a clear must be a literal, and it adds no table entry.
            if (prev < 0) {
                if (code > clear_) {
                    result = Result::Corrupt;
                    break;
                }
                out[pos++] = static_cast<std::uint8_t>(code);
                prev = code;
                continue;
            }
            // A code may name at most the entry about to be made; once 4096 entries exist, that
            // entry cannot be made either.
            if (code > next || (code == next && next >= MaxCodes)) {
                result = Result::Corrupt;
                break;
            }
            if (code == next) {
                // The string not yet in the table: the previous string plus its own first pixel.
                addEntry(next, prev, first_[prev]);
                pos = emit(out, count, pos, code);
                ++next;
            } else {
                pos = emit(out, count, pos, code);
                // Once the table is full it stays as it is until the next clear, and codes keep
                // their current size.
                if (next < MaxCodes) {
                    addEntry(next, prev, first_[code]);
                    ++next;
                }
            }
            // Example: minimum 8 starts with 9-bit codes; the size becomes 10 when next reaches
            // 512, 11 at 1024 and 12 at 2048, and then stays 12.
            if (next == limit && limit < MaxCodes) {
                limit *= 2;
                ++codeSize;
                codeMask = (1 << codeSize) - 1;
            }
            prev = code;
        }
        filled = pos;
        return result;
    }

private:
    static std::uint32_t le32(std::uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return __builtin_bswap32(v);
#else
        return v;
#endif
    }

    void addEntry(int code, int prefix, std::uint8_t pixel) {
        prefix_[code] = static_cast<std::uint16_t>(prefix);
        suffix_[code] = pixel;
        first_[code] = first_[prefix];
        length_[code] = static_cast<std::uint16_t>(length_[prefix] + 1);
    }

    // Writes the string of code at pos, back to front along its prefix chain; the chain is
    // exactly length_ long, so the walk is bounded. A string that overruns the frame is cut.
    std::int64_t emit(std::uint8_t* out, std::int64_t count, std::int64_t pos, int code) const {
        // Example: a 3-pixel string at pos 10 fills 12, 11 and 10 in that order. A string that
        // passes count writes only its positions below count and returns count, which ends run
        // with Full.
        const int len = length_[code];
        if (pos + len <= count) {
            std::uint8_t* p = out + pos + len - 1;
            for (int i = 0; i < len; ++i) {
                *p-- = suffix_[code];
                code = prefix_[code];
            }
            return pos + len;
        }
        for (int i = len - 1; i >= 0; --i) {
            if (pos + i < count)
                out[pos + i] = suffix_[code];
            code = prefix_[code];
        }
        return count;
    }

    int minimum_;
    const CodeData& data_;
    int clear_ = 0;
    int end_ = 0;
    std::uint16_t prefix_[MaxCodes] = {};
    std::uint8_t suffix_[MaxCodes] = {};
    std::uint8_t first_[MaxCodes] = {};
    std::uint16_t length_[MaxCodes] = {};
};

} // namespace

// Example: height 10 interlaced gives 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9; each row
// appears once.
std::vector<int> rowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(std::max(height, 0)));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    static constexpr int start[4] = {0, 4, 2, 1};
    static constexpr int step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass])
            rows.push_back(y);
    return rows;
}

void Decompress(GIFStream& stream, std::uint8_t* pixels, int width, int height, bool interlaced,
                const LZWWarning& warn) {
    // Negative dimensions count as 0. The buffer is zeroed first, so pixels the data never reaches
    // stay index 0.
    const std::int64_t count = static_cast<std::int64_t>(std::max(width, 0)) * std::max(height, 0);
    if (count > 0)
        std::memset(pixels, 0, static_cast<std::size_t>(count));
    // At the end of the stream there is no code size, and the frame stays blank without a warning.
    const int minimum = stream.get();
    if (minimum < 0)
        return;
    // The data is gathered even for a frame of zero pixels, which leaves the stream after the
    // terminator.
    const CodeData data = readSubBlockData(stream, warn);
    // Sizes above 8 are rare but decodable (literals above 255 keep their low byte); from 12
    // on the first code would pass the 12-bit limit.
    if (minimum < 1 || minimum >= MaxCodeSize)
        RaiseGIFError(msg::InvalidData);
    if (count == 0)
        return;

    std::unique_ptr<std::uint8_t[]> linear;
    std::uint8_t* out = pixels;
    // Interlaced frames decode into a zeroed scratch buffer in stream order; a single row needs no
    // reordering.
    if (interlaced && height > 1) {
        linear.reset(new std::uint8_t[static_cast<std::size_t>(count)]());
        out = linear.get();
    }
    // The Decoder's four tables take about 24 KB and are allocated on the heap.
    auto decoder = std::make_unique<Decoder>(minimum, data);
    std::int64_t filled = 0;
    const auto result = decoder->run(out, count, filled);
    // Nothing of the frame decodes: a blank picture would pass for the image.
    if (result == Decoder::Result::Corrupt && filled == 0)
        RaiseGIFError(msg::InvalidData);
    // Partly decoded data is kept with a warning. Running out of codes warns of an underrun only
    // when the terminator was present; without it, the data ended with the stream.
    if (result == Decoder::Result::Corrupt) {
        if (warn)
            warn(msg::InvalidData);
    } else if (result == Decoder::Result::OutOfData && data.terminated) {
        if (warn)
            warn(msg::DecoderUnderrun);
    }
    if (linear) {
        const auto rows = rowOrder(height, true);
        // Rows are counted rounding up: width 10 with 25 pixels filled copies 3 rows, the last one
        // ending in zeros from the scratch buffer.
        const std::int64_t rowsFilled = (filled + width - 1) / width;
        for (std::int64_t i = 0; i < rowsFilled; ++i)
            std::memcpy(pixels + static_cast<std::int64_t>(rows[i]) * width, out + i * width,
                        static_cast<std::size_t>(width));
    }
}

int HighestPixel(const std::uint8_t* pixels, std::int64_t count) {
    std::uint8_t highest = 0;
    for (std::int64_t i = 0; i < count; ++i)
        highest = std::max(highest, pixels[i]);
    return highest;
}

// Returns the first offending value rather than its position, or -1. A limit above 255 admits
// every byte, and the maximum scan spares the second pass when all pixels are valid.
int FindInvalidPixel(const std::uint8_t* pixels, std::int64_t count, int limit) {
    if (limit > 255 || count <= 0)
        return -1;
    if (HighestPixel(pixels, count) < limit)
        return -1;
    for (std::int64_t i = 0; i < count; ++i)
        if (pixels[i] >= limit)
            return pixels[i];
    return -1;
}

namespace {

class Encoder {
public:
    // initialSize is the code size right after a clear, one more than the minimum code size: 9 for
    // 8-bit pixels, giving clear 256 and end 257.
    Encoder(int initialSize, std::int64_t pixelCount) : initialSize_(initialSize) {
        clear_ = 1 << (initialSize - 1);
        end_ = clear_ + 1;
        // Each pixel gives at most one code (plus clears), each code at most 12 bits.
        const std::int64_t codes = pixelCount + pixelCount / 1000 + 8;
        // Example: 100 pixels give 108 codes, so (1296 + 7) / 8 + 16 = 178 bytes; the 16 spare
        // bytes leave room for the 4-byte word writes.
        capacity_ = static_cast<std::size_t>((codes * MaxCodeSize + 7) / 8 + 16);
        out_.reset(new std::uint8_t[capacity_]);
        curSize_ = initialSize_;
        maxCode_ = (1 << curSize_) - 1;
    }

    void encode(const std::uint8_t* pixels, int width, int height, bool interlaced) {
        clearBlock();
        if (width > 0 && height > 0) {
            const auto rows = rowOrder(height, interlaced);
            // ent is the code of the string being extended. It carries over from one row to the
            // next in rowOrder, so strings can span rows.
            int ent = -1;
            for (const int y : rows) {
                const std::uint8_t* row = pixels + static_cast<std::int64_t>(y) * width;
                int x = 0;
                if (ent < 0)
                    ent = row[x++];
                for (; x < width; ++x) {
                    const int p = row[x];
                    const std::uint32_t key = (static_cast<std::uint32_t>(ent) << 8) | p;
                    const int code = hash_.Lookup(key);
                    if (code >= 0) {
                        ent = code;
                        continue;
                    }
                    output(ent);
                    ent = p;
                    // Codes are assigned up to 4094. When none are left, the table is cleared and
                    // a clear code is sent instead of a new entry.
                    if (next_ < MaxCodes - 1) {
                        hash_.Insert(key, next_++);
                    } else {
                        clearBlock();
                    }
                }
            }
            // Sends the string still pending.
            output(ent);
        }
        output(end_);
        // The remaining bits go out low byte first, and the last byte is padded with zero bits.
        while (bitCount_ > 0) {
            out_[size_++] = static_cast<std::uint8_t>(acc_ & 0xFF);
            acc_ >>= 8;
            bitCount_ = bitCount_ > 8 ? bitCount_ - 8 : 0;
        }
    }

    void writeTo(GIFStream& stream) const {
        // The minimum code size byte is one less than initialSize_. Data goes in sub-blocks of up
        // to 254 bytes, so 600 bytes become 254, 254 and 92, then a zero terminator, all in one
        // write.
        WriteByte(stream, static_cast<std::uint8_t>(initialSize_ - 1));
        std::vector<std::uint8_t> framed;
        framed.reserve(size_ + size_ / 254 + 2);
        for (std::size_t done = 0; done < size_;) {
            const std::size_t n = std::min<std::size_t>(254, size_ - done);
            framed.push_back(static_cast<std::uint8_t>(n));
            framed.insert(framed.end(), out_.get() + done, out_.get() + done + n);
            done += n;
        }
        framed.push_back(0);
        stream.write(framed.data(), framed.size());
    }

private:
    // Empties the string table and sends a clear code at the current size; clearFlag_ makes output
    // reset the size to initialSize_ right after that code.
    void clearBlock() {
        hash_.Clear();
        next_ = clear_ + 2;
        clearFlag_ = true;
        output(clear_);
    }

    void output(int code) {
        // Bits collect least significant first in a 64-bit word and leave as 4-byte little-endian
        // groups, whatever the host byte order.
        acc_ |= static_cast<std::uint64_t>(code) << bitCount_;
        bitCount_ += curSize_;
        if (bitCount_ >= 32) {
            const std::uint32_t word = static_cast<std::uint32_t>(acc_);
            const std::uint8_t b[4] = {
                static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
            std::memcpy(out_.get() + size_, b, 4);
            size_ += 4;
            acc_ >>= 32;
            bitCount_ -= 32;
        }
        if (clearFlag_) {
            curSize_ = initialSize_;
            maxCode_ = (1 << curSize_) - 1;
            clearFlag_ = false;
        } else if (next_ > maxCode_) {
            ++curSize_;
            maxCode_ = curSize_ == MaxCodeSize ? MaxCodes : (1 << curSize_) - 1;
        }
    }

    int initialSize_;
    int clear_ = 0;
    int end_ = 0;
    int curSize_ = 0;
    int maxCode_ = 0;
    int next_ = 0;
    bool clearFlag_ = false;
    std::uint64_t acc_ = 0;
    int bitCount_ = 0;
    std::unique_ptr<std::uint8_t[]> out_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    THashTable hash_;
};

} // namespace

void Compress(GIFStream& stream, const std::uint8_t* pixels, int width, int height, bool interlaced,
              int bits, int colorLimit) {
    const std::int64_t count = static_cast<std::int64_t>(std::max(width, 0)) * std::max(height, 0);
    // Bits below 2 still use 3-bit codes, for a minimum code size of 2; 8 bits give 9-bit codes.
    bits = std::clamp(bits, 0, 8);
    const int initialSize = bits < 2 ? 3 : bits + 1;
    // Capping at the clear code keeps every pixel below it as a literal: with 4 bits only indices
    // 0 to 15 pass, whatever colorLimit allows. A bad index raises before anything is written.
    const int limit = std::min(colorLimit, 1 << (initialSize - 1));
    if (count > 0 && FindInvalidPixel(pixels, count, limit) >= 0)
        RaiseGIFError(msg::InvalidColorIndex);
    auto encoder = std::make_unique<Encoder>(initialSize, count);
    // A frame with no pixels still gets a clear code, an end code and the sub-block framing.
    encoder->encode(pixels, count > 0 ? width : 0, count > 0 ? height : 0, interlaced);
    encoder->writeTo(stream);
}

} // namespace gif
