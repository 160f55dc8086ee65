/*
 * Keeps the process-wide lists of image format readers and writers, and runs loading and saving
 * through them. Static TFormatRegistration objects collect registration functions; PGraphicInit
 * runs these once in position order to fill both lists, sorts the lists by extension, then hooks
 * the image core's stream operations to the load chain here. Loading finds a reader by the data's
 * signature or else by extension, decodes, gamma-corrects and normalises the palette. Saving finds
 * the writer by extension and picks the first resolution in PGColorResFallback that the writer
 * accepts. When that differs from the image's own, it converts through a temporary image. The
 * codecs read the option globals and the prompt sink as shared state.
 */
#include "imaging/registry.h"

#include "imaging/bmp.h"
#include "imaging/regularfile.h"
#include "imaging/resample.h"
#include "platform/asciicase.h"
#include "platform/filecore.h"
#include "platform/prompts.h"

#include <QBuffer>
#include <QIODevice>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <mutex>

namespace imaging {

// The defaults hold from the start; PGResetOptions sets them again.
std::uint8_t PGGammaCorrection = 1;
std::uint8_t PGBMPScale16BitMasks = 1;
std::uint8_t PGJPGReadDCTMethod = 0;
std::uint8_t PGJPGWriteDCTMethod = 2;
std::uint8_t PGJPGQuality = 80;
std::uint8_t PGJPGProgressive = 0;
std::uint8_t PGPNGUseBKGD = 1;
std::uint8_t PGPNGWriteOption = 1;
std::uint8_t PGPxMWriteBinary = 0;
std::uint32_t PGTIFReadLimit = 1000;
std::uint8_t PGTIFReadOption = 0;
std::uint32_t PGTIFWriteCompression = 1;
std::uint8_t PGTIFWriteCMYK = 0;
std::uint8_t PGTIFWriteMinIsWhite = 0;
std::uint8_t PGTIFWriteByteOrder = 0;
std::uint8_t PGTIFWriteOption = 1;
TPGRational PGTIFXResolution;
TPGRational PGTIFYResolution;

// Indexed by the current resolution. Each row starts with that resolution itself, so an image the
// writer accepts is written unchanged, and each row lists all eight. Example: a 16-gray image (row
// 2) saved by a writer accepting only cr256Grays and cr16M tries cr16Grays, then cr16Colors, then
// finds cr256Grays.
const std::array<std::array<TColorResolution, colorResolutionCount>, colorResolutionCount>
    PGColorResFallback = {{
        {crBlackWhite, cr2Colors, cr16Grays, cr16SysColors, cr16Colors, cr256Grays, cr256Colors,
         cr16M},
        {cr2Colors, cr16Colors, cr256Colors, cr16M, cr16SysColors, crBlackWhite, cr16Grays,
         cr256Grays},
        {cr16Grays, cr16Colors, cr256Grays, cr256Colors, cr16M, cr16SysColors, crBlackWhite,
         cr2Colors},
        {cr16SysColors, cr16Colors, cr256Colors, cr16M, cr16Grays, cr256Grays, crBlackWhite,
         cr2Colors},
        {cr16Colors, cr256Colors, cr16M, cr16SysColors, cr16Grays, cr256Grays, crBlackWhite,
         cr2Colors},
        {cr256Grays, cr256Colors, cr16M, cr16Grays, cr16Colors, cr16SysColors, crBlackWhite,
         cr2Colors},
        {cr256Colors, cr16M, cr16Colors, cr16SysColors, cr256Grays, cr16Grays, crBlackWhite,
         cr2Colors},
        {cr16M, cr256Colors, cr16Colors, cr16SysColors, cr256Grays, cr16Grays, crBlackWhite,
         cr2Colors},
    }};

namespace {

// Position comes from TFormatPosition, and lower runs first. Equal positions run in construction
// order, because PGraphicInit sorts stably.
struct Registration {
    int position;
    TFormatRegistrationFunc func;
};

// A function-local static, so TFormatRegistration objects in other files can push into it during
// static initialisation whatever order those files initialise in.
std::vector<Registration>& registrationTable() {
    static std::vector<Registration> table;
    return table;
}

// Owns the reader objects. Pointers handed out by lookups stay valid while the vector grows and
// until PGraphicDone clears it.
TFileFormatReaders& readers() {
    static TFileFormatReaders list;
    return list;
}

TFileFormatWriters& writers() {
    static TFileFormatWriters list;
    return list;
}

// Guards the lists while they are built and sorted; lookups run after start-up without it.
std::recursive_mutex& registryMutex() {
    static std::recursive_mutex m;
    return m;
}

// Stored last in PGraphicInit with release, so a thread that sees true also sees complete lists.
// registering is true only while registration functions run: it blocks re-entry and defers
// sorting.
std::atomic<bool> initialised{false};
bool registering = false;

platform::DefaultPrompts defaultPrompts;
// Null means defaultPrompts. The pointer is atomic so a program can swap it while other threads
// read it.
std::atomic<platform::Prompts*> currentPrompts{nullptr};

using platform::lowerAscii;

// ".JPG" gives "jpg". Only one leading dot is removed: "..x" gives ".x".
std::string normalizeExt(std::string_view ext) {
    if (!ext.empty() && ext.front() == '.')
        ext.remove_prefix(1);
    return lowerAscii(ext);
}

// ext must already be lower case. Each item's extension is lowered for the comparison, so a writer
// registered as "BMP" matches "bmp".
template <class List> bool hasExtension(const List& list, const std::string& ext) {
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& item) { return lowerAscii(item->extension) == ext; });
}

