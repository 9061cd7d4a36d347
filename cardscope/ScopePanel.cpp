/*
 * Runs the scope's panel: it feeds the card's events into a timeline, lets the acquisition choose
 * the span to show, and draws that span with its axis texts, cursors and measurements. Feed is the
 * live path and ends in ShowFrame, as the handlers of the controls do, so acquiring, freezing and
 * drawing meet there. Freeze puts the record behind a stopped picture into captures_; from then on
 * Document() returns that capture, and zooming or panning changes view_ alone until Thaw. Settings
 * and ApplySettings carry the controls' state through a map, and the DAC ranges in status_ decide
 * between volts and milliamperes.
 */
#include "cardscope/ScopePanel.h"

#include "board/Ranges.h"
#include "board/Texts.h"
#include "cardscope/CursorPanel.h"
#include "cardscope/Instruments.h"
#include "cardscope/MeasurePanel.h"
#include "cardscope/Scale.h"
#include "cardscope/ScopeView.h"
#include "cardscope/StatusText.h"

#include <QBuffer>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace cardscope {
namespace {

constexpr int SwatchSize = 12;
// Indexes into the step lists, not values. Three steps make a decade, so from 10 us index 9 is 10
// ms and index 10 is 20 ms. The two below count from 10 m in the same way: 6 is 1, 7 is 2 and 8 is
// 5. Starting a list at another step shifts what its index means.
constexpr int DefaultTimebase = 10;     // 20 ms/div
constexpr int DefaultVoltScale = 7;     // 2 V/div
constexpr int DefaultMilliampScale = 8; // 5 mA/div
// Also the level's range while the card's ranges are not known yet; UpdateTriggerUnit then narrows
// it to the DAC's range or the FIFO's capacity.
constexpr double LevelLimit = 30;       // trigger level spin, either unit
constexpr double HysteresisLimit = 10;
constexpr double DefaultHysteresis = 0.1;
constexpr int SpinDecimals = 3;
// A stopped capture keeps half a screen either side of its span, for zooming out; a record
// copied for the captures of one stop holds at most this many events (16 bytes each).
constexpr double CaptureMargin = 0.5;
// 1,048,576 events, so at 16 bytes each the raw events of one copy take up to 16 MiB. Freeze keeps
// the whole record instead when the newest span alone would exceed this.
constexpr uint64_t MaxCaptureEvents = uint64_t{1} << 20;
// The zoom buttons pass this factor, or its inverse 0.5, for the time on the screen: below 1 shows
// less time, above 1 more.
constexpr double ZoomStep = 2.0;
// Frames of a stopped capture walk every event in view: they are built only when it moves.
constexpr size_t AllEvents = std::numeric_limits<size_t>::max();
constexpr double SpinStep = 0.1;
constexpr int PercentMax = 100;
constexpr int CodeRangeSpacing = 6;
constexpr double HoldoffLimit = 10; // seconds
// Bounds the offset fields, and also the saved offsets and level cursors that ApplySettings
// accepts.
constexpr double OffsetLimit = 100; // either unit

// A plain square of the trace's colour, which ties a combo entry or check box to its trace.
// QPixmap needs the GUI application to exist before this is called.
QIcon Swatch(const QColor &colour)
{
    QPixmap pixmap(SwatchSize, SwatchSize);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// Fills a combo with readable texts and keeps the step itself as the item's data. Code reads
// currentData(), not the text, so the wording and the decimal separator are free to change.
// `selected` must be an index of `steps`: outside it nothing is selected, and currentData() would
// then convert to 0.
QComboBox *ScaleCombo(const std::vector<double> &steps, const QString &unit, int selected,
                      QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    for (const double step : steps)
        combo->addItem(PerDivisionText(step, unit, QLocale().decimalPoint()), step);
    combo->setCurrentIndex(selected);
    return combo;
}

// Maps a range code the board tables do not cover to range 0, so that the lookups by range that
// follow get an index below RangeCount whatever the card reported.
uint32_t KnownRange(uint32_t range)
{
    return range < board::RangeCount ? range : 0;
}

} // namespace

// Builds in three stages: the controls with their starting values, the layouts, then the
// connections. The starting values are set before their signals are connected, so none of them
// calls SettingsChange on a half-built panel. The controls have this panel or one of its pages as
// parent, which deletes them.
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
    // Checkable, so the button's own state says whether the scope is meant to run: a click has
    // already toggled it when RunStopButtonClick reads it.
    RunStopButton->setCheckable(true);
    RunStopButton->setChecked(true);
    RunStopButton->setAccessibleName(tr("Run"));
    RunStopButton->setAccessibleDescription(tr("Down: the scope runs; up: the picture stays"));
    SingleButton = new QPushButton(tr("Single"), this);
    SingleButton->setAccessibleName(tr("Single"));
    SingleButton->setAccessibleDescription(tr("Shows the next trigger, then stops"));

    TriggerModeCombo = new QComboBox(this);
    // The order is that of the TriggerMode values, because the index is cast to the enum in
    // CurrentAcquireSettings and back in the Run and Single handlers.
    TriggerModeCombo->addItems({tr("Auto"), tr("Normal"), tr("Single")});
    TriggerModeCombo->setAccessibleName(tr("Trigger mode"));
    TriggerModeCombo->setAccessibleDescription(
        tr("Auto runs free without a trigger; Normal waits for one; Single stops after one"));
    TriggerSourceCombo = new QComboBox(this);
    // SourceOf turns these positions back into a source, so the order must stay: the DACs, the
    // Port A lines, the pattern, the underrun, the FIFO level. The index is also what Settings
    // stores.
    for (int d = 0; d < DacCount; ++d)
        TriggerSourceCombo->addItem(Swatch(TraceColour(d)), tr("DAC %1").arg(d));
    for (int line = 0; line < PortALineCount; ++line)
        TriggerSourceCombo->addItem(tr("Port A line %1").arg(line));
    TriggerSourceCombo->addItem(tr("Port A pattern"));
    TriggerSourceCombo->addItem(tr("Underrun"));
    TriggerSourceCombo->addItem(tr("FIFO level"));
    TriggerSourceCombo->setAccessibleName(tr("Trigger source"));
    TriggerSourceCombo->setAccessibleDescription(
        tr("A DAC, a Port A line or pattern, an underrun, or the FIFO's level"));
    TriggerSlopeCombo = new QComboBox(this);
    // In the order of the Slope values: CurrentAcquireSettings casts the index to that enum.
    TriggerSlopeCombo->addItems({tr("rising"), tr("falling"), tr("either")});
    TriggerSlopeCombo->setAccessibleName(tr("Trigger slope"));
    TriggerPositionSpin = new QSpinBox(this);
    TriggerPositionSpin->setRange(0, PercentMax);
    TriggerPositionSpin->setValue(PercentMax / 2);
    TriggerPositionSpin->setSuffix(QStringLiteral(" %"));
    TriggerPositionSpin->setAccessibleName(tr("Trigger position"));
    TriggerPositionSpin->setAccessibleDescription(
        tr("Where the trigger sits across the screen; what came before it is shown left of it"));
    HoldoffField = new TNumberField(QStringLiteral("s"), 0, HoldoffLimit, this);
    HoldoffField->SetValue(0);
    HoldoffField->setAccessibleName(tr("Trigger holdoff"));
    PatternEdit = new QLineEdit(QStringLiteral("xxxxxxx1"), this);
    // Exactly eight characters of 0, 1 or x are acceptable. Shorter text can be typed but does not
    // count as finished, so editingFinished is not emitted for it.
    PatternEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[01xX]{8}")), PatternEdit));
    PatternEdit->setMaxLength(PortALineCount);
    PatternEdit->setAccessibleName(tr("Trigger pattern"));
    PatternEdit->setAccessibleDescription(
        tr("Port A lines 7 to 0: 1 high, 0 low, x either; fires when the lines come to match"));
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
    // Makes a label whose underlined letter moves the focus to `buddy`; without the buddy the & in
    // the caption would lead nowhere.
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
    DefaultsButton = new QPushButton(tr("Defaults"), this);
    DefaultsButton->setAccessibleName(tr("Restore the default settings"));
    DefaultsButton->setAccessibleDescription(
        tr("Every scale, trigger, cursor and measurement setting as at a first start"));
    connect(DefaultsButton, &QPushButton::clicked, this, [this] { RestoreDefaults(); });
    settings->addStretch(1);
    settings->addWidget(DefaultsButton);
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
    trigger->addStretch(1);
    auto *trigger2 = new QHBoxLayout;
    trigger2->addWidget(caption(tr("Sl&ope"), TriggerSlopeCombo));
    trigger2->addWidget(TriggerSlopeCombo);
    trigger2->addWidget(caption(tr("&pattern"), PatternEdit));
    trigger2->addWidget(PatternEdit);
    trigger2->addWidget(caption(tr("pos&ition"), TriggerPositionSpin));
    trigger2->addWidget(TriggerPositionSpin);
    trigger2->addWidget(caption(tr("hol&doff"), HoldoffField));
    trigger2->addWidget(HoldoffField);
    trigger2->addWidget(AcquireLabel, 1);

