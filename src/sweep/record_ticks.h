// The ticks of records read at once, for the passes that read a run of
// records in one step: the same ticks, and the poll at the same records,
// as one workTick() per record.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/keyboard_poll.h"

namespace cosimat {

inline void tickRecords(int64_t records) {
  for (int64_t left = records; left > 0;) {
    const uint32_t n =
        static_cast<uint32_t>(std::min<int64_t>(left, std::max<uint32_t>(ticksBeforeLook(), 1)));
    workTicks(n);
    left -= n;
  }
}

}  // namespace cosimat
