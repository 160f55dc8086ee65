/*
 * Tests the gallery build run end to end against a temporary site folder. Each test fills a site
 * with files, sets rotation settings, build state and setup, then drives a TBuildRun by
 * constructing it, calling FormShow with the candidate files, any setters, and finally btnokClick.
 * It then checks the files written, the prompts answered and the progress reported. FakeMaker
 * writes text files that name their source, box and quality, so thumbnailCurrent can recognise its
 * own output. ScriptedBuild records statuses and progress, answers prompts from a script and
 * presses Cancel at a chosen cancel check. Later tests subclass the maker to hold back one image
 * or track memory estimates, swap the file-system calls to fail fsync or plant files, and run an
 * external link checker.
 */
#include "gallery/core/buildrun.h"

#include "gallery/core/thumbnails.h"

#include "gallery/core/buildrecord.h"
#include "platform/fileops.h"
#include "platform/filesystemcalls.h"
#include "platform/scriptedprompts.h"
#include "platform/tests/recordedcalls.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::TBuildRun;
using gallery::TBuildSetup;
using gallery::TBuildState;
using gallery::TRotationSettings;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;

using testing_support::writeText;

// Writes a small file that names its source, so tests can tell thumbnails apart; fails for
// the sources and buttons it is told to.
class FakeMaker : public gallery::ImageMaker {
public:
    // Resolves the directory descriptor through /proc/self/fd to learn the full target path,
    // records source name and target, and runs the onThumbnail hook. It then either fails for a
    // source listed in failing or writes a text file under name inside dir. The text encodes
    // source name, box and quality: img001.jpg at 100x100 and quality 75 gives "thumb of
    // img001.jpg 100x100 q75", which thumbnailCurrent and the tests compare against. Success means
    // replaceDurably returned 0.
    bool makeThumbnail(const std::string& source, int dir, const std::string& name, int boxWidth,
                       int boxHeight, int quality, std::string& error) override {
        // Where the folder the maker was handed lies now.
        const std::string target =
            fs::read_symlink("/proc/self/fd/" + std::to_string(dir)).string() + "/" + name;
        {
            // Parallel thumbnail jobs call this concurrently, so both record lists are appended
            // under the lock; tests read them only after btnokClick returns.
            std::lock_guard lock(mutex_);
            thumbnails.push_back(fs::path(source).filename().string());
            targets.push_back(target);
        }
        // The hook runs before the failure check, so it also fires for sources set to fail; the
        // staging test uses it to swap folders in the middle of a run.
        if (onThumbnail)
            onThumbnail(target);
        // Matched by file name alone, so "img002.jpg" fails wherever the source lies.
        if (failing.count(fs::path(source).filename().string())) {
            error = "Not a picture";
            return false;
        }
        // Putting the box and quality in the bytes lets a later build tell whether a kept
        // thumbnail still matches the current settings.
        return platform::replaceDurably(dir, name.c_str(),
                                        "thumb of " + fs::path(source).filename().string() + " " +
                                            std::to_string(boxWidth) + "x" +
                                            std::to_string(boxHeight) + " q" +
                                            std::to_string(quality),
                                        0666) == 0;
    }
    // Counts a thumbnail as current only when its bytes equal what makeThumbnail would write now
    // for the same source, box and quality. A changed width, height or quality, or foreign
    // content, makes it not current.
    bool thumbnailCurrent(const std::string& source, const std::string& target, int boxWidth,
                          int boxHeight, int quality) const override {
        // A missing or unreadable target makes readText throw; that is caught and reported as not
        // current, so the run remakes it.
        try {
            return testing_support::readText(target) ==
                   "thumb of " + fs::path(source).filename().string() + " " +
                       std::to_string(boxWidth) + "x" + std::to_string(boxHeight) + " q" +
                       std::to_string(quality);
        } catch (const std::exception&) {
            return false;
        }
    }
    // Records every request as "stem:text" before deciding, so buttons also lists the one that
    // fails. With failButtonAt 2 the first two calls succeed, and the third, when buttons holds
    // three entries, returns nullopt. A written button is stem + ".gif" holding its text and
    // source path, and ".gif" is returned.
    std::optional<std::string> makeButton(const std::string& source, int dir,
                                          const std::string& stem, gallery::TColor,
                                          const std::string& text,
                                          const TRotationSettings&) override {
        buttons.push_back(stem + ":" + text);
        if (failButtonAt >= 0 && static_cast<int>(buttons.size()) > failButtonAt)
            return std::nullopt;
        if (platform::replaceDurably(dir, (stem + ".gif").c_str(),
                                     "button " + text + " from " + source, 0666) != 0)
            return std::nullopt;
        return ".gif";
    }

    // The fixture keeps one maker across loop cases, so tests call this between cases to drop the
    // failures, the hook and the records of the previous run.
    void reset() {
        failing.clear();
        failButtonAt = -1;
        onThumbnail = nullptr;
        thumbnails.clear();
        targets.clear();
        buttons.clear();
    }

    // Source file names, not paths, whose makeThumbnail fails with "Not a picture".
    std::set<std::string> failing;
    // Called with each thumbnail's target before it is made.
    std::function<void(const std::string&)> onThumbnail;
    // -1 lets every button request succeed; a value n fails request n+1 and all after it.
    int failButtonAt = -1;
    // Source file names in the order makeThumbnail was entered, which with several jobs need not
    // be list order.
    std::vector<std::string> thumbnails;
    // Full paths the thumbnails were asked for, resolved from the directory descriptor; they show
    // where staging put them.
    std::vector<std::string> targets;
    std::vector<std::string> buttons;

private:
    // Guards thumbnails and targets, the records that parallel jobs append to.
    std::mutex mutex_;
};

// Records what the run shows; the user presses Cancel before the cancel check numbered
// cancelAt (counted from 1).
class ScriptedBuild : public gallery::BuildInterface {
public:
    // Empty texts are dropped, so statuses holds only visible messages, and front() and back() are
    // the first and last of them.
    void showStatus(const std::string& text) override {
        if (!text.empty())
            statuses.push_back(text);
    }
    void setProgressMaximum(int maximum) override { this->maximum = maximum; }
    void setProgressPosition(int position) override { this->position = position; }
    // advances counts only advanceProgress calls, so it remains a tally of steps even after
    // setProgressPosition moves position back to 0 at the end.
    void advanceProgress() override { ++position, ++advances; }
    platform::Prompts& prompts() override { return script; }
    // Every call is one cancel check. The result is true on exactly the cancelAt-th call, counted
    // from 1, and never with cancelAt -1.
    bool takeCancelRequest() override { return ++checks == cancelAt; }

    // Holds the expected messages and questions in order with their answers; done() tells whether
    // all were used.
    ScriptedPrompts script;
    std::vector<std::string> statuses;
    // Stays -1 until the run sets it, so a run that never reports progress shows up.
    int maximum = -1;
    int position = -1;
    int advances = 0;
    int checks = 0;
    int cancelAt = -1;
};

class BuildRun : public ::testing::Test {
protected:
    // Gives each test its own root under the temp folder, named by process id and test name so
    // concurrent processes and tests do not collide. Anything an earlier crashed run left there is
    // cleared. Two minimal templates carrying the placeholders are written, and the setup points
    // the data folder, the rotation folder and the first page name at this root.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("buildrun_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        site_ = root_ / "site";
        styles_ = root_ / "styles";
        fs::create_directories(site_);
        fs::create_directories(root_ / "data");
        writeText(styles_ / "thumbs.html",
                  "<html><head><title>t</title></head><body background=\"bg.gif\">***HEADER***"
                  "***INDEX******CONTENT******FOOTER***</body></html>");
        writeText(styles_ / "image.html",
                  "<html><head><title>i</title></head><body>***INDEX******CONTENT***</body>"
                  "</html>");
        s_.Style_File = (styles_ / "thumbs.html").string();
        s_.Image_Style_File = (styles_ / "image.html").string();
        s_.DisplayAsImage = false;
        state_.TemplateFlags.Thumbnail = {true, true, true, true};
        state_.TemplateFlags.Image = {true, true, false, false};
        // The trailing slash matters: the build record and stage paths are formed by appending to
        // this string.
        setup_.DataDirectory = (root_ / "data/").string();
        setup_.RotationFolder = site_.string();
        // Name of the first index page; the tests expect later index pages to be numbered from it,
        // as Index2.html and Index3.html.
        setup_.BaseHTMLName = "Index.html";
    }
    // An empty site, with or without a data folder, and the stage a build of it uses: beside
    // the build's record, or without a data folder a hidden folder of the site.
    std::string freshStage(bool dataFolder) {
        // Both folders are removed so no stage, record or page from an earlier loop case is left;
        // the data folder is recreated empty only when asked for.
        fs::remove_all(site_);
        fs::remove_all(root_ / "data");
        if (dataFolder)
            fs::create_directories(root_ / "data");
        return dataFolder
                   ? gallery::TBuildRecord(setup_.DataDirectory, site_.string() + "/").stageFolder()
                   : site_.string() + "/.galvora-stage/";
    }

    // The error_code overload keeps a failed removal from throwing out of teardown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Writes placeholder photos img001.jpg upwards, overwriting any of the same names. Three-digit
    // padding keeps name order equal to number order, and substr(0, 6) of a name gives its stem,
    // such as "img001". The bytes "jpeg" are no picture, which only FakeMaker tolerates.
    std::vector<std::string> addImages(int count) {
        std::vector<std::string> names;
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "img%03d.jpg", i);
            writeText(site_ / name, "jpeg");
            names.push_back(name);
        }
        return names;
    }
    // Page buttons drawn from two button images.
    void useButtonImages() {
        writeText(root_ / "buttons/on.gif", "gif");
        writeText(root_ / "buttons/off.gif", "gif");
        s_.UseImageButtons = true;
        s_.Selected_Page_Index_File = (root_ / "buttons/on.gif").string();
        s_.Other_Page_Index_File = (root_ / "buttons/off.gif").string();
    }
    // The candidate list the dialog would show: site files matching the image masks, which
    // FormShow then filters further.
    std::vector<std::string> folderFiles() const {
        return platform::listFiles(site_, gallery::imageMasks());
    }
    // Builds a run over the fixture's settings, state, setup, maker and interface. It then calls
    // FormShow with the current folder listing, which must come before btnokClick.
    std::unique_ptr<TBuildRun> makeRun() {
        auto run = std::make_unique<TBuildRun>(s_, state_, setup_, maker_, ui_);
        run->FormShow(folderFiles());
        return run;
    }
    // Files of the site folder, thumbnails as "thumbs/...".
    std::set<std::string> written() const {
        std::set<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(site_))
            if (entry.is_regular_file())
                out.insert(fs::relative(entry.path(), site_).generic_string());
        return out;
    }
    // Counts every entry, hidden ones included, so leftover part files raise the count; a missing
    // folder counts as 0.
    size_t countIn(const std::string& folder) const {
        if (!fs::is_directory(site_ / folder))
            return 0;
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(site_ / folder), fs::directory_iterator()));
    }

    fs::path root_;
    fs::path site_;
    fs::path styles_;
    // Read back after runs: Status is 2 after a successful build and stays 0 otherwise, and
    // Page_Number_Prefix is rewritten by the run.
    TRotationSettings s_;
    TBuildState state_;
    TBuildSetup setup_;
    FakeMaker maker_;
    ScriptedBuild ui_;
};

