// Makes the thumbnail of every JPEG in a folder as a build does, and prints the CPU time
// the process used, in seconds.
//
//     thumbnails_bench <source folder> <target folder> <box width> <box height> <quality>

#include "gallery/core/pages.h"
#include "gallery/core/thumbnails.h"
#include "platform/fileops.h"
#include "platform/prompts.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: %s <source folder> <target folder> <box width> "
                     "<box height> <quality>\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path source = argv[1];
    const std::filesystem::path target = argv[2];
    const int boxWidth = std::atoi(argv[3]);
    const int boxHeight = std::atoi(argv[4]);
    const int quality = std::atoi(argv[5]);

    platform::DefaultPrompts prompts;
    const double start = cpuSeconds();
    int made = 0;
    for (const std::string& name : platform::listFiles(source, {"*.jpg", "*.jpe"})) {
        const std::string thumb = (target / gallery::getthumbnailname(name)).string();
        if (!gallery::createthumbnail((source / name).string(), thumb, boxWidth, boxHeight, quality,
                                      true, prompts))
            return 1;
        ++made;
    }
    std::printf("%d thumbnails, %.3f s CPU\n", made, cpuSeconds() - start);
    return made > 0 ? 0 : 1;
}
