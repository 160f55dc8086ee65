#pragma once
// The build run: turns one rotation into a finished static site. It copies the support files,
// renders the page-number buttons, makes one thumbnail per image, then writes the image pages
// and the thumbnail index pages, reporting through a BuildInterface and checking for cancel
// between files. The run never knows how an image is made: that is an ImageMaker's job.

#include "gallery/core/buildinterface.h"
#include "gallery/core/buildrecord.h"
#include "gallery/core/memorygate.h"
#include "gallery/core/pages.h"
#include "gallery/core/rotationsettings.h"
#include "gallery/core/templates.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class FileLock;
}

namespace gallery {

class SiteFiles;

// Makes the images the build draws itself. Neither call asks the user anything: the run asks.
// Calls may come from several threads at once for different targets.
class ImageMaker {
public:
    virtual ~ImageMaker() = default;

    // Writes the thumbnail of source as the file name in the open folder dir (through a
    // temporary file, replacing a link in its place), fitted into the box. False on any
    // failure, with its cause in error.
    virtual bool makeThumbnail(const std::string& source, int dir, const std::string& name,
                               int boxWidth, int boxHeight, int quality, std::string& error) = 0;

    // Draws text onto the button image source and writes it into the open folder dir as stem +
    // ".jpg" or stem + ".gif", by the source's colour depth. The extension written, or nullopt
    // when no button could be made.
    virtual std::optional<std::string> makeButton(const std::string& source, int dir,
                                                  const std::string& stem, TColor colour,
                                                  const std::string& text,
                                                  const TRotationSettings& settings) = 0;

    // Whether the file target already holds what makeThumbnail would write for source in this
    // box at quality; false when unsure. The run checks the files' ages itself.
    virtual bool thumbnailCurrent(const std::string& source, const std::string& target,
                                  int boxWidth, int boxHeight, int quality) const {
        (void)source, (void)target, (void)boxWidth, (void)boxHeight, (void)quality;
        return false;
    }

    // Whether the thumbnail of source may be made off the UI thread (it asks nothing and
    // touches no shared state); others are made on the UI thread in their turn.
    virtual bool concurrentThumbnail(const std::string& source) const {
        (void)source;
        return true;
    }

    // The bytes making the thumbnail of source holds at its peak, as far as its header tells;
    // the run admits concurrent thumbnails by it.
    virtual std::uint64_t thumbnailMemory(const std::string& source, int boxWidth,
                                          int boxHeight) const {
        (void)source, (void)boxWidth, (void)boxHeight;
        return 0;
    }
};

// The maker over the image library.
std::unique_ptr<ImageMaker> makeLibraryImageMaker();

// A file the build copies into the rotation folder: its full path, and its name there (a
// relative path; a template's reference keeps its sub-folders). A template's file must stay
// in Root, the template's folder, when it is copied.
struct TCopyEntry {
    std::string Source;
    std::string Name;
    std::string Root = {};
    bool operator==(const TCopyEntry&) const = default;
};

// What the build entry hands the run, kept from one "Build!" to the next.
struct TBuildState {
    bool BuildAll = false;
    // A site without images, of PageCount index pages.
    bool NoThumbnails = false;
    std::int32_t PageCount = 0;
    std::vector<TCopyEntry> CopyList;
    // Upper-cased names never listed as site images.
    std::vector<std::string> ExcludedNames;
    TTemplateFlags TemplateFlags;
};

// The part of the site and program options the run reads.
struct TBuildSetup {
    std::string DataDirectory;
    // The rotation folder as the site editor shows it.
    std::string RotationFolder;
    std::string BaseHTMLName = "Index.html";
    int MaxFilenameLength = 999;
    bool UseThumbsDirectory = true;
    // The preview of the first page, offered after a build that was not part of Build All.
    std::function<void()> Preview;
};

inline constexpr const char* kNoImagesWarning =
    "The current Site or Rotation does not contain any images!";
inline constexpr const char* kPreviewQuestion =
    "Your build has been completed.  Would you like to preview it now?";
inline constexpr const char* kButtonQuestion =
    "An error was encountered creating your page index buttons.  A text index will be created "
    "instead.";
inline constexpr const char* kImagePagesError =
    "Error encountered creating your Image Display pages.  Please ensure you have enough disk "
    "space";
inline constexpr const char* kTooManyPages =
    "Your site would need more than 10000 index pages.  Please put more thumbnails on each page!";
inline constexpr const char* kIndexPagesError =
    "Error encountered creating your HTML pages.  Please ensure you have enough disk space";

// The question when the page or thumbnail of image would get a name longer than the file
// system allows (maxBytes).
std::string nameTooLongQuestion(const std::string& image, const std::string& name,
                                std::size_t maxBytes);

// The question after the thumbnail of image could not be made, for the reason cause.
std::string thumbnailQuestion(const std::string& image, const std::string& cause);

// Why the run cannot use these settings, or nullopt: a rotation folder that is empty,
// relative, the root or a folder no site may use (the home folder, a user folder, the data
// folder or one inside it); a first page name that is not a web page's plain file name.
std::optional<std::string> rotationFolderProblem(const std::string& folder,
                                                 const std::string& dataDirectory);
std::optional<std::string> pageNameProblem(const std::string& baseHTMLName);

// The masks of the files a rotation folder lists as images.
const std::vector<std::string>& imageMasks();

class TBuildRun {
public:
    // Keeps references to settings, state, maker and ui, which must outlive it. The run
    // changes the page-number prefix and, on success, the status in settings.
    TBuildRun(TRotationSettings& settings, TBuildState& state, TBuildSetup setup, ImageMaker& maker,
              BuildInterface& ui);
    ~TBuildRun();
    TBuildRun(const TBuildRun&) = delete;
    TBuildRun& operator=(const TBuildRun&) = delete;

