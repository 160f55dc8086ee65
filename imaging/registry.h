#pragma once
// The format registry: reader and writer base classes, the two lists every codec registers in,
// reader lookup, the information query, the library's option globals and its start-up.
//
// Codecs built into the library register through one function each, run by PGraphicInit in
// the order of TFormatPosition. A codec's source file adds its function with a static object:
//
//     static const imaging::TFormatRegistration registration(imaging::fpJPEG, registerJpegFormats);
//
// and that function adds its format objects with AddFileFormatReader / AddFileFormatWriter.
// Both lists are sorted by extension once, after every registration has run. The library is
// linked whole into every program (see imaging/CMakeLists.txt), so these static objects are
// never dropped by the linker.

#include "imaging/messages.h"
#include "imaging/pixelgraphic.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

namespace platform {
class Prompts;
}

namespace imaging {

// --- Image files ---

// Writes what write puts into a stream as the file name in the open folder dir (AT_FDCWD for
// a path) through the file core: synced, renamed over name, the folder synced; a link at name
// is replaced, never followed. What write raises passes on and nothing is written; a failure
// to write the file raises EPixelGraphic naming it.
void ReplaceImageFile(int dir, const std::string& name,
                      const std::function<void(QIODevice&)>& write);

// --- Colour resolutions ---

enum TColorResolution : std::uint8_t {
    crBlackWhite,
    cr2Colors,
    cr16Grays,
    cr16SysColors,
    cr16Colors,
    cr256Grays,
    cr256Colors,
    cr16M,
};
inline constexpr int colorResolutionCount = 8;

// A byte-sized set of colour resolutions.
class TColorResolutions {
public:
    constexpr TColorResolutions() = default;
    constexpr TColorResolutions(std::initializer_list<TColorResolution> members) {
        for (auto r : members)
            bits_ = static_cast<std::uint8_t>(bits_ | (1u << r));
    }
    static constexpr TColorResolutions all() {
        TColorResolutions s;
        s.bits_ = 0xFF;
        return s;
    }
    constexpr bool contains(TColorResolution r) const { return (bits_ >> r) & 1u; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr std::uint8_t bits() const { return bits_; }
    constexpr bool operator==(const TColorResolutions&) const = default;

private:
    std::uint8_t bits_ = 0;
};

// Preference order of the save chain: for each current resolution, the resolutions to try.
extern const std::array<std::array<TColorResolution, colorResolutionCount>, colorResolutionCount>
    PGColorResFallback;

// The text of a resolution (message entries 8 to 15).
std::string colorResolutionText(TColorResolution r);

// The resolution class of an image as it stands (1, 4, 8 or 24 bits and its palette ident).
TColorResolution currentColorResolution(const TPixelGraphic& graphic);

// --- Format objects ---

class TFileFormatReaderWriter {
public:
    TFileFormatReaderWriter(std::string extension, std::string description,
                            std::uint8_t showInFilter = 1)
        : ShowInFilter(showInFilter), extension(std::move(extension)),
          description(std::move(description)) {}
    virtual ~TFileFormatReaderWriter() = default;
    TFileFormatReaderWriter(const TFileFormatReaderWriter&) = delete;
    TFileFormatReaderWriter& operator=(const TFileFormatReaderWriter&) = delete;

    // The class name, for messages that name the format object ("TBMPFileFormatWriter").
    virtual std::string ClassName() const { return "TFileFormatReaderWriter"; }

