// The pacer's play of whole points, eight words at a time, against the same play a word at a
// time: the same points in the history (and nothing written around them), the same next
// sequence number and the same DAC codes, whatever the point size, the words, and where the
// FIFO and history rings wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "board/FifoWord.h"
#include "vorlix/CardPlay.h"

namespace vorlix_test {
namespace {

namespace play = vorlix::play;
namespace sim = vorlix::sim;
using Codes = uint16_t[board::DacCount];

constexpr uint64_t Ring = sim::HistoryCapacity;

struct PlayCase {
    std::string name;
    uint32_t pointSize = 8;
    uint32_t capacity = 32768;
    uint64_t index = 0;
    uint64_t next = 0;
    uint64_t ticks = 64;
    int64_t divider = 40;
    int64_t lastTickCycle = 1000;
    // Word n of the FIFO ring (slot n, not the n-th played).
    std::function<uint32_t(uint32_t slot)> word;
};

void PrintTo(const PlayCase &c, std::ostream *os)
{
    *os << c.name;
}

uint32_t DacWord(uint32_t dac, uint32_t counts)
{
    return board::DacFifoWord(static_cast<int>(dac), counts);
}

// Both rings, and a run of either play over them; the history ring is the card's size, so that
// its wrap is where the card's is.
class PlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        byBlock_ = new std::vector<sim::Point>(Ring);
        byWord_ = new std::vector<sim::Point>(Ring);
    }
    static void TearDownTestSuite()
    {
        delete byBlock_;
        delete byWord_;
        byBlock_ = byWord_ = nullptr;
    }

    // Plays the case both ways and expects the same outcome; returns the points played.
    static std::vector<sim::Point> PlayBothWays(const PlayCase &c)
    {
        std::vector<uint32_t> fifo(c.capacity);
        for (uint32_t slot = 0; slot < c.capacity; ++slot)
            fifo[slot] = c.word(slot);
        play::Points p{.fifo = fifo.data(),
                       .capacity = c.capacity,
                       .index = c.index,
                       .pointSize = c.pointSize,
                       .divider = c.divider,
                       .lastTickCycle = c.lastTickCycle,
                       .history = nullptr,
                       .next = c.next};
        // Points around those written hold a mark, to show a write out of place.
        const sim::Point mark{-7, 7, 7, 7, sim::PointKind::PortA};
        const uint64_t words = c.ticks * c.pointSize;
        for (uint64_t s = c.next - 16; s != c.next + words + 16; ++s)
            (*byBlock_)[s & (Ring - 1)] = (*byWord_)[s & (Ring - 1)] = mark;
        Codes blockCodes = {1, 2, 3, 4, 5, 6, 7, 8};
        Codes wordCodes = {1, 2, 3, 4, 5, 6, 7, 8};
        p.history = byBlock_->data();
        const uint64_t blockNext = play::PlayPoints(p, c.ticks, blockCodes);
        p.history = byWord_->data();
        const uint64_t wordNext = play::PlayPointsByWord(p, c.ticks, wordCodes);

        EXPECT_EQ(blockNext, wordNext);
        EXPECT_EQ(std::vector<uint16_t>(blockCodes, blockCodes + board::DacCount),
                  std::vector<uint16_t>(wordCodes, wordCodes + board::DacCount));
        std::vector<sim::Point> played;
        for (uint64_t s = c.next - 16; s != c.next + words + 16; ++s) {
            const sim::Point &a = (*byBlock_)[s & (Ring - 1)];
            const sim::Point &b = (*byWord_)[s & (Ring - 1)];
            EXPECT_TRUE(a == b) << "point " << s - c.next << ": cycle " << a.cycle << " against "
                                << b.cycle << ", value " << a.value << " against " << b.value
                                << ", dac " << int{a.dac} << " against " << int{b.dac};
            if (s - c.next < wordNext - c.next)
                played.push_back(b);
            else
                EXPECT_TRUE(b == mark) << "point " << s - c.next << " written";
        }
        return played;
    }

    static inline std::vector<sim::Point> *byBlock_ = nullptr;
    static inline std::vector<sim::Point> *byWord_ = nullptr;
};

