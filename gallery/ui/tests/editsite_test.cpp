/*
 * Tests the site editor dialog over a data folder built for each test. makeSite writes
 * options.ini, an entry in sites.ini, and a site ini with one numbered section per rotation.
 * open() loads a SiteStore, selects and loads the site, and shows TdlgEditSite with scripted
 * prompts, a desktop that records what it opens, and a dialogs object. Tests click its widgets,
 * then read the ini files, the folders and the labels back. XDG_DATA_HOME points into the test
 * folder, so trashed files land there. A modal dialog is answered by whenModal, set up before the
 * click that opens it.
 */
#include "gallery/ui/editsitedialog.h"

#include "components/shelltree.h"
#include "gallery/core/addimage.h"
#include "gallery/core/addimages.h"
#include "gallery/core/buildentry.h"
#include "gallery/core/buildrun.h"
#include "gallery/core/tests/scopedtrash.h"
#include "gallery/ui/addimagesdialog.h"
#include "gallery/ui/copysettingsdialog.h"
#include "gallery/ui/qthumbgrid.h"
#include "gallery/ui/tests/editsitefakes.h"
#include "platform/fileops.h"
#include "platform/inifile.h"
#include "platform/scriptedprompts.h"
#include "testing/qttest.h"
#include "testing/tempdir.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using editsitetest::writePhoto;
using gallery::TdlgEditSite;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;
using qttest::control;
using qttest::whenModal;

using testing_support::writeText;

class EditSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's with a unique name and creates the folder.
        char pattern[] = "/tmp/editsite_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Ends in a slash, because the helpers build paths by joining strings.
        data_ = (root_ / "data").string() + "/";
        fs::create_directories(data_);
        // Deleted rotations go to a trash of the test's own.
        const char* old = std::getenv("XDG_DATA_HOME");
        // Saved so TearDown can restore the variable, or unset it if it was not set before.
        oldXdg_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    }
    void TearDown() override {
        // Destroyed in the reverse of the order open() creates them: dialog, editors, then store.
        dialog_.reset();
        editors_.reset();
        store_.reset();
        if (oldXdg_)
            ::setenv("XDG_DATA_HOME", oldXdg_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A site whose rotation sections hold a template each; folders listed are created.
    void makeSite(const std::string& key, const std::string& name, int rotations, bool useRotations,
                  const std::vector<int>& folders) {
        // UseRotations decides whether the editor shows rotations or treats the site as a single
        // folder.
        writeText(data_ + "options.ini", std::string("[Options]\nUseRotations=") +
                                             (useRotations ? "True" : "False") + "\n");
        platform::IniFile(data_ + "sites.ini").writeString("Sites", key, name);
        // Rotation 1 is stored as built (Status 2) and the others as not built (Status 0).
        // Thumb_Width is 100 + 10n, so rotation 2 gets 120. Style_File is /styles/tn.htm.
        std::string ini = "[General]\nName=" + name + "\nPath=" + storedSites() + key +
                          "/\nBaseHTMLName=Index.html\nRotationCount=" + std::to_string(rotations) +
                          "\n";
        for (int n = 1; n <= rotations; ++n)
            ini += "[Rotation_" + std::to_string(n) + "]\nStatus=" + (n == 1 ? "2" : "0") +
                   "\nRotation_Path=" + storedSites() + key + "/Rotation_" + std::to_string(n) +
                   "/\nStyle_File=/styles/t" + std::to_string(n) +
                   ".htm\nThumb_Width=" + std::to_string(100 + 10 * n) + "\n";
        writeText(data_ + key + ".ini", ini);
        // Only the folders listed are created, which lets a test leave a rotation's folder
        // missing.
        for (int n : folders)
            fs::create_directories(rotationFolder(key, n));
    }
    std::string rotationFolder(const std::string& key, int n) const {
        return (sitesOutside_ ? (root_ / "sites").string() + "/" : data_) + key + "/Rotation_" +
               std::to_string(n) + "/";
    }
    // The folder sites are made in, as the site file stores it: the data folder ("%/"), or a
    // folder beside it where a build may write.
    std::string storedSites() const {
        // "%/" is the form the site file uses for the data folder.
        return sitesOutside_ ? (root_ / "sites").string() + "/" : "%/";
    }
    std::string read(const std::string& key, int n, const char* name) const {
        return platform::IniFile(data_ + key + ".ini")
            .readString("Rotation_" + std::to_string(n), name, "<none>");
    }

    // The store as the main window holds it, with key selected and loaded.
    TdlgEditSite& open(const std::string& key) {
        // A new store for each call, so it reads whatever is on disk at that moment.
        store_ = std::make_unique<gallery::SiteStore>(data_, prompts_);
        store_->load();
        const auto& list = store_->siteList();
        // The store's index is the key's position in the site list.
        store_->setSelectedIndex(int(std::find(list.begin(), list.end(), key) - list.begin()));
        EXPECT_TRUE(store_->loadsite(key));
        editors_ = std::make_unique<gallery::DialogHeaderFooterEditors>(
            gallery::HtmlEditorServices{prompts_, desktop_, dialogs_, nullptr, data_}, *store_);
        dialog_ = std::make_unique<TdlgEditSite>(
            *store_, settings_,
            TdlgEditSite::Services{prompts_, desktop_, dialogs_, *editors_, nullptr, addImages_});
        dialog_->show();
        return *dialog_;
    }

    QListWidget& list(const char* name) { return *control<QListWidget>(*dialog_, name); }
    QPushButton& button(const char* name) { return *control<QPushButton>(*dialog_, name); }
    std::string text(const char* name) {
        return control<QLabel>(*dialog_, name)->text().toStdString();
    }
    std::vector<std::string> rows(const char* name) {
        std::vector<std::string> out;
        for (int i = 0; i < list(name).count(); ++i)
            out.push_back(list(name).item(i)->text().toStdString());
        return out;
    }
    void selectRotation(int row) { list("lbxrotations").setCurrentRow(row); }

    // Sends a drag enter and then a drop to the list's viewport. The enter must be accepted and
    // the drop must end as a copy. processEvents then runs any work the drop queued.
    void dropOnFileBox(const std::vector<std::string>& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& file : files)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file)));
        data.setUrls(urls);
        QWidget* target = list("FileBox").viewport();
        const QPointF point(10, 10);
        // Copy and Move are both offered, so the expected Copy is the action the list chose.
        QDragEnterEvent enter(point.toPoint(), Qt::CopyAction | Qt::MoveAction, &data,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
        QApplication::processEvents();
    }
    // Sends a key release, not a press; a release is what makes the file box ask about deleting.
    void pressDelete() {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(&list("FileBox"), &release);
    }

    fs::path root_;
    std::string data_;
    // Set before makeSite when a build must write outside the data folder; rotationFolder and
    // storedSites both follow it.
    bool sitesOutside_ = false;
    std::optional<std::string> oldXdg_;
    ScriptedPrompts prompts_;
    editsitetest::FakeDesktop desktop_;
    editsitetest::FakeDialogs dialogs_;
    gallery::TRotationSettings settings_;
    std::unique_ptr<gallery::SiteStore> store_;
    std::unique_ptr<gallery::DialogHeaderFooterEditors> editors_;
    std::unique_ptr<TdlgEditSite> dialog_;
    // What "Select Images" runs; nothing when empty.
    std::function<void(QWidget*)> addImages_;
};