    // One column per DAC: its switch and legend, then its newest value, code and range.
    auto *dacs = new QGridLayout;
    // The rows of a column are the switch, the value, the code with its range, the scale and the
    // offset; the DAC's number is the column.
    dacs->setVerticalSpacing(2);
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
        auto *codeAndRange = new QHBoxLayout;
        codeAndRange->setSpacing(CodeRangeSpacing);
        codeAndRange->addWidget(CodeReadouts[d]);
        codeAndRange->addWidget(RangeReadouts[d], 1);
        dacs->addLayout(codeAndRange, 2, d);
        auto *scale = new QComboBox(this);
        // The texts stay empty here because the unit depends on the DAC's range, which the card
        // has yet to report; UpdateTraceScales writes them for each frame drawn. The data is the
        // bare step: 2 serves for 2 V and for 2 mA a division.
        for (const double step : TraceScales())
            scale->addItem(QString(), step);
        // An index made for VoltScales fits here too, since both lists start at 10 m with the same
        // 1-2-5 steps: index 7 is 2 in each.
        scale->setCurrentIndex(DefaultVoltScale);
        scale->setAccessibleName(tr("DAC %1 scale").arg(d));
        scale->setAccessibleDescription(
            tr("Volts or milliamperes per division of DAC %1's trace, by its range").arg(d));
        ScaleCombos[d] = scale;
        auto *offset = new TNumberField(QStringLiteral("V"), -OffsetLimit, OffsetLimit, this);
        offset->SetValue(0);
        offset->setAccessibleName(tr("DAC %1 offset").arg(d));
        OffsetFields[d] = offset;
        dacs->addWidget(scale, 3, d);
        dacs->addWidget(offset, 4, d);
        // The signal `activated` comes from the user alone. UpdateTraceScales moves this combo by
        // program, and with currentIndexChanged that would come back here in the middle of a
        // frame.
        connect(scale, &QComboBox::activated, this, [this, d] {
            // A trace keeps one scale for volts and one for milliamperes. The choice goes to the
            // one its range uses now, so the other is still there when the range changes back.
            TraceScale &t = scales_[static_cast<size_t>(d)];
            const double per = ScaleCombos[d]->currentData().toDouble();
            (Current(d) ? t.milliampsPerDivision : t.voltsPerDivision) = per;
            ShowFrame(true);
        });
        connect(offset, &TNumberField::ValueEntered, this, [this, d](double value) {
            scales_[static_cast<size_t>(d)].offset = value;
            ShowFrame(true);
        });
        connect(check, &QCheckBox::clicked, this, [this] { TraceCheckClick(); });
    }

    SaveCsvButton = new QPushButton(tr("Save CSV..."), this);
    SaveCsvButton->setAccessibleName(tr("Save the traces as CSV"));
    SaveVcdButton = new QPushButton(tr("Save VCD..."), this);
    SaveVcdButton->setAccessibleName(tr("Save the span as VCD"));
    SavePngButton = new QPushButton(tr("Save PNG..."), this);
    SavePngButton->setAccessibleName(tr("Save the window as PNG"));
    // The longer name and the description are for screen readers; the text is what the button
    // shows.
    auto button = [this](const QString &text, const QString &name, const QString &description) {
        auto *b = new QPushButton(text, this);
        b->setAccessibleName(name);
        b->setAccessibleDescription(description);
        return b;
    };
    ZoomInButton = button(tr("Zoom in"), tr("Zoom in"),
                          tr("Halves the time on the screen of a stopped capture (key +)"));
    ZoomOutButton = button(tr("Zoom out"), tr("Zoom out"),
                           tr("Doubles the time on the screen of a stopped capture (key -)"));
    FitButton = button(tr("Fit"), tr("Fit the whole capture"),
                       tr("Shows all of the stopped capture (key Home)"));
    PreviousCaptureButton =
        button(tr("< Capture"), tr("Previous capture"),
               tr("Shows the capture before this one; stops the scope (key Page Up)"));
    NextCaptureButton = button(tr("Capture >"), tr("Next capture"),
                               tr("Shows the capture after this one (key Page Down)"));
    CaptureReadout = new TReadout(tr("Capture"), this);
    auto *save = new QHBoxLayout;
    save->addWidget(ZoomInButton);
    save->addWidget(ZoomOutButton);
    save->addWidget(FitButton);
    save->addWidget(PreviousCaptureButton);
    save->addWidget(CaptureReadout);
    save->addWidget(NextCaptureButton);
    save->addStretch(1);
    save->addWidget(SaveCsvButton);
    save->addWidget(SaveVcdButton);
    save->addWidget(SavePngButton);

    ToolTabs = new QTabWidget(this);
    // As tall as its pages need: the screen takes the rest.
    ToolTabs->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    ToolTabs->setAccessibleName(tr("Scope tools"));
    ToolTabs->tabBar()->setAccessibleName(tr("Scope tool pages"));
    ToolTabs->tabBar()->setAccessibleDescription(
        tr("Traces, cursors and measurements; the arrow keys change the page"));
    AxisCombo = new QComboBox(this);
    for (int d = 0; d < DacCount; ++d)
        AxisCombo->addItem(Swatch(TraceColour(d)), tr("DAC %1").arg(d));
    AxisCombo->setAccessibleName(tr("Vertical axis labels for"));
    StackButton = new QPushButton(tr("Stack"), this);
    StackButton->setAccessibleName(tr("Stack the traces"));
    StackButton->setAccessibleDescription(
        tr("Gives each trace shown a band of the screen of its own, by scale and offset"));
    OverlayButton = new QPushButton(tr("Overlay"), this);
    OverlayButton->setAccessibleName(tr("Overlay the traces"));
    OverlayButton->setAccessibleDescription(tr("Puts every offset back to zero"));
    auto *axisLabel = new QLabel(tr("&Axis of"), this);
    axisLabel->setBuddy(AxisCombo);
    LogicCheck = new QCheckBox(tr("Port A and &underrun lanes"), this);
    LogicCheck->setChecked(true);
    LogicCheck->setAccessibleName(tr("Show Port A and underrun lanes"));
    LogicCheck->setAccessibleDescription(
        tr("Port A's eight lines and the underruns as time traces under the DACs"));
    connect(LogicCheck, &QCheckBox::clicked, this, [this] { ShowFrame(true); });
    auto *traceRow = new QHBoxLayout;
    traceRow->addWidget(LogicCheck);
    traceRow->addWidget(axisLabel);
    traceRow->addWidget(AxisCombo);
    traceRow->addWidget(StackButton);
    traceRow->addWidget(OverlayButton);
    traceRow->addStretch(1);
    auto *tracesPage = new QWidget(ToolTabs);
    auto *tracesColumn = new QVBoxLayout(tracesPage);
    tracesColumn->addLayout(dacs);
    tracesColumn->addLayout(traceRow);
    connect(AxisCombo, &QComboBox::activated, this, [this] { ShowFrame(true); });
    // Gives the shown traces scales and offsets of their own, chosen from the steps of the scale
    // combos so that UpdateTraceScales can find them there. The result replaces scales_ as a
    // whole, earlier offsets included.
    connect(StackButton, &QPushButton::clicked, this, [this] {
        std::array<uint32_t, DacCount> ranges{};
        for (int d = 0; d < DacCount; ++d)
            ranges[d] = KnownRange(status_.dacRange[d]);
        FrameSettings settings = CurrentFrameSettings();
        scales_ = Stacked(settings.shown, ranges, TraceScales());
        ShowFrame(true);
    });
    // Clears the offsets and leaves the scales as they are, so after Stack the traces overlap at
    // the scales that Stack chose.
    connect(OverlayButton, &QPushButton::clicked, this, [this] {
        for (TraceScale &t : scales_)
            t.offset = 0;
        ShowFrame(true);
    });
    ToolTabs->addTab(tracesPage, tr("Tra&ces"));
    Cursors = new TCursorPanel(ToolTabs);
    ToolTabs->addTab(Cursors, tr("C&ursors"));
    Measurements = new TMeasurePanel(ToolTabs);
    ToolTabs->addTab(Measurements, tr("Mea&surements"));

    auto *column = new QVBoxLayout(this);
    column->addWidget(ScopeView, 1);
    column->addLayout(settings);
    column->addLayout(trigger);
    column->addLayout(trigger2);
    column->addLayout(save);
    column->addWidget(ToolTabs);

    // These combos change what the acquisition looks for, so they go through SettingsChange.
    // Controls that change the drawing alone call ShowFrame(true) directly.
    for (QComboBox *combo : {TimebaseCombo, TriggerModeCombo, TriggerSourceCombo})
        connect(combo, &QComboBox::activated, this, [this] { SettingsChange(); });
    // The scales of the window's head set every trace of their unit.
    connect(VoltScaleCombo, &QComboBox::activated, this, [this] {
        for (TraceScale &t : scales_)
            t.voltsPerDivision = VoltScaleCombo->currentData().toDouble();
        ShowFrame(true);
    });
    connect(MilliampScaleCombo, &QComboBox::activated, this, [this] {
        for (TraceScale &t : scales_)
            t.milliampsPerDivision = MilliampScaleCombo->currentData().toDouble();
        ShowFrame(true);
    });
    // Unlike the combos' `activated`, valueChanged is also emitted when the program sets a value.
    // Code that sets these spins therefore blocks their signals or must bear a nested
    // SettingsChange.
    for (QDoubleSpinBox *spin : {TriggerLevelSpin, TriggerHysteresisSpin})
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { SettingsChange(); });
    connect(TriggerSlopeCombo, &QComboBox::activated, this, [this] { SettingsChange(); });
    connect(TriggerPositionSpin, &QSpinBox::valueChanged, this, [this] { SettingsChange(); });
    connect(HoldoffField, &TNumberField::ValueEntered, this, [this] { SettingsChange(); });
    // Waits until the user leaves the field or presses Enter with all eight characters in place,
    // so a half-typed pattern does not start a new search.
    connect(PatternEdit, &QLineEdit::editingFinished, this, [this] { SettingsChange(); });
    connect(RunStopButton, &QPushButton::clicked, this, [this] { RunStopButtonClick(); });
    // Keys as on a bench scope's front: Run/Stop and Single.
    RunStopButton->setShortcut(QKeySequence(Qt::Key_F5));
    SingleButton->setShortcut(QKeySequence(Qt::Key_F6));
    RunStopButton->setToolTip(tr("Run or stop (F5)"));
    SingleButton->setToolTip(tr("Single capture (F6)"));
    connect(SingleButton, &QPushButton::clicked, this, [this] { SingleButtonClick(); });
    connect(SaveCsvButton, &QPushButton::clicked, this, [this] { SaveCsvButtonClick(); });
    connect(SaveVcdButton, &QPushButton::clicked, this, [this] { SaveVcdButtonClick(); });
    connect(SavePngButton, &QPushButton::clicked, this, [this] { SavePngButtonClick(); });
    // An anchor of 0.5 keeps the middle of the screen in place; the wheel passes an anchor of its
    // own through ZoomAsked.
    connect(ZoomInButton, &QPushButton::clicked, this, [this] { Zoom(1 / ZoomStep, 0.5); });
    connect(ZoomOutButton, &QPushButton::clicked, this, [this] { Zoom(ZoomStep, 0.5); });
    connect(FitButton, &QPushButton::clicked, this, [this] { Fit(); });
    connect(PreviousCaptureButton, &QPushButton::clicked, this, [this] { StepCapture(-1); });
    connect(NextCaptureButton, &QPushButton::clicked, this, [this] { StepCapture(1); });
    connect(ScopeView, &TScopeView::ZoomAsked, this,
            [this](double factor, double anchor) { Zoom(factor, anchor); });
    connect(ScopeView, &TScopeView::PanAsked, this, [this](double fraction) { Pan(fraction); });
    connect(ScopeView, &TScopeView::BoxAsked, this,
            [this](double from, double to) { ZoomToBox(from, to); });
    connect(ScopeView, &TScopeView::FitAsked, this, [this] { Fit(); });
    // Turns a place on the screen into seconds from the axis's zero, using the view and reference
    // of the last frame drawn. With the view starting 100,000 cycles before the reference, a span
    // of 200,000 and a clock of 1 MHz, fraction 0.75 gives (-100,000 + 150,000) / 1,000,000 = 0.05
    // s. The floor of 1 on the clock avoids a division by zero before a status is read.
    connect(ScopeView, &TScopeView::TimeCursorDragged, this, [this](int which, double fraction) {
        const double clock = std::max<uint32_t>(status_.clockHz, 1);
        timeCursors_[static_cast<size_t>(which)] = (static_cast<double>(drawn_.begin - reference_) +
                                                    fraction * static_cast<double>(drawn_.Span())) /
                                                   clock;
        ShowFrame(true);
    });
    // The inverse of the placing in ShowCursors, where the offset is added before dividing by the
    // scale. At 2 V a division and an offset of 1 V, a cursor dragged to 1.5 divisions reads 1.5 *
    // 2 - 1 = 2 V.
    connect(ScopeView, &TScopeView::LevelCursorDragged, this, [this](int which, double divisions) {
        const int dac = Cursors->LevelTraceCombo->currentIndex();
        levelCursors_[static_cast<size_t>(which)] =
            divisions * PerDivision(dac) - scales_[static_cast<size_t>(dac)].offset;
        ShowFrame(true);
    });
    for (int i = 0; i < 2; ++i) {
        connect(Cursors->TimeFields[i], &TNumberField::ValueEntered, this, [this, i](double value) {
            timeCursors_[static_cast<size_t>(i)] = value;
            ShowFrame(true);
        });
        connect(Cursors->LevelFields[i], &TNumberField::ValueEntered, this,
                [this, i](double value) {
                    levelCursors_[static_cast<size_t>(i)] = value;
                    ShowFrame(true);
                });
    }
    connect(Cursors, &TCursorPanel::Changed, this, [this] { ShowFrame(true); });
    // Switching the cursors on places them anew within the view last drawn, so they are on the
    // screen even if the old positions lie far outside it.
    connect(Cursors->TimeCursorsCheck, &QCheckBox::clicked, this, [this](bool on) {
        if (on) {
            // Placed at 30 % and 70 % of the screen.
            const double clock = std::max<uint32_t>(status_.clockHz, 1);
            for (int i = 0; i < 2; ++i)
                timeCursors_[static_cast<size_t>(i)] =
                    (static_cast<double>(drawn_.begin - reference_) +
                     (0.3 + 0.4 * i) * static_cast<double>(drawn_.Span())) /
                    clock;
        }
    });
    // Two scale steps above and below the trace's own zero: at 2 V a division they start at 4 V
    // and -4 V, whatever the offset is.
    connect(Cursors->LevelCursorsCheck, &QCheckBox::clicked, this, [this](bool on) {
        if (on) {
            const double per = PerDivision(Cursors->LevelTraceCombo->currentIndex());
            levelCursors_ = {2 * per, -2 * per};
        }
    });
    connect(Measurements, &TMeasurePanel::Changed, this, [this] { ShowFrame(true); });
    // Forgets the statistics but not measured_, so the span on the screen is not counted again;
    // the new statistics start with the next span.
    connect(Measurements, &TMeasurePanel::ResetStatistics, this, [this] {
        statistics_ = {};
        ShowFrame(true);
    });
    // A page change needs a frame because Measure skips its work while the measurements page is
    // hidden: the table is filled when the page comes up.
    connect(ToolTabs, &QTabWidget::currentChanged, this, [this] { ShowFrame(true); });
    connect(ScopeView, &TScopeView::StepCaptureAsked, this,
            [this](int delta) { StepCapture(delta); });

    acquisition_.Configure(CurrentAcquireSettings());
    // Taken last, when the controls and scales_ hold their starting values and before saved
    // settings can be applied; RestoreDefaults plays this map back.
    defaults_ = Settings();
}

