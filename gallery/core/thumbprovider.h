#pragma once
// Where the thumbnail grid gets the picture of a cell: the memory cache, else the disk cache,
// else made from the file; files of other formats and files that fail show the stand-in
// images the grid names, or nothing. Files are made on the UI thread or, through
// TThumbDecodePool, on worker threads. Nothing here ever asks the user.

#include "gallery/core/thumbcache.h"
#include "imaging/pixelgraphic.h"

#include <QImage>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace gallery {

struct TThumbRequest {
    int boxWidth = 90;
    int boxHeight = 75;
    std::string supportedFormats = "*.jpg;*.bmp;*.jpeg;";
    std::string nonSupportedFormatThumb; // image file shown for files of other formats
    std::string loadErrorThumb;          // image file shown when a thumbnail fails
};

// The thumbnail of path for a boxWidth × boxHeight box: JPEG files at a reduced DCT scale
// through the build's thumbnail maker, other files through the library's readers with
// warnings raised as errors. JPEG data under another name is read as the JPEG path reads it,
// so a cut-off file shows what it holds. Raises the library's exceptions.
std::unique_ptr<imaging::TPixelGraphic> makegridthumbnail(const std::string& path, int boxWidth,
                                                          int boxHeight);
// The cell's picture of a thumbnail: thumb in Format_RGB32.
QImage gridpicture(const imaging::TPixelGraphic& thumb);

class TThumbProvider {
public:
    explicit TThumbProvider(int memorySlots) : memory_(memorySlots) {}

    // The picture for path's cell, in Format_RGB32; a null image when it shows none.
    QImage thumbnail(const std::string& path, const TThumbRequest& request);
    // The picture for path's cell when it is at hand without decoding the file: from the
    // memory cache, the disk cache or a stand-in; nothing when the file must be decoded.
    std::optional<QImage> cached(const std::string& path, const TThumbRequest& request);
    // Decodes path's thumbnail, keeps it in both caches and returns the cell's picture.
    QImage make(const std::string& path, const TThumbRequest& request);
    // The cell's picture for a thumbnail made elsewhere: picture, or for a failure (a null
    // picture) the error stand-in.
    QImage shown(const QImage& picture, const TThumbRequest& request);

    TThumbMemoryCache& memory() { return memory_; }
    const TThumbMemoryCache& memory() const { return memory_; }
    TThumbDiskCache& disk() { return disk_; }
    const TThumbDiskCache& disk() const { return disk_; }
    // Files decoded so far, failures included (cache hits not counted).
    int made() const { return made_; }

private:
    QImage decode(const std::string& path, const TThumbRequest& request);
    QImage standIn(const std::string& file, const TThumbRequest& request);

    TThumbMemoryCache memory_;
    TThumbDiskCache disk_;
    // Stand-in images by file and box.
    std::map<std::string, QImage> standIns_;
    int made_ = 0;
};

} // namespace gallery
