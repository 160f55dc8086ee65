#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Button {
    const char* name;
    int width;
    int height;
};
constexpr Button kButtons[] = {{"navgraph/Previous.gif", 48, 32},
                               {"navgraph/Next.gif", 48, 32},
                               {"navgraph/Index.gif", 48, 32},
                               {"Samples/Previous.gif", 32, 32},
                               {"Samples/Next.gif", 32, 32}};
// The page-index buttons the build writes the page numbers on: selected page, other pages.
constexpr Button kPageButtons[] = {{"navgraph/PageIndexSelected.gif", 72, 28},
                                   {"navgraph/PageIndex.gif", 72, 28}};

// The contrast of a colour with black text, by the relative luminance of sRGB.
double contrastWithBlack(unsigned bgr) {
    const auto linear = [](unsigned c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const double l = 0.2126 * linear(bgr & 0xFF) + 0.7152 * linear((bgr >> 8) & 0xFF) +
                     0.0722 * linear((bgr >> 16) & 0xFF);
    return (l + 0.05) / 0.05;
}

TEST(NavigationButtons, ShippedFilesAreWhatTheToolDraws) {
    const fs::path out = fs::temp_directory_path() / ("navbuttons_" + std::to_string(::getpid()));
    fs::remove_all(out);
    const std::string command = std::string(GALVORA_NAVBUTTONS_PROGRAM) + " " + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const Button& b : kButtons)
        EXPECT_EQ(bytes(out / b.name), bytes(fs::path(GALVORA_SOURCE_DIR) / "resources" / b.name))
            << b.name << ": run navbuttons into resources/ again";
    for (const Button& b : kPageButtons)
        EXPECT_EQ(bytes(out / b.name), bytes(fs::path(GALVORA_SOURCE_DIR) / "resources" / b.name))
            << b.name << ": run navbuttons into resources/ again";
    fs::remove_all(out);
}

TEST(NavigationButtons, ShippedFilesLoadAsPalettedButtonsWithAnArrowOrGrid) {
    imaging::PGraphicInit();
    for (const Button& b : kButtons) {
        imaging::TPixelGraphic image;
        image.LoadFromFile((fs::path(GALVORA_BIN_DIR) / b.name).string());
        EXPECT_EQ(image.GetWidth(), b.width) << b.name;
        EXPECT_EQ(image.GetHeight(), b.height) << b.name;
        // Paletted, so the build writes the page buttons drawn on them as GIF.
        EXPECT_EQ(image.GetBitCount(), imaging::bc8) << b.name;
        // The white symbol sits in the middle; the corner is the page's white background.
        EXPECT_EQ(image.GetPixelColor(b.width / 2, b.height / 2), 0xFFFFFFu) << b.name;
        EXPECT_EQ(image.GetPixelColor(0, 0), 0xFFFFFFu) << b.name;
        EXPECT_NE(image.GetPixelColor(4, b.height / 2), 0xFFFFFFu) << b.name;
    }
}

// Plain paletted tiles, light enough for a black page number (well above 4.5:1), the page
// shown told apart from the others.
TEST(NavigationButtons, PageIndexButtonsAreLightTilesForAReadableNumber) {
    imaging::PGraphicInit();
    std::set<unsigned> fills;
    for (const Button& b : kPageButtons) {
        imaging::TPixelGraphic image;
        image.LoadFromFile((fs::path(GALVORA_BIN_DIR) / b.name).string());
        EXPECT_EQ(image.GetWidth(), b.width) << b.name;
        EXPECT_EQ(image.GetHeight(), b.height) << b.name;
        EXPECT_EQ(image.GetBitCount(), imaging::bc8) << b.name;
        EXPECT_EQ(image.GetPixelColor(0, 0), 0xFFFFFFu) << b.name;
        const unsigned fill = image.GetPixelColor(b.width / 2, b.height / 2);
        EXPECT_NE(fill, 0xFFFFFFu) << b.name;
        EXPECT_GT(contrastWithBlack(fill), 10.0) << b.name;
        fills.insert(fill);
    }
    EXPECT_EQ(fills.size(), 2u);
}

} // namespace