    // Offered in the open dialog's default filter.
    std::uint8_t ShowInFilter = 1;
    // Lower case, without the dot ("bmp").
    std::string extension;
    // The format's name for people ("Bitmap").
    std::string description;
};

// What the information query tells about an image without decoding it.
struct TGraphicInfo {
    std::string description; // the reader's description (set by the query, not by GetInfo)
    std::string formatText;  // variant and compression ("Windows, RLE8")
    std::string extraText;   // what the reader cannot do ("(Unsupported compression)")
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string colorsText; // "2", "16", "256", "64K", "16.7M"
    int bitCount = 0;       // bits per pixel of the file
    int imageCount = 0;     // GetInfo's base sets 1
};

inline constexpr int formatHeaderSize = 44;
using TFormatHeader = std::array<std::uint8_t, formatHeaderSize>;

class TFileFormatReader : public TFileFormatReaderWriter {
public:
    using TFileFormatReaderWriter::TFileFormatReaderWriter;
    std::string ClassName() const override { return "TFileFormatReader"; }

    // True when IsFormat recognises the data; false when only the extension selects it.
    bool HasSignature = false;

    // Looks at the first 44 bytes of the data only (zero-filled past a short stream).
    virtual bool IsFormat(const TFormatHeader& header) const;
    // Decodes image number index (0 = first) from the stream's position into graphic: sets its
    // size first, then palette and gamma, then the pixels. Raises the format's exception.
    virtual void ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index);
    // Describes image number index without decoding it. The base resets info's fields except
    // description (texts empty, numbers 0, imageCount 1); readers call it first, then fill in.
    // May read the stream; the caller restores its position.
    virtual void GetInfo(QIODevice& stream, int index, TGraphicInfo& info);
};

class TFileFormatWriter : public TFileFormatReaderWriter {
public:
    using TFileFormatReaderWriter::TFileFormatReaderWriter;
    std::string ClassName() const override { return "TFileFormatWriter"; }

    // 1 for writers that override the three multi-image operations.
    std::uint8_t MultiImage = 0;
    TColorResolutions CanWriteResolutions;

