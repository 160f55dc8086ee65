#pragma once
// The user guide that ships beside the programs: one HTML page with an anchor for every help
// context the programs open.

#include <string>

namespace platform {

// Every help context a Help button or key of the programs opens; 0 is the guide's contents.
inline constexpr int kHelpContexts[] = {0, 25, 26, 27, 28, 29, 31, 32, 33, 34, 36, 38, 40, 42, 55, 56};

// The guide's page in the data directory (which ends in "/").
std::string helpPage(const std::string& dataDirectory);
// The anchor of a context on that page: "context-" + the number; empty for 0.
std::string helpAnchor(int context);

} // namespace platform
