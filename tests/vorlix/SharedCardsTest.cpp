// The shared cards: one card for every process of a user, the files refused, processes killed
// at any moment, and waits released across processes. Each test has a runtime folder of its
// own, and other processes are the card_tool program.
#include "SharedFixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <thread>

namespace vorlix_test {
namespace {

TEST_F(SharedCards, TwoProcessesSeeOneCardAndItOutlivesThem)
{
    Create();
    struct stat info {};
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    Tool set({"set", "0", "1", "0xA5", "0x1234"});
    ASSERT_EQ(set.wait(), 0);
    // This process sees what the other set.
    EXPECT_EQ(PIO_In32(Board0, board::DioControlRegister), 1u);
    EXPECT_EQ(PIO_In32(Board0, board::PortARegister) & board::PortALines, 0xA5u);
    EXPECT_EQ(sim::DacCode(Board0, 3), 0x1234);
    // And the other sees what this one sets.
    PIO_Out32(Board0, board::PortARegister, 0x3C);

    // Both gone (this one to cards of its own): a process started now finds the card as left.
    sim::UsePrivateCards();
    Tool get({"get", "0"});
    EXPECT_EQ(get.line(),
              std::to_string(1) + " " + std::to_string(0x3C) + " " + std::to_string(0x1234));
    EXPECT_EQ(get.wait(), 0);
}

TEST_F(SharedCards, AnAbortReleasesAWaitInAnotherProcess)
{
    Create();
    AsyncWait wait(Board0);
    ASSERT_TRUE(sim::AwaitIrqWaiter(Board0, 10s));
    Tool abort({"abort", "0"});
    EXPECT_EQ(abort.wait(), 0);
    EXPECT_EQ(wait.get(), VORLIX_OK);
    EXPECT_EQ(sim::IrqWaits(Board0), 1u);
}

TEST_F(SharedCards, OtherSettingsKeepTheRunningCardsWithOneLine)
{
    Create();
    sim::UsePrivateCards();
    setenv("VORLIX_SIM", "boards=3", 1);
    ::testing::internal::CaptureStderr();
    const sim::Attachment a = sim::AttachCards(sim::Attach::Default);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(a.shared);
    EXPECT_EQ(sim::BoardCount(), 2);
    EXPECT_EQ(said, "vorlix: VORLIX_SIM asks for other boards than the shared cards in " + path_ +
                        " have; keeping the running cards (to use these settings, close every "
                        "program and remove that file, or add shared=0)\n");
    // The same settings are no news.
    sim::UsePrivateCards();
    unsetenv("VORLIX_SIM");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(sim::AttachCards(sim::Attach::Default).shared);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SharedCards, SharedZeroAndNoRuntimeFolderGivePrivateCards)
{
    setenv("VORLIX_SIM", "shared=0", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(sim::AttachCards(sim::Attach::Default).shared);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), ""); // asked for: no news
    EXPECT_FALSE(fs::exists(path_));

    unsetenv("VORLIX_SIM");
    unsetenv("XDG_RUNTIME_DIR");
    ::testing::internal::CaptureStderr();
    const sim::Attachment a = sim::AttachCards(sim::Attach::Default);
    EXPECT_FALSE(a.shared);
    EXPECT_EQ(a.problem, "XDG_RUNTIME_DIR is not set");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vorlix: XDG_RUNTIME_DIR is not set, so this program has simulated cards of its "
              "own, not shared with other programs\n");
    EXPECT_EQ(sim::BoardCount(), 2);
}

TEST_F(SharedCards, ExistingOnlyFindsNoneWithoutMakingOne)
{
    const sim::Attachment a = sim::AttachCards(sim::Attach::Existing);
    EXPECT_FALSE(a.shared);
    EXPECT_EQ(a.problem, "it does not exist");
    EXPECT_EQ(sim::BoardCount(), 0);
    EXPECT_EQ(BRD_GetHighestBoardIndex(), -1);
    EXPECT_FALSE(fs::exists(path_));
}

// ---- files refused ---------------------------------------------------------------------

struct Refusal {
    const char *name;
    // Spoils a good file at `path` (made by this process); returns the reason expected.
    std::string (*spoil)(const std::string &path);
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

void Patch(const std::string &path, off_t offset, const void *bytes, size_t n)
{
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes, n, offset), static_cast<ssize_t>(n));
    close(fd);
}

