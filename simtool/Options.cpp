/*
 * Turns the argument list into an Options value or a one-line error, without printing or exiting
 * itself. Parse walks the words once: options are checked and stored as they come, the first plain
 * word picks the command, and later plain words are kept until the loop ends. Only then are those
 * words judged, by the command's own rules, with ParseFault handling the fault forms. Whole
 * numbers go through ParseNumber, which accepts or refuses the entire text. The first problem
 * found ends the parse, so one error is reported at a time.
 */
#include "simtool/Options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>

namespace simtool {

namespace {

// Read in both directions: Parse looks up a typed word, and CommandName searches for the word of a
// command. Help and Version are absent because they are chosen by options, not by a word.
const std::map<std::string, Command> Commands = {
    {"status", Command::Status}, {"inputs", Command::Inputs},   {"fault", Command::Fault},
    {"reset", Command::Reset},   {"history", Command::History}, {"trace", Command::Trace},
    {"boards", Command::Boards},
};

// The options each command takes (besides --board, --help and --version).
bool Takes(Command c, const std::string &option)
{
    // An option listed here must also be in Parse's known list, or be one that takes a value, or
    // it is refused as unknown before this is asked.
    switch (c) {
    case Command::Status:
        return option == "--json" || option == "--watch";
    case Command::History:
        return option == "--seconds" || option == "--since" || option == "--csv";
    case Command::Trace:
        return option == "--follow" || option == "--last" || option == "--json" ||
               option == "--program";
    case Command::Boards:
        return option == "--json";
    // Inputs, fault and reset take no options of their own; --board is dealt with before this
    // function is called.
    default:
        return false;
    }
}

bool TakesValue(const std::string &option)
{
    // Parse uses this both to fetch the next word as the value and to refuse "=value" on a plain
    // switch.
    return option == "--board" || option == "--seconds" || option == "--since" ||
           option == "--last" || option == "--program";
}

std::string CommandName(Command c)
{
    for (const auto &[name, command] : Commands)
        if (command == c)
            return name;
    return "vorlix-sim";
}

Parsed Bad(std::string line)
{
    // The options stay at their defaults; the text in error is what tells a failure from a
    // success, which returns it empty.
    Parsed p;
    p.error = std::move(line);
    return p;
}

// N:M:CODE, as VORLIX_SIM's fail_ keys take it; M may be "forever".
bool ParseRun(const std::string &text, Options &o)
{
    const size_t a = text.find(':');
    // When the first colon is missing, npos is passed on rather than searching from npos + 1,
    // which wraps to 0. The next test then demands exactly two colons.
    const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos || text.find(':', b + 1) != std::string::npos)
        return false;
    const auto first = ParseNumber(text.substr(0, a));
    const std::string countText = text.substr(a + 1, b - a - 1);
    // "forever" is stored as the largest 64-bit count, the value Format.cpp tests for when it
    // describes a fault.
    const auto count =
        countText == "forever" ? std::optional<uint64_t>(UINT64_MAX) : ParseNumber(countText);
    const auto code = ParseNumber(text.substr(b + 1));
    // Calls are counted from 1, so a first of 0 is refused, while a count or code of 0 passes.
    // "3:2:0x10" gives first 3, count 2 and code 16.
    if (!first || *first == 0 || !count || !code || *code > UINT32_MAX)
        return false;
    o.first = *first;
    o.count = *count;
    o.code = static_cast<uint32_t>(*code);
    return true;
}

Parsed ParseFault(const std::vector<std::string> &words, Options o)
{
    const std::string usage =
        "fault takes fifo N:M:CODE, irq N:M:CODE, irq-late US, name CODE or clear";
    if (words.empty())
        return Bad(usage);
    const std::string &kind = words[0];
    // The count includes the kind itself, so words[wanted] further down is the first word too
    // many.
    const size_t wanted = kind == "clear" ? 1 : 2;
    if (kind != "fifo" && kind != "irq" && kind != "irq-late" && kind != "name" && kind != "clear")
        return Bad("unknown fault \"" + kind + "\": " + usage);
    if (words.size() < wanted)
        return Bad("fault " + kind + " needs " +
                   (kind == "irq-late" ? std::string("a number of microseconds")
                    : kind == "name"   ? std::string("a result code")
                                       : std::string("N:M:CODE")));
    if (words.size() > wanted)
        return Bad("unexpected argument \"" + words[wanted] + "\" (see vorlix-sim --help)");
    if (kind == "clear") {
        o.fault = FaultKind::Clear;
    } else if (kind == "fifo" || kind == "irq") {
        o.fault = kind == "fifo" ? FaultKind::Fifo : FaultKind::Irq;
        if (!ParseRun(words[1], o))
            return Bad("fault " + kind +
                       " takes N:M:CODE (the Nth call from now, 1 for the next, "
                       "M calls or \"forever\", 32-bit CODE), not \"" +
                       words[1] + "\"");
    } else {
        // ParseNumber returns 64 bits, so the range is tested before the cast; otherwise
        // 0x100000001 would be cut to 1.
        const auto v = ParseNumber(words[1]);
        if (!v || *v > UINT32_MAX)
            return Bad("fault " + kind + " takes a 32-bit number, not \"" + words[1] + "\"");
        if (kind == "name") {
            o.fault = FaultKind::Name;
            o.code = static_cast<uint32_t>(*v);
        } else {
            o.fault = FaultKind::IrqLate;
            o.microseconds = static_cast<uint32_t>(*v);
        }
    }
    return {o, {}};
}

} // namespace

