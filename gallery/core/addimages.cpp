/*
 * Backs the add-images dialog and lets the site editor serve as its host. FormShow copies the
 * editor's options, site name, rotation names and selected rotation, then sets the target folder,
 * so it must run before the other calls. Setting or relisting the target lists its photos without
 * the files the build wrote for that rotation. cmbrotationChange reads the site's stored settings
 * to find another rotation's folder. addFiles hands each file to the host's addimage, which
 * TSiteEditorImages sends to gallery::addimage at the store's default JPEG compression.
 */
#include "gallery/core/addimages.h"

#include "gallery/core/buildrun.h"
#include "gallery/core/paths.h"
#include "gallery/core/rotationlist.h"
#include "platform/fileops.h"
#include "platform/inifile.h"

#include <filesystem>

namespace gallery {

namespace fs = std::filesystem;

namespace {

// The images the dialog offers from the folder being browsed.
const std::vector<std::string> kSourceMasks = {"*.JPE", "*.JPG", "*.GIF", "*.BMP", "*.DIB", "*.RLE",
                                               "*.PCX", "*.WMF", "*.EMF", "*.JIF", "*.PNG", "*.TIF",
                                               "*.TGA", "*.PBM", "*.PGM", "*.PPM"};

// The error_code overload turns a failed status query into "not a folder" instead of an exception,
// and an empty path is refused before any query.
bool isFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool readableFolder(const std::string& path) {
    if (!isFolder(path))
        return false;
    std::error_code ec;
    // Opening an iterator tests that the folder can actually be listed, for example that
    // permission is granted, which is_directory alone does not show.
    const fs::directory_iterator probe(path, ec);
    return !ec;
}

// The folder's files that match masks, in name order; raises platform::FileError when the
// folder cannot be read.
std::vector<std::string> listFolder(const std::string& folder,
                                    const std::vector<std::string>& masks) {
    // The exception lets dirSourceChange keep its previous listing, because it assigns nothing
    // when this throws.
    if (!readableFolder(folder))
        throw platform::FileError("cannot list " + folder);
    return platform::listFiles(folder, masks);
}

} // namespace

// For example, 3 selected with rotations on gives "Copy these 3 images to the current Rotation";
// zero or a negative count gives "Copy to current Rotation".
std::string copyButtonCaption(int selected, bool useRotations) {
    const std::string target = useRotations ? "Rotation" : "Site";
    if (selected <= 0)
        return "Copy to current " + target;
    if (selected == 1)
        return "Copy this image to the current " + target;
    return "Copy these " + std::to_string(selected) + " images to the current " + target;
}

std::string TSiteEditorImages::rotationFolder() {
    return fixpath(editor_.listedFolder(), FolderEnd::NoSlash);
}

// index counts from 0 and currentRotation from 1, so index 0 matches rotation 1. If the stored
// settings cannot be read, the empty set leaves no file out of the target list.
std::set<std::string> TSiteEditorImages::buildSupportNames(int index) {
    // The editor's rotation by its settings in memory, any other by its stored ones.
    if (index + 1 == editor_.currentRotation())
        return gallery::buildSupportNames(editor_.settings());
    try {
        const SiteStore& store = editor_.store();
        const platform::IniFile ini(store.siteFile(store.current().SiteKey));
        return storedSupportNames(ini, index + 1, store.DataDirectory());
    } catch (const std::exception&) {
        return {};
    }
}

bool TSiteEditorImages::addimage(const std::string& source, const std::string& target) {
    return gallery::addimage(source, target, editor_.store().options().DefaultJPEGCompression,
                             editor_.prompts());
}

TAddImages::TAddImages(TAddImagesHost& host, platform::Prompts& prompts)
    : host_(host), prompts_(prompts) {}

void TAddImages::FormShow() {
    SiteStore& store = host_.store();
    useRotations_ = store.options().UseRotations;
    siteName_ = store.current().Name;
    rotationNames_ = host_.rotationNames();
    selectedRotation_ = host_.selectedRotation();
    // An index that the names list does not hold becomes -1, meaning no rotation is selected.
    if (selectedRotation_ >= int(rotationNames_.size()))
        selectedRotation_ = -1;
    setTargetFolder(host_.rotationFolder());
}

std::string TAddImages::caption() const {
    return useRotations_ ? "Add Images to Current Rotation" : "Add Images to Current Site";
}

std::string TAddImages::targetCaption() const {
    return useRotations_ ? "Rotations" : "Site";
}

std::string TAddImages::rotationLabel() const {
    return useRotations_ ? "Rotation:" : "Version:";
}

std::string TAddImages::imagesLabel() const {
    return useRotations_ ? "This Rotation contains the following images:"
                         : "This Site contains the following images:";
}

void TAddImages::setTargetFolder(const std::string& folder) {
    targetFolder_ = folder;
    edtrotationdirectoryChange();
}

void TAddImages::edtrotationdirectoryChange() {
    // The list is cleared first, so an empty or unlistable folder shows no images rather than
    // stale ones.
    targetFiles_.clear();
    if (targetFolder_.empty())
        return;
    try {
        // As in the site editor: what the build copied beside the photos is not listed.
        if (!readableFolder(targetFolder_))
            throw platform::FileError("cannot list " + targetFolder_);
        targetFiles_ =
            sitePhotos(fixpath(targetFolder_, FolderEnd::Slash), host_.store().DataDirectory(),
                       host_.buildSupportNames(selectedRotation_));
    } catch (const std::exception&) {
        prompts_.warning(changeFolderError(targetFolder_));
    }
}

void TAddImages::cmbrotationChange(int index) {
    if (index < 0 || index >= int(rotationNames_.size()))
        return;
    SiteStore& store = host_.store();
    std::string folder;
    try {
        const platform::IniFile ini(store.siteFile(store.current().SiteKey));
        folder = rotationPath(ini, store.current().Path, index + 1, useRotations_,
                              store.DataDirectory());
    } catch (const std::exception&) {
    }
    // A lookup that threw leaves folder empty, which fails here, so the user gets the same
    // warning.
    if (!isFolder(folder)) {
        // The box goes back to the rotation whose folder is still the target.
        prompts_.warning(missingFolderStatus(folder));
        return;
    }
    // The selection changes only together with the folder, so the two always name the same
    // rotation.
    selectedRotation_ = index;
    setTargetFolder(folder);
}

bool TAddImages::FileBoxDelete(const std::string& name) {
    const FileDeletion result = deleteListedFile(host_.store().files(), prompts_,
                                                 fixpath(targetFolder_, FolderEnd::Slash), name);
    // Every result except Declined relists the folder and notifies the editor, even when the file
    // is still there.
    if (result == FileDeletion::Declined)
        return false;
    edtrotationdirectoryChange();
    host_.imagesChanged();
    return result == FileDeletion::Gone;
}

bool TAddImages::dirSourceChange(const std::string& folder) {
    try {
        sourceFiles_ = listFolder(folder, kSourceMasks);
        // The folder is recorded only after its listing succeeded.
        sourceFolder_ = folder;
        return true;
    } catch (const std::exception&) {
        prompts_.message(platform::MsgKind::Warning, kSourceFolderError);
        return false;
    }
}

void TAddImages::addFiles(const std::vector<std::string>& files, const TAddProgress& progress) {
    // An empty or vanished target would put the files in the wrong place.
    if (!isFolder(targetFolder_)) {
        prompts_.warning(missingFolderStatus(targetFolder_));
        return;
    }
    const std::string folder = fixpath(targetFolder_, FolderEnd::Slash);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The callback gets the count done before this file; returning false skips the rest.
        if (progress && !progress(i, files.size()))
            break;
        const std::string& file = files[i];
        std::error_code ec;
        if (!fs::is_regular_file(file, ec))
            continue;
        const std::string target = folder + fs::path(file).filename().string();
        // A file that is already the target means the source and target folders are the same, so
        // the whole loop stops.
        if (platform::sameFile(file, target)) {
            prompts_.captionedMessage(platform::MsgKind::Error, kSameFolderCaption,
                                      kSameFolderMessage);
            break;
        }
        // goOn stays true when addimage throws, so that file is passed over and the loop goes on.
        bool goOn = true;
        try {
            goOn = host_.addimage(file, target);
        } catch (const std::exception&) {
        }
        if (!goOn)
            break;
    }
    // The final (total, total) call is made even after a break, so the progress display always
    // ends.
    if (progress)
        progress(files.size(), files.size());
    // Relisting runs even after an early stop, because the files before the stop may already have
    // been added.
    edtrotationdirectoryChange();
    host_.imagesChanged();
}

} // namespace gallery
