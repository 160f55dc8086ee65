#pragma once
// Text as every reader of a log, a mail or a terminal sees it, whatever bytes it held.

#include <string>
#include <string_view>

namespace platform {

// Well-formed UTF-8 with each ill-formed sequence as U+FFFD and each control byte but the tab
// in caret notation ("^[" for ESC, "^M" for CR, "^?" for DEL), so that no byte of the text
// moves a terminal's cursor, rings its bell or starts an escape sequence.
std::string visibleText(std::string_view text);

} // namespace platform
