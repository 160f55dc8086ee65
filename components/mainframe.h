#pragma once
// The frame both programs' main windows share: a window of fixed size with a title, a system
// menu, a minimise and a close button. Its first show that the program asks for (not one the
// window system sends on restoring it) centres it and calls FormShow; a close calls FormClose;
// coming to the front calls rereadSites.

#include <QMainWindow>

namespace components {

class TMainFrame : public QMainWindow {
    Q_OBJECT

public:
    explicit TMainFrame(QWidget* parent = nullptr);

    // Reads what the window shows, at its first show.
    virtual void FormShow() = 0;
    // Writes what the window read, once, and only after the first show: before it nothing
    // was read, so there is nothing to write.
    void FormClose();
    // Reads the sites again when the window comes to the front.
    virtual void rereadSites() = 0;

protected:
    // Shown once and not closed since: only then does the window hold what it read.
    bool inUse() const { return shown_ && !closed_; }
    // FormClose's work.
    virtual void closing() = 0;

    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool shown_ = false;
    bool closed_ = false;
};

} // namespace components
