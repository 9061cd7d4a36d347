// The card's behaviour: a use of the card (Access), the pacer and the writer lanes, registers,
// interrupt, DACs and Port A. Its history is in CardHistory.cpp, its setup, checks and clock
// switch in CardSetup.cpp.
#include "vorlix/Card.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "board/FifoWord.h"
#include "vorlix/CardPlay.h"
#include "vorlix/Lanes.h"
#include "vorlix/Sync.h"

namespace vorlix {

using namespace board;
using sim::PointKind;

std::atomic<bool> Card::recording_{false};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
// Words one pacer step takes at most, leaving room in a change for the step's underrun points
// and a few other points.
constexpr uint64_t MaxWordsPerStep = MaxPointsPerChange - MaxUnderrunPoints - 64;
// A waiting thread looks at its card at least this often, so that a waker killed before it
// woke anyone, or a waiter count written over in the file, costs a wait at most this much.
constexpr int64_t MaxWaitSliceNs = 1'000'000'000;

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

uint32_t PortALines(const CardState &s)
{
    const uint32_t lines = (s.dioControl & DioPortAOutput) ? s.portALatch : s.portAInputs;
    return (lines & board::PortALines) | (s.portAInputs & ~board::PortALines);
}

uint16_t PortAShown(const CardState &s)
{
    return static_cast<uint16_t>((PortALines(s) & board::PortALines) |
                                 ((s.dioControl & DioPortAOutput) ? sim::PortADriven : 0));
}

Card::Card(SharedCard &memory, Clock &clock, ProcessTable &processes, uint32_t board,
           const std::string &where)
    : m_(memory), clock_(clock), processes_(processes), board_(board), where_(where)
{
}

// ---- a use of the card -------------------------------------------------------------------

Card::Access::Access(Card &card, Mode mode) : card_(card)
{
    lockWord_ = LockWordOf(card.processes_.self());
    const LockOutcome lock =
        TakeLock(card.m_.lock, card.processes_, ThreadPatienceNs, card.lockers_);
    if (lock.how == Locked::Busy) {
        error_ = VORLIX_ERROR_CARD_BUSY;
        card.reportBusy(lock.word);
        return;
    }
    locked_ = true;
    card.busyReported_.store(false, relaxed);
    // This process's copy is current while the published state is the one it published or
    // copied last; else the published one is copied out and checked before any use.
    const CardState &published = card.m_.state[card.m_.live.load(std::memory_order_acquire) & 1];
    if (!card.localSound_ || published.seq != card.local_.seq) {
        std::memcpy(static_cast<void *>(&card.local_), &published, sizeof(CardState));
        const std::string why = card.check(card.local_);
        card.localSound_ = why.empty();
        if (!card.localSound_ && mode == Mode::Use) {
            fail(why);
            return;
        }
    }
    publishedHead_ = card.local_.fifoHead;
    if (lock.how == Locked::Recovered) {
        if (card.localSound_)
            ++s().lockRecoveries;
        card.reportRecovery(lock.word);
        wake_ = true; // the holder may have died between a change and its wake-up
    }
}

Card::Access::~Access()
{
    if (!locked_)
        return;
    if (dirty_ && error_ == 0)
        publish();
    // Waiters are woken before the lock goes: a process killed between the two leaves the
    // lock behind, and whoever recovers it wakes them.
    if (wake_)
        card_.wakeAll();
    ReleaseLock(card_.m_.lock, lockWord_, card_.lockers_);
}

void Card::Access::publish()
{
    CardState &s = card_.local_;
    ++s.seq;
    const uint32_t live = card_.m_.live.load(relaxed) & 1;
    if (vorlix_before_publish != nullptr) [[unlikely]]
        vorlix_before_publish(&s, &card_.m_.state[live]);
    const uint32_t spare = live ^ 1;
    std::memcpy(static_cast<void *>(&card_.m_.state[spare]), &s, sizeof s);
    card_.m_.live.store(spare, std::memory_order_release);
    publishedHead_ = s.fifoHead;
    dirty_ = false;
    points = 0;
    card_.damageReported_.store(false, relaxed); // sound again: a new damage is news
}

void Card::Access::checkpoint()
{
    publish();
}

void Card::Access::publishFreedSlots(uint64_t words)
{
    const CardState &v = view();
    if (v.fifoTail + words - publishedHead_ > v.fifoCapacity)
        checkpoint();
}

int64_t Card::Access::nowNs()
{
    if (nowNs_ < 0)
        readClock();
    return nowNs_;
}

void Card::Access::fail(const std::string &why)
{
    error_ = VORLIX_ERROR_CARD_DAMAGED;
    card_.localSound_ = false; // this copy is not published, and the next use copies afresh
    // Writers leave their lanes' fast path, and so meet the refusal too.
    for (Lane &lane : card_.m_.lanes)
        lane.limit.store(0, std::memory_order_release);
    card_.reportDamage(why);
}

// ---- lanes and pacer --------------------------------------------------------------------

bool Card::lanesHoldWords(const CardState &s) const
{
    for (uint32_t i = 0; i < MaxLanes; ++i) {
        const LaneState &lane = s.lanes[i];
        if (lane.grantTop != lane.head &&
            m_.lanes[i].tail.load(std::memory_order_relaxed) != lane.head)
            return true;
    }
    return false;
}

std::string Card::laneTail(const LaneState &lane, uint32_t i, uint64_t &tail) const
{
    tail = lane.head;
    if (lane.grantTop == lane.head)
        return {}; // no word can come
    tail = m_.lanes[i].tail.load(std::memory_order_acquire);
    if (tail >= lane.head && tail <= lane.grantTop)
        return {};
    return "writer lane " + std::to_string(i) + " counts " + std::to_string(tail) +
           " words, outside " + std::to_string(lane.head) + ".." + std::to_string(lane.grantTop);
}

std::string Card::pacerTime(const CardState &s, int64_t nowCycle)
{
    if (s.rateDivider == 0 || s.lastTickCycle <= nowCycle)
        return {};
    return "its last pacer tick, cycle " + std::to_string(s.lastTickCycle) +
           ", lies after the card's time " + std::to_string(nowCycle);
}

std::string Card::check(const CardState &s) const
{
    std::string why = CheckState(s);
    uint64_t tail = 0;
    for (uint32_t i = 0; i < MaxLanes && why.empty(); ++i)
        why = laneTail(s.lanes[i], i, tail);
    if (why.empty() && s.rateDivider != 0)
        why = pacerTime(s, math::NsToCycles(clock_.now(), s.clockHz));
    return why;
}

bool Card::catchUp(Access &e)
{
    const CardState &v = e.view();
    uint64_t tails[MaxLanes] = {};
    bool words = false;
    for (uint32_t i = 0; i < MaxLanes; ++i) {
        if (const std::string why = laneTail(v.lanes[i], i, tails[i]); !why.empty()) {
            e.fail(why);
            return false;
        }
        words = words || tails[i] != v.lanes[i].head;
    }
    // The clock after the lanes: every word taken here was written before this moment.
    e.readClock();
    const int64_t now = e.nowNs();
    const int64_t nowCycle = math::NsToCycles(now, v.clockHz);
    if (const std::string why = pacerTime(v, nowCycle); !why.empty()) {
        e.fail(why);
        return false;
    }
    if (words)
        drainLanes(e, tails, now);
    pacerTo(e, nowCycle);
    revokeOthers(e);
    return true;
}

void Card::drainLanes(Access &e, const uint64_t (&tails)[MaxLanes], int64_t nowNs)
{
    constexpr uint64_t Mask = LaneRing - 1;
    const bool manual = clock_.manual();
    struct Cursor {
        uint64_t at = 0, end = 0; // words still to take
        uint64_t groupEnd = 0;    // one past the current group
        int64_t arrival = 0;      // when the current group's words arrived at the latest
    };
    Cursor cursors[MaxLanes];
    // The group that starts at the cursor, and when its words arrived at the latest; times from
    // the file are not trusted, so they are clamped into order and to now.
    auto group = [&](uint32_t i) {
        Cursor &c = cursors[i];
        const Lane &lane = m_.lanes[i];
        if (manual) {
            // Words of one clock reading, which they arrived at.
            const int64_t stamp = lane.stamps[c.at & Mask].load(relaxed);
            c.groupEnd = c.at + 1;
            while (c.groupEnd < c.end && lane.stamps[c.groupEnd & Mask].load(relaxed) == stamp)
                ++c.groupEnd;
            c.arrival = std::clamp(stamp, c.arrival, nowNs);
            return;
        }
        // The rest of the word's group: they arrived by the time the next group began.
        c.groupEnd = std::min(c.end, (c.at / GroupWords + 1) * GroupWords);
        const int64_t next = c.groupEnd < c.end
                                 ? lane.groupStamps[(c.groupEnd & Mask) / GroupWords].load(relaxed)
                                 : nowNs;
        c.arrival = std::clamp(next, c.arrival, nowNs);
    };
    for (uint32_t i = 0; i < MaxLanes; ++i) {
        Cursor &c = cursors[i];
        c.at = e.view().lanes[i].head;
        c.end = tails[i];
        if (c.at < c.end)
            group(i);
    }
    // The first moment at which the pacer's next tick is due: groups that arrive before it
    // need no catch-up (most do, at any rate the stream reaches).
    auto nextTickNs = [&e] {
        const CardState &v = e.view();
        return v.rateDivider == 0
                   ? std::numeric_limits<int64_t>::max()
                   : math::CyclesToNsCeil(v.lastTickCycle + v.rateDivider, v.clockHz);
    };
    int64_t tickDue = nextTickNs();
    for (;;) {
        int pick = -1;
        for (uint32_t i = 0; i < MaxLanes; ++i)
            if (cursors[i].at < cursors[i].end &&
                (pick < 0 || cursors[i].arrival < cursors[pick].arrival))
                pick = static_cast<int>(i);
        if (pick < 0)
            break;
        Cursor &c = cursors[pick];
        if (c.arrival >= tickDue) {
            pacerTo(e, math::NsToCycles(c.arrival, e.view().clockHz));
            tickDue = nextTickNs();
        }
        queueWords(e, m_.lanes[pick], c.at, c.groupEnd);
        CardState &s = e.s();
        s.fifoAccepted += c.groupEnd - c.at;
        LaneState &state = s.lanes[pick];
        state.head = c.groupEnd;
        // Words written against room taken back meanwhile: the room stays none.
        state.limit = std::max(state.limit, state.head);
        updateIrq(e, -1);
        c.at = c.groupEnd;
        if (c.at < c.end)
            group(static_cast<uint32_t>(pick));
    }
}

void Card::queueWords(Access &e, const Lane &lane, uint64_t from, uint64_t to)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free);
    const uint32_t capacity = e.view().fifoCapacity;
    const uint64_t n = to - from;
    const uint64_t taken = std::min<uint64_t>(n, capacity - e.view().fifoLevel());
    e.publishFreedSlots(taken);
    CardState &s = e.s();
    // Copied in runs that wrap neither ring. The words were published (the lane's tail was read
    // with acquire), and their slots are written again only a ring later, which the lane's
    // limit (at most MaxGrant past its head) allows once the card has taken them.
    uint64_t at = s.fifoTail % capacity;
    for (uint64_t done = 0; done < taken;) {
        const uint64_t slot = (from + done) & (LaneRing - 1);
        const uint64_t run = std::min({taken - done, LaneRing - slot, capacity - at});
        std::memcpy(&m_.fifo[at], &lane.words[slot], run * sizeof(uint32_t));
        done += run;
        at += run;
        if (at == capacity)
            at = 0;
    }
    s.fifoTail += taken;
    s.fifoDropped += n - taken; // written against room taken back just before (Lanes.h)
}