namespace {

// Keys of the settings kept between runs.
QString Key(const char *name, int index = -1)
{
    // One name serves a single setting or one of a numbered set: Key("axis") is "axis",
    // Key("offset", 3) is "offset/3". Changing a name orphans the values saved under it.
    return index < 0 ? QString::fromLatin1(name)
                     : QStringLiteral("%1/%2").arg(QLatin1String(name)).arg(index);
}

} // namespace

// Combos are saved by index, so reordering their items changes what a saved map means. Scales,
// offsets and cursors are saved as numbers. ApplySettings reads the same keys, so a setting added
// here needs its counterpart there.
QVariantMap TScopePanel::Settings() const
{
    QVariantMap m;
    m[Key("timebase")] = TimebaseCombo->currentIndex();
    m[Key("volts")] = VoltScaleCombo->currentIndex();
    m[Key("milliamps")] = MilliampScaleCombo->currentIndex();
    m[Key("triggerMode")] = TriggerModeCombo->currentIndex();
    m[Key("triggerSource")] = TriggerSourceCombo->currentIndex();
    m[Key("triggerLevel")] = TriggerLevelSpin->value();
    m[Key("triggerHysteresis")] = TriggerHysteresisSpin->value();
    m[Key("triggerSlope")] = TriggerSlopeCombo->currentIndex();
    m[Key("triggerPosition")] = TriggerPositionSpin->value();
    m[Key("triggerHoldoff")] = HoldoffField->Value();
    m[Key("triggerPattern")] = PatternEdit->text();
    for (int d = 0; d < DacCount; ++d) {
        const TraceScale &t = scales_[static_cast<size_t>(d)];
        m[Key("shown", d)] = TraceChecks[d]->isChecked();
        m[Key("voltsPerDivision", d)] = t.voltsPerDivision;
        m[Key("milliampsPerDivision", d)] = t.milliampsPerDivision;
        m[Key("offset", d)] = t.offset;
    }
    m[Key("logicLanes")] = LogicCheck->isChecked();
    m[Key("axis")] = AxisCombo->currentIndex();
    m[Key("timeCursors")] = Cursors->TimeCursorsCheck->isChecked();
    m[Key("levelCursors")] = Cursors->LevelCursorsCheck->isChecked();
    m[Key("levelCursorTrace")] = Cursors->LevelTraceCombo->currentIndex();
    for (int i = 0; i < 2; ++i) {
        m[Key("timeCursor", i)] = timeCursors_[static_cast<size_t>(i)];
        m[Key("levelCursor", i)] = levelCursors_[static_cast<size_t>(i)];
    }
    m[Key("measureOver")] = Measurements->OverCombo->currentIndex();
    m[Key("measureShow")] = Measurements->ShowCombo->currentIndex();
    m[Key("toolPage")] = ToolTabs->currentIndex();
    return m;
}

