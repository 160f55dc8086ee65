// Loads arbitrary bytes as a GIF, renders every frame directly and dithered, turns the image
// into a bitmap (8 bits, or true colour when the first frame does not fill the screen) and
// saves that bitmap as a GIF again, which must load back to the same pixels.
#include "gif/gifgraphic.h"

#include <cstddef>
#include <cstdint>

namespace {

void renderFrames(gif::TGIFGraphic& image) {
    for (int i = 0; i < image.Images().Count(); ++i) {
        gif::TGIFFrameRender& render = image.Render(i);
        render.GetBitmap();
        render.HasMask();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gif::TGIFGraphic image;
    image.PixelBudget = 1 << 18; // keeps every run quick
    image.BitmapPixelLimit = 1 << 18;
    image.OnWarning = [](gif::TGIFPersistent*, int, const std::string&) {};
    gif::GIFStream in(data, size);
    try {
        image.LoadFromStream(in);
        renderFrames(image);
        // Dithered: the web palette and the error diffusion.
        image.DrawOptions = static_cast<std::uint16_t>(image.DrawOptions & ~gif::doAutoDither);
        for (int i = 0; i < image.Images().Count(); ++i)
            image.Render(i).DropBitmap();
        renderFrames(image);
        image.DrawOptions = gif::GIFDefaultDrawOptions;
        for (int i = 0; i < image.Images().Count(); ++i)
            image.Render(i).DropBitmap();
    } catch (const gif::GIFException&) {
        return 0;
    }

    imaging::TPixelGraphic bitmap;
    try {
        image.AssignTo(bitmap);
    } catch (const gif::GIFException&) {
        return 0; // no colour table anywhere
    }
    if (bitmap.GetEmpty())
        return 0;

    gif::TGIFGraphic copy;
    copy.Assign(bitmap);
    gif::GIFStream out;
    copy.SaveToStream(out);
    out.seek(0);
    gif::TGIFGraphic again;
    again.LoadFromStream(out);
    const gif::TGIFSubImage& a = copy.Images().Items(0);
    const gif::TGIFSubImage& b = again.Images().Items(0);
    if (a.PixelsSize() != b.PixelsSize() ||
        !std::equal(a.Pixels(), a.Pixels() + a.PixelsSize(), b.Pixels()))
        __builtin_trap();
    return 0;
}
