// The way to real-time priority: the decision on a stand-in system (root, a capability, the
// group's RLIMIT_RTPRIO and its clamp, RealtimeKit, refusal and its one notice), and on the real
// kernel where this process may use SCHED_FIFO.
#include "board/Realtime.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using board::PrioritySource;
// The largest value the limit can hold, so comparing it with a priority comes out as it does for a
// limit that is high enough.
constexpr uint64_t Unlimited = UINT64_MAX;

// Answers from values that the test sets beforehand and records each question, so no real thread
// changes its scheduling. Set the answer fields before the call under test: they are read without
// the lock, which covers only the three recording vectors.
class FakeSystem : public board::RealtimeSystem {
public:
    std::map<int, int> fifoErrors; // priority -> errno; absent: granted
    uint64_t limit = 0;
    bool root = false;
    board::RtkitAnswer rtkit;
    // Counts only while `rtkit.granted` is true. Setting it to false models a service that says
    // yes while the thread stays as it was.
    bool realtimeAfterRtkit = true;

    // What was asked, guarded by `record` for the test that calls from several threads.
    std::mutex record;
    // Kept in order of asking, refused attempts included, so {40, 10} means that 40 was tried
    // first and 10 after it.
    std::vector<int> fifoAsked;
    std::vector<int> rtkitAsked;
    std::vector<std::string> notices;

    // Returns the error number itself, as pthread_setschedparam does, with 0 for success. With
    // only 40 mapped to EPERM, asking for 40 gives EPERM and asking for 10 gives 0.
    int SetFifo(int priority) override
    {
        const std::lock_guard lock(record);
        fifoAsked.push_back(priority);
        const auto found = fifoErrors.find(priority);
        return found == fifoErrors.end() ? 0 : found->second;
    }
    uint64_t RtprioLimit() override { return limit; }
    bool Root() override { return root; }
    board::RtkitAnswer AskRtkit(int priority) override
    {
        const std::lock_guard lock(record);
        rtkitAsked.push_back(priority);
        return rtkit;
    }
    // Follows the RealtimeKit answer alone: a priority granted through SetFifo does not make this
    // true.
    bool ThreadIsRealtime() override { return rtkit.granted && realtimeAfterRtkit; }
    void Notice(const std::string &line) override
    {
        const std::lock_guard lock(record);
        notices.push_back(line);
    }
};

// The fields up to `realtimeAfterRtkit` are copied into the FakeSystem, and those from `expected`
// on are compared with the outcome. The cases fill them by position, so a new field must go into
// every case at the same place.
struct WayCase {
    const char *label;
    std::map<int, int> fifoErrors;
    uint64_t limit;
    bool root;
    board::RtkitAnswer rtkit;
    bool realtimeAfterRtkit;
    PrioritySource expected;
    std::vector<int> fifoAsked;
    // True stands for exactly one request, made with the full 40 even when a lower limit was tried
    // just before.
    bool rtkitAsked;
    std::vector<std::string> noticeHas; // empty: no notice
};

// Must stay in the namespace of WayCase, because GoogleTest finds it by argument-dependent lookup.
void PrintTo(const WayCase &c, std::ostream *os)
{
    *os << c.label;
}

class PriorityWay : public testing::TestWithParam<WayCase> {};

TEST_P(PriorityWay, TakesTheFirstWayThatWorksAndSaysWhyNoneDid)
{
    const WayCase &c = GetParam();
    FakeSystem system;
    system.fifoErrors = c.fifoErrors;
    system.limit = c.limit;
    system.root = c.root;
    system.rtkit = c.rtkit;
    system.realtimeAfterRtkit = c.realtimeAfterRtkit;
    // New for each case, so a notice given in one case cannot silence the next.
    std::atomic<bool> noticed{false};

    EXPECT_EQ(board::RaiseToRealtime(system, 40, noticed), c.expected);
    EXPECT_EQ(system.fifoAsked, c.fifoAsked);
    EXPECT_EQ(system.rtkitAsked, c.rtkitAsked ? std::vector<int>{40} : std::vector<int>{});
    if (c.noticeHas.empty()) {
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty vector.
        EXPECT_TRUE(system.notices.empty()) << system.notices.front();
    } else {
        // ASSERT leaves the test here on a wrong count; with EXPECT, front() below could run on an
        // empty vector.
        ASSERT_EQ(system.notices.size(), 1u);
        const std::string &line = system.notices.front();
        EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
        for (const std::string &part : c.noticeHas)
            EXPECT_NE(line.find(part), std::string::npos) << part << " missing from: " << line;
    }
}

