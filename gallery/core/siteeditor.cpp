/*
 * Implements the site editor without its window. TSiteEditor holds references to the site store,
 * the shared rotation settings model and the prompts. It tracks the selected list index
 * (selected_, 0-based), the number of the loaded rotation (current_, 1-based, or -1) and the
 * listed photos with a stamp of their sizes and times. Selecting or adding a rotation saves the
 * current one first, so edits reach the section they came from. One set of support names feeds
 * both the folder listing and the rotation list. A change to the photos can turn a built status
 * back to not built, and storeStatus writes that at once.
 */
#include "gallery/core/siteeditor.h"

#include "gallery/core/addimage.h"
#include "gallery/core/headerfooter.h"
#include "gallery/core/paths.h"
#include "platform/asciicase.h"
#include "platform/fileops.h"
#include "platform/inifile.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace gallery {
namespace {

namespace fs = std::filesystem;

bool isFolder(const std::string& path) {
    // With an error_code, a filesystem error returns false instead of throwing.
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// The list files (full paths) the rotations of the stored sites other than siteKey name.
std::set<std::string> otherSitesListFiles(const SiteStore& store, const std::string& siteKey) {
    // Reads every section of each other site's file. Each non-empty list-file value is expanded
    // against the data directory, so it compares equal with the paths ownListFiles expands. The
    // site named by siteKey and sites with unusable keys are skipped.
    std::set<std::string> files;
    for (const std::string& key : store.siteList()) {
        if (key == siteKey || !usableSiteKey(key))
            continue;
        try {
            const platform::IniFile ini(store.siteFile(key));
            for (const std::string& section : ini.readSections())
                for (const char* name :
                     {"Header_File", "Footer_File", "Image_Header_File", "Image_Footer_File"})
                    if (const std::string file = ini.readString(section, name, ""); !file.empty())
                        files.insert(expandpath(file, store.DataDirectory()));
        } catch (const std::exception&) {
            // A site whose file cannot be read names no list this one could share.
        }
    }
    return files;
}

} // namespace

std::string missingFolderStatus(const std::string& folder) {
    return "Error!  The folder, " + folder + ", could not be located!";
}

std::string deleteRotationQuestion(int rotation, const std::string& folder) {
    return "Are you sure you want to remove Rotation " + std::to_string(rotation) +
           " and move the folder, " + folder + ", and all files in it to the Trash?";
}

std::string deleteRotationFilesQuestion(int rotation, const std::string& folder, std::size_t files,
                                        const std::string& kept) {
    // files picks the noun: 1 gives "1 file", and 3 gives "3 files".
    return "Are you sure you want to remove Rotation " + std::to_string(rotation) +
           " and move its " + std::to_string(files) + (files == 1 ? " file" : " files") +
           " in the folder, " + folder + ", to the Trash?  The folder itself stays, as " + kept +
           ".";
}

std::string deleteFileQuestion(const std::string& name) {
    return "Are you sure you want to move the file, " + name + ", to the Trash?";
}

std::string deleteFileError(const std::string& name) {
    return "Error encountered deleting the file, " + name + "?";
}

std::string changeFolderError(const std::string& folder) {
    return "Error encountered changing to the folder, " + folder + "!";
}

FileDeletion deleteListedFile(const SiteFiles& files, platform::Prompts& prompts,
                              const std::string& folder, const std::string& name) {
    // An empty name, or an answer of No (the default), gives Declined without touching the file.
    if (name.empty() || !prompts.yesNo(deleteFileQuestion(name), platform::Answer::No))
        return FileDeletion::Declined;
    const FileDeletion result = files.dodeletefile(folder + name, false);
    // Only Failed warns. Gone and any other result are passed back to the caller.
    if (result == FileDeletion::Failed)
        prompts.warning(deleteFileError(name));
    return result;
}

TSiteEditor::TSiteEditor(SiteStore& store, TRotationSettings& settings, platform::Prompts& prompts)
    : store_(store), settings_(settings), prompts_(prompts) {}

TRotationStore TSiteEditor::rotationStore() const {
    // Built fresh on each call from the current site, so it follows a change of current site.
    const TSiteRecord& site = store_.current();
    return {store_.siteFile(site.SiteKey), store_.DataDirectory(), site.Path, useRotations()};
}

void TSiteEditor::FormShow() {
    // current_ is cleared first, so neither the new-rotation step nor the first selection writes
    // the held settings into a section before a rotation is loaded.
    current_ = -1;
    // The samples are offered only on an empty template list, and only those present on disk.
    if (templates().empty())
        for (const char* sample : kSampleTemplates)
            if (isFile(store_.DataDirectory() + sample))
                addtexttocombolist(store_.DataDirectory() + sample);
    groupCaption_.clear();
    selected_ = -1;
    files_.clear();
    loadrotationlist();
    // A site with no rotations gets its first one. If creating it fails, the list stays empty and
    // nothing is loaded.
    if (rotations_.Lines.empty())
        btnNewRotationClick();
    if (!rotations_.Lines.empty())
        lbxrotationsClick(0);
}

void TSiteEditor::FormClose() {
    // The rotation section is saved before the site record.
    saveCurrent();
    store_.savecurrentsite();
}

void TSiteEditor::loadrotationlist() {
    loadrotationlist(buildSupportNames(settings_));
}

void TSiteEditor::loadrotationlist(const std::set<std::string>& supportNames) {
    try {
        rotations_ = gallery::loadrotationlist(rotationStore().SiteFile, store_.DataDirectory(),
                                               useRotations(), current_, supportNames);
    } catch (const std::exception&) {
        // A list file that cannot be read gives an empty list rather than an error.
        rotations_ = {};
    }
    // A selection past the end of the new list is cleared.
    if (selected_ >= int(rotations_.Lines.size()))
        selected_ = -1;
}

bool TSiteEditor::deleteRotationEnabled() const {
    // Only the last listed rotation can be deleted. Example: with three lines, selected_ must be
    // 2.
    return useRotations() && selected_ >= 0 && selected_ == int(rotations_.Lines.size()) - 1;
}

bool TSiteEditor::saveCurrent() {
    // False with nothing loaded, because current_ is -1.
    return current_ >= 0 && SaveRotation(settings_, rotationStore(), current_, true, prompts_);
}

std::string TSiteEditor::storedFolder(int n) const {
    try {
        const platform::IniFile ini(rotationStore().SiteFile);
        return rotationPath(ini, store_.current().Path, n, useRotations(), store_.DataDirectory());
    } catch (const std::exception&) {
        // An empty path counts as a missing folder in isFolder, so callers treat it as not found.
        return {};
    }
}

bool TSiteEditor::loadRotation(int n) {
    // On failure, current_ and the caption keep the previous rotation.
    if (!LoadRotation(settings_, rotationStore(), n, true, true)) {
        statusText_ = "Error encountered loading the settings of " + rotationCaption(n, true) + "!";
        return false;
    }
    // current_ is set before unbuildIfPhotosChanged, because storeStatus writes into the section
    // of current_.
    current_ = n;
    groupCaption_ = rotationCaption(n, useRotations());
    unbuildIfPhotosChanged();
    Displaycurrentstatus();
    edtrotationdirectoryChange();
    return true;
}

void TSiteEditor::lbxrotationsClick(int index) {
    if (index < 0 || index >= int(rotations_.Lines.size()))
        return;
    selected_ = index;
    saveCurrent();
    // Entries are 0-based and rotation numbers 1-based: entry 0 is Rotation 1.
    const int n = index + 1;
    const std::string folder = storedFolder(n);
    // When the folder is missing, current_ stays the previous rotation, already saved, while
    // selected_ points at the new entry.
    if (isFolder(folder))
        loadRotation(n);
    else
        statusText_ = missingFolderStatus(folder);
}

bool TSiteEditor::btnNewRotationClick() {
    // A failed save aborts the command, so the held edits are not lost by loading another
    // rotation.
    if (current_ >= 0 && !saveCurrent())
        return false;
    TSiteRecord& site = store_.current();
    // The next number after the listed ones: with 3 listed, the new one is Rotation 4.
    const int n = int(rotations_.Lines.size()) + 1;
    const std::string folder =
        newRotationFolder(site.Path, n, useRotations(), store_.DataDirectory());
    // An existing folder is reused. Otherwise it must be created, or nothing is added.
    if (!isFolder(folder) && !store_.files().createnewdirectory(folder)) {
        prompts_.information(kNewRotationError);
        return false;
    }
    settings_.Rotation_Path = folder;
    // The count is raised and saved before relisting, so the new rotation appears in the list.
    ++site.RotationCount;
    store_.savecurrentsite();
    loadrotationlist();
    if (rotations_.Lines.empty())
        return false;
    // The selection saves the settings held now, those of the rotation that was current, as
    // the new rotation's; it has not been built.
    current_ = int(rotations_.Lines.size());
    // current_ is now the new rotation's number, so the selection's saveCurrent writes the held
    // settings into its section, with status 0 (not built).
    settings_.Status = 0;
    // Settings held from another site keep its look, never its list files.
    ownListFiles();
    // ownListFiles has already run, so the copied list paths are the ones this saves.
    lbxrotationsClick(int(rotations_.Lines.size()) - 1);
    return true;
}

TRotationRemoval TSiteEditor::rotationRemoval(int n) const {
    // Starts as whole folder. A folder that is missing returns like that, with the stored path.
    TRotationRemoval removal;
    removal.folder = storedFolder(n);
    const std::string folder = fixpath(removal.folder, FolderEnd::Slash, store_.DataDirectory());
    if (!isFolder(folder))
        return removal;
    std::error_code ec;
    // Resolves links and dot segments where the path exists. On error it falls back to lexical
    // normalization.
    const auto real = [&](const std::string& path) {
        const fs::path canonical = fs::weakly_canonical(path, ec);
        return ec ? fs::path(path).lexically_normal() : canonical;
    };
    const fs::path own = real(folder);
    // Compares path elements, so other is inside only when all of own's elements lead it and it is
    // not own itself. A sibling folder whose name merely begins with own's last name does not
    // qualify.
    const auto inside = [&](const fs::path& other) {
        const auto [end, _] = std::mismatch(own.begin(), own.end(), other.begin(), other.end());
        return end == own.end() && other != own;
    };
    // Uses the larger of the stored count and the listed count, capped at kMaxRotations. The loop
    // stops at the first keeper found.
    const int count = std::max(store_.current().RotationCount, int(rotations_.Lines.size()));
    for (int k = 1; k <= std::min(count, kMaxRotations) && removal.kept.empty(); ++k) {
        const std::string other = k == n ? std::string() : storedFolder(k);
        if (!other.empty() &&
            inside(real(fixpath(other, FolderEnd::Slash, store_.DataDirectory()))))
            removal.kept = "it holds the folder of Rotation " + std::to_string(k) + ", " + other;
    }
    // A rotation folder's default name below it is another rotation's, listed or not.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!removal.kept.empty())
            break;
        // Lowercased before matching, so "Rotation_12" qualifies, while "rotation_" and
        // "rotation_2a" do not.
        const std::string name = platform::lowerAscii(entry.path().filename().string());
        if (entry.is_directory(ec) && name.starts_with("rotation_") && name.size() > 9 &&
            name.find_first_not_of("0123456789", 9) == std::string::npos)
            removal.kept = "it holds the folder " + entry.path().string();
    }
    // The site's own folder is kept only while the site has other rotations.
    if (removal.kept.empty() && count > 1 &&
        own == real(fixpath(store_.current().Path, FolderEnd::Slash, store_.DataDirectory())))
        removal.kept = "it is the folder of the site, which has other rotations";
    if (removal.kept.empty())
        return removal;
    removal.wholeFolder = false;
    // Its photos and what its build wrote; a file of the user's beside them stays.
    std::set<std::string> files;
    try {
        // A listing that fails leaves the set empty, so only build-record files are taken.
        for (const std::string& name : platform::listFiles(folder, imageMasks()))
            files.insert(name);
    } catch (const std::exception&) {
        // Nothing listed, nothing taken.
    }
    // Files the build record names are taken only if they still exist. The set removes duplicates
    // and sorts the names.
    if (const auto written = TBuildRecord(store_.DataDirectory(), folder).load())
        for (const auto& [name, file] : *written)
            if (isFile(folder + name))
                files.insert(name);
    removal.files.assign(files.begin(), files.end());
    return removal;
}

