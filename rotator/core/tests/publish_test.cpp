// The commit of a publication: all or nothing up to its last rename, durable before the
// position moves, and the previous rotation's files leave the live folder with it.

#include "rotator/core/publish.h"
#include "rotator/core/journal.h"
#include "rotator/core/publishparts.h"
#include "rotator/core/readahead.h"

#include "engine_fixture.h"
#include "platform/tests/recordedcalls.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

mode_t modeOf(const std::string& file) {
    struct stat st {};
    ::lstat(file.c_str(), &st);
    return st.st_mode & 07777;
}

// The fingerprint fields of a journal or record line for file as it is now.
std::string printOf(const std::string& file) {
    platform::UniqueFd fd;
    platform::Fingerprint print;
    EXPECT_EQ(platform::openRegular(AT_FDCWD, file.c_str(), fd), 0);
    EXPECT_EQ(platform::fingerprintOpen(fd.get(), print), 0);
    std::ostringstream hash;
    hash << std::hex << print.hash;
    return std::to_string(print.size) + "\t" + std::to_string(print.inode) + "\t" +
           std::to_string(print.modified) + "\t" + hash.str();
}

// The soft limit of open descriptors lowered to limit for its lifetime (0: left as it is).
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        rlimit lowered = before_;
        lowered.rlim_cur = limit;
        if (limit != 0) {
            EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        }
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit before_{};
};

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

    // A rename of a staged file onto its live name, or of a live file to its hold name.
    bool commitStep(const Call& c) const {
        return c.name == "rename" && startsWith(c.to, live) &&
               (c.path.find(".turnvale-") == std::string::npos ? endsWith(c.to, ".old")
                                                               : endsWith(c.path, ".tmp"));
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
    int opened = 0;
};

// The commit's steps in order: the thumbnail, the other files, the page, then the two files
// only rotation 1 has. A failure at any of them leaves rotation 1 whole.
TEST_F(CommitTest, AFailureAtAnyStepLeavesTheOldRotationWhole) {
    struct Case {
        int failAt;
        std::string line;
        std::string target; // the live file whose step failed
    } cases[] = {
        {1, "Could not copy the file, " + rotation2 + "thumbs/b_thb.jpg, for site, Site_1 name!",
         "thumbs/b_thb.jpg"},
        {3, "Could not copy the file, " + rotation2 + "b.jpg, for site, Site_1 name!", "b.jpg"},
        {4, "Could not copy the file, " + rotation2 + "index.html, for site, Site_1 name!",
         "index.html"},
        {6, "Could not remove the file, " + live + "x.jpg, for site, Site_1 name!", "x.jpg"},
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
                                   line('!', "Site_1 name was not updated to rotation 2! (" + live +
                                                 c.target + ": Operation not permitted)")}))
            << c.failAt;
        EXPECT_EQ(snapshot(), before) << c.failAt << ": the live folder holds rotation 1";
        EXPECT_EQ(storedPosition("Site_1"), 2) << c.failAt;
        EXPECT_TRUE(engine.rotationFailed()) << c.failAt;
        EXPECT_EQ(engine.failures().back(), "Site_1 name was not updated to rotation 2: " + live +
                                                c.target + ": Operation not permitted")
            << c.failAt;
        EXPECT_FALSE(fs::exists(journal())) << c.failAt;
    }
}

// A file that comes to a name staged as new, after the live folder was listed or once staged,
// is never replaced: it stays, and the publication is undone, its cause told.
TEST_F(CommitTest, AFileThatCameToANewNameSinceItWasStagedStays) {
    for (const bool atCommit : {false, true}) {
        SCOPED_TRACE(atCommit ? "at the commit" : "after the listing");
        bool came = false;
        scripted.onCall = [&](const Call& call) {
            const bool now = atCommit ? call.name == "rename" && call.to == journal()
                                      : call.name == "open" &&
                                            call.path == rotation2 + "thumbs/b_thb.jpg";
            if (now && !came) {
                writeFile(live + "b.jpg", "came since");
                came = true;
            }
        };
        log.clear();
        EXPECT_FALSE(engine.btnRotateCurrentClick(false));
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      line('!', "Could not copy the file, " + rotation2 +
                                    "b.jpg, for site, Site_1 name! (File exists)"),
                      line('!', "Site_1 name was not updated to rotation 2! (" + live +
                                    "b.jpg: File exists)")}));
        std::map<std::string, std::string> expected = before;
        expected["b.jpg"] = "came since";
        EXPECT_EQ(snapshot(), expected) << "rotation 1 and the file that came stay";
        EXPECT_EQ(storedPosition("Site_1"), 2);
        fs::remove(live + "b.jpg");
        select("Site_1");
    }
}

