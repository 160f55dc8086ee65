#pragma once
// The rotation engine: finds a site's next usable built rotation, starting at its stored
// position, copies it into the site's live folder (thumbnails, then other files, then pages),
// backs up or replaces every live file, writes the next position back into the site file and
// reports every step in the rotation log. GUI-free: the window, the prompts and the mailer
// are injected.

#include "gallery/core/siteplaces.h"
#include "gallery/core/sitestore.h"
#include "platform/prompts.h"
#include "rotator/core/publish.h"
#include "rotator/core/recovery.h"
#include "rotator/core/rotationlog.h"
#include "rotator/core/rotationoptions.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class FileLock;
class IniFile;
}

namespace rotator {

// Sends the log by e-mail (the log dialog's "E-mail Log"); failures may be logged by the
// mailer itself and may raise, which the engine swallows.
class LogMailer {
public:
    virtual ~LogMailer() = default;
    virtual void sendLog(RotationLog& log) = 0;
};

// What the engine asks of the main window. Every hook does nothing by default.
class RotationHost {
public:
    virtual ~RotationHost() = default;
    // Hourglass cursor on or off.
    virtual void setBusy(bool) {}
    // "Options..", "Rotate Current", "Rotate All", the site list and help.
    virtual void enablecontrols(bool) {}
    // The banner, repainted at once.
    virtual void setBanner(const std::string&) {}
    // Site list entry index was selected and loaded; refresh the status panel.
    virtual void siteSelected(int) {}
    // Shows the log dialog modally with this result line.
    virtual void showLog(const std::string&) {}
};

// Whom a run acts for, as the program decided once it dealt with its privileges: a run for
// root uses only folders and files that root alone can change.
enum class ActingFor { User, Root };

class RotationEngine {
public:
    RotationEngine(gallery::SiteStore& store, const TRotationOptions& options, RotationLog& log,
                   platform::Prompts& prompts, LogMailer& mailer, RotationHost& host,
                   ActingFor actingFor);
    ~RotationEngine();

    void setAutomaticMode(bool on) { automaticMode_ = on; }
    bool AutomaticMode() const { return automaticMode_; }

    // A rotation holds the rotation lock of the data folder for its whole length. One that
    // finds the lock held waits this long (10 s) for the other rotation to end and then ends
    // without rotating: rotating right after it would skip a rotation.
    void setRotationLockWait(std::chrono::milliseconds wait) { rotationLockWait_ = wait; }
    // The lock file of rotations in a data folder.
    static std::string rotationLockFile(const std::string& dataDirectory);
    // The process took the rotation lock itself and holds it for its whole life.
    void setRotationLockHeld(bool held) { rotationLockHeld_ = held; }
    // The journal of a site's publication in a data folder.
    static std::string journalFile(const std::string& dataDirectory, const std::string& siteKey);
    // The record of the files the last publication of a site put into its live folder.
    static std::string recordFile(const std::string& dataDirectory, const std::string& siteKey);

    // True when rotation n of the site has a folder holding the base page and at least one
    // file, and its stored status says it is built (one that is not is logged and noted);
    // on success rotationDirectory() is that folder. The folder is looked at by its path here;
    // the publication opens it once more and checks it as opened.
    bool RotationExists(const std::string& siteKey, int n);
    // Publishes rotationDirectory() into the current site's live folder, replacing the files
    // that the last publication put there, saves n + 1 as the site's position and logs the
    // result. True when the rotation was published; otherwise
    // the live folder holds what it held before.
    bool RotateCurrentRotation(int n);

    // Galvora's options as they are on disk now: with "Each Site has only a single version"
    // no site of the installation rotates.
    bool rotationsInUse() const;

    // "Rotate Current"; fromButton takes the rotation lock, clears the log before and after
    // and shows the log dialog. True when a rotation was published.
    bool btnRotateCurrentClick(bool fromButton);
    // "Rotate All", also the unattended run. Returns the number of sites published.
    int btnrotateallClick();

    // The last rotation found another one under way and did nothing.
    bool anotherRotationRunning() const { return anotherRotation_; }
    // The last rotation ended with a site not published, a position not saved or the site
    // files locked by another program.
    bool rotationFailed() const { return failed_; }
    // One line per site that failed in the last rotation, with the cause.
    const std::vector<std::string>& failures() const { return failures_; }

    // The log dialog's "Save Log": a failure is a warning box, unattended it is kept as
    // logSaveProblem().
    void btnSaveLogClick();
    // Why the last save of the log failed, naming the file; "" when it did not.
    const std::string& logSaveProblem() const { return logSaveProblem_; }
    // The log dialog's "E-mail Log"; nothing escapes.
    void btnEmailClick();

