/*
 * Builds the window, wires its panels to the card link and runs the poll that keeps them current.
 * A timer or a direct call enters Poll, which reads the chosen board through `reader_`, passes
 * status and events to the panels and then picks the rate for the next polls. `reader_` is null
 * when no board is chosen, and the code that acts on a board checks for that first. Attaching,
 * choosing in the list and losing a board all end in SelectBoard, which replaces the reader.
 */
#include "cardscope/MainUnit.h"

#include "board/DeviceList.h"
#include "cardscope/CallsPanel.h"
#include "cardscope/CardPanel.h"
#include "cardscope/FaultsPanel.h"
#include "cardscope/FifoPanel.h"
#include "cardscope/PortPanel.h"
#include "cardscope/ScopePanel.h"
#include "cardscope/Timeline.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace cardscope {
namespace {

// The timer's interval for a rate, rounded up, so that the polls (and so the frames) stay at or
// below the rate.
std::chrono::milliseconds PollInterval(int pollsPerSecond)
{
    // At 30 polls a second this is 1029 / 30 = 34 ms, about 29.4 polls; plain division would give
    // 33 ms and just over 30. The rate must be above zero.
    return std::chrono::milliseconds((1000 + pollsPerSecond - 1) / pollsPerSecond);
}

constexpr int ClientWidth = 1240;
constexpr int ClientHeight = 790;
constexpr int SideWidth = 392;

} // namespace

