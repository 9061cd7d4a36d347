// vorlix-sim's command line: the command, its options and their values, checked as text.
// Whether the board named is there is checked later, against the cards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtool {

enum class Command { Status, Inputs, Fault, Reset, History, Trace, Boards, Help, Version };

enum class FaultKind { Fifo, Irq, IrqLate, Name, Clear };

struct Options {
    Command command = Command::Status;
    uint64_t board = 0;
    bool boardGiven = false; // --board was given (trace: only that board's calls)
    std::string boardText;   // as given, for messages
    bool json = false;
    bool watch = false;
    bool csv = false;
    bool follow = false;
    // inputs
    uint32_t inputs = 0;
    // fault
    FaultKind fault = FaultKind::Clear;
    uint64_t first = 1;
    uint64_t count = 0; // UINT64_MAX: no end
    uint32_t code = 0;
    uint32_t microseconds = 0;
    // history
    std::optional<double> seconds;
    std::optional<uint64_t> since;
    // trace
    std::optional<uint64_t> last;
    std::string program;
};

struct Parsed {
    Options options;
    std::string error; // one line naming what is wrong; empty when the arguments are good
};

// The arguments after the program's name.
Parsed Parse(const std::vector<std::string> &args);

// The text of --help.
std::string HelpText();

// A number as the command line takes it: decimal, or hexadecimal after 0x; the whole text.
std::optional<uint64_t> ParseNumber(const std::string &text);

} // namespace simtool
