#include "cardscope/ScopePanel.h"

#include "board/Ranges.h"
#include "board/Texts.h"
#include "cardscope/Instruments.h"
#include "cardscope/Scale.h"
#include "cardscope/ScopeView.h"
#include "cardscope/StatusText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <bit>

namespace cardscope {
namespace {

constexpr int SwatchSize = 12;
constexpr int DefaultTimebase = 10;     // 20 ms/div
constexpr int DefaultVoltScale = 7;     // 2 V/div
constexpr int DefaultMilliampScale = 8; // 5 mA/div
constexpr double LevelLimit = 30;       // trigger level spin, either unit
constexpr double HysteresisLimit = 10;
constexpr double DefaultHysteresis = 0.1;
constexpr int SpinDecimals = 3;
constexpr double SpinStep = 0.1;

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

uint32_t KnownRange(uint32_t range)
{
    return range < board::RangeCount ? range : 0;
}

} // namespace

TScopePanel::TScopePanel(QWidget *parent) : QGroupBox(tr("Scope"), parent)
{
    ScopeView = new TScopeView(this);
    ScopeView->setAccessibleName(tr("Scope screen"));

    TimebaseCombo = ScaleCombo(Timebases(), QStringLiteral("s"), DefaultTimebase, this);
    TimebaseCombo->setAccessibleName(tr("Timebase"));
    VoltScaleCombo = ScaleCombo(VoltScales(), QStringLiteral("V"), DefaultVoltScale, this);
    VoltScaleCombo->setAccessibleName(tr("Volts per division"));
    MilliampScaleCombo =
        ScaleCombo(MilliampScales(), QStringLiteral("mA"), DefaultMilliampScale, this);
    MilliampScaleCombo->setAccessibleName(tr("Milliamperes per division"));
    RunStopButton = new QPushButton(tr("Run"), this);
    RunStopButton->setCheckable(true);
    RunStopButton->setChecked(true);
    RunStopButton->setAccessibleName(tr("Run"));
    RunStopButton->setAccessibleDescription(tr("Down: the scope runs; up: the picture stays"));
    SingleButton = new QPushButton(tr("Single"), this);
    SingleButton->setAccessibleName(tr("Single"));
    SingleButton->setAccessibleDescription(tr("Shows the next trigger, then stops"));

    TriggerModeCombo = new QComboBox(this);
    TriggerModeCombo->addItems({tr("Auto"), tr("Normal"), tr("Single")});
    TriggerModeCombo->setAccessibleName(tr("Trigger mode"));
    TriggerModeCombo->setAccessibleDescription(
        tr("Auto runs free without a trigger; Normal waits for one; Single stops after one"));
    TriggerSourceCombo = new QComboBox(this);
    for (int d = 0; d < DacCount; ++d)
        TriggerSourceCombo->addItem(Swatch(TraceColour(d)), tr("DAC %1").arg(d));
    TriggerSourceCombo->setAccessibleName(tr("Trigger source"));
    TriggerLevelSpin = new QDoubleSpinBox(this);
    TriggerLevelSpin->setRange(-LevelLimit, LevelLimit);
    TriggerLevelSpin->setDecimals(SpinDecimals);
    TriggerLevelSpin->setSingleStep(SpinStep);
    TriggerLevelSpin->setSuffix(QStringLiteral(" V"));
    TriggerLevelSpin->setAccessibleName(tr("Trigger level"));
    TriggerLevelSpin->setAccessibleDescription(tr("The trigger fires where the DAC rises to it"));
    TriggerHysteresisSpin = new QDoubleSpinBox(this);
    TriggerHysteresisSpin->setRange(0, HysteresisLimit);
    TriggerHysteresisSpin->setDecimals(SpinDecimals);
    TriggerHysteresisSpin->setSingleStep(SpinStep);
    TriggerHysteresisSpin->setValue(DefaultHysteresis);
    TriggerHysteresisSpin->setSuffix(QStringLiteral(" V"));
    TriggerHysteresisSpin->setAccessibleName(tr("Trigger hysteresis"));
    TriggerHysteresisSpin->setAccessibleDescription(
        tr("The DAC must first fall this far below the level"));
    AcquireLabel = new QLabel(this);
    AcquireLabel->setTextFormat(Qt::PlainText);

    auto *settings = new QHBoxLayout;
    auto caption = [this](const QString &text, QWidget *buddy) {
        auto *label = new QLabel(text, this);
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
        auto *check = new QCheckBox(tr("DAC %1").arg(d), this);
        check->setIcon(Swatch(TraceColour(d)));
        check->setChecked(true);
        check->setAccessibleName(tr("Show DAC %1").arg(d));
        TraceChecks[d] = check;
        ValueReadouts[d] = new TReadout(tr("DAC %1 value").arg(d), this);
        CodeReadouts[d] = new TReadout(tr("DAC %1 code").arg(d), this);
        RangeReadouts[d] = new TReadout(tr("DAC %1 range").arg(d), this);
        dacs->addWidget(check, 0, d);
        dacs->addWidget(ValueReadouts[d], 1, d);
        dacs->addWidget(CodeReadouts[d], 2, d);
        dacs->addWidget(RangeReadouts[d], 3, d);
        connect(check, &QCheckBox::clicked, this, [this] { TraceCheckClick(); });
    }

    SaveCsvButton = new QPushButton(tr("Save CSV..."), this);
    SaveCsvButton->setAccessibleName(tr("Save the traces as CSV"));
    SaveVcdButton = new QPushButton(tr("Save VCD..."), this);
    SaveVcdButton->setAccessibleName(tr("Save the span as VCD"));
    SavePngButton = new QPushButton(tr("Save PNG..."), this);
    SavePngButton->setAccessibleName(tr("Save the window as PNG"));
    auto *save = new QHBoxLayout;
    save->addStretch(1);
    save->addWidget(SaveCsvButton);
    save->addWidget(SaveVcdButton);
    save->addWidget(SavePngButton);

    auto *column = new QVBoxLayout(this);
    column->addWidget(ScopeView, 1);
    column->addLayout(settings);
    column->addLayout(trigger);
    column->addLayout(dacs);
    column->addLayout(save);

    for (QComboBox *combo :
         {TimebaseCombo, VoltScaleCombo, MilliampScaleCombo, TriggerModeCombo, TriggerSourceCombo})
        connect(combo, &QComboBox::activated, this, [this] { SettingsChange(); });
    for (QDoubleSpinBox *spin : {TriggerLevelSpin, TriggerHysteresisSpin})
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { SettingsChange(); });
    connect(RunStopButton, &QPushButton::clicked, this, [this] { RunStopButtonClick(); });
    connect(SingleButton, &QPushButton::clicked, this, [this] { SingleButtonClick(); });
    connect(SaveCsvButton, &QPushButton::clicked, this, [this] { SaveCsvButtonClick(); });
    connect(SaveVcdButton, &QPushButton::clicked, this, [this] { SaveVcdButtonClick(); });
    connect(SavePngButton, &QPushButton::clicked, this, [this] { SavePngButtonClick(); });

