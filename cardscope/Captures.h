// The captures kept for stepping through once the scope is stopped: each a triggered span and
// the record that holds it (several captures of one stop share one record). Bounded by count
// and by the memory of the records they hold: a full list drops its oldest capture, never the
// newest. No widgets.
#pragma once

#include "cardscope/Acquisition.h"
#include "cardscope/Timeline.h"

#include <cstddef>
#include <deque>
#include <memory>

namespace cardscope {

struct StoredCapture {
    std::shared_ptr<const Timeline> record;
    Shown span;
};

class CaptureList {
public:
    static constexpr size_t DefaultCount = 32;
    static constexpr size_t DefaultBytes = size_t{128} << 20;

    explicit CaptureList(size_t maxCount = DefaultCount, size_t maxBytes = DefaultBytes);

    // Adds the newest capture, then drops the oldest while the list holds too many or too much.
    void Add(StoredCapture capture);
    void Clear() { list_.clear(); }
    size_t Size() const { return list_.size(); }
    bool Empty() const { return list_.empty(); }
    // Oldest first: At(Size() - 1) is the newest.
    const StoredCapture &At(size_t index) const { return list_[index]; }
    // The memory of the records held, each counted once.
    size_t Bytes() const;

private:
    size_t maxCount_, maxBytes_;
    std::deque<StoredCapture> list_;
};

} // namespace cardscope
