/*
 * Tests how folders are judged as site, rotation and live folders, and how the reserved places
 * behind those judgements are gathered. The fixture builds a throwaway tree: a home with renamed
 * user folders, a data folder with a site subfolder, links into both, and a hand-filled
 * ReservedPlaces, so no case depends on the real environment. Tests cover parsing user-dirs text,
 * reading HOME and XDG_CONFIG_HOME, refusing reserved folders by their resolved path or open
 * descriptor, and checking live folders against stored sites' folders. Bind mounts, web page names
 * and typed-path expansion are covered too.
 */
#include "gallery/core/siteplaces.h"

#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::FolderRole;
using gallery::ReservedPlaces;

// A home with a user folder, a data folder and links into both, removed at the end.
class PlacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/siteplaces_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        home = root + "/home/";
        data = root + "/data/";
        // Pictures/trip exists so a real Pictures folder is on disk while the user's Pictures
        // entry points to Fotos, which lets the cases show that only the configured folder is
        // reserved.
        for (const std::string& f : {home + "Desktop", home + "Fotos", home + "Pictures/trip",
                                     data + "Site_1", root + "/srv/www"})
            fs::create_directories(f);
        // These links give home and data a second path, so cases can check that refusal follows
        // the resolved path and not the typed one.
        fs::create_directory_symlink(home, root + "/homelink");
        fs::create_directory_symlink(data, root + "/datalink");
        places.dataDirectory = data;
        places.home = home;
        // Pictures is renamed to Fotos; the rest keep their defaults.
        places.userFolders = gallery::userFoldersFrom("XDG_PICTURES_DIR=\"$HOME/Fotos\"\n", home);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(root, ec);
    }

    void writeFile(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string root, home, data;
    ReservedPlaces places;
};

TEST_F(PlacesTest, UserFoldersComeFromUserDirsWithHomeReplacedAndDefaultsForTheRest) {
    // The expected list shows the rules: the comment line is skipped, $HOME is replaced, an
    // absolute path is kept, a relative path falls back to the default, and the padded DOWNLOAD
    // line is not matched. Every missing name gets home plus its English default, and the result
    // is ordered by name.
    const auto folders = gallery::userFoldersFrom("# written by xdg-user-dirs-update\n"
                                                  "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                  "XDG_MUSIC_DIR=\"/srv/music\"\n"
                                                  "XDG_VIDEOS_DIR=\"relative/videos\"\n"
                                                  "  XDG_DOWNLOAD_DIR = \"$HOME/x\"\n",
                                                  "/home/u");
    std::vector<std::string> got;
    for (const auto& f : folders)
        got.push_back(f.name + "=" + f.path);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Desktop=/home/u/Schreibtisch", "Documents=/home/u/Documents",
                       "Downloads=/home/u/Downloads", "Music=/srv/music", "Pictures=/home/u/Pictures",
                       "Public=/home/u/Public", "Templates=/home/u/Templates",
                       "Videos=/home/u/Videos"}));
}

