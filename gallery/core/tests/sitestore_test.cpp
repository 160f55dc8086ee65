/*
 * Checks the site store and its free helpers against real files in a throwaway directory. Site
 * records and program options are read from and written to INI files, site keys are made and
 * checked, recent-template lists are loaded and saved, and folders are proposed for new sites.
 * Each fixture test gets a fresh mkdtemp root with a data/ folder and a ScopedTrash inside it, and
 * TearDown ends the trash before deleting the root. Table tests rewrite their one INI file per
 * case and build a new SiteStore each time, so no state crosses cases. ScriptedPrompts holds the
 * messages a test expects, and done() confirms they were all shown.
 */
#include "gallery/core/sitestore.h"

#include "gallery/core/tests/scopedtrash.h"

#include "platform/inifile.h"
#include "platform/scriptedprompts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::SiteStore;
using gallery::TProgramOptions;
using gallery::TSiteRecord;
using platform::MsgKind;
using platform::ScriptedPrompts;

class SiteStoreTest : public ::testing::Test {
protected:
    // Every path a test touches lives under root_, so the single remove_all in TearDown clears all
    // of it, including the trash folder.
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array and not
        // a string literal.
        char pattern[] = "/tmp/sitestore_test_XXXXXX";
        // A null return means no directory was made, and ASSERT_NE stops the test before anything
        // writes into the shared /tmp.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // data_ keeps its trailing slash because tests append file names straight onto it, and
        // expected paths such as d + "Site_1/" rely on that.
        data_ = root_ + "/data/";
        fs::create_directories(data_);
        trash_.emplace(root_ + "/xdg-data");
    }
    void TearDown() override {
        // Ending the ScopedTrash first lets it finish while its folder under root_ still exists.
        trash_.reset();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }
    static void write(const std::string& file, const std::string& text) {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the next line reads it. Binary mode keeps "\r\n" exactly as written.
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        // Reads the whole file byte for byte, so carriage returns show up in comparisons.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string root_;
    std::string data_;
    std::optional<testing_support::ScopedTrash> trash_;
    ScriptedPrompts prompts_; // the store itself never prompts unless a test says so
};

// Each case writes only the General section of Site_1.ini and compares every field of the loaded
// record.
TEST_F(SiteStoreTest, SiteRecordParseRules) {
    struct Case {
        const char* what;
        std::string general; // body of section General; "-" for no file
        bool result;
        TSiteRecord want; // SiteKey is always Site_1
    };
    const std::string d = data_;
    // Fields run SiteKey, Name, Path, LivePath, AutoRotate, CurrentRotationPosition,
    // RotationCount, BaseHTMLName. The record a missing key leaves is "Name Error", position 1,
    // count 10, "Index.html". The cases also expect these rules. A leading % in Path stands for
    // the data directory, and backslashes become slashes. An empty Path fails the load while later
    // keys are still read. AutoRotate needs a LivePath and a value spelled true in any letter
    // case. A number that does not parse, or is out of range, keeps its default, yet -2 is taken
    // for RotationCount.
    const std::vector<Case> cases = {
        {"no file", "-", false, {"", "Name Error", "", "", false, 1, 10, "Index.html"}},
        {"all keys",
         "Name=Holiday\nPath=/srv/site/\nLivePath=/var/www/\nAutoRotate=true\n"
         "CurrentRotationPosition=3\nBaseHTMLName=start.htm\nRotationCount=4\n",
         true,
         {"", "Holiday", "/srv/site/", "/var/www/", true, 3, 4, "start.htm"}},
        {"stored in the data directory",
         "Path=%/Site_1/\n",
         true,
         {"", "Name Error", d + "Site_1/", "", false, 1, 10, "Index.html"}},
        {"stored on Windows",
         "Path=%\\Site_1\\\n",
         true,
         {"", "Name Error", d + "Site_1/", "", false, 1, 10, "Index.html"}},
        {"empty Path fails but reads on",
         "Name=N\nPath=\nLivePath=/l/\nAutoRotate=TRUE\nCurrentRotationPosition=2\n",
         false,
         {"", "N", "", "/l/", true, 2, 10, "Index.html"}},
        {"AutoRotate without LivePath",
         "Path=/p/\nAutoRotate=true\n",
         true,
         {"", "Name Error", "/p/", "", false, 1, 10, "Index.html"}},
        {"AutoRotate only for TRUE",
         "Path=/p/\nLivePath=/l/\nAutoRotate=yes\n",
         true,
         {"", "Name Error", "/p/", "/l/", false, 1, 10, "Index.html"}},
        {"numbers that do not parse",
         "Path=/p/\nCurrentRotationPosition=abc\nRotationCount=ERR\n",
         true,
         {"", "Name Error", "/p/", "", false, 1, 10, "Index.html"}},
        {"numbers out of range",
         "Path=/p/\nCurrentRotationPosition=99999999999\nRotationCount=-2\n",
         true,
         {"", "Name Error", "/p/", "", false, 1, -2, "Index.html"}},
        {"empty values are values",
         "Name=\nPath=/p/\nBaseHTMLName=\n",
         true,
         {"", "", "/p/", "", false, 1, 10, ""}},
    };
    for (const Case& c : cases) {
        // The old file is removed first so the "no file" case really finds none.
        fs::remove(data_ + "Site_1.ini");
        if (c.general != "-")
            write(data_ + "Site_1.ini", "[General]\n" + c.general);
        SiteStore store(data_, prompts_);
        // The result and the record are checked separately, because a failed load still fills the
        // record.
        EXPECT_EQ(store.loadsite("Site_1"), c.result) << c.what;
        const TSiteRecord& got = store.current();
        EXPECT_EQ(got.SiteKey, "Site_1") << c.what;
        EXPECT_EQ(got.Name, c.want.Name) << c.what;
        EXPECT_EQ(got.Path, c.want.Path) << c.what;
        EXPECT_EQ(got.LivePath, c.want.LivePath) << c.what;
        EXPECT_EQ(got.AutoRotate, c.want.AutoRotate) << c.what;
        EXPECT_EQ(got.CurrentRotationPosition, c.want.CurrentRotationPosition) << c.what;
        EXPECT_EQ(got.RotationCount, c.want.RotationCount) << c.what;
        EXPECT_EQ(got.BaseHTMLName, c.want.BaseHTMLName) << c.what;
    }
}