void Card::queueWord(Access &e, uint32_t word)
{
    const bool room = e.view().fifoLevel() < e.view().fifoCapacity;
    e.publishFreedSlots(room ? 1 : 0);
    CardState &s = e.s();
    if (room) {
        m_.fifo[s.fifoTail % s.fifoCapacity] = word;
        ++s.fifoTail;
    } else {
        ++s.fifoDropped; // written against room taken back just before (Lanes.h)
    }
}

void Card::revokeOthers(Access &e)
{
    const Writer *w = ThreadWriter;
    const uint64_t mine = (w != nullptr && w->card == this) ? w->token : 0;
    for (uint32_t i = 0; i < MaxLanes; ++i) {
        const LaneState &lane = e.view().lanes[i];
        if (lane.limit == lane.head || (mine != 0 && lane.owner == mine))
            continue;
        // Words its writer wrote since the lanes were read may still come, up to the room it
        // had: that room is kept out of what this use gives away (see writeFifo).
        e.revokedRoom += lane.limit - lane.head;
        e.s().lanes[i].limit = lane.head;
        m_.lanes[i].limit.store(lane.head, std::memory_order_release);
    }
}

void Card::pacerTo(Access &e, int64_t cycle)
{
    // Long catch-ups are published in steps, so that one change never writes more history
    // points than readers leave aside.
    for (;;) {
        const CardState &s = e.view();
        const math::CatchUpPlan plan =
            math::PlanCatchUp(s.lastTickCycle, s.rateDivider, s.pointSize, s.fifoLevel(), cycle);
        if (plan.ticks == 0)
            return; // nothing due, or the pacer stopped
        if (plan.wordsTaken + e.points <= MaxWordsPerStep) {
            pacerStep(e, plan);
            return;
        }
        if (e.points > 0) {
            e.checkpoint(); // a long step starts with the whole of a change's points
            continue;
        }
        const uint64_t ticks = std::max<uint64_t>(1, MaxWordsPerStep / s.pointSize);
        pacerStep(e,
                  math::PlanCatchUp(s.lastTickCycle, s.rateDivider, s.pointSize, s.fifoLevel(),
                                    s.lastTickCycle + static_cast<int64_t>(ticks) * s.rateDivider));
        e.checkpoint();
    }
}

