// What the scope shows from one frame to the next: a span of the record placed by the trigger
// in the modes a scope has. Auto shows the newest trigger and free-runs (the newest span) when
// none came lately; Normal shows only triggers and keeps the last one meanwhile; Single shows
// the first trigger after it was armed, then stops. No widgets: the window asks Step() once a
// frame.
#pragma once

#include "cardscope/Timeline.h"
#include "cardscope/Trigger.h"

#include <cstdint>
#include <optional>

namespace cardscope {

enum class TriggerMode { Auto, Normal, Single };

enum class AcquireState {
    Stopped,     // not running: the picture stays
    FreeRunning, // Auto without a trigger lately: the newest span
    Triggered,   // showing a trigger
    Waiting,     // Normal: no trigger yet; the picture stays
    Armed,       // Single: waiting for the first trigger after arming
    Captured,    // Single: the trigger is shown and acquisition has stopped
};

// A span of the record to show, and the trigger in it.
struct Shown {
    int64_t begin = 0; // cycles
    int64_t end = 0;
    std::optional<int64_t> trigger;

    bool operator==(const Shown &) const = default;
};

class Acquisition {
public:
    struct Settings {
        TriggerMode mode = TriggerMode::Auto;
        int dac = 0;
        TriggerSettings trigger;
        double secondsPerDivision = 20e-3;
        size_t maxRawEvents = 100'000;

        bool operator==(const Settings &) const = default;
    };

    // Auto gives up waiting for a trigger after this long (or one span, when longer).
    static constexpr double AutoTimeoutSeconds = 0.1;

    // A change of mode or trigger starts the search again; Single arms.
    void Configure(const Settings &settings);
    const Settings &Current() const { return settings_; }
    // Run or stop; running again in Single mode arms it.
    void SetRunning(bool running);
    bool Running() const { return running_; }
    // The record started over: forget the triggers found in it.
    void Restart();

    // The span to show now, or nothing to keep the picture as it is.
    std::optional<Shown> Step(const Timeline &timeline);
    AcquireState State() const { return state_; }
    // Where the trigger sits, in divisions from the left edge, while it is shown; the right
    // edge while free-running.
    int TriggerDivision() const;

private:
    void Arm();

    Settings settings_;
    bool running_ = true;
    AcquireState state_ = AcquireState::FreeRunning;
    std::optional<int64_t> lastTrigger_; // the trigger shown last
    // Single: the search from the moment of arming.
    bool armPending_ = false;
    int64_t searchFrom_ = 0;
    std::optional<RisingTrigger> single_;
    std::optional<int64_t> fired_;
};

// A span's length in cycles at this timebase and clock.
int64_t SpanCycles(double secondsPerDivision, uint32_t clockHz);

} // namespace cardscope
