// vorlix-sim: its command line by a table, and the program itself on shared cards in a folder
// of the test's own, beside this process's calls: what each command changes and shows, its exit
// statuses, bad input changing nothing, and --follow and --watch ending cleanly.
#include "Fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "simtool/Options.h"
#include "vorlix/vorlix_sim.h"

namespace scripting_test {
namespace {

using simtool::Command;
using simtool::FaultKind;

// One row of the command-line table. An empty error means the arguments must parse, and only then
// does check run. Any other text is the start of the expected message. The default check accepts
// everything, so rows that expect an error can leave it out.
struct ParseCase {
    std::vector<std::string> args;
    std::string error; // "" for arguments that parse
    std::function<bool(const simtool::Options &)> check = [](const auto &) { return true; };
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row as its arguments.
// Without it the report would show the struct's raw bytes.
std::ostream &operator<<(std::ostream &os, const ParseCase &c)
{
    for (const std::string &a : c.args)
        os << a << ' ';
    return os;
}

std::vector<ParseCase> ParseCases()
{
    using O = simtool::Options;
    // Limits come in pairs: 4294967295 is the largest 32-bit value and parses, 0x100000000 is one
    // more and is refused. Hex is accepted for inputs and for a fault's CODE but not for --board.
    // An unknown word after --help does no harm, while the same word alone is an error.
    return {
        {{}, "", [](const O &o) { return o.command == Command::Status && o.board == 0; }},
        {{"--board", "1", "status", "--json"},
         "",
         [](const O &o) { return o.board == 1 && o.json && o.boardGiven; }},
        {{"status", "--board=3", "--watch"},
         "",
         [](const O &o) { return o.board == 3 && o.watch; }},
        {{"inputs", "0xA5"}, "", [](const O &o) { return o.inputs == 0xA5; }},
        {{"inputs", "4294967295"}, "", [](const O &o) { return o.inputs == 0xFFFFFFFF; }},
        {{"fault", "fifo", "3:2:31"},
         "",
         [](const O &o) {
             // The three parts of N:M:CODE land in first, count and code in that order, so 3:2:31
             // gives 3, 2 and 31.
             return o.fault == FaultKind::Fifo && o.first == 3 && o.count == 2 && o.code == 31;
         }},
        {{"fault", "irq", "1:forever:0x11"},
         "",
         [](const O &o) {
             // The word forever is stored as the largest 64-bit count, and 0x11 shows that CODE
             // may be hex, giving 17.
             return o.fault == FaultKind::Irq && o.count == UINT64_MAX && o.code == 17;
         }},
        {{"fault", "irq-late", "500"}, "", [](const O &o) { return o.microseconds == 500; }},
        {{"fault", "name", "7"}, "", [](const O &o) { return o.fault == FaultKind::Name; }},
        {{"fault", "clear"}, "", [](const O &o) { return o.fault == FaultKind::Clear; }},
        {{"history", "--seconds", "2.5", "--csv"},
         "",
         [](const O &o) { return o.seconds == 2.5 && o.csv; }},
        {{"history", "--since", "123"}, "", [](const O &o) { return o.since == 123u; }},
        {{"trace", "--follow", "--last", "5", "--json", "--program", "wavefeed"},
         "",
         [](const O &o) { return o.follow && o.last == 5u && o.json && o.program == "wavefeed"; }},
        {{"--help", "frob"}, "", [](const O &o) { return o.command == Command::Help; }},

        {{"frob"}, "unknown command \"frob\" (see vorlix-sim --help)"},
        {{"--frob"}, "unknown option --frob (see vorlix-sim --help)"},
        {{"--board"}, "--board needs a card number, as in --board 1"},
        {{"--board", "-1"}, "--board takes a card number (0, 1, ...), not \"-1\""},
        {{"--board", "0x1"}, "--board takes a card number (0, 1, ...), not \"0x1\""},
        {{"status", "--csv"}, "status takes no --csv (see vorlix-sim --help)"},
        {{"status", "extra"}, "unexpected argument \"extra\" (see vorlix-sim --help)"},
        {{"status", "--json=1"}, "--json takes no value"},
        {{"inputs"}, "inputs needs the lines' VALUE, as in inputs 0xA5"},
        {{"inputs", "0x100000000"},
         "inputs takes a 32-bit VALUE (0 to 0xFFFFFFFF), not \"0x100000000\""},
        {{"inputs", "-1"}, "inputs takes a 32-bit VALUE (0 to 0xFFFFFFFF), not \"-1\""},
        {{"inputs", "5", "6"}, "unexpected argument \"6\" (see vorlix-sim --help)"},
        {{"fault"}, "fault takes fifo N:M:CODE, irq N:M:CODE, irq-late US, name CODE or clear"},
        {{"fault", "dac"}, "unknown fault \"dac\": fault takes fifo N:M:CODE"},
        {{"fault", "fifo"}, "fault fifo needs N:M:CODE"},
        {{"fault", "fifo", "0:1:31"}, "fault fifo takes N:M:CODE (the Nth call from now"},
        {{"fault", "irq", "1:2"}, "fault irq takes N:M:CODE"},
        {{"fault", "irq", "1:2:3:4"}, "fault irq takes N:M:CODE"},
        {{"fault", "fifo", "1:2:0x100000000"}, "fault fifo takes N:M:CODE"},
        {{"fault", "irq-late", "x"}, "fault irq-late takes a 32-bit number, not \"x\""},
        {{"fault", "clear", "now"}, "unexpected argument \"now\" (see vorlix-sim --help)"},
        {{"history", "--seconds", "-1"},
         "--seconds takes a number of seconds, 0 or more, not \"-1\""},
        {{"history", "--seconds", "nan"},
         "--seconds takes a number of seconds, 0 or more, not \"nan\""},
        {{"history", "--seconds", "1", "--since", "2"},
         "history takes --seconds or --since, not both"},
        {{"history", "--since", "x"}, "--since takes a whole number, 0 or more, not \"x\""},
        {{"trace", "--last"}, "--last needs a value (see vorlix-sim --help)"},
        {{"trace", "--watch"}, "trace takes no --watch (see vorlix-sim --help)"},
    };
}

class CommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLine, ParsesOrNamesWhatIsWrong)
{
    const simtool::Parsed parsed = simtool::Parse(GetParam().args);
    if (GetParam().error.empty()) {
        EXPECT_EQ(parsed.error, "");
        EXPECT_TRUE(GetParam().check(parsed.options));
    } else {
        // rfind with position 0 can match only at the very start, so this is a prefix test. A
        // table row may therefore stop early, as "fault fifo takes N:M:CODE" does, and leave the
        // rest of the message free to change.
        EXPECT_EQ(parsed.error.rfind(GetParam().error, 0), 0u) << parsed.error;
    }
}

// Each row becomes a test of its own, numbered by its place in the table, so a row inserted in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(ParseCases()));

// A status in JSON without the card's time, which moves by itself.
std::string Untimed(const std::string &json)
{
    // Everything ahead of fifo_level is cut, so a field written before it is not compared. If the
    // key is missing, find gives npos and substr throws, which fails the test instead of comparing
    // nothing.
    return json.substr(json.find("\"fifo_level\""));
}

// vorlix-sim on the test's shared cards.
class Tool : public SharedCards {
protected:
    // An entry with "=" sets a variable for the child and a bare name removes it. The tool
    // therefore looks in the test's folder, whatever VORLIX_SIM holds in the caller's environment.
    Process start(const std::vector<std::string> &args)
    {
        return Process(VORLIX_SIM_TOOL, args,
                       {"XDG_RUNTIME_DIR=" + folder_.string(), "VORLIX_SIM"});
    }
    // Waits for the tool to end, then replaces out and err. Check the output of one run before the
    // next one, and remember that status() is a run too.
    int run(const std::vector<std::string> &args)
    {
        Process p = start(args);
        const int rc = p.finish();
        out = p.out;
        err = p.err;
        return rc;
    }
    // The exit status is checked with EXPECT because GoogleTest's ASSERT macros work only in
    // functions returning void. After a failure the caller still gets whatever was printed.
    std::string status(uint64_t board = 0)
    {
        EXPECT_EQ(run({"--board", std::to_string(board), "status", "--json"}), 0) << err;
        return out;
    }

