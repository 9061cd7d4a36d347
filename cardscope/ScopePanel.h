// The scope: its screen, the timebase and vertical scales, the trigger, run and stop, each
// DAC's switch and readouts, and saving what it shows. It keeps the viewer's record of the
// board (fed by the window's polls) and the acquisition that picks the span to show.
#pragma once

#include "cardscope/Acquisition.h"
#include "cardscope/BoardReader.h"
#include "cardscope/Captures.h"
#include "cardscope/Frame.h"
#include "cardscope/Measure.h"
#include "cardscope/Timeline.h"
#include "cardscope/Viewport.h"
#include "cardscope/Writers.h"

#include <QGroupBox>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QIODevice;
class QLabel;
class QLineEdit;
class QSpinBox;
class QPushButton;
class QTabWidget;

namespace cardscope {

class TCursorPanel;
class TMeasurePanel;
class TNumberField;
class TReadout;
class TScopeView;
struct ScopeLabels;

class TScopePanel : public QGroupBox {
    Q_OBJECT

public:
    explicit TScopePanel(QWidget *parent = nullptr);

    // The board shown from now on (nothing: none); the record starts over.
    void SetBoard(std::optional<uint64_t> board);
    // One poll's status and the events read with it; the readouts are updated when asked.
    void Feed(BoardReader::Result result, const CardStatus &status, std::span<const Event> events,
              bool readouts = true);
    // A poll's status alone, while the scope is stopped.
    void FeedStatus(const CardStatus &status);
    // The scope reads the card's history: it runs. Stopped, the status alone is enough.
    bool WantsEvents() const { return acquisition_.Running(); }
    // The last poll found the card still and left the picture as it was.
    bool Still() const { return stillShown_; }

    // Says on the screen why the board cannot be read now (empty: it can again).
    void ShowUnavailable(const QString &why);

    const Timeline &Record() const { return timeline_; }
    const Acquisition &Scope() const { return acquisition_; }
    const CaptureList &Captures() const { return captures_; }
    // The capture on the screen (stopped), as an index into Captures().
    std::optional<size_t> Showing() const { return showing_; }
    // The stretch on the screen while a capture is.
    const Viewport &View() const { return view_; }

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
    void Zoom(double factor, double anchor);
    void Pan(double fraction);
    void ZoomToBox(double from, double to);
    void Fit();
    void StepCapture(int delta);

    TScopeView *ScopeView;
    QComboBox *TimebaseCombo;
    QComboBox *VoltScaleCombo;
    QComboBox *MilliampScaleCombo;
    QComboBox *TriggerModeCombo;   // Auto, Normal, Single
    QComboBox *TriggerSourceCombo; // DAC 0..7
    QDoubleSpinBox *TriggerLevelSpin;
    QDoubleSpinBox *TriggerHysteresisSpin;
    QComboBox *TriggerSlopeCombo;  // rising, falling, either
    QLineEdit *PatternEdit;        // Port A pattern, line 7 first: 0, 1 or x a line
    QSpinBox *TriggerPositionSpin; // percent of the screen from the left edge
    TNumberField *HoldoffField;    // seconds
    QPushButton *RunStopButton;    // checked while running
    QPushButton *SingleButton;     // arms a single capture
    QLabel *AcquireLabel;          // what the trigger is doing
    std::array<QCheckBox *, DacCount> TraceChecks{};
    std::array<TReadout *, DacCount> ValueReadouts{};
    std::array<TReadout *, DacCount> CodeReadouts{};
    std::array<TReadout *, DacCount> RangeReadouts{};
    std::array<QComboBox *, DacCount> ScaleCombos{};     // units per division, each DAC
    std::array<TNumberField *, DacCount> OffsetFields{}; // in the DAC's unit
    QComboBox *AxisCombo;                                // the trace whose values label the axis
    QPushButton *StackButton;
    QCheckBox *LogicCheck; // Port A's lines and the underruns as lanes
    QPushButton *OverlayButton;
    QPushButton *SaveCsvButton;
    QPushButton *SaveVcdButton;
    QPushButton *SavePngButton;
    QPushButton *ZoomInButton;
    QPushButton *ZoomOutButton;
    QPushButton *FitButton;
    QPushButton *PreviousCaptureButton;
    QPushButton *NextCaptureButton;
    TReadout *CaptureReadout; // which capture is shown, of how many
    QTabWidget *ToolTabs;     // the traces, the cursors, the measurements
    TCursorPanel *Cursors;
    TMeasurePanel *Measurements;

