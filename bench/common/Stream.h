// A card prepared for a stream as wavefeed's Go prepares it, for the benchmarks that drive the
// stream worker themselves.
#pragma once

#include <cstdint>

#include "board/registers.h"
#include "board/vorlix.h"
#include "wavefeed/StreamWorker.h"

namespace bench {

// Pacer stopped, setup written, every DAC at ±10 V; the card's clock and FIFO size in `state`.
inline void PrepareStream(uint64_t board, wavefeed::StreamState &state)
{
    PIO_Out32(board, board::RateDividerRegister, 0);
    PIO_Out32(board, board::SetupRegister, board::SetupStream);
    DAC_SetRange1(board, board::AllDacs, board::RangeCodeBip10V);
    state.BoardIndex = board;
    state.ClockRate = PIO_In32(board, board::ClockRateRegister);
    state.FifoSize = static_cast<int32_t>(PIO_In32(board, board::FifoSizeRegister));
}

} // namespace bench
