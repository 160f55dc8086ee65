// Galvora as a new user meets it: an empty data folder with the files a fresh install ships,
// a site made in the main window, photos chosen in the add-images dialog, each sample template
// built in turn, and the pages checked as a browser would read them.

#include "components/shelltree.h"
#include "gallery/core/addimages.h"
#include "gallery/core/buildrun.h"
#include "gallery/ui/addimagesdialog.h"
#include "gallery/ui/editsitedialog.h"
#include "gallery/ui/mainwindow.h"
#include "gallery/ui/qthumbgrid.h"
#include "gallery/ui/tests/editsitefakes.h"
#include "gallery/ui/thumboptionsdialog.h"
#include "platform/fileops.h"
#include "platform/inifile.h"
#include "platform/scriptedprompts.h"
#include "testing/qttest.h"
#include "testing/tempdir.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

// A path as a file URL holds it: each blank as %20.
std::string spacesEncoded(const std::string& path) {
    return std::regex_replace(path, std::regex(" "), "%20");
}

namespace fs = std::filesystem;
using editsitetest::FakeDesktop;
using editsitetest::writePhoto;
using platform::Answer;
using platform::ScriptedPrompts;
using qttest::control;
using qttest::whenModal;

class DefaultFolders : public gallery::FolderChooser {
public:
    std::optional<std::string> chooseFolder(QWidget*, const std::string&,
                                            const std::string&) override {
        return std::nullopt;
    }
};

class NoChoosers : public gallery::LayoutFileChooser, public gallery::ColourChooser {
public:
    std::optional<std::string> chooseFile(QWidget*, gallery::LayoutFile,
                                          const std::string&) override {
        return std::nullopt;
    }
    std::optional<gallery::TColor> chooseColour(QWidget*, gallery::TColor) override {
        return std::nullopt;
    }
};

// The main window's Edit opens the long-lived site editor, as in the program.
class EditorActions : public gallery::GalleryActions {
public:
    void editSite(QWidget*) override { editor->exec(); }
    gallery::TdlgEditSite* editor = nullptr;
};

class GalvoraEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/galvora_e2e_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        data_ = (root_ / "bin").string() + "/";
        // What an installation puts beside the program.
        fs::create_directories(data_);
        for (const char* folder : {"Styles", "Samples", "navgraph"})
            fs::copy(fs::path(GALVORA_SOURCE_DIR) / "resources" / folder, data_ + folder,
                     fs::copy_options::recursive);
        // The user's home, where new sites are offered their folder.
        home_ = (root_ / "home").string();
        fs::create_directories(home_);
        if (const char* old = std::getenv("HOME"))
            oldHome_ = old;
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (oldHome_)
            ::setenv("HOME", oldHome_->c_str(), 1);
        else
            ::unsetenv("HOME");
        if (!::testing::Test::HasFailure()) {
            std::error_code ec;
            fs::remove_all(root_, ec);
        } else {
            std::fprintf(stderr, "kept for a look: %s\n", root_.c_str());
        }
    }

    fs::path root_;
    std::string data_;
    std::string home_;
    std::optional<std::string> oldHome_;
};

// Screenshots and built sites for a person to look at: GALVORA_SCREENSHOTS=folder.
void keepForALook(QWidget& window, const std::string& name) {
    if (const char* folder = std::getenv("GALVORA_SCREENSHOTS")) {
        QApplication::processEvents();
        window.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
    }
}

void keepSiteForALook(const std::string& rotation, const std::string& name) {
    if (const char* folder = std::getenv("GALVORA_SCREENSHOTS")) {
        const fs::path copy = fs::path(folder) / name;
        fs::remove_all(copy);
        fs::copy(rotation, copy, fs::copy_options::recursive);
    }
}

std::string checkSite(const std::string& folder) {
    const std::string command = "/usr/bin/python3 " + std::string(GALVORA_SOURCE_DIR) +
                                "/gallery/core/tests/html_check.py '" + folder + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        const int status = ::pclose(pipe);
        if (status != 0 && out.empty())
            out = "html_check failed with status " + std::to_string(status);
    }
    return out;
}

