/*
 * Drives the Build Site dialog through its named widgets over a temporary site folder holding a
 * template, four images and a file named a_thb.jpg. SetUp builds the dialog on that folder and
 * calls FormShow with the folder's image list. A test then clicks Start and checks the list order,
 * the progress bar, settings_.Status, the files written and the questions the scripted prompts
 * answered. A test that must act in the middle of a run sets beforeThumbnail or beforeQuestion
 * before the click. Where buttons are pressed from inside the maker, it also calls
 * setThumbnailJobs before the click.
 */
#include "gallery/ui/buildprogress.h"

#include "components/elidedlabel.h"

#include "gallery/core/thumbnails.h"
#include "platform/fileops.h"
#include "platform/scriptedprompts.h"
#include "testing/qttest.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::TdlgBuildProgress;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;
using qttest::control;

// Writes a text thumbnail; before each one it runs the test's hook, as a user acting while the
// build works. Thumbnails are made on the run's worker threads.
class HookMaker : public gallery::ImageMaker {
public:
    // Bumps the counters and runs the hook before writing anything, so a Cancel or close pressed
    // in the hook lands while this thumbnail is still in hand. Success is replaceDurably returning
    // 0.
    bool makeThumbnail(const std::string& source, int dir, const std::string& name, int, int, int,
                       std::string&) override {
        // Pre-increment on an atomic gives each concurrent call its own count: the first thumbnail
        // begun sees 1, the fourth sees 4.
        const int count = ++made;
        // Compared with the thread that constructed the maker, which is the test's own thread
        // because the fixture holds the maker as a member.
        if (std::this_thread::get_id() != mainThread)
            ++madeOffMainThread;
        if (beforeThumbnail)
            beforeThumbnail(count, source);
        return platform::replaceDurably(dir, name.c_str(), source, 0666) == 0;
    }
    // Returns no button image on every call.
    std::optional<std::string> makeButton(const std::string&, int, const std::string&,
                                          gallery::TColor, const std::string&,
                                          const gallery::TRotationSettings&) override {
        return std::nullopt;
    }
    // Called with the count of thumbnails begun so far, this one included, and its source.
    std::function<void(int, const std::string&)> beforeThumbnail;
    // Atomic because the run's workers may increment it at the same time. It is never reset, so it
    // counts across every run of one test.
    std::atomic<int> made{0};
    // Compared with made in the parallel tests: equal values show that every thumbnail was made on
    // a worker.
    std::atomic<int> madeOffMainThread{0};
    const std::thread::id mainThread = std::this_thread::get_id();
};

// Scripted prompts that run the test's hook before each question is answered.
class HookPrompts : public ScriptedPrompts {
public:
    // The hook runs first, so a test can read the dialog's widgets at the moment the question
    // comes up. The scripted answer is then returned unchanged.
    Answer captionedAsk(MsgKind kind, const std::string& caption, const std::string& text,
                        platform::Buttons buttons, Answer answer) override {
        if (beforeQuestion)
            beforeQuestion(text);
        return ScriptedPrompts::captionedAsk(kind, caption, text, buttons, answer);
    }
    std::function<void(const std::string&)> beforeQuestion;
};

