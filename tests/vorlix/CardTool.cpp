// A second program on the user's shared cards, for the tests of sharing and the kill stress:
// it sets, reads, streams, writes and idles, waits, aborts a wait, holds a card's lock while
// stopped, or dies in the middle of a change.
//   card_tool set BOARD DIO LATCH CODE   DioControl, Port A latch and DAC 3's code
//   card_tool get BOARD                  prints "DIO LATCH CODE"
//   card_tool stream BOARD               streams FIFO words and reads registers until killed
//   card_tool writer BOARD W COUNTER     writer W (0 or 1) streams its own numbered words to
//                                        DACs 4W..4W+3 and keeps the count of its accepted
//                                        writes in the 8-byte file COUNTER, until killed
//   card_tool wait BOARD                 waits for the interrupt again and again, until killed
//   card_tool write BOARD N              writes N words, says "written", and again for each
//                                        line it reads, until its input ends
//   card_tool abort BOARD                PIO_AbortIRQWait
//   card_tool hold-stopped BOARD         takes a card's lock behind the library's back and
//                                        stops itself (SIGSTOP)
//   card_tool die-mid-change BOARD       locks the card, scribbles on its spare copy, dies
//   card_tool die-at-publish BOARD N     writes N words to DAC 7 (codes 0, 1, ...), and dies
//                                        (exit status 3) as a change that played words and
//                                        queued words is about to be published; says "written"
//                                        if it wrote them all first
//   card_tool exit-while-calling BOARD   returns from main while another thread is in calls
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "board/FifoWord.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/CardState.h"
#include "vorlix/sim.h"

