// The RealtimeKit request against a stand-in service on a private bus. Run under
// dbus-run-session: the private bus stands in for the system bus (DBUS_SYSTEM_BUS_ADDRESS).
//
//   rtkit_test STAND_IN [gtest options]
#include "board/Realtime.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

std::string standInPath;

// The stand-in service, running from construction to destruction.
class StandIn {
public:
    explicit StandIn(const std::vector<std::string> &options)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char *> argv{standInPath.data()};
        std::vector<std::string> copy = options;
        for (std::string &option : copy)
            argv.push_back(option.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, standInPath.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        lines_ = fdopen(out[0], "r");
    }
    ~StandIn()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (lines_ != nullptr)
            fclose(lines_);
    }

    // The stand-in's next line, without its newline; "" once it has ended.
    std::string NextLine()
    {
        char buffer[512];
        if (lines_ == nullptr || std::fgets(buffer, sizeof buffer, lines_) == nullptr)
            return {};
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }

private:
    pid_t pid_ = -1;
    FILE *lines_ = nullptr;
};

long ThreadId()
{
    return static_cast<long>(syscall(SYS_gettid));
}

rlim_t RttimeHardLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    return limit.rlim_max;
}

struct AskCase {
    const char *label;
    std::vector<std::string> standIn; // options; empty with `running` false: no service
    bool running;
    bool granted;
    int priority;          // asked for after the service's ceiling
    const char *errorHas;  // part of the error when refused
    rlim_t rttimeAtMostUs; // the RLIMIT_RTTIME hard limit the request was made with
};

void PrintTo(const AskCase &c, std::ostream *os)
{
    *os << c.label;
}

class RtkitRequest : public testing::TestWithParam<AskCase> {};

TEST_P(RtkitRequest, AsksForThisThreadWithinTheServiceLimits)
{
    const AskCase &c = GetParam();
    std::unique_ptr<StandIn> service;
    if (c.running) {
        service = std::make_unique<StandIn>(c.standIn);
        ASSERT_EQ(service->NextLine(), "ready");
    }
    // A thread of our own: the grant must not stay on the test's main thread.
    board::RtkitAnswer answer;
    long thread = 0;
    std::thread([&] {
        thread = ThreadId();
        answer = board::AskRealtimeKit(static_cast<uint64_t>(thread), 40);
    }).join();

    EXPECT_EQ(answer.granted, c.granted) << answer.error;
    if (!c.granted) {
        EXPECT_NE(answer.error.find(c.errorHas), std::string::npos) << answer.error;
    }
    if (!c.running)
        return;
    EXPECT_EQ(answer.priority, c.priority);
    const std::string expected = "request pid=" + std::to_string(getpid()) +
                                 " thread=" + std::to_string(thread) +
                                 " priority=" + std::to_string(c.priority) + " rttime=";
    const std::string request = service->NextLine();
    ASSERT_EQ(request.substr(0, expected.size()), expected);
    EXPECT_NE(request.substr(expected.size()), "unlimited");
    EXPECT_LE(RttimeHardLimit(), c.rttimeAtMostUs);
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    EXPECT_LT(limit.rlim_cur, limit.rlim_max) << "SIGXCPU must come before the kill";
}

INSTANTIATE_TEST_SUITE_P(
    Board, RtkitRequest,
    testing::Values(
        // The stand-in applies the grant only where it may; the request is what is checked.
        AskCase{"lowered to the service's ceiling",
                {"--refuse", "checked"},
                true,
                false,
                20,
                "checked",
                200000},
        AskCase{"a higher ceiling",
                {"--max-priority", "60", "--refuse", "checked"},
                true,
                false,
                40,
                "checked",
                200000},
        AskCase{"a shorter run-time limit",
                {"--rttime-max", "50000", "--refuse", "checked"},
                true,
                false,
                20,
                "checked",
                50000},
        AskCase{"an old service without properties: its defaults",
                {"--no-properties", "--refuse", "checked"},
                true,
                false,
                20,
                "checked",
                200000},
        AskCase{"no service on the bus", {}, false, false, 0, "RealtimeKit1", RLIM_INFINITY}),
    [](const testing::TestParamInfo<AskCase> &info) {
        return "Case" + std::to_string(info.index);
    });

// Takes CAP_SYS_NICE out of the calling thread's effective set, so that (with RLIMIT_RTPRIO 0)
// the thread may not use SCHED_FIFO by itself, as an ordinary user's.
bool DropNiceCapability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

bool ProcessMayUseFifo()
{
    bool may = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        may = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    return may;
}

TEST(RtkitGrant, AThreadRefusedByTheKernelGetsItsPriorityFromRealtimeKit)
{
    // The stand-in can only grant with the rights that the real service has.
    if (!ProcessMayUseFifo())
        GTEST_SKIP() << "the stand-in may not set real-time priority here";
    rlimit rtprio{};
    getrlimit(RLIMIT_RTPRIO, &rtprio);
    if (rtprio.rlim_cur != 0)
        GTEST_SKIP() << "RLIMIT_RTPRIO lets threads use SCHED_FIFO by themselves";
    StandIn service({});
    ASSERT_EQ(service.NextLine(), "ready");

    board::PrioritySource source = board::PrioritySource::Root;
    int policy = -1;
    sched_param param{};
    std::thread([&] {
        ASSERT_TRUE(DropNiceCapability());
        source = board::RaiseToRealtime();
        policy = sched_getscheduler(0);
        sched_getparam(0, &param);
    }).join();
    EXPECT_EQ(source, board::PrioritySource::Rtkit);
    EXPECT_EQ(policy, SCHED_RR | SCHED_RESET_ON_FORK);
    EXPECT_EQ(param.sched_priority, 20);
    EXPECT_NE(service.NextLine().find("priority=20"), std::string::npos);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char *bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (argc < 2 || bus == nullptr) {
        std::fprintf(stderr, "usage: dbus-run-session -- rtkit_test STAND_IN\n");
        return 2;
    }
    standInPath = argv[1];
    // The private bus stands in for the system bus, for us and for the stand-in.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus, 1);
    return RUN_ALL_TESTS();
}
