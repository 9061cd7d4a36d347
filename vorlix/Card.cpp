#include "vorlix/Card.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <csignal>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include "board/vorlix.h"
#include "vorlix/CardMath.h"

namespace vorlix {

using namespace board;
using sim::PointKind;

std::atomic<bool> Card::recording_{false};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr uint64_t HistoryMask = sim::HistoryCapacity - 1;
// Words one catch-up step takes at most, leaving room in a change for a few other points.
constexpr uint64_t MaxWordsPerStep = MaxPointsPerChange - 64;
constexpr uint32_t MinClockHz = 1000;
constexpr uint32_t MaxClockHz = 1'000'000'000;
constexpr uint32_t MinFifoCapacity = 16;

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

// The first DAC a chip select addresses, or -1 for a value that selects none (only the one-hot
// values 2 and 4 select DACs).
constexpr std::array<int8_t, FifoChipSelectMask + 1> FirstDacOfChip = [] {
    std::array<int8_t, FifoChipSelectMask + 1> first{};
    first.fill(-1);
    first[ChipSelectDacs0To3] = 0;
    first[ChipSelectDacs4To7] = DacsPerChip;
    return first;
}();

// Port A's lines as a program reads them: the latch while the port drives, else the inputs;
// bits 8-31 always from the inputs.
uint32_t PortALines(const CardState &s)
{
    const uint32_t lines = (s.dioControl & DioPortAOutput) ? s.portALatch : s.portAInputs;
    return (lines & board::PortALines) | (s.portAInputs & ~board::PortALines);
}

// Port A as the history shows it: the eight lines, and whether the card drives them.
uint16_t PortAShown(const CardState &s)
{
    return static_cast<uint16_t>((PortALines(s) & board::PortALines) |
                                 ((s.dioControl & DioPortAOutput) ? sim::PortADriven : 0));
}

bool ThreadAlive(int32_t pid, int32_t tid)
{
#if defined(__linux__)
    return syscall(SYS_tgkill, pid, tid, 0) == 0 || errno != ESRCH;
#else
    return kill(pid, 0) == 0 || errno != ESRCH;
#endif
}

// The oldest history point a reader may see: points older than HistoryKept may be overwritten
// by a change that never finished.
uint64_t OldestKept(const CardState &s)
{
    const uint64_t kept = s.historyNext > HistoryKept ? s.historyNext - HistoryKept : 0;
    return std::max(kept, s.historyFirst);
}

} // namespace

uint64_t SetupHash(const sim::BoardSetup &b)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void *data, size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    mix(b.name.data(), b.name.size());
    const uint64_t fields[] = {b.clockHz,      b.fifoCapacity, b.irqThreshold,  b.portAInputs,
                               b.failNameCode, b.failFifoFrom, b.failFifoCount, b.failFifoCode,
                               b.failIrqFrom,  b.failIrqCount, b.failIrqCode,   b.lateIrqUs};
    mix(fields, sizeof fields);
    return h;
}

// ---- a change --------------------------------------------------------------------------

Card::Edit::Edit(Card &card, Posted *posted) : card_(card)
{
    const bool recovered = card.m_.mutex.lock();
    const uint32_t live = card.m_.live.load(relaxed) & 1;
    spare_ = live ^ 1;
    card.m_.state[spare_] = card.m_.state[live];
    if (recovered)
        ++s().lockRecoveries;
    if (posted != nullptr && posted->card == &card && posted->holds()) {
        const int64_t at = posted->manualNs >= 0 ? std::min(posted->manualNs, nowNs()) : nowNs();
        card.catchUp(*this, math::NsToCycles(at, s().clockHz));
        card.publishPosted(*this, *posted);
    }
}

Card::Edit::~Edit()
{
    publish();
    if (stopPosting_)
        card_.m_.postEpoch.fetch_add(1, relaxed);
    if (wake_)
        card_.m_.wakeSeq.fetch_add(1);
    card_.m_.mutex.unlock();
    // Sequentially consistent with the waiter's count and its reading of wakeSeq: either it
    // is counted here, or it reads the new wakeSeq and does not sleep.
    if (wake_ && card_.m_.waiters.load() > 0)
        FutexWakeAll(card_.m_.wakeSeq);
}

