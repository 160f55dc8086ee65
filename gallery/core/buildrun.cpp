// The build run: its entry points, the order of its steps and the record it keeps. The steps
// live in files of their own: the checks (buildchecks), the copies (buildcopy), the buttons and
// thumbnails (buildimages), the pages (buildpages) and the stage they go through (buildstage).
#include "gallery/core/buildsteps.h"

#include "gallery/core/paths.h"
#include "gallery/core/sitefiles.h"
#include "gallery/core/siteplaces.h"
#include "platform/asciicase.h"
#include "platform/filelock.h"
#include "platform/fileops.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <utility>

namespace gallery {
namespace fs = std::filesystem;

constexpr auto npos = std::string::npos;

static_assert(kMaxPageCount == 10000, "kTooManyPages names the limit");

namespace {

bool isFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The longest file name the file system of folder holds.
std::size_t nameMax(const std::string& folder) {
    const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : 255;
}

// Thumbnails and page buttons are never listed as the site's images.
bool listedAsImage(const std::string& name) {
    const std::string key = platform::upperAscii(name);
    return key.find("_THB") == npos && key.find("PAGE_BUTTON_") == npos;
}

// Sets the running flag for the length of a run, also when a step throws.
class RunningGuard {
public:
    RunningGuard(bool& running, const std::function<void(bool)>& hook)
        : running_(running), hook_(hook) {
        running_ = true;
        if (hook_)
            hook_(true);
    }
    ~RunningGuard() {
        running_ = false;
        if (hook_)
            hook_(false);
    }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;

private:
    bool& running_;
    const std::function<void(bool)>& hook_;
};

} // namespace

std::string buttonStem(int p, bool current) {
    return (current ? "Page_Button_On_" : "Page_Button_") + std::to_string(p);
}

const std::vector<std::string>& imageMasks() {
    static const std::vector<std::string> masks = {"*.gif", "*.jpe", "*.jpg"};
    return masks;
}

std::string thumbnailQuestion(const std::string& image, const std::string& cause) {
    return "Error encountered creating the thumbnail for " + image +
           (cause.empty() ? std::string() : ": " + cause) +
           ".  Do you want to continue processing your images?";
}

std::string nameTooLongQuestion(const std::string& image, const std::string& name,
                                std::size_t maxBytes) {
    return "The name of the image, " + image +
           ", is too long for the file system: its page or thumbnail would be called " + name +
           " (" + std::to_string(name.size()) + " bytes, where at most " +
           std::to_string(maxBytes) +
           " are allowed).  Do you want to build your site without this image?";
}

std::optional<std::string> rotationFolderProblem(const std::string& folder,
                                                 const std::string& dataDirectory) {
    if (folder.empty())
        return "The current Site or Rotation has no folder.  Please choose one before "
               "building!";
    if (folder.front() != '/')
        return "The folder of the current Site or Rotation, " + folder +
               ", is not an absolute path!";
    std::error_code ec;
    if (fs::weakly_canonical(folder, ec) == "/" || folder.find_first_not_of('/') == npos)
        return "The folder of the current Site or Rotation, " + folder +
               ", is the root folder.  Please choose a folder of its own!";
    if (const PlaceProblem problem =
            folderProblem(reservedPlaces(dataDirectory), FolderRole::Rotation, folder))
        return problem.message;
    return std::nullopt;
}

std::optional<std::string> pageNameProblem(const std::string& baseHTMLName) {
    if (baseHTMLName.empty() || baseHTMLName == "." || baseHTMLName == ".." ||
        baseHTMLName.find_first_of("/\\") != npos)
        return "The name of your first page, " + baseHTMLName +
               ", must be a plain file name without \"/\" or \"..\"!";
    if (std::string problem = webPageNameProblem(baseHTMLName); !problem.empty())
        return problem;
    return std::nullopt;
}

TBuildRun::TBuildRun(TRotationSettings& settings, TBuildState& state, TBuildSetup setup,
                     ImageMaker& maker, BuildInterface& ui)
    : settings_(settings), state_(state), setup_(std::move(setup)), maker_(maker), ui_(ui) {}

TBuildRun::~TBuildRun() = default;

bool TBuildRun::FormShow(const std::vector<std::string>& folderFiles) {
    std::set<std::string> excluded(state_.ExcludedNames.begin(), state_.ExcludedNames.end());
    // What an earlier build copied or wrote there is no photo.
    const std::set<std::string> written =
        TBuildRecord(setup_.DataDirectory, rotationFolder()).stillWritten(folderFiles);
    images_.clear();
    for (const auto& name : folderFiles) {
        if (!listedAsImage(name) || excluded.count(platform::upperAscii(name)) ||
            written.count(name))
            continue;
        images_.push_back(name);
    }
    return state_.BuildAll;
}

int TBuildRun::bkmkupClick(int index, int delta) {
    const int count = static_cast<int>(images_.size());
    if (running_ || index < 0 || index >= count || count < 2 || delta == 0)
        return index;
    const int to = ((index + (delta < 0 ? -1 : 1)) % count + count) % count;
    std::string name = std::move(images_[static_cast<std::size_t>(index)]);
    images_.erase(images_.begin() + index);
    images_.insert(images_.begin() + to, std::move(name));
    return to;
}

bool TBuildRun::btnexcludeClick(int index) {
    if (running_ || index < 0 || index >= static_cast<int>(images_.size()))
        return false;
    images_.erase(images_.begin() + index);
    return true;
}

int TBuildRun::perPage() const {
    return settings_.Horizontal_Thumb_Count.value() * settings_.Vertical_Thumb_Count.value();
}

int TBuildRun::pageCount() const {
    if (state_.NoThumbnails)
        return state_.PageCount > 0 ? std::min<int>(state_.PageCount, kMaxPageCount) : 0;
    return pagesFor(static_cast<int>(images_.size()), perPage());
}

std::string TBuildRun::rotationFolder() const {
    return fixpath(setup_.RotationFolder, FolderEnd::Slash, setup_.DataDirectory);
}

std::string TBuildRun::thumbnailFolder() const {
    if (setup_.UseThumbsDirectory && !state_.NoThumbnails)
        return rotationFolder() + "thumbs/";
    return rotationFolder();
}

bool TBuildRun::btnokClick() {
    if (running_)
        return false;
    if (!state_.NoThumbnails && images_.empty()) {
        ui_.prompts().warning(kNoImagesWarning);
        return false;
    }
    if (!build())
        return false;
    settings_.Status = 2;
    if (!state_.BuildAll && ui_.prompts().yesNo(kPreviewQuestion, platform::Answer::No) &&
        setup_.Preview)
        setup_.Preview();
    return true;
}

bool TBuildRun::build() {
    if (running_)
        return false;
    RunningGuard guard(running_, runningHook_);
    // Whatever the outcome, the dialog ends idle with an empty message line and bar.
    struct Idle {
        BuildInterface& ui;
        ~Idle() {
            try {
                ui.showStatus("");
                ui.setProgressPosition(0);
            } catch (...) {
                // Never from a destructor; the next run resets both.
            }
        }
    } idle{ui_};
    ui_.takeCancelRequest();

    try {
        if (settings_.Page_Number_Prefix.empty())
            settings_.Page_Number_Prefix = "Page ";
        else if (settings_.Page_Number_Prefix.back() != ' ')
            settings_.Page_Number_Prefix += ' ';

        buttons_ = settings_.UseImageButtons && !settings_.Selected_Page_Index_File.empty() &&
                   !settings_.Other_Page_Index_File.empty();
        if (!checkRegularInputs() || !checkSettings())
            return false;
        std::unique_ptr<platform::FileLock> lock;
        if (!lockRotation(lock))
            return false;
        lists_.resetCounters();
        const std::size_t maxName = nameMax(rotationFolder());
        if (!checkNameLengths(maxName))
            return false;
        const int count = state_.NoThumbnails ? 0 : static_cast<int>(images_.size());
        Plan plan;
        plan.pages = pageCount();
        plan.imagePages = !settings_.DisplayAsImage && !state_.NoThumbnails && plan.pages > 0;
        if (!state_.NoThumbnails && count > 0 && plan.pages > kMaxPageCount) {
            ui_.prompts().warning(kTooManyPages);
            return false;
        }

        context_ = TPageContext{};
        context_.BaseHTMLName = setup_.BaseHTMLName;
        context_.MaxFilenameLength = setup_.MaxFilenameLength;
        context_.UseThumbsDirectory = setup_.UseThumbsDirectory;
        context_.NoThumbnailMode = state_.NoThumbnails;
        // Credit lines vary from page to page but not from build to build, so that a site
        // with nothing changed builds to the same bytes and its pages stay as they are.
        context_.Random = [random = std::minstd_rand(0x6A1C)](int range) mutable {
            return static_cast<int>(random() % static_cast<unsigned>(range));
        };
        startProgress(plan, count);

        TPageWriter writer(settings_, images_, context_, state_.TemplateFlags, lists_, ui_);
        planOutputs(plan, writer);
        if (!checkInputs(plan) || !checkOutputs(plan, maxName))
            return false;

        if (!makeFolders())
            return false;
        return buildWith(plan, writer);
    } catch (const std::exception&) {
        // A question script or prompt that throws ends the run as a failure, never a crash.
        return false;
    }
}

// The progress bar's maximum: the copies, the pages, one step per thumbnail and per image
// page, and the page buttons.
void TBuildRun::startProgress(const Plan& plan, int images) {
    long long maximum = static_cast<long long>(state_.CopyList.size()) + plan.pages +
                        (settings_.DisplayAsImage ? images : 2LL * images);
    if (buttons_)
        maximum += plan.pages;
    ui_.setProgressMaximum(static_cast<int>(std::min<long long>(maximum, 1LL << 30)));
    ui_.setProgressPosition(0);
}

// Writes the site through a stage, keeping the record of what was written whatever the end.
bool TBuildRun::buildWith(const Plan& plan, TPageWriter& writer) {
    TBuildRecord record(setup_.DataDirectory, rotationFolder());
    const std::optional<TBuiltFiles> previous = record.load();
    removeLeftovers(record);
    const auto stage = makeStage(record);
    if (!stage)
        return false;
    // The photos as the run is about to read them: one changed while it runs counts as changed.
    TReadPhotos photos;
    if (!state_.NoThumbnails)
        for (const std::string& image : images_)
            if (const auto photo = record.photo(image))
                photos[image] = *photo;
    written_.clear();
    record_ = &record;
    bool built = false;
    try {
        built = writeSite(plan, writer, *stage);
    } catch (const std::exception&) {
        built = false;
    }
    record_ = nullptr;
    keepRecord(record, previous, built, photos);
    return built;
}

bool TBuildRun::writeSite(const Plan& plan, TPageWriter& writer, Stage& stage) {
    if (ui_.checkcancel())
        return false;
    if (!copyFiles(stage))
        return false;
    if (buttons_ && !makeButtons(plan.pages, stage))
        return false;
    if (!state_.NoThumbnails && (!makeThumbnails(stage) || !leaveOutUnreadable(plan.pages)))
        return false;
    const int pages = pageCount();
    context_.WritePage = [&stage](const fs::path& part, std::string_view text) {
        stage.write(part, text);
    };
    if (plan.imagePages && !writeImagePages(writer, pages, stage))
        return false;
    lists_.resetCounters();
    return writeIndexPages(writer, pages, stage) &&
           stage.commit(ui_.prompts(), [this](const std::string& page) { wrote(page); });
}

void TBuildRun::wrote(const std::string& name) {
    written_.insert(name);
    try {
        if (record_)
            record_->note(name);
    } catch (const platform::FileError& e) {
        // A build stopped later could not take away what it wrote.
        ui_.prompts().warning(
            std::string("Error encountered noting the files this build writes (") + e.what() +
            ").  Building will terminate!");
        throw;
    }
}

// The thumbnail folder relative to the rotation folder: "thumbs" or "".
std::string TBuildRun::thumbsPart() const {
    return thumbnailFolder() == rotationFolder() ? "" : "thumbs";
}

// Keeps the record of what the run wrote. A build that succeeded first removes what the
// previous one wrote and this one did not, and keeps the photos on its pages as it read them;
// a run that stopped adds what it wrote to the record, for the next build to judge, and keeps
// the photos the last finished build read.
void TBuildRun::keepRecord(TBuildRecord& record, const std::optional<TBuiltFiles>& previous,
                           bool built, const TReadPhotos& photos) {
    if (!built && written_.empty())
        return;
    TBuiltFiles now;
    for (const auto& name : written_)
        if (const auto file = record.current(name))
            now[name] = *file;
    if (previous && built) {
        std::set<std::string> keep = written_;
        for (const auto& entry : state_.CopyList)
            keep.insert(entry.Name);
        // A photo on the pages is never removed, whatever the record says.
        keep.insert(images_.begin(), images_.end());
        now.merge(record.removeStale(*previous, keep));
    } else if (previous) {
        now.insert(previous->begin(), previous->end());
    }
    // Only the photos the pages show: one the run left out does not unbuild the rotation.
    TReadPhotos shown;
    if (built)
        for (const std::string& image : images_)
            if (const auto photo = photos.find(image); photo != photos.end())
                shown.insert(*photo);
    try {
        record.save(now, built ? shown : record.photos());
    } catch (const std::exception& e) {
        ui_.prompts().warning(std::string("The list of the files this build wrote could not be "
                                          "saved (") +
                              e.what() +
                              ").  The next build cannot remove the ones it no longer writes.");
    }
}

// One build of a rotation folder at a time, and none while Turnvale publishes it: the lock
// is taken before anything is written and held to the end of the run.
bool TBuildRun::lockRotation(std::unique_ptr<platform::FileLock>& lock) {
    try {
        lock = lockRotationFolder(setup_.DataDirectory, rotationFolder());
        return true;
    } catch (const platform::LockTimeout&) {
        ui_.prompts().warning("A build of the rotation in " + rotationFolder() +
                              " is under way, or Turnvale is publishing it.  This build stops; "
                              "please build again when that has ended!");
    } catch (const std::exception& e) {
        ui_.prompts().warning("The lock of the rotation in " + rotationFolder() +
                              " could not be taken (" + e.what() + ").  Building will terminate!");
    }
    return false;
}

bool TBuildRun::makeFolders() {
    const std::string folder = thumbnailFolder();
    if (folder == rotationFolder())
        return true;
    if (!platform::staysInside(rotationFolder(), folder + "x")) {
        ui_.prompts().warning("The folder, " + folder +
                              ", leads outside your site folder.  Building will terminate!");
        return false;
    }
    if (isFolder(folder))
        return true;
    SiteFiles files(setup_.DataDirectory, ui_.prompts());
    if (files.createnewdirectory(folder) && isFolder(folder))
        return true;
    ui_.prompts().warning("Error encountered creating the folder, " + folder +
                          ".  Building will terminate!");
    return false;
}

} // namespace gallery