namespace {

uint32_t Number(const char *text)
{
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

void Say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int Stream(uint64_t board)
{
    const uint32_t capacity = PIO_In32(board, board::FifoSizeRegister);
    PIO_Out32(board, board::RateDividerRegister, 0);
    PIO_Out32(board, board::PointSizeRegister, 1);
    PIO_PollForIRQ(board, 0);
    PIO_Out32(board, board::InterruptControlRegister, board::InterruptFifoEnable);
    PIO_Out32(board, board::RateDividerRegister, 400); // 100 kHz
    Say("streaming");
    for (uint32_t n = 0;;) {
        const uint32_t room = capacity - PIO_In32(board, board::FifoRegister);
        for (uint32_t i = 0; i < room; ++i, ++n)
            PIO_Out32(board, board::FifoRegister, board::DacFifoWord(0, n));
        (void)PIO_In32(board, board::PortARegister);
        if (!(PIO_In32(board, board::StatusRegister) & board::StatusFifoWantsWords))
            PIO_WaitForIRQ(board, 0);
    }
}

// Word n of writer w: DAC 4w + n % 4, code n / 4, so that what the card played tells which
// of the writer's words it was.
int Writer(uint64_t board, uint32_t w, const char *counterPath)
{
    const int fd = open(counterPath, O_RDWR);
    if (fd < 0)
        return 2;
    void *counter = mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (counter == MAP_FAILED)
        return 2;
    auto &accepted = *static_cast<std::atomic<uint64_t> *>(counter);
    Say("writing");
    for (uint64_t n = 0;;) {
        const uint32_t word =
            board::DacFifoWord(static_cast<int>(4 * w + n % 4), static_cast<uint32_t>(n / 4));
        const uint32_t result = PIO_Out32(board, board::FifoRegister, word);
        if (result == VORLIX_OK)
            accepted.store(++n, std::memory_order_release);
        else if (result == VORLIX_ERROR_FIFO_FULL)
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // the waiter may take
                                                                         // the interrupt
    }
}

int Wait(uint64_t board)
{
    Say("waiting");
    for (;;)
        PIO_WaitForIRQ(board, 0);
}

int Write(uint64_t board, uint32_t n)
{
    for (uint32_t round = 0;; ++round) {
        for (uint32_t i = 0; i < n; ++i)
            if (PIO_Out32(board, board::FifoRegister, board::DacFifoWord(0, round * n + i)) !=
                VORLIX_OK)
                return 1;
        Say("written");
        std::string line;
        if (!std::getline(std::cin, line))
            return 0;
    }
}

// The shared file mapped as the library maps it, with this process's slot found by its pid.
struct Mapped {
    vorlix::FileHeader *header = nullptr;
    uint32_t slot = 0;
    vorlix::SharedCard &card(uint64_t board)
    {
        return *reinterpret_cast<vorlix::SharedCard *>(reinterpret_cast<unsigned char *>(header) +
                                                       vorlix::HeaderBytes +
                                                       board * vorlix::CardBytes);
    }
    uint32_t lockWord() const
    {
        return 1 + slot + vorlix::MaxProcesses * header->processes[slot].incarnation.load();
    }
};

bool Map(Mapped &m)
{
    BRD_GetHighestBoardIndex(); // attaches: this process holds a slot of the file
    const char *folder = std::getenv("XDG_RUNTIME_DIR");
    if (folder == nullptr)
        return false;
    const std::string path = std::string(folder) + "/vorlix-sim";
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    void *base = mmap(nullptr, vorlix::FileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
        return false;
    m.header = static_cast<vorlix::FileHeader *>(base);
    while (m.slot < vorlix::MaxProcesses && m.header->processes[m.slot].pid.load() != getpid())
        ++m.slot;
    return m.slot < vorlix::MaxProcesses;
}

// Takes a card's lock behind the library's back (naming this process's slot, as the library
// would), then half-changes the card and dies: what a process killed mid-change leaves behind.
int DieMidChange(uint64_t board)
{
    Mapped m;
    if (!Map(m))
        return 2;
    vorlix::SharedCard &card = m.card(board);
    card.lock.store(m.lockWord());
    vorlix::CardState &spare = card.state[(card.live.load() & 1) ^ 1];
    std::memset(static_cast<void *>(&spare), 0xA5, sizeof spare);
    Say("holding");
    _exit(0); // without unlocking
}

std::atomic<bool> DieAtPublish{false};

// Writes words while a change that both played and queued words would kill it as it is about
// to be published, the moment when a kill leaves the most half-done.
int WriteUntilDeadAtPublish(uint64_t board, uint32_t words)
{
    DieAtPublish.store(true);
    for (uint32_t n = 0; n < words;)
        if (PIO_Out32(board, board::FifoRegister, board::DacFifoWord(7, n)) == VORLIX_OK)
            ++n;
    DieAtPublish.store(false);
    Say("written");
    return 0;
}

// A live program that holds the lock and does not go on: stopped, as in a debugger.
int HoldStopped(uint64_t board)
{
    Mapped m;
    if (!Map(m))
        return 2;
    m.card(board).lock.store(m.lockWord());
    Say("holding");
    raise(SIGSTOP);
    return 0;
}

// main returns while another thread is inside calls: the library must outlive it.
std::atomic<bool> Started{false}; // not on main's stack, which goes while the thread runs

int ExitWhileCalling(uint64_t board)
{
    std::thread([board] {
        for (uint32_t n = 0;; ++n) {
            PIO_Out32(board, board::FifoRegister, board::DacFifoWord(0, n));
            (void)PIO_In32(board, board::StatusRegister);
            vorlix::sim::BoardStatus status;
            vorlix::sim::ReadStatus(board, status);
            Started.store(true);
        }
    }).detach();
    while (!Started.load())
        std::this_thread::yield();
    return 0;
}

} // namespace

// CARD_TOOL_DIE_AT_PUBLISH=N: the process dies (exit status 3) as its N-th change of a card is
// about to be published, whatever it is doing (the kill stress).
std::atomic<long> PublishesLeft{-1};

// Called by the library as each change is about to be published (see vorlix/Card.h).
extern "C" void vorlix_before_publish(const vorlix::CardState *next,
                                      const vorlix::CardState *published);
extern "C" void vorlix_before_publish(const vorlix::CardState *next,
                                      const vorlix::CardState *published)
{
    if (DieAtPublish.load() && next->fifoHead > published->fifoHead &&
        next->fifoTail > published->fifoTail)
        _exit(3);
    if (PublishesLeft.load() > 0 && PublishesLeft.fetch_sub(1) == 1)
        _exit(3);
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    if (const char *n = std::getenv("CARD_TOOL_DIE_AT_PUBLISH"))
        PublishesLeft.store(std::atol(n));
    const std::string command = argv[1];
    const uint64_t board = Number(argv[2]);
    if (command == "set" && argc == 6) {
        PIO_Out32(board, board::DioControlRegister, Number(argv[3]));
        PIO_Out32(board, board::PortARegister, Number(argv[4]));
        DAC_OutputCounts(board, 3, Number(argv[5]));
        return 0;
    }
    if (command == "get") {
        std::printf("%u %u %u\n", PIO_In32(board, board::DioControlRegister),
                    PIO_In32(board, board::PortARegister) & board::PortALines,
                    unsigned{vorlix::sim::DacCode(board, 3)});
        return 0;
    }
    if (command == "stream")
        return Stream(board);
    if (command == "writer" && argc == 5)
        return Writer(board, Number(argv[3]), argv[4]);
    if (command == "wait")
        return Wait(board);
    if (command == "write" && argc == 4)
        return Write(board, Number(argv[3]));
    if (command == "abort")
        return PIO_AbortIRQWait(board, 0) == VORLIX_OK ? 0 : 1;
    if (command == "hold-stopped")
        return HoldStopped(board);
    if (command == "die-mid-change")
        return DieMidChange(board);
    if (command == "die-at-publish" && argc == 4)
        return WriteUntilDeadAtPublish(board, Number(argv[3]));
    if (command == "exit-while-calling")
        return ExitWhileCalling(board);
    return 2;
}
