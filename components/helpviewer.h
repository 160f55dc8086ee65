#pragma once
// Opens the user guide at a help context in the desktop's browser.

#include "platform/prompts.h"

#include <string>

namespace components {

// Says so through prompts when the guide is not installed in the data directory.
void showHelp(const std::string& dataDirectory, int context, platform::Prompts& prompts);

} // namespace components
