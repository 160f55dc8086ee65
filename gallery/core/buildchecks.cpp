// What the run checks before anything is written: the settings, the files it reads, the
// names it writes and the plan of every output.
#include "gallery/core/buildsteps.h"
#include "gallery/core/paths.h"
#include "gallery/core/thumbnails.h"
#include "imaging/pixelgraphic.h"
#include "imaging/registry.h"
#include "imaging/regularfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace gallery {
namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

} // namespace

// Every file the run may write, with what makes it.
void TBuildRun::planOutputs(Plan& plan, const TPageWriter& writer) {
    for (int p = 1; p <= plan.pages; ++p)
        plan.outputs[writer.gethtmlpagename(p)].push_back("index page " + std::to_string(p));
    if (buttons_)
        for (int p = 1; p <= plan.pages; ++p)
            for (const bool current : {true, false})
                for (const char* ext : {".gif", ".jpg"})
                    plan.outputs[buttonStem(p, current) + ext].push_back("page button");
    for (const auto& entry : state_.CopyList)
        plan.outputs[entry.Name].push_back("copied file");
    nameImages(plan, writer);
    const std::string thumbs = thumbsPart().empty() ? "" : thumbsPart() + "/";
    for (const auto& image : state_.NoThumbnails ? std::vector<std::string>{} : images_) {
        if (plan.imagePages)
            plan.outputs[writer.imagepagename(image)].push_back(image);
        plan.outputs[thumbs + writer.thumbnailfile(image)].push_back(image);
    }
}

// Settings that would make the run write outside the rotation folder, or publish a file that
// is no picture as a button.
bool TBuildRun::checkSettings() {
    std::optional<std::string> problem =
        rotationFolderProblem(rotationFolder(), setup_.DataDirectory);
    if (!problem)
        problem = pageNameProblem(setup_.BaseHTMLName);
    if (!problem && settings_.UseCustomButtons) {
        for (const std::string* button : {&settings_.Previous_Page_File, &settings_.Next_Page_File,
                                          &settings_.Return_To_Index_File}) {
            // A missing button is a copy that fails, as the run says at its turn.
            if (button->empty() || !exists(*button))
                continue;
            try {
                imaging::PGraphicInit();
                imaging::TPixelGraphic image;
                image.SetWarningMode(0);
                loadregularfile(image, *button);
            } catch (const std::exception& e) {
                problem = "The button image, " + *button + ", is not a picture that can be read (" +
                          e.what() + ").  Please choose another button image!";
                break;
            }
        }
    }
    if (problem)
        ui_.prompts().warning(*problem);
    return !problem;
}

// The files the run reads besides the images and the copy list.
std::vector<std::string> TBuildRun::inputFiles(bool imagePages) const {
    std::vector<std::string> inputs = {settings_.Style_File};
    if (imagePages)
        inputs.push_back(settings_.Image_Style_File);
    if (buttons_) {
        inputs.push_back(settings_.Selected_Page_Index_File);
        inputs.push_back(settings_.Other_Page_Index_File);
    }
    if (settings_.HeaderMode.index() == hmDifferentEach)
        inputs.push_back(settings_.Header_File);
    if (settings_.FooterMode.index() == hmDifferentEach)
        inputs.push_back(settings_.Footer_File);
    if (imagePages && settings_.ImageHeaderMode.index() == ihmDifferentEach)
        inputs.push_back(settings_.Image_Header_File);
    if (imagePages && settings_.ImageFooterMode.index() == ihmDifferentEach)
        inputs.push_back(settings_.Image_Footer_File);
    return inputs;
}

// Only regular files are read: a FIFO would be waited on for ever, a device read without end.
bool TBuildRun::checkRegularInputs() {
    std::vector<std::string> inputs = inputFiles(!settings_.DisplayAsImage && !state_.NoThumbnails);
    if (settings_.UseCustomButtons)
        for (const std::string* button : {&settings_.Previous_Page_File, &settings_.Next_Page_File,
                                          &settings_.Return_To_Index_File})
            inputs.push_back(*button);
    for (const auto& entry : state_.CopyList)
        inputs.push_back(entry.Source);
    for (const auto& input : inputs) {
        struct stat st {};
        // A missing file is reported where it is read, as before.
        if (input.empty() || ::stat(input.c_str(), &st) != 0 || S_ISREG(st.st_mode))
            continue;
        ui_.prompts().warning(imaging::NotRegularFileText(input) + ".  Building will terminate!");
        return false;
    }
    return true;
}

