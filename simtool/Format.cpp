/*
 * Renders the simulator's status, history points and traced calls as strings the caller can print.
 * The numeric helpers (Fixed, Shortest, Hex) sit at the bottom and use std::to_chars, so the
 * locale cannot change a decimal point; the padding helpers turn their results into columns.
 * StatusText assembles a whole block with its line breaks, while the history and trace functions
 * return one line without a line break. Values that have no number, and range codes that have no
 * name, get a placeholder instead of stopping the output.
 */
#include "simtool/Format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace simtool {

namespace {

std::string Pad(std::string text, size_t width)
{
    // Text already at or over the width comes back whole, so a long program name pushes the later
    // columns right instead of being cut.
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string PadLeft(const std::string &text, size_t width)
{
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string Count(uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Ordinal(uint64_t n)
{
    // 11, 12 and 13 take "th" although they end in 1, 2 and 3, so the last two digits are tested
    // first: 21 gives "21st", but 111 has 11 left and gives "111th".
    const uint64_t tens = n % 100;
    const char *suffix = (tens >= 11 && tens <= 13) ? "th"
                         : n % 10 == 1              ? "st"
                         : n % 10 == 2              ? "nd"
                         : n % 10 == 3              ? "rd"
                                                    : "th";
    return std::to_string(n) + suffix;
}

std::string Run(const vorlix_sim_fault &f, const char *calls)
{
    std::string text = std::string(calls) + " from the " + Ordinal(f.first) + " after it was set";
    // UINT64_MAX is the count that "forever" is parsed to, so no number of calls is printed for
    // it. A first of 3, count of 2, code of 5 and done of 1 read "from the 3rd after it was set, 2
    // of them, fail with 5 (1 so far)".
    if (f.count != UINT64_MAX)
        text += ", " + std::to_string(f.count) + " of them,";
    return text + " fail with " + std::to_string(f.code) + " (" + std::to_string(f.done) +
           " so far)";
}

bool Armed(const vorlix_sim_fault &f)
{
    // The fields are unsigned: testing done < first beforehand keeps done - first from wrapping to
    // a huge number.
    return f.code != 0 && (f.done < f.first || f.done - f.first < f.count);
}

std::string Value(const vorlix_sim_point &p, int decimals)
{
    return std::isnan(p.value) ? std::string("?") : Fixed(p.value, decimals);
}

} // namespace

std::string Fixed(double value, int decimals)
{
    // Handled before to_chars so that a NaN reads "nan" whatever its sign bit.
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

std::string Shortest(double value)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    char text[64];
    // With neither format nor precision, to_chars picks the shorter of plain and exponent
    // notation, so large values may come out as 1e+20.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string Hex(uint64_t value, int digits)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
    std::string h(text, end);
    for (char &c : h)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    // Digits is a minimum, not a limit: 0xA5 with 4 digits gives "0x00A5", and a longer value
    // keeps all its digits.
    if (h.size() < static_cast<size_t>(digits))
        h.insert(0, static_cast<size_t>(digits) - h.size(), '0');
    return "0x" + h;
}

std::string StatusText(const vorlix_sim_status &s, const std::string &where)
{
    std::string t = "Board " + std::to_string(s.board) + ": " + s.name + "\n";
    auto line = [&t](const char *label, const std::string &text) {
        t += "  " + Pad(label, 12) + " " + text + "\n";
    };
    line("Cards", where);
    // The cast comes before the division so that the fraction survives: 1500000 cycles at 1000000
    // Hz print as 1.500000 s.
    line("Clock", std::to_string(s.clock_hz) + " Hz; card time " +
                      Fixed(static_cast<double>(s.now_cycle) / s.clock_hz, 6) + " s; " +
                      Count(s.generation, "power-up", "power-ups"));
    std::string fifo = std::to_string(s.fifo_level) + " of " + std::to_string(s.fifo_capacity) +
                       " words (threshold " + std::to_string(s.fifo_threshold) + ", lowest " +
                       std::to_string(s.fifo_lowest) + ")";
    if (s.writers != 0)
        fifo += "; " + Count(s.writers, "writer holds ", "writers hold ") +
                std::to_string(s.room_held) + " words of room";
    line("FIFO", fifo);
    line("Words", std::to_string(s.words_accepted) + " accepted, " +
                      std::to_string(s.words_played) + " played, " +
                      std::to_string(s.words_dropped) + " dropped; " +
                      std::to_string(s.words_refused) + " refused (full), " +
                      std::to_string(s.words_failed) + " failed (fault)");
    // A divider of 0 means stopped, and testing it first also keeps it out of the division. A
    // 1000000 Hz clock with divider 4000 reads "running at 250 points/s".
    line("Pacer", (s.divider == 0 ? std::string("stopped")
                                  : "running at " + Shortest(double(s.clock_hz) / s.divider) +
                                        " points/s (divider " + std::to_string(s.divider) + ")") +
                      "; " + Count(s.point_size, "word", "words") + " a point");
    line("Underruns", std::to_string(s.underruns));
    line("Interrupt", std::string(s.irq_enabled ? "enabled" : "disabled") +
                          (s.irq_pending ? ", pending" : "") + "; " + std::to_string(s.interrupts) +
                          " raised, " + std::to_string(s.irq_waits) + " waits returned");
    for (int d = 0; d < 8; ++d) {
        // Name and unit are C strings that may be null, and the value may be NaN; each is tested
        // before it is added to the text below.
        const char *range = vorlix_sim_range_name(s.dac_ranges[d]);
        const char *unit = vorlix_sim_range_unit(s.dac_ranges[d]);
        const double value = vorlix_sim_range_value(s.dac_ranges[d], s.dac_codes[d]);
        line(("DAC " + std::to_string(d)).c_str(),
             Hex(s.dac_codes[d], 4) + "  " +
                 PadLeft(std::isnan(value) ? std::string("?") : Fixed(value, 4), 9) + " " +
                 (unit ? unit : "") + "  " + (range ? range : "?"));
    }
    // Only the line levels are masked to eight bits. Latch and inputs are printed whole, with two
    // digits as the minimum.
    line("Port A", "lines " + Hex(s.port_a_lines & 0xFF, 2) +
                       (s.port_a_output ? " (driven by the card)" : " (inputs)") + "; latch " +
                       Hex(s.port_a_latch, 2) + "; inputs " + Hex(s.port_a_inputs, 2));
    std::string faults;
    // Puts the separator before every fault but the first, so an empty string afterwards means
    // that none was added.
    auto add = [&faults](const std::string &f) { faults += (faults.empty() ? "" : "; ") + f; };
    if (s.fail_name_code != 0)
        add("the name call fails with " + std::to_string(s.fail_name_code));
    if (Armed(s.fail_fifo))
        add(Run(s.fail_fifo, "FIFO writes"));
    if (Armed(s.fail_irq))
        add(Run(s.fail_irq, "interrupt waits"));
    if (s.late_irq_us != 0)
        add("interrupts wake " + std::to_string(s.late_irq_us) + " us late");
    line("Faults", faults.empty() ? "none" : faults);
    return t;
}

std::string HistoryHeader(bool csv)
{
    // The table's titles are spaced for HistoryLine's column widths of 14, 3, 5 and 10 with two
    // spaces between; change both together, and the CSV field order likewise.
    return csv ? "time_s,dac,code,value,unit" : "      time (s)  DAC   code       value";
}

std::string HistoryLine(const vorlix_sim_point &p, bool csv)
{
    const std::string time = Fixed(p.time, 9);
    // A NaN leaves its CSV field empty, where the table shows "?", so that the column holds only
    // numbers. DAC 2 at 0.5 s with code 40000, value 1.25 and unit V gives
    // "0.500000000,2,40000,1.25,V".
    if (csv)
        return time + "," + std::to_string(p.dac) + "," + std::to_string(p.code) + "," +
               (std::isnan(p.value) ? std::string() : Shortest(p.value)) + "," + p.unit;
    return PadLeft(time, 14) + "  " + PadLeft(std::to_string(p.dac), 3) + "  " +
           PadLeft(std::to_string(p.code), 5) + "  " + PadLeft(Value(p, 4), 10) + " " + p.unit;
}

std::string TraceLine(const vorlix_sim_call &c)
{
    std::string line =
        PadLeft(Fixed(static_cast<double>(c.time_ns) * 1e-9, 6), 14) + "  " + Pad(c.program, 16) +
        " " + Pad(std::to_string(c.pid) + "/" + std::to_string(c.thread), 13) + " " + c.text;
    // A call that waited (an interrupt wait, a card another program held) says how long.
    if (c.duration_ns >= 100'000)
        line += "  (" + Fixed(static_cast<double>(c.duration_ns) * 1e-6, 3) + " ms)";
    return line;
}

} // namespace simtool
