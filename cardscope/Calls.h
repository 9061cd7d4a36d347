// The "Calls" panel's model: the call trace of every program on the card (the card link's
// TraceSince), kept as a bounded list of the newest calls, filtered by program and by function,
// paused and resumed, saved as CSV; and a table model over it for a QTableView. No widgets: the
// window puts a table, two filter lists, a pause switch and a save button over these.
//
//   CallsModel model;            // the window's, with its own capacity
//   CallsFeed feed;              // reads the trace from where it left off
//   feed.Poll(link, model);      // on the window's timer
//   CallsTableModel table(model); table.Refresh();   // after each poll; a QTableView shows it
#pragma once

#include "cardscope/Card.h"

#include <QAbstractTableModel>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QIODevice;

namespace cardscope {

class CardLink;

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

// Reads the trace of the link's cards into a model, from where it left off. A poll never waits
// for a writer: a call being written ends it, and the next poll starts there.
class CallsFeed {
public:
    // The first poll starts with the newest `history` calls the trace keeps.
    explicit CallsFeed(size_t history = 1000) : history_(history) {}
    // Reads what came since the last poll, at most `max` calls; the number read.
    size_t Poll(CardLink &link, CallsModel &model, size_t max = 65536);
    // Other cards: the next poll starts again with the newest `history` calls.
    void Restart() { cursor_.reset(); }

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
