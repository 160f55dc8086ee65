#pragma once
// Shared pieces of the GIF component: its exception, its message texts, the byte stream every
// object reads and writes, and the small stream helpers.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gif {

// Every fatal format error of the component.
class GIFException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Base of every object of the tree that can report a warning (the sender of a warning).
class TGIFPersistent {
public:
    TGIFPersistent() = default;
    TGIFPersistent(const TGIFPersistent&) = delete;
    TGIFPersistent& operator=(const TGIFPersistent&) = delete;
    virtual ~TGIFPersistent() = default;
};

[[noreturn]] void RaiseGIFError(std::string_view message);

// The component's own message texts.
namespace msg {
inline constexpr const char* ImageWidthTooSmall = "Image width too small for contained frames";
inline constexpr const char* ImageHeightTooSmall = "Image height too small for contained frames";
inline constexpr const char* ImageExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr const char* NoColorTable = "No global or local color table defined";
inline constexpr const char* UnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* ImageHasNoDIB = "Image has no DIB";
inline constexpr const char* GIFImage = "GIF Image";
inline constexpr const char* Loading = "Loading...";
inline constexpr const char* Saving = "Saving...";
inline constexpr const char* Converting = "Converting...";
inline constexpr const char* Rendering = "Rendering...";
inline constexpr const char* Copying = "Copying...";
inline constexpr const char* InvalidSignature = "Invalid GIF signature";
inline constexpr const char* UnknownExtension = "Unknown extension type";
inline constexpr const char* InvalidIntroducer = "Invalid extension introducer";
inline constexpr const char* AllocDIBFailed = "Failed to allocate memory for GIF DIB";
inline constexpr const char* CreateDIBFailed = "Failed to create DIB from Bitmap";
inline constexpr const char* DecoderUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* CircularEntry = "Circular decoder table entry";
inline constexpr const char* InvalidTrailer = "Invalid Image trailer";
inline constexpr const char* ExtensionMismatch =
    "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* UnsupportedAppBlockSize =
    "Unsupported Application Extension block size";
inline constexpr const char* UnknownBlockType = "Unknown GIF block type";
inline constexpr const char* UnsupportedObject = "Object type not supported for operation";
inline constexpr const char* InvalidData = "Invalid GIF data";
inline constexpr const char* PrematureEnd = "Premature end of data";
inline constexpr const char* ColorTableOverflow = "Color table overflow";
inline constexpr const char* InvalidColorIndex = "Invalid color index";
inline constexpr const char* UnsupportedVersion = "Unsupported GIF version";
inline constexpr const char* LoadAborted = "Loading aborted";
} // namespace msg

// A seekable byte stream in memory. Reading past the end reads fewer bytes; writing at the
// end appends, writing inside overwrites.
class GIFStream {
public:
    GIFStream() = default;
    explicit GIFStream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
    GIFStream(const void* data, std::size_t size);

    std::int64_t position() const { return static_cast<std::int64_t>(pos_); }
    std::int64_t size() const { return static_cast<std::int64_t>(data_.size()); }
    bool atEnd() const { return pos_ >= data_.size(); }
    // Positions are clamped into 0..size.
    void seek(std::int64_t position);
    void seekRelative(std::int64_t delta) { seek(position() + delta); }

    // Returns the number of bytes read.
    std::size_t read(void* buffer, std::size_t count);
    // Next byte, or -1 at the end.
    int get() { return pos_ < data_.size() ? data_[pos_++] : -1; }
    // Next byte without moving, or -1 at the end.
    int peek() const { return pos_ < data_.size() ? data_[pos_] : -1; }
    // Skips up to count bytes; returns how many were skipped.
    std::size_t skip(std::size_t count);

    void write(const void* data, std::size_t count);
    void put(std::uint8_t byte);

    const std::vector<std::uint8_t>& bytes() const { return data_; }
    std::vector<std::uint8_t> takeBytes() {
        pos_ = 0;
        return std::move(data_);
    }

private:
    std::vector<std::uint8_t> data_;
    std::size_t pos_ = 0;
};

using StringList = std::vector<std::string>;

// One byte; 0 at the end of the stream (callers then fail in their own checks).
std::uint8_t ReadByte(GIFStream& stream);
void WriteByte(GIFStream& stream, std::uint8_t value);
// Exactly count bytes, else "Premature end of data".
void ReadCheck(GIFStream& stream, void* buffer, std::size_t count);
// Each string as data sub-blocks of at most 255 bytes, then the block terminator.
void WriteSubBlocks(GIFStream& stream, const StringList& strings);
// Sub-blocks until a terminator or the end of the stream; each becomes one string, cut at its
// first zero byte.
void ReadSubBlocks(GIFStream& stream, StringList& strings);

// 0 for 0 colours, else the smallest n in 1..8 with 2^n >= count (8 above 256).
int ColorBits(int count);
// Bytes of one row, aligned to alignment bits.
std::int64_t BytesPerScanline(std::int64_t pixels, int bitsPerPixel, int alignment);

std::uint16_t readLE16(const std::uint8_t* p);
void writeLE16(std::uint8_t* p, std::uint16_t value);

} // namespace gif
