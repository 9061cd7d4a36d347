// Reading one board as time goes by: each poll takes the board's status and the history
// events since the last poll, and notices when the board was reset or the reader fell so far
// behind that the card no longer kept what it missed. No widgets.
#pragma once

#include "cardscope/Card.h"
#include "cardscope/CardLink.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace cardscope {

class BoardReader {
public:
    enum class Start {
        Kept, // the first poll reads what the card still keeps of the past
        Now,  // the first poll reads nothing: events from that moment on
    };
    enum class Result {
        NoBoard,   // no such board (any more)
        Continued, // the events follow those of the last poll
        Restarted, // the events start over (first poll, other cards, or events lost)
        Busy,      // another program holds the board: nothing read, try again next poll
        Damaged,   // the board's shared state is damaged: nothing read until it is reset
    };

    BoardReader(CardLink &link, uint64_t board, Start start);

    // Reads the status and the events numbered below its historyNext into `events` (oldest
    // first; emptied first).
    Result Poll(std::vector<Event> &events);
    // Reads the status alone (a stopped scope needs no events): cheap whatever the stream.
    // The next Poll starts over (Restarted) from what the card still keeps.
    Result PollStatus();
    // The next Poll starts over from what the card still keeps.
    void Restart() { first_ = true; }
    const CardStatus &Status() const { return status_; }
    uint64_t Board() const { return board_; }
    // Events that the card overwrote before this reader got them (the first poll aside).
    uint64_t Lost() const { return lost_; }

    // Events asked for per history call.
    static constexpr size_t ChunkEvents = 1 << 16;

private:
    // Reads the status into status_; what went wrong otherwise.
    std::optional<Result> ReadStatus();

    CardLink &link_;
    uint64_t board_;
    Start start_;
    bool first_ = true;
    uint64_t cursor_ = 0;
    int64_t lastNow_ = 0;
    uint64_t lost_ = 0;
    CardStatus status_;
};

} // namespace cardscope
