// The command line every program shares, against the simulated card's boards: --help,
// --version, --board N and its bad input, and Qt's own options left for the application.
#include "board/CommandLine.h"
#include "vorlix/sim.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace sim = vorlix::sim;

// One command line with the number of cards present and what must come of it. An empty status
// means that the program goes on, which is not the same as status 0, where it ends after printing
// help or version.
struct ArgsCase {
    const char *label;
    QStringList arguments; // after the program's path
    int boards;
    std::optional<int> status; // nothing: the program goes on
    const char *outputHas;     // "" when nothing is printed
    int startBoard;            // when it goes on
};

// GoogleTest finds this by its name and argument type and uses it to print a case. The test names
// hold only an index, so this label is what tells a reader which case failed.
void PrintTo(const ArgsCase &c, std::ostream *os)
{
    *os << c.label;
}

// The start board is kept outside the command line object and outlives it, so it is put back to 0
// after each case along with the card.
class SharedCommandLine : public testing::TestWithParam<ArgsCase> {
protected:
    void SetUp() override { sim::Reset(); }
    void TearDown() override
    {
        board::SetStartBoard(0);
        sim::Reset();
    }
};

TEST_P(SharedCommandLine, EndsWithTheRightStatusOrGoesOnWithTheCard)
{
    const ArgsCase &c = GetParam();
    // Makes as many default cards as the case asks for; 0 gives an empty list, for the cases
    // without cards.
    sim::SetBoards(std::vector<sim::BoardSetup>(static_cast<size_t>(c.boards)));
    board::SetStartBoard(7); // a left-over that Process must replace

    board::ProgramCommandLine commandLine(QStringLiteral("levelset"), QStringLiteral("Tests."));
    // The first entry stands for the program's path, as in argv. It has a folder in front, while
    // messages must begin with the bare program name.
    const std::optional<int> status =
        commandLine.Process(QStringList{QStringLiteral("/usr/bin/levelset")} + c.arguments);

    EXPECT_EQ(status, c.status);
    const std::string &output = commandLine.Output();
    // Needs a branch of its own, because a search for an empty text succeeds in any output and
    // would let unwanted text pass.
    if (*c.outputHas == '\0') {
        EXPECT_EQ(output, "");
    } else {
        EXPECT_NE(output.find(c.outputHas), std::string::npos) << output;
    }
    // Bad input must give a single line that begins with the program's name. Searching backwards
    // from position 0 can match only at the very start, and the missing line break shows that
    // there is no second line.
    if (status == 2) {
        EXPECT_EQ(output.rfind("levelset: ", 0), 0u) << output;
        EXPECT_EQ(output.find('\n'), std::string::npos) << "one line: " << output;
    }
    // The card is looked at only when the program goes on. No case expects 7, so a start board
    // that was left unchanged fails here.
    if (!status) {
        EXPECT_EQ(commandLine.Board(), c.startBoard);
        EXPECT_EQ(board::StartBoard(), c.startBoard);
    }
}

// Kept in a named string because the cases store only a pointer to its characters; a temporary
// would be gone by the time they are read.
const std::string Version = "levelset " VORLIX_TEST_VERSION;

