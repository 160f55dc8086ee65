// The commit of a publication: all or nothing up to its last rename, durable before the
// position moves, and the previous rotation's files leave the live folder with it.

#include "rotator/core/publish.h"

#include "engine_fixture.h"
#include "platform/tests/recordedcalls.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace rotator {
namespace {

using namespace rotator::testing;
namespace fs = std::filesystem;

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

using Call = testing_support::RecordedCalls::Call;


bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

class CommitTest : public EngineFixture {
protected:
    // Rotation 1 is published; rotation 2 is next. The live folder holds the user's own
    // files beside rotation 1.
    void SetUp() override {
        options.LogOnlyErrors = false;
        st.addSite(site("Site_1", 1, 2));
        rotation1 = st.addRotation(sitePath("Site_1"), 1, kOld);
        rotation2 = st.addRotation(sitePath("Site_1"), 2, kNew);
        live = livePath("Site_1");
        select("Site_1");
        ASSERT_TRUE(engine.btnRotateCurrentClick(false));
        log.clear();
        writeFile(live + "mine.html", "my own page");
        before = snapshot();
        use.emplace(scripted);
        select("Site_1");
    }

    // A rename of a staged file onto its live name, or a removal of a live file.
    bool commitStep(const Call& c) const {
        return startsWith(c.path, live) && c.path.find(".turnvale-") == std::string::npos
                   ? c.name == "unlink"
                   : c.name == "rename" && startsWith(c.to, live) && endsWith(c.path, ".tmp");
    }

    // Every file of the live folder, the publication's temporary files too unless told not.
    std::map<std::string, std::string> snapshot(bool temporaries = true) const {
        std::map<std::string, std::string> files;
        for (const std::string& name : tree(live))
            if (name.back() != '/' && (temporaries || name.find(".turnvale-") == std::string::npos))
                files[name] = readFile(live + name);
        return files;
    }
    std::string journal() const { return RotationEngine::journalFile(st.data(), "Site_1"); }

    const std::map<std::string, std::string> kOld = {{"index.html", "old page"},
                                                     {"a.jpg", "old a"},
                                                     {"x.jpg", "old x"},
                                                     {"thumbs/a_thb.jpg", "old thumb a"}};
    const std::map<std::string, std::string> kNew = {{"index.html", "new page"},
                                                     {"a.jpg", "new a"},
                                                     {"b.jpg", "new b"},
                                                     {"thumbs/b_thb.jpg", "new thumb b"}};
    testing_support::RecordedCalls scripted;
    std::optional<platform::UseFileSystemCalls> use;
    std::string rotation1, rotation2, live;
    std::map<std::string, std::string> before;
};

// The commit's steps in order: the thumbnail, the other files, the page, then the two files
// only rotation 1 has. A failure at any of them leaves rotation 1 whole.
TEST_F(CommitTest, AFailureAtAnyStepLeavesTheOldRotationWhole) {
    struct Case {
        int failAt;
        std::string line;
    } cases[] = {
        {1, "Could not copy the file, " + rotation2 + "thumbs/b_thb.jpg, for site, Site_1 name!"},
        {3, "Could not copy the file, " + rotation2 + "b.jpg, for site, Site_1 name!"},
        {4, "Could not copy the file, " + rotation2 + "index.html, for site, Site_1 name!"},
        {6, "Could not remove the file, " + live + "x.jpg, for site, Site_1 name!"},
    };
    for (const Case& c : cases) {
        int calls = 0;
        scripted.failure = [&](const Call& call) {
            return commitStep(call) && ++calls == c.failAt ? EPERM : 0;
        };
        log.clear();
        EXPECT_FALSE(engine.btnRotateCurrentClick(false)) << c.failAt;
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   line('!', c.line + " (Operation not permitted)"),
                                   line('!', "Site_1 name was not updated to rotation 2!")}))
            << c.failAt;
        EXPECT_EQ(snapshot(), before) << c.failAt << ": the live folder holds rotation 1";
        EXPECT_EQ(storedPosition("Site_1"), 2) << c.failAt;
        EXPECT_TRUE(engine.rotationFailed()) << c.failAt;
        EXPECT_EQ(engine.failures().back(),
                  "Site_1 name was not updated to rotation 2: Operation not permitted")
            << c.failAt;
        EXPECT_FALSE(fs::exists(journal())) << c.failAt;
    }
}