// The folder that failed is named; an undo that could not be made durable keeps its journal,
// and a later run undoes it again before it publishes.
TEST_F(CommitTest, AFailedFolderSyncUndoesTheRenames) {
    scripted.failure = [&](const Call& c) {
        return c.name == "fsync" && startsWith(c.path + "/", live) ? EIO : 0;
    };
    EXPECT_FALSE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(storedPosition("Site_1"), 2);
    EXPECT_EQ(log.lines().back(),
              line('!', "Site_1 name was not updated to rotation 2! (" + live +
                            "thumbs/: Input/output error; the undo is not durable (Cannot sync " +
                            live + "thumbs/: Input/output error), the next run makes it again)"));
    EXPECT_TRUE(fs::exists(journal()));
    // Nor is the next run's undo while the folder cannot be synced: the journal stays.
    log.clear();
    select("Site_1");
    EXPECT_FALSE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(log.lines(), std::vector<std::string>{line(
                               '!', "The interrupted update of the site, Site_1 name, could not "
                                    "be undone! (Cannot sync " +
                                        live + "thumbs/: Input/output error)")});
    EXPECT_TRUE(fs::exists(journal()));
    scripted.failure = nullptr;
    select("Site_1");
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(readFile(live + "index.html"), "new page");
    EXPECT_FALSE(fs::exists(journal()));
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
    const std::vector<std::pair<std::string, int>> expected = {{"sync staged", 2},
                                                               {"journal pending", 2},
                                                               {"rename", 2},
                                                               {"rename", 2},
                                                               {"rename", 2},
                                                               {"rename", 2},
                                                               {"rename", 2},
                                                               {"rename", 2},
                                                               {"sync " + live + "thumbs", 2},
                                                               {"sync live", 2},
                                                               {"journal committed", 2},
                                                               {"record", 3},
                                                               {"unlink", 3},
                                                               {"unlink", 3},
                                                               {"unlink", 3},
                                                               {"unlink", 3},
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

// What a crash would keep, told from the calls made: a file's bytes once synced, a name (a
// file created, written or not, a folder made, a rename, link or removal) once its folder is
// synced, everything once its file system is. Seen before each call is made.
class Durability {
public:
    void seen(const Call& c) {
        if (c.name == "open" || c.name == "mkdir") {
            if (!fs::exists(fs::symlink_status(c.path)))
                dirtyNames_.insert(c.path);
        } else if (c.name == "write") {
            dirtyData_.insert(c.path);
        } else if (c.name == "fsync" && fs::is_directory(c.path)) {
            std::erase_if(dirtyNames_,
                          [&](const std::string& name) { return parent(name) == c.path; });
        } else if (c.name == "fsync") {
            dirtyData_.erase(c.path);
        } else if (c.name == "syncFileSystem") {
            dirtyData_.clear();
            dirtyNames_.clear();
        } else if (c.name == "rename" || c.name == "link") {
            dirtyNames_.insert({c.path, c.to});
            if (c.name == "rename" && dirtyData_.erase(c.path))
                dirtyData_.insert(c.to);
        } else if (c.name == "unlink" || c.name == "rmdir") {
            dirtyNames_.insert(c.path);
        }
    }
    // Its bytes, its name and the name of every folder on its way.
    bool durable(const std::string& file) const {
        if (dirtyData_.count(file))
            return false;
        for (fs::path p = file; p != p.parent_path(); p = p.parent_path())
            if (dirtyNames_.count(p.string()))
                return false;
        return true;
    }

private:
    static std::string parent(const std::string& path) {
        return fs::path(path).parent_path().string();
    }
    std::set<std::string> dirtyData_;
    std::set<std::string> dirtyNames_; // paths whose entry in their folder is not synced
};

// At the first rename into the live folder the journal, every staged file, every hold and
// every backup would survive a crash, and so would a live folder and "thumbs/" made for them;
// when the first old bytes go, the journal saying the publication is committed would too.
// Where hard links work or not, where one wait for the whole file system reaches the disk or
// each file is synced itself.
TEST_F(CommitTest, EverythingStagedIsDurableBeforeTheFirstRename) {
    options.CreateBackups = true;
    for (const bool newLive : {false, true})
        for (const int linkErr : {0, EPERM})
            for (const int wholeSyncErr : {0, EOPNOTSUPP}) {
                SCOPED_TRACE(std::string(newLive ? "new live folder " : "") +
                             std::to_string(linkErr) + " " + std::to_string(wholeSyncErr));
                if (newLive)
                    fs::remove_all(live);
                Durability durability;
                std::vector<std::string> notDurable;
                int checked = 0;
                bool journalWritten = false, holdGone = false;
                const auto fails = [&](const Call& c) {
                    return c.name == "link"             ? linkErr
                           : c.name == "syncFileSystem" ? wholeSyncErr
                                                        : 0;
                };
                scripted.onCall = [&](const Call& c) {
                    journalWritten = journalWritten || (c.name == "rename" && c.to == journal());
                    const bool firstRename = journalWritten && checked == 0 && c.name == "rename" &&
                                             startsWith(c.to, live);
                    if (firstRename) {
                        for (const std::string& name : tree(live))
                            if (!durability.durable(live + name))
                                notDurable.push_back(name);
                        if (!durability.durable(journal()))
                            notDurable.push_back(journal());
                        checked = int(tree(live).size());
                    }
                    if (!holdGone && c.name == "unlink" && startsWith(c.path, live) &&
                        endsWith(c.path, ".old")) {
                        holdGone = true;
                        if (!durability.durable(journal()) ||
                            readFile(journal()).find("\ncommitted\t") == std::string::npos)
                            notDurable.push_back("committed " + journal());
                    }
                    if (fails(c) == 0)
                        durability.seen(c);
                };
                scripted.failure = fails;
                select("Site_1");
                ASSERT_TRUE(engine.btnRotateCurrentClick(false))
                    << ::testing::PrintToString(log.lines());
                EXPECT_EQ(notDurable, std::vector<std::string>{});
                if (newLive) {
                    EXPECT_GT(checked, 4) << "the folders made and their files were there";
                } else {
                    EXPECT_GT(checked, 8) << "holds and backups were there to check";
                    EXPECT_TRUE(holdGone);
                    EXPECT_EQ(readFile(live + "index.~htm"), "old page");
                    EXPECT_EQ(readFile(live + "x.~jp"), "old x");
                }

                // Back to rotation 1 for the next case.
                scripted.onCall = nullptr;
                scripted.failure = nullptr;
                for (const std::string& name : tree(live))
                    if (name.find(".~") != std::string::npos)
                        fs::remove(live + name);
                select("Site_1");
                ASSERT_TRUE(engine.btnRotateCurrentClick(false));
                for (const std::string& name : tree(live))
                    if (name.find(".~") != std::string::npos)
                        fs::remove(live + name);
            }
}

// A journal Turnvale did not write whole, for this live folder, is never acted on: it is set
// aside, the site is not published in that run, and the next run goes on.
TEST_F(CommitTest, AJournalNotWrittenWholeTouchesNothing) {
    const std::string outside = st.data() + "outside/";
    writeFile(outside + "one", "one");
    writeFile(outside + "two", "two");
    const std::string temporary = live + ".turnvale-1-abcdef.tmp";
    const std::string hold = live + ".turnvale-1-abcdef.old";
    const auto text = [&](const std::string& state, const std::string& folder,
                          const std::vector<std::string>& step) {
        std::string t = "turnvale publication 2\n" + state + "\nlive\t" + folder + "\n";
        for (size_t i = 0; i < step.size(); ++i)
            t += step[i] + (i + 1 == step.size() ? "\n" : "\t");
        return t;
    };
    const std::vector<std::string> print = {"3", "1", "1", "ab"};
    const auto step = [&](std::string target, std::string tmp, std::string old,
                          std::string backup) {
        std::vector<std::string> f = {target, tmp, old, backup};
        f.insert(f.end(), print.begin(), print.end());
        return f;
    };
    const std::string outsideLive =
        "it names the file " + outside + "one, outside the live folder " + live;
    const std::string notOurs = ", which is not one of Turnvale's own";
    const std::string foreign = "it is not a journal Turnvale wrote whole";
    struct Case {
        std::string name;
        std::string journal; // "" with link: a link to outside + "one"
        std::string why;
        bool link = false;
    } cases[] = {
        {"outside target, pending",
         text("pending\t3", live, step(outside + "one", temporary, "", "")), outsideLive},
        {"outside target, committed",
         text("committed\t3", live, step(outside + "one", "", hold, "")), outsideLive},
        {"dot-dot target",
         text("pending\t3", live, step(live + "../outside/one", temporary, "", "")),
         "it names the file " + live + "../outside/one, outside the live folder " + live},
        {"outside temporary",
         text("committed\t3", live, step(live + "a.jpg", outside + "one", "", "")),
         "it names the file " + outside + "one" + notOurs},
        {"outside hold",
         text("pending\t3", live, step(live + "a.jpg", temporary, outside + "one", "")),
         "it names the file " + outside + "one" + notOurs},
        {"outside backup",
         text("pending\t3", live, step(live + "a.jpg", temporary, "", outside + "two")),
         "it names the file " + outside + "two, which is not the backup of " + live + "a.jpg"},
        {"another live folder", text("pending\t3", outside, step(outside + "one", "", "", "")),
         "it is for the live folder " + outside + ", not " + live},
        {"bad position", text("committed\t3x", live, step(live + "a.jpg", temporary, "", "")),
         foreign},
        {"a name beside the target not of Turnvale's pattern",
         text("pending\t3", live, step(live + "a.jpg", live + "mine.html", "", "")),
         "it names the file " + live + "mine.html" + notOurs},
        {"a pid without its random part",
         text("pending\t3", live, step(live + "a.jpg", live + ".turnvale-1-.tmp", "", "")),
         "it names the file " + live + ".turnvale-1-.tmp" + notOurs},
        {"empty", "", "it is empty"},
        {"garbage", "\x01garbage\n\n", foreign},
        {"a link as the journal", "", "it is not a regular file", true},
    };
    const auto outsideFiles = [&] {
        std::map<std::string, std::string> files;
        for (const std::string& name : tree(outside))
            files[name] = readFile(outside + name);
        return files;
    };
    const auto outsideBefore = outsideFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link)
            fs::create_symlink(outside + "one", journal());
        else
            writeFile(journal(), c.journal);
        log.clear();
        select("Site_1");
        EXPECT_FALSE(engine.btnRotateCurrentClick(false));
        const std::string kept = journal() + ".untrusted";
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{line(
                      '!', "The journal, " + journal() +
                               ", of an interrupted update of the site, Site_1 name, is not one "
                               "Turnvale wrote whole: " +
                               c.why + ". Nothing in it was done; it was kept as " + kept +
                               ", and the site is not updated in this run!")});
        EXPECT_EQ(engine.failures().back(),
                  "Site_1 name was not updated: the journal of an interrupted update, " +
                      journal() + ", is not one Turnvale wrote whole (" + c.why +
                      "); it was kept as " + kept);
        EXPECT_EQ(outsideFiles(), outsideBefore);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(storedPosition("Site_1"), 2);
        EXPECT_FALSE(fs::exists(fs::symlink_status(journal())));
        EXPECT_EQ(c.link ? fs::read_symlink(kept).string() : readFile(kept),
                  c.link ? outside + "one" : c.journal);
        fs::remove(kept);
    }
    // The next run goes on.
    select("Site_1");
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(storedPosition("Site_1"), 3);
}

