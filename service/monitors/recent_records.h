// The short memory by which a monitor ignores a record it handled a moment ago: the last kSlots records
// handled, each kept as two texts (where it came from and what it said) with the tick it was handled at.
// Used by one monitor thread only.
#pragma once

#include <cstdint>
#include <string>

class RecentRecordRing {
  public:
    static constexpr int kSlots = 10;
    static constexpr uint32_t kWindowMs = 5000;

    // true when a kept record matches (origin and text each begin with the kept one's, letter case
    // significant) and was handled less than kWindowMs before now; otherwise the record takes the next
    // slot (the oldest once all are filled) and the answer is false.
    bool SeenRecently(std::string origin, std::string text, uint32_t now) {
        for (int i = 0; i < filled_; ++i) {
            const Slot& slot = slots_[i];
            // Elapsed time in 32-bit ticks, so that the comparison holds across the wrap of the counter.
            if (origin.compare(0, slot.origin.size(), slot.origin) == 0 &&
                text.compare(0, slot.text.size(), slot.text) == 0 && uint32_t(now - slot.tick) < kWindowMs)
                return true;
        }
        slots_[next_] = Slot{std::move(origin), std::move(text), now};
        next_ = (next_ + 1) % kSlots;
        if (filled_ < kSlots) ++filled_;
        return false;
    }

  private:
    struct Slot {
        std::string origin;
        std::string text;
        uint32_t tick = 0;
    };
    Slot slots_[kSlots];
    int filled_ = 0;
    int next_ = 0;
};
