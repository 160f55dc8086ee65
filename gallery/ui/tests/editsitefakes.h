#pragma once
// What the site editor's tests put in place of the desktop and its dialogs, and photographs
// made for them.

#include "gallery/ui/commondialogs.h"
#include "gallery/ui/mainwindow.h"
#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace editsitetest {

class FakeDesktop : public gallery::DesktopServices {
public:
    bool openUrl(const std::string& url, const components::OpenFailed&) override {
        urls.push_back(url);
        return true;
    }
    bool startProgram(const std::string&) override { return false; }
    void showHelp(int context) override { helps.push_back(context); }
    std::vector<std::string> urls;
    std::vector<int> helps;
};

// Open dialogs answer with chosen (nothing when it is empty); the others are cancelled.
class FakeDialogs : public gallery::CommonDialogs {
public:
    std::optional<OpenedFile> openFile(QWidget*, const QString&, const QString&, const std::string&,
                                       bool) override {
        if (!chosen)
            return std::nullopt;
        return OpenedFile{*chosen, false};
    }
    std::optional<std::string> saveFile(QWidget*, const QString&, const QString&,
                                        const std::string&) override {
        return std::nullopt;
    }
    bool choosePrinter(QWidget*, QPrinter&) override { return false; }
    std::optional<std::string> chosen;
};

// A photograph-like picture saved by the file's extension: a sky gradient over a darker
// ground with a sun, its colours turned by seed.
inline void writePhoto(const std::filesystem::path& file, int width, int height, int seed = 1) {
    imaging::PGraphicInit();
    imaging::TPixelGraphic image;
    image.SetSize(width, height, imaging::bc24);
    const int horizon = height * (55 + seed % 20) / 100;
    const int sunX = width * (20 + seed * 7 % 60) / 100;
    const int sunY = horizon / 2;
    const int sunR = std::max(4, height / 10);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int r, g, b;
            if (y < horizon) {
                r = 60 + 120 * y / horizon + seed * 9 % 40;
                g = 110 + 100 * y / horizon;
                b = 200 + 50 * y / horizon - seed * 5 % 60;
            } else {
                r = 40 + seed * 13 % 80;
                g = 90 + 60 * (height - y) / (height - horizon + 1);
                b = 40 + (x * 31 / width);
            }
            const int dx = x - sunX, dy = y - sunY;
            if (dx * dx + dy * dy < sunR * sunR) {
                r = 255;
                g = 220;
                b = 120;
            }
            image.SetPixelColor(
                x, y, std::min(r, 255) | std::min(g, 255) << 8 | std::clamp(b, 0, 255) << 16);
        }
    }
    image.SaveToFile(file.string());
}

} // namespace editsitetest
