/*
 * Checks the data-folder path helpers against a table of inputs and expected outputs, plus
 * extension replacement. Expanding turns a leading "%" plus one following character into the data
 * folder and backslashes into slashes. Truncating does the reverse, matching the prefix with case.
 * Fixing trims blanks, expands, and adds or strips one trailing separator.
 */
#include "gallery/core/paths.h"

#include <gtest/gtest.h>

namespace {

using gallery::changeextension;
using gallery::expandpath;
using gallery::fixpath;
using gallery::truncatepath;

// Ends with a slash, so "%/Site_1/" expands to one separator and "%xrest" shows that the character
// after "%" is dropped whatever it is.
const std::string kData = "/home/u/Galvora/";

TEST(PathConvention, ExpandTruncateAndFix) {
    struct Case {
        const char* fn;
        std::string in;
        std::string out;
    };
    // Blank input comes back empty from every helper. The "fix+" row with a trailing backslash
    // shows that an existing backslash already counts as the folder end.
    const Case cases[] = {
        {"expand", "%/Site_1/img/", kData + "Site_1/img/"},
        {"expand", "%\\Site_1\\img\\", kData + "Site_1/img/"},
        {"expand", "D:\\photos\\a.jpg", "D:/photos/a.jpg"},
        {"expand", "%xrest", kData + "rest"},
        {"expand", "  /elsewhere/a  ", "/elsewhere/a"},
        {"expand", " \t ", ""},
        {"truncate", kData + "Site_1/", "%/Site_1/"},
        {"truncate", "/home/u/galvora/Site_1/", "/home/u/galvora/Site_1/"},
        {"truncate", " /srv/www/ ", "/srv/www/"},
        {"truncate", "", ""},
        {"fix+", "/srv/www", "/srv/www/"},
        {"fix+", "/srv/www/", "/srv/www/"},
        {"fix+", "/site\\", "/site\\"},
        {"fix+", "%/Site_2", kData + "Site_2/"},
        {"fix-", "/srv/www/", "/srv/www"},
        {"fix-", "/srv/www\\", "/srv/www"},
        {"fix-", "/srv/www", "/srv/www"},
        {"fix+", "   ", ""},
    };
    for (const Case& c : cases) {
        const std::string fn = c.fn;
        // Any name other than "expand" or "truncate" goes to fixpath, where only "fix+" asks for a
        // trailing slash.
        std::string got = fn == "expand"     ? expandpath(c.in, kData)
                          : fn == "truncate" ? truncatepath(c.in, kData)
                                             : fixpath(c.in,
                                                       fn == "fix+" ? gallery::FolderEnd::Slash
                                                                    : gallery::FolderEnd::NoSlash,
                                                       kData);
        // Puts the helper name and its input in the failure message so the failing row can be told
        // apart in the loop.
        EXPECT_EQ(got, c.out) << fn << "(" << c.in << ")";
    }
}

TEST(PathConvention, ChangeExtension) {
    EXPECT_EQ(changeextension("/a/b/photo.bmp", ".jpg"), "/a/b/photo.jpg");
    // A dot in a folder name is not an extension, so the new one is appended.
    EXPECT_EQ(changeextension("/a/b.d/photo", ".jpg"), "/a/b.d/photo.jpg");
    // Only the last extension is replaced.
    EXPECT_EQ(changeextension("photo.tar.gz", ".jpg"), "photo.tar.jpg");
}

} // namespace
