/*
 * Tests platform::ShellDeleteFiles against real folders in a temporary directory made for each
 * test. Each test builds files, folders and symbolic links, then calls the function with a list of
 * paths, an undo flag (move to the trash) and a confirm flag. It then checks what is left on disk,
 * what reached the trash, and which questions and messages a ScriptedPrompts saw. The fixture
 * points XDG_DATA_HOME into its own folder before each test and restores it afterwards, so every
 * trash path the tests read lies under dir_/data/Trash. Refusals and failures must leave the files
 * where they were and report the scripted error.
 */
#include "platform/shelldelete.h"

#include "platform/fileops.h"
#include "platform/scriptedprompts.h"
#include "platform/uniquefd.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;

// Binary mode with truncation makes the file hold exactly data and replaces any earlier content;
// one test uses it to put a plain file where the trash folder is expected.
void writeBytes(const fs::path& file, const std::string& data) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
}

// A temporary folder, with XDG_DATA_HOME pointing into it so that the trash is its own.
class ShellDelete : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name joins the process ID and the test name, so other processes and other tests each
        // get a folder of their own.
        dir_ = fs::temp_directory_path() /
               ("shelldelete_test_" + std::to_string(::getpid()) + "_" + info->name());
        // Clears anything left by an earlier run with the same name before the folder is rebuilt.
        fs::remove_all(dir_);
        // Only data is made, not data/Trash, so a test can tell from fs::exists(trash()) whether
        // the trash was used at all.
        fs::create_directories(dir_ / "data");
        const char* old = std::getenv("XDG_DATA_HOME");
        // Whether the variable was set is kept apart from its value, because unset and
        // set-to-empty differ, and TearDown restores whichever state it found.
        hadXdg_ = old != nullptr;
        oldXdg_ = old ? old : "";
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    }
    void TearDown() override {
        // The environment is put back before the folder is removed, so no later test sees
        // XDG_DATA_HOME pointing at a folder that is gone.
        if (hadXdg_)
            ::setenv("XDG_DATA_HOME", oldXdg_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(dir_);
    }
    // The trash location that follows from the XDG_DATA_HOME set in SetUp; tests read its files
    // and info folders directly.
    fs::path trash() const { return dir_ / "data" / "Trash"; }
    // A folder tree with a file, a sub-folder and a link to a folder outside it.
    fs::path makeTree(const std::string& name) {
        const fs::path root = dir_ / name;
        fs::create_directories(root / "sub");
        writeBytes(root / "a.jpg", "a");
        writeBytes(root / "sub" / "b.jpg", "b");
        // The outside folder and keep.jpg are read back after each delete; keep.jpg still holding
        // "keep" shows that no link was followed into it.
        fs::create_directories(dir_ / "outside");
        writeBytes(dir_ / "outside" / "keep.jpg", "keep");
        // One link to a folder at the top of the tree and one to a file a level down, both
        // pointing outside the tree.
        fs::create_directory_symlink(dir_ / "outside", root / "linkdir");
        fs::create_symlink(dir_ / "outside" / "keep.jpg", root / "sub" / "linkfile");
        return root;
    }

    // Root of everything one test makes; TearDown removes it whole.
    fs::path dir_;
    bool hadXdg_ = false;
    std::string oldXdg_;
};

// With undo on and confirm off, no prompt is shown. The folder moves whole into Trash/files under
// its own name, and its link stays a link. An info file gives the full original path and a
// deletion time of the form YYYY-MM-DDThh:mm:ss, each line ending in a newline.
TEST_F(ShellDelete, FolderWithUndoLandsInTrash) {
    const fs::path site = makeTree("Rotation_1");
    ScriptedPrompts prompts;
    EXPECT_TRUE(platform::ShellDeleteFiles({site}, true, false, prompts));
    EXPECT_TRUE(prompts.done());
    EXPECT_TRUE(prompts.shown().empty());
    EXPECT_FALSE(fs::exists(site));
    EXPECT_EQ(testing_support::readText(trash() / "files" / "Rotation_1" / "sub" / "b.jpg"), "b");
    EXPECT_TRUE(fs::is_symlink(trash() / "files" / "Rotation_1" / "linkdir"));
    EXPECT_EQ(testing_support::readText(dir_ / "outside" / "keep.jpg"), "keep");
    const std::string info = testing_support::readText(trash() / "info" / "Rotation_1.trashinfo");
    const std::regex form("\\[Trash Info\\]\nPath=" + site.string() +
                          "\nDeletionDate=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\n");
    EXPECT_TRUE(std::regex_match(info, form)) << info;
}

