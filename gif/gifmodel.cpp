/*
 * Reads and writes a GIF in file order. GIFImage::LoadFromStream clears the tree and has the
 * header read the signature, screen descriptor and global map, then the frame list reads blocks up
 * to the trailer byte, and a temporary trailer checks the last byte. Each frame reads its
 * extensions, descriptor and local map, is checked against the per-frame pixel limit, is charged
 * against the image's budget and then LZW-decodes into its own buffer. Saving walks the same
 * objects in the same order and checks colour indices before a frame's pixels are written. The
 * file functions build the whole image in memory before touching the disk, and warnings and
 * progress from any item go through the owning image's callbacks.
 */
#include "gif/gifmodel.h"

#include "gif/lzw.h"
#include "platform/filecore.h"
#include "platform/fileops.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace gif {

namespace fs = std::filesystem;

// Dividing instead of multiplying keeps the test free of overflow, and zero or negative sizes
// pass. Example: for 20000 x 20000, limit / height = 268435456 / 20000 = 13421, and 20000 > 13421
// raises.
void CheckImagePixels(std::int64_t width, std::int64_t height, std::int64_t limit) {
    if (width > 0 && height > 0 && width > limit / height)
        RaiseGIFError("Image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels is above the limit of " + std::to_string(limit) + " pixels");
}

// An item built without an image (a null pointer) drops its warnings.
void TGIFItem::Warning(int severity, const char* message) {
    if (image_)
        image_->Warning(this, severity, message);
}

void TGIFListBase::Warning(int severity, const char* message) {
    if (image_)
        image_->Warning(this, severity, message);
}

// --- header

TGIFHeader::TGIFHeader(GIFImage* image) : TGIFItem(image), colorMap_(*this) {}

int TGIFHeader::GetVersion() const {
    return colorMap_.Optimized() || AspectRatio() != 0 ? 2 : 1;
}

void TGIFHeader::UpdatePackedFields() {
    // Without an owning image, the resolution falls back to the global map's own depth. Example:
    // an unsorted 8-bit global map with resolution 8 packs 0x80 | 0x70 | 0x07 = 0xF7.
    const int resolution = Image() ? Image()->ColorResolution() : colorMap_.BitsPerPixel();
    std::uint8_t packed = 0;
    if (colorMap_.Count() > 0) {
        packed |= 0x80;
        if (colorMap_.Optimized())
            packed |= 0x08;
    }
    packed |= static_cast<std::uint8_t>(((resolution - 1) & 7) << 4);
    packed |= static_cast<std::uint8_t>((colorMap_.BitsPerPixel() - 1) & 7);
    SetPacked(packed);
}

void TGIFHeader::SaveToStream(GIFStream& stream) {
    // The signature follows what the frames need through Version(); any value other than 1 or 2
    // raises before a byte is written.
    const int version = Image() ? Image()->Version() : 1;
    if (version != 1 && version != 2)
        RaiseGIFError(msg::UnsupportedVersion);
    // Recomputed just before writing, so the flags and table size match the global map as it is
    // now; the map is written only when the recomputed table flag is set.
    UpdatePackedFields();
    stream.write(version == 1 ? "GIF87a" : "GIF89a", 6);
    stream.write(descriptor_.data(), descriptor_.size());
    if (Packed() & 0x80)
        colorMap_.SaveToStream(stream);
}

void TGIFHeader::LoadFromStream(GIFStream& stream) {
    char signature[6];
    // Only the first three bytes are checked, and clearing bit 0x20 folds lower-case letters, so
    // "gif" passes too; the version digits are not checked.
    ReadCheck(stream, signature, 6);
    for (int i = 0; i < 3; ++i)
        if ((signature[i] & ~0x20) != "GIF"[i])
            RaiseGIFError(msg::InvalidSignature);
    ReadCheck(stream, descriptor_.data(), descriptor_.size());
    // The low three bits give the table size as 2 << n entries: n = 3 reads 16 colours, n = 7
    // reads 256. Without the flag, any global map left from before is emptied.
    if (Packed() & 0x80)
        colorMap_.LoadFromStream(stream, 2 << (Packed() & 7));
    else
        colorMap_.Clear();
}

void TGIFHeader::Assign(const TGIFHeader& source) {
    colorMap_.Assign(source.colorMap_);
    descriptor_ = source.descriptor_;
}

TColorRef TGIFHeader::GetBackgroundColor() {
    return colorMap_.GetColor(BackgroundColorIndex());
}

