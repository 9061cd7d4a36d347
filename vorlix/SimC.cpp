// The control API in C (vorlix_sim.h): every argument checked before anything changes, each
// failure described in one line for the calling thread, and the work done by the C++ control
// API (sim.h), so that both have one implementation. Also what only a reader of the history
// needs: the range each DAC point played in, and the position of a moment.
#include "vorlix/vorlix_sim.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "board/Ranges.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/CardState.h"
#include "vorlix/Json.h"
#include "vorlix/Registry.h"
#include "vorlix/sim.h"

namespace {

namespace sim = vorlix::sim;

// Declared ahead of its definition because StatusJson, further up than that definition, already
// needs it.
const char *RangeText(uint32_t range, bool unit);

// ---- messages ------------------------------------------------------------------------------

thread_local std::string Message;

// Stores the message for the calling thread and hands the code straight back, so that a check can
// end with "return Fail(...)". It does not touch sim::LastError(), which keeps what the C++ API
// left there.
uint32_t Fail(uint32_t code, std::string message)
{
    Message = std::move(message);
    return code;
}

// Clears the message of an earlier failure on this thread. A function that returns its value
// directly, without ending in Ok() or Fail(), leaves the old message standing.
uint32_t Ok()
{
    Message.clear();
    return VORLIX_OK;
}

std::string BoardText(uint64_t board)
{
    return "board " + std::to_string(board);
}

// The board is one of the cards'; else the failure, naming the boards there are.
uint32_t CheckBoard(uint64_t board)
{
    // A pass returns VORLIX_OK without clearing the message, so the caller still has to end with
    // Ok(), Fail() or Outcome().
    const int count = sim::BoardCount();
    // Compared in 64 bits, so an index of 2^32 is refused and not cut down to board 0.
    if (board < static_cast<uint64_t>(count))
        return VORLIX_OK;
    // With two boards, asking for board 5 gives "board 5 is not there (boards 0..1)".
    return Fail(VORLIX_ERROR_INVALID_BOARD,
                BoardText(board) + " is not there (" +
                    (count == 0   ? std::string("the cards have no board")
                     : count == 1 ? std::string("the only board is 0")
                                  : "boards 0.." + std::to_string(count - 1)) +
                    ")");
}

// The outcome of a control call on `board`, from sim::LastError().
uint32_t Outcome(uint64_t board)
{
    // Read before anything else here, since it belongs to the control call just made on this
    // thread.
    const uint32_t code = sim::LastError();
    switch (code) {
    case VORLIX_OK:
        return Ok();
    case VORLIX_ERROR_INVALID_BOARD:
        // CheckBoard looks again and writes the fuller message with the boards there are. Should
        // it find the board present this time, it writes nothing, so the plain message is set here
        // and the code of the failed call still stands.
        return CheckBoard(board) == VORLIX_OK ? Fail(code, BoardText(board) + " is not there")
                                              : code;
    case VORLIX_ERROR_CARD_BUSY:
        return Fail(code, BoardText(board) +
                              " is busy: another program has kept it longer than this call waits");
    case VORLIX_ERROR_CARD_DAMAGED:
        return Fail(code, BoardText(board) +
                              "'s state in the shared file is damaged; it is refused until it "
                              "is powered up again (vorlix-sim reset)");
    default:
        // Codes without a message of their own here take the general text; a code outside that
        // table adds an empty text, because vorlix_sim_error_text never returns null.
        return Fail(code, BoardText(board) + ": " + vorlix_sim_error_text(code));
    }
}

template <size_t N> void CopyText(char (&to)[N], const std::string &from)
{
    // Longer text is cut to leave room for the zero: "abcdef" into char[4] becomes "abc".
    const size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// Writes `text` into buffer[0..size), zero-terminated, or says how much it needs.
uint32_t GiveText(const std::string &text, char *buffer, size_t size, size_t *length)
{
    // Set before any check, so the caller learns the length even when the call fails. It does not
    // count the terminating zero.
    if (length != nullptr)
        *length = text.size();
    // A null buffer is an error only with a size above 0. Null with size 0 is the way to ask for
    // the length: it falls to the next check, which any text fails at size 0, so the copy below
    // never sees a null buffer.
    if (buffer == nullptr && size > 0)
        return Fail(VORLIX_ERROR_NULL_POINTER, "the buffer is null");
    // Equal is already too small because of the zero: a text of 10 characters needs 11 bytes.
    if (text.size() >= size)
        return Fail(VORLIX_ERROR_BUFFER_TOO_SMALL,
                    "the text needs " + std::to_string(text.size() + 1) +
                        " bytes; the buffer has " + std::to_string(size));
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return Ok();
}

// ---- boards --------------------------------------------------------------------------------

uint32_t CheckSetup(uint32_t index, const vorlix_sim_board_setup &c, sim::BoardSetup &setup)
{
    // Opens every message below, so that in a list of boards the caller sees which entry was
    // refused.
    const std::string where = BoardText(index) + "'s ";
    // Searches only inside the array. Without this check the assignment of the name to a
    // std::string below would read past the end of a field that has no zero.
    const void *end = std::memchr(c.name, '\0', sizeof c.name);
    if (end == nullptr)
        return Fail(VORLIX_ERROR_INVALID_VALUE, where + "name is longer than " +
                                                    std::to_string(vorlix::MaxNameLength) +
                                                    " characters or not zero-terminated");
    // Gives VORLIX_OK, which is 0, for a value in low..high with both ends allowed, so each use
    // below can return at the first non-zero code. The message names the field, the value and the
    // limits.
    auto range = [&](const char *field, uint64_t v, uint64_t low, uint64_t high) {
        if (v >= low && v <= high)
            return VORLIX_OK;
        return Fail(VORLIX_ERROR_INVALID_VALUE, where + field + " " + std::to_string(v) +
                                                    " is out of range " + std::to_string(low) +
                                                    ".." + std::to_string(high));
    };
    if (uint32_t rc = range("clock_hz", c.clock_hz, board::MinClockHz, board::MaxClockHz))
        return rc;
    if (uint32_t rc =
            range("fifo_capacity", c.fifo_capacity, board::MinFifoCapacity, board::MaxFifoCapacity))
        return rc;
    // The upper limit comes from the capacity, so the capacity has to pass its own check first.
    // The threshold stays below it: a capacity of 1024 would allow 0..1023.
    if (uint32_t rc = range("irq_threshold", c.irq_threshold, 0, c.fifo_capacity - 1))
        return rc;
    // The first failing call matters only when a failure is asked for, so a structure with these
    // fields left at zero passes.
    if (c.fail_fifo_code != 0)
        if (uint32_t rc = range("fail_fifo_first", c.fail_fifo_first, 1, UINT64_MAX))
            return rc;
    if (c.fail_irq_code != 0)
        if (uint32_t rc = range("fail_irq_first", c.fail_irq_first, 1, UINT64_MAX))
            return rc;
    // Nothing is written to setup until every field has passed.
    setup.name = c.name;
    setup.clockHz = c.clock_hz;
    setup.fifoCapacity = c.fifo_capacity;
    setup.irqThreshold = c.irq_threshold;
    setup.portAInputs = c.port_a_inputs;
    setup.failNameCode = c.fail_name_code;
    // With code 0 the check above lets a first of 0 through; it is raised to 1 here because calls
    // are counted from 1.
    setup.failFifoFrom = std::max<uint64_t>(c.fail_fifo_first, 1);
    setup.failFifoCount = c.fail_fifo_count;
    setup.failFifoCode = c.fail_fifo_code;
    setup.failIrqFrom = std::max<uint64_t>(c.fail_irq_first, 1);
    setup.failIrqCount = c.fail_irq_count;
    setup.failIrqCode = c.fail_irq_code;
    setup.lateIrqUs = c.late_irq_us;
    return VORLIX_OK;
}

// The reverse of the copying in CheckSetup. A field added to the board setup has to be added in
// both, or it is lost on the way in or out.
void FillSetup(const sim::BoardSetup &s, vorlix_sim_board_setup &c)
{
    // Zeroes the whole structure first, so nothing the caller had there is left, such as the rest
    // of an older, longer name.
    c = {};
    CopyText(c.name, s.name);
    c.clock_hz = s.clockHz;
    c.fifo_capacity = s.fifoCapacity;
    c.irq_threshold = s.irqThreshold;
    c.port_a_inputs = s.portAInputs;
    c.fail_name_code = s.failNameCode;
    c.fail_fifo_code = s.failFifoCode;
    c.fail_fifo_first = s.failFifoFrom;
    c.fail_fifo_count = s.failFifoCount;
    c.fail_irq_first = s.failIrqFrom;
    c.fail_irq_count = s.failIrqCount;
    c.fail_irq_code = s.failIrqCode;
    c.late_irq_us = s.lateIrqUs;
}

// The same rule CheckSetup applies to its two fault fields, for the calls that set one fault at a
// time. Code 0 passes with any first, and those callers then raise a first of 0 to 1.
uint32_t CheckFirst(uint64_t first, uint32_t code)
{
    if (code != 0 && first == 0)
        return Fail(VORLIX_ERROR_INVALID_VALUE,
                    "the first failing call is counted from 1 (1: the next one), not 0");
    return VORLIX_OK;
}

// ---- status --------------------------------------------------------------------------------

void FillFault(const sim::CallFault &f, vorlix_sim_fault &c)
{
    c = {};
    c.code = f.code;
    c.first = f.from;
    c.count = f.count;
    c.done = f.done;
}

// The one translation from the C++ status to the C one. The JSON form is built from its result, so
// both forms show the same figures.
void FillStatus(uint64_t board, const sim::BoardStatus &s, vorlix_sim_status &c)
{
    c = {};
    c.board = board;
    CopyText(c.name, s.name);
    c.clock_hz = s.clockHz;
    c.generation = s.generation;
    c.now_cycle = s.nowCycle;
    c.fifo_level = s.fifoLevel;
    c.fifo_capacity = s.fifoCapacity;
    c.fifo_threshold = s.irqThreshold;
    c.fifo_lowest = s.fifoLowest;
    c.words_accepted = s.fifoAccepted;
    c.words_refused = s.fifoRefused;
    c.words_failed = s.fifoFailed;
    c.words_dropped = s.wordsDropped;
    c.words_played = s.wordsPlayed;
    c.room_held = s.roomHeld;
    c.writers = s.writers;
    c.underruns = s.underruns;
    c.last_underrun_cycle = s.lastUnderrunCycle;
    c.interrupts = s.interrupts;
    c.irq_waits = s.irqWaits;
    c.divider = s.rateDivider;
    c.point_size = s.pointSize;
    c.irq_enabled = s.irqEnabled;
    c.irq_pending = s.irqPending;
    for (int d = 0; d < board::DacCount; ++d) {
        c.dac_codes[d] = s.dacCode[d];
        c.dac_ranges[d] = s.dacRange[d];
    }
    c.port_a_latch = s.portALatch;
    c.port_a_inputs = s.portAInputs;
    c.port_a_lines = s.portALines;
    c.dio_control = s.dioControl;
    // Taken from the direction bit in the control register's value, so it cannot disagree with
    // dio_control in the same status.
    c.port_a_output = (s.dioControl & board::DioPortAOutput) != 0;
    c.late_irq_us = s.faults.lateIrqUs;
    c.history_next = s.historyNext;
    c.lock_recoveries = s.lockRecoveries;
    c.fail_name_code = s.faults.nameCode;
    FillFault(s.faults.fifo, c.fail_fifo);
    FillFault(s.faults.irq, c.fail_irq);
}

void FaultJson(vorlix::json::Writer &j, std::string_view key, const vorlix_sim_fault &f)
{
    j.beginObject(key).number("code", f.code).number("first", f.first);
    // Forever is a marker and not a count, so it goes out as null; a reader of the JSON would
    // otherwise take it for a number of calls.
    if (f.count == sim::Forever)
        j.null("count"); // no end
    else
        j.number("count", f.count);
    j.number("done", f.done).end();
}

std::string StatusJson(const vorlix_sim_status &s)
{
    vorlix::json::Writer j;
    // Seconds come from dividing cycles by the clock: cycle 2500000 at 1000000 Hz is 2.5. The
    // pacer rate is the clock divided by the divider, and 0 while the divider is 0, which also
    // avoids the division by zero.
    j.beginObject()
        .number("board", s.board)
        .string("name", s.name)
        .number("generation", s.generation)
        .number("clock_hz", s.clock_hz)
        .number("now", static_cast<double>(s.now_cycle) / s.clock_hz)
        .number("fifo_level", s.fifo_level)
        .number("fifo_capacity", s.fifo_capacity)
        .number("fifo_threshold", s.fifo_threshold)
        .number("fifo_lowest", s.fifo_lowest)
        .number("words_accepted", s.words_accepted)
        .number("words_refused", s.words_refused)
        .number("words_failed", s.words_failed)
        .number("words_played", s.words_played)
        .number("words_dropped", s.words_dropped)
        .number("room_held", s.room_held)
        .number("writers", s.writers)
        .number("underruns", s.underruns)
        .number("interrupts", s.interrupts)
        .number("irq_waits", s.irq_waits)
        .boolean("irq_enabled", s.irq_enabled != 0)
        .boolean("irq_pending", s.irq_pending != 0)
        .number("divider", s.divider)
        .number("point_size", s.point_size)
        .number("pacer_hz", s.divider != 0 ? double(s.clock_hz) / s.divider : 0.0);
    // The four arrays that follow run in parallel: entry d of each one belongs to DAC d. The empty
    // key marks an element of an array.
    j.beginArray("dac_codes");
    for (uint16_t code : s.dac_codes)
        j.number({}, uint32_t{code});
    j.end().beginArray("dac_ranges");
    for (uint32_t range : s.dac_ranges)
        j.string({}, RangeText(range, false));
    j.end().beginArray("dac_values");
    // A range code outside the table has no conversion, so it gives NaN and is never passed to
    // RangeValue.
    for (int d = 0; d < board::DacCount; ++d)
        j.number({}, s.dac_ranges[d] < board::RangeCount
                         ? board::RangeValue(s.dac_ranges[d], s.dac_codes[d])
                         : std::numeric_limits<double>::quiet_NaN());
    j.end().beginArray("dac_units");
    for (uint32_t range : s.dac_ranges)
        j.string({}, RangeText(range, true));
    j.end()
        .number("port_a_latch", s.port_a_latch)
        .number("port_a_inputs", s.port_a_inputs)
        .number("port_a_lines", s.port_a_lines)
        .boolean("port_a_output", s.port_a_output != 0)
        .number("history_next", s.history_next)
        .number("lock_recoveries", s.lock_recoveries);
    j.beginObject("faults").number("name", s.fail_name_code);
    FaultJson(j, "fifo", s.fail_fifo);
    FaultJson(j, "irq", s.fail_irq);
    j.number("late_irq_us", s.late_irq_us).end();
    j.end();
    return j.text();
}

// ---- history -------------------------------------------------------------------------------

// The DACs' ranges at one position of a board's history, as far as it tells them.
struct Ranges {
    // Means something only where known is true for the same DAC, since the initial 0 could be
    // taken for a range code.
    std::array<uint8_t, board::DacCount> range{};
    std::array<bool, board::DacCount> known{};

    // Takes in a point that sets ranges; true when it did.
    bool apply(const sim::Point &p)
    {
        // Both the DAC and the range code are checked before they are used, the DAC because it
        // becomes an index. A point that fails is ignored and the ranges stay as they were.
        if (p.kind == sim::PointKind::Range && p.dac < board::DacCount &&
            p.value < board::RangeCount) {
            range[p.dac] = static_cast<uint8_t>(p.value);
            known[p.dac] = true;
            return true;
        }
        if (p.kind == sim::PointKind::PowerUp) {
            // A power-up puts every DAC in the same range, so from this point on all of them are
            // known, whatever was missing before.
            range.fill(board::RangeBip10V);
            known.fill(true);
            return true;
        }
        return false;
    }
    // Unlike apply, this does not look at the range code: a Range point with a code outside the
    // table still counts as a change, so the range before it cannot be taken from the present one.
    static bool Touches(const sim::Point &p, int dac)
    {
        return p.kind == sim::PointKind::PowerUp ||
               (p.kind == sim::PointKind::Range && p.dac == dac);
    }
};

// Where the last read of each board left off, with the ranges there, so that a reader that
// goes on reading costs no search.
struct RangeCache {
    // The card set the entry was made from. Positions in one set say nothing about another, so an
    // entry with a different pointer is not used; null, the start value, matches no set.
    const vorlix::CardSet *cards = nullptr;
    // The ranges are those just before the point at this position, that is, after every point
    // below it.
    uint64_t at = 0;
    Ranges ranges;
};
std::mutex CacheMutex; // guards Cache
// One entry for each board, indexed without a check, so the board must have passed CheckBoard. Two
// readers at different positions displace each other's entry, which costs a search and changes no
// result.
std::array<RangeCache, sim::MaxBoards> Cache;

// Calls f(point) for each point of [from, to) still kept; false when the board cannot be read.
template <class F> bool Scan(uint64_t board, uint64_t from, uint64_t to, F &&f)
{
    // The oldest point kept first, so that no read runs past `to`.
    sim::HistoryRead probe = sim::HistorySince(board, from, 1);
    // The reads return no status of their own, so the error is looked up after each one. When a
    // later read fails, f has already been called for the points before it.
    if (sim::LastError() != 0)
        return false;
    // For example, from 100 and to 150 with the oldest kept point at 5000: from becomes 5000 and
    // the loop does not run. A read from 100 would have returned points beyond to.
    from = std::max(from, probe.first);
    while (from < to) {
        // Asks for no more than is left before to, and for at most one slice at a time.
        const sim::HistoryRead r = sim::HistorySince(
            board, from, static_cast<size_t>(std::min<uint64_t>(to - from, sim::HistorySlice)));
        if (sim::LastError() != 0)
            return false;
        for (const sim::Point &p : r.points)
            f(p);
        // A read that makes no progress ends the scan; without this the loop would ask for the
        // same position for ever.
        if (r.next <= from)
            break;
        from = r.next;
    }
    return true;
}

// The ranges just before position `at`, from the points kept before it.
Ranges RangesBefore(uint64_t board, uint64_t at)
{
    Ranges ranges;
    // No more than HistoryCapacity positions back are searched. The comparison keeps the unsigned
    // subtraction from wrapping when at is smaller than that.
    const uint64_t from = at > sim::HistoryCapacity ? at - sim::HistoryCapacity : 0;
    // Points arrive in order, so the last change of each DAC wins. A DAC that no point in this
    // stretch sets stays unknown, and the caller has to settle it by other means.
    Scan(board, from, at, [&](const sim::Point &p) { ranges.apply(p); });
    return ranges;
}

// The ranges passed in must already include this point; vorlix_sim_read_history applies each point
// before it fills it in.
void FillPoint(const sim::Point &p, const Ranges &ranges, uint32_t clockHz, vorlix_sim_point &c)
{
    c = {};
    c.time = static_cast<double>(p.cycle) / clockHz;
    c.cycle = p.cycle;
    c.kind = static_cast<uint32_t>(p.kind);
    c.code = p.value;
    c.span = p.span;
    // Unknown and NaN are the answer unless the range is found below. A Range point keeps them
    // too: its code field holds the new range code and not a DAC code.
    c.range = VORLIX_SIM_RANGE_UNKNOWN;
    c.value = std::numeric_limits<double>::quiet_NaN();
    // Points of other kinds belong to no single DAC and carry -1.
    const bool dacPoint = p.kind == sim::PointKind::Played || p.kind == sim::PointKind::Set ||
                          p.kind == sim::PointKind::Range;
    c.dac = dacPoint ? p.dac : -1;
    if ((p.kind == sim::PointKind::Played || p.kind == sim::PointKind::Set) &&
        ranges.known[p.dac]) {
        c.range = ranges.range[p.dac];
        c.value = board::RangeValue(c.range, p.value);
        CopyText(c.unit, std::string(board::RangeOf(c.range).unit));
    }
}

// ---- trace ---------------------------------------------------------------------------------

void FillCall(const sim::TracedCall &t, vorlix_sim_call &c)
{
    c = {};
    c.seq = t.seq;
    c.time_ns = t.timeNs;
    c.duration_ns = t.durationNs;
    c.pid = t.pid;
    c.thread = t.thread;
    CopyText(c.program, t.program);
    CopyText(c.function, t.Name());
    c.op = static_cast<uint32_t>(t.op);
    c.error = t.error;
    c.board = t.board;
    c.arg1 = t.arg1;
    c.arg2 = t.arg2;
    c.volts = t.volts;
    c.result = t.result;
    // One field with two meanings: the words of a FIFO burst, or for any other call how often it
    // was repeated. CallJson separates them again under the keys "words" and "repeats".
    c.words = t.op == sim::TraceOp::FifoBurst ? t.words : t.repeats;
    c.refused = t.refused;
    c.last_code = t.lastCode;
    c.name_pointer = t.namePointer;
    c.length_pointer = t.lengthPointer;
    CopyText(c.text, t.Text());
}

// A text field of a caller's structure, which may lack its terminating zero.
template <size_t N> std::string_view Field(const char (&text)[N])
{
    // Without a zero the view covers all N characters and stops there.
    return {text, strnlen(text, N)};
}

// A range's name or unit for JSON; "?" for a code outside the table.
const char *RangeText(uint32_t range, bool unit)
{
    // The public lookups return null outside the table; the replacement keeps a null pointer from
    // reaching the JSON writer.
    const char *text = unit ? vorlix_sim_range_unit(range) : vorlix_sim_range_name(range);
    return text != nullptr ? text : "?";
}

std::string CallJson(const vorlix_sim_call &c)
{
    vorlix::json::Writer j;
    const auto op = static_cast<sim::TraceOp>(c.op);
    // The argument is kept unsigned, but the DAC number is signed with 32 bits. Going through both
    // types brings the sign back: low bits 0xFFFFFFFF become -1 and not 4294967295.
    const auto dac = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(c.arg1)));
    j.beginObject()
        .number("seq", c.seq)
        .number("time", static_cast<double>(c.time_ns) * 1e-9)
        .number("duration", static_cast<double>(c.duration_ns) * 1e-9)
        .number("pid", c.pid)
        .number("thread", c.thread)
        .string("program", Field(c.program))
        .string("function", Field(c.function));
    // This call is given no board, so null is written where a number would look like a real index.
    if (op == sim::TraceOp::GetHighestBoardIndex)
        j.null("board");
    else
        j.number("board", c.board);
    j.beginArray("args");
    // Lists the arguments in the order of the call. There is no default branch: an operation added
    // to TraceOp needs a case here, or its args stay empty.
    switch (op) {
    case sim::TraceOp::GetHighestBoardIndex:
        break;
    case sim::TraceOp::GetName:
        // The two pointers are shown only as 1 for given and 0 for null, since an address tells a
        // reader nothing.
        j.number({}, c.board)
            .number({}, c.arg1)
            .number({}, uint32_t(c.name_pointer != 0))
            .number({}, uint32_t(c.length_pointer != 0));
        break;
    case sim::TraceOp::SetRange:
    case sim::TraceOp::OutputCounts:
        j.number({}, c.board).number({}, dac).number({}, c.arg2);
        break;
    case sim::TraceOp::OutputVolts:
        j.number({}, c.board).number({}, dac).number({}, c.volts);
        break;
    case sim::TraceOp::In32:
        j.number({}, c.board).number({}, c.arg1);
        break;
    case sim::TraceOp::Out32:
    case sim::TraceOp::FifoBurst:
        j.number({}, c.board).number({}, c.arg1).number({}, c.arg2);
        break;
    case sim::TraceOp::WaitForIrq:
    case sim::TraceOp::PollIrq:
    case sim::TraceOp::AbortIrqWait:
        j.number({}, c.board).number({}, c.arg1);
        break;
    }
    j.end();
    // Only these operations have a register offset in arg1. An offset without a name gives null,
    // so the key is there for all three.
    if (op == sim::TraceOp::In32 || op == sim::TraceOp::Out32 || op == sim::TraceOp::FifoBurst) {
        const char *name = sim::RegisterName(c.arg1);
        if (name != nullptr)
            j.string("register", name);
        else
            j.null("register");
    }
    // The highest index is written as a signed number, unlike the results of the other calls.
    if (op == sim::TraceOp::GetHighestBoardIndex)
        j.number("result", static_cast<int64_t>(c.result));
    else
        j.number("result", c.result);
    j.number("error", c.error);
    if (op == sim::TraceOp::FifoBurst)
        j.boolean("burst", true)
            .number("words", c.words)
            .number("refused", c.refused)
            .number("last_code", c.last_code);
    else
        j.number("repeats", c.words);
    j.string("text", Field(c.text)).end();
    return j.text();
}

} // namespace

