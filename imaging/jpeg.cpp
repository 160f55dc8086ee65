#include "imaging/jpeg.h"

#include "imaging/orientation.h"

#include "imaging/messages.h"

#include <QIODevice>
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include <jerror.h>
#include <jpeglib.h>

namespace imaging {

namespace {

constexpr int blockSize = 4096;
// Real progressive files have a dozen scans; thousands only make the decoder crawl.
constexpr int maxScans = 1000;
constexpr int maxRowsPerCall = 16;

[[noreturn]] void fail(const std::string& text) {
    throw EPGJPGFileFormatReaderWriter("JPG: " + text);
}

// The library knows three methods; any other number would be an invalid enum value.
J_DCT_METHOD dctMethodOf(std::uint8_t method) {
    if (method > JDCT_FLOAT)
        fail(GetPGLangStrS1(20, "dct_method"));
    return static_cast<J_DCT_METHOD>(method);
}

void checkLibraryVersion() {
    if (JpegLinkedVersion() != JPEG_LIB_VERSION)
        fail("Invalid library version");
}

// --- Errors and warnings ---
//
// The library calls error_exit and output_message from deep inside its own frames. They leave
// by longjmp to the guard below, and the C++ exception is raised only once control is back in
// C++ frames. Nothing between the guard and the callbacks has a destructor.

enum class Failure : std::uint8_t { none, library, cppException, tooManyScans };

struct ErrorManager {
    jpeg_error_mgr pub; // first: the library sees only this part
    std::jmp_buf jump;
    TPGWarningMode warningMode = 2;
    Failure failure = Failure::none;
    char message[JMSG_LENGTH_MAX] = {};
    std::exception_ptr pending;
};

ErrorManager& errorManagerOf(j_common_ptr cinfo) {
    return *reinterpret_cast<ErrorManager*>(cinfo->err);
}

[[noreturn]] void jumpOut(ErrorManager& err, Failure failure) {
    err.failure = failure;
    std::longjmp(err.jump, 1);
}

void errorExit(j_common_ptr cinfo) {
    ErrorManager& err = errorManagerOf(cinfo);
    (*cinfo->err->format_message)(cinfo, err.message);
    jumpOut(err, Failure::library);
}

// Reports a warning where no exception may escape: a raise (mode 3, or Cancel in mode 2) is
// parked for the guard's caller.
bool reportWarning(TPGWarningMode mode, const char* text, std::exception_ptr& pending) noexcept {
    try {
        PGWarning<EPGJPGFileFormatReaderWriter>(mode, "JPG", text);
        return true;
    } catch (...) {
        pending = std::current_exception();
        return false;
    }
}

void outputMessage(j_common_ptr cinfo) {
    ErrorManager& err = errorManagerOf(cinfo);
    if (err.warningMode == 0)
        return;
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    if (!reportWarning(err.warningMode, text, err.pending))
        jumpOut(err, Failure::cppException);
}

// Runs one step of library calls with the jump target set. Nothing in this frame has a
// destructor, so a longjmp out of the library skips no clean-up.
template <class Context>
bool guarded(ErrorManager& err, void (*step)(Context&), Context& context) {
    if (setjmp(err.jump) != 0)
        return false;
    step(context);
    return true;
}

// Turns what the callbacks recorded into the exception the caller sees.
[[noreturn]] void raiseFailure(ErrorManager& err) {
    switch (err.failure) {
    case Failure::cppException:
        std::rethrow_exception(err.pending);
    case Failure::tooManyScans:
        fail(GetPGLangStr(30));
    case Failure::library:
    case Failure::none:
        break;
    }
    fail(err.message);
}

// --- Stream source and destination, 4096-byte blocks ---

struct StreamSource {
    jpeg_source_mgr pub;
    QIODevice* stream = nullptr;
    bool startOfFile = true;
    JOCTET buffer[blockSize];
};

// Reads without letting any exception into the library: one is parked and the decode left.
qint64 readBlock(QIODevice& stream, JOCTET* buffer, std::exception_ptr& pending) noexcept {
    try {
        return stream.read(reinterpret_cast<char*>(buffer), blockSize);
    } catch (...) {
        pending = std::current_exception();
        return -2;
    }
}

bool writeBlock(QIODevice& stream, const JOCTET* buffer, qint64 size,
                std::exception_ptr& pending) noexcept {
    try {
        return stream.write(reinterpret_cast<const char*>(buffer), size) == size;
    } catch (...) {
        pending = std::current_exception();
        return false;
    }
}

void initSource(j_decompress_ptr cinfo) {
    reinterpret_cast<StreamSource*>(cinfo->src)->startOfFile = true;
}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    ErrorManager& err = errorManagerOf(reinterpret_cast<j_common_ptr>(cinfo));
    qint64 n = readBlock(*src->stream, src->buffer, err.pending);
    if (n == -2)
        jumpOut(err, Failure::cppException);
    if (n <= 0) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // An end-of-image marker lets the decoder finish with what it has.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<std::size_t>(n);
    src->startOfFile = false;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        (*src->fill_input_buffer)(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void termSource(j_decompress_ptr) {}

struct StreamDestination {
    jpeg_destination_mgr pub;
    QIODevice* stream = nullptr;
    JOCTET buffer[blockSize];
};

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = blockSize;
}

void flushDestination(j_compress_ptr cinfo, qint64 size) {
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    ErrorManager& err = errorManagerOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!writeBlock(*dest->stream, dest->buffer, size, err.pending)) {
        if (err.pending)
            jumpOut(err, Failure::cppException);
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    flushDestination(cinfo, blockSize);
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    const auto used = static_cast<qint64>(blockSize - dest->pub.free_in_buffer);
    if (used > 0)
        flushDestination(cinfo, used);
}

// Counts scans while a multi-scan file is taken in, so that a file of endless scans fails.
void monitorProgress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > maxScans)
        jumpOut(errorManagerOf(cinfo), Failure::tooManyScans);
}