// A step of staging that fails is named in the log; the live folder stays as it was.
TEST_F(CommitTest, TheStepThatFailedIsNamed) {
    options.CreateBackups = true;
    struct Case {
        std::function<bool(const Call&)> fails;
        std::string line;
        std::string file; // the file the step was done to
    } cases[] = {
        // The second temporary file in the live folder is b.jpg's (a.jpg's is the first).
        {[&](const Call& c) {
             return c.name == "open" && startsWith(c.path, live + ".turnvale-") &&
                    endsWith(c.path, ".tmp") && ++opened == 2;
         },
         "Could not copy the file, " + rotation2 +
             "b.jpg, for site, Site_1 name! (Input/output error)",
         rotation2 + "b.jpg"},
        {[&](const Call& c) {
             return c.name == "link" && endsWith(c.path, "index.html") && endsWith(c.to, ".old");
         },
         "Could not keep the old version of the file, " + live +
             "index.html, for site, Site_1 name! (Input/output error)",
         live + "index.html"},
        {[&](const Call& c) { return c.name == "link" && c.to == live + "index.~htm"; },
         "Could not back up the file, " + live +
             "index.html, for site, Site_1 name! (Input/output error)",
         live + "index.html"},
        {[&](const Call& c) { return c.name == "link" && c.to == live + "x.~jp"; },
         "Could not back up the file, " + live +
             "x.jpg, for site, Site_1 name! (Input/output error)",
         live + "x.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        opened = 0;
        scripted.failure = [&](const Call& call) { return c.fails(call) ? EIO : 0; };
        log.clear();
        select("Site_1");
        EXPECT_FALSE(engine.btnRotateCurrentClick(false));
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      line('!', c.line), line('!', "Site_1 name was not updated to rotation 2! (" +
                                                       c.file + ": Input/output error)")}));
        EXPECT_EQ(snapshot(), before);
    }
}

// Of the files the last publish put online and the new rotation lacks, those changed since
// stay and are named; one only touched, or copied back byte for byte, goes.
TEST_F(CommitTest, AFileChangedSincePublishingStays) {
    writeFile(live + "x.jpg", "my edit");
    fs::last_write_time(live + "thumbs/a_thb.jpg",
                        fs::last_write_time(live + "thumbs/a_thb.jpg") - std::chrono::hours(1));
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            line('*',
                 "The file, " + live + "thumbs/a_thb.jpg, of the rotation before was removed."),
            line('!',
                 "The file, " + live +
                     "x.jpg, was changed since it was published and stays in the live folder."),
            line('*', "Site_1 name sucessfully updated to rotation 2")}));
    std::map<std::string, std::string> expected = kNew;
    expected["mine.html"] = "my own page";
    expected["x.jpg"] = "my edit";
    EXPECT_EQ(snapshot(), expected);
}

// Files the last publish put online that are gone since, alone or with their folder, go
// without a word: they are neither removed nor named as changed.
TEST_F(CommitTest, AFileGoneSincePublishingIsPassedOverQuietly) {
    fs::remove(live + "x.jpg");
    fs::remove_all(live + "thumbs");
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{line('*', "Site_1 name sucessfully updated to rotation 2")}));
    std::map<std::string, std::string> expected = kNew;
    expected["mine.html"] = "my own page";
    EXPECT_EQ(snapshot(), expected);
}

