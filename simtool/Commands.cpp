/*
 * Carries out one parsed command on the shared simulated cards and turns its result into an exit
 * status. Run hands the options to a Runner, which attaches to the cards, checks the board number
 * where the command uses one, and then branches to the command's method. Attaching comes first
 * because it fills place_, which the later texts read. Failed library calls go through outcome(),
 * which prints the library's message and picks the status. Results leave through Output::Line, and
 * the printing loops stop with Done as soon as it returns false.
 */
#include "simtool/Commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <unistd.h>

#include "board/vorlix.h"
#include "simtool/Format.h"
#include "vorlix/Json.h"
#include "vorlix/sim.h"
#include "vorlix/vorlix_sim.h"

namespace simtool {

// Read once per Pause, after the sleep, so a request to stop takes effect between two rounds of
// reading and not in the middle of a batch.
std::atomic<bool> StopRequested{false};

namespace {

using namespace std::chrono_literals;

// How often --follow and --watch look again.
constexpr auto FollowPeriod = 100ms;
// Records read at a time.
constexpr uint32_t Batch = 1024;
// How long a one-shot trace read waits for a record still being written (the library gives
// up on one whose writer is gone after a second).
constexpr auto PendingWait = 1500ms;

// Writes the whole text or returns false. One write() may take only part of it, so the loop goes
// on from the first byte not yet taken.
bool WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A signal that came before any byte was taken is no failure: the same piece is tried
        // again, so a stop request doesn't cut a line short.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Sleeps for `period` or until asked to stop; false when asked.
bool Pause(std::chrono::milliseconds period)
{
    // The period goes into the nanoseconds field alone, which must stay below one second: 100 ms
    // gives 100,000,000. With 1000 ms or more nanosleep would refuse the value and return at once,
    // and the polling loops would spin.
    timespec t{0, static_cast<long>(std::chrono::nanoseconds(period).count())};
    nanosleep(&t, nullptr); // a signal ends it early
    return !StopRequested.load();
}

// The status's JSON without the card's time, which moves on its own: what --watch compares.
std::string WithoutTime(const std::string &json)
{
    // Cuts from the key up to and including the next comma and blank: {"board": 0, "now": 5,
    // "name": "x"} becomes {"board": 0, "name": "x"}. If the time came last, the closing brace
    // would go with it, which does no harm to a text that is only compared.
    const size_t at = json.find("\"now\": ");
    if (at == std::string::npos)
        return json;
    const size_t end = json.find(", ", at);
    return json.substr(0, at) + (end == std::string::npos ? "" : json.substr(end + 2));
}

class Runner {
public:
    Runner(const Options &o, Output &out) : o_(o), out_(out) {}

    int run()
    {
        // These tests rely on Done being zero: any other status ends the run before the command
        // starts.
        if (const int rc = attach())
            return rc;
        // The board list covers all cards, and a trace without a given board covers the calls of
        // all of them, so neither has a number to check.
        if (o_.command != Command::Boards && (o_.boardGiven || o_.command != Command::Trace))
            if (const int rc = checkBoard())
                return rc;
        switch (o_.command) {
        case Command::Status:
            return status();
        case Command::Inputs:
            return outcome(vorlix_sim_set_inputs(o_.board, o_.inputs));
        case Command::Fault:
            return fault();
        case Command::Reset:
            return outcome(vorlix_sim_power_up(o_.board));
        case Command::History:
            return history();
        case Command::Trace:
            return trace();
        case Command::Boards:
            return boards();
        default:
            return BadInput;
        }
    }

private:
    int attach()
    {
        // A process with VORLIX_SIM shared=0 has cards of its own, which no tool reaches.
        if (const char *text = std::getenv("VORLIX_SIM")) {
            vorlix::sim::Settings settings;
            std::vector<std::string> errors;
            vorlix::sim::ParseSettings(text, settings, errors);
            // This only prints a message; the run still goes on to attach to the shared cards.
            if (!settings.shared)
                out_.Error("VORLIX_SIM says shared=0, but vorlix-sim works on the shared cards "
                           "(programs started with shared=0 have cards of their own, which it "
                           "does not see)");
        }
        if (vorlix_sim_attach(VORLIX_SIM_ATTACH_CREATE, &place_) != VORLIX_OK) {
            out_.Error(vorlix_sim_last_message());
            return Unavailable;
        }
        // Attaching can succeed and still give cards that are not shared. A command would then act
        // on cards no other program sees, so this ends the run too.
        if (!place_.shared) {
            out_.Error(std::string("no shared cards: ") +
                       (place_.problem[0] != '\0' ? place_.problem : "they cannot be had"));
            return Unavailable;
        }
        return Done;
    }