TEST_F(GalvoraEndToEnd, ANewUserBuildsASiteWithEachSampleTemplate) {
    // Twelve photographs from a camera: ten JPEGs, a PNG and a BMP.
    for (int i = 1; i <= 12; ++i) {
        const bool portrait = i % 4 == 0;
        const char* ext = i == 11 ? ".png" : i == 12 ? ".bmp" : ".jpg";
        const fs::path file = root_ / "camera" / ("IMG_" + std::to_string(1000 + i) + ext);
        fs::create_directories(file.parent_path());
        writePhoto(file, portrait ? 360 : 480, portrait ? 480 : 360, i);
    }

    ScriptedPrompts prompts;
    FakeDesktop desktop;
    DefaultFolders folders;
    editsitetest::FakeDialogs dialogs;
    NoChoosers choosers;
    EditorActions actions;
    // The windows in the program's order: main window, layout settings, site editor.
    gallery::TfrmMain window(data_, {prompts, desktop, actions, folders});
    gallery::DialogHeaderFooterEditors editors({prompts, desktop, dialogs, nullptr, data_},
                                               window.store());
    gallery::TdlgThumbOptions layout(window.layoutSettings(), window.store(),
                                     {prompts, desktop, choosers, choosers, editors}, &window);
    gallery::TdlgAddImages* addImagesPointer = nullptr;
    gallery::TdlgEditSite editor(window.store(), window.layoutSettings(),
                                 {prompts, desktop, dialogs, editors,
                                  [&](QWidget*) { layout.exec(); },
                                  [&](QWidget*) { addImagesPointer->exec(); }},
                                 &window);
    gallery::TSiteEditorImages editorImages(editor.editor());
    gallery::TdlgAddImages addImages(editorImages, prompts, &editor);
    addImagesPointer = &addImages;
    actions.editor = &editor;
    window.show();

    // New Site.., named in the site options; the folder offered, named after the site in the
    // home folder, is made.
    const std::string rotation = home_ + "/Galvora Sites/Summer Holiday/";
    prompts.expectQuestion("The folder, " + rotation +
                               ", does not exist.  Would you like to create it?",
                           Answer::Yes);
    whenModal(&window, [](QDialog& dialog) {
        auto* name = control<QLineEdit>(dialog, "edtname");
        name->setText("Summer Holiday");
        emit name->textEdited(name->text()); // as typing does
        control<QPushButton>(dialog, "BitBtn1")->click();
    });
    control<QPushButton>(window, "btnnewsite")->click();
    ASSERT_EQ(window.store().current().Name, "Summer Holiday");

    whenModal(&window, [&](QDialog& dialog) {
        ASSERT_EQ(&dialog, &editor);
        // "Select Images": the camera's folder in the tree, all of its photographs selected in
        // the grid (a click on the first, Shift and a click on the last), copied.
        whenModal(&editor, [&](QDialog& browser) {
            ASSERT_EQ(&browser, &addImages);
            control<components::TShellTree>(browser, "dirSource")
                ->setPath((root_ / "camera").string());
            auto* grid = control<gallery::TQThumbGrid>(browser, "ThumbGrid");
            ASSERT_EQ(grid->ItemCount(), 12);
            for (const auto& [item, keys] :
                 {std::pair{0, Qt::NoModifier}, {11, Qt::ShiftModifier}}) {
                grid->SetCurrentItem(item);
                const QPointF point = grid->CellRect(item).center();
                for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                    QMouseEvent event(
                        type, point, grid->viewport()->mapToGlobal(point), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, keys);
                    QApplication::sendEvent(grid->viewport(), &event);
                }
            }
            auto* copy = control<QPushButton>(browser, "btncopy2site");
            EXPECT_EQ(copy->text(), "Copy these 12 images to the current Site");
            copy->click();
            EXPECT_EQ(control<QListWidget>(browser, "FileBox")->count(), 12);
            keepForALook(browser, "addimages");
            control<QPushButton>(browser, "btnClose")->click();
        });
        control<QPushButton>(editor, "btnAddFiles")->click();
        EXPECT_EQ(control<QListWidget>(editor, "FileBox")->count(), 12);
        keepForALook(editor, "editsite");

        // Four across, two down: twelve photographs make two index pages.
        whenModal(&editor, [](QDialog& settings) {
            EXPECT_EQ(settings.windowTitle(), "Settings");
            for (const auto& [name, value] : {std::pair{"spnHorzCOunt", 4},
                                              {"spnVertCOunt", 2},
                                              {"SpnThumbW", 160},
                                              {"SpnThumbH", 120}})
                control<QSpinBox>(settings, name)->setValue(value);
            keepForALook(settings, "settings");
            control<QPushButton>(settings, "btnOK")->click();
        });
        control<QPushButton>(editor, "btnThumbnailOptions")->click();
        auto* templates = control<QComboBox>(editor, "cmbstyle");
        ASSERT_EQ(templates->count(), 3);
        std::string lastTemplate;
        for (int t = 0; t < templates->count(); ++t) {
            templates->setCurrentIndex(t);
            const std::string chosen = templates->currentText().toStdString();
            lastTemplate = chosen;
            SCOPED_TRACE(chosen);
            whenModal(&editor, [](QDialog& build) {
                EXPECT_EQ(build.windowTitle(), "Build Site");
                keepForALook(build, "buildsite");
                control<QPushButton>(build, "btnok")->click();
            });
            prompts.expectQuestion(gallery::kPreviewQuestion, Answer::Yes);
            control<QPushButton>(editor, "btnbuild")->click();
            EXPECT_TRUE(prompts.done());
            EXPECT_EQ(desktop.urls.back(), "file://" + spacesEncoded(rotation) + "index.html");
            EXPECT_EQ(checkSite(rotation), "");
            const std::string page = testing_support::readText(rotation + "index.html");
            EXPECT_NE(page.find("index2.html"), std::string::npos);
            EXPECT_EQ(page.find("***"), std::string::npos);
            keepSiteForALook(rotation, fs::path(chosen).stem().string());
        }
        // What the last template names is there; what only an earlier one named went with it.
        const std::string last =
            testing_support::readText(data_ + "Styles/" + fs::path(lastTemplate).filename().string());
        for (const char* file : {"sample_logo.png", "blue_border_band.png"})
            EXPECT_EQ(fs::exists(rotation + file), last.find(file) != std::string::npos) << file;
        EXPECT_TRUE(fs::exists(rotation + "thumbs/IMG_1012_thb.jpg"));
        // The sample previous and next buttons of a fresh install link the pages.
        EXPECT_TRUE(fs::exists(rotation + "Next.gif"));
        EXPECT_FALSE(fs::exists(rotation + "index3.html"));
        // The navigation buttons and template files the build copied beside the photos are
        // neither listed nor counted as photos: a user tidying up cannot delete them.
        EXPECT_EQ(control<QListWidget>(editor, "lbxrotations")->item(0)->text().toStdString(),
                  "Current Site  : 12 Images : Built");
        auto* files = control<QListWidget>(editor, "FileBox");
        EXPECT_EQ(files->count(), 12);
        for (const char* button : {"Next.gif", "Previous.gif", "Index.gif"})
            EXPECT_TRUE(files->findItems(button, Qt::MatchFixedString).isEmpty()) << button;
        EXPECT_EQ(control<QLabel>(editor, "lblfilecount")->text(), "12 Images");
        keepForALook(editor, "siteeditor_built");
        control<QPushButton>(editor, "btnclose")->click();
    });
    control<QPushButton>(window, "btnedtsite")->click();

    const platform::IniFile site(data_ + "Site_1.ini");
    EXPECT_EQ(site.readString("Rotation_1", "Status", ""), "2");
    EXPECT_EQ(site.readString("Rotation_1", "Horizontal_Thumb_Count", ""), "4");
    EXPECT_EQ(site.readString("Rotation_1", "Style_File", ""), "%/Styles/Sample_With_Index.htm");
    window.close();
    EXPECT_EQ(testing_support::readText(data_ + "recent_styles.txt"),
              data_ + "Styles/Blue_Border_With_Index.htm\n" + data_ +
                  "Styles/Sample_No_Index.htm\n" + data_ + "Styles/Sample_With_Index.htm\n");
    EXPECT_TRUE(prompts.done());
}

} // namespace