bool TSiteEditor::btndeleterotationClick() {
    if (!deleteRotationEnabled())
        return false;
    // Converts the 0-based selection into the rotation number.
    const int n = selected_ + 1;
    const TRotationRemoval removal = rotationRemoval(n);
    const std::string& folder = removal.folder;
    const std::string question =
        removal.wholeFolder
            ? deleteRotationQuestion(n, folder)
            : deleteRotationFilesQuestion(n, folder, removal.files.size(), removal.kept);
    // No is the default answer.
    if (prompts_.ask(platform::MsgKind::Question, question, platform::Buttons::YesNo,
                     platform::Answer::No) == platform::Answer::No)
        return false;
    // A folder that stays keeps the rotation: still loaded, its edits saved on close.
    if (removal.wholeFolder && isFolder(folder) && !store_.files().dodeletedir(folder))
        return false;
    if (!removal.wholeFolder) {
        const std::string base = fixpath(folder, FolderEnd::Slash, store_.DataDirectory());
        // Stops at the first file not reported Gone. Files before it are already gone, and the
        // section and count are left as they were.
        for (const std::string& name : removal.files)
            if (store_.files().dodeletefile(base + name, false) != FileDeletion::Gone)
                return false;
    }
    // Another rotation's unsaved settings are kept; the removed one's are not written back.
    if (current_ != n)
        saveCurrent();
    // Cleared so that nothing later saves settings into rotation n's erased section.
    current_ = -1;
    bool erased = true;
    try {
        // Only the section is erased. On failure, a warning is shown and the rotation count is
        // left unchanged.
        platform::IniFile(rotationStore().SiteFile).eraseSection(rotationSection(n));
    } catch (const std::exception&) {
        prompts_.warning(std::string(kSaveRotationError));
        erased = false;
    }
    if (erased) {
        TSiteRecord& site = store_.current();
        // Floored at zero, so a stored count of 0 stays 0.
        site.RotationCount = std::max(0, site.RotationCount - 1);
        store_.savecurrentsite();
    }
    // The folder is gone either way; a rotation still listed shows it missing.
    FormShow();
    // True only when the section was erased. FormShow also gives a site left with no rotations a
    // new first one.
    return erased;
}