    // The directory lister's folder (the hidden edit field).
    const std::string& rotationDirectory() const { return rotationDirectory_; }

private:
    const gallery::TSiteRecord& site() const { return store_.current(); }
    // A message box interactively, an error line unattended.
    void report(platform::MsgKind kind, const std::string& text);
    // Reports that directory, as opened, cannot be listed (err); nullopt.
    std::nullopt_t listingFailed(const std::string& directory, int err);
    // Whether the folder its path names now holds a plain file; nullopt (reported) when it
    // cannot be listed.
    std::optional<bool> holdsFilesByPath(const std::string& directory);
    // Reports that directory cannot be listed; nullopt.
    std::nullopt_t folderNotListed(const std::string& directory);
    // Stages name of the rotation folder; false (with its error line) when it cannot be.
    bool copyrotationfile(Publication& publication, const std::string& name);
    // Logs the step that failed; always false.
    bool stageFailed(const StageError& e);
    // Writes the record of what was published; a failure is logged, and the next run
    // writes it.
    void finishPublication(Publication& publication);
    // The current site's live folder, ending in "/".
    std::string liveFolder() const;
    // Takes the rotation lock into lock unless the process holds it; false (logged) when
    // another rotation holds it or it cannot be taken.
    bool lockRotation(std::unique_ptr<platform::FileLock>& lock);
    // Finishes or undoes a publication of the current site that a killed run left; false
    // when the live folder could not be made one whole rotation.
    bool recoverSite();
    void siteFailed(const std::string& text);
    // Whether the stored status of rotation n says it is built; logs and notes why not.
    bool builtSinceChanged(const platform::IniFile& siteFile, int n);
    // Logs and notes that rotation n of the current site is passed over, and why; false.
    bool passedOver(int n, const std::string& why);
    // Logs what an undo left of the files the user changed, that no publication replaced.
    void logKeptByUndo();
    // Logs why the current site cannot be published to its folders as opened, if it cannot;
    // true when it can.
    bool foldersAllowed(const std::string& rotation, const std::string& live,
                        const std::string& rotationText, int rotationFd, int liveFd);
    // The same for the folders their paths name now, before either is opened.
    bool pathsAllowed(const std::string& rotation, const std::string& live,
                      const std::string& rotationText);
    // Opens folder (absolute, ending in "/") once, following links as the system would; a run
    // as root only through folders and links that root alone can change: otherwise EPERM, with
    // why naming the one that is not. made, when given: the folders missing at the end of the
    // path are made, each noted there (a failure is logged).
    [[nodiscard]] int openFolderOnce(const std::string& folder, platform::UniqueFd& fd,
                                     std::string& why, std::vector<MadeFolder>* made);
    // Makes the folders of rest (the end of folder's path that is missing) in fd, which becomes
    // the last one made; each is noted in made, a failure logged.
    [[nodiscard]] int makeMissingFolders(const std::string& folder, const std::string& rest,
                                         platform::UniqueFd& fd, std::vector<MadeFolder>& made);
    // Logs and notes that what was not done because of why; always false.
    bool notRootsAlone(const std::string& what, const std::string& why);
    // Whether root alone can change the way to folder; otherwise logs and notes what was not
    // done and why, and marks the site refused. opened, when given, keeps the folder reached.
    bool wayPassed(const std::string& folder, const std::string& what,
                   platform::UniqueFd* opened = nullptr);
    // The current site's live folder as opened first in this site's turn (its way checked, as
    // root), opening it now when it was not; 0 or the errno, with why when it is refused.
    [[nodiscard]] int openLive(std::string& why);
    // Logs the backups that a recovery left as they are.
    void logKeptBackups(const Recovery& recovery);
    // Saves the position a finished recovery leaves, removes its journal and logs it.
    bool recoveryFinished(const Recovery& recovery, const std::string& journal);
    // Logs and notes what a recovery could not do; always false.
    bool recoveryFailed(const Recovery& recovery);
    bool journalUntrusted(const Recovery& recovery, const std::string& journal);
    // As root, whether the site's file, journal and record are root's alone; "" or why not.
    std::string rootsSiteFilesProblem(const std::string& key) const;
    // As root, whether the sub-folders entered in the rotation and live folders are root's
    // alone; false (logged) when not.
    bool subFoldersRootsAlone(const std::string& rotation, const std::string& live,
                              const std::string& rotationText, int rotationFd, int liveFd);
    // Opens the rotation folder, takes the live folder as first opened in this site's turn (or
    // opens it, making it when missing) and checks the site's folders and the rule of places
    // on them as opened; false (logged) when the site cannot go on.
    bool openFolders(const std::string& rotation, const std::string& live,
                     const std::string& rotationText, platform::UniqueFd& rotationFd,
                     platform::UniqueFd& liveFd, std::vector<MadeFolder>& made);
    // Writes the log in its folder opened once, when root alone can change the way to it;
    // raises FileError naming why not.
    void saveLogAsRoot();
    // Logs and notes why the current site was not updated to its rotation; always false.
    bool notUpdatedTo(const std::string& rotationText, const std::string& why);
    // Takes the lock of the rotation folder that a build of it holds; false (logged) when it
    // is being built or the lock cannot be taken.
    bool lockBuild(std::unique_ptr<platform::FileLock>& lock, const std::string& rotation,
                   const std::string& rotationText);
    // Notes each site from first on that was due and is left for the next run.
    void sitesNotReached(size_t first, const std::string& why);
    // Logs and notes that position could not be saved as the site's next one.
    void positionNotSaved(const std::string& siteName, int position);
    // Whether rotation may go into live at all; logged when not.
    bool foldersUsable(const std::string& rotation, const std::string& live,
                       const std::string& rotationText);
    // The names of the rotation folder to publish, in the order of publishing; nullopt
    // (logged) when it cannot be.
    std::optional<std::vector<std::string>> planCopies(const std::string& rotation, int rotationFd);
    // The files the last publication put into live that the new one lacks; staging their
    // removal tells which of them are still there.
    std::vector<PublishedFile> planRemovals(const std::vector<std::string>& copies,
                                            const std::string& live, Publication& publication);
    // What was staged for removal: the live files, their backups ("" for none), and the
    // files left as they were changed since they were published.
    struct Removals {
        std::vector<std::string> removed, backups, changed;
    };
    // Stages the copies and the removals; false (logged) when one cannot be.
    bool stageAll(Publication& publication, const std::vector<std::string>& copies,
                  const std::vector<PublishedFile>& planned, Removals& removals);
    // Logs a failed commit; always false.
    bool commitFailed(const CommitError& e, const std::string& rotation,
                      const std::vector<std::string>& copies, const Removals& removals,
                      const std::string& rotationText);
    // Logs what the commit removed or left, saves the next position and finishes the
    // publication.
    void published(Publication& publication, Removals& removals, const std::string& rotationText,
                   int next);
    // Logs and notes that the current site was not updated to its rotation, with cause_.
    bool notUpdated(const std::string& rotationText);
    bool rotateSite();
    void loadSiteForRotation(int index);
    // The steps of Rotate All: a fresh log and state; whether the settings let sites rotate
    // and there are any (logged when not); every site from next on, counting the updated;
    // one site, false when the run must end; what stopped the run, logged and noted with
    // every site due from next on; the log saved and mailed.
    void beginRun();
    bool sitesToRotate();
    void rotateSites(int& updated, size_t& next);
    bool rotateSiteOfRun(size_t index, int& updated);
    void runStopped(const std::string& what, size_t next);
    void endOfRun(int updated);