// Fixture with one dialog per test over its own site folder. Fields are declared before dialog_,
// so the dialog is destroyed first.
class BuildProgress : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep concurrent test processes, and the tests of one
        // process, in separate folders.
        root_ = fs::temp_directory_path() /
                ("buildprogress_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything a crashed earlier run left at the same path.
        fs::remove_all(root_);
        fs::create_directories(root_ / "site");
        // The template holds the ***CONTENT*** token; TemplateFlags.Thumbnail.Content is set to
        // match, as if the template had been checked.
        std::ofstream(root_ / "thumbs.html") << "<html><body>***CONTENT***</body></html>";
        // Each file holds one byte and is not a real image. The first test sees only a to d
        // listed, so a_thb.jpg is not offered as an image.
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "a_thb.jpg"})
            std::ofstream(root_ / "site" / name) << "x";
        settings_.Style_File = (root_ / "thumbs.html").string();
        state_.TemplateFlags.Thumbnail.Content = true;
        setup_.RotationFolder = (root_ / "site").string();
        dialog_ = std::make_unique<TdlgBuildProgress>(settings_, state_, setup_, maker_, prompts_,
                                                      [this](int context) { help_ = context; });
        dialog_->FormShow(platform::listFiles(root_ / "site", gallery::imageMasks()));
    }
    // Resets the dialog before deleting the folder it works in. The error_code overload keeps a
    // failed removal from throwing in TearDown.
    void TearDown() override {
        dialog_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Reads the list's texts in row order, so the ordering checks see exactly what the user sees.
    QStringList listed() {
        QStringList out;
        auto* list = control<QListWidget>(*dialog_, "lbxImages");
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    // Looks up a button by its object name and clicks it on this thread; a run started by the
    // click finishes before click returns.
    void click(const char* name) { control<QPushButton>(*dialog_, name)->click(); }

    fs::path root_;
    gallery::TRotationSettings settings_;
    gallery::TBuildState state_;
    gallery::TBuildSetup setup_;
    HookMaker maker_;
    HookPrompts prompts_;
    int help_ = 0;
    std::unique_ptr<TdlgBuildProgress> dialog_;
};

// Checks the starting state first: nothing is selected, so the move and exclude buttons are off.
TEST_F(BuildProgress, ListsTheImagesAndMovesOnlyASelectedOne) {
    EXPECT_EQ(dialog_->windowTitle(), "Build Site");
    EXPECT_EQ(listed(), (QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    EXPECT_TRUE(control<QCheckBox>(*dialog_, "chkSkipExisting")->isChecked());
    EXPECT_TRUE(control<QPushButton>(*dialog_, "btnok")->isDefault());
    for (const char* name : {"bkmkup", "bkmkdown", "btnexclude"})
        EXPECT_FALSE(control<QPushButton>(*dialog_, name)->isEnabled()) << name;

    auto* list = control<QListWidget>(*dialog_, "lbxImages");
    // Row 3 is d.jpg, the last one. Moving it down wraps it to row 0, giving d, a, b, c; moving it
    // up from row 0 wraps it back to row 3.
    list->setCurrentRow(3);
    EXPECT_TRUE(control<QPushButton>(*dialog_, "bkmkdown")->isEnabled());
    click("bkmkdown");
    EXPECT_EQ(listed(), (QStringList{"d.jpg", "a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(list->currentRow(), 0) << "the moved image stays selected";
    click("bkmkup");
    EXPECT_EQ(listed(), (QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
    EXPECT_EQ(list->currentRow(), 3);
    // Row 1 is b.jpg. Excluding it leaves no selection, which turns the exclude button off again.
    list->setCurrentRow(1);
    click("btnexclude");
    EXPECT_EQ(listed(), (QStringList{"a.jpg", "c.jpg", "d.jpg"}));
    EXPECT_FALSE(control<QPushButton>(*dialog_, "btnexclude")->isEnabled());
    click("btnHelp");
    EXPECT_EQ(help_, 38);
}

// A first build answered No at the preview question, then a second build after one thumbnail is
// deleted.
TEST_F(BuildProgress, StartBuildsMarksTheRotationBuiltAndCloses) {
    auto* bar = control<QProgressBar>(*dialog_, "ProgressBar1");
    int percentAtQuestion = -1;
    prompts_.beforeQuestion = [&](const std::string&) {
        // Percent of the bar's range; max(1, ...) keeps an empty range from dividing by zero. With
        // minimum 0, maximum 4 and value 4 this gives 100.
        percentAtQuestion =
            100 * (bar->value() - bar->minimum()) / std::max(1, bar->maximum() - bar->minimum());
    };
    prompts_.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    click("btnok");
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(dialog_->result(), QDialog::Accepted);
    EXPECT_EQ(settings_.Status, 2);
    EXPECT_TRUE(fs::exists(root_ / "site/Index.html"));
    EXPECT_EQ(control<components::TElidedLabel>(*dialog_, "lblMessage")->fullText(), "");
    // The finished build shows a full bar, also while the preview is offered.
    EXPECT_EQ(percentAtQuestion, 100);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(control<QPushButton>(*dialog_, "btnok")->isEnabled());

    // A second run starts from an empty bar.
    int startValue = -1;
    // made keeps counting from the first run. With Skip existing on, the only thumbnail the second
    // run lacks is a's, removed below. If the first run made four, count 5 is the second run's
    // first thumbnail, and the bar is read there.
    maker_.beforeThumbnail = [&](int made, const std::string&) {
        if (made == 5)
            startValue = bar->value();
    };
    prompts_.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    fs::remove(root_ / "site/thumbs/a_thb.jpg");
    click("btnok");
    EXPECT_TRUE(prompts_.done());
    // A value below the maximum at that point shows the bar was emptied when the second run began,
    // not left full from the first.
    EXPECT_GE(startValue, 0);
    EXPECT_LT(startValue, bar->maximum());
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A 200-character file name in the list and on the message line leaves the window within a
// 1280 x 800 screen, Start, Cancel and Help on it; the message is cut in the middle.
TEST_F(BuildProgress, ALongFileNameKeepsTheWindowOnTheScreen) {
    // 196 letters plus ".jpg" make a 200-character name.
    const std::string name = std::string(196, 'n') + ".jpg";
    std::ofstream(root_ / "site" / name) << "x";
    // FormShow is called again so the list picks up the new file.
    dialog_->FormShow(platform::listFiles(root_ / "site", gallery::imageMasks()));
    dialog_->show();
    ASSERT_TRUE(listed().contains(QString::fromStdString(name)));
    const std::string status = "Creating Thumbnail for " + name;
    dialog_->showStatus(status);
    // Lets the label lay out and elide its text before it is read.
    QApplication::processEvents();
    auto* message = control<components::TElidedLabel>(*dialog_, "lblMessage");
    EXPECT_EQ(message->fullText().toStdString(), status);
    EXPECT_NE(message->text(), message->fullText()) << "cut to fit";
    // U+2026 is the horizontal ellipsis that marks where text was cut.
    EXPECT_TRUE(message->text().contains(QChar(0x2026)));
    // The width, the size hint and the minimum size hint must all fit in 1280.
    for (const int width : {dialog_->width(), dialog_->sizeHint().width(),
                            dialog_->minimumSizeHint().width()})
        EXPECT_LE(width, 1280);
    for (const char* button : {"btnok", "BitBtn2", "btnHelp"}) {
        const QWidget* b = control<QPushButton>(*dialog_, button);
        // Maps each button's right edge into dialog coordinates, so a button pushed past the
        // window's edge fails.
        EXPECT_LE(b->mapTo(dialog_.get(), QPoint(b->width(), 0)).x(), dialog_->width()) << button;
    }
}

// One job makes the thumbnails in list order on a single worker, which lets the hook work out the
// current name from the count.
TEST_F(BuildProgress, DuringARunTheListIsLockedAndCancelOrClosingAsksToStop) {
    // Cancel pressed while the second thumbnail is made, answered No; then the window closed
    // while the fourth is made, answered Yes.
    maker_.beforeThumbnail = [this](int made, const std::string&) {
        EXPECT_FALSE(control<QPushButton>(*dialog_, "btnok")->isEnabled());
        EXPECT_FALSE(control<QListWidget>(*dialog_, "lbxImages")->isEnabled());
        EXPECT_EQ(control<components::TElidedLabel>(*dialog_, "lblMessage")->fullText(),
                  QString("Creating Thumbnail for %1.jpg").arg(QChar('a' + made - 1)));
        EXPECT_EQ(control<QPushButton>(*dialog_, "BitBtn2")->text(), "Cancel");
        // The first Cancel gets the first scripted answer, No, so the run goes on. Closing at
        // count 4 gets Yes and stops it.
        if (made == 2)
            click("BitBtn2");
        if (made == 4)
            dialog_->close();
    };
    prompts_.expectQuestion(gallery::kCancelBuildQuestion, Answer::No);
    prompts_.expectQuestion(gallery::kCancelBuildQuestion, Answer::Yes);
    // The maker above presses the dialog's buttons, which only this thread may do.
    dialog_->run().setThumbnailJobs(1);
    dialog_->show();
    click("btnok");
    EXPECT_TRUE(prompts_.done());
    EXPECT_TRUE(dialog_->isVisible()) << "a failed run leaves the dialog open";
    EXPECT_EQ(settings_.Status, 0);
    // Exactly four thumbnails: the run stopped after the one in hand when Yes was given.
    EXPECT_EQ(maker_.made.load(), 4);
    EXPECT_FALSE(fs::exists(root_ / "site/Index.html"));
    EXPECT_TRUE(control<QPushButton>(*dialog_, "btnok")->isEnabled());

    // The run is over: the button closes the dialog, and says so.
    EXPECT_EQ(control<QPushButton>(*dialog_, "BitBtn2")->text(), "Close");
    // The button now reads Close and rejects the dialog without asking anything.
    click("BitBtn2");
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

// Cancel pressed while several workers make thumbnails: the run stops after the thumbnail in
// hand, the workers finish theirs, and nothing they made ahead is left in the site.
TEST_F(BuildProgress, CancelStopsAParallelBuild) {
    // Twelve more images make sixteen in all, the bound checked below.
    for (int i = 0; i < 12; ++i)
        std::ofstream(root_ / "site" / ("p" + std::to_string(10 + i) + ".jpg")) << "x";
    dialog_->FormShow(platform::listFiles(root_ / "site", gallery::imageMasks()));
    std::atomic<bool> cancelled{false};
    // The second image presses Cancel, through the dialog's thread; later ones wait for it.
    maker_.beforeThumbnail = [&](int, const std::string& source) {
        const std::string name = fs::path(source).filename().string();
        // A worker may not touch widgets, so b.jpg's hook queues the click onto the dialog's
        // thread. The click runs there when that thread next processes events.
        if (name == "b.jpg")
            QMetaObject::invokeMethod(
                dialog_.get(),
                [&] {
                    click("BitBtn2");
                    cancelled = true;
                },
                Qt::QueuedConnection);
        // Every image after a and b waits until the click has landed, up to 1000 times 10 ms,
        // which is 10 s. Without the wait the workers could finish all sixteen before Cancel takes
        // effect.
        if (name != "a.jpg" && name != "b.jpg")
            for (int wait = 0; !cancelled && wait < 1000; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    prompts_.expectQuestion(gallery::kCancelBuildQuestion, Answer::Yes);
    dialog_->run().setThumbnailJobs(3);
    dialog_->show();
    click("btnok");
    EXPECT_TRUE(prompts_.done());
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(dialog_->isVisible()) << "a cancelled run leaves the dialog open";
    EXPECT_EQ(settings_.Status, 0);
    EXPECT_EQ(maker_.madeOffMainThread.load(), maker_.made.load());
    // Fewer than all sixteen thumbnails shows the run stopped.
    EXPECT_LT(maker_.made.load(), 16) << "the run went on after Cancel";
    EXPECT_FALSE(fs::exists(root_ / "site/Index.html"));
    // rfind with position 0 tests for a prefix, so any entry whose name begins with ".part" fails
    // the test.
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "site"))
        EXPECT_EQ(entry.path().filename().string().rfind(".part", 0), std::string::npos)
            << entry.path();
    EXPECT_TRUE(control<QPushButton>(*dialog_, "btnok")->isEnabled());
}

// A build whose thumbnails are written on several threads under umask 022 leaves every file
// 644 and every folder 755, and the process's umask as it was.
TEST_F(BuildProgress, AParallelBuildGivesItsFilesTheModeTheUmaskAllows) {
    // Forty extra images give the four workers enough thumbnails to run at the same time.
    for (int i = 0; i < 40; ++i)
        std::ofstream(root_ / "site" / ("p" + std::to_string(10 + i) + ".jpg")) << "x";
    dialog_->FormShow(platform::listFiles(root_ / "site", gallery::imageMasks()));
    // Files that existed before the build are skipped below, so only files the build created are
    // checked.
    std::set<fs::path> before;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "site"))
        before.insert(entry.path());
    // Sets umask 022 and keeps the old mask. Restoring it must return 022, which shows the build
    // left the mask as it found it.
    const mode_t saved = ::umask(022);
    prompts_.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    dialog_->run().setThumbnailJobs(4);
    click("btnok");
    EXPECT_EQ(::umask(saved), 022u) << "the process's umask was changed";
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(settings_.Status, 2);
    EXPECT_GT(maker_.madeOffMainThread.load(), 0);
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "site")) {
        if (before.count(entry.path()))
            continue;
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        // 07777 keeps the permission and special bits. 0666 under umask 022 is 0644, and 0777
        // under it is 0755.
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0755u : 0644u) << entry.path();
        files += S_ISREG(st.st_mode);
    }
    // Only files the build created are counted; 44 images need more than 44 such files.
    EXPECT_GT(files, 44) << "a thumbnail and a page for every image";
}

// With BuildAll set, FormShow arms Timer1. exec runs the event loop, so the timer can fire and
// start the build with no click.
TEST_F(BuildProgress, BuildAllStartsByItselfAndAsksNothingAtTheEnd) {
    state_.BuildAll = true;
    dialog_->FormShow(platform::listFiles(root_ / "site", gallery::imageMasks()));
    auto* timer = control<QTimer>(*dialog_, "Timer1");
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 300);
    // Should the timer never fire, this ends the dialog instead of hanging the test.
    QTimer::singleShot(10000, dialog_.get(), [this] { dialog_->done(QDialog::Rejected); });
    // Accepted with no scripted question shows the run asked nothing, not even about the preview.
    EXPECT_EQ(dialog_->exec(), QDialog::Accepted);
    EXPECT_TRUE(prompts_.done());
    EXPECT_EQ(settings_.Status, 2);
    EXPECT_FALSE(timer->isActive());
}

// The library's maker, counting the thumbnails it makes.
class CountingMaker : public gallery::ImageMaker {
public:
    // Counts every thumbnail the build asks for, then hands the call to the library's maker.
    bool makeThumbnail(const std::string& source, int dir, const std::string& name, int boxWidth,
                       int boxHeight, int quality, std::string& error) override {
        ++made;
        return real->makeThumbnail(source, dir, name, boxWidth, boxHeight, quality, error);
    }
    // Forwarded uncounted, so the build's check of whether a thumbnail is up to date uses the
    // library's real answer.
    bool thumbnailCurrent(const std::string& source, const std::string& target, int boxWidth,
                          int boxHeight, int quality) const override {
        return real->thumbnailCurrent(source, target, boxWidth, boxHeight, quality);
    }
    std::optional<std::string> makeButton(const std::string&, int, const std::string&,
                                          gallery::TColor, const std::string&,
                                          const gallery::TRotationSettings&) override {
        return std::nullopt;
    }
    // Each CountingMaker owns its own library maker.
    std::unique_ptr<gallery::ImageMaker> real = gallery::makeLibraryImageMaker();
    std::atomic<int> made = 0;
};

// A rebuild remakes the thumbnails after the box or the quality changed, and only then.
TEST_F(BuildProgress, RebuildRemakesThumbnailsOnlyWhenTheSettingsChanged) {
    // Removes the one-byte placeholder files so that only real JPEGs are in the folder.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "a_thb.jpg"})
        fs::remove(root_ / "site" / name);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        imaging::TPixelGraphic photo;
        photo.SetSize(64, 48, imaging::bc24);
        // Three 64 by 48 photos saved at quality 90.
        gallery::savejpeg(photo, (root_ / "site" / name).string(), false, 90);
    }
    CountingMaker maker;
    struct Step {
        const char* change;
        int made;
        int width;
    };
    // A changed setting remakes all three thumbnails and an unchanged one makes none. The first
    // build and the steps after it expect width 100, and the box change drops it to 50.
    for (const Step step :
         {Step{"first build", 3, 100}, Step{"unchanged", 0, 100}, Step{"box", 3, 50},
          Step{"unchanged", 0, 50}, Step{"quality", 3, 50}, Step{"unchanged", 0, 50}}) {
        SCOPED_TRACE(step.change);
        if (std::string(step.change) == "box")
            settings_.Thumb_Width.setValue(50);
        if (std::string(step.change) == "quality")
            settings_.Thumb_JPEG_Quality.setValue(settings_.Thumb_JPEG_Quality.value() - 20);
        maker.made = 0;
        // A new dialog for each step, so only the folder and settings_ carry over between steps.
        TdlgBuildProgress dialog(settings_, state_, setup_, maker, prompts_, [](int) {});
        dialog.FormShow(platform::listFiles(root_ / "site", gallery::imageMasks()));
        ASSERT_TRUE(control<QCheckBox>(dialog, "chkSkipExisting")->isChecked());
        prompts_.expectQuestion(gallery::kPreviewQuestion, Answer::No);
        control<QPushButton>(dialog, "btnok")->click();
        EXPECT_TRUE(prompts_.done());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(maker.made, step.made);
        imaging::TPixelGraphic thumb;
        // Reading a's thumbnail back shows the width of the last file written.
        thumb.LoadFromFile((root_ / "site/thumbs/a_thb.jpg").string());
        EXPECT_EQ(thumb.GetWidth(), step.width);
    }
}

} // namespace
