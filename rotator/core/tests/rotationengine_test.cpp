/*
 * Exercises the rotation engine through the shared EngineFixture: the backup-name and extension
 * helpers, the search for the next usable rotation, copying a rotation into the live folder, and
 * the Rotate Current and Rotate All flows. Most tests build sites and rotation folders on disk
 * through the fixture's store, select a site and call a button method. They then compare the live
 * folder, the stored CurrentRotationPosition, the log lines, the recorded failures and what the
 * host was asked to show. Some swap in file-system calls through UseFileSystemCalls to fail a
 * rename or throw mid-run. The lock tests hold the rotation lock file themselves to stand in for
 * another run.
 */
#include "rotator/core/rotationengine.h"

#include "engine_fixture.h"
#include "gallery/core/buildrecord.h"
#include "platform/filelock.h"
#include "platform/filesystemcalls.h"
#include "platform/tests/recordedcalls.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

namespace rotator {
namespace {

using namespace rotator::testing;
namespace fs = std::filesystem;

// Each case pairs a path with its expected backup name. The extension loses its last character and
// gains a leading tilde, so ".html" becomes ".~htm" and ".c" becomes just ".~". A name without an
// extension gets a bare dot appended, and a dot in a folder name never counts as an extension.
TEST(BackupName, ReplacesTheExtensionByTildeAndAllButItsLastCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"a.jpg", "a.~jp"},
        {"a.html", "a.~htm"},
        {"a.htm", "a.~ht"},
        {"a.c", "a.~"},
        {"README", "README."},
        {"a.b.JPG", "a.b.~JP"},
        {"/live/x.y/page.html", "/live/x.y/page.~htm"},
        {"/live/x.y/noext", "/live/x.y/noext."},
    };
    for (const auto& [name, backup] : cases)
        EXPECT_EQ(backupName(name), backup) << name;
    // The extension is read only from the last path component, so "/a.b/c" has none and the new
    // extension is appended rather than replacing ".b/c".
    EXPECT_EQ(getextension("/a.b/c"), "");
    EXPECT_EQ(changeextension("/a.b/c", ".x"), "/a.b/c.x");
}

using SearchTest = EngineFixture;

// Rotations 1..4 on disk: a usable one holds its base page; the others are missing, lack the
// base page, or are empty.
TEST_F(SearchTest, FindsTheNextUsableRotationFromTheStoredPosition) {
    // Position is the stored CurrentRotationPosition and count the site's rotation count. Usable
    // lists the rotations given a base page, copied is the rotation expected live and stored is
    // the position expected afterwards.
    struct Case {
        int position;
        int count;
        std::set<int> usable;
        int copied; // 0: none
        int stored;
    };
    // Traced for position 3 of 4 with {1,2} usable: 3 is an empty folder and 4 has no folder, so
    // the search wraps to 1, copies it and stores 2. A start past the count or below 1 begins at
    // 1. The stored value is the copied rotation plus one even past the count (4 of 4 stores 5).
    // With a count of 0 only rotation 1 is tried, so {2} alone finds nothing. A failed search
    // leaves the position as it was.
    const Case cases[] = {
        {1, 4, {1, 2, 3, 4}, 1, 2},
        {3, 4, {1, 2, 4}, 4, 5},
        {4, 4, {1, 2, 3, 4}, 4, 5},
        {5, 4, {1, 2, 3, 4}, 1, 2},
        {0, 4, {2}, 2, 3},
        {-3, 4, {1, 3}, 1, 2},
        {3, 4, {1, 2}, 1, 2},
        {1, 0, {1, 2}, 1, 2},
        {1, 0, {2}, 0, 1},
        {2, 4, {}, 0, 2},
        {2000000000, 2000000000, {3}, 3, 4},
    };
    // Each case gets a fresh site key so the sites and rotations of earlier cases never answer for
    // this one.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position) + " count " +
                     std::to_string(c.count));
        const std::string key = "Site_" + std::to_string(++round);
        st.addSite(site(key, c.position, c.count));
        // The rotations that are not usable fail in different ways by number: 2 has only a page
        // that is not the base page, 3 is an empty folder, and 1 and 4 have no folder at all.
        for (int n = 1; n <= 4; ++n) {
            if (c.usable.count(n))
                st.addRotation(sitePath(key), n, {{"index.html", "rotation " + std::to_string(n)}});
            else if (n == 2)
                st.addRotation(sitePath(key), n, {{"other.html", "no base page"}});
            else if (n == 3)
                st.addRotation(sitePath(key), n, {});
        }
        select(key);
        log.clear();
        // With false the log is neither cleared nor shown, so its lines can be compared right
        // after the call.
        const bool rotated = engine.btnRotateCurrentClick(false);
        EXPECT_EQ(rotated, c.copied != 0);
        EXPECT_EQ(storedPosition(key), c.stored);
        if (c.copied) {
            EXPECT_EQ(readFile(livePath(key) + "index.html"),
                      "rotation " + std::to_string(c.copied));
            // The expected wording must match the engine's log text letter for letter, spelling
            // included.
            EXPECT_EQ(log.lines(), std::vector<std::string>{
                                       line('*', key + " name sucessfully updated to rotation " +
                                                     std::to_string(c.copied))});
        } else {
            // A failed search creates no live folder at all, not even an empty one.
            EXPECT_FALSE(fs::exists(livePath(key)));
            EXPECT_EQ(log.lines(), std::vector<std::string>{line(
                                       '!', "A valid rotation could not be found for the site, " +
                                                key + " name")});
        }
    }
}

