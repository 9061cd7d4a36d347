// The shared card file as input. The input is a run of steps: each either writes arbitrary
// bytes anywhere in the parts of the file that a call reads (the header, board 0's locks,
// state copies, names, writer lanes, and the start of its FIFO and history rings), as a stray
// program of the user could, or makes a call of the ten operations or of a bench. After each
// call nothing has crashed or hung (libFuzzer's own watch), and every board that can be read
// holds together: its level within its FIFO, and, while no write has touched its state since
// its last power-up, its counters adding up (accepted = played + queued + dropped) and never
// going back.
#include "board/FifoWord.h"
#include "board/registers.h"
#include "board/vorlix.h"
#include "vorlix/CardState.h"
#include "vorlix/sim.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

namespace sim = vorlix::sim;
using vorlix::CardState;
using vorlix::SharedCard;

constexpr int Boards = 2;
// The history points that stray writes reach (the ring's first), and about as many read at once.
constexpr size_t HistoryPoints = 128;
// Steps in one input: enough to damage the file and use it in many ways, few enough that an
// input runs in tens of microseconds.
constexpr int MaxSteps = 24;

unsigned char *File = nullptr; // the file, mapped a second time: the stray program's view

// The parts of the file a call reads, which the stray program writes, and a copy of each as
// the cards were made, put back before every input.
struct Region {
    size_t offset;
    size_t bytes;
    bool state; // a write here may make the counters disagree legitimately
    std::vector<unsigned char> pristine;
};
std::vector<Region> Regions;

size_t CardOffset(size_t board)
{
    return vorlix::HeaderBytes + board * vorlix::CardBytes;
}

void AddRegion(size_t offset, size_t bytes, bool state)
{
    Regions.push_back(
        {offset, bytes, state, std::vector<unsigned char>(File + offset, File + offset + bytes)});
}

