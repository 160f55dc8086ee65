/*
 * Table-driven checks that rtfText keeps an RTF document's readable text and drops the rest, and
 * that isRtf accepts each input. Escaped braces and backslashes, code-page and Unicode escapes,
 * tabs, line breaks and paragraph ends become text. Font and colour tables, ignorable
 * destinations, pictures and info groups vanish. A second test feeds 100000 nested groups and
 * expects the outer text to survive.
 */
#include "gallery/core/rtftext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gallery::isRtf;
using gallery::rtfText;

TEST(RtfText, KeepsTheTextAndDropsTheRest) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    };
    // Every case must pass isRtf first. The last three are malformed, yet each still yields the
    // readable text on either side of the fault.
    const std::vector<Case> cases = {
        {"as a word processor writes it",
         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
         "\r\n{\\*\\generator Writer;}\\viewkind4\\pard\\f0\\fs20 <b>Hello</b>\\par\r\n"
         "{\\b second} line\\par\r\n}",
         "<b>Hello</b>\nsecond line\n"},
        {"escaped braces and backslash", "{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
        {"code page and unicode characters",
         "{\\rtf1\\ansi caf\\'e9 \\'80 \\u8364?\\uc2\\u-10179\\'3f\\'3f x}",
         "caf\xc3\xa9 \xe2\x82\xac \xe2\x82\xac\xef\xbf\xbd x"},
        {"tabs, line breaks and a non-breaking space", "{\\rtf1 a\\tab b\\line c\\~d}",
         "a\tb\nc\xc2\xa0" "d"},
        {"ignorable destinations and pictures",
         "{\\rtf1 x{\\*\\unknown hidden}{\\pict\\pngblip 89504e47}y{\\info{\\title T}}z}", "xyz"},
        {"control word delimiter and parameters", "{\\rtf1\\fs24 one\\b0  two}", "one two"},
        {"truncated input", "{\\rtf1 abc\\'4", "abc"},
        {"unbalanced closing braces", "{\\rtf1 a}}}b}", "ab"},
        {"dangling backslash", "{\\rtf1 a\\", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(isRtf(c.rtf)) << c.name;
        EXPECT_EQ(rtfText(c.rtf), c.text) << c.name;
    }
    // The header found later in the text, not at its start, does not count, and neither does an
    // empty string.
    EXPECT_FALSE(isRtf("<p>{\\rtf</p>"));
    EXPECT_FALSE(isRtf(""));
}

TEST(RtfText, DeepNestingEndsWithoutLosingTheOuterText) {
    // 100000 opening braces, the word, then as many closing braces; only the text outside the
    // nested run is expected, and " end" must still be reached after them.
    const std::string deep = "{\\rtf1 start" + std::string(100000, '{') + "inner" +
                             std::string(100000, '}') + " end}";
    EXPECT_EQ(rtfText(deep), "start end");
}

} // namespace
