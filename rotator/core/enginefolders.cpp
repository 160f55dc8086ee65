// How the rotation engine opens a site's folders and checks the rule of places on them; a run
// for root goes only through folders and links that root alone can change, and writes its log
// only there.

#include "rotator/core/engineparts.h"
#include "rotator/core/rotationengine.h"

#include "gallery/core/paths.h"
#include "gallery/core/rotationlist.h"
#include "platform/roottrust.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace rotator {

namespace fs = std::filesystem;
using engineparts::causeOf;
using engineparts::isAbsolute;

// Checks the rotation folder against the reserved places first and, only when that passes, the
// live folder against this site's entry in the site index. A folder given as -1 has not been
// opened yet. It returns true when there is no problem, else whatever notUpdatedTo returns for the
// first problem.
bool RotationEngine::foldersAllowed(const std::string& rotation, const std::string& live,
                                    const std::string& rotationText, int rotationFd, int liveFd) {
    // fresh stays null when the run has fixed its places, so the stored places are read only when
    // it has not. fresh owns them until the method returns.
    const std::unique_ptr<Places> fresh = runPlaces_ ? nullptr : storedPlaces();
    const Places& places = runPlaces_ ? *runPlaces_ : *fresh;
    gallery::PlaceProblem problem = gallery::folderProblem(
        places.reserved, gallery::FolderRole::Rotation, rotation, rotationFd);
    if (!problem)
        problem = places.sites.liveFolderProblem(places.reserved, site().SiteKey, live, liveFd);
    return !problem || notUpdatedTo(rotationText, problem.message);
}

// Called by foldersUsable with no descriptors; openFolders checks the same rule again on the
// folders it opens.
bool RotationEngine::pathsAllowed(const std::string& rotation, const std::string& live,
                                  const std::string& rotationText) {
    // An early refusal, before anything is made: the rule holds for the folders opened later.
    return foldersAllowed(rotation, live, rotationText, -1, -1);
}

// Runs its checks in order and stops at the first refusal: live must be absolute, rotation must be
// absolute and not the same file as live, live's "thumbs" must not be a link, then pathsAllowed.
bool RotationEngine::foldersUsable(const std::string& rotation, const std::string& live,
                                   const std::string& rotationText) {
    const std::string name = site().Name;
    if (!isAbsolute(live)) {
        log_.Addwarning("The live folder, " + live + ", of the site, " + name +
                            ", is not an absolute path!",
                        LogLine::Error);
        siteFailed(name + " was not updated to rotation " + rotationText +
                   ": its live folder is not an absolute path");
        return false;
    }
    if (!isAbsolute(rotation) || platform::sameFile(live, rotation)) {
        log_.Addwarning("The live folder, " + live + ", of the site, " + name +
                            ", is its rotation folder " + rotation + "!",
                        LogLine::Error);
        siteFailed(name + " was not updated to rotation " + rotationText +
                   ": its live folder is its rotation folder");
        return false;
    }
    // Every step writes into the live folder or its "thumbs/", which must be its own.
    std::error_code ec;
    // live is joined straight to "thumbs", so it is expected to end in a slash. A missing "thumbs"
    // sets ec and gives a status that is not a link, so it passes.
    if (fs::is_symlink(fs::symlink_status(live + "thumbs", ec)))
        return notUpdatedTo(rotationText, "the folder " + live +
                                              "thumbs is a symbolic link, not a folder of its "
                                              "live folder");
    return pathsAllowed(rotation, live, rotationText);
}

// Returns 0 or an errno value. A root-only run opens the folder with openRootsFolder; other runs
// use openFolderWay, which records each step in way. The tail that is missing is asked for only
// when made is given, and ENOENT then leads to making those folders.
int RotationEngine::openFolderOnce(const std::string& folder, platform::UniqueFd& fd,
                                   std::string& why, std::vector<MadeFolder>* made) {
    std::vector<platform::WayStep> way;
    std::string rest;
    std::string* missing = made ? &rest : nullptr;
    const int err = rootOnly_ ? platform::openRootsFolder(folder, fd, why, missing)
                              : platform::openFolderWay(folder, fd, way, missing);
    // way is filled only by openFolderWay, so in a root-only run kUnfollowedLink is returned
    // unchanged.
    if (err == platform::kUnfollowedLink && !way.empty()) {
        why = "the link " + way.back().path + ", owned by " +
              platform::userName(way.back().st.st_uid) +
              ", lies in a sticky folder that everyone may write in and is not followed";
        return EPERM;
    }
    if (err != ENOENT || !made)
        return err;
    return makeMissingFolders(folder, rest, fd, *made);
}

