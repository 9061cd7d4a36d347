// The measurement table: per DAC shown, its frequency, period, minimum, maximum,
// peak-to-peak, mean, RMS and rise time, measured over the screen or between the time
// cursors, as this capture gives them or as their statistics over the captures measured.
#pragma once

#include "cardscope/Card.h"
#include "cardscope/Measure.h"

#include <QWidget>

#include <array>
#include <optional>

class QComboBox;
class QPushButton;
class QTableWidget;

namespace cardscope {

class TReadout;

class TMeasurePanel : public QWidget {
    Q_OBJECT

public:
    enum class Over { Screen, Cursors };
    enum class Show { Capture, Mean, Least, Greatest };

    explicit TMeasurePanel(QWidget *parent = nullptr);

    Over MeasuredOver() const;
    Show Shown() const;
    // Fills the table: a row per DAC shown, values in each DAC's unit.
    void SetMeasurements(const std::array<std::optional<Measurements>, DacCount> &current,
                         const std::array<MeasureStatistics, DacCount> &statistics,
                         const std::array<QString, DacCount> &units,
                         const std::array<bool, DacCount> &shown);

    QComboBox *OverCombo;
    QComboBox *ShowCombo;
    QPushButton *ResetButton;
    TReadout *CountReadout;
    QTableWidget *Table;

    static constexpr int Columns = 8;

signals:
    void Changed();
    void ResetStatistics();
};

} // namespace cardscope