void Card::Edit::publish()
{
    card_.m_.live.store(spare_, std::memory_order_release);
    spare_ ^= 1;
    points = 0;
}

void Card::Edit::checkpoint()
{
    publish();
    card_.m_.state[spare_] = card_.m_.state[spare_ ^ 1];
}

int64_t Card::Edit::nowNs()
{
    if (nowNs_ < 0)
        nowNs_ = card_.clock_.now();
    return nowNs_;
}

int64_t Card::Edit::nowCycle()
{
    return math::NsToCycles(nowNs(), s().clockHz);
}

// A look at the card that changes nothing: the published state under the lock, with no copy
// and nothing published (but a lock found held by a dead process is still counted).
class Card::View {
public:
    explicit View(Card &card) : m_(card.m_)
    {
        if (m_.mutex.lock()) {
            const uint32_t live = m_.live.load(relaxed) & 1;
            m_.state[live ^ 1] = m_.state[live];
            ++m_.state[live ^ 1].lockRecoveries;
            m_.live.store(live ^ 1, std::memory_order_release);
        }
    }
    ~View() { m_.mutex.unlock(); }
    View(const View &) = delete;
    View &operator=(const View &) = delete;
    const CardState &s() const { return m_.state[m_.live.load(relaxed) & 1]; }

private:
    SharedCard &m_;
};

// ---- setting up ------------------------------------------------------------------------

void Card::Create(SharedCard &m, Clock &clock, const sim::BoardSetup &setup)
{
    m.mutex.init();
    m.live.store(0, relaxed);
    m.wakeSeq.store(0, relaxed);
    m.waiters.store(0, relaxed);
    m.postEpoch.store(0, relaxed);
    m.state[0] = CardState{};
    Card card(m, clock);
    card.powerUp(setup);
}

bool Card::Sound(const SharedCard &m, const char *&reason)
{
    const CardState &s = m.state[m.live.load(relaxed) & 1];
    if (s.clockHz < MinClockHz || s.clockHz > MaxClockHz)
        reason = "its base clock is out of range";
    else if (s.fifoCapacity < MinFifoCapacity || s.fifoCapacity > sim::MaxFifoCapacity ||
             s.irqThreshold >= s.fifoCapacity)
        reason = "its FIFO size or threshold is out of range";
    else if (s.fifoTail < s.fifoHead || s.fifoTail - s.fifoHead > s.fifoCapacity ||
             s.fifoReserved > s.fifoCapacity)
        reason = "its FIFO level is out of range";
    else if (s.nameLength > MaxNameLength || s.nameSlot > 1)
        reason = "its name is out of range";
    else if (s.pointSize < MinPointSize || s.pointSize > MaxPointSize)
        reason = "its point size is out of range";
    else if (std::any_of(std::begin(s.dacRange), std::end(s.dacRange),
                         [](uint8_t r) { return r >= RangeCount; }))
        reason = "a DAC range is out of range";
    else if (s.historyFirst > s.historyNext)
        reason = "its history is out of order";
    else
        return true;
    return false;
}

void Card::powerUp(const sim::BoardSetup &setup)
{
    Edit e(*this, nullptr);
    powerUpLocked(e, setup, false);
}

void Card::powerUpAgain()
{
    Edit e(*this, nullptr);
    const CardState &s = e.s();
    sim::BoardSetup setup;
    setup.name.assign(m_.names[s.nameSlot], s.nameLength);
    setup.clockHz = s.clockHz;
    setup.fifoCapacity = s.fifoCapacity;
    setup.irqThreshold = s.irqThreshold;
    const uint64_t asked = s.setupHash; // still the setup the card was made from
    powerUpLocked(e, setup, true);
    e.s().setupHash = asked;
}