// Opening a site with no rotations makes its first one. With rotations on, it gets a Rotation_1
// subfolder; with rotations off, the site folder itself is used and the captions say "Site".
TEST_F(EditSiteTest, ANewSiteGetsItsFirstRotation) {
    const struct {
        bool useRotations;
        const char* folder;
        const char* stored;
        const char* line;
        const char* caption;
        const char* images;
    } cases[] = {
        {true, "Site_1/Rotation_1/", "%/Site_1/Rotation_1", "Rotation 1 : 0 Images : NOT BUILT",
         "Rotation 1", "This Rotation contains the following images:"},
        {false, "Site_1/", "%/Site_1/", "Current Site  : 0 Images : NOT BUILT", "Current Site",
         "This Site contains the following images:"},
    };
    for (const auto& c : cases) {
        // Wipes the data folder, so the second case starts over.
        fs::remove_all(data_);
        makeSite("Site_1", "Holiday", 0, c.useRotations, {});
        open("Site_1");
        EXPECT_TRUE(fs::is_directory(data_ + c.folder)) << c.folder;
        EXPECT_EQ(
            platform::IniFile(data_ + "Site_1.ini").readString("General", "RotationCount", ""),
            "1");
        EXPECT_EQ(rows("lbxrotations"), std::vector<std::string>{c.line});
        EXPECT_EQ(control<QGroupBox>(*dialog_, "grpRotations")->title().toStdString(), c.caption);
        EXPECT_EQ(text("Label9"), c.images);
        EXPECT_EQ(text("lblstatus"), std::string(c.useRotations ? "This Rotation" : "This Site") +
                                         " has NOT been built");
        EXPECT_EQ(control<QLineEdit>(*dialog_, "edtsite")->text(), "Holiday");
        EXPECT_EQ(button("btnNewRotation").isVisibleTo(dialog_.get()), c.useRotations);
        EXPECT_EQ(button("btnBuildAll").isEnabled(), c.useRotations);
        EXPECT_EQ(button("btnApplytoAll").isEnabled(), c.useRotations);
        EXPECT_FALSE(button("btnpreview").isEnabled());
        // reject writes the rotation back, which is when Rotation_Path can be read from the ini.
        dialog_->reject();
        // The stored path has no trailing slash with rotations on and keeps one with them off.
        EXPECT_EQ(read("Site_1", 1, "Rotation_Path"), c.stored);
        EXPECT_TRUE(prompts_.done());
    }
}

// Edits made to rotation 1 are written when rotation 2 is selected; rotation 2's own values, such
// as width 120, are then loaded.
TEST_F(EditSiteTest, SelectingARotationSavesThePreviousOne) {
    makeSite("Site_1", "Holiday", 2, true, {1, 2});
    open("Site_1");
    EXPECT_EQ(settings_.Style_File, "/styles/t1.htm");
    EXPECT_EQ(text("lblstatus"), "This Rotation has been built");
    EXPECT_TRUE(button("btnpreview").isEnabled());
    control<QComboBox>(*dialog_, "cmbstyle")->setEditText("/styles/changed.htm");
    settings_.Thumb_Width.setValue(300);

    selectRotation(1);
    EXPECT_EQ(read("Site_1", 1, "Style_File"), "/styles/changed.htm");
    EXPECT_EQ(read("Site_1", 1, "Thumb_Width"), "300");
    EXPECT_EQ(read("Site_1", 1, "Status"), "2");
    EXPECT_EQ(settings_.Style_File, "/styles/t2.htm");
    EXPECT_EQ(settings_.Thumb_Width.value(), 120);
    EXPECT_EQ(control<QComboBox>(*dialog_, "cmbstyle")->currentText(), "/styles/t2.htm");
    EXPECT_EQ(control<QLineEdit>(*dialog_, "edtrotationdirectory")->text().toStdString(),
              rotationFolder("Site_1", 2));
    EXPECT_EQ(control<QGroupBox>(*dialog_, "grpRotations")->title(), "Rotation 2");
    EXPECT_EQ(text("lblstatus"), "This Rotation has NOT been built");
    EXPECT_FALSE(button("btnpreview").isEnabled());
}

// Rotation 2's folder does not exist. Selecting it shows the error and keeps rotation 1's settings
// and folder in the window.
TEST_F(EditSiteTest, AMissingFolderKeepsTheLoadedRotation) {
    makeSite("Site_1", "Holiday", 3, true, {1, 3});
    open("Site_1");
    selectRotation(1);
    EXPECT_EQ(text("lblstatus"),
              "Error!  The folder, " + rotationFolder("Site_1", 2) + ", could not be located!");
    EXPECT_EQ(dialog_->editor().currentRotation(), 1);
    EXPECT_EQ(settings_.Style_File, "/styles/t1.htm");
    EXPECT_EQ(control<QLineEdit>(*dialog_, "edtrotationdirectory")->text().toStdString(),
              rotationFolder("Site_1", 1));
    EXPECT_EQ(rows("lbxrotations")[1], "Rotation 2 : ERROR! Not found!");
    // Going on saves what was loaded, rotation 1, where it belongs.
    selectRotation(2);
    EXPECT_EQ(settings_.Style_File, "/styles/t3.htm");
    EXPECT_EQ(read("Site_1", 2, "Style_File"), "/styles/t2.htm");
}

// Only the last row may be deleted. The comma expression selects each row and then reads the
// button.
TEST_F(EditSiteTest, DeleteRotationOnlyForTheLastEntry) {
    makeSite("Site_1", "Holiday", 3, true, {1, 2, 3});
    writeText(rotationFolder("Site_1", 3) + "a.jpg", "x");
    open("Site_1");
    for (int row : {0, 1})
        EXPECT_FALSE((selectRotation(row), button("btndeleterotation").isEnabled())) << row;
    selectRotation(2);
    ASSERT_TRUE(button("btndeleterotation").isEnabled());

    const std::string question = "Are you sure you want to remove Rotation 3 and move the "
                                 "folder, " +
                                 rotationFolder("Site_1", 3) +
                                 ", and all files in it to the Trash?";
    // No keeps both the folder and the row.
    prompts_.expectQuestion(question, Answer::No);
    button("btndeleterotation").click();
    EXPECT_TRUE(fs::exists(rotationFolder("Site_1", 3) + "a.jpg"));
    EXPECT_EQ(rows("lbxrotations").size(), 3u);

    prompts_.expectQuestion(question, Answer::Yes);
    button("btndeleterotation").click();
    EXPECT_TRUE(prompts_.done());
    EXPECT_FALSE(fs::exists(rotationFolder("Site_1", 3)));
    // Yes moves the folder into the trash under XDG_DATA_HOME, drops rotation 3's section, and
    // lowers RotationCount to 2.
    EXPECT_TRUE(fs::exists(root_ / "xdg" / "Trash" / "files" / "Rotation_3" / "a.jpg"));
    EXPECT_EQ(read("Site_1", 3, "Style_File"), "<none>");
    EXPECT_EQ(platform::IniFile(data_ + "Site_1.ini").readString("General", "RotationCount", ""),
              "2");
    EXPECT_EQ(rows("lbxrotations").size(), 2u);
    EXPECT_EQ(dialog_->editor().currentRotation(), 1);
    // The deleted rotation's settings were not written back on the way.
    dialog_->reject();
    EXPECT_EQ(read("Site_1", 3, "Style_File"), "<none>");
}