// Rotation 2 is due and has its pages; only a stored status of 2, with the photo its build
// read still as read, says they show its photos. Any other is passed over with an error line
// and a failure naming it and why, and both name the rotation published instead.
TEST_F(SearchTest, ARotationWhoseStatusIsNotBuiltIsPassedOver) {
    // Status is what gets written as Rotation_2's Status key. Why is the reason expected when
    // rotation 2 is passed over. PhotoGone deletes the photo after its build record is saved.
    struct Case {
        const char* status; // nullptr: no Status key
        std::string why;    // "" when rotation 2 is published
        bool photoGone = false;
    } cases[] = {
        {"2", ""},
        {"1", "it changed since it was built"},
        {"0", "it has not been built"},
        {nullptr, "it has not been built"},
        {"built", "it has not been built"},
        {"3", "it has not been built"},
        {"2", "the photo, <folder>b.jpg, is gone since it was built", true},
    };
    int round = 0;
    // Taken by value because the reason's "<folder>" placeholder is filled in per case.
    for (Case c : cases) {
        SCOPED_TRACE(c.status ? c.status : "none");
        const std::string key = "Site_" + std::to_string(++round);
        st.addSite(site(key, 2, 2));
        std::string folder;
        // Each rotation gets the base page and a photo; the loop leaves folder pointing at
        // rotation 2, the one under test.
        for (int n : {1, 2})
            folder =
                st.addRotation(sitePath(key), n,
                               {{"index.html", "rotation " + std::to_string(n)}, {"b.jpg", "b"}});
        // The build record notes b.jpg as read at build time. Deleting the file afterwards must
        // make the engine pass the rotation over even though its status still says built.
        gallery::TBuildRecord record(st.data(), folder);
        record.save({}, {{"b.jpg", *record.photo("b.jpg")}});
        if (c.photoGone) {
            fs::remove(folder + "b.jpg");
            // The placeholder "<folder>" is 8 characters long and is swapped for rotation 2's real
            // folder path.
            c.why.replace(c.why.find("<folder>"), 8, folder);
        }
        platform::IniFile ini(st.siteFile(key));
        // A missing Status key is treated the same as "0": the rotation has not been built.
        c.status ? ini.writeString("Rotation_2", "Status", c.status)
                 : ini.deleteKey("Rotation_2", "Status");
        select(key);
        log.clear();
        const size_t failuresBefore = engine.failures().size();
        ASSERT_TRUE(engine.btnRotateCurrentClick(false));
        // Rotation 2 is due; if it is passed over, the search wraps to rotation 1. The stored
        // position then becomes the published rotation plus one, so 3 or 2.
        const int published = c.why.empty() ? 2 : 1;
        EXPECT_EQ(readFile(livePath(key) + "index.html"), "rotation " + std::to_string(published));
        EXPECT_EQ(storedPosition(key), published + 1);
        std::vector<std::string> lines;
        // Order matters: the pass-over error comes first, then the success line, then a closing
        // line naming the rotation published instead.
        if (!c.why.empty())
            lines.push_back(line('!', "Rotation 2 of the site, " + key +
                                          " name, is passed over: " + c.why + "!"));
        lines.push_back(
            line('*', key + " name sucessfully updated to rotation " + std::to_string(published)));
        if (!c.why.empty())
            lines.push_back(line('!', "Rotation 2 of the site, " + key +
                                          " name, was passed over; rotation 1 was published "
                                          "instead."));
        EXPECT_EQ(log.lines(), lines);
        // Failures accumulate across cases on the same engine, so only the ones added by this
        // click are compared.
        const std::vector<std::string> failures(engine.failures().begin() + failuresBefore,
                                                engine.failures().end());
        EXPECT_EQ(failures, c.why.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{
                                                key + " name: rotation 2 is passed over: " + c.why +
                                                "; rotation 1 was published instead"});
    }
}

// A rotation whose first page is a folder, a FIFO or a link (to a folder or a file) is passed
// over with an error line and a failure naming it; the search goes on.
TEST_F(SearchTest, ARotationWhoseFirstPageIsNoFileIsPassedOver) {
    // Make turns rotation 2's index.html path into something other than a regular file before the
    // rotation runs.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a folder", [](const std::string& page) { fs::create_directory(page); }},
        {"a FIFO", [](const std::string& page) { ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0); }},
        {"a link to a folder",
         [](const std::string& page) {
             // The link points at the rotation folder that holds it, so following it would reach a
             // folder, not a page.
             fs::create_directory_symlink(fs::path(page).parent_path(), page);
         }},
        {"a link to a file",
         [](const std::string& page) {
             // A real file sits beside the link; even a link to a regular file is refused, as the
             // expected reason shows.
             writeFile(page + ".real", "a page");
             fs::create_symlink(page + ".real", page);
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = "Site_" + std::to_string(++round);
        st.addSite(site(key, 2, 2));
        st.addRotation(sitePath(key), 1, {{"index.html", "rotation 1"}});
        // Rotation 2 gets only a photo, so its first page exists only through make.
        const std::string rotation2 = st.addRotation(sitePath(key), 2, {{"a.jpg", "a"}});
        const std::string page = rotation2 + "index.html";
        c.make(page);
        select(key);
        log.clear();
        const size_t failuresBefore = engine.failures().size();
        ASSERT_TRUE(engine.btnRotateCurrentClick(false));
        EXPECT_EQ(readFile(livePath(key) + "index.html"), "rotation 1");
        // The reason names the full path of the page, not just its file name.
        const std::string why = "its first page, " + page + ", is not a regular file";
        EXPECT_EQ(
            log.lines(),
            (std::vector<std::string>{
                line('!', "Rotation 2 of the site, " + key + " name, is passed over: " + why + "!"),
                line('*', key + " name sucessfully updated to rotation 1"),
                line('!', "Rotation 2 of the site, " + key +
                              " name, was passed over; rotation 1 was published instead.")}));
        EXPECT_EQ(std::vector<std::string>(engine.failures().begin() + failuresBefore,
                                           engine.failures().end()),
                  std::vector<std::string>{key + " name: rotation 2 is passed over: " + why +
                                           "; rotation 1 was published instead"});
    }
}

// 2,000,000,000 rotations and none on disk: the call must return without probing every number. The
// stored position must stay untouched.
TEST_F(SearchTest, HugeCountWithNothingUsableEndsAfterABoundedSearch) {
    st.addSite(site("Site_1", 1500000000, 2000000000));
    select("Site_1");
    EXPECT_FALSE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(storedPosition("Site_1"), 1500000000);
}

