// Decodes and encodes large GIFs with our codec and with Debian's giflib, on the same images
// in the same run, and prints the time ratios (target: at most 1.5 x giflib).

#include "gif/gifmodel.h"

#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// Width and height of every test picture. 4096 × 4096 gives 16,777,216 one-byte pixels, so each
// pixel buffer holds 16 MiB.
constexpr int Size = 4096;

// One test image: a palette index per pixel in row-major order, plus the 256-entry palette that
// both encoders receive.
struct Picture {
    const char* name;
    Bytes pixels;
    std::vector<GifColorType> palette;
};

// A smooth picture with texture and grain, quantised to 256 colours the way a photo is.
Picture quantisedPhoto() {
    Picture p{"quantised photo", Bytes(static_cast<std::size_t>(Size) * Size), {}};
    // The fixed seed makes the grain, and so the encoded sizes, the same on every run.
    std::mt19937 rng(1);
    std::normal_distribution<double> grain(0.0, 6.0);
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) {
            // The waves are centred on 128 with a combined amplitude of up to 120, plus grain. At
            // x = y = 0 the value is 128 plus grain alone.
            const double v = 128 + 60 * std::sin(x / 180.0) * std::cos(y / 240.0) +
                             40 * std::sin((x + y) / 55.0) + 20 * std::sin(x * y / 900000.0) +
                             grain(rng);
            // Clamping folds any overshoot into 0..255, so every pixel is a valid palette index.
            const int level = std::clamp(static_cast<int>(v), 0, 255);
            p.pixels[static_cast<std::size_t>(y) * Size + x] = static_cast<std::uint8_t>(level);
        }
    // Index i maps to red i, green i·3/4 and blue 255−i, so index 200 gives (200, 150, 55).
    for (int i = 0; i < 256; ++i)
        p.palette.push_back({static_cast<GifByteType>(i), static_cast<GifByteType>(i * 3 / 4),
                             static_cast<GifByteType>(255 - i)});
    return p;
}

Picture noise() {
    Picture p{"noise", Bytes(static_cast<std::size_t>(Size) * Size), {}};
    std::mt19937 rng(2);
    for (auto& b : p.pixels)
        b = static_cast<std::uint8_t>(rng());
    for (int i = 0; i < 256; ++i)
        p.palette.push_back({static_cast<GifByteType>(i), static_cast<GifByteType>(i),
                             static_cast<GifByteType>(i)});
    return p;
}