void Card::powerUpLocked(Edit &e, const sim::BoardSetup &in, bool keepInputs)
{
    CardState &s = e.s();
    CardState fresh;
    fresh.generation = s.generation + 1;
    fresh.setupHash = SetupHash(in);
    fresh.lockRecoveries = s.lockRecoveries;
    fresh.historyNext = s.historyNext;
    fresh.historyFirst = s.historyNext; // points before belong to the card before
    // Values outside what VORLIX_SIM accepts fall back to the defaults.
    if (in.clockHz >= MinClockHz && in.clockHz <= MaxClockHz)
        fresh.clockHz = in.clockHz;
    if (in.fifoCapacity >= MinFifoCapacity && in.fifoCapacity <= sim::MaxFifoCapacity)
        fresh.fifoCapacity = in.fifoCapacity;
    fresh.irqThreshold =
        in.irqThreshold < fresh.fifoCapacity ? in.irqThreshold : fresh.fifoCapacity / 4 * 3;
    // The name goes into the name slot the published state does not use.
    fresh.nameSlot = s.nameSlot ^ 1;
    const size_t length = std::min<size_t>(in.name.size(), MaxNameLength);
    std::memcpy(m_.names[fresh.nameSlot], in.name.data(), length);
    m_.names[fresh.nameSlot][length] = '\0';
    fresh.nameLength = static_cast<uint32_t>(length);

    fresh.portAInputs = keepInputs ? s.portAInputs : in.portAInputs;
    std::fill(std::begin(fresh.dacCode), std::end(fresh.dacCode), uint16_t(MidScaleCode));
    std::fill(std::begin(fresh.dacRange), std::end(fresh.dacRange), uint8_t(RangeBip10V));
    fresh.portAShown = PortAShown(fresh);
    fresh.nameFault = in.failNameCode;
    fresh.fifoFault = {in.failFifoFrom, in.failFifoCount, in.failFifoCode, 0};
    fresh.irqFault = {in.failIrqFrom, in.failIrqCount, in.failIrqCode, 0};
    fresh.lateIrqUs = in.lateIrqUs;
    s = fresh;
    e.points = 0;
    record(e, PointKind::PowerUp, 0, fresh.portAShown, e.nowCycle());
    for (auto &p : played_)
        p.clear();
    e.wakeWaiters();
    e.stopPosting();
}

// ---- registers --------------------------------------------------------------------------

namespace {

// The registers whose reading changes nothing: as the state holds them.
uint32_t StoredRegister(const CardState &s, uint32_t offset)
{
    switch (offset) {
    case ClockRateRegister:
        return s.clockHz;
    case FifoSizeRegister:
        return s.fifoCapacity;
    case InterruptControlRegister:
        return s.interruptControl;
    case DioControlRegister:
        return s.dioControl;
    default:
        return 0; // write-only, unknown or unaligned
    }
}

} // namespace

uint32_t Card::read(uint32_t offset, Posted *posted)
{
    const bool changes =
        offset == StatusRegister || offset == FifoRegister || offset == PortARegister;
    if (!changes && (posted == nullptr || !posted->holds())) {
        const View v(*this);
        return StoredRegister(v.s(), offset);
    }
    Edit e(*this, posted);
    CardState &s = e.s();
    switch (offset) {
    case StatusRegister: {
        catchUp(e, e.nowCycle());
        uint32_t status = 0;
        if (s.fifoLevel() <= s.irqThreshold)
            status |= StatusFifoWantsWords;
        if (s.fifoLevel() == 0)
            status |= StatusFifoEmpty;
        return status;
    }
    case FifoRegister:
        catchUp(e, e.nowCycle());
        return s.fifoLevel();
    case PortARegister:
        ++s.portAReads;
        return PortALines(s);
    default:
        return StoredRegister(s, offset);
    }
}

