/*
 * Tests the "Build!" and "Build All" commands and the buildsite program that builds a stored site.
 * The first fixture drives gallery::btnbuildClick and btnBuildAllClick through FakeEditor.
 * FakeEditor answers every prompt from one ScriptedPrompts script and, when runBuild is set, runs
 * a real TBuildRun whose TextMaker writes text files in place of thumbnails and buttons. Each test
 * resets the script before a call and checks done() after, so the expected messages and questions
 * must all appear; a prompt with no scripted answer throws platform::UnexpectedPrompt. The second
 * fixture writes a data folder of settings and templates, draws real images with Python's Pillow,
 * and runs buildsite through the shell, judging its exit status, output, written files and the
 * html_check.py report.
 */
#include "gallery/core/buildentry.h"

#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"
#include "platform/fileops.h"
#include "platform/scriptedprompts.h"
#include "testing/oddfiles.h"
#include "testing/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using gallery::BuildOutcome;
using gallery::TBuildState;
using gallery::TCopyEntry;
using gallery::TRotationSettings;
using platform::Answer;
using platform::MsgKind;
using platform::ScriptedPrompts;

using testing_support::writeText;

// Whether /usr/bin/python3 can import the modules a test draws or checks its site with.
::testing::AssertionResult pythonImports(const std::string& modules) {
    // std::system returns 0 only when python3 exited with status 0, that is when every listed
    // module imported; the import error goes to /dev/null. Callers pass a comma-separated list
    // such as "PIL, html5lib", which lands inside single quotes in the shell command.
    if (std::system(("/usr/bin/python3 -c 'import " + modules + "' 2>/dev/null").c_str()) == 0)
        return ::testing::AssertionSuccess();
    // Returning an AssertionResult lets ASSERT_TRUE report which modules are missing and the setup
    // script that installs them.
    return ::testing::AssertionFailure()
           << modules << " not installed for /usr/bin/python3 (scripts/setup.sh)";
}

// Image maker that never decodes or draws: each method writes a small text file, so builds run on
// the one-byte "x" pictures that addImages makes. makeThumbnail writes "thumb of <source>" under
// name in the folder dir and succeeds only when replaceDurably returns 0; the size and quality
// arguments are ignored.
class TextMaker : public gallery::ImageMaker {
public:
    bool makeThumbnail(const std::string& source, int dir, const std::string& name, int, int, int,
                       std::string&) override {
        return platform::replaceDurably(dir, name.c_str(), "thumb of " + source, 0666) == 0;
    }
    // Writes the button's text to stem + ".gif" in dir and returns that extension, or nullopt when
    // the write fails; colour and rotation settings are ignored.
    std::optional<std::string> makeButton(const std::string&, int dir, const std::string& stem,
                                          gallery::TColor, const std::string& text,
                                          const TRotationSettings&) override {
        if (platform::replaceDurably(dir, (stem + ".gif").c_str(), text, 0666) != 0)
            return std::nullopt;
        return ".gif";
    }
};

// Runs the dialog's part without a window: Build All starts it by itself, otherwise the user
// presses Start at once.
class QuietBuild : public gallery::BuildInterface {
public:
    // Keeps a reference, so the prompts must outlive this object; in showBuildDialog both live in
    // the same call.
    explicit QuietBuild(platform::Prompts& prompts) : prompts_(prompts) {}
    // The status and progress callbacks discard everything, since the tests judge only outcomes,
    // prompts and files.
    void showStatus(const std::string&) override {}
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
    void advanceProgress() override {}
    platform::Prompts& prompts() override { return prompts_; }
    // Never reports a cancel, so a run goes on until it finishes or a prompt stops it.
    bool takeCancelRequest() override { return false; }

private:
    platform::Prompts& prompts_;
};

// The site editor as far as "Build!" sees it: one settings model and folder per rotation.
class FakeEditor : public gallery::BuildHost {
public:
    // Every prompt of the command and of the build run goes to this one script, so a test lists
    // the checks' messages and the build's questions in the order they arise.
    platform::Prompts& prompts() override { return script; }
    // at() throws for an index past the end, so a test that adds folders must also give rotations
    // as many elements.
    TRotationSettings& settings() override { return rotations.at(current); }
    // Counts each call and lists the current rotation's folder through imageMasks, so the command
    // sees the files on disk at that moment.
    std::vector<std::string> refreshFileList() override {
        ++refreshes;
        return platform::listFiles(folders.at(current), gallery::imageMasks());
    }
    // Only the page-count prompt may appear here; the EXPECTs pin its title, text and preset "10".
    // The reply is whatever the test stored in typed, and nullopt stands for Cancel.
    std::optional<std::string> inputBox(const std::string& title, const std::string& prompt,
                                        const std::string& preset) override {
        EXPECT_EQ(title, "Number of Pages");
        EXPECT_EQ(prompt, "How many pages should be inserted into your site?");
        EXPECT_EQ(preset, "10");
        return typed;
    }
    void refreshStatus() override { ++statusRefreshes; }
    // Records a copy of the state each dialog opens with; an empty opened means the command
    // stopped before its dialog. Without runBuild the dialog returns dialogResult at once.
    bool showBuildDialog(TBuildState& state, const std::vector<std::string>& files) override {
        opened.push_back(state);
        if (!runBuild)
            return dialogResult;
        // The run builds into the current rotation's folder, where the tests look for Index.html
        // and copied files.
        gallery::TBuildSetup setup;
        setup.RotationFolder = folders.at(current).string();
        QuietBuild ui(script);
        TextMaker maker;
        gallery::TBuildRun run(settings(), state, setup, maker, ui);
        // FormShow reports whether the run starts itself; tying it to BuildAll means a single
        // "Build!" must reach the dialog with the flag cleared.
        const bool autoStart = run.FormShow(files);
        EXPECT_EQ(autoStart, state.BuildAll);
        // The result of pressing Start becomes the dialog's result that the command receives.
        return run.btnokClick();
    }
    void loadrotationlist() override { ++listRebuilds; }
    int rotationCount() override { return static_cast<int>(rotations.size()); }
    // Moves current even to an index listed as unloadable and only then reports failure, so
    // settings() afterwards refers to that rotation.
    bool selectRotation(int index) override {
        current = static_cast<std::size_t>(index);
        return !unloadable.count(index);
    }
    // Records each toggle, so the Build All tests can check that busy is set once and cleared
    // once, even when a step throws.
    void setBusy(bool busy) override { busyChanges.push_back(busy); }

    // Reassigned with a fresh ScriptedPrompts before each call, so expectations left over from an
    // earlier call cannot answer this one.
    ScriptedPrompts script;
    // One rotation by default; tests with more rotations replace this vector and refill folders to
    // the same size.
    std::vector<TRotationSettings> rotations = std::vector<TRotationSettings>(1);
    std::vector<fs::path> folders;
    std::size_t current = 0;
    std::set<int> unloadable;
    // The reply to the page-count prompt; it is read only after the no-images question is answered
    // Yes.
    std::optional<std::string> typed;
    // When false the dialog builds nothing and only returns dialogResult, which keeps the
    // check-only tests free of disk writes.
    bool runBuild = false;
    bool dialogResult = true;
    // One copy of the state for each dialog opened, in order.
    std::vector<TBuildState> opened;
    std::vector<bool> busyChanges;
    int refreshes = 0;
    int statusRefreshes = 0;
    // Counts calls to loadrotationlist; the tests expect exactly one rebuild per finished command.
    int listRebuilds = 0;
};

// Fixture for the command tests: a temporary root with one rotation folder, Rotation_1, and a
// build state shared by every call within one test.
class BuildEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name in the folder name keep concurrent runs and different tests
        // apart.
        root_ = fs::temp_directory_path() /
                ("buildentry_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes a tree left by an earlier crashed run, so each test starts from an empty root.
        fs::remove_all(root_);
        editor_.folders = {root_ / "Rotation_1"};
        fs::create_directories(editor_.folders[0]);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps TearDown from throwing when removal fails.
        fs::remove_all(root_, ec);
    }
    // Writes a template with both ***INDEX*** and ***CONTENT*** after extra in its body and
    // returns its path. The same name overwrites the file, which lets tests change a template
    // between cases.
    std::string goodTemplate(const std::string& name, const std::string& extra = "") {
        writeText(root_ / "styles" / name, "<html><head><title>t</title></head><body>" + extra +
                                               "***INDEX******CONTENT***</body></html>");
        return (root_ / "styles" / name).string();
    }
    // Writes count files named pic0.jpg, pic1.jpg and so on, each holding "x"; for example
    // addImages(0, 2) gives pic0.jpg and pic1.jpg in Rotation_1.
    void addImages(std::size_t rotation, int count) {
        for (int i = 0; i < count; ++i)
            writeText(editor_.folders.at(rotation) / ("pic" + std::to_string(i) + ".jpg"), "x");
    }

    fs::path root_;
    FakeEditor editor_;
    // Shared by every call in a test, so later calls see what earlier ones left behind, such as
    // CopyList or NoThumbnails.
    TBuildState state_;
};

