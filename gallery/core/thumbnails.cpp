/*
 * Loads pictures and reduces them to thumbnails, saves JPEGs, checks whether an existing thumbnail
 * still fits its source by reading headers alone, and draws page-button text. loadthumbnail picks
 * a route by extension: JPEGs are decoded at a DCT scale chosen from their header, then resampled
 * to the stored size and turned by their EXIF orientation; other files are decoded whole, fitted
 * and resampled. createthumbnail chains loadthumbnail and savetojpeg, and thumbnailmatches
 * compares a thumbnail's first quantisation table with one the same writer options produce, cached
 * per quality. TPageButtons loads a button image, draws text on it, writes a JPEG or GIF and
 * records the extension used for each kind of button.
 */
#include "gallery/core/thumbnails.h"

#include "imaging/canvas.h"
#include "imaging/jpeg.h"
#include "imaging/messages.h"
#include "imaging/orientation.h"
#include "imaging/registry.h"
#include "imaging/regularfile.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace gallery {

using imaging::TPixelGraphic;
using imaging::TRegularFile;

namespace {

// Compares the last tail.size() bytes of text with tail, folding only ASCII A–Z, so "IMG.JPG" ends
// with ".jpg"; a text shorter than tail never matches.
bool endsWithNoCase(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size())
        return false;
    return std::equal(tail.begin(), tail.end(),
                      text.end() - static_cast<std::ptrdiff_t>(tail.size()), [](char a, char b) {
                          const auto lower = [](char c) {
                              return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                          };
                          return lower(a) == lower(b);
                      });
}

// Thumbnail failures are raised as the imaging library's own exception type, so they travel with
// the library's errors.
[[noreturn]] void failThumbnail(const std::string& text) {
    throw imaging::EPixelGraphic(text);
}

// source scaled to size in mode; the source itself when it already has that size.
std::unique_ptr<TPixelGraphic> scaledTo(std::unique_ptr<TPixelGraphic> source, TThumbSize size,
                                        imaging::TStretchMode mode) {
    // The shortcut needs the right bit count as well as the right size; a paletted source of the
    // right size is still resampled, so every result is 24-bit.
    if (source->GetBitCount() == imaging::bc24 && source->GetWidth() == size.width &&
        source->GetHeight() == size.height)
        return source;
    auto thumb = std::make_unique<TPixelGraphic>();
    // The mode is set before ResampleFrom, which does the scaling.
    thumb->SetStretchMode(mode);
    thumb->SetSize(size.width, size.height, imaging::bc24);
    thumb->ResampleFrom(*source);
    return thumb;
}

// A picture read only in part, or empty, makes no thumbnail.
void checkWhole(const TPixelGraphic& image, const std::string& file) {
    // Damage is checked first, so a partly read picture fails with the library's damage text
    // rather than as empty.
    if (!image.GetDamage().empty())
        failThumbnail(image.GetDamage());
    if (image.GetEmpty() || image.GetWidth() < 1 || image.GetHeight() < 1)
        failThumbnail("Empty image: " + file);
}

// The DCT scale a JPEG of fullWidth × fullHeight is decoded at for its thumbnail, with the
// thumbnail's size as stored, before the photo is turned by its EXIF orientation.
int jpegthumbnailscale(int fullWidth, int fullHeight, int orientation, int boxWidth, int boxHeight,
                       bool force, TThumbSize& stored) {
    // Orientations that turn the photo by a quarter exchange its sides. Example: 4000×3000 with a
    // swapping orientation, box 120×90, no force: 3000×4000 is fitted to 67×90, stored becomes
    // 90×67, and both sides give scale 8.
    const bool swap = imaging::orientationSwapsSides(orientation);
    const TThumbSize shown = fitthumbnailsize(
        swap ? fullHeight : fullWidth, swap ? fullWidth : fullHeight, boxWidth, boxHeight, force);
    stored = swap ? TThumbSize{shown.height, shown.width} : shown;
    // The scale is taken between sizes before turning, since decoding happens before orientImage.
    return getjpegscalefor(fullWidth, fullHeight, stored.width, stored.height);
}