// A recent list far over its limit (10 TB, sparse) is not read.
TEST_F(SiteStoreTest, AHugeRecentListIsNotRead) {
    // Shifting 10 left by 40 gives 10,995,116,277,760 bytes. The file holds one line, so an empty
    // result shows its size was judged before any read.
    const std::string file = data_ + "recent_styles.txt";
    write(file, "/a/style.htm\n");
    fs::resize_file(file, std::uintmax_t(10) << 40);
    EXPECT_TRUE(gallery::readRecentList(file).empty());
}

// Site_2 has no Path, so its load fails. The record must still show Site_2's name with defaults
// for every other field, which shows it is reset before each load instead of keeping Site_1's
// values.
TEST_F(SiteStoreTest, FailedLoadKeepsNothingOfThePreviousSite) {
    write(data_ + "Site_1.ini", "[General]\nName=One\nPath=/one/\nLivePath=/live/\n"
                                "AutoRotate=True\nCurrentRotationPosition=4\nRotationCount=5\n");
    write(data_ + "Site_2.ini", "[General]\nName=Two\n");
    SiteStore store(data_, prompts_);
    ASSERT_TRUE(store.loadsite("Site_1"));
    EXPECT_FALSE(store.loadsite("Site_2"));
    EXPECT_EQ(store.current().Name, "Two");
    EXPECT_EQ(store.current().LivePath, "");
    EXPECT_FALSE(store.current().AutoRotate);
    EXPECT_EQ(store.current().CurrentRotationPosition, 1);
}

// "../outside" would map to root_/outside.ini, one level above the data directory. Load, save, add
// and delete must all refuse it.
TEST_F(SiteStoreTest, KeysThatLeaveTheDataDirectoryAreRefused) {
    write(root_ + "/outside.ini", "[General]\nName=Outside\nPath=/o/\n");
    SiteStore store(data_, prompts_);
    EXPECT_FALSE(store.loadsite("../outside"));
    EXPECT_EQ(store.current().Name, "Name Error");
    // The name is changed so that a save would have something to write if it were not refused.
    store.current().Name = "Changed";
    EXPECT_FALSE(store.savecurrentsite());
    EXPECT_FALSE(store.addsite("../outside"));
    store.deletecurrentsite();
    // The outside file is unchanged byte for byte, and no site list was created.
    EXPECT_EQ(read(root_ + "/outside.ini"), "[General]\nName=Outside\nPath=/o/\n");
    EXPECT_FALSE(fs::exists(data_ + "sites.ini"));
}

