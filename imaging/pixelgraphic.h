#pragma once
// TPixelGraphic: the library's in-memory raster image of 1, 4, 8 or 24 bits per pixel.
//
// Pixels are kept in bitmap layout: rows bottom-up (the first row in memory is the bottom row),
// each padded to a multiple of 4 bytes; 24-bit pixels are blue, green, red; 1-bit pixels are
// most significant bit first, 4-bit pixels high nibble first. Readers, writers and the
// resampler work on rows through GetScanLine. A paletted image's pixel values are indices;
// a 24-bit image's are ColorRef values.

#include "imaging/palette.h"

#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QImage;
class QIODevice;
class QPainter;

namespace imaging {

class TPGCanvas;
class TPixelGraphic;
class ClipboardPort;

enum TPGBitCount : std::uint8_t { bc1, bc4, bc8, bc24 };
enum TStretchMode : std::uint8_t { smFast, smMedium, smPrecise };
// How codecs report warnings and what saving does with a colour resolution the writer cannot
// store; both 0 to 3, default 2.
using TPGWarningMode = std::uint8_t;
using TPGConvertMode = std::uint8_t;

constexpr int bitsOf(TPGBitCount bc) {
    constexpr int bits[] = {1, 4, 8, 24};
    return bits[bc];
}
// 1, 4, 8 or 24 to the bit count; anything else raises EPGInvalidBitCountNum.
TPGBitCount BitCountNumToBitCount(int bitCountNum);

// The header of a device-independent bitmap, as the image describes its pixel memory.
struct BitmapInfoHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0; // positive: rows bottom-up
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

// Gamma of the display, 2.2 as for sRGB (Linux displays and the web); new images take it.
extern long double PGDisplayGamma;

// Largest pixel memory an image may have.
inline constexpr std::int64_t PGMaxImageSize = 0x7FFFFFFF;
// The largest picture any reader accepts: 2^28 pixels, about 16k x 16k.
inline constexpr std::int64_t PGMaxPixels = std::int64_t{1} << 28;
// Raises EPixelGraphic naming the limit when a claimed width x height passes PGMaxPixels;
// readers call it with the header's size before they allocate.
void CheckPixelLimit(std::int64_t width, std::int64_t height);

using TNotifyEvent = std::function<void(void* sender)>;
using TPGProgressEvent = std::function<void(void* sender, int position, bool& abort, int total)>;

// Dithering options: Assign copies them, the ditherer reads them.
struct TPGDitherOptions {
    bool dither = true;
    std::uint8_t manualErrorLimit = 32;
    bool autoErrorLimit = true;
    bool softKnee = true;
};

// Load and save through the format registry, which sets these at start-up; the image core
// itself knows no file format.
struct TPGStreamCodecs {
    // Writes a complete BMP file of the image at the device's position.
    std::function<void(QIODevice&, TPixelGraphic&)> writeBmp;
    // The load chain: picks a reader by signature or ext and decodes image number index.
    std::function<void(TPixelGraphic&, QIODevice&, std::string_view ext, int index)> readImage;
};
TPGStreamCodecs& PGStreamCodecs();

class TPixelGraphic {
public:
    TPixelGraphic();
    ~TPixelGraphic();
    TPixelGraphic(const TPixelGraphic&) = delete;
    TPixelGraphic& operator=(const TPixelGraphic&) = delete;

    // --- Size and depth ---
    void SetSize(int width, int height, TPGBitCount bitCount);
    void SetBitCount(TPGBitCount bitCount);
    void SetWidth(int width);
    void SetHeight(int height);
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    TPGBitCount GetBitCount() const { return bitCount_; }
    int GetBitCountNum() const { return bitsOf(bitCount_); }
    int GetColorTableSize() const;
    int GetRowStride() const { return stride_; }
    std::int64_t GetImageSize() const { return imageSize_; }
    bool GetEmpty() const { return !pixels_; }
    // Bytes a BMP file or packed bitmap of the image needs: 58 + 4 × palette count + size.
    std::int64_t GetDIBSize() const;
    const BitmapInfoHeader& GetBitmapInfoHeader() const { return header_; }
    // 2^bits entries for paletted images (entries past the palette repeat entry 0), else none.
    std::span<const RgbQuad> GetColorTable() const { return colorTable_; }

    // Pixel memory and rows (Y = 0 is the top row); pending canvas painting is committed
    // first. Null while the image is empty or Y is outside the image.
    std::uint8_t* GetBits();
    const std::uint8_t* GetBits() const;
    std::uint8_t* GetScanLine(int y);
    const std::uint8_t* GetScanLine(int y) const;

