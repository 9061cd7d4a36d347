#include "vorlix/Posting.h"

#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace vorlix {

constinit thread_local Posted *ThreadPostedWords = nullptr;

namespace {

int32_t ThreadId()
{
#if defined(__linux__)
    return static_cast<int32_t>(syscall(SYS_gettid));
#else
    return static_cast<int32_t>(getpid());
#endif
}

// Publishes the thread's posted words when the thread ends, so that none is lost.
struct PostedOwner {
    ~PostedOwner()
    {
        if (Posted *p = ThreadPostedWords) {
            if (p->card != nullptr)
                p->card->flush(*p);
            ThreadPostedWords = nullptr;
            delete p;
        }
    }
};
thread_local PostedOwner Owner;

// A child of fork() starts with no posted words: the parent publishes them, and the room the
// card holds is the parent thread's.
void ForgetPostedInChild()
{
    if (Posted *p = ThreadPostedWords) {
        p->card = nullptr;
        p->room = 0;
        p->count = 0;
        p->pid = static_cast<int32_t>(getpid());
        p->tid = ThreadId();
    }
}

[[maybe_unused]] const int AtFork = pthread_atfork(nullptr, nullptr, ForgetPostedInChild);

} // namespace

Posted &ThreadPosted()
{
    if (ThreadPostedWords == nullptr) {
        (void)&Owner; // registers the thread-end flush
        auto *p = new Posted;
        p->pid = static_cast<int32_t>(getpid());
        p->tid = ThreadId();
        ThreadPostedWords = p;
    }
    return *ThreadPostedWords;
}

} // namespace vorlix