    // Fills the image list from the rotation folder's file list, in its order, leaving out
    // thumbnails, page buttons and the excluded names. True when Build All starts the run by
    // itself.
    bool FormShow(const std::vector<std::string>& folderFiles);

    const std::vector<std::string>& images() const { return images_; }
    // Moves image index by delta (-1 up, +1 down), wrapping round at either end; the image's
    // new index, or index unchanged when nothing moved (no selection, one image, running).
    int bkmkupClick(int index, int delta);
    // Leaves the image out of this run; false when nothing was removed.
    bool btnexcludeClick(int index);

    // With skipping ticked, an existing thumbnail is kept when it is newer than its photo and
    // was made in the current box at the current quality; others are made again.
    bool skipExistingThumbnails() const { return skipExisting_; }
    void setSkipExistingThumbnails(bool skip) { skipExisting_ = skip; }

    // Thumbnails made on this many threads at once; 1 (the default) makes them in turn.
    void setThumbnailJobs(int jobs) { jobs_ = jobs < 1 ? 1 : jobs; }
    // The memory the thumbnails made at once may hold together, by the maker's estimates.
    void setThumbnailMemoryBudget(std::uint64_t bytes) { memoryBudget_ = bytes; }

    // Called with true when a run starts and false when it ends.
    void setRunningHook(std::function<void(bool)> hook) { runningHook_ = std::move(hook); }
    bool running() const { return running_; }

    int perPage() const;
    // Index pages: one per perPage images, or the entered count for a site without images.
    int pageCount() const;
    // The rotation folder with one trailing "/", and the folder thumbnails go into.
    std::string rotationFolder() const;
    std::string thumbnailFolder() const;

    // Start: warns of an empty list, builds, marks the rotation built and offers the preview.
    // True when the site was built (the dialog then closes).
    bool btnokClick();
    // Every step; true when each ran to its end.
    bool build();

private:
    struct Plan;
    bool checkInputs(const Plan& plan);
    bool checkRegularInputs();
    bool checkNameLengths(std::size_t maxBytes);
    void nameImages(const Plan& plan, const TPageWriter& writer);
    std::vector<std::string> inputFiles(bool imagePages) const;
    bool checkOutputs(const Plan& plan, std::size_t maxBytes);
    bool keepThumbnail(const std::string& image) const;
    std::string thumbnailName(const std::string& image) const;
    std::string thumbnailPath(const std::string& image) const;
    bool makeFolders();
    struct Stage;
    void removeLeftovers(const TBuildRecord& record) const;
    std::string thumbsPart() const;
    std::unique_ptr<Stage> makeStage(const TBuildRecord& record);
    void startProgress(const Plan& plan, int images);
    void planOutputs(Plan& plan, const TPageWriter& writer);
    bool buildWith(const Plan& plan, TPageWriter& writer);
    bool writeSite(const Plan& plan, TPageWriter& writer, Stage& stage);
    // Notes a file this run has just put in place, relative to the rotation folder.
    void wrote(const std::string& name);
    void keepRecord(TBuildRecord& record, const std::optional<TBuiltFiles>& previous, bool built,
                    const TReadPhotos& photos);
    bool copyFiles(Stage& stage);
    int openSource(const TCopyEntry& entry, std::map<std::string, platform::UniqueFd>& roots,
                   platform::UniqueFd& in, struct stat& st) const;
    void copyFile(const TCopyEntry& entry, const std::string& name, Stage& stage,
                  const SiteFiles& files, std::map<std::string, platform::UniqueFd>& roots);
    bool makeButtons(int pages, Stage& stage);
    bool makeThumbnails(Stage& stage);
    bool makeThumbnailsInTurn(Stage& stage);
    bool makeThumbnailsInParallel(Stage& stage);
    bool makeThumbnailHere(std::size_t i, Stage& stage, std::string& error);
    bool checkSettings();
    bool lockRotation(std::unique_ptr<platform::FileLock>& lock);
    // After a thumbnail could not be made: true to go on without the image.
    bool thumbnailFailed(const std::string& name, const std::string& cause);
    // Takes those images out of the list; false, after the warning, when none is left.
    bool leaveOutUnreadable(int plannedPages);
    bool writeImagePages(TPageWriter& writer, int pages, Stage& stage);
    bool writeIndexPages(TPageWriter& writer, int pages, Stage& stage);

    TRotationSettings& settings_;
    TBuildState& state_;
    TBuildSetup setup_;
    ImageMaker& maker_;
    BuildInterface& ui_;

    std::vector<std::string> images_;
    // Images whose thumbnail could not be made, which the user went on without.
    std::set<std::string> unreadable_;
    bool skipExisting_ = true;
    int jobs_ = 1;
    std::uint64_t memoryBudget_ = kThumbnailMemoryBudget;
    bool running_ = false;
    bool buttons_ = false;
    std::function<void(bool)> runningHook_;
    TPageContext context_;
    THeaderFooterLists lists_;
    // What this run wrote, relative to the rotation folder, and its record.
    std::set<std::string> written_;
    TBuildRecord* record_ = nullptr;
};

} // namespace gallery
