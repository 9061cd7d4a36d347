// The "Calls" panel's model: the call trace of every program on the card (vorlix/sim.h's
// TraceSince), kept as a bounded list of the newest calls, filtered by program and by function,
// paused and resumed, saved as CSV; and a table model over it for a QTableView. No widgets: the
// window puts a table, two filter lists, a pause switch and a save button over these.
//
//   CallsModel model;            // the window's, with its own capacity
//   CallsFeed feed;              // reads the trace from where it left off
//   feed.Poll(model);            // on the window's timer
//   CallsTableModel table(model); table.Refresh();   // after each poll; a QTableView shows it
#pragma once

#include <QAbstractTableModel>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QIODevice;

namespace vorlix::sim {
struct TracedCall;
}

namespace cardscope {

// One traced call as the panel shows it.
struct CallRow {
    uint64_t seq = 0;    // its number in the trace
    double time = 0;     // when it began, seconds on the cards' clock
    double duration = 0; // how long it took, seconds
    int32_t pid = 0;
    int32_t thread = 0;
    std::string program;  // the program's name
    std::string function; // "PIO_Out32"
    std::string text;     // the call as C, with its result
    bool burst = false;   // a burst of FIFO writes
    uint64_t words = 0;   // ... writes accepted
    uint32_t refused = 0; // ... writes refused or failed

    bool operator==(const CallRow &) const = default;
};

CallRow RowOf(const vorlix::sim::TracedCall &call);

class CallsModel {
public:
    // Keeps the newest `capacity` calls (and as many more, while paused, to show on resume).
    explicit CallsModel(size_t capacity = 20000);

    // Calls read from the trace, oldest first; `lost`: calls the trace overwrote before they
    // were read (counted, and shown by the panel).
    void Add(std::span<const CallRow> calls, uint64_t lost);

    // Only the calls of this program / function; "" for all.
    void SetProgramFilter(const std::string &program);
    void SetFunctionFilter(const std::string &function);
    const std::string &ProgramFilter() const { return program_; }
    const std::string &FunctionFilter() const { return function_; }

    // Paused, the rows shown stay as they are; calls that come meanwhile are kept aside and
    // shown on resume (those beyond the capacity are let go and counted as dropped).
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    size_t Waiting() const { return waiting_.size(); }

    // The rows shown: the calls kept that pass the filters, oldest first.
    size_t RowCount() const { return shown_.size(); }
    const CallRow &Row(size_t i) const { return rows_[shown_[i] - first_]; }

    uint64_t Lost() const { return lost_; }       // overwritten in the trace before read
    uint64_t Dropped() const { return dropped_; } // let go by the panel (capacity)
    // The programs and functions seen, sorted, for the filter lists.
    const std::vector<std::string> &Programs() const { return programs_; }
    const std::vector<std::string> &Functions() const { return functions_; }
    // Moves with every change of what the panel shows.
    uint64_t Revision() const { return revision_; }
    // Moves when the rows shown change other than by old ones leaving at the front and new
    // ones coming at the back (a filter changed, the model was cleared).
    uint64_t ViewGeneration() const { return viewGeneration_; }
    // Row i's place among every call the model was given, which only grows.
    uint64_t IndexOf(size_t i) const { return shown_[i]; }

    void Clear();

    // The rows shown as CSV: a header, then time_s, duration_s, program, pid, thread,
    // function, call; false when the device fails.
    bool WriteCsv(QIODevice &out) const;

private:
    bool passes(const CallRow &row) const;
    void append(const CallRow &row);
    void refilter();
    static void note(std::vector<std::string> &names, const std::string &name);

    size_t capacity_;
    std::deque<CallRow> rows_; // kept; rows_[k] has index first_ + k
    uint64_t first_ = 0;
    std::deque<uint64_t> shown_; // indices of the rows that pass the filters
    std::deque<CallRow> waiting_;
    std::string program_;
    std::string function_;
    std::vector<std::string> programs_;
    std::vector<std::string> functions_;
    bool paused_ = false;
    uint64_t lost_ = 0;
    uint64_t dropped_ = 0;
    uint64_t revision_ = 0;
    uint64_t viewGeneration_ = 0;
};

// Reads the trace of this process's cards into a model, from where it left off.
class CallsFeed {
public:
    // The first poll starts with the newest `history` calls the trace keeps.
    explicit CallsFeed(size_t history = 1000) : history_(history) {}
    // Reads what came since the last poll, at most `max` calls; the number read.
    size_t Poll(CallsModel &model, size_t max = 65536);

private:
    size_t history_;
    std::optional<uint64_t> cursor_;
};

// The model as a table for a QTableView: Time, Program, Process, Call, Duration.
class CallsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn, ProgramColumn, ProcessColumn, CallColumn, DurationColumn, Columns };

    explicit CallsTableModel(const CallsModel &model, QObject *parent = nullptr);

    // Tells the view what changed since the last refresh (nothing when the model's revision
    // has not moved).
    void Refresh();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const CallsModel &model_;
    uint64_t revision_ = 0;
    uint64_t generation_ = 0;
    int rows_ = 0;
    uint64_t last_ = 0; // IndexOf the last row the view knows
};

} // namespace cardscope
