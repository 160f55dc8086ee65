#pragma once
// The images of a generated site that the program draws itself: one JPEG thumbnail per site
// image, fitted into the rotation's thumbnail box, and the page-number buttons of the page
// index, made by writing the page text onto the user's button images. savetojpeg is shared
// with the site editor, which converts added images with it.

#include "gallery/core/pages.h"
#include "gallery/core/rotationsettings.h"
#include "imaging/pixelgraphic.h"
#include "platform/prompts.h"

#include <QRect>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace gallery {

inline constexpr const char* kThumbnailErrorQuestion =
    "Error encountered creating thumbnail.  Please ensure you have sufficient disk space.  Do "
    "you want to continue processing your images?";

// Quality of JPEG buttons; they are written baseline.
inline constexpr int kButtonJPEGQuality = 99;

// --- Thumbnails ---

// The thumbnail file of an image, as the page writers link to it: the name without its
// extension + "_thb.jpg"; empty for an empty name.
std::string getthumbnailname(std::string_view imageName);

// ".jpg", ".jpeg" and ".jpe" in any letter case.
bool isjpegfile(std::string_view file);
// Whether the regular file holds data that a reader other than the JPEG reader knows by its
// signature, whatever its name says (a PNG named .jpg).
bool otherformatdata(const std::string& file);

// The DCT scale (1, 2, 4 or 8) for one dimension: the largest reduction of size a that still
// gives at least t pixels.
int getjpegscale(int a, int t);
// The smaller of the scales of the two dimensions.
int getjpegscalefor(int width, int height, int boxWidth, int boxHeight);

struct TThumbSize {
    int width = 0;
    int height = 0;
    bool operator==(const TThumbSize&) const = default;
};

// The size of a w × h image in a boxWidth × boxHeight box, keeping its proportions: the side
// that decides equals the box, the other is rounded down, and neither is below 1. With force
// set, images smaller than the box are enlarged to it; without, an image that fits keeps its
// size.
TThumbSize fitthumbnailsize(int w, int h, int boxWidth, int boxHeight, bool force);

// Loads source and scales it to its thumbnail size: JPEG files (by extension) are decoded at
// the reduced DCT scale with the fast IDCT, shrunk in smMedium and turned upright by their EXIF
// orientation; other files go through the library's readers with fast decoding and are scaled
// in smPrecise. Raises the library's exceptions, and the damage of a picture read in part.
std::unique_ptr<imaging::TPixelGraphic> loadthumbnail(const std::string& source, int boxWidth,
                                                      int boxHeight, bool force);

// What loadthumbnail holds at its peak for a JPEG source, from its header (the whole-picture
// coefficients of a progressive file, above all); 0 for other files and unreadable headers.
std::uint64_t thumbnailmemory(const std::string& source, int boxWidth, int boxHeight, bool force);

// Whether thumbnail, as its header tells, is what the thumbnail of source in the box at quality
// would be: a JPEG of the fitted size with the writer's quantisation tables at quality. False
// when unsure (unreadable, no JPEG, no regular file). Says nothing about the files' ages.
bool thumbnailmatches(const std::string& source, const std::string& thumbnail, int boxWidth,
                      int boxHeight, int quality, bool force);

// Loads image from the regular file name, by its extension.
void loadregularfile(imaging::TPixelGraphic& image, const std::string& name);

// Writes the thumbnail of source into target, a progressive JPEG at quality. True when it was
// written, and also when it failed and the user chose to go on; false when the user chose to
// stop.
bool createthumbnail(const std::string& source, const std::string& target, int boxWidth,
                     int boxHeight, int quality, bool force, platform::Prompts& prompts);

// Saves image as JPEG into file (replaced only when complete). Images the writer cannot
// store are converted to 24 bits in a copy. Quality and progressive mode apply to this call
// only. False on any failure, with no message.
bool savetojpeg(imaging::TPixelGraphic& image, const std::string& file, bool progressive,
                int quality);
// The same for the file name in the open folder dir.
bool savetojpeg(imaging::TPixelGraphic& image, int dir, const std::string& name, bool progressive,
                int quality);
// As savetojpeg, but raises the failure's own message. A link in file's place is replaced,
// never written through.
void savejpeg(imaging::TPixelGraphic& image, const std::string& file, bool progressive,
              int quality);
void savejpeg(imaging::TPixelGraphic& image, int dir, const std::string& name, bool progressive,
              int quality);

// --- Page buttons ---

struct TButtonFont {
    std::string face;
    int size = 10; // points
    bool bold = false;
    bool italic = false;
};

// The installed face: wanted when installed, else Arial, Liberation Sans, DejaVu Sans, else
// the first installed face. Text needs a running QGuiApplication (offscreen serves): without
// one this gives wanted, and drawing raises.
std::string buttonfontface(const std::string& wanted);
// The index font of settings with its face resolved.
TButtonFont buttonfont(const TRotationSettings& settings);

// Where drawbuttontext puts text on an image of width × height: centred on the text's advance
// and line height.
QRect buttontextbox(int width, int height, const std::string& text, const TButtonFont& font);

// Draws text centred straight into image, in colour (red in the low byte), without
// anti-aliasing; a paletted image takes the nearest palette entry.
void drawbuttontext(imaging::TPixelGraphic& image, const std::string& text, TColor colour,
                    const TButtonFont& font);

// The page-number buttons of one build. Each kind of button (current page, other pages)
// remembers the extension it was last written with, for the page links.
class TPageButtons {
public:
    explicit TPageButtons(TButtonFont font) : font_(std::move(font)) {}
    explicit TPageButtons(const TRotationSettings& settings) : font_(buttonfont(settings)) {}

    // Writes text onto the image of source, into target with its extension changed: ".jpg"
    // (JPEG, quality 99, baseline) for a 24-bit source, else ".gif" through the library's
    // writer. True when the button was written.
    bool createbutton(const std::string& source, const std::string& target, TColor colour,
                      const std::string& text, bool isCurrent);
    // The same for target in the open folder dir.
    bool createbutton(const std::string& source, int dir, const std::string& target, TColor colour,
                      const std::string& text, bool isCurrent);

    // "Page_Button_On_" + p or "Page_Button_" + p, and the kind's extension when asked
    // (".gif" before any button of the kind was written).
    std::string getbuttonfilename(int p, bool isCurrent, bool withExtension) const;
    const std::string& extension(bool isCurrent) const {
        return isCurrent ? currentExtension_ : otherExtension_;
    }
    // Gives the page writers the extensions the buttons were written with.
    void applyTo(TPageContext& context) const;

private:
    TButtonFont font_;
    std::string currentExtension_ = ".gif";
    std::string otherExtension_ = ".gif";
};

} // namespace gallery
