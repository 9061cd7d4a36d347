#include "cardscope/MainUnit.h"

#include "board/DeviceList.h"
#include "board/Ranges.h"
#include "board/vorlix.h"
#include "cardscope/Panels.h"
#include "cardscope/Scale.h"
#include "cardscope/ScopeView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIODevice>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

namespace cardscope {
namespace {

constexpr int ClientWidth = 1240;
constexpr int ClientHeight = 770;
constexpr int SideWidth = 392;
constexpr int DeviceComboWidth = 260;
constexpr int SwatchSize = 12;
constexpr int SwitchSize = 24;          // the width of a lamp's column
constexpr int DefaultTimebase = 10;     // 20 ms/div
constexpr int DefaultVoltScale = 7;     // 2 V/div
constexpr int DefaultMilliampScale = 8; // 5 mA/div
constexpr double LevelLimit = 30;       // trigger level spin, either unit
constexpr double HysteresisLimit = 10;
constexpr double DefaultHysteresis = 0.1;
constexpr int SpinDecimals = 3;
constexpr double SpinStep = 0.1;
constexpr int MaxCount = 1'000'000'000;
constexpr int DefaultFailCount = 10;
constexpr int MaxLateUs = 1'000'000;
constexpr int DefaultLateUs = 1000;
constexpr int UnderrunDecimals = 1;
constexpr int RateDecimals = 1;
constexpr uint32_t LineMask = 0xFF;

QString Number(uint64_t n)
{
    return QLocale().toString(static_cast<qulonglong>(n));
}

QString RangeText(uint32_t range)
{
    const std::string_view name = board::RangeOf(range).name;
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString UnitText(uint32_t range)
{
    const std::string_view unit = board::RangeOf(range).unit;
    return QString::fromLatin1(unit.data(), static_cast<qsizetype>(unit.size()));
}

QIcon Swatch(const QColor &colour)
{
    QPixmap pixmap(SwatchSize, SwatchSize);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

QComboBox *ScaleCombo(const std::vector<double> &steps, const QString &unit, int selected,
                      QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    for (const double step : steps)
        combo->addItem(PerDivisionText(step, unit, QLocale().decimalPoint()), step);
    combo->setCurrentIndex(selected);
    return combo;
}

QSpinBox *CodeSpin(QWidget *parent)
{
    auto *spin = new QSpinBox(parent);
    spin->setRange(1, std::numeric_limits<int>::max());
    spin->setValue(1);
    return spin;
}

// "Fail the next N FIFO writes": faults left of a call fault, or 0 when it is spent.
uint64_t FaultsLeft(const CallFault &fault)
{
    if (fault.code == 0 || fault.count == 0)
        return 0;
    const uint64_t before = fault.from - 1; // calls that pass first
    if (fault.done <= before)
        return fault.count;
    const uint64_t failed = fault.done - before;
    return failed >= fault.count ? 0 : fault.count - failed;
}

} // namespace

TMainForm::TMainForm(CardLink &link, const Options &options, QWidget *parent)
    : QWidget(parent), link_(link)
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
        dialog.setDefaultSuffix(QFileInfo(suggestedName).suffix());
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().front()
                   : QString();
    };

    BuildCardGroup();
    BuildScopeGroup();
    BuildFifoGroup();
    BuildPortGroup();
    BuildFaultsGroup();

    auto *side = new QVBoxLayout;
    side->addWidget(FifoGroup);
    side->addWidget(PortGroup);
    side->addWidget(FaultsGroup);
    side->addStretch(1);
    auto *sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    side->setContentsMargins(0, 0, 0, 0);
    sideWidget->setFixedWidth(SideWidth);

    auto *body = new QHBoxLayout;
    body->addWidget(ScopeGroup, 1);
    body->addWidget(sideWidget);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(CardGroup);
    layout->addLayout(body, 1);
    SetTabOrder();
    resize(ClientWidth, ClientHeight);

    acquisition_.Configure(CurrentAcquireSettings());
    ShowPlace(options.attach ? link_.Attach(false) : link_.Place());
    FillDevices(options.board, true);