TEST_F(ShellDelete, WithoutUndoSymlinksInsideAreNotFollowed) {
    const fs::path site = makeTree("Rotation_1");
    ScriptedPrompts prompts;
    EXPECT_TRUE(platform::ShellDeleteFiles({site}, false, false, prompts));
    // symlink_status is used so that a dangling link left at the path would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(site)));
    // keep.jpg unchanged shows that the links inside were removed, not followed.
    EXPECT_EQ(testing_support::readText(dir_ / "outside" / "keep.jpg"), "keep");
    EXPECT_FALSE(fs::exists(trash())); // no trash used
}

// A chain of folders far deeper than a process may hold descriptors (at the usual limit of
// 1024) is deleted whole, a file and a link to outside at every level; the link's target stays.
TEST_F(ShellDelete, AChainFiveThousandDeepIsDeletedPermanently) {
    fs::create_directories(dir_ / "outside");
    writeBytes(dir_ / "outside" / "keep.jpg", "keep");
    const fs::path top = dir_ / "chain";
    fs::create_directory(top);
    // Each level is made through the descriptor of the level above, since a full path to the
    // deepest level would be over ten thousand characters long.
    platform::UniqueFd level(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int depth = 0; depth < 5000; ++depth) {
        ASSERT_EQ(::mkdirat(level.get(), "d", 0700), 0);
        // f is created empty, and its descriptor is scoped to one pass of the loop.
        platform::UniqueFd file(::openat(level.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::symlinkat((dir_ / "outside").c_str(), level.get(), "out"), 0);
        // level moves down into the new d; if that open fails, the next assert reports the depth
        // it reached.
        level = platform::UniqueFd(::openat(level.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(level) << depth;
    }
    // Closed before the delete, so the test itself holds no descriptor inside the chain.
    level.reset();

    // The soft limit is lowered to 1024, or to the hard limit if that is lower, so the delete runs
    // with far fewer descriptors than the chain's 5000 levels; was keeps the old limits.
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit usual = was;
    usual.rlim_cur = std::min<rlim_t>(1024, was.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    ScriptedPrompts prompts;
    const bool deleted = platform::ShellDeleteFiles({top}, false, false, prompts);
    ::setrlimit(RLIMIT_NOFILE, &was);
    // The limit was restored right after the call and before any check, so later tests in the
    // process get their usual limit back.
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(prompts.done());
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_EQ(testing_support::readText(dir_ / "outside" / "keep.jpg"), "keep");
}

// The path is given as dir_/link/ with a trailing slash, which, resolved by the system, names the
// outside folder. In both modes only the link may go, and keep.jpg must stay.
TEST_F(ShellDelete, SymlinkGivenWithTrailingSlashRemovesOnlyTheLink) {
    fs::create_directories(dir_ / "outside");
    writeBytes(dir_ / "outside" / "keep.jpg", "keep");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "link");
    for (const bool undo : {false, true}) {
        // The first pass removed the link, so it is made again before the undo pass.
        if (!fs::exists(fs::symlink_status(dir_ / "link")))
            fs::create_directory_symlink(dir_ / "outside", dir_ / "link");
        ScriptedPrompts prompts;
        EXPECT_TRUE(platform::ShellDeleteFiles({dir_.string() + "/link/"}, undo, false, prompts))
            << undo;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link"))) << undo;
        EXPECT_EQ(testing_support::readText(dir_ / "outside" / "keep.jpg"), "keep") << undo;
    }
    // Only the undo pass used the trash, and the trash holds the link itself, not the folder it
    // pointed to.
    EXPECT_TRUE(fs::is_symlink(trash() / "files" / "link"));
}

TEST_F(ShellDelete, SeveralPaths) {
    writeBytes(dir_ / "a", "a");
    const fs::path tree = makeTree("tree");
    ScriptedPrompts prompts;
    // A plain file and a tree in one call, both deleted permanently.
    EXPECT_TRUE(platform::ShellDeleteFiles({dir_ / "a", tree}, false, false, prompts));
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_FALSE(fs::exists(tree));
}

// keep comes first in two cases and still reads "keep" afterwards, so the whole list is checked
// before anything is deleted. "/tmp/.." gets the root message, not the dot message, so the root
// check comes first.
TEST_F(ShellDelete, RefusalsTable) {
    writeBytes(dir_ / "keep", "keep");
    const fs::path keep = dir_ / "keep";
    // Pairs a list of paths with the one error text the function must show for it.
    struct Case {
        std::vector<fs::path> paths;
        std::string message;
    } cases[] = {
        {{}, "Cannot delete: no path was given."},
        {{""}, "Cannot delete: the path is empty."},
        {{keep, ""}, "Cannot delete: the path is empty."},
        {{"relative/dir"}, "Cannot delete \"relative/dir\": the path is not a full path."},
        {{"keep"}, "Cannot delete \"keep\": the path is not a full path."},
        {{"/"}, "Cannot delete \"/\": it is the root folder."},
        {{"//"}, "Cannot delete \"//\": it is the root folder."},
        {{"/tmp/.."}, "Cannot delete \"/tmp/..\": it is the root folder."},
        {{dir_ / "sub" / ".." / "keep"},
         "Cannot delete \"" + (dir_ / "sub" / ".." / "keep").string() +
             "\": the path holds \".\" or \"..\"."},
        {{dir_ / "."},
         "Cannot delete \"" + (dir_ / ".").string() + "\": the path holds \".\" or \"..\"."},
        {{keep, dir_ / "missing"},
         "Cannot delete \"" + (dir_ / "missing").string() + "\": it does not exist."},
    };
    // All four combinations of undo and confirm must give the same refusal; the script holds only
    // the error, so no question is expected even with confirm on.
    for (const bool undo : {false, true})
        for (const bool confirm : {false, true})
            for (const Case& c : cases) {
                ScriptedPrompts prompts;
                prompts.expectMessage(MsgKind::Error, c.message);
                EXPECT_FALSE(platform::ShellDeleteFiles(c.paths, undo, confirm, prompts))
                    << c.message;
                EXPECT_TRUE(prompts.done()) << c.message;
                EXPECT_EQ(testing_support::readText(keep), "keep") << c.message;
            }
    // No refusal may create the trash.
    EXPECT_FALSE(fs::exists(trash()));
}

// The question names the single path, and its wording changes with undo. Answering No makes the
// call return false and leaves the tree in place.
TEST_F(ShellDelete, ConfirmAnsweredNoDeletesNothing) {
    const fs::path tree = makeTree("tree");
    for (const bool undo : {false, true}) {
        ScriptedPrompts prompts;
        prompts.expectQuestion(
            undo ? "Are you sure you want to move \"" + tree.string() + "\" to the Trash?"
                 : "Are you sure you want to permanently delete \"" + tree.string() + "\"?",
            Answer::No);
        EXPECT_FALSE(platform::ShellDeleteFiles({tree}, undo, true, prompts));
        EXPECT_TRUE(prompts.done());
        EXPECT_EQ(testing_support::readText(tree / "sub" / "b.jpg"), "b");
    }
    EXPECT_FALSE(fs::exists(trash() / "files" / "tree"));
}

TEST_F(ShellDelete, ConfirmAnsweredYesDeletes) {
    writeBytes(dir_ / "a", "a");
    writeBytes(dir_ / "b", "b");
    ScriptedPrompts prompts;
    // With more than one path, the question gives their count instead of a name.
    prompts.expectQuestion("Are you sure you want to move these 2 items to the Trash?",
                           Answer::Yes);
    EXPECT_TRUE(platform::ShellDeleteFiles({dir_ / "a", dir_ / "b"}, true, true, prompts));
    EXPECT_TRUE(prompts.done());
    EXPECT_EQ(testing_support::readText(trash() / "files" / "a"), "a");
    EXPECT_EQ(testing_support::readText(trash() / "files" / "b"), "b");
}

TEST_F(ShellDelete, TrashFailureGivesOneMessageAndKeepsTheFile) {
    fs::create_directories(dir_ / "data");
    // The trash path is taken by a plain file, so the one error names that path with the system's
    // text for ENOTDIR, and a stays where it was.
    writeBytes(trash(), "a file where the trash folder should be");
    writeBytes(dir_ / "a", "a");
    ScriptedPrompts prompts;
    prompts.expectMessage(MsgKind::Error,
                          "Cannot use the trash folder " + trash().string() + ": Not a directory");
    EXPECT_FALSE(platform::ShellDeleteFiles({dir_ / "a"}, true, false, prompts));
    EXPECT_TRUE(prompts.done());
    EXPECT_EQ(testing_support::readText(dir_ / "a"), "a");
}

} // namespace
