#pragma once
// What the build run's steps share: the plan of what the run writes, and the stage it writes
// through. Private to the run's own files.

#include "gallery/core/buildrun.h"
#include "platform/fileops.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gallery {

struct TBuildRun::Plan {
    int pages = 0;
    bool imagePages = false;
    // Every file the run may write, relative to the rotation folder, with what makes it.
    std::map<std::string, std::vector<std::string>> outputs;
};

// Everything the run makes is written into a staging folder and renamed into place: a
// thumbnail or button once it is made, the pages together once all are written, so a run that
// stops leaves none of its pages behind and the site's old pages whole. Each page is synced in
// turn before the first rename, so that a crash leaves each page old or new, never empty; a
// page whose bytes are unchanged is left as it is. The stage, the rotation folder and its
// thumbnail folder are each opened once, and all work in them is done through those
// descriptors.
struct TBuildRun::Stage {
    // The stage is the folder name in parent, open as fd; parent and site outlive it.
    Stage(int parent, std::string name, platform::UniqueFd fd, int site, platform::UniqueFd thumbs,
          std::string sitePath)
        : parent(parent), name(std::move(name)), fd(std::move(fd)), site(site),
          thumbs(std::move(thumbs)), sitePath(std::move(sitePath)) {}
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // The name page is written under for now.
    std::string addPage(const std::string& page) {
        pages.push_back({"page" + std::to_string(pages.size()), page});
        return pages.back().part;
    }
    // Puts the staged file part in place as target in the folder dir; empty, or why it could
    // not be.
    std::string place(const std::string& part, int dir, const std::string& target) const;

    // Writes a staged page: a new file of its own, unless the site's page holds these bytes
    // already. A failure names the page.
    void write(const std::filesystem::path& part, std::string_view text);
    // Syncs the changed pages, then renames them into the site; false after the warning.
    bool commit(platform::Prompts& prompts, const std::function<void(const std::string&)>& wrote);
    // The names of pages from to to, the first three and the last of a long run.
    std::string names(std::size_t from, std::size_t to) const;

    struct Page {
        std::string part;
        std::string name;
        bool unchanged = false;
    };
    const int parent;
    const std::string name;
    const platform::UniqueFd fd;
    const int site;
    const platform::UniqueFd thumbs;
    const std::string sitePath;
    std::vector<Page> pages;
    // The last page that could not be written, with the cause.
    std::string error;
};

// The stem of page p's button: the current page's or another's.
std::string buttonStem(int p, bool current);

} // namespace gallery
