/*
 * Gives the calling thread real-time priority by trying one way after another, and reports which
 * one worked. On Linux, RaiseToRealtime first sets SCHED_FIFO directly, then at the lower priority
 * that RLIMIT_RTPRIO allows, then asks RealtimeKit over the system bus; the refusals are gathered
 * into one notice. These steps reach the system through a RealtimeSystem, which KernelSystem
 * implements with real calls. AskRealtimeKit installs a SIGXCPU handler before it lowers the
 * process's real-time CPU limit, and does both before its request. Windows sets a thread priority
 * instead, and other platforms report None.
 */
#include "board/Realtime.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#ifndef VORLIX_REALTIME_GROUP
// Must be a string literal: RefusalNotice joins it to the literals around it.
#define VORLIX_REALTIME_GROUP "vorlix-realtime"
#endif

namespace board {

namespace {

// Stands for RLIM_INFINITY, so that an unlimited grant compares as at least any priority.
constexpr uint64_t Unlimited = std::numeric_limits<uint64_t>::max();

// RealtimeKit's names, and its defaults for a service too old to have the properties.
constexpr auto RtkitService = "org.freedesktop.RealtimeKit1";
constexpr auto RtkitPath = "/org/freedesktop/RealtimeKit1";
constexpr auto RtkitInterface = "org.freedesktop.RealtimeKit1";
constexpr int RtkitDefaultMaxPriority = 20;
constexpr int64_t RtkitDefaultRttimeUs = 200'000;

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

std::string ProgramName()
{
#if defined(__GLIBC__)
    return program_invocation_short_name;
#else
    return "vorlix";
#endif
}

#if defined(__linux__)

extern "C" void DemoteOnCpuLimit(int)
{
    // Only the thread that ran over (the one the kernel signals) goes back to normal priority.
    const int saved = errno;
    // SCHED_OTHER takes priority 0 only, which the empty braces give. errno is put back afterwards
    // because the interrupted code may be about to read it.
    sched_param normal{};
    (void)sched_setscheduler(0, SCHED_OTHER, &normal);
    errno = saved;
}

// RealtimeKit refuses a process whose RLIMIT_RTTIME hard limit is unset or above its maximum.
// The soft limit sits below the hard one, so the guard's SIGXCPU comes before the kill.
void LimitRealtimeRuntime(int64_t maxUs)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0 || maxUs <= 1)
        return;
    // Limits are only ever lowered here. With both unset and a maximum of 200,000, the hard limit
    // becomes 200,000 and the soft one 100,000. A maximum of 1 has returned above, since its half
    // would be 0.
    const auto max = static_cast<rlim_t>(maxUs);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > max)
        limit.rlim_max = max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= limit.rlim_max)
        limit.rlim_cur = limit.rlim_max / 2;
    (void)setrlimit(RLIMIT_RTTIME, &limit);
}

// Reads one of RealtimeKit's integer properties; false when the service did not answer with
// one (an old service: the caller keeps the default).
bool RtkitProperty(QDBusConnection &bus, const char *name, int64_t &value, int timeoutMs,
                   QDBusError &error)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(RtkitService), QString::fromLatin1(RtkitPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(RtkitInterface) << QString::fromLatin1(name);
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        // A reply that is not an error leaves this without an error type, so NobodyAnswers says
        // false and the caller goes on with its default.
        error = QDBusError(reply);
        return false;
    }
    // The Get call wraps its result in a D-Bus variant, which has to be unwrapped before the
    // number can be read.
    const QVariant answer = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    bool ok = false;
    const qlonglong number = answer.toLongLong(&ok);
    if (ok)
        value = number;
    return ok;
}

// A property read that failed because nobody is there to ask.
bool NobodyAnswers(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
    case QDBusError::NoNetwork:
        return true;
    // Another error, such as an unknown property, still came from somebody, so the request itself
    // is worth making.
    default:
        return false;
    }
}