TEST_F(BuildRun, PageCountFollowsTheImageCountAndEveryPageIsWritten) {
    struct Case {
        int images;
        int pages;
    };
    // The cases put 20 images on a page: 40 fill two pages, 41 spill into a third, and 1 or 20
    // need only one.
    for (const Case c : {Case{40, 2}, Case{41, 3}, Case{1, 1}, Case{20, 1}}) {
        SCOPED_TRACE(c.images);
        fs::remove_all(site_);
        fs::create_directories(site_);
        // A fresh interface clears the statuses, counters and script of the previous case.
        ui_ = ScriptedBuild();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        const auto images = addImages(c.images);
        auto run = makeRun();
        EXPECT_EQ(run->pageCount(), c.pages);
        ASSERT_TRUE(run->btnokClick());
        EXPECT_TRUE(ui_.script.done());
        EXPECT_EQ(s_.Status, 2);
        // Reset so the next case proves that the run sets it again.
        s_.Status = 0;

        std::set<std::string> expected(images.begin(), images.end());
        expected.insert("Index.html");
        for (int p = 2; p <= c.pages; ++p)
            expected.insert("Index" + std::to_string(p) + ".html");
        for (const auto& image : images) {
            // Thumbnails are named stem + "_thb.jpg" inside thumbs, and pages stem + ".html"
            // beside the photos.
            expected.insert("thumbs/" + image.substr(0, 6) + "_thb.jpg");
            expected.insert(image.substr(0, 6) + ".html");
        }
        EXPECT_EQ(written(), expected);
        // Copy list (empty) + 2N + P, each step advanced once.
        EXPECT_EQ(ui_.maximum, 2 * c.images + c.pages);
        // With 41 images on 3 pages the maximum is 82 + 3 = 85, and exactly that many advances are
        // expected.
        EXPECT_EQ(ui_.advances, ui_.maximum);
        EXPECT_EQ(ui_.position, 0) << "the bar goes back to 0 at the end";
        EXPECT_EQ(ui_.statuses.front(), "Creating Thumbnail for img001.jpg");
        // The last status names the highest-numbered index page; a single page gives plain
        // Index.html.
        EXPECT_EQ(ui_.statuses.back(), "Creating the HTML Page, Index" +
                                           (c.pages > 1 ? std::to_string(c.pages) : "") + ".html");
    }
}

TEST_F(BuildRun, StepsRunInOrderCopyButtonsThumbnailsImagePagesIndexPages) {
    addImages(2);
    writeText(styles_ / "bg.gif", "gif");
    writeText(root_ / "buttons/on.gif", "gif");
    writeText(root_ / "buttons/off.gif", "gif");
    state_.CopyList = {{(styles_ / "bg.gif").string(), "bg.gif"}};
    s_.UseImageButtons = true;
    s_.Selected_Page_Index_File = (root_ / "buttons/on.gif").string();
    s_.Other_Page_Index_File = (root_ / "buttons/off.gif").string();
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());

    std::vector<std::string> kinds;
    for (const auto& status : ui_.statuses) {
        // Cuts each status at its first comma and keeps 12 characters, enough to tell step kinds
        // apart. A kind is appended only when it differs from the one before, so the vector
        // records runs of steps in order.
        const std::string kind = status.substr(0, status.find(','));
        if (kinds.empty() || kinds.back() != kind.substr(0, 12))
            kinds.push_back(kind.substr(0, 12));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"Copying file", "Creating But", "Creating Thu",
                                               "Creating Ind", "Creating Ima", "Creating Ind",
                                               "Creating the"}));
    // One page means one selected and one other button, both for page 1, with the selected one
    // first.
    EXPECT_EQ(maker_.buttons,
              (std::vector<std::string>{"Page_Button_On_1:Page 1", "Page_Button_1:Page 1"}));
    EXPECT_TRUE(fs::exists(site_ / "bg.gif"));
    // Seven steps: the one copied file, two per image for the two images, and two more. The test
    // expects the bar to advance once for each.
    EXPECT_EQ(ui_.maximum, 1 + 2 * 2 + 1 + 1);
    EXPECT_EQ(ui_.advances, ui_.maximum) << "the copy advances the bar as well";
}

// A template's support file that became a link out of its folder after it was listed is not
// copied: the run says so and goes on.
TEST_F(BuildRun, SupportFileLinkedOutOfItsTemplatesFolderIsNotCopied) {
    addImages(1);
    fs::create_directories(styles_ / "css");
    writeText(root_ / "secret.txt", "secret");
    fs::create_symlink(root_ / "secret.txt", styles_ / "css/site.css");
    writeText(styles_ / "bg.gif", "gif");
    const std::string folder = styles_.string() + "/";
    // The third field is the templates folder the source must stay inside. css/site.css is a link
    // to a file outside it, while bg.gif is an ordinary file there.
    state_.CopyList = {{folder + "css/site.css", "css/site.css", folder},
                       {folder + "bg.gif", "bg.gif", folder}};
    // Only the linked file draws a warning; the run is expected to go on and still copy bg.gif.
    ui_.script.expectMessage(MsgKind::Warning, "Error encountered copying the file, " + folder +
                                                   "css/site.css, to your site folder!");
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    EXPECT_FALSE(fs::exists(site_ / "css/site.css"));
    EXPECT_EQ(testing_support::readText(site_ / "bg.gif"), "gif");
}

TEST_F(BuildRun, ThumbnailsAndButtonsOnlyDecoysAndExcludedNamesAreLeftOut) {
    addImages(3);
    // Decoys that look like the build's own thumbnails or page buttons in any letter case, plus
    // two names that are excluded.
    for (const char* decoy : {"x_thb.jpg", "Page_Button_2.gif", "page_button_on_1.GIF", "NEXT.gif",
                              "logo.jpg", "old_THB.jpg"})
        writeText(site_ / decoy, "decoy");
    // Excluded names are upper case while the files are "NEXT.gif" and "logo.jpg", so the expected
    // list shows that the match ignores case.
    state_.ExcludedNames = {"NEXT.GIF", "LOGO.JPG"};
    auto run = makeRun();
    EXPECT_EQ(run->images(), (std::vector<std::string>{"img001.jpg", "img002.jpg", "img003.jpg"}));
}

TEST_F(BuildRun, SiteWithoutImagesWritesOnlyItsIndexPages) {
    state_.NoThumbnails = true;
    // Without thumbnails the page count comes from the state instead of the image count.
    state_.PageCount = 10;
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    auto run = makeRun();
    EXPECT_EQ(run->pageCount(), 10);
    ASSERT_TRUE(run->btnokClick());
    std::set<std::string> expected = {"Index.html"};
    for (int p = 2; p <= 10; ++p)
        expected.insert("Index" + std::to_string(p) + ".html");
    EXPECT_EQ(written(), expected);
    EXPECT_FALSE(fs::exists(site_ / "thumbs"));
    EXPECT_TRUE(maker_.thumbnails.empty());
    // The pages hold the template and the page index but no grid.
    const std::string page = testing_support::readText(site_ / "Index3.html");
    EXPECT_EQ(page.find("_thb.jpg"), std::string::npos);
    // Page 3 still names page 10, so every page carries the whole page index.
    EXPECT_NE(page.find("Index10.html"), std::string::npos);
}

TEST_F(BuildRun, EmptyImageListWarnsAndWritesNothing) {
    ui_.script.expectMessage(MsgKind::Warning, gallery::kNoImagesWarning);
    // With no image the run stops at the first check and leaves Status untouched.
    EXPECT_FALSE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(s_.Status, 0);
}

TEST_F(BuildRun, MoreImagesThanTheLastPageHoldsAreRefusedBeforeAnyWrite) {
    // A 1 by 1 grid puts one image on each page, so kMaxPageCount + 1 names need one page more
    // than allowed. The names need not exist on disk, since the refusal is expected before
    // anything is read or written.
    s_.Horizontal_Thumb_Count.setValue(1);
    s_.Vertical_Thumb_Count.setValue(1);
    std::vector<std::string> names;
    for (int i = 0; i <= gallery::kMaxPageCount; ++i)
        names.push_back(std::string("p").append(std::to_string(i)) + ".jpg");
    TBuildRun run(s_, state_, setup_, maker_, ui_);
    run.FormShow(names);
    ui_.script.expectMessage(MsgKind::Warning, gallery::kTooManyPages);
    EXPECT_FALSE(run.btnokClick());
    EXPECT_TRUE(ui_.script.done());
    EXPECT_TRUE(written().empty());
}

TEST_F(BuildRun, CancelAnsweredYesStopsAfterTheFileInHandAndNoGoesOn) {
    // Check 1 clears a request made before Start, 2 follows the folder step, then one follows
    // each thumbnail.
    struct Case {
        int cancelAt;
        Answer answer;
        bool built;
        size_t thumbnails;
    };
    // Worked through for five images. Cancelling at check 2 stops with no thumbnail, at 3 after
    // one, at 5 after three, and at 7 after all five but before any page. Answering No at 4 builds
    // everything, and a request at check 1 is cleared without a question.
    for (const Case c : {Case{2, Answer::Yes, false, 0}, Case{3, Answer::Yes, false, 1},
                         Case{5, Answer::Yes, false, 3}, Case{7, Answer::Yes, false, 5},
                         Case{4, Answer::No, true, 5}, Case{1, Answer::Ok, true, 5}}) {
        // One job and four jobs must stop after the same thumbnails, so parallel jobs are expected
        // not to run past the file in hand.
        for (const int jobs : {1, 4}) {
            SCOPED_TRACE(::testing::Message()
                         << "cancel at check " << c.cancelAt << " jobs " << jobs);
            fs::remove_all(site_);
            addImages(5);
            ui_ = ScriptedBuild();
            ui_.cancelAt = c.cancelAt;
            // Ok marks the case where no cancel question is expected at all.
            if (c.answer != Answer::Ok)
                ui_.script.expectQuestion(gallery::kCancelBuildQuestion, c.answer);
            if (c.built)
                ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
            s_.Status = 0;
            auto run = makeRun();
            run->setThumbnailJobs(jobs);
            EXPECT_EQ(run->btnokClick(), c.built);
            EXPECT_TRUE(ui_.script.done());
            EXPECT_EQ(s_.Status, c.built ? 2 : 0);
            // countIn counts hidden files too, so an abandoned part file would show here.
            EXPECT_EQ(countIn("thumbs"), c.thumbnails) << "no part files left behind either";
            EXPECT_EQ(fs::exists(site_ / "Index.html"), c.built);
        }
    }
}

