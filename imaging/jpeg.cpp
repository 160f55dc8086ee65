#include "imaging/jpeg.h"

#include "imaging/orientation.h"

#include "imaging/messages.h"
#include "imaging/progressscope.h"

#include <QIODevice>
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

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
    // The first warning that meant lost picture data, noted in every warning mode.
    char damage[JMSG_LENGTH_MAX] = {};
    void (*libraryEmit)(j_common_ptr, int) = nullptr;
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
qint64 readBlock(QIODevice& stream, JOCTET* buffer, qint64 size,
                 std::exception_ptr& pending) noexcept {
    try {
        return stream.read(reinterpret_cast<char*>(buffer), size);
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
    qint64 n = readBlock(*src->stream, src->buffer, blockSize, err.pending);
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

// Moves the source past a scan's entropy-coded data, up to the marker that ends it: the first
// 0xFF followed by a byte other than 0x00 (a stuffed 0xFF), 0xFF (fill) or a restart marker,
// where the decoder itself has to stop. At the end of the input the source's own end-of-file
// handling applies.
void skipToMarker(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    ErrorManager& err = errorManagerOf(reinterpret_cast<j_common_ptr>(cinfo));
    for (;;) {
        if (src->pub.bytes_in_buffer < 2) {
            // A lone last byte may be the 0xFF of a marker: it goes in front of the next block.
            const std::size_t keep = src->pub.bytes_in_buffer;
            if (keep == 1)
                src->buffer[0] = *src->pub.next_input_byte;
            const qint64 n = readBlock(*src->stream, src->buffer + keep,
                                       static_cast<qint64>(blockSize - keep), err.pending);
            if (n == -2)
                jumpOut(err, Failure::cppException);
            if (n <= 0) {
                fillInputBuffer(cinfo);
            } else {
                src->pub.next_input_byte = src->buffer;
                src->pub.bytes_in_buffer = keep + static_cast<std::size_t>(n);
            }
        }
        const JOCTET* p = src->pub.next_input_byte;
        const JOCTET* const end = p + src->pub.bytes_in_buffer;
        // Every 0xFF looked at has its next byte in the buffer.
        while (p + 1 < end) {
            const auto* ff = static_cast<const JOCTET*>(std::memchr(p, 0xFF, end - 1 - p));
            if (!ff) {
                p = end - 1;
                break;
            }
            const JOCTET code = ff[1];
            if (code == 0xFF) {
                p = ff + 1;
            } else if (code == 0x00 || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7)) {
                p = ff + 2;
            } else {
                src->pub.bytes_in_buffer = static_cast<std::size_t>(end - ff);
                src->pub.next_input_byte = ff;
                return;
            }
        }
        src->pub.bytes_in_buffer = static_cast<std::size_t>(end - p);
        src->pub.next_input_byte = p;
    }
}

// Watches a multi-scan file being taken in. It counts scans, so that a file of endless scans
// fails, and, when asked to, passes over every AC scan whose components are all decoded from
// their DC coefficients alone (1 × 1 inverse DCT, at 1/8 scale): those scans cannot change a
// single output pixel. The decoder then finds the scan's data empty and leaves its blocks as
// they are, apart from what the zeros it reads in place of data decode to. That stays within
// the AC coefficients, where a damaged scan may write too, and never reaches DC. (At 1/4 and
// 1/2 the reduced inverse DCTs read coefficients of every AC band, up to the highest, so no AC
// scan can be left out there.)
struct ScanMonitor {
    jpeg_progress_mgr pub; // first: the library sees only this part
    bool skipUnusedScans = false;
    // Passes over the data of every scan, still counting the unused ones: the file's scan
    // headers read, nothing decoded.
    bool skipEveryScan = false;
    int lastScan = 0;
    int skippedScans = 0;
    // The current scan's data is being passed over.
    bool passingOver = false;
};

bool scanIsUnused(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.progressive_mode || cinfo.Ss == 0)
        return false;
    for (int i = 0; i < cinfo.comps_in_scan; ++i)
        if (cinfo.cur_comp_info[i]->DCT_scaled_size != 1)
            return false;
    return true;
}

void monitorProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor)
        return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > maxScans)
        jumpOut(errorManagerOf(cinfo), Failure::tooManyScans);
    // Called before each step of taking the file in; a new scan number means the library has
    // just read that scan's header and is about to decode its data.
    auto* monitor = reinterpret_cast<ScanMonitor*>(dinfo->progress);
    if (dinfo->input_scan_number == monitor->lastScan)
        return;
    monitor->lastScan = dinfo->input_scan_number;
    const bool unused = monitor->skipUnusedScans && scanIsUnused(*dinfo);
    monitor->passingOver = unused || monitor->skipEveryScan;
    if (monitor->passingOver)
        skipToMarker(dinfo);
    if (unused)
        ++monitor->skippedScans;
}

// Warnings after which the pixels are no longer the file's: its data ends early or is broken.
bool isDamage(int code) {
    return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE ||
           code == JWRN_MUST_RESYNC;
}

// Notes damage before the library's own filter, which passes on only the first warning. A
// scan passed over ends early on purpose.
void emitMessage(j_common_ptr cinfo, int level) {
    ErrorManager& err = errorManagerOf(cinfo);
    const auto* monitor = reinterpret_cast<const ScanMonitor*>(cinfo->progress);
    const int code = cinfo->err->msg_code;
    if (level < 0 && err.damage[0] == '\0' && isDamage(code) &&
        !(code == JWRN_HIT_MARKER && monitor && monitor->passingOver))
        (*cinfo->err->format_message)(cinfo, err.damage);
    err.libraryEmit(cinfo, level);
}

// --- Coefficients kept as DC alone ---
//
// A progressive file is taken in whole before any row comes out: the library keeps 64
// coefficients of every block. Of a component decoded from its DC alone (see ScanMonitor)
// only the DC counts, so its blocks live here as their DC values, and the library is shown a
// window of whole blocks, their DC filled in, wherever it asks. The window's AC values are
// whatever was there: only the AC scans that are passed over would write them, and the 1 × 1
// inverse DCT never reads them.

class DcOnlyBlocks {
public:
    DcOnlyBlocks(JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION maxAccess)
        : blocksPerRow_(blocksPerRow), rows_(rows), maxAccess_(maxAccess),
          dc_(std::size_t{blocksPerRow} * rows), window_(std::size_t{blocksPerRow} * maxAccess),
          rowPointers_(maxAccess) {
        for (JDIMENSION i = 0; i < maxAccess; ++i)
            rowPointers_[i] = window_.data() + std::size_t{i} * blocksPerRow;
    }

    // Rows first to first + count of whole blocks, valid until the next call.
    JBLOCKARRAY access(j_common_ptr cinfo, JDIMENSION first, JDIMENSION count) {
        if (count > maxAccess_ || first > rows_ || count > rows_ - first)
            ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
        moveWindow(first_, count_, true);
        first_ = first;
        count_ = count;
        moveWindow(first_, count_, false);
        return rowPointers_.data();
    }

private:
    void moveWindow(JDIMENSION first, JDIMENSION count, bool out) {
        for (JDIMENSION r = 0; r < count; ++r) {
            JCOEF* dc = dc_.data() + std::size_t{first + r} * blocksPerRow_;
            JBLOCKROW row = rowPointers_[r];
            for (JDIMENSION b = 0; b < blocksPerRow_; ++b) {
                if (out)
                    dc[b] = row[b][0];
                else
                    row[b][0] = dc[b];
            }
        }
    }

    const JDIMENSION blocksPerRow_;
    const JDIMENSION rows_;
    const JDIMENSION maxAccess_;
    std::vector<JCOEF> dc_;
    std::vector<JBLOCK> window_;
    std::vector<JBLOCKROW> rowPointers_;
    JDIMENSION first_ = 0;
    JDIMENSION count_ = 0;
};