// Delete Rotation of a rotation whose folder holds another rotation's folder takes only its
// own photos, as its question says; the other rotation's files and the user's own file stay.
TEST_F(EditSiteTest, DeleteRotationOfAFolderHoldingAnotherRotationTakesOnlyItsOwnFiles) {
    makeSite("Site_1", "Holiday", 1, true, {});
    const std::string site = data_ + "Site_1/";
    // Rotation 1's folder is the site folder itself, which also holds Rotation_2's folder and a
    // text file of the user's.
    platform::IniFile(data_ + "Site_1.ini").writeString("Rotation_1", "Rotation_Path", "%/Site_1/");
    fs::create_directories(site + "Rotation_2");
    writePhoto(site + "a.jpg", 30, 20);
    writeText(site + "notes.txt", "the user's own");
    writePhoto(site + "Rotation_2/b.jpg", 30, 20);
    writeText(site + "Rotation_2/Index.html", "rotation 2");
    open("Site_1");
    // The file box lists only the photo: neither the text file nor the subfolder appears.
    ASSERT_EQ(rows("FileBox"), std::vector<std::string>{"a.jpg"});

    // The question is built from the rotation, its folder, the photo count and the reason it
    // cannot take the whole folder.
    prompts_.expectQuestion(
        gallery::deleteRotationFilesQuestion(1, site, 1,
                                             "it holds the folder " + site + "Rotation_2"),
        Answer::Yes);
    button("btndeleterotation").click();
    EXPECT_TRUE(prompts_.done());
    EXPECT_FALSE(fs::exists(site + "a.jpg"));
    EXPECT_EQ(testing_support::readText(site + "notes.txt"), "the user's own");
    EXPECT_TRUE(fs::exists(site + "Rotation_2/b.jpg"));
    EXPECT_EQ(testing_support::readText(site + "Rotation_2/Index.html"), "rotation 2");
}

// A new site made after a site with a footer list, and settings copied from that site, start
// with their own copy of the list under their own name: the first site's list is never theirs.
TEST_F(EditSiteTest, ANewSiteAfterASiteWithAFooterListKeepsItsOwnList) {
    // The first site's rotation keeps its footer list in the data folder under Site_1's name.
    makeSite("Site_1", "Holiday", 1, true, {1});
    platform::IniFile(data_ + "Site_1.ini")
        .writeString("Rotation_1", "Footer_File", "%/Site_1_Footers.txt");
    writeText(data_ + "Site_1_Footers.txt", "FIRST SITE\r\n");
    open("Site_1");
    EXPECT_EQ(settings_.Footer_File, data_ + "Site_1_Footers.txt");
    dialog_->reject();

    // Each pass rewrites Site_2's ini and removes its footer file, so the pass starts without one.
    // The copied case has one rotation, while the new case has none and gets one made when opened.
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "Copy settings" : "a new site");
        platform::IniFile(data_ + "sites.ini").writeString("Sites", "Site_2", "Second");
        fs::remove(data_ + "Site_2_Footers.txt");
        writeText(data_ + "Site_2.ini", "[General]\nName=Second\nPath=%/Site_2/\nRotationCount=" +
                                            std::string(copied ? "1" : "0") + "\n");
        if (copied)
            fs::create_directories(data_ + "Site_2/Rotation_1");
        open("Site_2");
        if (copied)
            dialog_->editor().copySettingsFrom("Site_1", 1);
        // In both cases Site_2 ends up with its own file holding the first site's text. Each ini
        // still names its own file after reject.
        EXPECT_EQ(settings_.Footer_File, data_ + "Site_2_Footers.txt");
        EXPECT_EQ(testing_support::readText(data_ + "Site_2_Footers.txt"), "FIRST SITE\r\n");
        dialog_->reject();
        EXPECT_EQ(read("Site_2", 1, "Footer_File"), "%/Site_2_Footers.txt");
        EXPECT_EQ(read("Site_1", 1, "Footer_File"), "%/Site_1_Footers.txt");
    }
}