// Takes over the entries that are present and in range, and leaves a control as it is for the
// others, so a partial or outdated map does no harm to the rest. Setting combos and check boxes by
// program emits neither `activated` nor `clicked`; the one SettingsChange at the end passes the
// trigger settings on and redraws.
void TScopePanel::ApplySettings(const QVariantMap &m)
{
    // `count` is exclusive: an index is taken from 0 to count - 1. A value that does not convert
    // is skipped, not read as 0.
    auto integer = [&m](const QString &key, int count, auto set) {
        bool ok = false;
        const int v = m.value(key).toInt(&ok);
        if (m.contains(key) && ok && v >= 0 && v < count)
            set(v);
    };
    // Both ends are inclusive. NaN and infinities are refused here, as they would otherwise spread
    // through the scale arithmetic.
    auto number = [&m](const QString &key, double low, double high, auto set) {
        bool ok = false;
        const double v = m.value(key).toDouble(&ok);
        if (m.contains(key) && ok && std::isfinite(v) && v >= low && v <= high)
            set(v);
    };
    auto flag = [&m](const QString &key, auto set) {
        if (m.contains(key))
            set(m.value(key).toBool());
    };
    auto combo = [&](const char *key, QComboBox *box) {
        integer(Key(key), box->count(), [box](int v) { box->setCurrentIndex(v); });
    };
    combo("timebase", TimebaseCombo);
    combo("volts", VoltScaleCombo);
    combo("milliamps", MilliampScaleCombo);
    combo("triggerMode", TriggerModeCombo);
    combo("triggerSource", TriggerSourceCombo);
    combo("triggerSlope", TriggerSlopeCombo);
    combo("axis", AxisCombo);
    combo("measureOver", Measurements->OverCombo);
    combo("measureShow", Measurements->ShowCombo);
    integer(Key("levelCursorTrace"), DacCount,
            [this](int v) { Cursors->LevelTraceCombo->setCurrentIndex(v); });
    // Changing the page emits currentChanged, so a frame may be drawn here with the map half
    // applied; the SettingsChange at the end draws the final one.
    integer(Key("toolPage"), ToolTabs->count(), [this](int v) { ToolTabs->setCurrentIndex(v); });
    // No combo index is -1, so the key cannot match and UpdateTriggerUnit sets up the range anew
    // for a source that has a level. This has to come before the level is read from the map,
    // because the spin's minimum and maximum are what the saved level is checked against.
    levelFor_ = {-1, 0}; // the level's unit and range for the source chosen
    UpdateTriggerUnit();
    {
        // Each setValue would otherwise run SettingsChange with the later entries still unread.
        const QSignalBlocker a(TriggerLevelSpin), b(TriggerHysteresisSpin), c(TriggerPositionSpin);
        number(Key("triggerLevel"), TriggerLevelSpin->minimum(), TriggerLevelSpin->maximum(),
               [this](double v) { TriggerLevelSpin->setValue(v); });
        number(Key("triggerHysteresis"), 0, TriggerHysteresisSpin->maximum(),
               [this](double v) { TriggerHysteresisSpin->setValue(v); });
        // The bound is exclusive, so the 1 lets 100 % through.
        integer(Key("triggerPosition"), PercentMax + 1,
                [this](int v) { TriggerPositionSpin->setValue(v); });
    }
    number(Key("triggerHoldoff"), 0, HoldoffLimit, [this](double v) { HoldoffField->SetValue(v); });
    // A missing or incomplete pattern is not Acceptable to the field's validator, so the text
    // already there stays.
    const QString pattern = m.value(Key("triggerPattern")).toString();
    int at = 0;
    if (PatternEdit->validator()->validate(const_cast<QString &>(pattern), at) ==
        QValidator::Acceptable)
        PatternEdit->setText(pattern);
    // The ends of the step list bound what is accepted, 10 m to 50; a value between two steps is
    // kept as it is, and the trace's combo then shows no match for it.
    const double largest = TraceScales().back(), smallest = TraceScales().front();
    for (int d = 0; d < DacCount; ++d) {
        TraceScale &t = scales_[static_cast<size_t>(d)];
        flag(Key("shown", d), [this, d](bool v) { TraceChecks[d]->setChecked(v); });
        number(Key("voltsPerDivision", d), smallest, largest,
               [&t](double v) { t.voltsPerDivision = v; });
        number(Key("milliampsPerDivision", d), smallest, largest,
               [&t](double v) { t.milliampsPerDivision = v; });
        number(Key("offset", d), -OffsetLimit, OffsetLimit, [&t](double v) { t.offset = v; });
    }
    flag(Key("logicLanes"), [this](bool v) { LogicCheck->setChecked(v); });
    flag(Key("timeCursors"), [this](bool v) { Cursors->TimeCursorsCheck->setChecked(v); });
    flag(Key("levelCursors"), [this](bool v) { Cursors->LevelCursorsCheck->setChecked(v); });
    for (int i = 0; i < 2; ++i) {
        // From -1000 s to 1000 s, 100 times the longest holdoff. ShowCursors narrows the fields to
        // the stretch on the screen, but a stored cursor may lie outside it.
        number(Key("timeCursor", i), -HoldoffLimit * 100, HoldoffLimit * 100,
               [this, i](double v) { timeCursors_[static_cast<size_t>(i)] = v; });
        number(Key("levelCursor", i), -OffsetLimit, OffsetLimit,
               [this, i](double v) { levelCursors_[static_cast<size_t>(i)] = v; });
    }
    SettingsChange();
}

// Goes through ApplySettings, so the usual checks apply and the acquisition is configured once at
// the end. Kept captures are not touched.
void TScopePanel::RestoreDefaults()
{
    ApplySettings(defaults_);
}

// Gives the order for the keyboard and leaves its use to the caller. The panel still owns the
// widgets. A control added to the panel must be added here too, at its place on the screen.
std::vector<QWidget *> TScopePanel::TabOrder() const
{
    std::vector<QWidget *> order{ScopeView,          TimebaseCombo,         VoltScaleCombo,
                                 MilliampScaleCombo, DefaultsButton,        RunStopButton,
                                 SingleButton,       TriggerModeCombo,      TriggerSourceCombo,
                                 TriggerLevelSpin,   TriggerHysteresisSpin, TriggerSlopeCombo,
                                 PatternEdit,        TriggerPositionSpin,   HoldoffField};
    for (QWidget *w : {ZoomInButton, ZoomOutButton, FitButton, PreviousCaptureButton,
                       NextCaptureButton, SaveCsvButton, SaveVcdButton, SavePngButton})
        order.push_back(w);
    // The tools' tabs, then each page's controls (Tab reaches those of the page shown).
    order.push_back(ToolTabs); // its tab bar takes the focus
    for (QCheckBox *check : TraceChecks)
        order.push_back(check);
    for (QComboBox *combo : ScaleCombos)
        order.push_back(combo);
    for (TNumberField *field : OffsetFields)
        order.push_back(field);
    for (QWidget *w : {static_cast<QWidget *>(LogicCheck), static_cast<QWidget *>(AxisCombo),
                       static_cast<QWidget *>(StackButton), static_cast<QWidget *>(OverlayButton)})
        order.push_back(w);
    for (QWidget *w : std::initializer_list<QWidget *>{
             Cursors->TimeCursorsCheck, Cursors->TimeFields[0], Cursors->TimeFields[1],
             Cursors->LevelCursorsCheck, Cursors->LevelFields[0], Cursors->LevelFields[1],
             Cursors->LevelTraceCombo, Measurements->OverCombo, Measurements->ShowCombo,
             Measurements->ResetButton, Measurements->Table})
        order.push_back(w);
    return order;
}

// Switches to another board, or to none, and drops what belonged to the old one: status, captures,
// recent triggers and the shown span. The controls' settings stay.
void TScopePanel::SetBoard(std::optional<uint64_t> board)
{
    board_ = board;
    // With no board, what acts on a capture does nothing: off until there is one.
    for (QWidget *w : {RunStopButton, SingleButton})
        w->setEnabled(board.has_value());
    status_ = CardStatus{};
    // Leaves the stopped capture before the list behind it is emptied, so showing_ does not
    // outlast the captures it counts in.
    Thaw();
    captures_.Clear(); // another board's captures
    recent_.clear();
    shown_.reset();
    lastDivider_ = 0;
    acquisition_.Restart();
    // A scope stopped on the old board starts again for the new one. In Single mode the button is
    // left alone, since running again there would be a new request for one capture.
    if (!RunStopButton->isChecked() && acquisition_.Current().mode != TriggerMode::Single) {
        RunStopButton->setChecked(true);
        acquisition_.SetRunning(true);
    }
    ShowFrame(true);
}

// Takes one reading of the card: the status first, then the events, then the frame. `readouts`
// lets the caller refresh the number fields less often than the picture.
void TScopePanel::Feed(BoardReader::Result result, const CardStatus &status,
                       std::span<const Event> events, bool readouts)
{
    status_ = status;
    // The last divider that was not 0 is remembered, so a status without one does not take the
    // rate away from the events that follow.
    if (status.rateDivider != 0)
        lastDivider_ = status.rateDivider;
    // After a restart the old cycles no longer line up with the new ones, so the timeline begins
    // afresh and the acquisition forgets where it was searching.
    if (result == BoardReader::Result::Restarted) {
        timeline_.Start(status, events);
        acquisition_.Restart();
    } else {
        // The events go in before the time moves on to nowCycle, so the record does not claim to
        // know that stretch before the events in it are there.
        timeline_.Add(events, lastDivider_);
        timeline_.AdvanceTo(status.nowCycle);
    }
    timeline_.AddFifoSample(status.nowCycle, status.fifoLevel);
    if (readouts)
        UpdateReadouts();
    // Passing false allows the frame to be skipped when neither the span nor the picture would
    // change.
    ShowFrame(false);
}