// The mutex is recursive, so AddFileFormatReader/Writer can call this while already holding it.
// The stable sort runs only when the order is broken, and items comparing equal keep their
// registration order.
template <class List> void sortList(List& list) {
    std::lock_guard lock(registryMutex());
    const auto less = [](const auto& a, const auto& b) {
        return CompareFileFormatExtensions(*a, *b) < 0;
    };
    if (!std::is_sorted(list.begin(), list.end(), less))
        std::stable_sort(list.begin(), list.end(), less);
}

void applyGammaCorrection(TPixelGraphic& image) {
    const long double imageGamma = image.GetGamma();
    const long double display = PGDisplayGamma;
    // A gamma that is not a positive number cannot be corrected for.
    if (!(imageGamma > 0) || !(display > 0) || !std::isfinite(imageGamma) ||
        !std::isfinite(display))
        return;
    const long double ratio = imageGamma / display;
    // Ratios within 5% are left alone: 2.3 against 2.2 gives 1.045, so no table is built.
    if (std::fabs(ratio - 1) <= 0.05L)
        return;
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const long double v = std::rint(255 * PGPower(i / 255.0L, ratio));
        // The clamp keeps rounded results inside the byte range.
        table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(v, 0.0L, 255.0L));
    }
    // A 24-bit image has every byte of each row remapped. Other depths change only palette
    // entries, and only when the palette ident is a real palette.
    if (image.GetBitCount() == bc24) {
        const std::size_t rowBytes = static_cast<std::size_t>(image.GetWidth()) * 3;
        for (int y = 0; y < image.GetHeight(); ++y) {
            std::uint8_t* row = image.GetScanLine(y);
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[i] = table[row[i]];
        }
    } else {
        const int count = image.GetPaletteCount();
        if (image.GetPaletteIdent() != pNone && image.GetPaletteIdent() != pTrueColor) {
            for (int i = 0; i < count; ++i) {
                const ColorRef c = image.GetPaletteColor(i);
                image.SetPaletteColor(i, rgb(table[static_cast<std::size_t>(redOf(c))],
                                             table[static_cast<std::size_t>(greenOf(c))],
                                             table[static_cast<std::size_t>(blueOf(c))]));
            }
        }
    }
    image.SetGamma(display);
}

// Before decoding, the image is reset to an empty 24-bit image at the display gamma. A reader that
// sets no gamma therefore leaves a ratio of 1 and no correction. An unknown format raises
// EPGUnknownFileFormat (entry 6) with the image already emptied.
void readImageChain(TPixelGraphic& image, QIODevice& stream, std::string_view ext, int index) {
    PGraphicInit();
    image.FlushIfTouched();
    UpdateScope update(image);
    image.SetSize(0, 0, bc24);
    image.SetGamma(PGDisplayGamma);
    TFileFormatReader* reader = FindFileFormatReader(stream, ext);
    if (!reader)
        throw EPGUnknownFileFormat(GetPGLangStr(6));
    reader->ReadFromStream(stream, image, index);
    if (PGGammaCorrection)
        applyGammaCorrection(image);
    image.NormalizePalette();
}

