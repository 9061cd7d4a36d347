// The scope: its screen, the timebase and vertical scales, the trigger, run and stop, each
// DAC's switch and readouts, and saving what it shows. It keeps the viewer's record of the
// board (fed by the window's polls) and the acquisition that picks the span to show.
#pragma once

#include "cardscope/Acquisition.h"
#include "cardscope/BoardReader.h"
#include "cardscope/Frame.h"
#include "cardscope/Timeline.h"
#include "cardscope/Writers.h"

#include <QGroupBox>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QIODevice;
class QLabel;
class QPushButton;

namespace cardscope {

class TReadout;
class TScopeView;

class TScopePanel : public QGroupBox {
    Q_OBJECT

public:
    explicit TScopePanel(QWidget *parent = nullptr);

    // The board shown from now on (nothing: none); the record starts over.
    void SetBoard(std::optional<uint64_t> board);
    // One poll's status and the events read with it.
    void Feed(BoardReader::Result result, const CardStatus &status, std::span<const Event> events);

    // Says on the screen why the board cannot be read now (empty: it can again).
    void ShowUnavailable(const QString &why);

    const Timeline &Record() const { return timeline_; }
    const Acquisition &Scope() const { return acquisition_; }

    // Hooks that the window passes on: the save dialog (an empty path cancels) and the error
    // box.
    std::function<QString(const QString &caption, const QString &filter,
                          const QString &suggestedName)>
        AskSavePath;
    std::function<void(const QString &message)> ShowError;

    // The handlers.
    void SettingsChange();
    void RunStopButtonClick();
    void SingleButtonClick();
    void TraceCheckClick();
    void SaveCsvButtonClick();
    void SaveVcdButtonClick();
    void SavePngButtonClick();

    TScopeView *ScopeView;
    QComboBox *TimebaseCombo;
    QComboBox *VoltScaleCombo;
    QComboBox *MilliampScaleCombo;
    QComboBox *TriggerModeCombo;   // Auto, Normal, Single
    QComboBox *TriggerSourceCombo; // DAC 0..7
    QDoubleSpinBox *TriggerLevelSpin;
    QDoubleSpinBox *TriggerHysteresisSpin;
    QPushButton *RunStopButton; // checked while running
    QPushButton *SingleButton;  // arms a single capture
    QLabel *AcquireLabel;       // what the trigger is doing
    std::array<QCheckBox *, DacCount> TraceChecks{};
    std::array<TReadout *, DacCount> ValueReadouts{};
    std::array<TReadout *, DacCount> CodeReadouts{};
    std::array<TReadout *, DacCount> RangeReadouts{};
    QPushButton *SaveCsvButton;
    QPushButton *SaveVcdButton;
    QPushButton *SavePngButton;

    // The controls in the order Tab reaches them.
    std::vector<QWidget *> TabOrder() const;

private:
    void UpdateReadouts();
    void UpdateTriggerUnit();
    void ShowFrame(bool rebuild);
    FrameSettings CurrentFrameSettings() const;
    Acquisition::Settings CurrentAcquireSettings() const;
    QString AcquireText() const;
    // The span shown, ready to save: the frozen capture or the record's.
    Capture ShownCapture();
    void Save(const QString &caption, const QString &filter, const QString &suffix,
              const std::function<bool(QIODevice &)> &write);
    void Freeze();
    void Thaw();

    std::optional<uint64_t> board_;
    QString unavailable_;
    CardStatus status_;
    Timeline timeline_;
    Acquisition acquisition_;
    std::optional<Shown> shown_; // the span on the screen
    // A stopped picture keeps its own copy of the span, so that the ring may move on.
    std::optional<Capture> frozen_;
    std::unique_ptr<Timeline> frozenRecord_;
    uint32_t lastDivider_ = 0; // the pacer's last running divider, to time underruns
};

} // namespace cardscope