// Refreshes the number fields from a status alone; the timeline and the picture stay as they are.
void TScopePanel::FeedStatus(const CardStatus &status)
{
    status_ = status;
    UpdateReadouts();
}

// Puts `why` on the screen over whatever message the frame has. An empty text takes it away again.
void TScopePanel::ShowUnavailable(const QString &why)
{
    unavailable_ = why;
    ShowFrame(true);
}

// Shows the card as it is now, even while a stopped capture is on the screen. The trigger's unit
// is brought up to date here as well, because a new DAC range changes it.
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

TriggerSource TScopePanel::SourceOf(int index)
{
    if (index < DacCount)
        return TriggerSource::Dac;
    if (index < DacCount + PortALineCount)
        return TriggerSource::PortLine;
    constexpr int Pattern = DacCount + PortALineCount;
    return index == Pattern       ? TriggerSource::PortPattern
           : index == Pattern + 1 ? TriggerSource::Underrun
                                  : TriggerSource::FifoLevel;
}

void TScopePanel::UpdateTriggerUnit()
{
    // The level in the DAC's unit and within its range (a 4-20 mA DAC's never at 0 mA), or in
    // words of the FIFO; none for Port A and underruns.
    const int index = TriggerSourceCombo->currentIndex();
    const TriggerSource source = SourceOf(index);
    QString suffix;
    double bottom = -LevelLimit, top = LevelLimit;
    if (source == TriggerSource::Dac) {
        const uint32_t range = KnownRange(status_.dacRange[static_cast<size_t>(index)]);
        suffix = QLatin1Char(' ') + board::RangeUnit(range);
        bottom = board::RangeBottom(range);
        top = board::RangeTop(range);
    } else if (source == TriggerSource::FifoLevel) {
        suffix = tr(" words");
        bottom = 0;
        // At least 1, so the spin has a range with some width even when the capacity is still 0.
        top = std::max<double>(status_.fifoCapacity, 1);
    }
    const bool level = source == TriggerSource::Dac || source == TriggerSource::FifoLevel;
    TriggerLevelSpin->setEnabled(level);
    TriggerHysteresisSpin->setEnabled(level);
    TriggerSlopeCombo->setEnabled(level || source == TriggerSource::PortLine);
    PatternEdit->setEnabled(source == TriggerSource::PortPattern);
    // A source without a level leaves levelFor_ and the spin alone, so returning to the previous
    // DAC finds its level unchanged.
    if (!level)
        return;
    // Set up again only when the source or its range changed: a level the user chose stays.
    const bool known = status_.clockHz != 0; // until a status is read, ranges are not known
    const std::pair<int, double> key{index, known ? bottom + 2 * top : 0};
    if (key == levelFor_)
        return;
    // Stored before the spins are touched: setMaximum at the end may lower the hysteresis and emit
    // valueChanged, which leads back here through SettingsChange. That nested call finds the key
    // equal and returns.
    levelFor_ = key;
    if (!known) {
        bottom = -LevelLimit;
        top = LevelLimit;
    }
    TriggerLevelSpin->setSuffix(suffix);
    TriggerHysteresisSpin->setSuffix(suffix);
    // Read before setRange, which would clamp it. A level of 15 moved to a range of 0 to 10 goes
    // to the middle, 5; read afterwards it would be 10 and look as if it were within range.
    const double value = TriggerLevelSpin->value();
    const QSignalBlocker blocker(TriggerLevelSpin);
    TriggerLevelSpin->setRange(bottom, top);
    // A level outside the new range goes to its middle.
    TriggerLevelSpin->setValue(value < bottom || value > top ? (bottom + top) / 2 : value);
    // A quarter of the range, but at least 10: a FIFO of 4096 words allows 1024, while a range of
    // 20 V stays at 10.
    TriggerHysteresisSpin->setMaximum(std::max(HysteresisLimit, (top - bottom) / 4));
}

// Collects what the drawing needs from the controls and scales_. Measure and Stack use it too, so
// the three agree on which traces are shown.
FrameSettings TScopePanel::CurrentFrameSettings() const
{
    FrameSettings settings;
    settings.scales = scales_;
    settings.logic = LogicCheck->isChecked();
    for (int d = 0; d < DacCount; ++d)
        settings.shown[d] = TraceChecks[d]->isChecked();
    return settings;
}