TEST_F(BuildRun, ThumbnailFailureAnsweredYesLeavesTheImageOutAndNoStops) {
    for (const int jobs : {1, 3}) {
        for (const Answer answer : {Answer::Yes, Answer::No}) {
            SCOPED_TRACE(::testing::Message() << "jobs " << jobs);
            fs::remove_all(site_);
            addImages(4);
            ui_ = ScriptedBuild();
            maker_.targets.clear();
            // img002 fails with the message that the question then quotes.
            maker_.failing = {"img002.jpg"};
            s_.ImageNavigationBar = true;
            ui_.script.expectQuestion(gallery::thumbnailQuestion("img002.jpg", "Not a picture"),
                                      answer);
            if (answer == Answer::No)
                ui_.script.expectMessage(MsgKind::Warning,
                                         "Error encountered creating the thumbnail, img002.jpg");
            else
                ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
            auto run = makeRun();
            run->setThumbnailJobs(jobs);
            EXPECT_EQ(run->btnokClick(), answer == Answer::Yes);
            EXPECT_TRUE(ui_.script.done());
            EXPECT_FALSE(fs::exists(site_ / "thumbs/img002_thb.jpg"));
            EXPECT_TRUE(fs::exists(site_ / "thumbs/img001_thb.jpg"));
            // Each is written under its own name, which a failure to write it names.
            EXPECT_EQ(std::count_if(maker_.targets.begin(), maker_.targets.end(),
                                    [](const std::string& target) {
                                        return fs::path(target).filename() == "img002_thb.jpg";
                                    }),
                      1);
            // Answering No stops the build, and even with three jobs img003's thumbnail is
            // expected not to remain: only img001's does.
            EXPECT_EQ(fs::exists(site_ / "thumbs/img003_thb.jpg"), answer == Answer::Yes);
            EXPECT_EQ(countIn("thumbs"), answer == Answer::Yes ? 3u : 1u);
            if (answer == Answer::Yes) {
                // No page, no cell, and its neighbours link to each other.
                EXPECT_FALSE(fs::exists(site_ / "img002.html"));
                const std::string index = testing_support::readText(site_ / "Index.html");
                EXPECT_EQ(index.find("img002"), std::string::npos);
                EXPECT_NE(index.find("img003_thb.jpg"), std::string::npos);
                for (const char* page : {"img001.html", "img003.html"})
                    EXPECT_EQ(testing_support::readText(site_ / page).find("img002"), std::string::npos)
                        << page;
                // With img002 left out, img001's next link goes straight to img003.
                EXPECT_NE(testing_support::readText(site_ / "img001.html").find("href=\"img003.html\""),
                          std::string::npos);
                EXPECT_EQ(run->images(),
                          (std::vector<std::string>{"img001.jpg", "img003.jpg", "img004.jpg"}));
            }
        }
    }
}

// A photo that became unreadable since the last build takes its page, thumbnail and the page
// it alone filled with it, buttons and all; with no photo left the run stops.
TEST_F(BuildRun, ImagesLeftOutTakeTheirFilesAndThePagesNoLongerNeededWithThem) {
    // 21 images at 20 a page: page 2 holds img021 alone, together with its two page buttons.
    addImages(21);
    useButtonImages();
    s_.ImageNavigationBar = true;
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());
    ASSERT_NE(testing_support::readText(site_ / "img020.html").find("img021.html"), std::string::npos);
    // Everything that exists only because of img021: its page and thumbnail, index page 2 and both
    // buttons of page 2.
    const std::set<std::string> gone = {"Index2.html", "img021.html", "thumbs/img021_thb.jpg",
                                        "Page_Button_2.gif", "Page_Button_On_2.gif"};
    for (const auto& file : gone)
        ASSERT_TRUE(fs::exists(site_ / file)) << file;
    const std::set<std::string> before = written();

    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        // Rewriting the photo each round keeps it newer than its thumbnail, with bytes changed
        // from what the record holds.
        writeText(site_ / "img021.jpg", "damaged");
        ui_ = ScriptedBuild();
        maker_.reset();
        maker_.failing = {"img021.jpg"};
        ui_.script.expectQuestion(gallery::thumbnailQuestion("img021.jpg", "Not a picture"),
                                  Answer::Yes);
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        auto run = makeRun();
        run->setThumbnailJobs(jobs);
        ASSERT_TRUE(run->btnokClick());
        EXPECT_TRUE(ui_.script.done());
        std::set<std::string> expected;
        // Both sets are sorted, as set_difference needs; the result is what the first build wrote
        // minus the files of img021.
        std::set_difference(before.begin(), before.end(), gone.begin(), gone.end(),
                            std::inserter(expected, expected.end()));
        EXPECT_EQ(written(), expected);
        const std::string index = testing_support::readText(site_ / "Index.html");
        EXPECT_EQ(index.find("Index2.html"), std::string::npos);
        EXPECT_EQ(index.find("img021"), std::string::npos);
        EXPECT_EQ(testing_support::readText(site_ / "img020.html").find("img021"), std::string::npos);
    }

    maker_.failing = {"img001.jpg", "img002.jpg"};
    for (const char* name : {"img001.jpg", "img002.jpg"})
        writeText(root_ / "few" / name, "damaged");
    // A second folder whose only two photos both fail, so after both are left out no image
    // remains.
    setup_.RotationFolder = (root_ / "few").string();
    ui_ = ScriptedBuild();
    for (const char* name : {"img001.jpg", "img002.jpg"})
        ui_.script.expectQuestion(gallery::thumbnailQuestion(name, "Not a picture"), Answer::Yes);
    // Answering Yes twice empties the list, which ends in the no-images warning and no pages.
    ui_.script.expectMessage(MsgKind::Warning, gallery::kNoImagesWarning);
    TBuildRun run(s_, state_, setup_, maker_, ui_);
    run.FormShow({"img001.jpg", "img002.jpg"});
    EXPECT_FALSE(run.btnokClick());
    EXPECT_TRUE(ui_.script.done());
    EXPECT_FALSE(fs::exists(root_ / "few/Index.html"));
    EXPECT_FALSE(fs::exists(root_ / "few/img001.html"));
}

TEST_F(BuildRun, ImageThatCannotBeReadIsNamedWithItsCause) {
    // The library maker, given empty files named as a JPEG and a GIF, must fail with a message and
    // leave no output. AT_FDCWD with a full target path means no folder descriptor is needed.
    const auto maker = gallery::makeLibraryImageMaker();
    for (const char* name : {"empty.jpg", "empty.gif"}) {
        SCOPED_TRACE(name);
        writeText(site_ / name, "");
        std::string error;
        EXPECT_FALSE(maker->makeThumbnail((site_ / name).string(), AT_FDCWD,
                                          (site_ / "t.jpg").string(), 50, 50, 70, error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(site_ / "t.jpg"));
    }
}

TEST_F(BuildRun, ButtonFailureOkBuildsATextIndexAndCancelStops) {
    for (const Answer answer : {Answer::Ok, Answer::Cancel}) {
        fs::remove_all(site_);
        addImages(25);
        ui_ = ScriptedBuild();
        maker_.reset();
        // Requests come as selected then other for each page, so the third request,
        // Page_Button_On_2, is the one that fails.
        maker_.failButtonAt = 2; // page 2's current button
        writeText(root_ / "buttons/on.gif", "gif");
        writeText(root_ / "buttons/off.gif", "gif");
        s_.UseImageButtons = true;
        s_.Selected_Page_Index_File = (root_ / "buttons/on.gif").string();
        s_.Other_Page_Index_File = (root_ / "buttons/off.gif").string();
        ui_.script.expectQuestion(gallery::kButtonQuestion, answer);
        if (answer == Answer::Ok)
            ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        EXPECT_EQ(makeRun()->btnokClick(), answer == Answer::Ok);
        EXPECT_TRUE(ui_.script.done());
        if (answer == Answer::Ok) {
            const std::string page = testing_support::readText(site_ / "Index.html");
            EXPECT_EQ(page.find("Page_Button_"), std::string::npos);
            // Ok falls back to text links named by the page prefix and number.
            EXPECT_NE(page.find("<A HREF=\"Index2.html\">Page 2</A>"), std::string::npos);
            EXPECT_EQ(countIn("thumbs"), 25u);
        } else {
            // Cancel is expected to stop before any thumbnail is made.
            EXPECT_FALSE(fs::exists(site_ / "thumbs/img001_thb.jpg"));
            EXPECT_FALSE(fs::exists(site_ / "Index.html"));
        }
    }
}

TEST_F(BuildRun, OneButtonFileAloneGivesATextPageIndex) {
    for (const bool selectedOnly : {true, false}) {
        fs::remove_all(site_);
        addImages(21);
        ui_ = ScriptedBuild();
        maker_.reset();
        writeText(root_ / "buttons/on.gif", "gif");
        s_.UseImageButtons = true;
        // Only one of the two button files is set in each case; the expectations show that no
        // button is drawn unless both are set.
        s_.Selected_Page_Index_File = selectedOnly ? (root_ / "buttons/on.gif").string() : "";
        s_.Other_Page_Index_File = selectedOnly ? "" : (root_ / "buttons/on.gif").string();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        ASSERT_TRUE(makeRun()->btnokClick());
        EXPECT_TRUE(maker_.buttons.empty());
        const std::string page = testing_support::readText(site_ / "Index.html");
        EXPECT_EQ(page.find("Page_Button_"), std::string::npos);
        EXPECT_NE(page.find("<A HREF=\"Index2.html\">Page 2</A>"), std::string::npos);
    }
}

TEST_F(BuildRun, ButtonsNameTheirPagesInTheIndex) {
    addImages(21);
    useButtonImages();
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());
    for (const char* f :
         {"Page_Button_On_1.gif", "Page_Button_1.gif", "Page_Button_On_2.gif", "Page_Button_2.gif"})
        EXPECT_TRUE(fs::exists(site_ / f)) << f;
    const std::string page = testing_support::readText(site_ / "Index2.html");
    // Page 2 shows itself with the selected button and links to page 1 through the other button.
    EXPECT_NE(page.find("<IMG SRC=\"Page_Button_On_2.gif\""), std::string::npos);
    EXPECT_NE(page.find("<A HREF=\"Index.html\"><IMG SRC=\"Page_Button_1.gif\""),
              std::string::npos);
    // The other button is drawn from off.gif with the page label as its text.
    EXPECT_EQ(testing_support::readText(site_ / "Page_Button_2.gif"),
              "button Page 2 from " + (root_ / "buttons/off.gif").string());
}

TEST_F(BuildRun, ThumbnailFolderThatCannotBeMadeEndsTheRunBeforeAnyWrite) {
    addImages(2);
    // A regular file named thumbs keeps the folder from being made.
    writeText(site_ / "thumbs", "a file in the folder's place");
    const std::string folder = site_.string() + "/thumbs/";
    // Two warnings in this order: the folder failure, then the end of the build.
    ui_.script.expectMessage(
        MsgKind::Warning, "An error was encountered whilst trying to create the folder, " + folder);
    ui_.script.expectMessage(MsgKind::Warning, "Error encountered creating the folder, " + folder +
                                                   ".  Building will terminate!");
    EXPECT_FALSE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    EXPECT_FALSE(fs::exists(site_ / "Index.html"));
    EXPECT_TRUE(maker_.thumbnails.empty());
}

