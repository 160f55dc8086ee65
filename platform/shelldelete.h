#pragma once
// Deletes files and folders (folders with everything in them). With allowUndo the items go
// to the freedesktop.org trash instead; never a permanent delete in its place.

#include "platform/prompts.h"

#include <filesystem>
#include <vector>

namespace platform {

// True when every path was deleted (or trashed) and the user did not abort. Empty, relative
// and "/" paths are refused; a missing path gives False. With confirm the user is asked
// first through prompts; failures are reported through prompts too. Symbolic links inside a
// deleted tree are removed, never followed.
bool ShellDeleteFiles(const std::vector<std::filesystem::path>& paths, bool allowUndo, bool confirm,
                      Prompts& prompts);

} // namespace platform
