#include "table/field_recoder.h"

#include <cstring>

#include "numeric/number_text.h"
#include "numeric/numeric.h"

namespace cosimat {

bool SameLayoutRecoder::recode(const char* text, char* out) {
  const int n = field_.length;
  if (storedNumberStart(from_, text) != kNotStoredNumber) {
    std::memcpy(out, text, static_cast<size_t>(n));
    return true;
  }
  if (n > kMaxText) return false;
  // The slots are made at the first text that needs them: most fields
  // never do, and 2045 fields' slots would be 34 MB to clear.
  if (slots_.empty()) slots_.resize(kSlots);
  uint32_t h = 2166136261u;
  for (int i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
  Slot& slot = slots_[h % kSlots];
  if (slot.used && std::memcmp(slot.from, text, static_cast<size_t>(n)) == 0) {
    std::memcpy(out, slot.to, static_cast<size_t>(n));
    return true;
  }
  Numeric v = numberFieldValue(from_, text);
  if (!formatNumber(v, n, field_.decimals, slot.to)) {
    slot.used = false;
    return false;
  }
  std::memcpy(slot.from, text, static_cast<size_t>(n));
  slot.used = true;
  std::memcpy(out, slot.to, static_cast<size_t>(n));
  return true;
}

}  // namespace cosimat
