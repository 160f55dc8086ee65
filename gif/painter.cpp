/*
 * Plays a TGIFGraphic's frames onto a rectangle of a canvas, either inside Start or on a thread of
 * its own that waits out frame delays on a stop event. run walks the frames, waits each frame's
 * delay, reads the frame's looping and disposal extensions, and sends events and paint through
 * synchronize, so a threaded painter draws only on the application's thread by way of the
 * dispatcher. When any frame uses disposal 2 or 3, the constructor captures the canvas into
 * buffers, and paint composes frames there before copying them to the canvas. terminated_, ended_
 * and painted_ are atomics read across the painter thread and the caller.
 */
#include "gif/painter.h"

#include "imaging/canvas.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>

namespace gif {

// --- stop event

void TGIFStopEvent::Signal() {
    {
        // set_ is written under the mutex so that a waiter checking its predicate cannot miss the
        // change between its check and its sleep.
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // If no one is waiting, set_ stays true and the next Wait returns at once, which makes the
    // event auto-reset.
    signalled_.notify_one();
}

bool TGIFStopEvent::Wait(std::int64_t ms) {
    std::unique_lock lock(mutex_);
    // A negative ms is clamped to 0, so the predicate is checked once without sleeping; on timeout
    // wait_for returns the predicate's value.
    const bool signalled = signalled_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)),
                                               [this] { return set_; });
    // Cleared whether or not the wait succeeded, so one Signal releases exactly one Wait.
    set_ = false;
    return signalled;
}

// --- the system clock

namespace {

// A steady clock keeps frame delays from shifting when the wall clock is changed.
class SystemClock : public TGIFPainterClock {
public:
    std::int64_t Now() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Sleep(std::int64_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    void YieldSlice() override { std::this_thread::yield(); }
};

// Calls from painter threads wait in a queue until the application's thread runs them: from
// its event loop, or from a wait for a painter.
class QtDispatcher : public TGIFDispatcher {
public:
    void Synchronize(const std::function<void()>& call) override {
        QCoreApplication* app = QCoreApplication::instance();
        // Runs at once without an application or on its thread, because waiting for the
        // application's own event loop from that thread would never end.
        if (!app || QThread::currentThread() == app->thread()) {
            call();
            return;
        }
        // pending lives on this stack frame and the queue holds only its address; it stays valid
        // because this call does not return until done is set.
        Pending pending{&call, false, nullptr};
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&pending);
        }
        // The queued call makes the event loop drain the queue; a Join or WaitForFirstFrame may
        // drain it first, and the later RunPending then finds it empty.
        QMetaObject::invokeMethod(app, [this] { RunPending(); }, Qt::QueuedConnection);
        std::unique_lock lock(mutex_);
        // done_ is shared by every waiting thread, so each one wakes on notify_all and checks only
        // its own pending.done.
        done_.wait(lock, [&] { return pending.done; });
        // An exception thrown by call on the application's thread is rethrown here, on the painter
        // thread.
        if (pending.error)
            std::rethrow_exception(pending.error);
    }

    void RunPending() override {
        for (;;) {
            Pending* pending;
            {
                // The lock is held only to take an entry, not while the call runs, so painter
                // threads can queue more calls meanwhile.
                std::lock_guard lock(mutex_);
                if (queue_.empty())
                    return;
                pending = queue_.front();
                queue_.pop_front();
            }
            try {
                (*pending->call)();
            } catch (...) {
                pending->error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                pending->done = true;
            }
            done_.notify_all();
        }
    }

    bool ProcessMessages() override {
        RunPending();
        if (!QCoreApplication::instance())
            return true;
        QCoreApplication::processEvents();
        // Without an application there is nothing to process and the run goes on; otherwise the
        // run should stop once the application is closing.
        return !QCoreApplication::closingDown();
    }

private:
    struct Pending {
        const std::function<void()>* call;
        bool done = false;
        std::exception_ptr error;
    };
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<Pending*> queue_;
};

// Frames take 12 ms a unit; unthreaded waits come in sleeps of this many milliseconds.
constexpr std::int64_t msPerUnit = 12;
constexpr std::int64_t sleepStep = 100;

QRect toQRect(const TGIFRect& r) {
    return QRect(r.Left, r.Top, static_cast<int>(r.Width()), static_cast<int>(r.Height()));
}