// --- Library objects, destroyed on every path ---

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    StreamSource src;
    ScanMonitor progress{};
    bool created = false;
    // Keeps the APP1 blocks, where the EXIF orientation stands.
    bool keepExif = false;
    // Which components' coefficients are kept as DC alone; the library asks for one array
    // per component, in order.
    std::vector<bool> dcOnly;
    std::size_t arraysRequested = 0;
    std::vector<std::unique_ptr<DcOnlyBlocks>> dcOnlyArrays;
    jpeg_memory_mgr libraryMemory{};

    Decompressor(QIODevice& stream, TPGWarningMode warningMode) {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = errorExit;
        err.pub.output_message = outputMessage;
        err.libraryEmit = err.pub.emit_message;
        err.pub.emit_message = emitMessage;
        err.warningMode = warningMode;
        src.stream = &stream;
        src.pub.init_source = initSource;
        src.pub.fill_input_buffer = fillInputBuffer;
        src.pub.skip_input_data = skipInputData;
        src.pub.resync_to_restart = jpeg_resync_to_restart;
        src.pub.term_source = termSource;
        progress.pub.progress_monitor = monitorProgress;
    }
    ~Decompressor() {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // From now on the coefficients of the components marked in dcOnly are kept as DC alone.
    void keepDcOnly(std::vector<bool> components) {
        dcOnly = std::move(components);
        cinfo.client_data = this;
        libraryMemory = *cinfo.mem;
        cinfo.mem->request_virt_barray = requestBlocks;
        cinfo.mem->access_virt_barray = accessBlocks;
    }
    static jvirt_barray_ptr requestBlocks(j_common_ptr cinfo, int pool, boolean preZero,
                                          JDIMENSION blocksPerRow, JDIMENSION rows,
                                          JDIMENSION maxAccess) {
        auto& d = *static_cast<Decompressor*>(cinfo->client_data);
        const std::size_t component = d.arraysRequested++;
        if (component >= d.dcOnly.size() || !d.dcOnly[component])
            return d.libraryMemory.request_virt_barray(cinfo, pool, preZero, blocksPerRow, rows,
                                                       maxAccess);
        // The jump is made after the handler: leaving it by longjmp would never release the
        // exception.
        bool failed = false;
        try {
            d.dcOnlyArrays.push_back(std::make_unique<DcOnlyBlocks>(blocksPerRow, rows, maxAccess));
        } catch (...) {
            d.err.pending = std::current_exception();
            failed = true;
        }
        if (failed)
            jumpOut(d.err, Failure::cppException);
        return reinterpret_cast<jvirt_barray_ptr>(d.dcOnlyArrays.back().get());
    }
    static JBLOCKARRAY accessBlocks(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION first,
                                    JDIMENSION count, boolean writable) {
        auto& d = *static_cast<Decompressor*>(cinfo->client_data);
        for (const auto& blocks : d.dcOnlyArrays)
            if (reinterpret_cast<jvirt_barray_ptr>(blocks.get()) == array)
                return blocks->access(cinfo, first, count);
        return d.libraryMemory.access_virt_barray(cinfo, array, first, count, writable);
    }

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
        d.cinfo.progress = &d.progress.pub;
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

// The components decoded from their DC alone at the output scale.
std::vector<bool> dcOnlyComponents(const jpeg_decompress_struct& cinfo) {
    std::vector<bool> components(static_cast<std::size_t>(cinfo.num_components));
    for (int c = 0; c < cinfo.num_components; ++c)
        components[static_cast<std::size_t>(c)] = cinfo.comp_info[c].DCT_scaled_size == 1;
    return components;
}

// Output at 1/scaleDenom, unquantised, colour rows in the image's own order.
void setOutput(jpeg_decompress_struct& cinfo, int scaleDenom, J_DCT_METHOD dctMethod) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(scaleDenom);
    cinfo.dct_method = dctMethod;
    cinfo.quantize_colors = FALSE;
    cinfo.dither_mode = JDITHER_NONE;
    cinfo.two_pass_quantize = FALSE;
    // The library writes blue-green-red itself, the order of the image's 24-bit rows.
    if (cinfo.out_color_space == JCS_RGB)
        cinfo.out_color_space = JCS_EXT_BGR;
}

// Whether some component's first AC coefficients are not fully known once the file is in.
// The library then smooths blocks, and for that looks at which scans ended early, which a
// decode that passed scans over cannot tell.
bool smoothingMayApply(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.coef_bits)
        return false;
    for (int c = 0; c < cinfo.num_components; ++c)
        for (int k = 1; k <= 9; ++k)
            if (cinfo.coef_bits[c][k] != 0)
                return true;
    return false;
}

// Why a file's colour space is not read: four-colour files are named, others are a subformat.
std::string unsupportedColorSpace(J_COLOR_SPACE space) {
    if (space == JCS_CMYK)
        return GetPGLangStrS1(90, "CMYK");
    if (space == JCS_YCCK)
        return GetPGLangStrS1(90, "YCCK");
    return GetPGLangStr(30);
}

