/*
 * Registers a GIF reader and writer with the imaging library's format lists. The reader matches
 * the first three signature letters in either case, loads the whole stream into a TGIFGraphic,
 * checks its size against the shared pixel limit and assigns it to the target graphic, reporting
 * progress through the graphic's events. The writer converts a graphic through a plain bitmap into
 * a TGIFGraphic, builds the file in memory and writes it in one call. Both raise an error for an
 * index above 1.
 */
#include "gif/pggifrw.h"

#include "gif/gifgraphic.h"

#include <QByteArray>
#include <QIODevice>
#include <memory>

namespace gif {

using imaging::TPixelGraphic;

// Keeps GIF's own pixel limit equal to the one the imaging library enforces.
static_assert(MaxImagePixels == imaging::PGMaxPixels, "one pixel limit for every format");

namespace {

constexpr const char* GIFDescription = "GIF-Format";

// Raises the graphic's progress event when it is assigned.
void progress(const TPixelGraphic& graphic, void* sender, int percent, bool& abort) {
    // Progress is reported against a total of 100, so percent can be passed as it is.
    if (graphic.OnProgress)
        graphic.OnProgress(sender, percent, abort, 100);
}

void checkIndex(int index) {
    // Indexes 0 and 1 both pass; only larger ones raise.
    if (index > 1)
        throw imaging::EPixelGraphic("Index > 1");
}

void loadWhole(QIODevice& stream, TGIFGraphic& gif) {
    // Reads everything left in the device; GIFStream parses from this buffer, which outlives it
    // within this function.
    const QByteArray bytes = stream.readAll();
    GIFStream data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    gif.LoadFromStream(data);
}

} // namespace

TGIFFileFormatReader::TGIFFileFormatReader() : TFileFormatReader("gif", GIFDescription) {
    HasSignature = true;
}

bool TGIFFileFormatReader::IsFormat(const imaging::TFormatHeader& header) const {
    // Setting bit 0x20 turns an upper-case letter into its lower-case form, so "gif" and "Gif"
    // match as well as "GIF".
    auto is = [](std::uint8_t b, char upper) { return b == upper || b == (upper | 0x20); };
    return is(header[0], 'G') && is(header[1], 'I') && is(header[2], 'F');
}

void TGIFFileFormatReader::ReadFromStream(QIODevice& stream, TPixelGraphic& graphic, int index) {
    checkIndex(index);
    bool abort = false;
    auto gif = std::make_unique<TGIFGraphic>();
    // Ends the report in every case, also when loading or converting fails.
    auto finish = [&] {
        // The decoded graphic is freed before the end is reported.
        gif.reset();
        progress(graphic, this, 100, abort);
        if (graphic.OnProgressEnd)
            graphic.OnProgressEnd(this);
    };
    try {
        if (graphic.OnProgressBegin)
            graphic.OnProgressBegin(this);
        progress(graphic, this, 10, abort);
        loadWhole(stream, *gif);
        imaging::CheckPixelLimit(gif->GetWidth(), gif->GetHeight());
        progress(graphic, this, 90, abort);
        progress(graphic, this, 100, abort);
        // The first frame on a bitmap of the screen's size replaces the graphic's contents.
        if (!abort)
            gif->AssignTo(graphic);
    } catch (...) {
        try {
            // Guarded so an exception from a progress handler does not replace the one being
            // rethrown below.
            finish();
        } catch (...) {
            // The failure already on its way is the one to report.
        }
        throw;
    }
    finish();
}

void TGIFFileFormatReader::GetInfo(QIODevice& stream, int index, imaging::TGraphicInfo& info) {
    TFileFormatReader::GetInfo(stream, index, info);
    checkIndex(index);
    TGIFGraphic gif;
    loadWhole(stream, gif);
    info.width = gif.GetWidth();
    info.height = gif.GetHeight();
    // These figures are fixed, whatever the file's actual colour table or frame count.
    info.bitCount = 8;
    info.colorsText = "256";
    info.imageCount = 1;
}

TGIFFileFormatWriter::TGIFFileFormatWriter() : TFileFormatWriter("gif", GIFDescription) {
    // Only 256-colour output is offered.
    CanWriteResolutions = {imaging::cr256Colors};
}

void TGIFFileFormatWriter::WriteToStream(QIODevice& stream, const TPixelGraphic& graphic) {
    bool abort = false; // reported, never obeyed
    if (graphic.OnProgressBegin)
        graphic.OnProgressBegin(this);
    try {
        progress(graphic, this, 10, abort);
        TPixelGraphic bitmap;
        TGIFGraphic gif;
        progress(graphic, this, 50, abort);
        bitmap.Assign(&graphic);
        gif.Assign(bitmap);
        progress(graphic, this, 90, abort);
        // The whole file is made in memory first, so a failure writes nothing.
        GIFStream data;
        gif.SaveToStream(data);
        const auto& bytes = data.bytes();
        // A short write raises the library's write error, so a partly written stream is reported.
        if (stream.write(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
            throw imaging::EPixelGraphic(imaging::GetPGLangStrS1(31, "Write"));
        progress(graphic, this, 100, abort);
    } catch (...) {
        try {
            if (graphic.OnProgressEnd)
                graphic.OnProgressEnd(this);
        } catch (...) {
        }
        throw;
    }
    if (graphic.OnProgressEnd)
        graphic.OnProgressEnd(this);
}

void RegisterGIFFileFormats() {
    imaging::AddFileFormatReader(std::make_unique<TGIFFileFormatReader>());
    imaging::AddFileFormatWriter(std::make_unique<TGIFFileFormatWriter>());
}

namespace {

// After every built-in format.
const imaging::TFormatRegistration registration(imaging::fpTIFF + 100, RegisterGIFFileFormats);

} // namespace

} // namespace gif
