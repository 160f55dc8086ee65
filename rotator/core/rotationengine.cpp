/*
 * Rotates sites: for each due site it recovers any publication that a killed run left half done,
 * then picks a usable rotation folder and publishes it into the site's live folder. Rotate All
 * runs btnrotateallClick, which goes through beginRun, lockRotation and sitesToRotate, then
 * rotateSiteOfRun for each site and endOfRun. Each site goes through btnRotateCurrentClick(false)
 * and rotateSite, which runs recoverSite and then RotationExists and RotateCurrentRotation.
 * Publishing runs planCopies, planRemovals, stageAll and Publication::commit, then published or
 * commitFailed, and the position is saved only after the commit. The steps share state on the
 * engine: cause_ holds the reason for the current failure, failures_ and failed_ collect failures
 * for the whole run, rotationDirectory_ is set by RotationExists for RotateCurrentRotation,
 * siteLive_ keeps the live folder for one site's turn, and keptByUndo_ carries what an undo kept
 * until the next publication.
 */
#include "rotator/core/rotationengine.h"

#include "rotator/core/engineparts.h"

#include "gallery/core/buildrecord.h"
#include "gallery/core/paths.h"
#include "gallery/core/rotationlist.h"
#include "platform/asciicase.h"
#include "platform/filelock.h"
#include "platform/fileops.h"
#include "platform/filesystemcalls.h"
#include "platform/inifile.h"
#include "platform/roottrust.h"
#include "rotator/core/journal.h"
#include "rotator/core/publish.h"
#include "rotator/core/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace rotator {

namespace fs = std::filesystem;
using engineparts::causeOf;
using engineparts::isAbsolute;

