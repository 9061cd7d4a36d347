#include "wavefeed/StreamWorker.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#include "board/vorlix.h"

namespace wavefeed {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Real-time priority of the worker: above every ordinary thread, below the kernel's threaded
// interrupt handlers (50) and its per-CPU threads (99).
constexpr int WorkerRealtimePriority = 40;

// Time-critical priority when the system grants it; at normal priority otherwise.
void RaiseOwnPriority()
{
#if defined(_WIN32)
    (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
#else
    sched_param param{};
    param.sched_priority = WorkerRealtimePriority;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // EPERM when not allowed
#endif
}

// Read-modify-write of the FIFO interrupt enable bit; the other bits go back unchanged.
void SetFifoInterrupt(uint64_t board, bool enabled)
{
    const uint32_t control = PIO_In32(board, board::InterruptControlRegister);
    const uint32_t value =
        enabled ? (control | board::InterruptFifoEnable) : (control & ~board::InterruptFifoEnable);
    (void)PIO_Out32(board, board::InterruptControlRegister, value);
}

size_t PendingIndex(uint32_t message)
{
    return message - WM_STREAM_ERROR; // out of range (wrapped) for other messages
}

} // namespace

bool MessagePoster::Post(uint32_t message, int64_t wParam, int64_t lParam)
{
    const size_t index = PendingIndex(message);
    if (index < pending_.size() && pending_[index].exchange(true, std::memory_order_acq_rel)) {
        return false;
    }
    Deliver(message, wParam, lParam);
    return true;
}

void MessagePoster::Handled(uint32_t message)
{
    // The worker stores its state (WordsWritten, relaxed), then Post()s: an exchange that finds
    // the flag set drops the message. The window clears the flag here, then reads the state.
    // Each side thus writes one location and then reads the other's: with a plain release store
    // here, the window's later read may be served before its clear is visible to the worker (a
    // store buffer does exactly that), so the worker's post is dropped while the window reads
    // the stale state, and no later message brings the last count. As a read-modify-write the
    // clear is ordered with the worker's exchange on the flag: if that exchange still saw the
    // flag set, it came first, this acquire reads what its release wrote, and the state stored
    // before it is visible to the window's reads after this line. The window of the fault is a
    // few nanoseconds wide, too rare for a unit test to find reliably; stress_message_order runs
    // the pattern as a long litmus instead.
    const size_t index = PendingIndex(message);
    if (index < pending_.size()) {
        (void)pending_[index].exchange(false, std::memory_order_acq_rel);
    }
}

TDACThread::TDACThread(StreamState &state, MessagePoster &poster, StreamProbe *probe)
    : state_(state), poster_(poster), probe_(probe), thread_([this] { Execute(); })
{
}

TDACThread::~TDACThread()
{
    Terminate();
    WaitFor();
}

int32_t TDACThread::WaitFor()
{
    if (thread_.joinable()) {
        thread_.join();
    }
    return ReturnValue();
}

void TDACThread::Terminate()
{
    terminated_.store(true, relaxed);
}

bool TDACThread::Terminated() const
{
    return terminated_.load(relaxed);
}

int32_t TDACThread::ReturnValue() const
{
    return returnValue_.load(std::memory_order_acquire);
}

bool TDACThread::Finished() const
{
    return finished_.load(std::memory_order_acquire);
}

std::thread::native_handle_type TDACThread::NativeHandle()
{
    return thread_.native_handle();
}

bool TDACThread::FifoWantsWords() const
{
    return (PIO_In32(state_.BoardIndex.load(relaxed), board::StatusRegister) &
            board::StatusFifoWantsWords) != 0;
}

int32_t TDACThread::FreeRoom() const
{
    const uint32_t queued = PIO_In32(state_.BoardIndex.load(relaxed), board::FifoRegister);
    return static_cast<int32_t>(static_cast<uint32_t>(state_.FifoSize.load(relaxed)) - queued);
}

void TDACThread::AddWordsWritten(int32_t count)
{
    // Wraps modulo 2^32 as the window expects; done unsigned to stay defined.
    const uint32_t sum =
        static_cast<uint32_t>(state_.WordsWritten.load(relaxed)) + static_cast<uint32_t>(count);
    state_.WordsWritten.store(static_cast<int32_t>(sum), relaxed);
}

int32_t TDACThread::WriteWaveWords(int32_t count)
{
    const uint64_t board = state_.BoardIndex.load(relaxed);
    const BatchOutcome outcome = SynthesizeWords(state_, phases_, count, [board](uint32_t word) {
        return PIO_Out32(board, board::FifoRegister, word);
    });
    if (outcome.failure != 0) {
        poster_.Post(WM_STREAM_ERROR, count, static_cast<int64_t>(outcome.failure));
    }
    return outcome.written;
}

void TDACThread::Execute()
{
    const uint64_t board = state_.BoardIndex.load(relaxed);

    RaiseOwnPriority();
    SetFifoInterrupt(board, false);
    phases_.fill(0.0);

    // Prime the FIFO, then start the pacer.
    const int32_t primed = FreeRoom();
    WriteWaveWords(primed);
    state_.WordsWritten.store(primed, relaxed);
    poster_.Post(WM_STREAM_COUNT, 0, 0);
    (void)PIO_PollForIRQ(board, 0);
    SetFifoInterrupt(board, true);
    (void)PIO_Out32(board, board::PointSizeRegister,
                    static_cast<uint32_t>(state_.DacsPerPoint.load(relaxed)));
    (void)PIO_Out32(board, board::RateDividerRegister,
                    PacerDivider(state_.ClockRate.load(relaxed), state_.SampleRate.load(relaxed)));

    uint32_t result = 0;
    for (;;) {
        if (FifoWantsWords()) {
            // A refill run: batch after batch, without waiting, while the FIFO wants words.
            while (!Terminated()) {
                const int32_t room = FreeRoom();
                WriteWaveWords(room);
                AddWordsWritten(room);
                if (!FifoWantsWords()) {
                    break;
                }
            }
            poster_.Post(WM_STREAM_COUNT, 0, 0);
        }
        if (Terminated()) {
            result = StreamStopRequested;
            break;
        }
        const uint32_t waited = PIO_WaitForIRQ(board, 0);
        if (waited != 0) {
            result = waited;
            break;
        }
        if (probe_ != nullptr) {
            probe_->Woke();
        }
        if (Terminated()) {
            result = StreamStopRequested;
            break;
        }
    }

    SetFifoInterrupt(board, false);
    (void)PIO_PollForIRQ(board, 0);
    returnValue_.store(static_cast<int32_t>(result), std::memory_order_release);
    // Ending without being asked to: tell the window, which would otherwise go on showing a
    // running stream.
    if (!Terminated()) {
        poster_.Post(WM_STREAM_STOPPED, static_cast<int32_t>(result), 0);
    }
    finished_.store(true, std::memory_order_release);
}

} // namespace wavefeed