// Returns the shortest wall time, in seconds, over runs calls. The minimum discards runs slowed by
// other load.
double bestOf(int runs, const std::function<void()>& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

Bytes ourEncode(const Picture& p) {
    gif::GIFImage image;
    image.Header().SetScreenWidth(Size);
    image.Header().SetScreenHeight(Size);
    for (const auto& c : p.palette)
        image.Header().ColorMap().Add(c.Red | (c.Green << 8) |
                                      (static_cast<unsigned>(c.Blue) << 16));
    auto frame = std::make_unique<gif::TGIFSubImage>(&image);
    frame->SetWidth(Size);
    frame->SetHeight(Size);
    frame->AllocPixels();
    // Width and height are set before AllocPixels, and this copy fills Size × Size bytes of the
    // buffer it provides.
    std::memcpy(frame->Pixels(), p.pixels.data(), p.pixels.size());
    image.Images().Add(std::move(frame));
    gif::GIFStream out;
    image.SaveToStream(out);
    return out.takeBytes();
}

// giflib's output callback. It appends each chunk to the Bytes given as UserData to EGifOpen and
// reports every byte as written.
int writeToBytes(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

Bytes giflibEncode(const Picture& p) {
    Bytes out;
    int error = 0;
    // &out becomes gif->UserData, so writeToBytes appends into out.
    GifFileType* gif = EGifOpen(&out, writeToBytes, &error);
    ColorMapObject* map = GifMakeMapObject(256, p.palette.data());
    EGifPutScreenDesc(gif, Size, Size, 8, 0, map);
    // A non-interlaced, full-screen image with no local map, so its pixels use the screen's colour
    // map.
    EGifPutImageDesc(gif, 0, 0, Size, Size, false, nullptr);
    // giflib takes one row at a time; row y starts at byte offset y × 4096. The const_cast is
    // needed because EGifPutLine takes a non-const pointer.
    for (int y = 0; y < Size; ++y)
        EGifPutLine(gif,
                    const_cast<GifPixelType*>(p.pixels.data()) + static_cast<std::size_t>(y) * Size,
                    Size);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

struct Reader {
    const Bytes* data;
    std::size_t pos = 0;
};

// Copies at most size bytes from the cursor onward. With 10 bytes left and 255 asked for, it
// copies and returns 10; at the end it returns 0.
int readFromBytes(GifFileType* gif, GifByteType* buffer, int size) {
    auto* r = static_cast<Reader*>(gif->UserData);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(size), r->data->size() - r->pos);
    std::memcpy(buffer, r->data->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

std::uint64_t giflibDecode(const Bytes& file) {
    Reader reader{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, readFromBytes, &error);
    DGifSlurp(gif);
    // Index 12345 is row 3, column 57 (3 × 4096 + 57). Returning one pixel gives the decode an
    // observable result.
    const std::uint64_t first = gif->ImageCount ? gif->SavedImages[0].RasterBits[12345] : 0;
    DGifCloseFile(gif, &error);
    return first;
}

// Reads the same pixel as giflibDecode, so both decode timings end with equal work.
std::uint64_t ourDecode(const Bytes& file) {
    gif::GIFImage image;
    gif::GIFStream in(file);
    image.LoadFromStream(in);
    return image.Images().Items(0).Pixels()[12345];
}

// True only when the first frame's pixels match the source byte for byte over pixels.size() bytes.
bool sameDecode(const Bytes& file, const Bytes& pixels) {
    gif::GIFImage image;
    gif::GIFStream in(file);
    image.LoadFromStream(in);
    return std::memcmp(image.Images().Items(0).Pixels(), pixels.data(), pixels.size()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    // A non-numeric or non-positive argument makes atoi give 0 or less, which is raised to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("%dx%d pixels, best of %d runs\n", Size, Size, runs);
    std::printf("%-16s %-7s %10s %10s %7s %12s %12s\n", "image", "step", "ours s", "giflib s",
                "ratio", "ours bytes", "giflib bytes");
    bool ok = true;
    for (const Picture& p : {quantisedPhoto(), noise()}) {
        Bytes ours, theirs;
        // Each encoder's last output is kept for the size columns and the checks below.
        const double encOurs = bestOf(runs, [&] { ours = ourEncode(p); });
        const double encTheirs = bestOf(runs, [&] { theirs = giflibEncode(p); });
        std::printf("%-16s %-7s %10.3f %10.3f %7.2f %12zu %12zu\n", p.name, "encode", encOurs,
                    encTheirs, encOurs / encTheirs, ours.size(), theirs.size());
        // The volatile sink keeps the decode results from being optimised away.
        volatile std::uint64_t sink = 0;
        // Both decoders read giflib's file, so their inputs are identical.
        const double decOurs = bestOf(runs, [&] { sink = sink + ourDecode(theirs); });
        const double decTheirs = bestOf(runs, [&] { sink = sink + giflibDecode(theirs); });
        std::printf("%-16s %-7s %10.3f %10.3f %7.2f\n", p.name, "decode", decOurs, decTheirs,
                    decOurs / decTheirs);
        // Each encoder's output must decode with our codec back to the source pixels. Any mismatch
        // makes the exit status 1.
        if (!sameDecode(ours, p.pixels) || !sameDecode(theirs, p.pixels)) {
            std::printf("%s: decoded pixels differ\n", p.name);
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
