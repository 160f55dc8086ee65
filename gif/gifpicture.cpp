// Registers the GIF graphic with the image library's picture registry: a GIF loaded there
// plays its frames with the animation painter where it is drawn.

#include "gif/gifgraphic.h"
#include "gif/painter.h"
#include "imaging/graphic.h"

#include <memory>
#include <string>

namespace gif {
namespace {

std::unique_ptr<imaging::TGraphic> loadGIF(const std::string& fileName,
                                           const std::function<bool()>& aborted) {
    auto graphic = std::make_unique<TGIFGraphic>();
    graphic->Aborted = aborted;
    graphic->LoadFromFile(fileName);
    graphic->Aborted = nullptr;
    graphic->PainterFactory = TGIFPainter::Factory();
    return graphic;
}

const imaging::TGraphicRegistration registration("gif", loadGIF);

} // namespace
} // namespace gif
