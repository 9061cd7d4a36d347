// The card's setup: making and powering up a card, the checks every use makes of the state it
// copies out of the shared memory, the switch of the clock's source, and the card's messages.
#include "vorlix/Card.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "vorlix/Lanes.h"

namespace vorlix {

using namespace board;
using sim::PointKind;

namespace {

// Cycles far enough from the int64 limits that no difference of two overflows.
constexpr int64_t CycleBound = int64_t{1} << 62;

std::string Range(uint64_t low, uint64_t high)
{
    return std::to_string(low) + ".." + std::to_string(high);
}

} // namespace

// The hash takes the bytes in order, each xored in and then multiplied, so the same bytes in
// another order give another hash. The name goes in first without its length. That is unambiguous
// because the fields that follow are a fixed 96 bytes, twelve values of eight bytes.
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
    // Each field is widened to 64 bits, so the array has no padding whose stray bytes could reach
    // the hash. Adding, dropping or reordering a field changes the hash of every setup.
    const uint64_t fields[] = {b.clockHz,      b.fifoCapacity, b.irqThreshold,  b.portAInputs,
                               b.failNameCode, b.failFifoFrom, b.failFifoCount, b.failFifoCode,
                               b.failIrqFrom,  b.failIrqCount, b.failIrqCode,   b.lateIrqUs};
    mix(fields, sizeof fields);
    return h;
}

// Returns a phrase naming the first check that fails, or an empty string when all pass. The order
// matters: the FIFO capacity is checked before it serves as the bound for the threshold, the level
// and the lowest level.
std::string CheckState(const CardState &s)
{
    if (!ClockInRange(s.clockHz))
        return "its base clock " + std::to_string(s.clockHz) + " Hz is out of range " +
               Range(MinClockHz, MaxClockHz);
    if (!FifoCapacityInRange(s.fifoCapacity))
        return "its FIFO capacity " + std::to_string(s.fifoCapacity) + " is out of range " +
               Range(MinFifoCapacity, MaxFifoCapacity);
    // The threshold must be strictly below the capacity: with a capacity of 1024, 1023 passes and
    // 1024 does not.
    if (s.irqThreshold >= s.fifoCapacity)
        return "its interrupt threshold " + std::to_string(s.irqThreshold) +
               " is not below its FIFO capacity " + std::to_string(s.fifoCapacity);
    // The counts are compared before they are subtracted, so a tail behind the head is caught
    // before the difference can wrap. Equal counts are an empty FIFO, and a difference equal to
    // the capacity is a full one.
    if (s.fifoTail < s.fifoHead || s.fifoTail - s.fifoHead > s.fifoCapacity)
        return "its FIFO counts (" + std::to_string(s.fifoHead) + " played, " +
               std::to_string(s.fifoTail) + " queued) give a level outside 0.." +
               std::to_string(s.fifoCapacity);
    if (s.fifoLowest > s.fifoCapacity)
        return "its lowest FIFO level " + std::to_string(s.fifoLowest) + " is above its capacity";
    // Both values index the name slots, of which there are two, so they must be in range before
    // powerUpAgain copies the name out.
    if (s.nameLength > MaxNameLength || s.nameSlot > 1)
        return "its name (slot " + std::to_string(s.nameSlot) + ", " +
               std::to_string(s.nameLength) + " characters) is out of range";
    if (s.pointSize < MinPointSize || s.pointSize > MaxPointSize)
        return "its point size " + std::to_string(s.pointSize) + " is out of range " +
               Range(MinPointSize, MaxPointSize);
    for (int d = 0; d < DacCount; ++d)
        if (s.dacRange[d] >= RangeCount)
            return "DAC " + std::to_string(d) + "'s range code " + std::to_string(s.dacRange[d]) +
                   " is out of range 0.." + std::to_string(RangeCount - 1);
    if (s.fifoWanted > 1 || s.irqPending > 1 || s.abortLatched > 1)
        return "its interrupt flags (" + std::to_string(s.fifoWanted) + ", " +
               std::to_string(s.irqPending) + ", " + std::to_string(s.abortLatched) +
               ") are not 0 or 1";
    // Equal positions are allowed: they mean a history with nothing to read, which is how
    // SwitchClock leaves it.
    if (s.historyFirst > s.historyNext)
        return "its history positions (" + std::to_string(s.historyFirst) + " after " +
               std::to_string(s.historyNext) + ") are out of order";
    if (s.lastTickCycle < -CycleBound || s.lastTickCycle > CycleBound)
        return "its last pacer tick, cycle " + std::to_string(s.lastTickCycle) +
               ", is out of range";
    // A negative runCycle means no underrun run is open, and then the divider and tick count are
    // not looked at.
    if (s.runCycle >= 0 && (s.runDivider == 0 || s.runTicks > (uint64_t{1} << 40)))
        return "its underrun run (" + std::to_string(s.runTicks) + " ticks of " +
               std::to_string(s.runDivider) + " cycles) is out of range";
    for (uint32_t i = 0; i < MaxLanes; ++i) {
        const LaneState &lane = s.lanes[i];
        // The rule for a lane is head <= limit <= grantTop, with at most LaneRing between head and
        // grantTop. The order is tested first so that the subtraction cannot wrap. A limit equal
        // to head is valid: the lane has no room.
        if (lane.head > lane.limit || lane.limit > lane.grantTop ||
            lane.grantTop - lane.head > LaneRing)
            return "writer lane " + std::to_string(i) + "'s counts (" + std::to_string(lane.head) +
                   " taken, room to " + std::to_string(lane.limit) + ", given to " +
                   std::to_string(lane.grantTop) + ") are out of order";
    }
    return {};
}

