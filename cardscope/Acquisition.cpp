/*
 * Decides which span of the timeline the scope shows. Configure, SetRunning and Restart only
 * adjust settings and state; the searching happens in Step, which places a window around a
 * trigger, counted in clock cycles. Single carries its search in members from one Step to the next
 * until a trigger fires and its span is complete. Auto and Normal search a bounded recent stretch
 * each time and continue after lastTrigger_. An empty result leaves the picture as it is.
 */
#include "cardscope/Acquisition.h"

#include "cardscope/Frame.h"
#include "cardscope/Scale.h"

#include <algorithm>
#include <cmath>

namespace cardscope {

int64_t SpanCycles(double secondsPerDivision, uint32_t clockHz)
{
    return std::max<int64_t>(
        2, std::llround(secondsPerDivision * HorizontalDivisions * static_cast<double>(clockHz)));
}

void Acquisition::Configure(const Settings &settings)
{
    // maxRawEvents is left out of the comparison, so changing it alone takes effect without
    // disturbing the search.
    const bool searchChanged = settings.mode != settings_.mode ||
                               !(settings.Spec() == settings_.Spec()) ||
                               settings.secondsPerDivision != settings_.secondsPerDivision ||
                               settings.position != settings_.position ||
                               settings.holdoffSeconds != settings_.holdoffSeconds;
    settings_ = settings;
    if (!searchChanged)
        return;
    lastTrigger_.reset();
    // A changed setup in Single starts acquisition even when stopped; in Auto and Normal a stopped
    // scope stays stopped.
    if (settings_.mode == TriggerMode::Single) {
        running_ = true;
        Arm();
    } else if (running_) {
        state_ =
            settings_.mode == TriggerMode::Auto ? AcquireState::FreeRunning : AcquireState::Waiting;
    }
}

void Acquisition::SetRunning(bool running)
{
    running_ = running;
    if (!running) {
        state_ = AcquireState::Stopped;
        return;
    }
    lastTrigger_.reset();
    if (settings_.mode == TriggerMode::Single)
        Arm();
    else
        state_ =
            settings_.mode == TriggerMode::Auto ? AcquireState::FreeRunning : AcquireState::Waiting;
}

void Acquisition::Restart()
{
    lastTrigger_.reset();
    // A captured picture is left in place; only a search still under way is armed anew.
    if (settings_.mode == TriggerMode::Single && state_ == AcquireState::Armed)
        Arm();
}

void Acquisition::Arm()
{
    state_ = AcquireState::Armed;
    // No timeline is at hand here, so the next Step that searches sets the starting cycle.
    armPending_ = true;
    single_.reset();
    fired_.reset();
}

double Acquisition::TriggerDivision() const
{
    return state_ == AcquireState::FreeRunning ? HorizontalDivisions
                                               : settings_.position * HorizontalDivisions;
}

std::optional<Shown> Acquisition::Step(const Timeline &timeline)
{
    if (!running_ || !timeline.Started() || state_ == AcquireState::Captured)
        return std::nullopt;
    const int64_t span = SpanCycles(settings_.secondsPerDivision, timeline.ClockHz());
    // With a span of 1000, position 0.5 gives pre 500 and post 500; position 1 is clamped to pre
    // 999, so post is at least 1 and the trigger lies inside the span.
    const int64_t pre = std::clamp<int64_t>(
        std::llround(settings_.position * static_cast<double>(span)), 0, span - 1);
    const int64_t post = span - pre;
    const int64_t now = timeline.KnownUntil();
    const TriggerSpec spec = settings_.Spec();
    auto around = [&](int64_t trigger) { return Shown{trigger - pre, trigger + post, trigger}; };

    if (settings_.mode == TriggerMode::Single) {
        if (armPending_) {
            armPending_ = false;
            searchFrom_ = now;
            single_.emplace(settings_.trigger);
            const double entering = ValueAt(timeline, settings_.dac, now);
            single_->Feed(entering, entering);
        }
        if (!fired_) {
            if (spec.source == TriggerSource::Dac) {
                fired_ = FindFirstTrigger(timeline, settings_.dac, *single_, searchFrom_, now,
                                          settings_.maxRawEvents);
            } else {
                fired_ = FindFirstOf(timeline, spec, searchFrom_, now, settings_.maxRawEvents);
                if (!fired_)
                    searchFrom_ = std::max(searchFrom_, now - 1); // the last state arms the next
            }
        }
        // fired_ outlives this call: a trigger at 5000 with post 500 is shown once now reaches
        // 5500.
        if (!fired_ || now < *fired_ + post)
            return std::nullopt;
        state_ = AcquireState::Captured;
        lastTrigger_ = fired_;
        return around(*fired_);
    }

    // The newest trigger whose span is complete, after the one shown last.
    const auto timeout = std::max<int64_t>(
        span, std::llround(AutoTimeoutSeconds * static_cast<double>(timeline.ClockHz())));
    // With now 10000 and post 500 this is 9501: a trigger at 9500 still qualifies, its span ending
    // exactly at now.
    const int64_t latest = now - post + 1; // a trigger before this has its whole span
    int64_t from = latest - timeout;
    if (lastTrigger_)
        from = std::max(from, *lastTrigger_ + 1);
    std::optional<int64_t> trigger;
    const auto holdoff =
        std::llround(settings_.holdoffSeconds * static_cast<double>(timeline.ClockHz()));
    // With holdoff 300 and triggers at 0, 100, 300, 450 and 700, the chain from 0 is 0, 300, 700,
    // and 700 is shown.
    if (holdoff > 0) {
        // Holdoff: the triggers after each other, each the first at least the holdoff after
        // the one before; the newest of that chain is shown.
        int64_t next = lastTrigger_ ? std::max<int64_t>(from, *lastTrigger_ + holdoff) : from;
        while (const auto t = FindFirstOf(timeline, spec, next, latest, settings_.maxRawEvents)) {
            trigger = t;
            next = *t + holdoff;
        }
    } else {
        trigger = FindLatestOf(timeline, spec, from, latest, settings_.maxRawEvents);
    }
    if (trigger) {
        state_ = AcquireState::Triggered;
        lastTrigger_ = trigger;
        return around(*trigger);
    }
    if (settings_.mode == TriggerMode::Normal) {
        if (!lastTrigger_)
            state_ = AcquireState::Waiting;
        return std::nullopt;
    }
    // Auto: keep a recent trigger's picture; free-run once the trigger stays away.
    if (lastTrigger_ && *lastTrigger_ >= latest - timeout)
        return std::nullopt;
    // The forgotten trigger already lies before the stretch searched, so it is not found again.
    lastTrigger_.reset();
    state_ = AcquireState::FreeRunning;
    return Shown{now - span, now, std::nullopt};
}

} // namespace cardscope
