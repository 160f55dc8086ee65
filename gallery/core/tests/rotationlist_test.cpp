/*
 * Builds small site folders and ini files under a temporary data directory, then checks what
 * loadrotationlist reports for each rotation: image count, built state, or a not-found error. It
 * also checks which names siteImages drops as build output, and how rotation folders are named,
 * looked up and read from stored keys. Each test gets its own DataDir and writes every file it
 * needs before calling the code under test. Paths in the ini use "%" for the data directory, which
 * is passed as DataDir::str().
 */
#include "gallery/core/rotationlist.h"

#include "gallery/core/rotationsettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::defaultRotationFolder;
using gallery::loadrotationlist;
using gallery::newRotationFolder;

// A data directory in the temporary folder, removed again at the end of the test.
class DataDir {
public:
    explicit DataDir(const std::string& tag) {
        // The process id and tag keep concurrent runs and separate cases apart. remove_all clears
        // anything left by an earlier run with the same id.
        path_ = fs::temp_directory_path() / ("rotlist_" + std::to_string(::getpid()) + "_" + tag);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // Uses the error_code overload so a failed cleanup cannot throw from the destructor.
    ~DataDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    DataDir(const DataDir&) = delete;
    DataDir& operator=(const DataDir&) = delete;

    // The trailing slash makes "%/site/" expand to a single separator.
    std::string str() const { return path_.string() + "/"; }
    fs::path operator/(const std::string& rest) const { return path_ / rest; }

    // Creates parent folders first so any nested path can be written in one call. The default text
    // keeps the file non-empty.
    void file(const std::string& rest, const std::string& text = "x") const {
        fs::create_directories((path_ / rest).parent_path());
        std::ofstream(path_ / rest) << text;
    }
    void folder(const std::string& rest) const { fs::create_directories(path_ / rest); }

private:
    fs::path path_;
};

TEST(RotationList, LinesShowImageCountAndBuiltState) {
    struct Case {
        std::string name;
        bool useRotations;
        std::function<void(const DataDir&)> setup;
        std::vector<std::string> lines;
    };
    // Builds the error line each rotation from `from` to `to` gets when its folder is absent.
    const auto missing = [](int from, int to) {
        std::vector<std::string> lines;
        for (int n = from; n <= to; ++n)
            lines.push_back("Rotation " + std::to_string(n) + " : ERROR! Not found!");
        return lines;
    };
    // With no RotationCount, ten rotations are listed. Only rotation 1 has a folder here, so the
    // rest are errors.
    std::vector<std::string> firstBuilt = {"Rotation 1 : 1 Images : Built"};
    for (const std::string& line : missing(2, 10))
        firstBuilt.push_back(line);
    const Case cases[] = {
        {"MissingCountListsTen", true,
         [](const DataDir& d) {
             // Status=2 marks rotation 1 built. Index.html is not counted, so the folder holds one
             // image.
             d.file("Site_1.ini", "[General]\nPath=%/site/\n[Rotation_1]\nStatus=2\n");
             d.file("site/Rotation_1/a.jpg");
             d.file("site/Rotation_1/Index.html");
         },
         firstBuilt},
        {"UnparsableCountListsTen", true,
         [](const DataDir& d) {
             // An unparsable count also falls back to ten rotations.
             d.file("Site_1.ini", "[General]\nPath=%/site/\nRotationCount=x\n");
         },
         missing(1, 10)},
        {"RotationsOffListTheSiteFolderOnce",
         false,
         [](const DataDir& d) {
             // With rotations off, only the site folder's own images count: a.gif and b.jpg, not
             // c.jpg in a subfolder. The line has two spaces before the colon.
             d.file("Site_1.ini", "[General]\nPath=%/site\nRotationCount=3\n");
             d.file("site/a.gif");
             d.file("site/b.jpg");
             d.file("site/Rotation_1/c.jpg");
         },
         {"Current Site  : 2 Images : NOT BUILT"}},
        {"BuiltUsesBaseHTMLName",
         true,
         [](const DataDir& d) {
             // BaseHTMLName replaces Index.html as the page that is checked. Rotation 2 has only
             // Index.html and a folder named home.htm, so it is not built.
             d.file("Site_1.ini",
                    "[General]\nPath=%/site/\nRotationCount=2\nBaseHTMLName=home.htm\n"
                    "[Rotation_1]\nStatus=2\n[Rotation_2]\nStatus=2\n");
             d.file("site/Rotation_1/home.htm");
             d.file("site/Rotation_2/Index.html");
             d.folder("site/Rotation_2/home.htm"); // a folder is not a built page
         },
         {"Rotation 1 : 0 Images : Built", "Rotation 2 : 0 Images : NOT BUILT"}},
        {"BuiltIsWhatTheStoredStatusSays",
         true,
         [](const DataDir& d) {
             // Each rotation has its first page; only status 2 is built. Rotation 5 is
             // stored as built but its page is gone.
             d.file("Site_1.ini", "[General]\nPath=%/site/\nRotationCount=5\n"
                                  "[Rotation_1]\nStatus=2\n[Rotation_2]\nStatus=1\n"
                                  "[Rotation_3]\nStatus=0\n[Rotation_4]\nStatus=x\n"
                                  "[Rotation_5]\nStatus=2\n");
             // Rotation 5 has no page file, and it is reported as not built despite its stored
             // Status=2.
             for (const char* n : {"1", "2", "3", "4"})
                 d.file(std::string("site/Rotation_") + n + "/Index.html");
             d.folder("site/Rotation_5");
         },
         {"Rotation 1 : 0 Images : Built", "Rotation 2 : 0 Images : NOT BUILT",
          "Rotation 3 : 0 Images : NOT BUILT", "Rotation 4 : 0 Images : NOT BUILT",
          "Rotation 5 : 0 Images : NOT BUILT"}},
        {"RotationPathKeyWinsAndMissingFolderIsAnError",
         true,
         [](const DataDir& d) {
             // A Rotation_Path key is used instead of the default folder. Uppercase .JPG counts,
             // and rotation 2 is an error even though its default folder holds an image.
             d.file("Site_1.ini", "[General]\nPath=%/site/\nRotationCount=2\n"
                                  "[Rotation_1]\nRotation_Path=%/elsewhere\n"
                                  "[Rotation_2]\nRotation_Path=%/gone/\n");
             d.file("elsewhere/x.JPG");
             d.file("site/Rotation_2/y.jpg");
         },
         {"Rotation 1 : 1 Images : NOT BUILT", "Rotation 2 : ERROR! Not found!"}},
        {"MixedCaseExtensionsAreImages",
         true,
         [](const DataDir& d) {
             d.file("Site_1.ini", "[General]\nPath=%/site/\nRotationCount=1\n");
             // Only a.JPG, b.Gif, c.jpeg and d.JPE count. The .png, .txt and dot-prefixed files,
             // the bare name "jpg" and the folder sub.jpg do not.
             for (const char* name :
                  {"a.JPG", "b.Gif", "c.jpeg", "d.JPE", "e.png", "f.txt", ".hidden.jpg", "jpg"})
                 d.file(std::string("site/Rotation_1/") + name);
             d.folder("site/Rotation_1/sub.jpg");
         },
         {"Rotation 1 : 4 Images : NOT BUILT"}},
        {"LowerCaseFolderIsFoundWhenTheOtherIsMissing",
         true,
         [](const DataDir& d) {
             // Rotation 1 exists only in lower case and is found. For rotation 2 both exist, and
             // the upper-case folder's single image is counted, not the two in the lower-case one.
             d.file("Site_1.ini", "[General]\nPath=%/site/\nRotationCount=2\n");
             d.file("site/rotation_1/a.jpg");
             d.file("site/Rotation_2/a.jpg");
             d.file("site/rotation_2/a.jpg");
             d.file("site/rotation_2/b.jpg");
         },
         {"Rotation 1 : 1 Images : NOT BUILT", "Rotation 2 : 1 Images : NOT BUILT"}},
        {"SiteFolderWithoutSeparatorIsNotASibling",
         true,
         [](const DataDir& d) {
             // The rotation folder is joined with a separator, so "siteRotation_1" is never
             // matched.
             d.file("Site_1.ini", "[General]\nPath=%/site\nRotationCount=1\n");
             d.file("siteRotation_1/a.jpg");
         },
         {"Rotation 1 : ERROR! Not found!"}},
        {"EmptySitePathFindsNothing",
         true,
         [](const DataDir& d) { d.file("Site_1.ini", "[General]\nRotationCount=1\n"); },
         {"Rotation 1 : ERROR! Not found!"}},
        {"WhatTheBuildCopiedIsNoPhoto",
         true,
         [](const DataDir& d) {
             // Rotation 1 has its buttons and its template's picture beside 2 photos; rotation
             // 2 uses no buttons, so its Next.gif is a photo of the user's.
             d.file("Styles/t.htm", "<body background=\"band.gif\">***CONTENT***</body>");
             // In rotation 1 only a.jpg and b.jpg count. The button names, matched ignoring case
             // as previous.GIF shows, the template's band.gif, the _thb thumbnail and
             // Page_Button_1.gif are dropped. In rotation 2, Next.gif still counts.
             d.file("buttons/Next.gif");
             d.file("Site_1.ini", "[General]\nPath=%/site/\nRotationCount=2\n"
                                  "[Rotation_1]\nStyle_File=%/Styles/t.htm\n"
                                  "Next_Page_File=%/buttons/Next.gif\n"
                                  "Previous_Page_File=/x/Previous.gif\n"
                                  "Return_To_Index_File=/x/Index.gif\n"
                                  "[Rotation_2]\nStyle_File=%/Styles/missing.htm\n");
             for (const char* name : {"a.jpg", "b.jpg", "Next.gif", "previous.GIF", "Index.gif",
                                      "band.gif", "a_thb.jpg", "Page_Button_1.gif"})
                 d.file(std::string("site/Rotation_1/") + name);
             for (const char* name : {"a.jpg", "Next.gif", "a_thb.jpg"})
                 d.file(std::string("site/Rotation_2/") + name);
         },
         {"Rotation 1 : 2 Images : NOT BUILT", "Rotation 2 : 2 Images : NOT BUILT"}},
        {"NegativeCountListsNothing",
         true,
         [](const DataDir& d) {
             // A negative count yields an empty list rather than the ten-rotation fallback.
             d.file("Site_1.ini", "[General]\nPath=%/site/\nRotationCount=-4\n");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a directory named after it, removed when the iteration ends.
        DataDir d(c.name);
        c.setup(d);
        const gallery::TRotationList list =
            loadrotationlist(d / "Site_1.ini", d.str(), c.useRotations);
        EXPECT_EQ(list.Lines, c.lines);
        // Names must stay parallel to Lines, one entry per listed rotation.
        EXPECT_EQ(list.Names.size(), list.Lines.size());
    }
}

TEST(SiteImages, LeaveOutWhatTheBuildPutsBesideThePhotos) {
    DataDir d("siteimages");
    // The image template refers to frame.GIF and to sub/x.gif, which is in a subfolder.
    d.file("Styles/image.htm", "<img src=\"frame.GIF\"><img src=\"sub/x.gif\">***CONTENT***");
    gallery::TRotationSettings s;
    // This style file does not exist, so it contributes no names.
    s.Style_File = (d / "Styles/none.htm").string();
    s.Image_Style_File = (d / "Styles/image.htm").string();
    s.UseCustomButtons = true;
    s.Next_Page_File = "/n/Next.gif";
    s.Previous_Page_File = "/n/Previous.gif";
    // Output keeps the input order. next.jpg survives because only the exact button file names are
    // matched, while x_THB.jpg is dropped as a thumbnail in every call.
    const std::vector<std::string> listed = {"frame.gif", "Next.gif", "next.jpg", "p.jpg",
                                             "Previous.gif", "x_THB.jpg"};
    // The image template counts only while image pages are made.
    EXPECT_EQ(gallery::siteImages(listed, gallery::buildSupportNames(s)),
              (std::vector<std::string>{"frame.gif", "next.jpg", "p.jpg"}));
    // With DisplayAsImage false, frame.gif from the image template is dropped as well.
    s.DisplayAsImage = false;
    EXPECT_EQ(gallery::siteImages(listed, gallery::buildSupportNames(s)),
              (std::vector<std::string>{"next.jpg", "p.jpg"}));
    // Buttons that are not used are photos like any other.
    s.UseCustomButtons = false;
    // With custom buttons off, Next.gif and Previous.gif are kept again.
    EXPECT_EQ(gallery::siteImages(listed, gallery::buildSupportNames(s)),
              (std::vector<std::string>{"Next.gif", "next.jpg", "p.jpg", "Previous.gif"}));
}

TEST(RotationList, AddImagesBoxNamesFollowTheRotationMode) {
    DataDir d("names");
    d.file("Site_1.ini", "[General]\nPath=%/site/\nRotationCount=2\n");
    EXPECT_EQ(loadrotationlist(d / "Site_1.ini", d.str(), true).Names,
              (std::vector<std::string>{"Rotation 1", "Rotation 2"}));
    EXPECT_EQ(loadrotationlist(d / "Site_1.ini", d.str(), false).Names,
              (std::vector<std::string>{"Current Site"}));
}

// A count far beyond the limit is clamped to kMaxRotations lines rather than looped over.
TEST(RotationList, HugeRotationCountIsBounded) {
    DataDir d("huge");
    d.file("Site_1.ini", "[General]\nPath=%/site/\nRotationCount=2000000000\n");
    EXPECT_EQ(loadrotationlist(d / "Site_1.ini", d.str(), true).Lines.size(),
              size_t(gallery::kMaxRotations));
}

TEST(RotationFolder, NewFoldersJoinWithOneSeparator) {
    const std::string data = "/data/";
    // With or without a trailing slash on the site path, the result has exactly one separator
    // before Rotation_3.
    EXPECT_EQ(newRotationFolder("/srv/site", 3, true, data), "/srv/site/Rotation_3");
    EXPECT_EQ(newRotationFolder("/srv/site/", 3, true, data), "/srv/site/Rotation_3");
    EXPECT_EQ(newRotationFolder("%/site", 1, true, data), "/data/site/Rotation_1");
    // With rotations off, the folder is the site folder itself, ending in a slash. A blank site
    // path gives an empty string.
    EXPECT_EQ(newRotationFolder("/srv/site", 3, false, data), "/srv/site/");
    EXPECT_EQ(newRotationFolder("  ", 1, true, data), "");
}

TEST(RotationFolder, LookupTriesUpperThenLowerCaseName) {
    DataDir d("lookup");
    const std::string site = (d / "site").string();
    // Neither exists: the name a new rotation gets.
    EXPECT_EQ(defaultRotationFolder(site, 1, true, d.str()), site + "/Rotation_1");
    d.folder("site/rotation_1");
    // When only the lower-case folder exists, it is chosen.
    EXPECT_EQ(defaultRotationFolder(site, 1, true, d.str()), site + "/rotation_1");
    d.folder("site/Rotation_1");
    // Once both exist, the upper-case one wins.
    EXPECT_EQ(defaultRotationFolder(site, 1, true, d.str()), site + "/Rotation_1");
    EXPECT_EQ(defaultRotationFolder(site, 1, false, d.str()), site + "/");
}

TEST(RotationFolder, StoredPathIsExpandedAndGetsOneSeparator) {
    DataDir d("stored");
    d.file("Site_1.ini", "[Rotation_1]\nRotation_Path=%/live/r1\n[Rotation_2]\nRotation_Path=\n");
    const platform::IniFile ini(d / "Site_1.ini");
    // rotationPath expands the stored key without adding a separator, and rotationFolder appends
    // one.
    EXPECT_EQ(gallery::rotationPath(ini, "/srv/site", 1, true, d.str()), d.str() + "live/r1");
    EXPECT_EQ(gallery::rotationFolder(ini, "/srv/site", 1, true, d.str()), d.str() + "live/r1/");
    // A present but empty key names no folder; it does not fall back to the default.
    EXPECT_EQ(gallery::rotationFolder(ini, "/srv/site", 2, true, d.str()), "");
    // Rotation 3 has no key, so it gets the default name under the site path, returned even though
    // that folder does not exist.
    EXPECT_EQ(gallery::rotationFolder(ini, "/srv/site", 3, true, d.str()), "/srv/site/Rotation_3/");
}

} // namespace