// A thumbnail is kept only when skipping is ticked, it is newer than its photo and it was made
// in the current box at the current quality.
TEST_F(BuildRun, ExistingThumbnailIsKeptOnlyWhenCurrent) {
    struct Case {
        const char* change;
        bool remade;
    };
    for (const Case c : {Case{"nothing", false}, Case{"skipping off", true}, Case{"width", true},
                         Case{"height", true}, Case{"quality", true}, Case{"photo newer", true},
                         Case{"foreign file", true}}) {
        SCOPED_TRACE(c.change);
        fs::remove_all(site_);
        addImages(2);
        // Fixed settings for the first build, so each case changes exactly one thing.
        s_.Thumb_Width.setValue(100);
        s_.Thumb_Height.setValue(100);
        s_.Thumb_JPEG_Quality.setValue(75);
        ui_ = ScriptedBuild();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        ASSERT_TRUE(makeRun()->btnokClick());

        const std::string change = c.change;
        bool skip = true;
        // Each case makes one change. "photo newer" moves the photo's time 10 seconds past now, so
        // it is newer than any thumbnail just made. "foreign file" keeps the settings but puts
        // other bytes in the thumbnail, which thumbnailCurrent rejects.
        if (change == "skipping off")
            skip = false;
        else if (change == "width")
            s_.Thumb_Width.setValue(120);
        else if (change == "height")
            s_.Thumb_Height.setValue(80);
        else if (change == "quality")
            s_.Thumb_JPEG_Quality.setValue(90);
        else if (change == "photo newer")
            fs::last_write_time(site_ / "img001.jpg",
                                fs::file_time_type::clock::now() + std::chrono::seconds(10));
        else if (change == "foreign file")
            writeText(site_ / "thumbs/img001_thb.jpg", "stale");
        ui_ = ScriptedBuild();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        maker_.reset();
        auto run = makeRun();
        EXPECT_TRUE(run->skipExistingThumbnails()) << "ticked when the dialog opens";
        // Whatever the checkbox says, the kept or remade thumbnail must hold the current settings.
        run->setSkipExistingThumbnails(skip);
        ASSERT_TRUE(run->btnokClick());
        // Counts the makeThumbnail calls for img001 in the second build: 0 when kept, 1 when
        // remade.
        const auto made = std::count(maker_.thumbnails.begin(), maker_.thumbnails.end(),
                                     std::string("img001.jpg"));
        EXPECT_EQ(made, c.remade ? 1 : 0);
        EXPECT_EQ(testing_support::readText(site_ / "thumbs/img001_thb.jpg"),
                  "thumb of img001.jpg " + std::to_string(s_.Thumb_Width.value()) + "x" +
                      std::to_string(s_.Thumb_Height.value()) + " q" +
                      std::to_string(s_.Thumb_JPEG_Quality.value()));
    }
}

TEST_F(BuildRun, WithoutTheThumbsFolderThumbnailsLieBesideThePages) {
    addImages(2);
    // With this off, thumbnails lie in the site folder itself and the index's SRC links point
    // there.
    setup_.UseThumbsDirectory = false;
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());
    EXPECT_FALSE(fs::exists(site_ / "thumbs"));
    EXPECT_TRUE(fs::exists(site_ / "img001_thb.jpg"));
    EXPECT_NE(testing_support::readText(site_ / "Index.html").find("SRC=\"img001_thb.jpg\""),
              std::string::npos);
}

TEST_F(BuildRun, FailedPageWriteFailsTheBuild) {
    struct Case {
        const char* blocked;
        const char* message;
    };
    // A page that cannot be put in place names itself, the pages already new and the pages
    // still as they were.
    const std::string cannot = "Error encountered creating the page, " + site_.string() + "/";
    // Messages list at most three pages, then "..." and the last, with the total. 21 image pages
    // and 2 index pages make 23: one new and 22 as before, or 22 new and one as before.
    for (const Case c :
         {Case{"img002.html", "img002.html: Is a directory.  New pages: img001.html.  Pages not "
                              "replaced, as before this build: img002.html, img003.html, "
                              "img004.html, ... Index2.html (22 pages)."},
          Case{"Index2.html", "Index2.html: Is a directory.  New pages: img001.html, img002.html, "
                              "img003.html, ... Index.html (22 pages).  Pages not replaced, as "
                              "before this build: Index2.html."}}) {
        SCOPED_TRACE(c.blocked);
        fs::remove_all(site_);
        addImages(21);
        // A folder holding a subfolder cannot be replaced by a renamed file, which gives "Is a
        // directory".
        fs::create_directories(site_ / c.blocked / "busy");
        ui_ = ScriptedBuild();
        ui_.script.expectMessage(MsgKind::Warning, cannot + c.message);
        s_.Status = 0;
        EXPECT_FALSE(makeRun()->btnokClick());
        // Exactly one message is shown, and no preview question.
        ASSERT_EQ(ui_.script.shown().size(), 1u);
        EXPECT_EQ(ui_.script.shown()[0].text, cannot + c.message);
        EXPECT_EQ(s_.Status, 0);
    }
}

TEST_F(BuildRun, PageNumberPrefixEndsInOneBlank) {
    // The prefix ends in a single blank: "Pg" becomes "Pg ", empty becomes "Page ", and "Seite "
    // stays.
    for (const auto& [given, stored] : std::vector<std::pair<std::string, std::string>>{
             {"Pg", "Pg "}, {"", "Page "}, {"Seite ", "Seite "}}) {
        fs::remove_all(site_);
        addImages(1);
        ui_ = ScriptedBuild();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        s_.Page_Number_Prefix = given;
        ASSERT_TRUE(makeRun()->btnokClick());
        EXPECT_EQ(s_.Page_Number_Prefix, stored);
    }
}

TEST_F(BuildRun, ImagesMoveRoundTheEndsAndCanBeExcluded) {
    addImages(3);
    auto run = makeRun();
    // bkmkupClick(index, step) moves the entry and returns its new index, wrapping at both ends.
    // In [1,2,3], moving index 2 by +1 puts img003 first and returns 0. Index 0 by -1 then sends
    // it last and returns 2, and index 1 by -1 swaps the first two.
    EXPECT_EQ(run->bkmkupClick(2, +1), 0);
    EXPECT_EQ(run->images(), (std::vector<std::string>{"img003.jpg", "img001.jpg", "img002.jpg"}));
    EXPECT_EQ(run->bkmkupClick(0, -1), 2);
    EXPECT_EQ(run->images(), (std::vector<std::string>{"img001.jpg", "img002.jpg", "img003.jpg"}));
    EXPECT_EQ(run->bkmkupClick(1, -1), 0);
    EXPECT_EQ(run->images(), (std::vector<std::string>{"img002.jpg", "img001.jpg", "img003.jpg"}));
    EXPECT_EQ(run->bkmkupClick(-1, +1), -1) << "no selection moves nothing";
    // btnexcludeClick(1) drops img001 from [2,1,3]; index 5 is past the end and is refused.
    EXPECT_TRUE(run->btnexcludeClick(1));
    EXPECT_FALSE(run->btnexcludeClick(5));
    EXPECT_EQ(run->images(), (std::vector<std::string>{"img002.jpg", "img003.jpg"}));

    // The built site follows the list's order and leaves the excluded image out.
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(run->btnokClick());
    const std::string page = testing_support::readText(site_ / "Index.html");
    EXPECT_LT(page.find("img002_thb.jpg"), page.find("img003_thb.jpg"));
    EXPECT_EQ(page.find("img001"), std::string::npos);
}

TEST_F(BuildRun, ListCannotChangeWhileRunning) {
    addImages(3);
    auto run = makeRun();
    std::vector<std::string> during;
    bool moved = true;
    // The hook is called with true once the build is running; moves and exclusions tried then must
    // change nothing.
    run->setRunningHook([&](bool running) {
        if (running) {
            moved = run->bkmkupClick(0, 1) != 0 || run->btnexcludeClick(0);
            during = run->images();
        }
    });
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(run->btnokClick());
    EXPECT_FALSE(moved);
    EXPECT_EQ(during.size(), 3u);
    // running() is false again after btnokClick returns.
    EXPECT_FALSE(run->running());
}

TEST_F(BuildRun, SupportFilesAreCopiedIntoTheirFoldersButNeverOntoThemselves) {
    addImages(1);
    writeText(styles_ / "bg.gif", "bg");
    writeText(styles_ / "img/logo.gif", "logo");
    writeText(site_ / "next.gif", "next");
    // Five entries: a plain file, one into a subfolder that must be created, a site file onto
    // itself, a missing source, and a target that climbs out of the site.
    state_.CopyList = {{(styles_ / "bg.gif").string(), "bg.gif"},
                       {(styles_ / "img/logo.gif").string(), "img/logo.gif"},
                       {(site_ / "next.gif").string(), "next.gif"},
                       {(styles_ / "missing.gif").string(), "missing.gif"},
                       {(styles_ / "bg.gif").string(), "../bg.gif"}};
    state_.ExcludedNames = {"NEXT.GIF"};
    // The missing source and the escaping target each warn, in list order; the copy onto itself is
    // passed over without a message.
    ui_.script.expectMessage(MsgKind::Warning, "An error was encountered copying the file, " +
                                                   (styles_ / "missing.gif").string() + "!");
    ui_.script.expectMessage(MsgKind::Warning, "Error encountered copying the file, " +
                                                   (styles_ / "bg.gif").string() +
                                                   ", to your site folder!");
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    EXPECT_EQ(testing_support::readText(site_ / "bg.gif"), "bg");
    EXPECT_EQ(testing_support::readText(site_ / "img/logo.gif"), "logo");
    EXPECT_EQ(testing_support::readText(site_ / "next.gif"), "next");
    // The escaping copy writes nothing beside the site.
    EXPECT_FALSE(fs::exists(root_ / "bg.gif"));
}

// One site name from two sources is copied from the first listed; the second is passed over.
TEST_F(BuildRun, ASiteNameListedTwiceIsCopiedFromTheFirstSource) {
    addImages(1);
    writeText(styles_ / "bg.gif", "first");
    writeText(root_ / "other/bg.gif", "second");
    state_.CopyList = {{(styles_ / "bg.gif").string(), "bg.gif"},
                       {(root_ / "other/bg.gif").string(), "bg.gif"}};
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    EXPECT_EQ(testing_support::readText(site_ / "bg.gif"), "first");
}

TEST_F(BuildRun, TemplateUnderAPageNameInTheSiteIsRefusedBeforeAnyWrite) {
    addImages(2);
    writeText(site_ / "Index.html", "<html><body>***CONTENT***</body></html>");
    // The template is the very file that index page 1 would replace.
    s_.Style_File = (site_ / "Index.html").string();
    ui_.script.expectMessage(MsgKind::Warning,
                             "The file, " + s_.Style_File +
                                 ", lies in your site folder under a name that the build will "
                                 "write.  Please move or rename it before building!");
    EXPECT_FALSE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    EXPECT_FALSE(fs::exists(site_ / "thumbs"));
    // Refused before any write: there is no thumbs folder and the template's bytes are unchanged.
    EXPECT_EQ(testing_support::readText(site_ / "Index.html"), "<html><body>***CONTENT***</body></html>");

    // The same template under a name the build does not write is fine.
    fs::rename(site_ / "Index.html", site_ / "style.html");
    s_.Style_File = (site_ / "style.html").string();
    ui_ = ScriptedBuild();
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    EXPECT_TRUE(makeRun()->btnokClick());
}