void Card::pacerStep(Access &e, const math::CatchUpPlan &plan)
{
    CardState &s = e.s();
    // The tick that brings the level to the threshold, if this step crosses it.
    const int64_t crossing =
        s.fifoLevel() > s.irqThreshold && s.fifoLevel() - plan.wordsTaken <= s.irqThreshold
            ? math::CrossingCycle(s.lastTickCycle, s.rateDivider, s.pointSize, s.fifoLevel(),
                                  s.irqThreshold)
            : -1;
    if (plan.wordsTaken > 0)
        closeRun(e); // the underrun before these ticks ended
    if (recording_.load(relaxed)) {
        playRecording(s, plan.wordsTaken);
    } else {
        // The stream's path: whole points, each word to its DAC and into the history.
        s.historyNext = play::PlayPoints({.fifo = m_.fifo,
                                          .capacity = s.fifoCapacity,
                                          .index = s.fifoHead % s.fifoCapacity,
                                          .pointSize = s.pointSize,
                                          .divider = s.rateDivider,
                                          .lastTickCycle = s.lastTickCycle,
                                          .history = m_.history,
                                          .next = s.historyNext},
                                         plan.fullTicks, s.dacCode);
    }
    e.points += plan.wordsTaken;
    s.fifoHead += plan.wordsTaken;
    if (plan.underrunTicks > 0) {
        addUnderrun(e, plan.firstUnderrunCycle, plan.underrunTicks, s.rateDivider);
        s.underruns += plan.underrunTicks;
        s.lastUnderrunCycle = plan.lastUnderrunCycle;
    }
    s.lastTickCycle = plan.lastTickCycle;
    s.fifoLowest = std::min(s.fifoLowest, s.fifoLevel());
    updateIrq(e, crossing);
}