    // --- Pixels ---
    // Raw values: palette index, or ColorRef for 24 bits. Outside the image reads give the
    // background value and writes do nothing (or raise with the range check on).
    std::uint32_t GetPixelIndex(int x, int y) const;
    void SetPixelIndex(int x, int y, std::uint32_t value);
    ColorRef GetPixelColor(int x, int y) const;
    void SetPixelColor(int x, int y, ColorRef color);
    // Fills the image with the background value.
    void Clear();

    std::uint32_t GetBackgroundValue() const { return background_; }
    void SetBackgroundValue(std::uint32_t value) { background_ = value; }
    void SetBackgroundColor(ColorRef color);
    ColorRef GetBackgroundColor() const;

    // --- Palette ---
    int GetPaletteCount() const { return static_cast<int>(palette_.size()); }
    std::span<const ColorRef> GetPaletteColors() const { return palette_; }
    ColorRef GetPaletteColor(int index) const;
    void SetPaletteCount(int count);
    void SetPaletteColor(int index, ColorRef color);
    TPaletteIdent GetPaletteIdent() const { return ident_; }
    void SetPaletteIdent(TPaletteIdent ident);
    // Recognises a standard palette and sets the ident and the gray-palette flag.
    void NormalizePalette();
    void CopyPaletteFrom(const TPixelGraphic& source);
    bool GetGrayPalette() const { return grayPalette_; }
    void SetGrayPalette(bool value) { grayPalette_ = value; }

    // --- Colour matching ---
    std::uint32_t GetNearestIndex(ColorRef color);
    void ClearColorCache();
    void SetUseColorCache(bool value);
    bool GetUseColorCache() const { return useColorCache_; }
    void SetWeightedGray(bool value);
    bool GetWeightedGray() const { return weightedGray_; }

    // --- Updates and events ---
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    // Fires OnImageChanged unless an update is open.
    void Changed();
    int GetUpdateCount() const { return updateCount_; }

    TNotifyEvent OnImageChanged;
    TPGProgressEvent OnProgress;
    TNotifyEvent OnProgressBegin;
    TNotifyEvent OnProgressEnd;

    long double GetGamma() const { return gamma_; }
    void SetGamma(long double gamma) { gamma_ = gamma; }

    // --- Options ---
    TStretchMode GetStretchMode() const { return stretchMode_; }
    void SetStretchMode(TStretchMode mode) { stretchMode_ = mode; }
    bool GetFastDecode() const { return fastDecode_; }
    void SetFastDecode(bool value) { fastDecode_ = value; }
    TPGConvertMode GetColorResConversion() const { return convertMode_; }
    void SetColorResConversion(TPGConvertMode mode) { convertMode_ = mode; }
    TPGWarningMode GetWarningMode() const { return warningMode_; }
    void SetWarningMode(TPGWarningMode mode) { warningMode_ = mode; }
    // What the last read found missing or broken in its file while it decoded on, whatever the
    // warning mode ("JPG: Premature end of JPEG file"); empty when the data was whole.
    const std::string& GetDamage() const { return damage_; }
    void SetDamage(std::string text) { damage_ = std::move(text); }
    bool GetTransparent() const { return transparent_; }
    void SetTransparent(bool value) { transparent_ = value; }
    bool GetRangeCheck() const { return rangeCheck_; }
    void SetRangeCheck(bool value) { rangeCheck_ = value; }
    TPGDitherOptions& DitherOptions() { return dither_; }
    const TPGDitherOptions& DitherOptions() const { return dither_; }

    // --- Copy, drawing, canvas ---
    // Copies size, pixels, palette, options and damage; null empties the image. Events and the
    // fast-decode flag stay the target's own.
    void Assign(const TPixelGraphic* source);
    // Draws the image stretched into rect, nearest pixel.
    void Draw(QPainter& painter, const QRect& rect) const;
    TPGCanvas& GetCanvas();
    // Commits pending painting and drops the canvas's scratch image.
    void ReleaseCanvasHandle();

    // --- Exchange ---
    void LoadFromBitmap(const QImage& bitmap);
    void SaveToBitmap(QImage& bitmap) const;
    // The pixels as a QImage: Format_Mono, Format_Indexed8 or Format_BGR888.
    QImage ToQImage() const;
    void LoadFromClipboardFormat(const ClipboardPort& clipboard);
    void SaveToClipboardFormat(ClipboardPort& clipboard) const;
    // Always a BMP file.
    void SaveToStream(QIODevice& stream);
    void LoadFromStream(QIODevice& stream);
    void ReadImage(QIODevice& stream, std::string_view ext, int index);
    // Length-prefixed BMP, for embedding an image in a larger stream.
    void WriteData(QIODevice& stream);
    void ReadData(QIODevice& stream);