// Its scheduling calls act on the calling thread, so it has to be used from the thread that is to
// be raised.
class KernelSystem : public RealtimeSystem {
public:
    int SetFifo(int priority) override
    {
        sched_param param{};
        param.sched_priority = priority;
        // Returns the error number itself rather than setting errno; RaiseToRealtime tests it and
        // puts it into words.
        return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    uint64_t RtprioLimit() override
    {
        rlimit limit{};
        // A limit that cannot be read counts as no grant.
        if (getrlimit(RLIMIT_RTPRIO, &limit) != 0)
            return 0;
        return limit.rlim_cur == RLIM_INFINITY ? Unlimited : limit.rlim_cur;
    }
    bool Root() override { return geteuid() == 0; }
    RtkitAnswer AskRtkit(int priority) override
    {
        // RealtimeKit knows threads by their kernel id, which is not the pthread_self() value.
        return AskRealtimeKit(static_cast<uint64_t>(gettid()), priority);
    }
    bool ThreadIsRealtime() override
    {
        // Asked of the kernel: pthread_getschedparam answers from what glibc last set itself.
        // RealtimeKit grants SCHED_RR with the reset-on-fork flag.
        const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        return policy == SCHED_FIFO || policy == SCHED_RR;
    }
    void Notice(const std::string &line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

#endif // __linux__

} // namespace

std::string_view PrioritySourceName(PrioritySource source)
{
    switch (source) {
    case PrioritySource::Root:
        return "root";
    case PrioritySource::Capability:
        return "capability";
    case PrioritySource::Rlimit:
        return "rlimit";
    case PrioritySource::Rtkit:
        return "rtkit";
    case PrioritySource::None:
        break;
    }
    return "none";
}

std::string RefusalNotice(std::string_view program, std::string_view refused)
{
    std::string line(program);
    line += ": running at normal priority, so a busy machine can make the stream underrun (";
    line += refused;
    line += "). To allow real-time priority, an administrator adds this user to the group "
            "\"" VORLIX_REALTIME_GROUP "\" (sudo adduser $USER " VORLIX_REALTIME_GROUP
            ") and the user logs in again; see \"Real-time priority\" in the README or "
            "REAL-TIME PRIORITY in wavefeed(1).";
    return line;
}

PrioritySource RaiseToRealtime(RealtimeSystem &system, int priority, std::atomic<bool> &noticed)
{
    // Read up front because it serves three times: to tell which permission made the first try
    // succeed, to choose the lower priority, and to explain a refusal.
    const uint64_t limit = system.RtprioLimit();
    int error = system.SetFifo(priority);
    if (error == 0) {
        if (system.Root())
            return PrioritySource::Root;
        // Without root, a limit that covers the priority explains the success; otherwise a
        // capability must. For priority 50, a limit of 60 gives Rlimit and a limit of 0 gives
        // Capability.
        return limit >= static_cast<uint64_t>(priority) ? PrioritySource::Rlimit
                                                        : PrioritySource::Capability;
    }
    std::string refused = "SCHED_FIFO " + std::to_string(priority) + ": " + ErrnoText(error);
    // An administrator's grant below our priority: take what it allows.
    if (error == EPERM && limit > 0 && limit < static_cast<uint64_t>(priority)) {
        // For priority 50 and a limit of 10, this tries 10. A limit of 0 skips the step, as does
        // an error other than EPERM.
        const int clamped = static_cast<int>(limit);
        error = system.SetFifo(clamped);
        if (error == 0)
            return PrioritySource::Rlimit;
        refused += "; SCHED_FIFO " + std::to_string(clamped) + ": " + ErrnoText(error);
    }
    refused += ", RLIMIT_RTPRIO " +
               (limit == Unlimited ? std::string("unlimited") : std::to_string(limit));

    const RtkitAnswer answer = system.AskRtkit(priority);
    if (answer.granted && system.ThreadIsRealtime())
        return PrioritySource::Rtkit;
    refused += "; RealtimeKit: ";
    refused += answer.granted ? "said yes, but the thread is not real-time" : answer.error;

    // The exchange lets one caller through even when several threads fail at once. Later failures
    // still return None, but silently.
    if (!noticed.exchange(true))
        system.Notice(RefusalNotice(ProgramName(), refused));
    return PrioritySource::None;
}

#if defined(__linux__)

void InstallCpuLimitGuard()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The handler belongs to the whole process, so one that is already set, or a signal set to
        // be ignored, is left as it is.
        struct sigaction current {};
        if (sigaction(SIGXCPU, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            return; // the program handles it itself
        struct sigaction guard {};
        guard.sa_handler = DemoteOnCpuLimit;
        sigemptyset(&guard.sa_mask);
        guard.sa_flags = SA_RESTART;
        (void)sigaction(SIGXCPU, &guard, nullptr);
    });
}

// Makes up to three blocking calls, each with its own timeout, so the wait can exceed one timeout.
// If nobody answers the first, it returns before touching the signal handler or the limit.
RtkitAnswer AskRealtimeKit(uint64_t thread, int priority, std::chrono::milliseconds timeout)
{
    RtkitAnswer answer;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        answer.error = "no system bus";
        if (const QString why = bus.lastError().message(); !why.isEmpty())
            answer.error += " (" + why.toStdString() + ")";
        return answer;
    }
    const int timeoutMs = static_cast<int>(timeout.count());
    int64_t maxPriority = RtkitDefaultMaxPriority;
    int64_t maxRttimeUs = RtkitDefaultRttimeUs;
    QDBusError error;
    if (!RtkitProperty(bus, "MaxRealtimePriority", maxPriority, timeoutMs, error) &&
        NobodyAnswers(error)) {
        answer.error = error.message().toStdString();
        return answer;
    }
    (void)RtkitProperty(bus, "RTTimeUSecMax", maxRttimeUs, timeoutMs, error);