void Card::playRecording(CardState &s, uint64_t words)
{
    uint64_t index = s.fifoHead % s.fifoCapacity;
    int64_t cycle = s.lastTickCycle; // of the tick taking the word
    for (uint64_t i = 0; i < words; ++i) {
        if (i % s.pointSize == 0)
            cycle += s.rateDivider;
        const FifoTarget target = UnpackFifoWord(m_.fifo[index]);
        if (++index == s.fifoCapacity)
            index = 0;
        if (target.dac < 0)
            continue;
        const auto dac = static_cast<size_t>(target.dac);
        s.dacCode[dac] = target.code;
        m_.history[s.historyNext++ & (sim::HistoryCapacity - 1)] = {
            cycle, 0, target.code, static_cast<uint8_t>(dac), PointKind::Played};
        if (played_[dac].size() < MaxPlayedRecord)
            played_[dac].push_back(target.code);
    }
}

// ---- interrupt --------------------------------------------------------------------------

void Card::updateIrq(Access &e, int64_t crossing)
{
    const CardState &v = e.view();
    const bool wants = v.fifoLevel() <= v.irqThreshold;
    if (wants == (v.fifoWanted != 0))
        return;
    CardState &s = e.s();
    if (wants && (s.interruptControl & InterruptFifoEnable)) {
        s.irqPending = 1;
        s.irqCycle = crossing;
        ++s.interrupts;
        e.wakeWaiters();
    }
    s.fifoWanted = wants ? 1 : 0;
}

void Card::addWaiter(uint32_t slot, int delta)
{
    std::atomic<uint64_t> &word = m_.waiters[(slot % MaxProcesses) / 4];
    const uint64_t one = uint64_t{1} << (16 * (slot % 4));
    if (delta > 0)
        word.fetch_add(one);
    else
        word.fetch_sub(one);
}