// Reads the whole trigger setup from the controls. SettingsChange compares the result with what
// the acquisition has, so a field left out here would not be noticed when it changes.
Acquisition::Settings TScopePanel::CurrentAcquireSettings() const
{
    Acquisition::Settings settings;
    settings.mode = static_cast<TriggerMode>(TriggerModeCombo->currentIndex());
    const int index = TriggerSourceCombo->currentIndex();
    settings.source = SourceOf(index);
    // The combo's index is a DAC's number only for the first entries, and a line's number once the
    // DACs are taken off; for other sources both stay 0.
    settings.dac = settings.source == TriggerSource::Dac ? index : 0;
    settings.line = settings.source == TriggerSource::PortLine ? index - DacCount : 0;
    // The pattern's text: line 7 first.
    const QString pattern = PatternEdit->text();
    for (int i = 0; i < pattern.size() && i < PortALineCount; ++i) {
        const auto bit = static_cast<uint8_t>(1u << (PortALineCount - 1 - i));
        if (pattern[i] == QLatin1Char('0') || pattern[i] == QLatin1Char('1'))
            settings.mask |= bit;
        if (pattern[i] == QLatin1Char('1'))
            settings.pattern |= bit;
    }
    settings.trigger = {TriggerLevelSpin->value(), TriggerHysteresisSpin->value(),
                        static_cast<Slope>(TriggerSlopeCombo->currentIndex())};
    settings.secondsPerDivision = TimebaseCombo->currentData().toDouble();
    // From percent to a fraction of the screen: 50 gives 0.5.
    settings.position = TriggerPositionSpin->value() / static_cast<double>(PercentMax);
    settings.holdoffSeconds = HoldoffField->Value();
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

// Steps the acquisition, freezes a finished single capture, builds the frame and its labels, and
// shows them. `rebuild` asks for a picture even when no new span was found, as after a change of
// settings. A stopped capture takes the place of the running span throughout, and the acquisition
// is not stepped while one is shown.
void TScopePanel::ShowFrame(bool rebuild)
{
    // A screen of another size needs a frame of its own.
    rebuild = rebuild || ScopeView->Columns() != ScopeView->Shown().columns;
    const StoredCapture *document = Document();
    // Running free over a still card (no event since the last frame, and a frame of flat,
    // known traces with no underrun): the next frame would be the same picture.
    stillShown_ = !rebuild && !document && stillPicture_ && timeline_.End() == shownEnd_ &&
                  acquisition_.State() == AcquireState::FreeRunning;
    if (stillShown_)
        return;
    if (!document && board_ && acquisition_.Running()) {
        if (const auto next = acquisition_.Step(timeline_)) {
            shown_ = next;
            // Successive steps can return the same triggered span again; comparing it with the
            // last entry keeps it from being listed twice. Spans without a trigger are not listed.
            if (next->trigger && (recent_.empty() || !(recent_.back() == *next))) {
                recent_.push_back(*next);
                // Keeps as many triggers as a capture list holds by default and drops the oldest;
                // Freeze turns them into captures.
                while (recent_.size() > CaptureList::DefaultCount)
                    recent_.pop_front();
            }
        } else if (!rebuild && acquisition_.State() != AcquireState::FreeRunning) {
            // Nothing new was found while waiting, so the last picture stays and only the state's
            // text changes.
            AcquireLabel->setText(AcquireText());
            return;
        }
        // A single capture is complete. Freeze changes which record is shown, so Document() has to
        // be asked again before the frame is built. setChecked emits no clicked, so the stop
        // handler does not run as well.
        if (acquisition_.State() == AcquireState::Captured) {
            Freeze();
            RunStopButton->setChecked(false);
            document = Document();
        }
    }
    AcquireLabel->setText(AcquireText());
    UpdateCaptureControls();
    // Bound after a possible Freeze, which may have moved timeline_ away; a reference taken
    // earlier could show an emptied record.
    const Timeline &record = document ? *document->record : timeline_;
    FrameSettings settings = CurrentFrameSettings();
    // A stopped capture is drawn from its raw events however many are in view, which keeps the
    // detail when zoomed out.
    if (document)
        settings.maxRawEvents = AllEvents;
    std::optional<Viewport> view;
    std::optional<int64_t> trigger;
    int64_t reference = 0; // time 0 of the axis: the trigger, else the newest moment
    if (document) {
        view = view_;
        trigger = document->span.trigger;
        reference = trigger.value_or(document->span.end);
    } else if (shown_) {
        view = Viewport{shown_->begin, shown_->end};
        trigger = shown_->trigger;
        reference = trigger.value_or(shown_->end);
    }
    ScopeLabels labels;
    const QString point = QLocale().decimalPoint();
    const uint32_t clock = std::max<uint32_t>(record.ClockHz(), 1);
    // Derived from the view, since zooming leaves the steps of the combo: a span of 200,000 cycles
    // at 1 MHz is 0.2 s, over 10 divisions 20 ms each. Without a view the combo's value stands in.
    const double timebase = view ? static_cast<double>(view->Span()) / clock / HorizontalDivisions
                                 : TimebaseCombo->currentData().toDouble();
    const int axis = AxisCombo->currentIndex();
    labels.scales =
        PerDivisionText(timebase, QStringLiteral("s"), point) + QStringLiteral("   ") +
        tr("DAC %1: %2").arg(axis).arg(PerDivisionText(PerDivision(axis), UnitOf(axis), point));
    // The vertical axis of one trace: its value at each division line, top to bottom.
    UpdateTraceScales();
    if (settings.shown[axis]) {
        labels.axisDac = axis;
        const uint32_t range = KnownRange(status_.dacRange[static_cast<size_t>(axis)]);
        // Nine labels for eight divisions. The middle line is 0, so the lines run from 4 divisions
        // at the top down to -4 at the bottom.
        for (int line = 0; line <= VerticalDivisions; ++line)
            labels.valueAxis.push_back(
                EngineeringText(ValueAtDivisions(VerticalDivisions / 2.0 - line, range,
                                                 settings.scales[static_cast<size_t>(axis)]),
                                UnitOf(axis), point));
    }
    Frame frame;
    double referenceDivision = HorizontalDivisions;
    if (view && record.Started()) {
        frame = BuildFrame(record, view->begin, view->end, ScopeView->Columns(), settings);
        // The view is half open: a trigger at view->end belongs to the next stretch and gets no
        // mark.
        if (trigger && *trigger >= view->begin && *trigger < view->end)
            frame.triggerX = static_cast<float>(Fraction(*view, *trigger) * frame.columns);
        // May fall below 0 or above 10 when a zoomed view has left the trigger behind; the time
        // labels then count from a point off the screen.
        referenceDivision = Fraction(*view, reference) * HorizontalDivisions;
    } else {
        // With nothing to draw, the frame still carries the screen's width. ShowFrame compares
        // that width next time, and a wrong one would force a rebuild at each call.
        frame.columns = ScopeView->Columns();
        frame.shown = settings.shown;
        labels.message = !board_                ? tr("No board to show")
                         : !timeline_.Started() ? tr("Waiting for the card")
                                                : AcquireText();
    }
    const int dac = TriggerSourceCombo->currentIndex();
    // The level's mark is drawn for a DAC alone; a FIFO level has no trace whose scale could place
    // it.
    if (SourceOf(dac) == TriggerSource::Dac) {
        labels.triggerDac = dac;
        const uint32_t range = KnownRange(status_.dacRange[static_cast<size_t>(dac)]);
        labels.triggerLevel =
            Divisions(TriggerLevelSpin->value(), range, settings.scales[static_cast<size_t>(dac)]);
    }
    labels.timeAxis = TimeAxisLabels(timebase, referenceDivision, point);
    if (view && record.Started()) {
        // Kept for the cursor handlers, which turn places on the screen back into times and need
        // the view actually drawn.
        reference_ = reference;
        drawn_ = *view;
        // Lent to ShowCursors for this one call and cleared right after, since the record it
        // points into can be moved or dropped by a later Freeze or Thaw.
        portChanges_ = &record.PortChanges();
        ShowCursors(labels, *view, reference, clock, frame.columns);
        portChanges_ = nullptr;
        // A running span is new when it differs from the one last measured, so redrawing the same
        // span for a setting adds nothing to the statistics. Stopped captures do not count.
        const bool newCapture = !document && shown_ && !(measured_ == shown_);
        Measure(record, *view, reference, clock, newCapture);
    }
    if (!unavailable_.isEmpty())
        labels.message = unavailable_;
    ScopeView->Show(frame, labels);
    // Remembered with stillPicture_ for the next call: if the timeline has not grown an event and
    // this picture was still, a free-running scope can skip the frame.
    shownEnd_ = timeline_.End();
    // A picture is still when it would look the same a moment later: flat traces, no gaps, no
    // cursors whose readings move, no table to refresh. The text compared is the one ShowCursors
    // writes when there are no readings, so the two must be changed together.
    stillPicture_ = !document && !frame.coarse && frame.gaps.empty() &&
                    Cursors->CursorReadout->text() == tr("no cursors on") &&
                    ToolTabs->currentWidget() != Measurements && Flat(frame);
    // Saving needs a span; SaveCsvButtonClick and SaveVcdButtonClick check for one again.
    const bool any = view.has_value();
    SaveCsvButton->setEnabled(any);
    SaveVcdButton->setEnabled(any);
}

// Picks the trace's volt or milliampere scale by the range the DAC has now, so the result can
// change with a status although no control was touched.
double TScopePanel::PerDivision(int dac) const
{
    return scales_[static_cast<size_t>(dac)].PerDivision(Current(dac));
}

// True when the DAC's present range is a current range, which makes milliamperes its unit.
bool TScopePanel::Current(int dac) const
{
    return board::RangeOf(KnownRange(status_.dacRange[static_cast<size_t>(dac)])).current;
}

// Writes the unit into the scale items, so step 0.01 reads "10 mV/div" on a voltage range and "10
// µA/div" on a current one, and selects the item that matches the scale in use.
void TScopePanel::UpdateTraceScales()
{
    // Each DAC's scale and offset in the unit of its range now.
    const QString point = QLocale().decimalPoint();
    for (int d = 0; d < DacCount; ++d) {
        const QString unit = UnitOf(d);
        QComboBox *combo = ScaleCombos[d];
        const double per = PerDivision(d);
        for (int i = 0; i < combo->count(); ++i) {
            const QString text = PerDivisionText(combo->itemData(i).toDouble(), unit, point);
            if (combo->itemText(i) != text)
                combo->setItemText(i, text);
            // Compared within one part in 1e9, because the steps come from repeated multiplication
            // and the scale may come from saved settings. A scale between two steps matches none
            // and leaves the selection where it was.
            if (std::fabs(combo->itemData(i).toDouble() - per) < per * 1e-9 &&
                combo->currentIndex() != i)
                combo->setCurrentIndex(i);
        }
        // A field being typed in keeps its text; ShowFrame may run many times while the user is
        // still at it.
        if (!OffsetFields[d]->hasFocus()) {
            OffsetFields[d]->SetUnit(unit);
            OffsetFields[d]->SetValue(scales_[static_cast<size_t>(d)].offset);
        }
    }
}

QString TScopePanel::UnitOf(int dac) const
{
    return board::RangeUnit(KnownRange(status_.dacRange[static_cast<size_t>(dac)]));
}

// Brings the cursor fields up to date, places the cursors that are on, and gathers their readings
// for the readout and the screen. Times are in seconds from `reference`, and the view must not be
// empty, since its width divides the cursor positions.
void TScopePanel::ShowCursors(ScopeLabels &labels, const Viewport &view, int64_t reference,
                              uint32_t clockHz, int columns)
{
    const QString point = QLocale().decimalPoint();
    QStringList readings;
    // Time cursors: typed within the screen's stretch, shown in columns.
    const double left = static_cast<double>(view.begin - reference) / clockHz;
    const double right = static_cast<double>(view.end - reference) / clockHz;
    for (int i = 0; i < 2; ++i) {
        TNumberField *field = Cursors->TimeFields[static_cast<size_t>(i)];
        field->SetRange(left, right);
        if (!field->hasFocus())
            field->SetValue(timeCursors_[static_cast<size_t>(i)]);
    }
    if (Cursors->TimeCursorsCheck->isChecked()) {
        for (int i = 0; i < 2; ++i)
            labels.timeCursors[static_cast<size_t>(i)] = static_cast<float>(
                (timeCursors_[static_cast<size_t>(i)] - left) / (right - left) * columns);
        // Signed, from the first cursor to the second; the frequency below uses its size. Cursors
        // at -0.05 and 0.05 s read 100 ms and 10 Hz, and two at one place get no frequency, as it
        // would divide by zero.
        const double dt = timeCursors_[1] - timeCursors_[0];
        readings << tr("\u0394t %1").arg(EngineeringText(dt, QStringLiteral("s"), point));
        if (dt != 0)
            readings << tr("1/\u0394t %1")
                            .arg(EngineeringText(1 / std::fabs(dt), QStringLiteral("Hz"), point));
        // Port A's lines at each time cursor, line 7 first.
        if (portChanges_) {
            for (int i = 0; i < 2; ++i) {
                const int64_t at =
                    reference + std::llround(timeCursors_[static_cast<size_t>(i)] * clockHz);
                const auto &changes = *portChanges_;
                auto it =
                    std::upper_bound(changes.begin(), changes.end(), at,
                                     [](int64_t t, const PortChange &c) { return t < c.cycle; });
                if (it != changes.begin())
                    readings << tr("Port A at T%1 %2")
                                    .arg(i + 1)
                                    .arg(std::prev(it)->lines & 0xFF, PortALineCount, 2,
                                         QLatin1Char('0'));
            }
        }
    }
    // Level cursors on their trace, in its unit.
    const int dac = Cursors->LevelTraceCombo->currentIndex();
    const QString unit = UnitOf(dac);
    for (TNumberField *field : Cursors->LevelFields)
        if (!field->hasFocus())
            field->SetUnit(unit);
    for (int i = 0; i < 2; ++i)
        if (!Cursors->LevelFields[static_cast<size_t>(i)]->hasFocus())
            Cursors->LevelFields[static_cast<size_t>(i)]->SetValue(
                levelCursors_[static_cast<size_t>(i)]);
    if (Cursors->LevelCursorsCheck->isChecked()) {
        // The offset is added before dividing, so a cursor moves with its trace: a level of 2 V
        // with an offset of 1 V at 2 V a division sits 1.5 divisions above the middle.
        labels.levelDac = dac;
        for (int i = 0; i < 2; ++i)
            labels.levelCursors[static_cast<size_t>(i)] = static_cast<float>(
                (levelCursors_[static_cast<size_t>(i)] + scales_[static_cast<size_t>(dac)].offset) /
                PerDivision(dac));
        readings << tr("\u0394%1 %2")
                        .arg(unit == QLatin1String("mA") ? QStringLiteral("I")
                                                         : QStringLiteral("V"))
                        .arg(EngineeringText(levelCursors_[1] - levelCursors_[0], unit, point));
    }
    // ShowFrame compares this field with the text for no readings to decide whether the picture is
    // still.
    Cursors->CursorReadout->SetValue(readings.isEmpty() ? tr("no cursors on")
                                                        : readings.join(QStringLiteral(", ")));
    labels.cursorText = readings.join(QStringLiteral("   "));
}

// Measures each shown trace over the screen or between the time cursors and fills the table.
// Statistics therefore grow only from spans drawn while the page is open.
void TScopePanel::Measure(const Timeline &record, const Viewport &view, int64_t reference,
                          uint32_t clockHz, bool newCapture)
{
    // Measured only while the table is shown: a walk over the events on the screen.
    if (ToolTabs->currentWidget() != Measurements)
        return;
    int64_t from = view.begin, to = view.end;
    if (Measurements->MeasuredOver() == TMeasurePanel::Over::Cursors &&
        Cursors->TimeCursorsCheck->isChecked()) {
        const auto at = [&](double seconds) { return reference + std::llround(seconds * clockHz); };
        // The cursors may be in either order. The stretch is half open and at least one cycle
        // long, so two cursors at one place still give a valid one.
        from = at(std::min(timeCursors_[0], timeCursors_[1]));
        to = std::max<int64_t>(from + 1, at(std::max(timeCursors_[0], timeCursors_[1])));
    }
    const FrameSettings settings = CurrentFrameSettings();
    std::array<std::optional<cardscope::Measurements>, DacCount> current;
    // No held values, for instance, leaves the entries empty; the table is still set, with the
    // statistics gathered so far.
    if (const auto held =
            HeldValues(record, from, to, Document() ? AllEvents : settings.maxRawEvents)) {
        for (int d = 0; d < DacCount; ++d)
            if (settings.shown[d])
                current[d] = cardscope::Measure((*held)[d], from, to, clockHz);
    }
    // measured_ is set even when no trace gave a result, so the same span is not tried for the
    // statistics again at the next redraw.
    if (newCapture) {
        measured_ = shown_;
        for (int d = 0; d < DacCount; ++d)
            if (current[d])
                statistics_[d].Add(*current[d]);
    }
    std::array<QString, DacCount> units;
    for (int d = 0; d < DacCount; ++d)
        units[d] = UnitOf(d);
    Measurements->SetMeasurements(current, statistics_, units, settings.shown);
}

// A trace comes either as steps or as columns, and both forms are checked against their first
// level. NaN marks an unknown stretch and counts as not flat, since it may be filled in later. A
// trace with neither form passes.
bool TScopePanel::Flat(const Frame &frame)
{
    // Every shown trace one known level from edge to edge, Port A's lines too.
    for (int d = 0; d < DacCount; ++d) {
        if (!frame.shown[d])
            continue;
        const TraceFrame &trace = frame.traces[d];
        if (!trace.steps.empty()) {
            for (const PixelStep &step : trace.steps)
                if (std::isnan(step.divisions) || step.divisions != trace.steps.front().divisions)
                    return false;
            continue;
        }
        for (const Column &column : trace.columns)
            if (std::isnan(column.low) || column.low != column.high ||
                column.low != trace.columns.front().low)
                return false;
    }
    // A lane with more than one stretch has an edge in view, and a negative level is an unknown
    // one; either makes the picture one that can change.
    for (const auto &lane : frame.lines)
        if (lane.size() > 1 || (lane.size() == 1 && lane.front().level < 0))
            return false;
    return true;
}

// The stopped capture on the screen, or null while the running picture is shown. The pointer leads
// into captures_, so it should be fetched again after anything that adds to or clears that list.
const StoredCapture *TScopePanel::Document() const
{
    return showing_ && *showing_ < captures_.Size() ? &captures_.At(*showing_) : nullptr;
}

// Turns the picture on the screen, and the recent triggers before it, into kept captures and shows
// the newest. Without a span, or when a capture is already shown, it does nothing, so a second
// call adds no duplicates. It draws nothing: the caller follows with ShowFrame.
void TScopePanel::Freeze()
{
    if (!shown_ || Document())
        return;
    // The span shown and, newest first, the triggers shown before it, as far as the record
    // still holds them and one copy of it stays within bounds.
    const Shown newest = *shown_;
    // A span of 200,000 cycles gets 100,000 on either side, so the copy covers 400,000.
    const auto margin =
        static_cast<int64_t>(CaptureMargin * static_cast<double>(newest.end - newest.begin));
    int64_t from = newest.begin - margin;
    const int64_t to = newest.end + margin;
    // Newest first while collecting, because older captures are added only as far as they fit.
    std::vector<Shown> taken{newest};
    std::shared_ptr<const Timeline> record;
    // The raw events reach back as far as anything the record holds (it may start later).
    auto rawCovers = [this](int64_t cycle) {
        return timeline_.RawFrom() <= std::max(cycle, timeline_.CoarseFrom());
    };
    // The newest span decides between copy and move: its raw events must still be there, and with
    // the margins they must fit within one copy.
    if (rawCovers(newest.begin) && timeline_.EventsIn(from, to) <= MaxCaptureEvents) {
        for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
            if (*it == newest)
                continue;
            // Each older capture stretches the one copy further back. With from at -100,000 and an
            // older span starting at -500,000, the copy would start at -600,000. The first that
            // does not fit ends the search, since those before it would need a wider copy still.
            const int64_t wider = std::min(from, it->begin - margin);
            if (!rawCovers(it->begin) || timeline_.EventsIn(wider, to) > MaxCaptureEvents)
                break;
            from = wider;
            taken.push_back(*it);
        }
        // One copy serves all the captures taken here; they share it, and it lives until the last
        // of them is gone.
        record = timeline_.Excerpt(from, to);
    } else {
        // Longer than a copy may be (a slow timebase, or more events than a copy holds): the
        // record itself is kept, and the scope starts a new one when it runs again.
        record = std::make_shared<const Timeline>(std::move(timeline_));
        // A moved-from timeline is not to be relied on, so a fresh one takes its place at once.
        timeline_ = Timeline();
    }
    // Added oldest first, which puts the newest at the end of the list, where the ShowCapture call
    // below looks for it.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
        captures_.Add({record, *it});
    // These triggers are captures now or could not be kept; left in place, they would be added
    // again at the next stop.
    recent_.clear();
    ShowCapture(captures_.Size() - 1);
}