const Refusal Refusals[] = {
    {"SymbolicLink",
     [](const std::string &path) {
         fs::rename(path, path + ".real");
         fs::create_symlink(path + ".real", path);
         return std::string("it is a symbolic link");
     }},
    {"GroupReadable",
     [](const std::string &path) {
         chmod(path.c_str(), 0640);
         return std::string("its mode is 0640, not 0600");
     }},
    {"Short",
     [](const std::string &path) {
         fs::resize_file(path, 10);
         return std::string("it is too short to be a card file (10 bytes)");
     }},
    {"Truncated",
     [](const std::string &path) {
         fs::resize_file(path, vorlix::FileBytes / 2);
         return "it is truncated: " + std::to_string(vorlix::FileBytes / 2) + " bytes of " +
                std::to_string(vorlix::FileBytes);
     }},
    {"Garbage",
     [](const std::string &path) {
         std::vector<unsigned char> junk(vorlix::HeaderBytes);
         std::mt19937 rng(7);
         for (auto &b : junk)
             b = static_cast<unsigned char>(rng());
         Patch(path, 0, junk.data(), junk.size());
         return std::string("it is not a simulated card file (no VORLIXSC mark at its start)");
     }},
    {"OtherLayoutVersion",
     [](const std::string &path) {
         const uint32_t version = 99;
         Patch(path, offsetof(vorlix::FileHeader, version), &version, sizeof version);
         return "its layout version is 99; this library reads version " +
                std::to_string(vorlix::LayoutVersion);
     }},
    {"NotARegularFile",
     [](const std::string &path) {
         fs::remove(path);
         mkfifo(path.c_str(), 0600);
         return std::string("it is not a regular file");
     }},
    {"OtherUsers",
     [](const std::string &path) {
         if (geteuid() != 0)
             return std::string(); // only root can give a file away: skipped
         if (chown(path.c_str(), 65534, 65534) != 0)
             return std::string();
         return std::string("it belongs to user 65534, not to you");
     }},
};

class RefusedFile : public SharedCards, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedFile, GivesCardsOfTheProcessOwnAndOneLineNamingFileAndReason)
{
    Create();
    PIO_Out32(Board0, board::PortARegister, 0x5A);
    sim::UsePrivateCards();
    const std::string reason = GetParam().spoil(path_);
    if (reason.empty())
        GTEST_SKIP() << "needs root";
    const sim::Attachment existing = sim::AttachCards(sim::Attach::Existing);
    EXPECT_FALSE(existing.shared);
    EXPECT_EQ(existing.problem, reason);
    EXPECT_EQ(sim::BoardCount(), 0);

