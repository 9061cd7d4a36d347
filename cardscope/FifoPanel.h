// The FIFO as a bench sees it: a gauge of its level against the interrupt threshold, the level
// over the last ten seconds, and the counts (played, underruns, interrupts a second, the
// pacer's rate and point size).
#pragma once

#include "cardscope/Card.h"
#include "cardscope/Meters.h"

#include <QGroupBox>
#include <QString>

#include <cstdint>

namespace cardscope {

class TFifoGauge;
class TReadout;
class TStripChart;

class TFifoPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit TFifoPanel(QWidget *parent = nullptr);

    // Shows a status; the strip chart and the interrupt rate go on from the last one.
    void Show(const CardStatus &status);
    // Another board, or the board's record started over: the running figures start again.
    void Clear();

    TFifoGauge *FifoGauge;
    TStripChart *FifoChart;
    TReadout *FifoLevelReadout;
    TReadout *ThresholdReadout;
    TReadout *FifoLowestReadout;
    TReadout *WordsPlayedReadout;
    TReadout *UnderrunsReadout;
    TReadout *InterruptsReadout;
    TReadout *PacerReadout;
    TReadout *PointSizeReadout;

private:
    RateMeter interrupts_{1.0};
    StripHistory levels_{10.0};
    int64_t lastUnderrunSeen_ = -1;
    QString lastUnderrunTime_;
};

} // namespace cardscope
