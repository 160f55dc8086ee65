#pragma once
// The GIF file in memory: a header, a list of frames (each with the extension blocks that
// precede it, its descriptor, local colour map and pixel indices) and a trailer. Every object
// reads and writes its own bytes in file order. GIFImage owns the tree; the GUI graphic class
// builds on it.

#include "gif/colormap.h"
#include "gif/extensions.h"
#include "gif/gifitem.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace gif {

// A frame larger than this many pixels, or frames together larger than the image budget, are
// refused while loading, so that a tiny file cannot ask for gigabytes. The same limit as the
// image library's.
inline constexpr std::int64_t MaxImagePixels = std::int64_t{1} << 28;

// Raises "Image too large: ..." naming the limit when width x height passes limit.
void CheckImagePixels(std::int64_t width, std::int64_t height, std::int64_t limit = MaxImagePixels);

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(GIFImage* image);

    std::uint16_t ScreenWidth() const { return readLE16(&descriptor_[0]); }
    std::uint16_t ScreenHeight() const { return readLE16(&descriptor_[2]); }
    std::uint8_t Packed() const { return descriptor_[4]; }
    std::uint8_t BackgroundColorIndex() const { return descriptor_[5]; }
    std::uint8_t AspectRatio() const { return descriptor_[6]; }
    void SetScreenWidth(std::uint16_t value) { writeLE16(&descriptor_[0], value); }
    void SetScreenHeight(std::uint16_t value) { writeLE16(&descriptor_[2], value); }
    void SetPacked(std::uint8_t value) { descriptor_[4] = value; }
    void SetBackgroundColorIndex(std::uint8_t value) { descriptor_[5] = value; }
    void SetAspectRatio(std::uint8_t value) { descriptor_[6] = value; }
    // The 7 bytes of the logical screen descriptor in file order.
    const std::array<std::uint8_t, 7>& Descriptor() const { return descriptor_; }

    TGIFGlobalColorMap& ColorMap() { return colorMap_; }
    const TGIFGlobalColorMap& ColorMap() const { return colorMap_; }

    // 2 when the global map is optimised or the aspect ratio is set, else 1.
    int GetVersion() const override;
    // Packed fields from the colour maps: table flag, sort flag, colour resolution and size.
    void UpdatePackedFields();
    void SaveToStream(GIFStream& stream) override;
    void LoadFromStream(GIFStream& stream) override;
    void Assign(const TGIFHeader& source);
    // The global map's colour at the background index (black with a warning when missing).
    TColorRef GetBackgroundColor();

private:
    std::array<std::uint8_t, 7> descriptor_{};
    TGIFGlobalColorMap colorMap_;
};

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(GIFImage* image);
    ~TGIFSubImage() override;

    TGIFExtensionList& Extensions() { return extensions_; }
    const TGIFExtensionList& Extensions() const { return extensions_; }
    TGIFLocalColorMap& ColorMap() { return colorMap_; }
    const TGIFLocalColorMap& ColorMap() const { return colorMap_; }

    // The 10 bytes of the image descriptor: separator, left, top, width, height, packed.
    const std::array<std::uint8_t, 10>& ImageDescriptor() const { return descriptor_; }
    std::uint16_t Left() const { return readLE16(&descriptor_[1]); }
    std::uint16_t Top() const { return readLE16(&descriptor_[3]); }
    std::uint16_t Width() const { return readLE16(&descriptor_[5]); }
    std::uint16_t Height() const { return readLE16(&descriptor_[7]); }
    std::uint8_t Packed() const { return descriptor_[9]; }
    bool Interlaced() const { return (descriptor_[9] & 0x40) != 0; }
    void SetLeft(std::uint16_t value) { writeLE16(&descriptor_[1], value); }
    void SetTop(std::uint16_t value) { writeLE16(&descriptor_[3], value); }
    // Width and height describe the pixel buffer: set them, then AllocPixels.
    void SetWidth(std::uint16_t value) { writeLE16(&descriptor_[5], value); }
    void SetHeight(std::uint16_t value) { writeLE16(&descriptor_[7], value); }
    void SetPacked(std::uint8_t value) { descriptor_[9] = value; }
    void SetInterlaced(bool value);

    bool HasTransparency = false;
    // The frame's first graphic control extension (owned by Extensions).
    TGIFGraphicControlExtension* GraphicControlExtension = nullptr;

    // One colour index per pixel, rows from the top, no padding.
    std::uint8_t* Pixels() { return pixels_.get(); }
    const std::uint8_t* Pixels() const { return pixels_.get(); }
    std::int64_t PixelsSize() const { return pixelsSize_; }
    // Width x height bytes, zeroed (none when either is 0).
    void AllocPixels();
    // No pixel buffer, or a zero width or height.
    bool Empty() const;
    // The local map when it has colours, else the image's global map when it has, else the
    // (empty) local map.
    TGIFColorMap& ActiveColorMap();

    // 2 when the local map is optimised or any extension is present, else 1.
    int GetVersion() const override;
    void Clear();
    void SaveToStream(GIFStream& stream) override;
    void LoadFromStream(GIFStream& stream) override;
    void LoadFromFile(const std::filesystem::path& file);

    // The local colour map changed.
    void ColorMapChanged();

