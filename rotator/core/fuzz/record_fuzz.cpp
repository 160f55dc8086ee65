// Feeds arbitrary bytes, "$LIVE" read as the live folder's path, to the reader of the record of
// what the last publication put into a live folder. It must not crash or hang, must name each
// file once, and only files inside the live folder.
#include "rotator/core/fuzz/livefolder.h"
#include "rotator/core/publish.h"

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
    std::vector<rotator::PublishedFile> files;
    const rotator::RecordState state = rotator::readRecord(record, live + "/", files);
    if (state != rotator::RecordState::Read && !files.empty())
        std::abort();
    std::set<std::string> names;
    for (const rotator::PublishedFile& file : files) {
        const std::string path = (fs::path(live) / file.name).lexically_normal().string();
        if (!names.insert(file.name).second || path.rfind(live + "/", 0) != 0 ||
            path.size() == live.size() + 1) {
            std::fprintf(stderr, "the record names %s\n", file.name.c_str());
            std::abort();
        }
    }
    return 0;
}