extern "C" {

VORLIX_SIM_C_API uint32_t vorlix_sim_version(void)
{
    return VORLIX_SIM_VERSION;
}

// The pointer leads into this thread's own message. The next call on the thread that sets or
// clears the message may change or free that text, so a caller who wants to keep it copies it.
VORLIX_SIM_C_API const char *vorlix_sim_last_message(void)
{
    return Message.c_str();
}

// The error of the C++ API, which can differ from the code a function here has just returned: an
// argument refused by Fail() alone does not show up in it.
VORLIX_SIM_C_API uint32_t vorlix_sim_last_error(void)
{
    return sim::LastError();
}

VORLIX_SIM_C_API const char *vorlix_sim_error_name(uint32_t code)
{
    // The code is the index, so the order must follow the values of the error codes, and a new
    // code needs its entry both here and in vorlix_sim_error_text.
    static constexpr const char *names[] = {
        "VORLIX_OK",
        "VORLIX_ERROR_INVALID_BOARD",
        "VORLIX_ERROR_INVALID_DAC",
        "VORLIX_ERROR_INVALID_RANGE",
        "VORLIX_ERROR_INVALID_VALUE",
        "VORLIX_ERROR_INVALID_OFFSET",
        "VORLIX_ERROR_NULL_POINTER",
        "VORLIX_ERROR_BUFFER_TOO_SMALL",
        "VORLIX_ERROR_FIFO_FULL",
        "VORLIX_ERROR_INVALID_ARGUMENT",
        "VORLIX_ERROR_CARD_DAMAGED",
        "VORLIX_ERROR_CARD_BUSY",
        "VORLIX_ERROR_NO_RESOURCES",
    };
    // An unknown code gives an empty string and never null, so the result can be used as text
    // without a test.
    return code < std::size(names) ? names[code] : "";
}

VORLIX_SIM_C_API const char *vorlix_sim_error_text(uint32_t code)
{
    // Indexed by code like the names above. Outcome() puts these texts after the board's number,
    // which is why they start in lower case and have no full stop.
    static constexpr const char *texts[] = {
        "success",
        "no board with this index",
        "DAC not 0..7 (or -1 where all are allowed)",
        "range code not 0..6 or 0x3031E142, or volts asked of a current range",
        "value out of range",
        "unknown or unaligned register offset, or a write to a read-only register",
        "a required pointer is null",
        "the buffer is too small",
        "the FIFO is full",
        "a reserved argument is not 0",
        "the board's state failed its checks; refused until it is powered up again",
        "another program kept the card longer than the call waits",
        "the library ran out of memory",
    };
    return code < std::size(texts) ? texts[code] : "";
}

// The sizes as this library was built with them, for a caller to compare with its own. An unknown
// number gives 0, which is the size of none of them.
VORLIX_SIM_C_API size_t vorlix_sim_struct_size(uint32_t which)
{
    switch (which) {
    case VORLIX_SIM_STRUCT_PLACE:
        return sizeof(vorlix_sim_place);
    case VORLIX_SIM_STRUCT_BOARD_SETUP:
        return sizeof(vorlix_sim_board_setup);
    case VORLIX_SIM_STRUCT_STATUS:
        return sizeof(vorlix_sim_status);
    case VORLIX_SIM_STRUCT_POINT:
        return sizeof(vorlix_sim_point);
    case VORLIX_SIM_STRUCT_CALL:
        return sizeof(vorlix_sim_call);
    case VORLIX_SIM_STRUCT_READ:
        return sizeof(vorlix_sim_read);
    default:
        return 0;
    }
}

VORLIX_SIM_C_API uint32_t vorlix_sim_attach(uint32_t how, vorlix_sim_place *place)
{
    // Checked before the cast, so that no number without a meaning becomes an Attach value.
    if (how > VORLIX_SIM_ATTACH_PRIVATE)
        return Fail(VORLIX_ERROR_INVALID_VALUE,
                    "attach " + std::to_string(how) + " is none of 0 (default) .. 3 (private)");
    // No exception may leave a C function, so everything that can throw is caught here and
    // returned as a code. The other functions with a try block do the same.
    try {
        const sim::Attachment a = sim::AttachCards(static_cast<sim::Attach>(how));
        // The place is optional: with null the cards are attached all the same, only the
        // description is left out.
        if (place != nullptr) {
            *place = {};
            place->attached = 1;
            place->shared = a.shared;
            CopyText(place->path, a.path);
            CopyText(place->problem, a.problem);
        }
        return Ok();
    } catch (...) {
        return Fail(VORLIX_ERROR_NO_RESOURCES, "out of memory");
    }
}

VORLIX_SIM_C_API uint32_t vorlix_sim_get_place(vorlix_sim_place *place)
{
    if (place == nullptr)
        return Fail(VORLIX_ERROR_NULL_POINTER, "place is null");
    try {
        *place = {};
        // With no cards attached the answer is the zeroed place, with attached at 0, and that is a
        // success. Only the pointer is looked at, so CardAttachment() is called just when there is
        // something to describe.
        if (vorlix::CurrentCards.load(std::memory_order_acquire) == nullptr)
            return Ok();
        const sim::Attachment a = sim::CardAttachment();
        place->attached = 1;
        place->shared = a.shared;
        CopyText(place->path, a.path);
        CopyText(place->problem, a.problem);
        return Ok();
    } catch (...) {
        return Fail(VORLIX_ERROR_NO_RESOURCES, "out of memory");
    }
}

VORLIX_SIM_C_API uint32_t vorlix_sim_default_setup(uint32_t board, vorlix_sim_board_setup *setup)
{
    if (setup == nullptr)
        return Fail(VORLIX_ERROR_NULL_POINTER, "setup is null");
    if (board >= static_cast<uint32_t>(sim::MaxBoards))
        return Fail(VORLIX_ERROR_INVALID_BOARD, BoardText(board) + " is beyond the " +
                                                    std::to_string(sim::MaxBoards) +
                                                    " boards there can be");
    try {
        sim::Settings settings;
        // Begins with the default boards under their default names and lets the settings text, if
        // there is one, change them. Only local values are touched; the cards in use stay as they
        // are.
        settings.boards.resize(sim::DefaultBoards);
        for (size_t i = 0; i < settings.boards.size(); ++i)
            settings.boards[i].name = "Simulated card " + std::to_string(i);
        std::vector<std::string> errors; // reported by the library when it reads them itself
        if (const char *text = std::getenv("VORLIX_SIM"))
            sim::ParseSettings(text, settings, errors);
        sim::BoardSetup s;
        // A board the settings do not include still gets an answer: the default values and a name
        // made from its index.
        if (board < settings.boards.size())
            s = settings.boards[board];
        else
            s.name = "Simulated card " + std::to_string(board);
        FillSetup(s, *setup);
        return Ok();
    } catch (...) {
        return Fail(VORLIX_ERROR_NO_RESOURCES, "out of memory");
    }
}

VORLIX_SIM_C_API uint32_t vorlix_sim_set_boards(const vorlix_sim_board_setup *boards,
                                                uint32_t count)
{
    // Checked before the list is allocated, so an absurd count costs no memory.
    if (count > static_cast<uint32_t>(sim::MaxBoards))
        return Fail(VORLIX_ERROR_INVALID_VALUE, std::to_string(count) +
                                                    " boards asked for; there can be 0.." +
                                                    std::to_string(sim::MaxBoards));
    // Null is accepted with a count of 0, which asks for cards without boards.
    if (boards == nullptr && count > 0)
        return Fail(VORLIX_ERROR_NULL_POINTER, "boards is null");
    try {
        std::vector<sim::BoardSetup> setups(count);
        // Every entry is checked and converted before SetBoards is called, so one bad entry leaves
        // the present boards as they are.
        for (uint32_t i = 0; i < count; ++i)
            if (const uint32_t rc = CheckSetup(i, boards[i], setups[i]))
                return rc;
        sim::SetBoards(setups);
        return Ok();
    } catch (...) {
        return Fail(VORLIX_ERROR_NO_RESOURCES, "out of memory");
    }
}

VORLIX_SIM_C_API int32_t vorlix_sim_board_count(void)
{
    return sim::BoardCount();
}

VORLIX_SIM_C_API uint32_t vorlix_sim_reset(void)
{
    try {
        sim::Reset();
        return Ok();
    } catch (...) {
        return Fail(VORLIX_ERROR_NO_RESOURCES, "out of memory");
    }
}

VORLIX_SIM_C_API uint32_t vorlix_sim_power_up(uint64_t board)
{
    // The pattern of the calls that change one board: CheckBoard refuses a wrong index before
    // anything is done, and Outcome then reports what went wrong during the change itself, such as
    // a busy card.
    if (const uint32_t rc = CheckBoard(board))
        return rc;
    sim::PowerUp(board);
    return Outcome(board);
}

VORLIX_SIM_C_API uint32_t vorlix_sim_use_manual_clock(int32_t manual)
{
    // Only switching the manual clock on is refused for shared cards; 0 is accepted for them as
    // well.
    if (manual != 0 && vorlix::Cards()->shared)
        return Fail(VORLIX_ERROR_INVALID_VALUE,
                    "the manual clock is for cards of this process's own; the shared cards "
                    "keep the real clock");
    sim::UseManualClock(manual != 0);
    return Ok();
}

VORLIX_SIM_C_API uint32_t vorlix_sim_advance_clock(int64_t ns)
{
    if (ns < 0)
        return Fail(VORLIX_ERROR_INVALID_VALUE,
                    "the clock moves forward only (" + std::to_string(ns) + " ns asked)");
    // Fetched once, so that both conditions are tested on the same set of cards.
    const vorlix::CardSet *set = vorlix::Cards();
    if (set->shared || !set->clock->manual())
        return Fail(VORLIX_ERROR_INVALID_VALUE,
                    "the cards run on the real clock: only the manual clock is advanced");
    sim::AdvanceClock(std::chrono::nanoseconds(ns));
    return Ok();
}

VORLIX_SIM_C_API int64_t vorlix_sim_now(void)
{
    return sim::Now().count();
}

VORLIX_SIM_C_API void vorlix_sim_set_lock_patience(uint32_t ms)
{
    sim::SetLockPatience(std::chrono::milliseconds(ms));
}

VORLIX_SIM_C_API uint32_t vorlix_sim_set_inputs(uint64_t board, uint32_t lines)
{
    if (const uint32_t rc = CheckBoard(board))
        return rc;
    sim::SetPortAInputs(board, lines);
    return Outcome(board);
}

VORLIX_SIM_C_API uint32_t vorlix_sim_fail_name(uint64_t board, uint32_t code)
{
    if (const uint32_t rc = CheckBoard(board))
        return rc;
    sim::FailNameCall(board, code);
    return Outcome(board);
}

VORLIX_SIM_C_API uint32_t vorlix_sim_fail_fifo(uint64_t board, uint64_t first, uint64_t count,
                                               uint32_t code)
{
    if (const uint32_t rc = CheckBoard(board))
        return rc;
    if (const uint32_t rc = CheckFirst(first, code))
        return rc;
    // A first of 0 gets this far only with code 0, and is then raised to 1. vorlix_sim_fail_irq
    // does the same.
    sim::FailFifoWrites(board, std::max<uint64_t>(first, 1), count, code);
    return Outcome(board);
}

VORLIX_SIM_C_API uint32_t vorlix_sim_fail_irq(uint64_t board, uint64_t first, uint64_t count,
                                              uint32_t code)
{
    if (const uint32_t rc = CheckBoard(board))
        return rc;
    if (const uint32_t rc = CheckFirst(first, code))
        return rc;
    sim::FailIrqWaits(board, std::max<uint64_t>(first, 1), count, code);
    return Outcome(board);
}

VORLIX_SIM_C_API uint32_t vorlix_sim_late_irq(uint64_t board, uint32_t microseconds)
{
    if (const uint32_t rc = CheckBoard(board))
        return rc;
    sim::DelayIrq(board, std::chrono::microseconds(microseconds));
    return Outcome(board);
}

VORLIX_SIM_C_API uint32_t vorlix_sim_clear_faults(uint64_t board)
{
    if (const uint32_t rc = CheckBoard(board))
        return rc;
    // The outcome is read right after this first change, so a busy or damaged board is reported
    // before the other faults are touched.
    sim::FailNameCall(board, 0);
    if (const uint32_t rc = Outcome(board))
        return rc;
    sim::FailFifoWrites(board, 1, 0, 0);
    sim::FailIrqWaits(board, 1, 0, 0);
    sim::DelayIrq(board, std::chrono::microseconds(0));
    return Outcome(board);
}

VORLIX_SIM_C_API uint32_t vorlix_sim_read_status(uint64_t board, vorlix_sim_status *status)
{
    if (status == nullptr)
        return Fail(VORLIX_ERROR_NULL_POINTER, "status is null");
    if (const uint32_t rc = CheckBoard(board))
        return rc;
    try {
        sim::BoardStatus s;
        // On failure the caller's structure is left as it was, because it is filled only after a
        // complete read.
        if (!sim::ReadStatus(board, s))
            return Outcome(board);
        FillStatus(board, s, *status);
        return Ok();
    } catch (...) {
        return Fail(VORLIX_ERROR_NO_RESOURCES, "out of memory");
    }
}

VORLIX_SIM_C_API uint32_t vorlix_sim_read_status_json(uint64_t board, char *buffer, size_t size,
                                                      size_t *length)
{
    vorlix_sim_status status;
    if (const uint32_t rc = vorlix_sim_read_status(board, &status))
        return rc;
    try {
        // The status is read afresh on every call, so the text can be longer than the one a
        // previous call measured. A caller that asks for the length first must be ready for
        // another "too small".
        return GiveText(StatusJson(status), buffer, size, length);
    } catch (...) {
        return Fail(VORLIX_ERROR_NO_RESOURCES, "out of memory");
    }
}

VORLIX_SIM_C_API const char *vorlix_sim_range_name(uint32_t range)
{
    // data() adds no terminating zero, so the texts in the range table must end in one themselves.
    // The pointer belongs to the table and is not to be freed.
    return range < board::RangeCount ? board::RangeOf(range).name.data() : nullptr;
}

VORLIX_SIM_C_API const char *vorlix_sim_range_unit(uint32_t range)
{
    return range < board::RangeCount ? board::RangeOf(range).unit.data() : nullptr;
}

VORLIX_SIM_C_API double vorlix_sim_range_value(uint32_t range, uint32_t code)
{
    // The code is checked at its full width before it is narrowed: cut to 16 bits, 65536 would
    // pass for code 0.
    if (range >= board::RangeCount || code > board::MaxDacCode)
        return std::numeric_limits<double>::quiet_NaN();
    return board::RangeValue(range, static_cast<uint16_t>(code));
}

VORLIX_SIM_C_API uint32_t vorlix_sim_read_history(uint64_t board, uint64_t since,
                                                  vorlix_sim_point *points, uint32_t max,
                                                  vorlix_sim_read *read)
{
    if (read == nullptr)
        return Fail(VORLIX_ERROR_NULL_POINTER, "read is null");
    if (points == nullptr && max > 0)
        return Fail(VORLIX_ERROR_NULL_POINTER, "points is null");
    if (const uint32_t rc = CheckBoard(board))
        return rc;
    try {
        const sim::HistoryRead r = sim::HistorySince(board, since, max);
        if (sim::LastError() != 0)
            return Outcome(board);
        sim::BoardStatus status; // after the read: its ranges are those after every point read
        if (!sim::ReadStatus(board, status))
            return Outcome(board);

        Ranges ranges;
        {
            std::lock_guard lock(CacheMutex);
            // Compared with the position the read really began at, not with since, as older points
            // may be gone by then. A reader that goes on from its last next finds its entry here;
            // anyone else pays for the search in RangesBefore.
            const RangeCache &c = Cache[board];
            if (c.cards == vorlix::Cards() && c.at == r.first)
                ranges = c.ranges;
            else
                ranges = RangesBefore(board, r.first);
        }
        // A DAC whose range the points before did not tell has had the range it has now since
        // the read began, unless a point from then on changed it.
        std::array<bool, board::DacCount> open{};
        // Open means that the range is not known from earlier points and no change has been seen
        // since, so the present range may still turn out to be the one at the start of the read.
        for (size_t d = 0; d < open.size(); ++d)
            open[d] = !ranges.known[d];
        auto settle = [&](const sim::Point &p) {
            for (size_t d = 0; d < open.size(); ++d)
                if (Ranges::Touches(p, static_cast<int>(d)))
                    open[d] = false; // changed since: unknown until that point
        };
        for (const sim::Point &p : r.points)
            settle(p);
        // The points after this read matter only while some DAC is still open. The scan ends at
        // the position given by the status, because the ranges it is compared with are those of
        // that moment.
        if (std::find(open.begin(), open.end(), true) != open.end())
            Scan(board, r.next, status.historyNext, settle);
        for (size_t d = 0; d < open.size(); ++d) {
            // Say DAC 3 is open and now in range 2: nothing changed it since the read began, so it
            // was in range 2 then too. Had a Range point for DAC 3 come in between, it would stay
            // unknown up to that point.
            if (open[d] && status.dacRange[d] < board::RangeCount) {
                ranges.range[d] = static_cast<uint8_t>(status.dacRange[d]);
                ranges.known[d] = true;
            }
        }

        for (size_t i = 0; i < r.points.size(); ++i) {
            // Applied before the point is filled in, so a change of range holds for all points
            // after it and for none before.
            ranges.apply(r.points[i]);
            FillPoint(r.points[i], ranges, status.clockHz, points[i]);
        }
        {
            std::lock_guard lock(CacheMutex);
            // All points up to r.next have been applied, so these are the ranges just before it:
            // after a read of 100..149 the entry is for 150. Card set, position and ranges are
            // replaced together under the lock, so an entry always fits itself.
            Cache[board] = {vorlix::Cards(), r.next, ranges};
        }
        *read = {};
        read->first = r.first;
        read->next = r.next;
        read->lost = r.lost;
        read->count = static_cast<uint32_t>(r.points.size());
        return Ok();
    } catch (...) {
        return Fail(VORLIX_ERROR_NO_RESOURCES, "out of memory");
    }
}

VORLIX_SIM_C_API uint32_t vorlix_sim_history_position(uint64_t board, double seconds,
                                                      uint64_t *position)
{
    if (position == nullptr)
        return Fail(VORLIX_ERROR_NULL_POINTER, "position is null");
    // Written as a negation because NaN fails every comparison and so is caught here; the second
    // test catches infinity.
    if (!(seconds >= 0) || !std::isfinite(seconds)) {
        // The shortest form of a double takes at most 24 characters, so 32 are enough.
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
        return Fail(VORLIX_ERROR_INVALID_VALUE,
                    "seconds must be a number of seconds, 0 or more, not " +
                        std::string(text, end));
    }
    if (const uint32_t rc = CheckBoard(board))
        return rc;
    try {
        sim::BoardStatus status;
        if (!sim::ReadStatus(board, status))
            return Outcome(board);
        const double back = seconds * status.clockHz;
        // With a clock of 1000000 Hz and now at cycle 5000000, 2 seconds back is cycle 3000000. At
        // 5 seconds or more the target lies before every point; this also keeps a huge product
        // from being cast to int64_t, which could not hold it.
        const int64_t target = back >= static_cast<double>(status.nowCycle)
                                   ? INT64_MIN
                                   : status.nowCycle - static_cast<int64_t>(back);
        // Points are in time order: the first at or after the target by bisection.
        uint64_t lo = sim::HistorySince(board, 0, 1).first;
        // One past the last point, and so the answer when all points are older than the target.
        uint64_t hi = status.historyNext;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            const sim::HistoryRead r = sim::HistorySince(board, mid, 1);
            if (sim::LastError() != 0)
                return Outcome(board);
            // Points at cycles 10, 20, 30 in positions 0..2 and target 20: mid 1 is not older, so
            // hi is 1; mid 0 is older, so lo is 1, the answer. If points were dropped during the
            // search, the read begins later than mid, and r.first carries lo past the gap.
            if (!r.points.empty() && r.points[0].cycle < target)
                lo = std::max(mid, r.first) + 1;
            else
                hi = mid;
        }
        *position = lo;
        return Ok();
    } catch (...) {
        return Fail(VORLIX_ERROR_NO_RESOURCES, "out of memory");
    }
}