QColor toQColor(imaging::ColorRef c) {
    return QColor(imaging::redOf(c), imaging::greenOf(c), imaging::blueOf(c));
}

// The palette is read only in a GUI application; a console application or none gives white.
imaging::ColorRef windowColor() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QColor c = QGuiApplication::palette().color(QPalette::Window);
        return imaging::rgb(c.red(), c.green(), c.blue());
    }
    return imaging::rgb(255, 255, 255);
}

} // namespace

TGIFPainterClock& SystemPainterClock() {
    // One clock and one dispatcher are shared by every painter whose services leave them null.
    static SystemClock clock;
    return clock;
}

TGIFDispatcher& QtPainterDispatcher() {
    static QtDispatcher dispatcher;
    return dispatcher;
}

// --- painter

TGIFPainter::TGIFPainter(TGIFGraphic& image, imaging::TPGCanvas& canvas, std::uint16_t options,
                         const TGIFRect& rect, TGIFPainterServices services)
    : image_(image), canvas_(canvas), rect_(rect), options_(options),
      threaded_((options & doThreaded) != 0),
      clock_(services.clock ? *services.clock : SystemPainterClock()),
      dispatcher_(services.dispatcher ? *services.dispatcher : QtPainterDispatcher()),
      onPaintStart_(image.OnPaintStart), onFramePaint_(image.OnFramePaint),
      onLoopDone_(image.OnLoopDone), onPaintEnd_(image.OnPaintEnd) {
    // The stop event exists only when a threaded run animates several frames; waitDelay skips
    // waiting when it is absent.
    const int frames = image.Images().Count();
    if (threaded_ && (options & doAnimate) && frames > 1)
        stopEvent_.emplace();

    // The background comes from the graphic's own setting first, then the header's colour map,
    // then the window colour.
    if (image.BackgroundColor)
        background_ = *image.BackgroundColor;
    else if (image.Header().ColorMap().Count() > 0)
        background_ = image.Header().GetBackgroundColor();
    else
        background_ = windowColor();

    bool restoresBackground = false, restoresPrevious = false;
    for (int i = 0; i < frames; ++i)
        if (const auto* control = image.Images().Items(i).GraphicControlExtension) {
            // Disposal 2 restores the background and 3 the previous picture; finding either here
            // is what makes paint work through buffers.
            restoresBackground |= control->Disposal() == 2;
            restoresPrevious |= control->Disposal() == 3;
        }
    // Captured only with transparency, so disposal 2 can restore what the canvas showed instead of
    // a flat colour.
    if (restoresBackground && (options & doTransparent))
        initialBackground_ = grabCanvas();
    if (restoresBackground || restoresPrevious) {
        backgroundBuffer_ = grabCanvas();
        previousBuffer_ = QImage(backgroundBuffer_.size(), QImage::Format_RGB32);
        previousBuffer_.fill(toQColor(background_));
    }
}

TGIFPainter::~TGIFPainter() {
    // Terminate wakes a thread waiting on the stop event, so Join does not sit out the remaining
    // delay.
    Terminate();
    Join();
}

TGIFPainterFactory TGIFPainter::Factory(TGIFPainterServices services) {
    return [services](TGIFGraphic& image, imaging::TPGCanvas& canvas, std::uint16_t options,
                      const TGIFRect& rect) -> std::unique_ptr<TGIFPainterBase> {
        return std::make_unique<TGIFPainter>(image, canvas, options, rect, services);
    };
}

void TGIFPainter::Start() {
    if (!threaded_) {
        Execute();
        return;
    }
    thread_ = std::thread([this] { Execute(); });
}

void TGIFPainter::Terminate() {
    terminated_ = true;
    if (stopEvent_)
        stopEvent_->Signal();
}

