/*
 * Shows traced calls in a table, with filters by program and function, a pause switch and saving
 * as CSV. Poll moves new calls from the link through the feed into the model, and goes on to
 * Refresh only when the model's revision has moved. Refresh brings the table up to date first,
 * then the filter lists, then the notes and the enabled state of the controls. What the user does
 * changes the model first and then takes the same Refresh path. Whether the view stays at the
 * newest row is held in following_, which the scroll bar's signals keep current.
 */
#include "cardscope/CallsPanel.h"

#include "cardscope/CardLink.h"
#include "cardscope/Writers.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace cardscope {
namespace {

// Column widths in characters of the table's font; the call takes the rest.
constexpr int TimeChars = 14;
constexpr int ProgramChars = 16;
constexpr int ProcessChars = 14;
constexpr int DurationChars = 11;
constexpr int FilterChars = 18;
constexpr int MinimumRows = 5;

QString Calls(uint64_t n)
{
    return n == 1 ? QObject::tr("1 call") : QObject::tr("%1 calls").arg(n);
}

} // namespace

TCallsPanel::TCallsPanel(QWidget *parent) : QWidget(parent)
{
    // One digit's width is the unit of the column widths below: at 8 pixels a digit, the time
    // column gets 14 * 8 = 112 pixels.
    const int character = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    ProgramCombo = new QComboBox(this);
    ProgramCombo->setAccessibleName(tr("Calls of program"));
    ProgramCombo->setAccessibleDescription(tr("Shows only the calls of one program"));
    FunctionCombo = new QComboBox(this);
    FunctionCombo->setAccessibleName(tr("Calls of function"));
    FunctionCombo->setAccessibleDescription(tr("Shows only the calls of one function"));
    for (QComboBox *combo : {ProgramCombo, FunctionCombo}) {
        combo->setMinimumContentsLength(FilterChars);
        // The width comes from FilterChars and not from the longest name, so the boxes keep their
        // size as names are added.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    }
    // Both lists start with the "all" entry alone; Refresh adds names once calls have been seen.
    Fill(ProgramCombo, tr("All programs"), {}, {});
    Fill(FunctionCombo, tr("All functions"), {}, {});
    auto *programLabel = new QLabel(tr("Pro&gram"), this);
    // The buddy is what makes the label's Alt+letter shortcut move the focus to the box.
    programLabel->setBuddy(ProgramCombo);
    auto *functionLabel = new QLabel(tr("&Function"), this);
    functionLabel->setBuddy(FunctionCombo);

    PauseButton = new QPushButton(tr("Paus&e"), this);
    PauseButton->setCheckable(true);
    PauseButton->setAccessibleName(tr("Pause the calls list"));
    PauseButton->setAccessibleDescription(
        tr("Down: the list stands still and the calls that come are kept for later"));
    SaveButton = new QPushButton(tr("Save as CSV..."), this);
    SaveButton->setAccessibleName(tr("Save the calls as CSV"));
    SaveButton->setAccessibleDescription(tr("Writes the calls listed, as filtered"));

    // The table model reads model_ through a reference, and the view hears of changes only through
    // the table model's Refresh.
    table_ = new CallsTableModel(model_, this);
    Table = new QTableView(this);
    Table->setModel(table_);
    Table->setAccessibleName(tr("Calls"));
    Table->setAccessibleDescription(
        tr("Every program's calls on the card, the newest at the bottom"));
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setTabKeyNavigation(false); // Tab leaves the list; the arrows move in it
    Table->setWordWrap(false);
    Table->setVerticalScrollMode(QAbstractItemView::ScrollPerItem); // the bar counts rows
    Table->verticalHeader()->hide();
    // Rows of one height: the view never measures the thousands of rows it holds.
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // As tall as the tool pages beside it make the page: the scope keeps its height.
    Table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // Uses the same row height as the default section size above; the two must change together.
    Table->setMinimumHeight(MinimumRows * (fontMetrics().height() + 4));
    // The header has sections only once the table has its model, so this part must come after
    // setModel.
    QHeaderView *header = Table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Must follow the call above, which sets the mode of every section and would undo the stretch.
    header->setSectionResizeMode(CallsTableModel::CallColumn, QHeaderView::Stretch);
    header->resizeSection(CallsTableModel::TimeColumn, TimeChars * character);
    header->resizeSection(CallsTableModel::ProgramColumn, ProgramChars * character);
    header->resizeSection(CallsTableModel::ProcessColumn, ProcessChars * character);
    header->resizeSection(CallsTableModel::DurationColumn, DurationChars * character);

    NoteLabel = new QLabel(this);
    NoteLabel->setTextFormat(Qt::PlainText);
    NoteLabel->setWordWrap(true);
    LostLabel = new QLabel(this);
    LostLabel->setTextFormat(Qt::PlainText);
    NoteLabel->hide(); // shown while they have something to say
    LostLabel->hide();

    auto *controls = new QHBoxLayout;
    controls->addWidget(programLabel);
    controls->addWidget(ProgramCombo);
    controls->addWidget(functionLabel);
    controls->addWidget(FunctionCombo);
    controls->addStretch(1);
    controls->addWidget(PauseButton);
    controls->addWidget(SaveButton);
    auto *notes = new QHBoxLayout;
    notes->addWidget(NoteLabel, 1);
    notes->addWidget(LostLabel);
    auto *column = new QVBoxLayout(this);
    column->addLayout(controls);
    column->addWidget(Table, 1);
    column->addLayout(notes);

    // Following the end: the list keeps its last row in sight as calls come, until the user
    // scrolls up; scrolled up, the rows looked at stay put while the oldest leave at the top.
    QScrollBar *bar = Table->verticalScrollBar();
    // At the maximum means at the end. A list that fits without scrolling has maximum 0 and value
    // 0, so it counts as following too.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { following_ = value >= bar->maximum(); });
    // Qt reports a longer range before the value moves, so following_ still tells where the user
    // was. With the bar at 80 of 80 and ten more rows, the maximum becomes 90 and the bar goes to
    // 90.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (following_)
            bar->setValue(maximum);
    });
    connect(table_, &QAbstractItemModel::rowsRemoved, this,
            [this, bar](const QModelIndex &, int first, int last) {
                // The bar counts rows, so it moves back by the number removed: at 50, with rows 0
                // to 9 gone, it goes to 40. It stops at 0 when the rows looked at have themselves
                // left.
                if (!following_ && first == 0)
                    bar->setValue(std::max(0, bar->value() - (last - first + 1)));
            });

    // The activated signal comes only from the user's choice. Fill's own changes to the boxes do
    // not raise it, so Refresh cannot lead back into FilterChange.
    connect(ProgramCombo, &QComboBox::activated, this, [this] { FilterChange(); });
    connect(FunctionCombo, &QComboBox::activated, this, [this] { FilterChange(); });
    connect(PauseButton, &QPushButton::clicked, this, [this] { PauseButtonClick(); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
    ShowState();
}

void TCallsPanel::Fill(QComboBox *combo, const QString &all, const std::vector<std::string> &names,
                       const std::string &chosen)
{
    combo->clear();
    // Each entry carries its filter value as data; the "all" entry carries the empty string, which
    // the model takes as no filter.
    combo->addItem(all, QString());
    for (const std::string &name : names)
        combo->addItem(QString::fromStdString(name), QString::fromStdString(name));
    // findData gives -1 for a name not in the list; that becomes 0, since an index of -1 would
    // leave the box blank.
    const int at = combo->findData(QString::fromStdString(chosen));
    combo->setCurrentIndex(std::max(at, 0));
}

void TCallsPanel::Poll(CardLink &link)
{
    if (!card_)
        return;
    // CallsPerPoll bounds the work of one poll, so a long backlog is read over several.
    feed_.Poll(link, model_, CallsPerPoll);
    if (model_.Revision() != revisionShown_)
        Refresh();
}

void TCallsPanel::Refresh()
{
    revisionShown_ = model_.Revision();
    table_->Refresh();
    // The filter lists offer what has been seen (names are only ever added).
    if (model_.Programs().size() != programsShown_) {
        // Rebuilding only when the count has moved leaves the boxes alone on the other refreshes,
        // even while one is open.
        programsShown_ = model_.Programs().size();
        // Filling clears the selection, so the model's current filter is passed in to be selected
        // again.
        Fill(ProgramCombo, tr("All programs"), model_.Programs(), model_.ProgramFilter());
    }
    if (model_.Functions().size() != functionsShown_) {
        functionsShown_ = model_.Functions().size();
        Fill(FunctionCombo, tr("All functions"), model_.Functions(), model_.FunctionFilter());
    }
    ShowState();
}

void TCallsPanel::SetSource(bool card, bool traceOn)
{
    // Repeated calls with the same state cost nothing; a change touches only the notes and
    // controls, not the rows.
    if (card == card_ && traceOn == traceOn_)
        return;
    card_ = card;
    traceOn_ = traceOn;
    ShowState();
}

void TCallsPanel::Restart()
{
    feed_.Restart();
    model_.Clear();
    // Refreshes here and not at the next poll, because Poll returns early while there is no card.
    Refresh();
}

void TCallsPanel::ShowState()
{
    const bool seen = !model_.Programs().empty();
    // Filters, pause and save act on calls: off while there are none and none can come.
    const bool usable = card_ && (traceOn_ || seen);
    for (QWidget *w :
         std::initializer_list<QWidget *>{ProgramCombo, FunctionCombo, PauseButton, SaveButton})
        w->setEnabled(usable);
    QString note;
    if (!card_)
        note = tr("No card: the programs' calls show here once there is one.");
    else if (!traceOn_)
        note = tr("The call trace is off here (VORLIX_SIM trace=0): programs started with that "
                  "setting leave their calls out.");
    // The pause text joins whatever note is already there, for example "Paused: 1 call waiting."
    // after the note on the trace being off.
    if (model_.Paused()) {
        const QString waiting = tr("Paused: %1 waiting.").arg(Calls(model_.Waiting()));
        note = note.isEmpty() ? waiting : note + QLatin1Char(' ') + waiting;
    }
    // This runs on each refresh, so the label is touched only when its text differs. It starts
    // empty and hidden, which agrees with an empty note.
    if (NoteLabel->text() != note) {
        NoteLabel->setText(note);
        NoteLabel->setAccessibleName(note);
        NoteLabel->setVisible(!note.isEmpty());
    }
    const uint64_t lost = model_.Lost();
    const QString lostText =
        lost == 0 ? QString()
                  : (lost == 1 ? tr("1 call overwritten before it was read")
                               : tr("%1 calls overwritten before they were read").arg(lost));
    if (LostLabel->text() != lostText) {
        LostLabel->setText(lostText);
        LostLabel->setAccessibleName(lostText);
        LostLabel->setVisible(!lostText.isEmpty());
    }
}

void TCallsPanel::FilterChange()
{
    // Both filters are set whichever box was used; the other one just gets its present value
    // again.
    model_.SetProgramFilter(ProgramCombo->currentData().toString().toStdString());
    model_.SetFunctionFilter(FunctionCombo->currentData().toString().toStdString());
    following_ = true; // the newest of the calls now listed
    Refresh();
    // When the new list has as many rows as the old one, the range does not change and no signal
    // moves the bar, so the scroll is asked for here.
    Table->scrollToBottom();
}

void TCallsPanel::PauseButtonClick()
{
    // A checkable button has already toggled when clicked arrives, so this is the new state.
    const bool paused = PauseButton->isChecked();
    model_.SetPaused(paused);
    PauseButton->setText(paused ? tr("R&esume") : tr("Paus&e"));
    PauseButton->setAccessibleName(paused ? tr("Resume the calls list")
                                          : tr("Pause the calls list"));
    // On resume, shows the calls that waited at once, without waiting for a poll.
    Refresh();
}

void TCallsPanel::SaveButtonClick()
{
    const QString suggested =
        QStringLiteral("cardscope-calls-%1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path =
        AskSavePath(tr("Save the calls as CSV"), tr("CSV files (*.csv)"), suggested);
    if (path.isEmpty())
        return;
    // The writer returns nothing on success and a message on failure. It reads the model only
    // after the path is chosen, so calls that came in the meantime can be in the file.
    if (const auto error = SaveAtomically(path, [this](QIODevice &out) -> std::optional<QString> {
            if (model_.WriteCsv(out))
                return std::nullopt;
            return QStringLiteral("the data could not be written");
        }))
        ShowError(*error);
}

} // namespace cardscope