// Rotation 1 exists only as a lower-case rotation_1 folder. Rotation 2 lives outside the site
// folder and is found only through its Rotation_Path key, where "%" stands for the data folder, as
// the expected directory shows.
TEST_F(SearchTest, LowerCaseRotationFolderAndRotationPathAreFound) {
    SiteSpec s = site("Site_1", 1, 2);
    st.addSite(s);
    writeFile(sitePath("Site_1") + "rotation_1/index.html", "lower");
    st.addRotation(st.data() + "elsewhere/", 2, {{"index.html", "keyed"}});
    platform::IniFile(st.siteFile("Site_1"))
        .writeString("Rotation_2", "Rotation_Path", "%/elsewhere/Rotation_2");
    // Both rotations are marked built, since the tests above show a rotation whose status is not
    // built is passed over.
    st.markBuilt("Site_1", 1);
    st.markBuilt("Site_1", 2);
    select("Site_1");
    // RotationExists also sets rotationDirectory, which is read right after each check to see
    // which folder was chosen.
    ASSERT_TRUE(engine.RotationExists("Site_1", 1));
    EXPECT_EQ(engine.rotationDirectory(), sitePath("Site_1") + "rotation_1/");
    ASSERT_TRUE(engine.RotationExists("Site_1", 2));
    EXPECT_EQ(engine.rotationDirectory(), st.data() + "elsewhere/Rotation_2/");
}

using CopyTest = EngineFixture;

// The subfolder file and the hidden file sit in the rotation but are expected nowhere in the live
// folder; only top-level files and thumbs/ are published.
const std::map<std::string, std::string> kRotation = {
    {"thumbs/a_thb.jpg", "thumb a"}, {"a.jpg", "image a"},      {"style.css", "css"},
    {"index.html", "page 1"},        {"page2.HTM", "page 2"},   {"page.shtml", "server page"},
    {"sub/x.jpg", "not copied"},     {".hidden", "not copied"},
};

TEST_F(CopyTest, CopiesThumbnailsOtherFilesAndPagesIntoTheLiveFolder) {
    st.addSite(site("Site_1", 1, 1));
    st.addRotation(sitePath("Site_1"), 1, kRotation);
    const std::string before = readFile(st.siteFile("Site_1"));
    select("Site_1");
    ASSERT_TRUE(engine.btnRotateCurrentClick(false));

    const std::string live = livePath("Site_1");
    // The tree lists paths relative to the live folder in sorted order, with a trailing slash on
    // folders.
    EXPECT_EQ(tree(live),
              (std::vector<std::string>{"a.jpg", "index.html", "page.shtml", "page2.HTM",
                                        "style.css", "thumbs/", "thumbs/a_thb.jpg"}));
    // Every published file must keep its content exactly.
    for (const char* name :
         {"thumbs/a_thb.jpg", "a.jpg", "style.css", "index.html", "page2.HTM", "page.shtml"})
        EXPECT_EQ(readFile(live + name), kRotation.at(name)) << name;

    // The site file must change in just one value. 25 is the length of
    // "CurrentRotationPosition=1", which is replaced by the same text ending in 2.
    std::string expected = before;
    expected.replace(expected.find("CurrentRotationPosition=1"), 25, "CurrentRotationPosition=2");
    EXPECT_EQ(readFile(st.siteFile("Site_1")), expected);
}

// Whatever cannot be published stops the site: the first failure in pass order (thumbnails,
// other files, pages) is logged, nothing of the rotation reaches the live folder, and the
// stored position stays.
TEST_F(CopyTest, AFileThatCannotBePublishedLeavesTheLiveFolderAsItWas) {
    // Name labels the case. Folders are made in the live folder in place of files, thumbsFile
    // optionally puts a plain file where thumbs/ must go, and failures lists the paths expected in
    // error lines.
    struct Case {
        const char* name;
        std::vector<std::string> folders; // made in the live folder in place of files
        std::string thumbsFile;           // "" or the content of a file named "thumbs"
        std::vector<std::string> failures;
    } cases[] = {
        {"folder for a page", {"index.html"}, "", {"index.html"}},
        {"folders for a page and an image", {"index.html", "style.css"}, "", {"style.css"}},
        {"folders for a thumbnail and an image",
         {"a.jpg", "thumbs/a_thb.jpg"},
         "",
         {"thumbs/a_thb.jpg"}},
        {"file in place of the thumbnail folder", {}, "a file", {"thumbs/", "thumbs/a_thb.jpg"}},
    };
    for (const Case& c : cases) {
        st.addSite(site("Site_1", 1, 1));
        const std::string rotation = st.addRotation(sitePath("Site_1"), 1, kRotation);
        const std::string live = livePath("Site_1");
        // The live folder is rebuilt for every case with old content in two files, so any leak of
        // new content would show.
        fs::remove_all(live);
        writeFile(live + "a.jpg", "old image");
        writeFile(live + "index.html", "old page");
        for (const std::string& folder : c.folders) {
            fs::remove(live + folder);
            fs::create_directories(live + folder);
        }
        if (!c.thumbsFile.empty())
            writeFile(live + "thumbs", c.thumbsFile);
        // A snapshot of the live tree, compared after the failed run to prove nothing was added,
        // removed or replaced.
        const std::vector<std::string> before = tree(live);
        select("Site_1");
        log.clear();

        EXPECT_FALSE(engine.btnRotateCurrentClick(false)) << c.name;
        std::vector<std::string> expected;
        // Entries ending in '/' are folders that could not be created; all others are files that
        // could not be copied.
        for (const std::string& f : c.failures)
            expected.push_back(
                f.back() == '/'
                    ? line('!', "An error was encountered whilst trying to create the folder, " +
                                    live + f)
                    : line('!', "Could not copy the file, " + rotation + f +
                                    ", for site, Site_1 name! (" +
                                    (c.thumbsFile.empty() ? "it is not a regular file"
                                                          : "Not a directory") +
                                    ")"));
        // The cause names the file, or the folder that could not be made.
        expected.push_back(
            line('!', "Site_1 name was not updated to rotation 1! (" +
                          (c.thumbsFile.empty()
                               ? rotation + c.failures.back() + ": it is not a regular file"
                               : live + "thumbs/: Not a directory") +
                          ")"));
        EXPECT_EQ(log.lines(), expected) << c.name;
        EXPECT_EQ(tree(live), before) << c.name;
        // Some cases turn these names into folders, so content is checked only where a file
        // remains.
        if (fs::is_regular_file(live + "index.html")) {
            EXPECT_EQ(readFile(live + "index.html"), "old page") << c.name;
        }
        if (fs::is_regular_file(live + "a.jpg")) {
            EXPECT_EQ(readFile(live + "a.jpg"), "old image") << c.name;
        }
        // A failed publication keeps the stored position at 1 and marks the whole run failed.
        EXPECT_EQ(storedPosition("Site_1"), 1) << c.name;
        EXPECT_TRUE(engine.rotationFailed()) << c.name;
    }
}