// On a fresh file the keys come in this order: Name, Path, LivePath, AutoRotate,
// CurrentRotationPosition, BaseHTMLName, RotationCount. A Path inside the data directory is stored
// as "%/Site_3/", and true is written as "True". The site list gains a key=name line.
TEST_F(SiteStoreTest, SaveWritesKeysInOrderOnAFreshFile) {
    SiteStore store(data_, prompts_);
    TSiteRecord& site = store.current();
    site = {"Site_3", "My Site", data_ + "Site_3/", "/var/www/live/", true, 2, 6, "Index.html"};
    EXPECT_TRUE(store.savecurrentsite());
    EXPECT_EQ(read(data_ + "Site_3.ini"), "[General]\n"
                                          "Name=My Site\n"
                                          "Path=%/Site_3/\n"
                                          "LivePath=/var/www/live/\n"
                                          "AutoRotate=True\n"
                                          "CurrentRotationPosition=2\n"
                                          "BaseHTMLName=Index.html\n"
                                          "RotationCount=6\n");
    EXPECT_EQ(read(data_ + "sites.ini"), "[Sites]\nSite_3=My Site\n");
}

// A rotation position that has not changed in memory since the load must not overwrite a newer
// value on disk. A position set in memory must be written.
TEST_F(SiteStoreTest, SaveDoesNotUndoTheRotationToolsAdvance) {
    write(data_ + "Site_1.ini", "[General]\nName=One\nPath=/one/\nCurrentRotationPosition=2\n");
    SiteStore store(data_, prompts_);
    ASSERT_TRUE(store.loadsite("Site_1"));
    // The rotation tool advances the site meanwhile.
    platform::IniFile(data_ + "Site_1.ini").writeString("General", "CurrentRotationPosition", "3");

    store.current().Name = "Renamed";
    ASSERT_TRUE(store.savecurrentsite());
    platform::IniFile ini(data_ + "Site_1.ini");
    EXPECT_EQ(ini.readString("General", "CurrentRotationPosition", ""), "3");
    EXPECT_EQ(ini.readString("General", "Name", ""), "Renamed");

    // A position this program sets is written.
    store.current().CurrentRotationPosition = 7;
    ASSERT_TRUE(store.savecurrentsite());
    // The same ini object is read after the second save and has to show 7.
    EXPECT_EQ(ini.readString("General", "CurrentRotationPosition", ""), "7");
}

// TProgramOptions fields run DefaultJPEGCompression, MaxFilenameLength, UseThumbsDirectory,
// UseRotations. With no file the defaults are {80, 15, true, false}. A MaxFilenameLength key that
// is present but empty, unparsable or outside 16 bits (70000 or -40000) gives 17, while a missing
// key gives 15. Only FALSE turns thumbs off and only TRUE turns rotations on. Key names and those
// words match in any letter case.
TEST_F(SiteStoreTest, ProgramOptionsParseRules) {
    struct Case {
        const char* what;
        std::string options; // body of section Options; "-" for no file
        TProgramOptions want;
    };
    const std::vector<Case> cases = {
        {"no file", "-", {80, 15, true, false}},
        {"all keys",
         "DefaultJPEGCompression=65\nMaxFilenameLength=999\nUseThumbsDirectory=FALSE\n"
         "UseRotations=true\n",
         {65, 999, false, true}},
        {"do not parse", "DefaultJPEGCompression=x\nMaxFilenameLength=x\n", {80, 17, true, false}},
        {"empty values", "DefaultJPEGCompression=\nMaxFilenameLength=\n", {80, 17, true, false}},
        {"beyond 16 bits",
         "DefaultJPEGCompression=70000\nMaxFilenameLength=-40000\n",
         {80, 17, true, false}},
        {"only FALSE turns thumbs off, only TRUE rotations on",
         "UseThumbsDirectory=no\nUseRotations=yes\n",
         {80, 15, true, false}},
        {"letter case", "usethumbsdirectory=false\nUSEROTATIONS=True\n", {80, 15, false, true}},
    };
    for (const Case& c : cases) {
        fs::remove(data_ + "options.ini");
        if (c.options != "-")
            write(data_ + "options.ini", "[Options]\n" + c.options);
        const TProgramOptions got = gallery::loadProgramOptions(data_);
        EXPECT_EQ(got.DefaultJPEGCompression, c.want.DefaultJPEGCompression) << c.what;
        EXPECT_EQ(got.MaxFilenameLength, c.want.MaxFilenameLength) << c.what;
        EXPECT_EQ(got.UseThumbsDirectory, c.want.UseThumbsDirectory) << c.what;
        EXPECT_EQ(got.UseRotations, c.want.UseRotations) << c.what;
    }
}

