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
    const bool searchChanged = settings.mode != settings_.mode || settings.dac != settings_.dac ||
                               settings.trigger.level != settings_.trigger.level ||
                               settings.trigger.hysteresis != settings_.trigger.hysteresis ||
                               settings.secondsPerDivision != settings_.secondsPerDivision;
    settings_ = settings;
    if (!searchChanged)
        return;
    lastTrigger_.reset();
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
    if (settings_.mode == TriggerMode::Single && state_ == AcquireState::Armed)
        Arm();
}

void Acquisition::Arm()
{
    state_ = AcquireState::Armed;
    armPending_ = true;
    single_.reset();
    fired_.reset();
}

int Acquisition::TriggerDivision() const
{
    return state_ == AcquireState::FreeRunning ? HorizontalDivisions : HorizontalDivisions / 2;
}

std::optional<Shown> Acquisition::Step(const Timeline &timeline)
{
    if (!running_ || !timeline.Started() || state_ == AcquireState::Captured)
        return std::nullopt;
    const int64_t span = SpanCycles(settings_.secondsPerDivision, timeline.ClockHz());
    const int64_t pre = span / 2;
    const int64_t post = span - pre;
    const int64_t now = timeline.KnownUntil();
    auto around = [&](int64_t trigger) { return Shown{trigger - pre, trigger + post, trigger}; };

    if (settings_.mode == TriggerMode::Single) {
        if (armPending_) {
            armPending_ = false;
            searchFrom_ = now;
            single_.emplace(settings_.trigger);
            const double entering = ValueAt(timeline, settings_.dac, now);
            single_->Feed(entering, entering);
        }
        if (!fired_)
            fired_ = FindFirstTrigger(timeline, settings_.dac, *single_, searchFrom_, now,
                                      settings_.maxRawEvents);
        if (!fired_ || now < *fired_ + post)
            return std::nullopt;
        state_ = AcquireState::Captured;
        lastTrigger_ = fired_;
        return around(*fired_);
    }

    // The newest trigger whose span is complete, after the one shown last.
    const auto timeout = std::max<int64_t>(
        span, std::llround(AutoTimeoutSeconds * static_cast<double>(timeline.ClockHz())));
    const int64_t latest = now - post + 1; // a trigger before this has its whole span
    int64_t from = latest - timeout;
    if (lastTrigger_)
        from = std::max(from, *lastTrigger_ + 1);
    if (const auto trigger = FindLatestTrigger(timeline, settings_.dac, settings_.trigger, from,
                                               latest, settings_.maxRawEvents)) {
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
    lastTrigger_.reset();
    state_ = AcquireState::FreeRunning;
    return Shown{now - span, now, std::nullopt};
}

} // namespace cardscope