    ticks_.setTimerType(Qt::PreciseTimer);
    // Rounded up, so that the polls (and so the frames) stay at or below the rate.
    ticks_.setInterval(std::chrono::milliseconds((1000 + FramesPerSecond - 1) / FramesPerSecond));
    connect(&ticks_, &QTimer::timeout, this, [this] { Poll(); });
    if (options.timer)
        ticks_.start();
}

TMainForm::~TMainForm()
{
    ticks_.stop();
}

void TMainForm::BuildCardGroup()
{
    CardGroup = new QGroupBox(tr("Card"), this);
    DeviceCombo = new QComboBox(CardGroup);
    DeviceCombo->setMinimumWidth(DeviceComboWidth);
    DeviceCombo->setAccessibleName(tr("Device"));
    DeviceCombo->setAccessibleDescription(tr("The board whose outputs this window shows"));
    CardLabel = new QLabel(CardGroup);
    CardLabel->setTextFormat(Qt::PlainText); // paths and reasons are outside text
    CardLabel->setWordWrap(true);
    AttachButton = new QPushButton(tr("Create the shared card"), CardGroup);
    AttachButton->setAccessibleName(tr("Attach to the shared card"));
    AttachButton->hide();
    auto *row = new QHBoxLayout(CardGroup);
    row->addWidget(DeviceCombo);
    row->addWidget(CardLabel, 1);
    row->addWidget(AttachButton);
    connect(DeviceCombo, &QComboBox::activated, this, [this] { DeviceComboChange(); });
    connect(AttachButton, &QPushButton::clicked, this, [this] { AttachButtonClick(); });
}

void TMainForm::BuildScopeGroup()
{
    ScopeGroup = new QGroupBox(tr("Scope"), this);
    ScopeView = new TScopeView(ScopeGroup);
    ScopeView->setAccessibleName(tr("Scope screen"));

    const QString point = QLocale().decimalPoint();
    TimebaseCombo = ScaleCombo(Timebases(), QStringLiteral("s"), DefaultTimebase, ScopeGroup);
    TimebaseCombo->setAccessibleName(tr("Timebase"));
    VoltScaleCombo = ScaleCombo(VoltScales(), QStringLiteral("V"), DefaultVoltScale, ScopeGroup);
    VoltScaleCombo->setAccessibleName(tr("Volts per division"));
    MilliampScaleCombo =
        ScaleCombo(MilliampScales(), QStringLiteral("mA"), DefaultMilliampScale, ScopeGroup);
    MilliampScaleCombo->setAccessibleName(tr("Milliamperes per division"));
    RunStopButton = new QPushButton(tr("Run"), ScopeGroup);
    RunStopButton->setCheckable(true);
    RunStopButton->setChecked(true);
    RunStopButton->setAccessibleName(tr("Run"));
    RunStopButton->setAccessibleDescription(tr("Down: the scope runs; up: the picture stays"));
    SingleButton = new QPushButton(tr("Single"), ScopeGroup);
    SingleButton->setAccessibleName(tr("Single"));
    SingleButton->setAccessibleDescription(tr("Shows the next trigger, then stops"));

    TriggerModeCombo = new QComboBox(ScopeGroup);
    TriggerModeCombo->addItems({tr("Auto"), tr("Normal"), tr("Single")});
    TriggerModeCombo->setAccessibleName(tr("Trigger mode"));
    TriggerModeCombo->setAccessibleDescription(
        tr("Auto runs free without a trigger; Normal waits for one; Single stops after one"));
    TriggerSourceCombo = new QComboBox(ScopeGroup);
    for (int d = 0; d < DacCount; ++d)
        TriggerSourceCombo->addItem(Swatch(TraceColour(d)), tr("DAC %1").arg(d));
    TriggerSourceCombo->setAccessibleName(tr("Trigger source"));
    TriggerLevelSpin = new QDoubleSpinBox(ScopeGroup);
    TriggerLevelSpin->setRange(-LevelLimit, LevelLimit);
    TriggerLevelSpin->setDecimals(SpinDecimals);
    TriggerLevelSpin->setSingleStep(SpinStep);
    TriggerLevelSpin->setSuffix(QStringLiteral(" V"));
    TriggerLevelSpin->setAccessibleName(tr("Trigger level"));
    TriggerLevelSpin->setAccessibleDescription(tr("The trigger fires where the DAC rises to it"));
    TriggerHysteresisSpin = new QDoubleSpinBox(ScopeGroup);
    TriggerHysteresisSpin->setRange(0, HysteresisLimit);
    TriggerHysteresisSpin->setDecimals(SpinDecimals);
    TriggerHysteresisSpin->setSingleStep(SpinStep);
    TriggerHysteresisSpin->setValue(DefaultHysteresis);
    TriggerHysteresisSpin->setSuffix(QStringLiteral(" V"));
    TriggerHysteresisSpin->setAccessibleName(tr("Trigger hysteresis"));
    TriggerHysteresisSpin->setAccessibleDescription(
        tr("The DAC must first fall this far below the level"));
    AcquireLabel = new QLabel(ScopeGroup);
    AcquireLabel->setTextFormat(Qt::PlainText);
    (void)point;

    auto *settings = new QHBoxLayout;
    auto caption = [this](const QString &text, QWidget *buddy) {
        auto *label = new QLabel(text, ScopeGroup);
        label->setBuddy(buddy);
        return label;
    };
    settings->addWidget(caption(tr("&Timebase"), TimebaseCombo));
    settings->addWidget(TimebaseCombo);
    settings->addWidget(caption(tr("&Volts"), VoltScaleCombo));
    settings->addWidget(VoltScaleCombo);
    settings->addWidget(caption(tr("&Milliamperes"), MilliampScaleCombo));
    settings->addWidget(MilliampScaleCombo);
    settings->addStretch(1);
    settings->addWidget(RunStopButton);
    settings->addWidget(SingleButton);

    auto *trigger = new QHBoxLayout;
    trigger->addWidget(caption(tr("T&rigger"), TriggerModeCombo));
    trigger->addWidget(TriggerModeCombo);
    trigger->addWidget(caption(tr("&on"), TriggerSourceCombo));
    trigger->addWidget(TriggerSourceCombo);
    trigger->addWidget(caption(tr("&level"), TriggerLevelSpin));
    trigger->addWidget(TriggerLevelSpin);
    trigger->addWidget(caption(tr("&hysteresis"), TriggerHysteresisSpin));
    trigger->addWidget(TriggerHysteresisSpin);
    trigger->addWidget(AcquireLabel, 1);

    // One column per DAC: its switch and legend, then its newest value, code and range.
    auto *dacs = new QGridLayout;
    for (int d = 0; d < DacCount; ++d) {
        auto *check = new QCheckBox(tr("DAC %1").arg(d), ScopeGroup);
        check->setIcon(Swatch(TraceColour(d)));
        check->setChecked(true);
        check->setAccessibleName(tr("Show DAC %1").arg(d));
        TraceChecks[d] = check;
        ValueReadouts[d] = new TReadout(tr("DAC %1 value").arg(d), ScopeGroup);
        CodeReadouts[d] = new TReadout(tr("DAC %1 code").arg(d), ScopeGroup);
        RangeReadouts[d] = new TReadout(tr("DAC %1 range").arg(d), ScopeGroup);
        dacs->addWidget(check, 0, d);
        dacs->addWidget(ValueReadouts[d], 1, d);
        dacs->addWidget(CodeReadouts[d], 2, d);
        dacs->addWidget(RangeReadouts[d], 3, d);
        connect(check, &QCheckBox::clicked, this, [this] { TraceCheckClick(); });
    }

    SaveCsvButton = new QPushButton(tr("Save CSV..."), ScopeGroup);
    SaveCsvButton->setAccessibleName(tr("Save the traces as CSV"));
    SaveVcdButton = new QPushButton(tr("Save VCD..."), ScopeGroup);
    SaveVcdButton->setAccessibleName(tr("Save the span as VCD"));
    SavePngButton = new QPushButton(tr("Save PNG..."), ScopeGroup);
    SavePngButton->setAccessibleName(tr("Save the window as PNG"));
    auto *save = new QHBoxLayout;
    save->addStretch(1);
    save->addWidget(SaveCsvButton);
    save->addWidget(SaveVcdButton);
    save->addWidget(SavePngButton);

    auto *column = new QVBoxLayout(ScopeGroup);
    column->addWidget(ScopeView, 1);
    column->addLayout(settings);
    column->addLayout(trigger);
    column->addLayout(dacs);
    column->addLayout(save);

    for (QComboBox *combo :
         {TimebaseCombo, VoltScaleCombo, MilliampScaleCombo, TriggerModeCombo, TriggerSourceCombo})
        connect(combo, &QComboBox::activated, this, [this] { ScopeSettingsChange(); });
    for (QDoubleSpinBox *spin : {TriggerLevelSpin, TriggerHysteresisSpin})
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { ScopeSettingsChange(); });
    connect(RunStopButton, &QPushButton::clicked, this, [this] { RunStopButtonClick(); });
    connect(SingleButton, &QPushButton::clicked, this, [this] { SingleButtonClick(); });
    connect(SaveCsvButton, &QPushButton::clicked, this, [this] { SaveCsvButtonClick(); });
    connect(SaveVcdButton, &QPushButton::clicked, this, [this] { SaveVcdButtonClick(); });
    connect(SavePngButton, &QPushButton::clicked, this, [this] { SavePngButtonClick(); });
}