// --- Library objects, destroyed on every path ---

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    StreamSource src;
    jpeg_progress_mgr progress{};
    bool created = false;
    // Keeps the APP1 blocks, where the EXIF orientation stands.
    bool keepExif = false;

    Decompressor(QIODevice& stream, TPGWarningMode warningMode) {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = errorExit;
        err.pub.output_message = outputMessage;
        err.warningMode = warningMode;
        src.stream = &stream;
        src.pub.init_source = initSource;
        src.pub.fill_input_buffer = fillInputBuffer;
        src.pub.skip_input_data = skipInputData;
        src.pub.resync_to_restart = jpeg_resync_to_restart;
        src.pub.term_source = termSource;
        progress.progress_monitor = monitorProgress;
    }
    ~Decompressor() {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Create, attach the stream and read the header; raises on failure.
    void open() {
        if (!guarded(err, createStep, *this))
            raiseFailure(err);
        if (!guarded(err, readHeaderStep, *this))
            raiseFailure(err);
    }
    void run(void (*step)(Decompressor&)) {
        if (!guarded(err, step, *this))
            raiseFailure(err);
    }

    static void createStep(Decompressor& d) {
        // The struct is marked created before the call: destroying a half-made one is safe.
        d.created = true;
        jpeg_create_decompress(&d.cinfo);
        d.cinfo.src = &d.src.pub;
        d.src.pub.bytes_in_buffer = 0;
        d.src.pub.next_input_byte = nullptr;
        d.cinfo.progress = &d.progress;
    }
    static void readHeaderStep(Decompressor& d) {
        if (d.keepExif)
            jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_read_header(&d.cinfo, TRUE);
    }
    // The EXIF orientation of the first APP1 block that holds one; 1 without.
    int orientation() const {
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 1)
                if (const int o = exifOrientation(m->data, m->data_length); o != 1)
                    return o;
        return 1;
    }
};

struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    StreamDestination dest;
    bool created = false;

    Compressor(QIODevice& stream, TPGWarningMode warningMode) {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = errorExit;
        err.pub.output_message = outputMessage;
        err.warningMode = warningMode;
        dest.stream = &stream;
        dest.pub.init_destination = initDestination;
        dest.pub.empty_output_buffer = emptyOutputBuffer;
        dest.pub.term_destination = termDestination;
    }
    ~Compressor() {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void run(void (*step)(Compressor&)) {
        if (!guarded(err, step, *this))
            raiseFailure(err);
    }
};

// Fires the end event after the begin event on every path, also when the work raises.
template <class Work>
void withProgressEvents(const TPixelGraphic& graphic, void* sender, Work&& work) {
    if (graphic.OnProgressBegin)
        graphic.OnProgressBegin(sender);
    try {
        work();
    } catch (...) {
        if (graphic.OnProgressEnd)
            graphic.OnProgressEnd(sender);
        throw;
    }
    if (graphic.OnProgressEnd)
        graphic.OnProgressEnd(sender);
}

struct RowBatch {
    Decompressor* d;
    JSAMPROW rows[maxRowsPerCall];
    JDIMENSION count;
};