std::unique_ptr<TPixelGraphic> loadjpegthumbnail(const std::string& file, int boxWidth,
                                                 int boxHeight, bool force) {
    TRegularFile in(file);

    // One pass over the file: the decoder reads the header and asks for the scale. The fit
    // comes from the full size as the photo shows (its EXIF orientation may turn it), so the
    // rounding of the reduced size cannot move the thumbnail off its box; the scale is the
    // coarsest that still covers the thumbnail. A header claiming more pixels than the library
    // holds is refused by the decoder at any scale.
    TThumbSize stored;
    // 1 means no turn; the lambda below captures this by reference, so it sees whatever the
    // decoder has written through the pointer passed to it by the time it asks for the scale.
    int orientation = 1;
    auto decoded = std::make_unique<TPixelGraphic>();
    // Warnings are not asked about; a photo whose data ends early or is broken fails below.
    decoded->SetWarningMode(0);
    imaging::decodeJpegChoosingScale(
        in,
        [&](int fullWidth, int fullHeight) {
            return jpegthumbnailscale(fullWidth, fullHeight, orientation, boxWidth, boxHeight,
                                      force, stored);
        },
        true, *decoded, &orientation);
    // Checked before scaling, so a partial decode fails here instead of becoming a thumbnail.
    checkWhole(*decoded, file);
    // The decoded picture has the DCT-reduced size, e.g. 4000×3000 at 1/8 gives 500×375, and is
    // resampled to exactly the stored 90×67.
    auto thumb = scaledTo(std::move(decoded), stored, imaging::smMedium);
    // Turned after scaling, so the stored 90×67 becomes the shown 67×90.
    imaging::orientImage(*thumb, orientation);
    return thumb;
}

std::unique_ptr<TPixelGraphic> loadotherthumbnail(const std::string& file, int boxWidth,
                                                  int boxHeight, bool force) {
    // Non-JPEG pictures are decoded whole, so the fit uses their real size, not a header.
    auto loaded = std::make_unique<TPixelGraphic>();
    loaded->SetFastDecode(true);
    loadregularfile(*loaded, file);
    checkWhole(*loaded, file);
    const TThumbSize thumb =
        fitthumbnailsize(loaded->GetWidth(), loaded->GetHeight(), boxWidth, boxHeight, force);
    return scaledTo(std::move(loaded), thumb, imaging::smPrecise);
}

// Quality is clamped to 0–100; both writing and thumbnailquanttable build their options here, so
// the tables they give agree.
imaging::JpegWriteOptions jpegoptions(bool progressive, int quality) {
    imaging::JpegWriteOptions options;
    options.quality = std::clamp(quality, 0, 100);
    options.progressive = progressive;
    options.dctMethod = imaging::PGJPGWriteDCTMethod;
    return options;
}

// Must stay equal to what createthumbnail writes (savetojpeg with progressive true), or
// thumbnailmatches never finds a matching table.
imaging::JpegWriteOptions thumbnailoptions(int quality) {
    return jpegoptions(true, quality);
}

// dir is an open folder descriptor (AT_FDCWD for a path relative to the working folder); the
// encoder writes into the device that ReplaceImageFile hands it.
void writeJpegFile(const TPixelGraphic& image, int dir, const std::string& name, bool progressive,
                   int quality) {
    const auto options = jpegoptions(progressive, quality);
    imaging::ReplaceImageFile(
        dir, name, [&](QIODevice& out) { imaging::writeJpeg(out, image, options, nullptr); });
}

// Qt's font database aborts the program when used before a QGuiApplication exists.
void requireFonts() {
    if (!QGuiApplication::instance())
        throw std::runtime_error("Fonts need a running QGuiApplication");
}