void TGIFPainter::Join() {
    // The painter thread itself can reach here from the destructor; joining itself would fail.
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
        return;
    // The thread may be waiting for a call on this thread.
    while (!ended_) {
        dispatcher_.RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
}

void TGIFPainter::WaitForFirstFrame() {
    // Unthreaded painters have already played in Start, so this returns at once for them.
    while (threaded_ && !painted_ && !terminated_ && !ended_) {
        dispatcher_.RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TGIFPainter::Execute() {
    try {
        run();
    } catch (...) {
        // Any exception ends the run as terminated; ended_ is set either way so Join's loop can
        // end.
        terminated_ = true;
    }
    ended_ = true;
}

void TGIFPainter::synchronize(const std::function<void()>& call) {
    if (threaded_)
        dispatcher_.Synchronize(call);
    else
        call();
}

void TGIFPainter::fire(const std::function<void(TGIFPainterBase*)>& event) {
    if (event)
        synchronize([&] { event(this); });
}

bool TGIFPainter::waitDelay(std::int64_t delay, std::int64_t& start) {
    // The time already passed since start is deducted: delay 10 with 50 ms passed waits 120 - 50 =
    // 70 ms.
    std::int64_t wait = delay * msPerUnit - (clock_.Now() - start);
    if (threaded_) {
        if (wait > 0 && stopEvent_ && clock_.WaitForStop(*stopEvent_, wait))
            return false;
    } else {
        // Unthreaded, at least one sleep step always runs, so messages are processed between
        // frames even with no time left.
        wait = std::max<std::int64_t>(wait, 1);
        while (wait > 0 && !terminated_) {
            const std::int64_t before = clock_.Now();
            clock_.Sleep(sleepStep);
            // The measured sleep is deducted, not sleepStep, so a longer or shorter sleep still
            // counts correctly.
            wait -= clock_.Now() - before;
            if (!dispatcher_.ProcessMessages())
                terminated_ = true;
        }
    }
    return true;
}

void TGIFPainter::run() {
    const bool animate = (options_ & doAnimate) != 0;
    // canvasSize_ is only set with doCheckCanvas and an owner; canvasGone compares against it.
    if (options_ & doCheckCanvas)
        if (const imaging::TPixelGraphic* owner = canvas_.Owner())
            canvasSize_ = std::pair(owner->GetWidth(), owner->GetHeight());
    fire(onPaintStart_);

    int loopsLeft = 1;
    int loopStart = 0;
    bool loopSeen = false;
    // Threaded, the first frame paints at once after a yield; unthreaded it also goes through
    // waitDelay and its message processing.
    std::int64_t delay = threaded_ ? 0 : 1;
    // Starting at 1 makes a first disposal-3 frame draw straight onto the canvas.
    int previousDisposal = 1;
    painted_ = false;
    std::int64_t start = clock_.Now();
    const int frames = image_.Images().Count();

    for (;;) {
        if (painted_)
            fire(onLoopDone_);
        bool paintedThisPass = false;
        for (int i = loopStart; i < frames && !terminated_ && !image_.Images().Items(i).Empty();
             ++i) {
            TGIFSubImage& frame = image_.Images().Items(i);
            activeImage_ = i;
            if (delay > 0) {
                // The frame is rendered before waiting, and since start was taken earlier,
                // rendering time is deducted from the delay.
                synchronize([&] { image_.Render(i).GetBitmap(); });
                if (!waitDelay(delay, start))
                    return;
            } else {
                clock_.YieldSlice();
            }
            if (terminated_)
                return;
            start = clock_.Now();

            int disposal = 1;
            for (const auto& extension : frame.Extensions()) {
                if (const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(extension.get())) {
                    // Only the first loop extension counts; later passes restart at its frame.
                    // loopsLeft -1 never reaches 0, so the loop is endless.
                    if (!loopSeen) {
                        loopSeen = true;
                        const bool endless =
                            loop->Loops == 0 || ((options_ & doLoopForever) && threaded_);
                        loopsLeft = endless ? -1 : loop->Loops;
                        loopStart = i;
                    }
                } else if (const auto* control =
                               dynamic_cast<const TGIFGraphicControlExtension*>(extension.get())) {
                    // When a frame lists several control extensions, the last one sets the
                    // disposal.
                    disposal = control->Disposal();
                }
            }

            fire(onFramePaint_);
            if (terminated_)
                return;
            synchronize([&] { paint(i, disposal, previousDisposal); });
            paintedThisPass = true;
            previousDisposal = disposal;
            // A still picture paints only the first frame of the pass.
            if (!animate)
                break;
            if (terminated_)
                return;

            // This delay is waited before the next frame, also across passes: a frame delay of 2
            // becomes 4 units, 48 ms.
            delay = 10;
            if (const auto* control = frame.GraphicControlExtension; control && control->Delay() > 0) {
                delay = std::max<std::int64_t>(control->Delay(), 4);
                if (!threaded_)
                    delay = std::min<std::int64_t>(delay, 1000);
            }
        }
        // With Loops 3, loopsLeft runs 3, 2, 1, 0 over the passes, so three passes play unless
        // doLoopForever keeps them going.
        if (loopsLeft > 0)
            --loopsLeft;
        // A pass that paints nothing would only spin.
        const bool again = animate && (options_ & doLoop) && !terminated_ && paintedThisPass &&
                           (loopsLeft != 0 || (options_ & doLoopForever));
        if (!again)
            break;
    }
    // Reached only when the passes end; the returns above leave activeImage_ and skip OnPaintEnd.
    activeImage_ = -1;
    fire(onPaintEnd_);
}

bool TGIFPainter::canvasGone() const {
    if (!canvasSize_)
        return false;
    const imaging::TPixelGraphic* owner = canvas_.Owner();
    // The canvas counts as gone when its owner is missing, empty or no longer the recorded size.
    return !owner || owner->GetEmpty() ||
           std::pair(owner->GetWidth(), owner->GetHeight()) != *canvasSize_;
}

QImage TGIFPainter::grabCanvas() {
    QImage grab(static_cast<int>(rect_.Width()), static_cast<int>(rect_.Height()),
                QImage::Format_RGB32);
    // Filled first so the grab keeps the background where the painter has no QImage device.
    grab.fill(toQColor(background_));
    if (QPainter* painter = canvas_.Painter())
        if (const auto* device = dynamic_cast<const QImage*>(painter->device())) {
            QPainter p(&grab);
            // Source mode copies the device's pixels as they are instead of blending them onto the
            // fill.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(QPoint(0, 0), *device, toQRect(rect_));
        }
    return grab;
}

void TGIFPainter::copyToCanvas(const QImage& buffer) {
    QPainter* painter = canvas_.Painter();
    if (!painter)
        return;
    // save and restore hand the painter back with its own composition mode.
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->drawImage(toQRect(rect_), buffer);
    painter->restore();
    canvas_.Changed();
}

void TGIFPainter::paint(int index, int disposal, int previousDisposal) {
    if ((options_ & doCheckCanvas) && canvasGone()) {
        terminated_ = true;
        return;
    }
    TGIFFrameRender& render = image_.Render(index);
    const bool transparent = (options_ & doTransparent) != 0;
    if (backgroundBuffer_.isNull()) {
        render.Draw(canvas_, rect_, transparent);
        painted_ = true;
        return;
    }

    // Frames are drawn at the buffer's origin, not at rect_, since the buffers are the rectangle's
    // size.
    const TGIFRect whole{0, 0, backgroundBuffer_.width(), backgroundBuffer_.height()};
    auto drawInto = [&](QImage& buffer) {
        QPainter painter(&buffer);
        render.Draw(painter, whole, transparent);
    };
    switch (disposal) {
    case 0:
    case 1:
    case 2:
        drawInto(backgroundBuffer_);
        copyToCanvas(backgroundBuffer_);
        // The frame is shown first, then its area is cleared in the buffer, so only the next frame
        // sees the background there.
        if (disposal == 2) {
            const QRect area = toQRect(render.ScaleRect(whole));
            QPainter painter(&backgroundBuffer_);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            if (transparent && !initialBackground_.isNull())
                painter.drawImage(area.topLeft(), initialBackground_, area);
            else
                painter.fillRect(area, toQColor(background_));
        }
        break;
    case 3:
        if (previousDisposal < 2) {
            // The next frame's copy of the background buffer takes it away again.
            render.Draw(canvas_, rect_, transparent);
        } else {
            // Drawing on a copy leaves backgroundBuffer_ as it was before this frame, which is the
            // picture the next frame starts from.
            previousBuffer_ = backgroundBuffer_.copy();
            drawInto(previousBuffer_);
            copyToCanvas(previousBuffer_);
        }
        break;
    default:
        // Other disposal values paint nothing and leave painted_ unchanged.
        return;
    }
    painted_ = true;
}

} // namespace gif
