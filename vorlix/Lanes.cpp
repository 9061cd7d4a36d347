#include "vorlix/Lanes.h"
#include "vorlix/Trace.h"

#include <new>

#include <pthread.h>

namespace vorlix {

constinit thread_local Writer *ThreadWriter = nullptr;

namespace {

std::atomic<uint32_t> NextSerial{1};

// Lets go of the thread's lane when the thread ends: its words are on the card already, and
// its room goes back.
struct WriterOwner {
    ~WriterOwner()
    {
        if (Writer *w = ThreadWriter) {
            trace::TakeLaneWords(); // for the burst, recorded as the thread ends
            if (w->card != nullptr)
                w->card->releaseLane(*w);
            ThreadWriter = nullptr;
            delete w;
        }
    }
};
thread_local WriterOwner Owner;

// The child of fork() does not write into the parent thread's lane: it takes one of its own on
// its first write.
void ForgetLaneInChild()
{
    if (Writer *w = ThreadWriter) {
        w->Unbind();
        w->lane = nullptr;
        w->burstWords = 0; // the parent's burst
    }
}

[[maybe_unused]] const int AtFork = pthread_atfork(nullptr, nullptr, ForgetLaneInChild);

} // namespace

Writer *ThisWriter()
{
    if (ThreadWriter == nullptr) {
        (void)&Owner; // registers the thread-end release
        auto *w = new (std::nothrow) Writer;
        if (w == nullptr)
            return nullptr;
        w->serial = NextSerial.fetch_add(1, std::memory_order_relaxed);
        ThreadWriter = w;
    }
    return ThreadWriter;
}

} // namespace vorlix
