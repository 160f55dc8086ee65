/*
 * Reads and writes the netpbm formats PBM, PGM and PPM. A read wraps the stream in a TRefillSource
 * given endOfFile, parses the header through Lexer, and checks the claimed size against the bytes
 * left. It then fills each zeroed scan line with samples scaled to 0..255, storing colour blue
 * first. A write picks P1 to P3 from the writer's extension and refuses a graphic of another bit
 * depth before any output. It then emits maxval 255 in ASCII or, with PGPxMWriteBinary, in binary.
 */
#include "imaging/pnm.h"

#include "imaging/codecsupport.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace imaging {

namespace {

// Put in front of every error raised through fail, and of the writer's extension and empty-image
// errors.
constexpr const char* familyTag = "PBM, PGM, PPM: ";
// netpbm's largest number in a file.
constexpr std::uint32_t largestNumber = std::numeric_limits<std::int32_t>::max();
// The highest MaxVal accepted; binary files are further held to 255 in readHeader because their
// rows are read a byte per sample.
constexpr std::uint32_t largestMaximum = 65535;

// Being [[noreturn]] lets each caller go on as if the checked value were good.
[[noreturn]] void fail(const std::string& text) {
    throw EPGPxMFileFormatReader(familyTag + text);
}

// Called by afterSeparators and checkDataSize, and also handed to every TRefillSource built in
// this file.
void endOfFile() {
    fail(GetPGLangStr(32));
}

// Header and ASCII text as netpbm reads them: a "#" starts a comment that reads as the line end
// ending it; blanks, tabs and line ends separate numbers, and anything else where a number
// should start is refused.
class Lexer {
public:
    // Holds only a reference, so the source must outlive the lexer.
    explicit Lexer(TRefillSource& in) : in_(in) {}

    // -1 at the end of the data.
    int next() {
        // After a "#" the characters up to the next "\n" or "\r" are dropped and that line end is
        // returned, so a comment counts as one separator; -1 comes back if the data ends inside
        // the comment.
        int c = in_.tryNext();
        if (c != '#')
            return c;
        while (c != '\n' && c != '\r' && c != -1)
            c = in_.tryNext();
        return c;
    }

    // The first character after separators; the end of the data there is an error.
    int afterSeparators() {
        // Never returns -1, because the end of the data raises instead.
        for (;;) {
            const int c = next();
            if (c == -1)
                endOfFile();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return c;
        }
    }

    // A decimal number: the digits up to the first other character, which is consumed; the end
    // of the data also ends it. A sign, other junk or a number above largestNumber is refused
    // as an invalid value for what.
    std::uint32_t number(const char* what) {
        // The character that ends the number is consumed too, so the single separator after the
        // last header number is gone and binary data starts at the very next byte.
        int c = afterSeparators();
        if (!isDigit(c))
            fail(GetPGLangStrS1(20, what));
        std::uint64_t value = 0;
        for (; c != -1 && isDigit(c); c = next()) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Checked after each digit, so value never passes largestNumber and value * 10 stays
            // far inside 64 bits.
            if (value > largestNumber)
                fail(GetPGLangStrS1(20, what));
        }
        return static_cast<std::uint32_t>(value);
    }

    // One pixel of a plain bitmap: "0" or "1", no separator needed.
    bool bit() {
        // "0101" yields four pixels; separators between the digits are allowed but not needed.
        const int c = afterSeparators();
        if (c != '0' && c != '1')
            fail(GetPGLangStrS1(20, "Sample"));
        return c == '1';
    }

private:
    static bool isDigit(int c) { return c >= '0' && c <= '9'; }

    TRefillSource& in_;
};

// maximum stays 1 for bitmaps, which have no MaxVal field.
struct Header {
    int type = 0; // 1 to 6
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maximum = 1;

    // Types 4 to 6 are binary, 1 and 4 are bitmaps, 3 and 6 are colour; e.g. type 5 is binary
    // single-channel gray and so gets bc8.
    bool binary() const { return type >= 4; }
    bool bitmap() const { return type == 1 || type == 4; }
    int channels() const { return type == 3 || type == 6 ? 3 : 1; }
    TPGBitCount bitCount() const { return bitmap() ? bc1 : channels() == 3 ? bc24 : bc8; }
};