bool Card::anyWaiters() const
{
    for (const auto &word : m_.waiters)
        if (word.load() != 0)
            return true;
    return false;
}

void Card::forgetWaiters(uint32_t slot)
{
    const uint64_t mask = uint64_t{0xFFFF} << (16 * (slot % 4));
    m_.waiters[(slot % MaxProcesses) / 4].fetch_and(~mask);
}

void Card::wakeAll()
{
    // Sequentially consistent with the waiter's count and its reading of wakeSeq: either it
    // is counted here, or it reads the new wakeSeq and does not sleep.
    m_.wakeSeq.fetch_add(1);
    if (anyWaiters())
        FutexWakeAll(m_.wakeSeq);
}

void Card::wake()
{
    wakeAll();
}

uint32_t Card::waitForIrq()
{
    uint64_t generation = 0;
    uint64_t aborts = 0;
    {
        Access e(*this);
        if (!e)
            return e.error();
        CardState &s = e.s();
        if (const uint32_t code = s.irqFault.next()) {
            ++s.irqWaits;
            return code; // at once, without waiting
        }
        generation = s.generation;
        aborts = s.abortSeq;
    }
    const uint32_t slot = processes_.self().slot;
    addWaiter(slot, +1);
    localWaiters_.fetch_add(1);
    // Wakes a thread in awaitWaiter() (AwaitIrqWaiter), only when one said it sleeps there:
    // the wake is a system call on every wait, and nearly always nobody listens.
    if (m_.waiterSeq.fetch_add(1) & WaiterWatched) {
        m_.waiterSeq.fetch_and(~WaiterWatched);
        FutexWakeAll(m_.waiterSeq);
    }
    uint32_t result = VORLIX_OK;
    for (;;) {
        int64_t deadline = -1;
        uint32_t seq = 0;
        {
            Access e(*this);
            if (!e) {
                result = e.error();
                break;
            }
            // The sequence before the clock: an AdvanceClock that moves the clock after this
            // read moves the sequence after it too, so the sleep below cannot miss it.
            seq = m_.wakeSeq.load();
            if (!catchUp(e)) {
                result = e.error();
                break;
            }
            const CardState &v = e.view();
            bool done = v.generation != generation; // powered up anew: a fresh card
            if (!done && (v.abortSeq != aborts || v.abortLatched)) {
                e.s().abortLatched = 0;
                done = true;
            }
            const int64_t lateNs = int64_t{v.lateIrqUs} * 1000;
            if (!done && v.irqPending) {
                // The tick that raised it lies in the past (a later one is a damaged value).
                const int64_t raised = std::clamp<int64_t>(v.irqCycle, 0, e.nowCycle());
                deadline = math::WakeNs(raised, v.clockHz, lateNs);
                if (lateNs == 0 || e.nowNs() >= deadline) {
                    e.s().irqPending = 0;
                    done = true;
                }
            } else if (!done) {
                const int64_t crossing = math::CrossingCycle(
                    v.lastTickCycle, (v.interruptControl & InterruptFifoEnable) ? v.rateDivider : 0,
                    v.pointSize, v.fifoLevel(), v.irqThreshold);
                deadline = crossing < 0 ? -1 : math::WakeNs(crossing, v.clockHz, lateNs);
            }
            if (done) {
                ++e.s().irqWaits;
                break;
            }
        }
        // On the manual clock only AdvanceClock moves time, and it wakes every waiter. Either
        // way the thread looks again at least once a slice.
        const int64_t slice = MonotonicNs() + MaxWaitSliceNs;
        const int64_t until = clock_.manual() || deadline < 0 ? slice : std::min(deadline, slice);
        FutexWait(m_.wakeSeq, seq, until);
    }
    addWaiter(slot, -1);
    localWaiters_.fetch_sub(1);
    return result;
}

uint32_t Card::pollIrq()
{
    Access e(*this);
    if (!e || !catchUp(e))
        return e.error();
    if (e.view().irqPending || e.view().abortLatched) {
        e.s().irqPending = 0;
        e.s().abortLatched = 0;
    }
    return VORLIX_OK;
}

uint32_t Card::abortIrqWait()
{
    Access e(*this);
    if (!e)
        return e.error();
    // Releases every thread waiting now; latched for the next wait or poll as well.
    e.s().abortLatched = 1;
    ++e.s().abortSeq;
    e.wakeWaiters();
    return VORLIX_OK;
}