// With no thumbnails in the rotation, no thumbs/ folder is created in the live folder.
TEST_F(CopyTest, RotationWithoutThumbnailsSkipsThatPass) {
    st.addSite(site("Site_1", 1, 1));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "p"}, {"a.jpg", "a"}});
    select("Site_1");
    engine.btnRotateCurrentClick(false);
    EXPECT_EQ(tree(livePath("Site_1")), (std::vector<std::string>{"a.jpg", "index.html"}));
}

// Before the first run only index.html is live. Its backup is made then, and the second run keeps
// that backup because one already exists. a.jpg had no backup yet, so rotation 1's a.jpg becomes
// a.~jp in the second run.
TEST_F(CopyTest, BackupsKeepTheFirstBackupOverTwoRotations) {
    options.CreateBackups = true;
    st.addSite(site("Site_1", 1, 2));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "rotation 1"}, {"a.jpg", "a1"}});
    st.addRotation(sitePath("Site_1"), 2, {{"index.html", "rotation 2"}, {"a.jpg", "a2"}});
    const std::string live = livePath("Site_1");
    writeFile(live + "index.html", "original");

    select("Site_1");
    engine.btnRotateCurrentClick(false);
    EXPECT_EQ(readFile(live + "index.html"), "rotation 1");
    // The first run backs up the page that was live before any rotation.
    EXPECT_EQ(readFile(live + "index.~htm"), "original");

    select("Site_1");
    engine.btnRotateCurrentClick(false);
    EXPECT_EQ(readFile(live + "index.html"), "rotation 2");
    // The existing backup is not overwritten by rotation 1's page.
    EXPECT_EQ(readFile(live + "index.~htm"), "original");
    EXPECT_EQ(readFile(live + "a.jpg"), "a2");
    EXPECT_EQ(readFile(live + "a.~jp"), "a1");
    EXPECT_EQ(tree(live), (std::vector<std::string>{"a.jpg", "a.~jp", "index.html", "index.~htm"}));
    EXPECT_EQ(storedPosition("Site_1"), 3);
}

// Without backups the old page is replaced outright and no backup file appears.
TEST_F(CopyTest, WithoutBackupsTheLiveFileIsReplaced) {
    st.addSite(site("Site_1", 1, 1));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "new"}});
    writeFile(livePath("Site_1") + "index.html", "old");
    select("Site_1");
    engine.btnRotateCurrentClick(false);
    EXPECT_EQ(tree(livePath("Site_1")), std::vector<std::string>{"index.html"});
    EXPECT_EQ(readFile(livePath("Site_1") + "index.html"), "new");
}

// A live file that is a link to a file elsewhere: the link is replaced in the live folder, the
// file it pointed to keeps its bytes, and a backup holds those bytes, not the link.
TEST_F(CopyTest, LinkedLiveFileIsReplacedNotWrittenThrough) {
    // Both modes are run against a live folder rebuilt from scratch on each pass.
    for (const bool backups : {false, true}) {
        options.CreateBackups = backups;
        const std::string live = livePath("Site_1");
        const std::string outside = st.data() + "outside/page.html";
        fs::remove_all(live);
        fs::remove_all(st.data() + "outside");
        writeFile(outside, "outside page");
        fs::create_directories(live);
        // The live index.html is a link to a page outside the live folder.
        fs::create_symlink(outside, live + "index.html");
        st.addSite(site("Site_1", 1, 1));
        st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page 1"}});
        select("Site_1");

        ASSERT_TRUE(engine.btnRotateCurrentClick(false)) << backups;
        // The outside file keeps its bytes in both modes: the new page replaces the link rather
        // than writing through it.
        EXPECT_EQ(readFile(outside), "outside page") << backups;
        EXPECT_FALSE(fs::is_symlink(live + "index.html")) << backups;
        EXPECT_EQ(readFile(live + "index.html"), "page 1") << backups;
        // The backup is the link itself: what it points to is never read into the live folder.
        EXPECT_EQ(fs::is_symlink(live + "index.~htm"), backups);
        if (backups) {
            EXPECT_EQ(fs::read_symlink(live + "index.~htm"), outside);
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(live))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            backups ? std::vector<std::string>{"index.html", "index.~htm"}
                    : std::vector<std::string>{"index.html"};
        EXPECT_EQ(names, expected);
    }
}

// Temporary files of a run that was killed are removed by the next run; files of others, and
// of a Turnvale that still runs, stay.
TEST_F(CopyTest, StaleTemporariesOfKilledRunsAreRemoved) {
    // The forked child exits at once and is reaped, so its pid belongs to no running process.
    // Temporaries carrying it therefore count as left by a dead run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // A dead run's temporary is the prefix, the pid, six characters and ".tmp". The kept names
    // have no pid, a longer tail, or pid 1, which is always running.
    const std::string dead = ".turnvale-" + std::to_string(child) + "-aB3dE9.tmp";
    const std::string alive = ".turnvale-1-xY7zQ2.tmp";
    const std::vector<std::string> kept = {
        ".turnvale-notes.tmp", ".turnvale-" + std::to_string(child) + "-long-name.tmp", alive};
    st.addSite(site("Site_1", 1, 1));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page 1"}, {"thumbs/t.jpg", "t"}});
    const std::string live = livePath("Site_1");
    // Stale files are planted both in the live folder and in its thumbs/ subfolder, so both must
    // be swept.
    for (const std::string& folder : {live, live + "thumbs/"}) {
        writeFile(folder + dead, "half a photo");
        for (const std::string& name : kept)
            writeFile(folder + name, "not ours to remove");
    }
    select("Site_1");
    ASSERT_TRUE(engine.btnRotateCurrentClick(false));
    for (const std::string& folder : {live, live + "thumbs/"}) {
        EXPECT_FALSE(fs::exists(folder + dead)) << folder;
        for (const std::string& name : kept)
            EXPECT_TRUE(fs::exists(folder + name)) << folder << name;
    }
    EXPECT_EQ(readFile(live + "index.html"), "page 1");
}