void TMainForm::BuildFifoGroup()
{
    FifoGroup = new QGroupBox(tr("FIFO"), this);
    FifoGauge = new TFifoGauge(FifoGroup);
    FifoGauge->setAccessibleName(tr("FIFO level gauge"));
    FifoChart = new TStripChart(FifoGroup);
    FifoChart->setAccessibleName(tr("FIFO level over the last 10 seconds"));
    FifoLevelReadout = new TReadout(tr("FIFO level"), FifoGroup);
    ThresholdReadout = new TReadout(tr("Interrupt threshold"), FifoGroup);
    FifoLowestReadout = new TReadout(tr("Lowest level"), FifoGroup);
    WordsPlayedReadout = new TReadout(tr("Words played"), FifoGroup);
    UnderrunsReadout = new TReadout(tr("Underruns"), FifoGroup);
    UnderrunsReadout->setWordWrap(true);
    InterruptsReadout = new TReadout(tr("Interrupts"), FifoGroup);
    PacerReadout = new TReadout(tr("Pacer"), FifoGroup);
    PointSizeReadout = new TReadout(tr("Point size"), FifoGroup);

    auto *form = new QFormLayout;
    form->addRow(tr("Level"), FifoLevelReadout);
    form->addRow(tr("Threshold"), ThresholdReadout);
    form->addRow(tr("Lowest"), FifoLowestReadout);
    form->addRow(tr("Played"), WordsPlayedReadout);
    form->addRow(tr("Underruns"), UnderrunsReadout);
    form->addRow(tr("Interrupts"), InterruptsReadout);
    form->addRow(tr("Pacer"), PacerReadout);
    form->addRow(tr("Point size"), PointSizeReadout);
    auto *right = new QVBoxLayout;
    right->addWidget(FifoChart);
    right->addLayout(form);
    auto *row = new QHBoxLayout(FifoGroup);
    row->addWidget(FifoGauge);
    row->addLayout(right, 1);
}

void TMainForm::BuildPortGroup()
{
    PortGroup = new QGroupBox(tr("Port A"), this);
    LineLamps = new TLineLamps(PortGroup);
    LineLamps->setAccessibleName(tr("Port A lines"));
    DirectionReadout = new TReadout(tr("Direction"), PortGroup);
    LatchReadout = new TReadout(tr("Output latch"), PortGroup);
    auto *numbers = new QHBoxLayout;
    auto *switches = new QHBoxLayout;
    numbers->setSpacing(0);
    switches->setSpacing(0);
    for (int line = 7; line >= 0; --line) {
        auto *number = new QLabel(QString::number(line), PortGroup);
        number->setAlignment(Qt::AlignCenter);
        number->setFixedWidth(SwitchSize);
        numbers->addWidget(number);
        auto *button = new QToolButton(PortGroup);
        button->setCheckable(true);
        button->setText(QStringLiteral("%1").arg(line));
        button->setFixedSize(SwitchSize, SwitchSize);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAccessibleName(tr("Input line %1").arg(line));
        button->setAccessibleDescription(
            tr("Down: the bench drives Port A input line %1 high").arg(line));
        InputSwitches[static_cast<size_t>(line)] = button;
        switches->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, line] { InputSwitchClick(line); });
    }
    numbers->addStretch(1);
    switches->addStretch(1);
    auto *lamps = new QHBoxLayout;
    lamps->addWidget(LineLamps);
    lamps->addStretch(1);
    auto *form = new QFormLayout;
    form->addRow(tr("Line"), numbers);
    form->addRow(tr("Level"), lamps);
    form->addRow(tr("Switch"), switches);
    form->addRow(tr("Direction"), DirectionReadout);
    form->addRow(tr("Latch"), LatchReadout);
    PortGroup->setLayout(form);
}

