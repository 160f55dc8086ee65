/*
 * Tests the site panel helpers against a SiteStore built over a temporary data folder holding a
 * site list and two site records. The fixture writes sites.ini and one ini per site before each
 * test and deletes the folder afterwards, and each test builds its own store with scripted
 * prompts. The cases check the list entries before and after names are rebuilt, how choosing a row
 * moves the selection and the current record, and the order of the status lines.
 */
#include "gallery/core/sitepanel.h"

#include "platform/scriptedprompts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::SiteStore;
using Lines = std::vector<std::string>;

class SitePanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so pattern holds the created folder's path
        // afterwards; the slash added next lets file names be appended directly.
        char pattern[] = "/tmp/sitepanel_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data_ = std::string(pattern) + "/";
        write("sites.ini", "[Sites]\nSite_1=Holiday\nSite_2=Garden\n");
        write("Site_1.ini", "[General]\nName=Holiday\nPath=/srv/holiday/\n");
        write("Site_2.ini", "[General]\nName=Garden\nPath=/srv/garden/\n");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(data_, ec);
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(data_ + name, std::ios::binary) << text;
    }

    std::string data_;
    platform::ScriptedPrompts prompts_;
};

TEST_F(SitePanelTest, ListShowsTheNamesAndMarksKeysWithoutOne) {
    SiteStore store(data_, prompts_);
    store.loadSiteList();
    // loadSiteList alone gives "Error: " plus the key for every entry; the names appear only once
    // rebuildSiteNameList has read each site's record.
    EXPECT_EQ(gallery::siteListEntries(store), (Lines{"Error: Site_1", "Error: Site_2"}))
        << "names not read yet";
    store.rebuildSiteNameList();
    EXPECT_EQ(gallery::siteListEntries(store), (Lines{"Holiday", "Garden"}));
}

TEST_F(SitePanelTest, ChoosingARowReadsItsSiteAndNoRowClearsTheSelection) {
    SiteStore store(data_, prompts_);
    store.loadSiteList();
    struct Case {
        int row, selected;
        std::string path; // of the current site afterwards
    };
    // The cases run in order on one store, so each expectation follows from the choice before it:
    // after row 0 reads Holiday, rows -1 and 2 clear the selection but current() still holds
    // Holiday's record.
    const std::vector<Case> cases = {
        {1, 1, "/srv/garden/"},
        {0, 0, "/srv/holiday/"},
        {-1, -1, "/srv/holiday/"}, // the record read last stays
        {2, -1, "/srv/holiday/"},  // past the list: no selection
    };
    for (const Case& c : cases) {
        gallery::chooseSite(store, c.row);
        EXPECT_EQ(store.selectedIndex(), c.selected) << c.row;
        EXPECT_EQ(store.current().Path, c.path) << c.row;
    }
}

TEST(SiteStatusLines, FollowThePanelsOrder) {
    const gallery::SiteStatus status{"Holiday", "/srv/", "6", "Yes", "/live/", "4"};
    EXPECT_EQ(status.lines(), (Lines{"Holiday", "/srv/", "6", "Yes", "/live/", "4"}));
}

} // namespace