// An image whose page or thumbnail name the file system cannot hold is left out at the user's
// word, or the run stops, before anything is written.
bool TBuildRun::checkNameLengths(std::size_t maxBytes) {
    if (state_.NoThumbnails)
        return true;
    const std::string extension = fs::path(setup_.BaseHTMLName).extension().string();
    for (std::size_t i = 0; i < images_.size();) {
        const std::string stem = stripExtension(images_[i]);
        // The page is named when it is too long, else the thumbnail.
        std::string name = stem + extension;
        if (settings_.DisplayAsImage || name.size() <= maxBytes)
            name = stem + "_thb.jpg";
        if (name.size() <= maxBytes) {
            ++i;
            continue;
        }
        if (ui_.prompts().ask(
                platform::MsgKind::Warning, nameTooLongQuestion(images_[i], name, maxBytes),
                platform::Buttons::YesNo, platform::Answer::No) != platform::Answer::Yes)
            return false;
        images_.erase(images_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (images_.empty()) {
        ui_.prompts().warning(kNoImagesWarning);
        return false;
    }
    return true;
}

// Gives each image a stem of its own for its page and thumbnail: its name without extension,
// or, when that names a file the run writes for something else, that stem + "_2", "_3"...
// Stems go by name order, so moving images in the list never swaps their thumbnails.
void TBuildRun::nameImages(const Plan& plan, const TPageWriter& writer) {
    if (state_.NoThumbnails)
        return;
    const std::string thumbs = thumbnailFolder() == rotationFolder() ? "" : "thumbs/";
    std::vector<std::string> byName = images_;
    std::sort(byName.begin(), byName.end());
    std::set<std::string> stems;
    for (const auto& image : byName) {
        const std::string own = stripExtension(image);
        std::string stem = own;
        for (int n = 2;; ++n) {
            context_.ImageStems[image] = stem;
            if (!stems.count(stem) &&
                !(plan.imagePages && plan.outputs.count(writer.imagepagename(image))) &&
                !plan.outputs.count(thumbs + writer.thumbnailfile(image)))
                break;
            stem = own + "_" + std::to_string(n);
        }
        if (stem == own)
            context_.ImageStems.erase(image);
        stems.insert(stem);
    }
}

// No name the run writes is too long for the file system, and no page is written twice.
bool TBuildRun::checkOutputs(const Plan& plan, std::size_t maxBytes) {
    for (const auto& [output, makers] : plan.outputs) {
        for (const auto& part : fs::path(output)) {
            if (part.string().size() <= maxBytes)
                continue;
            ui_.prompts().warning(
                "The file name, " + part.string() + ", is too long for the file system (" +
                std::to_string(part.string().size()) + " bytes, where at most " +
                std::to_string(maxBytes) + " are allowed).  Building will terminate!");
            return false;
        }
        const bool page = std::any_of(makers.begin(), makers.end(), [](const std::string& m) {
            return m.rfind("index page ", 0) == 0;
        });
        if (page && makers.size() > 1) {
            ui_.prompts().warning("The page, " + output +
                                  ", would be written twice in this build, as " + makers[0] +
                                  " and as " + makers[1] + ".  Building will terminate!");
            return false;
        }
    }
    return true;
}

// A file the run reads must not be one it is about to overwrite.
bool TBuildRun::checkInputs(const Plan& plan) {
    const std::vector<std::string> inputs = inputFiles(plan.imagePages);
    const std::string folder = rotationFolder();
    for (const auto& input : inputs) {
        if (input.empty())
            continue;
        const std::string name = fs::path(input).filename().string();
        for (const auto& candidate : {name, "thumbs/" + name}) {
            if (plan.outputs.count(candidate) && platform::sameFile(input, folder + candidate)) {
                ui_.prompts().warning("The file, " + input +
                                      ", lies in your site folder under a name that the build "
                                      "will write.  Please move or rename it before building!");
                return false;
            }
        }
    }
    return true;
}

} // namespace gallery