    ::testing::internal::CaptureStderr();
    const sim::Attachment fallback = sim::AttachCards(sim::Attach::Default);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vorlix: not using the shared simulated cards " + path_ + ": " + reason +
                  "; this program has cards of its own\n");
    EXPECT_FALSE(fallback.shared);
    EXPECT_EQ(sim::BoardCount(), 2); // private cards, fresh
    EXPECT_EQ(sim::PortALatch(Board0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFile, ::testing::ValuesIn(Refusals),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- processes that die, stop or end ------------------------------------------------------
// Programs killed at random moments with every accepted word accounted for: the card_kills
// test (stress/CardKills.cpp).

// What must hold on a card whatever happened to the processes using it.
void ExpectCountersAddUp(const sim::BoardStatus &s)
{
    EXPECT_EQ(s.fifoAccepted, s.wordsPlayed + s.fifoLevel);
    EXPECT_LE(s.fifoLevel, s.fifoCapacity);
}

// A hundred calls of every kind, from another thread, with a watchdog: a wedged card hangs
// them, and the watchdog turns that into a failure instead of a hung test.
void HundredCallsReturn()
{
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread caller([&done] {
        for (int i = 0; i < 100; ++i) {
            switch (i % 5) {
            case 0:
                PIO_In32(Board0, board::StatusRegister);
                break;
            case 1:
                PIO_Out32(Board0, board::FifoRegister, DacWord(1, uint32_t(i)));
                break;
            case 2:
                PIO_In32(Board0, board::FifoRegister);
                break;
            case 3:
                DAC_OutputCounts(Board0, 5, uint64_t(i));
                break;
            default:
                PIO_PollForIRQ(Board0, 0);
            }
        }
        done.set_value();
    });
    const bool returned = finished.wait_for(30s) == std::future_status::ready;
    if (!returned) {
        ADD_FAILURE() << "the card is wedged: calls do not return";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    caller.join();
}

TEST_F(SharedCards, AChangeHalfDoneByADeadProcessIsNotSeen)
{
    Create();
    DAC_OutputCounts(Board0, 2, 0x4321);
    PIO_Out32(Board0, board::PortARegister, 0x66);
    Tool dying({"die-mid-change", "0"});
    ASSERT_EQ(dying.line(), "holding");
    dying.wait();

    HundredCallsReturn(); // the next locker recovers the lock
    sim::BoardStatus s;
    ASSERT_TRUE(sim::ReadStatus(Board0, s));
    EXPECT_EQ(s.lockRecoveries, 1u);
    EXPECT_EQ(s.dacCode[2], 0x4321);
    EXPECT_EQ(s.portALatch, 0x66u);
    EXPECT_EQ(s.fifoCapacity, sim::DefaultFifoCapacity);
    ExpectCountersAddUp(s);
}

// A writer that finds the published FIFO full plays the words due, then queues its own into a
// slot they freed. Killed as that change is about to be published, it must not have written
// over a word the published state still counts as queued.
TEST_F(SharedCards, AWriterKilledAsItPublishesLeavesEveryQueuedWordInPlace)
{
    Create();
    sim::BoardStatus before;
    ASSERT_TRUE(sim::ReadStatus(Board0, before));
    const uint64_t from = before.historyNext;
    PIO_Out32(Board0, board::PointSizeRegister, 1);
    PIO_Out32(Board0, board::RateDividerRegister, 400); // 100 kHz
    uint32_t written = 0;
    while (PIO_Out32(Board0, board::FifoRegister, board::DacFifoWord(0, written)) == VORLIX_OK)
        ++written;
    ASSERT_EQ(sim::LastError(), VORLIX_ERROR_FIFO_FULL);
    {
        Tool dying({"die-at-publish", "0", "100"});
        const int status = dying.wait(); // 3: it died as it published; 0: it never had to
        EXPECT_TRUE(status == 3 || status == 0) << status;
    }

    // Played out fast: this process's words on DAC 0 come out once each, in order.
    HundredCallsReturn(); // the next locker recovers the lock
    PIO_Out32(Board0, board::RateDividerRegister, 1);
    bool empty = false;
    for (int polls = 0; polls < 10'000'000 && !empty; ++polls)
        empty = PIO_In32(Board0, board::FifoRegister) == 0;
    ASSERT_TRUE(empty);
    PIO_Out32(Board0, board::RateDividerRegister, 0);
    std::vector<uint16_t> dac0;
    for (uint64_t cursor = from;;) {
        const sim::HistoryRead read = sim::HistorySince(Board0, cursor, 1 << 16);
        ASSERT_EQ(read.lost, 0u);
        for (const sim::Point &p : read.points)
            if (p.kind == sim::PointKind::Played && p.dac == 0)
                dac0.push_back(p.value);
        if (read.next == cursor)
            break;
        cursor = read.next;
    }
    ASSERT_EQ(dac0.size(), written);
    for (uint32_t i = 0; i < written; ++i)
        ASSERT_EQ(dac0[i], static_cast<uint16_t>(i)) << "word " << i;
    sim::BoardStatus s;
    ASSERT_TRUE(sim::ReadStatus(Board0, s));
    ExpectCountersAddUp(s);
}

TEST_F(SharedCards, ALockHeldByAStoppedProgramIsNotWaitedForBeyondTheCallersPatience)
{
    Create();
    Tool holder({"hold-stopped", "0"});
    ASSERT_EQ(holder.line(), "holding");
    sim::SetLockPatience(20ms);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DAC_OutputCounts(Board0, 1, 5), VORLIX_ERROR_CARD_BUSY);
    EXPECT_EQ(PIO_In32(Board0, board::StatusRegister), 0u);
    EXPECT_EQ(sim::LastError(), VORLIX_ERROR_CARD_BUSY);
    sim::BoardStatus s;
    EXPECT_FALSE(sim::ReadStatus(Board0, s));
    EXPECT_EQ(DAC_OutputCounts(Board1, 1, 5), VORLIX_OK); // the other board is free
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "vorlix: board 0 of " + path_ + " is held by process slot " +
                  said.substr(said.find("slot ") + 5, said.find(" (pid") - said.find("slot ") - 5) +
                  " (pid " + std::to_string(holder.pid()) +
                  ", card_tool) for longer than this call waits (a stopped or debugged "
                  "program?); calls on it fail with error 11 while it is\n");
    // Once it is gone, its lock is taken over and the card serves again.
    holder.kill9();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DAC_OutputCounts(Board0, 1, 5), VORLIX_OK);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("which has ended; taken over"),
              std::string::npos);
    sim::SetLockPatience(1s);
}

