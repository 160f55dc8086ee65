#include "gallery/core/buildrun.h"

#include "gallery/core/orderedpool.h"
#include "gallery/core/paths.h"
#include "gallery/core/sitefiles.h"
#include "gallery/core/siteplaces.h"
#include "gallery/core/thumbnails.h"
#include "imaging/canvas.h"
#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"
#include "imaging/regularfile.h"
#include "platform/asciicase.h"
#include "platform/filelock.h"
#include "platform/fileops.h"
#include "platform/filesystemcalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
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

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

// The longest file name the file system of folder holds.
std::size_t nameMax(const std::string& folder) {
    const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : 255;
}

std::string buttonStem(int p, bool current) {
    return (current ? "Page_Button_On_" : "Page_Button_") + std::to_string(p);
}

// Thumbnails and page buttons are never listed as the site's images.
bool listedAsImage(const std::string& name) {
    const std::string key = platform::upperAscii(name);
    return key.find("_THB") == npos && key.find("PAGE_BUTTON_") == npos;
}

// The hidden folder of the rotation folder where a run stages its files when the data folder
// lies on another file system.
constexpr const char* kSiteStage = ".galvora-stage";

std::string pageError(const std::string& page, int err) {
    return "Error encountered creating the page, " + page + ": " + std::strerror(err);
}

bool allOf(std::string_view text, int (*test)(int)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return test(static_cast<unsigned char>(c)) != 0;
    });
}

