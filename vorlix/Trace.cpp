// The call trace: writing records into the ring beside the cards, reading them back with
// every value checked (the ring lies in a file any program of the user may write), and the
// calls as text.
#include "vorlix/Trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <time.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "board/registers.h"
#include "vorlix/CardState.h"
#include "vorlix/Lanes.h"
#include "vorlix/Registry.h"

namespace vorlix::trace {

constinit thread_local Burst ThreadBurst;
constinit thread_local int64_t ThreadWaitStart = Untimed;

namespace {

using sim::TraceOp;

// A record's words (TraceRecord::words).
enum Word : size_t {
    Stamp,
    Check,
    Time,     // ns, the cards' clock
    Duration, // ns
    Ids,      // pid (bits 0-31), thread id (bits 32-63)
    Name0,    // the program's name, 16 bytes, not always terminated
    Name1,
    OpFlags, // op (bits 0-7), name pointer set (bit 8), length pointer set (bit 9), the last
             // write of a burst refused (bit 10), a record of repeats (bit 11)
    Board,
    Arg1,
    Arg2,
    Result,
    Codes, // a burst: writes refused (bits 0-31); its last refusal's code, or PIO_In32's
           // error (bits 32-63)
    Words, // a burst: writes accepted; a record of repeats: how many
    Volts, // DAC_OutputV's volts, as the double's bits
    Spare,
};
static_assert(Spare + 1 == TraceRecordWords);

constexpr uint64_t NamePointerFlag = 1u << 8;
constexpr uint64_t LengthPointerFlag = 1u << 9;
constexpr uint64_t LastRefusedFlag = 1u << 10;
constexpr uint64_t RepeatsFlag = 1u << 11; // a record of repeats: their count in Words

// Record numbers stay below this, so that stamps never wrap; a larger count in the file is
// damage, and the numbering starts over.
constexpr uint64_t MaxSeq = uint64_t{1} << 62;
constexpr uint64_t Writing(uint64_t n)
{
    return 2 * n + 1;
}
constexpr uint64_t Complete(uint64_t n)
{
    return 2 * n + 2;
}

// A record claimed and not yet finished: its writer is in the middle of it (a few tens of
// nanoseconds, unless the system stops the thread there for a while), or was killed there. A
// reader waits a moment for it; then it returns what comes before and the next read starts
// there. It gives the record up as lost once readers of this process have found it
// unfinished for a second, or once a later lap claims its place (the ring's count is the
// writers' only clock: a stopped writer may see thousands of records pass it).
constexpr auto PendingSpin = std::chrono::microseconds(50);
constexpr auto PendingPatience = std::chrono::seconds(1);

// The unfinished record that this process's readers last met, and since when.
struct Unfinished {
    std::mutex mutex;
    const TraceRing *ring = nullptr;
    uint64_t n = 0;
    std::chrono::steady_clock::time_point since;
};
Unfinished &TheUnfinished()
{
    static auto *unfinished = new Unfinished; // never destroyed: readers may run at exit
    return *unfinished;
}

// Whether a reader gives up on the unfinished record n of a ring.
bool GiveUp(const TraceRing &ring, uint64_t n)
{
    Unfinished &u = TheUnfinished();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(u.mutex);
    if (u.ring != &ring || u.n != n) {
        u.ring = &ring;
        u.n = n;
        u.since = now;
        return false;
    }
    return now - u.since >= PendingPatience;
}

uint64_t Mix(uint64_t h, uint64_t v)
{
    h ^= v;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
}

// The words each times an odd number of its own, summed: every change of one word changes
// the sum (an odd factor loses no bit), and the products do not wait on each other, so the sum
// costs a few nanoseconds on every call.
uint64_t CheckSum(uint64_t n, const uint64_t (&w)[TraceRecordWords])
{
    uint64_t h = Mix(0x5652584C54524345ull, n);
    uint64_t k = 0x9E3779B97F4A7C15ull;
    for (size_t i = Time; i < TraceRecordWords; ++i) {
        h += w[i] * k;
        k += 0x6A09E667F3BCC90Aull; // even step: k stays odd
    }
    return Mix(h, h >> 29);
}

TraceRing &RingOf(CardSet &set)
{
    return *reinterpret_cast<TraceRing *>(reinterpret_cast<unsigned char *>(set.header) +
                                          TraceBase);
}

// Who is calling: the process (reset in a forked child) and the thread.
std::atomic<int32_t> ProcessPid{0};
constinit thread_local int32_t ThreadId = 0;

uint64_t CallerIds()
{
    int32_t pid = ProcessPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<int32_t>(getpid());
        ProcessPid.store(pid, std::memory_order_relaxed);
    }
    if (ThreadId == 0)
        ThreadId = static_cast<int32_t>(gettid());
    return uint64_t{static_cast<uint32_t>(pid)} | uint64_t{static_cast<uint32_t>(ThreadId)} << 32;
}

void ProgramName(uint64_t &w0, uint64_t &w1)
{
    static const auto name = [] {
        std::array<uint64_t, 2> words{};
#if defined(__GLIBC__)
        const char *text = program_invocation_short_name;
        std::memcpy(words.data(), text, std::min<size_t>(std::strlen(text), sizeof words));
#endif
        return words;
    }();
    w0 = name[0];
    w1 = name[1];
}

// A count beyond any record's number is damage: numbering goes on after the newest record
// that the ring holds, so that no old record passes for a new one.
void RestartNumbering(TraceRing &ring, uint64_t found)
{
    uint64_t next = 0;
    for (const TraceRecord &r : ring.records) {
        const uint64_t stamp = r.words[Stamp].load(std::memory_order_relaxed);
        if (stamp < Complete(MaxSeq))
            next = std::max(next, stamp / 2); // one past the record it names
    }
    ring.next.compare_exchange_strong(found, next, std::memory_order_relaxed);
}

void Write(CardSet &set, uint64_t (&w)[TraceRecordWords]) noexcept
{
    TraceRing &ring = RingOf(set);
    uint64_t n = ring.next.fetch_add(1, std::memory_order_relaxed);
    if (n >= MaxSeq) [[unlikely]] {
        RestartNumbering(ring, n + 1);
        n = ring.next.fetch_add(1, std::memory_order_relaxed);
        if (n >= MaxSeq)
            return;
    }
    TraceRecord &r = ring.records[n & (TraceCapacity - 1)];
    uint64_t stamp = r.words[Stamp].load(std::memory_order_relaxed);
    for (;;) {
        // A later lap's claim stands (this record is overwritten before it was written); a
        // stamp beyond every record claimed so far is damage, and is taken over.
        if (stamp >= Writing(n) && stamp <= Complete(ring.next.load(std::memory_order_relaxed)))
            return;
        if (r.words[Stamp].compare_exchange_weak(stamp, Writing(n), std::memory_order_acq_rel,
                                                 std::memory_order_relaxed))
            break;
    }
    w[Check] = CheckSum(n, w);
    // Release: a reader that sees any of these words sees the claim above too.
    for (size_t i = Check; i < TraceRecordWords; ++i)
        r.words[i].store(w[i], std::memory_order_release);
    uint64_t claimed = Writing(n);
    r.words[Stamp].compare_exchange_strong(claimed, Complete(n), std::memory_order_release,
                                           std::memory_order_relaxed);
}

// A thread's run of one call. The call itself was recorded; each time the thread makes the
// same call again, straight through and with the same result, it is only counted here (a
// comparison and a coarse clock read: a program polling a register in a loop pays a few
// nanoseconds a call, not a record). The count goes into the ring as one record of repeats
// when the run ends (the thread's next other call, a FIFO write, its read of the trace, its
// end) and every RepeatPeriod while it goes on, so that a program polling a register
// leaves a few records a second, not one per poll.
constexpr int64_t RepeatPeriodNs = 100'000'000;
// A call's words that a repeat has the same (OpFlags, Board, Arg1, Arg2, Result, Codes, Volts).
struct CallKey {
    uint64_t opFlags = 0, board = 0, arg1 = 0, arg2 = 0, result = 0, codes = 0, volts = 0;
    bool operator==(const CallKey &) const = default;
    void Into(uint64_t (&w)[TraceRecordWords]) const
    {
        w[OpFlags] = opFlags;
        w[Board] = board;
        w[Arg1] = arg1;
        w[Arg2] = arg2;
        w[Result] = result;
        w[Codes] = codes;
        w[Volts] = volts;
    }
};

struct Run {
    CardSet *set = nullptr; // the cards the run's calls went to; null: no run
    CallKey key;
    uint64_t repeats = 0; // since the run's last record
    int64_t since = 0;    // when that record was made, on the coarse monotonic clock
    bool owned = false;   // the thread's Owner is made
};
constinit thread_local Run ThreadRun __attribute__((tls_model("initial-exec")));

int64_t CoarseNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Records the repeats counted so far, as of `at`; the run goes on.
void FlushRun(int64_t at) noexcept
{
    Run &run = ThreadRun;
    if (run.set == nullptr || run.repeats == 0)
        return;
    if (!run.set->mapping.cut.load(std::memory_order_relaxed)) {
        uint64_t w[TraceRecordWords] = {};
        run.key.Into(w);
        w[OpFlags] |= RepeatsFlag;
        w[Words] = run.repeats;
        w[Time] = static_cast<uint64_t>(at);
        w[Ids] = CallerIds();
        ProgramName(w[Name0], w[Name1]);
        Write(*run.set, w);
    }
    run.repeats = 0;
    run.since = CoarseNs();
}

// Ends the thread's run, its repeats recorded as of `at`.
void EndRun(int64_t at) noexcept
{
    FlushRun(at);
    ThreadRun.set = nullptr;
}

// Records the burst and the run when their thread ends.
struct BurstOwner {
    ~BurstOwner() { Flush(); }
};
thread_local BurstOwner Owner;

void ForgetInChild()
{
    ProcessPid.store(0, std::memory_order_relaxed);
    ThreadId = 0;
    ThreadBurst = Burst{}; // the parent records its own burst and run
    ThreadRun = Run{};
}

[[maybe_unused]] const int AtFork = pthread_atfork(nullptr, nullptr, ForgetInChild);

uint64_t DoubleBits(double v)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

double BitsDouble(uint64_t bits)
{
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A record's words as a call; false for words no writer of ours makes.
bool Decode(uint64_t n, const uint64_t (&w)[TraceRecordWords], sim::TracedCall &call)
{
    if (w[Check] != CheckSum(n, w))
        return false;
    const uint64_t op = w[OpFlags] & 0xFF;
    if (op == 0 || op >= sim::TraceOpCount)
        return false;
    call.seq = n;
    call.timeNs = static_cast<int64_t>(w[Time]);
    call.durationNs = static_cast<int64_t>(w[Duration]);
    if (call.durationNs < 0)
        return false;
    call.pid = static_cast<int32_t>(w[Ids] & 0xFFFFFFFF);
    call.thread = static_cast<int32_t>(w[Ids] >> 32);
    char name[16];
    std::memcpy(name, &w[Name0], 8);
    std::memcpy(name + 8, &w[Name1], 8);
    call.program.clear();
    for (char c : name) {
        if (c == '\0')
            break;
        call.program += (c >= ' ' && c < 127) ? c : '?';
    }
    call.op = static_cast<TraceOp>(op);
    call.namePointer = (w[OpFlags] & NamePointerFlag) != 0;
    call.lengthPointer = (w[OpFlags] & LengthPointerFlag) != 0;
    call.board = w[Board];
    call.arg1 = w[Arg1];
    call.arg2 = w[Arg2];
    call.result = w[Result];
    call.volts = BitsDouble(w[Volts]);
    call.refused = static_cast<uint32_t>(w[Codes] & 0xFFFFFFFF);
    call.error = static_cast<uint32_t>(w[Codes] >> 32);
    call.words = w[Words];
    call.lastCode = 0;
    call.repeats = 0;
    if ((w[OpFlags] & RepeatsFlag) != 0) {
        if (call.op == TraceOp::FifoBurst || w[Words] == 0)
            return false;
        call.repeats = w[Words];
        call.words = 0;
    }
    if (call.op == TraceOp::FifoBurst) {
        if (call.words > sim::TraceBurstWords)
            return false;
        call.lastCode = call.error;
        call.error = static_cast<uint32_t>(call.result);
    } else if (call.op != TraceOp::In32) {
        call.error =
            call.op == TraceOp::GetHighestBoardIndex ? 0 : static_cast<uint32_t>(call.result);
        call.refused = 0;
        call.words = 0;
    }
    return true;
}

enum class Found { Call, Lost, Pending };

Found ReadRecord(TraceRing &ring, uint64_t n, sim::TracedCall &call)
{
    const TraceRecord &r = ring.records[n & (TraceCapacity - 1)];
    const uint64_t stamp = r.words[Stamp].load(std::memory_order_acquire);
    if (stamp < Complete(n))
        return Found::Pending; // not written yet, or being written
    if (stamp != Complete(n))
        return Found::Lost; // a later lap's
    uint64_t w[TraceRecordWords];
    for (size_t i = Check; i < TraceRecordWords; ++i)
        w[i] = r.words[i].load(std::memory_order_acquire);
    if (r.words[Stamp].load(std::memory_order_relaxed) != stamp)
        return Found::Lost; // overwritten while copied
    return Decode(n, w, call) ? Found::Call : Found::Lost;
}

} // namespace

int64_t Now() noexcept
{
    return Cards()->clock->now();
}

void SetEnabled(bool on) noexcept
{
    if (!on)
        Flush();
    SetCallFlag(CallsTraced, on);
}

void NoteWait() noexcept
{
    if (!On() || ThreadWaitStart != Untimed)
        return;
    // Only on cards already had: a wait while they are being set up is the first call's, which
    // is timed from its start anyway.
    const CardSet *set = CurrentCards.load(std::memory_order_acquire);
    if (set != nullptr && set->clock != nullptr)
        ThreadWaitStart = set->clock->now();
}

void Log(const CallRecord &call, int64_t startNs) noexcept
{
    if (!On())
        return;
    const CallKey key{static_cast<uint64_t>(call.op) | (call.namePointer ? NamePointerFlag : 0) |
                          (call.lengthPointer ? LengthPointerFlag : 0),
                      call.board,
                      call.arg1,
                      call.arg2,
                      call.result,
                      uint64_t{call.error} << 32,
                      DoubleBits(call.volts)};
    const bool straight = startNs == Untimed && ThreadWaitStart == Untimed;
    CardSet &set = *Cards();
    Run &run = ThreadRun;
    if (straight && run.set == &set && run.key == key) [[likely]] {
        ++run.repeats;
        if (CoarseNs() - run.since >= RepeatPeriodNs) [[unlikely]]
            FlushRun(Now()); // this call the last of them
        return;
    }
    const int64_t end = Now();
    const int64_t start = startNs != Untimed           ? startNs
                          : ThreadWaitStart != Untimed ? ThreadWaitStart
                                                       : end;
    EndRun(std::min(start, end)); // the repeats came before this call
    uint64_t w[TraceRecordWords] = {};
    key.Into(w);
    w[Time] = static_cast<uint64_t>(start);
    w[Duration] = static_cast<uint64_t>(end > start ? end - start : 0);
    w[Ids] = CallerIds();
    ProgramName(w[Name0], w[Name1]);
    Write(set, w);
    // A call that went straight through starts a run; one that waited is a record of its own.
    if (straight) {
        if (!run.owned) {
            (void)&Owner; // records the run when the thread ends
            run.owned = true;
        }
        run.set = &set;
        run.key = key;
        run.repeats = 0;
        run.since = CoarseNs();
    }
}

void Flush() noexcept
{
    RecordBurst();
    if (ThreadRun.set != nullptr)
        EndRun(Now());
}

void TakeLaneWords() noexcept
{
    Writer *const w = ThreadWriter;
    if (w == nullptr)
        return;
    ThreadBurst.words += w->burstWords;
    w->burstWords = 0;
    w->traceOk = 0;
}

uint8_t LaneMayCount(uint64_t board, uint64_t words) noexcept
{
    const Burst &b = ThreadBurst;
    return On() && b.board == board && b.words + words <= sim::TraceBurstWords ? CallsTraced : 0;
}

void RecordBurst() noexcept
{
    TakeLaneWords();
    Burst &b = ThreadBurst;
    if (b.board == Burst::None)
        return;
    const Burst burst = b;
    b = Burst{};
    uint64_t w[TraceRecordWords] = {};
    w[Time] = static_cast<uint64_t>(burst.startNs);
    // A burst of refusals lasts until its last one; accepted writes are not timed one by one.
    w[Duration] = burst.words == 0 && burst.lastNs > burst.startNs
                      ? static_cast<uint64_t>(burst.lastNs - burst.startNs)
                      : 0;
    w[Ids] = CallerIds();
    ProgramName(w[Name0], w[Name1]);
    // The last write was refused when none was accepted after the last refusal.
    const bool lastRefused = burst.refused != 0 && burst.lastAccepted == burst.words;
    w[OpFlags] = static_cast<uint64_t>(TraceOp::FifoBurst) | (lastRefused ? LastRefusedFlag : 0);
    w[Board] = burst.board;
    w[Arg1] = board::FifoRegister;
    w[Arg2] = burst.first;
    w[Result] = lastRefused ? burst.lastCode : 0;
    w[Codes] = uint64_t{burst.refused} | uint64_t{burst.lastCode} << 32;
    w[Words] = burst.words;
    Write(*Cards(), w);
}

void FifoWriteSlow(uint64_t board, uint32_t word, uint32_t result) noexcept
{
    // FifoWrite took the lane writer's words first.
    Burst &b = ThreadBurst;
    if (b.board != board || b.words >= sim::TraceBurstWords) {
        RecordBurst();
        (void)&Owner; // records the burst when the thread ends
        b.board = board;
        b.first = word;
        b.startNs = Now();
        EndRun(b.startNs); // the burst comes after the thread's run
    }
    if (result == 0) {
        ++b.words;
    } else {
        ++b.refused;
        b.lastCode = result;
        b.lastAccepted = b.words;
        b.lastNs = Now();
    }
}

} // namespace vorlix::trace