// rest is the missing tail of folder, and fd is open on the last folder that exists. For folder
// "/srv/a/b/c/" with rest "b/c/", path starts as "/srv/a/", "b" is made under fd and opened, then
// "c" under "b". On return fd is open on the deepest folder.
int RotationEngine::makeMissingFolders(const std::string& folder, const std::string& rest,
                                       platform::UniqueFd& fd, std::vector<MadeFolder>& made) {
    // The folders missing at the end of the path are made below the last one there.
    std::string path = folder.substr(0, folder.size() - rest.size());
    for (size_t from = 0; from < rest.size();) {
        const size_t slash = std::min(rest.find('/', from), rest.size());
        const std::string part = rest.substr(from, slash - from);
        from = slash + 1;
        // Empty parts from a doubled or final slash, and ".", add nothing to the path.
        if (part.empty() || part == ".")
            continue;
        path += part + "/";
        platform::UniqueFd next;
        // ".." is refused with EPERM and nothing is made for it.
        int makeErr = part == ".." ? EPERM : platform::makeFolder(fd.get(), part.c_str(), 0777);
        if (makeErr == 0)
            makeErr = platform::openFolder(fd.get(), part.c_str(), next);
        if (makeErr != 0) {
            log_.Addwarning("An error was encountered whilst trying to create the folder, " + path,
                            LogLine::Error);
            return makeErr;
        }
        // The parent is duplicated before fd is moved, because the move closes the old descriptor.
        // Each made folder keeps its parent and name so openFolders can remove it later.
        made.push_back({platform::UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)), part});
        fd = std::move(next);
    }
    return 0;
}

// Only root-only runs check anything. The "thumbs" entry of the rotation folder is checked first,
// then that of the live folder, and the first problem refuses the site.
bool RotationEngine::subFoldersRootsAlone(const std::string& rotation, const std::string& live,
                                          const std::string& rotationText, int rotationFd,
                                          int liveFd) {
    if (!rootOnly_)
        return true;
    for (const auto& [fd, folder] : {std::pair{rotationFd, rotation}, std::pair{liveFd, live}})
        if (const std::string problem = platform::rootsEntryProblem(fd, "thumbs", folder + "thumbs");
            !problem.empty())
            return notRootsAlone(site().Name + " was not updated to rotation " + rotationText,
                                 problem);
    return true;
}

// Logs the text with "!" added, fails the site, and always returns false, so callers can return
// its result directly.
bool RotationEngine::notRootsAlone(const std::string& what, const std::string& why) {
    const std::string text = what + ": " + why;
    log_.Addwarning(text + "!", LogLine::Error);
    siteFailed(text);
    return false;
}

// Opens in order: the site folder, in root-only runs and only to test the way to it; then the
// rotation folder, which is never made; then the live folder, which is made when missing.
bool RotationEngine::openFolders(const std::string& rotation, const std::string& live,
                                 const std::string& rotationText, platform::UniqueFd& rotationFd,
                                 platform::UniqueFd& liveFd, std::vector<MadeFolder>& made) {
    const std::string what = site().Name + " was not updated to rotation " + rotationText;
    std::string why;
    platform::UniqueFd siteFd;
    if (rootOnly_ && isAbsolute(site().Path) &&
        openFolderOnce(gallery::fixpath(site().Path, gallery::FolderEnd::Slash), siteFd, why, nullptr) == EPERM)
        return notRootsAlone(what, why);
    // failed tracks which path the error message should name.
    const std::string* failed = &rotation;
    int err = openFolderOnce(rotation, rotationFd, why, nullptr);
    if (err == 0) {
        failed = &live;
        // The live folder as first opened in this site's turn, when it was there then.
        liveFd = platform::UniqueFd(::fcntl(siteLive_.get(), F_DUPFD_CLOEXEC, 0));
        err = liveFd ? 0 : openFolderOnce(live, liveFd, why, &made);
    }
    // EPERM without a reason is an ordinary error, as when makeMissingFolders refuses "..", and is
    // reported with its system text.
    if (err == EPERM && !why.empty())
        return notRootsAlone(what, why);
    if (err != 0) {
        cause_ = "Cannot open " + *failed + ": " + platform::describeError(err);
        return notUpdated(rotationText);
    }
    // The rule holds for the folders opened, wherever their paths lead by now.
    if (subFoldersRootsAlone(rotation, live, rotationText, rotationFd.get(), liveFd.get()) &&
        foldersAllowed(rotation, live, rotationText, rotationFd.get(), liveFd.get()))
        return true;
    // Folders made in this call are removed deepest first, since a parent cannot be removed before
    // its child.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        platform::bestEffort(platform::removeFolder(it->parent.get(), it->name.c_str()));
    return false;
}