const board::RtkitAnswer RtkitNo{false, 20, "Operation not permitted"};
const board::RtkitAnswer RtkitYes{true, 20, ""};
// Refuses 40 and nothing else. With a limit of 10, the second attempt therefore succeeds and the
// source is Rlimit, after asking {40, 10}.
const std::map<int, int> Refused40{{40, EPERM}};
const std::vector<std::string> HowToAllow{"vorlix-realtime", "adduser", "Real-time priority"};

// When 40 is granted at once, root and the limit decide the source: a limit of 10 cannot explain a
// grant of 40, so that is Capability, while a limit of 40 gives Rlimit. When 40 is refused, a
// second attempt at the limit is expected only after EPERM and with a limit above zero; EINVAL or
// a zero limit goes straight to RealtimeKit.
INSTANTIATE_TEST_SUITE_P(
    Board, PriorityWay,
    testing::Values(
        WayCase{"root", {}, 0, true, RtkitNo, true, PrioritySource::Root, {40}, false, {}},
        WayCase{"capability beyond a zero limit",
                {},
                0,
                false,
                RtkitNo,
                true,
                PrioritySource::Capability,
                {40},
                false,
                {}},
        WayCase{"capability beyond a lower limit",
                {},
                10,
                false,
                RtkitNo,
                true,
                PrioritySource::Capability,
                {40},
                false,
                {}},
        WayCase{"limit at our priority",
                {},
                40,
                false,
                RtkitNo,
                true,
                PrioritySource::Rlimit,
                {40},
                false,
                {}},
        WayCase{"unlimited",
                {},
                Unlimited,
                false,
                RtkitNo,
                true,
                PrioritySource::Rlimit,
                {40},
                false,
                {}},
        WayCase{"lower limit: clamped to it",
                Refused40,
                10,
                false,
                RtkitNo,
                true,
                PrioritySource::Rlimit,
                {40, 10},
                false,
                {}},
        WayCase{"lower limit refused too: RealtimeKit",
                {{40, EPERM}, {10, EPERM}},
                10,
                false,
                RtkitYes,
                true,
                PrioritySource::Rtkit,
                {40, 10},
                true,
                {}},
        WayCase{"zero limit: RealtimeKit, no clamp",
                Refused40,
                0,
                false,
                RtkitYes,
                true,
                PrioritySource::Rtkit,
                {40},
                true,
                {}},
        WayCase{"not EPERM: no clamp",
                {{40, EINVAL}},
                10,
                false,
                RtkitYes,
                true,
                PrioritySource::Rtkit,
                {40},
                true,
                {}},
        WayCase{"everything refused",
                Refused40,
                0,
                false,
                RtkitNo,
                true,
                PrioritySource::None,
                {40},
                true,
                {"SCHED_FIFO 40", "RLIMIT_RTPRIO 0", "RealtimeKit: Operation not permitted",
                 "vorlix-realtime", "adduser", "Real-time priority"}},
        WayCase{"RealtimeKit says yes but nothing changed",
                Refused40,
                0,
                false,
                RtkitYes,
                false,
                PrioritySource::None,
                {40},
                true,
                {"said yes", "vorlix-realtime"}}),
    [](const testing::TestParamInfo<WayCase> &info) {
        // Test names may hold only letters, digits and underscores, which rules out the labels
        // with their spaces and colons. The number is the position, so inserting a case renames
        // those after it.
        return "Case" + std::to_string(info.index);
    });

