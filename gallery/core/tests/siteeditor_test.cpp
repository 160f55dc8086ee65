/*
 * Drives the site editor over a three-rotation site written to disk in SetUp, with every prompt
 * scripted in advance and the trash redirected into the test folder. open() rebuilds the store and
 * editor from the ini files, so each case starts from what a new session would read. The tests
 * cover a rotation delete that fails and must leave every edit and selection intact, one that
 * succeeds, and deleting a listed file through each question and trash outcome.
 */
#include "gallery/core/siteeditor.h"

#include "gallery/core/tests/scopedtrash.h"
#include "platform/inifile.h"
#include "platform/scriptedprompts.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;
using testing_support::writeText;

// A site of three rotations, each with a folder holding a.jpg, opened in the editor with the
// last rotation selected.
class SiteEditorTest : public ::testing::Test {
protected:
    // The trash must point into root_ before any delete runs. HOME is saved because one case
    // repoints it at a rotation folder, and restoreHome puts it back.
    void SetUp() override {
        trash_.emplace(root_ / "xdg");
        if (const char* home = std::getenv("HOME"))
            oldHome_ = home;
        // Each Rotation_Path starts with %, which expands into the data folder, so folder(n) is
        // where that rotation's a.jpg is written.
        writeText(data_ + "options.ini", "[Options]\nUseRotations=True\n");
        writeText(data_ + "sites.ini", "[Sites]\nSite_1=Holiday\n");
        std::string ini = "[General]\nName=Holiday\nPath=%/Site_1/\nRotationCount=3\n";
        for (int n = 1; n <= 3; ++n) {
            ini += "[Rotation_" + std::to_string(n) +
                   "]\nStatus=1\nRotation_Path=%/Site_1/Rotation_" + std::to_string(n) +
                   "/\nStyle_File=/styles/t" + std::to_string(n) + ".htm\nThumb_Width=130\n";
            writeText(folder(n) + "a.jpg", "jpeg");
        }
        writeText(data_ + "Site_1.ini", ini);
    }
    void TearDown() override { restoreHome(); }
    void restoreHome() {
        if (oldHome_)
            ::setenv("HOME", oldHome_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

    std::string folder(int n) const { return data_ + "Site_1/Rotation_" + std::to_string(n) + "/"; }
    std::string stored(int n, const char* key) const {
        return platform::IniFile(data_ + "Site_1.ini")
            .readString("Rotation_" + std::to_string(n), key, "<none>");
    }

    // The editor is built on the store, so it is destroyed before the store is replaced. The store
    // then loads Site_1, and lbxrotationsClick(2) picks the third list entry, rotation 3.
    gallery::TSiteEditor& open() {
        editor_.reset();
        store_.emplace(data_, prompts_);
        store_->load();
        store_->setSelectedIndex(0);
        EXPECT_TRUE(store_->loadsite("Site_1"));
        editor_.emplace(*store_, settings_, prompts_);
        editor_->FormShow();
        editor_->lbxrotationsClick(2);
        return *editor_;
    }

    testing_support::TempDir root_{"siteeditor_test"};
    std::string data_ = root_ / "data/";
    std::optional<testing_support::ScopedTrash> trash_;
    std::optional<std::string> oldHome_;
    ScriptedPrompts prompts_;
    gallery::TRotationSettings settings_;
    std::optional<gallery::SiteStore> store_;
    std::optional<gallery::TSiteEditor> editor_;
};

// Each case makes the delete fail after the user says Yes. Edits made before it must survive, keep
// being listed and built from, and be written by FormClose.
TEST_F(SiteEditorTest, AFailedDeleteRotationLeavesTheEditorAsItWas) {
    // folder(3) without its trailing slash, the form in which the follow-up prompts name the
    // folder.
    const std::string kept = folder(3).substr(0, folder(3).size() - 1);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        // What follows the delete question: a question answered No, or a warning.
        std::optional<std::string> question;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"the trash refuses and the user keeps the folder", [&] { trash_->refuse(); },
         gallery::notTrashedQuestion(kept, trash_->refusal()), ""},
        {"the folder is the home folder", [&] { ::setenv("HOME", kept.c_str(), 1); }, std::nullopt,
         gallery::protectedFolderMessage(kept)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        gallery::TSiteEditor& editor = open();
        ASSERT_EQ(editor.currentRotation(), 3);
        // Unsaved edits to rotation 3; the checks below show they are neither dropped nor reloaded
        // from disk by the failed delete.
        settings_.Thumb_Width.setValue(333);
        settings_.Style_File = "/styles/mine.htm";
        const std::string status = editor.statusText();

        prompts_.expectQuestion(gallery::deleteRotationQuestion(3, folder(3)), Answer::Yes);
        if (c.question)
            prompts_.expectQuestion(*c.question, Answer::No);
        else
            prompts_.expectMessage(MsgKind::Warning, c.warning);
        // Exactly the delete question and its one follow-up may appear; any extra message breaks
        // this count.
        const size_t shownBefore = prompts_.shown().size();
        EXPECT_FALSE(editor.btndeleterotationClick());
        EXPECT_TRUE(prompts_.done());
        EXPECT_EQ(prompts_.shown().size(), shownBefore + 2);

        EXPECT_EQ(editor.currentRotation(), 3);
        // selectedRotation is the zero-based list index, so rotation 3 stays at 2.
        EXPECT_EQ(editor.selectedRotation(), 2);
        EXPECT_EQ(editor.rotations().Lines.size(), 3u);
        EXPECT_TRUE(editor.deleteRotationEnabled());
        EXPECT_EQ(editor.groupCaption(), "Rotation 3");
        EXPECT_EQ(editor.statusText(), status);
        EXPECT_EQ(settings_.Thumb_Width.value(), 333);
        EXPECT_EQ(settings_.Rotation_Path, folder(3));
        EXPECT_EQ(editor.files(), std::vector<std::string>{"a.jpg"});
        EXPECT_TRUE(fs::exists(folder(3) + "a.jpg"));

        // Adding and building go on with the rotation, without "No rotation is loaded".
        EXPECT_TRUE(editor.rotationLoaded());
        // A dropped file must join rotation 3's list, which only happens while a rotation is still
        // loaded.
        writeText(root_ / "in/b.gif", "GIF89a");
        editor.DropFileTarget1Drop({root_ / "in/b.gif"});
        EXPECT_EQ(editor.files(), (std::vector<std::string>{"a.jpg", "b.gif"}));
        EXPECT_EQ(editor.buildSetup().RotationFolder, folder(3));

        editor.FormClose();
        EXPECT_EQ(stored(3, "Thumb_Width"), "333");
        EXPECT_EQ(stored(3, "Style_File"), "/styles/mine.htm");
        EXPECT_EQ(store_->current().RotationCount, 3);
        EXPECT_TRUE(prompts_.done());

        // Undoes this case's setup so the next one meets a working trash, only a.jpg and the real
        // HOME.
        trash_->restore();
        fs::remove(folder(3) + "b.gif");
        restoreHome();
    }
}

TEST_F(SiteEditorTest, DeleteRotationMovesTheFolderToTheTrash) {
    gallery::TSiteEditor& editor = open();
    settings_.Thumb_Width.setValue(333);
    prompts_.expectQuestion(gallery::deleteRotationQuestion(3, folder(3)), Answer::Yes);
    EXPECT_TRUE(editor.btndeleterotationClick());
    EXPECT_TRUE(prompts_.done());
    EXPECT_FALSE(fs::exists(folder(3)));
    EXPECT_TRUE(fs::exists(trash_->trashed("Rotation_3") / "a.jpg"));
    EXPECT_EQ(editor.rotations().Lines.size(), 2u);
    EXPECT_EQ(editor.currentRotation(), 1);
    editor.FormClose();
    EXPECT_EQ(stored(3, "Thumb_Width"), "<none>");
    EXPECT_EQ(stored(1, "Thumb_Width"), "130");
}

// Each case rewrites the photo, resets the trash and reopens the editor, so its file list is read
// afresh. FileBoxDelete returns true whenever the file left the folder, and the list empties with
// it.
TEST_F(SiteEditorTest, DeletingAListedFileMovesItToTheTrashAndSaysOnlyWhatFailed) {
    const std::string photo = folder(3) + "a.jpg";
    const std::string question = gallery::deleteFileQuestion("a.jpg");
    const std::string readOnly =
        "Are you sure you want to delete the file, " + photo + "?  This file is marked READ ONLY!";
    // Asked only when the trash refuses, before deleting the file for good.
    const std::string forGood = gallery::fileNotTrashedQuestion(photo, trash_->refusal());
    enum class End { Trashed, DeletedForGood, Kept };
    struct Case {
        const char* what;
        bool readOnlyFile;
        bool trashRefuses;
        std::vector<std::pair<std::string, Answer>> questions;
        End end;
    };
    const std::vector<Case> cases = {
        {"No to the delete", false, false, {{question, Answer::No}}, End::Kept},
        {"No to the read-only question",
         true,
         false,
         {{question, Answer::Yes}, {readOnly, Answer::No}},
         End::Kept},
        {"Yes to both",
         true,
         false,
         {{question, Answer::Yes}, {readOnly, Answer::Yes}},
         End::Trashed},
        {"the trash refuses, No",
         false,
         true,
         {{question, Answer::Yes}, {forGood, Answer::No}},
         End::Kept},
        {"the trash refuses, Yes",
         false,
         true,
         {{question, Answer::Yes}, {forGood, Answer::Yes}},
         End::DeletedForGood},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(photo, "jpeg");
        if (c.readOnlyFile)
            fs::permissions(
                photo, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        trash_->restore();
        if (c.trashRefuses)
            trash_->refuse();
        gallery::TSiteEditor& editor = open();
        for (const auto& [text, answer] : c.questions)
            prompts_.expectQuestion(text, answer);
        const size_t shownBefore = prompts_.shown().size();
        // For example, "the trash refuses, Yes" answers both questions Yes and returns true,
        // leaving the file neither in the folder nor in the trash.
        EXPECT_EQ(editor.FileBoxDelete("a.jpg"), c.end != End::Kept);
        EXPECT_TRUE(prompts_.done());
        EXPECT_EQ(prompts_.shown().size(), shownBefore + c.questions.size());
        EXPECT_EQ(fs::exists(photo), c.end == End::Kept);
        EXPECT_EQ(fs::exists(trash_->trashed("a.jpg")), c.end == End::Trashed);
        EXPECT_EQ(fs::exists(trash_->info("a.jpg")), c.end == End::Trashed);
        EXPECT_EQ(editor.files().empty(), c.end != End::Kept);
    }

    // A delete that fails is said twice: what went wrong, then which listed file.
    trash_->refuse();
    // procfs will not unlink /proc/self/comm, so with the trash refusing and both questions
    // answered Yes the delete fails. deleteListedFile follows the deletion warning with its own
    // warning naming the listed file, and returns Failed.
    prompts_.expectQuestion(gallery::deleteFileQuestion("comm"), Answer::Yes)
        .expectQuestion(gallery::fileNotTrashedQuestion("/proc/self/comm", trash_->refusal()),
                        Answer::Yes)
        .expectMessage(MsgKind::Warning,
                       "Galvora Pro encountered an error deleting or overwriting the file, "
                       "/proc/self/comm")
        .expectMessage(MsgKind::Warning, gallery::deleteFileError("comm"));
    EXPECT_EQ(gallery::deleteListedFile(store_->files(), prompts_, "/proc/self/", "comm"),
              gallery::FileDeletion::Failed);
    EXPECT_TRUE(prompts_.done());
}

} // namespace