private:
    // LZW-codes the pixel buffer.
    void Decompress(GIFStream& stream);
    void Compress(GIFStream& stream);
    int colorLimit();

    TGIFExtensionList extensions_;
    TGIFLocalColorMap colorMap_;
    std::array<std::uint8_t, 10> descriptor_{','};
    std::unique_ptr<std::uint8_t[]> pixels_;
    std::int64_t pixelsSize_ = 0;
};

class TGIFFrameList : public TGIFList<TGIFSubImage> {
public:
    explicit TGIFFrameList(GIFImage* image) : TGIFList(image) {}
    // The block sequence after the header, up to the trailer.
    void LoadFromStream(GIFStream& stream, GIFImage& image);
    void SaveToStream(GIFStream& stream) override;
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(GIFStream& stream) override;
    // A byte other than ";" warns "Invalid Image trailer"; the end of the stream is fine.
    void LoadFromStream(GIFStream& stream) override;
};

enum class ProgressStage { Starting, Running, Ending };

// A GIF image without any GUI: header, frames, warnings and progress. The GUI graphic class
// derives from it and overrides the notifications.
class GIFImage : public TGIFPersistent {
public:
    GIFImage();
    ~GIFImage() override;

    TGIFHeader& Header() { return header_; }
    const TGIFHeader& Header() const { return header_; }
    TGIFFrameList& Images() { return images_; }
    const TGIFFrameList& Images() const { return images_; }

    std::function<void(TGIFPersistent* sender, int severity, const std::string& message)> OnWarning;
    std::function<void(ProgressStage stage, int percent, const char* message)> OnProgress;
    // Asked before each frame while loading; true ends the load as failed ("Loading aborted").
    std::function<bool()> Aborted;

    virtual void Warning(TGIFPersistent* sender, int severity, const char* message);
    virtual void Progress(ProgressStage stage, int percent, const char* message);
    // The global colour map changed (the GUI class drops its palette).
    virtual void GlobalColorMapChanged() {}
    // A frame's local colour map changed.
    virtual void FrameColorMapChanged(TGIFSubImage&) {}

    // 0 without frames, else the highest version any frame needs.
    int Version() const;
    // The largest bits per pixel over the global map and the local maps of frames with pixels.
    int ColorResolution() const;

    // Frames, global colour map, screen size; the packed fields are recomputed.
    virtual void Clear();
    // Header, frames, trailer. A failure passes on and leaves what was read so far.
    void LoadFromStream(GIFStream& stream);
    void SaveToStream(GIFStream& stream);
    void LoadFromFile(const std::filesystem::path& file);
    // Replaces the file name in the open folder dir durably through the file core: a link in
    // its place is replaced, never followed, and a crash leaves the old picture or the new one.
    void SaveToFileAt(int dir, const std::string& name);
    // SaveToFileAt the folder of file, opened once as its path names it, and file's name.
    void SaveToFile(const std::filesystem::path& file);

    // Pixels that one load may allocate over all frames; a frame or a load beyond it fails
    // as too large.
    std::int64_t PixelBudget = MaxImagePixels;
    // Counts a frame's pixels against the budget while loading; raises past it.
    void ChargeFramePixels(std::int64_t pixels);

private:
    TGIFHeader header_;
    TGIFFrameList images_;
    bool loading_ = false;
    std::int64_t loadedPixels_ = 0;
};

// The largest GIF file read: far beyond any picture within the library's pixel limit.
constexpr size_t kMaxGIFFileBytes = size_t(1) << 30;

// The bytes of a regular file; raises std::runtime_error naming it otherwise.
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& file);

} // namespace gif
