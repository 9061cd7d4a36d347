// The VORLIX_SIM settings parser on any text: never a crash, and whatever it accepts leaves
// every board within the limits the card model relies on.
#include "vorlix/sim.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<vorlix::sim::BoardSetup> boards(vorlix::sim::DefaultBoards);
    std::vector<std::string> errors;
    vorlix::sim::ParseSettings(text, boards, errors);

    if (boards.size() > static_cast<size_t>(vorlix::sim::MaxBoards))
        abort();
    for (const auto &b : boards) {
        if (b.fifoCapacity < 16 || b.fifoCapacity > vorlix::sim::MaxFifoCapacity)
            abort();
        if (b.irqThreshold >= b.fifoCapacity)
            abort();
        if (b.clockHz < 1000 || b.clockHz > 1'000'000'000)
            abort();
        if (b.name.size() > 259)
            abort();
    }
    return 0;
}
