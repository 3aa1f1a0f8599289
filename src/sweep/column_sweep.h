// The sweep over matrix2.dbf that yields, for every variable, the column sum
// and the sum of squares, and for every pair of variables the co-occurrence:
// each exactly the Numeric that the pass of its own over the records 1 to n
// would give.
//
// A first pass holds each value as an integer m and a scale s (value =
// m / 2^s): s = 0 for integers, 10 for doubles. While every |m| stays below
// 2^31 and n times the largest products stays below 2^53, every partial sum
// of the pass of its own is exact in its kind (int64, or a double rounded from
// the wider sum), so the sums can be taken in any order and zero terms left
// out: only the non-zero values of each record meet, in the blocked kernel or
// pair by pair (cross_product.h), on as many threads as the machine has. Such
// a variable is exact.
//
// The other variables are summed again in a second pass, every pair that has
// one in record order:
// - a real variable holds doubles only, all finite (decimals that are not
//   binary fractions, say). Every product with it is a double, so its pairs
//   are doubles with the decimals of both fields, and each term is the
//   product and the sum of the Numeric operations, inline. A zero term adds
//   +0 or -0 to a sum that is never -0, which leaves the sum as it is, so
//   zero terms are left out.
// - a general variable (integers and doubles in one field, integers too
//   large, a value that is not finite) takes the Numeric operations for every
//   term of every pair it is in.
// The records of the second pass are read into panels, which the machine's
// threads sum while the next one is read: the rows of the triangle are cut
// into units, each unit of a panel is summed by one thread, and the panels
// follow one another, so every pair and every real variable's sums are still
// added in record order, whatever the number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/value.h"
#include "table/record_copy.h"
#include "table/table_file.h"

namespace cosimat {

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

// Whether the table's fields 1 to F can be swept: every one numeric (N or F)
// and every name its own, so that each phase's lookup by name finds field c.
bool sweepable(const TableFile& t);

// The sweep's first pass run ahead, on a helper thread, over the records that
// copyTo writes into matrix2.dbf, while it writes them: the sweep then takes
// its results instead of reading those records again, when the copy showed it
// every record 1 to n in order, in the layout the sweep finds, and no raise
// came in between; otherwise they are dropped. The helper holds at most a few
// MiB of records; it is stopped and joined when the sweep takes or drops the
// results, or when the SweepAhead goes (a run that ends during the copy).
struct FirstPassAhead;
struct SweepAhead {
  std::unique_ptr<FirstPassAhead> pass;
  SweepAhead();
  ~SweepAhead();
  SweepAhead(const SweepAhead&) = delete;
  SweepAhead& operator=(const SweepAhead&) = delete;
};

// Starts making the pass's largest buffers for the variables of matrix (its
// fields but the first), when they can all be swept, while the working tables
// are made; the pass takes them if its table has that many.
void prepareSweepAhead(SweepAhead& ahead, const TableFile& matrix);

// The watch to hand to copyTo; told of the records, it queues them to the helper.
CopyWatch sweepAheadWatch(SweepAhead& ahead);

// Sweeps records 1 to cases of t. False when a record could not be read
// (the read error has been raised). ahead, if given, is taken or dropped.
bool sweepColumns(TableFile& t, int64_t cases, ColumnSweep& out, SweepAhead* ahead = nullptr);

// How many sweeps took the first pass made ahead, so far.
int64_t sweepsTakenAheadForTesting();

// The bytes of records queued to the helper before the copy waits for it (0
// restores the usual few MiB): tests make the copy wait at every batch.
void setSweepAheadQueueForTesting(size_t bytes);

// Panels of the second pass that hold `records` records (0 restores the size
// of the pass), each shared over the threads however little work it holds:
// tests show with them that the sums do not depend on where panels end.
void setRecordOrderPanelForTesting(size_t records);

// How many panels of the second pass were dense, and how many of those
// were summed from their values' codes, so far.
int64_t densePanelsForTesting();
int64_t codedPanelsForTesting();

}  // namespace cosimat