// refused_ latches, so after one refusal every later call returns false without opening anything.
// Only EPERM counts as a refusal: any other error, ENOENT included, returns true. opened receives
// the folder only when it opened.
bool RotationEngine::wayPassed(const std::string& folder, const std::string& what,
                               platform::UniqueFd* opened) {
    platform::UniqueFd fd;
    std::string why;
    if (refused_)
        return false;
    const int err = openFolderOnce(folder, fd, why, nullptr);
    if (err == 0 && opened)
        *opened = std::move(fd);
    if (err != EPERM)
        return true;
    refused_ = true;
    return notRootsAlone(what, why);
}

// The live folder is opened at most once per site turn; openFolders then works on a duplicate of
// siteLive_.
int RotationEngine::openLive(std::string& why) {
    return siteLive_ ? 0 : openFolderOnce(liveFolder(), siteLive_, why, nullptr);
}

// Returns "" when nothing is wrong or the run is not root-only. Otherwise it opens the data
// folder, following its last link, and checks the site file, the journal and the record there by
// name, returning the first problem found.
std::string RotationEngine::rootsSiteFilesProblem(const std::string& key) const {
    if (!rootOnly_)
        return "";
    const std::string data = store_.DataDirectory();
    platform::UniqueFd folder;
    if (const int err = platform::openFolder(AT_FDCWD, data.c_str(), folder,
                                             platform::LastLink::Followed))
        return "the data folder " + data + " cannot be opened: " + platform::describeError(err);
    for (const std::string& file : {store_.siteFile(key), journalFile(data, key), recordFile(data, key)})
        if (std::string problem = platform::rootsEntryProblem(
                folder.get(), fs::path(file).filename().string(), file);
            !problem.empty())
            return problem;
    return "";
}

// Opens the log's folder and records every step of the way to it, then adds the log's own name as
// one more step.
void RotationEngine::saveLogAsRoot() {
    const fs::path file = fs::absolute(options_.LogFileName);
    const std::string name = file.filename().string();
    platform::UniqueFd folder;
    std::vector<platform::WayStep> way;
    int err = platform::openFolderWay(file.parent_path().string(), folder, way);
    if (err == 0) {
        // The log's own name is a step too: a sticky folder passes only for a name of root's.
        // A log not there yet will be root's new file, put in place by a rename.
        const platform::UniqueFd log(
            ::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // errno is read right after openat, before any other call can change it.
        const bool missing = !log && errno == ENOENT;
        way.emplace_back();
        if (missing) {
            way.back().path = file.string();
            // A log not there yet stands as a regular file owned by root, so a sticky folder lets
            // it pass.
            way.back().st.st_uid = 0;
            way.back().st.st_mode = S_IFREG | 0600;
        } else if (!log || platform::stepOf(log.get(), file.string(), way.back()) != 0) {
            // A log that cannot be opened for another reason, or whose step cannot be read, is
            // left out of the way.
            way.pop_back();
        }
    }
    // The way is checked before err, so a refusal of a step already recorded is reported in place
    // of the open error.
    if (const size_t at = platform::firstUntrustedStep(way); at < way.size())
        throw platform::FileError("Cannot write " + options_.LogFileName + ": " +
                                  platform::untrustedStepText(way[at]) + "; " +
                                  platform::ownersCrontabAdvice(way[at]));
    if (err != 0)
        throw platform::FileError("Cannot write " + options_.LogFileName + ": " +
                                  platform::describeError(err));
    try {
        log_.saveIn(folder.get(), name);
    } catch (const platform::FileError& e) {
        // Only the system's cause is kept from the inner message, so the log's name is not given
        // twice.
        throw platform::FileError("Cannot write " + options_.LogFileName + ": " + causeOf(e));
    }
}

// Reads the reserved places and the site places from the data folder again on each call.
std::unique_ptr<RotationEngine::Places> RotationEngine::storedPlaces() const {
    return std::make_unique<Places>(
        Places{gallery::reservedPlaces(store_.DataDirectory()),
               gallery::SitePlaceIndex(gallery::storedSitePlaces(store_.DataDirectory()))});
}

} // namespace rotator
