// The sweep over matrix2.dbf: for every variable the column sum and the sum
// of squares, and for every pair of variables the co-occurrence.
//
// Invariant: each is equal bit for bit to the Numeric that the pass of its
// own over the records 1 to n gives, whatever the number of threads.
// - The exact pass (exact_pass.h) sums the variables whose sums are exact in
//   any order, on every thread.
// - The record-order pass (record_order_pass.h) sums the others, each term
//   in record order.
// - The first pass may run ahead during the copy (sweep_ahead.h).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/value.h"
#include "numeric/numeric.h"
#include "sweep/sweep_ahead.h"
#include "table/table_file.h"

namespace cosimat {

// How a variable is summed.
// - kExact: every value is m / 2^s with small m; summed in any order.
// - kReal: finite doubles only; every term in record order, inline.
// - kGeneral: any other; every term with the Numeric operations.
enum class SweptKind : uint8_t { kExact, kReal, kGeneral };

struct ColumnSweep {
  int64_t cases = 0;             // n: the records summed
  std::vector<Numeric> sums;     // S over records 1 to n, from integer 0
  std::vector<Numeric> squares;  // Q over records 1 to n, from integer 0
  // The pair sums for i < j (0-based), row by row.
  std::vector<double> exactPairs;     // m-sums of the pairs of two exact variables (any
                                      // value for the others)
  std::vector<double> realPairs;      // for pairs with a real variable; else empty
  std::vector<Numeric> generalPairs;  // for pairs with a general variable; else empty
  std::vector<SweptKind> kinds;       // per variable
  std::vector<uint8_t> doubles;       // per variable: its values are doubles
  std::vector<uint16_t> decimals;     // per variable: the decimals its doubles carry
  std::vector<size_t> rowStart;       // index of pair (i, i + 1)

  // The co-occurrence of variables i and j (0-based, i != j).
  Numeric pair(int i, int j) const;
};

// Whether every co-occurrence is an integer: every variable exact and none
// holding doubles, so that pair(i, j) is the integer integerPair gives.
bool integerPairsOnly(const ColumnSweep& s);

// pair(i, j).integer, for a sweep of integerPairsOnly (0-based, i != j).
inline int64_t integerPair(const ColumnSweep& s, int i, int j) {
  if (i > j) std::swap(i, j);
  const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
  return static_cast<int64_t>(s.exactPairs[s.rowStart[a] + (b - a - 1)]);
}

// Decimals that power() gives its result under the current setting: those
// of every sum of squares.
inline uint16_t powerDecimals() { return power(constant(0), constant(2)).decimals; }

// Whether the table's fields 1 to F can be swept: every one numeric (N or F)
// and every name its own, so that each phase's lookup by name finds field c.
bool sweepable(const TableFile& t);

// Sweeps records 1 to cases of t. False when a record could not be read
// (the read error has been raised). ahead, if given, is taken or dropped.
bool sweepColumns(TableFile& t, int64_t cases, ColumnSweep& out, SweepAhead* ahead = nullptr);

}  // namespace cosimat
