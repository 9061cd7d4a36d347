// The VORLIX_SIM settings: parsing, bad values, and the environment at Reset.
#include "SimFixture.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace vorlix_test {
namespace {

// Two boards as the parser finds them before any entry applies. ParseSettings changes the vector
// in place, so each test starts from a fresh copy; the names matter because tests compare them and
// one message quotes the default.
std::vector<sim::BoardSetup> Defaults()
{
    std::vector<sim::BoardSetup> boards(2);
    boards[0].name = "Simulated card 0";
    boards[1].name = "Simulated card 1";
    return boards;
}

struct BadSetting {
    const char *text;
    const char *message; // the whole message for the entry
};

void PrintTo(const BadSetting &c, std::ostream *os)
{
    std::string text = c.text;
    std::replace(text.begin(), text.end(), ';', ' '); // ctest names are CMake lists
    *os << text;
}

class BadSettings : public ::testing::TestWithParam<BadSetting> {};

// Comparing with a one-element vector checks the count, order and full text of the messages at
// once. The boards must come out with the defaults whichever key was bad, so every row shares the
// same checks.
TEST_P(BadSettings, AreReportedOnceWithKeyAndReasonAndKeepTheDefault)
{
    auto boards = Defaults();
    std::vector<std::string> errors;
    sim::ParseSettings(GetParam().text, boards, errors);
    EXPECT_EQ(errors, std::vector<std::string>{GetParam().message});
    // Rejected board counts must not resize the vector, and boards[1] below relies on there being
    // two.
    ASSERT_EQ(boards.size(), 2u);
    for (const auto &b : boards) {
        EXPECT_EQ(b.clockHz, sim::DefaultClockHz);
        EXPECT_EQ(b.fifoCapacity, sim::DefaultFifoCapacity);
        EXPECT_EQ(b.irqThreshold, sim::DefaultIrqThreshold);
        EXPECT_EQ(b.portAInputs, 0u);
        EXPECT_EQ(b.failFifoCode, 0u);
    }
    EXPECT_EQ(boards[1].name, "Simulated card 1");
}

// Each message echoes the entry as typed, while limits and kept values are in decimal: 0x8000 is
// reported against 32768. A threshold equal to the capacity is already too high. A minus sign
// makes a value not a number, whereas digits too many for any integer type count as out of range.
INSTANTIATE_TEST_SUITE_P(
    Table, BadSettings,
    ::testing::Values(
        BadSetting{"fifo=abc", "fifo=abc: not a number (keeping 32768)"},
        BadSetting{"fifo=8", "fifo=8: out of range 16..262144 (keeping 32768)"},
        BadSetting{"fifo.1=0x", "fifo.1=0x: not a number (keeping 32768)"},
        BadSetting{"boards=17", "boards=17: out of range 0..16 (keeping 2)"},
        BadSetting{"boards=-1", "boards=-1: not a number (keeping 2)"},
        BadSetting{"clock=999", "clock=999: out of range 1000..1000000000 (keeping 40000000)"},
        BadSetting{
            "clock=99999999999999999999999",
            "clock=99999999999999999999999: out of range 1000..1000000000 (keeping 40000000)"},
        BadSetting{"threshold=32768",
                   "threshold=32768: not below the FIFO capacity 32768 (keeping 24576)"},
        BadSetting{"threshold.0=12x", "threshold.0=12x: not a number (keeping 24576)"},
        BadSetting{"porta.1=0x1FFFFFFFF",
                   "porta.1=0x1FFFFFFFF: out of range 0..4294967295 (keeping 0)"},
        BadSetting{"name.2=x", "name.2=x: no board 2 (2 boards) (ignored)"},
        BadSetting{"colour=red", "colour=red: unknown key (ignored)"},
        BadSetting{"name=x", "name=x: unknown key (ignored)"},
        BadSetting{"fifo", "fifo: not KEY=VALUE (ignored)"},
        BadSetting{"fail_fifo.0=3:2",
                   "fail_fifo.0=3:2: expected N:M:CODE with N from 1 and CODE 32-bit (no fault)"},
        BadSetting{"fail_fifo.0=0:2:5",
                   "fail_fifo.0=0:2:5: expected N:M:CODE with N from 1 and CODE 32-bit (no fault)"},
        BadSetting{"fail_irq.1=soon", "fail_irq.1=soon: not a number (no fault)"},
        BadSetting{"fail_irq.0=1:2",
                   "fail_irq.0=1:2: expected N:M:CODE with N from 1 and CODE 32-bit (no fault)"},
        BadSetting{"late_irq.1=-5", "late_irq.1=-5: not a number (on time)"},
        BadSetting{"late_irq=5", "late_irq=5: unknown key (ignored)"},
        BadSetting{"shared=2", "shared=2: out of range 0..1 (keeping 1)"},
        BadSetting{"shared.0=0", "shared.0=0: unknown per-board key (ignored)"},
        BadSetting{"threshold=0x8000",
                   "threshold=0x8000: not below the FIFO capacity 32768 (keeping 24576)"}));

// The threshold is judged against the capacity set in the same string, not the default one.
// Keeping 24576 would put it above a 64-word FIFO, so the fallback is 64 * 3 / 4 = 48.
TEST(Settings, ThresholdNotBelowANewCapacityFallsToThreeQuarters)
{
    auto boards = Defaults();
    std::vector<std::string> errors;
    sim::ParseSettings("fifo=64;threshold=64", boards, errors);
    EXPECT_EQ(errors, std::vector<std::string>{
                          "threshold=64: not below the FIFO capacity 64 (keeping 48)"});
    for (const auto &b : boards) {
        EXPECT_EQ(b.fifoCapacity, 64u);
        EXPECT_EQ(b.irqThreshold, 48u);
    }
}

// 260 characters is one over the limit. The search covers the end of the message, which saves
// spelling out the long name.
TEST(Settings, NameTooLongKeepsTheDefault)
{
    auto boards = Defaults();
    std::vector<std::string> errors;
    sim::ParseSettings("name.0=" + std::string(260, 'x'), boards, errors);
    // Stops the test before errors[0] is read from an empty vector.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("longer than 259 characters (keeping \"Simulated card 0\")"),
              std::string::npos);
    EXPECT_EQ(boards[0].name, "Simulated card 0");
}

