#pragma once
// TGraphic: a picture that draws itself on a canvas, for pictures that units built on the
// library define (the GIF graphic). A picture of several frames may play them where it is
// drawn and then tells OnChange of each new one. The picture registry finds the graphic class
// for a file by its extension, so that the library opens such pictures without knowing them.

#include <QRect>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace imaging {

class TPGCanvas;
class TPixelGraphic;

class TGraphic {
public:
    virtual ~TGraphic() = default;

    // Called with the changed picture (or a part of it) as sender.
    std::function<void(void* sender)> OnChange;

    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    // How many frames the picture holds; 1 for a still.
    virtual int GetFrameCount() const = 0;
    // dest becomes the picture as one bitmap: the first frame on the picture's whole area.
    virtual void AssignTo(TPixelGraphic& dest) = 0;
    // dest becomes frame index's own bitmap; what Draw shows is left as it is.
    virtual void AssignFrameTo(int index, TPixelGraphic& dest) = 0;

    // Draws the picture into rect; one that animates starts playing there.
    void Draw(TPGCanvas& canvas, const QRect& rect) { DrawGraphic(canvas, rect); }

protected:
    virtual void DrawGraphic(TPGCanvas& canvas, const QRect& rect) = 0;
};

// Loads fileName into a new graphic; stops, raising, once aborted returns true. Raises when
// the file cannot be read as the class's format.
using TGraphicLoader = std::function<std::unique_ptr<TGraphic>(
    const std::string& fileName, const std::function<bool()>& aborted)>;

// Registers the graphic class for files with extension (any letter case, without the dot).
// Called at static initialisation only; a later registration of an extension replaces it.
void RegisterGraphicClass(const std::string& extension, TGraphicLoader loader);

// A static object of this type in a graphic class's unit registers the class.
struct TGraphicRegistration {
    TGraphicRegistration(const std::string& extension, TGraphicLoader loader) {
        RegisterGraphicClass(extension, std::move(loader));
    }
};

// The picture in fileName, loaded by the class registered for its extension; null when no
// class is registered for it. Raises what the class's loader raises.
std::unique_ptr<TGraphic> LoadGraphic(const std::string& fileName,
                                      const std::function<bool()>& aborted = {});

} // namespace imaging