// Selects a capture and resets the view to the span it was taken with, dropping any zoom. A very
// short span is widened to MinViewSpan. The caller draws.
void TScopePanel::ShowCapture(size_t index)
{
    if (index >= captures_.Size())
        return;
    showing_ = index;
    const Shown &span = captures_.At(index).span;
    view_ = {span.begin, std::max(span.end, span.begin + MinViewSpan)};
}

// Returns to the running picture. The captures stay in the list and can be stepped to again.
void TScopePanel::Thaw()
{
    showing_.reset();
}

// Stops as the Run/Stop button would, but without a redraw; StepCapture uses it and draws
// afterwards. The button is set by hand because no click did it.
void TScopePanel::Stop()
{
    if (!acquisition_.Running())
        return;
    RunStopButton->setChecked(false);
    acquisition_.SetRunning(false);
    Freeze();
}

// Counts from 1 for the user: index 0 of three captures reads "1 of 3". Previous is also enabled
// on the running picture when captures exist, as StepCapture then stops the scope first.
void TScopePanel::UpdateCaptureControls()
{
    const bool document = Document() != nullptr;
    CaptureReadout->SetValue(captures_.Empty() ? tr("none")
                             : document ? tr("%1 of %2").arg(*showing_ + 1).arg(captures_.Size())
                                        : tr("%1 kept").arg(captures_.Size()));
    for (QPushButton *b : {ZoomInButton, ZoomOutButton, FitButton})
        b->setEnabled(document);
    PreviousCaptureButton->setEnabled(!captures_.Empty() && (!document || *showing_ > 0));
    NextCaptureButton->setEnabled(document && *showing_ + 1 < captures_.Size());
}

// Serves the buttons and the wheel. On a stopped capture it scales view_ about `anchor`, a
// fraction of the screen; on the running picture it moves the timebase one step and the anchor has
// no effect.
void TScopePanel::Zoom(double factor, double anchor)
{
    const StoredCapture *document = Document();
    if (!document) {
        // Running: the wheel steps the timebase.
        const int step = factor < 1 ? -1 : 1;
        // Clamped at both ends of the list; at the end nothing changes and no new search is
        // started.
        const int index =
            std::clamp(TimebaseCombo->currentIndex() + step, 0, TimebaseCombo->count() - 1);
        if (index != TimebaseCombo->currentIndex()) {
            TimebaseCombo->setCurrentIndex(index);
            // Called by hand, since setCurrentIndex emits no `activated`.
            SettingsChange();
        }
        return;
    }
    // The longest view is twice what the record knows: 400,000 known cycles allow a span of
    // 800,000. MinViewSpan keeps the limit usable for a tiny record.
    const int64_t extent = document->record->KnownUntil() - document->record->RawFrom();
    view_ = Zoomed(view_, factor, anchor, std::max<int64_t>(2 * extent, MinViewSpan));
    ShowFrame(true);
}

