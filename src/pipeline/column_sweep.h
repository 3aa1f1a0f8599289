// One sequential sweep over matrix2.dbf that yields, for every variable, the
// column sum and the sum of squares, and for every pair of variables the
// co-occurrence: each exactly the Numeric that the pass of its own over the
// records 1 to n would give.
//
// Each value is held as an integer m and a scale s (value = m / 2^s): s = 0
// for integers, 10 for doubles. While every |m| stays below 2^31 and n times
// the largest products stays below 2^53, every partial sum of the pass of its
// own is exact in its kind (int64, or a double rounded from the wider sum), so
// the sums can be taken in any order and zero terms left out: only the
// non-zero values of each record meet, in the blocked kernel or pair by pair
// (cross_product.h), on as many threads as the machine has. A variable that leaves these bounds,
// or whose field holds integers and doubles both, is summed again in a second
// sweep with the Numeric operations, in record order, for itself and every
// pair it is in.
#pragma once

#include <cstdint>
#include <vector>

#include "base/value.h"
#include "table/table_file.h"

namespace cosimat {

struct ColumnSweep {
  int64_t cases = 0;             // n: the records summed
  std::vector<Numeric> sums;     // S over records 1 to n, from integer 0
  std::vector<Numeric> squares;  // Q over records 1 to n, from integer 0
  // The pair sums for i < j (0-based), row by row.
  std::vector<double> exactPairs;     // m-sums of exact pairs (any value for the others)
  std::vector<Numeric> generalPairs;  // for pairs with a general variable; else empty
  std::vector<uint8_t> exact;         // per variable: summed by the exact kernel
  std::vector<uint8_t> doubles;       // per variable: its values are doubles
  std::vector<uint16_t> decimals;     // per variable: the decimals its values carry
  std::vector<size_t> rowStart;       // index of pair (i, i + 1)

  // The co-occurrence of variables i and j (0-based, i != j).
  Numeric pair(int i, int j) const;
};

// Whether the table's fields 1 to F can be swept: every one numeric (N) and
// every name its own, so that each phase's lookup by name finds field c.
bool sweepable(const TableFile& t);

// Sweeps records 1 to cases of t. False when a record could not be read
// (the read error has been raised); the sweep is then not done.
bool sweepColumns(TableFile& t, int64_t cases, ColumnSweep& out);

}  // namespace cosimat