// --- frame

TGIFSubImage::TGIFSubImage(GIFImage* image)
    : TGIFItem(image), extensions_(image), colorMap_(*this) {}

TGIFSubImage::~TGIFSubImage() {
    Clear();
}

void TGIFSubImage::SetInterlaced(bool value) {
    // Only bit 0x40 of the packed byte changes; the table, sort and size bits stay.
    descriptor_[9] =
        static_cast<std::uint8_t>(value ? descriptor_[9] | 0x40 : descriptor_[9] & ~0x40);
}

void TGIFSubImage::AllocPixels() {
    pixels_.reset();
    // The size is taken in 64 bits, and the () zero-fills the buffer, so pixels that are never
    // decoded stay colour index 0.
    pixelsSize_ = static_cast<std::int64_t>(Width()) * Height();
    if (pixelsSize_ > 0)
        pixels_.reset(new std::uint8_t[static_cast<std::size_t>(pixelsSize_)]());
}

bool TGIFSubImage::Empty() const {
    return !pixels_ || pixelsSize_ == 0 || Width() == 0 || Height() == 0;
}

TGIFColorMap& TGIFSubImage::ActiveColorMap() {
    if (colorMap_.Count() > 0)
        return colorMap_;
    if (Image() && Image()->Header().ColorMap().Count() > 0)
        return Image()->Header().ColorMap();
    return colorMap_;
}

int TGIFSubImage::GetVersion() const {
    return colorMap_.Optimized() || extensions_.Count() > 0 ? 2 : 1;
}

void TGIFSubImage::Clear() {
    // The extensions are freed before GraphicControlExtension is reset, which leaves the pointer
    // from pointing into the cleared list.
    extensions_.Clear();
    colorMap_.Clear();
    pixels_.reset();
    pixelsSize_ = 0;
    SetWidth(0);
    SetHeight(0);
    HasTransparency = false;
    GraphicControlExtension = nullptr;
}

void TGIFSubImage::ColorMapChanged() {
    if (Image())
        Image()->FrameColorMapChanged(*this);
}

void TGIFSubImage::LoadFromStream(GIFStream& stream) {
    // Starts from a cleared frame, so a failed read keeps no pixels from an earlier load.
    Clear();
    extensions_.LoadFromStream(stream, *this);
    // A frame may hold extensions alone: at the end of the stream, at the trailer or at a stray
    // zero byte no descriptor follows, and the frame keeps no pixels.
    const int next = stream.peek();
    if (next < 0 || next == ';' || next == 0)
        return;

    ReadCheck(stream, descriptor_.data(), descriptor_.size());
    // A zero dimension is replaced by the logical screen size (0 without an image), with a
    // warning, before the size checks and the allocation.
    if (Width() == 0 || Height() == 0) {
        SetWidth(Image() ? Image()->Header().ScreenWidth() : 0);
        SetHeight(Image() ? Image()->Header().ScreenHeight() : 0);
        Warning(1, msg::ImageExceedsScreen);
    }
    if (Packed() & 0x80)
        colorMap_.LoadFromStream(stream, 2 << (Packed() & 7));

    // The per-frame limit and the budget are both checked before Decompress allocates, so a
    // refused frame allocates nothing.
    const std::int64_t pixels = static_cast<std::int64_t>(Width()) * Height();
    CheckImagePixels(Width(), Height());
    if (Image())
        Image()->ChargeFramePixels(pixels);
    Decompress(stream);
}

void TGIFSubImage::LoadFromFile(const fs::path& file) {
    GIFStream stream(readFileBytes(file));
    LoadFromStream(stream);
}

int TGIFSubImage::colorLimit() {
    const TGIFColorMap& map = ActiveColorMap();
    // A map at 4 bits per pixel allows indices 0 to 15; with no map at all, 256 makes every byte
    // value valid.
    return map.Count() > 0 ? 1 << map.BitsPerPixel() : 256;
}

void TGIFSubImage::SaveToStream(GIFStream& stream) {
    const bool hasPixels = !Empty();
    // Checked before anything of the frame is written.
    if (hasPixels && FindInvalidPixel(Pixels(), pixelsSize_, colorLimit()) >= 0)
        RaiseGIFError(msg::InvalidColorIndex);
    extensions_.SaveToStream(stream);
    // A frame without pixels writes only its extensions: no descriptor, colour table or image
    // data.
    if (!hasPixels)
        return;

    if (colorMap_.Count() == 0) {
        // With no local map, only bits 0x40, 0x10 and 0x08 survive; the table flag, sort flag and
        // size bits are cleared.
        descriptor_[9] &= 0x58;
    } else {
        std::uint8_t packed = 0x80;
        if (colorMap_.Optimized())
            packed |= 0x20;
        packed |= static_cast<std::uint8_t>((colorMap_.BitsPerPixel() - 1) & 7);
        descriptor_[9] = packed;
    }
    descriptor_[0] = ',';
    stream.write(descriptor_.data(), descriptor_.size());
    colorMap_.SaveToStream(stream);
    Compress(stream);
}

