// Every operation's bad arguments, board enumeration and names.
#include "SimFixture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace vorlix_test {
namespace {

// The default boards are 0 and 1, so this is the first index past the end.
constexpr uint64_t MissingBoard = 2;
constexpr uint64_t HugeBoard = std::numeric_limits<uint64_t>::max();
constexpr uint64_t NegativeOne32 = 0xFFFFFFFFu; // a 32-bit -1 widened without its sign

// What a bad call could have changed, on both boards.
std::vector<uint64_t> Fingerprint()
{
    // The values are pushed in a fixed order, so two fingerprints can be compared as whole
    // vectors, and a failure shows the place of the value that changed.
    std::vector<uint64_t> f;
    for (uint64_t b : {Board0, Board1}) {
        for (int dac = 0; dac < board::DacCount; ++dac) {
            f.push_back(sim::DacCode(b, dac));
            f.push_back(sim::DacRange(b, dac));
        }
        f.push_back(sim::FifoLevel(b));
        f.push_back(sim::RateDivider(b));
        f.push_back(sim::PointSize(b));
        f.push_back(sim::IrqEnabled(b));
        f.push_back(sim::IrqPending(b));
        f.push_back(sim::PortALatch(b));
        // These two come from reads through the interface under test, so reading them must not
        // change the card either; otherwise the second fingerprint would differ by itself.
        f.push_back(PIO_In32(b, board::DioControlRegister));
        f.push_back(PIO_In32(b, board::InterruptControlRegister));
    }
    return f;
}

// The result is what the call returns: an error code for most rows, but the value 0 for reads,
// which have no room for a code.
struct BadCall {
    std::string name;
    std::function<uint32_t()> call;
    uint32_t result;
};

std::ostream &operator<<(std::ostream &os, const BadCall &c)
{
    return os << c.name;
}

class BadArguments : public SimTest, public ::testing::WithParamInterface<BadCall> {};

TEST_P(BadArguments, GiveTheirCodeAndChangeNothing)
{
    // Taken before the call and compared afterwards, so a call that gives the right code but has
    // already changed one DAC or register still fails.
    const auto before = Fingerprint();
    EXPECT_EQ(GetParam().call(), GetParam().result);
    EXPECT_EQ(Fingerprint(), before);
}

// Valid targets for the name calls, so that each row has only the one fault it is named for. At
// namespace scope the lambdas need no capture.
char nameBuffer[260];
uint32_t nameLength = 260;

// Several rows sit right beside a valid value: DAC 8 follows the last one, DAC -2 lies below
// AllDacs, and 65536 is one more than 16 bits hold. The counts of 2^64-1 must be checked at full
// width, as cut to 16 bits they would be a valid 65535. The refused waits must return before they
// block, or the test would hang.
std::vector<BadCall> BadCalls()
{
    using namespace board;
    std::vector<BadCall> calls = {
        {"name of missing board",
         [] { return BRD_GetNameA(MissingBoard, 260, nameBuffer, &nameLength); },
         VORLIX_ERROR_INVALID_BOARD},
        {"name of board 2^64-1",
         [] { return BRD_GetNameA(HugeBoard, 260, nameBuffer, &nameLength); },
         VORLIX_ERROR_INVALID_BOARD},
        {"null name", [] { return BRD_GetNameA(Board0, 260, nullptr, &nameLength); },
         VORLIX_ERROR_NULL_POINTER},
        {"null length", [] { return BRD_GetNameA(Board0, 260, nameBuffer, nullptr); },
         VORLIX_ERROR_NULL_POINTER},
        {"range on missing board", [] { return DAC_SetRange1(MissingBoard, 0, 1); },
         VORLIX_ERROR_INVALID_BOARD},
        {"range on board 2^64-1", [] { return DAC_SetRange1(HugeBoard, AllDacs, 1); },
         VORLIX_ERROR_INVALID_BOARD},
        {"range on DAC 8", [] { return DAC_SetRange1(Board0, 8, 1); }, VORLIX_ERROR_INVALID_DAC},
        {"range on DAC -2", [] { return DAC_SetRange1(Board0, -2, 1); }, VORLIX_ERROR_INVALID_DAC},
        {"range on DAC INT32_MIN",
         [] { return DAC_SetRange1(Board0, std::numeric_limits<int32_t>::min(), 1); },
         VORLIX_ERROR_INVALID_DAC},
        {"range 7", [] { return DAC_SetRange1(Board0, 0, 7); }, VORLIX_ERROR_INVALID_RANGE},
        {"range 7 on all", [] { return DAC_SetRange1(Board0, AllDacs, 7); },
         VORLIX_ERROR_INVALID_RANGE},
        {"range next to the +-10 V code",
         [] { return DAC_SetRange1(Board0, 0, RangeCodeBip10V + 1); }, VORLIX_ERROR_INVALID_RANGE},
        {"range 2^32-1", [] { return DAC_SetRange1(Board0, 0, 0xFFFFFFFFu); },
         VORLIX_ERROR_INVALID_RANGE},
        {"volts on missing board", [] { return DAC_OutputV(MissingBoard, 0, 1.0); },
         VORLIX_ERROR_INVALID_BOARD},
        {"volts on DAC 8", [] { return DAC_OutputV(Board0, 8, 1.0); }, VORLIX_ERROR_INVALID_DAC},
        {"volts on DAC -2", [] { return DAC_OutputV(Board0, -2, 1.0); }, VORLIX_ERROR_INVALID_DAC},
        {"volts above range", [] { return DAC_OutputV(Board0, 0, 10.5); },
         VORLIX_ERROR_INVALID_VALUE},
        {"volts NaN", [] { return DAC_OutputV(Board0, AllDacs, std::nan("")); },
         VORLIX_ERROR_INVALID_VALUE},
        {"counts on missing board", [] { return DAC_OutputCounts(HugeBoard, 0, 1); },
         VORLIX_ERROR_INVALID_BOARD},
        {"counts on DAC 8", [] { return DAC_OutputCounts(Board0, 8, 1); },
         VORLIX_ERROR_INVALID_DAC},
        {"counts on DAC -2", [] { return DAC_OutputCounts(Board0, -2, 1); },
         VORLIX_ERROR_INVALID_DAC},
        {"counts 65536", [] { return DAC_OutputCounts(Board0, 0, 65536); },
         VORLIX_ERROR_INVALID_VALUE},
        {"counts 2^64-1", [] { return DAC_OutputCounts(Board0, AllDacs, HugeBoard); },
         VORLIX_ERROR_INVALID_VALUE},
        {"write to missing board", [] { return PIO_Out32(MissingBoard, PortARegister, 1); },
         VORLIX_ERROR_INVALID_BOARD},
        {"write to board 2^64-1", [] { return PIO_Out32(HugeBoard, FifoRegister, 1); },
         VORLIX_ERROR_INVALID_BOARD},
        {"write to board -1 widened as 32 bits",
         [] { return PIO_Out32(NegativeOne32, FifoRegister, 1); }, VORLIX_ERROR_INVALID_BOARD},
        {"wait on missing board", [] { return PIO_WaitForIRQ(MissingBoard, 0); },
         VORLIX_ERROR_INVALID_BOARD},
        {"poll on board 2^64-1", [] { return PIO_PollForIRQ(HugeBoard, 0); },
         VORLIX_ERROR_INVALID_BOARD},
        {"abort on missing board", [] { return PIO_AbortIRQWait(MissingBoard, 0); },
         VORLIX_ERROR_INVALID_BOARD},
        {"wait reserved 1", [] { return PIO_WaitForIRQ(Board0, 1); },
         VORLIX_ERROR_INVALID_ARGUMENT},
        {"poll reserved 1", [] { return PIO_PollForIRQ(Board0, 1); },
         VORLIX_ERROR_INVALID_ARGUMENT},
        {"abort reserved 2^32-1", [] { return PIO_AbortIRQWait(Board0, 0xFFFFFFFFu); },
         VORLIX_ERROR_INVALID_ARGUMENT},
        {"read on missing board", [] { return PIO_In32(MissingBoard, ClockRateRegister); }, 0},
        {"read on board 2^64-1", [] { return PIO_In32(HugeBoard, FifoSizeRegister); }, 0},
    };
    // Unaligned and unknown offsets: reads give 0, writes are refused.
    for (uint32_t offset : {1u, 2u, 3u, 6u, 81u, 87u, 16u, 60u, 76u, 92u, 4096u, 0xFFFFFFFCu}) {
        // The offset is captured by value because the call runs long after this loop has ended.
        calls.push_back({"read of offset " + std::to_string(offset),
                         [offset] { return PIO_In32(Board0, offset); }, 0});
        // All bits are set in the value, so that a write that reached a register in spite of the
        // refusal would be likely to show in the fingerprint.
        calls.push_back({"write to offset " + std::to_string(offset),
                         [offset] { return PIO_Out32(Board0, offset, 0xFFFFFFFFu); },
                         VORLIX_ERROR_INVALID_OFFSET});
    }
    // Reads of write-only registers give 0.
    for (uint32_t offset : {SetupRegister, RateDividerRegister, PointSizeRegister})
        calls.push_back({"read of write-only offset " + std::to_string(offset),
                         [offset] { return PIO_In32(Board0, offset); }, 0});
    return calls;
}

// No name function is given, since these names contain spaces and signs that GoogleTest does not
// allow in a test's name. The tests are numbered, and the stream operator shows which row it was.
INSTANTIATE_TEST_SUITE_P(Table, BadArguments, ::testing::ValuesIn(BadCalls()));

class Boards : public SimTest {};

TEST_F(Boards, TwoSimulatedCardsByDefault)
{
    // This is the last index, not a count: two boards give 1.
    EXPECT_EQ(BRD_GetHighestBoardIndex(), 1);
    for (uint64_t b : {Board0, Board1}) {
        char name[260];
        uint32_t length = 260;
        ASSERT_EQ(BRD_GetNameA(b, sizeof name, name, &length), VORLIX_OK);
        const std::string expected = "Simulated card " + std::to_string(b);
        EXPECT_EQ(std::string(name), expected);
        // The length counts the characters of the name without the closing 0.
        EXPECT_EQ(length, expected.size());
        EXPECT_EQ(PIO_In32(b, board::ClockRateRegister), sim::DefaultClockHz);
        EXPECT_EQ(PIO_In32(b, board::FifoSizeRegister), sim::DefaultFifoCapacity);
    }
}

TEST_F(Boards, NoBoardIsMinusOne)
{
    sim::SetBoards({});
    // With no board the last index is one below 0, so a loop from 0 up to it runs no times, while
    // the count is a plain 0.
    EXPECT_EQ(BRD_GetHighestBoardIndex(), -1);
    EXPECT_EQ(sim::BoardCount(), 0);
    EXPECT_EQ(PIO_Out32(Board0, board::PortARegister, 1), VORLIX_ERROR_INVALID_BOARD);
}

// The buffer sizes lie around the five letters of the name used in the test, from nothing up to
// the whole buffer.
struct NameBufferCase {
    uint32_t bufferSize;
    uint32_t result;
    const char *contents; // of the buffer afterwards, '#' where nothing was written
};

// GoogleTest finds this function by the type of its argument and uses it to print the row.
void PrintTo(const NameBufferCase &c, std::ostream *os)
{
    *os << c.bufferSize << " characters";
}

class NameBuffer : public SimTest, public ::testing::WithParamInterface<NameBufferCase> {};

TEST_P(NameBuffer, NeverWritesPastTheBuffer)
{
    sim::BoardSetup setup;
    setup.name = "Bench";
    sim::SetBoards({setup});
    // Larger than the name and filled with a mark, so that a byte written too far shows as a
    // missing mark. No row may give a size above these 8 bytes.
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // Starts at a value other than 5, so that the check below proves the call stored the length.
    uint32_t length = 260;
    EXPECT_EQ(BRD_GetNameA(Board0, GetParam().bufferSize, buffer, &length), GetParam().result);
    EXPECT_EQ(length, 5u); // the length needed, also when it does not fit
    // Both strings are built with an explicit size. Built from the pointer alone they would end at
    // the first 0 and hide the bytes after it, and a full buffer without a 0 would be read past
    // its end.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(GetParam().contents, sizeof buffer));
}

// Size 4 is refused and nothing is written, not even a part of the name. Size 5 just fits the
// letters and leaves out the closing 0, so a caller has to go by the length. From 6 on the 0 is
// added, and the bytes behind it stay as they were.
INSTANTIATE_TEST_SUITE_P(
    Sizes, NameBuffer,
    ::testing::Values(NameBufferCase{0, VORLIX_ERROR_BUFFER_TOO_SMALL, "########"},
                      NameBufferCase{4, VORLIX_ERROR_BUFFER_TOO_SMALL, "########"},
                      NameBufferCase{5, VORLIX_OK, "Bench###"}, // no room for 0
                      NameBufferCase{6, VORLIX_OK, "Bench\0##"},
                      NameBufferCase{8, VORLIX_OK, "Bench\0##"}));

TEST_F(Boards, NameFaultGivesItsCode)
{
    // The fault belongs to one board: board 0 still gives its name while board 1 fails with 77.
    // Setting the code to 0 takes the fault away.
    sim::FailNameCall(Board1, 77);
    char name[260];
    uint32_t length = 260;
    EXPECT_EQ(BRD_GetNameA(Board1, sizeof name, name, &length), 77u);
    EXPECT_EQ(BRD_GetNameA(Board0, sizeof name, name, &length), VORLIX_OK);
    sim::FailNameCall(Board1, 0);
    EXPECT_EQ(BRD_GetNameA(Board1, sizeof name, name, &length), VORLIX_OK);
}

TEST_F(Boards, FifoFaultFailsTheGivenWritesAndQueuesNothing)
{
    // Writes count from 1, so the third and fourth fail with 42, which are the words with counts 2
    // and 3.
    sim::FailFifoWrites(Board0, 3, 2, 42);
    std::vector<uint32_t> results;
    for (uint32_t i = 0; i < 6; ++i)
        results.push_back(PIO_Out32(Board0, board::FifoRegister, DacWord(0, i)));
    EXPECT_EQ(results, (std::vector<uint32_t>{0, 0, 42, 42, 0, 0}));
    EXPECT_EQ(sim::FifoLevel(Board0), 4u);
    // Failed writes are counted as writes too: 6 were made, though only 4 words are queued.
    EXPECT_EQ(sim::FifoWrites(Board0), 6u);
    // Switched on before the pacer starts, so that the first word played is recorded as well.
    sim::RecordPlayed(true);
    StartPacer(Board0, 1000);
    // At 1000 words a second, 4 ms are just enough for the four words queued.
    sim::AdvanceClock(4ms);
    // The refused counts 2 and 3 leave no gap or filler in what is played; 4 follows straight
    // after 1.
    EXPECT_EQ(sim::Played(Board0, 0), (std::vector<uint16_t>{0, 1, 4, 5}));
}

} // namespace
} // namespace vorlix_test