uint32_t Card::write(uint32_t offset, uint32_t value, Posted *posted)
{
    if (!ValidOffset(offset))
        return VORLIX_ERROR_INVALID_OFFSET;
    if (offset == FifoRegister) {
        Posted none;
        return writeFifo(value, posted != nullptr ? *posted : none);
    }
    Edit e(*this, posted);
    CardState &s = e.s();
    const int64_t now = e.nowCycle();
    switch (offset) {
    case SetupRegister:
        s.setup = value;
        return VORLIX_OK;
    case RateDividerRegister:
        catchUp(e, now); // ticks so far under the old divider
        if (s.rateDivider == 0 && value != 0)
            s.fifoLowest = s.fifoLevel(); // a new run of the pacer
        s.rateDivider = value;
        s.lastTickCycle = now;
        break;
    case InterruptControlRegister:
        catchUp(e, now); // a crossing before the enable must not latch
        s.interruptControl = value;
        break;
    case PortARegister:
        catchUp(e, now); // keeps the history in time order
        s.portALatch = value;
        updatePortA(e);
        return VORLIX_OK;
    case DioControlRegister:
        catchUp(e, now);
        s.dioControl = value;
        updatePortA(e);
        return VORLIX_OK;
    case PointSizeRegister:
        if (value < MinPointSize || value > MaxPointSize)
            return VORLIX_ERROR_INVALID_VALUE;
        catchUp(e, now); // ticks so far took the old point size
        s.pointSize = value;
        break;
    default:
        return VORLIX_ERROR_INVALID_OFFSET; // read-only
    }
    updateIrq(e, now);
    e.wakeWaiters(); // a waiter recomputes its deadline
    return VORLIX_OK;
}

uint32_t Card::writeFifo(uint32_t word, Posted &posted)
{
    Edit e(*this, &posted);
    CardState &s = e.s();
    const int64_t now = e.nowCycle();
    catchUp(e, now);
    if (const uint32_t code = s.fifoFault.next()) {
        ++s.fifoFailed;
        return code;
    }
    uint32_t free = s.fifoCapacity - s.fifoLevel() - s.fifoReserved;
    if (free == 0 && s.fifoReserved > 0) {
        purgeDeadPosters(s);
        free = s.fifoCapacity - s.fifoLevel() - s.fifoReserved;
    }
    if (free == 0) {
        ++s.fifoRefused;
        return VORLIX_ERROR_FIFO_FULL;
    }
    m_.fifo[s.fifoTail % s.fifoCapacity] = word;
    ++s.fifoTail;
    --free;
    updateIrq(e, now);

    // Room for the thread's next writes, posted without the lock, unless a fault is to meet
    // them one by one.
    if (free > 0 && !s.fifoFault.armed() && posted.pid != 0) {
        for (Poster &p : s.posters) {
            if (p.pid != 0)
                continue;
            const uint32_t room = std::min(free, PostedWords);
            p = {posted.pid, posted.tid, room};
            s.fifoReserved += room;
            posted.card = this;
            posted.room = room;
            posted.count = 0;
            posted.epoch = postEpoch();
            posted.generation = s.generation;
            posted.manualNs = clock_.manualNow();
            break;
        }
    }
    return VORLIX_OK;
}

void Card::flush(Posted &posted)
{
    Edit e(*this, &posted);
}

void Card::publishPosted(Edit &e, Posted &posted)
{
    CardState &s = e.s();
    // Words posted before a power-up went to the card before it.
    if (posted.generation == s.generation) {
        for (Poster &p : s.posters) {
            if (p.pid == posted.pid && p.tid == posted.tid && p.words == posted.room) {
                s.fifoReserved -= p.words;
                p = {};
                for (uint32_t i = 0; i < posted.count; ++i)
                    m_.fifo[(s.fifoTail + i) % s.fifoCapacity] = posted.words[i];
                s.fifoTail += posted.count;
                break;
            }
        }
        updateIrq(e, e.nowCycle());
    }
    posted.card = nullptr;
    posted.room = 0;
    posted.count = 0;
}

void Card::purgeDeadPosters(CardState &s)
{
    for (Poster &p : s.posters) {
        if (p.pid != 0 && !ThreadAlive(p.pid, p.tid)) {
            s.fifoReserved -= p.words;
            p = {};
        }
    }
}

// ---- pacer ------------------------------------------------------------------------------

void Card::catchUp(Edit &e, int64_t nowCycle)
{
    // Long catch-ups are published in steps, so that one change never writes more history
    // points than readers leave aside.
    for (;;) {
        const CardState &s = e.s();
        const math::CatchUpPlan plan =
            math::PlanCatchUp(s.lastTickCycle, s.rateDivider, s.pointSize, s.fifoLevel(), nowCycle);
        if (plan.ticks == 0)
            return; // nothing due, or the pacer stopped
        if (plan.wordsTaken + e.points <= MaxWordsPerStep) {
            catchUpStep(e, plan);
            return;
        }
        const uint64_t ticks = std::max<uint64_t>(1, MaxWordsPerStep / s.pointSize);
        catchUpStep(
            e, math::PlanCatchUp(s.lastTickCycle, s.rateDivider, s.pointSize, s.fifoLevel(),
                                 s.lastTickCycle + static_cast<int64_t>(ticks) * s.rateDivider));
        e.checkpoint();
    }
}

