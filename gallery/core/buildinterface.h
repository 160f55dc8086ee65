#pragma once
// What a build reports through while it runs: the message line, the progress bar, warnings
// and questions, and the user's cancel request. The build dialog implements it; tests and a
// headless build use their own.

#include "platform/prompts.h"

#include <string>

namespace gallery {

inline constexpr const char* kCancelBuildQuestion =
    "Are you sure you want to cancel processing of your Site Build?";

class BuildInterface {
public:
    virtual ~BuildInterface() = default;

    // Puts the text into the message line and shows it at once.
    virtual void showStatus(const std::string& text) = 0;

    virtual void setProgressMaximum(int maximum) = 0;
    virtual void setProgressPosition(int position) = 0;
    virtual void advanceProgress() = 0;

    // Warnings and questions to the user.
    virtual platform::Prompts& prompts() = 0;

    // Lets pending user input through, then returns whether Cancel was pressed since the last
    // call, clearing the request.
    virtual bool takeCancelRequest() = 0;

    // The build's cancel check: after a cancel request, asks whether to stop. True means stop.
    bool checkcancel() {
        if (!takeCancelRequest())
            return false;
        return prompts().yesNo(kCancelBuildQuestion, platform::Answer::No);
    }
};

// Reports nowhere and never cancels; questions get their default answers.
class SilentBuild : public BuildInterface {
public:
    void showStatus(const std::string&) override {}
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
    void advanceProgress() override {}
    platform::Prompts& prompts() override { return prompts_; }
    bool takeCancelRequest() override { return false; }

private:
    platform::DefaultPrompts prompts_;
};

} // namespace gallery