// A site file that is a link stays one: the position goes into the file it points to.
TEST_F(CopyTest, LinkedSiteFileKeepsItsLink) {
    // The site file is moved into kept/ and a relative link to it is left under the old name.
    st.addSite(site("Site_1", 1, 1));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page 1"}});
    const std::string real = st.data() + "kept/Site_1.ini";
    fs::create_directories(st.data() + "kept");
    fs::rename(st.siteFile("Site_1"), real);
    fs::create_symlink("kept/Site_1.ini", st.siteFile("Site_1"));
    select("Site_1");
    ASSERT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_TRUE(fs::is_symlink(st.siteFile("Site_1")));
    // The new position is written into the file the link points to.
    EXPECT_EQ(platform::IniFile(real).readInteger("General", "CurrentRotationPosition", 0), 2);
    // Only the site file is left in kept/, with no leftover temporary beside it.
    EXPECT_EQ(tree(st.data() + "kept/"), std::vector<std::string>{"Site_1.ini"});
}

TEST_F(CopyTest, LiveFolderThatIsTheRotationFolderOrRelativeIsRefused) {
    // Live is the live folder written into the site, either the rotation folder itself, a link to
    // it or a relative path. Expected is the single log line.
    struct Case {
        std::string live; // "" : a link to the rotation folder
        std::string expected;
    };
    const std::string rotation = sitePath("Site_1") + "Rotation_1/";
    const std::string link = st.data() + "link";
    const Case cases[] = {
        {rotation, "The live folder, " + rotation +
                       ", of the site, Site_1 name, is its rotation folder " + rotation + "!"},
        {link, "The live folder, " + link + "/, of the site, Site_1 name, is its rotation folder " +
                   rotation + "!"},
        {"relative/live",
         "The live folder, relative/live/, of the site, Site_1 name, is not an absolute path!"},
    };
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page"}});
    // The link resolves to the rotation folder, so the engine must see through it and refuse it
    // like the folder itself.
    fs::create_directory_symlink(rotation, link);
    for (const Case& c : cases) {
        SiteSpec s = site("Site_1", 1, 1);
        s.livePath = c.live;
        st.addSite(s);
        select("Site_1");
        log.clear();
        EXPECT_FALSE(engine.btnRotateCurrentClick(false));
        EXPECT_EQ(log.lines(), std::vector<std::string>{line('!', c.expected)});
        EXPECT_EQ(storedPosition("Site_1"), 1);
        // A refused site leaves its rotation folder untouched, with nothing copied into it or
        // deleted from it.
        EXPECT_EQ(tree(rotation), std::vector<std::string>{"index.html"});
    }
}

// A relative Rotation_Path is refused with its own line. After that the search finds no valid
// rotation, so a second line follows.
TEST_F(CopyTest, RelativeRotationFolderIsRefused) {
    st.addSite(site("Site_1", 1, 1));
    platform::IniFile(st.siteFile("Site_1")).writeString("Rotation_1", "Rotation_Path", "rel/r1");
    select("Site_1");
    EXPECT_FALSE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            line(
                '!',
                "The rotation folder, rel/r1/, of the site, Site_1 name, is not an absolute path!"),
            line('!', "A valid rotation could not be found for the site, Site_1 name")}));
}

// The publication succeeds and only saving the next position fails. The click still returns true
// and logs the success line, then an error naming the position, 2, that could not be saved.
TEST_F(CopyTest, FailedPositionWriteIsLogged) {
    st.addSite(site("Site_1", 1, 1));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page"}});
    select("Site_1");
    // The site file cannot be replaced.
    struct NoSiteFileRename : platform::FileSystemCalls {
        int renameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) override {
            // Only renames that land on the site file fail. Saving the position then fails while
            // every live-folder rename goes through.
            if (std::string_view(to).ends_with("Site_1.ini")) {
                errno = EIO;
                return -1;
            }
            return FileSystemCalls::renameAt(fromDir, from, toDir, to, flags);
        }
    } calls;
    const platform::UseFileSystemCalls use(calls);
    EXPECT_TRUE(engine.btnRotateCurrentClick(false));
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            line('*', "Site_1 name sucessfully updated to rotation 1"),
            line('!',
                 "Could not save the next rotation position, 2, for the site, Site_1 name!")}));
}

using RotateCurrentTest = EngineFixture;

// With true, each click clears the log first and hands its own lines to the host. So "left over"
// never appears, and each click's lines land in their own shownLog entry.
TEST_F(RotateCurrentTest, ButtonClearsTheLogAndShowsTheResult) {
    st.addSite(site("Site_1", 1, 1));
    st.addSite(site("Site_2", 1, 1));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page"}});
    log.addPlain("left over");
    select("Site_1");
    EXPECT_TRUE(engine.btnRotateCurrentClick(true));
    select("Site_2");
    EXPECT_FALSE(engine.btnRotateCurrentClick(true));

    EXPECT_EQ(host.shown, (std::vector<std::string>{
                              "Site_1 name has been updated: Rotation 1 was copied to " +
                                  livePath("Site_1") + ".",
                              "The current site was not updated.  View log for details"}));
    EXPECT_EQ(host.shownLog[0],
              std::vector<std::string>{line('*', "Site_1 name sucessfully updated to rotation 1")});
    EXPECT_EQ(host.shownLog[1],
              std::vector<std::string>{
                  line('!', "A valid rotation could not be found for the site, Site_2 name")});
    // The log is left empty after the results are shown. Every busy mark is matched by a release,
    // bringing the count back to 0.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(host.busy, 0);
}

// As root, Rotate Current publishes no site whose file another user can change.
TEST_F(RotateCurrentTest, AsRootASiteFileOfAnotherUserIsNotPublished) {
    // Handing a file to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a file to another user";
    st.addSite(site("Site_1", 1, 1));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page"}});
    // Hands the site file to another user and group, so it is no longer owned by the root run.
    ASSERT_EQ(::chown(st.siteFile("Site_1").c_str(), 65534, 65534), 0);
    select("Site_1");
    EXPECT_FALSE(engine.btnRotateCurrentClick(true));
    EXPECT_EQ(host.shownLog.at(0),
              std::vector<std::string>{line(
                  '!', "Site_1 name was not updated: the file " + st.siteFile("Site_1") +
                           ", owned by nobody; run Turnvale from the crontab of the user who owns "
                           "it (crontab -u nobody)!")});
    EXPECT_FALSE(fs::exists(livePath("Site_1")));
}

