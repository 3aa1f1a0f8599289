// The midpoint tests of a run of the cosine totals' sums, taken after the
// sums themselves, so that the chain of adds waits for no test.
#pragma once

#include <cstddef>

#include "numeric/wide_midpoint.h"

namespace cosimat {

// The first k below n whose sum sums[k + 1] = sums[k] + terms[k] lies near a
// midpoint (nearWideMidpoint of its sumError), or n.
size_t firstNearMidpointAvx2(const double* sums, const double* terms, size_t n);  // Requires: AVX2.
inline size_t firstNearMidpointPlain(const double* sums, const double* terms, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (nearWideMidpoint(sums[k + 1], sumError(sums[k], terms[k], sums[k + 1]))) return k;
  return n;
}

}  // namespace cosimat
