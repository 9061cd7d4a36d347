// A second program on the user's shared cards, for the tests of sharing: it sets, reads,
// streams, aborts a wait, or dies in the middle of a change.
//   card_tool set BOARD DIO LATCH CODE   DioControl, Port A latch and DAC 3's code
//   card_tool get BOARD                  prints "DIO LATCH CODE"
//   card_tool stream BOARD               streams FIFO words and reads registers until killed
//   card_tool abort BOARD                PIO_AbortIRQWait
//   card_tool die-mid-change BOARD       locks the card, scribbles on its spare copy, dies
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

int Stream(uint64_t board)
{
    const uint32_t capacity = PIO_In32(board, board::FifoSizeRegister);
    PIO_Out32(board, board::RateDividerRegister, 0);
    PIO_Out32(board, board::PointSizeRegister, 1);
    PIO_PollForIRQ(board, 0);
    PIO_Out32(board, board::InterruptControlRegister, board::InterruptFifoEnable);
    PIO_Out32(board, board::RateDividerRegister, 400); // 100 kHz
    std::printf("streaming\n");
    std::fflush(stdout);
    for (uint32_t n = 0;;) {
        const uint32_t room = capacity - PIO_In32(board, board::FifoRegister);
        for (uint32_t i = 0; i < room; ++i, ++n)
            PIO_Out32(board, board::FifoRegister, board::DacFifoWord(0, n));
        (void)PIO_In32(board, board::PortARegister);
        if (!(PIO_In32(board, board::StatusRegister) & board::StatusFifoWantsWords))
            PIO_WaitForIRQ(board, 0);
    }
}

// Maps the shared file as the library does and takes a card's lock behind its back (naming
// this process's slot, as the library would), then half-changes the card and dies: what a
// process killed mid-change leaves behind.
int DieMidChange(uint64_t board)
{
    BRD_GetHighestBoardIndex(); // attaches: this process holds a slot of the file
    const char *folder = std::getenv("XDG_RUNTIME_DIR");
    if (folder == nullptr)
        return 2;
    const std::string path = std::string(folder) + "/vorlix-sim";
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0)
        return 2;
    void *base = mmap(nullptr, vorlix::FileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
        return 2;
    auto &header = *static_cast<vorlix::FileHeader *>(base);
    uint32_t slot = 0;
    while (slot < vorlix::MaxProcesses && header.processes[slot].pid.load() != getpid())
        ++slot;
    if (slot == vorlix::MaxProcesses)
        return 2;
    auto &card = *reinterpret_cast<vorlix::SharedCard *>(
        static_cast<unsigned char *>(base) + vorlix::HeaderBytes + board * vorlix::CardBytes);
    card.lock.store(1 + slot + vorlix::MaxProcesses * header.processes[slot].incarnation.load());
    vorlix::CardState &spare = card.state[(card.live.load() & 1) ^ 1];
    std::memset(static_cast<void *>(&spare), 0xA5, sizeof spare);
    std::printf("holding\n");
    std::fflush(stdout);
    _exit(0); // without unlocking
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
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
    if (command == "abort")
        return PIO_AbortIRQWait(board, 0) == VORLIX_OK ? 0 : 1;
    if (command == "die-mid-change")
        return DieMidChange(board);
    return 2;
}
