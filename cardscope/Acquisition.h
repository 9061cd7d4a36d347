// What the scope shows from one frame to the next: a span of the record placed by the trigger
// in the modes a scope has. Auto shows the newest trigger and free-runs (the newest span) when
// none came lately; Normal shows only triggers and keeps the last one meanwhile; Single shows
// the first trigger after it was armed, then stops. No widgets: the window asks Step() once a
// frame.
#pragma once

#include "cardscope/Frame.h"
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
        TriggerSource source = TriggerSource::Dac;
        int dac = 0;             // the DAC watched (a DAC source)
        int line = 0;            // the Port A line watched (a line source)
        uint8_t mask = 0;        // a pattern: the lines that count
        uint8_t pattern = 0;     // a pattern: their levels
        TriggerSettings trigger; // the level in the DAC's unit, or in words (the FIFO)
        double secondsPerDivision = 20e-3;
        double position = 0.5;     // where the trigger sits: 0 at the left edge, 1 at the right
        double holdoffSeconds = 0; // after a trigger, none is taken for this long
        size_t maxRawEvents = 100'000;

        TriggerSpec Spec() const { return {source, dac, line, mask, pattern, trigger}; }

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
    double TriggerDivision() const;

private:
    void Arm();

    Settings settings_;
    bool running_ = true;
    AcquireState state_ = AcquireState::FreeRunning;
    std::optional<int64_t> lastTrigger_; // the trigger shown last
    // Single: the search from the moment of arming.
    bool armPending_ = false;
    int64_t searchFrom_ = 0;
    std::optional<RisingTrigger> single_; // a DAC source's search, carried over the polls
    std::optional<int64_t> fired_;
};

// A span's length in cycles at this timebase and clock.
int64_t SpanCycles(double secondsPerDivision, uint32_t clockHz);

} // namespace cardscope