void Card::catchUpStep(Edit &e, const math::CatchUpPlan &plan)
{
    CardState &s = e.s();
    const uint64_t level = s.fifoLevel();
    const int64_t crossing =
        math::CrossingCycle(s.lastTickCycle, s.rateDivider, s.pointSize, level, s.irqThreshold);
    const bool recording = recording_.load(relaxed);
    const uint32_t capacity = s.fifoCapacity;
    uint64_t index = s.fifoHead % capacity;
    int64_t cycle = s.lastTickCycle; // of the tick taking the word
    uint32_t inTick = 0;             // words the tick has taken
    for (uint64_t i = 0; i < plan.wordsTaken; ++i) {
        if (inTick == 0)
            cycle += s.rateDivider;
        play(s, m_.fifo[index], cycle, recording);
        if (++inTick == s.pointSize)
            inTick = 0;
        if (++index == capacity)
            index = 0;
    }
    e.points += plan.wordsTaken;
    s.fifoHead += plan.wordsTaken;
    if (plan.underrunTicks > 0) {
        record(e, PointKind::Underrun, 0, 0, plan.firstUnderrunCycle,
               static_cast<uint32_t>(std::min<uint64_t>(plan.underrunTicks, UINT32_MAX)));
        s.underruns += plan.underrunTicks;
        s.lastUnderrunCycle = plan.lastUnderrunCycle;
    }
    s.lastTickCycle = plan.lastTickCycle;
    s.fifoLowest = std::min(s.fifoLowest, s.fifoLevel());
    updateIrq(e, crossing);
}

void Card::play(CardState &s, uint32_t word, int64_t cycle, bool recording)
{
    const int first = FirstDacOfChip[(word >> FifoChipSelectShift) & FifoChipSelectMask];
    if (first < 0)
        return; // no DAC selected: the word is consumed without effect
    const auto dac = static_cast<size_t>(first) + ((word >> FifoChannelShift) & FifoChannelMask);
    const auto code = static_cast<uint16_t>(word & FifoCountsMask);
    s.dacCode[dac] = code;
    sim::Point &point = m_.history[s.historyNext++ & HistoryMask];
    point.cycle = cycle;
    point.ticks = 0;
    point.value = code;
    point.dac = static_cast<uint8_t>(dac);
    point.kind = PointKind::Played;
    if (recording && played_[dac].size() < MaxPlayedRecord)
        played_[dac].push_back(code);
}

void Card::record(Edit &e, PointKind kind, uint8_t dac, uint16_t value, int64_t cycle,
                  uint32_t ticks)
{
    CardState &s = e.s();
    m_.history[s.historyNext++ & HistoryMask] = {cycle, ticks, value, dac, kind};
    ++e.points;
}

// ---- interrupt --------------------------------------------------------------------------

void Card::updateIrq(Edit &e, int64_t crossing)
{
    CardState &s = e.s();
    const bool wants = s.fifoLevel() <= s.irqThreshold;
    if (wants && !s.fifoWanted && (s.interruptControl & InterruptFifoEnable)) {
        s.irqPending = true;
        s.irqCycle = crossing;
        ++s.interrupts;
        e.wakeWaiters();
    }
    s.fifoWanted = wants;
}

