// The pacer's play of whole points from the FIFO ring into the history ring: the stream's
// commonest work on the card, a few nanoseconds a word at most.
#pragma once

#include <cstdint>

#include "board/registers.h"
#include "vorlix/sim.h"

namespace vorlix::play {

// Where the points come from and go to. The rings' sizes are the card's (checked before use):
// the FIFO holds `capacity` words, the history sim::HistoryCapacity points.
struct Points {
    const uint32_t *fifo = nullptr;
    uint32_t capacity = 0;
    uint64_t index = 0; // the FIFO slot of the first word, below capacity
    uint32_t pointSize = 1;
    int64_t divider = 1;
    int64_t lastTickCycle = 0; // the tick before the first point's
    sim::Point *history = nullptr;
    uint64_t next = 0; // sequence number of the next history point
};

// Plays `ticks` points of pointSize words: each word that names a DAC becomes a Played point
// of its tick, in order (a word that names none is consumed without effect), and each DAC's
// code becomes the last code played to it. Returns the next history sequence number. Point
// sizes that divide 8 go eight words at a time, in vector steps.
uint64_t PlayPoints(const Points &p, uint64_t ticks, uint16_t (&codes)[board::DacCount]);

// The same, a word at a time: the other point sizes, and what PlayPoints is checked against.
uint64_t PlayPointsByWord(const Points &p, uint64_t ticks, uint16_t (&codes)[board::DacCount]);

} // namespace vorlix::play
