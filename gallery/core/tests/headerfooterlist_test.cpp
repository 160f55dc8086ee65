/*
 * Checks the pure helpers behind an editable list of header or footer entries: where a new entry
 * goes, how the selection moves, which commands are offered and when the list may be accepted.
 * Each test walks a table of named cases and streams the case name into each failure message.
 */
#include "gallery/core/headerfooterlist.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace gallery;

// A selection on the last entry counts as no selection. With 3 entries and row 2 selected, the new
// row is 3, the end, not 2. A row below zero, or at or past the count, also appends.
TEST(HeaderFooterList, NewEntriesGoBeforeTheSelectionOrAtTheEnd) {
    struct Case {
        const char* name;
        int selected, count, expected;
    };
    const std::vector<Case> cases = {
        {"empty list", -1, 0, 0},
        {"no selection", -1, 3, 3},
        {"first selected", 0, 3, 0},
        {"middle selected", 1, 3, 1},
        {"last selected: appended", 2, 3, 3},
        {"only entry selected: appended", 0, 1, 1},
        {"row outside the list", 5, 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(insertRow(c.selected, c.count), c.expected) << c.name;
}

// Moves wrap: row 0 stepping -1 in a 3-entry list lands on 2. No result comes back for a row
// outside the list, or for a list of fewer than two entries.
TEST(HeaderFooterList, MovesWrapAroundTheEnds) {
    struct Case {
        const char* name;
        int selected, count, step;
        std::optional<int> expected;
    };
    const std::vector<Case> cases = {
        {"down", 0, 3, +1, 1},
        {"up", 2, 3, -1, 1},
        {"first up goes last", 0, 3, -1, 2},
        {"last down goes first", 2, 3, +1, 0},
        {"two entries swap", 1, 2, +1, 0},
        {"no selection", -1, 3, +1, std::nullopt},
        {"row outside the list", 3, 3, -1, std::nullopt},
        {"single entry stays", 0, 1, -1, std::nullopt},
        {"empty list", -1, 0, +1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(moveRow(c.selected, c.count, c.step), c.expected) << c.name;
}

TEST(HeaderFooterList, CommandsFollowTheSelectionAndTheEntries) {
    const TListCommands none{};
    // clearOnly has just the fifth flag set; it is what entries without a valid selection allow.
    const TListCommands clearOnly{false, false, false, false, true};
    const TListCommands all{true, true, true, true, true};
    struct Case {
        const char* name;
        int selected, count;
        TListCommands expected;
    };
    const std::vector<Case> cases = {
        {"empty list", -1, 0, none},
        {"entries, none selected", -1, 2, clearOnly},
        {"an entry selected", 1, 2, all},
        {"row outside the list", 2, 2, clearOnly},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listCommands(c.selected, c.count), c.expected) << c.name;
}

// A file name made only of spaces and tabs counts as missing.
TEST(HeaderFooterList, OkNeedsAFileNameAndAnEntry) {
    struct Case {
        const char* name;
        std::string fileName;
        int count;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"named with entries", "/data/Site_1_Headers.txt", 2, true},
        {"no entries", "/data/Site_1_Headers.txt", 0, false},
        {"empty name", "", 1, false},
        {"blank name", "  \t", 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(listComplete(c.fileName, c.count), c.expected) << c.name;
}

} // namespace
