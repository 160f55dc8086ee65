// How long the folder tree's UI thread is busy when a folder with 100,000 entries is
// expanded, refreshed after one change, and when the same folder holds 100,000 files while
// the tree lists folders only. Usage: shelltree_bench [FOLDER] (a temporary folder by
// default; it is filled once and removed at the end).

#include "components/shelltree.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Adds nothing to platform::DefaultPrompts; the tree receives it as its prompts.
class QuietPrompts : public platform::DefaultPrompts {};

// Returns the wall time of work in milliseconds, taken from the nanosecond count divided by 1e6.
double timed(const std::function<void()>& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e6;
}

// Creates count entries named "entry 0" through "entry count−1", either as folders or as files
// holding "x".
void fill(const fs::path& folder, int count, bool folders) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const fs::path entry = folder / ("entry " + std::to_string(i));
        if (folders)
            fs::create_directory(entry);
        else
            std::ofstream(entry) << "x";
    }
}

} // namespace

int main(int argc, char** argv) {
    // Uses the offscreen platform unless the caller chose one, so the bench runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // With no argument, a per-process temporary folder named with the PID is used and later
    // removed. A folder that is given is kept.
    const fs::path base = argc > 1 ? fs::path(argv[1])
                                   : fs::temp_directory_path() /
                                         ("shelltree_bench_" + std::to_string(::getpid()));
    constexpr int Count = 100000;
    std::printf("making %d folders and %d files in %s\n", Count, Count, base.c_str());
    fill(base / "folders", Count, true);
    fill(base / "files", Count, false);

    // Both listings use the same default-constructed options, so their times differ only by what
    // the two folders hold.
    components::shell::ListOptions folderList;
    const double listing = timed([&] {
        components::shell::children(components::shell::itemAt((base / "files").string()),
                                    folderList);
    });
    std::printf("list 100,000 files, folders only: %8.1f ms\n", listing);
    const double listingFolders = timed([&] {
        components::shell::children(components::shell::itemAt((base / "folders").string()),
                                    folderList);
    });
    std::printf("list 100,000 folders:             %8.1f ms\n", listingFolders);

    QuietPrompts prompts;
    components::TShellTree tree(prompts);
    tree.setRootDir(base.string());
    tree.setRootUsePIDL(false);
    tree.resize(400, 600);
    tree.show();
    components::TShellNode* folders = tree.FindNode((base / "folders").string(), false);
    components::TShellNode* files = tree.FindNode((base / "files").string(), false);

    // processEvents runs inside the timed work, so the time includes the events the expansion
    // queues.
    const double expand = timed([&] {
        folders->setExpanded(true);
        QCoreApplication::processEvents();
    });
    // Exactly one new entry is added between the expand and the refresh, so the refresh has a
    // single change to pick up.
    fs::create_directory(base / "folders" / "one more");
    const double refresh = timed([&] { tree.RefreshNode(folders); });
    const double foldersOnly = timed([&] {
        files->setExpanded(true);
        QCoreApplication::processEvents();
    });
    const double collapse = timed([&] {
        folders->setExpanded(false);
        QCoreApplication::processEvents();
    });
    // childCount is read after the refresh and the collapse.
    std::printf("expand 100,000 folders:           %8.1f ms (%d nodes)\n", expand,
                folders->childCount());
    std::printf("refresh after one new folder:     %8.1f ms\n", refresh);
    std::printf("expand 100,000 files, folders only: %6.1f ms\n", foldersOnly);
    std::printf("collapse:                         %8.1f ms\n", collapse);
    // Only the folder this program created is removed.
    if (argc <= 1)
        fs::remove_all(base);
    return 0;
}