TEST_F(SiteStoreTest, ProgramOptionsWriteInOrderAndKeepTheRotationToolsKeys) {
    // On a fresh file the order is DefaultJPEGCompression, UseThumbsDirectory, MaxFilenameLength,
    // UseRotations, and booleans are written as True/False.
    gallery::saveProgramOptions(data_, {72, 20, false, true});
    EXPECT_EQ(read(data_ + "options.ini"), "[Options]\n"
                                           "DefaultJPEGCompression=72\n"
                                           "UseThumbsDirectory=False\n"
                                           "MaxFilenameLength=20\n"
                                           "UseRotations=True\n");

    // This file is shared with other tools. Its comment, CRLF line ends, spacing and foreign keys
    // must survive. Keys that already exist are updated in place, and missing ones are appended
    // after the last line in the same CRLF style.
    const std::string shared = "; shared\r\n[Options]\r\nMailFrom = a@b.example\r\n"
                               "DefaultJPEGCompression=80\r\nLogging=True\r\n"
                               "UseRotations=False\r\nMailPort=25\r\n";
    write(data_ + "options.ini", shared);
    gallery::saveProgramOptions(data_, {80, 15, true, true});
    EXPECT_EQ(read(data_ + "options.ini"), "; shared\r\n[Options]\r\nMailFrom = a@b.example\r\n"
                                           "DefaultJPEGCompression=80\r\nLogging=True\r\n"
                                           "UseRotations=True\r\nMailPort=25\r\n"
                                           "UseThumbsDirectory=True\r\nMaxFilenameLength=15\r\n");
}

// Proposes a folder under home's sites folder. Slashes become '-', and leading or trailing blanks
// and dots are stripped. An empty result or ".." becomes "New Site". A name already taken by a
// folder or a file gets " 2". An empty or relative home offers nothing, and a trailing slash on
// home is not doubled.
TEST_F(SiteStoreTest, NewSitesAreOfferedAVisibleFolderNamedAfterThem) {
    const std::string home = root_ + "/home";
    fs::create_directories(home + "/Galvora Sites/Taken");
    write(home + "/Galvora Sites/File", "x");
    struct Case {
        std::string home;
        std::string name;
        std::string offered;
    };
    const std::string sites = home + "/Galvora Sites/";
    const Case cases[] = {
        {home, "Holiday", sites + "Holiday/"},
        {home + "/", "Holiday", sites + "Holiday/"},
        {home, "www.example.com/photos", sites + "www.example.com-photos/"},
        {home, " ..hidden ", sites + "hidden/"},
        {home, "", sites + "New Site/"},
        {home, "..", sites + "New Site/"},
        {home, "Taken", sites + "Taken 2/"},
        {home, "File", sites + "File 2/"},
        {"", "Holiday", ""},
        {"relative", "Holiday", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gallery::offeredSiteFolder(c.home, c.name), c.offered)
            << "[" << c.home << "] [" << c.name << "]";
}

// The number starts at the listed count plus one and moves up past any key that is listed (letter
// case ignored) or that has a .ini file. Worked case: {"Site_2","site_3"} counts 2, so the search
// starts at Site_3. That key is listed as site_3, so the result is Site_4. With
// {"Site_7","Site_9"}, Site_3 is free, and lower gaps are never tried.
TEST_F(SiteStoreTest, GenerateNewSiteName) {
    struct Case {
        const char* what;
        std::vector<std::string> listed;
        std::vector<std::string> files;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"empty store", {}, {}, "Site_1"},
        {"three listed", {"Site_1", "Site_2", "Site_3"}, {}, "Site_4"},
        {"left-over file", {"Site_1", "Site_2", "Site_3"}, {"Site_4.ini"}, "Site_5"},
        {"listed beyond the count", {"Site_2", "site_3"}, {}, "Site_4"},
        {"gaps below the count are not reused", {"Site_7", "Site_9"}, {}, "Site_3"},
    };
    for (const Case& c : cases) {
        // The whole data directory is recreated for each case so that left-over .ini files from an
        // earlier case cannot push the number.
        fs::remove_all(data_);
        fs::create_directories(data_);
        std::string sites = "[Sites]\n";
        for (const std::string& key : c.listed)
            sites += key + "=x\n";
        write(data_ + "sites.ini", sites);
        for (const std::string& file : c.files)
            write(data_ + file, "");
        SiteStore store(data_, prompts_);
        store.loadSiteList();
        EXPECT_EQ(store.generatenewsitename(), c.want) << c.what;
    }
}

