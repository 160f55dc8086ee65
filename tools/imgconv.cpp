// imgconv: converts and describes images through the image library's format registry.
//
//   imgconv IN OUT                      load IN (reader by signature, then extension), save OUT
//                                       (writer by OUT's extension)
//   imgconv --resize WxH [--mode M] IN OUT
//                                       the same, scaled to W x H with stretch mode M
//                                       (fast, medium or precise; medium by default)
//   imgconv --info IN                   prints the information query, one "name: value" a line
//
// Every question the library asks is answered with its default. Exit status 0 on success; on
// failure the library's message goes to stderr and the status is 1.

#include "imaging/registry.h"
#include "imaging/regularfile.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

using namespace imaging;

namespace {

int usage() {
    std::cerr << "usage: imgconv IN OUT\n"
                 "       imgconv --resize WxH [--mode fast|medium|precise] IN OUT\n"
                 "       imgconv --info IN\n";
    return 1;
}

// The reader's own message when the query fails, for the user.
std::string infoFailure(const std::string& fileName) {
    TRegularFile file;
    if (file.openRegular(fileName) != TRegularFile::TOpened::Yes)
        return GetPGLangStrS1(31, "Open " + fileName);
    TFileFormatReader* reader = FindFileFormatReader(file, ExtractFileExtNoDot(fileName));
    if (!reader)
        return GetPGLangStr(6);
    try {
        TGraphicInfo info;
        reader->GetInfo(file, 0, info);
    } catch (const std::exception& e) {
        return e.what();
    }
    return GetPGLangStr(6);
}

int info(const std::string& fileName) {
    TGraphicInfo info;
    if (!GetGraphicInfo(fileName, 0, info)) {
        std::cerr << infoFailure(fileName) << '\n';
        return 1;
    }
    std::cout << "description: " << info.description << '\n'
              << "format: " << info.formatText << '\n'
              << "extra: " << info.extraText << '\n'
              << "width: " << info.width << '\n'
              << "height: " << info.height << '\n'
              << "colors: " << info.colorsText << '\n'
              << "bits: " << info.bitCount << '\n'
              << "images: " << info.imageCount << '\n';
    return 0;
}

bool parseSize(std::string_view text, int& width, int& height) {
    const auto x = text.find('x');
    if (x == std::string_view::npos)
        return false;
    try {
        std::size_t used = 0;
        const std::string w(text.substr(0, x)), h(text.substr(x + 1));
        width = std::stoi(w, &used);
        if (used != w.size())
            return false;
        height = std::stoi(h, &used);
        return used == h.size() && width > 0 && height > 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    PGraphicInit();
    if (argc == 3 && std::string_view(argv[1]) == "--info")
        return info(argv[2]);

    int width = 0, height = 0;
    TStretchMode mode = smMedium;
    bool resize = false;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        const std::string_view option = argv[i], value = argv[i + 1];
        if (option == "--resize" && parseSize(value, width, height))
            resize = true;
        else if (option == "--mode" && value == "fast")
            mode = smFast;
        else if (option == "--mode" && value == "medium")
            mode = smMedium;
        else if (option == "--mode" && value == "precise")
            mode = smPrecise;
        else
            return usage();
    }
    if (argc - i != 2)
        return usage();

    try {
        TPixelGraphic image;
        image.LoadFromFile(argv[i]);
        if (!resize) {
            image.SaveToFile(argv[i + 1]);
            return 0;
        }
        TPixelGraphic scaled;
        scaled.SetStretchMode(mode);
        scaled.SetSize(width, height, bc24);
        scaled.ResampleFrom(image);
        scaled.SaveToFile(argv[i + 1]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
