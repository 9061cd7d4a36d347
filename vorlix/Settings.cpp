// The VORLIX_SIM parser (grammar in sim.h).
//
// Choices: entries apply in three rounds whatever their order: boards= first, then the keys
// for every board, then the per-board keys, so "name.3=x;boards=4" works. A later entry of the
// same key wins. When an entry sets a board's FIFO capacity and none sets its threshold, the
// threshold becomes three quarters of the capacity (the ratio of the defaults).
#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "board/CardLimits.h"
#include "vorlix/CardState.h"
#include "vorlix/sim.h"

namespace vorlix::sim {

namespace {

using board::MaxClockHz;
using board::MinClockHz;
using board::MinFifoCapacity;

// Only spaces and tabs go; a newline stays and makes a key or number invalid. The result is a view
// into the same text, empty when the text is all blanks.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// TooBig is kept apart from NotANumber so that number() can answer an overflow with the allowed
// range.
enum class NumberError { None, NotANumber, TooBig };

// Decimal or 0x-prefixed hexadecimal, the whole text.
NumberError ParseNumber(std::string_view text, uint64_t &value)
{
    int base = 10;
    // More than two characters are needed, so a bare "0x" is read as decimal, stops at the x and
    // is refused. "0x1F" drops its prefix and gives 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return NumberError::NotANumber;
    const char *end = text.data() + text.size();
    // from_chars skips no blanks and takes no sign for an unsigned type, so "-1" and "+1" are not
    // numbers. For "12z" it stores 12 before the leftover is noticed: use `value` only when the
    // result is None.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec == std::errc::result_out_of_range)
        return NumberError::TooBig;
    if (ec != std::errc() || ptr != end)
        return NumberError::NotANumber;
    return NumberError::None;
}

// The views point into the text given to run(), so an entry must not outlive it; what has to last
// longer is copied into a string.
struct Entry {
    std::string_view text; // "key.B=value" as written, for messages
    std::string_view key;  // without the board suffix
    std::optional<uint64_t> board;
    std::string_view value;
};

// Applies one text to settings that already hold their starting values: a refused entry leaves
// those as they were. The vectors of flags run parallel to the boards, one element for each.
class Parser {
public:
    Parser(Settings &settings, std::vector<std::string> &errors)
        : settings_(settings), boards_(settings.boards), errors_(errors),
          thresholdSet_(boards_.size(), false), capacitySet_(boards_.size(), false)
    {
    }

    void run(std::string_view text)
    {
        std::vector<Entry> entries;
        while (!text.empty()) {
            const size_t semi = text.find(';');
            const std::string_view item = Trim(text.substr(0, semi));
            // Without a semicolon `semi` is npos: the substr above has taken the whole rest, and
            // the empty view ends the loop. Empty items are skipped, so "a=1;;b=2;" has two
            // entries.
            text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
            if (item.empty())
                continue;
            // A malformed entry is reported by split() and dropped; the ones after it still count.
            if (auto e = split(item))
                entries.push_back(*e);
        }
        // The board count must be final before the other rounds, which index boards and size
        // vectors by it.
        for (const Entry &e : entries)
            if (e.key == "boards")
                applyBoards(e);
        for (const Entry &e : entries)
            if (e.key == "shared")
                applyShared(e);
        for (const Entry &e : entries)
            if (e.key == "trace")
                applyTrace(e);
        // The keys left here are clock, fifo and threshold, since split() lets no other key
        // through without a board.
        for (const Entry &e : entries)
            if (e.key != "boards" && e.key != "shared" && e.key != "trace" && !e.board)
                applyGlobal(e);
        // Running after the global round makes a board's own value win even when written first: in
        // "clock.1=A;clock=B" board 1 gets A.
        for (const Entry &e : entries)
            if (e.board)
                applyBoard(e);
        // Has to be last: a threshold may be written before the capacity it is measured against.
        checkThresholds();
    }

private:
    void report(const Entry &e, std::string_view reason, const std::string &keeping)
    {
        errors_.push_back(std::string(e.text) + ": " + std::string(reason) + " (" + keeping + ")");
    }
    void report(std::string_view text, std::string_view reason)
    {
        errors_.push_back(std::string(text) + ": " + std::string(reason) + " (ignored)");
    }