uint32_t Card::waitForIrq(Posted *posted)
{
    uint64_t generation = 0;
    uint64_t aborts = 0;
    {
        Edit e(*this, posted);
        CardState &s = e.s();
        if (const uint32_t code = s.irqFault.next()) {
            ++s.irqWaits;
            return code; // at once, without waiting
        }
        generation = s.generation;
        aborts = s.abortSeq;
    }
    m_.waiters.fetch_add(1);
    FutexWakeAll(m_.waiters); // for AwaitIrqWaiter
    for (;;) {
        int64_t deadline = -1;
        uint32_t seq = 0;
        {
            Edit e(*this, nullptr);
            CardState &s = e.s();
            // The sequence before the clock: an AdvanceClock that moves the clock after this
            // read moves the sequence after it too, so the sleep below cannot miss it.
            seq = m_.wakeSeq.load();
            catchUp(e, e.nowCycle());
            bool done = s.generation != generation; // powered up anew: a fresh card
            if (!done && (s.abortSeq != aborts || s.abortLatched)) {
                s.abortLatched = false;
                done = true;
            }
            const int64_t lateNs = int64_t{s.lateIrqUs} * 1000;
            if (!done && s.irqPending) {
                deadline = math::WakeNs(s.irqCycle, s.clockHz, lateNs);
                if (lateNs == 0 || e.nowNs() >= deadline) {
                    s.irqPending = false;
                    done = true;
                }
            } else if (!done) {
                const int64_t crossing = math::CrossingCycle(
                    s.lastTickCycle, (s.interruptControl & InterruptFifoEnable) ? s.rateDivider : 0,
                    s.pointSize, s.fifoLevel(), s.irqThreshold);
                deadline = crossing < 0 ? -1 : math::WakeNs(crossing, s.clockHz, lateNs);
            }
            if (done) {
                ++s.irqWaits;
                break;
            }
        }
        // On the manual clock only AdvanceClock moves time, and it wakes every waiter.
        FutexWait(m_.wakeSeq, seq, clock_.manual() ? -1 : deadline);
    }
    m_.waiters.fetch_sub(1);
    return VORLIX_OK;
}

uint32_t Card::pollIrq(Posted *posted)
{
    Edit e(*this, posted);
    catchUp(e, e.nowCycle());
    e.s().irqPending = false;
    e.s().abortLatched = false;
    return VORLIX_OK;
}

uint32_t Card::abortIrqWait(Posted *posted)
{
    Edit e(*this, posted);
    // Releases every thread waiting now; latched for the next wait or poll as well.
    e.s().abortLatched = true;
    ++e.s().abortSeq;
    e.wakeWaiters();
    return VORLIX_OK;
}

// ---- Port A -----------------------------------------------------------------------------

void Card::updatePortA(Edit &e)
{
    CardState &s = e.s();
    const uint16_t shown = PortAShown(s);
    if (shown != s.portAShown) {
        s.portAShown = shown;
        record(e, PointKind::PortA, 0, shown, e.nowCycle());
    }
}

void Card::setPortAInputs(uint32_t lines, Posted *posted)
{
    Edit e(*this, posted);
    catchUp(e, e.nowCycle());
    e.s().portAInputs = lines;
    updatePortA(e);
}

// ---- name and DACs ----------------------------------------------------------------------

uint32_t Card::name(uint32_t bufferSize, char *name, uint32_t *nameLength, Posted *posted)
{
    if (name == nullptr || nameLength == nullptr)
        return VORLIX_ERROR_NULL_POINTER;
    if (posted != nullptr && posted->holds())
        flush(*posted);
    const View v(*this);
    const CardState &s = v.s();
    if (s.nameFault != 0)
        return s.nameFault;
    const uint32_t length = std::min(s.nameLength, MaxNameLength);
    *nameLength = length;
    if (length > bufferSize)
        return VORLIX_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(name, m_.names[s.nameSlot & 1], length);
    if (length < bufferSize)
        name[length] = '\0';
    return VORLIX_OK;
}

uint32_t Card::setRange(int32_t dac, uint32_t rangeCode, Posted *posted)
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
    Edit e(*this, posted);
    const int64_t now = e.nowCycle();
    catchUp(e, now);
    for (int d = first; d <= last; ++d) {
        e.s().dacRange[d] = static_cast<uint8_t>(range);
        record(e, PointKind::Range, static_cast<uint8_t>(d), static_cast<uint16_t>(range), now);
    }
    return VORLIX_OK;
}