namespace vorlix::sim {

namespace {

std::string Hex(uint64_t v)
{
    if (v == 0)
        return "0";
    char text[24] = "0x";
    const auto end = std::to_chars(text + 2, text + sizeof text, v, 16).ptr;
    for (char *c = text + 2; c < end; ++c)
        if (*c >= 'a' && *c <= 'f')
            *c = static_cast<char>(*c - 'a' + 'A');
    return std::string(text, end);
}

std::string Offset(uint64_t offset)
{
    const char *name = RegisterName(offset);
    return name != nullptr ? std::string(name) : std::to_string(offset);
}

// A register's value as people read it: counts and rates in decimal, bit fields in hex.
std::string RegisterValue(uint64_t offset, uint64_t value)
{
    switch (offset) {
    case board::RateDividerRegister:
    case board::ClockRateRegister:
    case board::FifoRegister:
    case board::PointSizeRegister:
    case board::FifoSizeRegister:
        return std::to_string(value);
    default:
        return Hex(value);
    }
}

std::string Dac(uint64_t arg)
{
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(arg)));
}

} // namespace

const char *RegisterName(uint64_t offset)
{
    switch (offset) {
    case board::SetupRegister:
        return "SetupRegister";
    case board::StatusRegister:
        return "StatusRegister";
    case board::RateDividerRegister:
        return "RateDividerRegister";
    case board::ClockRateRegister:
        return "ClockRateRegister";
    case board::InterruptControlRegister:
        return "InterruptControlRegister";
    case board::PortARegister:
        return "PortARegister";
    case board::DioControlRegister:
        return "DioControlRegister";
    case board::FifoRegister:
        return "FifoRegister";
    case board::PointSizeRegister:
        return "PointSizeRegister";
    case board::FifoSizeRegister:
        return "FifoSizeRegister";
    default:
        return nullptr;
    }
}

