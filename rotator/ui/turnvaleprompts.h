#pragma once
// Turnvale's prompts: message boxes in an interactive run; in an unattended run every message
// becomes an error line of the rotation log and every question takes its default answer.

#include "platform/prompts.h"
#include "rotator/core/rotationlog.h"

namespace rotator {

class TurnvalePrompts : public platform::Prompts {
public:
    // interactive shows the boxes while the run is not unattended.
    TurnvalePrompts(platform::Prompts& interactive, RotationLog& log)
        : interactive_(interactive), log_(log) {}

    void setAutomaticMode(bool on) { automaticMode_ = on; }

    void message(platform::MsgKind kind, const std::string& text) override;
    platform::Answer ask(platform::MsgKind kind, const std::string& text, platform::Buttons buttons,
                         platform::Answer defaultAnswer) override;
    void captionedMessage(platform::MsgKind kind, const std::string& caption,
                          const std::string& text) override;
    platform::Answer captionedAsk(platform::MsgKind kind, const std::string& caption,
                                  const std::string& text, platform::Buttons buttons,
                                  platform::Answer defaultAnswer) override;

private:
    platform::Prompts& interactive_;
    RotationLog& log_;
    bool automaticMode_ = false;
};

} // namespace rotator
