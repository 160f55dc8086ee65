/*
 * Checks how CSS text is turned into file references. styleReferences returns each url() and
 * @import target in document order, flagged as an import or not, reading names, strings, comments
 * and escapes as a CSS tokenizer does. styleFileName then turns one target into a local file path,
 * or into an empty string when it names no local file. The last test feeds every prefix of a
 * tricky sample and megabyte runs of unfinished constructs, checking that the reader finishes and
 * that its result count is right on large input.
 */
#include "gallery/core/stylerefs.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace gallery {
// gtest finds PrintTo through argument-dependent lookup, so it has to sit in namespace gallery. A
// failed comparison then prints "@import" or "url" with the quoted Url instead of raw bytes.
void PrintTo(const TStyleReference& reference, std::ostream* out) {
    *out << (reference.Import ? "@import " : "url ") << testing::PrintToString(reference.Url);
}
} // namespace gallery

namespace {

using gallery::TStyleReference;

struct RefCase {
    const char* name;
    std::string css;
    std::vector<TStyleReference> expected;
};

TEST(StyleReferences, ReadsUrlAndImportAsABrowserDoes) {
    // A url() or @import counts only as a whole token. Comments and strings hide look-alikes, an
    // unclosed comment hides the rest, and the end of the text closes an open url or string. A url
    // with blanks, quotes or a '(' inside is dropped while the scan goes on. A string broken by a
    // raw line end is dropped. Quoted targets are trimmed, and an empty url() still yields an
    // empty reference, but an @import with no target yields nothing.
    const std::vector<RefCase> cases = {
        {"unquoted, quoted either way, blanks and letter case",
         "a{background:url(a.png)}b{background:URL( \"b c.png\" )}\nc{x:Url(\t'c.png'\n)}",
         {{"a.png", false}, {"b c.png", false}, {"c.png", false}}},
        {"@import by string or by url, in any case, media after it",
         "@import \"one.css\";@IMPORT url(two.css) screen;@import/**/'three.css' print;",
         {{"one.css", true}, {"two.css", true}, {"three.css", true}}},
        {"comments and other strings hide what looks like a url",
         "/* url(no1.png) @import \"no2.css\"; */a{content:\"url(no3.png)\";"
         "quotes:'@import \"no4.css\"'}b{background:url(yes.png)}",
         {{"yes.png", false}}},
        {"an unclosed comment hides the rest",
         "a{background:url(a.png)}/* url(b.png)",
         {{"a.png", false}}},
        {"the end of the text closes a url and a string",
         "a{background:url( tail.png",
         {{"tail.png", false}}},
        {"the end of the text closes a quoted url",
         "a{background:url(\"q.png\"",
         {{"q.png", false}}},
        {"malformed urls are dropped and the scan goes on",
         "a{x:url(a b.png);y:url(a\"b.png);z:url(a(b.png);w:url(\"x\" y);v:url(ok.png)}",
         {{"ok.png", false}}},
        {"escapes are decoded",
         "a{x:url(sp\\ ace.png);y:url(\\61 "
         "b.png);z:url(\"q\\\"t.png\");w:url(\"line\\\ncont.png\")}",
         {{"sp ace.png", false}, {"ab.png", false}, {"q\"t.png", false}, {"linecont.png", false}}},
        {"names that only end in url or import are other names",
         "a{x:myurl(no.png);y:-url(no.png)}@imports \"no.css\";@import-x \"no.css\";",
         {}},
        {"a string broken by a line end is dropped",
         "@import \"bro\nken.css\";\n@import \"ok.css\";",
         {{"ok.css", true}}},
        {"blanks inside quotes are trimmed, an empty url kept empty",
         "a{x:url(\"  s.png \t\");y:url();z:url(   )}",
         {{"s.png", false}, {"", false}, {"", false}}},
        {"an @import of nothing is no reference",
         "@import ;@import url(ok.css);@import",
         {{"ok.css", true}}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE attaches the case name to any failure inside the loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gallery::styleReferences(c.css), c.expected);
    }
}

// Each name is read whole, escapes decoded, as a browser's tokenizer reads it: found where a
// browser loads the file, and not found where it loads nothing.
TEST(StyleReferences, FindsWhatABrowserLoadsAndNothingElse) {
    // An escape that spells a letter of url or import still matches, and url matches in any letter
    // case. A character before the name, escaped or written as a digit, '#', '@' or extra '-',
    // makes a different token and finds nothing. Strings inside image-set, in any letter case or
    // vendor prefix, are references. Strings inside other functions are not.
    const std::vector<std::pair<std::string, std::vector<TStyleReference>>> cases = {
        {"a{b:\\75 rl(x)}", {{"x", false}}},
        {"@\\69mport \"i.css\";", {{"i.css", true}}},
        {"a{b:image-set(\"a.png\" 1x)}", {{"a.png", false}}},
        {"a{b:\\url(x)}", {{"x", false}}},
        {"<!--url(x)", {{"x", false}}},
        {"a{b:#url(x)}", {}},
        {"@url(x)", {}},
        {"a{b:\\41 url(x)}", {}},
        {"a{b:a\\ url(x)}", {}},
        {"a{b:u\\RL(x)}", {{"x", false}}},
        {"-->url(x)", {{"x", false}}},
        {"a{b:+url(x)}", {{"x", false}}},
        {"a{b:var(--v,url(x))}", {{"x", false}}},
        {"a{b:1url(x);c:1.5e3url(x);d:--url(x);e:-url(x)}", {}},
        {"a{b:image-set('a.png' 1x, \"b.png\" type(\"image/png\"), url(c.png) 2x)}",
         {{"a.png", false}, {"b.png", false}, {"c.png", false}}},
        {"a{b:-WEBKIT-image-set(\"a.png\" 1x)}", {{"a.png", false}}},
        {"a{b:format(\"x\");c:\"y\";d:(\"z\")}", {}},
    };
    for (const auto& [css, expected] : cases)
        EXPECT_EQ(gallery::styleReferences(css), expected) << css;
}

TEST(StyleReferences, AddressesNameFilesOnlyWhenLocal) {
    // Blanks are trimmed and any query or fragment is cut, so a fragment alone gives nothing.
    // Valid percent escapes are decoded, but a bad or zero escape is kept as written. Backslashes
    // become slashes. Scheme and protocol-relative addresses in any letter case give an empty
    // name, while a root path and file: are returned as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"img/a.png", "img/a.png"},
        {" img/a.png ", "img/a.png"},
        {"fonts/f.eot?#iefix", "fonts/f.eot"},
        {"icons.svg#star", "icons.svg"},
        {"#filter", ""},
        {"my%20photo.png", "my photo.png"},
        {"%2e%2e/up.png", "../up.png"},
        {"bad%zz.png", "bad%zz.png"},
        {"nul%00.png", "nul%00.png"},
        {"img\\b.png", "img/b.png"},
        {"http://host/x.png", ""},
        {"HTTPS://host/x.png", ""},
        {"Data:image/png;base64,AAAA", ""},
        {"//cdn.example/x.png", ""},
        {"\\\\cdn.example\\x.png", ""},
        {"/abs.png", "/abs.png"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"", ""},
    };
    for (const auto& [url, file] : cases)
        EXPECT_EQ(gallery::styleFileName(url), file) << url;
}