TEST_F(EditSiteTest, AFailedDeleteRotationKeepsTheRotationAndItsEdits) {
    makeSite("Site_1", "Holiday", 3, true, {1, 2, 3});
    const std::string folder = rotationFolder("Site_1", 3);
    writeText(folder + "a.jpg", "x");
    // Takes away write permission from the photo, so deleting it later raises the read-only
    // question.
    fs::permissions(folder + "a.jpg",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // The trash cannot be made: a file takes its place.
    const std::string trash = (root_ / "xdg" / "Trash").string();
    // The trash path is a plain file, so moving the rotation there fails with "Not a directory".
    writeText(trash, "not a folder");
    bool selecting = false;
    addImages_ = [&](QWidget*) { selecting = true; };
    open("Site_1");
    selectRotation(2);
    control<QComboBox>(*dialog_, "cmbstyle")->setEditText("/styles/changed.htm");
    settings_.Thumb_Width.setValue(333);

    // The folder without its trailing slash, the form in which the question names it.
    const std::string kept = folder.substr(0, folder.size() - 1);
    // Yes to deleting, then No to deleting for good: the rotation must survive with its unsaved
    // edits.
    prompts_.expectQuestion(gallery::deleteRotationQuestion(3, folder), Answer::Yes)
        .expectQuestion(gallery::notTrashedQuestion(kept, "Cannot use the trash folder " + trash +
                                                              ": Not a directory"),
                        Answer::No);
    button("btndeleterotation").click();
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(rows("lbxrotations").size(), 3u);
    EXPECT_EQ(list("lbxrotations").currentRow(), 2);
    EXPECT_TRUE(button("btndeleterotation").isEnabled());
    EXPECT_EQ(control<QGroupBox>(*dialog_, "grpRotations")->title(), "Rotation 3");
    EXPECT_EQ(text("lblstatus"), "This Rotation has NOT been built");
    EXPECT_EQ(control<QComboBox>(*dialog_, "cmbstyle")->currentText(), "/styles/changed.htm");
    EXPECT_EQ(rows("FileBox"), std::vector<std::string>{"a.jpg"});

    // Build and Select Images go on with the rotation.
    prompts_.expectMessage(MsgKind::Information, gallery::kNoThumbnailTemplate);
    button("btnbuild").click();
    button("btnAddFiles").click();
    EXPECT_TRUE(selecting);

    // No to the read-only question ends the delete without a word more.
    list("FileBox").setCurrentRow(0);
    prompts_.expectQuestion(gallery::deleteFileQuestion("a.jpg"), Answer::Yes)
        .expectQuestion("Are you sure you want to delete the file, " + folder +
                            "a.jpg?  This file is marked READ ONLY!",
                        Answer::No);
    pressDelete();
    EXPECT_TRUE(prompts_.done());
    // Five prompts in all: delete rotation, not trashed, no template, delete file, read only. No
    // more appear after the final No.
    EXPECT_EQ(prompts_.shown().size(), 5u);
    EXPECT_TRUE(fs::exists(folder + "a.jpg"));

    dialog_->reject();
    // The edits made before the failed delete are what reject stores.
    EXPECT_EQ(read("Site_1", 3, "Thumb_Width"), "333");
    EXPECT_EQ(read("Site_1", 3, "Style_File"), "/styles/changed.htm");
    EXPECT_EQ(platform::IniFile(data_ + "Site_1.ini").readString("General", "RotationCount", ""),
              "3");
}

TEST_F(EditSiteTest, TheDeleteKeyMovesAPhotoToTheTrashOrAsksFirst) {
    // ScopedTrash sets up a trash under the test's XDG folder that can be made to refuse a file.
    const testing_support::ScopedTrash trash(root_ / "xdg");
    makeSite("Site_1", "Holiday", 1, true, {1});
    const std::string photo = rotationFolder("Site_1", 1) + "a.jpg";
    const std::string forGood = gallery::fileNotTrashedQuestion(photo, trash.refusal());
    enum class End { Trashed, DeletedForGood, Kept };
    const struct {
        const char* what;
        bool trashRefuses;
        std::optional<Answer> forGoodAnswer;
        End end;
    } cases[] = {
        {"the trash takes it", false, std::nullopt, End::Trashed},
        {"the trash refuses, No", true, Answer::No, End::Kept},
        {"the trash refuses, Yes", true, Answer::Yes, End::DeletedForGood},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a working trash; refuse() makes the next move fail.
        trash.restore();
        if (c.trashRefuses)
            trash.refuse();
        writePhoto(photo, 30, 20);
        open("Site_1");
        ASSERT_EQ(rows("FileBox"), std::vector<std::string>{"a.jpg"});
        list("FileBox").setCurrentRow(0);
        prompts_.expectQuestion(gallery::deleteFileQuestion("a.jpg"), Answer::Yes);
        if (c.forGoodAnswer)
            prompts_.expectQuestion(forGood, *c.forGoodAnswer);
        // Counts the prompts shown before the key. A refusal adds the for-good question to the
        // delete question, giving 2; otherwise there is 1.
        const size_t shownBefore = prompts_.shown().size();
        pressDelete();
        EXPECT_TRUE(prompts_.done());
        // No message follows a No: the file is simply kept.
        EXPECT_EQ(prompts_.shown().size(), shownBefore + (c.forGoodAnswer ? 2 : 1));
        EXPECT_EQ(fs::exists(photo), c.end == End::Kept);
        EXPECT_EQ(rows("FileBox").size(), c.end == End::Kept ? 1u : 0u);
        EXPECT_EQ(fs::exists(trash.trashed("a.jpg")), c.end == End::Trashed);
        if (c.end == End::Trashed) {
            // The trash's info record for the file must name its original path on a Path= line.
            std::ifstream info(trash.info("a.jpg"));
            const std::string text(std::istreambuf_iterator<char>(info), {});
            EXPECT_NE(text.find("\nPath=" + photo + "\n"), std::string::npos) << text;
        }
        dialog_->reject();
    }
}

// The expected status is 1 whenever something changed or the rotation was not built. Otherwise it
// stays as it was. Start 2 with a change gives 1, start 2 without a change stays 2, and start 0
// always gives 1.
TEST_F(EditSiteTest, AddedOrDeletedImagesMakeTheRotationNotBuilt) {
    const std::string photo = (root_ / "in" / "new.jpg").string();
    fs::create_directories(root_ / "in");
    writePhoto(photo, 30, 20);
    // "Select Images" over the editor's rotation, doing what the test says in it.
    std::function<void(gallery::TAddImages&)> inSelectImages;
    // "Select Images" opens an add-images form over the editor's rotation and then runs the step
    // the current path set, if any.
    addImages_ = [&](QWidget*) {
        gallery::TSiteEditorImages host(dialog_->editor());
        gallery::TAddImages adding(host, prompts_);
        adding.FormShow();
        if (inSelectImages)
            inSelectImages(adding);
    };
    // The question the add-images form and the Delete key both ask about old.jpg.
    const std::string deleteOld = "Are you sure you want to move the file, old.jpg, to the Trash?";
    struct Path {
        const char* name;
        std::function<void()> change;
        bool changes;
    };
    const Path paths[] = {
        {"dropped on the file box", [&] { dropOnFileBox({photo}); }, true},
        {"copied in Select Images",
         [&] {
             inSelectImages = [&](gallery::TAddImages& a) { a.addFiles({photo}, {}); };
             button("btnAddFiles").click();
         },
         true},
        {"deleted in Select Images",
         [&] {
             prompts_.expectQuestion(deleteOld, Answer::Yes);
             inSelectImages = [&](gallery::TAddImages& a) { a.FileBoxDelete("old.jpg"); };
             button("btnAddFiles").click();
         },
         true},
        {"deleted with the Delete key",
         [&] {
             list("FileBox").setCurrentRow(0);
             prompts_.expectQuestion(deleteOld, Answer::Yes);
             pressDelete();
         },
         true},
        {"Select Images closed without a change",
         [&] {
             inSelectImages = nullptr;
             button("btnAddFiles").click();
         },
         false},
    };
    for (const int start : {0, 2}) {
        for (const Path& path : paths) {
            SCOPED_TRACE(std::string(path.name) + ", status " + std::to_string(start));
            makeSite("Site_1", "Holiday", 1, true, {1});
            // Sets the starting status directly in the ini before the site is opened.
            platform::IniFile(data_ + "Site_1.ini")
                .writeString("Rotation_1", "Status", std::to_string(start));
            // Each pass starts with old.jpg and a built page but without new.jpg.
            fs::remove(rotationFolder("Site_1", 1) + "new.jpg");
            writePhoto(rotationFolder("Site_1", 1) + "old.jpg", 30, 20);
            writeText(rotationFolder("Site_1", 1) + "Index.html", "built");
            open("Site_1");
            ASSERT_EQ(settings_.Status, start);
            path.change();
            EXPECT_TRUE(prompts_.done());
            const int expected = path.changes || start == 0 ? 1 : start;
            EXPECT_EQ(settings_.Status, expected);
            EXPECT_EQ(text("lblstatus"), expected == 2 ? "This Rotation has been built"
                                                       : "This Rotation has NOT been built");
            EXPECT_EQ(button("btnpreview").isEnabled(), expected == 2);
            // Stored at once, for the rotation tool; the rotation's line says the same.
            EXPECT_EQ(read("Site_1", 1, "Status"), std::to_string(expected));
            EXPECT_EQ(rows("lbxrotations")[0].ends_with(" : Built"), expected == 2);
            dialog_->reject();
            EXPECT_EQ(read("Site_1", 1, "Status"), std::to_string(expected));
        }
    }
}

// Damaged photos as a photographer meets them (random bytes under a JPEG's name, the first
// 2 KB of a photo): Select Images asks about each, naming why, and adds the others, a PNG
// named .jpg converted; put into the folder anyway, each is asked about at Build! and, after
// Yes, left out of the pages: no page, no cell, no link from its neighbours.
TEST_F(EditSiteTest, ADamagedPhotoIsAskedAboutWhenAddedAndLeftOutOfTheBuiltPages) {
    // Sites live outside the data folder, so the build can write its pages.
    sitesOutside_ = true;
    makeSite("Site_1", "Holiday", 1, true, {1});
    writeText(data_ + "plain.htm", "<!DOCTYPE html><title>t</title>***CONTENT***");
    const fs::path in = root_ / "in";
    fs::create_directories(in);
    writePhoto(in / "lake.jpg", 30, 20);
    writePhoto(in / "tree.jpg", 30, 20);
    // A 640 by 480 photo is well over 4096 bytes, so its first 2048 bytes end inside the image
    // data.
    writePhoto(in / "whole.jpg", 640, 480);
    const std::string whole = testing_support::readText(in / "whole.jpg");
    ASSERT_GT(whole.size(), 4096u);
    writeText(in / "cut.jpg", whole.substr(0, 2048));
    fs::remove(in / "whole.jpg");
    // A PNG given a .jpg name; the add step is expected to convert it.
    writePhoto(in / "scan.png", 30, 20);
    fs::rename(in / "scan.png", in / "scan.jpg");
    std::string bytes;
    // 500 bytes from a fixed formula, so the file and the reason expected below are the same on
    // every run.
    for (int i = 0; i < 500; ++i)
        bytes += static_cast<char>((i * 7919 + 13) % 251);
    writeText(in / "broken.jpg", bytes);
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"broken.jpg", "JPG: Not a JPEG file: starts with 0x0d 0x97"},
        {"cut.jpg", "JPG: Premature end of JPEG file"}};

    addImages_ = [&](QWidget* parent) {
        gallery::TSiteEditorImages host(dialog_->editor());
        gallery::TdlgAddImages adding(host, prompts_, parent);
        adding.show();
        // Pointing the source tree at the input folder fills the grid with its five files.
        control<components::TShellTree>(adding, "dirSource")->setPath(in.string());
        auto* grid = control<gallery::TQThumbGrid>(adding, "ThumbGrid");
        ASSERT_EQ(grid->ItemCount(), 5);
        // A plain click on item 0 and a Shift click on item 4 select items 0 through 4. Each click
        // is a press followed by a release.
        for (const auto& [item, keys] : {std::pair{0, Qt::NoModifier}, {4, Qt::ShiftModifier}}) {
            const QPointF point = grid->CellRect(item).center();
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent event(type, point, grid->viewport()->mapToGlobal(point), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  keys);
                QApplication::sendEvent(grid->viewport(), &event);
            }
        }
        control<QPushButton>(adding, "btncopy2site")->click();
        auto* added = control<QListWidget>(adding, "FileBox");
        // Three of the five are added, and the two damaged ones are left out.
        ASSERT_EQ(added->count(), 3);
        EXPECT_EQ(added->item(2)->text(), "tree.jpg");
    };
    open("Site_1");
    control<QComboBox>(*dialog_, "cmbstyle")
        ->setEditText(QString::fromStdString(data_) + "plain.htm");
    // Each photo on a page of its own, with links to its neighbours.
    settings_.DisplayAsImage = false;
    settings_.Image_Style_File = data_ + "plain.htm";
    // Each damaged file is reported with its reason and answered Ok, in the order the list gives.
    for (const auto& [name, reason] : damaged)
        prompts_.expectQuestion(gallery::unreadableImageMessage((in / name).string(), reason),
                                Answer::Ok);
    button("btnAddFiles").click();
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(rows("FileBox"), (std::vector<std::string>{"lake.jpg", "scan.jpg", "tree.jpg"}));
    const std::string folder = rotationFolder("Site_1", 1);
    // FF D8 is the start-of-image marker every JPEG begins with.
    EXPECT_EQ(testing_support::readText(folder + "scan.jpg").substr(0, 2), "\xFF\xD8")
        << "converted to JPEG";

    // A file manager puts them into the rotation all the same.
    for (const auto& entry : damaged)
        fs::copy_file(in / entry.first, folder + entry.first);
    // Answers the Build Site dialog with Start as soon as it shows.
    whenModal(dialog_.get(), [](QDialog& build) {
        EXPECT_EQ(build.windowTitle(), "Build Site");
        control<QPushButton>(build, "btnok")->click();
    });
    // Yes to each thumbnail question leaves that photo out of the pages.
    for (const auto& [name, reason] : damaged)
        prompts_.expectQuestion(gallery::thumbnailQuestion(name, reason), Answer::Yes);
    prompts_.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    button("btnbuild").click();
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(read("Site_1", 1, "Status"), "2");
    for (const auto& entry : damaged) {
        // The name up to its first dot: "broken" or "cut".
        const std::string stem = entry.first.substr(0, entry.first.find('.'));
        EXPECT_FALSE(fs::exists(folder + stem + ".html"));
        EXPECT_FALSE(fs::exists(folder + "thumbs/" + stem + "_thb.jpg"));
        for (const char* page : {"Index.html", "lake.html", "scan.html", "tree.html"})
            EXPECT_EQ(testing_support::readText(folder + page).find(stem), std::string::npos) << page;
        EXPECT_TRUE(fs::exists(folder + entry.first)) << "the photo itself stays";
    }
    // lake links straight to scan and scan to tree: no damaged photo sits between them.
    EXPECT_NE(testing_support::readText(folder + "lake.html").find("<a href=\"scan.html\">"),
              std::string::npos);
    EXPECT_NE(testing_support::readText(folder + "scan.html").find("<a href=\"tree.html\">"),
              std::string::npos);
    // The folder lists them all; the rotation's line counts the photos on its pages.
    EXPECT_EQ(rows("FileBox"), (std::vector<std::string>{"broken.jpg", "cut.jpg", "lake.jpg",
                                                          "scan.jpg", "tree.jpg"}));
    // Five files in the folder, but the line counts only the three on the built pages.
    EXPECT_EQ(rows("lbxrotations"), std::vector<std::string>{"Rotation 1 : 3 Images : Built"});
    // Taken out of the folder, the rotation's photos changed since its build.
    list("FileBox").setCurrentRow(0);
    prompts_.expectQuestion("Are you sure you want to move the file, broken.jpg, to the Trash?",
                            Answer::Yes);
    pressDelete();
    EXPECT_TRUE(prompts_.done());
    // After the delete, the line counts the four files left and shows the rotation as not built.
    EXPECT_EQ(rows("lbxrotations"), std::vector<std::string>{"Rotation 1 : 4 Images : NOT BUILT"});
}