// With chooseScale, the scale comes from it once the header is read, in place of
// options.scaleDenom. It runs here, outside any guarded step, so what it throws unwinds
// normally and the decompressor is destroyed.
void decode(QIODevice& stream, TPixelGraphic& graphic, const JpegReadOptions& options,
            const JpegScaleChooser* chooseScale, void* sender, int* orientation = nullptr) {
    checkLibraryVersion();
    graphic.SetGamma(PGDisplayGamma);
    graphic.SetDamage({});

    const qint64 start = stream.pos();
    auto d = std::make_unique<Decompressor>(stream, graphic.GetWarningMode());
    d->keepExif = orientation != nullptr;
    d->open();
    if (orientation)
        *orientation = d->orientation();

    int scaleDenom = options.scaleDenom;
    if (chooseScale) {
        scaleDenom = (*chooseScale)(static_cast<int>(d->cinfo.image_width),
                                    static_cast<int>(d->cinfo.image_height));
        if (!isDctScale(scaleDenom))
            fail(GetPGLangStrS1(20, "scale"));
    }
    const J_DCT_METHOD dctMethod = dctMethodOf(options.dctMethod);
    setOutput(d->cinfo, scaleDenom, dctMethod);

    // The image is sized before the library allocates its own buffers, so that a header
    // claiming a huge picture fails on the image's size limit first.
    d->run([](Decompressor& dd) { jpeg_calc_output_dimensions(&dd.cinfo); });
    TPGBitCount bitCount = bc24;
    if (d->cinfo.output_components == 1) {
        graphic.SetPaletteIdent(pGray256);
        bitCount = bc8;
    } else if (d->cinfo.output_components != 3) {
        fail(unsupportedColorSpace(d->cinfo.jpeg_color_space));
    }
    checkFullSizeFits(d->cinfo, bitCount, graphic);
    graphic.SetSize(static_cast<int>(d->cinfo.output_width),
                    static_cast<int>(d->cinfo.output_height), bitCount);
    // Scans that cannot change the pixels are passed over only where no warning is shown, as
    // one from their data would be, and where the file can be read again from its start.
    d->progress.skipUnusedScans = graphic.GetWarningMode() == 0 && !stream.isSequential();
    if (d->progress.skipUnusedScans && d->cinfo.progressive_mode)
        d->keepDcOnly(dcOnlyComponents(d->cinfo));

    d->run([](Decompressor& dd) { jpeg_start_decompress(&dd.cinfo); });
    if (d->progress.skippedScans > 0 && smoothingMayApply(d->cinfo)) {
        // A damaged or unfinished file: taken in again, every scan decoded.
        d.reset();
        if (!stream.seek(start))
            fail(GetPGLangStrS1(31, "Seek"));
        d = std::make_unique<Decompressor>(stream, graphic.GetWarningMode());
        d->open();
        setOutput(d->cinfo, scaleDenom, dctMethod);
        d->run([](Decompressor& dd) { jpeg_start_decompress(&dd.cinfo); });
    }
    jpeg_decompress_struct& cinfo = d->cinfo;

    bool aborted = false;
    {
        const ProgressScope progress(graphic, sender);
        const int height = graphic.GetHeight();
        const auto total = static_cast<int>(cinfo.output_height);
        // Without a progress handler nobody looks between rows, so the library may fill
        // several rows per call.
        const int perCall = graphic.OnProgress ? 1 : maxRowsPerCall;
        RowBatch batch{d.get(), {}, 0};
        while (!aborted && cinfo.output_scanline < cinfo.output_height) {
            const int first = static_cast<int>(cinfo.output_scanline);
            const int count = std::min(perCall, height - first);
            for (int i = 0; i < count; ++i)
                batch.rows[i] = graphic.GetScanLine(first + i);
            batch.count = static_cast<JDIMENSION>(count);
            if (!guarded(d->err, readRowsStep, batch))
                raiseFailure(d->err);
            aborted = progress.step(static_cast<int>(cinfo.output_scanline), total);
        }
    }
    if (!aborted)
        d->run([](Decompressor& dd) { jpeg_finish_decompress(&dd.cinfo); });
    if (d->err.damage[0] != '\0')
        graphic.SetDamage(std::string("JPG: ") + d->err.damage);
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

// Whether decode, having passed scans over, takes the file in again with every scan decoded
// and whole blocks kept (a damaged or unfinished progressive file). Found by reading the
// file's scan headers once, every scan's data passed over and every block kept as its DC,
// which holds little memory.
bool decodedAgain(Decompressor& d, const std::vector<bool>& dcOnly) {
    if (!d.cinfo.progressive_mode || std::find(dcOnly.begin(), dcOnly.end(), true) == dcOnly.end())
        return false;
    d.progress.skipUnusedScans = true;
    d.progress.skipEveryScan = true;
    d.keepDcOnly(std::vector<bool>(dcOnly.size(), true));
    d.run([](Decompressor& dd) { jpeg_start_decompress(&dd.cinfo); });
    return d.progress.skippedScans > 0 && smoothingMayApply(d.cinfo);
}

std::uint64_t jpegDecodeMemory(QIODevice& stream, const JpegScaleChooser& chooseScale) {
    Decompressor d(stream, 0);
    d.open();
    jpeg_decompress_struct& cinfo = d.cinfo;
    const int scaleDenom = chooseScale(static_cast<int>(cinfo.image_width),
                                       static_cast<int>(cinfo.image_height));
    if (!isDctScale(scaleDenom))
        fail(GetPGLangStrS1(20, "scale"));
    setOutput(cinfo, scaleDenom, JDCT_ISLOW);
    d.run([](Decompressor& dd) { jpeg_calc_output_dimensions(&dd.cinfo); });
    const std::uint64_t stride =
        (std::uint64_t{8} * cinfo.output_components * cinfo.output_width + 31) / 32 * 4;
    std::uint64_t bytes = stride * cinfo.output_height;
    // A progressive or non-interleaved file is taken in whole before the first row comes out;
    // of a progressive one, the components decoded from their DC alone keep only that.
    if (cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components) {
        const auto roundUp = [](std::uint64_t n, int m) {
            const auto step = static_cast<std::uint64_t>(std::max(m, 1));
            return (n + step - 1) / step * step;
        };
        std::vector<bool> dcOnly = dcOnlyComponents(cinfo);
        std::vector<std::uint64_t> blocks;
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            blocks.push_back(roundUp(comp.width_in_blocks, comp.h_samp_factor) *
                             roundUp(comp.height_in_blocks, comp.v_samp_factor));
        }
        // Only a file that can be read again is decoded again.
        if (!stream.isSequential() && decodedAgain(d, dcOnly))
            dcOnly.assign(dcOnly.size(), false);
        for (std::size_t c = 0; c < blocks.size(); ++c)
            bytes += cinfo.progressive_mode && dcOnly[c] ? blocks[c] * sizeof(JCOEF)
                                                         : blocks[c] * sizeof(JBLOCK);
    }
    return bytes;
}

