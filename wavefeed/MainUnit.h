// wavefeed's window: the device list, the four stream parameters, and Go/Stop, which prepares
// the card and runs the stream worker, then stops it, lets the FIFO play out and stops the pacer.
#pragma once

#include "wavefeed/StreamWorker.h"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace wavefeed {

// Stop lets the FIFO play out for at most this long, polling its status at this interval.
inline constexpr std::chrono::milliseconds StopDrainLimit{1000};
inline constexpr std::chrono::milliseconds StopDrainPoll{1};

// The time of Stop's drain: the steady clock and real pauses in the program. A test passes a
// clock of its own, as it runs the card on its manual clock, so that waiting out the drain's
// limit takes no real time.
class DrainClock {
public:
    virtual ~DrainClock() = default;
    virtual std::chrono::nanoseconds Now() = 0;
    virtual void Pause(std::chrono::nanoseconds duration) = 0;
};

// The word count is shown and announced at most once in this time, as a panel meter's figure:
// at the top rate the worker posts a count about 120 times a second, and each one handled costs
// a wake-up of the window's thread, a text layout, a paint and a round trip to the display
// server.
inline constexpr std::chrono::milliseconds CountShownEvery{200};

// The amplitude shown as a peak-to-peak percentage of full scale: 0 and 100 only at the ends of
// the scale, otherwise the nearest integer kept within 1..99.
int AmplitudePercent(uint32_t amplitude);

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // `drainClock` (kept, not owned) times Stop's drain; none means the steady clock.
    explicit TMainForm(QWidget *parent = nullptr, DrainClock *drainClock = nullptr);
    // Stops a running stream first, so that the worker never outlives the window.
    ~TMainForm() override;

    // The controls, in their design order.
    QGroupBox *GroupBox1;
    QComboBox *DeviceCombo;
    QSlider *AmplitudeTrack;
    QLabel *AmplitudeLabel;
    QLabel *SampleRateLabel;
    QSlider *SampleRateTrack;
    QLabel *WaveSamplesLabel;
    QSlider *WaveSamplesTrack;
    QWidget *Panel1;
    QPushButton *GoStopButton;
    QLabel *OutCountLabel;
    QLabel *NumDACsLabel;
    QSlider *NumDACsTrack;

    // Event handlers.
    void FormCreate();
    void AmplitudeTrackChange();
    void SampleRateTrackChange();
    void WaveSamplesTrackChange();
    void GoButtonClick();
    void StopButtonClick();
    void NumDACsTrackChange();

    // Handlers of the worker's messages.
    void WMStreamCount();
    void WMStreamError(int64_t wParam, int64_t lParam);
    void WMStreamStopped(int64_t wParam);
    // The end of a count's hold (CountShownEvery): shows and announces the newest count if it
    // differs from the one shown (and holds it in turn), else lets the next count through.
    void ShowHeldCount();

    bool Streaming() const { return DACThread != nullptr; }
    const StreamState &Stream() const { return Stream_; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void customEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Posts the worker's messages to this window's event queue.
    class WindowPoster final : public MessagePoster {
    public:
        explicit WindowPoster(QObject *window) : window_(window) {}

    protected:
        void Deliver(uint32_t message, int64_t wParam, int64_t lParam) override;

    private:
        QObject *window_;
    };

    void GoStopButtonClick();
    void PlaceGoStopButton();
    // Accessible names and descriptions, buddies and focus policies of the controls.
    void DescribeControls();
    void SetGoStopCaption(const QString &caption);
    // Sets, draws and announces OutCountLabel's caption from WordsWritten, and holds it (with
    // the count message kept pending) for CountShownEvery.
    void ShowCount();
    // Ends a hold at once, showing the newest count: after the worker has ended.
    void EndCountHold();
    // WordsWritten differs from the count shown.
    bool CountMoved() const;

    DrainClock *DrainClock_; // never null
    StreamState Stream_;
    WindowPoster Poster_{this};
    // Whichever of GoButtonClick and StopButtonClick GoStopButton's click runs now.
    void (TMainForm::*GoStopClick_)() = &TMainForm::GoButtonClick;
    std::unique_ptr<TDACThread> DACThread; // the running worker; null while idle
    QTimer *CountHold_; // runs for CountShownEvery after each count shown; meanwhile the count
                        // message stays pending, so the worker's posts are dropped
};

} // namespace wavefeed