// The magic number: "P" and a digit 1 to 6.
int readType(TRefillSource& in) {
    // Read straight from the source rather than the lexer, so "P" and the digit must be the first
    // two bytes, with no comment between.
    if (in.next() != 'P')
        fail(GetPGLangStrS1(34, "PBM, PGM, PPM"));
    const int digit = in.next();
    if (digit < '1' || digit > '6')
        fail(GetPGLangStr(33));
    return digit - '0';
}

// The header, refused when it alone shows the file unreadable.
Header readHeader(TRefillSource& in, Lexer& lexer) {
    Header header;
    header.type = readType(in);
    header.width = lexer.number("Width");
    header.height = lexer.number("Height");
    if (!header.bitmap())
        header.maximum = lexer.number("MaxVal");
    // Binary samples above 255 are refused here because readRow takes one byte per sample; a zero
    // MaxVal is refused next because scaled divides by it.
    if (header.width == 0 || header.height == 0 || (header.binary() && header.maximum > 255))
        fail(GetPGLangStr(30));
    if (header.maximum == 0 || header.maximum > largestMaximum)
        fail(GetPGLangStrS1(20, "MaxVal"));
    // Done before the graphic is sized with these values.
    CheckPixelLimit(header.width, header.height);
    return header;
}

// Refuses a header that claims more samples than the rest of the file can hold: binary samples
// take a byte each (P4 a bit), ASCII bitmap digits one, other ASCII samples a digit and a
// separator.
void checkDataSize(const Header& header, const TRefillSource& in) {
    // A negative count skips the check entirely.
    const std::int64_t left = in.remaining();
    if (left < 0)
        return;
    const std::int64_t pixels = std::int64_t{header.width} * header.height;
    std::int64_t needed = 0;
    // E.g. P4 10 pixels wide and 3 high needs (10 + 7) / 8 = 2 bytes a row, 6 in all; P3 2 by 2
    // has 12 samples and needs 2 * 12 - 1 = 23 bytes, since the last sample needs no separator.
    if (header.type == 4)
        needed = (std::int64_t{header.width} + 7) / 8 * header.height;
    else if (header.binary() || header.type == 1)
        needed = pixels * header.channels();
    else
        needed = 2 * pixels * header.channels() - 1;
    if (left < needed)
        endOfFile();
}

// A sample scaled from 0..maximum to 0..255; a sample above the maximum is refused.
std::uint8_t scaled(std::uint32_t value, std::uint32_t maximum) {
    // E.g. with maximum 15, a sample of 7 gives 7 * 255 / 15 = 119 and 15 gives 255; the division
    // truncates.
    if (value > maximum)
        fail(GetPGLangStrS1(20, "Sample"));
    return static_cast<std::uint8_t>(std::uint64_t{value} * 255 / maximum);
}

// row must come in zeroed. buffer must hold width times channels bytes for types 5 and 6 and is
// not touched otherwise.
void readRow(const Header& header, TRefillSource& in, Lexer& lexer, std::uint8_t* row,
             std::vector<std::uint8_t>& buffer) {
    const std::int64_t width = header.width;
    switch (header.type) {
    // Only white pixels set a bit, so pixels of the zeroed row stay black; e.g. x = 10 sets 0x20
    // in byte 1.
    case 1:
        // One digit a pixel: writers put no separators between them. 1 (black) is index 0.
        for (std::int64_t x = 0; x < width; ++x)
            if (!lexer.bit())
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        break;
    case 2:
        for (std::int64_t x = 0; x < width; ++x)
            row[x] = scaled(lexer.number("Sample"), header.maximum);
        break;
    // The scan line holds blue, green, red, while the file gives red, green, blue, so the third
    // sample read goes to offset 0.
    case 3:
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t red = scaled(lexer.number("Sample"), header.maximum);
            const std::uint8_t green = scaled(lexer.number("Sample"), header.maximum);
            row[3 * x + 2] = red;
            row[3 * x + 1] = green;
            row[3 * x] = scaled(lexer.number("Sample"), header.maximum);
        }
        break;
    // The packed bits are copied as they are and then inverted, since a set bit is black in P4 but
    // index 1 in the graphic; padding bits past the width are inverted too.
    case 4: {
        const std::int64_t bytes = (width + 7) / 8;
        in.read(row, bytes);
        for (std::int64_t i = 0; i < bytes; ++i)
            row[i] = static_cast<std::uint8_t>(~row[i]);
        break;
    }
    case 5:
        // One byte per sample holds here because readHeader refused MaxVal above 255 for binary
        // files.
        in.read(buffer.data(), width);
        for (std::int64_t x = 0; x < width; ++x)
            row[x] = scaled(buffer[static_cast<std::size_t>(x)], header.maximum);
        break;
    case 6:
        // Each triplet is reversed from file order into the graphic's blue-first order.
        in.read(buffer.data(), 3 * width);
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t* rgbIn = &buffer[static_cast<std::size_t>(3 * x)];
            row[3 * x] = scaled(rgbIn[2], header.maximum);
            row[3 * x + 1] = scaled(rgbIn[1], header.maximum);
            row[3 * x + 2] = scaled(rgbIn[0], header.maximum);
        }
        break;
    }
}

} // namespace

