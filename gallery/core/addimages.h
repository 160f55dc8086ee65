#pragma once
// The add-images dialog without its window: the folder being browsed and its images, the
// target folder (the site editor's rotation folder, or another rotation chosen here) with the
// images already in it, and adding files to the target one by one through the site editor.

#include "gallery/core/addimage.h"
#include "gallery/core/siteeditor.h"
#include "gallery/core/sitestore.h"
#include "platform/prompts.h"

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace gallery {

// The formats the dialog's thumbnail grid draws.
inline constexpr const char* kAddImagesThumbFormats =
    "*.JPE;*.JPG;*.GIF;*.BMP;*.DIB;*.RLE;*.PCX;*.WMF;*.EMF;*.JIF;*.PNG;*.TIF;*.TGA;*.PBM;*.PGM;"
    "*.PPM;*.jpeg;*.TIFF";

inline constexpr const char* kSourceFolderError = "Error encountered changing to this folder";

// The copy button's caption for the number of thumbnails selected; the target is the current
// Rotation with rotations on, the current Site without.
std::string copyButtonCaption(int selected, bool useRotations);

// What the dialog needs of the site editor.
class TAddImagesHost {
public:
    virtual ~TAddImagesHost() = default;
    // The store holding the current site and the program options.
    virtual SiteStore& store() = 0;
    // The rotation box's entries ("Rotation " + n, or "Current Site").
    virtual std::vector<std::string> rotationNames() = 0;
    // The index of the editor's selected rotation, -1 for none.
    virtual int selectedRotation() = 0;
    // The editor's rotation folder.
    virtual std::string rotationFolder() = 0;
    // Adds one image as target (a path in the target folder). False: leave the remaining
    // files of this copy or drop.
    virtual bool addimage(const std::string& source, const std::string& target) = 0;
    // The target folder's images changed.
    virtual void imagesChanged() = 0;
    // Upper-cased names of the files the build put beside the photos of rotation index (0 for
    // the first), which the target list leaves out.
    virtual std::set<std::string> buildSupportNames(int index) {
        (void)index;
        return {};
    }
};

// Called before each file of a copy or drop with the number done so far and the total, and
// once more when the loop ends; false leaves the remaining files.
using TAddProgress = std::function<bool(std::size_t done, std::size_t total)>;

// The site editor as the dialog's host.
class TSiteEditorImages : public TAddImagesHost {
public:
    explicit TSiteEditorImages(TSiteEditor& editor) : editor_(editor) {}

    SiteStore& store() override { return editor_.store(); }
    std::vector<std::string> rotationNames() override { return editor_.rotations().Names; }
    int selectedRotation() override { return editor_.selectedRotation(); }
    std::string rotationFolder() override;
    bool addimage(const std::string& source, const std::string& target) override;
    void imagesChanged() override { editor_.FileBoxChange(); }
    std::set<std::string> buildSupportNames(int index) override;

private:
    TSiteEditor& editor_;
};

class TAddImages {
public:
    // host and prompts outlive this object.
    TAddImages(TAddImagesHost& host, platform::Prompts& prompts);

    // Takes the editor's current site, rotations, selected rotation and folder.
    void FormShow();
    // "Add Images to Current Rotation" or "... Site", as the copy button says.
    std::string caption() const;
    // "Rotations" or "Site".
    std::string targetCaption() const;
    // "Rotation:" or "Version:".
    std::string rotationLabel() const;
    // "This Rotation contains the following images:" or "This Site ...".
    std::string imagesLabel() const;
    std::string copyButtonCaption(int selected) const {
        return gallery::copyButtonCaption(selected, useRotations_);
    }
    const std::string& siteName() const { return siteName_; }
    const std::vector<std::string>& rotationNames() const { return rotationNames_; }
    int selectedRotation() const { return selectedRotation_; }

    // --- Target ---
    const std::string& targetFolder() const { return targetFolder_; }
    // Sets and lists the target folder.
    void setTargetFolder(const std::string& folder);
    // Lists the target folder again; a folder that cannot be listed is said so.
    void edtrotationdirectoryChange();
    const std::vector<std::string>& targetFiles() const { return targetFiles_; }
    std::string fileCountText() const { return std::to_string(targetFiles_.size()) + " Images"; }
    // Makes the folder of rotation index + 1 the target when it exists; otherwise says so and
    // keeps the target.
    void cmbrotationChange(int index);
    // Asks, then moves one image of the target folder to the trash. True when it is gone.
    bool FileBoxDelete(const std::string& name);

    // --- Source ---
    // Lists the images of folder in name order (extensions matched without regard to case;
    // ".jpeg" and ".tiff" count). False, after the message, when the folder
    // cannot be read; the previous listing is kept then.
    bool dirSourceChange(const std::string& folder);
    const std::string& sourceFolder() const { return sourceFolder_; }
    const std::vector<std::string>& sourceFiles() const { return sourceFiles_; }

    // --- Adding ---
    // Adds the files in their order (the grid's selection, or a drop) to the target folder
    // under their own names. A file that is the target itself ends the loop with a message;
    // whatever is not a regular file is passed over, as is a file whose adding fails with an
    // exception; a refusal of the editor ends the loop.
    void addFiles(const std::vector<std::string>& files, const TAddProgress& progress = {});

private:
    TAddImagesHost& host_;
    platform::Prompts& prompts_;
    bool useRotations_ = false;
    std::string siteName_;
    std::vector<std::string> rotationNames_;
    int selectedRotation_ = -1;
    std::string targetFolder_;
    std::vector<std::string> targetFiles_;
    std::string sourceFolder_;
    std::vector<std::string> sourceFiles_;
};

} // namespace gallery
