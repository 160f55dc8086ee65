// The sample templates that ship in Styles/: their picture pages fit the photo to the window,
// and their texts are readable (WCAG AA, 4.5:1) with the default colour settings, which
// write no colour of their own.

#include "platform/fileops.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

// The declarations of a template's style sheet, by selector (rules inside @media blocks are
// left out), and its custom properties from :root.
class StyleSheet {
public:
    explicit StyleSheet(const std::string& name) {
        const std::string page =
            testing_support::readText(std::string(GALVORA_SOURCE_DIR) + "/resources/Styles/" + name);
        const size_t begin = page.find("<style>");
        const size_t end = page.find("</style>");
        if (begin == std::string::npos || end == std::string::npos)
            return;
        const std::string css = page.substr(begin + 7, end - begin - 7);
        size_t at = 0;
        while (at < css.size()) {
            const size_t open = css.find('{', at);
            if (open == std::string::npos)
                break;
            const std::string selector = trim(css.substr(at, open - at));
            size_t close = css.find('}', open);
            if (selector.rfind('@', 0) == 0) { // skip the nested block
                int depth = 0;
                for (close = open; close < css.size(); ++close) {
                    depth += css[close] == '{' ? 1 : css[close] == '}' ? -1 : 0;
                    if (depth == 0)
                        break;
                }
            } else {
                parseDeclarations(selector, css.substr(open + 1, close - open - 1));
            }
            at = close + 1;
        }
    }

    // A property of the rule with exactly this selector, var() resolved; "" when absent.
    std::string value(const std::string& selector, const std::string& property) const {
        const auto rule = rules_.find(selector);
        if (rule == rules_.end())
            return {};
        const auto found = rule->second.find(property);
        return found == rule->second.end() ? std::string() : resolve(found->second);
    }

private:
    static std::string trim(std::string text) {
        // Comments before a selector belong to no rule.
        for (size_t c = text.find("/*"); c != std::string::npos; c = text.find("/*")) {
            const size_t e = text.find("*/", c);
            text.erase(c, e == std::string::npos ? std::string::npos : e + 2 - c);
        }
        const size_t first = text.find_first_not_of(" \n\t");
        return first == std::string::npos
                   ? std::string()
                   : text.substr(first, text.find_last_not_of(" \n\t") - first + 1);
    }

    void parseDeclarations(const std::string& selector, const std::string& body) {
        size_t at = 0;
        while (at < body.size()) {
            size_t end = body.find(';', at);
            if (end == std::string::npos)
                end = body.size();
            const std::string declaration = body.substr(at, end - at);
            const size_t colon = declaration.find(':');
            if (colon != std::string::npos)
                rules_[selector][trim(declaration.substr(0, colon))] =
                    trim(declaration.substr(colon + 1));
            at = end + 1;
        }
    }

    std::string resolve(std::string text) const {
        for (size_t v = text.find("var(--"); v != std::string::npos; v = text.find("var(--")) {
            const size_t close = text.find(')', v);
            const std::string name = text.substr(v + 4, close - v - 4);
            text.replace(v, close + 1 - v, value(":root", name));
        }
        return text;
    }

    std::map<std::string, std::map<std::string, std::string>> rules_;
};

// "#rgb" as "#rrggbb"; other texts unchanged.
std::string longHex(const std::string& colour) {
    if (colour.size() != 4 || colour[0] != '#')
        return colour;
    return std::string{'#', colour[1], colour[1], colour[2], colour[2], colour[3], colour[3]};
}