    int checkBoard()
    {
        const int count = vorlix_sim_board_count();
        // A negative count is raised to 0 before the comparison; converted to unsigned as it is,
        // it would become a huge number and let nearly every board through.
        if (o_.board < static_cast<uint64_t>(std::max(count, 0)))
            return Done;
        const std::string cards = count <= 0   ? "there are no cards"
                                  : count == 1 ? "the only card is 0"
                                               : "the cards are 0 to " + std::to_string(count - 1);
        out_.Error("no card " + (o_.boardText.empty() ? std::to_string(o_.board) : o_.boardText) +
                   " (" + cards + ")");
        return BadInput;
    }

    // A control call's result as an exit status, with its message.
    int outcome(uint32_t code)
    {
        if (code == VORLIX_OK)
            return Done;
        out_.Error(vorlix_sim_last_message());
        // These three codes mean the card can't be used at present; every other failure is put
        // down to what the user asked for.
        return code == VORLIX_ERROR_CARD_BUSY || code == VORLIX_ERROR_CARD_DAMAGED ||
                       code == VORLIX_ERROR_NO_RESOURCES
                   ? Unavailable
                   : BadInput;
    }

    std::string where() const { return std::string("shared, ") + place_.path; }

    // Prints the status once, or with watch again whenever it differs from the one last printed.
    // The text is what gets printed; the key is the same status without its clock, since the
    // running time would make every round look like a change.
    int status()
    {
        std::string last;
        for (;;) {
            std::string text;
            std::string key;
            if (o_.json) {
                std::vector<char> buffer(16384);
                size_t length = 0;
                if (const uint32_t rc = vorlix_sim_read_status_json(o_.board, buffer.data(),
                                                                    buffer.size(), &length))
                    return outcome(rc);
                text.assign(buffer.data(), length);
                key = WithoutTime(text);
            } else {
                vorlix_sim_status s{};
                if (const uint32_t rc = vorlix_sim_read_status(o_.board, &s))
                    return outcome(rc);
                text = StatusText(s, where());
                text.pop_back(); // Line() ends it
                // Cleared only after the text was made, so the printed status keeps its time and
                // just the key loses it.
                s.now_cycle = 0;
                key = StatusText(s, where());
            }
            // The first round prints because last starts out empty.
            if (key != last) {
                if (!out_.Line(text))
                    return Done;
                last = key;
            }
            // Without watch the test stops at its first half, so a single status returns without
            // sleeping.
            if (!o_.watch || !Pause(FollowPeriod))
                return Done;
        }
    }

    int fault()
    {
        switch (o_.fault) {
        case FaultKind::Fifo:
            return outcome(vorlix_sim_fail_fifo(o_.board, o_.first, o_.count, o_.code));
        case FaultKind::Irq:
            return outcome(vorlix_sim_fail_irq(o_.board, o_.first, o_.count, o_.code));
        case FaultKind::IrqLate:
            return outcome(vorlix_sim_late_irq(o_.board, o_.microseconds));
        case FaultKind::Name:
            return outcome(vorlix_sim_fail_name(o_.board, o_.code));
        case FaultKind::Clear:
            return outcome(vorlix_sim_clear_faults(o_.board));
        }
        return BadInput;
    }

    // Prints the points from a start position up to the end found when the command began. The
    // start is the given position, or else the one the library finds for the given number of
    // seconds, 1.0 by default. A start at or past the end gives the header alone.
    int history()
    {
        uint64_t position = 0;
        if (o_.since) {
            position = *o_.since;
        } else if (const uint32_t rc =
                       vorlix_sim_history_position(o_.board, o_.seconds.value_or(1.0), &position)) {
            return outcome(rc);
        }
        vorlix_sim_status s{};
        if (const uint32_t rc = vorlix_sim_read_status(o_.board, &s))
            return outcome(rc);
        const uint64_t end = s.history_next; // what came after the command started is not its
        if (!out_.Line(HistoryHeader(o_.csv)))
            return Done;
        std::vector<vorlix_sim_point> points(Batch);
        uint64_t lost = 0;
        while (position < end) {
            vorlix_sim_read read{};
            // The last read asks only for what remains: from 5000 to 6500 the reads ask for 1024
            // and then 476 points, if none were lost.
            const auto want = static_cast<uint32_t>(std::min<uint64_t>(Batch, end - position));
            if (const uint32_t rc =
                    vorlix_sim_read_history(o_.board, position, points.data(), want, &read))
                return outcome(rc);
            lost += read.lost;
            for (uint32_t i = 0; i < read.count; ++i) {
                const vorlix_sim_point &p = points[i];
                if (p.kind == VORLIX_SIM_POINT_PLAYED || p.kind == VORLIX_SIM_POINT_SET)
                    if (!out_.Line(HistoryLine(p, o_.csv)))
                        return Done;
            }
            // A read that doesn't move forward ends the loop, which would otherwise ask for the
            // same position forever.
            if (read.next <= position)
                break;
            position = read.next;
        }
        // Reported once, after the points and on standard error, so the CSV output stays free of
        // it; the status is still Done.
        if (lost != 0)
            out_.Error(std::to_string(lost) + " points were overwritten before they were read");
        return Done;
    }