TEST_F(PlacesTest, TheEnvironmentGivesHomeAndTheUserDirsFile) {
    // The real HOME and XDG_CONFIG_HOME are saved here and restored at the end, because each case
    // overwrites them with setenv.
    const std::optional<std::string> oldHome =
        std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    const std::optional<std::string> oldConfig =
        std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME"))
                                       : std::nullopt;
    struct Case {
        const char* name;
        std::optional<std::string> config;
        std::string file;
        std::string desktop;
    } cases[] = {
        {"~/.config", std::nullopt, home + ".config/user-dirs.dirs", home + "Bureau"},
        {"XDG_CONFIG_HOME", root + "/cfg", root + "/cfg/user-dirs.dirs", home + "Bureau"},
        {"relative XDG_CONFIG_HOME is ignored", "cfg", home + ".config/user-dirs.dirs",
         home + "Bureau"},
        {"no file", root + "/none", "", home + "Desktop"},
    };
    for (const Case& c : cases) {
        // Both config places are cleared before each case so a file written for an earlier case
        // cannot be read by a later one.
        fs::remove_all(home + ".config");
        fs::remove_all(root + "/cfg");
        if (!c.file.empty())
            writeFile(c.file, "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
        ::setenv("HOME", home.c_str(), 1);
        // A relative XDG_CONFIG_HOME must be ignored: the third case expects the file under
        // ~/.config to be read instead.
        if (c.config)
            ::setenv("XDG_CONFIG_HOME", c.config->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        const ReservedPlaces got = gallery::reservedPlaces(data);
        EXPECT_EQ(got.home, home) << c.name;
        EXPECT_EQ(got.dataDirectory, data) << c.name;
        ASSERT_FALSE(got.userFolders.empty()) << c.name;
        EXPECT_EQ(got.userFolders.front().path, c.desktop) << c.name;
    }
    // A FIFO in its place is not waited for.
    fs::remove_all(home + ".config");
    fs::create_directories(home + ".config");
    ASSERT_EQ(::mkfifo((home + ".config/user-dirs.dirs").c_str(), 0600), 0);
    ::unsetenv("XDG_CONFIG_HOME");
    // With the FIFO where user-dirs.dirs would be, the expected Desktop is the default, so the
    // FIFO is treated as if no file were there.
    EXPECT_EQ(gallery::reservedPlaces(data).userFolders.front().path, home + "Desktop");

    oldHome ? ::setenv("HOME", oldHome->c_str(), 1) : ::unsetenv("HOME");
    oldConfig ? ::setenv("XDG_CONFIG_HOME", oldConfig->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(PlacesTest, ReservedFoldersAreRefusedForEveryRoleByTheirRealPath) {
    struct Case {
        std::string folder;
        std::string why; // "" when allowed
        bool userFolder = false;
    } cases[] = {
        {"/", "is the top of the file system"},
        {"/../", "is the top of the file system"},
        {home, "is your home folder itself", true},
        {home.substr(0, home.size() - 1), "is your home folder itself", true},
        {root + "/homelink", "is your home folder itself", true},
        {home + "Desktop/../", "is your home folder itself", true},
        {home + "Desktop", "is your Desktop folder itself", true},
        {root + "/homelink/Desktop/", "is your Desktop folder itself", true},
        {home + "Fotos/", "is your Pictures folder itself", true},
        {home + "Documents/", "is your Documents folder itself", true},
        {data, "is the programs' data folder"},
        {root + "/datalink", "is the programs' data folder"},
        {data + "Site_1/", "is inside the programs' data folder, " + data},
        {root + "/datalink/Site_1/new/", "is inside the programs' data folder, " + data},
        {"relative/site", "is not an absolute path"},
        {"~/site", "is not an absolute path"},
        {home + "Desktop/My Site/", ""},
        {home + "Pictures/", ""},
        {home + "Pictures/trip", ""},
        {root + "/srv/www/", ""},
        {root + "/data2/", ""},
        {root + "/not/there/yet/", ""},
    };
    // Every case is run for each of the three roles, since reserved folders are refused whatever
    // the folder is for.
    for (const FolderRole role : {FolderRole::Site, FolderRole::Rotation, FolderRole::Live})
        for (const Case& c : cases) {
            // Only the messages' middle is compared: each must contain "The folder, ", the folder
            // as typed, then the reason. The userFolder flag is expected only for home and the XDG
            // folders. For example, "/../" resolves to "/", and Desktop/../ resolves to home;
            // Documents is refused though never created. Pictures/ is allowed because Fotos is the
            // configured Pictures folder, and a path that does not exist yet is allowed.
            const gallery::PlaceProblem problem = gallery::folderProblem(places, role, c.folder);
            if (c.why.empty()) {
                EXPECT_FALSE(problem) << c.folder << ": " << problem.message;
                continue;
            }
            ASSERT_TRUE(problem) << c.folder;
            EXPECT_NE(problem.message.find("The folder, " + c.folder + ", " + c.why),
                      std::string::npos)
                << problem.message;
            EXPECT_EQ(problem.userFolder, c.userFolder) << c.folder;
        }
    // The full message for the Site role ends with "cannot be a site's folder.", which shows how
    // the role word is placed after the reason.
    EXPECT_EQ(gallery::folderProblem(places, FolderRole::Site, home).message,
              "The folder, " + home +
                  ", is your home folder itself and cannot be a site's folder.");
}

// A folder opened is judged where it lies now, whatever its path names: moved into the data
// folder it is refused, and one that no path leads to any more is refused too.
TEST_F(PlacesTest, AnOpenedFolderIsJudgedWhereItIsNowAndNotWhenItIsGone) {
    struct Case {
        std::string name;
        std::function<void(const std::string& folder)> change;
        std::string why; // "" when allowed
    } cases[] = {
        {"left in place", [](const std::string&) {}, ""},
        {"moved into the data folder",
         [&](const std::string& folder) { fs::rename(folder, data + "Site_1/moved"); },
         "is inside the programs' data folder"},
        {"removed", [](const std::string& folder) { fs::remove(folder); },
         "cannot be found at any path now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index in the array gives each case a fresh folder under srv/www, so a rename
        // or removal in one case cannot affect the next.
        const std::string folder = root + "/srv/www/" + std::to_string(&c - cases);
        fs::create_directories(folder);
        // The descriptor is opened before the change, so it keeps referring to the same directory
        // after it is renamed or removed; the checks then judge that directory and not the path.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        c.change(folder);
        for (const FolderRole role : {FolderRole::Rotation, FolderRole::Live}) {
            const gallery::PlaceProblem problem = gallery::folderProblem(places, role, folder, fd);
            if (c.why.empty())
                EXPECT_FALSE(problem) << problem.message;
            else
                EXPECT_NE(problem.message.find(c.why), std::string::npos) << problem.message;
        }
        const gallery::PlaceProblem live =
            gallery::SitePlaceIndex({}).liveFolderProblem(places, "Site_9", folder, fd);
        EXPECT_EQ(bool(live), !c.why.empty()) << live.message;
        ::close(fd);
    }
}

// Two stored sites: Alpha with two rotations (the second stored elsewhere) and a live folder,
// Beta with its own live folder.
TEST_F(PlacesTest, ALiveFolderIsNoSitesFolderRotationOrOtherLiveFolder) {
    const std::string alpha = root + "/alpha/";
    const std::string elsewhere = root + "/elsewhere/";
    const std::string live = root + "/srv/www/";
    const std::string betaLive = root + "/beta-live/";
    writeFile(data + "sites.ini", "[Sites]\nSite_1=Alpha\nSite_2=Beta\n");
    writeFile(data + "Site_1.ini", "[General]\nName=Alpha\nPath=" + alpha + "\nLivePath=" + live +
                                       "\nRotationCount=2\n[Rotation_2]\nRotation_Path=" +
                                       elsewhere + "\n");
    writeFile(data + "Site_2.ini", "[General]\nName=Beta\nPath=" + root +
                                       "/beta/\nLivePath=" + betaLive + "\nRotationCount=0\n");
    fs::create_directories(alpha + "Rotation_1/thumbs");
    fs::create_directory_symlink(live, root + "/livelink");
    fs::create_directory_symlink(alpha + "Rotation_1", root + "/r1link");
    fs::create_directories(root + "/thumbs-holder");
    fs::create_directory_symlink(alpha + "Rotation_1", root + "/thumbs-holder/thumbs");

    // storedSitePlaces reads sites.ini and each site's ini; rotation 1 has no section of its own,
    // so its folder defaults to the site path plus Rotation_1/, while rotation 2 takes
    // Rotation_Path.
    const auto sites = gallery::storedSitePlaces(data);
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0].rotationFolders,
              (std::vector<std::string>{alpha + "Rotation_1/", elsewhere}));
    EXPECT_EQ(sites[1].liveFolder, betaLive);

    const std::string inRotation1 = "is inside the folder of rotation 1 of the site, Alpha,";
    struct Case {
        std::string key;
        std::string live;
        std::string why;
    } cases[] = {
        {"Site_1", live, ""},
        {"Site_1", root + "/livelink", ""},
        {"Site_1", root + "/new-live/", ""},
        {"Site_1", alpha, "is the site folder of the site, Alpha,"},
        {"Site_2", alpha + "Rotation_1", "is the folder of rotation 1 of the site, Alpha,"},
        {"Site_1", elsewhere, "is the folder of rotation 2 of the site, Alpha,"},
        {"Site_1", betaLive, "is the live folder of the site, Beta,"},
        {"Site_2", root + "/livelink/", "is the live folder of the site, Alpha,"},
        {"Site_1", home, "is your home folder itself"},
        {"Site_1", data, "is the programs' data folder"},
        {"Site_2", alpha + "Rotation_1/thumbs/", inRotation1},
        {"Site_1", alpha + "Rotation_1/thumbs", inRotation1},
        {"Site_2", root + "/r1link/thumbs/", inRotation1},
        {"Site_2", root + "/r1link/new/www/", inRotation1},
        {"Site_1", elsewhere + "www/", "is inside the folder of rotation 2 of the site, Alpha,"},
        {"Site_1", alpha + "www/", ""},
        {"Site_1", root + "/thumbs-holder/",
         "has the folder of rotation 1 of the site, Alpha, as its thumbs/"},
        {"Site_1", root + "/", "holds the programs' data folder, " + data + ","},
        {"Site_1", root + "/datalink/../", "holds the programs' data folder, " + data + ","},
    };
    for (const Case& c : cases) {
        const gallery::PlaceProblem problem = gallery::liveFolderProblem(places, sites, c.key, c.live);
        if (c.why.empty()) {
            EXPECT_FALSE(problem) << c.live << ": " << problem.message;
            continue;
        }
        // rfind with position 0 only matches at the start, so this checks that the message begins
        // with the folder as typed and the reason.
        EXPECT_EQ(problem.message.rfind("The folder, " + c.live + ", " + c.why, 0), 0u)
            << problem.message;
        EXPECT_NE(problem.message.find("cannot be a live folder."), std::string::npos)
            << problem.message;
    }
}

// A bind mount gives a folder a second path that no link resolves: the folder is known by its
// identity. Needs the right to mount; skipped without it.
TEST_F(PlacesTest, ABindMountOfAFolderIsThatFolder) {
    const std::string alpha = root + "/alpha/";
    writeFile(data + "sites.ini", "[Sites]\nSite_1=Alpha\n");
    writeFile(data + "Site_1.ini", "[General]\nName=Alpha\nPath=" + alpha + "\nLivePath=" + root +
                                       "/srv/www/\nRotationCount=1\n");
    fs::create_directories(alpha + "Rotation_1/thumbs");
    struct Bind {
        std::string source, target;
    } binds[] = {{home + "Fotos", root + "/mnt/fotos"},
                 {data, root + "/mnt/data"},
                 {alpha + "Rotation_1", root + "/mnt/r1"}};
    std::vector<std::string> mounted;
    for (const Bind& b : binds) {
        fs::create_directories(b.target);
        // Binding needs the right to mount; the loop stops at the first failure and records only
        // the targets actually mounted.
        if (::mount(b.source.c_str(), b.target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            break;
        mounted.push_back(b.target);
    }
    struct Unmount {
        std::vector<std::string>& targets;
        // The destructor detaches every recorded mount, so the mounts are undone on skip as well
        // as on success; MNT_DETACH removes them even if something still uses them.
        ~Unmount() {
            for (const std::string& t : targets)
                ::umount2(t.c_str(), MNT_DETACH);
        }
    } unmount{mounted};
    // The test runs only when all three binds succeeded, since each check below relies on a
    // different one.
    if (mounted.size() != std::size(binds))
        GTEST_SKIP() << "no right to mount";

    const auto sites = gallery::storedSitePlaces(data);
    EXPECT_NE(gallery::folderProblem(places, FolderRole::Site, root + "/mnt/fotos/")
                  .message.find("is your Pictures folder itself"),
              std::string::npos);
    EXPECT_NE(gallery::folderProblem(places, FolderRole::Rotation, root + "/mnt/data/Site_1")
                  .message.find("is inside the programs' data folder"),
              std::string::npos);
    // The bind path shares no link with alpha, so the site is matched by the folder's identity;
    // both the folder and a path inside it are refused.
    EXPECT_NE(gallery::liveFolderProblem(places, sites, "Site_2", root + "/mnt/r1/")
                  .message.find("is the folder of rotation 1 of the site, Alpha,"),
              std::string::npos);
    EXPECT_NE(gallery::liveFolderProblem(places, sites, "Site_2", root + "/mnt/r1/thumbs/")
                  .message.find("is inside the folder of rotation 1 of the site, Alpha,"),
              std::string::npos);
}

TEST(PageNames, OnlyAWebPagesNameWithoutAFolder) {
    // Passing names show the extension is matched regardless of case and a name may have inner
    // dots or spaces.
    for (const char* good : {"index.html", "Index.HTM", "my page.htm", "a.b.html"})
        EXPECT_EQ(gallery::webPageNameProblem(good), "") << good;
    // Refused names include a bare extension, any path separator of either kind, a suffix after
    // .html, and the empty name; each gets the same message with the name as given.
    for (const char* bad : {"sites.ini", "Site_1.ini", "index", ".html", "../index.html",
                            "sub/index.html", "sub\\index.html", "index.html.txt", ""})
        EXPECT_EQ(gallery::webPageNameProblem(bad),
                  std::string("The page name, ") + bad +
                      ", is not a web page's name: it must end in .htm or .html and name no "
                      "folder.")
            << bad;
}

TEST(TypedFolders, TildeAndTheDataPrefixAreExpanded) {
    // Expected results show surrounding spaces are trimmed and a leading ~ or ~/ becomes home,
    // with no doubled slash when home ends in one. ~other, an empty home and a ~ further on are
    // left alone, a leading % is replaced by the data folder, and a relative path is returned
    // unchanged.
    struct Case {
        const char* typed;
        const char* home;
        std::string expanded;
    } cases[] = {
        {"~/www/live", "/home/u", "/home/u/www/live"},
        {"  ~/www/live  ", "/home/u/", "/home/u/www/live"},
        {"~", "/home/u", "/home/u"},
        {"~/", "/home/u", "/home/u/"},
        {"~other/www", "/home/u", "~other/www"},
        {"~/www", "", "~/www"},
        {"%/Site_1/", "/home/u", "/data/Site_1/"},
        {"/srv/~/x", "/home/u", "/srv/~/x"},
        {"www", "/home/u", "www"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gallery::expandTypedFolder(c.typed, c.home, "/data/"), c.expanded) << c.typed;
}

} // namespace
