/*
 * Assembles metafile byte streams in memory, little-endian, with sizes, counts and checksums
 * worked out from the records, so a test can change one field and the rest stays consistent.
 * wmfRecord and emfRecord frame single records. Wmf and Emf hold editable header values and
 * records whose defaults draw the same filled rectangle, and bytes() adds the header and a closing
 * record.
 */
#pragma once
// Builders of small Windows and enhanced metafiles for the metafile tests.

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace imaging::metafile_testing {

// Writes the low byte first and drops bits above the 16th, so a negative parameter keeps only its
// low 16 bits.
inline void put16(QByteArray& b, std::uint32_t v) {
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(QByteArray& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// --- Windows metafiles ---

inline QByteArray wmfRecord(std::uint16_t function, std::vector<int> params) {
    // The size counts 16-bit words, including the two size words and the function word, so
    // SetWindowOrg with two parameters is 5 words.
    QByteArray r;
    put32(r, static_cast<std::uint32_t>(3 + params.size()));
    put16(r, function);
    for (int p : params)
        put16(r, static_cast<std::uint32_t>(p));
    return r;
}

// A red (or palette-index) filled rectangle from (250, 125) to (750, 375) in a 1000 x 500
// window.
inline std::vector<QByteArray> rectangleRecords(std::uint32_t colour = 0x0000FF) {
    return {wmfRecord(0x020B, {0, 0}),      // SetWindowOrg(y, x)
            wmfRecord(0x020C, {500, 1000}), // SetWindowExt(y, x)
            wmfRecord(0x02FC, {0, int(colour & 0xFFFF), int(colour >> 16), 0}), // solid brush
            wmfRecord(0x012D, {0}),                                             // select it
            wmfRecord(0x02FA, {5, 0, 0, 0, 0}),                                 // null pen
            wmfRecord(0x012D, {1}),
            wmfRecord(0x041B, {375, 750, 125, 250})}; // Rectangle(bottom, right, top, left)
}

inline QByteArray paletteRecord(int entries) {
    std::vector<int> params = {0x300, entries};
    for (int i = 0; i < entries; ++i) {
        // v rises evenly from 0 to 255. With 4 entries it is 0, 85, 170, 255, so the entries run
        // from green (0, 255, 0) to magenta (255, 0, 255).
        const int v = entries == 2 ? i * 255 : i * 255 / (entries - 1);
        params.push_back(v | ((255 - v) << 8)); // red, green
        params.push_back(v);                    // blue, flags 0
    }
    return wmfRecord(0x00F7, params);
}

struct Wmf {
    std::vector<QByteArray> records = rectangleRecords();
    bool placeable = true;
    int left = 0, top = 0, right = 1000, bottom = 500, inch = 1000;
    bool badChecksum = false;
    std::uint16_t type = 1;

    QByteArray bytes() const {
        QByteArray body;
        // Counted in words and seeded with the closing record's 3. With the default records, the
        // null pen's 8 words is the largest.
        std::uint32_t maxRecord = 3;
        for (const QByteArray& r : records) {
            body += r;
            maxRecord =
                std::max<std::uint32_t>(maxRecord, static_cast<std::uint32_t>(r.size() / 2));
        }
        body += wmfRecord(0, {});
        QByteArray b;
        if (placeable) {
            const std::uint32_t words[10] = {0xCDD7,
                                             0x9AC6,
                                             0,
                                             std::uint32_t(left) & 0xFFFF,
                                             std::uint32_t(top) & 0xFFFF,
                                             std::uint32_t(right) & 0xFFFF,
                                             std::uint32_t(bottom) & 0xFFFF,
                                             std::uint32_t(inch),
                                             0,
                                             0};
            // XOR of the ten words written before it. badChecksum flips its lowest bit, so the
            // stored value no longer matches.
            std::uint32_t checksum = 0;
            for (std::uint32_t w : words) {
                put16(b, w);
                checksum ^= w;
            }
            put16(b, badChecksum ? checksum ^ 1 : checksum);
        }
        put16(b, type);
        put16(b, 9);
        put16(b, 0x300);
        // Counts words over the 18-byte header and the body but not the placeable header. The
        // defaults give 40 record words plus 3 closing ones, so the size is (18 + 86) / 2 = 52.
        put32(b, static_cast<std::uint32_t>((18 + body.size()) / 2));
        put16(b, 3); // objects: brush, pen, palette
        put32(b, maxRecord);
        put16(b, 0);
        return b + body;
    }
};

// --- Enhanced metafiles ---

inline QByteArray emfRecord(std::uint32_t type, const std::vector<std::uint32_t>& values) {
    QByteArray r;
    put32(r, type);
    put32(r, static_cast<std::uint32_t>(8 + 4 * values.size()));
    for (std::uint32_t v : values)
        put32(r, v);
    return r;
}

struct Emf {
    int headerSize = 88;
    // The frame in hundredths of a millimetre: 1000 x 500 reference pixels of 0.264 mm.
    std::int32_t frame[4] = {0, 0, 26400, 13200};
    int paletteEntries = 0;
    std::vector<QByteArray> records = {
        emfRecord(39, {1, 0, 0x0000FF, 0}),              // a solid red brush as object 1
        emfRecord(37, {1}), emfRecord(37, {0x80000008}), // the null pen
        emfRecord(43, {250, 125, 750, 375})};

    QByteArray bytes() const {
        QByteArray h;
        put32(h, 1);
        put32(h, static_cast<std::uint32_t>(headerSize));
        // The bounds are inclusive, so 999 and 499 are the last pixel of the 1000 x 500 device.
        for (std::uint32_t v : {0u, 0u, 999u, 499u})
            put32(h, v);
        for (std::int32_t v : frame)
            put32(h, static_cast<std::uint32_t>(v));
        put32(h, 0x464D4520);
        put32(h, 0x10000);
        put32(h, 0); // size, patched below
        put32(h, static_cast<std::uint32_t>(records.size() + 2));
        put16(h, 2);
        put16(h, 0);
        put32(h, 0);
        put32(h, 0);
        put32(h, static_cast<std::uint32_t>(paletteEntries));
        for (std::uint32_t v : {1000u, 500u, 264u, 132u})
            put32(h, v);
        // The fields above take 88 bytes, and a larger headerSize pads them with zeros.
        while (h.size() < headerSize)
            h.append('\0');
        QByteArray b = h;
        for (const QByteArray& r : records)
            b += r;
        // The EOF record gives the palette count and, when there is a palette, its offset of 16
        // bytes from the record start, past type, size and these two values.
        std::vector<std::uint32_t> eof = {static_cast<std::uint32_t>(paletteEntries),
                                          paletteEntries ? 16u : 0u};
        for (int i = 0; i < paletteEntries; ++i) {
            const std::uint32_t v = static_cast<std::uint32_t>(i * 255 / (paletteEntries - 1));
            eof.push_back(v | ((255 - v) << 8) | (v << 16));
        }
        // Repeats the record's own size, 8 + 4 * (3 + entries) bytes, which is 20 with no palette.
        eof.push_back(static_cast<std::uint32_t>(20 + 4 * paletteEntries));
        b += emfRecord(14, eof);
        const QByteArray size = [&] {
            QByteArray s;
            put32(s, static_cast<std::uint32_t>(b.size()));
            return s;
        }();
        // The file size sits at byte 48, after type, size, bounds, frame, signature and version,
        // and is known only now. The defaults make 88 + 72 + 20 = 180 bytes.
        b.replace(48, 4, size);
        return b;
    }
};

} // namespace imaging::metafile_testing
