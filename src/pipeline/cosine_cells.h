// A row of cosine cells made in doubles, with each cell the Numeric cosine
// rule (cosine_rule.h) gives, bit for bit.
//
// Contract: cosineCellsFromSums gives, for every cell c,
//   cosineCell(x[c], q1, q1 > 0, squares[c], decimals)
// as the row's cell c (CosineCellRow::cell)
// whatever the operands. Cells whose doubles might not round as the rule's
// wide evaluation does are made by the rule itself. cosine_cells.cpp holds
// the argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/value.h"
#include "numeric/numeric.h"
#include "pipeline/cosine_rule.h"

namespace cosimat {

// What a sum of squares is to the cells' doubles.
enum class SquareKind : uint8_t {
  kNotPositive,  // not above 0: every cell with it is the integer 0
  kInteger,      // an integer from 1 to 2^31 - 1: integer products
  kReal,         // a double from 2^-200 to 2^200
  kOther,        // anything else: every cell with it is made by the rule
};

// The sums of squares of a run, read once for every row's cells.
struct CosineSquares {
  std::vector<Numeric> numbers;
  std::vector<SquareKind> kinds;
  std::vector<double> values;         // the value where kInteger or kReal, else 1
  std::vector<uint64_t> integerMask;  // all ones where kInteger
  std::vector<uint64_t> plainMask;    // all ones where kInteger or kReal
};

CosineSquares cosineSquares(const std::vector<Numeric>& squares);

// Pair sums no larger than this (in magnitude) are taken as doubles; the
// others are made by the rule.
constexpr double kLargestPlainSum = 0x1p200;

// The double of a pair sum for the doubles' route: its value when that is
// exact and of a plain size (0, or 2^-200 to 2^200 in magnitude), otherwise
// a NaN, which sends its cell to the rule.
inline double plainSum(const Numeric& x) {
  if (x.isInteger()) {
    const int64_t v = x.integer;
    const bool exact = v >= -(int64_t{1} << 53) && v <= (int64_t{1} << 53);
    return exact ? static_cast<double>(v) : __builtin_nan("");
  }
  const double a = x.real < 0 ? -x.real : x.real;
  return a == 0 || (a >= 0x1p-200 && a <= kLargestPlainSum) ? x.real : __builtin_nan("");
}

// Whether the doubles' route runs on this machine (it needs FMA); without it
// every cell is made by the rule.
bool cosineCellsInDoubles();

// The n cells from column `from` (from 0) of row c1 as the doubles make
// them, the quotients in values (each the cell plainCell(values[i],
// decimals setting)), and whether each must be made otherwise (1: by the
// rule, or the 0 of a sum of squares not above 0) or not (0). sums[i] is the
// plainSum of column from + i.
// Requires: squares.kinds[c1 - 1] is kInteger or kReal; cosineCellsInDoubles().
void cosineQuotients(const CosineSquares& squares, int c1, size_t from, size_t n,
                     const double* sums, double* values, uint8_t* otherwise);

// Whether row c1's cells go the doubles' route at all.
inline bool rowInDoubles(const CosineSquares& squares, int c1) {
  const SquareKind k1 = squares.kinds[static_cast<size_t>(c1 - 1)];
  return cosineCellsInDoubles() && (k1 == SquareKind::kInteger || k1 == SquareKind::kReal);
}

// The n cells from column `from` of row c1 (c1 from 1) from their pair
// sums, set in row (whose decimals is the decimals setting): sums[i] the
// plainSum of column from + i. sums is read only when rowInDoubles(squares,
// c1). pairSum(c) gives the pair sum of column c as a Numeric; it is called
// only for the cells the rule makes.
// Requires: the cells before `from` are set, and none after.
template <class PairSum>
void cosineCellsFromSums(const CosineSquares& squares, int c1, size_t from, size_t n,
                         const double* sums, PairSum&& pairSum, CosineCellRow& row) {
  const Numeric zero = constant(0);
  const size_t r = static_cast<size_t>(c1 - 1);
  const Numeric& q1 = squares.numbers[r];
  const SquareKind k1 = squares.kinds[r];
  if (k1 == SquareKind::kNotPositive) {
    for (size_t i = 0; i < n; ++i) row.set(from + i, zero);
    return;
  }
  auto byRule = [&](size_t c) {
    return cosineCell(pairSum(c), q1, true, squares.numbers[c], row.decimals);
  };
  if (!rowInDoubles(squares, c1)) {
    for (size_t i = 0; i < n; ++i) row.set(from + i, byRule(from + i));
    return;
  }
  constexpr size_t kChunk = 256;
  uint8_t otherwise[kChunk];
  for (size_t done = 0; done < n; done += kChunk) {
    const size_t m = n - done < kChunk ? n - done : kChunk;
    cosineQuotients(squares, c1, from + done, m, sums + done, row.values + from + done, otherwise);
    for (size_t i = 0; i < m; ++i) {
      if (!otherwise[i]) continue;
      const size_t c = from + done + i;
      row.set(c, squares.kinds[c] == SquareKind::kNotPositive ? zero : byRule(c));
    }
  }
}

}  // namespace cosimat