// Moves the view of a stopped capture by a fraction of the screen; a running picture follows the
// newest events and is left alone.
void TScopePanel::Pan(double fraction)
{
    if (!Document())
        return;
    view_ = Panned(view_, fraction);
    ShowFrame(true);
}

// Narrows the view to the part between two places on the screen, given as fractions of it; it
// works on a stopped capture only.
void TScopePanel::ZoomToBox(double from, double to)
{
    if (!Document())
        return;
    view_ = Boxed(view_, from, to);
    ShowFrame(true);
}

void TScopePanel::Fit()
{
    const StoredCapture *document = Document();
    if (!document)
        return;
    const Timeline &record = *document->record;
    // The span may begin before the raw events do, when the whole record was kept for a slow
    // timebase; the earlier of the two leaves none of the capture out.
    const int64_t from = std::min(record.RawFrom(), document->span.begin);
    view_ = {from, std::max(record.KnownUntil(), from + MinViewSpan)};
    ShowFrame(true);
}

// Moves through the kept captures by `delta`, -1 for older and 1 for newer, and stops at the ends
// without wrapping round.
void TScopePanel::StepCapture(int delta)
{
    if (captures_.Empty())
        return;
    if (!Document()) {
        // From the running picture: stop on it, then step back from the newest.
        Stop();
        // Stopping has put the newest capture on the screen. There is nothing newer to step to, so
        // Next ends here; Previous goes on from it. If four captures are kept after the stop, it
        // moves from index 3 to 2, "3 of 4".
        if (delta > 0 || !Document()) {
            ShowFrame(true);
            return;
        }
    }
    // Signed, so that stepping back from the first capture gives -1, which is refused, and does
    // not wrap to a huge index.
    const auto index = static_cast<int64_t>(*showing_) + delta;
    if (index < 0 || index >= static_cast<int64_t>(captures_.Size()))
        return;
    ShowCapture(static_cast<size_t>(index));
    ShowFrame(true);
}

// Passes the controls to the acquisition and decides what becomes of a stopped picture.
// UpdateTriggerUnit goes first because it can move the level into a new range, and the settings
// must be read after that.
void TScopePanel::SettingsChange()
{
    UpdateTriggerUnit();
    const Acquisition::Settings settings = CurrentAcquireSettings();
    // Both comparisons need the old settings, so they come before Configure replaces them.
    const bool searchChanged = !(settings == acquisition_.Current());
    const bool timebaseChanged =
        settings.secondsPerDivision != acquisition_.Current().secondsPerDivision;
    acquisition_.Configure(settings);
    // While stopped in Auto or Normal, a changed trigger leaves the capture on the screen and
    // takes effect at the next run. A change in Single mode starts looking again at once. The
    // button then follows what the acquisition says after Configure.
    if (searchChanged && (acquisition_.Running() || settings.mode == TriggerMode::Single)) {
        // A new search: the stopped picture gives way to the running one.
        Thaw();
        RunStopButton->setChecked(acquisition_.Running());
    } else if (timebaseChanged && Document()) {
        // A stopped capture is drawn anew at the timebase chosen, about its trigger when it is
        // on the screen.
        const StoredCapture &document = *Document();
        double anchor = 0.5;
        if (document.span.trigger) {
            const double at = Fraction(view_, *document.span.trigger);
            // A trigger on the screen stays where it is while the span changes round it; one that
            // was panned away would pull the view off, so the middle is used instead.
            if (at >= 0 && at <= 1)
                anchor = at;
        }
        view_ = WithSpan(view_, SpanCycles(settings.secondsPerDivision, document.record->ClockHz()),
                         anchor);
    }
    ShowFrame(true);
}

// The button has toggled already, so its state is the one asked for. Going up freezes the last
// picture; going down leaves the capture for the running one.
void TScopePanel::RunStopButtonClick()
{
    const bool run = RunStopButton->isChecked();
    if (run) {
        // Run runs continuously: after Single, in the mode the scope had before it.
        if (TriggerModeCombo->currentIndex() == static_cast<int>(TriggerMode::Single)) {
            // runMode_ is written by the Single button, not by the mode combo. The new mode must
            // be configured before the acquisition runs, or it would stop again after one trigger.
            TriggerModeCombo->setCurrentIndex(static_cast<int>(runMode_));
            acquisition_.Configure(CurrentAcquireSettings());
        }
        acquisition_.SetRunning(true);
        Thaw();
    } else {
        acquisition_.SetRunning(false);
        Freeze();
    }
    ShowFrame(true);
}

// Arms for one trigger. ShowFrame freezes the picture when the acquisition reports it as captured.
void TScopePanel::SingleButtonClick()
{
    if (TriggerModeCombo->currentIndex() != static_cast<int>(TriggerMode::Single)) {
        // Remembered only when the mode was not Single yet, so a second press does not overwrite
        // the mode that Run should return to.
        runMode_ = static_cast<TriggerMode>(TriggerModeCombo->currentIndex());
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

// Collects what is on the screen for saving, with its zero and its dates. The caller must have
// checked that there is a stopped capture or a running span, because shown_ is read without a
// test.
Capture TScopePanel::ShownCapture()
{
    // What is on the screen: the stopped capture's stretch as zoomed, or the running span; time
    // 0 where the screen has it, at the trigger or else the newest moment.
    const StoredCapture *document = Document();
    const Shown &span = document ? document->span : *shown_;
    Capture capture = document ? TakeCapture(*document->record, view_.begin, view_.end)
                               : TakeCapture(timeline_, shown_->begin, shown_->end);
    // Read once and used for all the dates, so they agree with each other; it stands for the
    // moment of status_.nowCycle.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    capture.header.board = board_.value_or(0);
    capture.header.boardName = status_.name;
    capture.header.date = now.toString(Qt::ISODate).toStdString();
    capture.header.trigger = span.trigger;
    capture.header.zeroCycle = span.end;
    capture.header.zeroName = "the scope's newest moment";
    // Cycles can be turned into dates only when the card still counts at the clock the capture was
    // taken with. Otherwise the dates are left out.
    if (status_.clockHz == capture.header.clockHz) {
        const auto wallClock = [&](int64_t cycle) {
            return WallClockOf(cycle, status_.nowCycle, status_.clockHz, now).toStdString();
        };
        if (span.trigger)
            capture.header.triggerDate = wallClock(*span.trigger);
        else
            capture.header.zeroDate = wallClock(span.end);
    }
    return capture;
}

// Asks for a path, then has `write` fill the file and shows the error if one comes back. A
// cancelled dialog gives an empty path and ends quietly. `write` runs before Save returns, so the
// callers may capture their locals by reference.
void TScopePanel::Save(const QString &caption, const QString &filter, const QString &suffix,
                       const std::function<std::optional<QString>(QIODevice &)> &write)
{
    // Board 2 saved as CSV is offered as "cardscope-board2-" with the local date and time and
    // ".csv"; the time down to the second keeps successive saves apart.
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
    if (!shown_ && !Document())
        return;
    // Taken before the dialog opens, so the file holds the span that was on the screen at the
    // click, however long the user takes over the name.
    Capture capture = ShownCapture();
    // Only the traces switched on are marked for the CSV file; this is filled in before CsvUnits
    // is given the capture.
    capture.header.dacs = CurrentFrameSettings().shown;
    capture.header.units = CsvUnits(capture);
    Save(tr("Save the traces as CSV"), tr("CSV files (*.csv)"), QStringLiteral("csv"),
         [&capture](QIODevice &out) { return WriteCaptureTo(out, capture, MakeCsvWriter); });
}

void TScopePanel::SaveVcdButtonClick()
{
    if (!shown_ && !Document())
        return;
    // The choice of traces is not narrowed here as it is for CSV: the header's own setting stays.
    const Capture capture = ShownCapture();
    Save(tr("Save the span as VCD"), tr("Value change dumps (*.vcd)"), QStringLiteral("vcd"),
         [&capture](QIODevice &out) { return WriteCaptureTo(out, capture, MakeVcdWriter); });
}

void TScopePanel::SavePngButtonClick()
{
    // Grabs the whole window, not just this panel, and does so before the file dialog can cover
    // it.
    const QPixmap picture = window()->grab();
    Save(tr("Save the window as PNG"), tr("PNG images (*.png)"), QStringLiteral("png"),
         [&picture](QIODevice &out) -> std::optional<QString> {
             // Encoded in memory first: Qt's PNG writer leaks its row buffer when the device
             // fails under it (a full disk), and the file's own write says why it failed.
             QByteArray png;
             // The buffer writes into `png`, which must outlive it; the order of the two
             // declarations sees to that.
             QBuffer buffer(&png);
             if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
                 return tr("the picture could not be encoded");
             // A short write counts as a failure just as -1 does, so a cut-off picture is reported
             // and not taken for a finished one.
             if (out.write(png) != png.size())
                 return tr("the picture could not be written");
             return std::nullopt;
         });
}

} // namespace cardscope
