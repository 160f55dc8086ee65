/*
 * Only the first argument is read: upper-cased, it is matched against the rotate spellings; a
 * match sets automaticMode, anything else is kept unchanged in irrelevantArgument. An empty list
 * or an empty first argument gives the default result.
 */
#include "rotator/ui/commandline.h"

#include "platform/asciicase.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace rotator {

TurnvaleCommandLine parseCommandLine(const std::vector<std::string>& args) {
    TurnvaleCommandLine result;
    if (args.empty() || args.front().empty())
        return result;
    // Case folding covers ASCII only, so "/rot" and "Rotate" match too.
    const std::string upper = platform::upperAscii(args.front());
    // The quoted forms come from schedulers that pass the quotes on.
    static constexpr std::array<std::string_view, 8> kRotate = {
        "/ROTATE", "/ROT", "/R", "ROTATE", "\"/ROTATE\"", "ROT", "R", "\"/R\""};
    if (std::find(kRotate.begin(), kRotate.end(), upper) != kRotate.end())
        result.automaticMode = true;
    else
        result.irrelevantArgument = args.front();
    return result;
}

} // namespace rotator
