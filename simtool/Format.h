// vorlix-sim's texts, for people (aligned) and for machines (CSV): pure functions of what the
// control API read.
#pragma once

#include <string>

#include "vorlix/vorlix_sim.h"

namespace simtool {

// `value` with `decimals` digits after the point, whatever the locale.
std::string Fixed(double value, int decimals);
// `value` as the shortest text that reads back the same.
std::string Shortest(double value);
std::string Hex(uint64_t value, int digits = 0);

// The board's status, a line per part; `where` names the cards ("shared, PATH").
std::string StatusText(const vorlix_sim_status &status, const std::string &where);

// History lines: a DAC point (Played or Set) as time in seconds, DAC, code, value and unit.
std::string HistoryHeader(bool csv);
std::string HistoryLine(const vorlix_sim_point &point, bool csv);

// A traced call: time, program, pid/thread, the call as C, and how long it took when that
// was 0.1 ms or more.
std::string TraceLine(const vorlix_sim_call &call);

} // namespace simtool