TEST_F(CommitTest, AFailedFolderSyncUndoesTheRenames) {
    scripted.failure = [&](const Call& c) {
        return c.name == "fsync" && startsWith(c.path + "/", live) ? EIO : 0;
    };
    EXPECT_FALSE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(storedPosition("Site_1"), 2);
    EXPECT_EQ(log.lines().back(), line('!', "Site_1 name was not updated to rotation 2!"));
}

// An undo that fails is told as it is; the next run puts the file back before it publishes.
TEST_F(CommitTest, AFailedUndoIsLoggedAndTheNextRunPutsTheFileBack) {
    scripted.failure = [&](const Call& c) {
        const bool failedRename = c.name == "rename" && c.to == live + "b.jpg";
        const bool failedUndo =
            c.name == "rename" && c.to == live + "a.jpg" && endsWith(c.path, ".old");
        return failedRename || failedUndo ? EPERM : 0;
    };
    EXPECT_FALSE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  line('!', "Could not copy the file, " + rotation2 +
                                "b.jpg, for site, Site_1 name! (Operation not permitted)"),
                  line('!', "The file, " + live + "a.jpg, holds rotation 2!"),
                  line('!', "Site_1 name is left partly updated to rotation 2; every other file "
                            "holds the rotation before it. The next run puts them back!")}));
    std::map<std::string, std::string> expected = before;
    expected["a.jpg"] = "new a";
    EXPECT_EQ(snapshot(false), expected) << "only a.jpg holds rotation 2";
    EXPECT_TRUE(fs::exists(journal()));
    EXPECT_EQ(storedPosition("Site_1"), 2);

    // The next run: the file goes back first, then rotation 2 is published whole.
    scripted.failure = nullptr;
    std::map<std::string, std::string> atFirstRename;
    scripted.onCall = [&](const Call& c) {
        if (c.name == "rename" && c.to == journal() && atFirstRename.empty())
            atFirstRename = snapshot(false);
    };
    log.clear();
    select("Site_1");
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(atFirstRename, before) << "rotation 1 is whole before rotation 2 is published";
    EXPECT_EQ(log.lines().front(),
              line('!', "The interrupted update of the site, Site_1 name, was undone; its live "
                        "folder holds the rotation it held before."));
    std::map<std::string, std::string> published = kNew;
    published["mine.html"] = "my own page";
    EXPECT_EQ(snapshot(), published);
    EXPECT_EQ(storedPosition("Site_1"), 3);
    EXPECT_FALSE(fs::exists(journal()));
}