    // Asks for the lower of the two priorities, but at least 1: a maximum of 20 turns 50 into 20,
    // and a maximum of 99 leaves 50. The priority passed in must be 1 or more, or the clamp's
    // bounds would cross.
    answer.priority = static_cast<int>(std::clamp<int64_t>(maxPriority, 1, priority));
    // The handler comes first: once the limit is lowered, an unhandled SIGXCPU would end the
    // process.
    InstallCpuLimitGuard();
    LimitRealtimeRuntime(maxRttimeUs);
    QDBusMessage request = QDBusMessage::createMethodCall(
        QString::fromLatin1(RtkitService), QString::fromLatin1(RtkitPath),
        QString::fromLatin1(RtkitInterface), QStringLiteral("MakeThreadRealtime"));
    // D-Bus arguments are typed, so the thread goes as an unsigned 64-bit number and the priority
    // as an unsigned 32-bit one.
    request << QVariant::fromValue<qulonglong>(thread)
            << QVariant::fromValue<uint>(static_cast<uint>(answer.priority));
    const QDBusMessage reply = bus.call(request, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        answer.granted = true;
    } else {
        // Falls back to the error's name when there is no message, so that the notice can still
        // give a reason.
        answer.error = QDBusError(reply).message().toStdString();
        if (answer.error.empty())
            answer.error = QDBusError(reply).name().toStdString();
    }
    return answer;
}

PrioritySource RaiseToRealtime(int priority)
{
    // Shared by all threads that come through here, so the notice appears at most once in a
    // process.
    static std::atomic<bool> noticed{false};
    KernelSystem system;
    return RaiseToRealtime(system, priority, noticed);
}

#else

void InstallCpuLimitGuard() {}

RtkitAnswer AskRealtimeKit(uint64_t, int, std::chrono::milliseconds)
{
    return {false, 0, "RealtimeKit runs on Linux only"};
}

PrioritySource RaiseToRealtime(int)
{
#if defined(_WIN32)
    // The priority argument has no effect here: success means the time-critical level and is
    // reported as Capability.
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)
               ? PrioritySource::Capability
               : PrioritySource::None;
#else
    return PrioritySource::None;
#endif
}

#endif // __linux__

} // namespace board
