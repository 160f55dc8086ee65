#pragma once
// Every question or message to the user goes through Prompts: message boxes in the programs,
// a scripted fake in tests, log lines in an unattended run.

#include <string>

namespace platform {

enum class MsgKind { Information, Warning, Error, Question };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
enum class Answer { Ok, Cancel, Yes, No };

class Prompts {
public:
    virtual ~Prompts() = default;
    // An OK box.
    virtual void message(MsgKind kind, const std::string& text) = 0;
    // A question; defaultAnswer is what an unattended caller takes.
    virtual Answer ask(MsgKind kind, const std::string& text, Buttons buttons,
                       Answer defaultAnswer) = 0;
    // The same with a caption of the box's own in place of the program's name; prompts that
    // show no boxes ignore it.
    virtual void captionedMessage(MsgKind kind, const std::string& caption,
                                  const std::string& text) {
        (void)caption;
        message(kind, text);
    }
    virtual Answer captionedAsk(MsgKind kind, const std::string& caption, const std::string& text,
                                Buttons buttons, Answer defaultAnswer) {
        (void)caption;
        return ask(kind, text, buttons, defaultAnswer);
    }

    void warning(const std::string& text) { message(MsgKind::Warning, text); }
    void information(const std::string& text) { message(MsgKind::Information, text); }
    // A Yes/No question; true for Yes.
    bool yesNo(const std::string& text, Answer defaultAnswer = Answer::Yes) {
        return ask(MsgKind::Question, text, Buttons::YesNo, defaultAnswer) == Answer::Yes;
    }
};

// Answers every question with its default and drops messages (tools, headless runs).
class DefaultPrompts : public Prompts {
public:
    void message(MsgKind, const std::string&) override {}
    Answer ask(MsgKind, const std::string&, Buttons, Answer defaultAnswer) override {
        return defaultAnswer;
    }
};

} // namespace platform