    gallery::SiteStore& store_;
    const TRotationOptions& options_;
    RotationLog& log_;
    platform::Prompts& prompts_;
    LogMailer& mailer_;
    RotationHost& host_;
    bool automaticMode_ = false;
    // A run for root uses only what root alone can change.
    const bool rootOnly_;
    bool refused_ = false; // the current site's way is not root's alone
    // The current site's live folder, from its first opening in the site's turn.
    platform::UniqueFd siteLive_;
    bool anotherRotation_ = false;
    bool failed_ = false;
    bool rotationLockHeld_ = false;
    std::vector<std::string> failures_;
    std::string cause_; // of the last file that could not be published
    std::string updated_; // which rotation the last publish copied where
    std::chrono::milliseconds rotationLockWait_ = std::chrono::seconds(10);
    std::string rotationDirectory_;
    std::string logSaveProblem_;
    // Files of the current site that an undo found changed and left; the publication that
    // follows may replace them.
    std::vector<std::string> keptByUndo_;
    // Where no folder of a site may be, taken at the start of a run of all sites.
    struct Places {
        gallery::ReservedPlaces reserved;
        gallery::SitePlaceIndex sites;
    };
    std::unique_ptr<Places> runPlaces_;
    std::unique_ptr<Places> storedPlaces() const;
};

} // namespace rotator