// The trace times a call from its start only when it has to wait: one that waited for the
// card's lock counts from its wait, one that went straight through records 0.
TEST_F(SharedCards, ACallThatWaitedForTheLockIsTracedWithHowLongItWaited)
{
    Create();
    Tool holder({"hold-stopped", "0"});
    ASSERT_EQ(holder.line(), "holding");
    sim::SetLockPatience(20ms);
    const uint64_t from = sim::TraceEnd();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DAC_OutputCounts(Board0, 1, 5), VORLIX_ERROR_CARD_BUSY);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(DAC_OutputCounts(Board1, 1, 5), VORLIX_OK);
    sim::SetLockPatience(1s);
    holder.kill9();

    std::vector<sim::TracedCall> mine;
    for (const sim::TracedCall &c : sim::TraceSince(from, 100).calls)
        if (c.pid == getpid() && c.op == sim::TraceOp::OutputCounts)
            mine.push_back(c);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].board, Board0);
    EXPECT_GE(mine[0].durationNs, 20'000'000); // it gave up only at its patience
    EXPECT_EQ(mine[1].board, Board1);
    EXPECT_EQ(mine[1].durationNs, 0);
    EXPECT_GE(mine[1].timeNs, mine[0].timeNs + mine[0].durationNs);
}

TEST_F(SharedCards, AProgramEndingWhileAThreadIsInACallExitsCleanly)
{
    Create();
    for (int run = 0; run < 100; ++run) {
        Tool program({"exit-while-calling", "0"});
        ASSERT_EQ(program.wait(), 0) << "run " << run;
    }
}

// ---- where the file may live -------------------------------------------------------------

TEST_F(SharedCards, ARuntimeFolderOthersMayWriteIsRefused)
{
    chmod(folder_.c_str(), 0777);
    ::testing::internal::CaptureStderr();
    const sim::Attachment a = sim::AttachCards(sim::Attach::Default);
    EXPECT_FALSE(a.shared);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vorlix: not using the shared simulated cards " + path_ + ": its folder " + folder_ +
                  " is writable by others (mode 0777); this program has cards of its own\n");
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SharedCards, AFolderWithoutRoomForTheFileIsRefusedWithOneLine)
{
    // A memory file system far smaller than the boards' pages.
    const std::string small = folder_ + "/small";
    fs::create_directory(small);
    if (geteuid() != 0 ||
        std::system(
            ("mount -t tmpfs -o size=1m,mode=0700 none '" + small + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    setenv("XDG_RUNTIME_DIR", small.c_str(), 1);
    ::testing::internal::CaptureStderr();
    const sim::Attachment a = sim::AttachCards(sim::Attach::Default);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(a.shared);
    EXPECT_EQ(said,
              "vorlix: not using the shared simulated cards " + small +
                  "/vorlix-sim: there is no room for it in " + small + " (" +
                  std::to_string(
                      (vorlix::HeaderBytes + 2 * vorlix::CardBytes + vorlix::TraceBytes) >> 20) +
                  " MiB needed); this program has cards of its own\n");
    EXPECT_FALSE(fs::exists(small + "/vorlix-sim"));
    EXPECT_TRUE(fs::is_empty(small)); // nothing half-made left behind
    sim::UsePrivateCards();
    EXPECT_EQ(std::system(("umount '" + small + "'").c_str()), 0);
}

TEST_F(SharedCards, TheManualClockNeverReachesTheSharedCards)
{
    sim::UsePrivateCards();
    sim::UseManualClock(true);
    sim::AdvanceClock(5s);
    Create();
    // The shared cards run on the real clock, whatever this process's clock was.
    const auto now = sim::Now();
    const auto monotonic = std::chrono::steady_clock::now().time_since_epoch(); // the same clock
    EXPECT_LT(std::chrono::abs(monotonic - now), 1s);
    ::testing::internal::CaptureStderr();
    sim::UseManualClock(true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vorlix: the manual clock is for cards of a process's own; the shared cards keep "
              "the real clock\n");
    sim::AdvanceClock(1h);
    EXPECT_LT(sim::Now() - now, 1h);
    sim::UsePrivateCards();
    sim::UseManualClock(false);
}

} // namespace
} // namespace vorlix_test
