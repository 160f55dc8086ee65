#pragma once
// Opens local pages (the user guide at a help context, a preview, a template) in the
// desktop's browser.

#include "platform/prompts.h"

#include <functional>
#include <string>

namespace components {

// Starts the desktop's browser (or the program for the file) on url, parsed from its bytes;
// whether it could.
bool openUrlWithDesktop(const std::string& url);

// What the user is told when the browser could not be started to show page.
std::string browserNotStartedMessage(const std::string& page);

// Opens the local page, at anchor when one is given, through open, which starts the browser
// on a URL and says whether it could. The URL is made from the path's bytes, so that a name
// that is not UTF-8 still names its file. When the browser could not be started the user is
// told through prompts, with the page's path to open by hand. Returns whether it opened.
bool openLocalPage(const std::string& page, const std::function<bool(const std::string& url)>& open,
                   platform::Prompts& prompts, const std::string& anchor = {});

// Says so through prompts when the guide is not installed in the data directory.
void showHelp(const std::string& dataDirectory, int context, platform::Prompts& prompts);

} // namespace components