// The order matters: the hooks and panels must exist before the settings are applied and a board
// is chosen, since choosing one polls at once and so touches every panel. The timer starts last.
TMainForm::TMainForm(CardLink &link, const Options &options, QWidget *parent)
    : QWidget(parent), link_(link), settingsPath_(options.settingsPath)
{
    setWindowTitle(QStringLiteral("cardscope"));
    ShowError = [this](const QString &message) {
        QMessageBox::critical(this, windowTitle(), message);
    };
    Confirm = [this](const QString &question) {
        return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    };
    AskSavePath = [this](const QString &caption, const QString &filter,
                         const QString &suggestedName) {
        QFileDialog dialog(this, caption, QDir::home().filePath(suggestedName), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Adds the suggested name's ending when the user types none: a suggestion of "trace.csv"
        // gives "csv".
        dialog.setDefaultSuffix(QFileInfo(suggestedName).suffix());
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().front()
                   : QString();
    };

    CardPanel = new TCardPanel(this);
    ScopePanel = new TScopePanel(this);
    FifoPanel = new TFifoPanel(this);
    PortPanel = new TPortPanel(this);
    FaultsPanel = new TFaultsPanel(this);
    // Goes through this window's hook at the time of the call, so a hook replaced after
    // construction serves the panel too.
    ScopePanel->AskSavePath = [this](const QString &caption, const QString &filter,
                                     const QString &suggestedName) {
        return AskSavePath(caption, filter, suggestedName);
    };
    ScopePanel->ShowError = [this](const QString &message) { ShowError(message); };
    // The programs' calls get a page beside the scope's tools: as wide as the scope, which a
    // call's text needs, with the FIFO, Port A and the faults still in sight.
    CallsPanel = new TCallsPanel(ScopePanel->ToolTabs);
    ScopePanel->ToolTabs->addTab(CallsPanel, tr("Calls"));
    ScopePanel->ToolTabs->tabBar()->setAccessibleDescription(
        tr("Traces, cursors, measurements and the programs' calls; the arrow keys change the "
           "page"));
    CallsPanel->AskSavePath = [this](const QString &caption, const QString &filter,
                                     const QString &suggestedName) {
        return AskSavePath(caption, filter, suggestedName);
    };
    CallsPanel->ShowError = [this](const QString &message) { ShowError(message); };

    auto *side = new QVBoxLayout;
    side->addWidget(FifoPanel);
    side->addWidget(PortPanel);
    side->addWidget(FaultsPanel);
    side->addStretch(1);
    auto *sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    side->setContentsMargins(0, 0, 0, 0);
    sideWidget->setFixedWidth(SideWidth);

    auto *body = new QHBoxLayout;
    body->addWidget(ScopePanel, 1);
    body->addWidget(sideWidget);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(CardPanel);
    layout->addLayout(body, 1);
    SetTabOrder();
    resize(ClientWidth, ClientHeight);

    connect(CardPanel, &TCardPanel::DeviceChosen, this, [this] { DeviceComboChange(); });
    connect(CardPanel, &TCardPanel::AttachClicked, this, [this] { AttachButtonClick(); });
    connect(PortPanel, &TPortPanel::InputSwitched, this,
            [this](int line, bool down) { InputSwitchClick(line, down); });
    // Wraps an action so that it gets the board shown when the signal arrives, not the one shown
    // when it was connected; with no board the signal is dropped. The argument pack lets one
    // wrapper fit signals with none, one or two arguments.
    auto onBoard = [this](auto act) {
        return [this, act](auto... args) {
            if (const auto board = Board())
                act(*board, args...);
        };
    };
    connect(FaultsPanel, &TFaultsPanel::FailFifoWrites, this,
            onBoard([this](uint64_t board, uint64_t count, uint32_t code) {
                link_.FailFifoWrites(board, count, code);
            }));
    connect(FaultsPanel, &TFaultsPanel::FailIrqWait, this,
            onBoard([this](uint64_t board, uint32_t code) { link_.FailIrqWait(board, code); }));
    connect(FaultsPanel, &TFaultsPanel::DelayIrq, this,
            onBoard([this](uint64_t board, std::chrono::microseconds late) {
                link_.DelayIrq(board, late);
            }));
    connect(FaultsPanel, &TFaultsPanel::FailNameCall, this,
            onBoard([this](uint64_t board, uint32_t code) { link_.FailNameCall(board, code); }));
    // Clears by setting each of the four faults wired above to zero, so a further kind of fault
    // needs its own call here as well.
    connect(FaultsPanel, &TFaultsPanel::ClearFaults, this, onBoard([this](uint64_t board) {
                link_.FailFifoWrites(board, 0, 0);
                link_.FailIrqWait(board, 0);
                link_.DelayIrq(board, std::chrono::microseconds(0));
                link_.FailNameCall(board, 0);
            }));
    connect(FaultsPanel, &TFaultsPanel::ResetBoard, this, [this] { ResetButtonClick(); });

    LoadSettings();
    // `place_` has to be set before FillDevices, because the poll made there reads it.
    ShowPlace(options.attach ? link_.Attach(false) : link_.Place());
    FillDevices(options.board, true);

    // Qt's coarse timers may be off by about 5%, which at 34 ms is enough to push the polls above
    // 30 a second.
    ticks_.setTimerType(Qt::PreciseTimer);
    // The first poll may have changed the rate already, so the interval comes from the member and
    // not from FramesPerSecond.
    ticks_.setInterval(PollInterval(pollsPerSecond_));
    connect(&ticks_, &QTimer::timeout, this, [this] { Poll(); });
    timer_ = options.timer;
    if (options.timer)
        ticks_.start();
}

// The settings are read from ScopePanel, a child widget that the QWidget destructor deletes after
// this body, so it still exists here.
TMainForm::~TMainForm()
{
    ticks_.stop();
    SaveSettings();
}

void TMainForm::LoadSettings()
{
    if (settingsPath_.isEmpty())
        return;
    QSettings file(settingsPath_, QSettings::IniFormat);
    QVariantMap settings;
    // Inside the group, keys come without the "scope/" prefix, so the panel gets back the names
    // that its Settings() returned.
    file.beginGroup(QStringLiteral("scope"));
    for (const QString &key : file.allKeys())
        settings[key] = file.value(key);
    file.endGroup();
    ScopePanel->ApplySettings(settings);
    // Read after endGroup, or the key would be looked up under "scope/". A missing entry gives an
    // invalid size and leaves the constructor's; one below the layout's minimum is ignored too.
    const QSize size = file.value(QStringLiteral("window/size")).toSize();
    if (size.isValid() && size.width() >= minimumSizeHint().width() &&
        size.height() >= minimumSizeHint().height())
        resize(size);
}

void TMainForm::SaveSettings()
{
    if (settingsPath_.isEmpty())
        return;
    QSettings file(settingsPath_, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("scope"));
    const QVariantMap settings = ScopePanel->Settings();
    for (auto it = settings.begin(); it != settings.end(); ++it)
        file.setValue(it.key(), it.value());
    file.endGroup();
    file.setValue(QStringLiteral("window/size"), size());
    file.sync();
}

// Collects the widgets in the order Tab should visit them, then links each to the one before. A
// new control has to be added to this list to get a place in that order.
void TMainForm::SetTabOrder()
{
    std::vector<QWidget *> order{CardPanel->DeviceCombo, CardPanel->AttachButton};
    for (QWidget *w : ScopePanel->TabOrder())
        order.push_back(w);
    const TCallsPanel &c = *CallsPanel;
    for (QWidget *w : std::initializer_list<QWidget *>{c.ProgramCombo, c.FunctionCombo,
                                                       c.PauseButton, c.SaveButton, c.Table})
        order.push_back(w);
    // Highest line first, the same direction in which TLineLamps draws its lamps.
    for (int line = PortALineCount - 1; line >= 0; --line)
        order.push_back(PortPanel->InputSwitches[static_cast<size_t>(line)]);
    const TFaultsPanel &f = *FaultsPanel;
    for (QWidget *w : std::initializer_list<QWidget *>{
             f.FifoFailCountSpin, f.FifoFailCodeSpin, f.FifoFailButton, f.IrqFailCodeSpin,
             f.IrqFailButton, f.LateIrqSpin, f.LateIrqButton, f.NameFailCodeSpin, f.NameFailButton,
             f.ClearFaultsButton, f.ResetButton})
        order.push_back(w);
    // Round again from the last to the first: every other focusable part (the tab widget's
    // pages, a table's scroll bars) comes after these.
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    // This moves the first widget behind the last and so parts it from the second; the loop after
    // it joins the chain again.
    setTabOrder(order.back(), order.front());
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

std::optional<uint64_t> TMainForm::Board() const
{
    if (!reader_)
        return std::nullopt;
    return reader_->Board();
}

const Timeline &TMainForm::Record() const
{
    return ScopePanel->Record();
}

const Acquisition &TMainForm::Scope() const
{
    return ScopePanel->Scope();
}

const CardStatus &TMainForm::Status() const
{
    // Static, because a reference is returned: with no reader the caller gets an empty status that
    // outlives the call.
    static const CardStatus none;
    return reader_ ? reader_->Status() : none;
}

void TMainForm::ShowPlace(const CardPlace &place)
{
    place_ = place;
    // Another attachment can be replaced in its turn, so the notice may appear once more.
    replacedShown_ = false;
    CardPanel->ShowPlace(place);
}

// Rebuilds the list and selects a board, taking an entry's index as its board number. With no
// wish, board 0 is selected; with an empty list, none.
void TMainForm::FillDevices(std::optional<uint64_t> wanted, bool pollNow)
{
    QComboBox *combo = CardPanel->DeviceCombo;
    combo->clear(); // the list is filled anew, not added to
    board::FillDeviceList(combo, board::EntryStyle::Suffixed);
    if (combo->count() == 0) {
        SelectBoard(std::nullopt, false);
        return;
    }
    // With two entries, a wish for board 5 is out of range: the message names 5 and board 0 is
    // shown.
    uint64_t board = wanted.value_or(0);
    if (board >= static_cast<uint64_t>(combo->count())) {
        CardPanel->Append(tr("There is no board %1: showing board 0.").arg(board));
        board = 0;
    }
    combo->setCurrentIndex(static_cast<int>(board));
    // Called outright, because setCurrentIndex signals nothing when the index stays the same, and
    // the board needs a new reader even then.
    SelectBoard(board, pollNow);
}

// Replaces the reader even when the number is the same, and clears the FIFO panel so that nothing
// of the former board stays in view. Without a board, `reader_` stays null and Poll does nothing.
void TMainForm::SelectBoard(std::optional<uint64_t> board, bool pollNow)
{
    reader_.reset();
    FifoPanel->Clear();
    if (board)
        reader_ = std::make_unique<BoardReader>(link_, *board, BoardReader::Start::Kept);
    ScopePanel->SetBoard(board);
    // With no board, the switches and the faults act on nothing: off until there is one.
    PortPanel->setEnabled(board.has_value());
    FaultsPanel->setEnabled(board.has_value());
    CallsPanel->SetSource(board.has_value(), link_.TraceOn());
    // ShowBoardGone passes false here: it is called from Poll, and polling again would nest one
    // poll inside another.
    if (reader_ && pollNow)
        Poll();
}

void TMainForm::AttachButtonClick()
{
    ShowPlace(link_.Attach(true));
    CallsPanel->Restart(); // other cards, another trace
    // Board() is evaluated before FillDevices drops the reader, so the same board number is kept
    // if the new cards have it. The calls panel is restarted first because this call polls.
    FillDevices(Board(), true);
}

void TMainForm::DeviceComboChange()
{
    // QComboBox gives -1 when nothing is selected, which becomes "no board".
    const int index = CardPanel->DeviceCombo->currentIndex();
    SelectBoard(index < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(index)),
                true);
}

void TMainForm::ShowBoardGone()
{
    // The number is taken before the reader goes, for the message below.
    const uint64_t gone = reader_ ? reader_->Board() : 0;
    reader_.reset();
    FillDevices(std::nullopt, false); // the next tick reads the board now first
    // Written after FillDevices, which does not poll here, so the message stands until the next
    // tick. With no board left there is no reader, so later polls return at once and leave it
    // there.
    CardPanel->CardLabel->setText(tr("Board %1 is gone: the card has %2 boards now.")
                                      .arg(gone)
                                      .arg(CardPanel->DeviceCombo->count()));
}

// Makes one read and handles its failures first, each returning before old or partial data could
// reach the panels. Feeding the scope, the slower readouts and the choice of the next rate follow.
void TMainForm::Poll()
{
    if (!reader_)
        return;
    // The calls first: reading the trace takes no lock, so they come while the board is held.
    CallsPanel->Poll(link_);
    // Once the notice is shown, the link is not asked again until ShowPlace resets the flag.
    if (place_.shared && !replacedShown_ && link_.Replaced()) {
        replacedShown_ = true;
        CardPanel->ShowReplaced(place_);
    }
    // A stopped scope reads the status alone: the history is what costs while a stream runs.
    BoardReader::Result result;
    if (ScopePanel->WantsEvents()) {
        if (!ScopePanel->Record().Started())
            reader_->Restart();
        result = reader_->Poll(events_);
    } else {
        // Drops the events of the last running poll, since a status read fills in none.
        events_.clear();
        result = reader_->PollStatus();
    }
    // Has to return: ShowBoardGone has dropped the reader used above and may have put one for
    // another board in its place, not yet read.
    if (result == BoardReader::Result::NoBoard) {
        ShowBoardGone();
        return;
    }
    // A board that another program holds, or whose shared state is damaged: said plainly,
    // and the next poll comes at the usual time (the link never waits for the holder).
    if (result == BoardReader::Result::Busy || result == BoardReader::Result::Damaged) {
        const QString text = result == BoardReader::Result::Busy
                                 ? tr("Card busy: another program holds it; trying again")
                                 : tr("Card damaged: reset the board to use it");
        // A board held over many polls sets the text once; going from busy to damaged changes it
        // again.
        if (unavailable_ != text) {
            unavailable_ = text;
            CardPanel->CardLabel->setText(text);
            ScopePanel->ShowUnavailable(text);
        }
        return;
    }
    if (!unavailable_.isEmpty()) {
        unavailable_.clear();
        // Calls the panel and not this window's ShowPlace, which would also reset
        // `replacedShown_`. It puts back the label that the busy or damaged text had replaced.
        CardPanel->ShowPlace(place_);
        ScopePanel->ShowUnavailable({});
    }
    if (result == BoardReader::Result::Restarted)
        FifoPanel->Clear();
    // Readouts a few times a second when the timer polls (tests poll by hand: each time).
    const bool running = ScopePanel->WantsEvents();
    // At 30 polls a second every 6th shows the readouts, at 10 every 2nd. The rate used is still
    // that of the previous poll: just after a stopped scope starts it is 2, and 2 / 5 gives 0, so
    // max() keeps the modulo from dividing by zero. `polls_` advances only when the timer polls a
    // running scope, because the earlier conditions end the test.
    const bool readouts =
        !timer_ || !running ||
        ++polls_ % static_cast<uint64_t>(std::max(1, pollsPerSecond_ / ReadoutsPerSecond)) == 0 ||
        result == BoardReader::Result::Restarted;
    if (running)
        ScopePanel->Feed(result, reader_->Status(), events_, readouts);
    else
        ScopePanel->FeedStatus(reader_->Status());
    if (readouts)
        ShowStatus();
    // Stopped, nothing is drawn: the status a few times a second is enough. Over a still card
    // the next change is caught soon enough at a lower rate; the first frame that changes the
    // picture brings back the frame rate.
    pollsPerSecond_ = !running              ? StoppedPollsPerSecond
                      : ScopePanel->Still() ? StillPollsPerSecond
                                            : FramesPerSecond;
    const auto interval = PollInterval(pollsPerSecond_);
    // Setting the interval of a running QTimer starts its wait afresh, so it is done on a change
    // of rate alone.
    if (timer_ && ticks_.intervalAsDuration() != interval)
        ticks_.setInterval(interval);
}

void TMainForm::ShowStatus()
{
    const CardStatus &status = Status();
    FifoPanel->Show(status);
    PortPanel->Show(status, reader_ != nullptr);
    FaultsPanel->Show(status.faults);
}

void TMainForm::InputSwitchClick(int line, bool down)
{
    const auto board = Board();
    if (!board)
        return;
    // From the inputs as they are now, so that another bench's switches are kept.
    CardStatus now;
    // After a failed read the other lines are unknown, and writing from the empty status could
    // switch them off.
    if (link_.ReadStatus(*board, now) != ReadResult::Ok)
        return;
    const uint32_t bit = 1u << line;
    link_.SetPortAInputs(*board, down ? (now.portAInputs | bit) : (now.portAInputs & ~bit));
}

void TMainForm::ResetButtonClick()
{
    // Taken before the question: the timer keeps polling while the message box is open and may
    // change the board shown, but the reset still goes to the one named in the question.
    const auto board = Board();
    if (!board)
        return;
    if (!Confirm(tr("Reset board %1 (%2)? Every program using it sees a power-up: its DACs go to "
                    "0 V, its FIFO empties and its pacer stops.")
                     .arg(*board)
                     .arg(QString::fromStdString(Status().name))))
        return;
    // No panel is updated here; the next poll brings the board's new state.
    link_.PowerUp(*board);
}

} // namespace cardscope
