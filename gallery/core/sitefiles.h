#pragma once
// The small file operations the gallery shares: create a folder tree, delete a file or a
// folder (into the trash), copy a file. Each tells the user about failures through the prompts
// interface and reports its outcome as a flag; none raises.

#include "platform/prompts.h"

#include <string>
#include <utility>

namespace gallery {

// The questions asked before a folder or a file that the trash refused is deleted for good.
std::string notTrashedQuestion(const std::string& folder, const std::string& reason);
std::string fileNotTrashedQuestion(const std::string& file, const std::string& reason);
// Why dodeletedir keeps a folder it never removes.
std::string protectedFolderMessage(const std::string& folder);

// How dodeletefile ended: the file is gone (or was missing, which was said), the user answered
// No to a question, or the delete failed (which was said).
enum class FileDeletion { Gone, Declined, Failed };

class SiteFiles {
public:
    // dataDirectory expands "%/" paths and marks the folders that dodeletedir never removes.
    SiteFiles(std::string dataDirectory, platform::Prompts& prompts)
        : dataDirectory_(std::move(dataDirectory)), prompts_(prompts) {}

    // Creates every missing level of an absolute folder path, outermost first. On a failure
    // the levels this call created are removed again, deepest first. True also when every
    // level existed already; False without touching the disk for an empty, relative or root
    // path.
    bool createnewdirectory(const std::string& path) const;

    // Moves one file to the trash, asking first when it has no owner write permission; when
    // the trash cannot take it, asks before deleting it for good. A missing file counts as
    // gone after saying so.
    FileDeletion dodeletefile(const std::string& path, bool overwriting) const;

    // Copies source to target, replacing the target atomically (after a question when ask is
    // set). True when the file was copied. A file is never copied onto itself, nor through a
    // symbolic link in the target's place: the link is replaced.
    bool docopyfile(const std::string& source, const std::string& target, bool ask) const;

    // Moves a folder with everything in it to the trash; when the trash cannot take it, asks
    // before deleting it for good. Never follows symbolic links. Refuses "/", the home
    // folder, the data directory and every folder above it, saying so. True when the folder
    // is gone.
    bool dodeletedir(const std::string& path) const;

    // Asks before touching a file without owner write permission; True when it may go on.
    bool confirmReadOnly(const std::string& path) const;

private:
    // Grants owner write permission where it lacks, saying so when that fails.
    bool grantWrite(const std::string& path) const;
    // Moves path to the trash. When the trash refuses, asks the question made from its reason:
    // Keep on No, else DeleteForGood.
    enum class Trashing { Trashed, DeleteForGood, Keep };
    Trashing trashOrAsk(const std::string& path,
                        std::string (*question)(const std::string&, const std::string&)) const;
    bool protectedFolder(const std::string& path) const;

    std::string dataDirectory_;
    platform::Prompts& prompts_;
};

} // namespace gallery
