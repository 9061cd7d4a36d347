// The small instruments around the scope: readouts whose values a screen reader reads, the
// FIFO's gauge and strip chart with the threshold marked, and Port A's line lamps.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <utility>

namespace cardscope {

// A label showing a value; its accessible name is the caption and the value, so that a screen
// reader reads both ("DAC 3 value 2.5000 V").
class TReadout : public QLabel {
    Q_OBJECT

public:
    explicit TReadout(const QString &caption, QWidget *parent = nullptr);
    // Sets the text; nothing happens when it is the same. A readout on one line keeps the size
    // of the largest value it has shown: a new value then moves nothing around it, and repaints
    // the readout alone (a label whose size may change makes every layout above it run again,
    // and a tab widget repaint all of itself).
    void SetValue(const QString &text);
    const QString &Caption() const { return caption_; }

protected:
    // Another font or style: the size held is measured again from the value shown.
    void changeEvent(QEvent *event) override;

private:
    void holdSize(bool anew);

    QString caption_;
};

// A field for a number of a unit within a range (a cursor's place, a level, an offset): what the
// user types is taken when it is a number in range, with or without a prefix and the unit
// ("1.5 ms"); anything else is refused, the field marked, and the range said in its accessible
// description and tooltip. The field shows the value taken in engineering notation.
class TNumberField : public QLineEdit {
    Q_OBJECT

public:
    TNumberField(const QString &unit, double minimum, double maximum, QWidget *parent = nullptr);

    void SetRange(double minimum, double maximum);
    void SetUnit(const QString &unit);
    // Shows a value without signalling it.
    void SetValue(double value);
    double Value() const { return value_; }
    // Why the text was refused; empty while it is good.
    const QString &Problem() const { return problem_; }
    // Takes the text as if the user had pressed Enter.
    void Commit();

signals:
    void ValueEntered(double value);

private:
    void ShowProblem(const QString &problem);
    QString RangeText() const;

    QString unit_;
    double minimum_, maximum_;
    double value_ = 0;
    QString problem_;
};

// The FIFO's level as a vertical bar over its capacity, the interrupt threshold as a line and
// the lowest level as a tick.
class TFifoGauge : public QWidget {
    Q_OBJECT

public:
    explicit TFifoGauge(QWidget *parent = nullptr);
    void SetLevels(uint32_t capacity, uint32_t threshold, uint32_t level, uint32_t lowest);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    uint32_t capacity_ = 0, threshold_ = 0, level_ = 0, lowest_ = 0;
};

// The FIFO level over the last seconds, newest at the right, with the threshold as a line.
class TStripChart : public QWidget {
    Q_OBJECT

public:
    explicit TStripChart(QWidget *parent = nullptr);
    // Samples are (seconds, level), oldest first; `now` is at the right edge.
    void SetSamples(const std::deque<std::pair<double, double>> &samples, double now,
                    double windowSeconds, uint32_t capacity, uint32_t threshold);
    // Repaints so far.
    uint64_t Paints() const { return paints_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::deque<std::pair<double, double>> samples_;
    double now_ = 0, window_ = 1;
    uint32_t capacity_ = 0, threshold_ = 0;
    uint64_t paints_ = 0;
};

// Port A's eight lines as lamps, bit 7 on the left.
class TLineLamps : public QWidget {
    Q_OBJECT

public:
    explicit TLineLamps(QWidget *parent = nullptr);
    // Lines in bits 0-7; `known` false shows them grey.
    void SetLines(uint32_t lines, bool known);
    uint32_t Lines() const { return lines_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    uint32_t lines_ = 0;
    bool known_ = false;
};

} // namespace cardscope