// A record that is damaged, or that another live folder left, removes nothing.
TEST_F(CommitTest, ARecordNotOfThisLiveFolderRemovesNothing) {
    const std::string record = RotationEngine::recordFile(st.data(), "Site_1");
    const std::string text = readFile(record);
    writeFile(live + "../victim", "old x");
    struct Case {
        std::string record;
        std::vector<std::string> lines;
    } cases[] = {
        {"turnvale published 1\nlive\t/elsewhere/\nx.jpg\t5\t1\t1\t0\n",
         {line('*', "Site_1 name sucessfully updated to rotation 2")}},
        {text + "../victim\t" + printOf(live + "x.jpg") + "\n",
         {line('!', "The record of the files published for the site, Site_1 name, " + record +
                        ", is damaged; no file of the rotation before is removed!"),
          line('*', "Site_1 name sucessfully updated to rotation 2")}},
        {text + "..\t" + printOf(live + "x.jpg") + "\n",
         {line('!', "The record of the files published for the site, Site_1 name, " + record +
                        ", is damaged; no file of the rotation before is removed!"),
          line('*', "Site_1 name sucessfully updated to rotation 2")}},
        {text + "thumbs/..\t" + printOf(live + "x.jpg") + "\n",
         {line('!', "The record of the files published for the site, Site_1 name, " + record +
                        ", is damaged; no file of the rotation before is removed!"),
          line('*', "Site_1 name sucessfully updated to rotation 2")}},
        {text + "/etc/x\t" + printOf(live + "x.jpg") + "\n",
         {line('!', "The record of the files published for the site, Site_1 name, " + record +
                        ", is damaged; no file of the rotation before is removed!"),
          line('*', "Site_1 name sucessfully updated to rotation 2")}},
        {text.substr(0, text.size() - 1) + "\t\n",
         {line('!', "The record of the files published for the site, Site_1 name, " + record +
                        ", is damaged; no file of the rotation before is removed!"),
          line('*', "Site_1 name sucessfully updated to rotation 2")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        writeFile(record, c.record);
        log.clear();
        select("Site_1");
        EXPECT_TRUE(engine.btnRotateCurrentClick(false));
        EXPECT_EQ(log.lines(), c.lines);
        std::map<std::string, std::string> expected = kNew;
        expected["mine.html"] = "my own page";
        expected["x.jpg"] = "old x";
        expected["thumbs/a_thb.jpg"] = "old thumb a";
        EXPECT_EQ(snapshot(), expected);
        // Back to rotation 1, then to the position of rotation 2 again.
        select("Site_1");
        ASSERT_TRUE(engine.btnRotateCurrentClick(false));
        fs::remove(live + "b.jpg");
        fs::remove(live + "thumbs/b_thb.jpg");
    }
    EXPECT_EQ(readFile(live + "../victim"), "old x");
}

// The record names the live folder it was written for by its device and inode: the live path
// turned into a link to a folder holding copies of the site removes and moves nothing there,
// and the log says why. A record of an older Turnvale, without them, is read as it was, and
// the next publish writes the new form.
TEST_F(CommitTest, ARecordOfAnotherFolderRemovesNothingThere) {
    const std::string record = RotationEngine::recordFile(st.data(), "Site_1");
    EXPECT_EQ(readFile(record).rfind("turnvale published 2\nlive\t", 0), 0u);
    for (const bool backups : {false, true}) {
        SCOPED_TRACE(backups ? "backups" : "no backups");
        options.CreateBackups = backups;
        const std::string folder = live.substr(0, live.size() - 1);
        const std::string copy = st.places() + "copy-" + std::to_string(backups);
        fs::copy(folder, copy, fs::copy_options::recursive);
        fs::rename(folder, folder + "-real");
        fs::create_directory_symlink(copy, folder);
        log.clear();
        select("Site_1");
        EXPECT_TRUE(engine.btnRotateCurrentClick(false));
        EXPECT_EQ(log.lines().front(),
                  line('!', "The record of the files published for the site, Site_1 name, " +
                                record + ", is of another folder than the live folder " + live +
                                " is now; no file of the rotation before is removed!"));
        EXPECT_EQ(readFile(copy + "/x.jpg"), "old x");
        EXPECT_EQ(readFile(copy + "/thumbs/a_thb.jpg"), "old thumb a");
        EXPECT_FALSE(fs::exists(copy + "/x.~jp"));
        fs::remove(folder);
        fs::rename(folder + "-real", folder);
        select("Site_1");
        ASSERT_TRUE(engine.btnRotateCurrentClick(false)); // back to rotation 2's position
        select("Site_1");
        ASSERT_TRUE(engine.btnRotateCurrentClick(false));
    }
    options.CreateBackups = false;
    // Rotation 1 is live again; its record in the older form still takes rotation 1 away.
    const std::string text = readFile(record);
    const size_t names = text.find('\n', text.find('\n') + 1) + 1;
    std::string files, line1;
    for (std::istringstream in(text.substr(names)); std::getline(in, line1);)
        if (line1.rfind("backup\t", 0) != 0)
            files += line1 + "\n";
    writeFile(record, "turnvale published 1\nlive\t" + live + "\n" + files);
    log.clear();
    select("Site_1");
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_FALSE(fs::exists(live + "x.jpg")) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(readFile(record).rfind("turnvale published 2\nlive\t" + live + "\t", 0), 0u);
}

// Only regular files are published: a link, FIFO or socket in a rotation folder stops the
// site's publish before anything is staged.
TEST_F(CommitTest, ARotationFolderHoldingALinkIsNotPublished) {
    const std::string secret = st.data() + "secret";
    writeFile(secret, "secret");
    struct Case {
        std::string entry;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"secret.html", [&](const std::string& path) { fs::create_symlink(secret, path); }},
        {"thumbs/secret.jpg", [&](const std::string& path) { fs::create_symlink(secret, path); }},
        {"pipe.html", [&](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string path = rotation2 + c.entry;
        c.make(path);
        log.clear();
        select("Site_1");
        EXPECT_FALSE(engine.btnRotateCurrentClick(false));
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      line('!', "The file, " + path +
                                    ", in the rotation folder of the site, Site_1 name, is not a "
                                    "regular file!"),
                      line('!', "Site_1 name was not updated to rotation 2! (" + path +
                                    " is not a regular file)")}));
        EXPECT_EQ(engine.failures().back(),
                  "Site_1 name was not updated to rotation 2: " + path + " is not a regular file");
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(storedPosition("Site_1"), 2);
        fs::remove(path);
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

// No copy keeps a setuid, setgid or sticky bit, and the umask applies to each: staged files,
// the held copies and the backups where the file system takes no second name.
TEST_F(CommitTest, CopiesTakeNoSpecialBitsAndKeepTheUmask) {
    options.CreateBackups = true;
    scripted.failure = [](const Call& c) { return c.name == "link" ? EPERM : 0; };
    for (const mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        ::chmod((rotation2 + "a.jpg").c_str(), 06755);
        ::chmod((rotation2 + "b.jpg").c_str(), 0666);
        ::chmod((rotation2 + "index.html").c_str(), 01777);
        ::chmod((live + "index.html").c_str(), 06755);
        std::map<std::string, mode_t> held;
        // Before the commit: every file of ours there is a copy (a removed file goes to its
        // hold name as it is, at the commit).
        scripted.onCall = [&](const Call& c) {
            if (c.name == "rename" && c.to == journal() && held.empty())
                for (const std::string& name : tree(live))
                    if (name.find(".turnvale-") != std::string::npos)
                        held[name] = modeOf(live + name);
        };
        const mode_t old = ::umask(mask);
        select("Site_1");
        const bool published = engine.btnRotateCurrentClick(false);
        ::umask(old);
        ASSERT_TRUE(published) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(modeOf(live + "a.jpg"), 0755 & ~mask);
        EXPECT_EQ(modeOf(live + "b.jpg"), 0666 & ~mask);
        EXPECT_EQ(modeOf(live + "index.html"), 0777 & ~mask);
        EXPECT_EQ(modeOf(live + "index.~htm"), 0755 & ~mask);
        EXPECT_FALSE(held.empty());
        for (const auto& [name, mode] : held)
            EXPECT_EQ(mode & (07000 | mask), 0u) << name;

        // Back to rotation 1, without backups.
        scripted.onCall = nullptr;
        options.CreateBackups = false;
        select("Site_1");
        ASSERT_TRUE(engine.btnRotateCurrentClick(false));
        options.CreateBackups = true;
        for (const std::string& name : tree(live))
            if (name.find(".~") != std::string::npos)
                fs::remove(live + name);
    }
}

// A live folder whose "thumbs" is a link is not published: nothing in the folder it points to
// is created, changed or removed, and the log and the failures say why.
TEST_F(CommitTest, ALiveThumbsFolderThatIsALinkIsNotPublished) {
    const std::string outside = st.places() + "outside";
    writeFile(outside + "/a_thb.jpg", "old thumb a");
    writeFile(outside + "/victim.conf", "mine");
    fs::rename(live + "thumbs", st.places() + "thumbs-kept");
    fs::create_directory_symlink(outside, live + "thumbs");
    const std::vector<std::string> outsideBefore = tree(outside);
    const std::string why = "Site_1 name was not updated to rotation 2: the folder " + live +
                            "thumbs is a symbolic link, not a folder of its live folder";
    log.clear();
    select("Site_1");
    EXPECT_FALSE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(log.lines(), std::vector<std::string>{line('!', why)});
    EXPECT_EQ(engine.failures().back(), why);
    EXPECT_EQ(tree(outside), outsideBefore);
    EXPECT_EQ(readFile(outside + "/a_thb.jpg"), "old thumb a");
    EXPECT_EQ(readFile(outside + "/victim.conf"), "mine");
    EXPECT_EQ(storedPosition("Site_1"), 2);
}

// A "thumbs" folder swapped for a link after the checks, on either side, redirects nothing:
// each folder is opened once, never through a link.
TEST_F(CommitTest, AThumbsFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
    const std::string outside = st.places() + "outside";
    writeFile(outside + "/b_thb.jpg", "secret");
    writeFile(outside + "/a_thb.jpg", "old thumb a");
    // The rotation's "thumbs" is opened to be listed, then to be copied from.
    for (const auto& [folder, swapAt] : {std::pair{rotation2, 2}, std::pair{live, 1}}) {
        SCOPED_TRACE(folder);
        const std::string thumbs = folder + "thumbs";
        const std::string kept = st.places() + "thumbs-kept";
        int opens = 0;
        scripted.onCall = [&](const Call& c) {
            if (c.name == "open" && c.path == thumbs && ++opens == swapAt) {
                fs::rename(thumbs, kept);
                fs::create_directory_symlink(outside, thumbs);
            }
        };
        log.clear();
        select("Site_1");
        EXPECT_FALSE(engine.btnRotateCurrentClick(false));
        EXPECT_EQ(log.lines().front(),
                  line('!', "Could not copy the file, " + rotation2 +
                                "thumbs/b_thb.jpg, for site, Site_1 name! (Not a directory)"));
        EXPECT_EQ(readFile(outside + "/b_thb.jpg"), "secret");
        EXPECT_EQ(tree(outside), (std::vector<std::string>{"a_thb.jpg", "b_thb.jpg"}));
        EXPECT_EQ(storedPosition("Site_1"), 2);
        scripted.onCall = nullptr;
        fs::remove(thumbs);
        fs::rename(kept, thumbs);
    }
    EXPECT_EQ(snapshot(), before);
}

// The live folder named through a link to it is the same folder: the record of the last
// publish still says what leaves.
TEST_F(CommitTest, ALiveFolderSpelledAnotherWayIsTheSameFolder) {
    const std::string link = st.places() + "live-link";
    fs::create_directory_symlink(live.substr(0, live.size() - 1), link);
    SiteSpec s = site("Site_1", 2, 2);
    s.livePath = link;
    st.addSite(s);
    select("Site_1");
    EXPECT_TRUE(engine.btnRotateCurrentClick(false)) << ::testing::PrintToString(log.lines());
    std::map<std::string, std::string> expected = kNew;
    expected["mine.html"] = "my own page";
    EXPECT_EQ(snapshot(), expected);
}

// An undo removes a file only while it is the one the run staged, whatever the journal says;
// a journal naming the live folder another way is the same folder's.
TEST_F(CommitTest, AnUndoRemovesOnlyTheFilesItStaged) {
    writeFile(live + "new.html", "staged page");
    writeFile(live + "notes.html", "my notes");
    const std::string staged = printOf(live + "new.html");
    const std::string link = st.places() + "live-link";
    fs::create_directory_symlink(live.substr(0, live.size() - 1), link);
    writeFile(journal(), "turnvale publication 2\npending\t3\nlive\t" + link + "/\n" + link +
                             "/new.html\t" + link + "/.turnvale-1-abcdef.tmp\t\t\t" + staged +
                             "\n" + link + "/notes.html\t" + link +
                             "/.turnvale-1-abcdeg.tmp\t\t\t" + staged + "\n");
    log.clear();
    select("Site_1");
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    ASSERT_FALSE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.lines().front(),
              line('!', "The interrupted update of the site, Site_1 name, was undone; its live "
                        "folder holds the rotation it held before."));
    // Once the rotation published next has left it alone.
    EXPECT_EQ(log.lines().back(),
              line('!', "The file, " + live +
                            "notes.html, of the interrupted update of the site, Site_1 name, is "
                            "not the file that update put there; it stays as it is."));
    EXPECT_FALSE(fs::exists(live + "new.html"));
    EXPECT_EQ(readFile(live + "notes.html"), "my notes");
}

// A page that an undo left as the user changed it, which the rotation published next replaces,
// is logged as replaced, with its backup when backups are on.
TEST_F(CommitTest, AnEditAnUndoLeftIsLoggedAsReplacedByTheNextRotation) {
    for (const bool backups : {false, true}) {
        SCOPED_TRACE(backups ? "backups" : "no backups");
        options.CreateBackups = backups;
        writeFile(live + "index.html", "staged page");
        const std::string staged = printOf(live + "index.html");
        writeFile(live + "index.html", "my edit");
        writeFile(journal(), "turnvale publication 3\npending\t3\nlive\t" + live + "\n" + live +
                                 "index.html\t" + live + ".turnvale-1-abcdef.tmp\t\t\t" + staged +
                                 "\t\t\t\t\n");
        log.clear();
        select("Site_1");
        ASSERT_EQ(storedPosition("Site_1"), 2);
        EXPECT_TRUE(engine.btnRotateCurrentClick(false));
        EXPECT_EQ(readFile(live + "index.html"), "new page");
        const std::string replaced =
            "The file, " + live +
            "index.html, of the interrupted update of the site, Site_1 name, is not the file that "
            "update put there; rotation 2 replaces it" +
            (backups ? ", and it is kept as its backup, " + live + "index.~htm." : ".");
        EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), line('!', replaced)),
                  log.lines().end())
            << ::testing::PrintToString(log.lines());
        for (const std::string& l : log.lines())
            EXPECT_EQ(l.find("stays as it is"), std::string::npos) << l;
        if (backups) {
            EXPECT_EQ(readFile(live + "index.~htm"), "my edit");
        }
        // Back to rotation 1.
        select("Site_1");
        ASSERT_TRUE(engine.btnRotateCurrentClick(false));
        fs::remove(live + "index.~htm");
    }
}