void TMainForm::BuildFaultsGroup()
{
    FaultsGroup = new QGroupBox(tr("Faults"), this);
    FifoFailCountSpin = new QSpinBox(FaultsGroup);
    FifoFailCountSpin->setRange(1, MaxCount);
    FifoFailCountSpin->setValue(DefaultFailCount);
    FifoFailCountSpin->setAccessibleName(tr("FIFO writes to fail"));
    FifoFailCodeSpin = CodeSpin(FaultsGroup);
    FifoFailCodeSpin->setAccessibleName(tr("FIFO write error code"));
    FifoFailButton = new QPushButton(tr("Fail"), FaultsGroup);
    FifoFailButton->setAccessibleName(tr("Fail the next FIFO writes"));
    IrqFailCodeSpin = CodeSpin(FaultsGroup);
    IrqFailCodeSpin->setAccessibleName(tr("Interrupt wait error code"));
    IrqFailButton = new QPushButton(tr("Fail"), FaultsGroup);
    IrqFailButton->setAccessibleName(tr("Fail the next interrupt wait"));
    LateIrqSpin = new QSpinBox(FaultsGroup);
    LateIrqSpin->setRange(0, MaxLateUs);
    LateIrqSpin->setValue(DefaultLateUs);
    LateIrqSpin->setSuffix(QStringLiteral(" \u00B5s"));
    LateIrqSpin->setAccessibleName(tr("Interrupt lateness"));
    LateIrqButton = new QPushButton(tr("Delay"), FaultsGroup);
    LateIrqButton->setAccessibleName(tr("Make interrupts late"));
    NameFailCodeSpin = CodeSpin(FaultsGroup);
    NameFailCodeSpin->setAccessibleName(tr("Name call error code"));
    NameFailButton = new QPushButton(tr("Fail"), FaultsGroup);
    NameFailButton->setAccessibleName(tr("Fail the name call"));
    ClearFaultsButton = new QPushButton(tr("Clear faults"), FaultsGroup);
    ClearFaultsButton->setAccessibleName(tr("Clear the faults"));
    ResetButton = new QPushButton(tr("Reset..."), FaultsGroup);
    ResetButton->setAccessibleName(tr("Reset the board"));
    ResetButton->setAccessibleDescription(tr("Every program using the board sees a power-up"));
    FaultsReadout = new TReadout(tr("Faults"), FaultsGroup);
    FaultsReadout->setWordWrap(true);

    FifoFailCountSpin->setSuffix(tr(" writes"));
    for (QSpinBox *code : {FifoFailCodeSpin, IrqFailCodeSpin, NameFailCodeSpin})
        code->setPrefix(tr("code "));
    auto *grid = new QGridLayout(FaultsGroup);
    int row = 0;
    auto label = [this](const QString &text) { return new QLabel(text, FaultsGroup); };
    grid->addWidget(label(tr("FIFO writes")), row, 0);
    grid->addWidget(FifoFailCountSpin, row, 1);
    grid->addWidget(FifoFailCodeSpin, row, 2);
    grid->addWidget(FifoFailButton, row++, 3);
    grid->addWidget(label(tr("Interrupt wait")), row, 0);
    grid->addWidget(IrqFailCodeSpin, row, 1, 1, 2);
    grid->addWidget(IrqFailButton, row++, 3);
    grid->addWidget(label(tr("Late interrupts")), row, 0);
    grid->addWidget(LateIrqSpin, row, 1, 1, 2);
    grid->addWidget(LateIrqButton, row++, 3);
    grid->addWidget(label(tr("Name call")), row, 0);
    grid->addWidget(NameFailCodeSpin, row, 1, 1, 2);
    grid->addWidget(NameFailButton, row++, 3);
    grid->addWidget(ClearFaultsButton, row, 1, 1, 2);
    grid->addWidget(ResetButton, row++, 3);
    grid->addWidget(FaultsReadout, row++, 0, 1, 4);

    connect(FifoFailButton, &QPushButton::clicked, this, [this] { FifoFailButtonClick(); });
    connect(IrqFailButton, &QPushButton::clicked, this, [this] { IrqFailButtonClick(); });
    connect(LateIrqButton, &QPushButton::clicked, this, [this] { LateIrqButtonClick(); });
    connect(NameFailButton, &QPushButton::clicked, this, [this] { NameFailButtonClick(); });
    connect(ClearFaultsButton, &QPushButton::clicked, this, [this] { ClearFaultsButtonClick(); });
    connect(ResetButton, &QPushButton::clicked, this, [this] { ResetButtonClick(); });
}