    acquisition_.Configure(CurrentAcquireSettings());
}

std::vector<QWidget *> TScopePanel::TabOrder() const
{
    std::vector<QWidget *> order{TimebaseCombo,      VoltScaleCombo,   MilliampScaleCombo,
                                 RunStopButton,      SingleButton,     TriggerModeCombo,
                                 TriggerSourceCombo, TriggerLevelSpin, TriggerHysteresisSpin};
    for (QCheckBox *check : TraceChecks)
        order.push_back(check);
    for (QWidget *w : {SaveCsvButton, SaveVcdButton, SavePngButton})
        order.push_back(w);
    return order;
}

void TScopePanel::SetBoard(std::optional<uint64_t> board)
{
    board_ = board;
    status_ = CardStatus{};
    Thaw();
    shown_.reset();
    lastDivider_ = 0;
    acquisition_.Restart();
    if (!RunStopButton->isChecked() && acquisition_.Current().mode != TriggerMode::Single) {
        RunStopButton->setChecked(true);
        acquisition_.SetRunning(true);
    }
    ShowFrame(true);
}

void TScopePanel::Feed(BoardReader::Result result, const CardStatus &status,
                       std::span<const Event> events)
{
    status_ = status;
    if (status.rateDivider != 0)
        lastDivider_ = status.rateDivider;
    if (result == BoardReader::Result::Restarted) {
        timeline_.Start(status, events);
        acquisition_.Restart();
    } else {
        timeline_.Add(events, lastDivider_);
        timeline_.AdvanceTo(status.nowCycle);
    }
    UpdateReadouts();
    ShowFrame(false);
}

void TScopePanel::ShowUnavailable(const QString &why)
{
    unavailable_ = why;
    ShowFrame(true);
}

void TScopePanel::UpdateReadouts()
{
    const QString point = QLocale().decimalPoint();
    for (int d = 0; d < DacCount; ++d) {
        const uint32_t range = KnownRange(status_.dacRange[d]);
        ValueReadouts[d]->SetValue(board::CodeValueText(range, status_.dacCode[d], point));
        CodeReadouts[d]->SetValue(board::CodeText(status_.dacCode[d]));
        RangeReadouts[d]->SetValue(board::RangeName(range));
    }
    UpdateTriggerUnit();
}

void TScopePanel::UpdateTriggerUnit()
{
    const uint32_t range =
        status_.dacRange[static_cast<size_t>(TriggerSourceCombo->currentIndex())];
    const QString suffix = QLatin1Char(' ') + board::RangeUnit(KnownRange(range));
    if (TriggerLevelSpin->suffix() != suffix) {
        TriggerLevelSpin->setSuffix(suffix);
        TriggerHysteresisSpin->setSuffix(suffix);
    }
}