std::vector<PlayCase> PlayCases()
{
    const auto eightDacs = [](uint32_t slot) { return DacWord(slot % 8, slot * 37); };
    const auto dacZero = [](uint32_t slot) { return DacWord(0, slot); };
    std::vector<PlayCase> cases = {
        {.name = "EightDacsAPoint", .word = eightDacs},
        {.name = "OneDacEightWordsAPoint", .word = dacZero},
        {.name = "AWordThatNamesNoDacInABlock",
         .pointSize = 4,
         .word =
             [](uint32_t slot) {
                 return slot == 13 ? board::PackFifoWord(0, 1, 5) : DacWord(slot % 3, slot);
             }},
        {.name = "EveryWordNamesNoDac",
         .word = [](uint32_t slot) { return board::PackFifoWord(1 + slot % 2 * 7, 0, slot); }},
        {.name = "BitsOutsideTheFieldsAreIgnored",
         .word =
             [](uint32_t slot) {
                 return DacWord(7 - slot % 8, slot) | (slot % 3) << 18 | (slot % 251) << 24;
             }},
        {.name = "TheFifoWrapsInABlock", .capacity = 100, .index = 95, .word = eightDacs},
        {.name = "TheFifoWrapsAtABlock", .capacity = 96, .index = 88, .word = eightDacs},
        {.name = "TheHistoryWrapsInABlock", .next = Ring - 3, .word = eightDacs},
        {.name = "AFifoSmallerThanABlock",
         .pointSize = 2,
         .capacity = 6,
         .index = 5,
         .ticks = 20,
         .word = eightDacs},
        {.name = "ADacSetOnlyInTheFirstPoint",
         .pointSize = 2,
         .ticks = 100,
         .word =
             [](uint32_t slot) {
                 return slot == 0 ? DacWord(7, 0xBEEF) : DacWord(slot % 2, slot);
             }},
        {.name = "ALastWordOfEachDacInAnEarlierPoint",
         .pointSize = 1,
         .ticks = 30,
         .word = [](uint32_t slot) { return DacWord(slot < 8 ? slot : 3, slot); }},
        {.name = "LargeCyclesAndDivider",
         .divider = 1'000'000'007,
         .lastTickCycle = int64_t{1} << 52,
         .word = eightDacs},
        {.name = "NoTick", .ticks = 0, .word = eightDacs},
        {.name = "OneTickOfOneWord", .pointSize = 1, .ticks = 1, .word = eightDacs},
    };
    for (uint32_t size = 1; size <= 8; ++size)
        cases.push_back({.name = "PointSize" + std::to_string(size),
                         .pointSize = size,
                         .index = 5,
                         .ticks = 1000 / size + 1,
                         .word = eightDacs});
    return cases;
}

class Plays : public PlayTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(Plays, AsAWordAtATimeDoes)
{
    PlayBothWays(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, Plays, ::testing::ValuesIn(PlayCases()),
                         [](const auto &info) { return info.param.name; });

// The word-at-a-time play is the card's as its other tests know it: points in order, at their
// ticks, words that name no DAC left out.
TEST_F(PlayTest, PointsComeAtTheirTicksInOrder)
{
    const PlayCase c{.name = "two DACs a point",
                     .pointSize = 2,
                     .ticks = 3,
                     .divider = 10,
                     .lastTickCycle = 100,
                     .word = [](uint32_t slot) {
                         return slot == 3 ? board::PackFifoWord(0, 0, 0) : DacWord(slot + 1, slot);
                     }};
    const std::vector<sim::Point> played = PlayBothWays(c);
    const std::vector<sim::Point> expected = {
        {110, 0, 0, 1, sim::PointKind::Played}, {110, 0, 1, 2, sim::PointKind::Played},
        {120, 0, 2, 3, sim::PointKind::Played}, {130, 0, 4, 5, sim::PointKind::Played},
        {130, 0, 5, 6, sim::PointKind::Played},
    };
    EXPECT_EQ(played, expected);
}

// Cases drawn at random (with a fixed seed): any point size, ring sizes and positions, and
// words of which some name no DAC or carry bits outside the fields.
TEST_F(PlayTest, AsAWordAtATimeDoesForDrawnCases)
{
    std::mt19937 draw(20261218);
    auto below = [&](uint64_t n) {
        return std::uniform_int_distribution<uint64_t>(0, n - 1)(draw);
    };
    for (int n = 0; n < 300 && !HasFailure(); ++n) {
        std::vector<uint32_t> words(1 + below(200));
        for (uint32_t &w : words)
            w = below(5) == 0
                    ? static_cast<uint32_t>(draw())
                    : DacWord(static_cast<uint32_t>(below(8)), static_cast<uint32_t>(draw())) |
                          (below(4) == 0 ? 0xFF0C0000u & static_cast<uint32_t>(draw()) : 0);
        PlayCase c{.name = "drawn " + std::to_string(n),
                   .pointSize = static_cast<uint32_t>(1 + below(8)),
                   .capacity = static_cast<uint32_t>(words.size()),
                   .index = below(words.size()),
                   .next = below(3) == 0 ? Ring - below(20) : below(Ring),
                   .divider = static_cast<int64_t>(1 + below(1000)),
                   .lastTickCycle = static_cast<int64_t>(below(int64_t{1} << 40)),
                   .word = [&words](uint32_t slot) { return words[slot]; }};
        c.ticks = below(4 * words.size() / c.pointSize + 2);
        SCOPED_TRACE(c.name);
        PlayBothWays(c);
    }
}

} // namespace
} // namespace vorlix_test
