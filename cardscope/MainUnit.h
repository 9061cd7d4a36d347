// cardscope's window: a live view of one board of the user's shared simulated card, as a
// scope, a FIFO gauge and a logic probe clipped onto it would show it, with the switches and
// fault buttons of a bench. Every poll (at most 30 a second) reads the board's status and the
// history events since the last poll through the card link; the scope redraws only when its
// picture changed.
#pragma once

#include "cardscope/Acquire.h"
#include "cardscope/CardLink.h"
#include "cardscope/Frame.h"
#include "cardscope/Monitor.h"
#include "cardscope/Timeline.h"
#include "cardscope/Writers.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace cardscope {

class TFifoGauge;
class TLineLamps;
class TReadout;
class TScopeView;
class TStripChart;

class TMainForm : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // Attach to the user's shared cards at start (the program); tests use the cards the
        // process already has.
        bool attach = true;
        std::optional<uint64_t> board; // the board to show first
        // Polls from a timer (the program) or only when Poll() is called (tests).
        bool timer = true;
    };

    static constexpr int FramesPerSecond = 30;

    explicit TMainForm(CardLink &link, const Options &options, QWidget *parent = nullptr);
    explicit TMainForm(CardLink &link, QWidget *parent = nullptr)
        : TMainForm(link, Options{}, parent)
    {
    }
    ~TMainForm() override;

    // One poll: read the board, update the readouts, and the scope if its picture changed.
    void Poll();

    // The controls.
    QGroupBox *CardGroup;
    QComboBox *DeviceCombo;
    QLabel *CardLabel;         // where the cards are, or what is wrong with them
    QPushButton *AttachButton; // creates the shared cards, or attaches again
    QGroupBox *ScopeGroup;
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

    QGroupBox *FifoGroup;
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

    QGroupBox *PortGroup;
    TLineLamps *LineLamps;
    TReadout *DirectionReadout;
    TReadout *LatchReadout;
    std::array<QToolButton *, 8> InputSwitches{}; // index = line

    QGroupBox *FaultsGroup;
    QSpinBox *FifoFailCountSpin;
    QSpinBox *FifoFailCodeSpin;
    QPushButton *FifoFailButton;
    QSpinBox *IrqFailCodeSpin;
    QPushButton *IrqFailButton;
    QSpinBox *LateIrqSpin; // microseconds
    QPushButton *LateIrqButton;
    QSpinBox *NameFailCodeSpin;
    QPushButton *NameFailButton;
    QPushButton *ClearFaultsButton;
    QPushButton *ResetButton;
    TReadout *FaultsReadout;

    // Hooks that tests replace: the error box, the save dialog (an empty path cancels) and
    // the question before a reset.
    std::function<void(const QString &message)> ShowError;
    std::function<QString(const QString &caption, const QString &filter,
                          const QString &suggestedName)>
        AskSavePath;
    std::function<bool(const QString &question)> Confirm;

    // The board shown, when one is.
    std::optional<uint64_t> Board() const;
    const Timeline &Record() const { return timeline_; }
    const Acquisition &Scope() const { return acquisition_; }
    const CardStatus &Status() const;

    // The handlers.
    void AttachButtonClick();
    void DeviceComboChange();
    void ScopeSettingsChange();
    void RunStopButtonClick();
    void SingleButtonClick();
    void TraceCheckClick();
    void InputSwitchClick(int line);
    void FifoFailButtonClick();
    void IrqFailButtonClick();
    void LateIrqButtonClick();
    void NameFailButtonClick();
    void ClearFaultsButtonClick();
    void ResetButtonClick();
    void SaveCsvButtonClick();
    void SaveVcdButtonClick();
    void SavePngButtonClick();

private:
    void BuildCardGroup();
    void BuildScopeGroup();
    void BuildFifoGroup();
    void BuildPortGroup();
    void BuildFaultsGroup();
    void SetTabOrder();
    void ShowPlace(const CardPlace &place);
    void FillDevices(std::optional<uint64_t> wanted, bool pollNow);
    void SelectBoard(std::optional<uint64_t> board, bool pollNow);
    void ShowBoardGone();
    void UpdateReadouts();
    void UpdateFifo();
    void UpdatePort();
    void UpdateFaults();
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

    CardLink &link_;
    CardPlace place_;
    bool replacedShown_ = false;
    std::unique_ptr<BoardReader> reader_;
    std::vector<Event> events_;
    Timeline timeline_;
    Acquisition acquisition_;
    std::optional<Shown> shown_; // the span on the screen
    // A stopped picture keeps its own copy of the span, so that the ring may move on.
    std::optional<Capture> frozen_;
    std::unique_ptr<Timeline> frozenRecord_;
    RateMeter interrupts_{1.0};
    StripHistory levels_{10.0};
    uint32_t lastDivider_ = 0; // the pacer's last running divider, to time underruns
    int64_t lastUnderrunSeen_ = -1;
    QString lastUnderrunText_;
    QTimer ticks_;
};

} // namespace cardscope