void readRowsStep(RowBatch& batch) {
    jpeg_read_scanlines(&batch.d->cinfo, batch.rows, batch.count);
}

bool isDctScale(int scaleDenom) {
    return scaleDenom == 1 || scaleDenom == 2 || scaleDenom == 4 || scaleDenom == 8;
}

// Refuses, as TPixelGraphic::SetSize does for a full-size decode (graphic left empty, same
// error), a header whose full-size image would pass the pixel or image size limit. A reduced
// decode must not slip past it: for a multi-scan file the library buffers the whole picture
// whatever the output scale.
void checkFullSizeFits(const jpeg_decompress_struct& cinfo, TPGBitCount bitCount,
                       TPixelGraphic& graphic) {
    // Rows padded to 32 bits, as the image lays them out; JPEG sides are below 65536, so the
    // product cannot overflow.
    const std::int64_t bits = std::int64_t{8} * cinfo.output_components;
    const std::int64_t stride = (bits * cinfo.image_width + 31) / 32 * 4;
    try {
        CheckPixelLimit(cinfo.image_width, cinfo.image_height);
    } catch (const EPixelGraphic&) {
        graphic.SetSize(0, 0, bitCount);
        throw;
    }
    if (stride * cinfo.image_height <= PGMaxImageSize)
        return;
    graphic.SetSize(0, 0, bitCount);
    throw EPixelGraphic(GetPGLangStrS1(31, "CreateDIBSection"));
}

// With chooseScale, the scale comes from it once the header is read, in place of
// options.scaleDenom. It runs here, outside any guarded step, so what it throws unwinds
// normally and the decompressor is destroyed.
void decode(QIODevice& stream, TPixelGraphic& graphic, const JpegReadOptions& options,
            const JpegScaleChooser* chooseScale, void* sender, int* orientation = nullptr) {
    checkLibraryVersion();
    graphic.SetGamma(PGDisplayGamma);

    Decompressor d(stream, graphic.GetWarningMode());
    d.keepExif = orientation != nullptr;
    d.open();
    if (orientation)
        *orientation = d.orientation();

    jpeg_decompress_struct& cinfo = d.cinfo;
    int scaleDenom = options.scaleDenom;
    if (chooseScale) {
        scaleDenom = (*chooseScale)(static_cast<int>(cinfo.image_width),
                                    static_cast<int>(cinfo.image_height));
        if (!isDctScale(scaleDenom))
            fail(GetPGLangStrS1(20, "scale"));
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(scaleDenom);
    cinfo.dct_method = dctMethodOf(options.dctMethod);
    cinfo.quantize_colors = FALSE;
    cinfo.dither_mode = JDITHER_NONE;
    cinfo.two_pass_quantize = FALSE;
    // The library writes blue-green-red itself, the order of the image's 24-bit rows.
    if (cinfo.out_color_space == JCS_RGB)
        cinfo.out_color_space = JCS_EXT_BGR;

    // The image is sized before the library allocates its own buffers, so that a header
    // claiming a huge picture fails on the image's size limit first.
    d.run([](Decompressor& dd) { jpeg_calc_output_dimensions(&dd.cinfo); });
    TPGBitCount bitCount = bc24;
    if (cinfo.output_components == 1) {
        graphic.SetPaletteIdent(pGray256);
        bitCount = bc8;
    } else if (cinfo.output_components != 3) {
        fail(GetPGLangStr(30));
    }
    checkFullSizeFits(cinfo, bitCount, graphic);
    graphic.SetSize(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                    bitCount);

    d.run([](Decompressor& dd) { jpeg_start_decompress(&dd.cinfo); });

    bool aborted = false;
    withProgressEvents(graphic, sender, [&] {
        const int height = graphic.GetHeight();
        const auto total = static_cast<int>(cinfo.output_height);
        // Without a progress handler nobody looks between rows, so the library may fill
        // several rows per call.
        const int perCall = graphic.OnProgress ? 1 : maxRowsPerCall;
        RowBatch batch{&d, {}, 0};
        while (cinfo.output_scanline < cinfo.output_height) {
            const int first = static_cast<int>(cinfo.output_scanline);
            const int count = std::min(perCall, height - first);
            for (int i = 0; i < count; ++i)
                batch.rows[i] = graphic.GetScanLine(first + i);
            batch.count = static_cast<JDIMENSION>(count);
            if (!guarded(d.err, readRowsStep, batch))
                raiseFailure(d.err);
            if (graphic.OnProgress) {
                bool abort = false;
                graphic.OnProgress(sender, static_cast<int>(cinfo.output_scanline), abort, total);
                if (abort) {
                    aborted = true;
                    return;
                }
            }
        }
    });
    if (!aborted)
        d.run([](Decompressor& dd) { jpeg_finish_decompress(&dd.cinfo); });
}

const char* colorSpaceName(J_COLOR_SPACE space) {
    switch (space) {
    case JCS_UNKNOWN:
        return "unknown";
    case JCS_GRAYSCALE:
        return "GrayScale";
    case JCS_RGB:
        return "RGB";
    case JCS_YCbCr:
        return "YCbCr";
    case JCS_CMYK:
        return "CMYK";
    case JCS_YCCK:
        return "YCbCrK";
    default:
        return "";
    }
}

const char* colorsText(int components) {
    switch (components) {
    case 1:
        return "256";
    case 2:
        return "64K";
    case 3:
        return "16.7M";
    case 4:
        return "4294.9M";
    default:
        return "?";
    }
}

// An 8-bit image is written as gray when it has the gray ident or, without it, exactly the
// 256-step gray ramp as its palette.
bool isGrayRamp(const TPixelGraphic& graphic) {
    if (graphic.GetPaletteIdent() == pGray256)
        return true;
    const auto ramp = standardPalette(pGray256);
    const auto colors = graphic.GetPaletteColors();
    return std::equal(colors.begin(), colors.end(), ramp.begin(), ramp.end());
}

struct WriteRow {
    Compressor* c;
    JSAMPROW row;
};

void writeRowStep(WriteRow& w) {
    jpeg_write_scanlines(&w.c->cinfo, &w.row, 1);
}

int probeOnce() {
    // Creating a decompressor for a version no library has makes the library name its own.
    struct Probe {
        jpeg_decompress_struct cinfo{};
        ErrorManager err;
    } probe;
    probe.cinfo.err = jpeg_std_error(&probe.err.pub);
    probe.err.pub.error_exit = errorExit;
    probe.err.pub.output_message = outputMessage;
    probe.err.warningMode = 0;
    if (guarded(probe.err, +[](Probe& p) {
                    jpeg_CreateDecompress(&p.cinfo, 0, sizeof p.cinfo);
                }, probe)) {
        jpeg_destroy_decompress(&probe.cinfo);
        return 0;
    }
    jpeg_destroy_decompress(&probe.cinfo);
    if (probe.err.pub.msg_code != JERR_BAD_LIB_VERSION)
        return 0;
    return probe.err.pub.msg_parm.i[0];
}

int probeLinkedVersion() {
    static const int version = probeOnce();
    return version;
}

} // namespace

