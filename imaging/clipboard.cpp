/*
 * Connects ClipboardPort to the application's QClipboard; with no clipboard object, image()
 * returns a null image and setImage does nothing.
 */
#include "imaging/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace imaging {

QImage SystemClipboard::image() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->image() : QImage();
}

void SystemClipboard::setImage(const QImage& image) {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setImage(image);
}

} // namespace imaging