QFont buttonQFont(const TButtonFont& font) {
    QFont f;
    if (!font.face.empty())
        f.setFamily(QString::fromStdString(font.face));
    // The point size is turned into pixels by the library and kept at 1 or more; the family
    // changes only when a face is given.
    f.setPixelSize(std::max(1, imaging::fontPixelSize(font.size)));
    f.setBold(font.bold);
    f.setItalic(font.italic);
    f.setUnderline(false);
    // Plain pixels of one colour: no blends with the button behind the text.
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

// The drawn button as 8 bits for the GIF writer: the source's palette with the text colour in
// a free entry (else in place of the entry used least), every pixel at its exact entry, so the
// chosen colour survives whatever the source held.
void paletteButton(const TPixelGraphic& source, const TPixelGraphic& drawn, TColor colour,
                   TPixelGraphic& out) {
    // Works on a copy of the source palette; the source is only read.
    std::vector<imaging::ColorRef> palette(source.GetPaletteColors().begin(),
                                           source.GetPaletteColors().end());
    // A colour already in the palette leaves it unchanged.
    if (std::find(palette.begin(), palette.end(), colour) == palette.end()) {
        if (palette.size() < 256) {
            palette.push_back(colour);
        } else {
            // Counts each entry's pixels; an index past the palette is counted on the last entry.
            // min_element takes the first of equally rare entries, so ties go to the lowest index.
            std::vector<std::int64_t> uses(palette.size(), 0);
            for (int y = 0; y < source.GetHeight(); ++y)
                for (int x = 0; x < source.GetWidth(); ++x)
                    ++uses[std::min<std::size_t>(source.GetPixelIndex(x, y), palette.size() - 1)];
            palette[static_cast<std::size_t>(std::min_element(uses.begin(), uses.end()) -
                                             uses.begin())] = colour;
        }
    }
    out.SetSize(drawn.GetWidth(), drawn.GetHeight(), imaging::bc8);
    out.SetPaletteCount(static_cast<int>(palette.size()));
    std::unordered_map<imaging::ColorRef, std::uint32_t> entries;
    // Walks downwards so that, for a colour listed twice, the lowest index is written last and
    // wins in entries.
    for (std::size_t i = palette.size(); i-- > 0;) {
        out.SetPaletteColor(static_cast<int>(i), palette[i]);
        entries[palette[i]] = static_cast<std::uint32_t>(i);
    }
    for (int y = 0; y < drawn.GetHeight(); ++y)
        for (int x = 0; x < drawn.GetWidth(); ++x) {
            // Exact colours take their entry; any other, including pixels whose colour was
            // replaced above, takes the nearest entry.
            const imaging::ColorRef c = drawn.GetPixelColor(x, y);
            const auto it = entries.find(c);
            out.SetPixelIndex(x, y, it != entries.end() ? it->second : out.GetNearestIndex(c));
        }
}

// What a JPEG's header tells: its size, EXIF orientation and first quantisation table (as
// stored, with its precision byte).
struct JpegHeader {
    int width = 0;
    int height = 0;
    // Stays 1 unless an APP1 segment gives another value.
    int orientation = 1;
    std::string quantTable;
};

// Reads the markers up to the first scan; false when in is no JPEG or ends first.
bool readjpegheader(QIODevice& in, JpegHeader& header) {
    // Yields one byte as 0–255; false when the device ends.
    const auto byte = [&](int& value) {
        char c;
        if (!in.getChar(&c))
            return false;
        value = static_cast<unsigned char>(c);
        return true;
    };
    int a = 0, b = 0;
    // A JPEG opens with FF D8.
    if (!byte(a) || !byte(b) || a != 0xFF || b != 0xD8)
        return false;
    bool sized = false;
    for (;;) {
        int marker = 0;
        // Each marker starts with FF; further FF fill bytes are skipped until the marker code.
        if (!byte(marker) || marker != 0xFF)
            return false;
        while (marker == 0xFF)
            if (!byte(marker))
                return false;
        // TEM and RST0–RST7 carry no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        // The header ends at EOI or the first scan; it counts only when a frame header gave the
        // size.
        if (marker == 0xD9 || marker == 0xDA)
            return sized;
        int hi = 0, lo = 0;
        // The length counts its own two bytes, so a value under 2 is malformed.
        if (!byte(hi) || !byte(lo) || (hi << 8 | lo) < 2)
            return false;
        const qint64 length = (hi << 8 | lo) - 2;
        // Frame headers are C0–CF except C4, C8 and CC, which are other segments.
        const bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // Segments that are not read are skipped by seeking past their payload.
        if (!sof && marker != 0xDB && marker != 0xE1) {
            if (!in.seek(in.pos() + length))
                return false;
            continue;
        }
        const QByteArray data = in.read(length);
        if (data.size() != length)
            return false;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
        if (sof && length >= 5) {
            // Frame payload: precision byte, then height and width, big-endian; bytes 01 E0 02 80
            // give 480 high, 640 wide.
            header.height = bytes[1] << 8 | bytes[2];
            header.width = bytes[3] << 8 | bytes[4];
            sized = true;
        } else if (marker == 0xE1) {
            // Later APP1 segments are consulted only while no turn has been found.
            if (header.orientation == 1)
                header.orientation = imaging::exifOrientation(bytes, data.size());
        } else if (marker == 0xDB) {
            // A DQT segment may hold several tables, each one precision/id byte plus 64 one-byte
            // or 128 two-byte entries. Only the first table with id 0 is kept, with its leading
            // byte; a table overrunning the segment fails the whole read.
            for (qint64 at = 0; at < length;) {
                const qint64 size = 1 + ((bytes[at] >> 4) ? 128 : 64);
                if (at + size > length)
                    return false;
                if ((bytes[at] & 0x0F) == 0 && header.quantTable.empty())
                    header.quantTable.assign(data.constData() + at, static_cast<std::size_t>(size));
                at += size;
            }
        }
    }
}

// The first quantisation table the thumbnail writer stores at quality.
std::string thumbnailquanttable(int quality) {
    // The cache outlives calls; the lock is held through the encoding too, so each quality is
    // encoded at most once even when called from several threads.
    static std::mutex mutex;
    static std::map<int, std::string> tables;
    std::lock_guard lock(mutex);
    const auto found = tables.find(quality);
    if (found != tables.end())
        return found->second;
    TPixelGraphic sample;
    // An 8×8 picture is one JPEG block; only the header of its encoding is read back.
    sample.SetSize(8, 8, imaging::bc24);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    imaging::writeJpeg(buffer, sample, thumbnailoptions(quality), nullptr);
    buffer.seek(0);
    JpegHeader header;
    // The result is not checked; an empty table cached here makes every thumbnailmatches at this
    // quality false.
    readjpegheader(buffer, header);
    return tables[quality] = header.quantTable;
}

} // namespace

