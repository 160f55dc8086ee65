// Feeds arbitrary bytes, "$LIVE" read as the live folder's path, to the reader of the record of
// what the last publication put into a live folder. It must not crash or hang, must name each
// file once, and only files and backups inside the live folder.
#include "rotator/core/fuzz/livefolder.h"
#include "rotator/core/journal.h"

#include "testing/fuzzfolder.h"
#include "testing/tempdir.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    const fuzzing::InputFolder folder;
    const std::string live = (folder.path() / "live").string();
    fs::create_directory(live);
    const std::string record = (folder.path() / "record").string();
    testing_support::writeText(
        record, fuzzing::withLiveFolder({reinterpret_cast<const char*>(data), size}, live));
    rotator::Record read;
    const rotator::RecordState state = rotator::readRecord(record, live + "/", read);
    if (state != rotator::RecordState::Read && (!read.files.empty() || !read.backups.empty()))
        std::abort();
    const auto inside = [&](const std::string& name) {
        const std::string path = (fs::path(live) / name).lexically_normal().string();
        return path.rfind(live + "/", 0) == 0 && path.size() > live.size() + 1;
    };
    std::set<std::string> names;
    for (const rotator::PublishedFile& file : read.files)
        if (!names.insert(file.name).second || !inside(file.name)) {
            std::fprintf(stderr, "the record names %s\n", file.name.c_str());
            std::abort();
        }
    for (const rotator::PublishedFile& backup : read.backups)
        if (!inside(backup.name)) {
            std::fprintf(stderr, "the record names the backup %s\n", backup.name.c_str());
            std::abort();
        }
    return 0;
}
