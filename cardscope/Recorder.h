// Recording without a window: what one board's DACs play and what its Port A does, every
// event of the card's history for a number of seconds, written as VCD or CSV as it comes.
#pragma once

#include "cardscope/BoardReader.h"
#include "cardscope/CardLink.h"
#include "cardscope/Writers.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QTextStream;

namespace cardscope {

class Recorder {
public:
    Recorder(CardLink &link, uint64_t board, TraceWriter &writer, double seconds);

    // The first poll: the file's header at the card's time now, which is the file's time 0;
    // `date` is the computer's time now (UTC, ISO 8601), said as the file's date and time 0's.
    // False when there is no such board (BoardGone()) or the writer refused the span.
    bool Begin(const std::string &date);
    // Writes what the card did since the last poll; true once the whole span is written.
    bool Poll();
    // Ends the file at the time reached so far.
    void Stop();

    bool BoardGone() const { return gone_; }
    uint64_t Lost() const { return reader_.Lost(); }
    uint64_t DacPoints() const { return dacPoints_; }
    uint64_t PortAChanges() const { return portAChanges_; }
    uint64_t Underruns() const { return underruns_; }
    const CardStatus &Status() const { return reader_.Status(); }
    // Seconds of card time written.
    double Seconds() const;

private:
    TraceWriter &writer_;
    BoardReader reader_;
    double seconds_;
    std::vector<Event> events_;
    int64_t start_ = 0, end_ = 0, reached_ = 0;
    uint32_t clockHz_ = 0;
    bool done_ = false;
    bool gone_ = false;
    uint64_t dacPoints_ = 0, portAChanges_ = 0, underruns_ = 0;
};

struct RecordOptions {
    QString path;
    double seconds = 0;
    uint64_t board = 0;
};

// Exit codes of a recording.
inline constexpr int RecordOk = 0;
inline constexpr int RecordFailed = 1;     // no card, no board, or the file not written
inline constexpr int RecordLostEvents = 3; // written, but the card overwrote events first
inline constexpr int RecordInterrupted = 130;

// Attaches to the user's shared cards (creating them when there are none, so that programs
// started later stream into them), records and writes the file: VCD, or CSV when the path ends
// in ".csv". `wait` runs between polls; `stop` ends the recording early, keeping what was
// recorded. Messages go to `err`, the summary to `out`. Returns the exit code.
int RunRecording(CardLink &link, const RecordOptions &options, const std::function<void()> &wait,
                 const std::atomic<bool> &stop, QTextStream &out, QTextStream &err);

} // namespace cardscope
