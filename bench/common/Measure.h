// What the benchmark programs share: a thread's CPU time, the --seconds option, and a card
// prepared for a stream as wavefeed's Go prepares it.
#pragma once

#include <pthread.h>
#include <time.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// Seconds of CPU time on `clock` (a thread's, or CLOCK_THREAD_CPUTIME_ID for this thread's).
inline double CpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline clockid_t ThreadClock(pthread_t thread)
{
    clockid_t clock{};
    pthread_getcpuclockid(thread, &clock);
    return clock;
}

inline double ThisThreadCpuSeconds()
{
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// The value of --seconds S (above 0), or `fallback`; a bad value ends the program (status 2).
inline double SecondsOption(int argc, char **argv, double fallback)
{
    double seconds = fallback;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") != 0)
            continue;
        const char *text = argv[i + 1];
        const char *end = text + std::strlen(text);
        const auto result = std::from_chars(text, end, seconds);
        if (result.ec != std::errc() || result.ptr != end || !(seconds > 0)) {
            std::fprintf(stderr, "--seconds wants a number of seconds above 0, not \"%s\"\n", text);
            std::exit(2);
        }
    }
    return seconds;
}

} // namespace bench