// Prepares the temporary of the save chain for the target resolution.
void prepareConversion(TPixelGraphic& temp, const TPixelGraphic& image, TColorResolution target) {
    switch (target) {
    case crBlackWhite:
        temp.SetBitCount(bc1);
        temp.SetPaletteIdent(pBlackWhite);
        break;
    case cr2Colors:
        temp.SetBitCount(bc1);
        temp.QuantizeFrom(image, 2, false);
        break;
    case cr16Grays:
        temp.SetBitCount(bc4);
        temp.SetPaletteIdent(pGray16);
        break;
    case cr16SysColors:
        temp.SetBitCount(bc4);
        temp.SetPaletteIdent(pSys16);
        break;
    case cr16Colors:
        temp.SetBitCount(bc4);
        temp.QuantizeFrom(image, 16, false);
        break;
    case cr256Grays:
        temp.SetBitCount(bc8);
        temp.SetPaletteIdent(pGray256);
        break;
    case cr256Colors:
        temp.SetBitCount(bc8);
        temp.QuantizeFrom(image, 252, true);
        break;
    case cr16M:
        temp.SetBitCount(bc24);
        break;
    }
    temp.SetWidth(image.GetWidth());
    temp.SetHeight(image.GetHeight());
}

// With a stream, the file goes to the stream's position. Otherwise it goes through
// ReplaceImageFile, so an exception from the writer leaves the named file untouched.
void writeTo(TFileFormatWriter& writer, const TPixelGraphic& image, int dir,
             const std::string& fileName, QIODevice* stream) {
    if (stream) {
        writer.WriteToStream(*stream, image);
        return;
    }
    ReplaceImageFile(dir, fileName, [&](QIODevice& out) { writer.WriteToStream(out, image); });
}

// The image core's stream operations (SaveToStream, LoadFromStream, ReadData, WriteData) reach
// the registry through these hooks once the library has started.
void installStreamCodecs() {
    // The hooks are installed only after both lists are complete. PGraphicDone resets them.
    PGStreamCodecs().readImage = readImageChain;
    PGStreamCodecs().writeBmp = [](QIODevice& stream, TPixelGraphic& image) {
        PGBMPWriter().WriteToStream(stream, image);
    };
}

} // namespace

// --- Image files ---

void ReplaceImageFile(int dir, const std::string& name,
                      const std::function<void(QIODevice&)>& write) {
    // The whole file is built in memory first, so the writer's exceptions pass on before anything
    // reaches disk. A nonzero error code from replaceDurably raises entry 31 plus the system's
    // description.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    write(buffer);
    const QByteArray& bytes = buffer.data();
    if (const int err = platform::replaceDurably(
            dir, name.c_str(), std::string_view(bytes.constData(), std::size_t(bytes.size())), 0666))
        throw EPixelGraphic(GetPGLangStrS1(31, "Write " + name) + ": " +
                            platform::describeError(err));
}

// --- Colour resolutions ---

std::string colorResolutionText(TColorResolution r) {
    // Enum order gives the entry: crBlackWhite (0) uses entry 8, cr256Grays (5) uses 13, cr16M (7)
    // uses 15.
    return GetPGLangStr(8 + static_cast<int>(r));
}

// A 1-bit image is crBlackWhite only with the pBlackWhite palette, otherwise cr2Colors. A 4-bit
// image checks system, then gray, else cr16Colors. bc24 falls through to cr16M.
TColorResolution currentColorResolution(const TPixelGraphic& graphic) {
    const TPaletteIdent ident = graphic.GetPaletteIdent();
    switch (graphic.GetBitCount()) {
    case bc1:
        return ident == pBlackWhite ? crBlackWhite : cr2Colors;
    case bc4:
        return ident == pSys16 ? cr16SysColors : ident == pGray16 ? cr16Grays : cr16Colors;
    case bc8:
        return ident == pGray256 ? cr256Grays : cr256Colors;
    case bc24:
        break;
    }
    return cr16M;
}

// --- Format objects ---

bool TFileFormatReader::IsFormat(const TFormatHeader&) const {
    return false;
}

void TFileFormatReader::ReadFromStream(QIODevice&, TPixelGraphic&, int) {}

// description is left as the query set it.
void TFileFormatReader::GetInfo(QIODevice&, int, TGraphicInfo& info) {
    info.formatText.clear();
    info.extraText.clear();
    info.colorsText.clear();
    info.width = 0;
    info.height = 0;
    info.bitCount = 0;
    info.imageCount = 1;
}