void TGIFSubImage::Decompress(GIFStream& stream) {
    // AllocPixels sizes the buffer from the descriptor's width and height, which LoadFromStream
    // has already settled.
    AllocPixels();
    gif::Decompress(stream, pixels_.get(), Width(), Height(), Interlaced(),
                    [this](const char* message) { Warning(1, message); });
}

void TGIFSubImage::Compress(GIFStream& stream) {
    // A frame without a local map starts from the image's colour resolution as its code size.
    int bits = colorMap_.BitsPerPixel();
    if (bits == 0)
        bits = Image() ? Image()->ColorResolution() : 0;
    // Without any colour table the indices themselves set the code size, so that what was
    // read is written back whole.
    if (ActiveColorMap().Count() == 0)
        bits = std::max(bits, ColorBits(HighestPixel(pixels_.get(), pixelsSize_) + 1));
    gif::Compress(stream, pixels_.get(), Width(), Height(), Interlaced(), bits, colorLimit());
}

// --- frame list

void TGIFFrameList::LoadFromStream(GIFStream& stream, GIFImage& image) {
    // Skips zero bytes between blocks; a negative value from get() ends the loop at the end of the
    // stream.
    auto nextBlock = [&stream] {
        int b = stream.get();
        while (b == 0)
            b = stream.get();
        return b;
    };
    int b = nextBlock();
    while (b >= 0) {
        // The trailer byte is pushed back for TGIFTrailer to read.
        if (b == ';') {
            stream.seekRelative(-1);
            return;
        }
        // Any other byte ends the frame list with a warning and is pushed back, so the trailer
        // then warns about it as well.
        if (b != '!' && b != ',') {
            Warning(1, msg::UnknownBlockType);
            stream.seekRelative(-1);
            return;
        }
        // The introducer is pushed back so that the frame's extension list or its descriptor reads
        // it as its own first byte.
        stream.seekRelative(-1);
        if (image.Aborted && image.Aborted())
            RaiseGIFError(msg::LoadAborted);
        auto frame = std::make_unique<TGIFSubImage>(&image);
        frame->LoadFromStream(stream);
        // max(..., 1) keeps an empty stream from dividing by zero; the percentage is the share of
        // bytes consumed so far.
        const std::int64_t size = std::max<std::int64_t>(stream.size(), 1);
        image.Progress(ProgressStage::Running, static_cast<int>(stream.position() * 100 / size),
                       msg::Loading);
        // A frame joins the list only after it has loaded whole; if it raises, the unique_ptr
        // frees it and the earlier frames stay.
        Add(std::move(frame));
        b = nextBlock();
    }
}

void TGIFFrameList::SaveToStream(GIFStream& stream) {
    // n is at least 1 inside the loop, so there is no division by zero; frame 2 of 4 reports 50.
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        Items(i).SaveToStream(stream);
        if (Image())
            Image()->Progress(ProgressStage::Running, (i + 1) * 100 / n, msg::Saving);
    }
}

// --- trailer

void TGIFTrailer::SaveToStream(GIFStream& stream) {
    WriteByte(stream, ';');
}

void TGIFTrailer::LoadFromStream(GIFStream& stream) {
    const int b = stream.get();
    if (b >= 0 && b != ';')
        Warning(1, msg::InvalidTrailer);
}

// --- image

GIFImage::GIFImage() : header_(this), images_(this) {}

GIFImage::~GIFImage() {
    // Frees the frames explicitly while the header and the callbacks are still alive.
    images_.Clear();
}

void GIFImage::Warning(TGIFPersistent* sender, int severity, const char* message) {
    if (OnWarning)
        OnWarning(sender, severity, message);
}

void GIFImage::Progress(ProgressStage stage, int percent, const char* message) {
    if (OnProgress)
        OnProgress(stage, percent, message);
}