    std::string out;
    std::string err;
};

TEST_F(Tool, StatusJsonIsOneObjectOnOneLineWithTheBenchsFields)
{
    const std::string json = status();
    // This must stop the test on failure, since front() on empty output is undefined. One newline
    // in all, together with the ending checked below, puts that newline last.
    ASSERT_EQ(std::count(json.begin(), json.end(), '\n'), 1);
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.substr(json.size() - 2), "}\n");
    for (const char *key :
         {"board", "name", "fifo_level", "fifo_capacity", "fifo_threshold", "words_accepted",
          "words_played", "words_dropped", "underruns", "interrupts", "divider", "point_size",
          "clock_hz", "dac_codes", "dac_ranges", "port_a_latch", "port_a_inputs", "port_a_output",
          "faults"})
        EXPECT_NE(json.find(std::string("\"") + key + "\": "), std::string::npos) << key;
}

TEST_F(Tool, EachCommandChangesWhatItSaysAndNothingElse)
{
    struct Row {
        std::vector<std::string> args;
        std::string shows; // in status --json of board 1 afterwards
    };
    // The rows build on each other: a fault set on card 1 stays until the clear row, and the reset
    // row expects generation 2 after a single reset. The done counts stay 0 because nothing here
    // makes a call on card 1 that would use up a fault. For the first row, 0xA5 is 165.
    for (const Row &row : std::vector<Row>{
             {{"--board", "1", "inputs", "0xA5"}, R"("port_a_inputs": 165)"},
             {{"fault", "--board", "1", "fifo", "3:2:31"},
              R"("fifo": {"code": 31, "first": 3, "count": 2, "done": 0})"},
             {{"--board", "1", "fault", "irq", "1:forever:17"},
              R"("irq": {"code": 17, "first": 1, "count": null, "done": 0})"},
             {{"--board", "1", "fault", "irq-late", "300"}, R"("late_irq_us": 300})"},
             {{"--board", "1", "fault", "name", "9"}, R"("faults": {"name": 9, )"},
             {{"--board", "1", "fault", "clear"},
              R"("faults": {"name": 0, "fifo": {"code": 0, "first": 1, "count": 0, "done": 0}, )"
              R"("irq": {"code": 0, "first": 1, "count": 0, "done": 0}, "late_irq_us": 0})"},
             {{"--board", "1", "reset"}, R"("generation": 2, )"},
         }) {
        const std::string board0 = Untimed(status(0));
        EXPECT_EQ(run(row.args), 0) << err;
        // A command that succeeds prints nothing. This has to come before status(1), which
        // overwrites both strings.
        EXPECT_EQ(out + err, "");
        EXPECT_NE(status(1).find(row.shows), std::string::npos) << out;
        // Card 0 is read before and after each row, so a command that ignored --board 1 and
        // touched card 0 would show here.
        EXPECT_EQ(Untimed(status(0)), board0);
    }
}

TEST_F(Tool, BadInputIsOneLineStatusTwoAndChangesNothing)
{
    // Gives card 0 an output of its own first. On an untouched card, a stray reset might leave the
    // status looking the same.
    ASSERT_EQ(DAC_OutputCounts(0, 2, 1234), VORLIX_OK);
    const std::string before = status(0);
    // Some rows fail to parse and others parse but name a card that isn't there.
    // 99999999999999999999 is beyond 64 bits, 0x1FFFFFFFF needs 33 bits, and 1:1 has no CODE.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--board", "2", "reset"},
             {"--board", "99999999999999999999", "inputs", "1"},
             {"inputs", "0x1FFFFFFFF"},
             {"fault", "fifo", "1:1"},
             {"history", "--seconds", "x"},
             {"trace", "--board", "5"},
         }) {
        EXPECT_EQ(run(args), 2) << args[0];
        EXPECT_EQ(out, "");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("vorlix-sim: ", 0), 0u) << err;
    }
    // With no command given the tool means status, so this reaches the card lookup, and the whole
    // message is compared.
    EXPECT_EQ(run({"--board", "2"}), 2);
    EXPECT_EQ(err, "vorlix-sim: no card 2 (the cards are 0 to 1)\n");
    EXPECT_EQ(Untimed(status(0)), Untimed(before));
}

