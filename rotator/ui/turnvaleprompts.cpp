#include "rotator/ui/turnvaleprompts.h"

namespace rotator {

void TurnvalePrompts::message(platform::MsgKind kind, const std::string& text) {
    if (automaticMode_)
        log_.Addwarning(text, true);
    else
        interactive_.message(kind, text);
}

platform::Answer TurnvalePrompts::ask(platform::MsgKind kind, const std::string& text,
                                      platform::Buttons buttons, platform::Answer defaultAnswer) {
    if (!automaticMode_)
        return interactive_.ask(kind, text, buttons, defaultAnswer);
    log_.Addwarning(text, true);
    return defaultAnswer;
}

} // namespace rotator
