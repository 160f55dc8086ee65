/*
 * Runs the checks and gathering that come before the "Build Site" dialog. It also drives "Build
 * All" and a windowless build of one stored rotation. btnbuildClick takes these steps in order: it
 * refreshes the file list, applies default settings and runs checkSettings. When there are no
 * images it offers a site without thumbnails. It then fills state.CopyList and state.ExcludedNames
 * from the custom buttons and both templates through addCopy, warns of local header and footer
 * images, and passes state and the files to showBuildDialog. btnBuildAllClick repeats this for
 * each rotation with BuildAll set. buildStoredRotation wraps a loaded rotation in line-printing
 * prompts, UI and host so the same path runs without a window, and saves the rotation only after a
 * finished build.
 */
#include "gallery/core/buildentry.h"

#include "gallery/core/headerfooter.h"
#include "gallery/core/pages.h"
#include "gallery/core/paths.h"
#include "gallery/core/rotationlist.h"
#include "gallery/core/sitestore.h"
#include "gallery/core/templates.h"
#include "platform/asciicase.h"
#include "platform/fileops.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <stdexcept>

namespace gallery {
namespace fs = std::filesystem;

namespace {

// An empty path is refused before the filesystem is asked, and any filesystem error reads as false
// through ec instead of throwing.
bool isFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Gives the last path component, so a path ending in a slash gives an empty name.
std::string fileName(const std::string& path) {
    return fs::path(path).filename().string();
}

// Gives the parent folder with a trailing slash, so a reference can be appended directly:
// "tpl/page.html" gives "tpl/", while a bare "page.html" gives "" and its references stay
// relative.
std::string folderOf(const std::string& file) {
    const std::string folder = fs::path(file).parent_path().string();
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// The settings checks in order; the first that fails is shown and ends the command.
bool checkSettings(const TRotationSettings& s, platform::Prompts& prompts) {
    if (!isFile(s.Style_File)) {
        prompts.information(kNoThumbnailTemplate);
        return false;
    }
    // The image template is needed only when images get pages of their own, that is, when
    // DisplayAsImage is false.
    if (!s.DisplayAsImage && !isFile(s.Image_Style_File)) {
        prompts.information(kNoImageTemplate);
        return false;
    }
    // The header and footer are paired in one table so the same two rules apply to both; the
    // members are references into s, so nothing is copied.
    const struct {
        const TListChoice& mode;
        const std::string& html;
        const std::string& file;
        const char* noHtml;
        const char* noFile;
    } parts[] = {{s.HeaderMode, s.Header_HTML, s.Header_File, kNoHeaderHTML, kNoHeaderFile},
                 {s.FooterMode, s.Footer_HTML, s.Footer_File, kNoFooterHTML, kNoFooterFile}};
    for (const auto& part : parts) {
        // "Same on all" needs non-empty HTML and fails as information; "different each" needs an
        // existing list file and fails as a warning.
        if (part.mode.index() == hmSameOnAll && part.html.empty()) {
            prompts.information(part.noHtml);
            return false;
        }
        if (part.mode.index() == hmDifferentEach && !isFile(part.file)) {
            prompts.warning(part.noFile);
            return false;
        }
    }
    return true;
}

// Asks for a site without thumbnails and its page count; false when the command ends.
bool askForPageCount(BuildHost& host, TBuildState& state) {
    // The default answer is Yes; declining ends the command with nothing changed.
    if (!host.prompts().yesNo(kNoImagesQuestion, platform::Answer::Yes))
        return false;
    // nullopt means the box was cancelled.
    const auto text = host.inputBox(kPageCountTitle, kPageCountPrompt, kPageCountPreset);
    if (!text)
        return false;
    const auto count = parsePageCount(*text);
    if (!count) {
        host.prompts().warning(kInvalidNumber);
        return false;
    }
    // These are set only after a valid count, so a refused count leaves NoThumbnails false, as
    // btnbuildClick reset it.
    state.PageCount = *count;
    state.NoThumbnails = true;
    return true;
}

// Lists a file to copy, and its name as no site image: once when it is listed already, refused
// (false, after saying so) when another file is listed under its name.
bool addCopy(BuildHost& host, TBuildState& state, TCopyEntry entry,
             const std::string& excludedName) {
    // Entries are matched by their site name, not by their source path.
    const auto listed =
        std::find_if(state.CopyList.begin(), state.CopyList.end(),
                     [&](const TCopyEntry& other) { return other.Name == entry.Name; });
    if (listed == state.CopyList.end()) {
        // The excluded name is added only with a new entry and stored in ASCII upper case, so a
        // repeated file adds no second excluded name.
        state.ExcludedNames.push_back(platform::upperAscii(excludedName));
        state.CopyList.push_back(std::move(entry));
        return true;
    }
    // The same source string, or another path to the same file, counts as already listed and is
    // accepted without a new entry.
    if (listed->Source == entry.Source || platform::sameFile(listed->Source, entry.Source))
        return true;
    host.prompts().warning(sameSiteName(entry.Name, listed->Source, entry.Source));
    host.refreshStatus();
    return false;
}

// Says which header and footer images the published site cannot show; the build goes on.
void warnOfLocalImages(const TRotationSettings& s, platform::Prompts& prompts) {
    // The image page parts test the ihm choices, and the header and footer parts test the hm
    // choices.
    const struct {
        const char* field;
        bool sameOnAll;
        bool differentEach;
        const std::string& html;
        const std::string& file;
    } parts[] = {
        {"Header", s.HeaderMode.index() == hmSameOnAll, s.HeaderMode.index() == hmDifferentEach,
         s.Header_HTML, s.Header_File},
        {"Footer", s.FooterMode.index() == hmSameOnAll, s.FooterMode.index() == hmDifferentEach,
         s.Footer_HTML, s.Footer_File},
        {"Image Page Header", s.ImageHeaderMode.index() == ihmSameOnAll,
         s.ImageHeaderMode.index() == ihmDifferentEach, s.Image_Header_HTML, s.Image_Header_File},
        {"Image Page Footer", s.ImageFooterMode.index() == ihmSameOnAll,
         s.ImageFooterMode.index() == ihmDifferentEach, s.Image_Footer_HTML, s.Image_Footer_File},
    };
    std::vector<std::string> lines;
    for (const auto& part : parts) {
        std::vector<std::string> htmls;
        if (part.sameOnAll)
            htmls.push_back(part.html);
        // A list file replaces the single HTML with every HTML it holds; an unreadable list gives
        // nothing to check here.
        try {
            if (part.differentEach)
                htmls = readListFile(part.file);
        } catch (const platform::FileError&) {
            // The build itself says that a list cannot be read.
        }
        // Each local image source becomes one "field: source" line, and a line already gathered is
        // not added again.
        for (const std::string& html : htmls)
            for (const std::string& source : localImageSources(html))
                if (const std::string line = std::string(part.field) + ": " + source;
                    std::find(lines.begin(), lines.end(), line) == lines.end())
                    lines.push_back(line);
    }
    std::string warning = kLocalImagesWarning;
    for (const std::string& line : lines)
        warning += "\n" + line;
    // The warning is shown only when at least one line was found; otherwise nothing is said.
    if (!lines.empty())
        prompts.warning(warning);
}

// Tests a template and adds the files it uses; false (after saying why) when it fails.
bool addTemplateFiles(BuildHost& host, TBuildState& state, const std::string& file,
                      bool isThumbnailTemplate) {
    // The compliance test also updates state.TemplateFlags, so the thumbnail template is tested
    // before the image template.
    const TComplianceResult result = TestCompliancy(file, isThumbnailTemplate, state.TemplateFlags);
    if (!result.Passed()) {
        host.prompts().warning(isThumbnailTemplate ? thumbnailComplianceFailed(file)
                                                   : imageComplianceFailed(file));
        host.refreshStatus();
        return false;
    }
    // Files a stylesheet names that could not be listed are not copied: say so, and build.
    std::string unlisted;
    // Only the warnings that unlistedFilesWarning accepts are gathered, one per line under the
    // filesNotListed heading, and they do not stop the build.
    for (const auto& warning : result.Warnings)
        if (unlistedFilesWarning(warning))
            unlisted += "\n" + warning;
    if (!unlisted.empty())
        host.prompts().warning(filesNotListed(file) + unlisted);
    // References are relative to the template's folder, so each source is that folder plus the
    // reference as written.
    const std::string folder = folderOf(file);
    for (const auto& reference : result.RequiredFiles) {
        // nullopt means the reference names a folder or lies outside the site; namesFolder picks
        // which message is shown.
        const auto name = siteRelativeName(reference, folder);
        if (!name) {
            host.prompts().warning(namesFolder(reference) ? referenceNamesFolder(file, reference)
                                                          : referenceLeavesSite(file, reference));
            host.refreshStatus();
            return false;
        }
        // A file both templates name is copied once.
        if (!addCopy(host, state, {folder + reference, *name, folder}, reference))
            return false;
    }
    return true;
}

} // namespace

std::string thumbnailComplianceFailed(const std::string& templateFile) {
    return "The HTML Template file, " + templateFile +
           ", has failed the compliancy test.  Please use 'Test Compliance' to review and correct "
           "the problems!";
}

std::string imageComplianceFailed(const std::string& templateFile) {
    return "The HTML Template file for your image pages, " + templateFile +
           ", has failed the compliancy test.  Please use 'Test Compliance' to review and correct "
           "the problems.";
}

std::string referenceLeavesSite(const std::string& templateFile, const std::string& reference) {
    return "The HTML Template file, " + templateFile + ", refers to the file, " + reference +
           ", which lies outside your site folder.  Please refer only to files in the "
           "template's folder or below it!";
}

std::string referenceNamesFolder(const std::string& templateFile, const std::string& reference) {
    return "The HTML Template file, " + templateFile + ", refers to " + reference +
           ", which names a folder, not a file.  Please refer only to files!";
}

std::string sameSiteName(const std::string& name, const std::string& first,
                         const std::string& second) {
    return "Two different files would be copied to your site as " + name + ": " + first + " and " +
           second + ".  Please rename one of them!";
}

std::string filesNotListed(const std::string& templateFile) {
    return "Not every file that the stylesheets of the HTML Template file, " + templateFile +
           ", use could be listed; those will not be copied to your site:";
}

// Example: "  +007 " trims to "+007", i is 1, the first non-zero digit is at 3, and the result is
// 7, while "+", "-5", "1a", "000" and "" each give nullopt.
std::optional<int> parsePageCount(const std::string& text) {
    const std::string trimmed = [&] {
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string::npos)
            return std::string();
        // The substring runs from the first to the last non-blank character; for " 12 " that is
        // from 1 to 2, a length of 2.
        return text.substr(first, text.find_last_not_of(" \t") - first + 1);
    }();
    if (trimmed.empty())
        return std::nullopt;
    std::size_t i = trimmed[0] == '+' || trimmed[0] == '-' ? 1 : 0;
    if (i == trimmed.size())
        return std::nullopt;
    for (std::size_t k = i; k < trimmed.size(); ++k)
        if (trimmed[k] < '0' || trimmed[k] > '9')
            return std::nullopt;
    // The minus sign is refused only after the digit check, so every signed form passes the same
    // scan first.
    if (trimmed[0] == '-')
        return std::nullopt;
    // Leading zeros aside, more digits than the limit has is out of range.
    const std::size_t firstDigit = trimmed.find_first_not_of('0', i);
    if (firstDigit == std::string::npos)
        return std::nullopt; // zero
    // Ten or more significant digits are refused before strtol, so the value converted always fits
    // in a long.
    if (trimmed.size() - firstDigit > 9)
        return std::nullopt;
    const long value = std::strtol(trimmed.c_str() + firstDigit, nullptr, 10);
    if (value < 1 || value > kMaxPageCount)
        return std::nullopt;
    return static_cast<int>(value);
}

BuildOutcome btnbuildClick(BuildHost& host, TBuildState& state, bool fromButton) {
    // The list is refreshed first because an empty list is what leads to the page count question.
    const std::vector<std::string> files = host.refreshFileList();
    // This is reset on each call, so a thumbnail-less choice made for one rotation does not carry
    // over to the next.
    state.NoThumbnails = false;
    if (fromButton)
        state.BuildAll = false;

    TRotationSettings& s = host.settings();
    // Defaults are filled in before the checks, so the checks see the completed settings.
    SetDefaultValues(s);
    platform::Prompts& prompts = host.prompts();
    if (!checkSettings(s, prompts))
        return BuildOutcome::Stopped;
    if (files.empty() && !askForPageCount(host, state))
        return BuildOutcome::Stopped;

    // The lists are cleared so that each call gathers from scratch, starting with the custom
    // buttons.
    state.CopyList.clear();
    state.ExcludedNames.clear();
    if (s.UseCustomButtons) {
        // Each button file is copied under its own file name, and that name is kept out of the
        // site images.
        for (const std::string* button :
             {&s.Next_Page_File, &s.Previous_Page_File, &s.Return_To_Index_File}) {
            // An unset return-to-index button is no file to copy.
            if (button->empty())
                continue;
            if (!addCopy(host, state, {*button, fileName(*button)}, fileName(*button)))
                return BuildOutcome::Stopped;
        }
    }
    // An entry named by both templates is copied once, through addCopy's lookup by site name.
    if (!addTemplateFiles(host, state, s.Style_File, true))
        return BuildOutcome::Stopped;
    if (!s.DisplayAsImage && !addTemplateFiles(host, state, s.Image_Style_File, false))
        return BuildOutcome::Stopped;
    // Local image warnings are shown, but the build still goes on.
    warnOfLocalImages(s, prompts);
    host.refreshStatus();

    const bool built = host.showBuildDialog(state, files);
    // When Build All runs, the list is reloaded once by its Restore guard at the end, not after
    // each rotation.
    if (fromButton)
        host.loadrotationlist();
    return built ? BuildOutcome::Built : BuildOutcome::NotBuilt;
}

std::vector<BuildOutcome> btnBuildAllClick(BuildHost& host, TBuildState& state) {
    struct Restore {
        BuildHost& host;
        TBuildState& state;
        // Runs on return or on an exception, so BuildAll and the busy cursor are always restored.
        ~Restore() {
            state.BuildAll = false;
            try {
                host.setBusy(false);
                host.loadrotationlist();
            } catch (...) {
                // Never from a destructor: the list shows its old lines until the next refresh.
            }
        }
    };
    host.setBusy(true);
    state.BuildAll = true;
    // Created after the flags are set, so that it undoes exactly these two.
    Restore restore{host, state};

    std::vector<BuildOutcome> outcomes;
    const int count = host.rotationCount();
    for (int i = 0; i < count; ++i) {
        // A rotation that fails to load records Stopped, and the remaining rotations are still
        // built.
        if (!host.selectRotation(i)) {
            outcomes.push_back(BuildOutcome::Stopped);
            continue;
        }
        // Passing false keeps BuildAll set and leaves the list reload to Restore.
        outcomes.push_back(btnbuildClick(host, state, false));
    }
    return outcomes;
}

namespace {

// The last case falls out of the switch, so Question, or any other value, gives "question" and the
// function always returns.
const char* kindName(platform::MsgKind kind) {
    switch (kind) {
    case platform::MsgKind::Information:
        return "information";
    case platform::MsgKind::Warning:
        return "warning";
    case platform::MsgKind::Error:
        return "error";
    case platform::MsgKind::Question:
        break;
    }
    return "question";
}

// As in kindName, No and any unlisted value give "No".
const char* answerName(platform::Answer answer) {
    switch (answer) {
    case platform::Answer::Ok:
        return "OK";
    case platform::Answer::Cancel:
        return "Cancel";
    case platform::Answer::Yes:
        return "Yes";
    case platform::Answer::No:
        break;
    }
    return "No";
}

// A line per message, and a line per question with the answer taken: the cautious one (No,
// Cancel), which never lets the build write elsewhere or change stored settings, or Yes and OK
// when the caller said yes to everything.
class LinePrompts : public platform::Prompts {
public:
    LinePrompts(std::ostream& out, bool assumeYes) : out_(out), assumeYes_(assumeYes) {}
    void message(platform::MsgKind kind, const std::string& text) override {
        out_ << kindName(kind) << ": " << text << std::endl;
    }
    // The kind and the default answer are ignored; the answer depends only on the buttons and
    // assumeYes.
    platform::Answer ask(platform::MsgKind, const std::string& text, platform::Buttons buttons,
                         platform::Answer) override {
        const platform::Answer answer = answerFor(buttons);
        out_ << "question: " << text << " -> " << answerName(answer) << std::endl;
        return answer;
    }

private:
    // An OK-only box gives OK either way; Yes/No/Cancel gives Yes or Cancel, never No.
    platform::Answer answerFor(platform::Buttons buttons) const {
        switch (buttons) {
        case platform::Buttons::Ok:
            return platform::Answer::Ok;
        case platform::Buttons::OkCancel:
            return assumeYes_ ? platform::Answer::Ok : platform::Answer::Cancel;
        case platform::Buttons::YesNo:
            return assumeYes_ ? platform::Answer::Yes : platform::Answer::No;
        case platform::Buttons::YesNoCancel:
            break;
        }
        return assumeYes_ ? platform::Answer::Yes : platform::Answer::Cancel;
    }