// --- Thumbnails ---

std::string getthumbnailname(std::string_view imageName) {
    // Empty names give an empty result without calling thumbnailname.
    return imageName.empty() ? std::string() : thumbnailname(imageName);
}

bool isjpegfile(std::string_view file) {
    return endsWithNoCase(file, ".jpg") || endsWithNoCase(file, ".jpeg") ||
           endsWithNoCase(file, ".jpe");
}

bool otherformatdata(const std::string& file) {
    // Each entry point initialises the library before using it.
    imaging::PGraphicInit();
    TRegularFile in;
    if (in.openRegular(file) != TRegularFile::TOpened::Yes)
        return false;
    // An empty extension makes the lookup go by content, so only a non-JPEG reader gives true.
    const imaging::TFileFormatReader* reader = imaging::FindFileFormatReader(in, "");
    return reader && !dynamic_cast<const imaging::TJPGFileFormatReader*>(reader);
}

// Integer halving picks the coarsest scale whose size still exceeds t. Example: a 1000, t 300: 300
// > 500 fails, 300 > 250 holds, so scale 2 (500 pixels).
int getjpegscale(int a, int t) {
    if (t > a / 2)
        return 1;
    if (t > a / 4)
        return 2;
    if (t > a / 8)
        return 4;
    return 8;
}