// The limit stays 0 and RealtimeKit refuses, so all three calls fail and each would have reason to
// give the notice. The shared `noticed` flag is what must hold them to one.
TEST(PriorityNotice, ComesOncePerProcessWhateverTheThreads)
{
    FakeSystem system;
    system.fifoErrors = Refused40;
    system.rtkit = RtkitNo;
    std::atomic<bool> noticed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] { (void)board::RaiseToRealtime(system, 40, noticed); });
    // Both threads must end before `notices` is read below without the lock.
    for (std::thread &thread : threads)
        thread.join();
    // A later call still reports None: the flag silences the notice, not the result.
    EXPECT_EQ(board::RaiseToRealtime(system, 40, noticed), PrioritySource::None);
    EXPECT_EQ(system.notices.size(), 1u);
}

TEST(PrioritySourceName, IsTheWordTheSoakPrints)
{
    EXPECT_EQ(board::PrioritySourceName(PrioritySource::Root), "root");
    EXPECT_EQ(board::PrioritySourceName(PrioritySource::Capability), "capability");
    EXPECT_EQ(board::PrioritySourceName(PrioritySource::Rlimit), "rlimit");
    EXPECT_EQ(board::PrioritySourceName(PrioritySource::Rtkit), "rtkit");
    EXPECT_EQ(board::PrioritySourceName(PrioritySource::None), "none");
}

// ---- On the real kernel ----------------------------------------------------------------------

// The calling thread's policy and priority, asked of the kernel (glibc's pthread_getschedparam
// answers from what it last set itself).
int Policy(int &priority)
{
    // For both calls, pid 0 means the calling thread on Linux, not the whole process.
    sched_param param{};
    sched_getparam(0, &param);
    priority = param.sched_priority;
    return sched_getscheduler(0);
}

// Runs `body` on a thread of its own, so that no test leaves the test's main thread real-time.
template <typename Body> void OnThread(Body body)
{
    // Joining before returning lets `body` capture the caller's locals by reference.
    std::thread thread(body);
    thread.join();
}

// Finds out by trying the lowest priority, which covers a capability as well as RLIMIT_RTPRIO. The
// granted priority ends with the thread.
bool MayUseFifo()
{
    bool may = false;
    OnThread([&] {
        sched_param param{};
        param.sched_priority = 1;
        may = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    return may;
}

TEST(RealtimeOnTheKernel, AGrantedThreadRunsFifoAtOurPriority)
{
    if (!MayUseFifo())
        GTEST_SKIP() << "this process may not use SCHED_FIFO";
    OnThread([] {
        const PrioritySource source = board::RaiseToRealtime();
        EXPECT_NE(source, PrioritySource::None);
        EXPECT_NE(source, PrioritySource::Rtkit);
        int priority = 0;
        // Policy fills `priority`, so this check must come before the next one. The kernel adds
        // SCHED_RESET_ON_FORK to the policy it returns, so equality also shows that this flag is
        // not set.
        EXPECT_EQ(Policy(priority), SCHED_FIFO);
        EXPECT_EQ(priority, board::StreamPriority);
    });
}

TEST(RealtimeOnTheKernel, TheCpuLimitGuardPutsTheThreadThatRanOverBackToNormal)
{
    if (!MayUseFifo())
        GTEST_SKIP() << "this process may not use SCHED_FIFO";
    // The guard leaves a disposition that the program (or its parent) chose alone.
    signal(SIGXCPU, SIG_DFL);
    // Has to come before the signal is sent, since the default action of SIGXCPU ends the whole
    // test process.
    board::InstallCpuLimitGuard();
    OnThread([] {
        // On failure this leaves only the lambda, so the signal is sent only to a thread that did
        // become real-time.
        ASSERT_NE(board::RaiseToRealtime(), PrioritySource::None);
        // What the kernel sends a real-time thread past its RLIMIT_RTTIME soft limit.
        pthread_kill(pthread_self(), SIGXCPU);
        // A thread that signals itself, with the signal unblocked, handles it before pthread_kill
        // returns, so no wait is needed before asking for the policy.
        int priority = -1;
        EXPECT_EQ(Policy(priority), SCHED_OTHER);
        EXPECT_EQ(priority, 0);
    });
}

} // namespace