// Interactively the skip is an information box and no result dialog follows. In automatic mode the
// same text becomes an error line in the log.
TEST_F(RotateCurrentTest, SiteWithoutAutoRotationIsABoxInteractivelyAndALineUnattended) {
    SiteSpec s = site("Site_1", 1, 1);
    s.autoRotate = false;
    st.addSite(s);
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page"}});
    select("Site_1");
    const std::string text =
        "The site, Site_1 name, does not have auto-rotation enabled so it will be skipped!";
    prompts.expectMessage(platform::MsgKind::Information, text);
    EXPECT_FALSE(engine.btnRotateCurrentClick(true));
    EXPECT_TRUE(prompts.done());
    EXPECT_TRUE(host.shown.empty());

    engine.setAutomaticMode(true);
    EXPECT_FALSE(engine.btnRotateCurrentClick(true));
    EXPECT_EQ(log.lines(), std::vector<std::string>{line('!', text)});
    EXPECT_FALSE(fs::exists(livePath("Site_1")));
}

// Reloading the site list leaves no site selected. The click warns, logs nothing and shows no
// result.
TEST_F(RotateCurrentTest, NoSelectedSiteSaysThatASiteMustBeSelected) {
    st.addSite(site("Site_1", 1, 1));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page"}});
    store.loadSiteList();
    prompts.expectMessage(platform::MsgKind::Warning, "You have not selected a site!");
    EXPECT_FALSE(engine.btnRotateCurrentClick(true));
    EXPECT_TRUE(prompts.done());
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(host.shown.empty());
    EXPECT_FALSE(fs::exists(livePath("Site_1")));
}

// Galvora's "Each Site has only a single version" hides every rotation: none goes online,
// whichever way the rotation is started, and the user is told why.
TEST_F(RotateCurrentTest, SingleVersionSitesAreNeverRotated) {
    const std::string why =
        "Galvora's options say \"Each Site has only a single version\", so no site is rotated!";
    // False, yes and a file without UseRotations all leave rotations off. Only TRUE, written after
    // the loop, turns them on.
    const char* const optionsFiles[] = {
        "[Options]\r\nUseRotations=False\r\n",
        "[Options]\r\nUseRotations=yes\r\n",
        "[Options]\r\nDefaultJPEGCompression=80\r\n",
    };
    st.addSite(site("Site_1", 2, 2));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page 1"}});
    st.addRotation(sitePath("Site_1"), 2, {{"index.html", "page 2"}});
    for (const char* optionsFile : optionsFiles) {
        SCOPED_TRACE(optionsFile);
        writeFile(st.data() + "options.ini", optionsFile);
        host.shown.clear();
        host.shownLog.clear();
        EXPECT_FALSE(engine.rotationsInUse());

        select("Site_1");
        prompts.expectMessage(platform::MsgKind::Information, why);
        EXPECT_FALSE(engine.btnRotateCurrentClick(true));
        EXPECT_TRUE(prompts.done());

        // Rotate All returns 0 and shows the reason as the only log line, without selecting any
        // site.
        EXPECT_EQ(engine.btnrotateallClick(), 0);
        EXPECT_EQ(host.shownLog, std::vector<std::vector<std::string>>{{line('!', why)}});
        EXPECT_TRUE(host.selected.empty()) << "no site is even loaded";

        engine.setAutomaticMode(true);
        EXPECT_EQ(engine.btnrotateallClick(), 0);
        engine.setAutomaticMode(false);
        // Unattended, the reason is saved to the log file, with CRLF line endings.
        EXPECT_EQ(readFile(options.LogFileName), line('!', why) + "\r\n");
        // Rotations being off is the user's own setting, so it marks no failure and records none.
        EXPECT_FALSE(engine.rotationFailed()) << "the user's own setting, no failure";
        EXPECT_TRUE(engine.failures().empty());

        EXPECT_FALSE(fs::exists(livePath("Site_1")));
        // The stored position stays at 2. Once rotations are on, that due rotation is the one
        // published.
        EXPECT_EQ(storedPosition("Site_1"), 2);
    }
    writeFile(st.data() + "options.ini", "[Options]\r\nUseRotations=TRUE\r\n");
    EXPECT_TRUE(engine.rotationsInUse());
    EXPECT_EQ(engine.btnrotateallClick(), 1);
    EXPECT_EQ(readFile(livePath("Site_1") + "index.html"), "page 2");
}

// A rotation that finds another one under way waits a bounded time for it and rotates
// nothing, also when the other one ends meanwhile: rotating right after it would skip one.
TEST_F(RotateCurrentTest, AnotherRotationUnderWayRotatesNothing) {
    // Automatic picks unattended mode, all picks Rotate All over Rotate Current, and releaseEarly
    // frees the lock during the wait. Shown is the expected result dialog, if any.
    struct Case {
        const char* name;
        bool automatic;
        bool all;
        bool releaseEarly;
        std::string shown; // "" for no log dialog
    } cases[] = {
        {"Rotate Current", false, false, false,
         "The current site was not updated.  View log for details"},
        {"Rotate All", false, true, true,
         "Rotation of All sites is completed with a total of 0 updated!"},
        {"unattended", true, true, false, ""},
    };
    st.addSite(site("Site_1", 1, 1));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page 1"}});
    options.EmailLog = true;
    options.EmailOnlyErrors = false;
    // A rotation that finds the lock taken waits up to 300 ms for it.
    engine.setRotationLockWait(std::chrono::milliseconds(300));
    const std::string lockFile = RotationEngine::rotationLockFile(st.data());
    for (const Case& c : cases) {
        // The test takes the rotation lock itself with no wait, standing in for another run.
        auto held = std::make_unique<platform::FileLock>(lockFile, std::chrono::milliseconds(0));
        // In the Rotate All case the lock is freed after 50 ms. Nothing is rotated even then,
        // since rotating right after the other run would skip a rotation.
        std::thread release([&] {
            if (c.releaseEarly) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                held.reset();
            }
        });
        host.shown.clear();
        host.shownLog.clear();
        engine.setAutomaticMode(c.automatic);
        select("Site_1");
        const auto start = std::chrono::steady_clock::now();
        if (c.all)
            EXPECT_EQ(engine.btnrotateallClick(), 0) << c.name;
        else
            EXPECT_FALSE(engine.btnRotateCurrentClick(true)) << c.name;
        const auto took = std::chrono::steady_clock::now() - start;
        release.join();

        const std::string another = line('!', "Another rotation of the sites in " + st.data() +
                                                  " was under way; nothing was rotated!");
        EXPECT_TRUE(engine.anotherRotationRunning()) << c.name;
        // The wait is bounded well under two seconds. When the lock is never released, the full
        // 300 ms must pass before giving up.
        EXPECT_LT(took, std::chrono::seconds(2)) << c.name;
        if (!c.releaseEarly) {
            EXPECT_GE(took, std::chrono::milliseconds(300)) << c.name;
        }
        if (c.shown.empty()) {
            EXPECT_TRUE(host.shown.empty()) << c.name;
            EXPECT_EQ(log.lines(), std::vector<std::string>{another}) << c.name;
        } else {
            EXPECT_EQ(host.shown, std::vector<std::string>{c.shown}) << c.name;
            EXPECT_EQ(host.shownLog, std::vector<std::vector<std::string>>{{another}}) << c.name;
        }
        // A run that found another under way sends no mail and saves no log file, even though mail
        // is enabled.
        EXPECT_TRUE(mailer.sent.empty()) << c.name;
        EXPECT_FALSE(fs::exists(options.LogFileName)) << c.name;
        EXPECT_FALSE(fs::exists(livePath("Site_1"))) << c.name;
        EXPECT_EQ(storedPosition("Site_1"), 1) << c.name;
    }
}

