// Keeps a truncation of the shared file by another program from killing this one.
//
// A page of a mapped file that lies beyond the file's end (another program truncated it) or
// that the file system cannot back (its folder ran full) raises SIGBUS on first touch. The
// guard catches SIGBUS at addresses inside the mappings it was told of, puts a private page of
// zeros in the faulting page's place, marks the mapping as cut and lets the program go on; the
// library then leaves those cards (Registry). A SIGBUS anywhere else goes to the handler that
// was there before, or kills the program as it would have.
#pragma once

#include <atomic>
#include <cstddef>

namespace vorlix {

struct GuardedMapping {
    void *base = nullptr;
    size_t bytes = 0;
    std::atomic<bool> cut{false};
};

// Watches `mapping` from now on (the guard is installed with the first); false when every
// place for a mapping is taken.
bool GuardMapping(GuardedMapping &mapping);

} // namespace vorlix
