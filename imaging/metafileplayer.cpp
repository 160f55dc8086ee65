/*
 * Draws a checked metafile into the caller's buffer of width × height 0xAARRGGBB pixels, which is
 * first filled with white. For WMF, libwmf's gd device writes a PNG that appendPng collects and
 * compositePng blends over white. For EMF, emf2svg produces SVG that librsvg renders through cairo
 * straight onto the buffer. Both players run under one process-wide mutex, and each works on its
 * own copy of the input.
 */
#include "imaging/metafileplayer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <png.h>

namespace imaging {

namespace {

// Both libraries keep state that is not meant for two threads at once.
std::mutex& playerMutex() {
    static std::mutex m;
    return m;
}

// open is set only after wmf_mem_open succeeds, so the destructor closes the memory source only
// when one was opened, and always before the API is destroyed.
struct WmfApi {
    wmfAPI* api = nullptr;
    bool open = false;
    ~WmfApi() {
        if (open)
            wmf_mem_close(api);
        if (api)
            wmf_api_destroy(api);
    }
};

// Sink for the gd device's PNG: each chunk is appended to the std::string passed as context, and
// the whole length is reported as written.
int appendPng(void* context, char* buffer, int length) {
    auto* png = static_cast<std::string*>(context);
    png->append(buffer, static_cast<std::size_t>(length));
    return length;
}

// Decodes the player's PNG onto the white pixels; false unless it has the expected size.
bool compositePng(const std::string& png, int width, int height, std::uint32_t* pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return false;
    image.format = PNG_FORMAT_BGRA;
    // Only the requested size is accepted, so the loop below stays within the caller's pixels.
    if (image.width != static_cast<png_uint_32>(width) ||
        image.height != static_cast<png_uint_32>(height)) {
        png_image_free(&image);
        return false;
    }
    std::vector<std::uint8_t> bgra(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr))
        return false;
    const std::size_t n = std::size_t(width) * std::size_t(height);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = &bgra[4 * i];
        const unsigned a = p[3];
        // Straight alpha is blended over white with rounding: a = 0 gives 255, a = 255 gives c,
        // and c = 0 at a = 128 gives (32385 + 127) / 255 = 127. Bytes come as B, G, R, A, so p[2]
        // goes to the red bits.
        auto over = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
        pixels[i] = 0xFF000000u | (over(p[2]) << 16) | (over(p[1]) << 8) | over(p[0]);
    }
    return true;
}

bool playWmf(const std::uint8_t* data, std::size_t size, int width, int height,
             std::uint32_t* pixels) {
    std::vector<unsigned char> copy(data, data + size);
    std::string png;
    {
        std::lock_guard lock(playerMutex());
        wmfAPI_Options options{};
        options.function = wmf_gd_function;
        // Declared after the lock guard, so libwmf's state is closed and freed while the mutex is
        // still held.
        WmfApi w;
        const unsigned long flags =
            WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&w.api, flags, &options) != wmf_E_None)
            return false;
        if (wmf_mem_open(w.api, copy.data(), static_cast<long>(copy.size())) != wmf_E_None)
            return false;
        w.open = true;
        // The player's own bounds of what is drawn fill the picture.
        wmfD_Rect box;
        if (wmf_scan(w.api, 0, &box) != wmf_E_None)
            return false;
        // Empty bounds leave the white already in pixels and count as success.
        if (!(box.BR.x > box.TL.x) || !(box.BR.y > box.TL.y))
            return true; // nothing drawn
        // The picture comes back as a PNG through a sink, so that the player frees its own
        // image.
        wmf_gd_t* device = WMF_GD_GetData(w.api);
        device->type = wmf_gd_png;
        device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
        device->sink.context = &png;
        device->sink.function = appendPng;
        device->bbox = box;
        device->width = static_cast<unsigned int>(width);
        device->height = static_cast<unsigned int>(height);
        if (wmf_play(w.api, 0, &box) != wmf_E_None)
            return false;
    }
    // The blend runs after the lock has been released.
    return compositePng(png, width, height, pixels);
}

bool playEmf(const std::uint8_t* data, std::size_t size, int width, int height,
             std::uint32_t* pixels) {
    std::vector<char> copy(data, data + size);
    std::lock_guard lock(playerMutex());
    generatorOptions options{};
    char nameSpace[] = "";
    options.nameSpace = nameSpace;
    options.svgDelimiter = true;
    options.imgWidth = width;
    options.imgHeight = height;
    char* svg = nullptr;
    std::size_t length = 0;
    const int ok = emf2svg(copy.data(), copy.size(), &svg, &length, &options);
    const std::unique_ptr<char, decltype(&std::free)> svgOwner(svg, &std::free);
    if (!ok || !svg)
        return false;

    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg), length, &error);
    if (!handle) {
        g_clear_error(&error);
        return false;
    }
    const std::unique_ptr<RsvgHandle, decltype(&g_object_unref)> handleOwner(handle,
                                                                             &g_object_unref);
    // Cairo draws in place onto the white pixels, with a stride of 4 × width bytes, so transparent
    // parts of the SVG stay white.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, 4 * width);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, double(width), double(height)};
    const gboolean drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    g_clear_error(&error);
    return drawn;
}

} // namespace

bool PlayMetafileData(const std::uint8_t* data, std::size_t size, bool enhanced, int width,
                      int height, std::uint32_t* pixels) {
    if (width < 1 || height < 1)
        return false;
    // The buffer is filled with white first, so a player that draws nothing, or only part, still
    // leaves a whole picture. std::bad_alloc from the copies becomes false.
    std::fill_n(pixels, std::size_t(width) * std::size_t(height), 0xFFFFFFFFu);
    try {
        return enhanced ? playEmf(data, size, width, height, pixels)
                        : playWmf(data, size, width, height, pixels);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace imaging
