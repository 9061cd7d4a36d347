// A drift-free periodic tick for a window's thread. Where Qt's event loop is GLib's, the tick
// is a source of that loop with a deadline on the absolute period grid: the loop's own wait
// ends at it, one system call a tick. Elsewhere on Linux a periodic kernel timer on the grid
// wakes the loop (its wait, then a read of the timer); elsewhere again a thread sleeps to
// absolute deadlines and wakes the window's thread by a posted event, at most one pending.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

class QSocketNotifier;

namespace bitwatch {

// The deadline after `previous` that lies past `now`: one period on when on time; after a stall
// the missed deadlines are skipped (the phase is kept) instead of being fired in a burst.
std::chrono::nanoseconds NextDeadline(std::chrono::nanoseconds previous,
                                      std::chrono::nanoseconds now,
                                      std::chrono::nanoseconds period);

// The same for a tick that rides an event loop whose waits end up to a millisecond late (GLib
// rounds them up to whole milliseconds): one period on, even when that has passed already, so
// that the loop ticks again at once and the rate holds; only when a whole period more has
// passed are the missed deadlines skipped (the phase kept).
std::chrono::nanoseconds NextLoopDeadline(std::chrono::nanoseconds previous,
                                          std::chrono::nanoseconds now,
                                          std::chrono::nanoseconds period);

// The time and the sleeps of the tick thread: the steady clock in the program. A test passes a
// clock that it moves itself; the ticks then come from the thread, since the kernel timer
// knows only the real clock.
class TickClock {
public:
    virtual ~TickClock() = default;
    virtual std::chrono::nanoseconds Now() = 0;
    // Returns once Now() has reached `deadline`, or earlier once `stop` is set and Interrupt()
    // called after it.
    virtual void SleepUntil(std::chrono::nanoseconds deadline, const std::atomic<bool> &stop) = 0;
    virtual void Interrupt() {}
};

// Emits timeout() on the thread that owns it, once per period while enabled. Ticks that fall
// due while a tick is still waiting to be handled are merged into it, so a busy window gets one
// tick when it is free again, never a queue of them. The fallback thread asks for the lowest
// real-time priority where the system grants it.
//
// In Manual mode enabling only records the state and no thread runs: tests create the window
// with it and call the tick handler themselves.
class TickSource : public QObject {
    Q_OBJECT

public:
    enum class Mode { Threaded, Manual };

    // `clock` (kept, not owned) replaces the steady clock; see TickClock.
    explicit TickSource(std::chrono::nanoseconds period, Mode mode = Mode::Threaded,
                        QObject *parent = nullptr, TickClock *clock = nullptr);
    ~TickSource() override;

    // Starts or stops the ticks; stopping joins the thread, and a tick already posted is
    // dropped when it arrives.
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    // Deadlines reached, and ticks posted to the owning thread; their difference is the ticks
    // merged into one that was still pending.
    uint64_t Deadlines() const { return deadlines_.load(std::memory_order_relaxed); }
    uint64_t Posted() const { return posted_.load(std::memory_order_relaxed); }

signals:
    void timeout();

protected:
    void customEvent(QEvent *event) override;

private:
    friend struct LoopTick;

    TickClock &Clock() const;
    void Run();
    bool StartLoopTick();
    void StopLoopTick();
    // Called by the loop's source at its deadline, `now` the loop's monotonic time; returns the
    // next deadline.
    std::chrono::nanoseconds LoopTickFired(std::chrono::nanoseconds now);
    bool StartKernelTimer();
    void StopKernelTimer();
    void KernelTimerFired();

    const std::chrono::nanoseconds period_;
    const Mode mode_;
    TickClock *const clock_; // null: the steady clock, and the kernel timer where there is one
    bool enabled_ = false;   // owning thread only
    std::atomic<bool> stop_{false};    // set by the owning thread to end Run()
    std::atomic<bool> pending_{false}; // a tick is posted and not yet handled
    std::atomic<uint64_t> deadlines_{0};
    std::atomic<uint64_t> posted_{0};
    std::thread thread_;
    // GLib's loop: its source (a GSource), and the deadline it waits for.
    void *loopSource_ = nullptr;
    std::chrono::nanoseconds loopDeadline_{0};
    // Linux: a periodic kernel timer read on the owning thread itself, in place of the thread.
    int timerFd_ = -1;
    QSocketNotifier *timerNotifier_ = nullptr;
};

} // namespace bitwatch
