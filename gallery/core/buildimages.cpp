// The images the run draws: the page buttons and one thumbnail per image, in turn or on
// several threads.
#include "gallery/core/buildsteps.h"
#include "gallery/core/orderedpool.h"

#include <sys/stat.h>

#include <algorithm>

namespace gallery {

bool TBuildRun::makeButtons(int pages, Stage& stage) {
    const std::string& selected = settings_.Selected_Page_Index_File;
    const std::string& other = settings_.Other_Page_Index_File;
    // Drawn in the staging folder, then put in place.
    const auto button = [&](const std::string& source, const std::string& stem, TColor colour,
                            const std::string& text) -> std::optional<std::string> {
        const auto extension =
            maker_.makeButton(source, stage.fd.get(), stem, colour, text, settings_);
        if (!extension || !stage.place(stem + *extension, stage.site, stem + *extension).empty())
            return std::nullopt;
        wrote(stem + *extension);
        return extension;
    };
    for (int p = 1; p <= pages; ++p) {
        ui_.advanceProgress();
        ui_.showStatus("Creating Buttons for page " + std::to_string(p));
        const std::string text = settings_.Page_Number_Prefix + std::to_string(p);
        const auto current = button(selected, buttonStem(p, true),
                                    settings_.Displayed_Page_Text_Colour.IsColour(), text);
        const auto others = current ? button(other, buttonStem(p, false),
                                             settings_.Other_Page_Text_Colour.IsColour(), text)
                                    : std::nullopt;
        if (!current || !others) {
            buttons_ = false;
            if (ui_.prompts().ask(platform::MsgKind::Warning, kButtonQuestion,
                                  platform::Buttons::OkCancel,
                                  platform::Answer::Ok) != platform::Answer::Ok)
                return false;
            return true;
        }
        context_.CurrentButtonExtension = *current;
        context_.OtherButtonExtension = *others;
        if (ui_.checkcancel())
            return false;
    }
    return true;
}

bool TBuildRun::thumbnailFailed(const std::string& name, const std::string& cause) {
    if (ui_.prompts().ask(platform::MsgKind::Warning, thumbnailQuestion(name, cause),
                          platform::Buttons::YesNo,
                          platform::Answer::Yes) == platform::Answer::Yes) {
        unreadable_.insert(name);
        return true;
    }
    ui_.prompts().warning("Error encountered creating the thumbnail, " + name +
                          (cause.empty() ? "" : " (" + cause + ")"));
    return false;
}

std::string TBuildRun::thumbnailName(const std::string& image) const {
    return imagestem(context_, image) + "_thb.jpg";
}

std::string TBuildRun::thumbnailPath(const std::string& image) const {
    return thumbnailFolder() + thumbnailName(image);
}

// An existing thumbnail is kept when skipping is ticked, it is newer than its photo and the
// maker finds it made in the current box at the current quality.
bool TBuildRun::keepThumbnail(const std::string& image) const {
    if (!skipExisting_)
        return false;
    const std::string source = rotationFolder() + image;
    const std::string target = thumbnailPath(image);
    struct stat photo {};
    struct stat thumb {};
    if (::stat(source.c_str(), &photo) != 0 || ::lstat(target.c_str(), &thumb) != 0 ||
        !S_ISREG(thumb.st_mode))
        return false;
    const auto newer = thumb.st_mtim.tv_sec != photo.st_mtim.tv_sec
                           ? thumb.st_mtim.tv_sec > photo.st_mtim.tv_sec
                           : thumb.st_mtim.tv_nsec > photo.st_mtim.tv_nsec;
    return newer && maker_.thumbnailCurrent(source, target, settings_.Thumb_Width.value(),
                                            settings_.Thumb_Height.value(),
                                            settings_.Thumb_JPEG_Quality.value());
}

bool TBuildRun::makeThumbnails(Stage& stage) {
    unreadable_.clear();
    return jobs_ > 1 && images_.size() > 1 ? makeThumbnailsInParallel(stage)
                                           : makeThumbnailsInTurn(stage);
}

// Makes the thumbnail of image i on this thread, in the staging folder, and puts it in place.
bool TBuildRun::makeThumbnailHere(std::size_t i, Stage& stage, std::string& error) {
    // Made under its own name, so that a failure to write it names the thumbnail.
    const std::string part = thumbnailName(images_[i]);
    if (!maker_.makeThumbnail(rotationFolder() + images_[i], stage.fd.get(), part,
                              settings_.Thumb_Width.value(), settings_.Thumb_Height.value(),
                              settings_.Thumb_JPEG_Quality.value(), error))
        return false;
    error = stage.place(part, stage.thumbs.get(), thumbnailName(images_[i]));
    return error.empty();
}

bool TBuildRun::makeThumbnailsInTurn(Stage& stage) {
    for (std::size_t i = 0; i < images_.size(); ++i) {
        const std::string& name = images_[i];
        ui_.advanceProgress();
        const std::string target = thumbnailPath(name);
        if (keepThumbnail(name)) {
            wrote(target.substr(rotationFolder().size()));
            continue;
        }
        ui_.showStatus("Creating Thumbnail for " + name);
        std::string error;
        if (makeThumbnailHere(i, stage, error))
            wrote(target.substr(rotationFolder().size()));
        else if (!thumbnailFailed(name, error))
            return false;
        if (ui_.checkcancel())
            return false;
    }
    return true;
}

// Workers make each thumbnail under a private name in the stage; this thread takes them in
// list order and puts each in place, so what is written, asked and cancelled matches a build
// in turn. Thumbnails that may not be made off this thread are made here in their turn.
bool TBuildRun::makeThumbnailsInParallel(Stage& stage) {
    const std::string folder = rotationFolder();
    const int boxW = settings_.Thumb_Width.value();
    const int boxH = settings_.Thumb_Height.value();
    const int quality = settings_.Thumb_JPEG_Quality.value();
    const std::size_t count = images_.size();

    std::vector<bool> make(count);
    std::vector<std::size_t> inWorkers;
    for (std::size_t i = 0; i < count; ++i) {
        make[i] = !keepThumbnail(images_[i]);
        if (make[i] && maker_.concurrentThumbnail(folder + images_[i]))
            inWorkers.push_back(i);
    }
    struct Made {
        bool ok = false;
        std::string error;
    };
    OrderedPool<Made> pool(
        inWorkers, jobs_, memoryBudget_,
        [&](std::size_t i) { return maker_.thumbnailMemory(folder + images_[i], boxW, boxH); },
        [&](std::size_t i) {
            Made made;
            try {
                made.ok = maker_.makeThumbnail(folder + images_[i], stage.fd.get(),
                                               thumbnailName(images_[i]), boxW, boxH, quality,
                                               made.error);
            } catch (const std::exception& e) {
                made.error = e.what();
            }
            return made;
        });

    for (std::size_t i = 0; i < count; ++i) {
        ui_.advanceProgress();
        const std::string target = thumbnailPath(images_[i]);
        if (!make[i]) {
            wrote(target.substr(folder.size()));
            continue;
        }
        ui_.showStatus("Creating Thumbnail for " + images_[i]);
        std::string error;
        bool written = false;
        if (std::binary_search(inWorkers.begin(), inWorkers.end(), i)) {
            Made made = pool.take(i);
            const std::string name = thumbnailName(images_[i]);
            error = made.ok ? stage.place(name, stage.thumbs.get(), name) : std::move(made.error);
            written = made.ok && error.empty();
        } else {
            written = makeThumbnailHere(i, stage, error);
        }
        if (written)
            wrote(target.substr(folder.size()));
        if ((!written && !thumbnailFailed(images_[i], error)) || ui_.checkcancel())
            return false; // parts made ahead go with the staging folder
    }
    return true;
}

// Images whose thumbnail failed and the user went on without are left out of the pages, as
// an image whose name is too long is; the page buttons made for pages that are no longer
// needed go again.
bool TBuildRun::leaveOutUnreadable(int plannedPages) {
    if (unreadable_.empty())
        return true;
    std::erase_if(images_, [&](const std::string& image) { return unreadable_.count(image); });
    unreadable_.clear();
    if (images_.empty()) {
        ui_.prompts().warning(kNoImagesWarning);
        return false;
    }
    for (int p = pageCount() + 1; buttons_ && p <= plannedPages; ++p)
        for (const bool current : {true, false})
            for (const char* ext : {".gif", ".jpg"}) {
                const std::string name = buttonStem(p, current) + ext;
                if (written_.count(name) && record_ &&
                    platform::removeFile(record_->site(), name.c_str()) == 0)
                    written_.erase(name);
            }
    return true;
}

} // namespace gallery