void TMainForm::SetTabOrder()
{
    std::vector<QWidget *> order{DeviceCombo,      AttachButton,         TimebaseCombo,
                                 VoltScaleCombo,   MilliampScaleCombo,   RunStopButton,
                                 SingleButton,     TriggerModeCombo,     TriggerSourceCombo,
                                 TriggerLevelSpin, TriggerHysteresisSpin};
    for (QCheckBox *check : TraceChecks)
        order.push_back(check);
    for (QWidget *w : {SaveCsvButton, SaveVcdButton, SavePngButton})
        order.push_back(w);
    for (int line = 7; line >= 0; --line)
        order.push_back(InputSwitches[static_cast<size_t>(line)]);
    for (QWidget *w :
         {static_cast<QWidget *>(FifoFailCountSpin), static_cast<QWidget *>(FifoFailCodeSpin),
          static_cast<QWidget *>(FifoFailButton), static_cast<QWidget *>(IrqFailCodeSpin),
          static_cast<QWidget *>(IrqFailButton), static_cast<QWidget *>(LateIrqSpin),
          static_cast<QWidget *>(LateIrqButton), static_cast<QWidget *>(NameFailCodeSpin),
          static_cast<QWidget *>(NameFailButton), static_cast<QWidget *>(ClearFaultsButton),
          static_cast<QWidget *>(ResetButton)})
        order.push_back(w);
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

std::optional<uint64_t> TMainForm::Board() const
{
    if (!reader_)
        return std::nullopt;
    return reader_->Board();
}

const CardStatus &TMainForm::Status() const
{
    static const CardStatus none;
    return reader_ ? reader_->Status() : none;
}

void TMainForm::ShowPlace(const CardPlace &place)
{
    place_ = place;
    replacedShown_ = false;
    QString text;
    if (place.shared) {
        text = tr("Shared card: %1").arg(QString::fromStdString(place.path));
        AttachButton->hide();
    } else if (place.path.empty() && !place.problem.empty()) {
        text = tr("No shared card: %1").arg(QString::fromStdString(place.problem));
        AttachButton->hide();
    } else if (!place.problem.empty()) {
        text = tr("No shared card: %1. Programs create it when they start, or create it now.")
                   .arg(QString::fromStdString(place.problem));
        AttachButton->setText(tr("Create the shared card"));
        AttachButton->show();
    } else {
        text = tr("This program's own card: other programs do not see it.");
        AttachButton->hide();
    }
    if (place.shared && !place.problem.empty())
        text += QStringLiteral(" (") + QString::fromStdString(place.problem) + QLatin1Char(')');
    CardLabel->setText(text);
}

void TMainForm::FillDevices(std::optional<uint64_t> wanted, bool pollNow)
{
    DeviceCombo->clear(); // the list is filled anew, not added to
    board::FillDeviceList(DeviceCombo, board::EntryStyle::Suffixed);
    if (DeviceCombo->count() == 0) {
        SelectBoard(std::nullopt, false);
        return;
    }
    uint64_t board = wanted.value_or(0);
    if (board >= static_cast<uint64_t>(DeviceCombo->count())) {
        CardLabel->setText(CardLabel->text() + QLatin1Char(' ') +
                           tr("There is no board %1: showing board 0.").arg(board));
        board = 0;
    }
    DeviceCombo->setCurrentIndex(static_cast<int>(board));
    SelectBoard(board, pollNow);
}

void TMainForm::SelectBoard(std::optional<uint64_t> board, bool pollNow)
{
    reader_.reset();
    frozen_.reset();
    frozenRecord_.reset();
    shown_.reset();
    interrupts_.Clear();
    levels_.Clear();
    lastDivider_ = 0;
    lastUnderrunSeen_ = -1;
    if (board)
        reader_ = std::make_unique<BoardReader>(link_, *board, BoardReader::Start::Kept);
    acquisition_.Restart();
    if (!RunStopButton->isChecked() && acquisition_.Current().mode != TriggerMode::Single) {
        RunStopButton->setChecked(true);
        acquisition_.SetRunning(true);
    }
    ShowFrame(true);
    if (reader_ && pollNow)
        Poll();
}

void TMainForm::AttachButtonClick()
{
    ShowPlace(link_.Attach(true));
    FillDevices(Board(), true);
}

void TMainForm::DeviceComboChange()
{
    const int index = DeviceCombo->currentIndex();
    SelectBoard(index < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(index)),
                true);
}

void TMainForm::ShowBoardGone()
{
    const uint64_t gone = reader_ ? reader_->Board() : 0;
    reader_.reset();
    FillDevices(std::nullopt, false); // the next tick reads the board now first
    CardLabel->setText(
        tr("Board %1 is gone: the card has %2 boards now.").arg(gone).arg(DeviceCombo->count()));
}

void TMainForm::Poll()
{
    if (!reader_)
        return;
    if (place_.shared && !replacedShown_ && link_.Replaced()) {
        replacedShown_ = true;
        CardLabel->setText(
            tr("The shared card's file %1 was removed or replaced by another program: programs "
               "started from now on use another card.")
                .arg(QString::fromStdString(place_.path)));
        AttachButton->setText(tr("Attach again"));
        AttachButton->show();
    }
    const BoardReader::Result result = reader_->Poll(events_);
    if (result == BoardReader::Result::NoBoard) {
        ShowBoardGone();
        return;
    }
    const CardStatus &status = reader_->Status();
    if (status.rateDivider != 0)
        lastDivider_ = status.rateDivider;
    if (result == BoardReader::Result::Restarted) {
        timeline_.Start(status, events_);
        acquisition_.Restart();
        interrupts_.Clear();
        levels_.Clear();
    } else {
        timeline_.Add(events_, lastDivider_);
        timeline_.AdvanceTo(status.nowCycle);
    }
    UpdateReadouts();
    ShowFrame(false);
}