// No file is written twice: an image whose page or thumbnail would take a name the run writes
// for something else gets a numbered stem of its own.
TEST_F(BuildRun, ImagesWhosePagesOrThumbnailsWouldCollideGetNamesOfTheirOwn) {
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(site_);
        fs::create_directories(site_);
        // Index.jpg would take Index.html, the first index page, so it becomes Index_2.
        // Index_2.jpg then finds Index_2 taken and becomes Index_2_2. sunset.gif keeps sunset, and
        // sunset.jpg gets sunset_2.
        for (const char* name :
             {"Index.jpg", "Index_2.jpg", "sunset.gif", "sunset.jpg", "zebra.jpg"})
            writeText(site_ / name, "img");
        ui_ = ScriptedBuild();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        auto run = makeRun();
        run->setThumbnailJobs(jobs);
        ASSERT_TRUE(run->btnokClick());
        EXPECT_TRUE(ui_.script.done());
        const std::set<std::string> expected = {"Index.jpg",
                                                "Index_2.jpg",
                                                "sunset.gif",
                                                "sunset.jpg",
                                                "zebra.jpg",
                                                "Index.html",
                                                "Index_2.html",
                                                "Index_2_2.html",
                                                "sunset.html",
                                                "sunset_2.html",
                                                "zebra.html",
                                                "thumbs/Index_2_thb.jpg",
                                                "thumbs/Index_2_2_thb.jpg",
                                                "thumbs/sunset_thb.jpg",
                                                "thumbs/sunset_2_thb.jpg",
                                                "thumbs/zebra_thb.jpg"};
        EXPECT_EQ(written(), expected);
        // Renamed pages still show their own photo under its real name.
        EXPECT_NE(testing_support::readText(site_ / "Index_2.html").find("SRC=\"Index.jpg\""),
                  std::string::npos);
        EXPECT_NE(testing_support::readText(site_ / "Index_2_2.html").find("SRC=\"Index_2.jpg\""),
                  std::string::npos);
        // sunset_2's thumbnail is made from sunset.jpg, so the stems follow list order, with .gif
        // before .jpg.
        EXPECT_EQ(testing_support::readText(site_ / "thumbs/sunset_2_thb.jpg"),
                  "thumb of sunset.jpg " + std::to_string(s_.Thumb_Width.value()) + "x" +
                      std::to_string(s_.Thumb_Height.value()) + " q" +
                      std::to_string(s_.Thumb_JPEG_Quality.value()));
        const std::string index = testing_support::readText(site_ / "Index.html");
        for (const char* link : {"href=\"Index_2.html\"", "href=\"sunset_2.html\"",
                                 "SRC=\"./thumbs/sunset_2_thb.jpg\""})
            EXPECT_NE(index.find(link), std::string::npos) << link;
    }
}

// A page the run cannot rename away (a support file of the same name) stops it before
// anything is written.
TEST_F(BuildRun, AnIndexPageNamedTwiceStopsTheRunFirst) {
    addImages(2);
    writeText(styles_ / "Index.html", "support");
    // A copied file with the first index page's name collides with a page whose name cannot
    // change.
    state_.CopyList.push_back({(styles_ / "Index.html").string(), "Index.html"});
    ui_.script.expectMessage(MsgKind::Warning,
                             "The page, Index.html, would be written twice in this build, as "
                             "index page 1 and as copied file.  Building will terminate!");
    EXPECT_FALSE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    // Only the two photos remain; nothing was written.
    EXPECT_EQ(written(), (std::set<std::string>{"img001.jpg", "img002.jpg"}));
}

// Builds the warning text the run gives for a named input that is not a regular file.
std::string notRegularMessage(const std::string& file) {
    return "The file, " + file +
           ", is not a regular file (it may be a pipe, a device or a folder), so it cannot be "
           "read.  Building will terminate!";
}

// A FIFO or a device named as any file the run reads stops it at once, naming the file,
// before anything is written; nothing is ever waited on.
TEST_F(BuildRun, FifosAndDevicesAmongTheInputsAreNamedAndNeverWaitedOn) {
    addImages(2);
    const std::string fifo = (root_ / "pipe.gif").string();
    // The FIFO has no writer, so opening it to read would wait; /dev/zero never ends. Each is
    // named in turn as every kind of input.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writeText(root_ / "button.gif", "gif");
    // Each case starts from these settings, so only one input points at the special file.
    const TRotationSettings base = s_;
    for (const std::string& file : {fifo, std::string("/dev/zero")}) {
        for (const std::string what :
             {"support file", "previous button", "next button", "index button",
              "selected page button", "other page button", "template", "header list"}) {
            SCOPED_TRACE(file + " as " + what);
            s_ = base;
            state_.CopyList.clear();
            if (what == "support file")
                state_.CopyList.push_back({file, "css/site.css"});
            if (what == "previous button" || what == "next button" || what == "index button") {
                // The conditional below picks the matching setting by reference and assigns the
                // special file to it.
                s_.UseCustomButtons = true;
                (what == "previous button" ? s_.Previous_Page_File
                 : what == "next button"   ? s_.Next_Page_File
                                           : s_.Return_To_Index_File) = file;
            }
            if (what == "selected page button" || what == "other page button") {
                s_.UseImageButtons = true;
                // Both page button files are first set to a real file and then one is replaced,
                // since one file alone draws no buttons.
                s_.Selected_Page_Index_File = (root_ / "button.gif").string();
                s_.Other_Page_Index_File = (root_ / "button.gif").string();
                (what == "selected page button" ? s_.Selected_Page_Index_File
                                                : s_.Other_Page_Index_File) = file;
            }
            if (what == "template")
                s_.Style_File = file;
            if (what == "header list") {
                // In this header mode, header lines are read from Header_File.
                s_.HeaderMode.select(gallery::hmDifferentEach);
                s_.Header_File = file;
            }
            ui_ = ScriptedBuild();
            ui_.script.expectMessage(MsgKind::Warning, notRegularMessage(file));
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(makeRun()->btnokClick());
            // Five seconds bound the run, showing the file's type was checked instead of the run
            // blocking on it.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            EXPECT_TRUE(ui_.script.done());
            EXPECT_EQ(written(), (std::set<std::string>{"img001.jpg", "img002.jpg"}));
        }
    }
}

// An image that turns out to be a FIFO or a device is named in the thumbnail question, and
// answering Yes still builds the rest of the site.
TEST_F(BuildRun, FifosAndDevicesAmongTheImagesAreNamedInTheQuestion) {
    imaging::TPixelGraphic photo;
    // A real 40 by 30 picture saved as a JPEG, so the library maker can make its thumbnail.
    photo.SetSize(40, 30, imaging::bc24);
    gallery::savejpeg(photo, (site_ / "img001.jpg").string(), false, 90);
    ASSERT_EQ(::mkfifo((site_ / "pipe.jpg").c_str(), 0600), 0);
    // zero.jpg is a link to a device; the question names the link's path in the site.
    fs::create_symlink("/dev/zero", site_ / "zero.jpg");
    const auto maker = gallery::makeLibraryImageMaker();
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(site_ / "thumbs");
        ui_ = ScriptedBuild();
        for (const char* name : {"pipe.jpg", "zero.jpg"}) {
            const std::string file = (site_ / name).string();
            ui_.script.expectQuestion(
                gallery::thumbnailQuestion(name, "The file, " + file +
                                                     ", is not a regular file (it may be a pipe, "
                                                     "a device or a folder), so it cannot be "
                                                     "read"),
                Answer::Yes);
        }
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        TBuildRun run(s_, state_, setup_, *maker, ui_);
        run.FormShow({"img001.jpg", "pipe.jpg", "zero.jpg"});
        run.setThumbnailJobs(jobs);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(run.btnokClick());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(ui_.script.done());
        EXPECT_TRUE(fs::exists(site_ / "thumbs/img001_thb.jpg"));
        // The FIFO gets no thumbnail, while the real photo does.
        EXPECT_FALSE(fs::exists(site_ / "thumbs/pipe_thb.jpg"));
    }
}

// A 255-byte image name would give a 256-byte page: the question names the real cause before
// anything is written; No writes nothing, Yes builds the site without that image.
TEST_F(BuildRun, AnImageNameTooLongForItsPageIsAskedAboutBeforeAnythingIsWritten) {
    addImages(2);
    // 251 bytes plus ".jpg" give a 255-byte name, the most allowed; its page name, with ".html",
    // needs 256.
    const std::string stem(251, 'n');
    writeText(site_ / (stem + ".jpg"), "img");
    const std::string question = gallery::nameTooLongQuestion(stem + ".jpg", stem + ".html", 255);
    EXPECT_EQ(question, "The name of the image, " + stem +
                            ".jpg, is too long for the file system: its page or thumbnail would "
                            "be called " +
                            stem +
                            ".html (256 bytes, where at most 255 are allowed).  Do you want to "
                            "build your site without this image?");
    ui_.script.expectQuestion(question, Answer::No);
    EXPECT_FALSE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    // Answering No leaves only the three photos.
    EXPECT_EQ(written(), (std::set<std::string>{"img001.jpg", "img002.jpg", stem + ".jpg"}));

    ui_ = ScriptedBuild();
    ui_.script.expectQuestion(question, Answer::Yes);
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    EXPECT_TRUE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    // Answering Yes builds the site as if the long name were not there.
    EXPECT_EQ(written(), (std::set<std::string>{"img001.jpg", "img002.jpg", stem + ".jpg",
                                                "Index.html", "img001.html", "img002.html",
                                                "thumbs/img001_thb.jpg", "thumbs/img002_thb.jpg"}));
}

// A run that stops while writing pages leaves none of its pages behind: the old ones stay.
TEST_F(BuildRun, APageFailureLeavesTheOldPagesWhole) {
    addImages(3);
    writeText(site_ / "Index.html", "old index");
    writeText(site_ / "img001.html", "old page");
    writeText(root_ / "empty.lst", "");
    // An empty header list in per-page header mode makes building the index pages fail.
    s_.HeaderMode.select(gallery::hmDifferentEach);
    s_.Header_File = (root_ / "empty.lst").string();
    s_.ImageHeaderMode.select(gallery::ihmNone);
    ui_.script.expectMessage(MsgKind::Warning, gallery::kIndexPagesError);
    EXPECT_FALSE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    EXPECT_EQ(testing_support::readText(site_ / "Index.html"), "old index");
    EXPECT_EQ(testing_support::readText(site_ / "img001.html"), "old page");
    // Any file left may only be a thumbnail, a file that is not HTML, or one of the two old pages,
    // so no staged or new page reached the site.
    for (const auto& file : written())
        EXPECT_TRUE(file.rfind("thumbs/", 0) == 0 || file.find(".html") == std::string::npos ||
                    file == "Index.html" || file == "img001.html")
            << file;
    EXPECT_FALSE(fs::exists(site_ / "img002.html"));
}

// Fails fsync with EIO for one path: a staged page or the site folder.
class FailingSync : public platform::FileSystemCalls {
public:
    explicit FailingSync(std::string path) : path_(std::move(path)) {}
    // Looks up the path behind the descriptor through /proc/self/fd and fails with EIO only when
    // it equals the chosen path. The error_code overload yields an empty path when the link cannot
    // be read, so such a descriptor is synced normally.
    int fsync(int fd) override {
        std::error_code ec;
        if (fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string() == path_) {
            errno = EIO;
            return -1;
        }
        return platform::FileSystemCalls::fsync(fd);
    }

private:
    std::string path_;
};

TEST_F(BuildRun, AFailedSyncNamesThePageOrTheFolder) {
    const std::string site = site_.string() + "/";
    const gallery::TBuildRecord record(setup_.DataDirectory, site);
    struct Case {
        std::string failing;
        std::string message;
    };
    // page0 is the first staged page, which becomes img001.html; in the second case, syncing the
    // site folder itself fails.
    for (const Case& c :
         {Case{record.stageFolder() + "page0",
               "Error encountered creating the page, " + site + "img001.html: Input/output error"},
          Case{site_.string(), "Error encountered creating your HTML pages: Cannot sync " + site +
                                   ": Input/output error"}}) {
        SCOPED_TRACE(c.failing);
        fs::remove_all(site_);
        addImages(2);
        ui_ = ScriptedBuild();
        ui_.script.expectMessage(MsgKind::Warning, c.message);
        s_.Status = 0;
        FailingSync calls(c.failing);
        platform::UseFileSystemCalls use(calls);
        EXPECT_FALSE(makeRun()->btnokClick());
        ASSERT_EQ(ui_.script.shown().size(), 1u);
        EXPECT_EQ(ui_.script.shown()[0].text, c.message);
        EXPECT_EQ(s_.Status, 0);
        // Either failure also removes the stage folder.
        EXPECT_FALSE(fs::exists(record.stageFolder()));
    }
}

