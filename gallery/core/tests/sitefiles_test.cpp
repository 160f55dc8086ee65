/*
 * Exercises the site file operations against real folders. It covers creating folder trees and
 * rolling back a partly made one, deleting a file to the trash or for good after read-only and
 * trash-refusal questions, and copying with overwrite and same-file checks. It also covers
 * deleting folder trees while refusing protected folders. Each test gets a fresh temporary root
 * holding the data folder and the redirected trash, and ScriptedPrompts fails a test on any prompt
 * not expected in that order, so the wording and sequence of each question or warning is part of
 * what is checked.
 */
#include "gallery/core/sitefiles.h"

#include "gallery/core/tests/scopedtrash.h"

#include "platform/scriptedprompts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::FileDeletion;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;

// A fresh folder per test, removed with everything in it afterwards.
class SiteFilesTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X's in pattern with a unique name and creates that folder. The trash
    // lives under root_, so TearDown removes both.
    void SetUp() override {
        char pattern[] = "/tmp/sitefiles_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The data folder keeps its trailing slash, the form a path starting with % expands into.
        data_ = root_ + "/data/";
        fs::create_directories(data_);
        trash_.emplace(root_ + "/xdg-data");
    }
    // Resetting trash_ first puts XDG_DATA_HOME back. The error_code overloads keep a failed
    // cleanup from throwing out of TearDown, and root_ regains owner access before the tree is
    // removed.
    void TearDown() override {
        trash_.reset();
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    static void write(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Removing every write bit is what the delete and copy code treat as marked READ ONLY.
    static void makeReadOnly(const std::string& file) {
        fs::permissions(file,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    // A new SiteFiles per call, sharing only data_ and the given prompts.
    gallery::SiteFiles files(platform::Prompts& prompts) const {
        return gallery::SiteFiles(data_, prompts);
    }

    std::string root_;
    std::string data_;
    std::optional<testing_support::ScopedTrash> trash_;
};

// Records every prompt and answers questions with Yes; for operations whose failures also
// pass through another component's own messages.
class RecordingPrompts : public platform::Prompts {
public:
    // Every message and question is appended to shown in order, and every question gets Yes. A
    // test can thus check the last prompt without scripting the ones before it.
    void message(MsgKind, const std::string& text) override { shown.push_back(text); }
    Answer ask(MsgKind, const std::string& text, platform::Buttons, Answer) override {
        shown.push_back(text);
        return Answer::Yes;
    }
    std::vector<std::string> shown;
};

// The tests append "/" to a path given without one, because the warning names the path with a
// trailing slash.
const std::string kCreateFailed = "An error was encountered whilst trying to create the folder, ";
const std::string kCannotRemove =
    "Cannot remove folder, it may be not be empty or it may be marked read-only.";

// No prompt is expected, so any message fails the test. Blank, relative and root-only paths,
// spaces or not, all return false. The existence check looks in the working folder, where a
// relative path would land.
TEST_F(SiteFilesTest, CreateDirectoryRefusesEmptyRelativeAndRootPathsSilently) {
    ScriptedPrompts prompts; // any prompt fails the test
    for (const std::string path : {"", "   ", "relative/dir", "rel", "/", "//", " / "})
        EXPECT_FALSE(files(prompts).createnewdirectory(path)) << "[" << path << "]";
    EXPECT_FALSE(fs::exists("relative")) << "a relative path was created in the working folder";
}

TEST_F(SiteFilesTest, CreateDirectoryMakesEveryMissingLevel) {
    ScriptedPrompts prompts;
    // The doubled slash counts as one separator, and all three missing levels are made.
    EXPECT_TRUE(files(prompts).createnewdirectory(root_ + "/a/b//c"));
    EXPECT_TRUE(fs::is_directory(root_ + "/a/b/c"));
    // An existing tree is no failure.
    EXPECT_TRUE(files(prompts).createnewdirectory(root_ + "/a/b/c/"));
    // A stored path is expanded into the data directory.
    EXPECT_TRUE(files(prompts).createnewdirectory("%/Site_9/img"));
    EXPECT_TRUE(fs::is_directory(data_ + "Site_9/img"));
}

// When a level fails, only the levels this call made, new1 and new2, are removed again, and keep
// stays. The warning names the whole path with a slash added.
TEST_F(SiteFilesTest, CreateDirectoryRollsBackWhatItMadeWhenALevelFails) {
    fs::create_directory(root_ + "/keep");
    // Two levels can be made, the third name is too long for the file system.
    const std::string path = root_ + "/keep/new1/new2/" + std::string(300, 'x') + "/deep";
    ScriptedPrompts prompts;
    prompts.expectMessage(MsgKind::Warning, kCreateFailed + path + "/");
    EXPECT_FALSE(files(prompts).createnewdirectory(path));
    EXPECT_TRUE(prompts.done());
    EXPECT_FALSE(fs::exists(root_ + "/keep/new1")) << "created levels were left behind";
    EXPECT_TRUE(fs::is_directory(root_ + "/keep")) << "a level that existed was removed";
}

TEST_F(SiteFilesTest, CreateDirectoryRefusesAPathLongerThanTheSystemTakes) {
    std::string path = root_;
    // Appends "/d" until the path reaches 200000 characters. Even its first level, root_/d, must
    // not be created.
    while (path.size() < 200000)
        path += "/d";
    ScriptedPrompts prompts;
    prompts.expectMessage(MsgKind::Warning, kCreateFailed + path + "/");
    EXPECT_FALSE(files(prompts).createnewdirectory(path));
    EXPECT_FALSE(fs::exists(root_ + "/d"));
}

TEST_F(SiteFilesTest, CreateDirectoryFailsOnAFileWhereAFolderMustGo) {
    write(root_ + "/blocker", "x");
    // made is a new level, .. returns to root_, then blocker is a file where a folder must go. The
    // path already ends in a slash, so the warning shows it as given; made is rolled back and
    // blocker keeps its contents.
    const std::string path = root_ + "/made/../blocker/deeper/";
    ScriptedPrompts prompts;
    prompts.expectMessage(MsgKind::Warning, kCreateFailed + path);
    EXPECT_FALSE(files(prompts).createnewdirectory(path));
    EXPECT_FALSE(fs::exists(root_ + "/made"));
    EXPECT_EQ(read(root_ + "/blocker"), "x");
}

TEST_F(SiteFilesTest, DeleteFileMovesToTheTrashOrAsks) {
    const std::string plain = root_ + "/plain.txt";
    const std::string locked = root_ + "/locked.txt";
    const std::string missing = root_ + "/missing.txt";
    const auto readOnly = [](const std::string& file) {
        return "Are you sure you want to delete the file, " + file +
               "?  This file is marked READ ONLY!";
    };
    const auto forGood = [&](const std::string& file) {
        return gallery::fileNotTrashedQuestion(file, trash_->refusal());
    };
    // procfs refuses a mode change and an unlink even to root.
    const std::string procReadOnly = "/proc/self/status";
    const std::string procWritable = "/proc/self/comm";

    // A step is either a question with the user's answer or a warning, answered Ok.
    struct Step {
        bool question;
        std::string text;
        Answer answer;
    };
    // Where the file ends.
    enum class End { Trashed, DeletedForGood, Kept };
    struct Case {
        const char* what;
        std::string path;
        bool overwriting;
        bool trashRefuses;
        std::vector<Step> script;
        FileDeletion result;
        End end;
    };
    // In each case the read-only question comes first, then the trash-refusal question, then any
    // warning. A missing file warns yet counts as Gone; a folder passed as a file warns the same
    // way and is left in place. In "reset fails" the mode change is tried only after both
    // questions are answered Yes, so its warning comes last and the file is kept.
    const std::vector<Case> cases = {
        {"writable file", plain, false, false, {}, FileDeletion::Gone, End::Trashed},
        {"missing file",
         missing,
         false,
         false,
         {{false, "Unable to locate the file, " + missing, Answer::Ok}},
         FileDeletion::Gone,
         End::DeletedForGood},
        {"a folder is no file",
         root_,
         false,
         false,
         {{false, "Unable to locate the file, " + root_, Answer::Ok}},
         FileDeletion::Gone,
         End::Kept},
        {"read-only, No",
         locked,
         false,
         false,
         {{true, readOnly(locked), Answer::No}},
         FileDeletion::Declined,
         End::Kept},
        {"read-only, Yes",
         locked,
         false,
         false,
         {{true, readOnly(locked), Answer::Yes}},
         FileDeletion::Gone,
         End::Trashed},
        {"trash refuses, No",
         plain,
         false,
         true,
         {{true, forGood(plain), Answer::No}},
         FileDeletion::Declined,
         End::Kept},
        {"trash refuses, Yes",
         plain,
         false,
         true,
         {{true, forGood(plain), Answer::Yes}},
         FileDeletion::Gone,
         End::DeletedForGood},
        {"read-only, trash refuses, No",
         locked,
         false,
         true,
         {{true, readOnly(locked), Answer::Yes}, {true, forGood(locked), Answer::No}},
         FileDeletion::Declined,
         End::Kept},
        {"read-only, trash refuses, Yes",
         locked,
         false,
         true,
         {{true, readOnly(locked), Answer::Yes}, {true, forGood(locked), Answer::Yes}},
         FileDeletion::Gone,
         End::DeletedForGood},
        {"reset fails",
         procReadOnly,
         false,
         true,
         {{true, readOnly(procReadOnly), Answer::Yes},
          {true, forGood(procReadOnly), Answer::Yes},
          {false, "Error encountered resetting the read-only tag on the file, " + procReadOnly,
           Answer::Ok}},
         FileDeletion::Failed,
         End::Kept},
        {"delete fails, overwriting",
         procWritable,
         true,
         true,
         {{true, forGood(procWritable), Answer::Yes},
          {false, "Galvora Pro encountered an error overwriting the file, " + procWritable,
           Answer::Ok}},
         FileDeletion::Failed,
         End::Kept},
        {"delete fails, deleting",
         procWritable,
         false,
         true,
         {{true, forGood(procWritable), Answer::Yes},
          {false,
           "Galvora Pro encountered an error deleting or overwriting the file, " + procWritable,
           Answer::Ok}},
         FileDeletion::Failed,
         End::Kept},
    };
    // Each case starts from a writable plain, a read-only locked and a working empty trash, which
    // refuses only when the case asks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(plain, "p");
        write(locked, "l");
        makeReadOnly(locked);
        trash_->restore();
        if (c.trashRefuses)
            trash_->refuse();
        ScriptedPrompts prompts;
        for (const Step& step : c.script) {
            if (step.question)
                prompts.expectQuestion(step.text, step.answer);
            else
                prompts.expectMessage(MsgKind::Warning, step.text);
        }
        // overwriting only changes the wording of the failure warning, as the two procfs delete
        // cases show.
        EXPECT_EQ(files(prompts).dodeletefile(c.path, c.overwriting), c.result);
        EXPECT_TRUE(prompts.done());

        // The trash keeps the file's name, so trashed(name) is where c.path went.
        const std::string name = fs::path(c.path).filename().string();
        EXPECT_EQ(fs::exists(c.path), c.end == End::Kept);
        EXPECT_EQ(fs::exists(trash_->trashed(name)), c.end == End::Trashed);
        if (c.end == End::Trashed) {
            EXPECT_EQ(read(trash_->trashed(name)), c.path == plain ? "p" : "l");
            // The .trashinfo must hold a Path= line with the original full path.
            EXPECT_NE(read(trash_->info(name)).find("\nPath=" + c.path + "\n"), std::string::npos);
        }
        // A read-only file keeps its mark, in the trash too, unless it was deleted for good.
        const std::string after = c.end == End::Trashed ? trash_->trashed(name).string() : c.path;
        // For example, "read-only, Yes" checks the trashed copy and "read-only, No" the original;
        // both must still lack owner write.
        if (c.path == locked && c.end != End::DeletedForGood) {
            EXPECT_EQ(fs::status(after).permissions() & fs::perms::owner_write, fs::perms::none);
        }
    }
}

// ask governs only the overwrite question; a read-only target is asked about even when ask is
// false, as "read-only, declined" shows. Afterwards the target reads "new" after a copy, "old"
// when an existing target was kept, and empty when none existed.
TEST_F(SiteFilesTest, CopyFileQuestionsAndResults) {
    const std::string source = root_ + "/source.txt";
    const std::string target = root_ + "/target.txt";
    const std::string overwrite = "A file already exists by the name of " + target +
                                  ".  Are you sure you want to overwrite it?";
    const std::string readOnly =
        "Are you sure you want to delete the file, " + target + "?  This file is marked READ ONLY!";
    struct Case {
        const char* what;
        bool targetExists;
        bool targetReadOnly;
        bool ask;
        std::vector<std::pair<std::string, Answer>> questions;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"new target", false, false, true, {}, true},
        {"existing, asked, Yes", true, false, true, {{overwrite, Answer::Yes}}, true},
        {"existing, asked, No", true, false, true, {{overwrite, Answer::No}}, false},
        {"existing, not asked", true, false, false, {}, true},
        {"read-only, Yes twice",
         true,
         true,
         true,
         {{overwrite, Answer::Yes}, {readOnly, Answer::Yes}},
         true},
        {"read-only, declined", true, true, false, {{readOnly, Answer::No}}, false},
    };
    for (const Case& c : cases) {
        // Removing the previous target first lets a read-only one from the last case be replaced.
        fs::remove(target);
        write(source, "new");
        if (c.targetExists)
            write(target, "old");
        if (c.targetReadOnly)
            makeReadOnly(target);
        ScriptedPrompts prompts;
        for (const auto& [text, answer] : c.questions)
            prompts.expectQuestion(text, answer);
        EXPECT_EQ(files(prompts).docopyfile(source, target, c.ask), c.copied) << c.what;
        EXPECT_TRUE(prompts.done()) << c.what;
        EXPECT_EQ(read(target), c.copied ? "new" : (c.targetExists ? "old" : "")) << c.what;
        EXPECT_EQ(read(source), "new") << c.what;
    }
}

// A missing source gives one warning naming the source, ending with "!", and the existing target
// is left as it was.
TEST_F(SiteFilesTest, CopyFileFailureKeepsTheOldTarget) {
    const std::string missing = root_ + "/missing.txt";
    const std::string target = root_ + "/target.txt";
    write(target, "old");
    ScriptedPrompts prompts;
    prompts.expectMessage(MsgKind::Warning,
                          "An error was encountered copying the file, " + missing + "!");
    EXPECT_FALSE(files(prompts).docopyfile(missing, target, false));
    EXPECT_TRUE(prompts.done());
    EXPECT_EQ(read(target), "old");
}

TEST_F(SiteFilesTest, CopyFileReportsAReadOnlyTagThatCannotBeReset) {
    const std::string source = root_ + "/source.txt";
    const std::string target = "/proc/self/status";
    write(source, "new");
    ScriptedPrompts prompts;
    // After the read-only question the reset fails, and the copy error that follows names the
    // source, not the target.
    prompts
        .expectQuestion("Are you sure you want to delete the file, " + target +
                            "?  This file is marked READ ONLY!",
                        Answer::Yes)
        .expectMessage(MsgKind::Warning,
                       "Error encountered resetting the read-only tag on the file, " + target)
        .expectMessage(MsgKind::Warning,
                       "An error was encountered copying the file, " + source + "!");
    EXPECT_FALSE(files(prompts).docopyfile(source, target, false));
    EXPECT_TRUE(prompts.done());
}

TEST_F(SiteFilesTest, CopyFileOntoItselfKeepsTheFile) {
    const std::string source = root_ + "/photo.jpg";
    write(source, "image");
    fs::create_hard_link(source, root_ + "/twin.jpg");
    fs::create_symlink(source, root_ + "/link.jpg");
    // The path itself, the path through "./", a hard link and a symbolic link all name one file.
    // Each is refused with one warning naming the source, with no overwrite question even though
    // ask is true, and the file keeps its contents.
    for (const std::string& target :
         {source, root_ + "/./photo.jpg", root_ + "/twin.jpg", root_ + "/link.jpg"}) {
        ScriptedPrompts prompts;
        prompts.expectMessage(MsgKind::Warning,
                              "The file, " + source + " cannot be copied onto itself!");
        EXPECT_FALSE(files(prompts).docopyfile(source, target, true)) << target;
        EXPECT_TRUE(prompts.done()) << target;
        EXPECT_EQ(read(source), "image") << target;
    }
}

TEST_F(SiteFilesTest, DeleteDirMovesTheTreeToTheTrashButNotWhatLinksPointTo) {
    const std::string outside = root_ + "/outside";
    fs::create_directories(outside);
    write(outside + "/keep.txt", "k");
    const std::string site = data_ + "Site_1";
    fs::create_directories(site + "/thumbs");
    write(site + "/thumbs/a_thb.jpg", "t");
    // The link inside the site points outside it; deleting the site must take the link, not what
    // it points to.
    fs::create_directory_symlink(outside, site + "/linked");

    ScriptedPrompts prompts;
    // The tree lands in the trash under the folder's own name, with nested paths kept.
    EXPECT_TRUE(files(prompts).dodeletedir(site + "/"));
    EXPECT_FALSE(fs::exists(site));
    EXPECT_EQ(read(trash_->trashed("Site_1/thumbs/a_thb.jpg")), "t");
    EXPECT_EQ(read(outside + "/keep.txt"), "k");

    // A folder given as a link: the link goes, its folder stays.
    fs::create_directory_symlink(outside, root_ + "/folderlink");
    // symlink_status looks at the link itself, since exists would follow it to the folder that
    // must remain.
    EXPECT_TRUE(files(prompts).dodeletedir(root_ + "/folderlink/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/folderlink")));
    EXPECT_EQ(read(outside + "/keep.txt"), "k");
}