    std::optional<Entry> split(std::string_view item)
    {
        // The first equals sign divides the item, so a value may contain more of them:
        // "name.0=a=b" names the board "a=b".
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            report(item, "not KEY=VALUE");
            return std::nullopt;
        }
        Entry e{item, Trim(item.substr(0, eq)), std::nullopt, Trim(item.substr(eq + 1))};
        const size_t dot = e.key.find('.');
        if (dot != std::string_view::npos) {
            uint64_t b = 0;
            // All that follows the first dot must be the number: "name.1.2" is refused because
            // "1.2" is not one. Whether the board exists is checked in applyBoard(), when the
            // count is known.
            if (ParseNumber(e.key.substr(dot + 1), b) != NumberError::None) {
                report(item, "board index not a number");
                return std::nullopt;
            }
            e.board = b;
            e.key = e.key.substr(0, dot);
        }
        static constexpr std::string_view global[] = {"shared", "trace", "boards",
                                                      "clock",  "fifo",  "threshold"};
        // clock, fifo and threshold are in both lists; the others have one form only, so "name=x"
        // and "boards.1=2" are both unknown keys.
        static constexpr std::string_view perBoard[] = {"clock",     "fifo",     "threshold",
                                                        "name",      "porta",    "fail_name",
                                                        "fail_fifo", "fail_irq", "late_irq"};
        bool known = false;
        if (e.board) {
            for (auto k : perBoard)
                known = known || k == e.key;
        } else {
            for (auto k : global)
                known = known || k == e.key;
        }
        if (!known) {
            report(item, e.board ? "unknown per-board key" : "unknown key");
            return std::nullopt;
        }
        return e;
    }

    // Parses a number in [low, high]; reports and returns nullopt otherwise.
    std::optional<uint64_t> number(const Entry &e, uint64_t low, uint64_t high,
                                   const std::string &keeping)
    {
        uint64_t v = 0;
        const NumberError err = ParseNumber(e.value, v);
        if (err == NumberError::NotANumber) {
            report(e, "not a number", keeping);
            return std::nullopt;
        }
        // Both limits are allowed values. A number too big for 64 bits gets the same message as
        // one just outside the range.
        if (err == NumberError::TooBig || v < low || v > high) {
            report(e, "out of range " + std::to_string(low) + ".." + std::to_string(high), keeping);
            return std::nullopt;
        }
        return v;
    }

    static std::string keep(uint64_t v) { return "keeping " + std::to_string(v); }

    void applyBoards(const Entry &e)
    {
        const auto n = number(e, 0, MaxBoards, keep(boards_.size()));
        if (!n)
            return;
        const size_t old = boards_.size();
        boards_.resize(*n);
        // Runs only when the count grows. Boards kept retain their setup, while
        // "boards=1;boards=4" makes boards 1 to 3 anew with default values.
        for (size_t i = old; i < *n; ++i)
            boards_[i].name = "Simulated card " + std::to_string(i);
        thresholdSet_.resize(*n, false);
        capacitySet_.resize(*n, false);
    }

    void applyShared(const Entry &e)
    {
        if (const auto v = number(e, 0, 1, settings_.shared ? "keeping 1" : "keeping 0"))
            settings_.shared = *v != 0;
    }

    void applyTrace(const Entry &e)
    {
        if (const auto v = number(e, 0, 1, settings_.trace ? "keeping 1" : "keeping 0"))
            settings_.trace = *v != 0;
    }

    void applyGlobal(const Entry &e)
    {
        // The limits are the same for every board, so a bad value fails at board 0, before any
        // board has changed.
        for (size_t b = 0; b < boards_.size(); ++b)
            if (!applyNumeric(e, b))
                return; // reported once for all boards
    }

    // clock / fifo / threshold for board b; false when the value was bad (and reported).
    bool applyNumeric(const Entry &e, size_t b)
    {
        BoardSetup &s = boards_[b];
        if (e.key == "clock") {
            const auto v = number(e, MinClockHz, MaxClockHz, keep(s.clockHz));
            if (v)
                s.clockHz = static_cast<uint32_t>(*v);
            return v.has_value();
        }
        if (e.key == "fifo") {
            const auto v = number(e, MinFifoCapacity, MaxFifoCapacity, keep(s.fifoCapacity));
            if (v) {
                s.fifoCapacity = static_cast<uint32_t>(*v);
                capacitySet_[b] = true;
            }
            return v.has_value();
        }
        // threshold: checked against the capacity once every entry is in
        const auto v = number(e, 0, MaxFifoCapacity - 1, keep(s.irqThreshold));
        // The range check only keeps the threshold below the largest capacity possible; the
        // board's own capacity may still change.
        if (v) {
            thresholdEntry_.resize(boards_.size());
            thresholdEntry_[b] = std::string(e.text);
            previousThreshold_.resize(boards_.size());
            // Only a board's first threshold entry saves the old value, so the fallback is the
            // value from before parsing, not one from an earlier entry.
            if (!thresholdSet_[b])
                previousThreshold_[b] = s.irqThreshold;
            s.irqThreshold = static_cast<uint32_t>(*v);
            thresholdSet_[b] = true;
        }
        return v.has_value();
    }

