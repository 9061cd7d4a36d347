#include "cardscope/Monitor.h"

namespace cardscope {

BoardReader::BoardReader(CardLink &link, uint64_t board, Start start)
    : link_(link), board_(board), start_(start)
{
}

BoardReader::Result BoardReader::Poll(std::vector<Event> &events)
{
    events.clear();
    if (!link_.ReadStatus(board_, status_))
        return Result::NoBoard;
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
        link_.HistorySince(board_, cursor_, ChunkEvents, chunk_);
        if (chunk_.lost != 0 && !first_ && !restarted) {
            lost_ += chunk_.lost;
            restarted = true; // what came before the gap no longer continues into these
        }
        if (chunk_.events.empty())
            break;
        // Only the events that came before the status, so that they end where it was taken.
        const uint64_t first = chunk_.next - chunk_.events.size();
        const uint64_t before = status_.historyNext - std::min(first, status_.historyNext);
        const size_t take = static_cast<size_t>(std::min<uint64_t>(chunk_.events.size(), before));
        events.insert(events.end(), chunk_.events.begin(),
                      chunk_.events.begin() + static_cast<std::ptrdiff_t>(take));
        cursor_ = first + take;
        if (take < chunk_.events.size())
            break;
    }
    first_ = false;
    return restarted ? Result::Restarted : Result::Continued;
}

void RateMeter::Add(double seconds, uint64_t count)
{
    if (!samples_.empty() && (seconds < samples_.back().first || count < samples_.back().second))
        samples_.clear(); // time or the counter went back: a reset
    samples_.emplace_back(seconds, count);
    while (samples_.size() > 2 && samples_.back().first - samples_[1].first >= window_)
        samples_.pop_front();
}

double RateMeter::PerSecond() const
{
    if (samples_.size() < 2)
        return 0;
    const double span = samples_.back().first - samples_.front().first;
    if (span < window_ / 10)
        return 0;
    return static_cast<double>(samples_.back().second - samples_.front().second) / span;
}

void StripHistory::Add(double seconds, double value)
{
    if (!samples_.empty() && seconds < samples_.back().first)
        samples_.clear();
    samples_.emplace_back(seconds, value);
    while (!samples_.empty() && samples_.back().first - samples_.front().first > window_)
        samples_.pop_front();
}

} // namespace cardscope