int GIFImage::Version() const {
    int version = 0;
    // Stops at the first frame that needs 2; TGIFSubImage::GetVersion returns only 1 or 2.
    for (const auto& frame : images_) {
        version = std::max(version, frame->GetVersion());
        if (version >= 2)
            break;
    }
    return version;
}

int GIFImage::ColorResolution() const {
    int bits = header_.ColorMap().BitsPerPixel();
    // A frame without pixels writes no colour table, so its map does not count.
    for (const auto& frame : images_)
        if (!frame->Empty())
            bits = std::max(bits, frame->ColorMap().BitsPerPixel());
    return bits;
}

void GIFImage::Clear() {
    images_.Clear();
    // Emptying the global map before UpdatePackedFields clears the table flag in the packed byte.
    header_.ColorMap().Clear();
    header_.SetScreenWidth(0);
    header_.SetScreenHeight(0);
    header_.UpdatePackedFields();
}

void GIFImage::ChargeFramePixels(std::int64_t pixels) {
    // Outside LoadFromStream this does nothing, so a frame read alone through
    // TGIFSubImage::LoadFromFile meets only the per-frame limit.
    if (!loading_)
        return;
    // Example: with the default budget of 268435456, four 8192 x 8192 frames (67108864 each) reach
    // it exactly and pass, and a fifth brings the total to 335544320 and raises.
    loadedPixels_ += pixels;
    if (loadedPixels_ > PixelBudget)
        RaiseGIFError("Image too large: its frames hold " + std::to_string(loadedPixels_) +
                      " pixels, above the limit of " + std::to_string(PixelBudget) + " pixels");
}

void GIFImage::LoadFromStream(GIFStream& stream) {
    // Clear runs before the first progress call, so a listener already sees an empty image.
    Clear();
    Progress(ProgressStage::Starting, 0, msg::Loading);
    // The flag and the counter are reset on every call, so each load gets the whole budget.
    loading_ = true;
    loadedPixels_ = 0;
    try {
        header_.LoadFromStream(stream);
        images_.LoadFromStream(stream, *this);
        // The trailer is a temporary; only its check of the final byte matters.
        TGIFTrailer trailer(this);
        trailer.LoadFromStream(stream);
    } catch (...) {
        loading_ = false;
        Progress(ProgressStage::Ending, 0, msg::Loading);
        throw;
    }
    loading_ = false;
    Progress(ProgressStage::Ending, 100, msg::Loading);
}

void GIFImage::SaveToStream(GIFStream& stream) {
    Progress(ProgressStage::Starting, 0, msg::Saving);
    try {
        header_.SaveToStream(stream);
        images_.SaveToStream(stream);
        TGIFTrailer trailer(this);
        trailer.SaveToStream(stream);
    } catch (...) {
        Progress(ProgressStage::Ending, 0, msg::Saving);
        throw;
    }
    Progress(ProgressStage::Ending, 100, msg::Saving);
}

std::vector<std::uint8_t> readFileBytes(const fs::path& file) {
    // A picture the user names may be a link; a FIFO or device is refused, never waited on.
    std::string data;
    if (const int err = platform::readRegular(AT_FDCWD, file.c_str(), data, kMaxGIFFileBytes,
                                              platform::LastLink::Followed))
        throw std::runtime_error(file.string() + ": " + platform::describeError(err));
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

void GIFImage::LoadFromFile(const fs::path& file) {
    GIFStream stream(readFileBytes(file));
    LoadFromStream(stream);
}

namespace {

// A view into the stream's buffer, valid only while the stream lives and is not written to.
std::string_view bytesOf(const GIFStream& stream) {
    const auto& bytes = stream.bytes();
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

void GIFImage::SaveToFileAt(int dir, const std::string& name) {
    GIFStream stream;
    // The whole image is encoded in memory first, so an encoding error raises before the file is
    // touched.
    SaveToStream(stream);
    if (const int err = platform::replaceDurably(dir, name.c_str(), bytesOf(stream), 0666))
        throw std::runtime_error(name + ": " + platform::describeError(err));
}

void GIFImage::SaveToFile(const fs::path& file) {
    GIFStream stream;
    SaveToStream(stream);
    const std::string_view data = bytesOf(stream);
    // The lambda holds a view of stream's bytes, and stream lives until this function returns,
    // past the call to replaceIn.
    if (const int err = platform::replaceIn(file, [data](int dir, const char* name) {
            return platform::replaceDurably(dir, name, data, 0666);
        }))
        throw std::runtime_error(file.string() + ": " + platform::describeError(err));
}

} // namespace gif
