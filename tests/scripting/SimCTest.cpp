// The C control API: bad input changes nothing and says why; the status as a structure and as
// JSON; history points with their range and value, also when the history kept no longer
// says the range; the position of a moment; the trace into a caller's buffer.
#include "Fixture.h"

#include <cmath>
#include <cstring>
#include <functional>

#include "vorlix/vorlix_sim.h"

namespace scripting_test {
namespace {

// Packs a DAC number and a code into one FIFO word: DAC 5 with 0x1234 gives 0x411234, the value
// the trace test expects to see.
uint32_t Word(int dac, uint32_t counts)
{
    return board::DacFifoWord(dac, counts);
}

// A valid setup to start from, so that a test changes only the fields it is about. If the call
// fails, the zeroed structure is returned and the failure is recorded.
vorlix_sim_board_setup DefaultSetup(uint32_t board)
{
    vorlix_sim_board_setup s{};
    EXPECT_EQ(vorlix_sim_default_setup(board, &s), VORLIX_OK);
    return s;
}

// What a bad call could have changed.
std::string Fingerprint()
{
    // Gathers the state into one string, so that a single comparison covers every board and a
    // failure prints both versions. Its own library calls succeed and so clear the last message;
    // read the message before calling this.
    std::string f = std::to_string(vorlix_sim_board_count()) + "|";
    for (uint64_t b = 0; b < uint64_t(vorlix_sim_board_count()); ++b) {
        vorlix_sim_status s{};
        EXPECT_EQ(vorlix_sim_read_status(b, &s), VORLIX_OK);
        f += std::string(s.name) + "|" + std::to_string(s.generation) + "|" +
             std::to_string(s.clock_hz) + "|" + std::to_string(s.fifo_capacity) + "|" +
             std::to_string(s.fifo_threshold) + "|" + std::to_string(s.port_a_inputs) + "|" +
             std::to_string(s.fail_name_code) + "|" + std::to_string(s.late_irq_us) + "|";
        for (const vorlix_sim_fault *fault : {&s.fail_fifo, &s.fail_irq})
            f += std::to_string(fault->code) + ":" + std::to_string(fault->first) + ":" +
                 std::to_string(fault->count) + "|";
        // Codes and ranges of all eight DACs, so that a refused call that reset a card or wrote to
        // a channel is noticed.
        for (int d = 0; d < 8; ++d)
            f += std::to_string(s.dac_codes[d]) + "/" + std::to_string(s.dac_ranges[d]) + " ";
    }
    return f;
}

// One refused call with the code and the reason it must give. The call is stored, not made: the
// table is built when the tests are registered, long before SetUp has prepared the cards.
struct BadInput {
    // Becomes the test's name, so it must be unique and made of letters, digits and underscores.
    std::string name;
    std::function<uint32_t()> call;
    uint32_t code;
    std::string message; // a part of vorlix_sim_last_message()
};

// Lets GoogleTest print a case by its name and not as bytes.
std::ostream &operator<<(std::ostream &os, const BadInput &b)
{
    return os << b.name;
}

// At namespace scope because the stored calls run after BadInputs has returned, when a local
// captured by reference would be gone. Eight bytes are far too few for the status JSON.
char Buffer[8];
size_t Length = 0;

std::vector<BadInput> BadInputs()
{
    // Builds a call that sets `count` boards, all valid but the last. The messages must therefore
    // name board 1, and the unchanged fingerprint proves that board 0 was not applied before board
    // 1 was checked. Everything is captured by value, since the call outlives this function.
    auto boards = [](std::function<void(vorlix_sim_board_setup &)> spoil, uint32_t count = 2) {
        return [spoil, count] {
            std::vector<vorlix_sim_board_setup> setups;
            for (uint32_t i = 0; i < count; ++i)
                setups.push_back(DefaultSetup(i));
            spoil(setups.back());
            return vorlix_sim_set_boards(setups.data(), count);
        };
    };
    // Two boards are present unless a test sets others, so 2 is the first number refused. The huge
    // board number must come back in full, which shows that it is not cut to 32 bits on the way.
    return {
        {"InputsOfNoBoard", [] { return vorlix_sim_set_inputs(2, 5); }, VORLIX_ERROR_INVALID_BOARD,
         "board 2 is not there (boards 0..1)"},
        {"InputsOfAHugeBoard", [] { return vorlix_sim_set_inputs(~uint64_t{0}, 5); },
         VORLIX_ERROR_INVALID_BOARD, "board 18446744073709551615 is not there"},
        {"PowerUpOfNoBoard", [] { return vorlix_sim_power_up(3); }, VORLIX_ERROR_INVALID_BOARD,
         "board 3 is not there"},
        {"FaultOfNoBoard", [] { return vorlix_sim_fail_name(9, 31); }, VORLIX_ERROR_INVALID_BOARD,
         "board 9"},
        {"FifoFaultFromZero", [] { return vorlix_sim_fail_fifo(0, 0, 3, 31); },
         VORLIX_ERROR_INVALID_VALUE, "counted from 1"},
        {"IrqFaultFromZero", [] { return vorlix_sim_fail_irq(1, 0, 1, 31); },
         VORLIX_ERROR_INVALID_VALUE, "counted from 1"},
        {"LateIrqOfNoBoard", [] { return vorlix_sim_late_irq(2, 100); }, VORLIX_ERROR_INVALID_BOARD,
         "board 2"},
        {"ClearFaultsOfNoBoard", [] { return vorlix_sim_clear_faults(2); },
         VORLIX_ERROR_INVALID_BOARD, "board 2"},
        {"SeventeenBoards",
         [] {
             // One more than the 16 allowed, each setup valid by itself, so only the count can be
             // the reason.
             std::vector<vorlix_sim_board_setup> setups(17, DefaultSetup(0));
             return vorlix_sim_set_boards(setups.data(), 17);
         },
         VORLIX_ERROR_INVALID_VALUE, "17 boards asked for; there can be 0..16"},
        {"BoardsFromNull", [] { return vorlix_sim_set_boards(nullptr, 1); },
         VORLIX_ERROR_NULL_POINTER, "boards is null"},
        {"SmallFifo", boards([](auto &s) { s.fifo_capacity = 8; }), VORLIX_ERROR_INVALID_VALUE,
         "board 1's fifo_capacity 8 is out of range 16..262144"},
        {"ThresholdAtCapacity", boards([](auto &s) { s.irq_threshold = s.fifo_capacity; }),
         VORLIX_ERROR_INVALID_VALUE, "board 1's irq_threshold 32768 is out of range 0..32767"},
        {"SlowClock", boards([](auto &s) { s.clock_hz = 999; }), VORLIX_ERROR_INVALID_VALUE,
         "board 1's clock_hz 999 is out of range 1000..1000000000"},
        {"NameWithoutEnd", boards([](auto &s) { std::memset(s.name, 'x', sizeof s.name); }),
         VORLIX_ERROR_INVALID_VALUE, "board 1's name is longer than 259 characters"},
        {"FaultAtPowerUpFromZero", boards([](auto &s) {
             // The same rule as for vorlix_sim_fail_fifo applies to a fault given in the setup:
             // the first failing call is counted from 1, so 0 is out of range.
             s.fail_fifo_code = 31;
             s.fail_fifo_first = 0;
         }),
         VORLIX_ERROR_INVALID_VALUE, "board 1's fail_fifo_first 0 is out of range"},
        {"DefaultSetupBeyondTheBoards",
         [] {
             vorlix_sim_board_setup s;
             return vorlix_sim_default_setup(16, &s);
         },
         VORLIX_ERROR_INVALID_BOARD, "board 16 is beyond the 16 boards there can be"},
        {"AttachHowUnknown", [] { return vorlix_sim_attach(4, nullptr); },
         VORLIX_ERROR_INVALID_VALUE, "attach 4 is none of"},
        {"ClockBackwards", [] { return vorlix_sim_advance_clock(-1); }, VORLIX_ERROR_INVALID_VALUE,
         "the clock moves forward only"},
        {"StatusIntoNull", [] { return vorlix_sim_read_status(0, nullptr); },
         VORLIX_ERROR_NULL_POINTER, "status is null"},
        {"StatusOfNoBoard",
         [] {
             vorlix_sim_status s;
             return vorlix_sim_read_status(2, &s);
         },
         VORLIX_ERROR_INVALID_BOARD, "board 2 is not there"},
        {"StatusJsonTooBig", [] { return vorlix_sim_read_status_json(0, Buffer, 8, &Length); },
         VORLIX_ERROR_BUFFER_TOO_SMALL, "the buffer has 8"},
        {"HistoryWithoutRead",
         [] {
             vorlix_sim_point p;
             return vorlix_sim_read_history(0, 0, &p, 1, nullptr);
         },
         VORLIX_ERROR_NULL_POINTER, "read is null"},
        {"HistoryIntoNull",
         [] {
             vorlix_sim_read r;
             return vorlix_sim_read_history(0, 0, nullptr, 5, &r);
         },
         VORLIX_ERROR_NULL_POINTER, "points is null"},
        {"HistoryOfNoBoard",
         [] {
             // Null points with room for 0 are not the complaint here, unlike the case above with
             // room for 5; the board number has to be the reason.
             vorlix_sim_read r;
             return vorlix_sim_read_history(4, 0, nullptr, 0, &r);
         },
         VORLIX_ERROR_INVALID_BOARD, "board 4"},
        {"SecondsNegative",
         [] {
             uint64_t at;
             return vorlix_sim_history_position(0, -1, &at);
         },
         VORLIX_ERROR_INVALID_VALUE, "not -1"},
        {"SecondsNotANumber",
         [] {
             // NaN compares false with everything, so a mere test for less than zero would let it
             // through.
             uint64_t at;
             return vorlix_sim_history_position(0, NAN, &at);
         },
         VORLIX_ERROR_INVALID_VALUE, "not nan"},
        {"TraceIntoNull",
         [] {
             vorlix_sim_read r;
             return vorlix_sim_read_trace(0, nullptr, 3, &r);
         },
         VORLIX_ERROR_NULL_POINTER, "calls is null"},
        {"CallOfNoKind",
         [] {
             // The buffer is null with size 0 as well, but the expected reason is the kind of
             // call, so that has to be checked before the buffer's size.
             vorlix_sim_call c{};
             c.op = 99;
             return vorlix_sim_call_json(&c, nullptr, 0, nullptr);
         },
         VORLIX_ERROR_INVALID_VALUE, "call->op 99 names no call"},
    };
}

class CApiBadInput : public PrivateCards, public ::testing::WithParamInterface<BadInput> {};

TEST_P(CApiBadInput, IsRefusedWithItsReasonAndChangesNothing)
{
    // Moves the cards away from their defaults, so that a refused call that resets them changes
    // the fingerprint. The fault on board 0 and the inputs on board 1 cover both boards.
    vorlix_sim_set_inputs(1, 0x5A);
    vorlix_sim_fail_irq(0, 2, 3, 17);
    const std::string before = Fingerprint();
    EXPECT_EQ(GetParam().call(), GetParam().code);
    // Copied at once, because the successful calls inside Fingerprint below would clear the
    // message.
    const std::string message = vorlix_sim_last_message();
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
    EXPECT_EQ(Fingerprint(), before);
    // The next call that works clears the message.
    EXPECT_EQ(vorlix_sim_set_inputs(1, 0x5A), VORLIX_OK);
    EXPECT_STREQ(vorlix_sim_last_message(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, CApiBadInput, ::testing::ValuesIn(BadInputs()),
                         [](const auto &info) { return info.param.name; });

using CApi = PrivateCards;

// The library reports the sizes it was built with, so a caller that lays out these structures
// itself can compare before passing one in.
TEST_F(CApi, SaysItsVersionAndTheSizesOfItsStructures)
{
    EXPECT_EQ(vorlix_sim_version(), VORLIX_SIM_VERSION);
    EXPECT_EQ(vorlix_sim_struct_size(VORLIX_SIM_STRUCT_PLACE), sizeof(vorlix_sim_place));
    EXPECT_EQ(vorlix_sim_struct_size(VORLIX_SIM_STRUCT_BOARD_SETUP),
              sizeof(vorlix_sim_board_setup));
    EXPECT_EQ(vorlix_sim_struct_size(VORLIX_SIM_STRUCT_STATUS), sizeof(vorlix_sim_status));
    EXPECT_EQ(vorlix_sim_struct_size(VORLIX_SIM_STRUCT_POINT), sizeof(vorlix_sim_point));
    EXPECT_EQ(vorlix_sim_struct_size(VORLIX_SIM_STRUCT_CALL), sizeof(vorlix_sim_call));
    EXPECT_EQ(vorlix_sim_struct_size(VORLIX_SIM_STRUCT_READ), sizeof(vorlix_sim_read));
    // 0 names no structure, and the answer is a size of 0, not an error code.
    EXPECT_EQ(vorlix_sim_struct_size(0), 0u);
}

// Sets values that differ from the defaults and from each other, then reads them both ways, so
// that a mixed-up field shows in the structure or in the JSON.
TEST_F(CApi, StatusJsonHoldsWhatTheStructureHolds)
{
    ASSERT_EQ(DAC_SetRange1(0, 2, board::RangeUni5V), VORLIX_OK);
    ASSERT_EQ(DAC_OutputCounts(0, 2, 0x4000), VORLIX_OK);
    // Only the range is set here, so DAC 5 keeps code 32768 and its value becomes 4 + 16 * 0.5 =
    // 12 mA. DAC 2 above gives 5 * 16384 / 65536 = 1.25 V.
    ASSERT_EQ(DAC_SetRange1(0, 5, board::Range4To20mA), VORLIX_OK);
    ASSERT_EQ(PIO_Out32(0, board::DioControlRegister, board::DioPortAOutput), VORLIX_OK);
    // Port A is an output now, so its lines follow the latch, 0x3C or 60, and not the inputs set
    // next, 0xA5 or 165. The two values differ to tell which one is shown.
    ASSERT_EQ(PIO_Out32(0, board::PortARegister, 0x3C), VORLIX_OK);
    ASSERT_EQ(vorlix_sim_set_inputs(0, 0xA5), VORLIX_OK);
    ASSERT_EQ(vorlix_sim_fail_fifo(0, 3, 2, 31), VORLIX_OK);
    // The largest count stands for a fault without end, and the JSON shows it as null, while the
    // FIFO fault keeps its plain count of 2.
    ASSERT_EQ(vorlix_sim_fail_irq(0, 1, UINT64_MAX, 17), VORLIX_OK);
    ASSERT_EQ(vorlix_sim_late_irq(0, 500), VORLIX_OK);

    vorlix_sim_status s{};
    ASSERT_EQ(vorlix_sim_read_status(0, &s), VORLIX_OK);
    EXPECT_EQ(s.dac_codes[2], 0x4000);
    EXPECT_EQ(s.dac_ranges[2], board::RangeUni5V);
    EXPECT_EQ(s.port_a_inputs, 0xA5u);
    EXPECT_EQ(s.port_a_lines & 0xFF, 0x3Cu);
    EXPECT_EQ(s.port_a_output, 1);
    EXPECT_EQ(s.fail_fifo.code, 31u);
    EXPECT_EQ(s.fail_fifo.first, 3u);

    size_t length = 0;
    // Asking with no buffer fails as too small but still reports the length, which does not
    // include the terminating zero. Hence the extra byte for the second call and the resize after
    // it.
    ASSERT_EQ(vorlix_sim_read_status_json(0, nullptr, 0, &length), VORLIX_ERROR_BUFFER_TOO_SMALL);
    std::string json(length + 1, '\0');
    ASSERT_EQ(vorlix_sim_read_status_json(0, json.data(), json.size(), &length), VORLIX_OK);
    json.resize(length);
    for (const char *part : {
             R"({"board": 0, "name": "Simulated card 0", )",
             R"("fifo_level": 0, "fifo_capacity": 32768, "fifo_threshold": 24576, )",
             R"("words_accepted": 0, )",
             R"("words_played": 0, "words_dropped": 0, )",
             R"("underruns": 0, "interrupts": 0, )",
             R"("divider": 0, "point_size": 1, )",
             R"("clock_hz": 40000000, )",
             R"("dac_codes": [32768, 32768, 16384, 32768, 32768, 32768, 32768, 32768], )",
             R"("dac_ranges": ["\u00b110V", "\u00b110V", "0-5V", "\u00b110V", "\u00b110V", )"
             R"("4-20mA", "\u00b110V", "\u00b110V"], )",
             R"("dac_values": [0, 0, 1.25, 0, 0, 12, 0, 0], )",
             R"("dac_units": ["V", "V", "V", "V", "V", "mA", "V", "V"], )",
             R"("port_a_latch": 60, "port_a_inputs": 165, "port_a_lines": 60, )"
             R"("port_a_output": true, )",
             R"("faults": {"name": 0, "fifo": {"code": 31, "first": 3, "count": 2, "done": 0}, )"
             R"("irq": {"code": 17, "first": 1, "count": null, "done": 0}, "late_irq_us": 500}})",
         })
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nin\n" << json;
}

// Streams `codes` to DACs 1 and 2 in turn (point size 2) at 1 MHz on the manual clock.
void Stream(const std::vector<uint32_t> &codes)
{
    // With point size 2 each tick takes two words, so even entries of `codes` go to DAC 1 and odd
    // ones to DAC 2 at the same moment. An even number of codes makes whole points.
    ASSERT_EQ(PIO_Out32(0, board::PointSizeRegister, 2), VORLIX_OK);
    for (size_t i = 0; i < codes.size(); ++i)
        ASSERT_EQ(PIO_Out32(0, board::FifoRegister, Word(1 + int(i % 2), codes[i])), VORLIX_OK);
    // The 40 MHz clock divided by 40 gives one point per microsecond. The divider is set after the
    // FIFO is filled, so playing starts with all the words in place.
    ASSERT_EQ(PIO_Out32(0, board::RateDividerRegister, 40), VORLIX_OK);
    // One microsecond per word is twice the time needed, as each point uses two words; this leaves
    // room for the last point to be played.
    sim::AdvanceClock(std::chrono::microseconds(codes.size()));
    ASSERT_EQ(PIO_Out32(0, board::RateDividerRegister, 0), VORLIX_OK);
}

// Reads from `since` to the end in pieces of `step` points, each starting at the `next` of the one
// before. It stops at an empty read, not at a short one. The caller must start where the history
// is still kept, as any lost point is a failure.
std::vector<vorlix_sim_point> History(uint64_t since, uint32_t step, uint64_t *next = nullptr)
{
    std::vector<vorlix_sim_point> all;
    for (;;) {
        std::vector<vorlix_sim_point> points(step);
        vorlix_sim_read read{};
        EXPECT_EQ(vorlix_sim_read_history(0, since, points.data(), step, &read), VORLIX_OK);
        EXPECT_EQ(read.lost, 0u);
        all.insert(all.end(), points.begin(), points.begin() + read.count);
        if (read.count == 0) {
            if (next != nullptr)
                *next = read.next;
            return all;
        }
        since = read.next;
    }
}

TEST_F(CApi, HistoryGivesEachDacPointTheValueOfItsRange)
{
    const std::vector<uint32_t> codes = {0, 0, 0x8000, 0x8000, 0xC000, 0xFFFF};
    // Taken before the ranges are set, so that the range points fall inside the part that is read.
    const uint64_t start = sim::HistorySince(0, 0, 1).first;
    ASSERT_EQ(DAC_SetRange1(0, 1, board::RangeUni5V), VORLIX_OK);
    ASSERT_EQ(DAC_SetRange1(0, 2, board::Range4To20mA), VORLIX_OK);
    Stream(codes);
    ASSERT_EQ(DAC_OutputCounts(0, 3, 0x4000), VORLIX_OK);

    // The pieces must not matter. At one point per read, the range point and the points it applies
    // to come in different calls, so the range has to be found from outside the caller's buffer.
    for (uint32_t step : {1u, 3u, 1000u}) {
        std::vector<std::string> seen;
        for (const vorlix_sim_point &p : History(start, step)) {
            // Range changes are in the history as points of their own; they are skipped here
            // because only outputs are compared.
            if (p.kind != VORLIX_SIM_POINT_PLAYED && p.kind != VORLIX_SIM_POINT_SET)
                continue;
            char text[64];
            std::snprintf(text, sizeof text, "%d %u %.6g %s", p.dac, p.code, p.value, p.unit);
            seen.push_back(text);
        }
        // 0xC000 is three quarters of the scale, so 0-5 V gives 3.75 V. 0xFFFF in 4-20 mA gives 4
        // + 16 * 65535 / 65536, or 19.9998 mA. DAC 3 was never given a range and is still bipolar
        // 10 V, so 0x4000 is -10 + 20 / 4 = -5 V.
        EXPECT_EQ(seen, (std::vector<std::string>{"1 0 0 V", "2 0 4 mA", "1 32768 2.5 V",
                                                  "2 32768 12 mA", "1 49152 3.75 V",
                                                  "2 65535 19.9998 mA", "3 16384 -5 V"}))
            << "read " << step << " at a time";
    }
}

TEST_F(CApi, ARangeOlderThanTheHistoryKeptIsTheRangeNowUnlessItChangedSince)
{
    // DAC 0 in 0-10 V, then more points than the history keeps, so that the range's point
    // and the power-up are gone.
    std::vector<vorlix_sim_board_setup> one = {DefaultSetup(0)};
    // The largest FIFO lets each round of the loop below play as many points as possible.
    one[0].fifo_capacity = board::MaxFifoCapacity;
    one[0].irq_threshold = 1;
    ASSERT_EQ(vorlix_sim_set_boards(one.data(), 1), VORLIX_OK);
    ASSERT_EQ(DAC_SetRange1(0, 0, board::RangeUni10V), VORLIX_OK);
    ASSERT_EQ(PIO_Out32(0, board::RateDividerRegister, 1), VORLIX_OK); // 40 M points/s
    // One FIFO more than the history holds, so that the played points push out everything recorded
    // before them.
    const uint64_t words = sim::HistoryCapacity + board::MaxFifoCapacity;
    for (uint64_t n = 0; n < words; n += board::MaxFifoCapacity) {
        for (uint32_t i = 0; i < board::MaxFifoCapacity; ++i)
            PIO_Out32(0, board::FifoRegister, Word(0, 0x8000));
        // 40 points are played each microsecond. The integer division rounds down, so the extra
        // microsecond makes sure that the FIFO is empty before the next fill; words left in it
        // would cause refusals.
        sim::AdvanceClock(std::chrono::microseconds(board::MaxFifoCapacity / 40 + 1));
    }
    ASSERT_EQ(PIO_Out32(0, board::RateDividerRegister, 0), VORLIX_OK);

    // Position 0 is long gone, so the read begins at the oldest point still kept. That it is a
    // played one proves that the power-up and the range change have dropped out.
    auto oldest = [] {
        vorlix_sim_point p;
        vorlix_sim_read r{};
        EXPECT_EQ(vorlix_sim_read_history(0, 0, &p, 1, &r), VORLIX_OK);
        EXPECT_EQ(p.kind, VORLIX_SIM_POINT_PLAYED);
        return p;
    };
    vorlix_sim_point first = oldest();
    // No range change is left in the history, so the current range must have applied all along:
    // 0x8000 in 0-10 V is 5 V.
    EXPECT_EQ(first.range, board::RangeUni10V);
    EXPECT_EQ(first.value, 5.0);

    // Now changed: what came before the change can no longer be told.
    ASSERT_EQ(DAC_SetRange1(0, 0, board::RangeBip5V), VORLIX_OK);
    ASSERT_EQ(DAC_OutputCounts(0, 0, 0xC000), VORLIX_OK);
    first = oldest();
    // The history now shows a change but not what the range was before it. The current range would
    // give a wrong value, so the range is unknown, the value NaN and the unit empty.
    EXPECT_EQ(first.range, VORLIX_SIM_RANGE_UNKNOWN);
    EXPECT_TRUE(std::isnan(first.value));
    EXPECT_STREQ(first.unit, "");
    vorlix_sim_status s{};
    ASSERT_EQ(vorlix_sim_read_status(0, &s), VORLIX_OK);
    // The last two points are the range change and the code set after it. From the change on the
    // range is known again: 0xC000 in bipolar 5 V is -5 + 10 * 0.75 = 2.5 V.
    std::vector<vorlix_sim_point> newest = History(s.history_next - 2, 10);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].kind, VORLIX_SIM_POINT_RANGE);
    EXPECT_EQ(newest[1].range, board::RangeBip5V);
    EXPECT_EQ(newest[1].value, 2.5);
}

TEST_F(CApi, APositionInSecondsIsTheFirstPointThatRecent)
{
    ASSERT_EQ(PIO_Out32(0, board::RateDividerRegister, 40'000), VORLIX_OK); // 1 kHz
    for (uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(PIO_Out32(0, board::FifoRegister, Word(4, i)), VORLIX_OK);
    sim::AdvanceClock(100ms); // plays all 100, 1 ms apart, the last at 100 ms
    ASSERT_EQ(PIO_Out32(0, board::RateDividerRegister, 0), VORLIX_OK);
    // Covers no time at all, a limit between two points, a limit exactly on a point, and a span
    // longer than everything played.
    for (double seconds : {0.0, 0.0105, 0.05, 10.0}) {
        uint64_t at = 0;
        ASSERT_EQ(vorlix_sim_history_position(0, seconds, &at), VORLIX_OK);
        std::vector<vorlix_sim_point> points = History(at, 1000);
        const double now = double(sim::Now().count()) * 1e-9;
        size_t played = 0;
        for (const vorlix_sim_point &p : points) {
            // The small allowance covers rounding in the subtraction, which could otherwise put a
            // point lying exactly on the limit just outside it.
            EXPECT_GE(p.time, now - seconds - 1e-12) << seconds;
            played += p.kind == VORLIX_SIM_POINT_PLAYED;
        }
        // Points at 1, 2, .. 100 ms: those at or after 100 ms less `seconds`.
        const size_t expected = std::min<size_t>(100, size_t(seconds * 1000) + 1);
        EXPECT_EQ(played, expected) << seconds;
    }
}

TEST_F(CApi, TraceGoesIntoTheCallersBufferAsTextAndJson)
{
    // A FIFO of 64 words with nothing playing takes 64 of the 70 writes below and refuses the last
    // 6.
    Boards(64, 48);
    // Taken after the boards are set, so the trace read from here holds only the calls that
    // follow.
    const uint64_t start = vorlix_sim_trace_end();
    BRD_GetHighestBoardIndex();
    for (int i = 0; i < 70; ++i)
        PIO_Out32(1, board::FifoRegister, Word(5, 0x1234));
    DAC_OutputV(1, -1, 1.5);
    // Room for one more than expected, so that a count of 3 is the true number and not the
    // buffer's limit.
    vorlix_sim_call calls[4];
    vorlix_sim_read read{};
    ASSERT_EQ(vorlix_sim_read_trace(start, calls, 4, &read), VORLIX_OK);
    ASSERT_EQ(read.count, 3u);
    // The 70 equal writes are folded into one entry with one position, so 72 calls advance the
    // trace by 3. The entry's result is that of the refused writes, 8.
    EXPECT_EQ(read.next, start + 3);
    EXPECT_STREQ(calls[0].text, "BRD_GetHighestBoardIndex() = 1");
    EXPECT_STREQ(calls[1].text, "PIO_Out32(1, FifoRegister, 0x411234) x64, 6 refused (8) = 8");
    EXPECT_STREQ(calls[2].text, "DAC_OutputV(1, -1, 1.5) = 0");
    EXPECT_STREQ(calls[1].function, "PIO_Out32");
    EXPECT_EQ(calls[1].op, uint32_t(VORLIX_SIM_CALL_FIFO_BURST));
    EXPECT_EQ(calls[1].pid, getpid());

    auto json = [](const vorlix_sim_call &c) {
        char text[1024];
        EXPECT_EQ(vorlix_sim_call_json(&c, text, sizeof text, nullptr), VORLIX_OK);
        std::string s = text;
        // time and thread differ from run to run
        const size_t from = s.find("\"time\"");
        const size_t to = s.find("\"program\"");
        return s.substr(0, from) + s.substr(to);
    };
    // A call without a board has null there and an empty argument list. The program's name comes
    // from the entry itself, since it depends on how the test was started.
    EXPECT_EQ(json(calls[0]),
              R"({"seq": )" + std::to_string(start) + R"(, "program": ")" +
                  std::string(calls[0].program) +
                  R"(", "function": "BRD_GetHighestBoardIndex", "board": null, "args": [], )"
                  R"("result": 1, "error": 0, "repeats": 0, )"
                  R"("text": "BRD_GetHighestBoardIndex() = 1"})");
    // The arguments stay plain numbers, 4264500 being 0x411234, and the register's name is given
    // beside them. The words accepted and those refused are counted apart.
    EXPECT_NE(
        json(calls[1]).find(R"("board": 1, "args": [1, 80, 4264500], "register": "FifoRegister", )"
                            R"("result": 8, "error": 8, "burst": true, "words": 64, "refused": 6, )"
                            R"("last_code": 8, )"),
        std::string::npos)
        << json(calls[1]);
    EXPECT_NE(json(calls[2]).find(R"("args": [1, -1, 1.5], "result": 0)"), std::string::npos)
        << json(calls[2]);
}

using CApiShared = SharedCards;

// Shared cards run on the real clock, so neither choosing the manual clock nor moving it may
// succeed, and each refusal must say so.
TEST_F(CApiShared, TheManualClockIsRefusedOnTheSharedCards)
{
    vorlix_sim_place place{};
    ASSERT_EQ(vorlix_sim_get_place(&place), VORLIX_OK);
    EXPECT_EQ(place.shared, 1);
    // The path shows that the cards live in the test's own folder, which the fixture put in
    // XDG_RUNTIME_DIR, and not in that of the user's session.
    EXPECT_EQ(std::string(place.path), (folder_ / "vorlix-sim").string());
    EXPECT_EQ(vorlix_sim_use_manual_clock(1), VORLIX_ERROR_INVALID_VALUE);
    EXPECT_NE(std::string(vorlix_sim_last_message()).find("the manual clock is for cards"),
              std::string::npos);
    // The step is positive, so the refusal comes from the cards being shared and not from the rule
    // that the clock moves forward only.
    EXPECT_EQ(vorlix_sim_advance_clock(1000), VORLIX_ERROR_INVALID_VALUE);
    EXPECT_NE(std::string(vorlix_sim_last_message()).find("the real clock"), std::string::npos);
}

} // namespace
} // namespace scripting_test