// --- Readers ---

TPxMFileFormatReader::TPxMFileFormatReader(std::string extension, std::string description)
    : TFileFormatReader(std::move(extension), std::move(description)) {
    // Marks the format as one known by its first bytes, which IsFormat checks.
    HasSignature = true;
}

// Only the two magic bytes are looked at; the rest of the header is checked when reading.
bool TPBMFileFormatReader::IsFormat(const TFormatHeader& header) const {
    return header[0] == 'P' && (header[1] == '1' || header[1] == '4');
}

bool TPGMFileFormatReader::IsFormat(const TFormatHeader& header) const {
    return header[0] == 'P' && (header[1] == '2' || header[1] == '5');
}

bool TPPMFileFormatReader::IsFormat(const TFormatHeader& header) const {
    return header[0] == 'P' && (header[1] == '3' || header[1] == '6');
}

// These files hold only image 0.
void TPxMFileFormatReader::ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) {
    if (index != 0)
        throw EPGPxMFileFormatReader("PxM: " + GetPGLangStrS1(7, "Index"));
    // Set before parsing, because the file carries no gamma.
    graphic.SetGamma(PGDisplayGamma);
    TRefillSource in(stream, endOfFile);
    Lexer lexer(in);
    const Header header = readHeader(in, lexer);
    // Runs before SetSize, so a header claiming more pixels than the file holds is refused before
    // the graphic is sized.
    checkDataSize(header, in);

    const int height = static_cast<int>(header.height);
    graphic.SetSize(static_cast<int>(header.width), height, header.bitCount());
    // Colour graphics get no palette ident.
    if (header.bitmap())
        graphic.SetPaletteIdent(pBlackWhite);
    else if (header.channels() == 1)
        graphic.SetPaletteIdent(pGray256);

    // Begin and end events go out with this reader as sender, also when a row fails.
    ProgressScope progress(graphic, this);
    // Left empty for ASCII and P4 rows, which never use it.
    std::vector<std::uint8_t> buffer(
        header.binary() && !header.bitmap() ? std::size_t{header.width} * header.channels() : 0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = graphic.GetScanLine(y);
        // Needed by the bitmap cases: P1 only ORs bits in, and padding bits must be zero.
        std::memset(row, 0, static_cast<std::size_t>(graphic.GetRowStride()));
        readRow(header, in, lexer, row, buffer);
        // An abort ends the read without error, leaving the rows not reached unread.
        if (progress.step(y, height))
            break;
    }
}

void TPxMFileFormatReader::GetInfo(QIODevice& stream, int index, TGraphicInfo& info) {
    // The base fills its part first; the index is checked only after that, and no size check is
    // made since only the header is read.
    TFileFormatReader::GetInfo(stream, index, info);
    if (index != 0)
        fail(GetPGLangStrS1(20, "Index"));
    TRefillSource in(stream, endOfFile);
    Lexer lexer(in);
    const Header header = readHeader(in, lexer);
    // Indexed by (type - 1) % 3: types 1 and 4 give 1 bit, 2 and 5 give 8, 3 and 6 give 24; e.g.
    // type 6 gives 5 % 3 = 2, which is 24 bits.
    constexpr int bits[] = {1, 8, 24};
    info.formatText = header.binary() ? "Binary" : "ASCII";
    info.bitCount = bits[(header.type - 1) % 3];
    info.width = header.width;
    info.height = header.height;
    info.colorsText = colorCountText(info.bitCount);
}

