#pragma once
// Prompts shown as message boxes, owned by a parent window.

#include "platform/prompts.h"

class QWidget;

namespace gallery {

class MessageBoxPrompts : public platform::Prompts {
public:
    explicit MessageBoxPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void message(platform::MsgKind kind, const std::string& text) override;
    platform::Answer ask(platform::MsgKind kind, const std::string& text, platform::Buttons buttons,
                         platform::Answer defaultAnswer) override;

private:
    QWidget* parent_;
};

} // namespace gallery
