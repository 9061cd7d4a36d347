// A drift-free periodic tick for a window's thread: a thread sleeps to absolute deadlines on the
// period grid and wakes the window's thread by a posted event, at most one pending. With a gate,
// the thread asks at each deadline whether the window has anything to do, and wakes it only
// then: a window that polls something still is not woken at all.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace bitwatch {

// The deadline after `previous` that lies past `now`: one period on when on time; after a stall
// the missed deadlines are skipped (the phase is kept) instead of being fired in a burst.
std::chrono::nanoseconds NextDeadline(std::chrono::nanoseconds previous,
                                      std::chrono::nanoseconds now,
                                      std::chrono::nanoseconds period);

// The time and the sleeps of the tick thread: the steady clock in the program. A test passes a
// clock that it moves itself.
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
// tick when it is free again, never a queue of them.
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

    // The question the tick thread asks at each deadline, on that thread: whether the owner has
    // anything to do at this tick. A deadline at which it says no posts nothing. Set it while
    // disabled; an empty one ticks at every deadline.
    void SetGate(std::function<bool()> gate);
    // The next deadline ticks whatever the gate says (any thread): the owner has something to
    // do that the gate cannot see.
    void Wake() { wake_.store(true, std::memory_order_release); }

    // Deadlines reached, ticks posted to the owning thread, and deadlines the gate let pass;
    // the rest of the deadlines are ticks merged into one that was still pending.
    uint64_t Deadlines() const { return deadlines_.load(std::memory_order_relaxed); }
    uint64_t Posted() const { return posted_.load(std::memory_order_relaxed); }
    uint64_t Gated() const { return gated_.load(std::memory_order_relaxed); }

signals:
    void timeout();

protected:
    void customEvent(QEvent *event) override;

private:
    TickClock &Clock() const;
    void Run();

    const std::chrono::nanoseconds period_;
    const Mode mode_;
    TickClock *const clock_;           // null: the steady clock
    bool enabled_ = false;             // owning thread only
    std::atomic<bool> stop_{false};    // set by the owning thread to end Run()
    std::atomic<bool> pending_{false}; // a tick is posted and not yet handled
    std::atomic<bool> wake_{false};    // the next deadline ticks whatever the gate says
    std::atomic<uint64_t> deadlines_{0};
    std::atomic<uint64_t> posted_{0};
    std::atomic<uint64_t> gated_{0};
    std::function<bool()> gate_; // set while disabled, asked by the thread
    std::thread thread_;
};

} // namespace bitwatch