uint32_t Card::outputVolts(int32_t dac, double volts, Posted *posted)
{
    int first, last;
    if (!DacSpan(dac, first, last))
        return VORLIX_ERROR_INVALID_DAC;
    Edit e(*this, posted);
    CardState &s = e.s();
    uint16_t codes[DacCount] = {};
    // Check every DAC first: with -1, one failure changes nothing.
    for (int d = first; d <= last; ++d) {
        if (s.dacRange[d] >= math::VoltRangeCount)
            return VORLIX_ERROR_INVALID_RANGE;
        const int32_t code = math::VoltsToCode(s.dacRange[d], volts);
        if (code < 0)
            return VORLIX_ERROR_INVALID_VALUE;
        codes[d] = static_cast<uint16_t>(code);
    }
    const int64_t now = e.nowCycle();
    catchUp(e, now);
    for (int d = first; d <= last; ++d) {
        s.dacCode[d] = codes[d];
        record(e, PointKind::Set, static_cast<uint8_t>(d), codes[d], now);
    }
    return VORLIX_OK;
}

uint32_t Card::outputCounts(int32_t dac, uint64_t counts, Posted *posted)
{
    int first, last;
    if (!DacSpan(dac, first, last))
        return VORLIX_ERROR_INVALID_DAC;
    if (counts > MaxDacCode)
        return VORLIX_ERROR_INVALID_VALUE;
    Edit e(*this, posted);
    const int64_t now = e.nowCycle();
    catchUp(e, now);
    for (int d = first; d <= last; ++d) {
        e.s().dacCode[d] = static_cast<uint16_t>(counts);
        record(e, PointKind::Set, static_cast<uint8_t>(d), static_cast<uint16_t>(counts), now);
    }
    return VORLIX_OK;
}

// ---- control ----------------------------------------------------------------------------

void Card::status(sim::BoardStatus &out, Posted *posted)
{
    Edit e(*this, posted);
    const int64_t now = e.nowCycle();
    catchUp(e, now);
    const CardState &s = e.s();
    out.generation = s.generation;
    out.name.assign(m_.names[s.nameSlot & 1], std::min(s.nameLength, MaxNameLength));
    out.clockHz = s.clockHz;
    out.fifoCapacity = s.fifoCapacity;
    out.irqThreshold = s.irqThreshold;
    out.nowCycle = now;
    out.fifoLevel = s.fifoLevel();
    out.fifoLowest = s.fifoLowest;
    out.fifoAccepted = s.fifoTail;
    out.fifoRefused = s.fifoRefused;
    out.fifoFailed = s.fifoFailed;
    out.wordsPlayed = s.fifoHead;
    out.underruns = s.underruns;
    out.lastUnderrunCycle = s.lastUnderrunCycle;
    out.interrupts = s.interrupts;
    out.irqWaits = s.irqWaits;
    out.rateDivider = s.rateDivider;
    out.pointSize = s.pointSize;
    out.irqEnabled = (s.interruptControl & InterruptFifoEnable) != 0;
    out.irqPending = s.irqPending;
    for (int d = 0; d < DacCount; ++d) {
        out.dacCode[d] = s.dacCode[d];
        out.dacRange[d] = s.dacRange[d];
    }
    out.portALatch = s.portALatch;
    out.dioControl = s.dioControl;
    out.portAInputs = s.portAInputs;
    out.portALines = PortALines(s);
    out.historyNext = s.historyNext;
    out.faults.nameCode = s.nameFault;
    out.faults.fifo = {s.fifoFault.from, s.fifoFault.count, s.fifoFault.code, s.fifoFault.done};
    out.faults.irq = {s.irqFault.from, s.irqFault.count, s.irqFault.code, s.irqFault.done};
    out.faults.lateIrqUs = s.lateIrqUs;
    out.lockRecoveries = s.lockRecoveries;
}

void Card::catchUpNow()
{
    Edit e(*this, nullptr);
    catchUp(e, e.nowCycle());
}

sim::HistoryRead Card::historySince(uint64_t from, size_t max)
{
    catchUpNow(); // what the pacer played up to now is history too
    return readHistory(from, max);
}

