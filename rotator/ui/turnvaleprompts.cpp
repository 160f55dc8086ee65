/*
 * Sends each message and question to the interactive prompts, or, once automatic mode is on,
 * writes its text to the rotation log as an error line. The uncaptioned forms pass an empty
 * caption to the captioned ones, so only those two check the mode.
 */
#include "rotator/ui/turnvaleprompts.h"

namespace rotator {

void TurnvalePrompts::message(platform::MsgKind kind, const std::string& text) {
    captionedMessage(kind, {}, text);
}

platform::Answer TurnvalePrompts::ask(platform::MsgKind kind, const std::string& text,
                                      platform::Buttons buttons, platform::Answer defaultAnswer) {
    return captionedAsk(kind, {}, text, buttons, defaultAnswer);
}

void TurnvalePrompts::captionedMessage(platform::MsgKind kind, const std::string& caption,
                                       const std::string& text) {
    if (automaticMode_)
        log_.Addwarning(text, LogLine::Error);
    else
        interactive_.captionedMessage(kind, caption, text);
}

platform::Answer TurnvalePrompts::captionedAsk(platform::MsgKind kind, const std::string& caption,
                                               const std::string& text, platform::Buttons buttons,
                                               platform::Answer defaultAnswer) {
    if (!automaticMode_)
        return interactive_.captionedAsk(kind, caption, text, buttons, defaultAnswer);
    // The caption is not logged, and the question's text is logged before its default answer is
    // returned.
    log_.Addwarning(text, LogLine::Error);
    return defaultAnswer;
}

} // namespace rotator
