// One DAC's column of controls. The frame holds controls only: the window (MainUnit) wires
// their change events to its handlers and keeps all the behaviour.
#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;

namespace levelset {

// A pair of arrows stacked vertically, 16 wide, holding down an arrow repeats.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget *parent = nullptr);

    QToolButton *UpButton;
    QToolButton *DownButton;
};

class TDACFrame : public QWidget {
    Q_OBJECT
public:
    explicit TDACFrame(QWidget *parent = nullptr);

    // Names the controls for assistive technology after the frame's DAC ("DAC 5 counts", ...).
    void NameControls(int dac);
    // Shows `text` in the value label; its accessible name carries the text ("DAC 5 value:
    // 2.5000 V"), so that a screen reader reads the value and hears it change.
    void ShowValueText(const QString &text);

    QGroupBox *DACGroup;
    QLabel *Label1;     // "Range"
    QLabel *Label2;     // "Counts"
    QLabel *VoltsLabel; // the value and unit of the frame's code
    QWidget *Panel1;    // row holding RangeCombo
    QComboBox *RangeCombo;
    QWidget *Panel2; // row holding CountsEdit and CountsUpDown
    QLineEdit *CountsEdit;
    TUpDown *CountsUpDown;
    QSlider *CountsTrack; // position 0 at the top: the highest code

private:
    QString valueName_; // VoltsLabel's accessible name without the value
};

} // namespace levelset