int (*JpegLinkedVersion)() = probeLinkedVersion;

int jpegCompiledVersion() {
    return JPEG_LIB_VERSION;
}

void readJpeg(QIODevice& stream, TPixelGraphic& graphic, const JpegReadOptions& options,
              void* sender) {
    decode(stream, graphic, options, nullptr, sender);
}

void decodeJpegChoosingScale(QIODevice& stream, const JpegScaleChooser& chooseScale, bool fast,
                             TPixelGraphic& graphic, int* orientation) {
    JpegReadOptions options;
    options.dctMethod = fast ? jdctIfast : jdctIslow;
    decode(stream, graphic, options, &chooseScale, &graphic, orientation);
}

void decodeJpegScaled(QIODevice& stream, int scaleDenom, bool fast, TPixelGraphic& graphic) {
    // Checked before the stream is touched.
    if (!isDctScale(scaleDenom))
        fail(GetPGLangStrS1(20, "scale"));
    decodeJpegChoosingScale(
        stream, [scaleDenom](int, int) { return scaleDenom; }, fast, graphic);
}

void readJpegInfo(QIODevice& stream, int index, TGraphicInfo& info) {
    if (index != 0)
        fail(GetPGLangStrS1(20, "Index"));
    Decompressor d(stream, 3);
    d.open();
    const jpeg_decompress_struct& cinfo = d.cinfo;
    info.width = static_cast<int>(cinfo.image_width);
    info.height = static_cast<int>(cinfo.image_height);
    info.formatText = colorSpaceName(cinfo.jpeg_color_space);
    if (cinfo.progressive_mode)
        info.formatText += ", Progressive";
    if (cinfo.saw_Adobe_marker)
        info.formatText = "Adope, " + info.formatText;
    if (cinfo.saw_JFIF_marker)
        info.formatText = "JFIF, " + info.formatText;
    info.colorsText = colorsText(cinfo.num_components);
    info.bitCount = 8 * cinfo.num_components;
}