void Fail(const char *what)
{
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// The counters of a board's last status read that must never go back (no name: copying one
// would cost an allocation on every check).
struct Seen {
    bool valid = false;
    uint64_t generation = 0, fifoAccepted = 0, wordsPlayed = 0, underruns = 0, interrupts = 0,
             historyNext = 0;
};

// Whatever was written, a board that answers holds together.
void Check(uint64_t board, Seen &last, bool stateTouched)
{
    static sim::BoardStatus s; // kept: its name's room is not made anew on every check
    if (!sim::ReadStatus(board, s)) {
        const uint32_t why = sim::LastError();
        if (why != VORLIX_ERROR_CARD_DAMAGED && why != VORLIX_ERROR_CARD_BUSY &&
            why != VORLIX_ERROR_INVALID_BOARD)
            Fail("a status read failed for no reason it gives");
        last.valid = false;
        return;
    }
    if (s.fifoLevel > s.fifoCapacity)
        Fail("the level is above the FIFO's capacity");
    if (!stateTouched) {
        if (s.fifoAccepted != s.wordsPlayed + s.fifoLevel + s.wordsDropped)
            Fail("accepted words are not played, queued or dropped");
        const Seen &b = last;
        if (last.valid && b.generation == s.generation &&
            (s.fifoAccepted < b.fifoAccepted || s.wordsPlayed < b.wordsPlayed ||
             s.underruns < b.underruns || s.interrupts < b.interrupts ||
             s.historyNext < b.historyNext))
            Fail("a counter went back");
    }
    last = {true,        s.generation, s.fifoAccepted, s.wordsPlayed,
            s.underruns, s.interrupts, s.historyNext};
}

uint64_t PickBoard(FuzzedDataProvider &in)
{
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(0, Boards)
                            : in.ConsumeIntegral<uint64_t>();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string folder;
    for (const char *base : {"/dev/shm", "/tmp"}) {
        std::string name = std::string(base) + "/fuzz-shared-XXXXXX";
        if (mkdtemp(name.data()) != nullptr) {
            folder = name;
            break;
        }
    }
    if (folder.empty())
        std::abort();
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    // A small FIFO fills and empties within a few calls, so inputs stay short and fast.
    setenv("VORLIX_SIM", "boards=2;fifo=256;threshold=192", 1);
    if (!sim::AttachCards(sim::Attach::Create).shared)
        std::abort();
    // A lock kept by this very process (a word written over) is not waited for long.
    sim::SetLockPatience(std::chrono::milliseconds(1));
    const std::string path = folder + "/vorlix-sim";
    const int fd = open(path.c_str(), O_RDWR);
    File = static_cast<unsigned char *>(
        mmap(nullptr, vorlix::FileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    close(fd);
    unlink(path.c_str()); // gone with the process; the mappings stay
    rmdir(folder.c_str());
    if (File == MAP_FAILED)
        std::abort();
    const size_t card = CardOffset(0);
    AddRegion(0, vorlix::HeaderBytes, true);
    AddRegion(card + offsetof(SharedCard, lock), sizeof(SharedCard::lock), false);
    // Which copy of the state is published: a write here publishes the other one.
    AddRegion(card + offsetof(SharedCard, live), sizeof(SharedCard::live), true);
    AddRegion(card + offsetof(SharedCard, wakeSeq),
              offsetof(SharedCard, state) - offsetof(SharedCard, wakeSeq), false);
    AddRegion(card + offsetof(SharedCard, state), sizeof(CardState) * 2, true);
    AddRegion(card + offsetof(SharedCard, names), sizeof(SharedCard::names), false);
    for (size_t lane = 0; lane < vorlix::MaxLanes; ++lane) {
        const size_t at = card + offsetof(SharedCard, lanes) + lane * sizeof(vorlix::Lane);
        AddRegion(at, offsetof(vorlix::Lane, words), false); // its limit and count
        AddRegion(at + offsetof(vorlix::Lane, words), 256, false);
        AddRegion(at + offsetof(vorlix::Lane, groupStamps), 64, false);
    }
    AddRegion(card + offsetof(SharedCard, fifo), 1024, false);
    AddRegion(card + offsetof(SharedCard, history), HistoryPoints * sizeof(sim::Point), false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (const Region &r : Regions)
        std::memcpy(File + r.offset, r.pristine.data(), r.bytes);
    for (uint64_t b = 0; b < Boards; ++b)
        sim::PowerUp(b);
    FuzzedDataProvider in(data, size);
    std::array<Seen, Boards> seen;
    bool touched = false;
    for (int step = 0; step < MaxSteps && in.remaining_bytes() > 0; ++step) {
        const uint64_t b = PickBoard(in);
        const int32_t dac = in.ConsumeIntegralInRange<int32_t>(-2, 8);
        switch (in.ConsumeIntegralInRange(0, 13)) {
        case 0:
        case 1:
        case 2: {
            // A stray write: 1, 2, 4 or 8 bytes anywhere in a region.
            const Region &r = Regions[in.ConsumeIntegralInRange<size_t>(0, Regions.size() - 1)];
            const size_t n = std::min(r.bytes, size_t{1} << in.ConsumeIntegralInRange(0, 3));
            const size_t at = in.ConsumeIntegralInRange<size_t>(0, r.bytes - n);
            const uint64_t value = in.ConsumeIntegral<uint64_t>();
            std::memcpy(File + r.offset + at, &value, n);
            touched = touched || r.state;
            continue; // no call made: the next step's call, or the end, checks
        }
        case 3: {
            char name[300];
            uint32_t length = 0;
            BRD_GetNameA(b, in.ConsumeIntegralInRange<uint32_t>(0, 300), name, &length);
            BRD_GetHighestBoardIndex();
            break;
        }
        case 4:
            DAC_SetRange1(b, dac, in.ConsumeIntegralInRange<uint32_t>(0, 8));
            DAC_OutputV(b, dac, in.ConsumeFloatingPointInRange<double>(-12.0, 12.0));
            break;
        case 5:
            DAC_OutputCounts(b, dac, in.ConsumeIntegralInRange<uint64_t>(0, 0x1FFFF));
            break;
        case 6:
            PIO_In32(b, in.ConsumeIntegralInRange<uint32_t>(0, 96));
            break;
        case 7: {
            const uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, 96);
            const uint32_t value = in.ConsumeIntegral<uint32_t>();
            // A divider that lets the FIFO move within a run, or none at all.
            PIO_Out32(b, offset, offset == board::RateDividerRegister ? value % 5000 : value);
            break;
        }
        case 8: {
            const int words = in.ConsumeIntegralInRange(1, 64); // the FIFO of 256 fills in four
            const uint32_t word = in.ConsumeIntegral<uint32_t>();
            for (int i = 0; i < words; ++i)
                PIO_Out32(b, board::FifoRegister, word + static_cast<uint32_t>(i));
            break;
        }
        case 9:
            // A wait with no interrupt coming returns: an abort is latched first.
            PIO_AbortIRQWait(b, 0);
            PIO_WaitForIRQ(b, 0);
            PIO_PollForIRQ(b, 0);
            break;
        case 10:
            sim::PowerUp(b);
            if (b == 0)
                touched = false; // the state is made afresh
            if (b < Boards)
                seen[b].valid = false;
            break;
        case 11:
            sim::HistorySince(b, in.ConsumeIntegral<uint64_t>(), HistoryPoints);
            sim::HistoryNewest(b, in.ConsumeIntegralInRange<size_t>(0, HistoryPoints + 8));
            break;
        case 12:
            sim::SetPortAInputs(b, in.ConsumeIntegral<uint32_t>());
            sim::FailFifoWrites(b, in.ConsumeIntegralInRange<uint64_t>(1, 4),
                                in.ConsumeIntegralInRange<uint64_t>(0, 3),
                                in.ConsumeIntegralInRange<uint32_t>(0, 2));
            break;
        case 13:
            sim::HistoryBetween(b, in.ConsumeIntegral<int64_t>(), in.ConsumeIntegral<int64_t>(),
                                in.ConsumeIntegralInRange<size_t>(0, HistoryPoints + 8));
            break;
        }
        // The board the step used, at once; every board at the end (a step on one board
        // changes no other's counters).
        if (b < Boards)
            Check(b, seen[b], touched && b == 0);
    }
    for (uint64_t i = 0; i < Boards; ++i)
        Check(i, seen[i], touched && i == 0);
    return 0;
}