sim::HistoryRead Card::readHistory(uint64_t from, size_t max)
{
    sim::HistoryRead read;
    bool firstSlice = true;
    while (read.points.size() < max) {
        const View v(*this);
        const CardState &s = v.s();
        const uint64_t oldest = OldestKept(s);
        if (firstSlice) {
            if (from > s.historyNext)
                from = oldest; // a cursor from before a power-up of another time: start over
            if (from < oldest) {
                read.lost = oldest - from;
                from = oldest;
            }
            read.first = from;
            firstSlice = false;
        } else if (from < oldest) {
            break; // overwritten while the lock was let go: the next call counts it as lost
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(
            {s.historyNext - from, max - read.points.size(), sim::HistorySlice}));
        if (n == 0)
            break;
        const size_t at = read.points.size();
        read.points.resize(at + n);
        for (size_t i = 0; i < n; ++i)
            read.points[at + i] = m_.history[(from + i) & HistoryMask];
        from += n;
    }
    read.next = from;
    return read;
}

std::vector<sim::Point> Card::historyBetween(int64_t fromCycle, int64_t toCycle, size_t max)
{
    catchUpNow();
    uint64_t start = 0;
    {
        const View v(*this);
        const CardState &s = v.s();
        // Points are in time order: the first at or after fromCycle by bisection.
        uint64_t lo = OldestKept(s);
        uint64_t hi = s.historyNext;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (m_.history[mid & HistoryMask].cycle < fromCycle)
                lo = mid + 1;
            else
                hi = mid;
        }
        start = lo;
    }
    std::vector<sim::Point> points;
    while (points.size() < max) {
        sim::HistoryRead slice =
            readHistory(start, std::min(max - points.size(), sim::HistorySlice));
        bool end = slice.points.empty();
        for (const sim::Point &p : slice.points) {
            if (p.cycle >= toCycle) {
                end = true;
                break;
            }
            points.push_back(p);
        }
        if (end)
            break;
        start = slice.next;
    }
    return points;
}

std::vector<sim::Point> Card::historyNewest(size_t n)
{
    catchUpNow();
    uint64_t start = 0;
    {
        const View v(*this);
        const CardState &s = v.s();
        const uint64_t available = s.historyNext - OldestKept(s);
        start = s.historyNext - std::min<uint64_t>(n, available);
    }
    return readHistory(start, n).points;
}

std::vector<uint16_t> Card::played(int dac)
{
    if (dac < 0 || dac >= DacCount)
        return {};
    Edit e(*this, nullptr);
    catchUp(e, e.nowCycle());
    return played_[static_cast<size_t>(dac)];
}

void Card::clearPlayed()
{
    const View v(*this);
    for (auto &p : played_)
        p.clear();
}

bool Card::awaitWaiter(std::chrono::milliseconds timeout, uint32_t threads)
{
    const int64_t deadline = MonotonicNs() + static_cast<int64_t>(timeout.count()) * 1'000'000;
    for (;;) {
        const uint32_t waiting = m_.waiters.load(std::memory_order_acquire);
        if (waiting >= threads)
            return true;
        if (MonotonicNs() >= deadline)
            return false;
        FutexWait(m_.waiters, waiting, deadline);
    }
}

void Card::wake()
{
    m_.wakeSeq.fetch_add(1);
    if (m_.waiters.load() > 0)
        FutexWakeAll(m_.wakeSeq);
}

void Card::SwitchClock(const std::vector<Card *> &cards, Clock &clock, bool manual)
{
    // Every card's lock is held across the switch, so that no card sees two sources at once.
    std::vector<std::unique_ptr<Edit>> edits;
    for (Card *c : cards)
        edits.push_back(std::make_unique<Edit>(*c, nullptr));
    const int64_t oldNs = clock.now();
    clock.setManual(manual);
    const int64_t newNs = clock.now();
    for (size_t i = 0; i < cards.size(); ++i) {
        Edit &e = *edits[i];
        CardState &s = e.s();
        const int64_t oldCycle = math::NsToCycles(oldNs, s.clockHz);
        cards[i]->catchUp(e, oldCycle);
        s.lastTickCycle += math::NsToCycles(newNs, s.clockHz) - oldCycle;
        s.historyFirst = s.historyNext; // cycles of the old time base do not compare
        e.wakeWaiters();
        e.stopPosting();
    }
}

} // namespace vorlix
