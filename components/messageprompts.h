#pragma once
// Prompts shown as message boxes titled with the application name, owned by a parent window.

#include "platform/prompts.h"

class QWidget;

namespace components {

class MessageBoxPrompts : public platform::Prompts {
public:
    explicit MessageBoxPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    void message(platform::MsgKind kind, const std::string& text) override;
    platform::Answer ask(platform::MsgKind kind, const std::string& text, platform::Buttons buttons,
                         platform::Answer defaultAnswer) override;

private:
    QWidget* parent_;
};

} // namespace components
