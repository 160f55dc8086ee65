#pragma once
// Prompts shown as message boxes, titled with their caption or the application name. Each box
// is owned by the window the user is looking at (the topmost modal window, such as a progress
// box, else the active window, else the parent given) and comes up on top of it.

#include "platform/prompts.h"

#include <memory>

class QMessageBox;
class QWidget;

namespace components {

class MessageBoxPrompts : public platform::Prompts {
public:
    explicit MessageBoxPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    void message(platform::MsgKind kind, const std::string& text) override;
    platform::Answer ask(platform::MsgKind kind, const std::string& text, platform::Buttons buttons,
                         platform::Answer defaultAnswer) override;
    void captionedMessage(platform::MsgKind kind, const std::string& caption,
                          const std::string& text) override;
    platform::Answer captionedAsk(platform::MsgKind kind, const std::string& caption,
                                  const std::string& text, platform::Buttons buttons,
                                  platform::Answer defaultAnswer) override;

    // The box a prompt shows, wide enough that its title is not cut; an empty caption gives
    // the application name.
    static std::unique_ptr<QMessageBox> makeBox(platform::MsgKind kind, const std::string& caption,
                                                const std::string& text, platform::Buttons buttons,
                                                QWidget* parent);

    // The window a box shown now belongs to.
    QWidget* owner() const;

private:
    static int run(QMessageBox& box);

    QWidget* parent_;
};

} // namespace components
