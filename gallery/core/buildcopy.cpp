// The copies: the support files and template files the site needs, put in place through the
// stage.
#include "gallery/core/buildsteps.h"
#include "gallery/core/paths.h"
#include "gallery/core/sitefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace gallery {

// Each file once, in the order first listed.
bool TBuildRun::copyFiles(Stage& stage) {
    const std::string folder = rotationFolder();
    SiteFiles files(setup_.DataDirectory, ui_.prompts());
    std::set<std::string> copied;
    std::map<std::string, platform::UniqueFd> roots;
    for (const auto& entry : state_.CopyList) {
        // The bar's maximum counts the copies, so they advance it too.
        ui_.advanceProgress();
        ui_.showStatus("Copying file, " + entry.Source);
        const auto name = siteRelativeName(entry.Name);
        if (!name || !platform::staysInside(folder, folder + *name))
            ui_.prompts().warning("Error encountered copying the file, " + entry.Source +
                                  ", to your site folder!");
        else if (copied.insert(*name).second)
            copyFile(entry, *name, stage, files, roots);
        if (ui_.checkcancel())
            return false;
    }
    return true;
}

// Opens the file entry copies: a button by its path, a template's file below the template's
// folder, opened once, through real folders only and never through a link, so that what is
// copied is what was listed.
int TBuildRun::openSource(const TCopyEntry& entry, std::map<std::string, platform::UniqueFd>& roots,
                          platform::UniqueFd& in, struct stat& st) const {
    if (entry.Root.empty())
        return platform::openRegular(AT_FDCWD, entry.Source.c_str(), in, &st,
                                     platform::LastLink::Followed);
    platform::UniqueFd& root = roots[entry.Root];
    if (!root) {
        if (const int err = platform::openFolder(AT_FDCWD, entry.Root.c_str(), root,
                                                 platform::LastLink::Followed))
            return err;
    }
    const auto [parent, leaf] = splitName(entry.Name);
    platform::UniqueFd dir;
    if (const int err = platform::openFolderBelow(root.get(), parent, dir))
        return err;
    return platform::openRegular(dir.get(), leaf.c_str(), in, &st);
}

// Copies the file of entry to name in the rotation folder through the stage; a file that
// holds its bytes already is left as it is, and the source itself is never written.
void TBuildRun::copyFile(const TCopyEntry& entry, const std::string& name, Stage& stage,
                         const SiteFiles& files, std::map<std::string, platform::UniqueFd>& roots) {
    const std::string& source = entry.Source;
    const std::string target = rotationFolder() + name;
    const std::string failed = "An error was encountered copying the file, " + source + "!";
    const auto [parentPart, leaf] = splitName(name);
    platform::UniqueFd dir;
    platform::UniqueFd in;
    platform::UniqueFd old;
    struct stat st {};
    // A template's file that is no longer a regular file below its folder is not copied.
    if (openSource(entry, roots, in, st) != 0) {
        ui_.prompts().warning(entry.Root.empty() ? failed
                                                 : "Error encountered copying the file, " + source +
                                                       ", to your site folder!");
        return;
    }
    if (platform::makeFoldersBelow(stage.site, parentPart, 0777, dir) != 0) {
        ui_.prompts().warning(failed);
        return;
    }
    struct stat was {};
    mode_t mask = 0;
    if (platform::openRegular(dir.get(), leaf.c_str(), old, &was) == 0) {
        if (was.st_dev == st.st_dev && was.st_ino == st.st_ino)
            return;
        if (platform::processUmask(mask) == 0 &&
            (was.st_mode & 07777) == (platform::copyMode(st.st_mode) & ~mask) &&
            platform::sameBytes(in.get(), old.get())) {
            wrote(name);
            return;
        }
        if (::lseek(in.get(), 0, SEEK_SET) != 0 || !files.confirmReadOnly(target))
            return;
    }
    platform::Made part;
    int err = platform::copyToTemporary(in.get(), st, stage.fd.get(), {"copy"},
                                        platform::Flush::Wait, part);
    if (err == 0 && (err = platform::renameFile(stage.fd.get(), part.name.c_str(), dir.get(),
                                                leaf.c_str())) != 0)
        platform::bestEffort(platform::removeFile(stage.fd.get(), part.name.c_str()));
    // A sub-folder on another file system takes its copy in place.
    if (err == EXDEV) {
        if (files.docopyfile(source, target, false))
            wrote(name);
    } else if (err != 0 || platform::syncFolder(dir.get()) != 0) {
        ui_.prompts().warning(failed);
    } else {
        wrote(name);
    }
}

} // namespace gallery