// With backups on, a file of the user's own at a backup name stays, and the file that would
// have taken that name is kept under a free one, which the log names. Turnvale's own backup,
// of an older version, stays as it was, at its backup name or a numbered one, and the file
// published there unchanged is replaced without another; an edit of it is kept in place of
// the numbered one, so that a file never has two.
TEST_F(CommitTest, ATakenBackupNameKeepsTheOldFileUnderAFreeOne) {
    options.CreateBackups = true;
    writeFile(live + "index.~htm", "my own file");
    const auto keptLine = [&](const std::string& name, const std::string& free) {
        return line('!', "The file, " + live + name + ", is kept as its backup, " + live + free +
                             ", as its backup name, " + live + backupName(name) +
                             ", holds another file, which stays as it is.");
    };
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(readFile(live + "index.~htm"), "my own file");
    EXPECT_EQ(readFile(live + "index.~htm.2"), "old page");
    EXPECT_EQ(readFile(live + "a.~jp"), "old a");
    EXPECT_NE(
        std::find(log.lines().begin(), log.lines().end(), keptLine("index.html", "index.~htm.2")),
        log.lines().end())
        << ::testing::PrintToString(log.lines());
    // Back to rotation 1: a.~jp is Turnvale's own backup of rotation 1's a.jpg.
    log.clear();
    select("Site_1");
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(readFile(live + "a.~jp"), "old a");
    EXPECT_FALSE(fs::exists(live + "a.~jp.2"));
    EXPECT_EQ(readFile(live + "index.~htm.2"), "old page");
    EXPECT_FALSE(fs::exists(live + "index.~htm.3"));
    for (const std::string& l : log.lines())
        EXPECT_EQ(l.find("is kept as its backup"), std::string::npos) << l;
    // An edit of the published page replaces Turnvale's own numbered backup.
    writeFile(live + "index.html", "my edit");
    log.clear();
    select("Site_1");
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(readFile(live + "index.~htm.3"), "my edit");
    EXPECT_FALSE(fs::exists(live + "index.~htm.2"));
    EXPECT_EQ(readFile(live + "index.~htm"), "my own file");
    EXPECT_NE(
        std::find(log.lines().begin(), log.lines().end(), keptLine("index.html", "index.~htm.3")),
        log.lines().end())
        << ::testing::PrintToString(log.lines());
}

