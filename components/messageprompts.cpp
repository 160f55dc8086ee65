#include "components/messageprompts.h"

#include <QApplication>
#include <QMessageBox>

namespace components {
namespace {

QMessageBox::Icon iconOf(platform::MsgKind kind) {
    switch (kind) {
    case platform::MsgKind::Information:
        return QMessageBox::Information;
    case platform::MsgKind::Warning:
        return QMessageBox::Warning;
    case platform::MsgKind::Error:
        return QMessageBox::Critical;
    case platform::MsgKind::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton buttonOf(platform::Answer answer) {
    switch (answer) {
    case platform::Answer::Ok:
        return QMessageBox::Ok;
    case platform::Answer::Cancel:
        return QMessageBox::Cancel;
    case platform::Answer::Yes:
        return QMessageBox::Yes;
    case platform::Answer::No:
        return QMessageBox::No;
    }
    return QMessageBox::NoButton;
}

QMessageBox::StandardButtons buttonsOf(platform::Buttons buttons) {
    switch (buttons) {
    case platform::Buttons::Ok:
        return QMessageBox::Ok;
    case platform::Buttons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case platform::Buttons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case platform::Buttons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

} // namespace

void MessageBoxPrompts::message(platform::MsgKind kind, const std::string& text) {
    QMessageBox box(iconOf(kind), QApplication::applicationName(), QString::fromStdString(text),
                    QMessageBox::Ok, parent_);
    box.exec();
}

platform::Answer MessageBoxPrompts::ask(platform::MsgKind kind, const std::string& text,
                                        platform::Buttons buttons, platform::Answer defaultAnswer) {
    QMessageBox box(iconOf(kind), QApplication::applicationName(), QString::fromStdString(text),
                    buttonsOf(buttons), parent_);
    box.setDefaultButton(buttonOf(defaultAnswer));
    switch (box.exec()) {
    case QMessageBox::Yes:
        return platform::Answer::Yes;
    case QMessageBox::No:
        return platform::Answer::No;
    case QMessageBox::Ok:
        return platform::Answer::Ok;
    default:
        return platform::Answer::Cancel;
    }
}

} // namespace components
