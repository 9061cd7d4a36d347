/*
 * Keeps captures within a count and a memory limit by dropping from the front on each Add.
 */
#include "cardscope/Captures.h"

#include <algorithm>
#include <vector>

namespace cardscope {

CaptureList::CaptureList(size_t maxCount, size_t maxBytes)
    : maxCount_(std::max<size_t>(maxCount, 1)), maxBytes_(maxBytes)
{
}

void CaptureList::Add(StoredCapture capture)
{
    list_.push_back(std::move(capture));
    // The newest capture stays even when it alone exceeds maxBytes_. Dropping one of two captures
    // that share a record leaves Bytes() unchanged, so the loop goes on.
    while (list_.size() > maxCount_ || (list_.size() > 1 && Bytes() > maxBytes_))
        list_.pop_front();
}

size_t CaptureList::Bytes() const
{
    std::vector<const Timeline *> seen;
    size_t bytes = 0;
    for (const StoredCapture &capture : list_) {
        const Timeline *record = capture.record.get();
        if (record == nullptr || std::find(seen.begin(), seen.end(), record) != seen.end())
            continue;
        seen.push_back(record);
        bytes += record->Bytes();
    }
    return bytes;
}

} // namespace cardscope
