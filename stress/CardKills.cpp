// Programs killed at any moment on one shared card: each round starts two writers and a waiter
// (card_tool), lets the card's own counter run to a random point, and kills all three there,
// one after another, with SIGKILL; in every other round each program may also die by itself
// as one of its changes is about to be published (card_tool's CARD_TOOL_DIE_AT_PUBLISH), the
// moment a kill leaves the most half-done. After every round: a hundred calls of every kind return,
// the card's counters add up (accepted = played + queued + dropped) and never go back, no dead
// waiter is counted, and, played out to the last word, the card's record holds each writer's
// accepted words exactly once and in order (at most one more: a word the writer wrote but was
// killed before counting), less any counted as dropped. Prints a summary; exits 1 on a failure.
//
//   stress_card_kills [--rounds N] [--seed S]
#include "Tool.h"

#include "board/FifoWord.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

namespace sim = vorlix::sim;
using vorlix_test::Tool;

constexpr uint64_t Board = 0;
constexpr uint32_t StreamDivider = 400;   // 100 kHz on the 40 MHz clock
constexpr uint64_t MaxPolls = 20'000'000; // a bound on every wait for the card's counter

int Failures = 0;

void Fail(int round, const std::string &what)
{
    std::fprintf(stderr, "round %d: %s\n", round, what.c_str());
    ++Failures;
}

// The counters a failure report shows, as one line.
std::string Describe(const sim::BoardStatus &s)
{
    return "accepted " + std::to_string(s.fifoAccepted) + ", played " +
           std::to_string(s.wordsPlayed) + ", level " + std::to_string(s.fifoLevel) + ", dropped " +
           std::to_string(s.wordsDropped) + ", generation " + std::to_string(s.generation) +
           ", history " + std::to_string(s.historyNext) + ", recoveries " +
           std::to_string(s.lockRecoveries) + ", writers " + std::to_string(s.writers);
}

sim::BoardStatus Status()
{
    sim::BoardStatus s;
    if (!sim::ReadStatus(Board, s)) {
        std::fprintf(stderr, "the card cannot be read (error %u)\n", sim::LastError());
        std::exit(1);
    }
    return s;
}

// The count a writer keeps of its accepted writes, in a file it maps.
class Counter {
public:
    explicit Counter(const std::string &path) : path_(path)
    {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, 8) != 0)
            std::abort();
        value_ = static_cast<std::atomic<uint64_t> *>(
            mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        close(fd);
    }
    const std::string &path() const { return path_; }
    uint64_t value() const { return value_->load(std::memory_order_acquire); }
    void reset() { value_->store(0); }

private:
    std::string path_;
    std::atomic<uint64_t> *value_ = nullptr;
};