// ---- setting up ------------------------------------------------------------------------

uint32_t Card::powerUp(const sim::BoardSetup &setup)
{
    // Only the error is tested here. A damaged state must not stop a power-up, which is what
    // replaces it; powerUpLocked asks e.sound() how much of the old state it may keep.
    Access e(*this, Access::Mode::Reset);
    if (e.error() != 0)
        return e.error();
    powerUpLocked(e, setup, false);
    return VORLIX_OK;
}

// Rebuilds a setup from the card's own state and powers up with it. The fault settings are not
// copied, so they return to the defaults of BoardSetup, while the port A inputs are kept if the
// state is sound.
uint32_t Card::powerUpAgain()
{
    Access e(*this, Access::Mode::Reset);
    if (e.error() != 0)
        return e.error();
    sim::BoardSetup setup;
    uint64_t asked = 0;
    if (e.sound()) {
        const CardState &s = e.view();
        setup.name.assign(m_.names[s.nameSlot], s.nameLength);
        setup.clockHz = s.clockHz;
        setup.fifoCapacity = s.fifoCapacity;
        setup.irqThreshold = s.irqThreshold;
        asked = s.setupHash; // still the setup the card was made from
    } else {
        // Nothing in a damaged state is used for the setup: the card gets a name made from its
        // board number and default values for the rest.
        setup.name = "Simulated card " + std::to_string(board_);
        asked = SetupHash(setup);
    }
    powerUpLocked(e, setup, true);
    // This must follow powerUpLocked, which replaces the whole state and stores the hash of the
    // rebuilt setup. That setup lacks the faults, so its hash could differ from that of the setup
    // the card was made from.
    e.s().setupHash = asked;
    return VORLIX_OK;
}