// Every build first removes the hidden files a stopped build left, by their names alone; a
// hidden file of the user's stays.
TEST_F(BuildRun, WhatAStoppedBuildLeftGoesAndTheUsersHiddenFilesStay) {
    addImages(3);
    const gallery::TBuildRecord record(setup_.DataDirectory, site_.string() + "/");
    struct Case {
        std::string file;
        bool removed;
    };
    // Removed are names of the forms .pageN.part and thumbs/.partN.jpg with digits, and the site's
    // hidden stage folder. Near misses such as .pagex.part, backup-like names and names with other
    // suffixes stay.
    const std::vector<Case> cases = {
        {".page7.part", true},
        {".page12.part", true},
        {"thumbs/.part3.jpg", true},
        {".galvora-stage/page0", true},
        {".Index.html.backup", false},
        {".Index.html.before", false},
        {"thumbs/.gone_thb.jpg.Xy12Ab", false},
        {".htaccess", false},
        {"thumbs/.htaccess", false},
        {".page-notes", false},
        {".pagex.part", false},
        {".Index.html.bak", false},
        {".profile.Ab12Cd", false},
        {".gone_thb.jpg.Xy12Ab", false},
    };
    for (const auto& c : cases)
        writeText(site_ / c.file, "left");
    // A page left over in the stage folder beside the record.
    writeText(record.stageFolder() + "page3", "left");
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(site_ / c.file), !c.removed) << c.file;
    EXPECT_FALSE(fs::exists(site_ / ".galvora-stage"));
    EXPECT_FALSE(fs::exists(record.stageFolder()));
    EXPECT_EQ(testing_support::readText(site_ / ".htaccess"), "left");
}

// Thumbnails, buttons and pages are made in a folder beside the build's record, on the site's
// file system, and without a data folder in a hidden folder of the site; either goes at the end.
TEST_F(BuildRun, FilesAreStagedOutsideTheSiteWhereTheDataFolderAllows) {
    for (const bool dataFolder : {true, false}) {
        SCOPED_TRACE(dataFolder);
        const std::string stage = freshStage(dataFolder);
        addImages(2);
        ui_ = ScriptedBuild();
        maker_.reset();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        ASSERT_TRUE(makeRun()->btnokClick());
        // Two images give two thumbnails, both made in the stage folder and not in the site.
        ASSERT_EQ(maker_.targets.size(), 2u);
        for (const auto& target : maker_.targets)
            EXPECT_EQ(fs::path(target).parent_path().string() + "/", stage);
        EXPECT_FALSE(fs::exists(stage));
        // No hidden file of the build reaches the site.
        for (const auto& file : written())
            EXPECT_NE(fs::path(file).filename().string()[0], '.') << file;
    }
}

// A staging folder swapped for a link to another folder while the build runs leads nowhere:
// the build empties only its own folder and removes the link as a link.
TEST_F(BuildRun, AStageSwappedForALinkDuringTheBuildLeadsNowhere) {
    for (const bool dataFolder : {true, false}) {
        SCOPED_TRACE(dataFolder);
        fs::remove_all(root_ / "outside");
        fs::create_directories(root_ / "outside/sub");
        writeText(root_ / "outside/a.txt", "a");
        writeText(root_ / "outside/sub/b.txt", "b");
        const std::string stage = freshStage(dataFolder);
        addImages(2);
        ui_ = ScriptedBuild();
        maker_.reset();
        // On the first thumbnail the stage's parent is moved aside and a link to outside put in
        // its place; the is_symlink test limits the swap to once.
        maker_.onThumbnail = [&](const std::string&) {
            if (fs::is_symlink(fs::path(stage).parent_path()))
                return;
            fs::rename(fs::path(stage).parent_path(), root_ / "moved");
            fs::create_directory_symlink(root_ / "outside", fs::path(stage).parent_path());
        };
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        // The result is not checked: only what happens outside and to the link matters.
        makeRun()->btnokClick();
        EXPECT_EQ(testing_support::readText(root_ / "outside/a.txt"), "a");
        EXPECT_EQ(testing_support::readText(root_ / "outside/sub/b.txt"), "b");
        // symlink_status does not follow links, so this checks that the link itself is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(stage).parent_path())));
        fs::remove_all(root_ / "moved");
    }
}

// A rebuild after photos were removed, the page count lowered and the buttons turned off
// removes the pages, thumbnails and buttons of the previous build that it did not write. The
// user's own files stay, and so does a page of the build that the user replaced. Without a
// record nothing is removed.
TEST_F(BuildRun, ARebuildRemovesWhatOnlyThePreviousBuildWrote) {
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded);
        fs::remove_all(site_);
        fs::remove_all(root_ / "data/builds");
        const auto images = addImages(25);
        writeText(root_ / "buttons/on.gif", "gif");
        writeText(root_ / "buttons/off.gif", "gif");
        s_.UseImageButtons = true;
        s_.Selected_Page_Index_File = (root_ / "buttons/on.gif").string();
        s_.Other_Page_Index_File = (root_ / "buttons/off.gif").string();
        // A 2 by 2 grid puts 4 images on a page, so 25 images need 7 pages and 7 pairs of buttons.
        s_.Horizontal_Thumb_Count.setValue(2);
        s_.Vertical_Thumb_Count.setValue(2);
        ui_ = ScriptedBuild();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        ASSERT_TRUE(makeRun()->btnokClick());
        std::set<std::string> first = written();
        ASSERT_TRUE(first.count("Index7.html") && first.count("Page_Button_On_7.gif"));

        // The user's own files, including Index6.html written over a page of the first build.
        const std::set<std::string> mine = {"about.html", ".htaccess", "thumbs/mine_thb.jpg",
                                            "Index6.html"};
        for (const auto& file : mine)
            writeText(site_ / file, "mine");
        // Without the record the rebuild has no list of the build's files, so nothing is expected
        // to be removed.
        if (!recorded)
            fs::remove_all(root_ / "data/builds");
        for (std::size_t i = 10; i < images.size(); ++i) {
            fs::remove(site_ / images[i]);
            first.erase(images[i]);
        }
        // A 5 by 4 grid holds 20 images, so the 10 that remain need only Index.html.
        s_.Horizontal_Thumb_Count.setValue(5);
        s_.Vertical_Thumb_Count.setValue(4);
        s_.UseImageButtons = false;
        ui_ = ScriptedBuild();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        ASSERT_TRUE(makeRun()->btnokClick());

        std::set<std::string> expected = mine;
        expected.insert("Index.html");
        for (std::size_t i = 0; i < 10; ++i) {
            const std::string stem = images[i].substr(0, 6);
            expected.insert({images[i], stem + ".html", "thumbs/" + stem + "_thb.jpg"});
        }
        // Without a record every file of the first build stays, less the photos removed by hand.
        if (!recorded)
            expected.insert(first.begin(), first.end());
        EXPECT_EQ(written(), expected);
        EXPECT_EQ(testing_support::readText(site_ / "Index6.html"), "mine");
    }
}

// A file the record lists as the build left it is the build's, no photo; once the user put
// other bytes in its place it is a photo again, and never the build's to remove, even when the
// rebuild leaves it out.
TEST_F(BuildRun, APhotoTheRecordListsStaysOnceTheUserChangedIt) {
    const auto images = addImages(3);
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());
    gallery::TBuildRecord record(setup_.DataDirectory, site_.string() + "/");
    // Loads the record and marks img001 as the build left it, which makes the build count it as
    // its own file and not a photo.
    auto files = record.load();
    ASSERT_TRUE(files);
    (*files)[images[0]] = *record.current(images[0]);
    record.save(*files);
    EXPECT_EQ(makeRun()->images().size(), 2u) << "the build's own file is no photo";

    const std::string bytes = testing_support::readText(site_ / images[0]);
    fs::remove(site_ / images[0]);
    // The new bytes differ from what the record holds, so the file counts as a photo again.
    writeText(site_ / images[0], bytes + "edited");
    ui_ = ScriptedBuild();
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    auto run = makeRun();
    ASSERT_EQ(run->images().size(), 3u);
    // Excluding it from the build still must not remove it.
    ASSERT_TRUE(run->btnexcludeClick(0));
    ASSERT_TRUE(run->btnokClick());
    EXPECT_TRUE(fs::exists(site_ / images[0]));
}

// A build that stops keeps the record of what it wrote: the next build removes those of its
// files that it does not write itself.
TEST_F(BuildRun, WhatAStoppedBuildWroteGoesWithTheNextBuild) {
    addImages(5);
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());
    const std::set<std::string> first = written();

    // Rewrites img001 to img005 and adds img006 to img010, ten images in all.
    const auto images = addImages(10);
    // Check 1 clears, 2 follows the folders, 3 to 12 the thumbnails, 13 the first page.
    ui_ = ScriptedBuild();
    ui_.cancelAt = 13;
    ui_.script.expectQuestion(gallery::kCancelBuildQuestion, Answer::Yes);
    EXPECT_FALSE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    // All ten thumbnails were made before the cancel.
    EXPECT_EQ(countIn("thumbs"), 10u);

    // Removing img006 to img010 leaves the five photos of the first build, so a successful build
    // must leave exactly the first site.
    for (std::size_t i = 5; i < images.size(); ++i)
        fs::remove(site_ / images[i]);
    ui_ = ScriptedBuild();
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());
    EXPECT_EQ(written(), first);
}

TEST_F(BuildRun, ParallelThumbnailsWriteTheSameFilesAsOneThread) {
    const auto images = addImages(30);
    std::vector<std::string> first;
    for (const int jobs : {1, 8}) {
        fs::remove_all(site_ / "thumbs");
        ui_ = ScriptedBuild();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        auto run = makeRun();
        run->setThumbnailJobs(jobs);
        ASSERT_TRUE(run->btnokClick());
        std::vector<std::string> contents;
        // The two listings are compared as vectors, so names and contents must match in the same
        // order.
        for (const auto& entry : platform::listFiles(site_ / "thumbs"))
            contents.push_back(entry + "=" + testing_support::readText(site_ / "thumbs" / entry));
        EXPECT_EQ(contents.size(), images.size());
        if (jobs == 1)
            first = contents;
        else
            EXPECT_EQ(contents, first);
        EXPECT_EQ(ui_.advances, ui_.maximum);
    }
}

