#pragma once
// Error-diffusion dithering for the resampler and the clamp table it shares. The resampling
// operations themselves are members of TPixelGraphic (ResampleRect, ResampleFrom,
// CopyRectFrom).

#include "imaging/pixelgraphic.h"

#include <array>
#include <cstdint>
#include <memory>

namespace imaging {

// Entry k is k - 510 limited to 0..255: PGClampTable[v + 510] clamps v in -510..510.
inline constexpr int clampTableOffset = 510;
extern std::array<int, 1021> PGClampTable;
void BuildClampTable();

constexpr int PGMax(int a, int b) {
    return a > b ? a : b;
}
constexpr int PGMin(int a, int b) {
    return a < b ? a : b;
}

// Floyd-Steinberg with serpentine scanning into a paletted image. The caller visits even rows
// left to right and odd rows right to left, calling SwapDitherRows before each row.
class TPGDitherer {
public:
    // InitDither: builds the error rows and the error-limit table for target.
    explicit TPGDitherer(TPixelGraphic& target);
    TPGDitherer(const TPGDitherer&) = delete;
    TPGDitherer& operator=(const TPGDitherer&) = delete;

    void SwapDitherRows();
    void DitherPixel(int x, int y, int blue, int green, int red);

    // The limit table for errors -255..255 (index e + 255), for tests.
    const std::array<int, 511>& ErrorLimits() const { return limits_; }
    bool GrayPalette() const { return gray_; }

    // The limit and knee the target's options and palette ident choose.
    static void chooseLimit(const TPixelGraphic& target, int& limit, bool& knee);
    static std::array<int, 511> buildErrorLimits(int limit, bool knee);

private:
    int limit(int error) const { return limits_[static_cast<std::size_t>(error + 255)]; }

    TPixelGraphic& target_;
    int width_;
    // Three ints per column plus a guard column at each end.
    std::unique_ptr<std::int32_t[]> rows_;
    std::int32_t* current_;
    std::int32_t* below_;
    std::array<int, 511> limits_{};
    bool gray_ = false;
};

} // namespace imaging