void readJpegInfo(QIODevice& stream, int index, TGraphicInfo& info) {
    if (index != 0)
        fail(GetPGLangStrS1(20, "Index"));
    // Warnings are no reason to fail a query of a file the reader loads.
    Decompressor d(stream, 0);
    d.open();
    const jpeg_decompress_struct& cinfo = d.cinfo;
    info.width = static_cast<int>(cinfo.image_width);
    info.height = static_cast<int>(cinfo.image_height);
    info.formatText = colorSpaceName(cinfo.jpeg_color_space);
    if (cinfo.progressive_mode)
        info.formatText += ", Progressive";
    if (cinfo.saw_Adobe_marker)
        info.formatText = "Adobe, " + info.formatText;
    if (cinfo.saw_JFIF_marker)
        info.formatText = "JFIF, " + info.formatText;
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
        info.extraText = "(" + unsupportedColorSpace(cinfo.jpeg_color_space) + ")";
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

    {
        const ProgressScope progress(graphic, sender);
        const auto total = static_cast<int>(cinfo.image_height);
        WriteRow w{&c, nullptr};
        while (cinfo.next_scanline < cinfo.image_height) {
            // The library only reads input rows, whatever its prototype says.
            w.row = const_cast<JSAMPROW>(graphic.GetScanLine(static_cast<int>(cinfo.next_scanline)));
            if (!guarded(c.err, writeRowStep, w))
                raiseFailure(c.err);
            // The writer finishes the file whatever the handler answers.
            progress.step(static_cast<int>(cinfo.next_scanline), total);
        }
    }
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