// name.3 comes before boards=4, so the board count has to take effect before entries that name a
// board are checked. The spaces around entries and the trailing semicolon must cause no error,
// while the space inside "Bench card" stays.
TEST(Settings, GoodEntriesApplyInAnyOrder)
{
    auto boards = Defaults();
    std::vector<std::string> errors;
    sim::ParseSettings(" name.3=Bench card ; boards=4;clock=0x989680;fifo.1=1000;threshold.2=100;"
                       "porta.3=0x1FF;fail_name.0=7;fail_fifo.1=5:10:8;fail_irq.2=9;",
                       boards, errors);
    // The streamed errors[0] is evaluated only when the expectation fails, so an empty vector is
    // not indexed.
    EXPECT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(boards.size(), 4u);
    EXPECT_EQ(boards[3].name, "Bench card");
    // A board added by boards=4 gets a default name with its own index.
    EXPECT_EQ(boards[2].name, "Simulated card 2");
    for (const auto &b : boards)
        EXPECT_EQ(b.clockHz, 10'000'000u);
    EXPECT_EQ(boards[1].fifoCapacity, 1000u);
    EXPECT_EQ(boards[1].irqThreshold, 750u); // three quarters of a capacity set alone
    EXPECT_EQ(boards[2].irqThreshold, 100u);
    EXPECT_EQ(boards[0].irqThreshold, sim::DefaultIrqThreshold);
    EXPECT_EQ(boards[3].portAInputs, 0x1FFu);
    EXPECT_EQ(boards[0].failNameCode, 7u);
    // N:M:CODE splits into the first failing write, how many fail and the code they return: 5:10:8
    // covers writes 5 to 14.
    EXPECT_EQ(boards[1].failFifoFrom, 5u);
    EXPECT_EQ(boards[1].failFifoCount, 10u);
    EXPECT_EQ(boards[1].failFifoCode, 8u);
    EXPECT_EQ(boards[2].failIrqCode, 9u);
    EXPECT_EQ(boards[2].failIrqCount, sim::Forever); // a bare code: every wait
}