// A run killed while staging leaves its backups as second names of the live files, known to
// no journal or record, at the backup name or, where the user's file holds that, at a numbered
// one: the next run takes each as its own backup, so no other numbered name appears.
TEST_F(CommitTest, ABackupLeftByARunKilledWhileStagingIsTakenAsItStands) {
    options.CreateBackups = true;
    writeFile(live + "index.~htm", "my own file");
    fs::create_hard_link(live + "index.html", live + "index.~htm.2");
    fs::create_hard_link(live + "a.jpg", live + "a.~jp");
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(readFile(live + "index.html"), "new page");
    EXPECT_EQ(readFile(live + "index.~htm"), "my own file");
    EXPECT_EQ(readFile(live + "index.~htm.2"), "old page");
    EXPECT_EQ(readFile(live + "a.~jp"), "old a");
    EXPECT_FALSE(fs::exists(live + "index.~htm.3"));
    EXPECT_FALSE(fs::exists(live + "a.~jp.2"));
    for (const std::string& l : log.lines())
        EXPECT_EQ(l.find("a.~jp"), std::string::npos) << l;
}

// An interrupted update with backups on: its undo takes a backup name away only while it holds
// the backup the update made; a file the user put there stays, and the log names it. A journal
// of an older Turnvale, which did not record the backup, leaves the backup name as it is.
TEST_F(CommitTest, AnUndoTakesAwayOnlyTheBackupItMade) {
    const std::string target = live + "notes.html", backup = live + "notes.~htm";
    const std::string hold = live + ".turnvale-1-abcdef.old";
    // UsersOfItsSize: the user's file holds as many bytes as the backup made.
    enum Backup { Own, Users, UsersOfItsSize, NoBackup };
    enum Target { Staged, Edited, NoTarget };
    struct Case {
        Backup backup;
        Target target;
        bool olderJournal = false;
    };
    std::vector<Case> cases;
    for (const Backup b : {Own, Users, UsersOfItsSize, NoBackup})
        for (const Target t : {Staged, Edited, NoTarget})
            cases.push_back({b, t});
    cases.push_back({Own, Staged, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "backup " << c.backup << ", target " << c.target
                                          << (c.olderJournal ? ", older journal" : ""));
        // Killed after the rename of the staged page, whose old bytes the hold and the backup
        // keep.
        writeFile(target, "old notes");
        fs::create_hard_link(target, hold);
        fs::create_hard_link(target, backup);
        const std::string backupPrint = printOf(backup);
        fs::remove(target);
        writeFile(target, "staged notes");
        const std::string staged = printOf(target);
        if (c.target == Edited)
            writeFile(target, "my edit");
        if (c.target == NoTarget)
            fs::remove(target);
        fs::remove(backup);
        if (c.backup == Own)
            fs::create_hard_link(hold, backup);
        if (c.backup == Users)
            writeFile(backup, "my own backup");
        if (c.backup == UsersOfItsSize)
            writeFile(backup, "old NOTES");
        writeFile(journal(), std::string(c.olderJournal ? "turnvale publication 2"
                                                        : "turnvale publication 3") +
                                 "\npending\t3\nlive\t" + live + "\n" + target + "\t" + live +
                                 ".turnvale-1-abcdef.tmp\t" + hold + "\t" + backup + "\t" + staged +
                                 (c.olderJournal ? "" : "\t" + backupPrint) + "\n");
        log.clear();
        select("Site_1");
        EXPECT_TRUE(engine.btnRotateCurrentClick(false));
        EXPECT_EQ(readFile(target), c.target == Edited ? "my edit" : "old notes");
        EXPECT_FALSE(fs::exists(hold));
        const bool undone = c.target != Edited;
        const std::string left = c.backup == UsersOfItsSize                       ? "old NOTES"
                                 : c.backup == Users                              ? "my own backup"
                                 : c.backup == Own && (!undone || c.olderJournal) ? "old notes"
                                                                                  : "";
        EXPECT_EQ(fs::exists(backup) ? readFile(backup) : "", left);
        std::string kept;
        if (undone && c.olderJournal)
            kept = "The file, " + backup +
                   ", may not be the backup that the interrupted update of the site, Site_1 "
                   "name, made (its journal, of an older Turnvale, does not say); it stays as "
                   "it is.";
        else if (undone && (c.backup == Users || c.backup == UsersOfItsSize))
            kept = "The file, " + backup +
                   ", is not the backup that the interrupted update of the site, Site_1 name, "
                   "made; it stays as it is.";
        const auto named =
            std::count_if(log.lines().begin(), log.lines().end(), [&](const std::string& l) {
                return l.find(backup) != std::string::npos;
            });
        EXPECT_EQ(named, kept.empty() ? 0 : 1) << ::testing::PrintToString(log.lines());
        if (!kept.empty()) {
            EXPECT_EQ(log.lines().front(), line('!', kept));
        }
        for (const std::string& file : {target, backup})
            fs::remove(file);
    }
}

// A file changed since it was published stays: edited in place with its time set back before
// the run or between staging and the commit, or put back with the same bytes on another inode
// at the commit; whether the commit looks again through the descriptor staging kept or opens
// the file again (no descriptor left to keep).
TEST_F(CommitTest, AnEditWithItsTimeSetBackStays) {
    const auto editInPlace = [&](const std::string& file) {
        const auto time = fs::last_write_time(file);
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out << "EDIT";
        out.close();
        fs::last_write_time(file, time);
    };
    const auto sameBytesElsewhere = [&](const std::string& file) {
        writeFile(file + ".new", readFile(file));
        fs::rename(file + ".new", file);
    };
    const struct {
        const char* what;
        bool atCommit;
        std::function<void(const std::string&)> change;
        const char* stays;
    } cases[] = {{"an edit before the run", false, editInPlace, "EDITx"},
                 {"an edit at the commit", true, editInPlace, "EDITx"},
                 {"the same bytes on another inode at the commit", true, sameBytesElsewhere,
                  "old x"}};
    for (const bool kept : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (kept ? "" : ", opened again"));
            bool changed = false;
            scripted.onCall = nullptr;
            if (c.atCommit)
                scripted.onCall = [&](const Call& call) {
                    if (call.name == "rename" && call.to == journal() && !changed) {
                        c.change(live + "x.jpg");
                        changed = true;
                    }
                };
            else
                c.change(live + "x.jpg");
            log.clear();
            select("Site_1");
            {
                const DescriptorLimit limit(kept ? 0 : 256);
                EXPECT_TRUE(engine.btnRotateCurrentClick(false));
            }
            EXPECT_EQ(readFile(live + "x.jpg"), c.stays);
            EXPECT_FALSE(fs::exists(live + "thumbs/a_thb.jpg"));
            EXPECT_EQ(log.lines()[1], line('!', "The file, " + live +
                                                    "x.jpg, was changed since it was published "
                                                    "and stays in the live folder."));
            // Back to rotation 1.
            scripted.onCall = nullptr;
            select("Site_1");
            ASSERT_TRUE(engine.btnRotateCurrentClick(false));
            ASSERT_EQ(readFile(live + "x.jpg"), "old x");
        }
}