int getjpegscalefor(int width, int height, int boxWidth, int boxHeight) {
    // The smaller scale keeps both sides at or above their targets.
    return std::min(getjpegscale(width, boxWidth), getjpegscale(height, boxHeight));
}

TThumbSize fitthumbnailsize(int w, int h, int boxWidth, int boxHeight, bool force) {
    // Sides are held at 1 or more and widened to 64 bits so the cross products cannot overflow.
    const std::int64_t iw = std::max(w, 1);
    const std::int64_t ih = std::max(h, 1);
    const std::int64_t bw = std::max(boxWidth, 1);
    const std::int64_t bh = std::max(boxHeight, 1);
    // Without force, a picture inside the box keeps its size.
    if (!force && iw <= bw && ih <= bh)
        return {static_cast<int>(iw), static_cast<int>(ih)};
    // boxH / boxW > h / w, cross-multiplied: the image is wider than the box, its width decides.
    if (bh * iw > ih * bw)
        return {static_cast<int>(bw), static_cast<int>(std::max<std::int64_t>(ih * bw / iw, 1))};
    return {static_cast<int>(std::max<std::int64_t>(iw * bh / ih, 1)), static_cast<int>(bh)};
}

std::unique_ptr<TPixelGraphic> loadthumbnail(const std::string& source, int boxWidth, int boxHeight,
                                             bool force) {
    imaging::PGraphicInit();
    // Chosen by extension only; a JPEG name holding other data goes to the JPEG decoder.
    if (isjpegfile(source))
        return loadjpegthumbnail(source, boxWidth, boxHeight, force);
    return loadotherthumbnail(source, boxWidth, boxHeight, force);
}

std::uint64_t thumbnailmemory(const std::string& source, int boxWidth, int boxHeight, bool force) {
    if (!isjpegfile(source))
        return 0;
    try {
        imaging::PGraphicInit();
        TRegularFile in(source);
        // Orientation 1 is passed, so sides are fitted unturned; stored is discarded because only
        // the scale feeds the estimate.
        return imaging::jpegDecodeMemory(in, [&](int fullWidth, int fullHeight) {
            TThumbSize stored;
            return jpegthumbnailscale(fullWidth, fullHeight, 1, boxWidth, boxHeight, force, stored);
        });
    } catch (...) {
        return 0;
    }
}

void loadregularfile(TPixelGraphic& image, const std::string& name) {
    TRegularFile in(name);
    // The extension, not the content, chooses the reader.
    image.LoadFromStreamByExtension(in, imaging::ExtractFileExtNoDot(name));
}

bool thumbnailmatches(const std::string& source, const std::string& thumbnail, int boxWidth,
                      int boxHeight, int quality, bool force) {
    try {
        imaging::PGraphicInit();
        TRegularFile thumbFile(thumbnail);
        JpegHeader thumb;
        // The quality is clamped as jpegoptions clamps it, so the cache key is the quality
        // actually written. A thumbnail without a table for id 0 never matches.
        if (!readjpegheader(thumbFile, thumb) || thumb.quantTable.empty() ||
            thumb.quantTable != thumbnailquanttable(std::clamp(quality, 0, 100)))
            return false;
        TRegularFile photo(source);
        TThumbSize expected;
        if (isjpegfile(source)) {
            JpegHeader header;
            // Only the header of a JPEG source is read; its orientation turns the expected size as
            // loadjpegthumbnail does.
            if (!readjpegheader(photo, header))
                return false;
            const bool swap = imaging::orientationSwapsSides(header.orientation);
            expected =
                fitthumbnailsize(swap ? header.height : header.width,
                                 swap ? header.width : header.height, boxWidth, boxHeight, force);
        } else {
            imaging::TGraphicInfo info;
            // Sizes outside 1–INT32_MAX are refused before the cast to int.
            if (!imaging::GetGraphicInfoFromStream(photo, imaging::ExtractFileExtNoDot(source), 0,
                                                   info) ||
                info.width < 1 || info.height < 1 || info.width > INT32_MAX ||
                info.height > INT32_MAX)
                return false;
            expected = fitthumbnailsize(static_cast<int>(info.width), static_cast<int>(info.height),
                                        boxWidth, boxHeight, force);
        }
        // The turned, fitted size must equal the thumbnail's frame size exactly.
        return expected == TThumbSize{thumb.width, thumb.height};
    } catch (...) {
        return false;
    }
}