    // --- Files through the format registry (registry.cpp) ---
    // The load chain: the reader is chosen by the data's signature, then by the extension.
    void LoadFromFile(const std::string& fileName);
    void LoadFromFileIndex(const std::string& fileName, int index);
    void LoadFromStreamByExtension(QIODevice& stream, std::string_view ext);
    // The save chain: the writer is chosen by the extension; an image the writer cannot store
    // is converted in a copy as the conversion mode says. A file is replaced only when the
    // whole image was written, as ReplaceImageFile (registry.h) does.
    void SaveToFile(const std::string& fileName);
    // The same for the file name in the open folder dir.
    void SaveToFileAt(int dir, const std::string& name);
    void SaveToStreamByExtension(QIODevice& stream, std::string_view ext);
    // Writes to stream when one is given, else as fileName in the folder dir (AT_FDCWD for a
    // path).
    void SaveByExtension(int dir, const std::string& fileName, std::string_view ext,
                         QIODevice* stream);

    // --- Packed DIB (bmp.cpp) ---
    // Decodes a packed DIB (header, colour table, pixels) at the stream's position; core for
    // the 12-byte OS/2 header. Raises EPGBMPFileFormatReader.
    void LoadFromDIB(QIODevice& stream, bool core);
    // Writes a 40-byte info header, the colour table and the pixel memory as it is.
    void WriteDIB(QIODevice& stream) const;

    // --- Resampling (resample.cpp) ---
    // Scales the source rectangle onto the destination rectangle in the image's stretch mode,
    // dithering for a paletted target when its dither option is on.
    void ResampleRect(int destX, int destY, int destWidth, int destHeight, int srcX, int srcY,
                      int srcWidth, int srcHeight, const TPixelGraphic& source);
    void ResampleFrom(const TPixelGraphic& source);
    // Unscaled copy with clipping and colour conversion.
    void CopyRectFrom(int destX, int destY, int width, int height, int srcX, int srcY,
                      const TPixelGraphic& source);

    // --- Quantisation ---
    // Sets this image's palette to at most `colors` colours for source; pixels untouched.
    void QuantizeFrom(const TPixelGraphic& source, int colors, bool reserveSys16);

    // Commits pending canvas painting before direct access to the pixel memory.
    void FlushIfTouched() const {
        if (touched_)
            flush();
    }

private:
    friend class TPGCanvas;

    void flush() const;
    void rebuildColorTable();
    void writeColorTableEntry(int index);
    void releaseCanvas();
    std::uint32_t computeNearestIndex(ColorRef color);
    std::uint32_t cachedNearestIndex(ColorRef color);
    void buildColorCache();
    void quantizeTrueColor(const TPixelGraphic& source, int n);
    void quantizePaletted(const TPixelGraphic& source, int n);

    std::uint32_t background_ = 0;
    TPGBitCount bitCount_ = bc24;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    std::int64_t imageSize_ = 0;
    std::unique_ptr<std::uint8_t[]> pixels_;
    BitmapInfoHeader header_;
    std::vector<RgbQuad> colorTable_;
    std::unique_ptr<TPGCanvas> canvas_;
    mutable bool touched_ = false;

    std::vector<ColorRef> palette_;
    TPaletteIdent ident_ = pTrueColor;
    bool grayPalette_ = false;
    bool weightedGray_ = true;

    // Nearest-colour memo and the 5:6:5 cache for arbitrary palettes.
    bool useColorCache_ = true;
    bool cacheRebuild_ = true;
    bool lastQueryInvalid_ = true;
    ColorRef lastQuery_ = 0;
    std::uint32_t lastResult_ = 0;
    std::unique_ptr<std::uint8_t[]> cacheMap_;
    std::unique_ptr<std::uint64_t[]> cacheBits_;

    long double gamma_;
    TPGDitherOptions dither_;
    bool fastDecode_ = false;
    TStretchMode stretchMode_ = smPrecise;
    bool transparent_ = false;
    TPGWarningMode warningMode_ = 2;
    std::string damage_;
    bool rangeCheck_ = false;
    TPGConvertMode convertMode_ = 2;
    int updateCount_ = 0;
};

// Ends an update also when the operation fails.
class UpdateScope {
public:
    explicit UpdateScope(TPixelGraphic& image) : image_(image) { image_.BeginUpdate(); }
    ~UpdateScope() { image_.EndUpdate(); }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

private:
    TPixelGraphic& image_;
};

} // namespace imaging