// Each step repairs the failure of the step before and expects the next check's message, so the
// ladder's order is the order in which the checks run.
TEST_F(BuildEntry, ChecksRunInOrderAndTheFirstFailureEndsTheCommand) {
    TRotationSettings& s = editor_.rotations[0];
    // With DisplayAsImage false, image pages use their own template, so the image template is
    // checked and its compliance counts.
    s.DisplayAsImage = false;
    // Same-on-all modes make the header and footer HTML fields required; the ladder later switches
    // each to different-each so that the list files are checked instead.
    s.HeaderMode.select(gallery::hmSameOnAll);
    s.FooterMode.select(gallery::hmSameOnAll);
    // A template that exists but lacks the tokens: it passes the existence checks and fails only
    // the compliance test at the end.
    const std::string noContent = (root_ / "styles/plain.html").string();
    writeText(noContent, "<html><body>no token</body></html>");
    // head.txt exists and later serves as both header and footer list.
    writeText(root_ / "lists/head.txt", "<b>h</b>\n");

    struct Step {
        // The fixes accumulate, because s is never reset between steps.
        std::function<void()> fix; // applied before the attempt
        MsgKind kind;
        std::string message;
    };
    // Trace: with no template, and then with a path that does not exist, the same no-thumbnail
    // message appears; after every field is filled, the empty folder raises the images question;
    // only once two images exist is each template's compliance tested, thumbnails first.
    const std::vector<Step> ladder = {
        {[] {}, MsgKind::Information, gallery::kNoThumbnailTemplate},
        {[&] { s.Style_File = (root_ / "missing.html").string(); }, MsgKind::Information,
         gallery::kNoThumbnailTemplate},
        {[&] { s.Style_File = noContent; }, MsgKind::Information, gallery::kNoImageTemplate},
        {[&] { s.Image_Style_File = noContent; }, MsgKind::Information, gallery::kNoHeaderHTML},
        {[&] {
             // Different-each headers read a list file, so a missing list raises a warning instead
             // of the missing-HTML message.
             s.HeaderMode.select(gallery::hmDifferentEach);
             s.Header_File = (root_ / "lists/none.txt").string();
         },
         MsgKind::Warning, gallery::kNoHeaderFile},
        {[&] { s.Header_File = (root_ / "lists/head.txt").string(); }, MsgKind::Information,
         gallery::kNoFooterHTML},
        {[&] { s.FooterMode.select(gallery::hmDifferentEach); }, MsgKind::Warning,
         gallery::kNoFooterFile},
        {[&] { s.Footer_File = (root_ / "lists/head.txt").string(); }, MsgKind::Question,
         gallery::kNoImagesQuestion},
        {[&] { addImages(0, 2); }, MsgKind::Warning, gallery::thumbnailComplianceFailed(noContent)},
        {[&] { s.Style_File = goodTemplate("thumbs.html"); }, MsgKind::Warning,
         gallery::imageComplianceFailed(noContent)},
    };
    for (const auto& step : ladder) {
        SCOPED_TRACE(step.message);
        step.fix();
        editor_.script = ScriptedPrompts();
        // The images question is answered No, which ends the command; every other step expects a
        // plain message of its kind.
        if (step.kind == MsgKind::Question)
            editor_.script.expectQuestion(step.message, Answer::No);
        else
            editor_.script.expectMessage(step.kind, step.message);
        // Every step must stop before the dialog opens and without rebuilding the rotation list.
        EXPECT_EQ(gallery::btnbuildClick(editor_, state_, true), BuildOutcome::Stopped);
        EXPECT_TRUE(editor_.script.done());
        EXPECT_TRUE(editor_.opened.empty());
        EXPECT_EQ(editor_.listRebuilds, 0);
    }
    // The two compliance messages differ in their last character: the thumbnail one ends in '!'
    // and the image one in '.'.
    EXPECT_EQ(gallery::thumbnailComplianceFailed("t.html").back(), '!');
    EXPECT_EQ(gallery::imageComplianceFailed("t.html").back(), '.');
    // Only the two images remain, so none of the checks wrote into the rotation folder.
    EXPECT_EQ(platform::listFiles(editor_.folders[0]),
              (std::vector<std::string>{"pic0.jpg", "pic1.jpg"}))
        << "no check writes into the rotation folder";

    // With a compliant image template every check passes and the dialog opens.
    s.Image_Style_File = goodTemplate("image.html");
    editor_.script = ScriptedPrompts();
    // Setting BuildAll before a single build shows that the button clears the flag before it opens
    // the dialog.
    state_.BuildAll = true;
    EXPECT_EQ(gallery::btnbuildClick(editor_, state_, true), BuildOutcome::Built);
    ASSERT_EQ(editor_.opened.size(), 1u);
    EXPECT_FALSE(editor_.opened[0].BuildAll) << "the button clears the build-all flag";
    // The compliance test found the thumbnail template's ***INDEX*** and recorded it in the flags
    // the dialog receives.
    EXPECT_TRUE(editor_.opened[0].TemplateFlags.Thumbnail.Index);
    EXPECT_EQ(editor_.listRebuilds, 1);
}

// With no images, answering Yes asks for a page count: whole numbers from 1 to 10000, blanks
// trimmed, open the dialog with NoThumbnails and that PageCount; other input warns and stops;
// Cancel or No stops without a message.
TEST_F(BuildEntry, SiteWithoutImagesTakesAWholePositivePageCount) {
    editor_.rotations[0].Style_File = goodTemplate("thumbs.html");
    struct Case {
        Answer answer;
        std::optional<std::string> typed;
        bool invalid;
        // A count of 0 means the command stops and no dialog opens.
        int pages; // 0: no dialog
    };
    // For example " 12 " is trimmed to 12; "10001" is one past the limit; "99999999999" is past
    // the range of an int; "3.5" and "" are not whole numbers.
    const std::vector<Case> cases = {
        {Answer::Yes, "3", false, 3},          {Answer::Yes, " 12 ", false, 12},
        {Answer::Yes, "10000", false, 10000},  {Answer::Yes, "0", true, 0},
        {Answer::Yes, "-2", true, 0},          {Answer::Yes, "abc", true, 0},
        {Answer::Yes, "3.5", true, 0},         {Answer::Yes, "", true, 0},
        {Answer::Yes, "99999999999", true, 0}, {Answer::Yes, "10001", true, 0},
        {Answer::Yes, std::nullopt, false, 0}, {Answer::No, "3", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.value_or("(cancel)"));
        // Cleared each case so that a size of 1 counts only this case's dialog.
        editor_.opened.clear();
        editor_.script = ScriptedPrompts();
        editor_.script.expectQuestion(gallery::kNoImagesQuestion, c.answer);
        if (c.invalid)
            editor_.script.expectMessage(MsgKind::Warning, gallery::kInvalidNumber);
        editor_.typed = c.typed;
        const BuildOutcome outcome = gallery::btnbuildClick(editor_, state_, true);
        EXPECT_TRUE(editor_.script.done());
        if (c.pages == 0) {
            EXPECT_EQ(outcome, BuildOutcome::Stopped);
            EXPECT_TRUE(editor_.opened.empty());
        } else {
            ASSERT_EQ(editor_.opened.size(), 1u);
            EXPECT_TRUE(editor_.opened[0].NoThumbnails);
            EXPECT_EQ(editor_.opened[0].PageCount, c.pages);
        }
    }
    // The next "Build!" starts without the flag.
    addImages(0, 1);
    editor_.script = ScriptedPrompts();
    editor_.opened.clear();
    gallery::btnbuildClick(editor_, state_, true);
    ASSERT_EQ(editor_.opened.size(), 1u);
    EXPECT_FALSE(editor_.opened[0].NoThumbnails);
}

