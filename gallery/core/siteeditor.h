#pragma once
// The site editor without its window: the current site's rotations and the selected one, the
// images of the rotation folder, adding and deleting them, and the commands that change the
// site's rotations. The window shows this state and forwards each event here; the layout
// settings dialog and the build edit the same settings model.

#include "gallery/core/buildrun.h"
#include "gallery/core/rotationlist.h"
#include "gallery/core/rotationsettings.h"
#include "gallery/core/sitefiles.h"
#include "gallery/core/sitestore.h"
#include "platform/prompts.h"

#include <set>
#include <string>
#include <vector>

namespace gallery {

inline constexpr const char* kNewRotationError =
    "Error encountered creating a new rotation folder!";
inline constexpr const char* kNoRotationLoaded =
    "No rotation is loaded.  Please select a rotation whose folder can be located!";

// The sample templates a fresh install offers, relative to the data directory.
inline constexpr const char* kSampleTemplates[] = {"Styles/Sample_With_Index.htm",
                                                   "Styles/Sample_No_Index.htm",
                                                   "Styles/Blue_Border_With_Index.htm"};

std::string missingFolderStatus(const std::string& folder);
std::string deleteRotationQuestion(int rotation, const std::string& folder);
// The question when only the rotation's own files go: its folder stays for what it holds of
// others (kept names them).
std::string deleteRotationFilesQuestion(int rotation, const std::string& folder, std::size_t files,
                                        const std::string& kept);

// What Delete Rotation takes of a rotation: its whole folder, or, when the folder holds another
// rotation's folder or is the site's folder while the site has other rotations, only its own
// files: its photos and the files its build wrote.
struct TRotationRemoval {
    std::string folder;
    bool wholeFolder = true;
    // Relative to folder, when not the whole folder.
    std::vector<std::string> files;
    // What keeps the folder.
    std::string kept;
};
std::string deleteFileQuestion(const std::string& name);
std::string deleteFileError(const std::string& name);
std::string changeFolderError(const std::string& folder);

// Delete on a list of a folder's files: asks, moves folder + name to the trash (or deletes it
// for good when the user says so) and says when that failed. A No to any question ends
// quietly, as Declined.
FileDeletion deleteListedFile(const SiteFiles& files, platform::Prompts& prompts,
                              const std::string& folder, const std::string& name);

class TSiteEditor {
public:
    // store, settings and prompts outlive the editor. settings is the model the layout
    // dialog edits too.
    TSiteEditor(SiteStore& store, TRotationSettings& settings, platform::Prompts& prompts);

    SiteStore& store() { return store_; }
    TRotationSettings& settings() { return settings_; }
    platform::Prompts& prompts() { return prompts_; }
    TBuildState& buildState() { return buildState_; }
    bool useRotations() const { return store_.options().UseRotations; }
    // Where the current site's rotations are stored.
    TRotationStore rotationStore() const;

    // Showing: offers the sample templates on an empty template list, lists the rotations
    // (making the first of a site that has none) and loads the first.
    void FormShow();
    // Closing: saves the current rotation with its status, then the site record.
    void FormClose();

    // --- Rotations ---
    const TRotationList& rotations() const { return rotations_; }
    void loadrotationlist();
    // Index of the selected entry, -1 for none.
    int selectedRotation() const { return selected_; }
    // Number of the rotation whose settings are loaded, -1 for none.
    int currentRotation() const { return current_; }
    std::string groupCaption() const { return groupCaption_; }
    bool newRotationVisible() const { return useRotations() && !rotations_.Lines.empty(); }
    bool deleteRotationVisible() const { return useRotations(); }
    bool deleteRotationEnabled() const;

    // Selects entry index: saves the current rotation, then loads the chosen one when its
    // folder exists; otherwise the status line names the folder and nothing is loaded.
    void lbxrotationsClick(int index);
    // Adds a rotation that starts as a copy of the current one, not built. False when
    // nothing was added.
    bool btnNewRotationClick();
    // Removes the selected rotation, which must be the last, and deletes its folder. False
    // when nothing was removed; a folder that stays leaves the editor as it was.
    bool btndeleterotationClick();
    // Saves the current settings into every rotation, each keeping its status and folder.
    bool btnApplytoAllClick();
    // Loads the layout settings of another site's (or this site's) rotation over the current
    // ones, without folder and status.
    bool copySettingsFrom(const std::string& siteKey, int rotation);

    // --- Status ---
    // "This Rotation has NOT been built" and the like, or the missing-folder line.
    const std::string& statusText() const { return statusText_; }
    bool previewEnabled() const { return settings_.Status == 2; }
    void Displaycurrentstatus();
    // "This Rotation contains the following images:" or "This Site ...".
    std::string imagesCaption() const;

    // --- Images of the rotation folder ---
    // The folder the file box lists, with one trailing "/".
    std::string listedFolder() const;
    const std::vector<std::string>& files() const { return files_; }
    std::string fileCountText() const { return std::to_string(files_.size()) + " Images"; }
    // Lists the rotation folder and the rotations with their image counts; a folder that
    // cannot be listed is said so and lists nothing.
    void edtrotationdirectoryChange();
    // Lists the folder and the rotations again after the images may have changed here: a
    // rotation not built yet counts as changed, a built one whose photos were added, removed
    // or replaced as not built any more. A changed status is stored at once.
    void FileBoxChange();
    // Lists the folder and the rotations again after other programs may have changed them:
    // a built rotation with a photo missing or changed since its build read it is not built
    // any more, and that is stored at once, as when such a rotation is loaded. A photo added
    // leaves the pages whole.
    void refreshFolder();
    // Writes the current rotation's status alone into its section: the rotation tool
    // publishes only a rotation stored as built. Says so when it cannot.
    void storeStatus();
    // Gives the current rotation its own copy of each header or footer list file another
    // site's settings name.
    void ownListFiles();
    TRotationRemoval rotationRemoval(int n) const;
    // Asks, then moves one listed file to the trash. True when the file is gone.
    bool FileBoxDelete(const std::string& name);
    // Adds dropped files in their order, converting as addimage does. Refused while no
    // rotation is loaded.
    void DropFileTarget1Drop(const std::vector<std::string>& files);
    // False (after saying so) while no rotation is loaded.
    bool rotationLoaded();

    // --- Templates ---
    // The template box's list: the store's recent list, kept sorted.
    std::vector<std::string>& templates() { return store_.recentStyles(); }
    void addtexttocombolist(const std::string& text);

    // What Preview and View Page open: the first page of the rotation, and the template.
    std::string previewTarget() const;
    std::string viewPageTarget() const { return settings_.Style_File; }

    // The part of the site and options the build reads.
    TBuildSetup buildSetup() const;

private:
    // The folder rotation n's section names, or its default; "" when the file is unreadable.
    std::string storedFolder(int n) const;
    bool loadRotation(int n);
    // A rotation whose status says built, but a photo its build read is missing or changed
    // (outside Galvora, or while it was closed), becomes not built.
    void unbuildIfPhotosChanged();
    bool saveCurrent();
    // The two lists, leaving out supportNames, the files the build itself reads.
    void loadrotationlist(const std::set<std::string>& supportNames);
    void listFolder(const std::set<std::string>& supportNames);

    SiteStore& store_;
    TRotationSettings& settings_;
    platform::Prompts& prompts_;
    TBuildState buildState_;
    TRotationList rotations_;
    int selected_ = -1;
    int current_ = -1;
    std::string groupCaption_;
    std::string statusText_;
    std::vector<std::string> files_;
    // Names, sizes and times of the listed photos, to tell whether they changed.
    std::string filesStamp_;
};

} // namespace gallery
