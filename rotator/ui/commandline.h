#pragma once
// Turnvale's command line: only the first argument counts; "/ROTATE" and its variants start an
// unattended run.

#include <string>
#include <vector>

namespace rotator {

struct TurnvaleCommandLine {
    bool automaticMode = false;
    // The first argument as given when it means nothing to Turnvale; the run is interactive.
    std::string irrelevantArgument;
    bool operator==(const TurnvaleCommandLine&) const = default;
};

// args without the program's own name.
TurnvaleCommandLine parseCommandLine(const std::vector<std::string>& args);

} // namespace rotator