// Each file once: one that both templates name comes from the first.
TEST_F(BuildEntry, CopyAndExclusionListsHoldButtonsThenEachTemplatesFiles) {
    // Template references of several kinds: a body background in a sub-folder, a plain image, a
    // remote address with an upper-case scheme, which is not listed, and a script source.
    TRotationSettings& s = editor_.rotations[0];
    addImages(0, 1);
    s.Style_File = goodTemplate(
        "thumbs.html", "<body background=\"img/BG.gif\"><img src=\"Logo.gif\">"
                       "<img src=\"HTTP://example.com/x.gif\"><script src=\"js/a.js\"></script>");
    s.DisplayAsImage = false;
    s.Image_Style_File =
        goodTemplate("image.html", "<img src=\"frame.gif\"><img src=\"Logo.gif\">");
    s.UseCustomButtons = true;
    s.Previous_Page_File = "/nav/Prev.gif";
    s.Next_Page_File = "/nav/Next.gif";
    // An empty button file adds nothing to either list.
    s.Return_To_Index_File = "";
    // Stale entries stand in the shared state before the call; the expectations below show the
    // lists replaced, not extended.
    state_.CopyList = {{"/stale", "stale"}};
    state_.ExcludedNames = {"STALE"};

    ASSERT_EQ(gallery::btnbuildClick(editor_, state_, true), BuildOutcome::Built);
    const std::string styles = (root_ / "styles").string() + "/";
    // Site names upper-cased in list order: Next before Prev, then the thumbnail template's files,
    // then only the image template's new ones; Logo.gif, named by both templates, appears once.
    EXPECT_EQ(state_.ExcludedNames, (std::vector<std::string>{"NEXT.GIF", "PREV.GIF", "IMG/BG.GIF",
                                                              "LOGO.GIF", "JS/A.JS", "FRAME.GIF"}));
    // Template files carry the templates' folder as a third field and keep their sub-folder in the
    // site name; buttons have two fields and are named by their file name alone.
    EXPECT_EQ(state_.CopyList, (std::vector<TCopyEntry>{
                                   {"/nav/Next.gif", "Next.gif"},
                                   {"/nav/Prev.gif", "Prev.gif"},
                                   {styles + "img/BG.gif", "img/BG.gif", styles},
                                   {styles + "Logo.gif", "Logo.gif", styles},
                                   {styles + "js/a.js", "js/a.js", styles},
                                   {styles + "frame.gif", "frame.gif", styles},
                               }));
    // None of the template files exist on disk, yet no prompt appears.
    EXPECT_TRUE(editor_.script.done()) << "missing support files are the build's concern";
}

// A stylesheet the template links from a sub-folder lands in the same sub-folder of the site,
// where the built pages' link finds it.
TEST_F(BuildEntry, LinkedStylesheetIsCopiedWithItsSubFolder) {
    // A real build is needed here, because the copy itself is being checked.
    editor_.runBuild = true;
    addImages(0, 2);
    TRotationSettings& s = editor_.rotations[0];
    s.Style_File = goodTemplate("thumbs.html", "<link rel=\"stylesheet\" type=\"text/css\" "
                                               "href=\"css/site.css\">");
    writeText(root_ / "styles/css/site.css", "body { color: teal; }");
    // A finished single build asks whether to preview; No ends the command as Built.
    editor_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    ASSERT_EQ(gallery::btnbuildClick(editor_, state_, true), BuildOutcome::Built);
    EXPECT_TRUE(editor_.script.done());
    const fs::path site = editor_.folders[0];
    // The sheet keeps its css/ sub-folder in the site, and the built page keeps the href as
    // written, so the link resolves.
    EXPECT_EQ(testing_support::readText(site / "css/site.css"), "body { color: teal; }");
    EXPECT_NE(testing_support::readText(site / "Index.html").find("href=\"css/site.css\""),
              std::string::npos);
}

TEST_F(BuildEntry, TemplateReferenceOutsideTheSiteIsRefused) {
    // An image exists so that the checks reach the templates' references.
    addImages(0, 1);
    // A linked sub-folder of the templates' folder that leads elsewhere counts as "../".
    fs::create_directories(root_ / "shared");
    fs::create_directories(root_ / "styles");
    // styles/linked lies inside the templates' folder but resolves to root/shared, outside it.
    fs::create_symlink(root_ / "shared", root_ / "styles/linked");
    // Each reference leaves the folder in a different way: upwards, by an absolute path, or
    // through the link; both the image and the stylesheet forms are tried.
    for (const std::string ref : {"../shared/logo.gif", "/usr/share/logo.gif", "linked/logo.gif",
                                  "../x.css", "linked/site.css"}) {
        const std::string tag = ref.ends_with(".css")
                                    ? "<link rel=\"stylesheet\" href=\"" + ref + "\">"
                                    : "<img src=\"" + ref + "\">";
        const std::string file = goodTemplate("thumbs.html", tag);
        editor_.rotations[0].Style_File = file;
        editor_.script = ScriptedPrompts();
        // The message quotes the reference exactly as the template wrote it.
        editor_.script.expectMessage(MsgKind::Warning, gallery::referenceLeavesSite(file, ref));
        EXPECT_EQ(gallery::btnbuildClick(editor_, state_, true), BuildOutcome::Stopped);
        EXPECT_TRUE(editor_.script.done());
        EXPECT_TRUE(editor_.opened.empty());
    }
}

// A reference to a folder inside the site names no file to copy; the message says so, and
// every ".." spelling is still one that leaves the site.
TEST_F(BuildEntry, TemplateReferenceToAFolderIsRefusedAsAFolder) {
    addImages(0, 1);
    // img exists as a folder, so img/ names a folder inside the templates' folder.
    fs::create_directories(root_ / "styles/img");
    // Each url() and the reference the message should quote after normalising: an escaped
    // backslash becomes '/', "img/.." becomes "./", and "%2e%2e/" decodes to "../". Folders that
    // stay inside get referenceNamesFolder; those that rise above get referenceLeavesSite.
    const struct {
        std::string css;
        std::string reference;
        bool folder;
    } cases[] = {
        {"url(img/)", "img/", true},    {"url('img\\\\')", "img/", true},
        {"url(./)", "./", true},        {"url(img/..)", "./", true},
        {"url(..)", "../", false},      {"url(img/../../)", "../", false},
        {"url(%2e%2e/)", "../", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.css);
        const std::string file =
            goodTemplate("thumbs.html", "<style>a{background:" + c.css + "}</style>");
        editor_.rotations[0].Style_File = file;
        editor_.script = ScriptedPrompts();
        editor_.script.expectMessage(MsgKind::Warning,
                                     c.folder ? gallery::referenceNamesFolder(file, c.reference)
                                              : gallery::referenceLeavesSite(file, c.reference));
        EXPECT_EQ(gallery::btnbuildClick(editor_, state_, true), BuildOutcome::Stopped);
        EXPECT_TRUE(editor_.script.done());
        EXPECT_TRUE(editor_.opened.empty());
    }
}

// Stylesheets past the limit are not read, so the files they name are not copied: the build
// says so, as the compliance test does, and goes on.
TEST_F(BuildEntry, StylesheetsPastTheLimitAreWarnedOfAndTheBuildGoesOn) {
    addImages(0, 1);
    std::string links;
    // Writes kMaxStylesheets + 1 sheets, s0.css up to the limit's number, each naming its own
    // existing fN.gif, so the last sheet is the first one past the limit.
    for (std::size_t n = 0; n <= gallery::kMaxStylesheets; ++n) {
        const std::string sheet = "s" + std::to_string(n) + ".css";
        links += "<link rel=stylesheet href=" + sheet + ">";
        writeText(root_ / "styles" / sheet, "a{background:url(f" + std::to_string(n) + ".gif)}");
        writeText(root_ / "styles" / ("f" + std::to_string(n) + ".gif"), "gif");
    }
    const std::string file = goodTemplate("thumbs.html", links);
    editor_.rotations[0].Style_File = file;
    const std::string last = "s" + std::to_string(gallery::kMaxStylesheets) + ".css";
    // A single warning carries both the unlisted-files notice for the template and the name of the
    // first unread sheet, joined by a newline.
    editor_.script.expectMessage(MsgKind::Warning, gallery::filesNotListed(file) + "\n" +
                                                       gallery::tooManyStylesheetsWarning(last));
    // The warning does not stop the build: it still reports Built.
    ASSERT_EQ(gallery::btnbuildClick(editor_, state_, true), BuildOutcome::Built);
    EXPECT_TRUE(editor_.script.done());
    ASSERT_EQ(editor_.opened.size(), 1u);
    std::set<std::string> copied;
    for (const auto& entry : editor_.opened[0].CopyList)
        copied.insert(entry.Name);
    // The unread sheet is still copied, because the template links it. The f999/f1000 checks hold
    // with a limit of 1000: f999.gif comes from the last sheet read, f1000.gif from the unread
    // one.
    EXPECT_TRUE(copied.count(last));
    EXPECT_TRUE(copied.count("f999.gif"));
    EXPECT_FALSE(copied.count("f1000.gif"));
}

