#include "gallery/core/thumbprovider.h"

#include "gallery/core/thumbgridlayout.h"
#include "gallery/core/thumbnails.h"
#include "imaging/messages.h"
#include "imaging/registry.h"

#include <mutex>

namespace gallery {

using imaging::TPixelGraphic;

namespace {

// Each attempt starts from a fresh graphic, so a failed read leaves nothing behind for the retry;
// fast decode is on for every read.
std::unique_ptr<TPixelGraphic> readWithWarningMode(const std::string& path,
                                                   imaging::TPGWarningMode mode) {
    auto image = std::make_unique<TPixelGraphic>();
    image->SetFastDecode(true);
    image->SetWarningMode(mode);
    loadregularfile(*image, path);
    return image;
}

// Readers other than the JPEG path run one at a time, whichever thread asks.
std::mutex& otherFormatsMutex() {
    // A function-local static, so it is constructed once on first use, even when worker threads
    // call in together.
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::unique_ptr<TPixelGraphic> makegridthumbnail(const std::string& path, int boxWidth,
                                                 int boxHeight) {
    // Other data under a JPEG's name is read by its content, as adding it converts it.
    if (isjpegfile(path) && !otherformatdata(path))
        return loadthumbnail(path, boxWidth, boxHeight, true);
    imaging::PGraphicInit();
    // The lock is held until return, covering the read, the checks and the resample, not only the
    // decode.
    std::lock_guard lock(otherFormatsMutex());
    std::unique_ptr<TPixelGraphic> loaded;
    try {
        // The first read uses warning mode 3. Only a JPEG reader exception leads to the retry with
        // mode 0; any other exception leaves this function.
        loaded = readWithWarningMode(path, 3);
    } catch (const imaging::EPGJPGFileFormatReaderWriter&) {
        // JPEG data under another name: its warnings are borne as on the JPEG path; a real
        // decoding error raises again, and lost data below.
        loaded = readWithWarningMode(path, 0);
    }
    // A graphic that loads but reports damage is refused, with the damage text as the message.
    if (!loaded->GetDamage().empty())
        throw imaging::EPixelGraphic(loaded->GetDamage());
    if (loaded->GetEmpty() || loaded->GetWidth() < 1 || loaded->GetHeight() < 1)
        throw imaging::EPixelGraphic("Empty image: " + path);
    // The box is fitted to the source's proportions; the new graphic takes that size and is filled
    // by resampling the loaded one.
    const TThumbSize size =
        fitthumbnailsize(loaded->GetWidth(), loaded->GetHeight(), boxWidth, boxHeight, true);
    auto thumb = std::make_unique<TPixelGraphic>();
    thumb->SetSize(size.width, size.height, imaging::bc24);
    thumb->ResampleFrom(*loaded);
    return thumb;
}

QImage gridpicture(const TPixelGraphic& thumb) {
    return thumb.ToQImage().convertToFormat(QImage::Format_RGB32);
}

QImage TThumbProvider::thumbnail(const std::string& path, const TThumbRequest& request) {
    if (std::optional<QImage> picture = cached(path, request))
        return *picture;
    return make(path, request);
}

std::optional<QImage> TThumbProvider::cached(const std::string& path,
                                             const TThumbRequest& request) {
    if (!thumbFormatSupported(path, request.supportedFormats)) {
        if (!request.nonSupportedFormatThumb.empty())
            return standIn(request.nonSupportedFormatThumb, request);
        return standIn(request.loadErrorThumb, request);
    }
    // Memory keys include the box size, so the same path asked for in another box size misses
    // here.
    std::optional<QImage> picture = memory_.find(path, request.boxWidth, request.boxHeight);
    if (!picture) {
        const auto thumb = disk_.load(path);
        if (!thumb)
            return std::nullopt;
        picture = gridpicture(*thumb);
        // A disk hit is promoted into memory, so the next lookup for this box skips the disk read
        // and the conversion.
        memory_.store(path, request.boxWidth, request.boxHeight, *picture);
    }
    return shown(*picture, request);
}

QImage TThumbProvider::make(const std::string& path, const TThumbRequest& request) {
    if (!thumbFormatSupported(path, request.supportedFormats))
        return *cached(path, request);
    const QImage picture = decode(path, request);
    memory_.store(path, request.boxWidth, request.boxHeight, picture);
    return shown(picture, request);
}

QImage TThumbProvider::shown(const QImage& picture, const TThumbRequest& request) {
    if (picture.isNull())
        return standIn(request.loadErrorThumb, request);
    return picture;
}

QImage TThumbProvider::decode(const std::string& path, const TThumbRequest& request) {
    try {
        // Counted before the attempt, so failures count too.
        ++made_;
        auto thumb = makegridthumbnail(path, request.boxWidth, request.boxHeight);
        // The disk store comes before the conversion; an exception from it is caught below like a
        // decode failure, and the cell gets a null picture.
        disk_.store(path, *thumb);
        return gridpicture(*thumb);
    } catch (...) {
        // No message: the cell shows the error image or nothing.
        return {};
    }
}

QImage TThumbProvider::standIn(const std::string& file, const TThumbRequest& request) {
    if (file.empty())
        return {};
    // Example: a 90×75 box with error.png gives the key "90x75:error.png", so each box size keeps
    // its own copy.
    const std::string key =
        std::to_string(request.boxWidth) + "x" + std::to_string(request.boxHeight) + ":" + file;
    const auto known = standIns_.find(key);
    if (known != standIns_.end())
        return known->second;
    QImage image;
    try {
        image = gridpicture(*makegridthumbnail(file, request.boxWidth, request.boxHeight));
    } catch (...) {
    }
    standIns_.emplace(key, image);
    return image;
}

} // namespace gallery