void TMainForm::UpdateReadouts()
{
    const CardStatus &status = Status();
    const QString point = QLocale().decimalPoint();
    for (int d = 0; d < DacCount; ++d) {
        const uint32_t range = status.dacRange[d] < board::RangeCount ? status.dacRange[d] : 0;
        ValueReadouts[d]->SetValue(
            ValueText(board::RangeValue(range, status.dacCode[d]), UnitText(range), point));
        CodeReadouts[d]->SetValue(CodeText(status.dacCode[d]));
        RangeReadouts[d]->SetValue(RangeText(range));
    }
    UpdateTriggerUnit();
    UpdateFifo();
    UpdatePort();
    UpdateFaults();
}

void TMainForm::UpdateFifo()
{
    const CardStatus &s = Status();
    const double seconds = s.clockHz != 0 ? static_cast<double>(s.nowCycle) / s.clockHz : 0;
    FifoGauge->SetLevels(s.fifoCapacity, s.irqThreshold, s.fifoLevel, s.fifoLowest);
    levels_.Add(seconds, s.fifoLevel);
    FifoChart->SetSamples(levels_.Samples(), seconds, levels_.WindowSeconds(), s.fifoCapacity,
                          s.irqThreshold);
    FifoLevelReadout->SetValue(
        tr("%1 of %2 words").arg(Number(s.fifoLevel), Number(s.fifoCapacity)));
    ThresholdReadout->SetValue(tr("%1 words").arg(Number(s.irqThreshold)));
    FifoLowestReadout->SetValue(tr("%1 words").arg(Number(s.fifoLowest)));
    WordsPlayedReadout->SetValue(tr("%1 words").arg(Number(s.wordsPlayed)));
    if (s.underruns == 0 || s.lastUnderrunCycle < 0 || s.clockHz == 0) {
        UnderrunsReadout->SetValue(Number(s.underruns));
    } else {
        if (s.lastUnderrunCycle != lastUnderrunSeen_) {
            // The wall-clock time of the last one, worked out once from how long ago it was.
            lastUnderrunSeen_ = s.lastUnderrunCycle;
            const auto ago =
                std::chrono::milliseconds((s.nowCycle - s.lastUnderrunCycle) * 1000 / s.clockHz);
            lastUnderrunText_ = QLocale().toString(
                QDateTime::currentDateTime().addMSecs(-ago.count()).time(), QLocale::LongFormat);
        }
        const double ago = static_cast<double>(s.nowCycle - s.lastUnderrunCycle) / s.clockHz;
        UnderrunsReadout->SetValue(tr("%1, the last %2 s ago (%3)")
                                       .arg(Number(s.underruns))
                                       .arg(QLocale().toString(ago, 'f', UnderrunDecimals))
                                       .arg(lastUnderrunText_));
    }
    interrupts_.Add(seconds, s.interrupts);
    InterruptsReadout->SetValue(
        tr("%1 a second").arg(QLocale().toString(interrupts_.PerSecond(), 'f', RateDecimals)));
    PacerReadout->SetValue(
        s.rateDivider == 0
            ? tr("stopped")
            : tr("%1 points a second").arg(QLocale().toString(s.PacerHz(), 'f', RateDecimals)));
    PointSizeReadout->SetValue(s.pointSize == 1 ? tr("1 word")
                                                : tr("%1 words").arg(Number(s.pointSize)));
}

void TMainForm::UpdatePort()
{
    const CardStatus &s = Status();
    LineLamps->SetLines(s.portALines & LineMask, reader_ != nullptr);
    LineLamps->setAccessibleDescription(
        QStringLiteral("%1").arg(s.portALines & LineMask, 8, 2, QLatin1Char('0')));
    const bool output = (s.dioControl & board::DioPortAOutput) != 0;
    DirectionReadout->SetValue(output ? tr("output: the card drives the lines")
                                      : tr("input: the switches drive the lines"));
    const uint32_t latch = s.portALatch & LineMask;
    LatchReadout->SetValue(QStringLiteral("0x%1 (%2 %3)")
                               .arg(latch, 2, 16, QLatin1Char('0'))
                               .arg(latch >> 4, 4, 2, QLatin1Char('0'))
                               .arg(latch & 0xF, 4, 2, QLatin1Char('0'))
                               .toUpper()
                               .replace(QStringLiteral("0X"), QStringLiteral("0x")));
    for (int line = 0; line < 8; ++line)
        InputSwitches[static_cast<size_t>(line)]->setChecked((s.portAInputs >> line & 1u) != 0);
}

void TMainForm::UpdateFaults()
{
    const FaultState &f = Status().faults;
    QStringList parts;
    if (const uint64_t left = FaultsLeft(f.fifo))
        parts << tr("%1 FIFO writes fail with code %2").arg(Number(left)).arg(f.fifo.code);
    if (const uint64_t left = FaultsLeft(f.irq))
        parts << (left == 1 ? tr("the next interrupt wait fails with code %1").arg(f.irq.code)
                            : tr("%1 interrupt waits fail with code %2")
                                  .arg(left == std::numeric_limits<uint64_t>::max() ? tr("all")
                                                                                    : Number(left))
                                  .arg(f.irq.code));
    if (f.lateIrqUs != 0)
        parts << tr("interrupts come %1 \u00B5s late").arg(Number(f.lateIrqUs));
    if (f.nameCode != 0)
        parts << tr("the name call fails with code %1").arg(f.nameCode);
    FaultsReadout->SetValue(parts.isEmpty() ? tr("No faults.")
                                            : parts.join(QStringLiteral("; ")) + QLatin1Char('.'));
}