TEST_F(SiteFilesTest, DeleteDirAsksBeforeDeletingWhatTheTrashCannotTake) {
    trash_->refuse();
    const std::string site = data_ + "Site_1";
    // The folder is rebuilt each turn, and the question names it without the trailing slash. No
    // keeps it and returns false; Yes deletes it for good and returns true.
    for (const Answer answer : {Answer::No, Answer::Yes}) {
        fs::create_directories(site);
        write(site + "/photo.jpg", "p");
        ScriptedPrompts prompts;
        prompts.expectQuestion(gallery::notTrashedQuestion(site, trash_->refusal()), answer);
        EXPECT_EQ(files(prompts).dodeletedir(site + "/"), answer == Answer::Yes);
        EXPECT_TRUE(prompts.done());
        EXPECT_EQ(fs::exists(site + "/photo.jpg"), answer == Answer::No);
    }
}

TEST_F(SiteFilesTest, DeleteDirRefusesProtectedFolders) {
    const std::string home = root_ + "/home";
    fs::create_directories(home);
    fs::create_directories(data_ + "sub");
    fs::create_directory_symlink(root_, home + "/up");
    // HOME points at a folder inside root_, so the home folder's refusal is tested without
    // touching the real one; it is restored before the final checks.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);

    // Pairs of path and the folder the warning names, "" meaning a silent refusal. The data folder
    // is refused in every spelling, %/ included. data_ + "sub/.." and home/up/data reach it
    // through .. or a link and are named as given, and root_ itself, which holds it, is refused
    // too.
    const std::string dataNoSlash = data_.substr(0, data_.size() - 1);
    // Each refusal says which folder is kept; a path naming no folder is refused silently.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"relative", ""},
        {"/", "/"},
        {"//", "/"},
        {home, home},
        {home + "/", home},
        {data_, dataNoSlash},
        {dataNoSlash, dataNoSlash},
        {"%/", dataNoSlash},
        {data_ + "sub/..", data_ + "sub/.."},
        {root_, root_},
        {root_ + "/", root_},
        {home + "/up/data", home + "/up/data"},
    };
    for (const auto& [path, shown] : cases) {
        ScriptedPrompts prompts;
        if (!shown.empty())
            prompts.expectMessage(MsgKind::Warning, gallery::protectedFolderMessage(shown));
        EXPECT_FALSE(files(prompts).dodeletedir(path)) << "[" << path << "]";
        EXPECT_TRUE(prompts.done()) << "[" << path << "]";
    }
    if (oldHome)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    EXPECT_TRUE(fs::is_directory(data_ + "sub"));
    EXPECT_TRUE(fs::is_directory(home));
}

// Other prompts may come before the last one, so RecordingPrompts answers them Yes and only the
// final text is checked.
TEST_F(SiteFilesTest, DeleteDirOfAMissingFolderSaysItCannot) {
    RecordingPrompts prompts;
    EXPECT_FALSE(files(prompts).dodeletedir(root_ + "/nothing/"));
    ASSERT_FALSE(prompts.shown.empty());
    EXPECT_EQ(prompts.shown.back(), kCannotRemove);
}

} // namespace
