#pragma once
// "Rotation Process Log": the result line of a rotation above the log, which the user may
// edit before saving or e-mailing it.

#include "rotator/core/rotationlog.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TdlgLog : public QDialog {
    Q_OBJECT
public:
    explicit TdlgLog(rotator::RotationLog& log, QWidget* parent = nullptr);

    // The commands behind "Save Log" and "E-mail Log" (the engine's btnSaveLogClick and
    // btnEmailClick); the dialog hands them the log as edited first.
    void setCommands(std::function<void()> saveLog, std::function<void()> emailLog);

    // Sets the result line and shows the log as it stands, without blocking.
    void prepare(const std::string& result);
    // prepare, then modal until closed.
    void showLog(const std::string& result);

public slots:
    void btnSaveLogClick();
    void btnEmailClick();

private:
    // The memo's text becomes the log, and back.
    void takeEdits();
    void refresh();

    rotator::RotationLog& log_;
    std::function<void()> saveLog_;
    std::function<void()> emailLog_;
    QLabel* Label1 = nullptr;
    QPlainTextEdit* memwarning = nullptr;
    QPushButton* btnEmail = nullptr;
    QPushButton* btnSaveLog = nullptr;
};
