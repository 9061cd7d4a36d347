/*
 * Records one board's events for a set span of card time and reports the outcome as messages and
 * an exit code. Recorder does the recording: Begin must succeed first, as it fixes the span and
 * writes the header, then Poll is called until it returns true, or Stop ends it early. Each poll
 * moves the reader's new events to the writer and counts them. RunRecording drives this inside
 * SaveAtomically's callback, carries the results out in local variables, and afterwards turns them
 * into a message and code.
 */
#include "cardscope/Recorder.h"

#include <QDateTime>
#include <QTextStream>

#include <cmath>
#include <memory>

namespace cardscope {

// Only a reference to the writer is kept, so it must outlive the recorder.
Recorder::Recorder(CardLink &link, uint64_t board, TraceWriter &writer, double seconds)
    : writer_(writer), reader_(link, board, BoardReader::Start::Now), seconds_(seconds)
{
}

bool Recorder::Begin(const std::string &date)
{
    // This poll places the reader at the end of the card's history, so that later polls bring only
    // newer events.
    if (reader_.Poll(events_) == BoardReader::Result::NoBoard) {
        gone_ = true;
        return false;
    }
    const CardStatus &s = reader_.Status();
    clockHz_ = s.clockHz;
    start_ = reached_ = s.nowCycle;
    // The span is counted in card cycles: 2.5 s at 1 MHz ends 2,500,000 cycles after the start.
    end_ = start_ + std::llround(seconds_ * s.clockHz);
    TraceHeader header;
    header.board = reader_.Board();
    header.boardName = s.name;
    header.clockHz = s.clockHz;
    header.startCycle = start_;
    header.endCycle = end_;
    header.zeroCycle = start_;
    header.zeroName = "the recording's start";
    header.zeroDate = date; // the card's time now, as near as the computer's clock says
    // The levels held at the start come from no recorded event, so the header has to carry them.
    header.entering = s.Outputs();
    header.date = date;
    writer_.Begin(header);
    return !writer_.Failed();
}

bool Recorder::Poll()
{
    if (done_)
        return true;
    // Taken before the poll, as a changed count is what tells a restart caused by lost events from
    // one where the cards were set up anew.
    const uint64_t lostBefore = reader_.Lost();
    const BoardReader::Result result = reader_.Poll(events_);
    const CardStatus &s = reader_.Status();
    // The board gone, or its cards set up anew, does not continue the file; events the card
    // overwrote before they were read do (they are counted, and the rest follow in order).
    if (result == BoardReader::Result::NoBoard ||
        (result == BoardReader::Result::Restarted && reader_.Lost() == lostBefore)) {
        gone_ = true;
        Stop();
        return true;
    }
    for (const Event &event : events_) {
        // Events come in time order, so the first one at or past the end closes the span; the end
        // itself is excluded.
        if (event.cycle >= end_)
            break;
        writer_.Add(event);
        switch (event.kind) {
        case EventKind::Played:
        case EventKind::Set:
            ++dacPoints_;
            break;
        case EventKind::PortA:
            ++portAChanges_;
            break;
        case EventKind::Underrun:
            underruns_ += event.value; // its ticks
            break;
        default:
            break;
        }
    }
    // Never goes back and never passes the end, so that Stop and Seconds can use it as it is.
    reached_ = std::min(std::max(reached_, s.nowCycle), end_);
    // The card's clock decides, not the events, so a silent board also reaches the end.
    if (s.nowCycle >= end_) {
        writer_.End(end_);
        done_ = true;
    }
    return done_;
}

void Recorder::Stop()
{
    // Keeps the writer from being ended twice, after a full span or an earlier Stop.
    if (done_)
        return;
    writer_.End(reached_);
    done_ = true;
}

double Recorder::Seconds() const
{
    // The clock is 0 until Begin has read a status.
    return clockHz_ != 0 ? static_cast<double>(reached_ - start_) / clockHz_ : 0.0;
}

int RunRecording(CardLink &link, const RecordOptions &options, const std::function<void()> &wait,
                 const std::atomic<bool> &stop, QTextStream &out, QTextStream &err)
{
    const CardPlace place = link.Attach(true);
    if (!place.shared) {
        err << "cardscope: no shared card to record: " << QString::fromStdString(place.problem)
            << Qt::endl;
        return RecordFailed;
    }
    const bool csv = options.path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    // Set inside the callback and read after it, when the recorder and writer are gone.
    bool noBoard = false, gone = false, interrupted = false;
    uint64_t lost = 0, points = 0, portA = 0, underruns = 0;
    double seconds = 0;
    std::string name;
    const auto error = SaveAtomically(options.path, [&](QIODevice &file) -> std::optional<QString> {
        const std::unique_ptr<TraceWriter> writer = csv ? MakeCsvWriter(file) : MakeVcdWriter(file);
        Recorder recorder(link, options.board, *writer, options.seconds);
        if (!recorder.Begin(
                QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString())) {
            // Begin fails for a missing board or for a writer error; this flag tells them apart,
            // and is checked before the error text below.
            noBoard = recorder.BoardGone();
            return QString::fromStdString(writer->Error());
        }
        name = recorder.Status().name;
        while (!recorder.Poll()) {
            // Looked at only after an unfinished poll, so a recording that has just completed
            // isn't reported as interrupted. Relaxed order is enough for a flag that guards no
            // other data.
            if (stop.load(std::memory_order_relaxed)) {
                recorder.Stop();
                interrupted = true;
                break;
            }
            wait();
        }
        gone = recorder.BoardGone();
        lost = recorder.Lost();
        points = recorder.DacPoints();
        portA = recorder.PortAChanges();
        underruns = recorder.Underruns();
        seconds = recorder.Seconds();
        // A writer's error is looked at only here, after the loop; it takes precedence over a
        // vanished board in the text returned.
        if (writer->Failed())
            return QString::fromStdString(writer->Error());
        if (gone)
            return QStringLiteral("the board went away");
        return std::nullopt;
    });
    if (noBoard) {
        err << "cardscope: there is no board " << options.board << " on the shared card "
            << QString::fromStdString(place.path) << Qt::endl;
        return RecordFailed;
    }
    // Checked ahead of `error`, which is set in this case too, to give the fuller message.
    if (gone) {
        err << "cardscope: board " << options.board
            << " went away while recording (its card was set up anew); nothing was written"
            << Qt::endl;
        return RecordFailed;
    }
    if (error) {
        err << "cardscope: " << *error << Qt::endl;
        return RecordFailed;
    }
    out << "Recorded " << QString::number(seconds, 'f', 3) << " s of board " << options.board
        << " (" << QString::fromStdString(name) << ") into " << options.path << ": " << points
        << " DAC points, " << portA << " Port A changes, " << underruns << " underrun ticks"
        << Qt::endl;
    // Comes before the interruption check, so a recording that both lost events and was stopped
    // returns RecordLostEvents.
    if (lost != 0) {
        err << "cardscope: " << lost
            << " events were overwritten on the card before they could be read: the file "
               "misses them"
            << Qt::endl;
        return RecordLostEvents;
    }
    if (interrupted) {
        err << "cardscope: stopped early; the file holds what was recorded until then" << Qt::endl;
        return RecordInterrupted;
    }
    return RecordOk;
}

} // namespace cardscope