TEST_F(Tool, ACardThatCannotBeHadIsStatusOne)
{
    // Built directly, since start() would set XDG_RUNTIME_DIR, the very variable that has to be
    // absent here.
    Process noFolder(VORLIX_SIM_TOOL, {"status"}, {"XDG_RUNTIME_DIR"});
    EXPECT_EQ(noFolder.finish(), 1);
    EXPECT_EQ(noFolder.err, "vorlix-sim: no shared cards: XDG_RUNTIME_DIR is not set\n");

    // Board 1's state damaged by another program: refused until it is reset.
    auto &card = *reinterpret_cast<vorlix::SharedCard *>(static_cast<unsigned char *>(base_) +
                                                         vorlix::HeaderBytes + vorlix::CardBytes);
    // The low bit of live picks which of the card's state copies is current. The damage has to go
    // into that one, as a change to the other might never be read.
    card.state[card.live.load() & 1].clockHz = 1;
    EXPECT_EQ(run({"--board", "1", "status"}), 1);
    EXPECT_NE(err.find("damaged"), std::string::npos) << err;
    EXPECT_EQ(run({"--board", "1", "reset"}), 0) << err;
    EXPECT_EQ(run({"--board", "1", "status"}), 0) << err;
}

TEST_F(Tool, HistoryListsTheCodesEachDacTookWithTheirValues)
{
    // Taken before any output, so history_next is the cursor from which --since lists only what
    // this test writes.
    vorlix_sim_status s{};
    ASSERT_EQ(vorlix_sim_read_status(0, &s), VORLIX_OK);
    ASSERT_EQ(DAC_SetRange1(0, 3, board::RangeUni10V), VORLIX_OK);
    // 0x4000 is 16384, a quarter of 65536, so on a 0 to 10 V range it reads 2.5 V. DAC 6 is given
    // no range here: its 0xC000 is 49152, and the expected 5 V fits a span of -10 to 10 V, as -10
    // + 20 * 49152 / 65536 = 5.
    ASSERT_EQ(DAC_OutputCounts(0, 3, 0x4000), VORLIX_OK);
    ASSERT_EQ(DAC_OutputCounts(0, 6, 0xC000), VORLIX_OK);
    ASSERT_EQ(run({"history", "--since", std::to_string(s.history_next), "--csv"}), 0) << err;
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
        const size_t eol = out.find('\n', at);
        // The header goes through the same cut as the data lines, which is why the list starts
        // with "dac,code,value,unit".
        std::string line = out.substr(at, eol - at);
        // time_s is the card's clock: keep the rest
        lines.push_back(line.substr(line.find(',') + 1));
        at = eol + 1;
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"dac,code,value,unit", "3,16384,2.5,V", "6,49152,5,V"}));
    // The cut above also removed the header's first column, so its name is checked on the raw
    // output.
    EXPECT_EQ(out.rfind("time_s,", 0), 0u);
    // A cursor from long ago: what is kept, and nothing said of losses the history never had.
    EXPECT_EQ(run({"history", "--since", "0"}), 0);
    EXPECT_EQ(err, "");
}