const char *TracedCall::Name() const
{
    switch (op) {
    case TraceOp::GetHighestBoardIndex:
        return "BRD_GetHighestBoardIndex";
    case TraceOp::GetName:
        return "BRD_GetNameA";
    case TraceOp::SetRange:
        return "DAC_SetRange1";
    case TraceOp::OutputVolts:
        return "DAC_OutputV";
    case TraceOp::OutputCounts:
        return "DAC_OutputCounts";
    case TraceOp::In32:
        return "PIO_In32";
    case TraceOp::Out32:
    case TraceOp::FifoBurst:
        return "PIO_Out32";
    case TraceOp::WaitForIrq:
        return "PIO_WaitForIRQ";
    case TraceOp::PollIrq:
        return "PIO_PollForIRQ";
    case TraceOp::AbortIrqWait:
        return "PIO_AbortIRQWait";
    }
    return "?";
}

std::string TracedCall::Text() const
{
    std::string text = CallText();
    if (repeats != 0)
        text += " (" + std::to_string(repeats) + (repeats == 1 ? " more time)" : " more times)");
    return text;
}

std::string TracedCall::CallText() const
{
    std::string text = std::string(Name()) + "(";
    const std::string b = std::to_string(board);
    switch (op) {
    case TraceOp::GetHighestBoardIndex:
        return text + ") = " + std::to_string(static_cast<int64_t>(result));
    case TraceOp::GetName:
        text += b + ", " + std::to_string(arg1) + ", " + (namePointer ? "name" : "NULL") + ", " +
                (lengthPointer ? "&length" : "NULL");
        break;
    case TraceOp::SetRange:
        text += b + ", " + Dac(arg1) + ", " + (arg2 < 16 ? std::to_string(arg2) : Hex(arg2));
        break;
    case TraceOp::OutputVolts: {
        char v[32];
        const auto end = std::to_chars(v, v + sizeof v, volts).ptr;
        text += b + ", " + Dac(arg1) + ", " + std::string(v, end);
        break;
    }
    case TraceOp::OutputCounts:
        text += b + ", " + Dac(arg1) + ", " + std::to_string(arg2);
        break;
    case TraceOp::In32:
        text += b + ", " + Offset(arg1) + ") = " + RegisterValue(arg1, result);
        if (error != 0)
            text += " (error " + std::to_string(error) + ")";
        return text;
    case TraceOp::Out32:
        text += b + ", " + Offset(arg1) + ", " + RegisterValue(arg1, arg2);
        break;
    case TraceOp::FifoBurst:
        text += b + ", " + Offset(arg1) + ", " + Hex(arg2) + ") x" + std::to_string(words);
        if (refused != 0)
            text += ", " + std::to_string(refused) + " refused (" + std::to_string(lastCode) + ")";
        return text + " = " + std::to_string(result);
    case TraceOp::WaitForIrq:
    case TraceOp::PollIrq:
    case TraceOp::AbortIrqWait:
        text += b + ", " + std::to_string(arg1);
        break;
    }
    return text + ") = " + std::to_string(result);
}