// A writer that keeps these bases produces no bytes, and ReplaceImageFile then writes a
// zero-length file.
void TFileFormatWriter::WriteToStream(QIODevice&, const TPixelGraphic&) {}
void TFileFormatWriter::BeginWrite(QIODevice&) {}
void TFileFormatWriter::WriteImage(QIODevice&, const TPixelGraphic&) {}
void TFileFormatWriter::EndWrite() {}

// --- The lists ---

const TFileFormatReaders& FileFormatReaders() {
    return readers();
}

const TFileFormatWriters& FileFormatWriters() {
    return writers();
}

// A null reader is ignored. An extension already listed (in any letter case) is dropped, and the
// new object is destroyed on return. Inside PGraphicInit's registration loop, sorting waits until
// all functions have run.
void AddFileFormatReader(std::unique_ptr<TFileFormatReader> reader) {
    if (!reader)
        return;
    std::lock_guard lock(registryMutex());
    if (hasExtension(readers(), lowerAscii(reader->extension)))
        return;
    readers().push_back(std::move(reader));
    if (!registering)
        sortList(readers());
}

void AddFileFormatWriter(std::unique_ptr<TFileFormatWriter> writer) {
    if (!writer)
        return;
    std::lock_guard lock(registryMutex());
    if (hasExtension(writers(), lowerAscii(writer->extension)))
        return;
    writers().push_back(std::move(writer));
    if (!registering)
        sortList(writers());
}

// A null function is ignored. Only PGraphicInit calls that start after this constructor runs will
// call func.
TFormatRegistration::TFormatRegistration(int position, TFormatRegistrationFunc func) {
    if (func)
        registrationTable().push_back({position, func});
}

// --- Lookup ---

