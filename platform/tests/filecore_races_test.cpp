// The file core when a file or folder changes under it while it works.

#include "platform/filecore.h"
#include "platform/tests/recordedcalls.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Call = testing_support::RecordedCalls::Call;

// Two files of the same bytes compare unequal when either grows while they are compared,
// whichever is read first.
TEST(FileCoreRaces, BytesThatGrowDuringAComparisonMakeTheFilesDiffer) {
    const testing_support::TempDir dir("filecore_races");
    const std::string a = dir / "a", b = dir / "b";
    for (const std::string& grows : {a, b}) {
        SCOPED_TRACE(grows);
        testing_support::writeText(a, "same bytes");
        testing_support::writeText(b, "same bytes");
        platform::UniqueFd fa, fb;
        ASSERT_EQ(platform::openRegular(AT_FDCWD, a.c_str(), fa), 0);
        ASSERT_EQ(platform::openRegular(AT_FDCWD, b.c_str(), fb), 0);
        testing_support::RecordedCalls recorded;
        recorded.recordReads = true;
        bool grown = false;
        // Once the sizes are compared, before the first byte is read.
        recorded.onCall = [&](const Call& c) {
            if (!grown && c.name == "read") {
                std::ofstream(grows, std::ios::binary | std::ios::app) << " and more";
                grown = true;
            }
        };
        bool same = true;
        {
            const platform::UseFileSystemCalls use(recorded);
            same = platform::sameBytes(fa.get(), fb.get());
        }
        EXPECT_TRUE(grown);
        EXPECT_FALSE(same);
    }
}

// A folder of the tree moved away while it is removed ends the removal with ESTALE, and what
// lies where it was moved to stays.
TEST(FileCoreRaces, ARemovalWhoseFolderIsMovedAwayEndsWithEstale) {
    const testing_support::TempDir dir("filecore_races");
    const fs::path root = dir.folder();
    testing_support::writeText(root / "tree/sub/f", "f");
    testing_support::writeText(root / "tree/sub/g", "g");
    testing_support::writeText(root / "elsewhere/keep", "keep");
    testing_support::RecordedCalls recorded;
    bool moved = false;
    recorded.onCall = [&](const Call& c) {
        if (!moved && c.name == "unlink" && fs::path(c.path).filename() == "f") {
            fs::rename(root / "tree/sub", root / "elsewhere/sub");
            moved = true;
        }
    };
    platform::UniqueFd folder;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, root.c_str(), folder), 0);
    int err = 0;
    {
        const platform::UseFileSystemCalls use(recorded);
        err = platform::removeTree(folder.get(), "tree");
    }
    ASSERT_TRUE(moved);
    EXPECT_EQ(err, ESTALE);
    EXPECT_TRUE(fs::exists(root / "elsewhere/keep"));
    EXPECT_TRUE(fs::is_directory(root / "elsewhere"));
}

} // namespace
