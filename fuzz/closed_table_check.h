// What every table file this system has closed must look like, whatever the
// input: H and R as its descriptors say, the header's record count equal to
// the records the file holds, and the end-of-file byte last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cosimat::fuzzing {

inline bool closedTableAgrees(std::string_view b) {
  auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[i])); };
  if (b.size() < 35) return false;
  uint64_t count = u8(4) | u8(5) << 8 | u8(6) << 16 | u8(7) << 24;
  uint32_t h = u8(8) | u8(9) << 8;
  uint32_t r = u8(10) | u8(11) << 8;
  if (h < 34 || (h - 34) % 32 != 0 || b.size() < h + 1u) return false;
  size_t fields = (h - 34) / 32;
  uint32_t length = 1;
  for (size_t i = 0; i < fields; ++i) {
    size_t d = 32 + 32 * i;
    length += b[d + 11] == 'C' ? u8(d + 16) + 256 * u8(d + 17) : u8(d + 16);
  }
  if (u8(32 + 32 * fields) != 0x0D || length != r) return false;
  return b.size() == h + r * count + 1 && u8(b.size() - 1) == 0x1A;
}

}  // namespace cosimat::fuzzing
