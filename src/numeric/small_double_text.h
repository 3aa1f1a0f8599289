// The texts of doubles below 10 in magnitude, formatNumber's commonest layout
// (a cosine in N(10,6), say), taken as integers: one number, or a run of them
// with their digits taken side by side in vector lanes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/value.h"

namespace cosimat {

// A field with 1 to 14 decimals and room for a whole digit before the point.
inline bool isSmallDoubleField(int size, int decimals) {
  return decimals >= 1 && decimals <= 14 && size - decimals - 1 >= 1;
}

// A double below 10 in magnitude (not a NaN or an infinity) whose width does
// not make it asterisks.
inline bool isSmallDouble(const Numeric& n) {
  return n.isDouble() && n.width != 99 && std::fabs(n.real) < 10;
}

// formatNumber of the double x. Requires: |x| < 10 and isSmallDoubleField.
bool formatSmallDouble(double x, int size, int decimals, char* out);

// formatSmallDouble of x[0] to x[count - 1], field i at out + i x stride,
// fits[i] its result. Requires: as formatSmallDouble, for every x[i].
void formatSmallDoubles(const double* x, size_t count, int size, int decimals, char* out,
                        size_t stride, uint8_t* fits);
// formatSmallDoubles without the vector lanes, as a machine without AVX2
// runs it: what the tests hold to the same texts there too.
void formatSmallDoublesPlain(const double* x, size_t count, int size, int decimals, char* out,
                             size_t stride, uint8_t* fits);

}  // namespace cosimat
