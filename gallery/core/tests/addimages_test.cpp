/*
 * Tests the add-images dialog TAddImages against the fake editor and scripted prompts of the
 * AddImagesSite fixture: what FormShow takes from the editor, which files the target list shows,
 * the copy button's caption, how dropped or chosen files are passed to the editor one at a time
 * and when that stops, cancelling through progress, the rotation chooser's folder lookup, the
 * source listing and deletion. Each test drives the dialog through its public calls, then checks
 * the editor's recorded calls and change count, the files on disk and that every scripted prompt
 * was used.
 */
#include "gallery/core/addimages.h"

#include "gallery/core/tests/fakeaddimageshost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::TAddImages;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;
using testing_support::Calls;
using testing_support::writeFile;

class AddImagesTest : public ::testing::Test, protected testing_support::AddImagesSite {
protected:
    // The fixture base is built before this member, so the editor and prompts exist when the
    // dialog takes them.
    AddImagesTest() : dialog_(editor_, script_) {}

    TAddImages dialog_;
};

TEST_F(AddImagesTest, ShowingTakesTheEditorsSiteRotationAndFolder) {
    // FormShow runs again for each setting, so the captions are rebuilt from the editor's current
    // options.
    for (bool rotations : {true, false}) {
        editor_.store().options().UseRotations = rotations;
        dialog_.FormShow();
        EXPECT_EQ(dialog_.caption(),
                  rotations ? "Add Images to Current Rotation" : "Add Images to Current Site");
        EXPECT_EQ(dialog_.targetCaption(), rotations ? "Rotations" : "Site");
        EXPECT_EQ(dialog_.rotationLabel(), rotations ? "Rotation:" : "Version:");
        EXPECT_EQ(dialog_.imagesLabel(), rotations ? "This Rotation contains the following images:"
                                                   : "This Site contains the following images:");
        // The rest does not depend on the setting: the fixture's site name, its first rotation
        // selected, its folder and its one photo.
        EXPECT_EQ(dialog_.siteName(), "Holiday");
        EXPECT_EQ(dialog_.rotationNames(), editor_.names);
        EXPECT_EQ(dialog_.selectedRotation(), 0);
        EXPECT_EQ(dialog_.targetFolder(), editor_.folder);
        EXPECT_EQ(dialog_.targetFiles(), std::vector<std::string>{"old.jpg"});
        EXPECT_EQ(dialog_.fileCountText(), "1 Images");
    }
}

TEST_F(AddImagesTest, TheTargetListLeavesOutWhatTheBuildPutBesideThePhotos) {
    // Build products beside the photo: a thumbnail, a page button and two support files; the
    // support names are given in upper case, so they are matched in any case.
    for (const char* name : {"Next.gif", "old_thb.jpg", "Page_Button_1.gif", "band.gif"})
        writeFile(data_ / (std::string("site/Rotation_1/") + name));
    editor_.support = {"NEXT.GIF", "BAND.GIF"};
    dialog_.FormShow();
    EXPECT_EQ(dialog_.targetFiles(), std::vector<std::string>{"old.jpg"});
    EXPECT_EQ(dialog_.fileCountText(), "1 Images");
}

TEST_F(AddImagesTest, CopyButtonCaption) {
    struct Case {
        int selected;
        bool rotations;
        const char* caption;
    } cases[] = {
        {0, false, "Copy to current Site"},
        {1, false, "Copy this image to the current Site"},
        {3, false, "Copy these 3 images to the current Site"},
        {0, true, "Copy to current Rotation"},
        {1, true, "Copy this image to the current Rotation"},
        {2, true, "Copy these 2 images to the current Rotation"},
    };
    // Zero selected gives the bare caption, one the singular, more the count in a plural.
    for (const Case& c : cases)
        EXPECT_EQ(gallery::copyButtonCaption(c.selected, c.rotations), c.caption);
}

TEST_F(AddImagesTest, AddsInOrderUntilTheEditorRefuses) {
    dialog_.FormShow();
    // The refused file is still passed to the editor but nothing after it, and the change count is
    // 1.
    editor_.refused = {"b.png"};
    dialog_.addFiles({photos("a.jpg"), photos("b.png"), photos("c.gif")});
    EXPECT_EQ(editor_.calls,
              (Calls{{photos("a.jpg"), target("a.jpg")}, {photos("b.png"), target("b.png")}}));
    EXPECT_EQ(editor_.changes, 1);
    EXPECT_TRUE(script_.done());
}