// --- Writers ---

TPXMFileFormatWriter::TPXMFileFormatWriter(std::string extension, std::string description,
                                           TColorResolutions resolutions)
    : TFileFormatWriter(std::move(extension), std::move(description)) {
    CanWriteResolutions = resolutions;
}

void TPXMFileFormatWriter::WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) {
    // Lowercased in ASCII so an extension such as "PGM" still matches.
    std::string ext = extension;
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const int type = ext == "pbm" ? 1 : ext == "pgm" ? 2 : ext == "ppm" ? 3 : 0;
    if (type == 0)
        throw EPGPxMFileFormatWriter(familyTag + GetPGLangStrS1(19, extension));
    const int width = graphic.GetWidth(), height = graphic.GetHeight();
    if (width < 1 || height < 1)
        throw EPGPxMFileFormatWriter(familyTag + GetPGLangStr(35));
    // Checked before anything is written, so a refused image leaves the stream as it was.
    constexpr TPGBitCount needed[] = {bc1, bc8, bc24};
    constexpr const char* tags[] = {"PBM: ", "PGM: ", "PPM: "};
    // No conversion is done: the graphic must already have the format's bit depth, which is 1 for
    // PBM, 8 for PGM and 24 for PPM.
    if (graphic.GetBitCount() != needed[type - 1])
        throw EPGPxMFileFormatWriter(tags[type - 1] + GetPGLangStr(36));

    // Binary output uses types 4 to 6, the ASCII type plus 3.
    const bool binary = PGPxMWriteBinary != 0;
    TBufferedSink out(stream);
    // The graphic itself is the progress sender; the cast only fits ProgressScope's void*
    // parameter.
    auto* sender = const_cast<TPixelGraphic*>(&graphic);
    ProgressScope progress(graphic, sender);
    // E.g. a binary PGM 4 by 2 starts "P5\n4 2\n255\n". PBM has no MaxVal line, and 255 suits the
    // 8-bit samples, which are written as they are.
    out.write("P" + std::to_string(binary ? type + 3 : type) + "\n" + std::to_string(width) + " " +
              std::to_string(height) + "\n" + (type == 1 ? "" : "255\n"));
    std::string text;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = graphic.GetScanLine(y);
        if (binary) {
            if (type == 1) {
                // Inverted back to the P4 sense, where a set bit is black; the row's padding bits
                // go out too.
                for (int i = 0; i < (width + 7) / 8; ++i)
                    out.put(static_cast<std::uint8_t>(~row[i]));
            } else if (type == 2) {
                out.write(row, width);
            } else {
                // Blue-first scan line bytes are written red first.
                for (int x = 0; x < width; ++x) {
                    out.put(row[3 * x + 2]);
                    out.put(row[3 * x + 1]);
                    out.put(row[3 * x]);
                }
            }
        } else {
            // Each row becomes one text line of space-separated values.
            text.clear();
            for (int x = 0; x < width; ++x) {
                if (x > 0)
                    text += ' ';
                if (type == 1)
                    text += graphic.GetPixelIndex(x, y) != 0 ? '0' : '1';
                else if (type == 2)
                    text += std::to_string(row[x]);
                else
                    text += std::to_string(row[3 * x + 2]) + ' ' + std::to_string(row[3 * x + 1]) +
                            ' ' + std::to_string(row[3 * x]);
            }
            text += '\n';
            out.write(text);
        }
        // The abort flag is ignored, so a write always runs to the last row.
        progress.step(y, height);
    }
    // Pushes out whatever TBufferedSink still holds.
    out.flush();
}

void registerPnmFormats() {
    AddFileFormatReader(std::make_unique<TPBMFileFormatReader>());
    AddFileFormatReader(std::make_unique<TPGMFileFormatReader>());
    AddFileFormatReader(std::make_unique<TPPMFileFormatReader>());
    AddFileFormatWriter(std::make_unique<TPBMFileFormatWriter>());
    AddFileFormatWriter(std::make_unique<TPGMFileFormatWriter>());
    AddFileFormatWriter(std::make_unique<TPPMFileFormatWriter>());
}

namespace {
// A namespace-scope object, so registerPnmFormats is tied to fpPxM during static initialisation.
const TFormatRegistration registration(fpPxM, registerPnmFormats);
}

} // namespace imaging