TEST_F(RotateCurrentTest, TheRotationLockIsHeldUntilTheEndOfTheRun) {
    st.addSite(site("Site_1", 1, 1));
    st.addRotation(sitePath("Site_1"), 1, {{"index.html", "page 1"}});
    options.EmailLog = true;
    options.EmailOnlyErrors = false;
    engine.setAutomaticMode(true);
    const std::string lockFile = RotationEngine::rotationLockFile(st.data());
    // The hook runs while the mail is sent at the very end of the run. The lock must still be held
    // then, so taking it with no wait throws LockTimeout.
    mailer.during = [&] {
        EXPECT_THROW(platform::FileLock(lockFile, std::chrono::milliseconds(0)),
                     platform::LockTimeout);
    };
    store.loadSiteList();
    EXPECT_EQ(engine.btnrotateallClick(), 1);
    EXPECT_EQ(mailer.sent.size(), 1u);
    // Once the run returns, the lock is free again.
    EXPECT_NO_THROW(platform::FileLock(lockFile, std::chrono::milliseconds(0)));
    EXPECT_FALSE(engine.anotherRotationRunning());
    EXPECT_FALSE(engine.rotationFailed());
}

using RotateAllTest = EngineFixture;

TEST_F(RotateAllTest, SkipsUnmarkedSitesAndCountsTheOthers) {
    SiteSpec unmarked = site("Site_2", 1, 1);
    unmarked.autoRotate = false;
    st.addSite(site("Site_1", 1, 1));
    st.addSite(unmarked);
    st.addSite(site("Site_3", 1, 1));
    for (const char* key : {"Site_1", "Site_2", "Site_3"})
        st.addRotation(sitePath(key), 1, {{"index.html", key}});
    // Reloading picks up the three sites just written, so Rotate All sees them in order.
    store.loadSiteList();
    log.addPlain("left over");

    EXPECT_EQ(engine.btnrotateallClick(), 2);
    EXPECT_EQ(host.shown, std::vector<std::string>{
                              "Rotation of All sites is completed with a total of 2 updated!"});
    EXPECT_EQ(
        host.shownLog[0],
        (std::vector<std::string>{
            line('*', "Site_1 name sucessfully updated to rotation 1"),
            line('!', "Skipping site, Site_2 name, which does not have autorotation enabled!"),
            line('*', "Site_3 name sucessfully updated to rotation 1")}));
    EXPECT_EQ(readFile(livePath("Site_3") + "index.html"), "Site_3");
    EXPECT_FALSE(fs::exists(livePath("Site_2")));
    // One banner opens the run, one comes per site including the skipped one, and an empty banner
    // closes it.
    EXPECT_EQ(host.banners, (std::vector<std::string>{"Commencing Rotation of Sites..",
                                                      "Processing Site, Site_1 name",
                                                      "Processing Site, Site_2 name",
                                                      "Processing Site, Site_3 name", ""}));
    // Controls are disabled for the run and enabled again when it ends.
    EXPECT_EQ(host.enabled, (std::vector<bool>{false, true}));
    // Each site is selected by index, the skipped one included.
    EXPECT_EQ(host.selected, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(mailer.sent.empty());
}

TEST_F(RotateAllTest, UnreadableSiteFileIsLoggedAndTheNextSiteIsRotated) {
    st.addSite(site("Site_1", 1, 1));
    st.addSite(site("Site_2", 1, 1));
    st.addRotation(sitePath("Site_2"), 1, {{"index.html", "two"}});
    fs::remove(st.siteFile("Site_1"));
    // A folder in place of Site_1's file makes reading it fail.
    fs::create_directory(st.siteFile("Site_1"));
    store.loadSiteList();

    EXPECT_EQ(engine.btnrotateallClick(), 1);
    // The error is logged twice: once with "!" and once as the analysis error for site index 0.
    // The failure names the bare key because the site's name could not be read.
    const std::string why = "Cannot read " + st.siteFile("Site_1") + ": it is a folder";
    EXPECT_EQ(host.shownLog[0], (std::vector<std::string>{
                                    line('!', why + "!"),
                                    line('!', "Error analysing the status of Site 0 (" + why + ")"),
                                    line('*', "Site_2 name sucessfully updated to rotation 1")}));
    EXPECT_EQ(readFile(livePath("Site_2") + "index.html"), "two");
    EXPECT_EQ(engine.failures(), std::vector<std::string>{"Site_1 was not updated: " + why});
}

// Whatever fails in a run is named in the log and noted for stderr, and fails the run: in a
// site (its loading throws), that site and the next is rotated; outside one (the places of the
// run cannot be read), every site due.
TEST_F(RotateAllTest, AnErrorInTheRunIsLoggedAndFailsTheRun) {
    // Both sites are due and have a base page, so any site not rotated fails only because of the
    // injected error.
    st.addSite(site("Site_1", 1, 1));
    st.addSite(site("Site_2", 1, 1));
    for (const char* key : {"Site_1", "Site_2"})
        st.addRotation(sitePath(key), 1, {{"index.html", key}});
    options.LogOnlyErrors = true;
    engine.setAutomaticMode(true);
    {
        // The selection hook throws for site 0 only, so the error falls inside that site.
        host.selecting = [](int index) {
            if (index == 0)
                throw std::runtime_error("injected");
        };
        store.loadSiteList();
        EXPECT_EQ(engine.btnrotateallClick(), 1);
        // With LogOnlyErrors only the analysis error reaches the saved log, not Site_2's success
        // line.
        EXPECT_EQ(readFile(options.LogFileName),
                  line('!', "Error analysing the status of Site 0 (injected)") + "\r\n");
        EXPECT_EQ(engine.failures(), std::vector<std::string>{"Site_1 was not updated: injected"});
        EXPECT_TRUE(engine.rotationFailed());
        EXPECT_EQ(readFile(livePath("Site_2") + "index.html"), "Site_2");
        host.selecting = nullptr;
    }
    {
        // The scripted calls throw once, on the first path ending in user-dirs.dirs. That read
        // happens outside any single site.
        testing_support::RecordedCalls scripted;
        bool thrown = false;
        scripted.failure = [&](const testing_support::RecordedCalls::Call& c) -> int {
            if (thrown || !c.path.ends_with("/user-dirs.dirs"))
                return 0;
            thrown = true;
            throw std::runtime_error("injected");
        };
        const platform::UseFileSystemCalls use(scripted);
        store.loadSiteList();
        // A run stopped outside a site rotates nothing. It records one failure for the run and one
        // for each due site.
        EXPECT_EQ(engine.btnrotateallClick(), 0);
        ASSERT_TRUE(thrown);
        EXPECT_EQ(readFile(options.LogFileName),
                  line('!', "The rotation of the sites stopped: injected!") + "\r\n");
        EXPECT_EQ(engine.failures(),
                  (std::vector<std::string>{
                      "the rotation of the sites stopped: injected",
                      "Site_1 name was not updated: the rotation of the sites stopped",
                      "Site_2 name was not updated: the rotation of the sites stopped"}));
        EXPECT_TRUE(engine.rotationFailed());
        EXPECT_EQ(storedPosition("Site_1"), 1);
    }
}

// Rotating with no sites at all counts as an error in the log.
TEST_F(RotateAllTest, EmptySiteListIsAnError) {
    EXPECT_EQ(engine.btnrotateallClick(), 0);
    EXPECT_EQ(host.shownLog[0],
              std::vector<std::string>{line('!', "There are no sites to rotate!")});
    EXPECT_TRUE(log.ErrorsEncountered());
}

TEST_F(RotateAllTest, UnattendedEndOfRunMailsAndSavesAsTheOptionsSay) {
    // EmailLog and onlyErrors are the mail options. Errors is forced by turning auto-rotation off
    // so a skip line appears, and mailed is whether one mail is expected.
    struct Case {
        bool emailLog;
        bool onlyErrors;
        bool errors;
        bool mailed;
    };
    // Mail goes out only when EmailLog is on, and then either errors occurred or the log is not
    // restricted to errors.
    const Case cases[] = {
        {false, false, true, false}, {false, true, false, false}, {true, true, false, false},
        {true, true, true, true},    {true, false, false, true},  {true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.emailLog << c.onlyErrors << c.errors);
        TempDir dir;
        // The options file asks for mail. The loaded options are then changed only in memory, and
        // the file is checked unchanged at the end.
        writeFile(dir.path() + "options.ini", "[Options]\nMailHost = host\nEmailLog=yes\n");
        TRotationOptions o = loadRotationOptions(dir.path());
        o.EmailLog = c.emailLog;
        o.EmailOnlyErrors = c.onlyErrors;
        o.LogOnlyErrors = true;
        o.LogFileName = dir.path() + "log.txt";
        // A separate store gives each case an empty data folder of its own.
        Store local;
        SiteSpec s = site("Site_1", 1, 1);
        s.path = local.places() + "site/";
        s.livePath = local.places() + "live/";
        s.autoRotate = !c.errors;
        local.addSite(s);
        local.addRotation(s.path, 1, {{"index.html", "page"}});
        const std::string optionsBefore = readFile(dir.path() + "options.ini");

        RotationLog runLog(o, clock);
        RecordingMailer runMailer;
        RecordingHost runHost;
        platform::ScriptedPrompts none;
        gallery::SiteStore runStore(local.data(), none);
        runStore.loadSiteList();
        RotationEngine run(runStore, o, runLog, none, runMailer, runHost, actingForTheTests());
        run.setAutomaticMode(true);
        run.btnrotateallClick();

        // Without errors, a log restricted to errors still holds one line saying the update
        // completed without error.
        const std::string expected =
            c.errors
                ? line('!', "Skipping site, Site_1 name, which does not have autorotation enabled!")
                : "Your site update completed without error!";
        EXPECT_EQ(runMailer.sent.size(), c.mailed ? 1u : 0u);
        if (c.mailed) {
            EXPECT_EQ(runMailer.sent[0], std::vector<std::string>{expected});
        }
        EXPECT_EQ(readFile(dir.path() + "log.txt"), expected + "\r\n");
        EXPECT_TRUE(runHost.shown.empty());
        EXPECT_EQ(readFile(dir.path() + "options.ini"), optionsBefore);
    }
}

TEST_F(RotateAllTest, UnattendedMailFailureLinesReachTheSavedLogAndNothingIsSavedWithoutLogging) {
    options.EmailLog = true;
    options.EmailOnlyErrors = false;
    mailer.failure = true;
    engine.setAutomaticMode(true);
    // With mail failing, the mail error is appended after the run's own error and both reach the
    // saved log.
    engine.btnrotateallClick();
    EXPECT_EQ(readFile(options.LogFileName), line('!', "There are no sites to rotate!") + "\r\n" +
                                                 line('!', "E-mail posting of Log failed!") +
                                                 "\r\n");

    // With logging off, the run saves no log file at all.
    options.Logging = false;
    fs::remove(options.LogFileName);
    engine.btnrotateallClick();
    EXPECT_FALSE(fs::exists(options.LogFileName));
}

TEST_F(RotateAllTest, SaveLogFailureIsAWarningOnlyInteractively) {
    // An empty log file name makes saving fail. Interactively that is a warning naming the empty
    // path.
    options.LogFileName = "";
    prompts.expectMessage(platform::MsgKind::Warning, "Error saving your log to ");
    engine.btnSaveLogClick();
    EXPECT_TRUE(prompts.done());
    // In automatic mode the same failure brings no prompt.
    engine.setAutomaticMode(true);
    engine.btnSaveLogClick();
}

} // namespace
} // namespace rotator