std::optional<uint64_t> ParseNumber(const std::string &text)
{
    int base = 10;
    std::string_view digits = text;
    // More than two characters are needed for a prefix, so a bare "0x" is read as decimal and
    // refused at the x. A leading zero does not mean octal: "010" is 10.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    const char *end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    // Reading must end exactly at the end of the text, so "12ab" is refused, as is a number over
    // 64 bits. from_chars skips no spaces and takes no sign for an unsigned type, so " 5", "+5"
    // and "-5" fail too.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

Parsed Parse(const std::vector<std::string> &args)
{
    Options o;
    std::optional<Command> command;
    std::vector<std::string> words; // the command's own arguments
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Help and version win over whatever follows them and drop what was gathered so far, but
        // an error in an earlier word has already been returned.
        if (a == "-h" || a == "--help" || a == "-v" || a == "--version") {
            Parsed p;
            p.options.command = a == "-h" || a == "--help" ? Command::Help : Command::Version;
            return p;
        }
        // A word that starts with a dash is an option, but for a negative number, which the
        // command's own checks refuse with their own message.
        if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            std::string option = a;
            std::string value;
            bool hasValue = false;
            // Only a double-dash option is split, and at its first "=": "--program=a=b" gives the
            // value "a=b". "-x=1" stays whole and is reported that way as unknown.
            if (const size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
                option = a.substr(0, eq);
                value = a.substr(eq + 1);
                hasValue = true;
            }
            // Checked apart from Takes so that a misspelt option and a real one given to the wrong
            // command get different messages.
            const bool known = option == "--board" || option == "--json" || option == "--watch" ||
                               option == "--csv" || option == "--follow" || TakesValue(option);
            if (!known)
                return Bad("unknown option " + option + " (see vorlix-sim --help)");
            // "--last=" counts as having a value, an empty one, and is left to the value's own
            // check. Without "=", the next word is taken whatever it looks like, so "--last -5"
            // reaches the number check, and "--program --help" looks for a program of that name.
            if (TakesValue(option) && !hasValue) {
                if (i + 1 >= args.size())
                    return Bad(option == "--board"
                                   ? "--board needs a card number, as in --board 1"
                                   : option + " needs a value (see vorlix-sim --help)");
                value = args[++i];
            } else if (!TakesValue(option) && hasValue) {
                return Bad(option + " takes no value");
            }
            if (option == "--board") {
                // Stricter than ParseNumber, which would also take hexadecimal: "--board 0x1" is
                // refused here. Once the text is all digits, ParseNumber can fail only because the
                // number is too large.
                bool digits = !value.empty();
                for (char c : value)
                    digits = digits && c >= '0' && c <= '9';
                const auto n = digits ? ParseNumber(value) : std::nullopt;
                if (!digits)
                    return Bad("--board takes a card number (0, 1, ...), not \"" + value + "\"");
                // Too large for any card: said as for a card that is not there, once the
                // cards are known; kept as the largest number meanwhile.
                o.board = n.value_or(UINT64_MAX);
                o.boardGiven = true;
                o.boardText = value;
                continue;
            }
            // Judged against the command seen so far, or status before there is one. Options
            // therefore belong after their command: "history --csv" is accepted, while "--csv
            // history" fails with "status takes no --csv".
            const Command c = command.value_or(Command::Status);
            if (!Takes(c, option))
                return Bad(CommandName(c) + " takes no " + option + " (see vorlix-sim --help)");
            if (option == "--json")
                o.json = true;
            else if (option == "--watch")
                o.watch = true;
            else if (option == "--csv")
                o.csv = true;
            else if (option == "--follow")
                o.follow = true;
            else if (option == "--program")
                o.program = value;
            else if (option == "--since" || option == "--last") {
                const auto n = ParseNumber(value);
                if (!n)
                    return Bad(option + " takes a whole number, 0 or more, not \"" + value + "\"");
                (option == "--since" ? o.since : o.last) = *n;
            } else if (option == "--seconds") {
                double s = 0;
                const char *end = value.data() + value.size();
                // The floating-point from_chars also reads "inf" and "nan", hence the isfinite
                // test next to the sign test. "0.5" and "1e3" are both accepted.
                const auto [ptr, ec] = std::from_chars(value.data(), end, s);
                if (value.empty() || ec != std::errc() || ptr != end || !std::isfinite(s) || s < 0)
                    return Bad("--seconds takes a number of seconds, 0 or more, not \"" + value +
                               "\"");
                o.seconds = s;
            }
            continue;
        }
        // Only the first plain word is looked up as a command, so a later one such as "fifo" is an
        // argument even if it matches a command's name.
        if (!command) {
            const auto found = Commands.find(a);
            if (found == Commands.end())
                return Bad("unknown command \"" + a + "\" (see vorlix-sim --help)");
            command = found->second;
            continue;
        }
        words.push_back(a);
    }
    o.command = command.value_or(Command::Status);
    // Tested after the loop so that the pair is caught in either order.
    if (o.seconds && o.since)
        return Bad("history takes --seconds or --since, not both");
    switch (o.command) {
    case Command::Inputs: {
        if (words.empty())
            return Bad("inputs needs the lines' VALUE, as in inputs 0xA5");
        if (words.size() > 1)
            return Bad("unexpected argument \"" + words[1] + "\" (see vorlix-sim --help)");
        // A negative number such as "-1" gets this far as a plain word, and is refused here with
        // the message about VALUE.
        const auto v = ParseNumber(words[0]);
        if (!v || *v > UINT32_MAX)
            return Bad("inputs takes a 32-bit VALUE (0 to 0xFFFFFFFF), not \"" + words[0] + "\"");
        o.inputs = static_cast<uint32_t>(*v);
        return {o, {}};
    }
    case Command::Fault:
        return ParseFault(words, o);
    default:
        // The remaining commands take no words, so the first one left over is named in the error.
        if (!words.empty())
            return Bad("unexpected argument \"" + words[0] + "\" (see vorlix-sim --help)");
        return {o, {}};
    }
}

