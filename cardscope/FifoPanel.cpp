/*
 * Shows the FIFO side of a board from one CardStatus at a time. Most readouts come straight from
 * the status passed to Show, but the chart, the interrupt rate and the time of the last underrun
 * need memory between calls, kept in levels_, interrupts_ and the lastUnderrun fields. Times along
 * the chart come from the card's own cycle counter, not the PC's clock. Clear drops that memory,
 * so that samples of different boards or runs do not mix in one chart or rate.
 */
#include "cardscope/FifoPanel.h"

#include "cardscope/Instruments.h"
#include "cardscope/StatusText.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include <chrono>

namespace cardscope {
namespace {

constexpr int RateDecimals = 1;
constexpr int UnderrunLines = 2; // the underrun readout keeps room for its longest text

QString Number(uint64_t n)
{
    return QLocale().toString(static_cast<qulonglong>(n));
}

} // namespace

TFifoPanel::TFifoPanel(QWidget *parent) : QGroupBox(tr("FIFO"), parent)
{
    FifoGauge = new TFifoGauge(this);
    FifoGauge->setAccessibleName(tr("FIFO level gauge"));
    FifoChart = new TStripChart(this);
    FifoChart->setAccessibleName(tr("FIFO level over the last 10 seconds"));
    FifoLevelReadout = new TReadout(tr("FIFO level"), this);
    ThresholdReadout = new TReadout(tr("Interrupt threshold"), this);
    FifoLowestReadout = new TReadout(tr("Lowest level"), this);
    WordsPlayedReadout = new TReadout(tr("Words played"), this);
    UnderrunsReadout = new TReadout(tr("Underruns"), this);
    UnderrunsReadout->setWordWrap(true);
    // Room for two lines from the start, so that the column below never moves when the text
    // grows into its second line.
    UnderrunsReadout->setMinimumHeight(QFontMetrics(font()).lineSpacing() * UnderrunLines);
    UnderrunsReadout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    InterruptsReadout = new TReadout(tr("Interrupts"), this);
    PacerReadout = new TReadout(tr("Pacer"), this);
    PointSizeReadout = new TReadout(tr("Point size"), this);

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
    auto *row = new QHBoxLayout(this);
    row->addWidget(FifoGauge);
    row->addLayout(right, 1);
}

void TFifoPanel::Clear()
{
    interrupts_.Clear();
    levels_.Clear();
    // Show accepts only cycles from 0 up, so -1 matches none of them and the next underrun
    // reported gets its time worked out afresh.
    lastUnderrunSeen_ = -1;
}

void TFifoPanel::Show(const CardStatus &s)
{
    // Card time in seconds: cycle 125,000,000 at 50 MHz is 2.5. A clock of 0 gives 0 instead of a
    // division by zero.
    const double seconds = s.clockHz != 0 ? static_cast<double>(s.nowCycle) / s.clockHz : 0;
    FifoGauge->SetLevels(s.fifoCapacity, s.irqThreshold, s.fifoLevel, s.fifoLowest);
    // Added before the chart is set, so that the newest level is among the samples drawn.
    levels_.Add(seconds, s.fifoLevel);
    FifoChart->SetSamples(levels_.Samples(), seconds, levels_.WindowSeconds(), s.fifoCapacity,
                          s.irqThreshold);
    FifoLevelReadout->SetValue(
        tr("%1 of %2 words").arg(Number(s.fifoLevel), Number(s.fifoCapacity)));
    ThresholdReadout->SetValue(tr("%1 words").arg(Number(s.irqThreshold)));
    FifoLowestReadout->SetValue(tr("%1 words").arg(Number(s.fifoLowest)));
    WordsPlayedReadout->SetValue(tr("%1 words").arg(Number(s.wordsPlayed)));
    // Runs once for each new underrun. Working the time out again on every status would let it
    // waver, as the status and the PC's clock are not read at the same instant.
    if (s.lastUnderrunCycle >= 0 && s.clockHz != 0 && s.lastUnderrunCycle != lastUnderrunSeen_) {
        // The wall-clock time of the last one, worked out once from how long ago it was.
        lastUnderrunSeen_ = s.lastUnderrunCycle;
        // Multiplied before dividing, to keep the milliseconds: 25,000,000 cycles at 50 MHz give
        // 500 ms, where dividing first would give 0.
        const auto ago =
            std::chrono::milliseconds((s.nowCycle - s.lastUnderrunCycle) * 1000 / s.clockHz);
        lastUnderrunTime_ = QLocale().toString(
            QDateTime::currentDateTime().addMSecs(-ago.count()).time(), QLocale::LongFormat);
    }
    UnderrunsReadout->SetValue(UnderrunText(s, lastUnderrunTime_, QLocale()));
    // The status holds a running count, so the rate comes from counts at different card times;
    // this one goes in before the rate is read.
    interrupts_.Add(seconds, s.interrupts);
    InterruptsReadout->SetValue(
        tr("%1 a second").arg(QLocale().toString(interrupts_.PerSecond(), 'f', RateDecimals)));
    // A divider of 0 means no pacing, so PacerHz is not asked for a rate.
    PacerReadout->SetValue(
        s.rateDivider == 0
            ? tr("stopped")
            : tr("%1 points a second").arg(QLocale().toString(s.PacerHz(), 'f', RateDecimals)));
    PointSizeReadout->SetValue(s.pointSize == 1 ? tr("1 word")
                                                : tr("%1 words").arg(Number(s.pointSize)));
}

} // namespace cardscope
