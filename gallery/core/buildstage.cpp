// The staging folder the run writes through, and what stopped builds left behind.
#include "gallery/core/buildsteps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace gallery {

namespace {

// The hidden folder of the rotation folder where a run stages its files when the data folder
// lies on another file system.
constexpr const char* kSiteStage = ".galvora-stage";

bool allOf(std::string_view text, int (*test)(int)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return test(static_cast<unsigned char>(c)) != 0;
    });
}

// A hidden file that builds once staged in the site itself: a page (".page7.part") or a
// thumbnail (".part7.jpg"). Any other hidden file is the user's (".htaccess",
// ".index.html.backup"): the build's own temporary files live in its staging folder.
bool buildLeftover(std::string_view name) {
    if (name.size() < 2 || name[0] != '.')
        return false;
    const std::string_view rest = name.substr(1);
    const auto numbered = [&](std::string_view prefix, std::string_view suffix) {
        return rest.size() > prefix.size() + suffix.size() && rest.starts_with(prefix) &&
               rest.ends_with(suffix) &&
               allOf(rest.substr(prefix.size(), rest.size() - prefix.size() - suffix.size()),
                     ::isdigit);
    };
    return numbered("page", ".part") || numbered("part", ".jpg");
}

// Removes the staging folder name in parent, open as fd: emptied through its own descriptor,
// so a link put in its place leads nowhere. What cannot be removed now the next build removes.
void removeStage(int parent, const std::string& name, int fd) {
    platform::bestEffort(platform::emptyFolder(fd));
    platform::bestEffort(platform::removeTree(parent, name.c_str()));
}

} // namespace

TBuildRun::Stage::~Stage() {
    removeStage(parent, name, fd.get());
}

std::string TBuildRun::Stage::place(const std::string& part, int dir,
                                    const std::string& target) const {
    if (const int err = platform::renameFile(fd.get(), part.c_str(), dir, target.c_str()))
        return "Cannot write " + sitePath + target + ": " + std::strerror(err);
    return {};
}

// Removes what a stopped build left: its staging folder, and the hidden files that earlier
// builds staged in the site itself. A link in the place of either folder goes as a link.
void TBuildRun::removeLeftovers(const TBuildRecord& record) const {
    if (record.folder() >= 0)
        platform::bestEffort(platform::removeTree(record.folder(), record.stageName().c_str()));
    const int site = record.site();
    if (site < 0)
        return;
    platform::bestEffort(platform::removeTree(site, kSiteStage));
    for (const std::string& relative : std::set<std::string>{"", thumbsPart()}) {
        platform::UniqueFd folder;
        std::vector<std::string> names;
        if (platform::openFolderBelow(site, relative, folder) != 0 ||
            platform::listFolder(folder.get(), names) != 0)
            continue;
        for (const std::string& name : names) {
            struct stat st {};
            if (buildLeftover(name) &&
                ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                platform::bestEffort(platform::removeFile(folder.get(), name.c_str()));
        }
    }
}

// The staging folder, made afresh: in the data folder when that lies on the site's file
// system, so that a stop leaves nothing in the site and the renames stay atomic; else a hidden
// folder of the site, which the next build removes.
std::unique_ptr<TBuildRun::Stage> TBuildRun::makeStage(const TBuildRecord& record) {
    const std::string inside = rotationFolder() + kSiteStage + "/";
    const int site = record.site();
    platform::UniqueFd thumbs;
    if (site < 0 || platform::openFolderBelow(site, thumbsPart(), thumbs) != 0) {
        ui_.prompts().warning("Error encountered opening the folder, " + thumbnailFolder() +
                              ".  Building will terminate!");
        return nullptr;
    }
    const auto make = [](int parent, const std::string& name, platform::UniqueFd& fd) {
        return parent >= 0 && platform::makeFolder(parent, name.c_str(), 0700) == 0 &&
               platform::openFolder(parent, name.c_str(), fd) == 0;
    };
    const auto onSiteDevice = [&](int fd) {
        struct stat stage {};
        struct stat folder {};
        struct stat thumbFolder {};
        return ::fstat(fd, &stage) == 0 && ::fstat(site, &folder) == 0 &&
               ::fstat(thumbs.get(), &thumbFolder) == 0 && stage.st_dev == folder.st_dev &&
               stage.st_dev == thumbFolder.st_dev;
    };
    int parent = record.makeFolder() ? record.folder() : -1;
    std::string name = record.stageName();
    platform::UniqueFd fd;
    if (!make(parent, name, fd) || !onSiteDevice(fd.get())) {
        if (fd)
            removeStage(parent, name, fd.get());
        parent = site;
        name = kSiteStage;
        if (!make(parent, name, fd)) {
            ui_.prompts().warning("Error encountered creating the folder, " + inside +
                                  ".  Building will terminate!");
            return nullptr;
        }
    }
    return std::make_unique<Stage>(parent, name, std::move(fd), site, std::move(thumbs),
                                   rotationFolder());
}

} // namespace gallery