// The staged files are made durable in one wait before the journal; the folders after the
// last rename and before the journal is marked committed; the position is saved only after
// that, then the record of what was published, and the journal goes last.
TEST_F(CommitTest, TheFoldersAreSyncedBeforeThePositionIsSaved) {
    std::vector<std::pair<std::string, int>> events;
    const std::string record = RotationEngine::recordFile(st.data(), "Site_1");
    scripted.onCall = [&](const Call& c) {
        std::string event;
        if (c.name == "rename" && c.to == journal())
            event = readFile(c.path).find("\ncommitted\t") != std::string::npos
                        ? "journal committed"
                        : "journal pending";
        else if (c.name == "rename" && c.to == record)
            event = "record";
        else if (c.name == "syncFileSystem")
            event = "sync staged";
        else if (c.name == "fsync" && startsWith(c.path + "/", live))
            event = c.path + "/" == live ? "sync live" : "sync " + c.path;
        else if (c.name == "unlink" && c.path == journal())
            event = "remove journal";
        else if ((c.name == "rename" || c.name == "unlink") && startsWith(c.path, live))
            event = c.name;
        if (!event.empty())
            events.emplace_back(event, storedPosition("Site_1"));
    };
    ASSERT_TRUE(engine.btnRotateCurrentClick(false));
    const std::vector<std::pair<std::string, int>> expected = {
        {"sync staged", 2},       {"journal pending", 2},
        {"rename", 2},            {"rename", 2},
        {"rename", 2},            {"rename", 2},
        {"unlink", 2},            {"unlink", 2},
        {"sync " + live + "thumbs", 2}, {"sync live", 2},
        {"journal committed", 2}, {"record", 3},
        {"unlink", 3},            {"unlink", 3},
        {"unlink", 3},            {"unlink", 3},
        {"remove journal", 3}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(storedPosition("Site_1"), 3);
}

// A smaller rotation after a larger one: nothing of the larger one stays under its own name;
// the user's own files stay; with backups the removed files are in their backups.
TEST_F(CommitTest, TheFilesOnlyThePreviousRotationHasLeaveTheLiveFolder) {
    for (const bool backups : {false, true}) {
        SCOPED_TRACE(backups ? "backups" : "no backups");
        fs::remove_all(live);
        options.CreateBackups = backups;
        st.addSite(site("Site_1", 1, 2));
        std::map<std::string, std::string> large = {{"index.html", "r1 index"},
                                                    {"Index2.html", "r1 index 2"},
                                                    {"Index3.html", "r1 index 3"}};
        for (int i = 1; i <= 6; ++i) {
            const std::string n = std::to_string(i);
            large["p" + n + ".html"] = "r1 page " + n;
            large["a" + n + ".jpg"] = "r1 photo " + n;
            large["thumbs/a" + n + "_thb.jpg"] = "r1 thumb " + n;
        }
        fs::remove_all(rotation1);
        st.addRotation(sitePath("Site_1"), 1, large);
        fs::remove_all(rotation2);
        const std::map<std::string, std::string> small = {{"index.html", "r2 index"},
                                                          {"p1.html", "r2 page 1"},
                                                          {"a1.jpg", "r2 photo 1"},
                                                          {"thumbs/a1_thb.jpg", "r2 thumb 1"}};
        st.addRotation(sitePath("Site_1"), 2, small);
        writeFile(live + "mine.html", "my own page");
        writeFile(live + "thumbs/mine.jpg", "my own picture");

        select("Site_1");
        ASSERT_TRUE(engine.btnRotateCurrentClick(false));
        select("Site_1");
        ASSERT_TRUE(engine.btnRotateCurrentClick(false));

        std::map<std::string, std::string> expected = small;
        expected["mine.html"] = "my own page";
        expected["thumbs/mine.jpg"] = "my own picture";
        if (backups)
            for (const auto& [name, content] : large)
                expected[fs::path(backupName(live + name)).lexically_relative(live).string()] =
                    content;
        EXPECT_EQ(snapshot(), expected);
        EXPECT_EQ(storedPosition("Site_1"), 3);
    }
}

TEST_F(CommitTest, RotateAllCountsOnlyThePublishedSites) {
    st.addSite(site("Site_2", 1, 1));
    st.addRotation(sitePath("Site_2"), 1, {{"index.html", "two"}});
    fs::remove(live + "index.html");
    fs::create_directory(live + "index.html");
    store.loadSiteList();
    EXPECT_EQ(engine.btnrotateallClick(), 1);
    EXPECT_EQ(host.shown, std::vector<std::string>{
                              "Rotation of All sites is completed with a total of 1 updated!"});
    EXPECT_EQ(readFile(livePath("Site_2") + "index.html"), "two");
    EXPECT_EQ(storedPosition("Site_1"), 2);
}

} // namespace
} // namespace rotator