// The large numbers guard against wrapping: 4294967296 is 2 to the power 32 and would turn into
// card 0 in 32 bits, and 18446744073709551616 is one more than 64 bits can hold. Both must be
// refused with the number as it was typed.
INSTANTIATE_TEST_SUITE_P(
    Board, SharedCommandLine,
    testing::Values(
        ArgsCase{"nothing: the first card", {}, 2, std::nullopt, "", 0},
        ArgsCase{"--board 1", {"--board", "1"}, 2, std::nullopt, "", 1},
        ArgsCase{"--board=1", {"--board=1"}, 2, std::nullopt, "", 1},
        ArgsCase{"-board 1", {"-board", "1"}, 2, std::nullopt, "", 1},
        ArgsCase{"the highest card", {"--board", "15"}, 16, std::nullopt, "", 15},
        ArgsCase{"leading zeros", {"--board", "001"}, 2, std::nullopt, "", 1},
        ArgsCase{"no cards and no --board", {}, 0, std::nullopt, "", 0},
        ArgsCase{"Qt's options are left for Qt",
                 {"-platform", "offscreen", "-style=fusion", "-reverse"},
                 2,
                 std::nullopt,
                 "",
                 0},
        ArgsCase{"--help", {"--help"}, 2, 0, "Usage: levelset [options]", 0},
        ArgsCase{"-h lists --board", {"-h"}, 2, 0, "--board <N>", 0},
        ArgsCase{"--help wins over a bad card", {"--board", "9", "--help"}, 2, 0, "Usage:", 0},
        ArgsCase{"--version", {"--version"}, 2, 0, Version.c_str(), 0},
        ArgsCase{"-v", {"-v"}, 2, 0, Version.c_str(), 0},
        ArgsCase{"missing value", {"--board"}, 2, 2, "--board needs a card number", 0},
        ArgsCase{"empty value", {"--board="}, 2, 2, "takes a card number", 0},
        ArgsCase{"negative", {"--board", "-1"}, 2, 2, "not \"-1\"", 0},
        ArgsCase{"plus sign", {"--board", "+1"}, 2, 2, "not \"+1\"", 0},
        ArgsCase{"non-numeric", {"--board", "two"}, 2, 2, "not \"two\"", 0},
        ArgsCase{"hexadecimal", {"--board", "0x1"}, 2, 2, "not \"0x1\"", 0},
        ArgsCase{"a fraction", {"--board", "1.0"}, 2, 2, "not \"1.0\"", 0},
        ArgsCase{
            "one past the highest", {"--board", "2"}, 2, 2, "no card 2 (the cards are 0 to 1)", 0},
        ArgsCase{"the only card", {"--board", "1"}, 1, 2, "no card 1 (the only card is 0)", 0},
        ArgsCase{"no cards at all", {"--board", "0"}, 0, 2, "no card 0 (there are no cards)", 0},
        ArgsCase{"beyond 64 bits",
                 {"--board", "18446744073709551616"},
                 2,
                 2,
                 "no card 18446744073709551616",
                 0},
        ArgsCase{"beyond an int", {"--board", "4294967296"}, 2, 2, "no card 4294967296", 0},
        ArgsCase{"unknown option", {"--bord", "1"}, 2, 2, "unknown option --bord", 0},
        ArgsCase{"stray argument", {"1"}, 2, 2, "unexpected argument \"1\"", 0}),
    [](const testing::TestParamInfo<ArgsCase> &info) {
        // Labels hold spaces and dashes, which a test name may not, so the tests are numbered by
        // position and adding a case in the middle renumbers those after it.
        return "Case" + std::to_string(info.index);
    });

TEST(SharedCommandLineOptions, AProgramAddsItsOwnAndReadsThemBack)
{
    // No boards are set up here, so the test relies on a reset card having a card 1.
    sim::Reset();
    board::ProgramCommandLine commandLine(QStringLiteral("cardscope"), QStringLiteral("Tests."));
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Record."),
                                    QStringLiteral("FILE"));
    // Must come before Process, as the parser refuses options that it has not been told about.
    commandLine.Parser().addOption(record);
    EXPECT_EQ(commandLine.Process({QStringLiteral("cardscope"), QStringLiteral("--record"),
                                   QStringLiteral("out.vcd"), QStringLiteral("--board"),
                                   QStringLiteral("1")}),
              std::nullopt);
    EXPECT_EQ(commandLine.Parser().value(record), QStringLiteral("out.vcd"));
    // The program's own option and the shared one are read from the same command line, and neither
    // disturbs the other.
    EXPECT_EQ(commandLine.Board(), 1);
    // A missing value of its own option is bad input too, named by Qt's parser.
    EXPECT_EQ(commandLine.Process({QStringLiteral("cardscope"), QStringLiteral("--record")}), 2);
    EXPECT_NE(commandLine.Output().find("--record"), std::string::npos) << commandLine.Output();
    // Its own bad value, told the same way.
    EXPECT_EQ(commandLine.BadInput(QStringLiteral("--seconds takes a number")), 2);
    // Compares the whole text, so the message of the failed Process call before it must have been
    // replaced, not added to.
    EXPECT_EQ(commandLine.Output(), "cardscope: --seconds takes a number");
    // This test has no fixture to tidy up, and the first Process call chose card 1, so the start
    // board is put back by hand for the tests that follow.
    board::SetStartBoard(0);
}

} // namespace