void TMainForm::UpdateTriggerUnit()
{
    const uint32_t range =
        Status().dacRange[static_cast<size_t>(TriggerSourceCombo->currentIndex())];
    const QString suffix = QLatin1Char(' ') + UnitText(range < board::RangeCount ? range : 0);
    if (TriggerLevelSpin->suffix() != suffix) {
        TriggerLevelSpin->setSuffix(suffix);
        TriggerHysteresisSpin->setSuffix(suffix);
    }
}

FrameSettings TMainForm::CurrentFrameSettings() const
{
    FrameSettings settings;
    settings.voltsPerDivision = VoltScaleCombo->currentData().toDouble();
    settings.milliampsPerDivision = MilliampScaleCombo->currentData().toDouble();
    for (int d = 0; d < DacCount; ++d)
        settings.shown[d] = TraceChecks[d]->isChecked();
    return settings;
}

Acquisition::Settings TMainForm::CurrentAcquireSettings() const
{
    Acquisition::Settings settings;
    settings.mode = static_cast<TriggerMode>(TriggerModeCombo->currentIndex());
    settings.dac = TriggerSourceCombo->currentIndex();
    settings.trigger = {TriggerLevelSpin->value(), TriggerHysteresisSpin->value()};
    settings.secondsPerDivision = TimebaseCombo->currentData().toDouble();
    return settings;
}

QString TMainForm::AcquireText() const
{
    switch (acquisition_.State()) {
    case AcquireState::Stopped:
        return tr("Stopped");
    case AcquireState::FreeRunning:
        return tr("No trigger: running free");
    case AcquireState::Triggered:
        return tr("Triggered");
    case AcquireState::Waiting:
        return tr("Waiting for a trigger");
    case AcquireState::Armed:
        return tr("Armed: waiting for a trigger");
    case AcquireState::Captured:
        return tr("Captured: press Single or Run");
    }
    return {};
}

void TMainForm::ShowFrame(bool rebuild)
{
    const bool frozen = frozenRecord_ != nullptr;
    if (!frozen && reader_) {
        if (const auto next = acquisition_.Step(timeline_))
            shown_ = next;
        else if (!rebuild && acquisition_.State() != AcquireState::FreeRunning) {
            AcquireLabel->setText(AcquireText());
            return;
        }
    }
    if (acquisition_.State() == AcquireState::Captured && !frozen) {
        Freeze();
        RunStopButton->setChecked(false);
    }
    AcquireLabel->setText(AcquireText());
    const Timeline &record = frozenRecord_ ? *frozenRecord_ : timeline_;
    const FrameSettings settings = CurrentFrameSettings();
    ScopeLabels labels;
    const QString point = QLocale().decimalPoint();
    const double timebase = TimebaseCombo->currentData().toDouble();
    labels.scales = PerDivisionText(timebase, QStringLiteral("s"), point) + QStringLiteral("   ") +
                    PerDivisionText(settings.voltsPerDivision, QStringLiteral("V"), point) +
                    QStringLiteral("   ") +
                    PerDivisionText(settings.milliampsPerDivision, QStringLiteral("mA"), point);
    Frame frame;
    if (shown_ && record.Started()) {
        frame = BuildFrame(record, shown_->begin, shown_->end, ScopeView->Columns(), settings);
        if (shown_->trigger) {
            frame.triggerX = static_cast<float>(
                static_cast<double>(*shown_->trigger - shown_->begin) * frame.columns /
                static_cast<double>(shown_->end - shown_->begin));
        }
    } else {
        frame.columns = ScopeView->Columns();
        frame.shown = settings.shown;
        labels.message = reader_ ? tr("Waiting for the card") : tr("No board to show");
    }
    const int dac = TriggerSourceCombo->currentIndex();
    labels.triggerDac = dac;
    const uint32_t range = Status().dacRange[static_cast<size_t>(dac)];
    labels.triggerLevel =
        Divisions(TriggerLevelSpin->value(), range < board::RangeCount ? range : 0, settings);
    const int triggerDivision =
        shown_ && shown_->trigger ? HorizontalDivisions / 2 : HorizontalDivisions;
    labels.timeAxis = TimeAxisLabels(timebase, triggerDivision, point);
    ScopeView->Show(frame, labels);
    const bool any = shown_.has_value();
    SaveCsvButton->setEnabled(any);
    SaveVcdButton->setEnabled(any);
}

void TMainForm::Freeze()
{
    if (!shown_ || frozenRecord_)
        return;
    frozen_ = TakeCapture(timeline_, shown_->begin, shown_->end);
    Timeline::Options options;
    options.capacity = std::bit_ceil(frozen_->events.size() + 1);
    options.buckets = 2;
    frozenRecord_ = std::make_unique<Timeline>(options);
    frozenRecord_->StartAt(frozen_->header.entering, frozen_->header.clockHz,
                           frozen_->header.startCycle);
    frozenRecord_->Add(frozen_->events, 1);
    frozenRecord_->AdvanceTo(frozen_->endCycle);
}

void TMainForm::ScopeSettingsChange()
{
    const Acquisition::Settings settings = CurrentAcquireSettings();
    const bool searchChanged = !(settings == acquisition_.Current());
    acquisition_.Configure(settings);
    if (searchChanged && (acquisition_.Running() || settings.mode == TriggerMode::Single)) {
        // A new search: the stopped picture gives way to the running one.
        frozen_.reset();
        frozenRecord_.reset();
        RunStopButton->setChecked(acquisition_.Running());
    }
    ShowFrame(true);
}

void TMainForm::RunStopButtonClick()
{
    const bool run = RunStopButton->isChecked();
    acquisition_.SetRunning(run);
    if (run) {
        frozen_.reset();
        frozenRecord_.reset();
    } else {
        Freeze();
    }
    ShowFrame(true);
}