TraceRead TraceSince(uint64_t from, size_t max)
{
    trace::Flush();
    TraceRead out;
    TraceRing &ring = trace::RingOf(*Cards());
    uint64_t next = ring.next.load(std::memory_order_acquire);
    if (next >= trace::MaxSeq)
        next = 0; // damaged: nothing to read until the numbering starts over
    const uint64_t oldest = next > TraceCapacity ? next - TraceCapacity : 0;
    if (from > next)
        from = oldest; // a cursor from other cards: start over
    if (from < oldest) {
        out.lost = oldest - from;
        from = oldest;
    }
    out.first = from;
    while (from < next && out.calls.size() < max) {
        TracedCall call;
        trace::Found found = trace::ReadRecord(ring, from, call);
        if (found == trace::Found::Pending) {
            const auto deadline = std::chrono::steady_clock::now() + trace::PendingSpin;
            while (found == trace::Found::Pending && std::chrono::steady_clock::now() < deadline) {
                sched_yield();
                found = trace::ReadRecord(ring, from, call);
            }
            if (found == trace::Found::Pending && !trace::GiveUp(ring, from))
                break; // the next read starts here
        }
        if (found == trace::Found::Call)
            out.calls.push_back(std::move(call));
        else
            ++out.lost;
        ++from;
    }
    out.next = from;
    return out;
}

uint64_t TraceEnd()
{
    trace::Flush();
    const uint64_t next = trace::RingOf(*Cards()).next.load(std::memory_order_acquire);
    return next >= trace::MaxSeq ? 0 : next;
}

void TraceCalls(bool on)
{
    trace::SetEnabled(on);
}

bool TracingCalls()
{
    return trace::On();
}

} // namespace vorlix::sim
