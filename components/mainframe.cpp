/*
 * Turns Qt's show, activation and close events into the FormShow, rereadSites and FormClose hooks
 * of the shared main window; closing() runs at most once, and only after a first show.
 */
#include "components/mainframe.h"

#include "components/panels.h"

#include <QCloseEvent>
#include <QEvent>
#include <QShowEvent>

namespace components {

TMainFrame::TMainFrame(QWidget* parent) : QMainWindow(parent) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
}

void TMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A spontaneous show comes from the window system, as on restoring; it is not the first show.
    if (shown_ || event->spontaneous())
        return;
    shown_ = true;
    centreOnScreen(*this);
    FormShow();
}

void TMainFrame::FormClose() {
    if (!inUse())
        return;
    closed_ = true;
    closing();
}

void TMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        rereadSites();
}

void TMainFrame::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

} // namespace components