// A hundred calls of every kind from another thread; false when they do not all return
// within a generous bound (a wedged card).
bool HundredCallsReturn()
{
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread caller([&done] {
        for (int i = 0; i < 100; ++i) {
            switch (i % 5) {
            case 0:
                PIO_In32(Board, board::StatusRegister);
                break;
            case 1:
                PIO_PollForIRQ(Board, 0);
                break;
            case 2:
                PIO_In32(Board, board::FifoRegister);
                break;
            case 3:
                DAC_OutputCounts(Board, 5, uint64_t(i));
                break;
            default:
                PIO_In32(Board, board::PortARegister);
            }
        }
        done.set_value();
    });
    const bool returned = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) {
        std::fprintf(stderr, "the card is wedged: calls do not return\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    caller.join();
    return true;
}

// Waits, by the card's own counter, until it has taken `target` FIFO writes or every writer
// has died on its own. (Not by reading its status: that closes the history's underrun runs, a
// point each time.)
template <class Ended> bool AcceptedReach(uint64_t target, Ended &&writersEnded)
{
    for (uint64_t polls = 0; polls < MaxPolls; ++polls) {
        if (sim::FifoWrites(Board) >= target || (polls % 1024 == 0 && writersEnded()))
            return true;
        std::this_thread::yield();
    }
    return false;
}

// Plays out what the FIFO holds, fast, then goes back to the stream's rate.
bool PlayOut()
{
    PIO_Out32(Board, board::RateDividerRegister, 1);
    bool empty = false;
    for (uint64_t polls = 0; polls < MaxPolls && !empty; ++polls)
        empty = Status().fifoLevel < board::MinPointSize;
    PIO_Out32(Board, board::RateDividerRegister, StreamDivider);
    return empty;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 200;
    uint32_t seed = 20261215;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
        else
            return 2;
    }
    std::string folder;
    for (const char *base : {"/dev/shm", "/tmp"}) {
        std::string name = std::string(base) + "/card-kills-XXXXXX";
        if (mkdtemp(name.data()) != nullptr) {
            folder = name;
            break;
        }
    }
    if (folder.empty())
        return 1;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    unsetenv("VORLIX_SIM");
    if (!sim::AttachCards(sim::Attach::Create).shared)
        return 1;
    PIO_Out32(Board, board::PointSizeRegister, 1);
    PIO_Out32(Board, board::InterruptControlRegister, board::InterruptFifoEnable);
    PIO_Out32(Board, board::RateDividerRegister, StreamDivider);

    Counter counters[2] = {Counter(folder + "/writer0"), Counter(folder + "/writer1")};
    std::mt19937 rng(seed);
    uint64_t cursor = Status().historyNext;
    uint64_t kills = 0, recoveries = 0, words = 0, droppedWords = 0;
    for (int round = 0; round < rounds; ++round) {
        const sim::BoardStatus before = Status();
        for (Counter &c : counters)
            c.reset();
        std::vector<std::unique_ptr<Tool>> tools;
        std::string story; // how the round went, for a failure's report
        // In every other round each program may also die by itself as one of its changes is
        // about to be published, the moment a kill leaves the most half-done.
        auto start = [&](std::vector<std::string> args) {
            const uint64_t publishes = std::uniform_int_distribution<uint64_t>(1, 60)(rng);
            if (round % 2 == 1) {
                setenv("CARD_TOOL_DIE_AT_PUBLISH", std::to_string(publishes).c_str(), 1);
                story += " " + args[0] + " dies at publication " + std::to_string(publishes) + ";";
            }
            tools.push_back(std::make_unique<Tool>(std::move(args)));
            unsetenv("CARD_TOOL_DIE_AT_PUBLISH");
        };
        start({"writer", "0", "0", counters[0].path()});
        start({"writer", "0", "1", counters[1].path()});
        start({"wait", "0"});
        for (auto &t : tools)
            if (t->line().empty())
                Fail(round, "a program did not start");
        // Each dies at a random point of the card's count, one after another; once both
        // writers are dead the count stands still, and the waiter dies at once.
        std::vector<int> order{0, 1, 2};
        std::shuffle(order.begin(), order.end(), rng);
        uint64_t target = before.fifoAccepted;
        int writersAlive = 2;
        for (int k : order) {
            Tool &t = *tools[static_cast<size_t>(k)];
            if (writersAlive > 0)
                target += std::uniform_int_distribution<uint64_t>(0, 20'000)(rng);
            auto writersEnded = [&] { return tools[0]->exited() && tools[1]->exited(); };
            if (writersAlive > 0 && !AcceptedReach(target, writersEnded)) {
                const sim::BoardStatus s = Status();
                Fail(round,
                     "the card's count stopped short of " + std::to_string(target) + ": accepted " +
                         std::to_string(s.fifoAccepted) + ", level " + std::to_string(s.fifoLevel) +
                         ", divider " + std::to_string(s.rateDivider) + ", writers " +
                         std::to_string(s.writers) + ", room held " + std::to_string(s.roomHeld));
            }
            t.kill9();
            ++kills;
            story += std::string(k == 2   ? " waiter"
                                 : k == 0 ? " writer0"
                                          : " writer1") +
                     " killed at accepted " + std::to_string(sim::FifoWrites(Board)) +
                     " (counted " + (k < 2 ? std::to_string(counters[k].value()) : "-") + ");";
            writersAlive -= k < 2;
        }
        HundredCallsReturn();
        const int failuresBefore = Failures;
        const sim::BoardStatus after = Status();
        if (after.fifoAccepted != after.wordsPlayed + after.fifoLevel + after.wordsDropped)
            Fail(round, "accepted words are not played, queued or dropped");
        if (after.fifoAccepted < before.fifoAccepted || after.wordsPlayed < before.wordsPlayed ||
            after.underruns < before.underruns || after.interrupts < before.interrupts ||
            after.historyNext < before.historyNext)
            Fail(round, "a counter went back");
        if (sim::AwaitIrqWaiter(Board, std::chrono::milliseconds(0)))
            Fail(round, "a dead waiter is counted as waiting");
        recoveries += after.lockRecoveries - before.lockRecoveries;
        if (!PlayOut())
            Fail(round, "the FIFO was not played out");

        // Each writer's words, as the card played them, in order.
        const sim::BoardStatus played = Status();
        std::vector<uint64_t> next(2, 0); // the word number each writer's next point must have
        uint64_t skipped = 0;             // words of a writer's run that were not played
        uint64_t skippedBy[2] = {};
        bool ordered = true;
        const uint64_t from = cursor;
        while (cursor < played.historyNext) {
            const sim::HistoryRead read = sim::HistorySince(Board, cursor, 1 << 16);
            if (read.lost != 0)
                Fail(round, std::to_string(read.lost) + " history points lost");
            for (const sim::Point &p : read.points) {
                if (p.kind != sim::PointKind::Played)
                    continue;
                const uint32_t w = p.dac / 4;
                const uint64_t n = uint64_t{p.value} * 4 + p.dac % 4;
                // A gap is a word counted as dropped; anything else is a fault.
                const uint64_t gap = (n - next[w]) & 0x3FFFF;
                if (gap != 0 && gap < 0x20000) {
                    if (skippedBy[w] == 0)
                        story += " writer" + std::to_string(w) + " skips " + std::to_string(gap) +
                                 " at word " + std::to_string(next[w]) + " (point " +
                                 std::to_string(read.first + (&p - read.points.data())) + ");";
                    skippedBy[w] += gap;
                    skipped += gap;
                    next[w] += gap;
                }
                if (n != (next[w] & 0x3FFFF) && ordered) {
                    ordered = false;
                    std::fprintf(
                        stderr,
                        "writer %u: word %llu played where %llu was due (point %llu, "
                        "cycle %lld, lost %llu)\n",
                        w, static_cast<unsigned long long>(n),
                        static_cast<unsigned long long>(next[w]),
                        static_cast<unsigned long long>(read.first + (&p - read.points.data())),
                        static_cast<long long>(p.cycle),
                        static_cast<unsigned long long>(read.lost));
                }
                ++next[w];
            }
            if (read.next == cursor)
                break;
            cursor = read.next;
        }
        const uint64_t dropped = played.wordsDropped - before.wordsDropped;
        if (!ordered)
            Fail(round, "a writer's words were played out of order or twice");
        if (skipped > dropped)
            Fail(round, std::to_string(skipped) + " words missing from the writers' runs, " +
                            std::to_string(dropped) + " counted as dropped");
        droppedWords += dropped;
        for (uint32_t w = 0; w < 2; ++w) {
            const uint64_t accepted = counters[w].value();
            if (next[w] - skipped + dropped < accepted || next[w] > accepted + 1)
                Fail(round, "writer " + std::to_string(w) + " had " + std::to_string(accepted) +
                                " words accepted; the card played " + std::to_string(next[w]) +
                                " and dropped " + std::to_string(dropped));
            words += next[w];
        }
        if (Failures != failuresBefore) {
            std::fprintf(stderr,
                         "round %d:%s\n  before: %s\n  after:  %s\n  played: %s\n"
                         "  history read from %llu\n",
                         round, story.c_str(), Describe(before).c_str(), Describe(after).c_str(),
                         Describe(played).c_str(), static_cast<unsigned long long>(from));
        }
    }
    std::printf("rounds %d\nkills %llu\nkilled_holding_the_lock %llu\nwords_checked %llu\n"
                "words_dropped %llu\nfailures %d\n",
                rounds, static_cast<unsigned long long>(kills),
                static_cast<unsigned long long>(recoveries), static_cast<unsigned long long>(words),
                static_cast<unsigned long long>(droppedWords), Failures);
    sim::UsePrivateCards();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return Failures == 0 ? 0 : 1;
}
