#include "imaging/png.h"

#include "imaging/messages.h"
#include "imaging/progressscope.h"

#include <QIODevice>
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

namespace imaging {

namespace {

[[noreturn]] void fail(const std::string& text) {
    throw EPGPNGFileFormatReaderWriter("PNG: " + text);
}

unsigned long linkedPngVersion() {
    return png_access_version_number();
}

const char* linkedZlibVersion() {
    return zlibVersion();
}

// libpng keeps its interface within a major.minor series; zlib within its first digit.
void checkLibraryVersions() {
    const char* zlib = ZlibLinkedVersion();
    if (PngLinkedVersion() / 100 != PNG_LIBPNG_VER / 100 || !zlib || zlib[0] != ZLIB_VERSION[0])
        fail("Invalid library version");
}

// --- Errors and warnings ---
//
// libpng calls these from inside its own frames. They leave by png_longjmp to the guard below;
// the C++ exception is raised only once control is back in C++ frames.

enum class Failure : std::uint8_t { none, library, cppException };

struct CallState {
    QIODevice* stream = nullptr;
    TPGWarningMode warningMode = 2;
    Failure failure = Failure::none;
    char message[256] = {};
    std::exception_ptr pending;
};

CallState& stateOf(png_const_structrp png) {
    return *static_cast<CallState*>(png_get_error_ptr(png));
}

void onError(png_structp png, png_const_charp text) {
    CallState& state = stateOf(png);
    std::strncpy(state.message, text ? text : "", sizeof state.message - 1);
    state.failure = Failure::library;
    png_longjmp(png, 1);
}

bool reportWarning(TPGWarningMode mode, const char* text, std::exception_ptr& pending) noexcept {
    try {
        PGWarning<EPGPNGFileFormatReaderWriter>(mode, "PNG", text);
        return true;
    } catch (...) {
        pending = std::current_exception();
        return false;
    }
}

void onWarning(png_structp png, png_const_charp text) {
    CallState& state = stateOf(png);
    if (state.warningMode == 0)
        return;
    // Modes past 3 show the warning as mode 1 does.
    const TPGWarningMode mode = state.warningMode > 3 ? 1 : state.warningMode;
    if (!reportWarning(mode, text ? text : "", state.pending)) {
        state.failure = Failure::cppException;
        png_longjmp(png, 1);
    }
}

// Runs one step of library calls with the jump target set. Nothing in this frame has a
// destructor, so a longjmp out of the library skips no clean-up.
template <class Context>
bool guarded(png_structp png, void (*step)(Context&), Context& context) {
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    step(context);
    return true;
}

[[noreturn]] void raiseFailure(CallState& state) {
    if (state.failure == Failure::cppException)
        std::rethrow_exception(state.pending);
    fail(state.message);
}

// --- Stream input and output ---

qint64 readFully(QIODevice& stream, png_bytep data, qint64 size,
                 std::exception_ptr& pending) noexcept {
    try {
        qint64 done = 0;
        while (done < size) {
            const qint64 n = stream.read(reinterpret_cast<char*>(data) + done, size - done);
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    } catch (...) {
        pending = std::current_exception();
        return -2;
    }
}

bool writeFully(QIODevice& stream, png_const_bytep data, qint64 size,
                std::exception_ptr& pending) noexcept {
    try {
        return stream.write(reinterpret_cast<const char*>(data), size) == size;
    } catch (...) {
        pending = std::current_exception();
        return false;
    }
}

void readData(png_structp png, png_bytep data, size_t length) {
    CallState& state = stateOf(png);
    const qint64 n = readFully(*state.stream, data, static_cast<qint64>(length), state.pending);
    if (n == -2) {
        state.failure = Failure::cppException;
        png_longjmp(png, 1);
    }
    if (n != static_cast<qint64>(length))
        png_error(png, "Read Error");
}

void writeData(png_structp png, png_bytep data, size_t length) {
    CallState& state = stateOf(png);
    if (!writeFully(*state.stream, data, static_cast<qint64>(length), state.pending)) {
        if (state.pending) {
            state.failure = Failure::cppException;
            png_longjmp(png, 1);
        }
        png_error(png, "Write Error");
    }
}

void flushData(png_structp) {}

// --- Library structures, destroyed on every path ---

struct Reader {
    CallState state;
    png_structp png = nullptr;
    png_infop info = nullptr;

    Reader(QIODevice& stream, TPGWarningMode warningMode) {
        state.stream = &stream;
        state.warningMode = warningMode;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
        if (!png)
            raiseCreateFailure("png_create_read_struct");
        info = png_create_info_struct(png);
        if (!info)
            raiseCreateFailure("png_create_info_struct");
        png_set_read_fn(png, &state, readData);
    }
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void run(void (*step)(Reader&)) {
        if (!guarded(png, step, *this))
            raiseFailure(state);
    }

private:
    [[noreturn]] void raiseCreateFailure(const char* call) {
        // A warning the library gave while failing (mode 3) says more than "failed".
        if (state.failure == Failure::cppException && state.pending) {
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
            std::rethrow_exception(state.pending);
        }
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        fail(GetPGLangStrS1(31, call));
    }
};

struct Writer {
    CallState state;
    png_structp png = nullptr;
    png_infop info = nullptr;

    Writer(QIODevice& stream, TPGWarningMode warningMode) {
        state.stream = &stream;
        state.warningMode = warningMode;
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
        if (!png)
            raiseCreateFailure("png_create_write_struct");
        info = png_create_info_struct(png);
        if (!info)
            raiseCreateFailure("png_create_info_struct");
        png_set_write_fn(png, &state, writeData, flushData);
    }
    ~Writer() { png_destroy_write_struct(&png, info ? &info : nullptr); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void run(void (*step)(Writer&)) {
        if (!guarded(png, step, *this))
            raiseFailure(state);
    }

private:
    [[noreturn]] void raiseCreateFailure(const char* call) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        if (state.failure == Failure::cppException && state.pending)
            std::rethrow_exception(state.pending);
        fail(GetPGLangStrS1(31, call));
    }
};

// --- Reading ---

// An 8-bit component scaled to a sample of the given depth, and back.
png_uint_16 toDepth(int value8, int depth) {
    if (depth == 16)
        return static_cast<png_uint_16>(value8 * 257);
    const int max = (1 << depth) - 1;
    return static_cast<png_uint_16>((value8 * max + 127) / 255);
}

int fromDepth(int sample, int depth) {
    if (depth == 16)
        return sample >> 8;
    const int max = (1 << depth) - 1;
    return (std::min(sample, max) * 255 + max / 2) / max;
}

// The graphic's background as a colour; an index past its palette counts as black.
ColorRef backgroundColorOf(const TPixelGraphic& graphic) {
    try {
        return graphic.GetBackgroundColor();
    } catch (const EPixelGraphic&) {
        return 0;
    }
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    int channels = 0;
};

Header headerOf(const Reader& r) {
    Header h;
    h.width = png_get_image_width(r.png, r.info);
    h.height = png_get_image_height(r.png, r.info);
    h.bitDepth = png_get_bit_depth(r.png, r.info);
    h.colorType = png_get_color_type(r.png, r.info);
    h.interlace = png_get_interlace_type(r.png, r.info);
    h.channels = png_get_channels(r.png, r.info);
    return h;
}

TPGBitCount bitCountOf(const Header& h) {
    if (h.channels >= 3)
        return bc24;
    switch (h.bitDepth) {
    case 1:
        return bc1;
    case 2:
    case 4:
        return bc4;
    default:
        return bc8;
    }
}

TPaletteIdent grayIdentOf(int bitDepth) {
    switch (bitDepth) {
    case 1:
        return pBlackWhite;
    case 2:
        return pGray4;
    case 4:
        return pGray16;
    default:
        return pGray256;
    }
}

// The samples of an 8-bit colour in the given depth; gray is the mean of the three.
void setBackgroundSamples(png_color_16& samples, ColorRef c, int depth) {
    samples.red = toDepth(redOf(c), depth);
    samples.green = toDepth(greenOf(c), depth);
    samples.blue = toDepth(blueOf(c), depth);
    samples.gray = toDepth((redOf(c) + greenOf(c) + blueOf(c)) / 3, depth);
}

// Sets up compositing on a background. Returns the colour the graphic takes as its own
// background, in 8-bit components.
struct BackgroundSetup {
    Reader* r;
    png_color_16 color;
    int gammaCode;
};

void setBackgroundStep(BackgroundSetup& b) {
    png_set_background(b.r->png, &b.color, b.gammaCode, 0, 1.0);
}

// 2-bit samples widened to 4-bit ones in place, from the right so that no sample is
// overwritten before it is read.
void widenTwoBitRows(TPixelGraphic& graphic) {
    const int width = graphic.GetWidth();
    for (int y = 0; y < graphic.GetHeight(); ++y) {
        std::uint8_t* row = graphic.GetScanLine(y);
        for (int x = width - 1; x >= 0; --x) {
            const int value = (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
            std::uint8_t& target = row[x / 2];
            if (x % 2)
                target = static_cast<std::uint8_t>((target & 0xF0) | value);
            else
                target = static_cast<std::uint8_t>((target & 0x0F) | (value << 4));
        }
    }
}

struct ReadRow {
    Reader* r;
    png_bytep row;
};

void readRowStep(ReadRow& rr) {
    png_read_rows(rr.r->png, &rr.row, nullptr, 1);
}

} // namespace

unsigned long (*PngLinkedVersion)() = linkedPngVersion;
const char* (*ZlibLinkedVersion)() = linkedZlibVersion;

// Bytes of image data the file holds: the IDAT chunks from the one whose header the library
// has just read (the stream stands at its data); -1 when the stream cannot seek. The
// position is kept.
std::int64_t imageDataBytes(QIODevice& stream) {
    if (stream.isSequential() || stream.pos() < 8)
        return -1;
    const qint64 start = stream.pos();
    std::int64_t total = 0;
    qint64 at = start - 8;
    char head[8];
    while (stream.seek(at) && stream.read(head, 8) == 8 && std::memcmp(head + 4, "IDAT", 4) == 0) {
        const auto* b = reinterpret_cast<const unsigned char*>(head);
        const std::int64_t length = (std::int64_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
        total += std::min<std::int64_t>(length, stream.size() - (at + 8));
        at += 8 + length + 4;
    }
    stream.seek(start);
    return total;
}

// Deflate expands its data at most 1032 times; a header claiming more pixels than the file's
// image data can hold is refused before the image is allocated.
void checkImageDataFits(QIODevice& stream, const Header& h) {
    const std::int64_t data = imageDataBytes(stream);
    const std::int64_t rowBytes = (std::int64_t{h.width} * h.bitDepth * h.channels + 7) / 8;
    const std::int64_t needed = rowBytes * h.height;
    if (data >= 0 && needed > data * 1032 + 1024)
        fail("The file holds " + std::to_string(data) + " bytes of image data, too few for " +
             std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels");
}

void readPng(QIODevice& stream, TPixelGraphic& graphic, const PngReadOptions& options,
             void* sender) {
    checkLibraryVersions();
    graphic.SetGamma(PGDisplayGamma);

    Reader r(stream, graphic.GetWarningMode());
    r.run([](Reader& rd) { png_read_info(rd.png, rd.info); });
    const Header h = headerOf(r);
    CheckPixelLimit(h.width, h.height);
    checkImageDataFits(stream, h);
    const TPGBitCount bitCount = bitCountOf(h);

    // Compositing, only where the file has transparency to composite. Background samples are
    // in the file's own depth (palette colours are always 8-bit), since nothing is expanded;
    // for a 16-bit file that is stripped the library takes them in 8 bits.
    const bool transparent = (h.colorType & PNG_COLOR_MASK_ALPHA) != 0 ||
                             png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    const int sampleDepth = h.colorType == PNG_COLOR_TYPE_PALETTE ? 8 : h.bitDepth;
    const int backgroundDepth = std::min(sampleDepth, 8);
    bool takeBackground = false;
    ColorRef background = 0;
    if (transparent) {
        BackgroundSetup setup{&r, {}, PNG_BACKGROUND_GAMMA_SCREEN};
        png_color_16p fileBackground = nullptr;
        if (options.useFileBackground && png_get_bKGD(r.png, r.info, &fileBackground) != 0 &&
            fileBackground) {
            setup.color = *fileBackground;
            setup.gammaCode = PNG_BACKGROUND_GAMMA_FILE;
            if (h.colorType & PNG_COLOR_MASK_COLOR) {
                background = rgb(fromDepth(setup.color.red, sampleDepth),
                                 fromDepth(setup.color.green, sampleDepth),
                                 fromDepth(setup.color.blue, sampleDepth));
            } else {
                const int gray = fromDepth(setup.color.gray, sampleDepth);
                background = rgb(gray, gray, gray);
            }
            if (backgroundDepth != sampleDepth)
                setBackgroundSamples(setup.color, background, backgroundDepth);
            takeBackground = true;
        } else {
            setBackgroundSamples(setup.color, backgroundColorOf(graphic), backgroundDepth);
        }
        if (!guarded(r.png, setBackgroundStep, setup))
            raiseFailure(r.state);
    }

    graphic.SetGamma(PGDisplayGamma);
    double fileGamma = 0;
    if (png_get_gAMA(r.png, r.info, &fileGamma) != 0 && fileGamma > 0)
        graphic.SetGamma(1.0L / fileGamma);

    struct Transforms {
        Reader* r;
        Header h;
        int passes;
    } t{&r, h, 1};
    if (!guarded(r.png, +[](Transforms& tr) {
                     if (tr.h.bitDepth == 16)
                         png_set_strip_16(tr.r->png);
                     if (tr.h.colorType == PNG_COLOR_TYPE_RGB ||
                         tr.h.colorType == PNG_COLOR_TYPE_RGB_ALPHA)
                         png_set_bgr(tr.r->png);
                     tr.passes = png_set_interlace_handling(tr.r->png);
                     png_read_update_info(tr.r->png, tr.r->info);
                 }, t))
        raiseFailure(r.state);

    // The palette is taken after the update, so that transparent entries are already
    // composited on the background.
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        png_get_PLTE(r.png, r.info, &palette, &count);
        graphic.SetPaletteIdent(pUnknown);
        graphic.SetPaletteCount(palette ? count : 0);
        for (int i = 0; palette && i < count; ++i)
            graphic.SetPaletteColor(i, rgb(palette[i].red, palette[i].green, palette[i].blue));
    } else if (h.channels < 3) {
        graphic.SetPaletteIdent(grayIdentOf(h.bitDepth));
    }
    graphic.SetSize(static_cast<int>(std::min<png_uint_32>(h.width, 0x7FFFFFFF)),
                    static_cast<int>(std::min<png_uint_32>(h.height, 0x7FFFFFFF)), bitCount);
    // Set after sizing, so that a paletted image takes it as an index into its palette.
    if (takeBackground)
        graphic.SetBackgroundColor(background);
    // The rows the library delivers must fit the image's rows.
    if (png_get_rowbytes(r.png, r.info) > static_cast<size_t>(graphic.GetRowStride()))
        fail(GetPGLangStr(30));

    bool aborted = false;
    {
        const ProgressScope progress(graphic, sender);
        const int height = graphic.GetHeight();
        const int total = height * t.passes;
        ReadRow rr{&r, nullptr};
        for (int pass = 0; pass < t.passes && !aborted; ++pass) {
            for (int y = 0; y < height && !aborted; ++y) {
                rr.row = graphic.GetScanLine(y);
                if (!guarded(r.png, readRowStep, rr))
                    raiseFailure(r.state);
                aborted = progress.step(height * pass + y, total);
            }
        }
        // Also after an abort, so that the rows read so far show their real values.
        if (h.bitDepth == 2)
            widenTwoBitRows(graphic);
    }
    if (!aborted)
        r.run([](Reader& rd) { png_read_end(rd.png, nullptr); });
}

namespace {

const char* colorsTextOf(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
        return "2";
    case 2:
        return "4";
    case 4:
        return "16";
    case 8:
        return "256";
    case 16:
        return "64K?";
    case 24:
        return "16.7M";
    case 32:
        return "16.7M?";
    default:
        return "?";
    }
}

struct ChunkName {
    png_uint_32 flag;
    const char* name;
};

constexpr std::array<ChunkName, 10> chunkNames = {{
    {PNG_INFO_gAMA, "gama"},
    {PNG_INFO_sBIT, "sbit"},
    {PNG_INFO_cHRM, "chrm"},
    {PNG_INFO_PLTE, "plte"},
    {PNG_INFO_tRNS, "trns"},
    {PNG_INFO_bKGD, "bkgd"},
    {PNG_INFO_hIST, "hist"},
    {PNG_INFO_pHYs, "phys"},
    {PNG_INFO_oFFs, "offs"},
    {PNG_INFO_tIME, "time"},
}};

} // namespace

void readPngInfo(QIODevice& stream, int index, TGraphicInfo& info) {
    if (index != 0)
        fail(GetPGLangStrS1(20, "Index"));
    // Warnings (an sRGB profile libpng knows to be wrong) are no reason to fail a query of a
    // file the reader loads.
    Reader r(stream, 0);
    r.run([](Reader& rd) { png_read_info(rd.png, rd.info); });
    const Header h = headerOf(r);

    info.formatText = "GrayScale";
    if (h.colorType & PNG_COLOR_MASK_PALETTE)
        info.formatText = "palette";
    else if (h.colorType & PNG_COLOR_MASK_COLOR)
        info.formatText = "RGB";
    if (h.colorType & PNG_COLOR_MASK_ALPHA)
        info.formatText += ", alpha";
    if (h.interlace != PNG_INTERLACE_NONE)
        info.formatText += ", interlaced";

    // An offset alone is not worth a remark, but is named along with the others.
    const png_uint_32 valid = png_get_valid(r.png, r.info, 0xFFFFFFFFu);
    png_uint_32 remarkable = 0;
    for (const auto& chunk : chunkNames)
        if (chunk.flag != PNG_INFO_oFFs)
            remarkable |= chunk.flag;
    if (valid & remarkable) {
        std::string names;
        for (const auto& chunk : chunkNames) {
            if (!(valid & chunk.flag))
                continue;
            if (!names.empty())
                names += ", ";
            names += chunk.name;
        }
        info.extraText = "(" + names + ")";
    }

    info.width = h.width;
    info.height = h.height;
    const int bitsPerPixel = h.bitDepth * h.channels;
    info.bitCount = bitsPerPixel;
    info.colorsText = colorsTextOf(bitsPerPixel);
}

namespace {

// The palette to store: the graphic's own entries, cut to what the depth can index and
// extended (with entry 0, as the image shows such pixels) to cover every index in use.
std::vector<png_color> paletteToWrite(const TPixelGraphic& graphic) {
    const int bits = graphic.GetBitCountNum();
    const int capacity = 1 << bits;
    const auto colors = graphic.GetPaletteColors();
    int count = std::min(static_cast<int>(colors.size()), capacity);
    int highest = 0;
    const int width = graphic.GetWidth();
    for (int y = 0; y < graphic.GetHeight() && highest < capacity - 1; ++y) {
        const std::uint8_t* row = graphic.GetScanLine(y);
        for (int x = 0; x < width; ++x) {
            int value = 0;
            if (bits == 8)
                value = row[x];
            else if (bits == 4)
                value = (row[x / 2] >> ((x % 2) ? 0 : 4)) & 0x0F;
            else
                value = (row[x / 8] >> (7 - x % 8)) & 1;
            highest = std::max(highest, value);
        }
    }
    count = std::max(count, std::min(highest + 1, capacity));
    const ColorRef fill = colors.empty() ? 0 : colors[0];
    std::vector<png_color> palette(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const ColorRef c = i < static_cast<int>(colors.size()) ? colors[i] : fill;
        palette[i] = {static_cast<png_byte>(redOf(c)), static_cast<png_byte>(greenOf(c)),
                      static_cast<png_byte>(blueOf(c))};
    }
    return palette;
}

struct WriteSetup {
    Writer* w;
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    const std::vector<png_color>* palette;
    bool gamma;
    double gammaValue;
};

void writeHeaderStep(WriteSetup& s) {
    png_set_IHDR(s.w->png, s.w->info, s.width, s.height, s.bitDepth, s.colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (s.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(s.w->png, s.w->info, s.palette->data(), static_cast<int>(s.palette->size()));
    if (s.gamma)
        png_set_gAMA(s.w->png, s.w->info, s.gammaValue);
    png_write_info(s.w->png, s.w->info);
    png_set_bgr(s.w->png);
}

struct WriteRow {
    Writer* w;
    png_bytep row;
};

void writeRowStep(WriteRow& wr) {
    png_write_rows(wr.w->png, &wr.row, 1);
}

} // namespace

void writePng(QIODevice& stream, const TPixelGraphic& graphic, const PngWriteOptions& options,
              void* sender) {
    checkLibraryVersions();
    Writer w(stream, graphic.GetWarningMode());

    WriteSetup s{&w, static_cast<png_uint_32>(graphic.GetWidth()),
                 static_cast<png_uint_32>(graphic.GetHeight()), 8, PNG_COLOR_TYPE_RGB, nullptr,
                 false, 0.0};
    std::vector<png_color> palette;
    if (graphic.GetBitCount() != bc24) {
        s.bitDepth = graphic.GetBitCountNum();
        if (graphic.GetBitCount() == bc8 && graphic.GetPaletteIdent() == pGray256) {
            s.colorType = PNG_COLOR_TYPE_GRAY;
        } else {
            s.colorType = PNG_COLOR_TYPE_PALETTE;
            palette = paletteToWrite(graphic);
        }
    }
    s.palette = &palette;
    if (options.writeGamma && graphic.GetGamma() > 0) {
        // Stored as a single-precision value; outside the range the chunk can hold, no chunk.
        const auto value = static_cast<float>(1.0L / graphic.GetGamma());
        const double scaled = static_cast<double>(value) * 100000.0;
        if (scaled >= 16 && scaled <= 625000000.0) {
            s.gamma = true;
            s.gammaValue = value;
        }
    }
    if (!guarded(w.png, writeHeaderStep, s))
        raiseFailure(w.state);

    {
        const ProgressScope progress(graphic, sender);
        const int height = graphic.GetHeight();
        WriteRow wr{&w, nullptr};
        for (int y = 0; y < height; ++y) {
            // The library copies the row before it transforms it.
            wr.row = const_cast<png_bytep>(graphic.GetScanLine(y));
            if (!guarded(w.png, writeRowStep, wr))
                raiseFailure(w.state);
            // The writer finishes the file whatever the handler answers.
            progress.step(y, height - 1);
        }
    }
    w.run([](Writer& wt) { png_write_end(wt.png, nullptr); });
}

// --- Format objects ---

namespace {
const char* const pngDescription = "Portable Network Graphics";
}

TPNGFileFormatReader::TPNGFileFormatReader() : TFileFormatReader("png", pngDescription) {
    HasSignature = true;
}

bool TPNGFileFormatReader::IsFormat(const TFormatHeader& header) const {
    static constexpr std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    return std::equal(std::begin(signature), std::end(signature), header.begin());
}

void TPNGFileFormatReader::ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) {
    if (index != 0)
        fail(GetPGLangStrS1(7, "Index"));
    PngReadOptions options;
    options.useFileBackground = PGPNGUseBKGD != 0;
    readPng(stream, graphic, options, this);
}

void TPNGFileFormatReader::GetInfo(QIODevice& stream, int index, TGraphicInfo& info) {
    TFileFormatReader::GetInfo(stream, index, info);
    readPngInfo(stream, index, info);
}

TPNGFileFormatWriter::TPNGFileFormatWriter() : TFileFormatWriter("png", pngDescription) {
    CanWriteResolutions = TColorResolutions::all();
}

void TPNGFileFormatWriter::WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) {
    PngWriteOptions options;
    options.writeGamma = PGPNGWriteOption != 0;
    writePng(stream, graphic, options, this);
}

namespace {

void registerPngFormats() {
    AddFileFormatReader(std::make_unique<TPNGFileFormatReader>());
    AddFileFormatWriter(std::make_unique<TPNGFileFormatWriter>());
}

const TFormatRegistration registration(fpPNG, registerPngFormats);

} // namespace

} // namespace imaging
