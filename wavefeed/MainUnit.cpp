#include "wavefeed/MainUnit.h"

#include "board/DeviceList.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "wavefeed/StreamWorker.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define WAVEFEED_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WAVEFEED_TSAN 1
#endif
#endif
#ifdef WAVEFEED_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace wavefeed {
namespace {

using namespace std::chrono_literals;

// 100 / 32767: amplitude counts to percent of full scale, peak to peak.
constexpr double PercentPerCount = 0.0030518509475997192;

// The designed window: client area, and the stacked rows from the top (pixels).
constexpr int ClientWidth = 616;
constexpr int ClientHeight = 369;
constexpr int GroupBoxHeight = 38;
constexpr QRect DeviceComboDesign{8, 14, 240, 21}; // until the device list aligns it
constexpr int NumDACsLabelHeight = 16;
constexpr int NumDACsTrackHeight = 45;
constexpr int RowHeight = 24; // the other labels and sliders

// Panel1 as designed, and GoStopButton's place in it; the button's centre keeps its relative
// place when the panel is resized.
constexpr int PanelDesignWidth = 616;
constexpr int PanelDesignHeight = 126;
constexpr int ButtonWidth = 80;
constexpr int ButtonHeight = 24;
constexpr int ButtonDesignLeft = 251;
constexpr int ButtonDesignTop = 51;

// Stream parameters: slider ranges as designed, in the sliders' own units.
constexpr uint32_t PointsPerKilo = 1000;
constexpr int MaxKiloWordsPerSecond = 1000; // the card's FIFO word rate, thousands a second
constexpr uint32_t StoppedDivider = 0;      // a divider of 0 stops the pacer

struct SliderDesign {
    int min, max, position, lineSize, pageSize, tickInterval, height;
};
constexpr SliderDesign NumDACsDesign{1, 8, 8, 1, 2, 1, NumDACsTrackHeight};
constexpr SliderDesign AmplitudeDesign{1, 32767, 16384, 64, 1024, 1024, RowHeight};
constexpr SliderDesign SampleRateDesign{1, 125, 10, 1, 5, 5, RowHeight};
constexpr SliderDesign WaveSamplesDesign{2, 258, 256, 1, 16, 16, RowHeight};

// The word count's accessible name, followed by the count once there is one.
const QString WordsWrittenName = QStringLiteral("Words written");

// Go's pause after the setup write and after each DAC's range.
constexpr auto PrepareSettle = 1ms;

QEvent::Type StreamEventType(uint32_t message)
{
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(message));
}

// One of the worker's messages, posted to the window.
class StreamEvent final : public QEvent {
public:
    StreamEvent(uint32_t message, int64_t wParam, int64_t lParam)
        : QEvent(StreamEventType(message)), WParam(wParam), LParam(lParam)
    {
    }
    const int64_t WParam;
    const int64_t LParam;
};

// Qt's event queue hands a posted event from the worker's thread to the window's under a lock
// of Qt's own. Qt's libraries are not built for ThreadSanitizer, which so sees the event made on
// one thread and read on the other with nothing between them, and reports a race that is not
// there. These two tell it of the hand-off; they are empty in every other build.
void EventPosted([[maybe_unused]] QEvent *event)
{
#ifdef WAVEFEED_TSAN
    __tsan_release(event);
#endif
}

void EventReceived([[maybe_unused]] QEvent *event)
{
#ifdef WAVEFEED_TSAN
    __tsan_acquire(event);
#endif
}

QSlider *MakeSlider(const SliderDesign &design, QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(design.min, design.max);
    slider->setValue(design.position);
    slider->setSingleStep(design.lineSize);
    slider->setPageStep(design.pageSize);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(design.tickInterval);
    slider->setFixedHeight(design.height);
    return slider;
}

// A one-line label of the designed height, or as tall as a line of its font where that is
// more (a large system font).
QLabel *MakeLabel(Qt::Alignment alignment, int height, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setAlignment(alignment);
    label->setFixedHeight(std::max(height, label->fontMetrics().height()));
    return label;
}

