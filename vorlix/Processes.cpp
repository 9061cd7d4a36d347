/*
 * Claims a slot by locking one byte of the shared file, then stamps that slot's record with a new
 * incarnation, pid and program name. Join and, after a fork, rejoin both go through take, which
 * works on whatever descriptor fd_ holds and sets self_ only on success. Liveness questions
 * compare the recorded incarnation first and ask the kernel about the byte only when it matches.
 * While fd_ is negative no lock is touched, and only this process counts as alive.
 */
#include "vorlix/Processes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace vorlix {

std::atomic<uint32_t> ProcessTable::ForkCount{0};

namespace {

[[maybe_unused]] const int AtFork = pthread_atfork(
    nullptr, nullptr, [] { ProcessTable::ForkCount.fetch_add(1, std::memory_order_relaxed); });

flock SlotLock(uint32_t slot, short type)
{
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(ProcessLockBase + slot);
    lock.l_len = 1;
    return lock;
}

const char *ProgramName()
{
#if defined(__GLIBC__)
    return program_invocation_short_name;
#else
    return "";
#endif
}

} // namespace

bool ProcessTable::Join(int fd, std::string &problem)
{
    fd_ = fd;
    joinedIn_ = ForkCount.load(std::memory_order_relaxed);
    if (take(problem))
        return true;
    fd_ = -1;
    return false;
}

bool ProcessTable::take(std::string &problem)
{
    for (uint32_t slot = 0; slot < MaxProcesses; ++slot) {
        flock lock = SlotLock(slot, F_WRLCK);
        // F_OFD_SETLK does not wait, so a slot held elsewhere fails at once and the scan moves on;
        // any other error ends it.
        if (fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
            if (errno == EAGAIN || errno == EACCES)
                continue; // another process's
            problem = std::string("its process slots cannot be locked: ") + std::strerror(errno);
            return false;
        }
        ProcessRecord &record = header_->processes[slot];
        // Stays within 1..MaxIncarnation whatever the file held: 0 gives 1, 7 gives 8, and
        // 16777215 wraps to 1, so 0 never names a holder.
        const uint32_t incarnation =
            record.incarnation.load(std::memory_order_relaxed) % MaxIncarnation + 1;
        record.incarnation.store(incarnation, std::memory_order_relaxed);
        record.pid.store(static_cast<int32_t>(getpid()), std::memory_order_relaxed);
        const char *name = ProgramName();
        // A name that fills the field has no terminating zero, so readers must stop at the array's
        // end, as describe does.
        const size_t n = std::min(std::strlen(name), sizeof record.name);
        std::memset(record.name, 0, sizeof record.name);
        std::memcpy(record.name, name, n);
        self_ = {slot, incarnation};
        return true;
    }
    problem = "all " + std::to_string(MaxProcesses) + " of its process slots are in use";
    return false;
}

void ProcessTable::rejoin()
{
    std::lock_guard lock(mutex_);
    const uint32_t forks = ForkCount.load(std::memory_order_relaxed);
    // Another thread may have rejoined while this one waited for the mutex; a second take would
    // move the process to yet another slot.
    if (joinedIn_ == forks)
        return;
    // Set before the attempt, so a failed rejoin is not repeated on every self() call.
    joinedIn_ = forks;
    if (fd_ < 0)
        return; // private cards: slot 0 in the child as well
    // The inherited descriptor shares the parent's lock; a new open of the same file gets one
    // of the child's own.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const int fd = open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return; // keeps the parent's slot: the child is taken for alive while the parent is
    const int inherited = fd_;
    fd_ = fd;
    std::string problem;
    // Closing the child's copy leaves the parent's lock in place, since the parent's descriptor
    // still refers to the same open file description.
    if (take(problem))
        close(inherited);
    else
        fd_ = inherited;
}

bool ProcessTable::alive(uint32_t slot, uint32_t incarnation)
{
    if (slot >= MaxProcesses || incarnation == 0 || incarnation > MaxIncarnation)
        return false;
    const ProcessId me = self();
    if (slot == me.slot && incarnation == me.incarnation)
        return true;
    if (fd_ < 0)
        return false; // private cards have no other process
    if (header_->processes[slot].incarnation.load(std::memory_order_relaxed) != incarnation)
        return false; // the slot was taken again since: its former process is gone
    // Only a query: the kernel sets l_type to F_UNLCK when nothing conflicts. Locks of our own
    // description never conflict, so our own slot has to be answered before this.
    flock lock = SlotLock(slot, F_WRLCK);
    if (fcntl(fd_, F_OFD_GETLK, &lock) != 0)
        return true; // cannot tell: never take a live process for dead
    return lock.l_type != F_UNLCK;
}

bool ProcessTable::slotHeld(uint32_t slot)
{
    if (slot >= MaxProcesses)
        return false;
    if (slot == self().slot)
        return true;
    // A slot never taken has incarnation 0, which alive rejects without asking the kernel.
    return alive(slot, header_->processes[slot].incarnation.load(std::memory_order_relaxed));
}

std::string ProcessTable::describe(uint32_t slot) const
{
    if (slot >= MaxProcesses)
        return "process slot " + std::to_string(slot) + " (out of range)";
    const ProcessRecord &record = header_->processes[slot];
    std::string name;
    for (char c : record.name) {
        if (c == '\0')
            break;
        name += (c >= ' ' && c < 127) ? c : '?';
    }
    return "process slot " + std::to_string(slot) + " (pid " +
           std::to_string(record.pid.load(std::memory_order_relaxed)) +
           (name.empty() ? "" : ", " + name) + ")";
}

} // namespace vorlix