TEST_F(SiteStoreTest, EveryNumberTakenGivesNoKeyAndAddSiteRefusesIt) {
    std::vector<std::string> listed;
    // Lists Site_1 through Site_89999, so the first free number is 90000.
    for (int n = 1; n < 90000; ++n)
        listed.push_back("Site_" + std::to_string(n));
    EXPECT_EQ(gallery::generatenewsitename(listed, data_), "Site_90000");
    write(data_ + "Site_90000.ini", "");
    // Once Site_90000 is taken by a file, or by a listed key below, the result is an empty key; no
    // higher number is offered.
    EXPECT_EQ(gallery::generatenewsitename(listed, data_), "");
    listed.push_back("Site_90000");
    EXPECT_EQ(gallery::generatenewsitename(listed, data_), "");

    SiteStore store(data_, prompts_);
    // An empty key must create neither ".ini" nor a site list, and must leave the list empty.
    EXPECT_FALSE(store.addsite(""));
    EXPECT_FALSE(fs::exists(data_ + ".ini"));
    EXPECT_FALSE(fs::exists(data_ + "sites.ini"));
    EXPECT_TRUE(store.siteList().empty());
}

TEST_F(SiteStoreTest, AddSiteWritesFileAndEntry) {
    SiteStore store(data_, prompts_);
    store.load();
    ASSERT_TRUE(store.addsite("Site_1"));
    // A new site gets a file holding only its placeholder name, and an entry with that same name.
    EXPECT_EQ(read(data_ + "Site_1.ini"), "[General]\nName=New Site\n");
    EXPECT_EQ(read(data_ + "sites.ini"), "[Sites]\nSite_1=New Site\n");
    EXPECT_EQ(store.siteList(), std::vector<std::string>{"Site_1"});

    // A data directory that cannot be written fails the add.
    SiteStore broken(root_ + "/missing/", prompts_);
    EXPECT_FALSE(broken.addsite("Site_1"));
    EXPECT_TRUE(broken.siteList().empty());
}

TEST_F(SiteStoreTest, SiteNamesFollowTheListWithErrorForMissingEntries) {
    // The list keeps the file's order. "site_2" repeats Site_2 apart from letter case and is
    // dropped, while Site_5 with an empty name is kept.
    write(data_ + "sites.ini", "[Sites]\nSite_2=Second\nSite_1=First\nsite_2=Dup\nSite_5=\n");
    SiteStore store(data_, prompts_);
    store.loadSiteList();
    EXPECT_EQ(store.siteList(), (std::vector<std::string>{"Site_2", "Site_1", "Site_5"}));
    ASSERT_TRUE(store.addsite("Site_6"));
    // Removing Site_1's entry behind the store's back makes its name "Error: Site_1". Site_5 shows
    // its empty name, and Site_6 shows the name addsite wrote.
    platform::IniFile(data_ + "sites.ini").deleteKey("Sites", "Site_1");
    store.rebuildSiteNameList();
    EXPECT_EQ(store.siteNames(),
              (std::vector<std::string>{"Second", "Error: Site_1", "", "New Site"}));
}

TEST_F(SiteStoreTest, DeleteCurrentSiteRemovesFileFolderAndEntry) {
    // Site_1's Path "%/Site_1/" resolves to data_/Site_1, so the delete has to remove that folder
    // together with its nested Rotation_1.
    write(data_ + "sites.ini", "[Sites]\nSite_1=One\nSite_2=Two\n");
    write(data_ + "Site_1.ini", "[General]\nName=One\nPath=%/Site_1/\n");
    write(data_ + "Site_2.ini", "[General]\nName=Two\nPath=%/Site_2/\n");
    fs::create_directories(data_ + "Site_1/Rotation_1");
    fs::create_directories(data_ + "Site_2");

    SiteStore store(data_, prompts_);
    store.load();
    store.setSelectedIndex(0);
    ASSERT_TRUE(store.loadsite("Site_1"));
    store.deletecurrentsite();
    EXPECT_FALSE(fs::exists(data_ + "Site_1.ini"));
    EXPECT_FALSE(fs::exists(data_ + "Site_1"));
    EXPECT_EQ(read(data_ + "sites.ini"), "[Sites]\nSite_2=Two\n");
    EXPECT_EQ(store.siteList(), std::vector<std::string>{"Site_2"});
    EXPECT_EQ(store.siteNames(), std::vector<std::string>{"Two"});
    // With the deleted site's entry selected, the entry leaves the list and the names, and the
    // selection resets to -1.
    EXPECT_EQ(store.selectedIndex(), -1);

    // With another entry selected the list keeps it; the files still go.
    store.setSelectedIndex(0);
    // Site_3 is not in the list but points at Site_2's folder, so that folder is what gets
    // removed.
    write(data_ + "Site_3.ini", "[General]\nName=Three\nPath=%/Site_2/\n");
    ASSERT_TRUE(store.loadsite("Site_3"));
    store.deletecurrentsite();
    EXPECT_FALSE(fs::exists(data_ + "Site_3.ini"));
    EXPECT_FALSE(fs::exists(data_ + "Site_2"));
    EXPECT_EQ(store.siteList(), std::vector<std::string>{"Site_2"});
    EXPECT_TRUE(fs::is_directory(data_)) << "the data directory itself must survive";
}

