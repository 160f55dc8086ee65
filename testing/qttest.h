#pragma once
// Qt widget tests: one QApplication on the offscreen platform for the whole test program,
// a finder for named controls, and an answer to the next modal dialog.

#include "testing/waitfor.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qttest {

// The application lives from before the first test until after the last, so that no widget
// outlives it.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[8] = "qttest";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
// Inline, so that a program whose files all include this header registers it once.
inline const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

template <typename T> T* control(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Runs action on the next modal dialog once it is open. A dialog the action leaves open is a
// failure and is closed, so that a failing test ends instead of waiting for a user. The timer
// goes with its owner, so a dialog that never opened cannot reach into the next test.
inline void whenModal(QObject* owner, std::function<void(QDialog&)> action) {
    auto* timer = new QTimer(owner);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, ticks, action] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++*ticks > 500) {
                ADD_FAILURE() << "no modal dialog opened";
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        action(*dialog);
        if (dialog->isVisible()) {
            ADD_FAILURE() << "dialog left open";
            // Past any reject() of the dialog's own, which may refuse to close.
            dialog->QDialog::done(QDialog::Rejected);
        }
    });
    timer->start(5);
}

} // namespace qttest