// Two different files never land under one name in the site: the build stops naming both.
// One file named twice, by two settings or two templates, is copied once.
TEST_F(BuildEntry, TwoFilesUnderOneNameStopTheBuildAndOneFileIsCopiedOnce) {
    editor_.runBuild = true;
    addImages(0, 2);
    // Two 1 x 1 pictures, one of a red and one of a blue pixel.
    const auto gif = [](char red, char blue) {
        // The two results differ only in the bytes passed in, so left and right hold different
        // files under one name.
        return std::string("GIF89a\1\0\1\0\x80\0\0", 13) + red + std::string(1, '\0') + blue +
               std::string("\0\0\0,\0\0\0\0\1\0\1\0\0\2\2D\1\0;", 19);
    };
    writeText(root_ / "left/arrow.gif", gif('\xff', '\0'));
    writeText(root_ / "right/arrow.gif", gif('\0', '\xff'));
    fs::create_directories(root_ / "linked");
    // linked/arrow.gif is a symlink to left's file: the same file reached by a second path.
    fs::create_symlink(root_ / "left/arrow.gif", root_ / "linked/arrow.gif");
    const std::string left = (root_ / "left/arrow.gif").string();
    const std::string right = (root_ / "right/arrow.gif").string();
    const std::string linked = (root_ / "linked/arrow.gif").string();
    // logo.gif exists in styles/ and in other/ with different bytes, and each template names it
    // relative to its own folder.
    writeText(root_ / "styles/logo.gif", "first logo");
    writeText(root_ / "other/logo.gif", "second logo");
    const std::string thumbs = goodTemplate("thumbs.html", "<img src=\"logo.gif\">");
    writeText(root_ / "other/image.html",
              "<html><body><img src=\"logo.gif\">***CONTENT***</body></html>");

    TRotationSettings& s = editor_.rotations[0];
    s.Style_File = thumbs;
    s.UseCustomButtons = true;
    s.Return_To_Index_File = "";
    struct Case {
        const char* name;
        std::string next;
        std::string previous;
        std::string imageTemplate; // none: no image pages
        std::string refusal;       // empty: built
    };
    // The first two cases bring two different files under one site name and must stop naming both
    // paths; the last two bring one file twice, directly or through the link, and must build with
    // a single copy.
    const std::vector<Case> cases = {
        {"two buttons of one name", left, right, "",
         gallery::sameSiteName("arrow.gif", left, right)},
        {"two templates' files of one name", left, left, root_ / "other/image.html",
         gallery::sameSiteName("logo.gif", (root_ / "styles/logo.gif").string(),
                               (root_ / "other/logo.gif").string())},
        {"one button twice", left, left, "", ""},
        {"one button by two names", left, linked, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the copy left by an earlier built case, so a refusal can show that nothing was
        // copied.
        fs::remove_all(editor_.folders[0] / "arrow.gif");
        editor_.opened.clear();
        editor_.script = ScriptedPrompts();
        s.Next_Page_File = c.next;
        s.Previous_Page_File = c.previous;
        s.DisplayAsImage = c.imageTemplate.empty();
        s.Image_Style_File = c.imageTemplate;
        if (!c.refusal.empty()) {
            editor_.script.expectMessage(MsgKind::Warning, c.refusal);
            EXPECT_EQ(gallery::btnbuildClick(editor_, state_, true), BuildOutcome::Stopped);
            EXPECT_TRUE(editor_.opened.empty());
            EXPECT_FALSE(fs::exists(editor_.folders[0] / "arrow.gif"));
        } else {
            editor_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
            EXPECT_EQ(gallery::btnbuildClick(editor_, state_, true), BuildOutcome::Built);
            ASSERT_EQ(editor_.opened.size(), 1u);
            // One copy entry for arrow.gif, however many settings named it.
            EXPECT_EQ(std::count_if(state_.CopyList.begin(), state_.CopyList.end(),
                                    [](const TCopyEntry& e) { return e.Name == "arrow.gif"; }),
                      1);
            // The copied bytes are left's, also when the second name reached it through the link.
            EXPECT_EQ(testing_support::readText(editor_.folders[0] / "arrow.gif"),
                      testing_support::readText(left));
        }
        EXPECT_TRUE(editor_.script.done());
    }
}

// A header or footer image that is a file on this computer shows in the preview but not on the
// published site: the build says which, in which field, and goes on.
TEST_F(BuildEntry, HeaderImagesOnThisComputerAreWarnedOfAndTheBuildGoesOn) {
    editor_.runBuild = true;
    addImages(0, 1);
    // The photo exists, so its absolute path names a file on this computer.
    const std::string photo = (root_ / "Pictures/007.jpg").string();
    writeText(photo, "photo");
    const std::string list = (root_ / "footers.txt").string();
    // The footer list uses CRLF line ends, a tab after IMG, upper-case SRC, blanks around '=',
    // single quotes and a '|' part, all of which must still be recognised.
    writeText(list, "<p>plain</p>\r\n<IMG\tSRC = '" + photo + "'>|x\r\n");
    TRotationSettings& s = editor_.rotations[0];
    s.Style_File = goodTemplate("thumbs.html", "<p>***HEADER***</p><p>***FOOTER***</p>");
    s.HeaderMode.select(gallery::hmSameOnAll);
    // What the image link builder makes of a path; a missing absolute path is a site address.
    s.Header_HTML = "<img SRC=\"" + photo + "\" BORDER=0>|<img src=/banner.gif><img data-src=\"" +
                    photo + "\"><img src=\"FILE:///tmp/x.gif\">";
    s.FooterMode.select(gallery::hmDifferentEach);
    s.Footer_File = list;
    // Expected findings in field order, header first: the existing path and the FILE: address.
    // /banner.gif does not exist and counts as a site address, and data-src is not an image
    // source.
    editor_.script.expectMessage(MsgKind::Warning,
                                 std::string(gallery::kLocalImagesWarning) + "\nHeader: " + photo +
                                     "\nHeader: FILE:///tmp/x.gif\nFooter: " + photo);
    editor_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    EXPECT_EQ(gallery::btnbuildClick(editor_, state_, true), BuildOutcome::Built);
    EXPECT_TRUE(editor_.script.done());
    // The warning leaves the page alone: Index.html keeps the local path as written.
    EXPECT_NE(testing_support::readText(editor_.folders[0] / "Index.html").find("<img SRC=\"" + photo),
              std::string::npos);

    // Images of the site or the web are no concern.
    s.Header_HTML = "<img src=\"logo.gif\"><img src=\"http://example.com/a.gif\">";
    // With the footer off and only site and web images in the header, the only prompt is the
    // preview question.
    s.FooterMode.select(gallery::hmNone);
    editor_.script = ScriptedPrompts();
    editor_.script.expectQuestion(gallery::kPreviewQuestion, Answer::No);
    EXPECT_EQ(gallery::btnbuildClick(editor_, state_, true), BuildOutcome::Built);
    EXPECT_TRUE(editor_.script.done());
}

// Four rotations with three images each: the second has no thumbnail template and the fourth
// cannot be loaded. Only the second shows a message; the other three carry on without prompts, and
// no preview question is asked.
TEST_F(BuildEntry, BuildAllBuildsEachRotationAndGoesOnPastAFailingOne) {
    editor_.runBuild = true;
    editor_.rotations = std::vector<TRotationSettings>(4);
    editor_.folders.clear();
    for (int n = 1; n <= 4; ++n) {
        editor_.folders.push_back(root_ / ("Rotation_" + std::to_string(n)));
        fs::create_directories(editor_.folders.back());
        addImages(static_cast<std::size_t>(n - 1), 3);
        editor_.rotations[static_cast<std::size_t>(n - 1)].Style_File = goodTemplate("thumbs.html");
    }
    // The second fails its check; the fourth's settings cannot be loaded.
    editor_.rotations[1].Style_File.clear();
    // selectRotation reports failure for index 3, so that rotation is skipped as Stopped without a
    // prompt.
    editor_.unloadable = {3};
    editor_.script.expectMessage(MsgKind::Information, gallery::kNoThumbnailTemplate);

    const auto outcomes = gallery::btnBuildAllClick(editor_, state_);
    EXPECT_EQ(outcomes, (std::vector<BuildOutcome>{BuildOutcome::Built, BuildOutcome::Stopped,
                                                   BuildOutcome::Built, BuildOutcome::Stopped}));
    EXPECT_TRUE(editor_.script.done()) << "no preview question in Build All";
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const bool built = i == 0 || i == 2;
        // Built rotations store Status 2; stopped ones keep 0 and get no Index.html.
        EXPECT_EQ(editor_.rotations[i].Status, built ? 2 : 0);
        EXPECT_EQ(fs::exists(editor_.folders[i] / "Index.html"), built);
    }
    EXPECT_FALSE(state_.BuildAll);
    EXPECT_EQ(editor_.listRebuilds, 1) << "the list is rebuilt once, at the end";
    // Busy is set once before the first rotation and cleared once after the last, not toggled for
    // each rotation.
    EXPECT_EQ(editor_.busyChanges, (std::vector<bool>{true, false}));
}

