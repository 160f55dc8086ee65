#pragma once
// The freedesktop.org trash of the user ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash):
// moves a file or folder into files/ and writes its .trashinfo into info/.

#include <filesystem>

namespace platform {

// Moves path to the trash; raises FileError (platform/fileops.h) on failure. Never deletes
// permanently in its place. trashRoot overrides the trash folder (tests).
void moveToTrash(const std::filesystem::path& path,
                 const std::filesystem::path& trashRoot = {});

// The home trash folder for the current user.
std::filesystem::path homeTrash();

} // namespace platform
