// buildsite DATADIR SITEKEY [ROTATION] [--jobs N] [--yes]: builds one rotation of a stored site
// without a window, printing a line per step and each question with its answer: No or Cancel
// unless --yes is given. Exits 0 only when the site was built.

#include "gallery/core/buildentry.h"
#include "gallery/core/buildrun.h"

#include <QGuiApplication>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

int usage() {
    std::cerr << "usage: buildsite DATADIR SITEKEY [ROTATION] [--jobs N] [--yes]\n"
                 "  ROTATION  the rotation to build (default 1, the site's first)\n"
                 "  --jobs N  threads that make thumbnails (default: the number of cores)\n"
                 "  --yes     answer Yes (or OK) to every question instead of No (or Cancel)\n";
    return 2;
}

bool parseNumber(std::string_view text, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    const unsigned cores = std::thread::hardware_concurrency();
    int jobs = cores > 0 ? static_cast<int>(cores) : 1;
    bool assumeYes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--jobs" && i + 1 < argc) {
            if (!parseNumber(argv[++i], jobs) || jobs < 1 || jobs > 256)
                return usage();
        } else if (arg.rfind("--jobs=", 0) == 0) {
            if (!parseNumber(std::string_view(arg).substr(7), jobs) || jobs < 1 || jobs > 256)
                return usage();
        } else if (arg == "--yes") {
            assumeYes = true;
        } else if (arg == "-h" || arg == "--help") {
            return usage();
        } else {
            args.push_back(arg);
        }
    }
    if (args.size() < 2 || args.size() > 3)
        return usage();
    int rotation = 1;
    if (args.size() == 3 && !parseNumber(args[2], rotation))
        return usage();

    // Buttons are drawn with the system's fonts, which need a GUI application but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const auto maker = gallery::makeLibraryImageMaker();
    const bool built =
        gallery::buildStoredRotation(args[0], args[1], rotation, jobs, assumeYes, *maker,
                                     std::cout);
    std::cout << (built ? "Site built." : "The site was not built.") << std::endl;
    return built ? 0 : 1;
}
