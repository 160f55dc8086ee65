/*
 * Shows platform prompts as Qt message boxes. The platform's kinds, button sets and answers map to
 * Qt icons and standard buttons, makeBox builds a box widened for its title, owner picks the
 * window it belongs to, and run shows it application-modal in front and waits. message and ask
 * pass an empty caption, so their boxes carry the application name.
 */
#include "components/messageprompts.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace components {
namespace {

// Error is shown with Qt's Critical icon; a value outside the enumeration gets no icon.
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

// A set outside the enumeration still gives a box with OK, so the box is never left without a
// button.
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

std::unique_ptr<QMessageBox> MessageBoxPrompts::makeBox(platform::MsgKind kind,
                                                       const std::string& caption,
                                                       const std::string& text,
                                                       platform::Buttons buttons,
                                                       QWidget* parent) {
    const QString title =
        caption.empty() ? QApplication::applicationName() : QString::fromStdString(caption);
    auto box = std::make_unique<QMessageBox>(iconOf(kind), title, QString::fromStdString(text),
                                             buttonsOf(buttons), parent);
    // A title bar cuts a caption wider than its box; the title bar's own buttons and margins
    // take about this much beside it.
    constexpr int titleBarExtras = 160;
    // For example a title 200 pixels wide asks for 360. The spacer has no height and spans every
    // column of a new bottom row, so it widens the box without adding visible space. A layout that
    // is not a grid leaves the box as Qt sizes it.
    const int wanted = box->fontMetrics().horizontalAdvance(title) + titleBarExtras;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

void MessageBoxPrompts::message(platform::MsgKind kind, const std::string& text) {
    captionedMessage(kind, {}, text);
}

platform::Answer MessageBoxPrompts::ask(platform::MsgKind kind, const std::string& text,
                                        platform::Buttons buttons, platform::Answer defaultAnswer) {
    return captionedAsk(kind, {}, text, buttons, defaultAnswer);
}

QWidget* MessageBoxPrompts::owner() const {
    // The topmost modal window shown, such as a progress box over the dialog that opened it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        return modal;
    if (QWidget* active = QApplication::activeWindow(); active && active->isVisible())
        return active;
    if (parent_ && parent_->window()->isVisible())
        return parent_->window();
    // A hidden parent would make the box a child of nothing the user sees.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && !top->isMinimized() && top->windowType() != Qt::ToolTip &&
            top->windowType() != Qt::Popup)
            return top;
    // Reached only when no visible window qualifies; parent_ may then be hidden or null, and the
    // box then has no owner the user sees.
    return parent_;
}

int MessageBoxPrompts::run(QMessageBox& box) {
    // On top of its owner and in front, even when another window had the focus. The
    // modality is set before the box is shown, as exec would.
    box.setWindowModality(Qt::ApplicationModal);
    // Shown first so that raise and activateWindow act on a visible window before exec's own loop
    // starts.
    box.show();
    box.raise();
    box.activateWindow();
    return box.exec();
}

void MessageBoxPrompts::captionedMessage(platform::MsgKind kind, const std::string& caption,
                                         const std::string& text) {
    // The box is a temporary, destroyed as soon as exec returns; only OK is offered and its result
    // is ignored.
    run(*makeBox(kind, caption, text, platform::Buttons::Ok, owner()));
}

platform::Answer MessageBoxPrompts::captionedAsk(platform::MsgKind kind, const std::string& caption,
                                                 const std::string& text,
                                                 platform::Buttons buttons,
                                                 platform::Answer defaultAnswer) {
    const auto box = makeBox(kind, caption, text, buttons, owner());
    // The default answer's button is the one Enter presses.
    box->setDefaultButton(buttonOf(defaultAnswer));
    switch (run(*box)) {
    case QMessageBox::Yes:
        return platform::Answer::Yes;
    case QMessageBox::No:
        return platform::Answer::No;
    case QMessageBox::Ok:
        return platform::Answer::Ok;
    // Cancel and any other result, such as a box closed without a Yes, No or OK button, give
    // Cancel.
    default:
        return platform::Answer::Cancel;
    }
}

} // namespace components