// The first image is slow: it is made only once every other image is, or after a long wait.
class SlowFirstMaker : public FakeMaker {
public:
    // others is how many images must be made before the first may proceed.
    explicit SlowFirstMaker(int others) : others_(others) {}
    bool makeThumbnail(const std::string& source, int dir, const std::string& name, int boxWidth,
                       int boxHeight, int quality, std::string& error) override {
        // img001 waits up to 20 seconds for every other image. othersDoneFirst is true only if
        // they all finished in time, which needs the run to keep making the others while img001 is
        // held.
        if (fs::path(source).filename() == "img001.jpg") {
            std::unique_lock lock(mutex_);
            othersDoneFirst =
                changed_.wait_for(lock, std::chrono::seconds(20), [&] { return made_ == others_; });
        }
        const bool ok =
            FakeMaker::makeThumbnail(source, dir, name, boxWidth, boxHeight, quality, error);
        {
            std::lock_guard lock(mutex_);
            // Every call counts, failed or not, and wakes the waiter.
            ++made_;
        }
        changed_.notify_all();
        return ok;
    }
    bool othersDoneFirst = false;

private:
    const int others_;
    int made_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

TEST_F(BuildRun, OneSlowImageDoesNotHoldBackTheOthers) {
    addImages(12);
    // 11 others for 12 images with two jobs: one job is held on img001 while the other must make
    // the rest.
    SlowFirstMaker maker(11);
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    TBuildRun run(s_, state_, setup_, maker, ui_);
    run.FormShow(folderFiles());
    run.setThumbnailJobs(2);
    ASSERT_TRUE(run.btnokClick());
    EXPECT_TRUE(maker.othersDoneFirst);
    EXPECT_EQ(countIn("thumbs"), 12u);
    // Progress still goes in list order.
    ASSERT_FALSE(ui_.statuses.empty());
    EXPECT_EQ(std::count_if(
                  ui_.statuses.begin(), ui_.statuses.end(),
                  [](const std::string& t) { return t.rfind("Creating Thumbnail for ", 0) == 0; }),
              12);
    // Statuses still follow list order, so img001 is reported first although its thumbnail is held
    // until the others are made.
    EXPECT_EQ(*std::find_if(
                  ui_.statuses.begin(), ui_.statuses.end(),
                  [](const std::string& t) { return t.rfind("Creating Thumbnail for ", 0) == 0; }),
              "Creating Thumbnail for img001.jpg");
}

// Reports an estimate per image and records the most held at once while no huge one (more
// than 1000) ran, and whether huge ones ran alone.
class MemoryMaker : public FakeMaker {
public:
    // Images without an estimate cost 10.
    std::uint64_t thumbnailMemory(const std::string& source, int, int) const override {
        const std::string name = fs::path(source).filename().string();
        return estimates.count(name) ? estimates.at(name) : 10;
    }
    bool makeThumbnail(const std::string& source, int dir, const std::string& name, int boxWidth,
                       int boxHeight, int quality, std::string& error) override {
        // Adds the image's estimate to what is held and counts it as running. A huge image records
        // whether it ran alone; the others update the peak.
        const std::uint64_t bytes = thumbnailMemory(source, boxWidth, boxHeight);
        {
            std::lock_guard lock(mutex_);
            held_ += bytes;
            ++running_;
            if (bytes > 1000)
                aloneWhenHuge = aloneWhenHuge && running_ == 1;
            else
                peak = std::max(peak, held_);
        }
        // A short sleep lets jobs overlap, so the peak reflects work done at the same time.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const bool ok =
            FakeMaker::makeThumbnail(source, dir, name, boxWidth, boxHeight, quality, error);
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        --running_;
        return ok;
    }
    std::map<std::string, std::uint64_t> estimates;
    std::uint64_t peak = 0;
    bool aloneWhenHuge = true;

private:
    std::mutex mutex_;
    std::uint64_t held_ = 0;
    int running_ = 0;
};

TEST_F(BuildRun, ThumbnailsMadeAtOnceStayWithinTheMemoryBudget) {
    addImages(40);
    MemoryMaker maker;
    // Odd-numbered images cost 300, even-numbered ones 10.
    for (int i = 1; i <= 40; i += 2) {
        char name[32];
        std::snprintf(name, sizeof name, "img%03d.jpg", i);
        maker.estimates[name] = 300;
    }
    // One bigger than the whole budget, and a big one that fails.
    maker.estimates["img010.jpg"] = 5000;
    // img010, at 5000, exceeds the 700 budget by itself and is expected to run alone; img005 fails
    // and is left out.
    maker.failing = {"img005.jpg"};
    ui_.script.expectQuestion(gallery::thumbnailQuestion("img005.jpg", "Not a picture"),
                              Answer::Yes);
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    TBuildRun run(s_, state_, setup_, maker, ui_);
    run.FormShow(folderFiles());
    run.setThumbnailJobs(8);
    run.setThumbnailMemoryBudget(700);
    ASSERT_TRUE(run.btnokClick());
    EXPECT_TRUE(ui_.script.done());
    // The peak must stay within 700 and reach at least one 300 image.
    EXPECT_LE(maker.peak, 700u);
    EXPECT_GE(maker.peak, 300u);
    EXPECT_TRUE(maker.aloneWhenHuge);
    // 40 images less the one that failed.
    EXPECT_EQ(countIn("thumbs"), 39u);
}

// Runs the link checker over folder: its exit status, and each page's link targets (relative
// paths, as bytes).
struct LinkReport {
    // Raw result of std::system; 0 means the checker exited with 0.
    int status = -1;
    std::string problems;
    std::map<std::string, std::set<std::string>> targets;
};

// Runs html_check.py under python3 with --list over folder, sending both output streams to
// links.txt in scratch. Each line with a tab is split into the page before the tab and one link
// target after it. Lines without a tab are kept only in problems, which holds the whole output for
// failure messages.
LinkReport checkLinks(const fs::path& folder, const fs::path& scratch) {
    LinkReport report;
    const std::string script =
        std::string(GALVORA_SOURCE_DIR) + "/gallery/core/tests/html_check.py";
    const fs::path out = scratch / "links.txt";
    report.status = std::system(("/usr/bin/python3 '" + script + "' --list '" + folder.string() +
                                 "' > '" + out.string() + "' 2>&1")
                                    .c_str());
    const std::string text = testing_support::readText(out);
    report.problems = text;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            report.targets[line.substr(0, tab)].insert(line.substr(tab + 1));
        // A last line without a newline is still read, and then the loop ends.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return report;
}

// Names Linux allows that read as a scheme, break out of the script string, carry "#", "%",
// "&", "<" or quotes, or are not ASCII or not even UTF-8: every link a browser decodes from
// the pages leads to the intended file, and none runs script.
TEST_F(BuildRun, HostileNamesLinkToTheirOwnFilesInEveryDisplayMethod) {
    if (!fs::exists("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    const std::vector<std::string> names = {
        "javascript:alert(1).jpg",
        "x\\');alert(document.domain);<!--.jpg",
        "Island #2 (50%).jpg",
        "a%20b&amp;c.jpg",
        "<b>bold<b> \"q\" it's.gif",
        "\xC3\x9C"
        "n"
        "\xC3\xAF"
        "c"
        "\xC3\xB8"
        "d"
        "\xC3\xA9"
        ".jpg",
        "bad\xFF\xFE name.jpg",
    };
    for (const char* style : {"thumbs.html", "image.html"})
        writeText(styles_ / style, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>t"
                                   "</title></head><body>***INDEX******CONTENT***</body></html>");
    // Uses PIL to draw a 40 by 30 RGB JPEG and a 30 by 40 palette GIF, real pictures that are
    // copied under each name.
    writeText(root_ / "draw.py", "import sys\nfrom PIL import Image\n"
                                 "Image.new('RGB', (40, 30), (200, 60, 20)).save(sys.argv[1])\n"
                                 "Image.new('P', (30, 40), 3).save(sys.argv[2])\n");
    ASSERT_EQ(
        std::system(("/usr/bin/python3 '" + (root_ / "draw.py").string() + "' '" +
                     (root_ / "pic.jpg").string() + "' '" + (root_ / "pic.gif").string() + "'")
                        .c_str()),
        0);
    const auto maker = gallery::makeLibraryImageMaker();
    struct Case {
        int method;
        bool displayAsImage;
        bool thumbsFolder;
    };
    for (const Case c :
         {Case{0, false, true}, Case{1, false, true}, Case{2, false, true}, Case{3, false, true},
          Case{2, true, true}, Case{3, true, true}, Case{0, true, false}, Case{2, false, false}}) {
        SCOPED_TRACE(::testing::Message()
                     << "method " << c.method << " image only " << c.displayAsImage
                     << " thumbs folder " << c.thumbsFolder);
        setup_.UseThumbsDirectory = c.thumbsFolder;
        fs::remove_all(site_);
        fs::create_directories(site_);
        // Names ending in 'f' get the GIF and the others the JPEG.
        for (const auto& name : names)
            fs::copy_file(root_ / (name.back() == 'f' ? "pic.gif" : "pic.jpg"), site_ / name);
        s_.Image_Display_Method.select(c.method);
        s_.DisplayAsImage = c.displayAsImage;
        // The navigation bar and this filename display add more links to check.
        s_.Filename_Display.select(2);
        s_.ImageNavigationBar = true;
        ui_ = ScriptedBuild();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        TBuildRun run(s_, state_, setup_, *maker, ui_);
        run.FormShow(folderFiles());
        // Every hostile name must be accepted as an image.
        ASSERT_EQ(run.images().size(), names.size());
        ASSERT_TRUE(run.btnokClick());
        EXPECT_TRUE(ui_.script.done());

        const LinkReport report = checkLinks(site_, root_);
        ASSERT_EQ(report.status, 0) << report.problems;
        std::set<std::string> index;
        for (const auto& name : names) {
            const std::string page = name.substr(0, name.rfind('.')) + ".html";
            // With DisplayAsImage the index links to the photo itself; otherwise it links to the
            // photo's page.
            index.insert(c.displayAsImage ? name : page);
            index.insert((c.thumbsFolder ? "thumbs/" : "") + name.substr(0, name.rfind('.')) +
                         "_thb.jpg");
            if (!c.displayAsImage) {
                ASSERT_TRUE(report.targets.count(page)) << page;
                // Each image page links to its own photo and back to Index.html.
                EXPECT_TRUE(report.targets.at(page).count(name)) << page;
                EXPECT_TRUE(report.targets.at(page).count("Index.html")) << page;
            }
        }
        // The index links to exactly these pages or photos and thumbnails, nothing more.
        EXPECT_EQ(report.targets.at("Index.html"), index);
    }
}

// Links in the site folder to files and folders outside it: pages, thumbnails and copies
// replace the link itself, a linked thumbnail folder or sub-folder is refused, and the files
// outside keep their bytes.
TEST_F(BuildRun, NothingIsWrittenThroughALinkToOutsideTheSite) {
    const fs::path outside = root_ / "outside";
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(site_);
        fs::remove_all(outside);
        addImages(2);
        fs::create_directories(site_ / "thumbs");
        fs::create_directories(outside / "img");
        for (const char* name : {"page.html", "thumb.jpg", "bg.gif"})
            writeText(outside / name, "keep");
        // Links in the site to files outside, at the names of the first index page, a thumbnail
        // and a copied file, plus a linked subfolder.
        fs::create_symlink(outside / "page.html", site_ / "Index.html");
        fs::create_symlink(outside / "thumb.jpg", site_ / "thumbs/img001_thb.jpg");
        fs::create_symlink(outside / "bg.gif", site_ / "bg.gif");
        fs::create_symlink(outside / "img", site_ / "img");
        writeText(styles_ / "bg.gif", "bg");
        writeText(styles_ / "img/logo.gif", "logo");
        state_.CopyList = {{(styles_ / "bg.gif").string(), "bg.gif"},
                           {(styles_ / "img/logo.gif").string(), "img/logo.gif"}};
        ui_ = ScriptedBuild();
        ui_.script.expectMessage(MsgKind::Warning, "Error encountered copying the file, " +
                                                       (styles_ / "img/logo.gif").string() +
                                                       ", to your site folder!");
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        auto run = makeRun();
        // Skipping is off, so img001's thumbnail is written at the linked name.
        run->setSkipExistingThumbnails(false);
        run->setThumbnailJobs(jobs);
        ASSERT_TRUE(run->btnokClick());
        EXPECT_TRUE(ui_.script.done());
        for (const char* name : {"page.html", "thumb.jpg", "bg.gif"})
            EXPECT_EQ(testing_support::readText(outside / name), "keep") << name;
        // Copying into the linked folder img is refused with a warning, so nothing lands outside.
        EXPECT_FALSE(fs::exists(outside / "img/logo.gif"));
        // Each linked name is now a regular file of its own.
        for (const char* name : {"Index.html", "thumbs/img001_thb.jpg", "bg.gif"})
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(site_ / name))) << name;
        EXPECT_EQ(testing_support::readText(site_ / "bg.gif"), "bg");
    }

    // A thumbnail folder that leads outside is refused before anything is written.
    fs::remove_all(site_);
    fs::remove_all(outside);
    addImages(1);
    fs::create_directories(outside);
    // The whole thumbs folder is a link out of the site.
    fs::create_symlink(outside, site_ / "thumbs");
    state_.CopyList.clear();
    ui_ = ScriptedBuild();
    ui_.script.expectMessage(MsgKind::Warning,
                             "The folder, " + site_.string() +
                                 "/thumbs/, leads outside your site folder.  Building will "
                                 "terminate!");
    EXPECT_FALSE(makeRun()->btnokClick());
    EXPECT_TRUE(ui_.script.done());
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(site_ / "Index.html"));
}

