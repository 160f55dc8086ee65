// The shipped user guide has an anchor for every help context the programs open.

#include "platform/help.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

TEST(Help, EveryContextOpensAnAnchorOfTheShippedGuide) {
    // Reads the whole guide whose path helpPage builds from the source tree's resources folder;
    // the test stops here if that file cannot be opened.
    std::ifstream in(platform::helpPage(std::string(GALVORA_SOURCE_DIR) + "/resources/"));
    ASSERT_TRUE(in) << "the guide is missing";
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::set<std::string> ids;
    // Matches an id attribute that follows whitespace and captures its value, so group 1 is the
    // anchor name.
    const std::regex id(R"re(\sid="([^"]+)")re");
    // insert reports false for an id already seen, so each anchor that appears twice fails with
    // its name.
    for (auto it = std::sregex_iterator(page.begin(), page.end(), id); it != std::sregex_iterator();
         ++it)
        EXPECT_TRUE(ids.insert((*it)[1]).second) << "anchor twice: " << (*it)[1];
    for (const int context : platform::kHelpContexts) {
        const std::string anchor = platform::helpAnchor(context);
        // A context whose anchor is empty needs no id in the page; any other anchor must be one of
        // the collected ids.
        EXPECT_TRUE(anchor.empty() || ids.count(anchor)) << "no anchor for context " << context;
    }
    // Context 0 gives no anchor, and 42 shows the "context-" form followed by the number.
    EXPECT_EQ(platform::helpAnchor(0), "");
    EXPECT_EQ(platform::helpAnchor(42), "context-42");
}

} // namespace