void writeJpeg(QIODevice& stream, const TPixelGraphic& graphic, const JpegWriteOptions& options,
               void* sender) {
    checkLibraryVersion();
    Compressor c(stream, graphic.GetWarningMode());
    c.run([](Compressor& cc) {
        cc.created = true;
        jpeg_create_compress(&cc.cinfo);
        cc.cinfo.dest = &cc.dest.pub;
    });

    jpeg_compress_struct& cinfo = c.cinfo;
    cinfo.image_width = static_cast<JDIMENSION>(graphic.GetWidth());
    cinfo.image_height = static_cast<JDIMENSION>(graphic.GetHeight());
    if (graphic.GetBitCount() == bc24) {
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
    } else if (graphic.GetBitCount() == bc8 && isGrayRamp(graphic)) {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
    } else {
        fail(GetPGLangStrS1(20, "BitCount"));
    }

    struct Settings {
        Compressor* c;
        int quality;
        bool progressive;
        J_DCT_METHOD dctMethod;
    } settings{&c, std::clamp(options.quality, 0, 100), options.progressive,
               dctMethodOf(options.dctMethod)};
    if (!guarded(c.err, +[](Settings& s) {
                     jpeg_compress_struct& ci = s.c->cinfo;
                     jpeg_set_defaults(&ci);
                     if (s.progressive)
                         jpeg_simple_progression(&ci);
                     jpeg_set_quality(&ci, s.quality, TRUE);
                     ci.dct_method = s.dctMethod;
                     jpeg_start_compress(&ci, TRUE);
                 }, settings))
        raiseFailure(c.err);

    withProgressEvents(graphic, sender, [&] {
        const auto total = static_cast<int>(cinfo.image_height);
        WriteRow w{&c, nullptr};
        while (cinfo.next_scanline < cinfo.image_height) {
            // The library only reads input rows, whatever its prototype says.
            w.row = const_cast<JSAMPROW>(graphic.GetScanLine(static_cast<int>(cinfo.next_scanline)));
            if (!guarded(c.err, writeRowStep, w))
                raiseFailure(c.err);
            if (graphic.OnProgress) {
                // The writer finishes the file whatever the handler answers.
                bool abort = false;
                graphic.OnProgress(sender, static_cast<int>(cinfo.next_scanline), abort, total);
            }
        }
    });
    c.run([](Compressor& cc) { jpeg_finish_compress(&cc.cinfo); });
}

const char* const jpegDescription = "JPEG (JFIF compliant)";

TJPGFileFormatReader::TJPGFileFormatReader(std::string extension)
    : TFileFormatReader(std::move(extension), jpegDescription) {
    HasSignature = true;
}

bool TJPGFileFormatReader::IsFormat(const TFormatHeader& header) const {
    return header[0] == 0xFF && header[1] == 0xD8;
}

void TJPGFileFormatReader::ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) {
    if (index != 0)
        fail(GetPGLangStrS1(7, "Index"));
    JpegReadOptions options;
    options.dctMethod =
        graphic.GetFastDecode() ? static_cast<std::uint8_t>(jdctIfast) : PGJPGReadDCTMethod;
    readJpeg(stream, graphic, options, this);
}

void TJPGFileFormatReader::GetInfo(QIODevice& stream, int index, TGraphicInfo& info) {
    TFileFormatReader::GetInfo(stream, index, info);
    readJpegInfo(stream, index, info);
}

TJPGFileFormatWriter::TJPGFileFormatWriter(std::string extension, std::uint8_t showInFilter)
    : TFileFormatWriter(std::move(extension), jpegDescription, showInFilter) {
    CanWriteResolutions = {cr256Grays, cr16M};
}

void TJPGFileFormatWriter::WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) {
    JpegWriteOptions options;
    options.quality = PGJPGQuality;
    options.progressive = PGJPGProgressive != 0;
    options.dctMethod = PGJPGWriteDCTMethod;
    writeJpeg(stream, graphic, options, this);
}

namespace {

void registerJpegFormats() {
    AddFileFormatReader(std::make_unique<TJPGFileFormatReader>());
    AddFileFormatReader(std::make_unique<TJPEGFileFormatReader>());
    AddFileFormatReader(std::make_unique<TJIFFileFormatReader>());
    AddFileFormatWriter(std::make_unique<TJPGFileFormatWriter>());
    AddFileFormatWriter(std::make_unique<TJPEGFileFormatWriter>());
    AddFileFormatWriter(std::make_unique<TJIFFileFormatWriter>());
}

const TFormatRegistration registration(fpJPEG, registerJpegFormats);

} // namespace

} // namespace imaging
