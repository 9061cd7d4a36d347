#include "bitwatch/TickSource.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <cerrno>
#include <ctime>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace bitwatch {
namespace {

// One event type for all tick sources; each posts only to itself.
const QEvent::Type TickEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

std::chrono::nanoseconds MonotonicNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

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

// The lowest real-time priority keeps the ticks on time on a busy machine; the thread only sleeps
// and posts, so it cannot starve anything. Ordinary users are refused (EPERM): ticks then run
// at normal priority.
void RaiseTickPriority()
{
#if defined(__linux__)
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
#endif
}

// The program's clock: the thread sees a stop at its next deadline, at most a period away.
class SteadyTickClock final : public TickClock {
public:
    std::chrono::nanoseconds Now() override { return MonotonicNow(); }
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
    if (enabled && clock_ == nullptr && StartKernelTimer())
        return;
    if (!enabled && timerFd_ >= 0) {
        StopKernelTimer();
        return;
    }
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

// A kernel timer on the absolute period grid wakes the owning thread's event loop directly:
// no second thread to wake, and expirations that pass while the thread is busy add up in the
// timer and are read as one tick.
bool TickSource::StartKernelTimer()
{
#if defined(__linux__)
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd_ < 0)
        return false;
    const auto first = MonotonicNow() + period_;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(first);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
    spec.it_value.tv_nsec = static_cast<long>((first - seconds).count());
    spec.it_interval.tv_sec = static_cast<time_t>(period_.count() / 1'000'000'000);
    spec.it_interval.tv_nsec = static_cast<long>(period_.count() % 1'000'000'000);
    if (timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
        close(timerFd_);
        timerFd_ = -1;
        return false;
    }
    timerNotifier_ = new QSocketNotifier(timerFd_, QSocketNotifier::Read, this);
    connect(timerNotifier_, &QSocketNotifier::activated, this, &TickSource::KernelTimerFired);
    return true;
#else
    return false;
#endif
}

void TickSource::StopKernelTimer()
{
#if defined(__linux__)
    delete timerNotifier_;
    timerNotifier_ = nullptr;
    close(timerFd_);
    timerFd_ = -1;
#endif
}

void TickSource::KernelTimerFired()
{
#if defined(__linux__)
    uint64_t expirations = 0;
    if (read(timerFd_, &expirations, sizeof expirations) != sizeof expirations)
        return;
    deadlines_.fetch_add(expirations, std::memory_order_relaxed);
    posted_.fetch_add(1, std::memory_order_relaxed);
    if (enabled_)
        emit timeout();
#endif
}

TickClock &TickSource::Clock() const
{
    return clock_ != nullptr ? *clock_ : TheSteadyTickClock;
}

void TickSource::Run()
{
    RaiseTickPriority();
    TickClock &clock = Clock();
    auto deadline = clock.Now();
    while (!stop_.load(std::memory_order_relaxed)) {
        deadline = NextDeadline(deadline, clock.Now(), period_);
        clock.SleepUntil(deadline, stop_);
        if (stop_.load(std::memory_order_relaxed))
            break;
        deadlines_.fetch_add(1, std::memory_order_relaxed);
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