void TSiteEditor::ownListFiles() {
    const std::string& key = store_.current().SiteKey;
    // Sites whose key is not usable are left alone.
    if (!usableSiteKey(key))
        return;
    const std::set<std::string> shared = otherSitesListFiles(store_, key);
    // The entries refer to the settings fields, so assigning list.file changes settings_ directly.
    const struct {
        std::string& file;
        bool isHeader;
    } lists[] = {{settings_.Header_File, true},
                 {settings_.Footer_File, false},
                 {settings_.Image_Header_File, true},
                 {settings_.Image_Footer_File, false}};
    std::map<std::string, std::string> copies;
    for (const auto& list : lists) {
        const std::string file = expandpath(list.file, store_.DataDirectory());
        // Only files that another site names are copied. Files of this site alone keep their
        // names.
        if (file.empty() || !shared.count(file))
            continue;
        // One list named twice gets one copy.
        if (const auto made = copies.find(file); made != copies.end()) {
            list.file = made->second;
            continue;
        }
        // The copy goes to the site's default list file name for a header or a footer.
        const std::string own = defaultListFileName(store_.DataDirectory(), key, list.isHeader);
        try {
            // A shared file that is missing is not copied, but the setting still moves to the
            // site's own name.
            if (isFile(file))
                platform::writeFile(own, platform::readFile(file, kMaxListFileSize),
                                    platform::AtLink::ReplaceLink);
        } catch (const std::exception&) {
            prompts_.warning("Error encountered copying the list file, " + file + ", to " + own +
                             "!");
            // On failure the setting keeps the shared file.
            continue;
        }
        list.file = own;
        copies[file] = own;
    }
}

