/*
 * Keeps a list of calls in memory and renders them as text. Log() appends under the store's mutex,
 * and readers take a copy under the same mutex, so rendering runs without it. The on/off switches
 * are atomics outside the lock.
 */
#include "vorlix/Journal.h"

#include <charconv>
#include <string>
#include <thread>

#include "board/registers.h"

namespace vorlix {

constinit std::atomic<uint8_t> CallFlags{CallsTraced};

} // namespace vorlix

namespace vorlix::journal {

constinit Store TheStore;

void Log(const char *op, std::vector<uint64_t> args, uint64_t result, double volts)
{
    sim::Call call;
    call.op = op;
    call.args = std::move(args);
    call.volts = volts;
    call.result = result;
    call.thread = std::this_thread::get_id();
    // Taken only once the record is complete, so that building it doesn't hold up other threads.
    std::lock_guard lock(TheStore.mutex);
    TheStore.Calls().push_back(std::move(call));
}

} // namespace vorlix::journal

namespace vorlix::sim {

std::string Call::Text() const
{
    // Arguments that are signed in the C interface: the DAC of the three DAC_ calls.
    const bool dacCall = op.rfind("DAC_", 0) == 0;
    std::string text = op + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            text += ", ";
        // Arguments are stored unsigned; an args[1] of 2^64 - 1 prints as -1.
        if (dacCall && i == 1)
            text += std::to_string(static_cast<int64_t>(args[i]));
        else
            text += std::to_string(args[i]);
    }
    if (op == "DAC_OutputV") {
        // The shortest round-trip form of a double takes at most 24 characters, so to_chars cannot
        // run out of room.
        char buffer[32];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, volts).ptr;
        text += ", ";
        text.append(buffer, end);
    }
    text += ") = ";
    if (op == "BRD_GetHighestBoardIndex")
        text += std::to_string(static_cast<int64_t>(result));
    else
        text += std::to_string(result);
    return text;
}

void Journal(bool on)
{
    SetCallFlag(CallsJournalled, on);
}

void JournalFifo(bool fifoWrites)
{
    journal::TheStore.fifo.store(fifoWrites, std::memory_order_relaxed);
}

std::vector<Call> JournalCalls()
{
    std::lock_guard lock(journal::TheStore.mutex);
    // The copy is made before the guard unlocks, so the caller can walk it while other threads
    // log.
    return journal::TheStore.Calls();
}

std::vector<std::string> JournalText()
{
    std::vector<std::string> text;
    for (const Call &c : JournalCalls())
        text.push_back(c.Text());
    return text;
}

void ClearJournal()
{
    std::lock_guard lock(journal::TheStore.mutex);
    journal::TheStore.Calls().clear();
}

} // namespace vorlix::sim