// shared belongs to the whole settings object, so this test needs the overload taking
// sim::Settings; the interrupt entries still land on single boards.
TEST(Settings, SharingAndInterruptFaultsOfTheirOwn)
{
    sim::Settings settings;
    settings.boards = Defaults();
    std::vector<std::string> errors;
    sim::ParseSettings("late_irq.1=300;shared=0;fail_irq.0=2:4:0x11", settings, errors);
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_FALSE(settings.shared);
    EXPECT_EQ(settings.boards[1].lateIrqUs, 300u);
    EXPECT_EQ(settings.boards[0].failIrqFrom, 2u);
    EXPECT_EQ(settings.boards[0].failIrqCount, 4u);
    EXPECT_EQ(settings.boards[0].failIrqCode, 0x11u);
    // The boards-only form takes shared= without complaint and keeps the boards.
    auto boards = Defaults();
    sim::ParseSettings("shared=0;late_irq.0=7", boards, errors);
    // The same vector served the first call, so this holds only if neither call reported anything.
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(boards[0].lateIrqUs, 7u);
}

// Sets VORLIX_SIM for one test and puts the cards back afterwards.
class Environment : public ::testing::Test {
protected:
    // The variable must go before Reset, which reads it; in the other order the test's cards would
    // stay for the tests that follow.
    void TearDown() override
    {
        unsetenv("VORLIX_SIM");
        sim::Reset();
    }
};

TEST_F(Environment, ResetReadsTheSettingsAndReportsABadEntryOnce)
{
    // A value new to this process each run: each bad entry is reported once per process.
    static int runs = 0;
    // The counter gives fifo=abc1, then fifo=abc2 if the test is repeated in one process; a fixed
    // text would be silent the second time and fail the comparison.
    const std::string bad = "fifo=abc" + std::to_string(++runs);
    setenv("VORLIX_SIM", ("boards=3;" + bad + ";name.2=Third;porta.2=0x5A;fail_name.1=77").c_str(),
           1);
    testing::internal::CaptureStderr();
    sim::Reset();
    // Meets the same bad entry again, and the exact comparison below fails if it prints a second
    // line.
    sim::Reset();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vorlix: VORLIX_SIM: " + bad + ": not a number (keeping 32768)\n");
    // Indexes start at 0, so three boards give 2.
    EXPECT_EQ(BRD_GetHighestBoardIndex(), 2);
    EXPECT_EQ(PIO_In32(2, board::FifoSizeRegister), sim::DefaultFifoCapacity);
    EXPECT_EQ(PIO_In32(2, board::PortARegister), 0x5Au);
    // Room for the longest name accepted, 259 characters, and its terminating null.
    char name[260];
    uint32_t length = 260;
    EXPECT_EQ(BRD_GetNameA(2, sizeof name, name, &length), VORLIX_OK);
    EXPECT_EQ(std::string(name), "Third");
    EXPECT_EQ(BRD_GetNameA(1, sizeof name, name, &length), 77u);
}

// 2:1:0x33 fails one write, the second, so the third succeeds again. The level of 2 shows that the
// failed word was not queued; no pacer runs to take words out.
TEST_F(Environment, FifoFaultFromTheSettings)
{
    setenv("VORLIX_SIM", "fail_fifo.0=2:1:0x33", 1);
    sim::Reset();
    EXPECT_EQ(PIO_Out32(0, board::FifoRegister, 1), VORLIX_OK);
    EXPECT_EQ(PIO_Out32(0, board::FifoRegister, 2), 0x33u);
    EXPECT_EQ(PIO_Out32(0, board::FifoRegister, 3), VORLIX_OK);
    EXPECT_EQ(sim::FifoLevel(0), 2u);
}

} // namespace
} // namespace vorlix_test
