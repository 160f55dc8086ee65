// A publication works in the rotation and live folders it opened and checked, whatever their
// paths lead to by the time it writes.

#include "engine_fixture.h"
#include "platform/tests/recordedcalls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rotator {
namespace {

using namespace rotator::testing;
namespace fs = std::filesystem;
using Call = testing_support::RecordedCalls::Call;

std::string withoutSlash(const std::string& folder) {
    return folder.substr(0, folder.size() - 1);
}

class SwappedFolders : public EngineFixture {
protected:
    // Rotation 1 is published; rotation 2 is next.
    void SetUp() override {
        st.addSite(site("Site_1", 1, 2));
        st.addRotation(sitePath("Site_1"), 1, {{"index.html", "old page"}, {"a.jpg", "old a"}});
        rotation2 =
            st.addRotation(sitePath("Site_1"), 2, {{"index.html", "new page"}, {"b.jpg", "new b"}});
        live = livePath("Site_1");
        select("Site_1");
        ASSERT_TRUE(engine.btnRotateCurrentClick(false));
        writeFile(decoy + "index.html", "decoy page");
        writeFile(decoy + "c.jpg", "decoy c");
        recorded.recordStatus = true;
        select("Site_1");
    }

    // Puts a link to target in the place of folder; the folder waits beside it.
    void swapIn(const std::string& folder, const std::string& target) {
        fs::rename(withoutSlash(folder), withoutSlash(folder) + "-kept");
        fs::create_directory_symlink(withoutSlash(target), withoutSlash(folder));
    }
    void swapBack(const std::string& folder) {
        if (fs::is_symlink(withoutSlash(folder))) {
            fs::remove(withoutSlash(folder));
            fs::rename(withoutSlash(folder) + "-kept", withoutSlash(folder));
        }
    }

    const std::string outside = st.places() + "outside/";
    const std::string decoy = st.places() + "decoy/";
    testing_support::RecordedCalls recorded;
    std::string rotation2, live;
};

// A folder swapped for a link once its checks are made leads nowhere: swapped as the record
// of the last publication is read, the pages land in the live folder opened, from the
// rotation folder opened; a link to the data folder while the folder is opened is refused by
// the rule for the folder opened, though its path is an allowed folder again by the time the
// rule is checked.
TEST_F(SwappedFolders, AFolderSwappedForALinkIsNeverFollowedAfterItsChecks) {
    enum class When { RecordRead, OnlyWhileOpened, AfterFirstOpening };
    struct Case {
        const char* what;
        bool liveSwapped; // else the rotation folder
        When when;
        std::string target;
    };
    const std::string data = st.data();
    const Case cases[] = {
        {"live folder, as the record is read", true, When::RecordRead, outside},
        {"rotation folder, as the record is read", false, When::RecordRead, decoy},
        {"live folder, the data folder while opened", true, When::OnlyWhileOpened, data},
        {"rotation folder, the data folder while opened", false, When::OnlyWhileOpened, data},
        {"live folder, at any opening after its first", true, When::AfterFirstOpening, outside},
    };
    const std::string record = RotationEngine::recordFile(st.data(), "Site_1");
    const std::string realData = fs::canonical(data).string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = c.liveSwapped ? live : rotation2;
        fs::remove_all(outside);
        fs::create_directories(outside);
        const auto liveBefore = tree(live);
        int stage = 0;
        recorded.onCall = [&](const Call& call) {
            if (c.when == When::AfterFirstOpening) {
                if (call.name == "stat" && call.path == withoutSlash(folder) && stage++ == 1)
                    swapIn(folder, c.target);
                return;
            }
            if (c.when == When::RecordRead) {
                if (stage == 0 && call.name == "open" && call.path == record) {
                    swapIn(folder, c.target);
                    stage = 2;
                }
                return;
            }
            // The folder's own step is looked at, then the folder the link leads to is opened:
            // at every opening of the folder, so that the one the publication uses is too.
            if (stage != 1 && call.name == "stat" && call.path == withoutSlash(folder)) {
                swapIn(folder, c.target);
                stage = 1;
            } else if (stage == 1 && call.name == "stat" && call.path == realData) {
                swapBack(folder);
                stage = 2;
            }
        };
        bool rotated = false;
        {
            const platform::UseFileSystemCalls use(recorded);
            rotated = engine.btnRotateCurrentClick(false);
        }
        recorded.onCall = nullptr;
        swapBack(folder);
        if (c.when != When::AfterFirstOpening) {
            EXPECT_EQ(stage, 2);
        }
        EXPECT_TRUE(tree(outside).empty()) << "nothing lands where a link leads";
        EXPECT_EQ(readFile(decoy + "index.html"), "decoy page");
        EXPECT_FALSE(fs::exists(live + "c.jpg")) << "nothing is published from where a link leads";
        EXPECT_NE(readFile(live + "index.html"), "decoy page");
        if (c.when == When::OnlyWhileOpened) {
            EXPECT_FALSE(rotated);
            EXPECT_EQ(tree(live), liveBefore);
            EXPECT_EQ(storedPosition("Site_1"), 2);
        } else {
            EXPECT_TRUE(rotated) << ::testing::PrintToString(log.lines());
            EXPECT_EQ(readFile(live + "index.html"), "new page");
            // Back to rotation 2 for the next case.
            st.addSite(site("Site_1", 2, 2));
        }
        for (const std::string& name : tree(data))
            EXPECT_TRUE(name.find("index.html") == std::string::npos &&
                        name.find("b.jpg") == std::string::npos)
                << name << " was published into the data folder";
        select("Site_1");
    }
}

} // namespace
} // namespace rotator