    std::ostream& out_;
    bool assumeYes_;
};

// Prints only non-empty status text, ignores progress, and never reports a cancel request, so a
// run goes to its end unless a prompt stops it.
class LineBuild : public BuildInterface {
public:
    LineBuild(std::ostream& out, platform::Prompts& prompts) : out_(out), prompts_(prompts) {}
    void showStatus(const std::string& text) override {
        if (!text.empty())
            out_ << text << std::endl;
    }
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
    void advanceProgress() override {}
    platform::Prompts& prompts() override { return prompts_; }
    bool takeCancelRequest() override { return false; }

private:
    std::ostream& out_;
    platform::Prompts& prompts_;
};

// The site editor of one stored rotation, with the build dialog started at once.
class StoredRotation : public BuildHost {
public:
    // Settings are held by reference, so what the build changes lands in the caller's settings,
    // which are saved afterwards.
    StoredRotation(TRotationSettings& settings, TBuildSetup setup, int jobs, ImageMaker& maker,
                   std::ostream& out, platform::Prompts& prompts)
        : settings_(settings), setup_(std::move(setup)), jobs_(jobs), maker_(maker), out_(out),
          prompts_(prompts) {}

    platform::Prompts& prompts() override { return prompts_; }
    TRotationSettings& settings() override { return settings_; }
    // Any listing error gives an empty list, which leads btnbuildClick to the page count question.
    std::vector<std::string> refreshFileList() override {
        try {
            return platform::listFiles(
                fixpath(setup_.RotationFolder, FolderEnd::Slash, setup_.DataDirectory),
                imageMasks());
        } catch (const std::exception&) {
            return {};
        }
    }
    // Prints the title and returns the preset, so a windowless build without images uses
    // kPageCountPreset pages.
    std::optional<std::string> inputBox(const std::string& title, const std::string&,
                                        const std::string& preset) override {
        out_ << title << ": " << preset << std::endl;
        return preset;
    }
    void refreshStatus() override {}
    // A fresh LineBuild and TBuildRun are made for each dialog; FormShow prepares the run over the
    // files and btnokClick starts it, as Start would.
    bool showBuildDialog(TBuildState& state, const std::vector<std::string>& files) override {
        LineBuild ui(out_, prompts_);
        TBuildRun run(settings_, state, setup_, maker_, ui);
        run.setThumbnailJobs(jobs_);
        run.FormShow(files);
        return run.btnokClick();
    }
    void loadrotationlist() override {}
    // Only one rotation is held here, and selecting it always succeeds.
    int rotationCount() override { return 1; }
    bool selectRotation(int) override { return true; }

private:
    TRotationSettings& settings_;
    TBuildSetup setup_;
    int jobs_;
    ImageMaker& maker_;
    std::ostream& out_;
    platform::Prompts& prompts_;
};

} // namespace

bool buildStoredRotation(const std::string& dataDirectory, const std::string& siteKey, int rotation,
                         int jobs, bool assumeYes, ImageMaker& maker, std::ostream& out) {
    LinePrompts prompts(out, assumeYes);
    // The data directory is given a trailing slash before the store and the paths are built from
    // it.
    const std::string dataDir = fixpath(dataDirectory, FolderEnd::Slash);
    SiteStore store(dataDir, prompts);
    // Settings that cannot be read would build with defaults, perhaps into another folder.
    std::string problem = store.storeProblem();
    // The settings file is checked only for a usable key; a store problem found first is kept.
    if (problem.empty() && usableSiteKey(siteKey))
        problem = settingsFileProblem(store.siteFile(siteKey));
    store.load();
    // The site is loaded only when no problem was found and the key is usable, because of
    // short-circuit order.
    if (!problem.empty() || !usableSiteKey(siteKey) || !store.loadsite(siteKey)) {
        out << "error: the site, " << siteKey << ", cannot be loaded from " << dataDir
            << (problem.empty() ? "" : ": " + problem) << std::endl;
        return false;
    }
    // Rotations are numbered from 1 to kMaxRotations.
    if (rotation < 1 || rotation > kMaxRotations) {
        out << "error: there is no rotation " << rotation << std::endl;
        return false;
    }
    const TSiteRecord& site = store.current();
    // One location is used for both the load and the save, so the built rotation is written back
    // where it was read.
    const TRotationStore where{store.siteFile(siteKey), dataDir, site.Path,
                               store.options().UseRotations};
    TRotationSettings settings;
    if (!LoadRotation(settings, where, rotation, true, true)) {
        out << "error: the settings of rotation " << rotation << " cannot be loaded" << std::endl;
        return false;
    }

    TBuildSetup setup;
    setup.DataDirectory = dataDir;
    setup.RotationFolder = settings.Rotation_Path;
    setup.BaseHTMLName = site.BaseHTMLName;
    setup.MaxFilenameLength = store.options().MaxFilenameLength;
    setup.UseThumbsDirectory = store.options().UseThumbsDirectory;
    StoredRotation host(settings, setup, jobs, maker, out, prompts);
    TBuildState state;
    // Passing true clears BuildAll; any outcome other than Built returns false with nothing saved.
    if (btnbuildClick(host, state, true) != BuildOutcome::Built)
        return false;
    // The site editor keeps the built status and the settings the build completed.
    SaveRotation(settings, where, rotation, true, prompts);
    return true;
}

} // namespace gallery