bool Card::awaitWaiter(std::chrono::milliseconds timeout, uint32_t threads)
{
    const int64_t deadline = MonotonicNs() + static_cast<int64_t>(timeout.count()) * 1'000'000;
    for (;;) {
        // Said before counting: a thread that starts to wait after this either is counted
        // below or finds the mark and wakes this one.
        const uint32_t seq = m_.waiterSeq.fetch_or(WaiterWatched) | WaiterWatched;
        // This process's own waiters as it counts them; others' from the file, but for
        // counts left by a process that ended.
        const uint32_t self = processes_.self().slot;
        uint32_t waiting = localWaiters_.load();
        for (uint32_t slot = 0; slot < MaxProcesses; ++slot) {
            const auto count =
                static_cast<uint32_t>((m_.waiters[slot / 4].load() >> (16 * (slot % 4))) & 0xFFFF);
            if (slot != self && count != 0 && processes_.slotHeld(slot))
                waiting += count;
        }
        if (waiting >= threads)
            return true;
        const int64_t now = MonotonicNs();
        if (now >= deadline)
            return false;
        FutexWait(m_.waiterSeq, seq, std::min(deadline, now + 10'000'000));
    }
}

// ---- registers --------------------------------------------------------------------------

uint32_t Card::read(uint32_t offset, uint32_t &value)
{
    value = 0;
    Access e(*this);
    if (!e)
        return e.error();
    switch (offset) {
    case StatusRegister:
    case FifoRegister: {
        // With the pacer stopped, or nothing queued and nothing arriving, time changes
        // neither bit nor the level: no catch-up, no clock.
        const CardState &v = e.view();
        if (((v.rateDivider != 0 && v.fifoLevel() != 0) || lanesHoldWords(v)) && !catchUp(e))
            return e.error();
        const uint32_t level = e.view().fifoLevel();
        if (offset == FifoRegister) {
            value = level;
        } else {
            if (level <= e.view().irqThreshold)
                value |= StatusFifoWantsWords;
            if (level == 0)
                value |= StatusFifoEmpty;
        }
        return VORLIX_OK;
    }
    case PortARegister:
        ++e.s().portAReads;
        value = PortALines(e.view());
        return VORLIX_OK;
    default:
        value = StoredRegister(e.view(), offset);
        return VORLIX_OK;
    }
}

uint32_t Card::write(uint32_t offset, uint32_t value)
{
    if (!ValidOffset(offset))
        return VORLIX_ERROR_INVALID_OFFSET;
    if (offset == FifoRegister)
        return WriteFifo(this, value);
    switch (offset) {
    case StatusRegister:
    case ClockRateRegister:
    case FifoSizeRegister:
        return VORLIX_ERROR_INVALID_OFFSET; // read-only
    case PointSizeRegister:
        if (value < MinPointSize || value > MaxPointSize)
            return VORLIX_ERROR_INVALID_VALUE;
        break;
    default:
        break;
    }
    Access e(*this);
    if (!e)
        return e.error();
    if (offset == SetupRegister) {
        e.s().setup = value;
        return VORLIX_OK;
    }
    // Ticks so far under the old divider and point size; a crossing before an enable must not
    // latch; the history stays in time order.
    if (!catchUp(e))
        return e.error();
    const int64_t now = e.nowCycle();
    CardState &s = e.s();
    switch (offset) {
    case RateDividerRegister:
        if (s.rateDivider == 0 && value != 0)
            s.fifoLowest = s.fifoLevel(); // a new run of the pacer
        s.rateDivider = value;
        s.lastTickCycle = now;
        break;
    case InterruptControlRegister:
        s.interruptControl = value;
        break;
    case PortARegister:
        s.portALatch = value;
        updatePortA(e);
        return VORLIX_OK;
    case DioControlRegister:
        s.dioControl = value;
        updatePortA(e);
        return VORLIX_OK;
    case PointSizeRegister:
        s.pointSize = value;
        break;
    default:
        break;
    }
    updateIrq(e, now);
    e.wakeWaiters(); // a waiter recomputes its deadline
    return VORLIX_OK;
}