bool TSiteEditor::btnApplytoAllClick() {
    // Passes the stored rotation count, not the listed one.
    return applyToAll(settings_, rotationStore(), store_.current().RotationCount, prompts_);
}

bool TSiteEditor::copySettingsFrom(const std::string& siteKey, int rotation) {
    if (!usableSiteKey(siteKey))
        return false;
    // A store with no site folder, used only to read the other site's settings.
    const TRotationStore other{store_.siteFile(siteKey), store_.DataDirectory(), "",
                               useRotations()};
    if (!LoadRotation(settings_, other, rotation, false, false))
        return false;
    // Copies shared list files, so the two sites do not edit the same list.
    ownListFiles();
    return true;
}

void TSiteEditor::Displaycurrentstatus() {
    const std::string subject = useRotations() ? "This Rotation" : "This Site";
    // Statuses 0 and 1 read as not built, and 2 as built. Any other value leaves statusText_ as it
    // was.
    if (settings_.Status == 0 || settings_.Status == 1)
        statusText_ = subject + " has NOT been built";
    else if (settings_.Status == 2)
        statusText_ = subject + " has been built";
}

std::string TSiteEditor::imagesCaption() const {
    return useRotations() ? "This Rotation contains the following images:"
                          : "This Site contains the following images:";
}

std::string TSiteEditor::listedFolder() const {
    return fixpath(settings_.Rotation_Path, FolderEnd::Slash, store_.DataDirectory());
}

void TSiteEditor::edtrotationdirectoryChange() {
    // Reading the templates for the names they need is done once for both lists.
    const std::set<std::string> supportNames = buildSupportNames(settings_);
    listFolder(supportNames);
    // The rotation list counts the same images, but for a built rotation whose build left a
    // photo out: it counts what the pages hold.
    loadrotationlist(supportNames);
}