// Settings that point outside the site or name no picture as a button are refused with a
// clear message, and nothing is written anywhere.
TEST_F(BuildRun, SettingsThatPointOutsideAreRefusedBeforeAnyWrite) {
    addImages(2);
    // Snapshot of every path under root_, to show afterwards that no case wrote anywhere.
    const auto before = [&] {
        std::set<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(root_))
            files.insert(e.path().string());
        return files;
    };
    const std::set<std::string> start = before();
    writeText(root_ / "notes.gif", "not a picture");
    struct Case {
        std::string folder;
        std::string page;
        std::string button;
        std::string message;
    };
    const std::string site = site_.string();
    // Each case sets one bad value: an empty, relative or root rotation folder; a page name that
    // escapes, names a folder or is no web page; the data folder or a folder inside it; or a
    // button that is no picture.
    const std::vector<Case> cases = {
        {"", "Index.html", "", *gallery::rotationFolderProblem("", "")},
        {"site", "Index.html", "",
         "The folder of the current Site or Rotation, site/, is not an absolute path!"},
        {"/", "Index.html", "",
         "The folder of the current Site or Rotation, /, is the root folder.  Please "
         "choose a folder of its own!"},
        {site, "../escape.html", "", *gallery::pageNameProblem("../escape.html")},
        {site, "sub/Index.html", "", *gallery::pageNameProblem("sub/Index.html")},
        {site, "..", "", *gallery::pageNameProblem("..")},
        {site, "", "", *gallery::pageNameProblem("")},
        {site, "sites.ini", "",
         "The page name, sites.ini, is not a web page's name: it must end in .htm or .html and "
         "name no folder."},
        {setup_.DataDirectory, "Index.html", "",
         "The folder, " + setup_.DataDirectory +
             ", is the programs' data folder and cannot be a rotation's folder."},
        {setup_.DataDirectory + "sub", "Index.html", "",
         *gallery::rotationFolderProblem(setup_.DataDirectory + "sub", setup_.DataDirectory)},
        {site, "Index.html", "/etc/passwd",
         "The button image, /etc/passwd, is not a picture that can be read (Unknown file "
         "format).  Please choose another button image!"},
        {site, "Index.html", (root_ / "notes.gif").string(),
         "The button image, " + (root_ / "notes.gif").string() +
             ", is not a picture that can be read (Unknown file format).  Please choose another "
             "button image!"},
    };
    // The page-name message points to the expected form of name.
    EXPECT_NE(gallery::pageNameProblem("../escape.html")->find("plain file name"),
              std::string::npos);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " " + c.page + " " + c.button);
        setup_.RotationFolder = c.folder;
        setup_.BaseHTMLName = c.page;
        s_.UseCustomButtons = !c.button.empty();
        s_.Previous_Page_File = c.button;
        ui_ = ScriptedBuild();
        ui_.script.expectMessage(MsgKind::Warning, c.message);
        TBuildRun run(s_, state_, setup_, maker_, ui_);
        run.FormShow({"img001.jpg", "img002.jpg"});
        EXPECT_FALSE(run.btnokClick());
        EXPECT_TRUE(ui_.script.done());
        EXPECT_TRUE(maker_.thumbnails.empty());
        // A relative path here means the process's working folder, against which the relative
        // rotation folder "site" would resolve.
        EXPECT_FALSE(fs::exists("thumbs")) << "nothing in the working folder either";
    }
    std::set<std::string> after = before();
    after.erase((root_ / "notes.gif").string());
    // Only notes.gif was added; everything else is as before.
    EXPECT_EQ(after, start);
}

TEST(SiteRelativeName, ALinkedSubFolderThatLeavesTheTemplatesFolderIsRefused) {
    // Its own temp root, since this test has no fixture.
    const fs::path root = fs::temp_directory_path() / ("relname_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "styles/own");
    fs::create_directories(root / "elsewhere");
    // linked leads out of styles, while inside leads to a folder within it.
    fs::create_symlink(root / "elsewhere", root / "styles/linked");
    fs::create_symlink(root / "styles/own", root / "styles/inside");
    const std::string folder = (root / "styles").string() + "/";
    EXPECT_EQ(gallery::siteRelativeName("own/a.gif", folder), "own/a.gif");
    EXPECT_EQ(gallery::siteRelativeName("inside/a.gif", folder), "inside/a.gif");
    EXPECT_EQ(gallery::siteRelativeName("linked/a.gif", folder), std::nullopt);
    // The system resolves .. after following the link, so linked/.. is outside too.
    EXPECT_EQ(gallery::siteRelativeName("linked/../a.gif", folder), std::nullopt)
        << "the system resolves .. after the link";
    // Without a templates folder only the text of the reference is judged, so linked/a.gif is
    // kept.
    EXPECT_EQ(gallery::siteRelativeName("linked/a.gif"), "linked/a.gif") << "without a folder";
    // A support file that is itself a link counts by where it leads.
    fs::create_symlink("/etc/passwd", root / "styles/own/site.css");
    // A support file that is itself a link counts by where it leads: site.css leads to
    // /etc/passwd, alias.gif to a file within styles.
    fs::create_symlink(root / "styles/own/a.gif", root / "styles/alias.gif");
    EXPECT_EQ(gallery::siteRelativeName("own/site.css", folder), std::nullopt);
    EXPECT_EQ(gallery::siteRelativeName("alias.gif", folder), "alias.gif");
    fs::remove_all(root);
}

TEST(SiteRelativeName, KeepsReferencesInsideTheSiteFolder) {
    // Plain relative names are kept and normalised: ./img/../bg.gif becomes bg.gif, and a
    // backslash becomes a slash. Climbs out, absolute paths, drive or scheme prefixes, a colon in
    // the first part, folder names and the empty string are refused. A colon in a later part is
    // allowed.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"logo.gif", "logo.gif"},
        {"img/Logo.GIF", "img/Logo.GIF"},
        {"./img/../bg.gif", "bg.gif"},
        {"img\\bg.gif", "img/bg.gif"},
        {"../x.gif", std::nullopt},
        {"img/../../x.gif", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"c:\\x.gif", std::nullopt},
        {"file:x.gif", std::nullopt},
        {"img/", std::nullopt},
        {"", std::nullopt},
        {"a:b/c.gif", std::nullopt},
        {"img/a:b.gif", "img/a:b.gif"},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(gallery::siteRelativeName(reference), expected) << reference;
}

// A copied file whose bytes changed at the same size and mode reaches the site on the next
// build; one whose bytes are the same is left as it is.
TEST_F(BuildRun, ACopiedFileWithOtherBytesOfTheSameSizeIsCopiedAgain) {
    addImages(1);
    const fs::path source = styles_ / "bg.gif";
    writeText(source, "background");
    state_.CopyList = {{source.string(), "bg.gif"}};
    ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_TRUE(makeRun()->btnokClick());
    ASSERT_EQ(testing_support::readText(site_ / "bg.gif"), "background");
    // Each build in turn: other bytes, the same bytes again, the first bytes back.
    for (const std::string bytes : {"BACKGROUND", "BACKGROUND", "background"}) {
        // Both texts are ten bytes long. The first round changes the bytes, the second leaves
        // them, and the third changes them back.
        SCOPED_TRACE(bytes);
        // changed compares the site's copy with the bytes about to be written.
        const bool changed = testing_support::readText(site_ / "bg.gif") != bytes;
        writeText(source, bytes);
        struct stat before {};
        ASSERT_EQ(::stat((site_ / "bg.gif").c_str(), &before), 0);
        ui_ = ScriptedBuild();
        ui_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        ASSERT_TRUE(makeRun()->btnokClick());
        EXPECT_EQ(testing_support::readText(site_ / "bg.gif"), bytes);
        struct stat after {};
        ASSERT_EQ(::stat((site_ / "bg.gif").c_str(), &after), 0);
        // An unchanged inode shows the file was left alone; a new one shows that a new file
        // replaced it.
        EXPECT_EQ(after.st_ino == before.st_ino, !changed) << "a file is copied only when changed";
    }
}

// A file or link put at a staged page's name while the build runs is never written through:
// the page is a new file of its own, and the build stops naming it.
TEST_F(BuildRun, AFileAtAStagedPageNameIsNeverWrittenThrough) {
    const fs::path victim = root_ / "victim";
    const std::string page =
        "Error encountered creating the page, " + (site_ / "img001.html").string();
    for (const bool hardLink : {true, false}) {
        SCOPED_TRACE(hardLink ? "a second name of another file" : "a symbolic link");
        freshStage(true);
        addImages(1);
        writeText(victim, "someone else's bytes");
        ui_ = ScriptedBuild();
        // The build's create of page0 meets the planted name and reports "File exists".
        ui_.script.expectMessage(MsgKind::Warning, page + ": File exists");
        testing_support::RecordedCalls recorded;
        bool planted = false;
        recorded.onCall = [&](const testing_support::RecordedCalls::Call& c) {
            // At the first open of the staged page0, a hard link or a symbolic link to the victim
            // is put at that name, once.
            if (!planted && c.name == "open" && fs::path(c.path).filename() == "page0") {
                if (hardLink)
                    fs::create_hard_link(victim, c.path);
                else
                    fs::create_symlink(victim, c.path);
                planted = true;
            }
        };
        bool built = true;
        {
            const platform::UseFileSystemCalls use(recorded);
            built = makeRun()->btnokClick();
        }
        EXPECT_TRUE(planted);
        EXPECT_FALSE(built);
        // The victim's bytes are unchanged, so the build did not write through the planted name.
        EXPECT_EQ(testing_support::readText(victim), "someone else's bytes");
        ASSERT_EQ(ui_.script.shown().size(), 1u);
        EXPECT_EQ(ui_.script.shown()[0].text, page + ": File exists");
    }
}

} // namespace