// Cut anywhere, any input reads without fault, and pathological input in linear time.
TEST(StyleReferences, AnyInputReadsWithoutFaultOrHang) {
    const std::string sample =
        "@import url( \"a\\\n.css\" ) x;/* c */@import 'b.css';a{b:url(c\\29 .png);"
        "d:URL(\"e\\\r\nf\");g:url( h\\";
    // Every prefix of the sample, from empty to whole, is parsed, so each place where the text can
    // end mid-token is reached.
    for (std::size_t n = 0; n <= sample.size(); ++n)
        (void)gallery::styleReferences(sample.substr(0, n));

    const std::size_t big = 1024 * 1024;
    // Each unit repeated to 1 MiB leaves one construct unfinished after another, the input most
    // likely to cause rescanning.
    for (const std::string unit :
         {"url(", "url(\"", "@import ", "@import url(", "/*", "\\", "'", "url(a b", "url(\\"}) {
        std::string css;
        while (css.size() < big)
            css += unit;
        (void)gallery::styleReferences(css);
    }
    std::string many;
    while (many.size() < big)
        many += "a{background:url(x.png)}";
    // The unit is 24 characters long. Whole units are appended until the text reaches 1,048,576
    // bytes, giving 43,691 units (1,048,584 bytes), and each must yield exactly one reference.
    EXPECT_EQ(gallery::styleReferences(many).size(), many.size() / 24);
}

} // namespace