void TSiteEditor::listFolder(const std::set<std::string>& supportNames) {
    const std::string folder = listedFolder();
    // Cleared first, so a listing that fails leaves both the list and the stamp empty.
    files_.clear();
    filesStamp_.clear();
    if (folder.empty())
        return;
    try {
        // The build's navigation buttons and template files are no photos of the site.
        files_ = sitePhotos(folder, store_.DataDirectory(), supportNames);
    } catch (const std::exception&) {
        prompts_.warning(changeFolderError(folder));
    }
    // Each photo adds a "name", "size time" pair of lines. An unreadable file still adds a line,
    // holding the error values std::filesystem returns.
    for (const std::string& name : files_) {
        std::error_code ec;
        const auto size = fs::file_size(folder + name, ec);
        const auto time = fs::last_write_time(folder + name, ec).time_since_epoch().count();
        filesStamp_ += name + '\n' + std::to_string(size) + ' ' + std::to_string(time) + '\n';
    }
}

void TSiteEditor::FileBoxChange() {
    const std::string before = filesStamp_;
    const std::set<std::string> supportNames = buildSupportNames(settings_);
    listFolder(supportNames);
    // A rotation whose photos changed since its build is no longer built.
    if (settings_.Status < 1 || (settings_.Status == 2 && filesStamp_ != before)) {
        settings_.Status = 1;
        storeStatus();
    }
    loadrotationlist(supportNames);
    Displaycurrentstatus();
}

void TSiteEditor::refreshFolder() {
    // Runs before relisting, so the status shown and the counts match.
    unbuildIfPhotosChanged();
    edtrotationdirectoryChange();
    Displaycurrentstatus();
}

void TSiteEditor::unbuildIfPhotosChanged() {
    // Acts only on a built rotation whose build check reports changed photos.
    if (settings_.Status != kRotationBuilt ||
        !rotationBuilt(settings_.Status, listedFolder(), store_.DataDirectory()).changed)
        return;
    settings_.Status = 1;
    storeStatus();
}

void TSiteEditor::storeStatus() {
    // Nothing is written while no rotation is loaded.
    if (current_ < 0)
        return;
    try {
        platform::IniFile(rotationStore().SiteFile)
            .writeString(rotationSection(current_), "Status", std::to_string(settings_.Status));
    } catch (const std::exception&) {
        prompts_.warning(std::string(kSaveRotationError));
    }
}

bool TSiteEditor::FileBoxDelete(const std::string& name) {
    const FileDeletion result = deleteListedFile(store_.files(), prompts_, listedFolder(), name);
    // Declined skips relisting. A failed delete still relists, in case the folder changed.
    if (result == FileDeletion::Declined)
        return false;
    FileBoxChange();
    return result == FileDeletion::Gone;
}

bool TSiteEditor::rotationLoaded() {
    if (current_ >= 0)
        return true;
    // Warns the user before returning false.
    prompts_.information(kNoRotationLoaded);
    return false;
}

void TSiteEditor::DropFileTarget1Drop(const std::vector<std::string>& files) {
    if (!rotationLoaded())
        return;
    const std::string folder = listedFolder();
    const int quality = store_.options().DefaultJPEGCompression;
    // Each target is the folder plus the source's file name. The first failure ends the loop, but
    // the folder is still relisted once.
    for (const std::string& file : files)
        if (!addimage(file, folder + fs::path(file).filename().string(), quality, prompts_))
            break;
    FileBoxChange();
}

void TSiteEditor::addtexttocombolist(const std::string& text) {
    std::vector<std::string>& list = templates();
    // Empty text and exact duplicates are ignored.
    if (text.empty() || std::find(list.begin(), list.end(), text) != list.end())
        return;
    // Inserting at upper_bound keeps an already sorted list sorted by lessFileName.
    list.insert(std::upper_bound(list.begin(), list.end(), text, platform::lessFileName), text);
}

std::string TSiteEditor::previewTarget() const {
    const std::string folder = listedFolder();
    // Empty when no folder is set, so Preview has nothing to open.
    return folder.empty() ? std::string() : folder + store_.current().BaseHTMLName;
}

TBuildSetup TSiteEditor::buildSetup() const {
    // A snapshot of the store and settings at call time. Later edits do not reach it.
    TBuildSetup setup;
    setup.DataDirectory = store_.DataDirectory();
    setup.RotationFolder = settings_.Rotation_Path;
    setup.BaseHTMLName = store_.current().BaseHTMLName;
    setup.MaxFilenameLength = store_.options().MaxFilenameLength;
    setup.UseThumbsDirectory = store_.options().UseThumbsDirectory;
    return setup;
}

} // namespace gallery