double luminance(const std::string& hex) {
    const auto channel = [&](int i) {
        const double c = std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(0) + 0.7152 * channel(1) + 0.0722 * channel(2);
}

double contrast(const std::string& a, const std::string& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const char* const kTemplates[] = {"Sample_With_Index.htm", "Sample_No_Index.htm",
                                  "Blue_Border_With_Index.htm"};

TEST(SampleTemplates, PicturePagesFitThePhotoToTheWindow) {
    for (const char* name : kTemplates) {
        const StyleSheet css(name);
        // The page writer puts the photo alone in a CENTER block of the content.
        const std::string photo = ".gallery > center > img";
        EXPECT_EQ(css.value(photo, "max-width"), "100%") << name;
        const std::string height = css.value(photo, "max-height");
        EXPECT_NE(height.find("100svh - "), std::string::npos) << name << ": " << height;
        EXPECT_EQ(css.value(photo, "height"), "auto") << name;
        // The room left for the page around the photo, in rem.
        EXPECT_NE(css.value(":root", "--chrome").find("rem"), std::string::npos) << name;
        // No blank lines between the photo and its navigation.
        EXPECT_EQ(css.value(".gallery > br", "display"), "none") << name;
    }
}

// At a desktop width each row of the thumbnail table stays a row (the media rules for narrow
// screens are left out here), so the thumbnails across a page show as set.
TEST(SampleTemplates, ThumbnailRowsStayRowsAtADesktopWidth) {
    const std::string table = ".gallery table[cellspacing]:not([cols])";
    for (const char* name : kTemplates) {
        const StyleSheet css(name);
        EXPECT_EQ(css.value(table + " tr", "display"), "flex") << name;
        EXPECT_EQ(css.value(table, "flex-direction"), "column") << name;
        EXPECT_EQ(css.value(table, "flex-wrap"), "") << name << ": rows never join";
    }
}

TEST(SampleTemplates, TextsAreReadableWithTheDefaultColours) {
    const struct {
        const char* name;
        const char* what;
        std::string text;       // a colour, or the selector whose color it is
        std::string background; // a colour, or the selector whose background it is
    } cases[] = {
        {"Sample_With_Index.htm", "page text", "body", "body"},
        {"Sample_With_Index.htm", "captions", ".gallery td a",
         ".gallery table[cellspacing]:not([cols]) td"},
        {"Sample_With_Index.htm", "page index links", ".pages a", ".pages td"},
        {"Sample_With_Index.htm", "current page", ".pages td:not(:has(a))",
         ".pages td:not(:has(a))"},
        {"Sample_With_Index.htm", "navigation", ".gallery table[cols] a", "body"},
        {"Sample_With_Index.htm", "footer", ".colophon", "body"},
        {"Sample_With_Index.htm", "credit link (the browser's)", "#0000ee", "body"},
        {"Sample_No_Index.htm", "page text", "body", "body"},
        {"Sample_No_Index.htm", "captions", ".gallery td a",
         ".gallery table[cellspacing]:not([cols]) td"},
        {"Sample_No_Index.htm", "navigation and credit link", ".gallery a", "body"},
        {"Sample_No_Index.htm", "footer", ".colophon", "body"},
        {"Sample_No_Index.htm", "header links", ".custom a", "body"},
        {"Blue_Border_With_Index.htm", "page text", "body", ".frame"},
        {"Blue_Border_With_Index.htm", "title", ".masthead h1", ".frame"},
        {"Blue_Border_With_Index.htm", "captions", ".gallery td a",
         ".gallery table[cellspacing]:not([cols]) td"},
        {"Blue_Border_With_Index.htm", "page index links", ".pages a", ".frame"},
        {"Blue_Border_With_Index.htm", "current page", ".pages td:not(:has(a))",
         ".pages td:not(:has(a))"},
        // "[ Page 1 ]" stays readable in the navy a user may pick for the current page.
        {"Blue_Border_With_Index.htm", "navy current page", "#000080", ".pages td:not(:has(a))"},
        {"Blue_Border_With_Index.htm", "navigation", ".gallery table[cols] a", ".frame"},
        {"Blue_Border_With_Index.htm", "footer", ".colophon", ".frame"},
        {"Blue_Border_With_Index.htm", "credit link (the browser's)", "#0000ee", ".frame"},
    };
    for (const auto& c : cases) {
        const StyleSheet css(c.name);
        const std::string text = longHex(c.text[0] == '#' ? c.text : css.value(c.text, "color"));
        std::string background =
            c.background[0] == '#' ? c.background : css.value(c.background, "background");
        background = longHex(background.substr(0, background.find(' ')));
        ASSERT_EQ(text.size(), 7u) << c.name << " " << c.what << ": " << text;
        ASSERT_EQ(background.size(), 7u) << c.name << " " << c.what << ": " << background;
        EXPECT_GE(contrast(text, background), 4.5)
            << c.name << " " << c.what << ": " << text << " on " << background;
    }
}

} // namespace