// Both rotations lack a template and the script expects nothing, so the first check's message
// throws; the flag, list rebuild and busy state must still be restored.
TEST_F(BuildEntry, BuildAllClearsItsFlagWhenAStepThrows) {
    editor_.rotations = std::vector<TRotationSettings>(2);
    editor_.folders = {root_ / "a", root_ / "b"};
    // The script has no answer for the first check's message.
    EXPECT_THROW(gallery::btnBuildAllClick(editor_, state_), platform::UnexpectedPrompt);
    EXPECT_FALSE(state_.BuildAll);
    EXPECT_EQ(editor_.listRebuilds, 1);
    EXPECT_EQ(editor_.busyChanges, (std::vector<bool>{true, false}));
}

// A fresh data folder: one site with one rotation of real images, image pages, page buttons
// (one JPEG, one GIF), navigation buttons and a template that uses files of its own folder.
class StoredSite : public ::testing::Test {
protected:
    // Builds a data folder named by process id and test, with the site's folder as a sibling
    // ending in "_sites", so that the site lies outside the data folder.
    void SetUp() override {
        data_ = fs::temp_directory_path() /
                ("buildsite_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(data_);
        sites_ = data_.string() + "_sites";
        fs::remove_all(sites_);
        rotation_ = sites_ / "demo/Rotation_1";
        fs::create_directories(rotation_);
        // The site list uses CRLF line ends while the other settings files use LF.
        writeText(data_ / "sites.ini", "[Sites]\r\nSite_1=Demo\r\n");
        writeText(data_ / "options.ini",
                  "[Options]\nUseRotations=True\nUseThumbsDirectory=True\nMaxFilenameLength=12\n");
        // "%/" in a path stands for the data folder. The rotation shows 3 x 2 thumbnails a page in
        // a 120 x 90 box; both page buttons and all three navigation buttons come from the data
        // folder.
        writeText(data_ / "Site_1.ini",
                  "[General]\nName=Demo\nPath=" + (sites_ / "demo/").string() +
                      "\nBaseHTMLName=index.html\nRotationCount=1\n"
                      "[Rotation_1]\nStyle_File=%/Styles/thumbs.html\n"
                      "Image_Style_File=%/Styles/image.html\nDisplayAsImage=False\n"
                      "Horizontal_Thumb_Count=3\nVertical_Thumb_Count=2\nThumb_Width=120\n"
                      "Thumb_Height=90\nFilename_Display=1\nPage_Number_Prefix=Pg\n"
                      "Header_HTML=<p>My gallery</p>\nImage_Header_Same_As_Index=True\n"
                      "Selected_Page_Index_File=%/Styles/on.jpg\n"
                      "Other_Page_Index_File=%/Styles/off.gif\n"
                      "Previous_Page_File=%/navgraph/prev.gif\nNext_Page_File=%/navgraph/next.gif\n"
                      "Return_To_Index_File=%/navgraph/home.gif\n");
        // The thumbnail template names img/bg.gif and logo.gif in its own folder, so a build must
        // copy both into the site.
        writeText(data_ / "Styles/thumbs.html",
                  "<!DOCTYPE html>\r\n<html><head><title>Demo</title></head>\r\n"
                  "<body background=\"img/bg.gif\">\r\n<img src=\"logo.gif\" alt=\"\">\r\n"
                  "***HEADER***\r\n***INDEX***\r\n***CONTENT***\r\n***FOOTER***\r\n</body></html>"
                  "\r\n");
        // The image template has no ***FOOTER***, so footers appear only on index pages.
        writeText(data_ / "Styles/image.html",
                  "<!DOCTYPE html>\r\n<html><head><title>Photo</title></head>\r\n<body>"
                  "***HEADER***\r\n***CONTENT***\r\n***INDEX***\r\n</body></html>\r\n");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(data_, ec);
        fs::remove_all(sites_, ec);
    }
    // Images and buttons drawn by Pillow: photo-like JPEGs of several sizes, a GIF, a name
    // with a blank, and decoys the build must leave alone.
    void drawImages() {
        // The rotation gets nine images: seven photos of varying sizes, one name with a blank, and
        // a palette GIF. old_thb.jpg is a decoy whose name reads as a thumbnail, and the data
        // folder gets the buttons, the logo and the background.
        const std::string script = R"PY(
import sys
from PIL import Image, ImageDraw
d, r = sys.argv[1], sys.argv[2]
def photo(path, w, h, mode="RGB"):
    im = Image.new("RGB", (w, h))
    dr = ImageDraw.Draw(im)
    for y in range(0, h, 8):
        dr.rectangle([0, y, w, y + 8], fill=((y * 3) % 256, (y * 7) % 256, 255 - y % 256))
    dr.ellipse([w // 4, h // 4, 3 * w // 4, 3 * h // 4], fill=(250, 200, 40))
    if mode == "P":
        im = im.convert("P")
    im.save(path)
for i, (w, h) in enumerate([(640, 480), (480, 640), (300, 300), (1200, 500), (50, 40),
                            (800, 600), (640, 427)]):
    photo(f"{r}/photo{i}.jpg", w, h)
photo(f"{r}/my photo.jpg", 400, 300)
photo(f"{r}/drawing.gif", 200, 150, "P")
photo(f"{r}/old_thb.jpg", 10, 10)
photo(f"{d}/Styles/on.jpg", 80, 24)
photo(f"{d}/Styles/off.gif", 80, 24, "P")
photo(f"{d}/Styles/logo.gif", 60, 20, "P")
import os
os.makedirs(f"{d}/Styles/img", exist_ok=True)
photo(f"{d}/Styles/img/bg.gif", 16, 16, "P")
os.makedirs(f"{d}/navgraph", exist_ok=True)
for n in ("prev", "next", "home"):
    photo(f"{d}/navgraph/{n}.gif", 40, 20, "P")
)PY";
        writeText(data_ / "draw.py", script);
        // Both folders are passed in single quotes, so paths holding blanks reach the script
        // whole.
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + (data_ / "draw.py").string() + "' '" +
                               data_.string() + "' '" + rotation_.string() + "'")
                                  .c_str()),
                  0);
    }

    // Runs buildsite on Site_1 with more arguments, after the shell commands before; its exit
    // status, and its output in output.
    int buildsite(const std::string& arguments, std::string& output,
                  const std::string& before = "") const {
        // The command runs in one shell, so before, for example "umask 077; ", applies to
        // buildsite. Its standard output and error both go to the log.
        const std::string log = (data_ / "buildsite.log").string();
        const int status =
            std::system((before + "'" GALVORA_BUILDSITE_PROGRAM "' '" + data_.string() +
                         "' Site_1" + arguments + " > '" + log + "' 2>&1")
                            .c_str());
        // The log is read even after a failure, so that assertions can print it.
        output = testing_support::readText(log);
        // A run killed by a signal is never read as a clean exit.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs the site check on the rotation folder; its exit status, and its report in report.
    int checkSite(std::string& report) const {
        const std::string file = (data_ / "check.txt").string();
        // The checker comes from the source tree and reads the rotation folder; it exits 0 for a
        // clean site and 1 with a report line for each broken reference.
        const std::string checker =
            std::string(GALVORA_SOURCE_DIR) + "/gallery/core/tests/html_check.py";
        const int status = std::system(("/usr/bin/python3 '" + checker + "' '" +
                                        rotation_.string() + "' > '" + file + "' 2>&1")
                                           .c_str());
        report = testing_support::readText(file);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path data_;
    // Where the site lies: outside the data folder.
    fs::path sites_;
    fs::path rotation_;
};

TEST_F(StoredSite, BuildsiteBuildsAFreshSiteWhosePagesParseAndWhoseLinksResolve) {
    // The test stops early when Pillow or html5lib is missing, with the message naming them.
    ASSERT_TRUE(pythonImports("PIL, html5lib"));
    drawImages();
    std::string output;
    // Three jobs build in parallel; a non-zero status prints the whole log.
    ASSERT_EQ(buildsite(" --jobs 3", output), 0) << output;

    // Nine images, six a page: two index pages, each image with its page and thumbnail.
    for (const char* file : {"index.html", "index2.html", "photo0.html", "my photo.html",
                             "drawing.html", "thumbs/photo0_thb.jpg", "thumbs/my photo_thb.jpg",
                             "thumbs/drawing_thb.jpg", "Page_Button_On_1.jpg", "Page_Button_2.gif",
                             "prev.gif", "next.gif", "home.gif", "logo.gif", "img/bg.gif"})
        EXPECT_TRUE(fs::exists(rotation_ / file)) << file << "\n" << output;
    // The decoy old_thb.jpg gets no thumbnail of its own.
    EXPECT_FALSE(fs::exists(rotation_ / "thumbs/old_thb_thb.jpg"));
    EXPECT_NE(output.find("Creating Thumbnail for photo3.jpg\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Creating the HTML Page, index2.html\n"), std::string::npos) << output;
    // The thumbnail touches its box: 1200 x 500 into 120 x 90 is 120 x 50.
    const std::string size = (data_ / "size.txt").string();
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                           "im = Image.open(sys.argv[1]); print(im.format, im.size)\" '" +
                           (rotation_ / "thumbs/photo3_thb.jpg").string() + "' > '" + size + "'")
                              .c_str()),
              0);
    EXPECT_EQ(testing_support::readText(size), "JPEG (120, 50)\n");
    const std::string stored = testing_support::readText(data_ / "Site_1.ini");
    // After the build, buildsite writes Status=2 back into the site's settings.
    EXPECT_NE(stored.find("Status=2\n"), std::string::npos) << "stored as built\n" << stored;

    // One thread writes the very same thumbnails and buttons.
    std::map<std::string, std::string> many;
    // Maps each JPEG and GIF below the rotation, by relative path, to its bytes; this covers
    // thumbnails, buttons and copied files.
    const auto images = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(rotation_))
            if (entry.path().extension() == ".jpg" || entry.path().extension() == ".gif")
                files[fs::relative(entry.path(), rotation_).string()] =
                    testing_support::readText(entry.path());
        return files;
    };
    many = images();
    // The thumbnails are removed so that the single-job build must remake them; equal maps mean
    // the parallel and serial builds wrote identical bytes.
    fs::remove_all(rotation_ / "thumbs");
    ASSERT_EQ(buildsite(" 1 --jobs=1", output), 0) << output;
    EXPECT_EQ(images(), many);
    // The second build found the copied buttons and support files in the folder and left
    // them out of the site's images.
    for (const char* file : {"thumbs/prev_thb.jpg", "thumbs/logo_thb.jpg",
                             "thumbs/Page_Button_1_thb.jpg", "prev.html"})
        EXPECT_FALSE(fs::exists(rotation_ / file)) << file;

    std::string report;
    EXPECT_EQ(checkSite(report), 0) << report;
}

