#pragma once
// The clipboard as the image library sees it: one image in or out. The programs use the
// system clipboard; tests can use a plain holder.

#include <QImage>

namespace imaging {

class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;
    // A null image when the clipboard holds no image.
    virtual QImage image() const = 0;
    virtual void setImage(const QImage& image) = 0;
};

// The system clipboard through QGuiApplication; needs a running QGuiApplication.
class SystemClipboard : public ClipboardPort {
public:
    QImage image() const override;
    void setImage(const QImage& image) override;
};

} // namespace imaging
