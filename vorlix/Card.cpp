#include "vorlix/Card.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "board/vorlix.h"

namespace vorlix {

using namespace board;

namespace {

constexpr int64_t NsPerSecond = 1'000'000'000;

// Voltage ranges by range code; codes 4..6 are current ranges.
struct VoltRange {
    double low, high;
};
constexpr VoltRange VoltRanges[] = {{0.0, 5.0}, {0.0, 10.0}, {-5.0, 5.0}, {-10.0, 10.0}};
constexpr uint32_t VoltRangeCount = 4;
constexpr double CodeSpan = 65536.0; // codes across a range: the top of it clamps to MaxDacCode

bool ValidOffset(uint32_t offset)
{
    switch (offset) {
    case SetupRegister:
    case StatusRegister:
    case RateDividerRegister:
    case ClockRateRegister:
    case InterruptControlRegister:
    case PortARegister:
    case DioControlRegister:
    case FifoRegister:
    case PointSizeRegister:
    case FifoSizeRegister:
        return true;
    default:
        return false;
    }
}

// Decodes a DAC argument: false when it names no DAC; first..last the DACs it names.
bool DacSpan(int32_t dac, int &first, int &last)
{
    if (dac == AllDacs) {
        first = 0;
        last = DacCount - 1;
        return true;
    }
    if (dac < 0 || dac >= DacCount)
        return false;
    first = last = dac;
    return true;
}

} // namespace

std::atomic<bool> Card::recording_{false};

int64_t NsToCycles(int64_t ns, uint32_t hz)
{
    // Split so that no product overflows 64 bits.
    return ns / NsPerSecond * hz + ns % NsPerSecond * hz / NsPerSecond;
}

int64_t CyclesToNsCeil(int64_t cycles, uint32_t hz)
{
    return cycles / hz * NsPerSecond + (cycles % hz * NsPerSecond + hz - 1) / hz;
}

int32_t VoltsToCode(uint32_t range, double volts)
{
    if (range >= VoltRangeCount || !std::isfinite(volts))
        return -1;
    const VoltRange r = VoltRanges[range];
    if (volts < r.low || volts > r.high)
        return -1;
    // nearbyint rounds in the default mode: to nearest, ties to even.
    const double code = std::nearbyint((volts - r.low) / (r.high - r.low) * CodeSpan);
    return static_cast<int32_t>(std::min(code, double(MaxDacCode)));
}

Card::Card(Clock &clock) : clock_(clock)
{
    powerUp({});
}

void Card::powerUp(const sim::BoardSetup &in)
{
    std::lock_guard lock(mutex_);
    CardState &s = state_;
    ++s.generation;
    s.setup = {};
    std::string name = in.name; // an empty name stays empty
    name.resize(std::min<size_t>(name.size(), MaxNameLength));
    std::memcpy(s.setup.name, name.data(), name.size());
    s.setup.nameLength = static_cast<uint32_t>(name.size());
    // Values outside what VORLIX_SIM accepts fall back to the defaults.
    if (in.clockHz >= 1000 && in.clockHz <= 1'000'000'000)
        s.setup.clockHz = in.clockHz;
    if (in.fifoCapacity >= 16 && in.fifoCapacity <= sim::MaxFifoCapacity)
        s.setup.fifoCapacity = in.fifoCapacity;
    s.setup.irqThreshold =
        in.irqThreshold < s.setup.fifoCapacity ? in.irqThreshold : s.setup.fifoCapacity / 4 * 3;

    s.regs = {};
    s.regs.portAInputs = in.portAInputs;
    std::fill(std::begin(s.regs.dacCode), std::end(s.regs.dacCode), uint16_t(MidScaleCode));
    std::fill(std::begin(s.regs.dacRange), std::end(s.regs.dacRange), uint32_t(RangeBip10V));
    s.counters = {};
    s.faults = {};
    s.faults.nameCode = in.failNameCode;
    s.faults.fifoFrom = in.failFifoFrom;
    s.faults.fifoCount = in.failFifoCount;
    s.faults.fifoCode = in.failFifoCode;
    s.faults.irqCode = in.failIrqCode;
    s.faults.irqAfter = in.failIrqAfter;
    fifoFault_.store(s.faults.fifoCode != 0, std::memory_order_relaxed);
    for (auto &p : played_)
        p.clear();
    changed_.notify_all();
}

// ---- registers --------------------------------------------------------------------------

uint32_t Card::read(uint32_t offset)
{
    if (offset == StatusRegister)
        return readStatus();
    if (offset == PortARegister)
        return readPortA();
    std::lock_guard lock(mutex_);
    switch (offset) {
    case ClockRateRegister:
        return state_.setup.clockHz;
    case FifoSizeRegister:
        return state_.setup.fifoCapacity;
    case FifoRegister:
        catchUp();
        return state_.regs.fifoLevel;
    case InterruptControlRegister:
        return state_.regs.interruptControl;
    case DioControlRegister:
        return state_.regs.dioControl;
    default:
        return 0; // write-only, unknown or unaligned
    }
}

uint32_t Card::readStatus()
{
    std::lock_guard lock(mutex_);
    catchUp();
    const CardRegisters &r = state_.regs;
    uint32_t status = 0;
    if (r.fifoLevel <= state_.setup.irqThreshold)
        status |= StatusFifoWantsWords;
    if (r.fifoLevel == 0)
        status |= StatusFifoEmpty;
    return status;
}

uint32_t Card::readPortA()
{
    std::lock_guard lock(mutex_);
    CardRegisters &r = state_.regs;
    ++state_.counters.portAReads;
    const uint32_t lines = (r.dioControl & DioPortAOutput) ? r.portALatch : r.portAInputs;
    return (lines & PortALines) | (r.portAInputs & ~PortALines);
}

uint32_t Card::writeRegister(uint32_t offset, uint32_t value)
{
    if (!ValidOffset(offset))
        return VORLIX_ERROR_INVALID_OFFSET;
    std::lock_guard lock(mutex_);
    CardRegisters &r = state_.regs;
    switch (offset) {
    case SetupRegister:
        r.setup = value;
        return VORLIX_OK;
    case RateDividerRegister:
        catchUp(); // ticks so far under the old divider
        r.rateDivider = value;
        r.lastTickCycle = NsToCycles(clock_.now(), state_.setup.clockHz);
        break;
    case InterruptControlRegister:
        catchUp(); // a crossing before the enable must not latch
        r.interruptControl = value;
        break;
    case PortARegister:
        r.portALatch = value;
        return VORLIX_OK;
    case DioControlRegister:
        r.dioControl = value;
        return VORLIX_OK;
    case PointSizeRegister:
        if (value < MinPointSize || value > MaxPointSize)
            return VORLIX_ERROR_INVALID_VALUE;
        catchUp(); // ticks so far took the old point size
        r.pointSize = value;
        break;
    default:
        return VORLIX_ERROR_INVALID_OFFSET; // read-only
    }
    updateIrq();
    changed_.notify_all(); // a waiter recomputes its deadline
    return VORLIX_OK;
}

uint32_t Card::writeFifo(uint32_t word)
{
    std::lock_guard lock(mutex_);
    CardRegisters &r = state_.regs;
    const uint64_t nth = ++state_.counters.fifoWrites;
    if (fifoFault_.load(std::memory_order_relaxed)) {
        const CardFaults &f = state_.faults;
        if (nth >= f.fifoFrom && nth - f.fifoFrom < f.fifoCount)
            return f.fifoCode;
    }
    const uint32_t capacity = state_.setup.fifoCapacity;
    if (r.fifoLevel >= capacity || (++r.writesSinceCatchUp & (CatchUpEvery - 1)) == 0) {
        catchUp();
        if (r.fifoLevel >= capacity)
            return VORLIX_ERROR_FIFO_FULL;
    }
    uint32_t tail = r.fifoHead + r.fifoLevel;
    if (tail >= capacity)
        tail -= capacity;
    state_.fifo[tail] = word;
    ++r.fifoLevel;
    // A write only raises the level, so it cannot latch the interrupt: just follow the level.
    r.fifoWanted = r.fifoLevel <= state_.setup.irqThreshold;
    return VORLIX_OK;
}

// ---- pacer ------------------------------------------------------------------------------

void Card::catchUp()
{
    if (state_.regs.rateDivider != 0)
        catchUpTo(NsToCycles(clock_.now(), state_.setup.clockHz));
}

void Card::catchUpTo(int64_t cycle)
{
    CardRegisters &r = state_.regs;
    const int64_t divider = r.rateDivider;
    if (divider == 0 || cycle - r.lastTickCycle < divider)
        return;
    uint64_t ticks = static_cast<uint64_t>((cycle - r.lastTickCycle) / divider);
    r.lastTickCycle += static_cast<int64_t>(ticks) * divider;
    const uint32_t fullTicks =
        static_cast<uint32_t>(std::min<uint64_t>(ticks, r.fifoLevel / r.pointSize));
    take(fullTicks * r.pointSize);
    ticks -= fullTicks;
    if (ticks > 0) {
        take(r.fifoLevel); // a short tick, then empty ones: each an underrun
        state_.counters.underruns += ticks;
    }
    updateIrq();
}

void Card::take(uint32_t words)
{
    CardRegisters &r = state_.regs;
    const uint32_t capacity = state_.setup.fifoCapacity;
    const bool recording = recording_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < words; ++i) {
        play(state_.fifo[r.fifoHead], recording);
        if (++r.fifoHead == capacity)
            r.fifoHead = 0;
    }
    r.fifoLevel -= words;
    state_.counters.wordsPlayed += words;
}

namespace {

// The first DAC a chip select addresses, or -1 for a value that selects none (only the one-hot
// values 2 and 4 select DACs).
constexpr std::array<int8_t, FifoChipSelectMask + 1> FirstDacOfChip = [] {
    std::array<int8_t, FifoChipSelectMask + 1> first{};
    first.fill(-1);
    first[ChipSelectDacs0To3] = 0;
    first[ChipSelectDacs4To7] = DacsPerChip;
    return first;
}();

} // namespace

void Card::play(uint32_t word, bool recording)
{
    const int first = FirstDacOfChip[(word >> FifoChipSelectShift) & FifoChipSelectMask];
    if (first < 0)
        return; // no DAC selected: the word is consumed without effect
    const auto dac = static_cast<size_t>(first) + ((word >> FifoChannelShift) & FifoChannelMask);
    const auto code = static_cast<uint16_t>(word & FifoCountsMask);
    state_.regs.dacCode[dac] = code;
    if (recording && played_[dac].size() < MaxPlayedRecord)
        played_[dac].push_back(code);
}

// ---- interrupt --------------------------------------------------------------------------

void Card::updateIrq()
{
    CardRegisters &r = state_.regs;
    const bool wants = r.fifoLevel <= state_.setup.irqThreshold;
    if (wants && !r.fifoWanted && (r.interruptControl & InterruptFifoEnable)) {
        r.irqPending = true;
        ++state_.counters.interrupts;
        changed_.notify_all();
    }
    r.fifoWanted = wants;
}

int64_t Card::crossingNs() const
{
    const CardRegisters &r = state_.regs;
    const uint32_t threshold = state_.setup.irqThreshold;
    if (r.rateDivider == 0 || !(r.interruptControl & InterruptFifoEnable) ||
        r.fifoLevel <= threshold)
        return -1;
    const int64_t ticks = (r.fifoLevel - threshold + r.pointSize - 1) / r.pointSize;
    return CyclesToNsCeil(r.lastTickCycle + ticks * r.rateDivider, state_.setup.clockHz);
}

uint32_t Card::waitForIrq()
{
    std::unique_lock lock(mutex_);
    CardState &s = state_;
    if (s.faults.irqCode != 0 && s.counters.irqWaitsOk >= s.faults.irqAfter) {
        ++s.counters.irqWaits;
        return s.faults.irqCode;
    }
    const uint64_t generation = s.generation;
    ++s.regs.waiters;
    waiterCame_.notify_all();
    for (;;) {
        if (s.generation != generation)
            break; // powered up anew: regs already reset
        if (s.regs.abortLatched) {
            s.regs.abortLatched = false;
            break;
        }
        catchUp();
        if (s.regs.irqPending) {
            s.regs.irqPending = false;
            break;
        }
        const int64_t deadline = crossingNs();
        if (clock_.manual() || deadline < 0)
            changed_.wait(lock); // AdvanceClock, a register write or an abort notifies
        else
            changed_.wait_until(lock, clock_.toSteady(deadline));
    }
    if (s.generation == generation)
        --s.regs.waiters;
    ++s.counters.irqWaits;
    ++s.counters.irqWaitsOk;
    return VORLIX_OK;
}

uint32_t Card::pollIrq()
{
    std::lock_guard lock(mutex_);
    catchUp();
    state_.regs.irqPending = false;
    state_.regs.abortLatched = false;
    return VORLIX_OK;
}

uint32_t Card::abortIrqWait()
{
    std::lock_guard lock(mutex_);
    // Latched either way: a waiting thread consumes it now, or the next wait to start does.
    state_.regs.abortLatched = true;
    changed_.notify_all();
    return VORLIX_OK;
}

// ---- name and DACs ----------------------------------------------------------------------

uint32_t Card::name(uint32_t bufferSize, char *name, uint32_t *nameLength)
{
    if (name == nullptr || nameLength == nullptr)
        return VORLIX_ERROR_NULL_POINTER;
    std::lock_guard lock(mutex_);
    if (state_.faults.nameCode != 0)
        return state_.faults.nameCode;
    const uint32_t length = state_.setup.nameLength;
    *nameLength = length;
    if (length > bufferSize)
        return VORLIX_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(name, state_.setup.name, length);
    if (length < bufferSize)
        name[length] = '\0';
    return VORLIX_OK;
}

uint32_t Card::setRange(int32_t dac, uint32_t rangeCode)
{
    int first, last;
    if (!DacSpan(dac, first, last))
        return VORLIX_ERROR_INVALID_DAC;
    uint32_t range;
    if (rangeCode == RangeCodeBip10V)
        range = RangeBip10V;
    else if (rangeCode < RangeCount)
        range = rangeCode;
    else
        return VORLIX_ERROR_INVALID_RANGE;
    std::lock_guard lock(mutex_);
    for (int d = first; d <= last; ++d)
        state_.regs.dacRange[d] = range;
    return VORLIX_OK;
}

uint32_t Card::outputVolts(int32_t dac, double volts)
{
    int first, last;
    if (!DacSpan(dac, first, last))
        return VORLIX_ERROR_INVALID_DAC;
    std::lock_guard lock(mutex_);
    CardRegisters &r = state_.regs;
    uint16_t codes[DacCount] = {};
    // Check every DAC first: with -1, one failure changes nothing.
    for (int d = first; d <= last; ++d) {
        if (r.dacRange[d] >= VoltRangeCount)
            return VORLIX_ERROR_INVALID_RANGE;
        const int32_t code = VoltsToCode(r.dacRange[d], volts);
        if (code < 0)
            return VORLIX_ERROR_INVALID_VALUE;
        codes[d] = static_cast<uint16_t>(code);
    }
    for (int d = first; d <= last; ++d)
        r.dacCode[d] = codes[d];
    return VORLIX_OK;
}

uint32_t Card::outputCounts(int32_t dac, uint64_t counts)
{
    int first, last;
    if (!DacSpan(dac, first, last))
        return VORLIX_ERROR_INVALID_DAC;
    if (counts > MaxDacCode)
        return VORLIX_ERROR_INVALID_VALUE;
    std::lock_guard lock(mutex_);
    for (int d = first; d <= last; ++d)
        state_.regs.dacCode[d] = static_cast<uint16_t>(counts);
    return VORLIX_OK;
}

// ---- control ----------------------------------------------------------------------------

void Card::setFaults(const CardFaults &faults)
{
    std::lock_guard lock(mutex_);
    state_.faults = faults;
    fifoFault_.store(faults.fifoCode != 0, std::memory_order_relaxed);
}

CardFaults Card::faults()
{
    std::lock_guard lock(mutex_);
    return state_.faults;
}

std::vector<uint16_t> Card::played(int dac)
{
    std::lock_guard lock(mutex_);
    catchUp();
    if (dac < 0 || dac >= DacCount)
        return {};
    return played_[dac];
}

void Card::clearPlayed()
{
    std::lock_guard lock(mutex_);
    for (auto &p : played_)
        p.clear();
}

bool Card::awaitWaiter(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return waiterCame_.wait_for(lock, timeout, [&] { return state_.regs.waiters > 0; });
}

void Card::wake()
{
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

void Card::rebaseLocked(int64_t oldNs, int64_t newNs)
{
    const uint32_t hz = state_.setup.clockHz;
    const int64_t oldCycle = NsToCycles(oldNs, hz);
    catchUpTo(oldCycle);
    state_.regs.lastTickCycle += NsToCycles(newNs, hz) - oldCycle;
    changed_.notify_all();
}

} // namespace vorlix