// Photos copied into a rotation's folder by another program: whatever lists the folder again
// counts them in the panel and in the rotation's line alike.
TEST_F(EditSiteTest, PhotosCopiedInFromOutsideAreCountedInThePanelAndTheRotationsLine) {
    makeSite("Site_1", "Holiday", 3, true, {1, 2, 3});
    open("Site_1");
    ASSERT_EQ(rows("lbxrotations")[2], "Rotation 3 : 0 Images : NOT BUILT");
    for (const char* name : {"a.jpg", "b.jpg"})
        writePhoto(rotationFolder("Site_1", 3) + name, 30, 20);
    // Selecting the row lists the folder again, picking up the two new photos in the label and the
    // line alike.
    selectRotation(2);
    EXPECT_EQ(text("lblfilecount"), "2 Images");
    EXPECT_EQ(rows("lbxrotations")[2], "Rotation 3 : 2 Images : NOT BUILT");
    EXPECT_EQ(list("lbxrotations").currentRow(), 2);

    writePhoto(rotationFolder("Site_1", 3) + "c.jpg", 30, 20);
    // Going to another row and back lists the folder once more and counts c.jpg.
    selectRotation(1);
    selectRotation(2);
    EXPECT_EQ(text("lblfilecount"), "3 Images");
    EXPECT_EQ(rows("lbxrotations")[2], "Rotation 3 : 3 Images : NOT BUILT");
}

