// Real-time priority for a thread that streams, without root where the system allows it: by
// SCHED_FIFO within RLIMIT_RTPRIO (a group's limit in /etc/security/limits.d), else through
// RealtimeKit over the system bus, else at normal priority with one notice on standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace board {

// The priority a streaming thread asks for: above every ordinary thread, below the kernel's
// threaded interrupt handlers (50) and its per-CPU threads (99). Set in CMake, which writes the
// real-time group's limits.d file with it.
#ifndef VORLIX_STREAM_PRIORITY
#define VORLIX_STREAM_PRIORITY 40
#endif
inline constexpr int StreamPriority = VORLIX_STREAM_PRIORITY;

// How a thread got its real-time priority.
enum class PrioritySource {
    Root,       // the process runs as root
    Capability, // CAP_SYS_NICE beyond RLIMIT_RTPRIO
    Rlimit,     // within RLIMIT_RTPRIO, the administrator's grant to a group
    Rtkit,      // granted by RealtimeKit
    None,       // refused every way: the thread runs at normal priority
};
// "root", "capability", "rlimit", "rtkit" or "none".
std::string_view PrioritySourceName(PrioritySource source);

// Raises the calling thread to SCHED_FIFO at `priority`, or at the process's RLIMIT_RTPRIO
// when that is lower but above 0; else asks RealtimeKit; else leaves the thread as it is and,
// the first time in the process, says on standard error what was refused and how to allow it.
PrioritySource RaiseToRealtime(int priority = StreamPriority);

// ---- The pieces, for tests ----------------------------------------------------------------

// RealtimeKit's answer to one request.
struct RtkitAnswer {
    bool granted = false;
    int priority = 0;  // the priority asked for, after RealtimeKit's ceiling
    std::string error; // why not, when not granted
};

// Asks RealtimeKit on the system bus (DBUS_SYSTEM_BUS_ADDRESS, as every D-Bus client) to make
// thread `thread` (a kernel thread id of this process) SCHED_FIFO at `priority`, lowered to the
// service's MaxRealtimePriority. First sets this process's RLIMIT_RTTIME within the service's
// RTTimeUSecMax, which RealtimeKit requires, and installs the guard below. Each call to the bus
// waits at most `timeout`.
RtkitAnswer AskRealtimeKit(uint64_t thread, int priority,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// With RLIMIT_RTTIME set, a real-time thread that runs without blocking past the soft limit
// gets SIGXCPU, whose default ends the process (and the hard limit kills it). The guard, a
// SIGXCPU handler installed once when the signal's disposition is still the default, puts the
// thread that ran over back to normal priority instead.
void InstallCpuLimitGuard();

// What RaiseToRealtime needs from the system; the real one calls the kernel and the bus.
class RealtimeSystem {
public:
    virtual ~RealtimeSystem() = default;
    // SCHED_FIFO at `priority` for the calling thread: 0 or the errno value.
    virtual int SetFifo(int priority) = 0;
    // The soft RLIMIT_RTPRIO; UINT64_MAX for unlimited.
    virtual uint64_t RtprioLimit() = 0;
    virtual bool Root() = 0;
    virtual RtkitAnswer AskRtkit(int priority) = 0;
    // True when the calling thread now runs under a real-time policy.
    virtual bool ThreadIsRealtime() = 0;
    virtual void Notice(const std::string &line) = 0;
};

// The decision, on any system; `noticed` keeps the notice to once.
PrioritySource RaiseToRealtime(RealtimeSystem &system, int priority, std::atomic<bool> &noticed);

// The notice's line, for `program`, given what was refused.
std::string RefusalNotice(std::string_view program, std::string_view refused);

} // namespace board
