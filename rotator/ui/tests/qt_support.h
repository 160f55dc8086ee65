#pragma once
// One QApplication on the offscreen platform for a whole test program, and helpers to find
// controls and answer modal dialogs.

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace uitest {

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
    char name_[16] = "rotator_ui_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
inline const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

template <typename T> T* control(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Runs action on the next modal dialog once it is open. A dialog the action leaves open is
// hidden, so that a failing test ends instead of waiting for a user. The timer goes with its
// owner, so a dialog that never opened cannot reach into the next test.
inline void whenModal(QObject* owner, std::function<void(QDialog&)> action) {
    auto* timer = new QTimer(owner);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, ticks, action] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++*ticks > 1000) {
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
            dialog->QDialog::done(QDialog::Rejected);
        }
    });
    timer->start(5);
}

} // namespace uitest