VORLIX_SIM_C_API uint32_t vorlix_sim_read_trace(uint64_t since, vorlix_sim_call *calls,
                                                uint32_t max, vorlix_sim_read *read)
{
    if (read == nullptr)
        return Fail(VORLIX_ERROR_NULL_POINTER, "read is null");
    if (calls == nullptr && max > 0)
        return Fail(VORLIX_ERROR_NULL_POINTER, "calls is null");
    try {
        const sim::TraceRead r = sim::TraceSince(since, max);
        // The read was limited to max calls, so the index stays inside the caller's array.
        for (size_t i = 0; i < r.calls.size(); ++i)
            FillCall(r.calls[i], calls[i]);
        *read = {};
        read->first = r.first;
        read->next = r.next;
        read->lost = r.lost;
        read->count = static_cast<uint32_t>(r.calls.size());
        return Ok();
    } catch (...) {
        return Fail(VORLIX_ERROR_NO_RESOURCES, "out of memory");
    }
}

VORLIX_SIM_C_API uint64_t vorlix_sim_trace_end(void)
{
    return sim::TraceEnd();
}

VORLIX_SIM_C_API void vorlix_sim_trace_calls(int32_t on)
{
    sim::TraceCalls(on != 0);
}

VORLIX_SIM_C_API int32_t vorlix_sim_tracing_calls(void)
{
    return sim::TracingCalls() ? 1 : 0;
}

VORLIX_SIM_C_API uint32_t vorlix_sim_call_json(const vorlix_sim_call *call, char *buffer,
                                               size_t size, size_t *length)
{
    if (call == nullptr)
        return Fail(VORLIX_ERROR_NULL_POINTER, "call is null");
    // The structure comes from the caller, so op is checked before CallJson casts it to TraceOp; 0
    // and everything from TraceOpCount up are refused.
    if (call->op == 0 || call->op >= sim::TraceOpCount)
        return Fail(VORLIX_ERROR_INVALID_VALUE,
                    "call->op " + std::to_string(call->op) + " names no call");
    try {
        return GiveText(CallJson(*call), buffer, size, length);
    } catch (...) {
        return Fail(VORLIX_ERROR_NO_RESOURCES, "out of memory");
    }
}

} // extern "C"
