/*
 * Answers localNow() from a copied fixed time while one is set, and otherwise from the platform's
 * clock.
 */
#include "base/clock.h"

namespace cosimat {

namespace {
bool g_overridden = false;
LocalTime g_override;
}  // namespace

LocalTime localNow() { return g_overridden ? g_override : systemLocalNow(); }

void setLocalTimeOverride(const LocalTime* fixed) {
  g_overridden = fixed != nullptr;
  if (fixed) g_override = *fixed;
}

}  // namespace cosimat