namespace {

// Keeps the host busy for one scope: set on construction and cleared on destruction, so every
// return and every exception in btnRotateCurrentClick clears it again. Copying is deleted so that
// exactly one object clears it, and only once.
class BusyCursor {
public:
    explicit BusyCursor(RotationHost& host) : host_(host) { host_.setBusy(true); }
    ~BusyCursor() { host_.setBusy(false); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    RotationHost& host_;
};

// fs::is_directory follows links, so a link to a folder counts as a folder. An empty path, a
// missing path or any error gives false.
bool isFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// Follows links as well, so a link to a regular file passes here. RotationExists therefore checks
// the first page with symlink_status before it calls this.
bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Shown to the user by the Rotate Current button, and logged as an error by Rotate All, when the
// program options turn rotations off.
constexpr const char* kRotationsOff =
    "Galvora's options say \"Each Site has only a single version\", so no site is rotated!";

// The extension is compared in upper case, so "index.HtM" is a page. Pages are the last files
// published in planCopies.
bool isPage(const std::string& name) {
    const std::string ext = platform::upperAscii(getextension(name));
    return ext == "HTML" || ext == "HTM";
}

// Opens an iterator only to test the folder. A missing or unreadable folder sets ec and gives
// false.
bool canList(const std::string& directory) {
    std::error_code ec;
    fs::directory_iterator probe(directory, ec);
    return !ec;
}

// The type of an entry of folder as its listing gives it, else as a status call does (where
// the file system keeps none); 0 when it is gone.
mode_t typeOf(int folder, const platform::FolderEntry& entry) {
    // Uses the type from the listing when the file system supplied one, which saves a status call
    // per entry.
    if (entry.type != DT_UNKNOWN)
        return DTTOIF(entry.type);
    // Does not follow links, so a symbolic link reports itself and not its target, and
    // listPublishable can refuse it.
    struct stat st {};
    return platform::fileSystemCalls().statAt(folder, entry.name.c_str(), &st,
                                              AT_SYMLINK_NOFOLLOW) == 0
               ? st.st_mode
               : 0;
}

// Lists the folder opened and looks at each entry once, by its type: its regular files go
// into files, in the lister's order, and the first entry that is neither a regular file nor a
// folder (a symbolic link, FIFO, device or socket) into odd, as folder + its name, unless odd
// holds one. Hidden entries are never published. 0 or the errno of the listing.
int listPublishable(int opened, const std::string& folder, std::vector<std::string>& files,
                    std::string& odd) {
    // A listing error returns before files or odd is touched.
    std::vector<platform::FolderEntry> entries;
    if (const int err = platform::listFolder(opened, entries))
        return err;
    for (const platform::FolderEntry& entry : entries) {
        // Hidden names get type 0, so they are neither published nor reported as odd.
        const mode_t type = entry.name.front() == '.' ? 0 : typeOf(opened, entry);
        if (S_ISREG(type))
            files.push_back(entry.name);
        else if (type != 0 && !S_ISDIR(type) && odd.empty())
            odd = folder + entry.name;
    }
    // Whatever order the lister returned, files ends sorted by platform::lessFileName. Only the
    // files appended by this call are sorted.
    std::sort(files.begin(), files.end(), platform::lessFileName);
    return 0;
}

} // namespace

// Holds references only, so every collaborator must outlive the engine. Acting for root turns on
// the path checks (wayPassed) before folders are looked at.
RotationEngine::RotationEngine(gallery::SiteStore& store, const TRotationOptions& options,
                               RotationLog& log, platform::Prompts& prompts, LogMailer& mailer,
                               RotationHost& host, ActingFor actingFor)
    : store_(store), options_(options), log_(log), prompts_(prompts), mailer_(mailer), host_(host),
      rootOnly_(actingFor == ActingFor::Root) {}

// Defined here rather than in the class so that the members' types only need to be complete in
// this file.
RotationEngine::~RotationEngine() = default;

// One lock file for the whole data directory, so at most one rotation of its sites runs at a time.
std::string RotationEngine::rotationLockFile(const std::string& dataDirectory) {
    return (fs::path(dataDirectory) / ".turnvale-rotation.lock").string();
}

// Named from the site key, so each site has its own journal beside the rotation lock. recoverSite
// looks for it before every rotation of the site.
std::string RotationEngine::journalFile(const std::string& dataDirectory,
                                        const std::string& siteKey) {
    return (fs::path(dataDirectory) / (".turnvale-" + siteKey + ".journal")).string();
}

// The record of the files published for the site, keyed like the journal. planRemovals reads it,
// and Publication::finish is handed its path when the publication is built.
std::string RotationEngine::recordFile(const std::string& dataDirectory,
                                       const std::string& siteKey) {
    return (fs::path(dataDirectory) / (".turnvale-" + siteKey + ".published")).string();
}

// Resolves the site's LivePath against the data directory and ends it with "/", so callers append
// file names directly to it.
std::string RotationEngine::liveFolder() const {
    return gallery::fixpath(site().LivePath, gallery::FolderEnd::Slash, store_.DataDirectory());
}

// Tries the lock without waiting. When this engine already holds it, this returns true and lock
// stays empty. A timeout means another run holds it: this run waits up to rotationLockWait_ for
// that run to end and then returns false without recording a site failure, while any other error
// is recorded with siteFailed.
bool RotationEngine::lockRotation(std::unique_ptr<platform::FileLock>& lock) {
    if (rotationLockHeld_)
        return true;
    const std::string file = rotationLockFile(store_.DataDirectory());
    try {
        lock = std::make_unique<platform::FileLock>(file, std::chrono::milliseconds(0));
        return true;
    } catch (const platform::LockTimeout&) {
        anotherRotation_ = true;
        // This run ends after the other one, whose rotation it would otherwise repeat.
        try {
            // The lock is taken only to learn that the other run released it, and is dropped again
            // at the end of this block. A failed wait is ignored, because the run gives up either
            // way.
            const platform::FileLock settled(file, rotationLockWait_);
        } catch (const std::exception&) {
        }
        log_.Addwarning("Another rotation of the sites in " + store_.DataDirectory() +
                            " was under way; nothing was rotated!",
                        LogLine::Error);
    } catch (const std::exception&) {
        log_.Addwarning("The rotation lock, " + file + ", could not be taken; nothing was rotated!",
                        LogLine::Error);
        siteFailed("the rotation lock, " + file + ", could not be taken; nothing was rotated");
    }
    return false;
}

// Unattended (automaticMode_), nobody can answer a prompt, so the text goes into the log as an
// error instead.
void RotationEngine::report(platform::MsgKind kind, const std::string& text) {
    if (automaticMode_)
        log_.Addwarning(text, LogLine::Error);
    else
        prompts_.message(kind, text);
}

// Returns nullopt so that planCopies can return the result directly as its empty optional. cause_
// then names the folder and the errno text.
std::nullopt_t RotationEngine::listingFailed(const std::string& directory, int err) {
    cause_ = "Cannot read " + directory + ": " + platform::describeError(err);
    return folderNotListed(directory);
}

// nullopt when the folder cannot be listed, after a warning. RotationExists reads nullopt as "no
// files" through value_or(false).
std::optional<bool> RotationEngine::holdsFilesByPath(const std::string& directory) {
    if (!canList(directory))
        return folderNotListed(directory);
    return platform::holdsFiles(directory);
}

std::nullopt_t RotationEngine::folderNotListed(const std::string& directory) {
    report(platform::MsgKind::Warning,
           "Error encountered changing to the folder, " + directory + "!");
    return std::nullopt;
}

// Makes the folder that the file goes into inside the live folder, then stages the file. For
// "thumbs/a.jpg", rfind finds the slash and the folder is live + "thumbs/". For "index.html",
// rfind gives npos, npos + 1 wraps to 0, and the folder is the live folder itself.
bool RotationEngine::copyrotationfile(Publication& publication, const std::string& name) {
    const std::string source = gallery::fixpath(rotationDirectory_, gallery::FolderEnd::Slash) + name;
    try {
        if (const int err = publication.makeFolderOf(name)) {
            const std::string folder = liveFolder() + name.substr(0, name.rfind('/') + 1);
            log_.Addwarning(
                "An error was encountered whilst trying to create the folder, " + folder, LogLine::Error);
            // Thrown so that the generic handler below both sets cause_ and logs the copy failure
            // for this file.
            throw std::runtime_error(folder + ": " + platform::describeError(err));
        }
        publication.stage(name);
        return true;
    } catch (const StageError& e) {
        return stageFailed(e);
    } catch (const std::exception& e) {
        cause_ = e.what();
        log_.Addwarning("Could not copy the file, " + source + ", for site, " + site().Name +
                            "! (" + causeOf(e) + ")",
                        LogLine::Error);
        return false;
    }
}

// Always returns false, so that callers can return its result.
bool RotationEngine::stageFailed(const StageError& e) {
    cause_ = e.file + ": " + e.cause;
    log_.Addwarning("Could not " + e.action + ", " + e.file + ", for site, " + site().Name + "! (" +
                        e.cause + ")",
                    LogLine::Error);
    return false;
}

// A failed record does not undo the publication or raise: the site is recorded as failed but the
// files stay published. finish runs only after the position was saved (see published).
void RotationEngine::finishPublication(Publication& publication) {
    try {
        publication.finish();
    } catch (const std::exception& e) {
        const std::string cause = causeOf(e);
        log_.Addwarning("Could not write the record of the files published for the site, " +
                            site().Name + "! (" + cause + ") The next run writes it.",
                        LogLine::Error);
        siteFailed(site().Name + ": could not write the record of the published files: " + cause);
    }
}

// True only when rotation n is fit to publish: the key is usable, the folder is absolute and
// passed as root, it exists, holds files and has a regular first page, and it was built since its
// photos changed. A plainly missing folder or page returns false silently. Only a first page that
// is not a regular file, or a stale build, goes through passedOver and records a failure. Any
// exception gives false.
bool RotationEngine::RotationExists(const std::string& siteKey, int n) {
    if (!gallery::usableSiteKey(siteKey))
        return false;
    try {
        // Read again for each rotation tried, so the search in rotateSite sees the site file as it
        // is now.
        const platform::IniFile ini(store_.siteFile(siteKey));
        const std::string directory =
            gallery::rotationFolder(ini, site().Path, n, true, store_.DataDirectory());
        if (directory.empty())
            return false;
        if (!isAbsolute(directory)) {
            log_.Addwarning("The rotation folder, " + directory + ", of the site, " + site().Name +
                                ", is not an absolute path!",
                            LogLine::Error);
            return false;
        }
        // As root nothing of the rotation folder is looked at before its way passed.
        if (rootOnly_ && !wayPassed(directory, site().Name + " was not updated"))
            return false;
        if (!isFolder(directory))
            return false;
        // Set before the checks that follow, so it changes even for a rotation that is then
        // rejected. RotateCurrentRotation reads it only after a true result.
        rotationDirectory_ = directory;
        // Checked before the first page, but used only after it: a first page that is a link is
        // reported even when the folder is empty.
        const std::optional<bool> holdsFiles = holdsFilesByPath(directory);
        const std::string base = directory + site().BaseHTMLName;
        std::error_code ec;
        // A link is no regular file either, wherever it leads.
        const fs::file_status first = fs::symlink_status(base, ec);
        // exists on the link's own status is true for a dangling link too. So any link, device or
        // folder under the first page's name is a reported failure and not a silent skip.
        if (!site().BaseHTMLName.empty() && fs::exists(first) && !fs::is_regular_file(first))
            return passedOver(n, "its first page, " + base + ", is not a regular file");
        if (site().BaseHTMLName.empty() || !isFile(base) || !holdsFiles.value_or(false))
            return false;
        return builtSinceChanged(ini, n);
    } catch (const std::exception&) {
        return false;
    }
}

// Example: a changed photo named "a.jpg" that is missing gives "the photo, <rotation>a.jpg, is
// gone since it was built". With no changed photo, status 1 gives "it changed since it was built",
// and anything else gives "it has not been built".
bool RotationEngine::builtSinceChanged(const platform::IniFile& siteFile, int n) {
    const gallery::TBuiltState state = gallery::rotationBuilt(
        gallery::storedRotationStatus(siteFile, n), rotationDirectory_, store_.DataDirectory());
    if (state.built())
        return true;
    // Its pages may link photos that are gone, or miss new ones.
    const std::string why =
        state.changed ? "the photo, " + rotationDirectory_ + state.changed->name + ", " +
                            (state.changed->missing ? "is gone" : "changed") + " since it was built"
        : state.status == 1 ? "it changed since it was built"
                            : "it has not been built";
    return passedOver(n, why);
}

// Always returns false, so callers return it. The failure it records is how rotateSite notices
// that rotation n was passed over, because failures_ grows.
bool RotationEngine::passedOver(int n, const std::string& why) {
    const std::string rotation = std::to_string(n);
    log_.Addwarning("Rotation " + rotation + " of the site, " + site().Name +
                        ", is passed over: " + why + "!",
                    LogLine::Error);
    siteFailed(site().Name + ": rotation " + rotation + " is passed over: " + why);
    return false;
}

// failed_ stays true, and failures_ keeps growing, until beginRun or the Rotate Current button
// clears them.
void RotationEngine::siteFailed(const std::string& text) {
    failed_ = true;
    failures_.push_back(text);
}

void RotationEngine::positionNotSaved(const std::string& siteName, int position) {
    const std::string text = std::to_string(position);
    log_.Addwarning("Could not save the next rotation position, " + text + ", for the site, " +
                        siteName + "!",
                    LogLine::Error);
    siteFailed(siteName + ": could not save the next rotation position, " + text);
}

// Logs and records the same text. Always returns false.
bool RotationEngine::notUpdatedTo(const std::string& rotationText, const std::string& why) {
    const std::string text =
        site().Name + " was not updated to rotation " + rotationText + ": " + why;
    log_.Addwarning(text, LogLine::Error);
    siteFailed(text);
    return false;
}

// The lock lives in the caller's pointer until RotateCurrentRotation returns, so the rotation
// folder cannot be rebuilt while it is being published. A timeout means a build holds it, and the
// site waits for the next run.
bool RotationEngine::lockBuild(std::unique_ptr<platform::FileLock>& lock,
                               const std::string& rotation, const std::string& rotationText) {
    try {
        lock = gallery::lockRotationFolder(store_.DataDirectory(), rotation);
        return true;
    } catch (const platform::LockTimeout&) {
        return notUpdatedTo(rotationText, "its rotation folder, " + rotation +
                                              ", is being built; the site waits for the next run");
    } catch (const std::exception& e) {
        return notUpdatedTo(rotationText, "the lock of its rotation folder, " + rotation +
                                              ", could not be taken (" + e.what() + ")");
    }
}

// Both listings run before any error is looked at, so an odd entry is reported ahead of an
// unreadable folder. The result lists thumbnails as "thumbs/<name>", then the files that are not
// pages, then the pages, each group in sorted order. Example: "index.html", "a.jpg" and
// "thumbs/t.jpg" give thumbs/t.jpg, a.jpg, index.html.
std::optional<std::vector<std::string>> RotationEngine::planCopies(const std::string& rotation,
                                                                   int rotationFd) {
    platform::UniqueFd thumbs;
    const int thumbsErr = platform::openFolder(rotationFd, "thumbs", thumbs);
    std::vector<std::string> files, inThumbs;
    std::string odd;
    const int listErr = listPublishable(rotationFd, rotation, files, odd);
    // Without an opened "thumbs" folder, inThumbs stays empty and there is no listing error. odd
    // is shared, so the first odd entry of either folder is the one reported.
    const int thumbsListErr =
        thumbs ? listPublishable(thumbs.get(), rotation + "thumbs/", inThumbs, odd) : 0;
    // Only regular files are published: a link could put any file of the disk online.
    if (!odd.empty()) {
        cause_ = odd + " is not a regular file";
        log_.Addwarning("The file, " + odd + ", in the rotation folder of the site, " +
                            site().Name + ", is not a regular file!",
                        LogLine::Error);
        return std::nullopt;
    }
    // No "thumbs" is a rotation without thumbnails; one that cannot be opened is no whole site.
    if (thumbsErr != 0 && thumbsErr != ENOENT) {
        cause_ = "the folder " + rotation + "thumbs cannot be opened (" +
                 platform::describeError(thumbsErr) + ")";
        report(platform::MsgKind::Warning,
               "Error encountered changing to the folder, " + rotation + "thumbs/!");
        return std::nullopt;
    }
    // Thumbnails, then the other files, then the pages that show them.
    std::vector<std::string> copies;
    // Thumbnail listing errors are reported first, matching the order in which files are
    // published.
    if (thumbsListErr != 0)
        return listingFailed(rotation + "thumbs/", thumbsListErr);
    for (const std::string& f : inThumbs)
        copies.push_back("thumbs/" + f);
    if (listErr != 0)
        return listingFailed(rotation, listErr);
    // Two passes over the same sorted list: the first takes the files that are not pages and the
    // second takes the pages.
    for (const bool pages : {false, true})
        for (const std::string& f : files)
            if (isPage(f) == pages)
                copies.push_back(f);
    return copies;
}

std::vector<PublishedFile> RotationEngine::planRemovals(const std::vector<std::string>& copies,
                                                        const std::string& live,
                                                        Publication& publication) {
    // What the last publication put there and this rotation lacks; nothing when there is no
    // record of it.
    const std::unordered_set<std::string> names(copies.begin(), copies.end());
    // published refers into read.files, so resetting read below also empties what is planned for
    // removal.
    Record read;
    std::vector<PublishedFile>& published = read.files;
    const std::string record = recordFile(store_.DataDirectory(), site().SiteKey);
    // Any state other than Read (no record, or a damaged one) leaves read empty, so nothing is
    // planned for removal.
    const RecordState state = readRecord(record, live, read);
    if (state == RecordState::Damaged)
        log_.Addwarning("The record of the files published for the site, " + site().Name + ", " +
                            record + ", is damaged; no file of the rotation before is removed!",
                        LogLine::Error);
    // Only in the folder the record was written for, as the publication opened it.
    if (state == RecordState::Read && read.folder && !publication.liveFolderIs(*read.folder)) {
        log_.Addwarning("The record of the files published for the site, " + site().Name + ", " +
                            record + ", is of another folder than the live folder " + live +
                            " is now; no file of the rotation before is removed!",
                        LogLine::Error);
        // Dropping the record also drops its backups, so the publication knows of none from it.
        read = Record{};
    }
    // Must come before the loop below, which moves entries out of read.files and leaves their
    // names empty.
    publication.knownFiles(read.files, read.backups);
    std::vector<PublishedFile> planned;
    // Planned removals are the recorded files that this rotation does not publish again. Example:
    // recorded a.jpg and b.jpg, new copies a.jpg and c.jpg: only b.jpg is planned.
    for (PublishedFile& file : published)
        if (!names.count(file.name))
            planned.push_back(std::move(file));
    return planned;
}

// Stages every copy first and then every removal, and stops at the first failure. Each file staged
// as removed is pushed with its backup at the same index, and an empty backup means no backup. A
// file that changed since it was published goes to changed and stays. A file already gone is not
// listed at all.
bool RotationEngine::stageAll(Publication& publication, const std::vector<std::string>& copies,
                              const std::vector<PublishedFile>& planned, Removals& removals) {
    // Given the whole list of copies before any staging starts.
    publication.readAhead(copies);
    for (const std::string& name : copies)
        if (!copyrotationfile(publication, name))
            return false;
    for (const PublishedFile& file : planned) {
        std::string backup;
        try {
            bool gone = false;
            if (publication.stageRemoval(file, backup, &gone)) {
                removals.removed.push_back(liveFolder() + file.name);
                removals.backups.push_back(backup);
            } else if (!gone) {
                removals.changed.push_back(liveFolder() + file.name);
            }
        } catch (const StageError& e) {
            return stageFailed(e);
        }
    }
    return true;
}

// Works out which kind of target failed, to name it the way the user knows it. A copy is named by
// its path in the rotation folder, a removal by its live path, and anything else as a write.
bool RotationEngine::commitFailed(const CommitError& e, const std::string& rotation,
                                  const std::vector<std::string>& copies, const Removals& removals,
                                  const std::string& rotationText) {
    const std::string name = site().Name;
    const std::string live = liveFolder();
    const auto isRemoval = [&](const std::string& target) {
        return std::find(removals.removed.begin(), removals.removed.end(), target) !=
               removals.removed.end();
    };
    cause_ = e.target + ": " + e.cause;
    // A copy's target is the live folder plus its name. Example: live "/w/" and copy
    // "thumbs/t.jpg" match the target "/w/thumbs/t.jpg".
    const auto copied = std::find_if(copies.begin(), copies.end(),
                                     [&](const std::string& c) { return live + c == e.target; });
    if (copied != copies.end())
        log_.Addwarning("Could not copy the file, " + rotation + *copied + ", for site, " + name +
                            "! (" + e.cause + ")",
                        LogLine::Error);
    else if (isRemoval(e.target))
        log_.Addwarning("Could not remove the file, " + e.target + ", for site, " + name + "! (" +
                            e.cause + ")",
                        LogLine::Error);
    else
        log_.Addwarning(
            "Could not write " + e.target + " for site, " + name + "! (" + e.cause + ")", LogLine::Error);
    for (const std::string& backup : e.keptBackups)
        log_.Addwarning("The file, " + backup +
                            ", is not the backup that this update of the site, " + name +
                            ", made; it stays as it is.",
                        LogLine::Error);
    // With nothing left unrestored, the live folder holds the rotation before it and this is an
    // ordinary failure to update.
    if (e.notRestored.empty())
        return notUpdated(rotationText);
    // The truth about a live folder that could not be put back.
    for (const std::string& target : e.notRestored)
        log_.Addwarning(isRemoval(target)
                            ? "The file, " + target +
                                  ", of the rotation before could not be put back!"
                            : "The file, " + target + ", holds rotation " + rotationText + "!",
                        LogLine::Error);
    // cause_ was set above from this error, so the recorded failure names the target and cause.
    log_.Addwarning(name + " is left partly updated to rotation " + rotationText +
                        "; every other file holds the rotation before it. The next run "
                        "puts them back!",
                    LogLine::Error);
    siteFailed(name + " is left partly updated to rotation " + rotationText + ": " + cause_);
    return false;
}

// Runs only after a successful commit. It corrects the removal lists, logs what happened to every
// file, settles what the last undo kept, and only then saves the next position and finishes the
// record.
void RotationEngine::published(Publication& publication, Removals& removals,
                               const std::string& rotationText, int next) {
    const std::string name = site().Name;
    // A removed file that changed at commit is moved from removed to changed, so it is reported as
    // kept and not as removed.
    for (const std::string& target : publication.changedAtCommit()) {
        const auto at = std::find(removals.removed.begin(), removals.removed.end(), target);
        if (at == removals.removed.end())
            continue;
        // The backup is erased at the same index before `at` is used to erase from removed,
        // because that erase invalidates `at`. This keeps the two lists in step.
        removals.backups.erase(removals.backups.begin() + (at - removals.removed.begin()));
        removals.removed.erase(at);
        removals.changed.push_back(target);
    }
    for (size_t i = 0; i < removals.removed.size(); ++i)
        log_.Addwarning("The file, " + removals.removed[i] + ", of the rotation before was " +
                            (removals.backups[i].empty()
                                 ? "removed."
                                 : "moved to its backup, " + removals.backups[i] + "."),
                        LogLine::Information);
    // The user must learn of these, whatever the log is restricted to.
    for (const std::string& target : removals.changed)
        log_.Addwarning("The file, " + target +
                            ", was changed since it was published and stays in the live folder.",
                        LogLine::Error);
    for (const Publication::KeptUnder& k : publication.keptUnder())
        log_.Addwarning("The file, " + k.file + ", is kept as its backup, " + k.backup +
                            ", as its backup name, " + k.taken +
                            ", holds another file, which stays as it is.",
                        LogLine::Error);
    const std::string live = liveFolder();
    // Example: live "/w/" and kept target "/w/index.html": "index.html" is looked up. When this
    // rotation published it, the kept file was replaced, so it is logged here and dropped. What
    // stays is logged by LogKept when rotateSite ends.
    std::erase_if(keptByUndo_, [&](const std::string& target) {
        if (target.compare(0, live.size(), live) != 0 ||
            !publication.published(target.substr(live.size())))
            return false;
        const std::string backup = publication.backupOf(target.substr(live.size()));
        log_.Addwarning(
            "The file, " + target + ", of the interrupted update of the site, " + name +
                ", is not the file that update put there; rotation " + rotationText +
                " replaces it" +
                (backup.empty() ? "." : ", and it is kept as its backup, " + backup + "."),
            LogLine::Error);
        return true;
    });
    log_.Addwarning(name + " sucessfully updated to rotation " + rotationText, LogLine::Information);
    updated_ = name + " has been updated: Rotation " + rotationText + " was copied to " +
               liveFolder() + ".";
    // The published files are durable; only now does the position move.
    try {
        // The record is finished only when the position was saved. When saving fails, the record
        // is not written in this run.
        if (!savecurrentsiterotation(store_.DataDirectory(), site().SiteKey, next))
            positionNotSaved(name, next);
        else
            finishPublication(publication);
    } catch (const platform::LockTimeout&) {
        positionNotSaved(name, next);
        log_.Addwarning("The site files in " + store_.DataDirectory() +
                            " stay locked by another program; the rotation ends!",
                        LogLine::Error);
        // Rethrown so that rotateSiteOfRun ends the whole run. The position failure is already
        // recorded.
        throw;
    }
}

// cause_ is cleared at the start of each publication, so it carries only this rotation's reason,
// or nothing.
bool RotationEngine::notUpdated(const std::string& rotationText) {
    log_.Addwarning(site().Name + " was not updated to rotation " + rotationText + "!" +
                        (cause_.empty() ? "" : " (" + cause_ + ")"),
                    LogLine::Error);
    siteFailed(site().Name + " was not updated to rotation " + rotationText +
               (cause_.empty() ? "" : ": " + cause_));
    return false;
}

// Publishes rotation n, found in rotationDirectory_ by RotationExists. It checks the folders,
// takes the build lock, opens both folders, sweeps old temporaries, plans, stages and commits.
// Returns false after logging and recording the failure. A LockTimeout passes through to end the
// run.
bool RotationEngine::RotateCurrentRotation(int n) {
    const std::string rotation = gallery::fixpath(rotationDirectory_, gallery::FolderEnd::Slash);
    const std::string live = liveFolder();
    const std::string rotationText = std::to_string(n);
    if (!foldersUsable(rotation, live, rotationText))
        return false;
    std::unique_ptr<platform::FileLock> buildLock;
    if (!lockBuild(buildLock, rotation, rotationText))
        return false;
    // Cleared only after the folder checks and the build lock, which report through notUpdatedTo
    // and do not use cause_.
    cause_.clear();
    try {
        // So far the rotation folder was only looked at by its path. From here on each folder
        // is opened once (the live folder kept from its first opening in this site's turn) and
        // every later step works from these descriptors.
        platform::UniqueFd rotationFd, liveFd;
        std::vector<MadeFolder> made;
        if (!openFolders(rotation, live, rotationText, rotationFd, liveFd, made))
            return false;
        const std::string journal = journalFile(store_.DataDirectory(), site().SiteKey);
        Publication publication(options_.CreateBackups, rotation, live, journal,
                                recordFile(store_.DataDirectory(), site().SiteKey),
                                rotationFd.get(), liveFd.get());
        // Hands over the folders that openFolders created, so the publication knows of them.
        for (MadeFolder& folder : made)
            publication.noteMadeFolder(std::move(folder));
        ListedNames listed;
        // Unreadable journals keep their temporaries in place. The site is still published, and
        // only a warning is logged.
        if (const std::string unread = removeStaleTemporaries(live, journal, liveFd.get(), &listed);
            !unread.empty())
            log_.Addwarning("The temporary files that an interrupted update left in the live "
                            "folder, " +
                                live + ", of the site, " + site().Name +
                                ", stay in this run: " + unread + "!",
                            LogLine::Error);
        // Passes on what removeStaleTemporaries already listed for the publication to use.
        publication.noteListed(std::move(listed));
        const auto copies = planCopies(rotation, rotationFd.get());
        if (!copies)
            return notUpdated(rotationText);
        const std::vector<PublishedFile> planned = planRemovals(*copies, live, publication);
        Removals removals;
        if (!stageAll(publication, *copies, planned, removals))
            return notUpdated(rotationText);
        try {
            // The next position goes with the commit. Example: count 5 and n = 5 give 6.
            // rotateSite then treats 6 as out of range and starts again at 1.
            publication.commit(n + 1);
        } catch (const CommitError& e) {
            return commitFailed(e, rotation, *copies, removals, rotationText);
        }
        published(publication, removals, rotationText, n + 1);
        return true;
    } catch (const platform::LockTimeout&) {
        throw;
    } catch (const std::exception& e) {
        cause_ = e.what();
        log_.Addwarning("Unspecified error encountered whilst updaing the " + site().Name +
                            ", rotation " + rotationText + " (" + cause_ + ")",
                        LogLine::Error);
        return notUpdated(rotationText);
    }
}

// Returns true when nothing blocks rotating the site: no usable key (so no journal), no journal, a
// finished recovery or an undone one. The live folder is opened only when a journal exists, and a
// refusal with EPERM stops the site. siteLive_ may still be unopened when recoverPublication gets
// it.
bool RotationEngine::recoverSite() {
    const gallery::TSiteRecord s = site();
    if (!gallery::usableSiteKey(s.SiteKey))
        return true;
    const std::string journal = journalFile(store_.DataDirectory(), s.SiteKey);
    std::string why;
    // Only a journal left behind leads into the live folder here.
    struct stat st {};
    if (::lstat(journal.c_str(), &st) == 0 && isAbsolute(liveFolder()) && openLive(why) == EPERM)
        return notRootsAlone(s.Name + " was not updated", why);
    const Recovery recovery = recoverPublication(
        journal, liveFolder(), recordFile(store_.DataDirectory(), s.SiteKey), siteLive_.get());
    using State = Recovery::State;
    // After an undo the rotation published next may replace them: logged once that is known.
    keptByUndo_ = recovery.kept;
    if (recovery.state != State::Undone)
        logKeptByUndo();
    // Logged whatever the state, since backups can be kept in any of them.
    logKeptBackups(recovery);
    switch (recovery.state) {
    case State::None:
        return true;
    case State::Finished:
        return recoveryFinished(recovery, journal);
    case State::Undone:
        log_.Addwarning("The interrupted update of the site, " + s.Name +
                            ", was undone; its live folder holds the rotation it held before.",
                        LogLine::Error);
        return true;
    case State::NotRestored:
    case State::NotFinished:
        return recoveryFailed(recovery);
    case State::Untrusted:
        break;
    }
    // Only Untrusted reaches this point.
    return journalUntrusted(recovery, journal);
}

void RotationEngine::logKeptBackups(const Recovery& recovery) {
    const bool unknown = recovery.backupsUnknown;
    for (const std::string& backup : recovery.keptBackups)
        log_.Addwarning("The file, " + backup + (unknown ? ", may not be" : ", is not") +
                            " the backup that the interrupted update of the site, " + site().Name +
                            ", made" +
                            (unknown ? " (its journal, of an older Turnvale, does not say)" : "") +
                            "; it stays as it is.",
                        LogLine::Error);
}

// The journal is removed only after the position was saved, so a failed save leaves it for the
// next run to finish again. Reloading the site makes rotateSite start its search from the
// recovered position.
bool RotationEngine::recoveryFinished(const Recovery& recovery, const std::string& journal) {
    const gallery::TSiteRecord s = site();
    if (!savecurrentsiterotation(store_.DataDirectory(), s.SiteKey, recovery.position)) {
        positionNotSaved(s.Name, recovery.position);
        return false;
    }
    removeJournal(journal);
    log_.Addwarning("The interrupted update of the site, " + s.Name +
                        ", was finished; its next rotation is " +
                        std::to_string(recovery.position) + ".",
                    LogLine::Error);
    store_.loadsite(s.SiteKey);
    return true;
}

// NotFinished and NotRestored both return false and leave the journal in place.
bool RotationEngine::recoveryFailed(const Recovery& recovery) {
    const std::string name = site().Name;
    if (recovery.state == Recovery::State::NotFinished) {
        log_.Addwarning("The interrupted update of the site, " + name +
                            ", could not be finished! (" + recovery.cause + ")",
                        LogLine::Error);
        siteFailed(name + ": an interrupted update could not be finished: " + recovery.cause);
        return false;
    }
    for (const std::string& target : recovery.notRestored)
        log_.Addwarning("The file, " + target + ", of the interrupted update of the site, " +
                            name + ", could not be put back!",
                        LogLine::Error);
    // cause is empty when only files failed to be put back.
    if (!recovery.cause.empty())
        log_.Addwarning("The interrupted update of the site, " + name +
                            ", could not be undone! (" + recovery.cause + ")",
                        LogLine::Error);
    siteFailed(name + ": an interrupted update could not be undone" +
               (recovery.cause.empty() ? "" : ": " + recovery.cause));
    return false;
}

// The journal was left untouched or set aside. This message explains which, and the site is not
// published in this run.
bool RotationEngine::journalUntrusted(const Recovery& recovery, const std::string& journal) {
    const std::string name = site().Name;
    // Its live folder's state is unknown: nothing is published into it in this run.
    const std::string kept = recovery.keptAs.empty()
                                 ? "it could not be set aside (" + recovery.cause + ")"
                                 : "it was kept as " + recovery.keptAs;
    log_.Addwarning("The journal, " + journal + ", of an interrupted update of the site, " + name +
                        ", is not one Turnvale wrote whole: " + recovery.why +
                        ". Nothing in it was done; " + kept +
                        ", and the site is not updated in this run!",
                    LogLine::Error);
    siteFailed(name + " was not updated: the journal of an interrupted update, " + journal +
               ", is not one Turnvale wrote whole (" + recovery.why + "); " + kept);
    return false;
}

// Clears the list, so each kept file is logged at most once.
void RotationEngine::logKeptByUndo() {
    for (const std::string& target : keptByUndo_)
        log_.Addwarning("The file, " + target + ", of the interrupted update of the site, " +
                            site().Name +
                            ", is not the file that update put there; it stays as it is.",
                        LogLine::Error);
    keptByUndo_.clear();
}

// Rotates the selected site: root checks first, then recovery, then a search that starts at the
// saved position and wraps around. It publishes the first usable rotation found. A failed
// publication ends the search without trying another rotation.
bool RotationEngine::rotateSite() {
    refused_ = false;
    const std::string refusedSite = site().Name + " was not updated";
    // Rotate All checked the site's files before it read them; Rotate Current did not.
    if (const std::string problem = gallery::usableSiteKey(site().SiteKey)
                                        ? rootsSiteFilesProblem(site().SiteKey)
                                        : std::string();
        !problem.empty())
        return notRootsAlone(refusedSite, problem);
    // As root the site's and live folder's ways pass before anything in them is looked at.
    // The live folder opened in this site's turn serves this turn alone.
    struct ForgetLive {
        // Resets siteLive_ on every exit, so a later site never works from this site's folder.
        platform::UniqueFd& live;
        ~ForgetLive() { live.reset(); }
    } forgetLive{siteLive_};
    siteLive_.reset();
    // As root, a refused site folder or live folder stops the site before recovery touches either
    // one. Only an absolute path is checked.
    if (rootOnly_ &&
        ((isAbsolute(site().Path) &&
          !wayPassed(gallery::fixpath(site().Path, gallery::FolderEnd::Slash), refusedSite)) ||
         (isAbsolute(liveFolder()) && !wayPassed(liveFolder(), refusedSite, &siteLive_))))
        return false;
    if (!recoverSite())
        return false;
    // Runs after recovery on every exit, including exceptions, and logs what the undo kept that no
    // publication replaced.
    struct LogKept {
        RotationEngine& engine;
        ~LogKept() { engine.logKeptByUndo(); }
    } logKept{*this};
    const gallery::TSiteRecord s = site();
    // A damaged count must not make the search probe the site file for hours.
    const int count = std::min<int>(s.RotationCount, gallery::kMaxRotations);
    int start = s.CurrentRotationPosition;
    // Example: count 4 with a saved position of 0 or 7 starts at 1. With a count of 0, start is 1
    // and the loop below tries rotation 1 only once.
    if (start < 1 || start > count)
        start = 1;
    int i = start;
    std::vector<int> passedOver;
    const size_t failuresBefore = failures_.size();
    do {
        const size_t failuresNow = failures_.size();
        // Failures recorded since failuresNow belong to rotation i. Those from failuresBefore up
        // to failuresNow belong to the rotations already passed over in this search.
        if (RotationExists(s.SiteKey, i)) {
            if (!RotateCurrentRotation(i))
                return false;
            // Whoever reads of a rotation passed over learns what went online in its place.
            const std::string instead = "rotation " + std::to_string(i) + " was published instead";
            for (size_t k = failuresBefore; k < failuresNow; ++k)
                failures_[k] += "; " + instead;
            // A warning line: the log restricted to errors names what went online too.
            for (const int passed : passedOver)
                log_.Addwarning("Rotation " + std::to_string(passed) + " of the site, " + s.Name +
                                    ", was passed over; " + instead + ".",
                                LogLine::Error);
            return true;
        }
        // A refusal (set by the root path checks) ends the search instead of trying the other
        // rotations.
        if (refused_)
            return false;
        // Only rotations that recorded a failure count as passed over. A folder that is simply
        // missing does not.
        if (failures_.size() > failuresNow)
            passedOver.push_back(i);
        // Wraps after count. Example: count 4 and start 3 try 3, 4, 1, 2, then stop.
        i = i >= count ? 1 : i + 1;
    } while (i != start);
    log_.Addwarning("A valid rotation could not be found for the site, " + s.Name, LogLine::Error);
    siteFailed(s.Name + " was not updated: a valid rotation could not be found");
    return false;
}

// Reads the program options from disk on each call.
bool RotationEngine::rotationsInUse() const {
    return gallery::loadProgramOptions(store_.DataDirectory()).UseRotations;
}

// fromButton false is the path used by Rotate All: it skips the options check, the log and failure
// reset, the rotation lock and the log display, which the run handles itself. A missing selection
// is reported only when the button was used.
bool RotationEngine::btnRotateCurrentClick(bool fromButton) {
    if (store_.selectedIndex() < 0 || site().SiteKey.empty()) {
        if (fromButton)
            report(platform::MsgKind::Warning, "You have not selected a site!");
        return false;
    }
    // Rotate All looked at the options when it began.
    if (fromButton && !rotationsInUse()) {
        report(platform::MsgKind::Information, kRotationsOff);
        return false;
    }
    if (!site().AutoRotate) {
        report(platform::MsgKind::Information,
               "The site, " + site().Name +
                   ", does not have auto-rotation enabled so it will be skipped!");
        return false;
    }
    // Set only once the site is known to be rotated.
    const BusyCursor busy(host_);
    if (!fromButton)
        return rotateSite();

    log_.clear();
    anotherRotation_ = failed_ = false;
    failures_.clear();
    bool updated = false;
    try {
        std::unique_ptr<platform::FileLock> lock;
        // When the lock fails, updated stays false and the reason is already logged.
        if (lockRotation(lock))
            updated = rotateSite();
    } catch (const platform::LockTimeout&) {
        // Logged where it happened.
    } catch (const std::exception& e) {
        log_.Addwarning("Unspecified error encountered whilst updaing the " + site().Name +
                            ", rotation " + std::to_string(site().CurrentRotationPosition) + " (" +
                            e.what() + ")",
                        LogLine::Error);
    }
    // Shows the success text that published stored, or a generic failure pointing to the log.
    host_.showLog(updated ? updated_ : "The current site was not updated.  View log for details");
    log_.clear();
    return updated;
}

// Selects and loads the site at index. When a site file is present but unreadable, it throws
// IniError, which rotateSiteOfRun turns into a failure of this site alone. The selection changes
// before the checks, so it moves even when loading fails.
void RotationEngine::loadSiteForRotation(int index) {
    store_.setSelectedIndex(index);
    const std::string key = store_.siteList().at(static_cast<size_t>(index));
    // A missing file gives the defaults; one that is there but cannot be read is a failure
    // of this site, not a site without rotation.
    if (gallery::usableSiteKey(key)) {
        if (const std::string problem = rootsSiteFilesProblem(key); !problem.empty()) {
            log_.Addwarning(key + " was not updated: " + problem + "!", LogLine::Error);
            throw platform::IniError(problem);
        }
        if (const std::string problem = gallery::settingsFileProblem(store_.siteFile(key));
            !problem.empty()) {
            log_.Addwarning(problem + "!", LogLine::Error);
            throw platform::IniError(problem);
        }
    }
    store_.loadsite(key);
    host_.siteSelected(index);
}

// Records every site from first onward that the run will not reach. A site whose record cannot be
// read is named by its key. A readable one counts only when auto-rotation is on, since otherwise
// it would have been skipped anyway.
void RotationEngine::sitesNotReached(size_t first, const std::string& why) {
    const std::vector<std::string>& keys = store_.siteList();
    for (size_t i = first; i < keys.size(); ++i) {
        gallery::TSiteRecord s;
        if (!gallery::readSiteRecord(store_.DataDirectory(), keys[i], s))
            siteFailed(keys[i] + " was not updated: " + why);
        else if (s.AutoRotate)
            siteFailed(s.Name + " was not updated: " + why);
    }
}

// Returns the number of sites updated. Restore re-enables the controls and clears the banner on
// every return, including the early one below.
int RotationEngine::btnrotateallClick() {
    struct Restore {
        RotationHost& host;
        ~Restore() {
            host.enablecontrols(true);
            host.setBanner("");
        }
    } restore{host_};

    int updated = 0;
    // Advanced by rotateSites through the reference, so runStopped knows the first site that was
    // not reached.
    size_t next = 0; // the first site not rotated yet
    std::unique_ptr<platform::FileLock> lock;
    try {
        beginRun();
        const bool locked = lockRotation(lock);
        // Unattended, the log file and the mail belong to the run that holds the lock.
        if (anotherRotation_ && automaticMode_)
            return updated;
        if (locked && sitesToRotate())
            rotateSites(updated, next);
    } catch (const std::exception& e) {
        runStopped(e.what(), next);
    }
    endOfRun(updated);
    return updated;
}

// Resets what one run collects. Controls stay disabled until Restore in btnrotateallClick
// re-enables them.
void RotationEngine::beginRun() {
    log_.clearErrorsEncountered();
    anotherRotation_ = failed_ = false;
    failures_.clear();
    host_.enablecontrols(false);
    host_.setBanner("Commencing Rotation of Sites..");
    log_.clear();
}

// Each false result leaves the reason in the log. Only a store problem is also recorded as a
// failure.
bool RotationEngine::sitesToRotate() {
    // Without its settings the run cannot tell which sites are due, nor how to publish them.
    if (const std::string problem = store_.storeProblem(); !problem.empty()) {
        log_.Addwarning(problem + "; nothing was rotated!", LogLine::Error);
        siteFailed(problem + "; nothing was rotated");
        return false;
    }
    // Galvora shows no rotation of any site then, and none goes online.
    if (!rotationsInUse()) {
        log_.Addwarning(kRotationsOff, LogLine::Error);
        return false;
    }
    if (store_.siteList().empty()) {
        log_.Addwarning("There are no sites to rotate!", LogLine::Error);
        return false;
    }
    return true;
}

// runPlaces_ holds the stored places for this run only, and is reset on every exit. The bound is
// re-read on each pass, so a list that shrinks ends the loop before at() is reached with a stale
// index.
void RotationEngine::rotateSites(int& updated, size_t& next) {
    struct PlacesOfRun {
        std::unique_ptr<Places>& places;
        ~PlacesOfRun() { places.reset(); }
    } placesOfRun{runPlaces_};
    runPlaces_ = storedPlaces();
    const size_t sites = store_.siteList().size();
    for (; next < sites && next < store_.siteList().size(); ++next)
        if (!rotateSiteOfRun(next, updated))
            return;
}

// Returns false only when site files stay locked, which ends the run and marks the remaining sites
// as not reached. Every other error is this site's failure, and the run goes on. A due site that
// was not updated gets at least one failure entry.
bool RotationEngine::rotateSiteOfRun(size_t index, int& updated) {
    const size_t failuresBefore = failures_.size();
    try {
        loadSiteForRotation(static_cast<int>(index));
        host_.setBanner("Processing Site, " + site().Name);
        if (!site().AutoRotate)
            log_.Addwarning("Skipping site, " + site().Name +
                                ", which does not have autorotation enabled!",
                            LogLine::Error);
        else if (btnRotateCurrentClick(false))
            ++updated;
        else if (failures_.size() == failuresBefore)
            siteFailed(site().Name + " was not updated");
    } catch (const platform::LockTimeout&) {
        const std::string why =
            "the site files in " + store_.DataDirectory() + " stay locked by another program";
        // A LockTimeout rethrown by published has already recorded the failure and logged that the
        // run ends, so neither is repeated.
        if (failures_.size() == failuresBefore) {
            log_.Addwarning("The site files in " + store_.DataDirectory() +
                                " stay locked by another program; the rotation ends!",
                            LogLine::Error);
            siteFailed(site().Name + " was not updated: " + why);
        }
        sitesNotReached(index + 1, why);
        return false;
    } catch (const std::exception& e) {
        // index is the zero-based position in the site list.
        log_.Addwarning("Error analysing the status of Site " + std::to_string(index) + " (" +
                            e.what() + ")",
                        LogLine::Error);
        siteFailed(store_.siteList().at(index) + " was not updated: " + e.what());
    }
    return true;
}

// Called for an exception that escaped the run. Every site from next onward is recorded as not
// reached.
void RotationEngine::runStopped(const std::string& what, size_t next) {
    log_.Addwarning("The rotation of the sites stopped: " + what + "!", LogLine::Error);
    siteFailed("the rotation of the sites stopped: " + what);
    sitesNotReached(next, "the rotation of the sites stopped");
}

// Interactive runs show the count of updated sites. Unattended runs write a line even into an
// empty log, then mail it when mailing is on and there were errors (or mail is not limited to
// errors), then save it when logging is on.
void RotationEngine::endOfRun(int updated) {
    if (!automaticMode_) {
        host_.showLog("Rotation of All sites is completed with a total of " +
                      std::to_string(updated) + " updated!");
        return;
    }
    const std::string noErrors = "Your site update completed without error!";
    if (log_.empty())
        log_.addPlain(noErrors);
    if (options_.EmailLog && (log_.ErrorsEncountered() || !options_.EmailOnlyErrors))
        btnEmailClick();
    if (options_.Logging) {
        if (log_.empty())
            log_.addPlain(noErrors);
        btnSaveLogClick();
    }
}

// As root, a named log file goes through saveLogAsRoot. logSaveProblem_ keeps the reason for a
// failed save, and only an interactive user is also warned.
void RotationEngine::btnSaveLogClick() {
    logSaveProblem_.clear();
    try {
        if (!rootOnly_ || options_.LogFileName.empty())
            log_.save(options_.LogFileName);
        else
            saveLogAsRoot();
    } catch (const std::exception& e) {
        logSaveProblem_ = e.what();
        if (!automaticMode_)
            prompts_.warning("Error saving your log to " + options_.LogFileName);
    }
}

// Every exception from the mailer is swallowed, so a failed mail never ends the run or changes its
// result.
void RotationEngine::btnEmailClick() {
    try {
        mailer_.sendLog(log_);
    } catch (...) {
        // The mailer reports its own failures; nothing leaves the command.
    }
}

} // namespace rotator
