#pragma once
// Fires an image's progress-begin event on construction and its progress-end event on
// destruction, so that the end event comes on every path, also when a codec fails.

#include "imaging/pixelgraphic.h"

namespace imaging {

class TPGProgressScope {
public:
    TPGProgressScope(const TPixelGraphic& graphic, void* sender)
        : graphic_(graphic), sender_(sender) {
        if (graphic_.OnProgressBegin)
            graphic_.OnProgressBegin(sender_);
    }
    ~TPGProgressScope() {
        if (graphic_.OnProgressEnd)
            graphic_.OnProgressEnd(sender_);
    }
    TPGProgressScope(const TPGProgressScope&) = delete;
    TPGProgressScope& operator=(const TPGProgressScope&) = delete;

private:
    const TPixelGraphic& graphic_;
    void* sender_;
};

} // namespace imaging