uint32_t Card::writeFifo(uint32_t word, Writer *writer)
{
    // One lane at a time: the thread leaves its lane on another card first.
    if (writer != nullptr && writer->card != nullptr && writer->card != this)
        writer->card->releaseLane(*writer);
    Access e(*this);
    if (!e || !catchUp(e))
        return e.error();
    CardState &s = e.s();
    if (const uint32_t code = s.fifoFault.next()) {
        ++s.fifoFailed;
        return code;
    }
    if (s.fifoLevel() >= s.fifoCapacity) {
        ++s.fifoRefused;
        return VORLIX_ERROR_FIFO_FULL;
    }
    queueWord(e, word);
    ++s.fifoAccepted;
    updateIrq(e, -1);
    // Room for the thread's next writes in its lane, unless a fault is to meet them one by one.
    if (writer != nullptr && !s.fifoFault.armed() && bindLane(e, *writer)) {
        LaneState &lane = s.lanes[writer->index];
        const uint64_t free = s.fifoCapacity - s.fifoLevel();
        const uint64_t room = free > e.revokedRoom ? free - e.revokedRoom : 0;
        lane.limit = lane.head + std::min<uint64_t>(room, MaxGrant);
        lane.grantTop = std::max(lane.grantTop, lane.limit);
        m_.lanes[writer->index].limit.store(lane.limit, std::memory_order_release);
    }
    return VORLIX_OK;
}

bool Card::bindLane(Access &e, Writer &writer)
{
    CardState &s = e.s();
    if (writer.card == this) {
        LaneState &lane = s.lanes[writer.index];
        if (lane.owner == writer.token && lane.head == writer.tail)
            return true;
        // Taken from it or emptied (a power-up): let it go, and take one afresh.
        if (lane.owner == writer.token)
            lane.owner = 0;
        writer.Unbind();
    }
    const uint64_t token = LaneToken(processes_.self(), writer.serial);
    int free = -1;
    for (uint32_t i = 0; i < MaxLanes && free < 0; ++i)
        if (s.lanes[i].owner == 0)
            free = static_cast<int>(i);
    // Lanes of processes that ended go to the next writer; the words they published were
    // taken by the catch-up all the same.
    for (uint32_t i = 0; i < MaxLanes && free < 0; ++i) {
        const ProcessId owner = TokenProcess(s.lanes[i].owner);
        if (owner.slot != processes_.self().slot &&
            !processes_.alive(owner.slot, owner.incarnation))
            free = static_cast<int>(i);
    }
    if (free < 0)
        return false; // every lane in use: this thread's writes take the lock
    LaneState &lane = s.lanes[free];
    Lane &shared = m_.lanes[free];
    lane.owner = token;
    lane.limit = lane.head;
    lane.grantTop = lane.head;
    shared.limit.store(lane.head, std::memory_order_release);
    shared.tail.store(lane.head, std::memory_order_release);
    writer.card = this;
    writer.set = set_;
    writer.board = board_;
    writer.boardCount = boardCount_;
    writer.lane = &shared;
    writer.index = static_cast<uint32_t>(free);
    writer.token = token;
    writer.tail = lane.head;
    writer.clock = &clock_;
    writer.groupMask = clock_.manual() ? 0 : GroupWords - 1;
    writer.traceOk = 0; // the trace's burst may be on another board
    return true;
}

void Card::releaseLane(Writer &writer)
{
    {
        Access e(*this);
        if (e && catchUp(e)) {
            LaneState &lane = e.s().lanes[writer.index];
            if (lane.owner == writer.token) {
                lane.owner = 0;
                lane.limit = lane.head;
                lane.grantTop = lane.head;
                m_.lanes[writer.index].limit.store(lane.head, std::memory_order_release);
            }
        }
    }
    writer.Unbind();
    writer.lane = nullptr;
}

// ---- Port A -----------------------------------------------------------------------------

void Card::updatePortA(Access &e)
{
    const uint16_t shown = PortAShown(e.view());
    if (shown != e.view().portAShown) {
        e.s().portAShown = shown;
        record(e, PointKind::PortA, 0, shown, e.nowCycle());
    }
}

uint32_t Card::setPortAInputs(uint32_t lines)
{
    Access e(*this);
    if (!e || !catchUp(e))
        return e.error();
    e.s().portAInputs = lines;
    updatePortA(e);
    return VORLIX_OK;
}

// ---- name and DACs ----------------------------------------------------------------------

