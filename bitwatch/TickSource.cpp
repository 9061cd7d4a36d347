#include "bitwatch/TickSource.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <cerrno>
#include <ctime>

#if defined(BITWATCH_GLIB_TICK)
#include <glib.h>
#endif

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

std::chrono::nanoseconds NextLoopDeadline(std::chrono::nanoseconds previous,
                                          std::chrono::nanoseconds now,
                                          std::chrono::nanoseconds period)
{
    auto next = previous + period;
    if (now - next >= period)
        next += ((now - next) / period) * period;
    return next;
}

#if defined(BITWATCH_GLIB_TICK)
// A GLib source whose only work is the tick: ready at its deadline (GLib's own ready time, on
// the loop's monotonic clock), dispatched by the loop's iteration like Qt's own sources.
struct LoopTick {
    GSource source;
    TickSource *owner;

    static gboolean Dispatch(GSource *source, GSourceFunc, gpointer)
    {
        auto *tick = reinterpret_cast<LoopTick *>(source);
        const std::chrono::microseconds now{g_source_get_time(source)};
        const auto next = tick->owner->LoopTickFired(now);
        // Ready at the first microsecond not before the deadline.
        g_source_set_ready_time(source, std::chrono::ceil<std::chrono::microseconds>(next).count());
        return G_SOURCE_CONTINUE;
    }
};

namespace {
GSourceFuncs LoopTickFuncs{nullptr, nullptr, &LoopTick::Dispatch, nullptr, nullptr, nullptr};
} // namespace
#endif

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
    if (enabled && clock_ == nullptr && (StartLoopTick() || StartKernelTimer()))
        return;
    if (!enabled && loopSource_ != nullptr) {
        StopLoopTick();
        return;
    }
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

// GLib's loop waits for its sources' ready times itself: a tick there costs no system call
// of its own. GLib rounds a wait up to whole milliseconds, so a tick comes up to a millisecond
// after its deadline, and the next one then at once (NextLoopDeadline): a thousand a second
// still, a little unevenly.
bool TickSource::StartLoopTick()
{
#if defined(BITWATCH_GLIB_TICK)
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread());
    if (dispatcher == nullptr || !dispatcher->inherits("QEventDispatcherGlib"))
        return false;
    GSource *source = g_source_new(&LoopTickFuncs, sizeof(LoopTick));
    reinterpret_cast<LoopTick *>(source)->owner = this;
    loopDeadline_ = std::chrono::microseconds(g_get_monotonic_time()) + period_;
    g_source_set_ready_time(source,
                            std::chrono::ceil<std::chrono::microseconds>(loopDeadline_).count());
    // The owning thread's context: the global default on the main thread, where Qt's loop
    // runs on it; Qt makes its own context the thread's default on any other thread.
    GMainContext *context = g_main_context_ref_thread_default();
    g_source_attach(source, context);
    g_main_context_unref(context);
    loopSource_ = source;
    return true;
#else
    return false;
#endif
}

void TickSource::StopLoopTick()
{
#if defined(BITWATCH_GLIB_TICK)
    auto *source = static_cast<GSource *>(loopSource_);
    g_source_destroy(source);
    g_source_unref(source);
    loopSource_ = nullptr;
#endif
}

std::chrono::nanoseconds TickSource::LoopTickFired(std::chrono::nanoseconds now)
{
    const auto next = NextLoopDeadline(loopDeadline_, now, period_);
    // This deadline and any skipped ones.
    deadlines_.fetch_add(static_cast<uint64_t>((next - loopDeadline_) / period_),
                         std::memory_order_relaxed);
    loopDeadline_ = next;
    posted_.fetch_add(1, std::memory_order_relaxed);
    if (enabled_)
        emit timeout();
    return next;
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
