#pragma once
// Opens local pages (the user guide at a help context, a preview, a template) in the
// desktop's browser.

#include "platform/prompts.h"

#include <functional>
#include <string>

namespace components {

// Called when an opener that was started ends in failure.
using OpenFailed = std::function<void()>;
// Starts a browser on a URL; false when it cannot be started at all. A later failure is
// reported through the second argument.
using UrlOpener = std::function<bool(const std::string& url, const OpenFailed& failed)>;

// How long the opener is watched: one still running then has handed the page on (some stay
// until the browser closes).
inline constexpr int kOpenerWatchMs = 3000;

// Starts the desktop's opener (xdg-open on the PATH) on url, parsed from its bytes; false
// when there is none or it cannot be started. Its exit is watched without waiting: a failure
// within kOpenerWatchMs calls failed on the GUI thread.
bool openUrlWithDesktop(const std::string& url, const OpenFailed& failed = {});

// What the user is told when the browser could not be started to show page.
std::string browserNotStartedMessage(const std::string& page);

// Opens the local page, at anchor when one is given, through open. The URL is made from the
// path's bytes, so that a name that is not UTF-8 still names its file. When the browser could
// not be started, at once or later, the user is told through prompts (which must outlive the
// opener's watch), with the page's path to open by hand. Returns whether it was started.
bool openLocalPage(const std::string& page, const UrlOpener& open, platform::Prompts& prompts,
                   const std::string& anchor = {});

// Says so through prompts when the guide is not installed in the data directory.
void showHelp(const std::string& dataDirectory, int context, platform::Prompts& prompts);

} // namespace components