// The files a build copies into the site (the template's own, the navigation buttons) take
// their permission bits under the builder's umask, never setuid, setgid or sticky.
TEST_F(StoredSite, BuildsiteCopiesSupportFilesUnderTheUmaskWithoutSpecialBits) {
    // Each original gets each source mode in turn, under each umask; the copies must have mode
    // source & 0777 & ~mask. For example 04755 under 022 gives 0755, 0666 under 077 gives 0600,
    // and 0600 under 022 stays 0600.
    ASSERT_TRUE(pythonImports("PIL"));
    drawImages();
    const std::map<std::string, fs::path> copies = {{"logo.gif", data_ / "Styles/logo.gif"},
                                                    {"img/bg.gif", data_ / "Styles/img/bg.gif"},
                                                    {"prev.gif", data_ / "navgraph/prev.gif"}};
    for (const mode_t source : {0666, 04755, 02755, 0600}) {
        for (const mode_t mask : {022, 077}) {
            SCOPED_TRACE(::testing::Message()
                         << std::oct << "source 0" << source << " umask 0" << mask);
            for (const auto& [copy, original] : copies)
                ASSERT_EQ(::chmod(original.c_str(), source), 0) << original;
            std::string output;
            std::ostringstream umask;
            umask << "umask " << std::oct << mask << "; ";
            ASSERT_EQ(buildsite(" --jobs 2", output, umask.str()), 0) << output;
            for (const auto& [copy, original] : copies) {
                struct stat st {};
                // lstat does not follow links, so a copy made as a symlink would fail the mode
                // comparison.
                ASSERT_EQ(::lstat((rotation_ / copy).c_str(), &st), 0) << copy;
                EXPECT_EQ(st.st_mode & 07777, source & 0777 & ~mask) << copy;
            }
        }
    }
}

// Photos named like the template's tokens: every token of the templates is replaced in every
// page, each once, by what it stands for, and every link of the site resolves.
TEST_F(StoredSite, BuildsitePagesKeepTheirTemplateWhateverThePhotosAreNamed) {
    ASSERT_TRUE(pythonImports("PIL, html5lib"));
    drawImages();
    const std::vector<std::string> tokens = {"***CONTENT***", "***INDEX***", "***HEADER***",
                                             "***FOOTER***"};
    for (const auto& token : tokens)
        fs::copy_file(rotation_ / "photo0.jpg", rotation_ / (token + ".jpg"));
    fs::copy_file(rotation_ / "photo0.jpg", rotation_ / "a***INDEX***b***FOOTER***.jpg");
    std::string settings = testing_support::readText(data_ / "Site_1.ini");
    // 18 is the length of "Filename_Display=1", so the replacement swaps exactly that setting for
    // four new lines.
    settings.replace(settings.find("Filename_Display=1"), 18,
                     "Filename_Display=2\nFooter_HTML=<p>The end</p>\n"
                     "Image_Footer_Same_As_Index=True\nImage_Display_Method=2");
    writeText(data_ / "Site_1.ini", settings);

    std::string output;
    ASSERT_EQ(buildsite(" --jobs 2", output), 0) << output;
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(rotation_)) {
        if (entry.path().extension() != ".html")
            continue;
        ++pages;
        const std::string page = testing_support::readText(entry.path());
        const std::string name = entry.path().filename().string();
        // No "***" survives anywhere, so neither template tokens nor photo names were expanded a
        // second time.
        EXPECT_EQ(page.find("***"), std::string::npos) << name << "\n" << page;
        const auto count = [&](const std::string& part) {
            std::size_t n = 0;
            for (auto at = page.find(part); at != std::string::npos; at = page.find(part, at + 1))
                ++n;
            return n;
        };
        // Each part appears exactly once: the header, the page index table and the content's
        // marker text.
        EXPECT_EQ(count("<p>My gallery</p>"), 1u) << name;
        EXPECT_EQ(count("<TABLE>"), 1u) << name << ": the page index";
        EXPECT_EQ(count("Galvora Pro Rapid Galvora Creation"), 1u) << name << ": the content";
        // A page is an index page when its name begins with "index"; only those carry the footer,
        // since the image template has no footer token.
        const bool thumbnailPage = name.rfind("index", 0) == 0;
        EXPECT_EQ(count("<p>The end</p>"), thumbnailPage ? 1u : 0u) << name;
    }
    EXPECT_EQ(pages, 3 + 14) << "three index pages and one page for each of 14 images";
    for (const auto& token : tokens) {
        // Token-named photos still get their page and thumbnail under their own names.
        EXPECT_TRUE(fs::exists(rotation_ / (token + ".html"))) << token;
        EXPECT_TRUE(fs::exists(rotation_ / "thumbs" / (token + "_thb.jpg"))) << token;
    }
    std::string report;
    EXPECT_EQ(checkSite(report), 0) << report;
}

