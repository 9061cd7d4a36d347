#include "bitwatch/TickSource.h"

#include <QCoreApplication>
#include <QEvent>

#include <cerrno>
#include <ctime>
#include <utility>

namespace bitwatch {
namespace {

// One event type for all tick sources; each posts only to itself.
const QEvent::Type TickEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Sleeps until the steady clock reads `deadline`. Absolute, so that wake-up latency never
// accumulates into drift.
void SleepUntilSteady(std::chrono::nanoseconds deadline)
{
#if defined(__linux__)
    // libstdc++'s steady_clock is CLOCK_MONOTONIC.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds.count());
    ts.tv_nsec = static_cast<long>((deadline - seconds).count());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
#else
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
#endif
}

// The program's clock: the thread sees a stop at its next deadline, at most a period away.
class SteadyTickClock final : public TickClock {
public:
    std::chrono::nanoseconds Now() override
    {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    void SleepUntil(std::chrono::nanoseconds deadline, const std::atomic<bool> &) override
    {
        SleepUntilSteady(deadline);
    }
};

SteadyTickClock TheSteadyTickClock;

} // namespace

std::chrono::nanoseconds NextDeadline(std::chrono::nanoseconds previous,
                                      std::chrono::nanoseconds now, std::chrono::nanoseconds period)
{
    auto next = previous + period;
    if (next <= now)
        next += ((now - next) / period + 1) * period;
    return next;
}

TickSource::TickSource(std::chrono::nanoseconds period, Mode mode, QObject *parent,
                       TickClock *clock)
    : QObject(parent), period_(period), mode_(mode), clock_(clock)
{
}

TickSource::~TickSource()
{
    SetEnabled(false);
}

void TickSource::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (mode_ == Mode::Manual)
        return;
    if (enabled) {
        // pending_ stays as it is: a tick posted before a stop still arrives and clears it.
        stop_.store(false, std::memory_order_relaxed);
        thread_ = std::thread(&TickSource::Run, this);
    } else {
        stop_.store(true, std::memory_order_relaxed);
        Clock().Interrupt();
        thread_.join();
    }
}

void TickSource::SetGate(std::function<bool()> gate)
{
    Q_ASSERT(!enabled_);
    if (!enabled_)
        gate_ = std::move(gate);
}

TickClock &TickSource::Clock() const
{
    return clock_ != nullptr ? *clock_ : TheSteadyTickClock;
}

// Runs at normal priority, as the window's thread does: a tick on time is no use to a window
// that is itself late, and a real-time thread costs more to wake here.
void TickSource::Run()
{
    TickClock &clock = Clock();
    auto deadline = clock.Now();
    while (!stop_.load(std::memory_order_relaxed)) {
        deadline = NextDeadline(deadline, clock.Now(), period_);
        clock.SleepUntil(deadline, stop_);
        if (stop_.load(std::memory_order_relaxed))
            break;
        deadlines_.fetch_add(1, std::memory_order_relaxed);
        if (gate_) {
            // Asked even when a wake is due, so that what it compares with stays current.
            const bool due = gate_();
            if (!wake_.exchange(false, std::memory_order_acq_rel) && !due) {
                gated_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
        }
        // Post only when no tick waits: the owning thread may be busy, and postEvent's queue
        // has no limit.
        if (!pending_.exchange(true, std::memory_order_acq_rel)) {
            posted_.fetch_add(1, std::memory_order_relaxed);
            QCoreApplication::postEvent(this, new QEvent(TickEvent));
        }
    }
}

void TickSource::customEvent(QEvent *event)
{
    if (event->type() != TickEvent) {
        QObject::customEvent(event);
        return;
    }
    // Cleared before the handler runs, so a deadline passed during it gives one more tick.
    pending_.store(false, std::memory_order_release);
    if (enabled_)
        emit timeout();
}

} // namespace bitwatch
