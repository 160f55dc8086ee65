// The pages: written into the stage one by one, then renamed into the site together.
#include "gallery/core/buildsteps.h"
#include "platform/filesystemcalls.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace gallery {
namespace fs = std::filesystem;

namespace {

std::string pageError(const std::string& page, int err) {
    return "Error encountered creating the page, " + page + ": " + std::strerror(err);
}

} // namespace

// Looks up the staged page from the back, so with duplicate parts the latest added one is written.
// If the site already holds exactly this text, nothing is staged and the page is marked unchanged;
// any nonzero read result counts as changed.
void TBuildRun::Stage::write(const fs::path& part, std::string_view text) {
    const auto page = std::find_if(pages.rbegin(), pages.rend(),
                                   [&](const auto& staged) { return staged.part == part; });
    if (page == pages.rend())
        throw platform::FileError("Cannot write " + part.string() + ": no such page");
    std::string before;
    if (platform::readRegular(site, page->name.c_str(), before, text.size()) == 0 &&
        before == text) {
        page->unchanged = true;
        return;
    }
    page->unchanged = false;
    const int out = platform::fileSystemCalls().openAt(
        fd.get(), page->part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int err =
        out < 0 ? errno
                : platform::finishFile(out, platform::Flush::None, platform::writeAll(out, text));
    if (err != 0) {
        // Kept in error so that the page loops can warn with this message instead of their generic
        // one.
        error = pageError(sitePath + page->name, err);
        throw platform::FileError(error);
    }
}

bool TBuildRun::Stage::commit(platform::Prompts& prompts,
                              const std::function<void(const std::string&)>& wrote) {
    // Synced one by one, only now that all are written: none is renamed before all are on
    // disk.
    for (const Page& page : pages) {
        // Unchanged pages have no staged file, so they are neither opened nor synced; any failure
        // returns before the first rename, leaving the site untouched.
        platform::UniqueFd staged;
        int err = 0;
        if (!page.unchanged &&
            (err = platform::openRegular(fd.get(), page.part.c_str(), staged)) == 0)
            err = platform::finishFile(staged.release(), platform::Flush::Wait);
        if (err != 0) {
            prompts.warning(pageError(sitePath + page.name, err));
            return false;
        }
    }
    // Records whether any rename touched the site, so its folder is synced only when something
    // actually moved into it.
    bool renamed = false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The site already holds this page's exact text, so it is reported as written without a
        // rename.
        if (pages[i].unchanged) {
            wrote(pages[i].name);
            continue;
        }
        if (const int err = platform::renameFile(fd.get(), pages[i].part.c_str(), site,
                                                 pages[i].name.c_str())) {
            // Pages before i have been replaced and pages from i on have not; the message lists
            // the two groups separately.
            prompts.warning(
                pageError(sitePath + pages[i].name, err) + ".  New pages: " + names(0, i) +
                ".  Pages not replaced, as before this build: " + names(i, pages.size()) + ".");
            return false;
        }
        renamed = true;
        wrote(pages[i].name);
    }
    // With no renames, err is 0 and the sync is skipped.
    if (const int err = renamed ? platform::syncFolder(site) : 0) {
        prompts.warning("Error encountered creating your HTML pages: Cannot sync " + sitePath +
                        ": " + std::strerror(err));
        return false;
    }
    return true;
}

// Lists the names of pages[from, to). With more than five, only the first three and the last are
// listed: for seven pages a to g this gives "a, b, c, ... g (7 pages)". An empty range gives
// "none".
std::string TBuildRun::Stage::names(std::size_t from, std::size_t to) const {
    if (from >= to)
        return "none";
    std::string out;
    const std::size_t count = to - from;
    for (std::size_t i = from; i < to; ++i) {
        if (count > 5 && i == from + 3) {
            out += ", ... " + pages[to - 1].name + " (" + std::to_string(count) + " pages)";
            break;
        }
        out += (i == from ? "" : ", ") + pages[i].name;
    }
    return out;
}

bool TBuildRun::writeImagePages(TPageWriter& writer, int pages, Stage& stage) {
    const int per = perPage();
    const int count = static_cast<int>(images_.size());
    // The index is built only when both the template and the settings ask for it, once per display
    // page, and it is shared by every image on that page.
    const bool withIndex = state_.TemplateFlags.Image.Index && settings_.IndexInImagePages;
    for (int k = 1; k <= pages; ++k) {
        const std::string index = withIndex ? writer.CreateIndex(k, pages, buttons_) : "";
        // Page k covers images (k-1)*per through k*per-1, capped at the image count: with per 12,
        // page 2 covers images 12 to 23.
        for (int i = (k - 1) * per; i < k * per && i < count; ++i) {
            const std::string& name = images_[static_cast<std::size_t>(i)];
            ui_.showStatus("Creating Image Display page for the image, " + name);
            if (!writer.createHTMLImagepage(stage.addPage(writer.imagepagename(name)), i, index,
                                            k)) {
                ui_.prompts().warning(stage.error.empty() ? kImagePagesError : stage.error);
                return false;
            }
            ui_.advanceProgress();
            // Checked after each page so that a stop request leaves only whole pages staged.
            if (ui_.checkcancel())
                return false;
        }
    }
    return true;
}

bool TBuildRun::writeIndexPages(TPageWriter& writer, int pages, Stage& stage) {
    const int per = perPage();
    const bool withIndex = state_.TemplateFlags.Thumbnail.Index && settings_.IndexInThumbPages;
    for (int p = 1; p <= pages; ++p) {
        const std::string index = withIndex ? writer.CreateIndex(p, pages, buttons_) : "";
        const std::string name = writer.gethtmlpagename(p);
        ui_.showStatus("Creating the HTML Page, " + name);
        // The thumbnail page starts at image (p-1)*per, the same split the image pages use.
        if (!writer.createHTMLThumbpage(stage.addPage(name), p, index, (p - 1) * per, pages)) {
            ui_.prompts().warning(stage.error.empty() ? kIndexPagesError : stage.error);
            return false;
        }
        ui_.advanceProgress();
        if (ui_.checkcancel())
            return false;
    }
    return true;
}

} // namespace gallery
