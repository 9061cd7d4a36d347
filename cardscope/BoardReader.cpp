#include "cardscope/BoardReader.h"

#include <utility>

namespace cardscope {

BoardReader::BoardReader(CardLink &link, uint64_t board, Start start)
    : link_(link), board_(board), start_(start)
{
}

std::optional<BoardReader::Result> BoardReader::ReadStatus()
{
    CardStatus status;
    switch (link_.ReadStatus(board_, status)) {
    case ReadResult::Ok:
        status_ = std::move(status);
        return std::nullopt;
    case ReadResult::NoBoard:
        return Result::NoBoard;
    case ReadResult::Busy:
        return Result::Busy; // the last status stays; the cursor waits where it is
    case ReadResult::Damaged:
        return Result::Damaged;
    }
    return Result::NoBoard;
}

BoardReader::Result BoardReader::PollStatus()
{
    if (const auto failed = ReadStatus())
        return *failed;
    first_ = true;
    return Result::Continued;
}

BoardReader::Result BoardReader::Poll(std::vector<Event> &events)
{
    events.clear();
    if (const auto failed = ReadStatus())
        return *failed;
    bool restarted = first_;
    if (first_) {
        cursor_ = start_ == Start::Kept ? 0 : status_.historyNext;
    } else if (status_.historyNext < cursor_ || status_.nowCycle < lastNow_) {
        // Other cards (set up anew), or a card whose time went back: start over.
        cursor_ = 0;
        restarted = true;
    }
    // A reset goes on in the same history: its PowerUp event follows the events before it,
    // unless some of those were lost.
    lastNow_ = status_.nowCycle;
    while (cursor_ < status_.historyNext) {
        const size_t at = events.size();
        const HistoryChunk chunk = link_.HistorySince(board_, cursor_, ChunkEvents, events);
        if (chunk.lost != 0 && !first_) {
            if (!restarted)
                lost_ += chunk.lost;
            restarted = true; // what came before the gap no longer continues into these
            events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (chunk.read == 0)
            break;
        // Only the events that came before the status, so that they end where it was taken.
        const size_t start = events.size() - chunk.read;
        const uint64_t first = chunk.next - chunk.read;
        const uint64_t before = status_.historyNext - std::min(first, status_.historyNext);
        const size_t take = static_cast<size_t>(std::min<uint64_t>(chunk.read, before));
        events.resize(start + take);
        cursor_ = first + take;
        if (take < chunk.read)
            break;
    }
    first_ = false;
    return restarted ? Result::Restarted : Result::Continued;
}

} // namespace cardscope
