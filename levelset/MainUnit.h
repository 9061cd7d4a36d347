// levelset's window: the device row, eight channel frames and a free-text memo. Choosing a
// board puts all its DACs at 0 V in the ±10 V range; each frame then sets its DAC's range and
// code. The three channel handlers serve all eight frames and nest inside one another and
// inside the device change; ProgrammaticChange keeps one user action from reaching the card
// more than once.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

class QComboBox;
class QGroupBox;
class QPlainTextEdit;

namespace levelset {

class TDACFrame;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int ChannelCount = 8;

    explicit TMainForm(QWidget *parent = nullptr);

    void FormCreate(QObject *Sender);
    void DeviceComboChange(QObject *Sender);
    void DACFrameRangeComboChange(QObject *Sender);
    void DACFrameCountsEditChange(QObject *Sender);
    void DACFrame0CountsTrackChange(QObject *Sender);
    // CountsUpDown's arrows: step channel k's code by `step` through its counts box.
    void DACFrameCountsUpDownClick(int k, int step);

    QGroupBox *GroupBox1;
    QComboBox *DeviceCombo;
    TDACFrame *DACFrame0, *DACFrame1, *DACFrame2, *DACFrame3;
    TDACFrame *DACFrame4, *DACFrame5, *DACFrame6, *DACFrame7;
    QPlainTextEdit *BlurbMemo;

    // Nesting counter: 0 while a handler serves the user, above 0 while the program itself
    // updates controls. Only the user-interface thread touches it.
    int32_t ProgrammaticChange = 0;
    uint64_t iBoard = 0;
    std::array<TDACFrame *, ChannelCount> DACFrame{}; // indexed by channel number

    // Shows the standard error box for a counts text that does not parse; tests replace it.
    std::function<void(const QString &message)> ShowError;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The standard error box that ShowError shows unless a test replaced it.
    void ShowErrorBox(const QString &message);
    void ShowValue(int k);
};

} // namespace levelset
