#include "rotator/core/rotationengine.h"

#include "gallery/core/paths.h"
#include "gallery/core/rotationlist.h"
#include "gallery/core/sitefiles.h"
#include "platform/asciicase.h"
#include "platform/filelock.h"
#include "platform/fileops.h"
#include "platform/inifile.h"
#include "rotator/core/publish.h"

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
#include <utility>

namespace rotator {

namespace fs = std::filesystem;

namespace {

// Turns the messages of the shared file operations into error lines of the log.
class LogPrompts : public platform::Prompts {
public:
    explicit LogPrompts(RotationLog& log) : log_(log) {}
    void message(platform::MsgKind, const std::string& text) override {
        log_.Addwarning(text, true);
    }
    platform::Answer ask(platform::MsgKind, const std::string& text, platform::Buttons,
                         platform::Answer defaultAnswer) override {
        log_.Addwarning(text, true);
        return defaultAnswer;
    }

private:
    RotationLog& log_;
};

class BusyCursor {
public:
    explicit BusyCursor(RotationHost& host) : host_(host) { host_.setBusy(true); }
    ~BusyCursor() { host_.setBusy(false); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    RotationHost& host_;
};

bool isFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool isAbsolute(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

bool isPage(const std::string& name) {
    const std::string ext = platform::upperAscii(getextension(name));
    return ext == "HTML" || ext == "HTM";
}

size_t extensionDot(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = fileName.find_last_of('.');
    return dot == std::string::npos || dot < start ? std::string::npos : dot;
}

} // namespace

std::string getextension(const std::string& fileName) {
    const size_t dot = extensionDot(fileName);
    return dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
}

std::string changeextension(const std::string& fileName, const std::string& ext) {
    const size_t dot = extensionDot(fileName);
    return (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ext;
}

std::string backupName(const std::string& fileName) {
    std::string ext = ".~" + getextension(fileName);
    ext.pop_back();
    return changeextension(fileName, ext);
}

RotationEngine::RotationEngine(gallery::SiteStore& store, const TRotationOptions& options,
                               RotationLog& log, platform::Prompts& prompts, LogMailer& mailer,
                               RotationHost& host)
    : store_(store), options_(options), log_(log), prompts_(prompts), mailer_(mailer), host_(host) {
}

RotationEngine::~RotationEngine() = default;

std::string RotationEngine::rotationLockFile(const std::string& dataDirectory) {
    return (fs::path(dataDirectory) / ".turnvale-rotation.lock").string();
}

std::unique_ptr<platform::FileLock> RotationEngine::lockRotation() {
    const std::string file = rotationLockFile(store_.DataDirectory());
    try {
        return std::make_unique<platform::FileLock>(file, std::chrono::milliseconds(0));
    } catch (const platform::LockTimeout&) {
        anotherRotation_ = true;
        // This run ends after the other one, whose rotation it would otherwise repeat.
        try {
            const platform::FileLock settled(file, rotationLockWait_);
        } catch (const std::exception&) {
        }
        log_.Addwarning("Another rotation of the sites in " + store_.DataDirectory() +
                            " was under way; nothing was rotated!",
                        true);
    } catch (const std::exception&) {
        failed_ = true;
        log_.Addwarning("The rotation lock, " + file + ", could not be taken; nothing was rotated!",
                        true);
    }
    return nullptr;
}

void RotationEngine::report(platform::MsgKind kind, const std::string& text) {
    if (automaticMode_)
        log_.Addwarning(text, true);
    else
        prompts_.message(kind, text);
}

std::optional<std::vector<std::string>>
RotationEngine::listDirectory(const std::string& directory) {
    std::error_code ec;
    fs::directory_iterator probe(directory, ec);
    if (ec) {
        report(platform::MsgKind::Warning,
               "Error encountered changing to the directory, " + directory + "!");
        return std::nullopt;
    }
    return platform::listFiles(directory);
}

bool RotationEngine::createnewdirectory(const std::string& directory) {
    LogPrompts toLog(log_);
    const gallery::SiteFiles files(store_.DataDirectory(), toLog);
    return files.createnewdirectory(directory);
}

bool RotationEngine::copyrotationfile(Publication& publication, const std::string& source,
                                      const std::string& target) {
    try {
        const std::string folder = fs::path(target).parent_path().string() + "/";
        if (!isFolder(folder)) {
            publication.noteMissingFolders(folder);
            if (!createnewdirectory(folder))
                throw std::runtime_error("no folder: " + folder);
        }
        publication.stage(source, target);
        return true;
    } catch (const std::exception&) {
        log_.Addwarning("Could not copy the file, " + source + ", for site, " + site().Name + "!",
                        true);
        return false;
    }
}

bool RotationEngine::RotationExists(const std::string& siteKey, int n) {
    if (!gallery::usableSiteKey(siteKey))
        return false;
    try {
        const platform::IniFile ini(store_.siteFile(siteKey));
        const std::string directory =
            gallery::rotationFolder(ini, site().Path, n, true, store_.DataDirectory());
        if (directory.empty())
            return false;
        if (!isAbsolute(directory)) {
            log_.Addwarning("The rotation folder, " + directory + ", of the site, " + site().Name +
                                ", is not an absolute path!",
                            true);
            return false;
        }
        if (!isFolder(directory))
            return false;
        rotationDirectory_ = directory;
        const auto files = listDirectory(directory);
        return !site().BaseHTMLName.empty() && isFile(directory + site().BaseHTMLName) && files &&
               !files->empty();
    } catch (const std::exception&) {
        return false;
    }
}

bool RotationEngine::RotateCurrentRotation(int n) {
    const std::string name = site().Name;
    const std::string rotation = gallery::fixpath(rotationDirectory_, true);
    const std::string live = gallery::fixpath(site().LivePath, true, store_.DataDirectory());
    if (!isAbsolute(live)) {
        log_.Addwarning("The live folder, " + live + ", of the site, " + name +
                            ", is not an absolute path!",
                        true);
        return false;
    }
    if (!isAbsolute(rotation) || platform::sameFile(live, rotation)) {
        log_.Addwarning("The live folder, " + live + ", of the site, " + name +
                            ", is its rotation folder " + rotation + "!",
                        true);
        return false;
    }
    const auto notUpdated = [&] {
        log_.Addwarning(name + " was not updated to rotation " + std::to_string(n) + "!", true);
        return false;
    };
    try {
        removeStaleTemporaries(live);
        removeStaleTemporaries(live + "thumbs/");
        // Thumbnails, then the other files, then the pages that show them.
        std::vector<std::pair<std::string, std::string>> copies;
        const std::string thumbs = rotation + "thumbs/";
        if (isFolder(thumbs)) {
            const auto listed = listDirectory(thumbs);
            if (!listed)
                return notUpdated();
            for (const std::string& f : *listed)
                copies.emplace_back(thumbs + f, live + "thumbs/" + f);
        }
        const auto files = listDirectory(rotation);
        if (!files)
            return notUpdated();
        for (const bool pages : {false, true})
            for (const std::string& f : *files)
                if (isPage(f) == pages)
                    copies.emplace_back(rotation + f, live + f);

        Publication publication(options_.CreateBackups);
        for (const auto& [source, target] : copies)
            if (!copyrotationfile(publication, source, target))
                return notUpdated();
        size_t failed = 0;
        try {
            publication.commit(failed);
        } catch (const std::exception&) {
            log_.Addwarning("Could not copy the file, " + copies.at(failed).first + ", for site, " +
                                name + "!",
                            true);
            return notUpdated();
        }
        log_.Addwarning(name + " sucessfully updated to rotation " + std::to_string(n), false);
        return true;
    } catch (const std::exception&) {
        log_.Addwarning("Unspecified error encountered whilst updaing the " + name + ", rotation " +
                            std::to_string(n),
                        true);
        return notUpdated();
    }
}

bool RotationEngine::rotateSite() {
    const gallery::TSiteRecord s = site();
    // A damaged count must not make the search probe the site file for hours.
    const int count = std::min<int>(s.RotationCount, gallery::kMaxRotations);
    int start = s.CurrentRotationPosition;
    if (start < 1 || start > count)
        start = 1;
    int i = start;
    do {
        if (RotationExists(s.SiteKey, i)) {
            if (!RotateCurrentRotation(i)) {
                failed_ = true;
                return false;
            }
            const auto notSaved = [&] {
                failed_ = true;
                log_.Addwarning("Could not save the next rotation position, " +
                                    std::to_string(i + 1) + ", for the site, " + s.Name + "!",
                                true);
            };
            try {
                if (!savecurrentsiterotation(store_.DataDirectory(), s.SiteKey, i + 1))
                    notSaved();
            } catch (const platform::LockTimeout&) {
                notSaved();
                log_.Addwarning("The site files in " + store_.DataDirectory() +
                                    " stay locked by another program; the rotation ends!",
                                true);
                throw;
            }
            return true;
        }
        i = i >= count ? 1 : i + 1;
    } while (i != start);
    log_.Addwarning("A valid rotation could not be found for the site, " + s.Name, true);
    return false;
}

bool RotationEngine::btnRotateCurrentClick(bool fromButton) {
    if (store_.selectedIndex() < 0 || site().SiteKey.empty())
        return false;
    if (!site().AutoRotate) {
        report(platform::MsgKind::Information,
               "The site, " + site().Name +
                   ", does not have auto-rotation enabled so it will be skipped!");
        return false;
    }
    const BusyCursor busy(host_);
    if (!fromButton)
        return rotateSite();

    log_.clear();
    anotherRotation_ = failed_ = false;
    bool updated = false;
    try {
        if (const auto lock = lockRotation())
            updated = rotateSite();
    } catch (const platform::LockTimeout&) {
        // Logged where it happened.
    } catch (const std::exception&) {
        log_.Addwarning("Unspecified error encountered whilst updaing the " + site().Name +
                            ", rotation " + std::to_string(site().CurrentRotationPosition),
                        true);
    }
    host_.showLog(updated ? "The current site has been updated!"
                          : "The current site was not updated.  View log for details");
    log_.clear();
    return updated;
}

void RotationEngine::loadSiteForRotation(int index) {
    store_.setSelectedIndex(index);
    const std::string key = store_.siteList().at(static_cast<size_t>(index));
    // A missing file gives the defaults; one that is there but cannot be read is a failure
    // of this site, not a site without rotation.
    const std::string file = store_.siteFile(key);
    std::error_code ec;
    if (gallery::usableSiteKey(key) && fs::exists(fs::symlink_status(file, ec))) {
        std::ifstream in(file, std::ios::binary);
        if (!isFile(file) || !in)
            throw std::runtime_error("cannot read " + file);
    }
    store_.loadsite(key);
    host_.siteSelected(index);
}

int RotationEngine::btnrotateallClick() {
    struct Restore {
        RotationHost& host;
        ~Restore() {
            host.enablecontrols(true);
            host.setBanner("");
        }
    } restore{host_};

    log_.clearErrorsEncountered();
    anotherRotation_ = failed_ = false;
    host_.enablecontrols(false);
    host_.setBanner("Commencing Rotation of Sites..");
    log_.clear();
    int updated = 0;
    const auto lock = lockRotation();
    // Unattended, the log file and the mail belong to the run that holds the lock.
    if (anotherRotation_ && automaticMode_)
        return updated;
    try {
        const size_t sites = lock ? store_.siteList().size() : 0;
        if (lock && sites == 0)
            log_.Addwarning("There are no sites to rotate!", true);
        for (size_t i = 0; i < sites && i < store_.siteList().size(); ++i) {
            try {
                loadSiteForRotation(static_cast<int>(i));
                host_.setBanner("Processing Site, " + site().Name);
                if (site().AutoRotate) {
                    btnRotateCurrentClick(false);
                    ++updated;
                } else {
                    log_.Addwarning("Skipping site, " + site().Name +
                                        ", which does not have autorotation enabled!",
                                    true);
                }
            } catch (const platform::LockTimeout&) {
                break;
            } catch (const std::exception&) {
                log_.Addwarning("Error analysing the status of Site " + std::to_string(i), true);
            }
        }
    } catch (const std::exception&) {
        // The end of the run follows whatever failed.
    }
    endOfRun(updated);
    return updated;
}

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

void RotationEngine::btnSaveLogClick() {
    try {
        log_.save(options_.LogFileName);
    } catch (const std::exception&) {
        if (!automaticMode_)
            prompts_.warning("Error saving your log to " + options_.LogFileName);
    }
}

void RotationEngine::btnEmailClick() {
    try {
        mailer_.sendLog(log_);
    } catch (...) {
        // The mailer reports its own failures; nothing leaves the command.
    }
}

} // namespace rotator
