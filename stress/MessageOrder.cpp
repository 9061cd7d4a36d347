// The ordering of MessagePoster's pending flag, as a litmus run: in each round the worker
// stores a new count and posts while a message of its kind is pending, and the window handles
// that message, then reads the count. Whenever the worker's post was dropped, the window must
// have read the new count, or the last count would never be shown. The rare rounds where the
// two threads overlap just so are what finds a fault here, so the run is long and its outcome
// is not a unit test's; prints `name value` lines and exits nonzero on a stale read.
//
//   stress_message_order [--rounds N]   (default 10,000,000)
#include "wavefeed/StreamWorker.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using wavefeed::WM_STREAM_COUNT;

class SilentPoster final : public wavefeed::MessagePoster {
protected:
    void Deliver(uint32_t, int64_t, int64_t) override {}
};

} // namespace

int main(int argc, char **argv)
{
    int64_t rounds = 10'000'000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            std::from_chars(argv[i + 1], argv[i + 1] + std::strlen(argv[i + 1]), rounds);

    SilentPoster poster;
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> start{0};  // the round that both threads may run
    std::atomic<int64_t> posted{0}; // the worker's round, twice, plus 1 when its post went out

    std::thread worker([&] {
        for (int64_t r = 1; r <= rounds; ++r) {
            while (start.load(std::memory_order_acquire) < r) {
            }
            count.store(r, std::memory_order_relaxed);
            const bool sent = poster.Post(WM_STREAM_COUNT, 0, 0);
            posted.store(2 * r + (sent ? 1 : 0), std::memory_order_release);
        }
    });

    int64_t dropped = 0, stale = 0;
    for (int64_t r = 1; r <= rounds; ++r) {
        poster.Post(WM_STREAM_COUNT, 0, 0); // a message of the kind waits
        start.store(r, std::memory_order_release);
        poster.Handled(WM_STREAM_COUNT);
        const int64_t seen = count.load(std::memory_order_relaxed);
        int64_t outcome = 0;
        while ((outcome = posted.load(std::memory_order_acquire)) / 2 < r) {
        }
        if ((outcome & 1) != 0) {
            poster.Handled(WM_STREAM_COUNT); // the window takes the new message
        } else {
            ++dropped;
            if (seen != r)
                ++stale;
        }
    }
    worker.join();

    std::printf("rounds %lld\ndropped_posts %lld\nstale_reads_after_a_dropped_post %lld\n",
                static_cast<long long>(rounds), static_cast<long long>(dropped),
                static_cast<long long>(stale));
    return stale == 0 ? 0 : 1;
}