    // The scope's settings as named values (what is kept between runs), and putting them back:
    // a value missing, of another type or out of range keeps what the control has.
    QVariantMap Settings() const;
    void ApplySettings(const QVariantMap &settings);
    // Every setting back to what a first start has.
    void RestoreDefaults();
    QPushButton *DefaultsButton;

    // The controls in the order Tab reaches them.
    std::vector<QWidget *> TabOrder() const;

private:
    void UpdateReadouts();
    void UpdateTriggerUnit();
    // The source of the trigger source list's entry `index`.
    static TriggerSource SourceOf(int index);
    void ShowFrame(bool rebuild);
    FrameSettings CurrentFrameSettings() const;
    Acquisition::Settings CurrentAcquireSettings() const;
    QString AcquireText() const;
    // The span shown, ready to save: the frozen capture or the record's.
    Capture ShownCapture();
    void Save(const QString &caption, const QString &filter, const QString &suffix,
              const std::function<std::optional<QString>(QIODevice &)> &write);
    // Stops on the span shown: it and the triggers shown before it become captures.
    void Freeze();
    void Thaw();
    const StoredCapture *Document() const;
    void ShowCapture(size_t index);
    void Stop();
    void UpdateCaptureControls();
    // The cursors and measurements of the stretch on the screen (`view`, time 0 at `reference`).
    void ShowCursors(ScopeLabels &labels, const Viewport &view, int64_t reference, uint32_t clockHz,
                     int columns);
    void Measure(const Timeline &record, const Viewport &view, int64_t reference, uint32_t clockHz,
                 bool newCapture);
    // A DAC's scale: units per division, and the unit.
    double PerDivision(int dac) const;
    QString UnitOf(int dac) const;
    bool Current(int dac) const; // the DAC's range is in milliamperes
    void UpdateTraceScales();
    // Every trace of the frame one known level across the screen.
    static bool Flat(const Frame &frame);

    QVariantMap defaults_; // the settings as built, for RestoreDefaults
    std::optional<uint64_t> board_;
    TriggerMode runMode_ = TriggerMode::Auto; // the mode Run goes back to after Single
    std::pair<int, double> levelFor_{-1, 0};  // the source and range the level was set up for
    QString unavailable_;
    CardStatus status_;
    Timeline timeline_;
    Acquisition acquisition_;
    std::optional<Shown> shown_; // the span on the screen while running
    std::deque<Shown> recent_;   // the triggers shown since running, newest last
    CaptureList captures_;
    std::optional<size_t> showing_;        // the capture on the screen, while stopped
    Viewport view_;                        // its stretch on the screen
    std::array<double, 2> timeCursors_{};  // seconds from the trigger (or the newest moment)
    std::array<double, 2> levelCursors_{}; // in the unit of the level cursors' trace
    std::array<MeasureStatistics, DacCount> statistics_;
    std::array<TraceScale, DacCount> scales_{};
    std::optional<Shown> measured_; // the span last added to the statistics
    // Where the frame shown put time 0 and its stretch, for cursors dragged on it.
    int64_t reference_ = 0;
    Viewport drawn_;
    // The last frame was of a still card, drawn from the record up to this event.
    bool stillPicture_ = false;
    bool stillShown_ = false; // and the last frame asked for was that picture again
    uint64_t shownEnd_ = 0;
    const std::deque<PortChange> *portChanges_ = nullptr; // the record's, while cursors are read
    uint32_t lastDivider_ = 0; // the pacer's last running divider, to time underruns
};

} // namespace cardscope
