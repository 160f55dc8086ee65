#pragma once
// Test double for Prompts: each prompt must match the next expectation in the script, else
// UnexpectedPrompt is thrown. Every prompt shown is recorded.

#include "platform/prompts.h"

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class UnexpectedPrompt : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class ScriptedPrompts : public Prompts {
public:
    struct Shown {
        MsgKind kind;
        std::string text;
        bool question;
        std::string caption = {}; // empty: the program's name
    };

    // The next prompt must be a message of this kind and text.
    ScriptedPrompts& expectMessage(MsgKind kind, std::string text) {
        script_.push_back({kind, std::move(text), false, Answer::Ok});
        return *this;
    }
    // The next prompt must be a question with this text; it gets this answer.
    ScriptedPrompts& expectQuestion(std::string text, Answer answer) {
        script_.push_back({MsgKind::Question, std::move(text), true, answer});
        return *this;
    }

    void message(MsgKind kind, const std::string& text) override {
        captionedMessage(kind, {}, text);
    }
    Answer ask(MsgKind kind, const std::string& text, Buttons buttons, Answer answer) override {
        return captionedAsk(kind, {}, text, buttons, answer);
    }
    void captionedMessage(MsgKind kind, const std::string& caption,
                          const std::string& text) override {
        shown_.push_back({kind, text, false, caption});
        const Step step = next(text);
        if (step.question || step.kind != kind)
            throw UnexpectedPrompt("unexpected message kind for: " + text);
    }
    Answer captionedAsk(MsgKind kind, const std::string& caption, const std::string& text, Buttons,
                        Answer) override {
        shown_.push_back({kind, text, true, caption});
        const Step step = next(text);
        if (!step.question)
            throw UnexpectedPrompt("expected a message, got a question: " + text);
        return step.answer;
    }

    bool done() const { return script_.empty(); }
    const std::vector<Shown>& shown() const { return shown_; }

private:
    struct Step {
        MsgKind kind;
        std::string text;
        bool question;
        Answer answer;
    };
    Step next(const std::string& text) {
        if (script_.empty())
            throw UnexpectedPrompt("prompt not in the script: " + text);
        Step step = script_.front();
        script_.pop_front();
        if (step.text != text)
            throw UnexpectedPrompt("expected \"" + step.text + "\", got \"" + text + "\"");
        return step;
    }

    std::deque<Step> script_;
    std::vector<Shown> shown_;
};

} // namespace platform
