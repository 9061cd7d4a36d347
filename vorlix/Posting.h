// The calling thread's posted FIFO writes (see Card.h): the fast path of a FIFO write, and
// the rule that any other call of the thread publishes them first.
#pragma once

#include "vorlix/Card.h"
#include "vorlix/Clock.h"

namespace vorlix {

// Initial-exec TLS: one load from the thread pointer, not a call, on every FIFO write.
extern constinit thread_local Posted *ThreadPostedWords __attribute__((tls_model("initial-exec")));

// The thread's Posted, made on first use (and published when the thread ends).
Posted &ThreadPosted();

// Before a call on `card` (or on no card): words posted to another card reach it first; the
// thread's Posted when it is for `card`, for the call to publish, else null.
inline Posted *PostedFor(Card *card)
{
    Posted *p = ThreadPostedWords;
    if (p == nullptr || p->card == nullptr)
        return nullptr;
    if (p->card != card) {
        p->card->flush(*p);
        return nullptr;
    }
    return p;
}

// A FIFO write: posted when the card holds room for this thread, else through the card.
inline uint32_t WriteFifo(Card *card, uint32_t word)
{
    Posted *p = ThreadPostedWords;
    if (p != nullptr && p->card == card && p->count < p->room && p->epoch == card->postEpoch() &&
        (p->manualNs < 0 || p->manualNs == TheClock().manualNow())) [[likely]] {
        p->words[p->count++] = word;
        return 0;
    }
    Posted &mine = ThreadPosted();
    if (mine.card != nullptr && mine.card != card)
        mine.card->flush(mine);
    return card->writeFifo(word, mine);
}

} // namespace vorlix
