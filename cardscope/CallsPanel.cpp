#include "cardscope/CallsPanel.h"

#include <QIODevice>
#include <QString>

#include <algorithm>

#include "vorlix/sim.h"

namespace cardscope {

namespace {

// A CSV field, quoted when it holds a comma, a quote or a line break (RFC 4180).
std::string Field(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Seconds(double s)
{
    return QString::number(s, 'f', 6).toStdString();
}

} // namespace

CallRow RowOf(const vorlix::sim::TracedCall &c)
{
    CallRow row;
    row.seq = c.seq;
    row.time = static_cast<double>(c.timeNs) * 1e-9;
    row.duration = static_cast<double>(c.durationNs) * 1e-9;
    row.pid = c.pid;
    row.thread = c.thread;
    row.program = c.program;
    row.function = c.Name();
    row.text = c.Text();
    row.burst = c.op == vorlix::sim::TraceOp::FifoBurst;
    row.words = c.words;
    row.refused = c.refused;
    return row;
}

CallsModel::CallsModel(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

bool CallsModel::passes(const CallRow &row) const
{
    return (program_.empty() || row.program == program_) &&
           (function_.empty() || row.function == function_);
}

void CallsModel::note(std::vector<std::string> &names, const std::string &name)
{
    const auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at == names.end() || *at != name)
        names.insert(at, name);
}

void CallsModel::append(const CallRow &row)
{
    note(programs_, row.program);
    note(functions_, row.function);
    rows_.push_back(row);
    const uint64_t index = first_ + rows_.size() - 1;
    if (passes(row))
        shown_.push_back(index);
    if (rows_.size() > capacity_) {
        rows_.pop_front();
        if (!shown_.empty() && shown_.front() == first_)
            shown_.pop_front();
        ++first_;
        ++dropped_;
    }
}

void CallsModel::Add(std::span<const CallRow> calls, uint64_t lost)
{
    lost_ += lost;
    if (calls.empty() && lost == 0)
        return;
    for (const CallRow &row : calls) {
        if (!paused_) {
            append(row);
        } else if (waiting_.size() < capacity_) {
            waiting_.push_back(row);
        } else {
            ++dropped_;
        }
    }
    ++revision_;
}

void CallsModel::refilter()
{
    shown_.clear();
    for (size_t k = 0; k < rows_.size(); ++k)
        if (passes(rows_[k]))
            shown_.push_back(first_ + k);
    ++viewGeneration_;
    ++revision_;
}

void CallsModel::SetProgramFilter(const std::string &program)
{
    if (program != program_) {
        program_ = program;
        refilter();
    }
}

void CallsModel::SetFunctionFilter(const std::string &function)
{
    if (function != function_) {
        function_ = function;
        refilter();
    }
}

void CallsModel::SetPaused(bool paused)
{
    if (paused == paused_)
        return;
    paused_ = paused;
    if (!paused_) {
        for (const CallRow &row : waiting_)
            append(row);
        waiting_.clear();
    }
    ++revision_;
}

void CallsModel::Clear()
{
    first_ += rows_.size();
    rows_.clear();
    shown_.clear();
    waiting_.clear();
    lost_ = 0;
    dropped_ = 0;
    ++viewGeneration_;
    ++revision_;
}

bool CallsModel::WriteCsv(QIODevice &out) const
{
    std::string text = "time_s,duration_s,program,pid,thread,function,call\n";
    for (size_t i = 0; i < RowCount(); ++i) {
        const CallRow &r = Row(i);
        text += Seconds(r.time) + "," + Seconds(r.duration) + "," + Field(r.program) + "," +
                std::to_string(r.pid) + "," + std::to_string(r.thread) + "," + Field(r.function) +
                "," + Field(r.text) + "\n";
    }
    return out.write(text.data(), static_cast<qint64>(text.size())) ==
           static_cast<qint64>(text.size());
}

size_t CallsFeed::Poll(CallsModel &model, size_t max)
{
    if (!cursor_) {
        const uint64_t end = vorlix::sim::TraceEnd();
        cursor_ = end - std::min<uint64_t>({end, history_, vorlix::sim::TraceCapacity});
    }
    const vorlix::sim::TraceRead read = vorlix::sim::TraceSince(*cursor_, max);
    std::vector<CallRow> rows;
    rows.reserve(read.calls.size());
    for (const vorlix::sim::TracedCall &c : read.calls)
        rows.push_back(RowOf(c));
    model.Add(rows, read.lost);
    cursor_ = read.next;
    return rows.size();
}

CallsTableModel::CallsTableModel(const CallsModel &model, QObject *parent)
    : QAbstractTableModel(parent), model_(model)
{
    revision_ = model_.Revision();
    generation_ = model_.ViewGeneration();
    rows_ = static_cast<int>(model_.RowCount());
    last_ = rows_ > 0 ? model_.IndexOf(model_.RowCount() - 1) : 0;
}

void CallsTableModel::Refresh()
{
    if (model_.Revision() == revision_)
        return;
    revision_ = model_.Revision();
    const int count = static_cast<int>(model_.RowCount());
    if (model_.ViewGeneration() != generation_) {
        beginResetModel();
        generation_ = model_.ViewGeneration();
        rows_ = count;
        endResetModel();
    } else {
        // Rows the view knows that are still there: those up to the last it knew.
        int kept = 0;
        if (rows_ > 0) {
            int lo = 0;
            int hi = count;
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                if (model_.IndexOf(static_cast<size_t>(mid)) <= last_)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            kept = lo;
        }
        if (kept < rows_) {
            beginRemoveRows({}, 0, rows_ - kept - 1);
            rows_ = kept;
            endRemoveRows();
        }
        if (count > rows_) {
            beginInsertRows({}, rows_, count - 1);
            rows_ = count;
            endInsertRows();
        }
    }
    last_ = rows_ > 0 ? model_.IndexOf(static_cast<size_t>(rows_ - 1)) : last_;
}

int CallsTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int CallsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant CallsTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_ || role != Qt::DisplayRole)
        return {};
    const CallRow &r = model_.Row(static_cast<size_t>(index.row()));
    switch (index.column()) {
    case TimeColumn:
        return QString::number(r.time, 'f', 6);
    case ProgramColumn:
        return QString::fromStdString(r.program);
    case ProcessColumn:
        return QStringLiteral("%1/%2").arg(r.pid).arg(r.thread);
    case CallColumn:
        return QString::fromStdString(r.text);
    case DurationColumn:
        // Only a call that waited (0.1 ms or more) says how long.
        return r.duration >= 1e-4 ? QStringLiteral("%1 ms").arg(r.duration * 1e3, 0, 'f', 3)
                                  : QString();
    default:
        return {};
    }
}

QVariant CallsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn:
        return QStringLiteral("Time (s)");
    case ProgramColumn:
        return QStringLiteral("Program");
    case ProcessColumn:
        return QStringLiteral("Process/thread");
    case CallColumn:
        return QStringLiteral("Call");
    case DurationColumn:
        return QStringLiteral("Took");
    default:
        return {};
    }
}

} // namespace cardscope