// Path "%/" resolves to the data directory itself. The delete must show the protected-folder
// warning, named without the trailing slash, and leave the folder's contents alone, yet still drop
// the list entry.
TEST_F(SiteStoreTest, DeleteCurrentSiteNeverRemovesTheDataDirectory) {
    write(data_ + "sites.ini", "[Sites]\nSite_1=One\n");
    write(data_ + "Site_1.ini", "[General]\nName=One\nPath=%/\n");
    write(data_ + "keep.txt", "k");
    SiteStore store(data_, prompts_);
    store.load();
    store.setSelectedIndex(0);
    ASSERT_TRUE(store.loadsite("Site_1"));
    prompts_.expectMessage(MsgKind::Warning,
                           gallery::protectedFolderMessage(data_.substr(0, data_.size() - 1)));
    store.deletecurrentsite();
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(read(data_ + "keep.txt"), "k");
    EXPECT_TRUE(store.siteList().empty());
}

TEST_F(SiteStoreTest, RecentTemplateListsReadAndWriteSorted) {
    // Reading splits on CRLF, skips the blank line and keeps the file's order. Only the style list
    // has a file here.
    write(data_ + "recent_styles.txt", "/t/b.html\r\n\r\n/t/A.html\r\n");
    SiteStore store(data_, prompts_);
    store.load();
    EXPECT_EQ(store.recentStyles(), (std::vector<std::string>{"/t/b.html", "/t/A.html"}));
    EXPECT_TRUE(store.recentImageStyles().empty());

    store.recentStyles().push_back("/t/c.html");
    ASSERT_TRUE(store.saveAtClose());
    // Saving writes the list sorted, with LF line ends. The empty image list creates no file.
    EXPECT_EQ(read(data_ + "recent_styles.txt"), "/t/A.html\n/t/b.html\n/t/c.html\n");
    EXPECT_FALSE(fs::exists(data_ + "recent_image_styles.txt"));

    // An empty list leaves the old file untouched.
    store.recentStyles().clear();
    ASSERT_TRUE(store.saveAtClose());
    EXPECT_EQ(read(data_ + "recent_styles.txt"), "/t/A.html\n/t/b.html\n/t/c.html\n");
}

TEST_F(SiteStoreTest, SavingSettingsAtCloseReportsAFailure) {
    // A directory named options.ini makes the options write fail.
    fs::create_directory(data_ + "options.ini"); // a folder where the file must go
    ScriptedPrompts prompts;
    prompts.expectMessage(MsgKind::Information,
                          "Error encountered saving your settings!  You may be out of disk "
                          "space!");
    SiteStore store(data_, prompts);
    store.recentStyles() = {"/t/a.html"};
    EXPECT_FALSE(store.saveAtClose());
    EXPECT_TRUE(prompts.done());
    // Only the one failure message is shown, and no recent list file is written.
    EXPECT_FALSE(fs::exists(data_ + "recent_styles.txt")) << "steps after a failure run";
}

// Needs no fixture: it compares the data directory with the running executable's folder, resolved
// through /proc/self/exe, and checks that it ends in exactly one slash.
TEST(DataDirectory, IsTheProgramsFolderWithOneTrailingSlash) {
    const std::string dir = gallery::programDataDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_NE(dir.substr(dir.size() - 2), "//");
    EXPECT_EQ(fs::canonical(fs::read_symlink("/proc/self/exe").parent_path()), fs::canonical(dir));
}

} // namespace
