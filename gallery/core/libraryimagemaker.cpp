// The image maker over the image library.
#include "gallery/core/buildrun.h"
#include "gallery/core/thumbnails.h"
#include "imaging/canvas.h"
#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"

namespace gallery {

namespace {

// Implements ImageMaker over the imaging library. Each operation turns library exceptions into a
// false result, an error text or an empty optional, so no exception leaves these overrides.
class LibraryImageMaker : public ImageMaker {
public:
    // Registration once, here, before any worker thread loads an image.
    LibraryImageMaker() { imaging::PGraphicInit(); }

    bool makeThumbnail(const std::string& source, int dir, const std::string& name, int boxWidth,
                       int boxHeight, int quality, std::string& error) override {
        try {
            // Scales the source to fit the box, then writes it as a JPEG named name in dir at the
            // given quality. Any exception from either step ends up as the returned error text.
            const auto thumb = loadthumbnail(source, boxWidth, boxHeight, true);
            savejpeg(*thumb, dir, name, true, quality);
            return true;
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
    }

    std::optional<std::string> makeButton(const std::string& source, int dir,
                                          const std::string& stem, TColor colour,
                                          const std::string& text,
                                          const TRotationSettings& settings) override {
        try {
            // A fresh TPageButtons is built from the settings on each call. The file is requested
            // as stem plus ".gif", but the caller receives whatever extension(true) reports, so
            // callers should name the file with the returned text rather than assume ".gif".
            TPageButtons buttons(settings);
            const bool written =
                buttons.createbutton(source, dir, stem + ".gif", colour, text, true);
            // Releases the library's canvas handles after a normal return from createbutton,
            // whether or not a file was written.
            imaging::FreeAllPGCanvasHandles();
            if (!written)
                return std::nullopt;
            return buttons.extension(true);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    bool thumbnailCurrent(const std::string& source, const std::string& target, int boxWidth,
                          int boxHeight, int quality) const override {
        return thumbnailmatches(source, target, boxWidth, boxHeight, quality, true);
    }

    // The JPEG path decodes without warnings; other readers may ask the user through the
    // library's prompts, which only the UI thread may show.
    bool concurrentThumbnail(const std::string& source) const override {
        // Only JPEG sources may be thumbnailed off the UI thread; every other format goes through
        // the caller's serial path.
        return isjpegfile(source);
    }

    std::uint64_t thumbnailMemory(const std::string& source, int boxWidth,
                                  int boxHeight) const override {
        return thumbnailmemory(source, boxWidth, boxHeight, true);
    }
};

} // namespace

// Constructing the maker runs the library registration, so create it before any worker starts
// loading images.
std::unique_ptr<ImageMaker> makeLibraryImageMaker() {
    return std::make_unique<LibraryImageMaker>();
}
} // namespace gallery