// Photos changed by another program after the build: the folder watch, or the window coming
// back to the front, shows a photo deleted or replaced as the rotation not built (in the status
// line and the rotation's line) and stores it; a photo added leaves the pages whole. A rotation
// whose photo was replaced while Galvora was closed is not built when it is shown.
TEST_F(EditSiteTest, APhotoChangedOutsideGalvoraUnbuildsTheRotation) {
    sitesOutside_ = true;
    makeSite("Site_1", "Holiday", 2, true, {1, 2});
    writeText(data_ + "plain.htm", "<!DOCTYPE html><title>t</title>***CONTENT***");
    const std::string first = rotationFolder("Site_1", 1);
    for (int n : {1, 2})
        for (const char* name : {"a.jpg", "b.jpg"})
            writePhoto(rotationFolder("Site_1", n) + name, 30, 20);
    open("Site_1");
    // Builds rotation 2 and then rotation 1, leaving rotation 1 selected and both built.
    for (int row : {1, 0}) {
        selectRotation(row);
        control<QComboBox>(*dialog_, "cmbstyle")
            ->setEditText(QString::fromStdString(data_) + "plain.htm");
        whenModal(dialog_.get(),
                  [](QDialog& build) { control<QPushButton>(build, "btnok")->click(); });
        prompts_.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        button("btnbuild").click();
        EXPECT_TRUE(prompts_.done());
    }
    // Processes events in 20 ms slices until the condition holds or 10 s have passed. The check
    // after it reports any timeout.
    const auto waitFor = [&](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    const std::string built = "This Rotation has been built";
    const std::string notBuilt = "This Rotation has NOT been built";
    EXPECT_EQ(text("lblstatus"), built);
    EXPECT_EQ(rows("lbxrotations"), (std::vector<std::string>{"Rotation 1 : 2 Images : Built",
                                                              "Rotation 2 : 2 Images : Built"}));

    // An added photo shows up in the file box, but the status and the line stay built, still
    // counting two.
    writePhoto(first + "c.jpg", 30, 20);
    waitFor([&] { return rows("FileBox").size() == 3; });
    EXPECT_EQ(rows("FileBox"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(text("lblstatus"), built) << "a photo added";
    EXPECT_EQ(rows("lbxrotations")[0], "Rotation 1 : 2 Images : Built");

    // A removed photo makes the rotation not built in the labels and stores Status 1.
    fs::remove(first + "b.jpg");
    waitFor([&] { return text("lblstatus") != built; });
    EXPECT_EQ(text("lblstatus"), notBuilt);
    EXPECT_EQ(rows("lbxrotations")[0], "Rotation 1 : 2 Images : NOT BUILT");
    EXPECT_EQ(rows("FileBox"), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_FALSE(button("btnpreview").isEnabled());
    EXPECT_EQ(read("Site_1", 1, "Status"), "1");

    // Edited in place, which moves no entry of the folder: seen when the window comes back.
    selectRotation(1);
    ASSERT_EQ(text("lblstatus"), built);
    const std::string second = rotationFolder("Site_1", 2);
    // Other bytes: the same drawing would be the same photo.
    writePhoto(data_ + "other.jpg", 30, 20, 2);
    // Overwrites a.jpg in place with other bytes, so no entry of the folder is added or removed.
    writeText(second + "a.jpg", testing_support::readText(data_ + "other.jpg"));
    QEvent activation(QEvent::ActivationChange);
    QApplication::setActiveWindow(dialog_.get());
    // An activation change sent to the dialog makes it check its photos again.
    QApplication::sendEvent(dialog_.get(), &activation);
    EXPECT_EQ(text("lblstatus"), notBuilt);
    EXPECT_EQ(read("Site_1", 2, "Status"), "1");

    // Changed while Galvora was closed: not built when it is shown.
    selectRotation(0);
    // Rebuilds rotation 1, then closes the editor before replacing one of its photos.
    whenModal(dialog_.get(), [](QDialog& build) { control<QPushButton>(build, "btnok")->click(); });
    prompts_.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    button("btnbuild").click();
    EXPECT_EQ(text("lblstatus"), built);
    dialog_->reject();
    dialog_.reset();
    // The replaced photo is seen as a change when the site is opened again.
    writePhoto(first + "a.jpg", 30, 20, 2);
    open("Site_1");
    EXPECT_EQ(rows("lbxrotations")[0], "Rotation 1 : 2 Images : NOT BUILT");
    EXPECT_EQ(text("lblstatus"), notBuilt);
    EXPECT_EQ(read("Site_1", 1, "Status"), "1");
}

// The new rotation takes the current rotation's template but gets Status 0 and its own folder.
// Rotation 1's stored status is left at 2.
TEST_F(EditSiteTest, ANewRotationCopiesTheCurrentOneButIsNotBuilt) {
    makeSite("Site_1", "Holiday", 1, true, {1});
    open("Site_1");
    EXPECT_EQ(settings_.Status, 2);
    button("btnNewRotation").click();
    EXPECT_TRUE(fs::is_directory(rotationFolder("Site_1", 2)));
    EXPECT_EQ(read("Site_1", 2, "Status"), "0");
    EXPECT_EQ(read("Site_1", 2, "Style_File"), "/styles/t1.htm");
    EXPECT_EQ(read("Site_1", 2, "Rotation_Path"), "%/Site_1/Rotation_2");
    EXPECT_EQ(read("Site_1", 1, "Status"), "2");
    EXPECT_EQ(rows("lbxrotations"),
              (std::vector<std::string>{"Rotation 1 : 0 Images : NOT BUILT",
                                        "Rotation 2 : 0 Images : NOT BUILT"}));
    EXPECT_EQ(list("lbxrotations").currentRow(), 1);
    EXPECT_EQ(text("lblstatus"), "This Rotation has NOT been built");
    EXPECT_TRUE(button("btndeleterotation").isEnabled());
}

TEST_F(EditSiteTest, NothingIsAddedOrBuiltWithoutALoadedRotation) {
    // Rotation 1's folder is not created, so no rotation can be loaded.
    makeSite("Site_1", "Holiday", 1, true, {});
    writeText(root_ / "in" / "a.gif", "GIF89a");
    open("Site_1");
    EXPECT_EQ(dialog_->editor().currentRotation(), -1);
    // Build and Select Images each answer with the same message.
    for (const char* name : {"btnbuild", "btnAddFiles"}) {
        prompts_.expectMessage(MsgKind::Information, gallery::kNoRotationLoaded);
        button(name).click();
    }
    prompts_.expectMessage(MsgKind::Information, gallery::kNoRotationLoaded);
    dropOnFileBox({(root_ / "in" / "a.gif").string()});
    EXPECT_TRUE(prompts_.done());
    // Nothing is created for the rotation, not even its folder.
    EXPECT_FALSE(fs::exists(rotationFolder("Site_1", 1)));
    dialog_->reject();
    // reject leaves the rotation's stored template unchanged.
    EXPECT_EQ(read("Site_1", 1, "Style_File"), "/styles/t1.htm");
}

TEST_F(EditSiteTest, DroppedFilesAreAddedAndTheDeleteKeyAsks) {
    makeSite("Site_1", "Holiday", 1, true, {1});
    writeText(root_ / "in" / "a.gif", "GIF89a");
    // The bitmap is expected in the list as b.jpg, so dropped files are converted to JPEG.
    writePhoto(root_ / "in" / "b.bmp", 12, 9);
    writePhoto(root_ / "in" / "c.jpg", 12, 9);
    open("Site_1");
    dropOnFileBox({(root_ / "in" / "a.gif").string(), (root_ / "in" / "b.bmp").string(),
                   (root_ / "in" / "c.jpg").string()});
    EXPECT_EQ(rows("FileBox"), (std::vector<std::string>{"a.gif", "b.jpg", "c.jpg"}));
    EXPECT_EQ(text("lblfilecount"), "3 Images");
    EXPECT_EQ(rows("lbxrotations")[0], "Rotation 1 : 3 Images : NOT BUILT");

    // Dropping a file of the rotation onto it adds nothing and stops the drop.
    prompts_.expectMessage(MsgKind::Error, gallery::kSameFolderMessage);
    // The first file already lives in the rotation, so the drop stops with an error and the bitmap
    // after it is not added again.
    dropOnFileBox({rotationFolder("Site_1", 1) + "a.gif", (root_ / "in" / "b.bmp").string()});
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(prompts_.shown().back().caption, gallery::kSameFolderCaption);

    // Row 1 is b.jpg. No keeps it, and Yes deletes it and updates the count.
    list("FileBox").setCurrentRow(1);
    prompts_.expectQuestion(gallery::deleteFileQuestion("b.jpg"), Answer::No);
    pressDelete();
    EXPECT_TRUE(fs::exists(rotationFolder("Site_1", 1) + "b.jpg"));
    prompts_.expectQuestion(gallery::deleteFileQuestion("b.jpg"), Answer::Yes);
    pressDelete();
    EXPECT_TRUE(prompts_.done());
    EXPECT_FALSE(fs::exists(rotationFolder("Site_1", 1) + "b.jpg"));
    EXPECT_EQ(rows("FileBox"), (std::vector<std::string>{"a.gif", "c.jpg"}));
    EXPECT_EQ(text("lblfilecount"), "2 Images");
}

TEST_F(EditSiteTest, CopySettingsTakesAnotherSitesRotation) {
    // Site_2 is made first, so it is present in sites.ini when Site_1 is opened.
    makeSite("Site_2", "Other", 2, true, {1, 2});
    makeSite("Site_1", "Holiday", 1, true, {1});
    open("Site_1");
    // A status the copy must leave alone.
    settings_.Status = 1;
    whenModal(dialog_.get(), [&](QDialog& dialog) {
        auto* sites = control<QComboBox>(dialog, "cmbsites");
        auto* rotations = control<QListWidget>(dialog, "lbxrotation");
        EXPECT_EQ(sites->currentText(), "Holiday");
        EXPECT_EQ(rotations->count(), 1);
        sites->setCurrentIndex(sites->findText("Other"));
        // setCurrentIndex does not emit activated, so the signal is sent by hand to load the other
        // site's rotations.
        emit sites->activated(sites->currentIndex());
        ASSERT_EQ(rotations->count(), 2);
        rotations->clearSelection();
        rotations->setCurrentRow(-1);
        // With no rotation chosen, OK shows a message and keeps the dialog open.
        prompts_.expectMessage(MsgKind::Information, gallery::TdlgCopySettings::NoRotation);
        control<QPushButton>(dialog, "btnOK")->click();
        EXPECT_TRUE(dialog.isVisible());
        // Row 1 is Other's rotation 2, whose template is t2 and width 120.
        rotations->setCurrentRow(1);
        control<QPushButton>(dialog, "btnOK")->click();
    });
    button("btnCopyFrom").click();
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(settings_.Style_File, "/styles/t2.htm");
    EXPECT_EQ(settings_.Thumb_Width.value(), 120);
    // Folder and status stay this rotation's.
    EXPECT_EQ(settings_.Rotation_Path, rotationFolder("Site_1", 1));
    EXPECT_EQ(settings_.Status, 1);
    EXPECT_EQ(control<QComboBox>(*dialog_, "cmbstyle")->currentText(), "/styles/t2.htm");
}

// Each mode other than none enables its edit button. The header's HTML is stored when the dialog
// is rejected.
TEST_F(EditSiteTest, HeaderModesOpenTheirEditors) {
    makeSite("Site_1", "Holiday", 1, true, {1});
    open("Site_1");
    auto* header = control<QComboBox>(*dialog_, "cmbHeader");
    EXPECT_FALSE(button("btneditheader").isEnabled());
    header->setCurrentIndex(gallery::hmSameOnAll);
    ASSERT_TRUE(button("btneditheader").isEnabled());
    whenModal(dialog_.get(), [](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Edit Header");
        control<QLineEdit>(dialog, "edtRawHTML")->setText("<b>Hello</b>");
        dialog.accept();
    });
    button("btneditheader").click();
    EXPECT_EQ(settings_.HeaderMode.index(), gallery::hmSameOnAll);
    EXPECT_EQ(settings_.Header_HTML, "<b>Hello</b>");

    control<QComboBox>(*dialog_, "cmbFooter")->setCurrentIndex(gallery::hmDifferentEach);
    whenModal(dialog_.get(), [](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Edit Footer List");
        // Cancelling the footer list leaves the footer file empty.
        dialog.reject();
    });
    button("btneditfooter").click();
    EXPECT_EQ(settings_.Footer_File, "");

    // Back to none: nothing to edit any more.
    header->setCurrentIndex(gallery::hmNone);
    EXPECT_FALSE(button("btneditheader").isEnabled());
    EXPECT_TRUE(button("btneditfooter").isEnabled());
    control<QComboBox>(*dialog_, "cmbFooter")->setCurrentIndex(gallery::hmNone);
    EXPECT_FALSE(button("btneditfooter").isEnabled());
    header->setCurrentIndex(gallery::hmSameOnAll);
    dialog_->reject();
    EXPECT_EQ(read("Site_1", 1, "Header_HTML"), "<b>Hello</b>");
}

// Each rotation's "Different Header on each created page" list is its own file: the next
// rotation, which has none, is offered a free name and an empty list.
TEST_F(EditSiteTest, ARotationWithoutAHeaderListIsOfferedAFileOfItsOwn) {
    makeSite("Site_1", "Holiday", 3, true, {1, 2, 3});
    open("Site_1");
    // Switches the header to one per page, then checks the list dialog's offered file and entries,
    // adds one entry, and clicks BitBtn3.
    const auto editList = [&](const std::string& offered, const std::vector<std::string>& listed,
                              const std::string& added) {
        control<QComboBox>(*dialog_, "cmbHeader")->setCurrentIndex(gallery::hmDifferentEach);
        bool shown = false;
        whenModal(dialog_.get(), [&](QDialog& lists) {
            shown = true;
            EXPECT_EQ(control<QLineEdit>(lists, "edtheaderfile")->text().toStdString(), offered);
            auto* entries = control<QListWidget>(lists, "lbxheaders");
            std::vector<std::string> texts;
            for (int i = 0; i < entries->count(); ++i)
                texts.push_back(entries->item(i)->text().toStdString());
            EXPECT_EQ(texts, listed);
            entries->addItem(QString::fromStdString(added));
            control<QPushButton>(lists, "BitBtn3")->click();
        });
        button("btneditheader").click();
        EXPECT_TRUE(shown);
    };

    selectRotation(1);
    // Rotation 2, which has no list yet, is offered Site_1_Headers.txt.
    editList(data_ + "Site_1_Headers.txt", {}, "<p>two</p>");
    selectRotation(2);
    EXPECT_EQ(settings_.HeaderMode.index(), gallery::hmNone);
    // That name is taken, so rotation 3 is offered Site_1_Headers2.txt.
    editList(data_ + "Site_1_Headers2.txt", {}, "<p>three</p>");
    selectRotation(1);
    // Back on rotation 2, its own list comes back with the entry added earlier.
    editList(data_ + "Site_1_Headers.txt", {"<p>two</p>"}, "<p>two more</p>");
    dialog_->reject();

    // The lists are written one entry per line with CRLF endings.
    EXPECT_EQ(testing_support::readText(data_ + "Site_1_Headers.txt"),
              "<p>two</p>\r\n<p>two more</p>\r\n");
    EXPECT_EQ(testing_support::readText(data_ + "Site_1_Headers2.txt"), "<p>three</p>\r\n");
    EXPECT_EQ(read("Site_1", 2, "Header_File"), "%/Site_1_Headers.txt");
    EXPECT_EQ(read("Site_1", 3, "Header_File"), "%/Site_1_Headers2.txt");
    EXPECT_EQ(read("Site_1", 1, "Header_File"), "");
    EXPECT_TRUE(prompts_.done());
}

TEST_F(EditSiteTest, ApplyToAllThenBuildAllBuildsEveryRotationWithoutQuestions) {
    sitesOutside_ = true;
    makeSite("Site_1", "Holiday", 3, true, {1, 2, 3});
    // A template kept in the data folder is stored with the "%/" prefix.
    writeText(data_ + "plain.htm", "<!DOCTYPE html><title>t</title>***CONTENT***");
    for (int n = 1; n <= 3; ++n)
        writePhoto(rotationFolder("Site_1", n) + "photo" + std::to_string(n) + ".jpg", 30, 20);
    open("Site_1");
    control<QComboBox>(*dialog_, "cmbstyle")
        ->setEditText(QString::fromStdString(data_) + "plain.htm");
    // Apply to All copies the template to every rotation but leaves each rotation's folder and
    // status as they were.
    button("btnApplytoAll").click();
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(read("Site_1", n, "Style_File"), "%/plain.htm") << n;
        EXPECT_EQ(read("Site_1", n, "Rotation_Path"), rotationFolder("Site_1", n)) << n;
    }
    EXPECT_EQ(read("Site_1", 1, "Status"), "2");
    EXPECT_EQ(read("Site_1", 2, "Status"), "0");

    // Each build dialog starts by itself and asks nothing at its end.
    button("btnBuildAll").click();
    EXPECT_TRUE(prompts_.done());
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(fs::exists(rotationFolder("Site_1", n) + "Index.html")) << n;
    EXPECT_EQ(rows("lbxrotations"), (std::vector<std::string>{"Rotation 1 : 1 Images : Built",
                                                              "Rotation 2 : 1 Images : Built",
                                                              "Rotation 3 : 1 Images : Built"}));
    EXPECT_EQ(text("lblstatus"), "This Rotation has been built");
    dialog_->reject();
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(read("Site_1", n, "Status"), "2") << n;
}

// The template box lists each template by its name with its whole path as the tooltip;
// the rotation keeps the whole path.
TEST_F(EditSiteTest, TemplatesAreListedByNameWithTheirPathAsTooltip) {
    makeSite("Site_1", "Holiday", 1, true, {1});
    open("Site_1");
    auto* style = control<QComboBox>(*dialog_, "cmbstyle");
    // Puts a path into the box and calls cmbstyleExit, as leaving the box would.
    const auto take = [&](const std::string& path) {
        style->setEditText(QString::fromStdString(path));
        dialog_->cmbstyleExit();
    };
    take("/styles/one/gallery.htm");
    EXPECT_EQ(style->currentText(), "gallery.htm");
    EXPECT_EQ(style->lineEdit()->toolTip(), "/styles/one/gallery.htm");
    EXPECT_EQ(settings_.Style_File, "/styles/one/gallery.htm");
    const int item = style->findText("gallery.htm");
    ASSERT_GE(item, 0);
    EXPECT_EQ(style->itemData(item, Qt::ToolTipRole).toString(), "/styles/one/gallery.htm");

    // Another template of the same name: both are shown whole, so they can be told apart.
    take("/styles/two/gallery.htm");
    EXPECT_EQ(style->currentText(), "/styles/two/gallery.htm");
    EXPECT_GE(style->findText("/styles/one/gallery.htm"), 0);
    EXPECT_EQ(style->findText("gallery.htm"), -1);

    take("/styles/t3.htm");
    // Picking an item sets the rotation's template to that item's full path.
    style->setCurrentIndex(style->findText("/styles/one/gallery.htm"));
    EXPECT_EQ(settings_.Style_File, "/styles/one/gallery.htm");
    style->setCurrentIndex(style->findText("t3.htm"));
    EXPECT_EQ(settings_.Style_File, "/styles/t3.htm");
}

TEST_F(EditSiteTest, BrowseTakesATemplateOnlyAfterTheComplianceDialog) {
    makeSite("Site_1", "Holiday", 1, true, {1});
    const std::string page = data_ + "mine.htm";
    writeText(page, "<!DOCTYPE html><title>t</title>***CONTENT***");
    // The file the dialogs object returns when a template is browsed for.
    dialogs_.chosen = page;
    open("Site_1");
    auto* style = control<QComboBox>(*dialog_, "cmbstyle");
    // Cancel in the compliance dialog keeps the old template; OK takes the chosen one.
    for (const bool ok : {false, true}) {
        whenModal(dialog_.get(), [ok](QDialog& compliance) {
            EXPECT_EQ(compliance.windowTitle(), "HTML Compliance");
            control<QPushButton>(compliance, ok ? "btnOK" : "btnCancel")->click();
        });
        button("btnnewstyle").click();
        EXPECT_EQ(style->currentText().toStdString(), ok ? page : "/styles/t1.htm") << ok;
    }
    EXPECT_EQ(settings_.Style_File, page);

    ASSERT_TRUE(button("btnteststyle").isEnabled());
    whenModal(dialog_.get(), [](QDialog& compliance) { compliance.reject(); });
    // A template that was tested turns the test button off.
    button("btnteststyle").click();
    EXPECT_FALSE(button("btnteststyle").isEnabled());
    // Refreshing the window (here: a dropped file) does not offer the same test again.
    fs::create_directories(root_ / "in");
    writePhoto(root_ / "in" / "new.jpg", 30, 20);
    dropOnFileBox({(root_ / "in" / "new.jpg").string()});
    EXPECT_EQ(rows("FileBox"), std::vector<std::string>{"new.jpg"});
    EXPECT_FALSE(button("btnteststyle").isEnabled());
    // An emptied box has nothing to test or view.
    style->setEditText("");
    EXPECT_FALSE(button("btnviewhtml").isEnabled());
    style->setEditText("x.htm");
    EXPECT_TRUE(button("btnteststyle").isEnabled());
    EXPECT_TRUE(prompts_.done());
}

TEST_F(EditSiteTest, PreviewAndViewPageOpenTheirFiles) {
    makeSite("Site_1", "Holiday", 1, true, {1});
    open("Site_1");
    // Preview opens the rotation's Index.html, view opens the template, and help passes the
    // dialog's context. The desktop records each of these.
    button("btnpreview").click();
    button("btnviewhtml").click();
    button("btnhelp").click();
    EXPECT_EQ(desktop_.urls,
              (std::vector<std::string>{"file://" + rotationFolder("Site_1", 1) + "Index.html",
                                        "file:///styles/t1.htm"}));
    EXPECT_EQ(desktop_.helps, std::vector<int>{TdlgEditSite::HelpContext});
}

} // namespace