    void applyBoard(const Entry &e)
    {
        // Compared in 64 bits before the cast to size_t, so a huge index cannot wrap round to an
        // existing board.
        if (*e.board >= boards_.size()) {
            report(e.text, "no board " + std::to_string(*e.board) + " (" +
                               std::to_string(boards_.size()) + " boards)");
            return;
        }
        const size_t b = static_cast<size_t>(*e.board);
        BoardSetup &s = boards_[b];
        if (e.key == "clock" || e.key == "fifo" || e.key == "threshold") {
            applyNumeric(e, b);
        } else if (e.key == "name") {
            if (e.value.size() > MaxNameLength)
                report(e, "longer than " + std::to_string(MaxNameLength) + " characters",
                       "keeping \"" + s.name + "\"");
            else
                s.name = std::string(e.value);
        } else if (e.key == "porta") {
            if (const auto v = number(e, 0, UINT32_MAX, keep(s.portAInputs)))
                s.portAInputs = static_cast<uint32_t>(*v);
        } else if (e.key == "fail_name") {
            if (const auto v = number(e, 0, UINT32_MAX, "no fault"))
                s.failNameCode = static_cast<uint32_t>(*v);
        } else if (e.key == "late_irq") {
            if (const auto v = number(e, 0, UINT32_MAX, "on time"))
                s.lateIrqUs = static_cast<uint32_t>(*v);
        } else if (e.key == "fail_irq" && e.value.find(':') == std::string_view::npos) {
            // A bare code: every wait fails.
            if (const auto v = number(e, 0, UINT32_MAX, "no fault")) {
                s.failIrqFrom = 1;
                s.failIrqCount = Forever;
                s.failIrqCode = static_cast<uint32_t>(*v);
            }
        } else { // fail_fifo or fail_irq = N:M:CODE
            uint64_t part[3] = {};
            std::string_view rest = e.value;
            bool ok = true;
            for (int i = 0; i < 3 && ok; ++i) {
                // The third part takes all that is left, so "1:2:3:4" fails on "3:4". "3:2:0x10"
                // gives 3, 2 and 16.
                const size_t colon = i < 2 ? rest.find(':') : rest.size();
                ok = colon != std::string_view::npos &&
                     ParseNumber(Trim(rest.substr(0, colon)), part[i]) == NumberError::None;
                rest = ok && i < 2 ? rest.substr(colon + 1) : std::string_view();
            }
            // All three parts are checked before a field is written, so a bad entry changes
            // nothing. M may be 0. A bare code for fail_fifo also ends here, having no colon.
            if (!ok || part[0] == 0 || part[2] > UINT32_MAX) {
                report(e, "expected N:M:CODE with N from 1 and CODE 32-bit", "no fault");
                return;
            }
            const auto code = static_cast<uint32_t>(part[2]);
            if (e.key == "fail_fifo") {
                s.failFifoFrom = part[0];
                s.failFifoCount = part[1];
                s.failFifoCode = code;
            } else {
                s.failIrqFrom = part[0];
                s.failIrqCount = part[1];
                s.failIrqCode = code;
            }
        }
    }

    void checkThresholds()
    {
        for (size_t b = 0; b < boards_.size(); ++b) {
            BoardSetup &s = boards_[b];
            if (thresholdSet_[b] && s.irqThreshold >= s.fifoCapacity) {
                uint32_t fallback = previousThreshold_[b];
                // The old threshold is kept only if no entry set the capacity and it still fits.
                // Otherwise three quarters are used: capacity 4096 with threshold 5000 gives 3072.
                // Dividing first rounds down (10 gives 6) and cannot overflow.
                if (capacitySet_[b] || fallback >= s.fifoCapacity)
                    fallback = s.fifoCapacity / 4 * 3;
                std::string message = thresholdEntry_[b] + ": not below the FIFO capacity " +
                                      std::to_string(s.fifoCapacity) + " (keeping " +
                                      std::to_string(fallback) + ")";
                // a threshold for every board that fails alike is reported once
                if (std::find(errors_.begin(), errors_.end(), message) == errors_.end())
                    errors_.push_back(std::move(message));
                s.irqThreshold = fallback;
            } else if (!thresholdSet_[b] && capacitySet_[b]) {
                s.irqThreshold = s.fifoCapacity / 4 * 3;
            }
        }
    }

    Settings &settings_;
    // Refers to settings_.boards. It must stay declared before the flag vectors, whose
    // initialisers take their size from it.
    std::vector<BoardSetup> &boards_;
    std::vector<std::string> &errors_;
    std::vector<bool> thresholdSet_;
    std::vector<bool> capacitySet_;
    // This and previousThreshold_ stay empty until a threshold is accepted; read them only for a
    // board whose thresholdSet_ is true.
    std::vector<std::string> thresholdEntry_;
    std::vector<uint32_t> previousThreshold_;
};

} // namespace

// Messages are appended to `errors`; what it already holds stays.
void ParseSettings(const std::string &text, Settings &settings, std::vector<std::string> &errors)
{
    Parser(settings, errors).run(text);
}

// For callers that want only the boards: shared= and trace= are still checked and their errors
// reported, but their values are dropped.
void ParseSettings(const std::string &text, std::vector<BoardSetup> &boards,
                   std::vector<std::string> &errors)
{
    Settings settings;
    // The boards must be moved in before the parser is made, as its constructor sizes the flags by
    // them.
    settings.boards = std::move(boards);
    Parser(settings, errors).run(text);
    boards = std::move(settings.boards);
}

} // namespace vorlix::sim