void TMainForm::SingleButtonClick()
{
    if (TriggerModeCombo->currentIndex() != static_cast<int>(TriggerMode::Single)) {
        TriggerModeCombo->setCurrentIndex(static_cast<int>(TriggerMode::Single));
        acquisition_.Configure(CurrentAcquireSettings());
    }
    acquisition_.SetRunning(true);
    frozen_.reset();
    frozenRecord_.reset();
    RunStopButton->setChecked(true);
    ShowFrame(true);
}

void TMainForm::TraceCheckClick()
{
    ShowFrame(true);
}

void TMainForm::InputSwitchClick(int line)
{
    const auto board = Board();
    if (!board)
        return;
    // From the inputs as they are now, so that another bench's switches are kept.
    CardStatus now;
    if (!link_.ReadStatus(*board, now))
        return;
    const uint32_t bit = 1u << line;
    const bool down = InputSwitches[static_cast<size_t>(line)]->isChecked();
    link_.SetPortAInputs(*board, down ? (now.portAInputs | bit) : (now.portAInputs & ~bit));
}

void TMainForm::FifoFailButtonClick()
{
    if (const auto board = Board())
        link_.FailFifoWrites(*board, static_cast<uint64_t>(FifoFailCountSpin->value()),
                             static_cast<uint32_t>(FifoFailCodeSpin->value()));
}

void TMainForm::IrqFailButtonClick()
{
    if (const auto board = Board())
        link_.FailIrqWait(*board, static_cast<uint32_t>(IrqFailCodeSpin->value()));
}

void TMainForm::LateIrqButtonClick()
{
    if (const auto board = Board())
        link_.DelayIrq(*board, std::chrono::microseconds(LateIrqSpin->value()));
}

void TMainForm::NameFailButtonClick()
{
    if (const auto board = Board())
        link_.FailNameCall(*board, static_cast<uint32_t>(NameFailCodeSpin->value()));
}

void TMainForm::ClearFaultsButtonClick()
{
    if (const auto board = Board()) {
        link_.FailFifoWrites(*board, 0, 0);
        link_.FailIrqWait(*board, 0);
        link_.DelayIrq(*board, std::chrono::microseconds(0));
        link_.FailNameCall(*board, 0);
    }
}

void TMainForm::ResetButtonClick()
{
    const auto board = Board();
    if (!board)
        return;
    if (!Confirm(tr("Reset board %1 (%2)? Every program using it sees a power-up: its DACs go to "
                    "0 V, its FIFO empties and its pacer stops.")
                     .arg(*board)
                     .arg(QString::fromStdString(Status().name))))
        return;
    link_.PowerUp(*board);
}

Capture TMainForm::ShownCapture()
{
    Capture capture = frozen_ ? *frozen_ : TakeCapture(timeline_, shown_->begin, shown_->end);
    capture.header.board = Board().value_or(0);
    capture.header.boardName = Status().name;
    capture.header.date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    return capture;
}

void TMainForm::Save(const QString &caption, const QString &filter, const QString &suffix,
                     const std::function<bool(QIODevice &)> &write)
{
    const QString suggested =
        QStringLiteral("cardscope-board%1-%2.%3")
            .arg(Board().value_or(0))
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")), suffix);
    const QString path = AskSavePath(caption, filter, suggested);
    if (path.isEmpty())
        return;
    if (const auto error = SaveAtomically(path, write))
        ShowError(*error);
}

void TMainForm::SaveCsvButtonClick()
{
    if (!shown_)
        return;
    Capture capture = ShownCapture();
    capture.header.dacs = CurrentFrameSettings().shown;
    capture.header.portA = false;
    // Each column's unit, or both in order when the range changed unit in the span.
    for (int d = 0; d < DacCount; ++d) {
        std::vector<std::string> units;
        auto note = [&units](uint32_t range) {
            const std::string unit(board::RangeOf(range).unit);
            if (units.empty() || units.back() != unit)
                units.push_back(unit);
        };
        if (capture.header.entering.rangeKnown[d])
            note(capture.header.entering.range[d]);
        for (const Event &event : capture.events)
            if (event.kind == EventKind::Range && event.dac == d && event.value < board::RangeCount)
                note(event.value);
            else if (event.kind == EventKind::PowerUp)
                note(board::RangeBip10V);
        std::string joined;
        for (const std::string &unit : units)
            joined += (joined.empty() ? "" : ";") + unit;
        capture.header.units[d] = joined;
    }
    Save(tr("Save the traces as CSV"), tr("CSV files (*.csv)"), QStringLiteral("csv"),
         [&capture](QIODevice &out) {
             const auto writer = MakeCsvWriter(out);
             WriteCapture(capture, *writer);
             return !writer->Failed();
         });
}

void TMainForm::SaveVcdButtonClick()
{
    if (!shown_)
        return;
    const Capture capture = ShownCapture();
    Save(tr("Save the span as VCD"), tr("Value change dumps (*.vcd)"), QStringLiteral("vcd"),
         [&capture](QIODevice &out) {
             const auto writer = MakeVcdWriter(out);
             WriteCapture(capture, *writer);
             return !writer->Failed();
         });
}

void TMainForm::SavePngButtonClick()
{
    const QPixmap picture = grab();
    Save(tr("Save the window as PNG"), tr("PNG images (*.png)"), QStringLiteral("png"),
         [&picture](QIODevice &out) { return picture.save(&out, "PNG"); });
}

} // namespace cardscope