// A record that names a file twice removes it once.
TEST_F(CommitTest, ARecordNamingAFileTwiceRemovesItOnce) {
    const std::string record = RotationEngine::recordFile(st.data(), "Site_1");
    const std::string line1 = "x.jpg\t" + printOf(live + "x.jpg") + "\n";
    writeFile(record, readFile(record) + line1 + line1);
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  line('*', "The file, " + live +
                                "thumbs/a_thb.jpg, of the rotation before was "
                                "removed."),
                  line('*', "The file, " + live + "x.jpg, of the rotation before was removed."),
                  line('*', "Site_1 name sucessfully updated to rotation 2")}));
}

// A file where the data folder's journal or record, or their temporaries of old, would be
// never makes a run wait; a FIFO in place of the journal is set aside, and the next run goes on.
TEST_F(CommitTest, AFifoInTheDataFolderHoldsNothingUp) {
    const std::string record = RotationEngine::recordFile(st.data(), "Site_1");
    for (const std::string& fifo : {journal() + ".new", record + ".new", journal(), record}) {
        SCOPED_TRACE(fifo);
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        log.clear();
        select("Site_1");
        const bool published = engine.btnRotateCurrentClick(false);
        EXPECT_EQ(published, fifo != journal());
        if (fifo == journal()) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(journal() + ".untrusted")));
        }
        if (fifo == record) {
            EXPECT_EQ(engine.failures().back(), "Site_1 name: could not write the record of the "
                                                "published files: it is not a regular file");
        }
        fs::remove(journal() + ".untrusted");
        fs::remove(fifo);
        select("Site_1");
        EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    }
}

// A journal or record larger than any Turnvale writes is not read: the journal is set aside,
// the record removes nothing.
TEST_F(CommitTest, ATooLargeJournalOrRecordIsNotRead) {
    const std::string record = RotationEngine::recordFile(st.data(), "Site_1");
    for (const std::string& file : {journal(), record}) {
        SCOPED_TRACE(file);
        writeFile(file, file == record ? readFile(record) : "turnvale publication 2\n");
        fs::resize_file(file, (size_t(64) << 20) + 1);
        log.clear();
        select("Site_1");
        EXPECT_EQ(engine.btnRotateCurrentClick(false), file == record);
        EXPECT_EQ(log.lines().front(),
                  line('!', file == record
                                ? "The record of the files published for the site, Site_1 name, " +
                                      record +
                                      ", is damaged; no file of the rotation before is "
                                      "removed!"
                                : "The journal, " + journal() +
                                      ", of an interrupted update of the site, Site_1 name, is "
                                      "not one Turnvale wrote whole: it cannot be read (File too "
                                      "large). Nothing in it was done; it was kept as " +
                                      journal() +
                                      ".untrusted, and the site is not updated in "
                                      "this run!"));
        fs::remove(journal() + ".untrusted");
    }
}

// The old bytes that a journal set aside still names stay where they are, whichever name it
// was set aside under; while one of those journals cannot be read, every left-over file stays
// and the log says which journal and why.
TEST_F(CommitTest, AHoldThatASetAsideJournalNamesStays) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string hold = live + ".turnvale-" + std::to_string(child) + "-aB3dE9.old";
    const std::string other = live + ".turnvale-" + std::to_string(child) + "-aB3dE8.old";
    const auto padded = [](const std::string& file) {
        fs::resize_file(file, (size_t(64) << 20) + 1);
    };
    const auto folder = [](const std::string& file) {
        fs::remove(file);
        fs::create_directory(file);
    };
    struct Case {
        std::string aside;
        std::function<void(const std::string&)> spoil; // none: it can be read
        std::string cause;
    } cases[] = {
        {".untrusted", nullptr, ""},
        {".untrusted-2", nullptr, ""},
        {".untrusted-100", nullptr, ""},
        {".untrusted", padded, "File too large"},
        {".untrusted-7", folder, "it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aside + " " + c.cause);
        writeFile(hold, "the only old bytes");
        writeFile(other, "left over");
        writeFile(journal() + c.aside, "something\t" + hold + "\n");
        if (c.spoil)
            c.spoil(journal() + c.aside);
        log.clear();
        select("Site_1");
        EXPECT_TRUE(engine.btnRotateCurrentClick(false));
        EXPECT_EQ(readFile(hold), "the only old bytes");
        EXPECT_EQ(fs::exists(other), bool(c.spoil));
        const std::string told =
            line('!', "The temporary files that an interrupted update left in the live folder, " +
                          live + ", of the site, Site_1 name, stay in this run: the journal, " +
                          journal() + c.aside + ", cannot be read (" + c.cause + ")!");
        EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), told), c.spoil ? 1 : 0)
            << ::testing::PrintToString(log.lines());
        fs::remove_all(journal() + c.aside);
        fs::remove(other);
    }
}

// When the backup name and every numbered one hold files of the user's, the site is not
// published, and the log says once which file and why; every file stays.
TEST_F(CommitTest, NoFreeBackupNameStopsTheSiteNamingTheFile) {
    use.reset();
    options.CreateBackups = true;
    writeFile(live + "index.~htm", "mine");
    for (int n = 2; n <= 99; ++n)
        writeFile(live + "index.~htm." + std::to_string(n), "mine");
    const std::map<std::string, std::string> held = snapshot();
    EXPECT_FALSE(engine.btnRotateCurrentClick(false));
    const std::string cause = "its backup name and each numbered one up to .99 hold other files";
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{line('!', "Could not back up the file, " + live +
                                                      "index.html, for site, Site_1 "
                                                      "name! (" +
                                                      cause + ")"),
                                        line('!', "Site_1 name was not updated to rotation 2! (" +
                                                      live + "index.html: " + cause + ")")}));
    EXPECT_EQ(snapshot(), held);
    EXPECT_EQ(storedPosition("Site_1"), 2);
}

// The journal is never written larger than its reader takes: a publication that would need
// one fails, names why, and leaves the live folder as it was.
TEST_F(CommitTest, AJournalBeyondItsReadLimitIsNeverWritten) {
    use.reset();
    std::string deep = st.places();
    for (int i = 0; i < 16; ++i)
        deep += std::string(240, char('a' + i)) + "/";
    SiteSpec big = site("Site_9", 1, 1);
    big.livePath = deep;
    st.addSite(big);
    std::map<std::string, std::string> files = {{"index.html", "page"}};
    // Two paths of almost 4 KB on each line of the journal: about 8,700 files fill 64 MB.
    for (int i = 0; i < 9000; ++i)
        files["f" + std::to_string(i) + ".jpg"] = "";
    const std::string rotation = st.addRotation(sitePath("Site_9"), 1, files);
    fs::create_directories(deep);
    select("Site_9");
    log.clear();
    EXPECT_FALSE(engine.btnRotateCurrentClick(false));
    const std::string journal9 = RotationEngine::journalFile(st.data(), "Site_9");
    const std::string cause = "the journal would be larger than the 64 MB Turnvale reads back";
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{line('!', "Could not write " + journal9 +
                                                      " for site, Site_9 name! (" + cause + ")"),
                                        line('!', "Site_9 name was not updated to rotation 1! (" +
                                                      journal9 + ": " + cause + ")")}));
    EXPECT_TRUE(fs::is_empty(deep));
    EXPECT_FALSE(fs::exists(journal9));
    EXPECT_EQ(storedPosition("Site_9"), 1);
}

