#include "rotator/core/rotationengine.h"

#include "gallery/core/paths.h"
#include "gallery/core/rotationlist.h"
#include "gallery/core/sitefiles.h"
#include "platform/fileops.h"
#include "platform/inifile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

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
    std::string ext = getextension(name);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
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

void RotationEngine::report(platform::MsgKind kind, const std::string& text) {
    if (automaticMode_)
        log_.Addwarning(text, true);
    else
        prompts_.message(kind, text);
}

std::vector<std::string> RotationEngine::listDirectory(const std::string& directory) {
    std::error_code ec;
    fs::directory_iterator probe(directory, ec);
    if (ec) {
        report(platform::MsgKind::Warning,
               "Error encountered changing to the directory, " + directory + "!");
        return {};
    }
    return platform::listFiles(directory);
}

bool RotationEngine::createnewdirectory(const std::string& directory) {
    LogPrompts toLog(log_);
    const gallery::SiteFiles files(store_.DataDirectory(), toLog);
    return files.createnewdirectory(directory);
}

void RotationEngine::copyrotationfile(const std::string& source, const std::string& target) {
    try {
        std::error_code ec;
        const bool exists = fs::exists(fs::symlink_status(target, ec));
        // Only a file is ever replaced; a folder in its place stays untouched.
        if (exists && !isFile(target))
            throw std::runtime_error("not a file: " + target);

        const std::string folder = fs::path(target).parent_path().string() + "/";
        if (!isFolder(folder) && !createnewdirectory(folder))
            throw std::runtime_error("no folder: " + folder);

        // The old file is kept under its backup name by a second link, so that the rename
        // below replaces the live name while the backup keeps the old content. An existing
        // backup is left as it is.
        std::string backup;
        if (exists && options_.CreateBackups) {
            const std::string name = backupName(target);
            if (name != target && !fs::exists(fs::symlink_status(name, ec))) {
                if (::link(target.c_str(), name.c_str()) != 0)
                    throw std::runtime_error("no backup: " + name + ": " + std::strerror(errno));
                backup = name;
            }
        }
        try {
            platform::copyFileAtomic(source, target);
        } catch (...) {
            if (!backup.empty())
                ::unlink(backup.c_str());
            throw;
        }
    } catch (const std::exception&) {
        log_.Addwarning("Could not copy the file, " + source + ", for site, " + site().Name + "!",
                        true);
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
        const std::vector<std::string> files = listDirectory(directory);
        return !site().BaseHTMLName.empty() && isFile(directory + site().BaseHTMLName) &&
               !files.empty();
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
    try {
        const std::string thumbs = rotation + "thumbs/";
        if (isFolder(thumbs)) {
            for (const std::string& f : listDirectory(thumbs))
                copyrotationfile(thumbs + f, live + "thumbs/" + f);
        }
        const std::vector<std::string> files = listDirectory(rotation);
        for (const std::string& f : files)
            if (!isPage(f))
                copyrotationfile(rotation + f, live + f);
        for (const std::string& f : files)
            if (isPage(f))
                copyrotationfile(rotation + f, live + f);
        log_.Addwarning(name + " sucessfully updated to rotation " + std::to_string(n), false);
    } catch (const std::exception&) {
        log_.Addwarning("Unspecified error encountered whilst updaing the " + name + ", rotation " +
                            std::to_string(n),
                        true);
    }
    return true;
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
            if (!RotateCurrentRotation(i))
                return false;
            if (!savecurrentsiterotation(store_.DataDirectory(), s.SiteKey, i + 1))
                log_.Addwarning("Could not save the next rotation position, " +
                                    std::to_string(i + 1) + ", for the site, " + s.Name + "!",
                                true);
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
    bool updated = false;
    try {
        updated = rotateSite();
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
    host_.enablecontrols(false);
    host_.setBanner("Commencing Rotation of Sites..");
    log_.clear();
    int updated = 0;
    try {
        const size_t sites = store_.siteList().size();
        if (sites == 0)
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