// A rebuild keeps the thumbnails while box and quality stay, and remakes them all after
// either changed.
// Every way a template names a file of its folder, on a site that buildsite builds: what the
// stylesheets, style blocks and style attributes name with url() and @import is listed by the
// compliance test and travels with its sub-folder, so that every local reference of the built
// site resolves; remote and data: addresses are left alone.
TEST_F(StoredSite, BuildsiteCopiesWhatTemplateAndStylesheetsNameSoEveryReferenceResolves) {
    // Reference forms covered: a linked sheet, @import with a media list, url() in a style block
    // and in a style attribute with &quot;, a relative "../" from css/, a query and fragment after
    // the font, a cycle of imports, and a commented url(). Remote, protocol-relative and data:
    // addresses must not be listed.
    ASSERT_TRUE(pythonImports("PIL, html5lib"));
    drawImages();
    const fs::path styles = data_ / "Styles";
    writeText(styles / "thumbs.html",
              "<!DOCTYPE html>\n<html><head><title>Demo</title>\n"
              "<link rel=\"stylesheet\" href=\"css/site.css\">\n"
              "<STYLE>@import url('css/print.css') print;\n"
              "body { background: url(img/paper.gif) }</STYLE></head>\n"
              "<body><div style=\"background-image:url(&quot;img/cell.gif&quot;)\">\n"
              "<p style=\"background:url(https://example.com/x.png)\">x</p>\n"
              "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" alt=\"\">\n"
              "***INDEX***\n***CONTENT***\n</div></body></html>\n");
    writeText(styles / "css/site.css",
              "@import \"parts/more.css\";\n"
              "body { background: URL( ../img/bg.gif ) }\n"
              "li { list-style-image: url('bullet.gif') }\n"
              "@font-face { font-family: f; src: url(fonts/f.woff?#iefix) }\n"
              "a { background: url(data:image/png;base64,AAAA) }\n"
              "b { background: url(http://example.com/b.png) }\n"
              "i { background: url(//example.com/i.png) }\n"
              "/* u { background: url(commented.gif) } */\n");
    writeText(styles / "css/parts/more.css",
              "@import url(../site.css);\n.x { background: url(\"dot.gif\") }\n");
    writeText(styles / "css/print.css", "p { background: url(print.gif) }\n");
    // The files expected as listed, relative to Styles: for example "../img/bg.gif" in
    // css/site.css becomes img/bg.gif and "bullet.gif" becomes css/bullet.gif.
    const std::vector<std::string> support = {
        "css/site.css",      "css/parts/more.css", "css/print.css",  "img/paper.gif",
        "img/cell.gif",      "img/bg.gif",         "css/bullet.gif", "css/fonts/f.woff",
        "css/parts/dot.gif", "css/print.gif"};
    // Writes only files not already written above, so the sheets keep their contents.
    for (const auto& file : support)
        if (!fs::exists(styles / file))
            writeText(styles / file, "support " + file);

    gallery::TTemplateFlags flags;
    // The compliance test alone must list exactly the support set, with no warnings, before
    // buildsite copies it.
    const auto listed = gallery::TestCompliancy((styles / "thumbs.html").string(), true, flags);
    EXPECT_EQ(std::set<std::string>(listed.RequiredFiles.begin(), listed.RequiredFiles.end()),
              std::set<std::string>(support.begin(), support.end()));
    EXPECT_TRUE(listed.Warnings.empty()) << listed.Warnings.front();

    std::string output;
    ASSERT_EQ(buildsite(" --jobs 2", output), 0) << output;
    // Each file lands at the same relative path in the site with identical bytes.
    for (const auto& file : support)
        EXPECT_EQ(testing_support::readText(rotation_ / file), testing_support::readText(styles / file)) << file;
    // A url() inside a CSS comment is neither listed nor copied.
    EXPECT_FALSE(fs::exists(rotation_ / "commented.gif"));

    std::string report;
    EXPECT_EQ(checkSite(report), 0) << report;
    // The check sees a stylesheet's file go missing.
    fs::remove(rotation_ / "css/parts/dot.gif");
    EXPECT_EQ(checkSite(report), 1);
    EXPECT_EQ(report, "css/parts/more.css: url('dot.gif') names no file\n");
}

// A file that the template, a style block or attribute, or a stylesheet names out of the
// template's folder (by "../", an absolute path or a link) stops buildsite before anything is
// copied, with the message of a "../" reference.
TEST_F(StoredSite, BuildsiteRefusesEveryReferenceThatLeavesTheTemplatesFolder) {
    const fs::path styles = data_ / "Styles";
    // The photo is not an image; a refusal must come before anything reads it.
    writeText(rotation_ / "photo.jpg", "not read before the refusal");
    writeText(data_ / "secret.gif", "secret");
    writeText(data_ / "elsewhere/x.css", "a { background: url(y.gif) }");
    // Styles/out is a link to a folder outside the templates' folder.
    fs::create_symlink(data_ / "elsewhere", styles / "out");
    struct Case {
        const char* name;
        std::string html;
        std::string css;
        std::string link;
        std::string reference;
    };
    // Each case leaves the folder in one way: the sheet itself a link to an outside file, a sheet
    // reached through the linked folder, "../" from css/, @import through the link, an absolute
    // url(), "../" in a style attribute, and a file: address. The reference quoted is taken
    // relative to the templates' folder, as "../secret.gif" shows.
    const std::vector<Case> cases = {
        {"linked stylesheet that is a link to a file elsewhere", "", "", "/etc/passwd",
         "css/site.css"},
        {"linked stylesheet in a linked folder", "<link rel=stylesheet href=out/x.css>", "", "",
         "out/x.css"},
        {"url() in a stylesheet above the folder", "", "a{background:url(../../secret.gif)}", "",
         "../secret.gif"},
        {"@import through a linked folder", "", "@import \"../out/x.css\";", "", "out/x.css"},
        {"absolute url() in a style block", "<style>a{background:url(/etc/x.gif)}</style>", "", "",
         "/etc/x.gif"},
        {"../ in a style attribute", "<p style=\"background:url(../secret.gif)\">p</p>", "", "",
         "../secret.gif"},
        {"file: address in a stylesheet", "", "a{background:url(file:///etc/passwd)}", "",
         "file:///etc/passwd"},
    };
    const std::string file = (styles / "thumbs.html").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The css folder is removed each case, so a previous link or sheet cannot linger.
        fs::remove_all(styles / "css");
        if (c.link.empty()) {
            writeText(styles / "css/site.css", c.css);
        } else {
            fs::create_directories(styles / "css");
            fs::create_symlink(c.link, styles / "css/site.css");
        }
        writeText(file, "<html><head><link rel=\"stylesheet\" href=\"css/site.css\"></head><body>" +
                            c.html + "***CONTENT***</body></html>");
        std::string output;
        // A refusal exits with status 1 and prints the message after "warning: ".
        EXPECT_EQ(buildsite("", output), 1) << output;
        EXPECT_NE(output.find("warning: " + gallery::referenceLeavesSite(file, c.reference) + "\n"),
                  std::string::npos)
            << output;
        std::vector<std::string> written;
        // Only the photo remains in the rotation folder, so nothing was copied before the refusal.
        for (const auto& entry : fs::recursive_directory_iterator(rotation_))
            written.push_back(fs::relative(entry.path(), rotation_).string());
        EXPECT_EQ(written, std::vector<std::string>{"photo.jpg"});
    }
}

TEST_F(StoredSite, BuildsiteRemakesThumbnailsOnlyAfterBoxOrQualityChanged) {
    ASSERT_TRUE(pythonImports("PIL"));
    drawImages();
    // Counts "Creating Thumbnail for " lines in one build's output: the number of thumbnails that
    // build remade.
    const auto madeByBuild = [&] {
        std::string output;
        EXPECT_EQ(buildsite(" --jobs 2", output), 0) << output;
        int made = 0;
        for (auto at = output.find("Creating Thumbnail for "); at != std::string::npos;
             at = output.find("Creating Thumbnail for ", at + 1))
            ++made;
        return made;
    };
    // Replaces an existing key= line up to its line end, keeping the CR or LF; for example
    // "\nThumb_Width=120\n" becomes "\nThumb_Width=60\n". A missing key is appended at the end,
    // which lies in the [Rotation_1] section.
    const auto setSetting = [&](const std::string& key, const std::string& value) {
        std::string ini = testing_support::readText(data_ / "Site_1.ini");
        const auto at = ini.find("\n" + key + "=");
        if (at == std::string::npos) {
            ini += key + "=" + value + "\n";
        } else {
            const auto end = ini.find_first_of("\r\n", at + 1);
            ini.replace(at + 1, end - at - 1, key + "=" + value);
        }
        writeText(data_ / "Site_1.ini", ini);
    };
    // Reads the thumbnail with the imaging library in this process, which needs PGraphicInit
    // before loading.
    const auto thumbSize = [&] {
        imaging::PGraphicInit();
        imaging::TPixelGraphic thumb;
        thumb.LoadFromFile((rotation_ / "thumbs/photo3_thb.jpg").string());
        return std::to_string(thumb.GetWidth()) + "x" + std::to_string(thumb.GetHeight());
    };
    // Nine thumbnails first, none on an unchanged rebuild, all nine after the width changes, none
    // again, and all nine after the JPEG quality is set.
    EXPECT_EQ(madeByBuild(), 9);
    EXPECT_EQ(madeByBuild(), 0);
    setSetting("Thumb_Width", "60");
    EXPECT_EQ(madeByBuild(), 9);
    // 1200 x 500 into a 60 x 90 box scales by 0.05, giving 60 x 25.
    EXPECT_EQ(thumbSize(), "60x25");
    EXPECT_EQ(madeByBuild(), 0);
    setSetting("Thumb_JPEG_Quality", "40");
    EXPECT_EQ(madeByBuild(), 9);
    EXPECT_EQ(madeByBuild(), 0);
}

