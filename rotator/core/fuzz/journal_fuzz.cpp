// Feeds arbitrary bytes, "$LIVE" read as the live folder's path, to the recovery of a
// publication as a journal a killed Turnvale left, with the live folder opened once as a run
// opens it. It must not crash or hang, and it may change nothing outside the input's folder:
// any other file it would change is a finding, refused before the call is made.
#include "rotator/core/fuzz/livefolder.h"
#include "rotator/core/recovery.h"

#include "platform/filecore.h"
#include "platform/filesystemcalls.h"
#include "testing/fuzzfolder.h"
#include "testing/tempdir.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The system's calls, each that changes a file first checked to stay in folder.
class StayInside : public platform::FileSystemCalls {
public:
    explicit StayInside(const fs::path& folder) : inside_(folder.string() + "/") {}

    int openAt(int dir, const char* name, int flags, mode_t mode) override {
        if (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC))
            check(dir, name);
        return FileSystemCalls::openAt(dir, name, flags, mode);
    }
    int renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) override {
        check(fromDir, from);
        check(toDir, to);
        return FileSystemCalls::renameAt(fromDir, from, toDir, to, flags);
    }
    int linkAt(int fromDir, const char* from, int toDir, const char* to) override {
        check(toDir, to);
        return FileSystemCalls::linkAt(fromDir, from, toDir, to);
    }
    int unlinkAt(int dir, const char* name, int flags) override {
        check(dir, name);
        return FileSystemCalls::unlinkAt(dir, name, flags);
    }
    int mkdirAt(int dir, const char* name, mode_t mode) override {
        check(dir, name);
        return FileSystemCalls::mkdirAt(dir, name, mode);
    }

private:
    void check(int dir, const char* name) const {
        fs::path path = name;
        if (dir != AT_FDCWD && path.is_relative()) {
            char folder[PATH_MAX];
            const std::string link = "/proc/self/fd/" + std::to_string(dir);
            const ssize_t n = ::readlink(link.c_str(), folder, sizeof folder - 1);
            if (n <= 0)
                std::abort();
            path = fs::path(std::string(folder, std::size_t(n))) / path;
        }
        const std::string whole = path.lexically_normal().string();
        if (whole.rfind(inside_, 0) != 0) {
            std::fprintf(stderr, "the recovery would change %s\n", whole.c_str());
            std::abort();
        }
    }

    std::string inside_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A live folder as a publication leaves it: pages, a thumbnail, a staged and a held file.
    const fuzzing::InputFolder folder;
    const fs::path live = folder.path() / "live";
    for (const char* name : {"a.html", "b.jpg", "thumbs/b_thb.jpg", ".turnvale-1-abcdef.tmp",
                             ".turnvale-1-abcdef.old", "thumbs/.turnvale-1-abcdeg.tmp"})
        testing_support::writeText(live / name, name);
    const std::string journal = (folder.path() / "journal").string();
    testing_support::writeText(journal, fuzzing::withLiveFolder(
                                            {reinterpret_cast<const char*>(data), size}, live));
    // The live folder opened once, as a run opens it before the recovery.
    platform::UniqueFd liveFd;
    std::vector<platform::WayStep> way;
    if (platform::openFolderWay(live.string(), liveFd, way) != 0)
        std::abort();
    StayInside calls(folder.path());
    const platform::UseFileSystemCalls use(calls);
    rotator::recoverPublication(journal, live.string() + "/",
                                (folder.path() / "record").string(), liveFd.get());
    return 0;
}