bool createthumbnail(const std::string& source, const std::string& target, int boxWidth,
                     int boxHeight, int quality, bool force, platform::Prompts& prompts) {
    bool written = false;
    try {
        // Every failure, from loading or writing, ends in the question below.
        const auto thumb = loadthumbnail(source, boxWidth, boxHeight, force);
        written = savetojpeg(*thumb, target, true, quality);
    } catch (...) {
        written = false;
    }
    // Canvas handles are freed whether or not the thumbnail was written.
    imaging::FreeAllPGCanvasHandles();
    if (written)
        return true;
    // The default answer is Yes, to go on.
    return prompts.ask(platform::MsgKind::Warning, kThumbnailErrorQuestion,
                       platform::Buttons::YesNo, platform::Answer::Yes) == platform::Answer::Yes;
}

void savejpeg(TPixelGraphic& image, const std::string& file, bool progressive, int quality) {
    savejpeg(image, AT_FDCWD, file, progressive, quality);
}

void savejpeg(TPixelGraphic& image, int dir, const std::string& name, bool progressive,
              int quality) {
    imaging::PGraphicInit();
    // These two calls change the caller's image and stay on it after the save.
    image.SetColorResConversion(0);
    image.NormalizePalette();
    // The writer takes 24-bit pictures and 8-bit ones with the 256-grey palette; anything else
    // goes through a 24-bit copy.
    const bool writable =
        image.GetBitCount() == imaging::bc24 ||
        (image.GetBitCount() == imaging::bc8 && image.GetPaletteIdent() == imaging::pGray256);
    if (writable) {
        writeJpegFile(image, dir, name, progressive, quality);
        return;
    }
    TPixelGraphic trueColour;
    trueColour.SetSize(image.GetWidth(), image.GetHeight(), imaging::bc24);
    trueColour.CopyRectFrom(0, 0, image.GetWidth(), image.GetHeight(), 0, 0, image);
    writeJpegFile(trueColour, dir, name, progressive, quality);
}

bool savetojpeg(TPixelGraphic& image, const std::string& file, bool progressive, int quality) {
    return savetojpeg(image, AT_FDCWD, file, progressive, quality);
}

bool savetojpeg(TPixelGraphic& image, int dir, const std::string& name, bool progressive,
                int quality) {
    // Any exception, with its message, becomes false.
    try {
        savejpeg(image, dir, name, progressive, quality);
        return true;
    } catch (...) {
        return false;
    }
}

// --- Page buttons ---

std::string buttonfontface(const std::string& wanted) {
    // Without an application the wanted name comes back unchecked, even when empty.
    if (!QGuiApplication::instance())
        return wanted;
    if (!wanted.empty() && QFontDatabase::hasFamily(QString::fromStdString(wanted)))
        return wanted;
    // An empty wanted name goes straight to these faces; with none installed, the first family is
    // taken, or an empty string if there is none.
    for (const char* face : {"Arial", "Liberation Sans", "DejaVu Sans"})
        if (QFontDatabase::hasFamily(QString::fromLatin1(face)))
            return face;
    const QStringList families = QFontDatabase::families();
    return families.isEmpty() ? std::string() : families.first().toStdString();
}

TButtonFont buttonfont(const TRotationSettings& settings) {
    TButtonFont font;
    font.face = buttonfontface(settings.Index_Font());
    font.size = settings.Index_Image_Font_Size.value();
    font.bold = settings.Index_Font_Bold;
    font.italic = settings.Index_Font_Italics;
    return font;
}