uint32_t Card::name(uint32_t bufferSize, char *name, uint32_t *nameLength)
{
    if (name == nullptr || nameLength == nullptr)
        return VORLIX_ERROR_NULL_POINTER;
    Access e(*this);
    if (!e)
        return e.error();
    const CardState &s = e.view();
    if (s.nameFault != 0)
        return s.nameFault;
    *nameLength = s.nameLength;
    if (s.nameLength > bufferSize)
        return VORLIX_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(name, m_.names[s.nameSlot], s.nameLength);
    if (s.nameLength < bufferSize)
        name[s.nameLength] = '\0';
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
    Access e(*this);
    if (!e || !catchUp(e))
        return e.error();
    const int64_t now = e.nowCycle();
    for (int d = first; d <= last; ++d) {
        e.s().dacRange[d] = static_cast<uint8_t>(range);
        record(e, PointKind::Range, static_cast<uint8_t>(d), static_cast<uint16_t>(range), now);
    }
    return VORLIX_OK;
}

uint32_t Card::outputVolts(int32_t dac, double volts)
{
    int first, last;
    if (!DacSpan(dac, first, last))
        return VORLIX_ERROR_INVALID_DAC;
    Access e(*this);
    if (!e)
        return e.error();
    uint16_t codes[DacCount] = {};
    // Check every DAC first: with -1, one failure changes nothing.
    for (int d = first; d <= last; ++d) {
        const uint32_t range = e.view().dacRange[d];
        if (range >= math::VoltRangeCount)
            return VORLIX_ERROR_INVALID_RANGE;
        const int32_t code = math::VoltsToCode(range, volts);
        if (code < 0)
            return VORLIX_ERROR_INVALID_VALUE;
        codes[d] = static_cast<uint16_t>(code);
    }
    if (!catchUp(e))
        return e.error();
    const int64_t now = e.nowCycle();
    for (int d = first; d <= last; ++d) {
        e.s().dacCode[d] = codes[d];
        record(e, PointKind::Set, static_cast<uint8_t>(d), codes[d], now);
    }
    return VORLIX_OK;
}

uint32_t Card::outputCounts(int32_t dac, uint64_t counts)
{
    int first, last;
    if (!DacSpan(dac, first, last))
        return VORLIX_ERROR_INVALID_DAC;
    if (counts > MaxDacCode)
        return VORLIX_ERROR_INVALID_VALUE;
    Access e(*this);
    if (!e || !catchUp(e))
        return e.error();
    const int64_t now = e.nowCycle();
    for (int d = first; d <= last; ++d) {
        e.s().dacCode[d] = static_cast<uint16_t>(counts);
        record(e, PointKind::Set, static_cast<uint8_t>(d), static_cast<uint16_t>(counts), now);
    }
    return VORLIX_OK;
}

// ---- control ----------------------------------------------------------------------------

uint32_t Card::status(sim::BoardStatus &out)
{
    Access e(*this);
    if (!e || !catchUp(e))
        return e.error();
    closeRunForReader(e); // a bench's reading: the history holds what it shows
    const CardState &s = e.view();
    out.generation = s.generation;
    out.name.assign(m_.names[s.nameSlot], s.nameLength);
    out.clockHz = s.clockHz;
    out.fifoCapacity = s.fifoCapacity;
    out.irqThreshold = s.irqThreshold;
    out.nowCycle = e.nowCycle();
    out.fifoLevel = s.fifoLevel();
    out.fifoLowest = s.fifoLowest;
    out.fifoAccepted = s.fifoAccepted;
    out.fifoRefused = s.fifoRefused;
    out.fifoFailed = s.fifoFailed;
    out.wordsDropped = s.fifoDropped;
    out.wordsPlayed = s.fifoHead;
    out.roomHeld = 0;
    out.writers = 0;
    for (const LaneState &lane : s.lanes) {
        out.roomHeld += static_cast<uint32_t>(lane.limit - lane.head);
        out.writers += lane.owner != 0;
    }
    out.underruns = s.underruns;
    out.lastUnderrunCycle = s.lastUnderrunCycle;
    out.interrupts = s.interrupts;
    out.irqWaits = s.irqWaits;
    out.rateDivider = s.rateDivider;
    out.pointSize = s.pointSize;
    out.irqEnabled = (s.interruptControl & InterruptFifoEnable) != 0;
    out.irqPending = s.irqPending != 0;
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
    return VORLIX_OK;
}

std::vector<uint16_t> Card::played(int dac)
{
    if (dac < 0 || dac >= DacCount)
        return {};
    Access e(*this);
    if (!e || !catchUp(e))
        return {};
    return played_[static_cast<size_t>(dac)];
}

void Card::clearPlayed()
{
    Access e(*this);
    for (auto &p : played_)
        p.clear();
}

} // namespace vorlix