int CompareFileFormatExtensions(const TFileFormatReaderWriter& a,
                                const TFileFormatReaderWriter& b) {
    // std::string::compare may return any magnitude, so the result is folded to -1/0/1. "BMP"
    // against "bmp" gives 0, and "gif" against "jpg" gives -1.
    const int c = lowerAscii(a.extension).compare(lowerAscii(b.extension));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void SortFileFormatReaders() {
    sortList(readers());
}

void SortFileFormatWriters() {
    sortList(writers());
}

// Only '/' counts as a separator. "photo.JPG" gives "jpg". "dir.v2/file" gives empty because the
// dot lies before the slash. "a." gives empty, and "/x/.rc" gives "rc".
std::string ExtractFileExtNoDot(std::string_view fileName) {
    const auto slash = fileName.find_last_of('/');
    const auto dot = fileName.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return lowerAscii(fileName.substr(dot + 1));
}

// Two passes. First, the first signature reader (in extension order) whose IsFormat accepts the
// header wins. Data recognised this way is read by that reader whatever the name says. Only then
// are readers without a signature matched by the lowered extension. Any exception gives null.
TFileFormatReader* FindFileFormatReader(QIODevice& stream, std::string_view ext) {
    try {
        PGraphicInit();
        const std::string wanted = normalizeExt(ext);
        TFormatHeader header{};
        // peek leaves the position where it was, also on sequential devices.
        stream.peek(reinterpret_cast<char*>(header.data()), formatHeaderSize);
        for (const auto& reader : readers())
            if (reader->HasSignature && reader->IsFormat(header))
                return reader.get();
        if (!wanted.empty())
            for (const auto& reader : readers())
                if (!reader->HasSignature && lowerAscii(reader->extension) == wanted)
                    return reader.get();
    } catch (...) {
    }
    return nullptr;
}

// Matches on the extension alone, and the first match in list order wins. There is no signature
// check.
TFileFormatWriter* FindFileFormatWriter(std::string_view ext) {
    PGraphicInit();
    const std::string wanted = normalizeExt(ext);
    for (const auto& writer : writers())
        if (lowerAscii(writer->extension) == wanted)
            return writer.get();
    return nullptr;
}

// info is cleared first, so a failure returns all defaults. description is set before GetInfo,
// because the base GetInfo leaves it alone. Both paths seek back to the position held before
// GetInfo.
bool GetGraphicInfoFromStream(QIODevice& stream, std::string_view ext, int index,
                              TGraphicInfo& info) {
    info = TGraphicInfo{};
    TFileFormatReader* reader = FindFileFormatReader(stream, ext);
    if (!reader)
        return false;
    const qint64 position = stream.pos();
    try {
        info.description = reader->description;
        reader->GetInfo(stream, index, info);
    } catch (...) {
        stream.seek(position);
        return false;
    }
    stream.seek(position);
    return true;
}

// A name ending in '/' is refused without opening anything. openRegular must report Yes, and any
// exception gives false.
bool GetGraphicInfo(const std::string& fileName, int index, TGraphicInfo& info) {
    info = TGraphicInfo{};
    try {
        TRegularFile file;
        if (fileName.empty() || fileName.back() == '/' ||
            file.openRegular(fileName) != TRegularFile::TOpened::Yes)
            return false;
        return GetGraphicInfoFromStream(file, ExtractFileExtNoDot(fileName), index, info);
    } catch (...) {
        return false;
    }
}

// --- Options and prompts ---

void PGResetOptions() {
    PGLanguage = 0;
    PGDisplayGamma = 2.2L;
    PGGammaCorrection = 1;
    PGBMPScale16BitMasks = 1;
    PGJPGReadDCTMethod = 0;
    PGJPGWriteDCTMethod = 2;
    PGJPGQuality = 80;
    PGJPGProgressive = 0;
    PGPNGUseBKGD = 1;
    PGPNGWriteOption = 1;
    PGPxMWriteBinary = 0;
    PGTIFReadLimit = 1000;
    PGTIFReadOption = 0;
    PGTIFWriteCompression = 1;
    PGTIFWriteCMYK = 0;
    PGTIFWriteMinIsWhite = 0;
    PGTIFWriteByteOrder = 0;
    PGTIFWriteOption = 1;
    PGTIFXResolution = {300, 1};
    PGTIFYResolution = {300, 1};
}

platform::Prompts& PGPrompts() {
    platform::Prompts* p = currentPrompts.load();
    return p ? *p : defaultPrompts;
}

void SetPGPrompts(platform::Prompts* prompts) {
    currentPrompts.store(prompts);
}

// "JPG Warning", "PNG Warning": the codec's tag and the table's word.
std::string warningCaption(std::string_view tag) {
    return std::string(tag) + " " + GetPGLangStr(28);
}

// Mode 3 and any value above it take the raising path with the codec's text. Mode 2 raises entry
// 29 only when the answer is not Ok. Captions use entry 28.
void PGWarning(TPGWarningMode mode, std::string_view tag, const std::string& text,
               void (*raise)(const std::string& message)) {
    switch (mode) {
    case 0:
        return;
    case 1:
        PGPrompts().captionedMessage(platform::MsgKind::Warning, warningCaption(tag), text);
        return;
    case 2:
        if (PGPrompts().captionedAsk(platform::MsgKind::Warning, warningCaption(tag), text,
                                     platform::Buttons::OkCancel,
                                     platform::Answer::Ok) != platform::Answer::Ok)
            raise(std::string(tag) + ": " + GetPGLangStr(29));
        return;
    default:
        raise(std::string(tag) + ": " + text);
    }
}

// --- Start-up and shutdown ---

void PGraphicInit() {
    // The acquire pairs with the release at the end, so the fast path skips the lock once start-up
    // has finished.
    if (initialised.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(registryMutex());
    // While registering, a registration function that reaches a lookup re-enters on the same
    // thread. The recursive mutex lets it through, and this check returns at once instead of
    // recursing.
    if (initialised.load(std::memory_order_relaxed) || registering)
        return;
    CheckPGLangStrEntries();
    BuildClampTable();
    // The option globals start at their defaults; they are not reset here, since the library
    // may start on its first use, after a program has set them.

    registering = true;
    // Clears the flag even when a registration function throws. initialised then stays false, so a
    // later call runs every registration again.
    struct EndRegistering {
        ~EndRegistering() { registering = false; }
    } endRegistering;
    // Sorts a copy, so the table keeps construction order and is still complete for a later
    // PGraphicInit after PGraphicDone.
    auto table = registrationTable();
    std::stable_sort(table.begin(), table.end(), [](const Registration& a, const Registration& b) {
        return a.position < b.position;
    });
    for (const Registration& r : table)
        r.func();
    // Cleared before sorting, so any AddFileFormatReader/Writer from here on sorts its list
    // itself.
    registering = false;
    sortList(readers());
    sortList(writers());
    installStreamCodecs();
    initialised.store(true, std::memory_order_release);
}

// The registration table is kept, so PGraphicInit can fill the lists again. Format objects are
// destroyed, so pointers from earlier lookups must not be used.
void PGraphicDone() {
    std::lock_guard lock(registryMutex());
    PGStreamCodecs() = TPGStreamCodecs{};
    readers().clear();
    writers().clear();
    initialised.store(false, std::memory_order_release);
}

// --- The load and save chains of TPixelGraphic ---

void TPixelGraphic::LoadFromFile(const std::string& fileName) {
    LoadFromFileIndex(fileName, 0);
}

void TPixelGraphic::LoadFromFileIndex(const std::string& fileName, int index) {
    TRegularFile file(fileName);
    ReadImage(file, ExtractFileExtNoDot(fileName), index);
}

void TPixelGraphic::LoadFromStreamByExtension(QIODevice& stream, std::string_view ext) {
    ReadImage(stream, ext, 0);
}

void TPixelGraphic::SaveToFile(const std::string& fileName) {
    // AT_FDCWD resolves the name against the current directory.
    SaveToFileAt(AT_FDCWD, fileName);
}

void TPixelGraphic::SaveToFileAt(int dir, const std::string& name) {
    SaveByExtension(dir, name, ExtractFileExtNoDot(name), nullptr);
}

void TPixelGraphic::SaveToStreamByExtension(QIODevice& stream, std::string_view ext) {
    // The empty name is never used, because a non-null stream sends writeTo straight to the
    // stream.
    SaveByExtension(AT_FDCWD, std::string(), ext, &stream);
}

// Raises entry 16 when no writer is registered and entry 19 for an unknown extension. The image
// itself is never converted: a different target resolution is written from a temporary.
void TPixelGraphic::SaveByExtension(int dir, const std::string& fileName, std::string_view ext,
                                    QIODevice* stream) {
    PGraphicInit();
    FlushIfTouched();
    const std::string wanted = normalizeExt(ext);
    if (writers().empty())
        throw EPGFileFormatWritersEmpty(GetPGLangStrS1(16, "FileFormatWriters"));
    TFileFormatWriter* writer = FindFileFormatWriter(wanted);
    if (!writer)
        throw EPGUnknownExtension(GetPGLangStrS1(19, wanted));

    NormalizePalette();
    const TColorResolution current = currentColorResolution(*this);
    const auto& row = PGColorResFallback[current];
    const auto found = std::find_if(row.begin(), row.end(), [&](TColorResolution r) {
        return writer->CanWriteResolutions.contains(r);
    });
    // Every row lists all eight resolutions, so nothing is found only when the writer's set is
    // empty.
    if (found == row.end())
        throw EPGCanWriteResolutionsEmpty(
            GetPGLangStrS1(16, writer->ClassName() + ".CanWriteResolutions"));
    const TColorResolution target = *found;

    if (target == current) {
        NormalizePalette();
        writeTo(*writer, *this, dir, fileName, stream);
        return;
    }

    const std::string question = GetPGLangStrS3(
        17, writer->description, colorResolutionText(current), colorResolutionText(target));
    bool convert = false;
    // 0 converts silently, 1 warns then converts, 2 converts only on Ok. Any other value refuses,
    // which raises EPGCannotWriteColorRes (entry 18).
    switch (GetColorResConversion()) {
    case 0:
        convert = true;
        break;
    case 1:
        PGPrompts().message(platform::MsgKind::Warning, question);
        convert = true;
        break;
    case 2:
        convert = PGPrompts().ask(platform::MsgKind::Warning, question, platform::Buttons::OkCancel,
                                  platform::Answer::Ok) == platform::Answer::Ok;
        break;
    default:
        break;
    }
    if (!convert)
        throw EPGCannotWriteColorRes(
            GetPGLangStrS2(18, writer->description, colorResolutionText(current)));

    TPixelGraphic temp;
    // The temporary reports progress through the caller's handlers during resampling and writing.
    temp.OnProgress = OnProgress;
    temp.OnProgressEnd = OnProgressEnd;
    temp.OnProgressBegin = OnProgressBegin;
    prepareConversion(temp, *this, target);
    temp.ResampleFrom(*this);
    temp.NormalizePalette();
    writeTo(*writer, temp, dir, fileName, stream);
}

} // namespace imaging