// Builds the new state on the side and installs it with one assignment, carrying over only what is
// named here. The caller holds the card through an Access in Reset mode.
void Card::powerUpLocked(Access &e, const sim::BoardSetup &in, bool keepInputs)
{
    const bool sound = e.sound();
    if (sound)
        closeRun(e); // the run before belongs to the card before
    // Copied only after closeRun, which may write a point and advance historyNext; an earlier copy
    // would let the PowerUp point overwrite that one.
    const CardState old = e.view();
    CardState fresh;
    fresh.seq = old.seq;
    fresh.generation = old.generation + 1;
    fresh.setupHash = SetupHash(in);
    fresh.lockRecoveries = sound ? old.lockRecoveries : 0;
    // Values outside what VORLIX_SIM accepts fall back to the defaults.
    if (ClockInRange(in.clockHz))
        fresh.clockHz = in.clockHz;
    if (FifoCapacityInRange(in.fifoCapacity))
        fresh.fifoCapacity = in.fifoCapacity;
    // Uses the capacity settled just above, not the one asked for. A threshold that does not fit
    // becomes three quarters of it: a capacity of 1024 gives 768.
    fresh.irqThreshold =
        in.irqThreshold < fresh.fifoCapacity ? in.irqThreshold : fresh.fifoCapacity / 4 * 3;
    // The history goes on across a power-up; cycles of another clock do not compare with
    // those before, so then it starts afresh, as it does when the state was damaged.
    if (sound) {
        // Sequence numbers carry on, so readers' cursors stay usable. If the clock changed with
        // historyNext at 500, historyFirst becomes 500 too, and OldestKept hides everything before
        // it.
        fresh.historyNext = old.historyNext;
        fresh.historyFirst = old.clockHz == fresh.clockHz ? old.historyFirst : old.historyNext;
    }
    // The name goes into the name slot the published state does not use.
    fresh.nameSlot = (old.nameSlot & 1) ^ 1;
    // A longer name is cut, not refused. The mask above yields slot 0 or 1 even from a damaged
    // value: 7 gives slot 0.
    const size_t length = std::min<size_t>(in.name.size(), MaxNameLength);
    std::memcpy(m_.names[fresh.nameSlot], in.name.data(), length);
    m_.names[fresh.nameSlot][length] = '\0';
    fresh.nameLength = static_cast<uint32_t>(length);

    fresh.portAInputs = keepInputs && sound ? old.portAInputs : in.portAInputs;
    std::fill(std::begin(fresh.dacCode), std::end(fresh.dacCode), uint16_t(MidScaleCode));
    std::fill(std::begin(fresh.dacRange), std::end(fresh.dacRange), uint8_t(RangeBip10V));
    fresh.portAShown = PortAShown(fresh);
    fresh.nameFault = in.failNameCode;
    fresh.fifoFault = {in.failFifoFrom, in.failFifoCount, in.failFifoCode, 0};
    fresh.irqFault = {in.failIrqFrom, in.failIrqCount, in.failIrqCode, 0};
    fresh.lateIrqUs = in.lateIrqUs;

    // Writers keep their lanes with no room; what they wrote before the power-up goes with the
    // FIFO. A lane that does not pass its checks starts again empty, and its writer takes a
    // lane afresh on its next write.
    for (uint32_t i = 0; i < MaxLanes; ++i) {
        const LaneState &was = old.lanes[i];
        Lane &shared = m_.lanes[i];
        const uint64_t tail = shared.tail.load(std::memory_order_acquire);
        LaneState &lane = fresh.lanes[i];
        // With head 100, grantTop 160 and a shared tail of 130, the lane restarts with 130 as both
        // head and limit: the words up to 130 are dropped and no room is left. A tail of 170 lies
        // beyond what was granted, so that lane is cleared.
        if (sound && tail >= was.head && tail <= was.grantTop) {
            lane = {was.owner, tail, tail, was.grantTop};
        } else {
            lane = {};
            shared.tail.store(0, std::memory_order_release);
        }
        shared.limit.store(lane.limit, std::memory_order_release);
    }
    // The state goes in before record, which takes its slot from the installed historyNext. The
    // PowerUp point carries the clock rate as its span, and PointSound checks it there when the
    // history is read.
    e.s() = fresh;
    e.points = 0;
    e.readClock();
    record(e, PointKind::PowerUp, 0, fresh.portAShown, e.nowCycle(), fresh.clockHz);
    for (auto &p : played_)
        p.clear();
    e.wakeWaiters();
}

