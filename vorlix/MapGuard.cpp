#include "vorlix/MapGuard.h"

#include <csignal>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace vorlix {

namespace {

constexpr size_t MaxGuarded = 1024; // sets are never unmapped: each attach takes one for good
std::atomic<GuardedMapping *> Guarded[MaxGuarded];
struct sigaction Previous {};
std::once_flag Installed;

void OnBus(int signal, siginfo_t *info, void *context)
{
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (auto &slot : Guarded) {
        GuardedMapping *m = slot.load(std::memory_order_acquire);
        if (m == nullptr)
            continue;
        const auto base = reinterpret_cast<uintptr_t>(m->base);
        if (address < base || address - base >= m->bytes)
            continue;
        const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        void *at = reinterpret_cast<void *>(address & ~(page - 1));
        // mmap is a plain system call: safe here. The faulting access runs again on zeros.
        if (mmap(at, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                 0) != MAP_FAILED) {
            m->cut.store(true, std::memory_order_relaxed);
            return;
        }
    }
    // Not ours: as if this handler were not there.
    if (Previous.sa_flags & SA_SIGINFO) {
        Previous.sa_sigaction(signal, info, context);
    } else if (Previous.sa_handler != SIG_DFL && Previous.sa_handler != SIG_IGN) {
        Previous.sa_handler(signal);
    } else {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(SIGBUS, &fallback, nullptr);
        raise(SIGBUS); // delivered when this handler returns, with the default action
    }
}

} // namespace

bool GuardMapping(GuardedMapping &mapping)
{
    std::call_once(Installed, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &Previous);
    });
    for (auto &slot : Guarded) {
        GuardedMapping *expected = nullptr;
        if (slot.compare_exchange_strong(expected, &mapping, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

} // namespace vorlix