TEST_F(AddImagesTest, DroppedFiles) {
    // The site folder by another name, and a target file that is a link to a photo.
    fs::create_directory_symlink(data_ / "site", data_ / "linked");
    writeFile(photos("d.jpg"));
    fs::create_symlink(photos("d.jpg"), target("d.jpg"));
    fs::create_symlink(photos("a.jpg"), photos("link_to_photo.jpg"));
    // A folder with an image name, to be skipped like a missing file.
    fs::create_directories(photos("folder.jpg"));
    struct Case {
        std::string name;
        std::vector<std::string> dropped;
        std::set<std::string> refused;
        std::set<std::string> throwing;
        std::vector<std::string> added; // names passed to the editor, in order
        bool sameFileBox;
    };
    // A same file met first stops the drop before anything is passed; met after a.jpg it stops
    // after it. A refusal stops the rest, a throw from the editor does not. A link to a photo
    // elsewhere keeps the link's name, and folders and missing files are skipped without a prompt.
    const Case cases[] = {
        {"the target's own file", {target("old.jpg"), photos("a.jpg")}, {}, {}, {}, true},
        {"the target's file through a linked folder",
         {data_ / "linked/Rotation_1/old.jpg", photos("a.jpg")},
         {},
         {},
         {},
         true},
        {"a photo the target links to", {photos("d.jpg"), photos("a.jpg")}, {}, {}, {}, true},
        {"the same file after another",
         {photos("a.jpg"), target("old.jpg")},
         {},
         {},
         {"a.jpg"},
         true},
        {"refusal", {photos("a.jpg"), photos("b.png")}, {"a.jpg"}, {}, {"a.jpg"}, false},
        {"exception", {photos("a.jpg"), photos("b.png")}, {}, {"a.jpg"}, {"a.jpg", "b.png"}, false},
        {"link to a photo elsewhere",
         {photos("link_to_photo.jpg")},
         {},
         {},
         {"link_to_photo.jpg"},
         false},
        {"folders and missing files",
         {photos("folder.jpg"), photos("gone.jpg"), photos("c.gif")},
         {},
         {},
         {"c.gif"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh prompts for each case, so done() checks only that case's expectations.
        script_ = ScriptedPrompts();
        if (c.sameFileBox)
            script_.expectMessage(MsgKind::Error, gallery::kSameFolderMessage);
        editor_.calls.clear();
        editor_.refused = c.refused;
        editor_.throwing = c.throwing;
        dialog_.FormShow();
        dialog_.addFiles(c.dropped);
        std::vector<std::string> added;
        for (const auto& [source, to] : editor_.calls) {
            added.push_back(fs::path(source).filename().string());
            // Every file goes to its own name in the target folder.
            EXPECT_EQ(to, target(added.back()));
        }
        EXPECT_EQ(added, c.added);
        EXPECT_TRUE(script_.done());
        if (c.sameFileBox) {
            EXPECT_EQ(script_.shown().back().caption, gallery::kSameFolderCaption);
        }
    }
}

TEST_F(AddImagesTest, ProgressCancelsBetweenFiles) {
    dialog_.FormShow();
    std::vector<std::size_t> reported;
    // The callback gets the count done and the total before each file and once after the last;
    // returning false at 2 keeps c.gif out, yet reporting still reaches 3.
    dialog_.addFiles({photos("a.jpg"), photos("b.png"), photos("c.gif")},
                     [&](std::size_t done, std::size_t total) {
                         EXPECT_EQ(total, 3u);
                         reported.push_back(done);
                         return done < 2;
                     });
    EXPECT_EQ(editor_.calls.size(), 2u);
    EXPECT_EQ(reported, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST_F(AddImagesTest, NothingIsAddedWithoutATargetFolder) {
    // An empty folder name, and a folder that does not exist.
    for (const std::string& folder : {std::string(), data_ / "site/Rotation_9"}) {
        editor_.folder = folder;
        script_ = ScriptedPrompts();
        // Only a named folder that is missing warns already when the dialog is shown.
        if (!folder.empty())
            script_.expectMessage(MsgKind::Warning, gallery::changeFolderError(folder));
        dialog_.FormShow();
        // Adding then warns with the missing-folder status and passes nothing to the editor.
        script_.expectMessage(MsgKind::Warning, gallery::missingFolderStatus(folder));
        dialog_.addFiles({photos("a.jpg")});
        EXPECT_TRUE(editor_.calls.empty());
        EXPECT_TRUE(script_.done());
    }
}

TEST_F(AddImagesTest, RotationChooserFindsTheRotationsFolder) {
    fs::create_directories(data_ / "elsewhere");
    struct Case {
        std::string name;
        std::string siteFile;
        bool rotation2;      // the site folder holds Rotation_2
        std::string found;   // "" when the folder cannot be found
        std::string missing; // the folder named in the message
    };
    // A stored Rotation_Path wins, with "%" standing for the data folder; without one the site
    // folder's Rotation_2 is used; a folder that cannot be found is named in the warning.
    const Case cases[] = {
        {"stored path, data-directory relative", "[Rotation_2]\nRotation_Path=%/elsewhere\n", true,
         data_ / "elsewhere", ""},
        {"no stored path: the site's Rotation_2", "[Rotation_2]\nThumb_JPEG_Quality=75\n", true,
         data_ / "site/Rotation_2", ""},
        {"no site file at all", "", true, data_ / "site/Rotation_2", ""},
        {"no stored path and no folder", "[Rotation_2]\nThumb_JPEG_Quality=75\n", false, "",
         data_ / "site/Rotation_2"},
        {"stored path that is gone", "[Rotation_2]\nRotation_Path=%/gone\n", true, "",
         data_ / "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(data_ / "Site_1.ini");
        if (!c.siteFile.empty())
            writeFile(data_ / "Site_1.ini", c.siteFile);
        fs::remove_all(data_ / "site/Rotation_2");
        if (c.rotation2)
            fs::create_directories(data_ / "site/Rotation_2");
        script_ = ScriptedPrompts();
        dialog_.FormShow();
        if (c.found.empty())
            script_.expectMessage(MsgKind::Warning, gallery::missingFolderStatus(c.missing));
        // Index 1 chooses the second rotation, Rotation_2.
        dialog_.cmbrotationChange(1);
        // On failure the dialog keeps the first rotation and its folder; on success the new folder
        // is empty, hence "0 Images".
        EXPECT_EQ(dialog_.targetFolder(), c.found.empty() ? editor_.folder : c.found);
        EXPECT_EQ(dialog_.selectedRotation(), c.found.empty() ? 0 : 1);
        EXPECT_EQ(dialog_.fileCountText(), c.found.empty() ? "1 Images" : "0 Images");
        EXPECT_TRUE(script_.done());
    }
}

TEST_F(AddImagesTest, SourceListingMatchesImageExtensionsInNameOrder) {
    for (const char* name :
         {"Zeta.JPG", "b.jpeg", "c.TIFF", "d.tif", "e.Png", "notes.txt", ".hidden.jpg", "f.pcx"})
        writeFile(photos(name));
    fs::create_directories(photos("sub.jpg"));
    EXPECT_TRUE(dialog_.dirSourceChange(data_ / "photos"));
    // a.jpg, b.png and c.gif come from the fixture; the order ignores case ("c.gif" before
    // "c.TIFF", "Zeta.JPG" last), the hidden file, the text file and the folder sub.jpg are left
    // out, and f.pcx is listed.
    EXPECT_EQ(dialog_.sourceFiles(),
              (std::vector<std::string>{"a.jpg", "b.jpeg", "b.png", "c.gif", "c.TIFF", "d.tif",
                                        "e.Png", "f.pcx", "Zeta.JPG"}));

    // A missing source folder warns, returns false and keeps the previous folder and its nine
    // files.
    script_.expectMessage(MsgKind::Warning, gallery::kSourceFolderError);
    EXPECT_FALSE(dialog_.dirSourceChange(data_ / "nowhere"));
    EXPECT_EQ(dialog_.sourceFolder(), data_ / "photos");
    EXPECT_EQ(dialog_.sourceFiles().size(), 9u);
    EXPECT_TRUE(script_.done());
}

TEST_F(AddImagesTest, DeleteAsksFirst) {
    dialog_.FormShow();
    // No leaves the file in place.
    script_.expectQuestion(gallery::deleteFileQuestion("old.jpg"), Answer::No);
    EXPECT_FALSE(dialog_.FileBoxDelete("old.jpg"));
    EXPECT_TRUE(fs::exists(target("old.jpg")));

    // Yes moves it to the trash, recounts the list and reports one change to the editor.
    script_.expectQuestion(gallery::deleteFileQuestion("old.jpg"), Answer::Yes);
    EXPECT_TRUE(dialog_.FileBoxDelete("old.jpg"));
    EXPECT_FALSE(fs::exists(target("old.jpg")));
    EXPECT_TRUE(fs::exists(trash_.trashed("old.jpg")));
    EXPECT_EQ(dialog_.fileCountText(), "0 Images");
    EXPECT_EQ(editor_.changes, 1);
    EXPECT_TRUE(script_.done());
}

} // namespace
