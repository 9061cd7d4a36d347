// vorlix-sim's commands, over the control API in C (vorlix/vorlix_sim.h).
#pragma once

#include <atomic>
#include <string>

#include "simtool/Options.h"

namespace simtool {

// Exit statuses.
inline constexpr int Done = 0;
inline constexpr int Unavailable = 1; // the card cannot be had
inline constexpr int BadInput = 2;

// Where the commands write: each line whole with one write, so that a reader of a pipe never
// sees part of a line (a JSON object), even when the program is stopped between two lines.
class Output {
public:
    // False once the reader has gone (a closed pipe): the command ends.
    bool Line(const std::string &line);
    // "vorlix-sim: line" on standard error.
    void Error(const std::string &line);
};

// Set by SIGINT or SIGTERM: --follow and --watch end at the next line.
extern std::atomic<bool> StopRequested;

int Run(const Options &options, Output &out);

} // namespace simtool
