#include "rotator/ui/commandline.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace rotator {

TurnvaleCommandLine parseCommandLine(const std::vector<std::string>& args) {
    TurnvaleCommandLine result;
    if (args.empty() || args.front().empty())
        return result;
    std::string upper = args.front();
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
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