    // The call for the highest board index takes no board, so it passes whichever board was
    // chosen; the program filter applies to it as to the others.
    bool wanted(const vorlix_sim_call &c) const
    {
        if (!o_.program.empty() && o_.program != c.program)
            return false;
        return !o_.boardGiven || c.op == VORLIX_SIM_CALL_GET_HIGHEST_BOARD_INDEX ||
               c.board == o_.board;
    }

    // Marks the gap on standard output, at its place among the calls, and as a JSON object in JSON
    // mode so that a reader can parse every line alike. The number counts lost calls before any
    // filtering by program or board.
    bool lostLine(uint64_t lost)
    {
        if (o_.json) {
            vorlix::json::Writer j;
            j.beginObject().number("lost", lost).end();
            return out_.Line(j.text());
        }
        return out_.Line("-- " + std::to_string(lost) + (lost == 1 ? " call was" : " calls were") +
                         " overwritten before they were read --");
    }

    int trace()
    {
        const uint64_t end = vorlix_sim_trace_end();
        const uint64_t kept = std::min<uint64_t>(end, vorlix::sim::TraceCapacity);
        // Capped at the calls still kept, so the subtraction below can't go under zero. With 25
        // calls made and all kept, follow starts at call 15 and a plain trace at 0.
        const uint64_t last = std::min(o_.last.value_or(o_.follow ? 10 : kept), kept);
        uint64_t cursor = end - last;
        std::vector<vorlix_sim_call> calls(Batch);
        const auto gaveUpAt = std::chrono::steady_clock::now() + PendingWait;
        for (;;) {
            vorlix_sim_read read{};
            if (const uint32_t rc = vorlix_sim_read_trace(cursor, calls.data(), Batch, &read))
                return outcome(rc);
            if (read.lost != 0 && !lostLine(read.lost))
                return Done;
            for (uint32_t i = 0; i < read.count; ++i) {
                if (!wanted(calls[i]))
                    continue;
                std::string line = TraceLine(calls[i]);
                if (o_.json) {
                    std::vector<char> buffer(1024);
                    size_t length = 0;
                    if (vorlix_sim_call_json(&calls[i], buffer.data(), buffer.size(), &length) !=
                        VORLIX_OK)
                        continue;
                    line.assign(buffer.data(), length);
                }
                if (!out_.Line(line))
                    return Done;
            }
            cursor = read.next;
            // A full batch means more calls may be waiting, so the next read follows without a
            // pause.
            if (read.count == Batch)
                continue;
            // Following goes on until a stop request or a failed write. A one-shot trace is done
            // once the cursor reaches the end taken at the start; a shorter stop means a record is
            // still being written, and it is polled for until the deadline.
            if (o_.follow) {
                if (!Pause(FollowPeriod))
                    return Done;
            } else if (cursor >= end || std::chrono::steady_clock::now() > gaveUpAt) {
                return Done;
            } else if (!Pause(50ms)) { // a record still being written
                return Done;
            }
        }
    }

    int boards()
    {
        const int count = std::max(vorlix_sim_board_count(), 0);
        std::vector<vorlix_sim_status> s(static_cast<size_t>(count));
        // All cards are read before anything is printed, so a failed read leaves no partial list
        // behind.
        for (int b = 0; b < count; ++b)
            if (const uint32_t rc = vorlix_sim_read_status(static_cast<uint64_t>(b), &s[size_t(b)]))
                return outcome(rc);
        if (o_.json) {
            vorlix::json::Writer j;
            j.beginObject()
                .boolean("shared", place_.shared != 0)
                .string("path", place_.path)
                .beginArray("boards");
            for (const vorlix_sim_status &b : s)
                j.beginObject()
                    .number("board", b.board)
                    .string("name", b.name)
                    .boolean("shared", place_.shared != 0)
                    .end();
            // The first end closes the array of boards, the second the outer object.
            j.end().end();
            out_.Line(j.text());
            return Done;
        }
        for (const vorlix_sim_status &b : s)
            if (!out_.Line(std::to_string(b.board) + "  " + (place_.shared ? "shared" : "own") +
                           "  " + b.name))
                return Done;
        out_.Line(count == 0
                      ? "No board in " + std::string(place_.path)
                      : "Shared by every program of yours through " + std::string(place_.path));
        return Done;
    }

    const Options &o_;
    Output &out_;
    vorlix_sim_place place_{};
};

} // namespace

bool Output::Line(const std::string &line)
{
    // The newline is joined on first, so line and ending are handed to write() together.
    return WriteAll(STDOUT_FILENO, line + "\n");
}

void Output::Error(const std::string &line)
{
    // The result is dropped: a message that can't be written doesn't change the exit status.
    WriteAll(STDERR_FILENO, "vorlix-sim: " + line + "\n");
}

int Run(const Options &options, Output &out)
{
    return Runner(options, out).run();
}

} // namespace simtool
