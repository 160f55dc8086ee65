/*
 * Implements the buffered byte input and output of the codecs. TRefillSource keeps a buffer window
 * given by pos_ and end_, and refills it from the stream up to an optional byte limit. Running out
 * calls the end handler and then throws. TBufferedSink collects bytes and writes them in blocks.
 * readFully supplies both the refills and short-read handling.
 */
#include "imaging/codecsupport.h"

#include "imaging/messages.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>

namespace imaging {

std::int64_t readFully(QIODevice& stream, std::uint8_t* to, std::int64_t n) {
    std::int64_t done = 0;
    while (done < n) {
        // QIODevice::read may return fewer bytes than asked; the loop continues until n bytes
        // arrive or read returns 0 or -1.
        const qint64 got = stream.read(reinterpret_cast<char*>(to + done), n - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

bool TRefillSource::refill() {
    pos_ = 0;
    const std::int64_t want = limit_ < 0 ? bufferSize : std::min<std::int64_t>(bufferSize, limit_);
    end_ = static_cast<int>(readFully(stream_, buffer_.data(), want));
    // limit_ counts down by what was actually read, so later refills never take bytes past the
    // limit.
    if (limit_ >= 0)
        limit_ -= end_;
    return end_ > 0;
}

void TRefillSource::endOfData() {
    // Throws even if the handler returns, so callers can rely on never reading past the end.
    atEnd_();
    // A handler that returns still may not let the caller read on.
    throw EPixelGraphic(GetPGLangStr(32));
}

void TRefillSource::read(std::uint8_t* to, std::int64_t n) {
    while (n > 0) {
        if (pos_ == end_ && !refill())
            endOfData();
        const std::int64_t take = std::min<std::int64_t>(n, end_ - pos_);
        std::memcpy(to, buffer_.data() + pos_, static_cast<std::size_t>(take));
        pos_ += static_cast<int>(take);
        to += take;
        n -= take;
    }
}

// Consumes buffered bytes first. A random-access stream then seeks over the rest, clamped to what
// the stream and the limit allow. A sequential stream reads and discards, leaving any bytes of the
// last refill past n buffered for later reads.
void TRefillSource::skip(std::int64_t n) {
    if (n <= 0)
        return;
    const std::int64_t buffered = std::min<std::int64_t>(n, end_ - pos_);
    pos_ += static_cast<int>(buffered);
    n -= buffered;
    if (n <= 0)
        return;
    if (!stream_.isSequential()) {
        std::int64_t left = std::max<std::int64_t>(0, stream_.size() - stream_.pos());
        if (limit_ >= 0) {
            left = std::min(left, limit_);
            limit_ -= std::min(n, left);
        }
        stream_.seek(stream_.pos() + std::min(n, left));
        if (n > left)
            endOfData();
        return;
    }
    while (n > 0) {
        if (!refill())
            endOfData();
        const std::int64_t take = std::min<std::int64_t>(n, end_);
        pos_ = static_cast<int>(take);
        n -= take;
    }
}

std::int64_t TRefillSource::remaining() const {
    if (stream_.isSequential())
        return limit_ < 0 ? -1 : (end_ - pos_) + limit_;
    std::int64_t left = std::max<std::int64_t>(0, stream_.size() - stream_.pos());
    if (limit_ >= 0)
        left = std::min(left, limit_);
    return (end_ - pos_) + left;
}

void TBufferedSink::write(const std::uint8_t* data, std::int64_t n) {
    while (n > 0) {
        if (used_ == bufferSize)
            flush();
        const std::int64_t take = std::min<std::int64_t>(n, bufferSize - used_);
        std::memcpy(buffer_.data() + used_, data, static_cast<std::size_t>(take));
        used_ += static_cast<int>(take);
        data += take;
        n -= take;
    }
}

void TBufferedSink::flush() {
    if (used_ == 0)
        return;
    const int n = used_;
    // used_ is cleared before the write, so after a failed write the sink holds no stale bytes.
    used_ = 0;
    if (stream_.write(reinterpret_cast<const char*>(buffer_.data()), n) != n)
        throw EPixelGraphic(GetPGLangStrS1(31, "Write"));
}

std::string colorCountText(int bits) {
    if (bits == 24)
        return "16.7M";
    // Shifting past 63 bits is undefined for a 64-bit value, so such counts, and negative ones,
    // give empty text.
    if (bits < 0 || bits > 63)
        return {};
    return std::to_string(std::uint64_t{1} << bits);
}

} // namespace imaging