// A board library result code as the titles show it: the message parameter's low 32 bits,
// unsigned (the worker widens its 32-bit result with a sign).
QString ResultText(int64_t parameter)
{
    return QString::number(static_cast<uint32_t>(parameter));
}

void Pause(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

// The program's drain clock.
class SteadyDrainClock final : public DrainClock {
public:
    std::chrono::nanoseconds Now() override
    {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    void Pause(std::chrono::nanoseconds duration) override
    {
        std::this_thread::sleep_for(duration);
    }
};

SteadyDrainClock TheSteadyDrainClock;

} // namespace

int AmplitudePercent(uint32_t amplitude)
{
    const double x = amplitude * PercentPerCount;
    if (x <= 0.0)
        return 0;
    if (x >= 100.0)
        return 100;
    // Only the very ends of the scale show 0 or 100.
    return std::clamp(static_cast<int>(std::nearbyint(x)), 1, 99);
}

void TMainForm::WindowPoster::Deliver(uint32_t message, int64_t wParam, int64_t lParam)
{
    auto *event = new StreamEvent(message, wParam, lParam);
    EventPosted(event);
    QCoreApplication::postEvent(window_, event);
}

TMainForm::TMainForm(QWidget *parent, DrainClock *drainClock)
    : QWidget(parent), DrainClock_(drainClock != nullptr ? drainClock : &TheSteadyDrainClock)
{
    setWindowTitle(QStringLiteral("wavefeed"));
    resize(ClientWidth, ClientHeight);

    GroupBox1 = new QGroupBox(QStringLiteral("Device"), this);
    GroupBox1->setFixedHeight(GroupBoxHeight);
    DeviceCombo = new QComboBox(GroupBox1);
    DeviceCombo->setGeometry(DeviceComboDesign);
    AmplitudeTrack = MakeSlider(AmplitudeDesign, this);
    constexpr Qt::Alignment CentredAtBottom = Qt::AlignHCenter | Qt::AlignBottom;
    AmplitudeLabel = MakeLabel(CentredAtBottom, RowHeight, this);
    SampleRateLabel = MakeLabel(CentredAtBottom, RowHeight, this);
    SampleRateTrack = MakeSlider(SampleRateDesign, this);
    WaveSamplesLabel = MakeLabel(CentredAtBottom, RowHeight, this);
    WaveSamplesTrack = MakeSlider(WaveSamplesDesign, this);
    Panel1 = new QWidget(this);
    GoStopButton = new QPushButton(QStringLiteral("Go"), Panel1);
    GoStopButton->resize(ButtonWidth, ButtonHeight);
    OutCountLabel = new QLabel(Panel1);
    OutCountLabel->move(0, 0);
    // Opaque: a new count repaints the label alone, not the panel and the window beneath it.
    OutCountLabel->setAutoFillBackground(true);
    CountHold_ = new QTimer(this);
    CountHold_->setSingleShot(true);
    CountHold_->setInterval(CountShownEvery);
    connect(CountHold_, &QTimer::timeout, this, &TMainForm::ShowHeldCount);
    NumDACsLabel = MakeLabel(Qt::AlignLeft | Qt::AlignTop, NumDACsLabelHeight, this);
    NumDACsTrack = MakeSlider(NumDACsDesign, this);

    // The rows stack from the top in this order; Panel1 takes what is left.
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (QWidget *row : std::initializer_list<QWidget *>{
             GroupBox1, NumDACsLabel, NumDACsTrack, AmplitudeLabel, AmplitudeTrack, SampleRateLabel,
             SampleRateTrack, WaveSamplesLabel, WaveSamplesTrack})
        rows->addWidget(row);
    rows->addWidget(Panel1, 1);
    Panel1->installEventFilter(this);
    PlaceGoStopButton();

    DescribeControls();
    // Top to bottom, as the controls stand on the screen.
    setTabOrder(DeviceCombo, NumDACsTrack);
    setTabOrder(NumDACsTrack, AmplitudeTrack);
    setTabOrder(AmplitudeTrack, SampleRateTrack);
    setTabOrder(SampleRateTrack, WaveSamplesTrack);
    setTabOrder(WaveSamplesTrack, GoStopButton);

    // Connected only now that the designed positions are set, so that no handler has run yet.
    connect(AmplitudeTrack, &QSlider::valueChanged, this, &TMainForm::AmplitudeTrackChange);
    connect(SampleRateTrack, &QSlider::valueChanged, this, &TMainForm::SampleRateTrackChange);
    connect(WaveSamplesTrack, &QSlider::valueChanged, this, &TMainForm::WaveSamplesTrackChange);
    connect(NumDACsTrack, &QSlider::valueChanged, this, &TMainForm::NumDACsTrackChange);
    connect(GoStopButton, &QPushButton::clicked, this, &TMainForm::GoStopButtonClick);

    FormCreate();
}

TMainForm::~TMainForm()
{
    if (Streaming())
        StopButtonClick();
}

void TMainForm::FormCreate()
{
    // The device list lays DeviceCombo out at the top of GroupBox1, fills it and selects the
    // first entry. The card's registers stay untouched until the first Go.
    board::FillDeviceList(DeviceCombo, board::EntryStyle::Bracketed);
    AmplitudeTrackChange();
    SampleRateTrackChange();
    WaveSamplesTrackChange();
    NumDACsTrackChange();
}

void TMainForm::AmplitudeTrackChange()
{
    const auto amplitude = static_cast<uint32_t>(AmplitudeTrack->value());
    Stream_.Amplitude.store(amplitude, std::memory_order_relaxed);
    AmplitudeLabel->setText(QStringLiteral("Amplitude: ") +
                            QString::number(AmplitudePercent(amplitude)) +
                            QStringLiteral("% pk-pk"));
}

void TMainForm::SampleRateTrackChange()
{
    const int kiloPoints = SampleRateTrack->value();
    SampleRateLabel->setText(QStringLiteral("Samples/Sec: ") + QString::number(kiloPoints) +
                             QLatin1Char('k'));
    const uint32_t sampleRate = static_cast<uint32_t>(kiloPoints) * PointsPerKilo;
    Stream_.SampleRate.store(sampleRate, std::memory_order_relaxed);
    // The running worker does not read the rate again: the window retunes the pacer itself.
    if (Streaming()) {
        PIO_Out32(Stream_.BoardIndex.load(std::memory_order_relaxed), board::RateDividerRegister,
                  PacerDivider(Stream_.ClockRate.load(std::memory_order_relaxed), sampleRate));
    }
}

void TMainForm::WaveSamplesTrackChange()
{
    const int samples = WaveSamplesTrack->value();
    Stream_.SamplesPerWave.store(static_cast<uint32_t>(samples), std::memory_order_relaxed);
    WaveSamplesLabel->setText(QStringLiteral("Samples/Wave: ") + QString::number(samples));
}

void TMainForm::NumDACsTrackChange()
{
    const int dacs = NumDACsTrack->value();
    Stream_.DacsPerPoint.store(dacs, std::memory_order_relaxed);
    // Keeps points per second times DACs per point within the card's word rate. A rate above
    // the new ceiling moves down to it, which runs SampleRateTrackChange before we go on.
    SampleRateTrack->setMaximum(MaxKiloWordsPerSecond / dacs);
    NumDACsLabel->setText(QStringLiteral("Number of DACs per Point: ") + QString::number(dacs));
}

void TMainForm::GoButtonClick()
{
    const int selected = DeviceCombo->currentIndex();
    if (selected < 0)
        return;
    DeviceCombo->setEnabled(false);
    const auto board = static_cast<uint64_t>(static_cast<int64_t>(selected));
    Stream_.BoardIndex.store(board, std::memory_order_relaxed);

    // Results are not examined here: a card that fails to prepare shows it through the worker.
    PIO_Out32(board, board::RateDividerRegister, StoppedDivider);
    PIO_Out32(board, board::SetupRegister, board::SetupStream);
    Pause(PrepareSettle);
    for (int32_t dac = 0; dac < board::DacCount; ++dac) {
        DAC_SetRange1(board, dac, board::RangeCodeBip10V);
        Pause(PrepareSettle);
    }
    Stream_.ClockRate.store(PIO_In32(board, board::ClockRateRegister), std::memory_order_relaxed);
    Stream_.FifoSize.store(static_cast<int32_t>(PIO_In32(board, board::FifoSizeRegister)),
                           std::memory_order_relaxed);

    DACThread = std::make_unique<TDACThread>(Stream_, Poster_);
    SetGoStopCaption(QStringLiteral("Stop"));
    GoStopClick_ = &TMainForm::StopButtonClick;
}

void TMainForm::StopButtonClick()
{
    if (!DACThread)
        return;
    const uint64_t board = Stream_.BoardIndex.load(std::memory_order_relaxed);
    // Request, wake, join: the abort releases a worker blocked in its interrupt wait (or about
    // to enter it), and destroying the worker waits for its thread to end.
    DACThread->Terminate();
    PIO_AbortIRQWait(board, 0);
    DACThread.reset();
    // The worker's last count is final: shown now, not at the end of a hold.
    EndCountHold();

    // The pacer plays out what is queued, for at most StopDrainLimit; giving up reports nothing.
    const auto deadline = DrainClock_->Now() + StopDrainLimit;
    for (;;) {
        if ((PIO_In32(board, board::StatusRegister) & board::StatusFifoEmpty) != 0)
            break;
        if (DrainClock_->Now() > deadline)
            break;
        DrainClock_->Pause(StopDrainPoll);
    }
    PIO_Out32(board, board::RateDividerRegister, StoppedDivider);

    DeviceCombo->setEnabled(true);
    SetGoStopCaption(QStringLiteral("Go"));
    GoStopClick_ = &TMainForm::GoButtonClick;
}

void TMainForm::DescribeControls()
{
    const auto describe = [](QWidget *control, const QString &name, const QString &description) {
        control->setAccessibleName(name);
        control->setAccessibleDescription(description);
    };
    describe(DeviceCombo, QStringLiteral("Device"), QStringLiteral("The card that streams"));
    describe(NumDACsTrack, QStringLiteral("Number of DACs per point"),
             QStringLiteral("How many DACs, from DAC 0 up, play the waves"));
    describe(AmplitudeTrack, QStringLiteral("Amplitude"),
             QStringLiteral("Peak-to-peak amplitude of the waves, as a share of full scale"));
    describe(SampleRateTrack, QStringLiteral("Samples per second"),
             QStringLiteral("Points per second, in thousands"));
    describe(WaveSamplesTrack, QStringLiteral("Samples per wave"),
             QStringLiteral("Points in one period of each wave"));
    describe(GoStopButton, GoStopButton->text(), QStringLiteral("Starts streaming, or stops it"));
    describe(OutCountLabel, WordsWrittenName,
             QStringLiteral("Words written to the card's FIFO since Go"));
    // Each value label reads as the label of its slider.
    NumDACsLabel->setBuddy(NumDACsTrack);
    AmplitudeLabel->setBuddy(AmplitudeTrack);
    SampleRateLabel->setBuddy(SampleRateTrack);
    WaveSamplesLabel->setBuddy(WaveSamplesTrack);
    // Sliders and the button take focus from the keyboard and from a click alike.
    for (QWidget *control : std::initializer_list<QWidget *>{
             NumDACsTrack, AmplitudeTrack, SampleRateTrack, WaveSamplesTrack, GoStopButton})
        control->setFocusPolicy(Qt::StrongFocus);
}

void TMainForm::SetGoStopCaption(const QString &caption)
{
    // The button's accessible name follows its caption, so that a screen reader says "Stop"
    // while a stream runs.
    GoStopButton->setText(caption);
    GoStopButton->setAccessibleName(caption);
}

void TMainForm::GoStopButtonClick()
{
    (this->*GoStopClick_)();
}

void TMainForm::WMStreamCount()
{
    // The first count after a quiet spell is shown at once. The message then stays pending (not
    // Handled) while the count is held: the worker's counts meanwhile are dropped at its post
    // and wake nobody, and the end of the hold shows the newest. At the top rate that is about
    // five wake-ups of this thread a second instead of 120, and never a count lost: each one
    // shown is WordsWritten when it is shown, the latest there is.
    if (CountHold_->isActive())
        return; // only after a hold let the message through; its end shows the newest
    ShowCount();
}

bool TMainForm::CountMoved() const
{
    return QString::number(Stream_.WordsWritten.load(std::memory_order_relaxed)) !=
           OutCountLabel->text();
}

void TMainForm::ShowHeldCount()
{
    // A newer count is shown and held in turn, the message still pending. With nothing newer
    // the message is let through, and WordsWritten read again after that, which the handshake
    // in Handled orders with the worker's last dropped post.
    if (!CountMoved()) {
        Poster_.Handled(WM_STREAM_COUNT);
        if (!CountMoved())
            return;
    }
    ShowCount();
}

void TMainForm::EndCountHold()
{
    Poster_.Handled(WM_STREAM_COUNT);
    if (CountMoved())
        ShowCount();
    CountHold_->stop();
}

void TMainForm::ShowCount()
{
    OutCountLabel->setText(QString::number(Stream_.WordsWritten.load(std::memory_order_relaxed)));
    // As wide as the widest count so far, and fixed there: a count of the same width or less
    // then changes no geometry and asks for no layout, so each count shown costs one repaint of
    // the label alone.
    const QSize held = OutCountLabel->size();
    const QSize wanted = held.expandedTo(OutCountLabel->sizeHint());
    if (wanted != held || OutCountLabel->minimumSize() != OutCountLabel->maximumSize())
        OutCountLabel->setFixedSize(wanted);
    // The name carries the count, so that a screen reader reads it (and hears it change).
    OutCountLabel->setAccessibleName(WordsWrittenName + QStringLiteral(": ") +
                                     OutCountLabel->text());
    CountHold_->start();
}

void TMainForm::WMStreamError(int64_t wParam, int64_t lParam)
{
    Poster_.Handled(WM_STREAM_ERROR);
    setWindowTitle(QStringLiteral("Writing ") + QString::number(wParam) +
                   QStringLiteral(" DWords, error ") + ResultText(lParam) + QLatin1Char('.'));
}

void TMainForm::WMStreamStopped(int64_t wParam)
{
    // The worker has ended on its own; the window stays streaming until the user presses Stop.
    Poster_.Handled(WM_STREAM_STOPPED);
    setWindowTitle(QStringLiteral("Stream stopped, error ") + ResultText(wParam) +
                   QLatin1Char('.'));
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Closing stops the card's pacer and ends the worker, as Stop does.
    if (Streaming())
        StopButtonClick();
    QWidget::closeEvent(event);
}

void TMainForm::customEvent(QEvent *event)
{
    EventReceived(event);
    const QEvent::Type type = event->type();
    if (type == StreamEventType(WM_STREAM_COUNT)) {
        WMStreamCount();
    } else if (type == StreamEventType(WM_STREAM_ERROR)) {
        const auto *message = static_cast<const StreamEvent *>(event);
        WMStreamError(message->WParam, message->LParam);
    } else if (type == StreamEventType(WM_STREAM_STOPPED)) {
        WMStreamStopped(static_cast<const StreamEvent *>(event)->WParam);
    } else {
        QWidget::customEvent(event);
    }
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Panel1 && event->type() == QEvent::Resize)
        PlaceGoStopButton();
    return QWidget::eventFilter(watched, event);
}

void TMainForm::PlaceGoStopButton()
{
    // Keeps the button's centre at the same fraction of the panel's width and height.
    constexpr double centreX = ButtonDesignLeft + ButtonWidth / 2.0;
    constexpr double centreY = ButtonDesignTop + ButtonHeight / 2.0;
    const int x = static_cast<int>(std::lround(centreX * Panel1->width() / PanelDesignWidth));
    const int y = static_cast<int>(std::lround(centreY * Panel1->height() / PanelDesignHeight));
    GoStopButton->move(x - ButtonWidth / 2, y - ButtonHeight / 2);
}

} // namespace wavefeed