std::string HelpText()
{
    // A raw string, so spacing and line breaks reach the user as typed. Nothing ties it to
    // Commands or Takes: a command or option added there has to be written here as well.
    return R"(Usage: vorlix-sim [--board N] [COMMAND] [options]
Drives and reads the simulated card that every program of yours shares, as a bench would.

Commands (status when none is given):
  status [--json] [--watch]     the board's state; --watch prints it again on each change
  inputs VALUE                  drive Port A's input lines (0x00 to 0xFF; bits 8-31 too)
  fault fifo N:M:CODE           FIFO writes from the Nth from now (1: the next), M of them
                                ("forever": no end), fail with CODE (0: no fault)
  fault irq N:M:CODE            ... interrupt waits
  fault irq-late US             interrupts wake their waiter US microseconds late
  fault name CODE               the name call fails with CODE
  fault clear                   no fault on the board
  reset                         a power-up of the board, as every program sees it
  history [--seconds S | --since SEQ] [--csv]
                                the points the DACs played (the last second by default)
  trace [--follow] [--last N] [--json] [--program NAME]
                                the calls of every program (with --board: on that board)
  boards [--json]               the boards, their names and where they live

Options:
  --board N     the board (0 is the first; default 0)
  -h, --help    show this help and exit
  -v, --version show the version and exit

Exit status: 0 done; 1 the card cannot be had; 2 bad input.
See vorlix-sim(1).
)";
}

} // namespace simtool