TEST_F(StoredSite, BuildsiteFailsForAMissingSiteOrTemplate) {
    // Calls the stored build in this process with TextMaker, so the messages can be read from a
    // stream without running the program.
    TextMaker maker;
    std::ostringstream out;
    EXPECT_FALSE(gallery::buildStoredRotation(data_.string(), "Site_9", 1, 1, false, maker, out));
    // An unknown site is reported as an error naming it.
    EXPECT_NE(out.str().find("error: the site, Site_9, cannot be loaded"), std::string::npos);

    fs::remove(data_ / "Styles/thumbs.html");
    out.str("");
    EXPECT_FALSE(gallery::buildStoredRotation(data_.string(), "Site_1", 1, 1, false, maker, out));
    // With the template gone, the output is exactly one line: the same message the editor's first
    // check shows, prefixed "information: ".
    EXPECT_EQ(out.str(), std::string("information: ") + gallery::kNoThumbnailTemplate + "\n");
}

// Every regular file below folder with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    // Maps each regular file below folder by full path to its bytes, or to its size when larger
    // than 1 MiB. is_regular_file follows links, so the is_symlink test keeps links out.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[entry.path().string()] = entry.file_size() > (1u << 20)
                                               ? std::to_string(entry.file_size()) + " bytes"
                                               : testing_support::readText(entry.path());
    return files;
}

// A settings file that is a FIFO, a folder, a link to an endless device or larger than any
// settings file: the build says which file and why at once, and writes nothing.
TEST_F(StoredSite, BuildsiteRefusesSettingsFilesItCannotRead) {
    // Each of the three settings files in turn is set aside and replaced by each odd kind, then
    // restored, so that one case cannot affect the next.
    for (const char* name : {"Site_1.ini", "sites.ini", "options.ini"}) {
        for (const testing_support::OddFile& kind : testing_support::oddSettingsFiles()) {
            SCOPED_TRACE(std::string(name) + " as a " + kind.name);
            const fs::path file = data_ / name;
            const fs::path saved = data_.string() + "_" + name;
            fs::rename(file, saved);
            kind.make(file.string());
            const auto before = filesBelow(data_);
            const auto start = std::chrono::steady_clock::now();
            std::string output;
            // The run must fail quickly: a FIFO or an endless device must not make the read block
            // or run on past ten seconds.
            EXPECT_EQ(buildsite(" --yes", output), 1);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
            // The error names the site, the data folder, the unreadable file and the kind's
            // reason.
            EXPECT_NE(output.find("error: the site, Site_1, cannot be loaded from " +
                                  data_.string() + "/: Cannot read " + file.string() + ": " +
                                  kind.why + "\n"),
                      std::string::npos)
                << output;
            // The log is removed before the snapshot is compared, since buildsite wrote it into
            // the data folder itself.
            fs::remove(data_ / "buildsite.log");
            EXPECT_EQ(filesBelow(data_), before);
            EXPECT_TRUE(fs::is_empty(rotation_));
            EXPECT_FALSE(fs::exists(data_ / "builds"));
            // remove_all because the odd file may be a folder; the saved file then returns to its
            // place.
            fs::remove_all(file);
            fs::rename(saved, file);
        }
    }
}

// A rotation folder that is the data folder, or a first page that is no web page: refused
// before anything is written, the site list and the site's settings among them.
TEST_F(StoredSite, BuildsiteRefusesTheDataFolderAndPagesThatAreNoWebPages) {
    struct Case {
        const char* rotationPath;
        const char* page;
        std::string message;
    };
    const std::string data = data_.string() + "/";
    // Two ways a build could overwrite the data: a rotation folder that is the data folder or lies
    // inside it, or a first page named like a settings file.
    const Case cases[] = {
        {"%/", "sites.ini",
         "The folder, " + data +
             ", is the programs' data folder and cannot be a rotation's "
             "folder."},
        {"%/", "Site_1.ini",
         "The folder, " + data +
             ", is the programs' data folder and cannot be a rotation's "
             "folder."},
        {"%/Styles/", "index.html",
         "The folder, " + data + "Styles/, is inside the programs' data folder, " + data +
             ", and cannot be a rotation's folder."},
        {"", "sites.ini",
         "The page name, sites.ini, is not a web page's name: it must end in .htm or .html and "
         "name no folder."},
        {"", "Site_1.ini",
         "The page name, Site_1.ini, is not a web page's name: it must end in .htm or .html and "
         "name no folder."},
    };
    const std::string settings = testing_support::readText(data_ / "Site_1.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rotationPath) + " " + c.page);
        std::string text = settings;
        // 23 is the length of "BaseHTMLName=index.html"; the whole setting is replaced by the
        // case's page name.
        text.replace(text.find("BaseHTMLName=index.html"), 23,
                     std::string("BaseHTMLName=") + c.page);
        // Appended at the end, Rotation_Path falls in the [Rotation_1] section; an empty path
        // keeps the rotation in its folder under the site.
        if (*c.rotationPath)
            text += std::string("Rotation_Path=") + c.rotationPath + "\n";
        writeText(data_ / "Site_1.ini", text);
        const auto before = filesBelow(data_);
        std::string output;
        EXPECT_EQ(buildsite(" --yes", output), 1);
        EXPECT_NE(output.find("warning: " + c.message + "\n"), std::string::npos) << output;
        fs::remove(data_ / "buildsite.log");
        // Nothing below the data folder changed, the settings and site list among them, and the
        // rotation folder stays empty.
        EXPECT_EQ(filesBelow(data_), before);
        EXPECT_TRUE(fs::is_empty(rotation_));
    }
}

// Without --yes a question is answered No: the build stops there, says so and writes nothing,
// neither into the folder nor into the stored settings.
TEST_F(StoredSite, BuildsiteAnswersNoUnlessToldYes) {
    // The rotation folder holds no images here, so buildsite always reaches the no-images
    // question.
    const std::string settingsBefore = testing_support::readText(data_ / "Site_1.ini");
    const std::string question = std::string("question: ") + gallery::kNoImagesQuestion;
    struct Case {
        const char* flag;
        int status;
        std::string answer;
    };
    // Without --yes the question is answered No and the run exits 1; with --yes it is answered Yes
    // and the run builds index.html.
    for (const Case& c : {Case{"", 1, " -> No"}, Case{" --yes", 0, " -> Yes"}}) {
        SCOPED_TRACE(c.flag);
        std::string output;
        EXPECT_EQ(buildsite(c.flag, output), c.status) << output;
        EXPECT_NE(output.find(question + c.answer + "\n"), std::string::npos) << output;
        if (c.status != 0) {
            EXPECT_TRUE(fs::is_empty(rotation_));
            // Stored settings are unchanged, so a stopped build does not record a status.
            EXPECT_EQ(testing_support::readText(data_ / "Site_1.ini"), settingsBefore);
        } else {
            EXPECT_TRUE(fs::exists(rotation_ / "index.html"));
        }
    }
}

// A photo that cannot be read (random bytes under a JPEG's name): without --yes the build
// stops at its question; with --yes the site is built without it, and no page names it.
TEST_F(StoredSite, BuildsiteLeavesADamagedPhotoOutOfThePagesWhenToldToGoOn) {
    ASSERT_TRUE(pythonImports("PIL, html5lib"));
    drawImages();
    std::string bytes;
    // 4000 bytes that the JPEG reader rejects, as the expected question text shows.
    for (int i = 0; i < 4000; ++i)
        bytes += static_cast<char>((i * 7919 + 13) % 251);
    writeText(rotation_ / "broken.jpg", bytes);
    const std::string question =
        "question: Error encountered creating the thumbnail for broken.jpg: JPG: Not a JPEG file";
    struct Case {
        const char* flag;
        int status;
        const char* answer;
    };
    // The --yes run comes second, so the checks after the loop see the site it built.
    for (const Case& c : {Case{"", 1, " -> No\n"}, Case{" --yes", 0, " -> Yes\n"}}) {
        SCOPED_TRACE(c.flag);
        std::string output;
        EXPECT_EQ(buildsite(std::string(" --jobs 2") + c.flag, output), c.status) << output;
        const auto asked = output.find(question);
        ASSERT_NE(asked, std::string::npos) << output;
        // The answer must follow the question in the output, not merely appear somewhere in it.
        EXPECT_NE(output.find(c.answer, asked), std::string::npos) << output;
    }
    EXPECT_FALSE(fs::exists(rotation_ / "broken.html"));
    EXPECT_FALSE(fs::exists(rotation_ / "thumbs/broken_thb.jpg"));
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(rotation_)) {
        if (entry.path().extension() != ".html")
            continue;
        ++pages;
        EXPECT_EQ(testing_support::readText(entry.path()).find("broken"), std::string::npos)
            << entry.path();
    }
    // Nine photos: two index pages and nine image pages.
    EXPECT_EQ(pages, 11);
    EXPECT_TRUE(fs::exists(rotation_ / "broken.jpg")) << "the photo itself stays";
    std::string report;
    EXPECT_EQ(checkSite(report), 0) << report;
}

} // namespace