FrameSettings TScopePanel::CurrentFrameSettings() const
{
    FrameSettings settings;
    settings.voltsPerDivision = VoltScaleCombo->currentData().toDouble();
    settings.milliampsPerDivision = MilliampScaleCombo->currentData().toDouble();
    for (int d = 0; d < DacCount; ++d)
        settings.shown[d] = TraceChecks[d]->isChecked();
    return settings;
}

Acquisition::Settings TScopePanel::CurrentAcquireSettings() const
{
    Acquisition::Settings settings;
    settings.mode = static_cast<TriggerMode>(TriggerModeCombo->currentIndex());
    settings.dac = TriggerSourceCombo->currentIndex();
    settings.trigger = {TriggerLevelSpin->value(), TriggerHysteresisSpin->value()};
    settings.secondsPerDivision = TimebaseCombo->currentData().toDouble();
    return settings;
}

QString TScopePanel::AcquireText() const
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

void TScopePanel::ShowFrame(bool rebuild)
{
    const bool frozen = frozenRecord_ != nullptr;
    if (!frozen && board_) {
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
        labels.message = board_ ? tr("Waiting for the card") : tr("No board to show");
    }
    const int dac = TriggerSourceCombo->currentIndex();
    labels.triggerDac = dac;
    const uint32_t range = KnownRange(status_.dacRange[static_cast<size_t>(dac)]);
    labels.triggerLevel = Divisions(TriggerLevelSpin->value(), range, settings);
    const int triggerDivision =
        shown_ && shown_->trigger ? HorizontalDivisions / 2 : HorizontalDivisions;
    labels.timeAxis = TimeAxisLabels(timebase, triggerDivision, point);
    if (!unavailable_.isEmpty())
        labels.message = unavailable_;
    ScopeView->Show(frame, labels);
    const bool any = shown_.has_value();
    SaveCsvButton->setEnabled(any);
    SaveVcdButton->setEnabled(any);
}

void TScopePanel::Freeze()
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

void TScopePanel::Thaw()
{
    frozen_.reset();
    frozenRecord_.reset();
}

void TScopePanel::SettingsChange()
{
    const Acquisition::Settings settings = CurrentAcquireSettings();
    const bool searchChanged = !(settings == acquisition_.Current());
    acquisition_.Configure(settings);
    if (searchChanged && (acquisition_.Running() || settings.mode == TriggerMode::Single)) {
        // A new search: the stopped picture gives way to the running one.
        Thaw();
        RunStopButton->setChecked(acquisition_.Running());
    }
    ShowFrame(true);
}

void TScopePanel::RunStopButtonClick()
{
    const bool run = RunStopButton->isChecked();
    acquisition_.SetRunning(run);
    if (run)
        Thaw();
    else
        Freeze();
    ShowFrame(true);
}

void TScopePanel::SingleButtonClick()
{
    if (TriggerModeCombo->currentIndex() != static_cast<int>(TriggerMode::Single)) {
        TriggerModeCombo->setCurrentIndex(static_cast<int>(TriggerMode::Single));
        acquisition_.Configure(CurrentAcquireSettings());
    }
    acquisition_.SetRunning(true);
    Thaw();
    RunStopButton->setChecked(true);
    ShowFrame(true);
}

void TScopePanel::TraceCheckClick()
{
    ShowFrame(true);
}

Capture TScopePanel::ShownCapture()
{
    Capture capture = frozen_ ? *frozen_ : TakeCapture(timeline_, shown_->begin, shown_->end);
    capture.header.board = board_.value_or(0);
    capture.header.boardName = status_.name;
    capture.header.date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    return capture;
}

void TScopePanel::Save(const QString &caption, const QString &filter, const QString &suffix,
                       const std::function<bool(QIODevice &)> &write)
{
    const QString suggested =
        QStringLiteral("cardscope-board%1-%2.%3")
            .arg(board_.value_or(0))
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")), suffix);
    const QString path = AskSavePath(caption, filter, suggested);
    if (path.isEmpty())
        return;
    if (const auto error = SaveAtomically(path, write))
        ShowError(*error);
}

void TScopePanel::SaveCsvButtonClick()
{
    if (!shown_)
        return;
    Capture capture = ShownCapture();
    capture.header.dacs = CurrentFrameSettings().shown;
    capture.header.portA = false;
    capture.header.units = CsvUnits(capture);
    Save(tr("Save the traces as CSV"), tr("CSV files (*.csv)"), QStringLiteral("csv"),
         [&capture](QIODevice &out) {
             const auto writer = MakeCsvWriter(out);
             WriteCapture(capture, *writer);
             return !writer->Failed();
         });
}

void TScopePanel::SaveVcdButtonClick()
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

void TScopePanel::SavePngButtonClick()
{
    const QPixmap picture = window()->grab();
    Save(tr("Save the window as PNG"), tr("PNG images (*.png)"), QStringLiteral("png"),
         [&picture](QIODevice &out) { return picture.save(&out, "PNG"); });
}

} // namespace cardscope