TEST_F(Tool, TraceShowsThisProcesssCallsFilteredByBoardAndProgram)
{
    const uint64_t start = vorlix_sim_trace_end();
    (void)start;
    ASSERT_EQ(PIO_Out32(1, board::SetupRegister, board::SetupStream), VORLIX_OK);
    ASSERT_EQ(DAC_SetRange1(0, 2, board::RangeBip5V), VORLIX_OK);
    // Three equal FIFO writes in a row are shown as one entry marked x3. The six calls made here
    // thus give four entries, which is what --last 4 relies on.
    for (int i = 0; i < 3; ++i)
        PIO_Out32(0, board::FifoRegister, board::DacFifoWord(1, 0x100));
    // A call refused for its argument is traced as well, with its error code 9 as the result.
    ASSERT_EQ(PIO_WaitForIRQ(0, 1), VORLIX_ERROR_INVALID_ARGUMENT);

    // Only the first 16 characters of the program's name are looked for, so a long test name cut
    // to that length in the trace still matches.
    const std::string me = std::string(program_invocation_short_name).substr(0, 16);
    const std::string ids = std::to_string(getpid()) + "/" + std::to_string(gettid());
    ASSERT_EQ(run({"trace", "--last", "4"}), 0) << err;
    const std::vector<std::string> calls = {
        "PIO_Out32(1, SetupRegister, 0x18) = 0", "DAC_SetRange1(0, 2, 2) = 0",
        "PIO_Out32(0, FifoRegister, 0x210100) x3 = 0", "PIO_WaitForIRQ(0, 1) = 9"};
    size_t at = 0;
    for (const std::string &call : calls) {
        const size_t eol = out.find('\n', at);
        ASSERT_NE(eol, std::string::npos) << out;
        const std::string line = out.substr(at, eol - at);
        EXPECT_NE(line.find(me), std::string::npos) << line;
        EXPECT_NE(line.find(ids), std::string::npos) << line;
        // Only the end of the line is compared, because the text before the call varies from run
        // to run.
        EXPECT_EQ(line.substr(line.size() - call.size()), call) << line;
        at = eol + 1;
    }
    // Reaching the end exactly proves there was no fifth line.
    EXPECT_EQ(at, out.size());

    ASSERT_EQ(run({"trace", "--last", "4", "--board", "1"}), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    ASSERT_EQ(run({"trace", "--last", "4", "--program", "no-such-program"}), 0);
    EXPECT_EQ(out, "");
    // The last two entries are the burst and the refused wait. JSON gives arguments in decimal, so
    // 0x210100 appears as 2162944.
    ASSERT_EQ(run({"trace", "--last", "2", "--json"}), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_NE(out.find(R"("function": "PIO_Out32", "board": 0, "args": [0, 80, 2162944], )"
                       R"("register": "FifoRegister", "result": 0, "error": 0, "burst": true, )"
                       R"("words": 3, "refused": 0, "last_code": 0)"),
              std::string::npos)
        << out;
}

TEST_F(Tool, FollowShowsNewCallsAsTheyComeAndEndsOnCtrlC)
{
    Process follow = start({"trace", "--follow", "--last", "0", "--json"});
    // Calls until the tool shows one: it may start reading after the first few.
    std::optional<std::string> line;
    // At most 200 tries with a 100 ms wait each, so a tool that never shows a call fails the test
    // after about 20 seconds instead of hanging it.
    for (uint32_t i = 0; !line && i < 200; ++i) {
        ASSERT_EQ(DAC_OutputCounts(0, 4, i), VORLIX_OK);
        line = follow.line(100ms);
    }
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(R"("function": "DAC_OutputCounts")"), std::string::npos);
    EXPECT_EQ(line->back(), '}');
    follow.signal(SIGINT);
    // Status 0 means the tool handled the signal and left by itself; a process killed by SIGINT
    // would not have exited normally.
    EXPECT_EQ(follow.finish(), 0);
    EXPECT_EQ(follow.err, "");
}

TEST_F(Tool, WatchWritesTheStatusAgainWhenItChanges)
{
    Process watch = start({"status", "--json", "--watch"});
    // The first status must be in hand before the inputs change. Otherwise the tool might start
    // late, see 0x3C at once and never write the 0 expected here.
    const std::optional<std::string> first = watch.line();
    ASSERT_TRUE(first);
    EXPECT_NE(first->find(R"("port_a_inputs": 0,)"), std::string::npos);
    ASSERT_EQ(vorlix_sim_set_inputs(0, 0x3C), VORLIX_OK);
    const std::optional<std::string> second = watch.line();
    ASSERT_TRUE(second);
    // 0x3C is 60, and the comma in the pattern keeps a longer number such as 600 from matching.
    EXPECT_NE(second->find(R"("port_a_inputs": 60,)"), std::string::npos) << *second;
    EXPECT_EQ(second->back(), '}');
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.finish(), 0);
}

TEST_F(Tool, AReaderThatGoesAwayEndsFollowQuietly)
{
    Process follow = start({"trace", "--follow"});
    // Closing the reading end first means that whatever the tool writes afterwards fails.
    follow.closeOutput();
    for (uint32_t i = 0; i < 50; ++i)
        DAC_OutputCounts(0, 4, i); // its next line meets the closed pipe
    // No signal is sent here, so the tool has to end because of the broken pipe alone. SIGPIPE's
    // default action would kill it, and status 0 rules that out.
    EXPECT_EQ(follow.finish(), 0);
    EXPECT_EQ(follow.err, "");
}

} // namespace
} // namespace scripting_test