// Works in three steps: bring each card up to date on the old source, switch, then move each
// card's last tick to the new time base.
void Card::SwitchClock(const std::vector<Card *> &cards, Clock &clock, bool manual)
{
    // Every card's lock is held across the switch, so that no card sees two sources at once.
    std::vector<std::unique_ptr<Access>> uses;
    std::vector<Card *> held;
    for (Card *c : cards) {
        auto e = std::make_unique<Access>(*c);
        // A card that cannot be opened or caught up is left out, and its Access ends with this
        // iteration. The others stay held, with uses[i] belonging to held[i].
        if (*e && c->catchUp(*e)) { // on the old source
            c->closeRun(*e);
            uses.push_back(std::move(e));
            held.push_back(c);
        }
    }
    clock.setManual(manual);
    const int64_t newNs = clock.now();
    for (size_t i = 0; i < held.size(); ++i) {
        Access &e = *uses[i];
        CardState &s = e.s();
        // Shifts the last tick by the difference between the two clocks, so the pacer keeps its
        // phase. At 10 MHz, going from 5 s to 2 s moves it by -30,000,000 cycles: a tick at
        // 49,999,900 becomes 19,999,900, still 100 cycles before now.
        s.lastTickCycle +=
            math::NsToCycles(newNs, s.clockHz) - math::NsToCycles(e.nowNs(), s.clockHz);
        s.historyFirst = s.historyNext; // cycles of the old time base do not compare
        // Writers take their lanes again, stamping by the new source.
        for (uint32_t l = 0; l < MaxLanes; ++l) {
            // Lowering the limit to head takes away the room, in the state and in the shared copy
            // alike. grantTop stays, so the order CheckState demands still holds.
            s.lanes[l].limit = s.lanes[l].head;
            held[i]->m_.lanes[l].limit.store(s.lanes[l].head, std::memory_order_release);
        }
        e.wakeWaiters();
    }
}

// ---- messages ---------------------------------------------------------------------------

std::string Card::where() const
{
    return where_.empty() ? std::string("this program's own cards") : where_;
}

void Card::reportDamage(const std::string &why)
{
    // The cut_ test comes first, so a report suppressed by it does not use up the single one
    // damageReported_ allows. The exchange lets just one of several threads print.
    if ((cut_ != nullptr && cut_->load(std::memory_order_relaxed)) ||
        damageReported_.exchange(true))
        return;
    std::fprintf(stderr,
                 "vorlix: board %u of %s is damaged: %s; calls on it fail with error %u until "
                 "it is powered up again\n",
                 board_, where().c_str(), why.c_str(), VORLIX_ERROR_CARD_DAMAGED);
}

void Card::reportBusy(uint32_t word)
{
    if (busyReported_.exchange(true))
        return;
    const LockHolder holder = HolderOf(word);
    std::fprintf(stderr,
                 "vorlix: board %u of %s is held by %s for longer than this call waits (a "
                 "stopped or debugged program?); calls on it fail with error %u while it is\n",
                 board_, where().c_str(),
                 holder.valid ? processes_.describe(holder.slot).c_str() : "another program",
                 VORLIX_ERROR_CARD_BUSY);
}

void Card::reportRecovery(uint32_t word)
{
    const LockHolder holder = HolderOf(word);
    const ProcessId self = processes_.self();
    // The slot alone is not enough to recognise this program: the incarnation must match too.
    // Unlike the two reports above, this one has no flag, so each call prints a line.
    if (holder.valid && holder.slot == self.slot && holder.incarnation == self.incarnation)
        std::fprintf(stderr,
                     "vorlix: board %u of %s: its lock word names this program, which does not "
                     "hold it; taken over\n",
                     board_, where().c_str());
    else if (holder.valid)
        std::fprintf(stderr,
                     "vorlix: board %u of %s: its lock was held by %s, which has ended; "
                     "taken over\n",
                     board_, where().c_str(), processes_.describe(holder.slot).c_str());
    else
        std::fprintf(stderr,
                     "vorlix: board %u of %s: its lock word 0x%08x names no program; taken over\n",
                     board_, where().c_str(), word);
}

} // namespace vorlix
