#pragma once
// Fires an image's progress-begin event on construction and its progress-end event on every
// way out, also when a codec or an operation fails. An end handler that throws is heard on a
// normal way out; on the way out of a failure the failure already on its way is the one
// reported.

#include "imaging/pixelgraphic.h"

#include <exception>

namespace imaging {

class ProgressScope {
public:
    ProgressScope(const TPixelGraphic& graphic, void* sender)
        : graphic_(graphic), sender_(sender), failures_(std::uncaught_exceptions()) {
        if (graphic_.OnProgressBegin)
            graphic_.OnProgressBegin(sender_);
    }
    ~ProgressScope() noexcept(false) {
        if (!graphic_.OnProgressEnd)
            return;
        if (std::uncaught_exceptions() == failures_) {
            graphic_.OnProgressEnd(sender_);
            return;
        }
        try {
            graphic_.OnProgressEnd(sender_);
        } catch (...) {
            // The failure on its way out is the one to report.
        }
    }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

    // Reports one step; true when the handler asks to stop.
    bool step(int position, int total) const {
        bool abort = false;
        if (graphic_.OnProgress)
            graphic_.OnProgress(sender_, position, abort, total);
        return abort;
    }

private:
    const TPixelGraphic& graphic_;
    void* sender_;
    int failures_;
};

} // namespace imaging