// A hidden file that builds once staged in the site itself: a page (".page7.part") or a
// thumbnail (".part7.jpg"). Any other hidden file is the user's (".htaccess",
// ".index.html.backup"): the build's own temporary files live in its staging folder.
bool buildLeftover(std::string_view name) {
    if (name.size() < 2 || name[0] != '.')
        return false;
    const std::string_view rest = name.substr(1);
    const auto numbered = [&](std::string_view prefix, std::string_view suffix) {
        return rest.size() > prefix.size() + suffix.size() && rest.starts_with(prefix) &&
               rest.ends_with(suffix) &&
               allOf(rest.substr(prefix.size(), rest.size() - prefix.size() - suffix.size()),
                     ::isdigit);
    };
    return numbered("page", ".part") || numbered("part", ".jpg");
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

struct TBuildRun::Plan {
    int pages = 0;
    bool imagePages = false;
    // Every file the run may write, relative to the rotation folder, with what makes it.
    std::map<std::string, std::vector<std::string>> outputs;
};

// Everything the run makes is written into a staging folder and renamed into place: a
// thumbnail or button once it is made, the pages together once all are written, so a run that
// stops leaves none of its pages behind and the site's old pages whole. Each page is synced in
// turn before the first rename, so that a crash leaves each page old or new, never empty; a
// page whose bytes are unchanged is left as it is. The stage, the rotation folder and its
// thumbnail folder are each opened once, and all work in them is done through those
// descriptors.
struct TBuildRun::Stage {
    // The stage is the folder name in parent, open as fd; parent and site outlive it.
    Stage(int parent, std::string name, platform::UniqueFd fd, int site, platform::UniqueFd thumbs,
          std::string sitePath)
        : parent(parent), name(std::move(name)), fd(std::move(fd)), site(site),
          thumbs(std::move(thumbs)), sitePath(std::move(sitePath)) {}
    ~Stage() {
        // Emptied through its own descriptor, so a link put in its place leads nowhere. What
        // cannot be removed now the next build removes.
        platform::bestEffort(platform::emptyFolder(fd.get()));
        platform::bestEffort(platform::removeTree(parent, name.c_str()));
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // The name page is written under for now.
    std::string addPage(const std::string& page) {
        pages.push_back({"page" + std::to_string(pages.size()), page});
        return pages.back().part;
    }
    // Puts the staged file part in place as target in the folder dir; empty, or why it could
    // not be.
    std::string place(const std::string& part, int dir, const std::string& target) const {
        if (const int err = platform::renameFile(fd.get(), part.c_str(), dir, target.c_str()))
            return "Cannot write " + sitePath + target + ": " + std::strerror(err);
        return {};
    }

    // Writes a staged page: a new file of its own, unless the site's page holds these bytes
    // already. A failure names the page.
    void write(const fs::path& part, std::string_view text) {
        const auto page = std::find_if(pages.rbegin(), pages.rend(),
                                       [&](const auto& staged) { return staged.part == part; });
        if (page == pages.rend())
            throw platform::FileError("Cannot write " + part.string() + ": no such page");
        std::string before;
        if (platform::readRegular(site, page->name.c_str(), before, text.size()) == 0 &&
            before == text) {
            page->unchanged = true;
            return;
        }
        page->unchanged = false;
        const int out = platform::fileSystemCalls().openAt(
            fd.get(), page->part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            0666);
        const int err = out < 0 ? errno
                                : platform::finishFile(out, platform::Flush::None,
                                                       platform::writeAll(out, text));
        if (err != 0) {
            error = pageError(sitePath + page->name, err);
            throw platform::FileError(error);
        }
    }

    bool commit(platform::Prompts& prompts, const std::function<void(const std::string&)>& wrote) {
        // Synced one by one, only now that all are written: none is renamed before all are on
        // disk.
        for (const Page& page : pages) {
            platform::UniqueFd staged;
            int err = 0;
            if (!page.unchanged &&
                (err = platform::openRegular(fd.get(), page.part.c_str(), staged)) == 0)
                err = platform::finishFile(staged.release(), platform::Flush::Wait);
            if (err != 0) {
                prompts.warning(pageError(sitePath + page.name, err));
                return false;
            }
        }
        bool renamed = false;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (pages[i].unchanged) {
                wrote(pages[i].name);
                continue;
            }
            if (const int err = platform::renameFile(fd.get(), pages[i].part.c_str(), site,
                                                     pages[i].name.c_str())) {
                prompts.warning(
                    pageError(sitePath + pages[i].name, err) + ".  New pages: " + names(0, i) +
                    ".  Pages not replaced, as before this build: " + names(i, pages.size()) + ".");
                return false;
            }
            renamed = true;
            wrote(pages[i].name);
        }
        if (const int err = renamed ? platform::syncFolder(site) : 0) {
            prompts.warning("Error encountered creating your HTML pages: Cannot sync " + sitePath +
                            ": " + std::strerror(err));
            return false;
        }
        return true;
    }

    // The names of pages from to to, the first three and the last of a long run.
    std::string names(std::size_t from, std::size_t to) const {
        if (from >= to)
            return "none";
        std::string out;
        const std::size_t count = to - from;
        for (std::size_t i = from; i < to; ++i) {
            if (count > 5 && i == from + 3) {
                out += ", ... " + pages[to - 1].name + " (" + std::to_string(count) + " pages)";
                break;
            }
            out += (i == from ? "" : ", ") + pages[i].name;
        }
        return out;
    }

    struct Page {
        std::string part;
        std::string name;
        bool unchanged = false;
    };
    const int parent;
    const std::string name;
    const platform::UniqueFd fd;
    const int site;
    const platform::UniqueFd thumbs;
    const std::string sitePath;
    std::vector<Page> pages;
    // The last page that could not be written, with the cause.
    std::string error;
};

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
    return fixpath(setup_.RotationFolder, true, setup_.DataDirectory);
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

// Every file the run may write, with what makes it.
void TBuildRun::planOutputs(Plan& plan, const TPageWriter& writer) {
    for (int p = 1; p <= plan.pages; ++p)
        plan.outputs[writer.gethtmlpagename(p)].push_back("index page " + std::to_string(p));
    if (buttons_)
        for (int p = 1; p <= plan.pages; ++p)
            for (const bool current : {true, false})
                for (const char* ext : {".gif", ".jpg"})
                    plan.outputs[buttonStem(p, current) + ext].push_back("page button");
    for (const auto& entry : state_.CopyList)
        plan.outputs[entry.Name].push_back("copied file");
    nameImages(plan, writer);
    const std::string thumbs = thumbsPart().empty() ? "" : thumbsPart() + "/";
    for (const auto& image : state_.NoThumbnails ? std::vector<std::string>{} : images_) {
        if (plan.imagePages)
            plan.outputs[writer.imagepagename(image)].push_back(image);
        plan.outputs[thumbs + writer.thumbnailfile(image)].push_back(image);
    }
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

// Images whose thumbnail failed and the user went on without are left out of the pages, as
// an image whose name is too long is; the page buttons made for pages that are no longer
// needed go again.
bool TBuildRun::leaveOutUnreadable(int plannedPages) {
    if (unreadable_.empty())
        return true;
    std::erase_if(images_, [&](const std::string& image) { return unreadable_.count(image); });
    unreadable_.clear();
    if (images_.empty()) {
        ui_.prompts().warning(kNoImagesWarning);
        return false;
    }
    for (int p = pageCount() + 1; buttons_ && p <= plannedPages; ++p)
        for (const bool current : {true, false})
            for (const char* ext : {".gif", ".jpg"}) {
                const std::string name = buttonStem(p, current) + ext;
                if (written_.count(name) && record_ &&
                    platform::removeFile(record_->site(), name.c_str()) == 0)
                    written_.erase(name);
            }
    return true;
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

// Removes what a stopped build left: its staging folder, and the hidden files that earlier
// builds staged in the site itself. A link in the place of either folder goes as a link.
void TBuildRun::removeLeftovers(const TBuildRecord& record) const {
    if (record.folder() >= 0)
        platform::bestEffort(platform::removeTree(record.folder(), record.stageName().c_str()));
    const int site = record.site();
    if (site < 0)
        return;
    platform::bestEffort(platform::removeTree(site, kSiteStage));
    for (const std::string& relative : std::set<std::string>{"", thumbsPart()}) {
        platform::UniqueFd folder;
        std::vector<std::string> names;
        if (platform::openFolderBelow(site, relative, folder) != 0 ||
            platform::listFolder(folder.get(), names) != 0)
            continue;
        for (const std::string& name : names) {
            struct stat st {};
            if (buildLeftover(name) &&
                ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                platform::bestEffort(platform::removeFile(folder.get(), name.c_str()));
        }
    }
}

// The thumbnail folder relative to the rotation folder: "thumbs" or "".
std::string TBuildRun::thumbsPart() const {
    return thumbnailFolder() == rotationFolder() ? "" : "thumbs";
}

// The staging folder, made afresh: in the data folder when that lies on the site's file
// system, so that a stop leaves nothing in the site and the renames stay atomic; else a hidden
// folder of the site, which the next build removes.
std::unique_ptr<TBuildRun::Stage> TBuildRun::makeStage(const TBuildRecord& record) {
    const std::string inside = rotationFolder() + kSiteStage + "/";
    const int site = record.site();
    platform::UniqueFd thumbs;
    if (site < 0 || platform::openFolderBelow(site, thumbsPart(), thumbs) != 0) {
        ui_.prompts().warning("Error encountered opening the folder, " + thumbnailFolder() +
                              ".  Building will terminate!");
        return nullptr;
    }
    const auto make = [](int parent, const std::string& name, platform::UniqueFd& fd) {
        return parent >= 0 && platform::makeFolder(parent, name.c_str(), 0700) == 0 &&
               platform::openFolder(parent, name.c_str(), fd) == 0;
    };
    const auto onSiteDevice = [&](int fd) {
        struct stat stage {};
        struct stat folder {};
        struct stat thumbFolder {};
        return ::fstat(fd, &stage) == 0 && ::fstat(site, &folder) == 0 &&
               ::fstat(thumbs.get(), &thumbFolder) == 0 && stage.st_dev == folder.st_dev &&
               stage.st_dev == thumbFolder.st_dev;
    };
    int parent = record.folder();
    std::string name = record.stageName();
    platform::UniqueFd fd;
    if (!make(parent, name, fd) || !onSiteDevice(fd.get())) {
        if (fd) {
            platform::bestEffort(platform::emptyFolder(fd.get()));
            platform::bestEffort(platform::removeTree(parent, name.c_str()));
        }
        parent = site;
        name = kSiteStage;
        if (!make(parent, name, fd)) {
            ui_.prompts().warning("Error encountered creating the folder, " + inside +
                                  ".  Building will terminate!");
            return nullptr;
        }
    }
    return std::make_unique<Stage>(parent, name, std::move(fd), site, std::move(thumbs),
                                   rotationFolder());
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

// Settings that would make the run write outside the rotation folder, or publish a file that
// is no picture as a button.
bool TBuildRun::checkSettings() {
    std::optional<std::string> problem =
        rotationFolderProblem(rotationFolder(), setup_.DataDirectory);
    if (!problem)
        problem = pageNameProblem(setup_.BaseHTMLName);
    if (!problem && settings_.UseCustomButtons) {
        for (const std::string* button : {&settings_.Previous_Page_File, &settings_.Next_Page_File,
                                          &settings_.Return_To_Index_File}) {
            // A missing button is a copy that fails, as the run says at its turn.
            if (button->empty() || !exists(*button))
                continue;
            try {
                imaging::PGraphicInit();
                imaging::TPixelGraphic image;
                image.SetWarningMode(0);
                loadregularfile(image, *button);
            } catch (const std::exception& e) {
                problem = "The button image, " + *button + ", is not a picture that can be read (" +
                          e.what() + ").  Please choose another button image!";
                break;
            }
        }
    }
    if (problem)
        ui_.prompts().warning(*problem);
    return !problem;
}

// The files the run reads besides the images and the copy list.
std::vector<std::string> TBuildRun::inputFiles(bool imagePages) const {
    std::vector<std::string> inputs = {settings_.Style_File};
    if (imagePages)
        inputs.push_back(settings_.Image_Style_File);
    if (buttons_) {
        inputs.push_back(settings_.Selected_Page_Index_File);
        inputs.push_back(settings_.Other_Page_Index_File);
    }
    if (settings_.HeaderMode.index() == hmDifferentEach)
        inputs.push_back(settings_.Header_File);
    if (settings_.FooterMode.index() == hmDifferentEach)
        inputs.push_back(settings_.Footer_File);
    if (imagePages && settings_.ImageHeaderMode.index() == ihmDifferentEach)
        inputs.push_back(settings_.Image_Header_File);
    if (imagePages && settings_.ImageFooterMode.index() == ihmDifferentEach)
        inputs.push_back(settings_.Image_Footer_File);
    return inputs;
}

// Only regular files are read: a FIFO would be waited on for ever, a device read without end.
bool TBuildRun::checkRegularInputs() {
    std::vector<std::string> inputs = inputFiles(!settings_.DisplayAsImage && !state_.NoThumbnails);
    if (settings_.UseCustomButtons)
        for (const std::string* button : {&settings_.Previous_Page_File, &settings_.Next_Page_File,
                                          &settings_.Return_To_Index_File})
            inputs.push_back(*button);
    for (const auto& entry : state_.CopyList)
        inputs.push_back(entry.Source);
    for (const auto& input : inputs) {
        struct stat st {};
        // A missing file is reported where it is read, as before.
        if (input.empty() || ::stat(input.c_str(), &st) != 0 || S_ISREG(st.st_mode))
            continue;
        ui_.prompts().warning(imaging::NotRegularFileText(input) + ".  Building will terminate!");
        return false;
    }
    return true;
}

// An image whose page or thumbnail name the file system cannot hold is left out at the user's
// word, or the run stops, before anything is written.
bool TBuildRun::checkNameLengths(std::size_t maxBytes) {
    if (state_.NoThumbnails)
        return true;
    const std::string extension = fs::path(setup_.BaseHTMLName).extension().string();
    for (std::size_t i = 0; i < images_.size();) {
        const std::string stem = stripExtension(images_[i]);
        // The page is named when it is too long, else the thumbnail.
        std::string name = stem + extension;
        if (settings_.DisplayAsImage || name.size() <= maxBytes)
            name = stem + "_thb.jpg";
        if (name.size() <= maxBytes) {
            ++i;
            continue;
        }
        if (ui_.prompts().ask(
                platform::MsgKind::Warning, nameTooLongQuestion(images_[i], name, maxBytes),
                platform::Buttons::YesNo, platform::Answer::No) != platform::Answer::Yes)
            return false;
        images_.erase(images_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (images_.empty()) {
        ui_.prompts().warning(kNoImagesWarning);
        return false;
    }
    return true;
}

// Gives each image a stem of its own for its page and thumbnail: its name without extension,
// or, when that names a file the run writes for something else, that stem + "_2", "_3"...
// Stems go by name order, so moving images in the list never swaps their thumbnails.
void TBuildRun::nameImages(const Plan& plan, const TPageWriter& writer) {
    if (state_.NoThumbnails)
        return;
    const std::string thumbs = thumbnailFolder() == rotationFolder() ? "" : "thumbs/";
    std::vector<std::string> byName = images_;
    std::sort(byName.begin(), byName.end());
    std::set<std::string> stems;
    for (const auto& image : byName) {
        const std::string own = stripExtension(image);
        std::string stem = own;
        for (int n = 2;; ++n) {
            context_.ImageStems[image] = stem;
            if (!stems.count(stem) &&
                !(plan.imagePages && plan.outputs.count(writer.imagepagename(image))) &&
                !plan.outputs.count(thumbs + writer.thumbnailfile(image)))
                break;
            stem = own + "_" + std::to_string(n);
        }
        if (stem == own)
            context_.ImageStems.erase(image);
        stems.insert(stem);
    }
}

// No name the run writes is too long for the file system, and no page is written twice.
bool TBuildRun::checkOutputs(const Plan& plan, std::size_t maxBytes) {
    for (const auto& [output, makers] : plan.outputs) {
        for (const auto& part : fs::path(output)) {
            if (part.string().size() <= maxBytes)
                continue;
            ui_.prompts().warning(
                "The file name, " + part.string() + ", is too long for the file system (" +
                std::to_string(part.string().size()) + " bytes, where at most " +
                std::to_string(maxBytes) + " are allowed).  Building will terminate!");
            return false;
        }
        const bool page = std::any_of(makers.begin(), makers.end(), [](const std::string& m) {
            return m.rfind("index page ", 0) == 0;
        });
        if (page && makers.size() > 1) {
            ui_.prompts().warning("The page, " + output +
                                  ", would be written twice in this build, as " + makers[0] +
                                  " and as " + makers[1] + ".  Building will terminate!");
            return false;
        }
    }
    return true;
}

// A file the run reads must not be one it is about to overwrite.
bool TBuildRun::checkInputs(const Plan& plan) {
    const std::vector<std::string> inputs = inputFiles(plan.imagePages);
    const std::string folder = rotationFolder();
    for (const auto& input : inputs) {
        if (input.empty())
            continue;
        const std::string name = fs::path(input).filename().string();
        for (const auto& candidate : {name, "thumbs/" + name}) {
            if (plan.outputs.count(candidate) && platform::sameFile(input, folder + candidate)) {
                ui_.prompts().warning("The file, " + input +
                                      ", lies in your site folder under a name that the build "
                                      "will write.  Please move or rename it before building!");
                return false;
            }
        }
    }
    return true;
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

// Each file once, in the order first listed.
bool TBuildRun::copyFiles(Stage& stage) {
    const std::string folder = rotationFolder();
    SiteFiles files(setup_.DataDirectory, ui_.prompts());
    std::set<std::string> copied;
    std::map<std::string, platform::UniqueFd> roots;
    for (const auto& entry : state_.CopyList) {
        // The bar's maximum counts the copies, so they advance it too.
        ui_.advanceProgress();
        ui_.showStatus("Copying file, " + entry.Source);
        const auto name = siteRelativeName(entry.Name);
        if (!name || !platform::staysInside(folder, folder + *name))
            ui_.prompts().warning("Error encountered copying the file, " + entry.Source +
                                  ", to your site folder!");
        else if (copied.insert(*name).second)
            copyFile(entry, *name, stage, files, roots);
        if (ui_.checkcancel())
            return false;
    }
    return true;
}

// Opens the file entry copies: a button by its path, a template's file below the template's
// folder, opened once, through real folders only and never through a link, so that what is
// copied is what was listed.
int TBuildRun::openSource(const TCopyEntry& entry, std::map<std::string, platform::UniqueFd>& roots,
                          platform::UniqueFd& in, struct stat& st) const {
    if (entry.Root.empty())
        return platform::openRegular(AT_FDCWD, entry.Source.c_str(), in, &st,
                                     platform::LastLink::Followed);
    platform::UniqueFd& root = roots[entry.Root];
    if (!root) {
        if (const int err = platform::openFolder(AT_FDCWD, entry.Root.c_str(), root,
                                                 platform::LastLink::Followed))
            return err;
    }
    const auto [parent, leaf] = splitName(entry.Name);
    platform::UniqueFd dir;
    if (const int err = platform::openFolderBelow(root.get(), parent, dir))
        return err;
    return platform::openRegular(dir.get(), leaf.c_str(), in, &st);
}

// Copies the file of entry to name in the rotation folder through the stage; a file that
// holds its bytes already is left as it is, and the source itself is never written.
void TBuildRun::copyFile(const TCopyEntry& entry, const std::string& name, Stage& stage,
                         const SiteFiles& files,
                         std::map<std::string, platform::UniqueFd>& roots) {
    const std::string& source = entry.Source;
    const std::string target = rotationFolder() + name;
    const std::string failed = "An error was encountered copying the file, " + source + "!";
    const auto [parentPart, leaf] = splitName(name);
    platform::UniqueFd dir;
    platform::UniqueFd in;
    platform::UniqueFd old;
    struct stat st {};
    // A template's file that is no longer a regular file below its folder is not copied.
    if (openSource(entry, roots, in, st) != 0) {
        ui_.prompts().warning(entry.Root.empty() ? failed
                                                 : "Error encountered copying the file, " +
                                                       source + ", to your site folder!");
        return;
    }
    if (platform::makeFoldersBelow(stage.site, parentPart, 0777, dir) != 0) {
        ui_.prompts().warning(failed);
        return;
    }
    struct stat was {};
    mode_t mask = 0;
    if (platform::openRegular(dir.get(), leaf.c_str(), old, &was) == 0) {
        if (was.st_dev == st.st_dev && was.st_ino == st.st_ino)
            return;
        if (platform::processUmask(mask) == 0 &&
            (was.st_mode & 07777) == (platform::copyMode(st.st_mode) & ~mask) &&
            platform::sameBytes(in.get(), old.get())) {
            wrote(name);
            return;
        }
        if (::lseek(in.get(), 0, SEEK_SET) != 0 || !files.confirmReadOnly(target))
            return;
    }
    platform::Made part;
    int err = platform::copyToTemporary(in.get(), st, stage.fd.get(), {"copy"},
                                        platform::Flush::Wait, part);
    if (err == 0 && (err = platform::renameFile(stage.fd.get(), part.name.c_str(), dir.get(),
                                                leaf.c_str())) != 0)
        platform::bestEffort(platform::removeFile(stage.fd.get(), part.name.c_str()));
    // A sub-folder on another file system takes its copy in place.
    if (err == EXDEV) {
        if (files.docopyfile(source, target, false))
            wrote(name);
    } else if (err != 0 || platform::syncFolder(dir.get()) != 0) {
        ui_.prompts().warning(failed);
    } else {
        wrote(name);
    }
}

bool TBuildRun::makeButtons(int pages, Stage& stage) {
    const std::string& selected = settings_.Selected_Page_Index_File;
    const std::string& other = settings_.Other_Page_Index_File;
    // Drawn in the staging folder, then put in place.
    const auto button = [&](const std::string& source, const std::string& stem, TColor colour,
                            const std::string& text) -> std::optional<std::string> {
        const auto extension =
            maker_.makeButton(source, stage.fd.get(), stem, colour, text, settings_);
        if (!extension || !stage.place(stem + *extension, stage.site, stem + *extension).empty())
            return std::nullopt;
        wrote(stem + *extension);
        return extension;
    };
    for (int p = 1; p <= pages; ++p) {
        ui_.advanceProgress();
        ui_.showStatus("Creating Buttons for page " + std::to_string(p));
        const std::string text = settings_.Page_Number_Prefix + std::to_string(p);
        const auto current = button(selected, buttonStem(p, true),
                                    settings_.Displayed_Page_Text_Colour.IsColour(), text);
        const auto others = current ? button(other, buttonStem(p, false),
                                             settings_.Other_Page_Text_Colour.IsColour(), text)
                                    : std::nullopt;
        if (!current || !others) {
            buttons_ = false;
            if (ui_.prompts().ask(platform::MsgKind::Warning, kButtonQuestion,
                                  platform::Buttons::OkCancel,
                                  platform::Answer::Ok) != platform::Answer::Ok)
                return false;
            return true;
        }
        context_.CurrentButtonExtension = *current;
        context_.OtherButtonExtension = *others;
        if (ui_.checkcancel())
            return false;
    }
    return true;
}

bool TBuildRun::thumbnailFailed(const std::string& name, const std::string& cause) {
    if (ui_.prompts().ask(platform::MsgKind::Warning, thumbnailQuestion(name, cause),
                          platform::Buttons::YesNo,
                          platform::Answer::Yes) == platform::Answer::Yes) {
        unreadable_.insert(name);
        return true;
    }
    ui_.prompts().warning("Error encountered creating the thumbnail, " + name +
                          (cause.empty() ? "" : " (" + cause + ")"));
    return false;
}

std::string TBuildRun::thumbnailName(const std::string& image) const {
    return imagestem(context_, image) + "_thb.jpg";
}

std::string TBuildRun::thumbnailPath(const std::string& image) const {
    return thumbnailFolder() + thumbnailName(image);
}

// An existing thumbnail is kept when skipping is ticked, it is newer than its photo and the
// maker finds it made in the current box at the current quality.
bool TBuildRun::keepThumbnail(const std::string& image) const {
    if (!skipExisting_)
        return false;
    const std::string source = rotationFolder() + image;
    const std::string target = thumbnailPath(image);
    struct stat photo {};
    struct stat thumb {};
    if (::stat(source.c_str(), &photo) != 0 || ::lstat(target.c_str(), &thumb) != 0 ||
        !S_ISREG(thumb.st_mode))
        return false;
    const auto newer = thumb.st_mtim.tv_sec != photo.st_mtim.tv_sec
                           ? thumb.st_mtim.tv_sec > photo.st_mtim.tv_sec
                           : thumb.st_mtim.tv_nsec > photo.st_mtim.tv_nsec;
    return newer && maker_.thumbnailCurrent(source, target, settings_.Thumb_Width.value(),
                                            settings_.Thumb_Height.value(),
                                            settings_.Thumb_JPEG_Quality.value());
}

bool TBuildRun::makeThumbnails(Stage& stage) {
    unreadable_.clear();
    return jobs_ > 1 && images_.size() > 1 ? makeThumbnailsInParallel(stage)
                                           : makeThumbnailsInTurn(stage);
}

// Makes the thumbnail of image i on this thread, in the staging folder, and puts it in place.
bool TBuildRun::makeThumbnailHere(std::size_t i, Stage& stage, std::string& error) {
    // Made under its own name, so that a failure to write it names the thumbnail.
    const std::string part = thumbnailName(images_[i]);
    if (!maker_.makeThumbnail(rotationFolder() + images_[i], stage.fd.get(), part,
                              settings_.Thumb_Width.value(), settings_.Thumb_Height.value(),
                              settings_.Thumb_JPEG_Quality.value(), error))
        return false;
    error = stage.place(part, stage.thumbs.get(), thumbnailName(images_[i]));
    return error.empty();
}

bool TBuildRun::makeThumbnailsInTurn(Stage& stage) {
    for (std::size_t i = 0; i < images_.size(); ++i) {
        const std::string& name = images_[i];
        ui_.advanceProgress();
        const std::string target = thumbnailPath(name);
        if (keepThumbnail(name)) {
            wrote(target.substr(rotationFolder().size()));
            continue;
        }
        ui_.showStatus("Creating Thumbnail for " + name);
        std::string error;
        if (makeThumbnailHere(i, stage, error))
            wrote(target.substr(rotationFolder().size()));
        else if (!thumbnailFailed(name, error))
            return false;
        if (ui_.checkcancel())
            return false;
    }
    return true;
}

// Workers make each thumbnail under a private name in the stage; this thread takes them in
// list order and puts each in place, so what is written, asked and cancelled matches a build
// in turn. Thumbnails that may not be made off this thread are made here in their turn.
bool TBuildRun::makeThumbnailsInParallel(Stage& stage) {
    const std::string folder = rotationFolder();
    const int boxW = settings_.Thumb_Width.value();
    const int boxH = settings_.Thumb_Height.value();
    const int quality = settings_.Thumb_JPEG_Quality.value();
    const std::size_t count = images_.size();

    std::vector<bool> make(count);
    std::vector<std::size_t> inWorkers;
    for (std::size_t i = 0; i < count; ++i) {
        make[i] = !keepThumbnail(images_[i]);
        if (make[i] && maker_.concurrentThumbnail(folder + images_[i]))
            inWorkers.push_back(i);
    }
    struct Made {
        bool ok = false;
        std::string error;
    };
    OrderedPool<Made> pool(
        inWorkers, jobs_, memoryBudget_,
        [&](std::size_t i) { return maker_.thumbnailMemory(folder + images_[i], boxW, boxH); },
        [&](std::size_t i) {
            Made made;
            try {
                made.ok = maker_.makeThumbnail(folder + images_[i], stage.fd.get(),
                                               thumbnailName(images_[i]), boxW, boxH, quality,
                                               made.error);
            } catch (const std::exception& e) {
                made.error = e.what();
            }
            return made;
        });

    for (std::size_t i = 0; i < count; ++i) {
        ui_.advanceProgress();
        const std::string target = thumbnailPath(images_[i]);
        if (!make[i]) {
            wrote(target.substr(folder.size()));
            continue;
        }
        ui_.showStatus("Creating Thumbnail for " + images_[i]);
        std::string error;
        bool written = false;
        if (std::binary_search(inWorkers.begin(), inWorkers.end(), i)) {
            Made made = pool.take(i);
            const std::string name = thumbnailName(images_[i]);
            error = made.ok ? stage.place(name, stage.thumbs.get(), name) : std::move(made.error);
            written = made.ok && error.empty();
        } else {
            written = makeThumbnailHere(i, stage, error);
        }
        if (written)
            wrote(target.substr(folder.size()));
        if ((!written && !thumbnailFailed(images_[i], error)) || ui_.checkcancel())
            return false; // parts made ahead go with the staging folder
    }
    return true;
}

bool TBuildRun::writeImagePages(TPageWriter& writer, int pages, Stage& stage) {
    const int per = perPage();
    const int count = static_cast<int>(images_.size());
    const bool withIndex = state_.TemplateFlags.Image.Index && settings_.IndexInImagePages;
    for (int k = 1; k <= pages; ++k) {
        const std::string index = withIndex ? writer.CreateIndex(k, pages, buttons_) : "";
        for (int i = (k - 1) * per; i < k * per && i < count; ++i) {
            const std::string& name = images_[static_cast<std::size_t>(i)];
            ui_.showStatus("Creating Image Display page for the image, " + name);
            if (!writer.createHTMLImagepage(stage.addPage(writer.imagepagename(name)), i, index,
                                            k)) {
                ui_.prompts().warning(stage.error.empty() ? kImagePagesError : stage.error);
                return false;
            }
            ui_.advanceProgress();
            if (ui_.checkcancel())
                return false;
        }
    }
    return true;
}

bool TBuildRun::writeIndexPages(TPageWriter& writer, int pages, Stage& stage) {
    const int per = perPage();
    const bool withIndex = state_.TemplateFlags.Thumbnail.Index && settings_.IndexInThumbPages;
    for (int p = 1; p <= pages; ++p) {
        const std::string index = withIndex ? writer.CreateIndex(p, pages, buttons_) : "";
        const std::string name = writer.gethtmlpagename(p);
        ui_.showStatus("Creating the HTML Page, " + name);
        if (!writer.createHTMLThumbpage(stage.addPage(name), p, index, (p - 1) * per, pages)) {
            ui_.prompts().warning(stage.error.empty() ? kIndexPagesError : stage.error);
            return false;
        }
        ui_.advanceProgress();
        if (ui_.checkcancel())
            return false;
    }
    return true;
}

namespace {

class LibraryImageMaker : public ImageMaker {
public:
    // Registration once, here, before any worker thread loads an image.
    LibraryImageMaker() { imaging::PGraphicInit(); }

    bool makeThumbnail(const std::string& source, int dir, const std::string& name, int boxWidth,
                       int boxHeight, int quality, std::string& error) override {
        try {
            const auto thumb = loadthumbnail(source, boxWidth, boxHeight, true);
            savejpeg(*thumb, dir, name, true, quality);
            return true;
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
    }

    std::optional<std::string> makeButton(const std::string& source, int dir,
                                          const std::string& stem, TColor colour,
                                          const std::string& text,
                                          const TRotationSettings& settings) override {
        try {
            TPageButtons buttons(settings);
            const bool written =
                buttons.createbutton(source, dir, stem + ".gif", colour, text, true);
            imaging::FreeAllPGCanvasHandles();
            if (!written)
                return std::nullopt;
            return buttons.extension(true);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    bool thumbnailCurrent(const std::string& source, const std::string& target, int boxWidth,
                          int boxHeight, int quality) const override {
        return thumbnailmatches(source, target, boxWidth, boxHeight, quality, true);
    }

    // The JPEG path decodes without warnings; other readers may ask the user through the
    // library's prompts, which only the UI thread may show.
    bool concurrentThumbnail(const std::string& source) const override {
        return isjpegfile(source);
    }

    std::uint64_t thumbnailMemory(const std::string& source, int boxWidth,
                                  int boxHeight) const override {
        return thumbnailmemory(source, boxWidth, boxHeight, true);
    }
};

} // namespace

std::unique_ptr<ImageMaker> makeLibraryImageMaker() {
    return std::make_unique<LibraryImageMaker>();
}
} // namespace gallery
