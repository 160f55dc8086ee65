#pragma once
// TGIFPainter: plays an animated GIF graphic on a canvas, frame after frame with each frame's
// delay and disposal and the looping extension's count, on a thread of its own or to the end
// on the calling thread. A threaded painter only waits on its own thread: rendering, painting
// and the four events run on the GUI thread through the dispatcher.
//
// Delays count in units of 12 ms; a frame without a delay waits 10 units, a delay of 1 to 3
// waits 4, and without a thread no wait passes 1000 units.

#include "gif/gifgraphic.h"

#include <QImage>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace gif {

// An auto-reset event: Signal releases one wait, now or the next one.
class TGIFStopEvent {
public:
    void Signal();
    // True when the event was signalled within ms milliseconds; the signal is used up.
    bool Wait(std::int64_t ms);

private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool set_ = false;
};

// Time and waiting for painters; tests replace it with a clock of their own.
class TGIFPainterClock {
public:
    virtual ~TGIFPainterClock() = default;
    // Milliseconds on a steady clock.
    virtual std::int64_t Now() = 0;
    // Waits up to ms milliseconds for stop; true when it was signalled.
    virtual bool WaitForStop(TGIFStopEvent& stop, std::int64_t ms) { return stop.Wait(ms); }
    virtual void Sleep(std::int64_t ms) = 0;
    // Gives up the rest of the time slice.
    virtual void YieldSlice() = 0;
};
TGIFPainterClock& SystemPainterClock();

// Runs a painter thread's calls on the GUI thread; tests replace it.
class TGIFDispatcher {
public:
    virtual ~TGIFDispatcher() = default;
    // From a painter thread: runs call on the GUI thread and returns once it has run.
    virtual void Synchronize(const std::function<void()>& call) = 0;
    // On the GUI thread: runs the calls that painter threads wait on.
    virtual void RunPending() = 0;
    // On the GUI thread: the waiting calls and the thread's queued events; false when the
    // application is quitting.
    virtual bool ProcessMessages() = 0;
};
// Calls from other threads are queued for the Qt application's thread; without an application,
// or on its thread, they run at once.
TGIFDispatcher& QtPainterDispatcher();

// What a painter waits and synchronises with.
struct TGIFPainterServices {
    TGIFPainterClock* clock = nullptr;     // the system clock when null
    TGIFDispatcher* dispatcher = nullptr; // the Qt dispatcher when null
};

class TGIFPainter : public TGIFPainterBase {
public:

    // Prepares the buffers from what the canvas shows in rect now; Start plays.
    TGIFPainter(TGIFGraphic& image, imaging::TPGCanvas& canvas, std::uint16_t options,
                const TGIFRect& rect, TGIFPainterServices services = {});
    // Stops and joins the thread.
    ~TGIFPainter() override;
    TGIFPainter(const TGIFPainter&) = delete;
    TGIFPainter& operator=(const TGIFPainter&) = delete;

    // The graphic's painter factory for these services.
    static TGIFPainterFactory Factory(TGIFPainterServices services = {});

    bool Threaded() const override { return threaded_; }
    void Start() override;
    bool Ended() const override { return ended_; }
    void Terminate() override;
    // Waits for the thread, running the dispatcher's waiting calls meanwhile.
    void Join() override;
    const void* Canvas() const override { return &canvas_; }
    TGIFRect Rect() const override { return rect_; }
    void WaitForFirstFrame() override;

    // The frame being played, -1 when idle.
    int ActiveImage() const { return activeImage_; }
    bool Terminated() const { return terminated_; }
    // The colour that disposal 2 restores.
    imaging::ColorRef Background() const { return background_; }

    // The run: every pass of the animation, then OnPaintEnd.
    void Execute();

private:
    void run();
    // Plain call unthreaded, through the dispatcher threaded.
    void synchronize(const std::function<void()>& call);
    void fire(const std::function<void(TGIFPainterBase*)>& event);
    // Waits out a delay; false when the run must end.
    bool waitDelay(std::int64_t delay, std::int64_t& start);
    void paint(int index, int disposal, int previousDisposal);
    bool canvasGone() const;
    // What the canvas shows in the rectangle, the rectangle's size.
    QImage grabCanvas();
    void copyToCanvas(const QImage& buffer);

    TGIFGraphic& image_;
    imaging::TPGCanvas& canvas_;
    const TGIFRect rect_;
    const std::uint16_t options_;
    const bool threaded_;
    TGIFPainterClock& clock_;
    TGIFDispatcher& dispatcher_;
    std::function<void(TGIFPainterBase*)> onPaintStart_, onFramePaint_, onLoopDone_, onPaintEnd_;
    imaging::ColorRef background_ = 0;

    // Frame buffers, only when a frame restores to the background or the previous picture.
    QImage backgroundBuffer_, previousBuffer_, initialBackground_;
    // The canvas's picture size at the start, to see it go.
    std::optional<std::pair<int, int>> canvasSize_;

    std::atomic<int> activeImage_{-1};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> painted_{false};
    std::optional<TGIFStopEvent> stopEvent_;
    std::thread thread_;
};

} // namespace gif