// With backups on, a published file changed since stays as it is and gets no backup; an
// unchanged one leaves for its backup. The log of the default options, errors only, names the
// file kept.
TEST_F(CommitTest, AFileChangedSincePublishingGetsNoBackup) {
    options.CreateBackups = true;
    options.LogOnlyErrors = TRotationOptions{}.LogOnlyErrors;
    writeFile(live + "x.jpg", "my edit");
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(readFile(live + "x.jpg"), "my edit");
    EXPECT_FALSE(fs::exists(fs::symlink_status(live + "x.~jp")));
    EXPECT_EQ(readFile(live + "thumbs/a_thb.~jp"), "old thumb a");
    EXPECT_FALSE(fs::exists(live + "thumbs/a_thb.jpg"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{line(
                               '!', "The file, " + live +
                                        "x.jpg, was changed since it was published and stays in "
                                        "the live folder.")});
}

} // namespace
} // namespace rotator

// A name holding a tab, a newline or a backslash comes back from the journal as it went in.
TEST(Journal, ANameOfAnyCharactersComesBackAsItWasWritten) {
    const testing_support::TempDir dir;
    const std::string live = dir.folder() + "/live\tfolder\\/";
    const std::string ours = rotator::publishing::temporaryPrefix();
    rotator::Publication::Step replaced;
    replaced.target = "new\nline\\.html";
    replaced.temporary = ours + "abcdef.tmp";
    replaced.hold = ours + "fghijk.old";
    replaced.backup = "new\nline\\.~htm";
    replaced.print = {7, 8, 9, 0xabc, 0};
    replaced.backupPrint = {1, 2, 3, 0xdef, 0};
    rotator::Publication::Step removed;
    removed.target = "thumbs/\t\\\n.jpg";
    removed.hold = "thumbs/" + ours + "lmnopq.old";
    const std::string file = dir / "journal";
    // Written pending, then marked committed as the commit does.
    std::string text = rotator::journalText(false, 3, live, {replaced, removed});
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "pending");
        if (committed)
            rotator::markCommitted(text);
        EXPECT_EQ(text, rotator::journalText(committed, 3, live, {replaced, removed}));
        ASSERT_EQ(rotator::writeJournal(file, text), 0);
        rotator::Journal journal;
        ASSERT_EQ(rotator::readJournal(file, live, journal), "");
        EXPECT_EQ(journal.committed, committed);
        EXPECT_EQ(journal.position, 3);
        ASSERT_EQ(journal.steps.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const rotator::Publication::Step& want = i == 0 ? replaced : removed;
            const rotator::Publication::Step& got = journal.steps[i];
            EXPECT_EQ(got.target, want.target);
            EXPECT_EQ(got.temporary, want.temporary);
            EXPECT_EQ(got.hold, want.hold);
            EXPECT_EQ(got.backup, want.backup);
        }
        EXPECT_EQ(journal.steps[0].print.hash, 0xabcu);
        EXPECT_EQ(journal.steps[0].backupPrint.hash, 0xdefu);
    }
}

namespace rotator {
namespace {

using namespace rotator::testing;
namespace fs = std::filesystem;

// Files read ahead come to the staging in its order, each whole or not at all: a file too
// large to read ahead, a link, a folder or a missing file is left to the staging itself, and
// the files after it still come read. More files than the reading may hold ahead wait for it.
TEST(ReadAhead, GivesEachFileInItsTurnAndLeavesTheRestToTheStaging) {
    const ::testing_support::TempDir dir;
    const std::string rotation = dir.folder() + "/";
    fs::create_directories(rotation + "thumbs");
    std::vector<std::string> names;
    std::map<std::string, std::string> small;
    for (int i = 0; i < 600; ++i) {
        const std::string name = (i % 2 ? "thumbs/t" : "p") + std::to_string(i) + ".jpg";
        small[name] = "bytes of " + name;
        writeFile(rotation + name, small[name]);
        names.push_back(name);
        if (i == 300)
            for (const char* other : {"large.jpg", "link.jpg", "folder.jpg", "missing.jpg"})
                names.push_back(other);
    }
    writeFile(rotation + "large.jpg", std::string((size_t(256) << 10) + 1, 'L'));
    fs::create_symlink("p0.jpg", rotation + "link.jpg");
    fs::create_directory(rotation + "folder.jpg");
    platform::UniqueFd fd;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, rotation.c_str(), fd), 0);
    ReadAhead ahead(rotation, fd.get(), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        platform::FileBytes file;
        const bool read = ahead.take(name, file);
        EXPECT_EQ(read, small.count(name) == 1);
        if (read) {
            EXPECT_EQ(file.bytes, small[name]);
        }
    }
}

// Asked out of its order, the reading stops: that file and every later one are the staging's.
// Left early, it stops wherever it is.
TEST(ReadAhead, OutOfItsOrderOrLeftEarlyItStops) {
    const ::testing_support::TempDir dir;
    const std::string rotation = dir.folder() + "/";
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        names.push_back("p" + std::to_string(i) + ".jpg");
        writeFile(rotation + names.back(), "bytes");
    }
    platform::UniqueFd fd;
    ASSERT_EQ(platform::openFolder(AT_FDCWD, rotation.c_str(), fd), 0);
    platform::FileBytes file;
    {
        ReadAhead ahead(rotation, fd.get(), names);
        EXPECT_TRUE(ahead.take("p0.jpg", file));
        EXPECT_FALSE(ahead.take("p2.jpg", file));
        EXPECT_FALSE(ahead.take("p1.jpg", file));
        EXPECT_FALSE(ahead.take("p2.jpg", file));
    }
    {
        ReadAhead ahead(rotation, fd.get(), names);
        EXPECT_TRUE(ahead.take("p0.jpg", file));
    }
}

// A rotation of many files, read ahead of their copies: each reaches the live folder byte for
// byte, and the record of what was published lets the next rotation take every one away.
class ManyFilesTest : public EngineFixture {};

TEST_F(ManyFilesTest, ARotationReadAheadIsPublishedByteForByte) {
    std::map<std::string, std::string> many;
    for (int i = 0; i < 200; ++i)
        many[(i % 3 ? "p" : "thumbs/t") + std::to_string(i) + ".jpg"] =
            std::string(size_t(i) * 37, char('a' + i % 26)) + std::to_string(i);
    many["large.jpg"] = std::string((size_t(256) << 10) + 7, 'L');
    many["index.html"] = "first page";
    st.addSite(site("Site_1", 1, 2));
    const std::string rotation1 = st.addRotation(sitePath("Site_1"), 1, many);
    st.addRotation(sitePath("Site_1"), 2, {{"index.html", "second page"}});
    const std::string live = livePath("Site_1");
    select("Site_1");
    ASSERT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(tree(live), tree(rotation1));
    for (const auto& [name, bytes] : many)
        ASSERT_EQ(readFile(live + name), bytes) << name;
    select("Site_1");
    ASSERT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(tree(live), (std::vector<std::string>{"index.html", "thumbs/"}));
    EXPECT_EQ(readFile(live + "index.html"), "second page");
}

} // namespace
} // namespace rotator