    // Writes graphic as a complete file at the stream's position; the graphic stays as it was.
    virtual void WriteToStream(QIODevice& stream, const TPixelGraphic& graphic);
    // A file of several images: BeginWrite, WriteImage for each, EndWrite.
    virtual void BeginWrite(QIODevice& stream);
    virtual void WriteImage(QIODevice& stream, const TPixelGraphic& graphic);
    virtual void EndWrite();
};

// --- The two lists ---

using TFileFormatReaders = std::vector<std::unique_ptr<TFileFormatReader>>;
using TFileFormatWriters = std::vector<std::unique_ptr<TFileFormatWriter>>;

// Filled by PGraphicInit, sorted by extension; read-only afterwards, so threads share them.
const TFileFormatReaders& FileFormatReaders();
const TFileFormatWriters& FileFormatWriters();

// Add a format object. Called from registration functions during PGraphicInit; a unit outside
// the library may call them after PGraphicInit (before any other thread uses the lists), and
// the list is then sorted again. An extension already in the list is not added twice.
void AddFileFormatReader(std::unique_ptr<TFileFormatReader> reader);
void AddFileFormatWriter(std::unique_ptr<TFileFormatWriter> writer);

// Positions of the built-in codecs' registrations: PGraphicInit runs them in this order.
enum TFormatPosition : int {
    fpBMP = 100,
    fpJPEG = 200,
    fpPNG = 300,
    fpPCX = 400,
    fpPxM = 500,
    fpTGA = 600,
    fpTIFF = 700,
    // Units outside the library (the GIF adapter, the metafile readers) come after the
    // built-in formats, whether they use a TFormatRegistration or call AddFileFormatReader
    // after PGraphicInit.
    fpGIF = 1000,
    fpMetafile = 1100,
};

using TFormatRegistrationFunc = void (*)();

// A static object of this type in a codec's source file adds its registration function to the
// start-up table. Construct only at static initialisation, never after PGraphicInit.
class TFormatRegistration {
public:
    TFormatRegistration(int position, TFormatRegistrationFunc func);
};

// --- Lookup and the information query ---

// -1, 0, 1: the lower-cased extensions compared byte by byte.
int CompareFileFormatExtensions(const TFileFormatReaderWriter& a, const TFileFormatReaderWriter& b);
void SortFileFormatReaders();
void SortFileFormatWriters();

// The lower-case extension of fileName without its dot; empty when there is none.
std::string ExtractFileExtNoDot(std::string_view fileName);

// The reader for the data at the stream's position: by signature first, then (for readers
// without one) by ext. Null when none fits or the lookup fails; the position is kept.
TFileFormatReader* FindFileFormatReader(QIODevice& stream, std::string_view ext);

// The writer registered for ext (any letter case, a leading dot ignored); null when none.
TFileFormatWriter* FindFileFormatWriter(std::string_view ext);

// False when no reader fits or anything fails; never raises. The position is kept.
bool GetGraphicInfoFromStream(QIODevice& stream, std::string_view ext, int index,
                              TGraphicInfo& info);
bool GetGraphicInfo(const std::string& fileName, int index, TGraphicInfo& info);

// --- Option globals (at their defaults from program start) ---
// PGLanguage is in messages.h, PGDisplayGamma in pixelgraphic.h.

extern std::uint8_t PGGammaCorrection;      // 1: correct loaded images to the display's gamma
extern std::uint8_t PGBMPScale16BitMasks;   // 1: scale 16-bit bit-field components to 8 bits
extern std::uint8_t PGJPGReadDCTMethod;     // 0
extern std::uint8_t PGJPGWriteDCTMethod;    // 2
extern std::uint8_t PGJPGQuality;           // 80
extern std::uint8_t PGJPGProgressive;       // 0
extern std::uint8_t PGPNGUseBKGD;           // 1
extern std::uint8_t PGPNGWriteOption;       // 1
extern std::uint8_t PGPxMWriteBinary;       // 0
extern std::uint32_t PGTIFReadLimit;        // 1000
extern std::uint8_t PGTIFReadOption;        // 0
extern std::uint32_t PGTIFWriteCompression; // 1
extern std::uint8_t PGTIFWriteCMYK;         // 0
extern std::uint8_t PGTIFWriteMinIsWhite;   // 0
extern std::uint8_t PGTIFWriteByteOrder;    // 0
extern std::uint8_t PGTIFWriteOption;       // 1

struct TPGRational {
    std::uint32_t numerator = 300;
    std::uint32_t denominator = 1;
};
extern TPGRational PGTIFXResolution;
extern TPGRational PGTIFYResolution;

// Sets the option globals (with PGLanguage and PGDisplayGamma) to their defaults.
void PGResetOptions();

// --- User prompts ---

// Where the library's questions and warnings go: the save chain's conversion questions and
// the codecs' warnings. Answers every question with its default until a program sets one.
platform::Prompts& PGPrompts();
// Null restores the default. The caller keeps ownership.
void SetPGPrompts(platform::Prompts* prompts);

// Reports a codec warning as the graphic's warning mode says: 0 ignores it; 1 shows it;
// 2 asks OK/Cancel and raises E with "<tag>: Operation aborted on user request" on Cancel;
// 3 raises E with "<tag>: <text>".
void PGWarning(TPGWarningMode mode, std::string_view tag, const std::string& text,
               void (*raise)(const std::string& message));

template <class E>
void PGWarning(TPGWarningMode mode, std::string_view tag, const std::string& text) {
    PGWarning(mode, tag, text, [](const std::string& message) { throw E(message); });
}

// --- Start-up and shutdown ---

// Checks the message table, builds the clamp table and runs every registration in table order;
// the lists are sorted once at the end. The option globals keep their values (their defaults
// hold from program start). Runs once however often
// it is called; the load and save operations call it themselves. Programs call it at start-up:
// until then TPixelGraphic::SaveToStream, LoadFromStream, WriteData and ReadData find no format.
void PGraphicInit();
// Frees every format object and unhooks the stream operations. Only for program end.
void PGraphicDone();

} // namespace imaging