QRect buttontextbox(int width, int height, const std::string& text, const TButtonFont& font) {
    requireFonts();
    const QFontMetrics metrics(buttonQFont(font));
    const int textWidth = metrics.horizontalAdvance(QString::fromStdString(text));
    const int textHeight = metrics.height();
    // Halves are taken separately with integer division: width 100, text 31 gives left 50 − 15 =
    // 35.
    return QRect(width / 2 - textWidth / 2, height / 2 - textHeight / 2, textWidth, textHeight);
}

void drawbuttontext(TPixelGraphic& image, const std::string& text, TColor colour,
                    const TButtonFont& font) {
    // Empty text or an empty image leaves the image untouched.
    if (text.empty() || image.GetEmpty())
        return;
    const QRect box = buttontextbox(image.GetWidth(), image.GetHeight(), text, font);
    const QFont qfont = buttonQFont(font);
    imaging::TPGCanvas& canvas = image.GetCanvas();
    QPainter* painter = canvas.Painter();
    // Without a painter nothing is drawn and no error is raised.
    if (!painter)
        return;
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing, false);
    painter->setFont(qfont);
    // TColor keeps red in the low byte, green next and blue in the third.
    painter->setPen(QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
    // drawText places the baseline at the point, so the ascent is added to the box's top.
    painter->drawText(QPoint(box.left(), box.top() + QFontMetrics(qfont).ascent()),
                      QString::fromStdString(text));
    // The painter state is restored before the canvas is marked changed and its handle freed.
    painter->restore();
    canvas.Changed();
    canvas.FreeHandle();
}

bool TPageButtons::createbutton(const std::string& source, const std::string& target, TColor colour,
                                const std::string& text, bool isCurrent) {
    return createbutton(source, AT_FDCWD, target, colour, text, isCurrent);
}

bool TPageButtons::createbutton(const std::string& source, int dir, const std::string& target,
                                TColor colour, const std::string& text, bool isCurrent) {
    try {
        imaging::PGraphicInit();
        TPixelGraphic image;
        loadregularfile(image, source);
        // An empty picture gives false without writing.
        if (image.GetEmpty())
            return false;
        const bool trueColour = image.GetBitCount() == imaging::bc24;
        // A paletted source gets its text on a true-colour copy, so that the colour need not
        // be in its palette.
        TPixelGraphic copy;
        if (!trueColour) {
            copy.SetSize(image.GetWidth(), image.GetHeight(), imaging::bc24);
            copy.CopyRectFrom(0, 0, image.GetWidth(), image.GetHeight(), 0, 0, image);
        }
        TPixelGraphic& work = trueColour ? image : copy;
        drawbuttontext(work, text, colour, font_);

        const std::string extension = trueColour ? ".jpg" : ".gif";
        const std::string file =
            std::filesystem::path(target).replace_extension(extension).string();
        if (trueColour) {
            if (!savetojpeg(work, dir, file, false, kButtonJPEGQuality))
                return false;
        } else {
            TPixelGraphic button;
            // The palette comes from the original source, the pixels from the drawn 24-bit copy.
            paletteButton(image, work, colour, button);
            button.SetColorResConversion(0);
            imaging::ReplaceImageFile(
                dir, file, [&](QIODevice& out) { button.SaveToStreamByExtension(out, "gif"); });
        }
        (isCurrent ? currentExtension_ : otherExtension_) = extension;
        return true;
    } catch (...) {
        return false;
    }
}

std::string TPageButtons::getbuttonfilename(int p, bool isCurrent, bool withExtension) const {
    // p 3, current, with extension, before any write: "Page_Button_On_3.gif".
    std::string name = (isCurrent ? "Page_Button_On_" : "Page_Button_") + std::to_string(p);
    if (withExtension)
        name += extension(isCurrent);
    return name;
}

void TPageButtons::applyTo(TPageContext& context) const {
    // Copies the extensions as they stand now; buttons written later do not reach the context
    // until this is called again.
    context.CurrentButtonExtension = currentExtension_;
    context.OtherButtonExtension = otherExtension_;
}

} // namespace gallery
