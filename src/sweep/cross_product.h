// The pair sums of the exact pass, a panel of records at a time: for every
// pair of variables i < j, the sum over the records of m_i x m_j.
//
// Invariant: a pair the sweep keeps has the sum of its products in record
// order, bit for bit, whatever the order the kernel takes them in.
// - Each value is an integer m with |m| < 2^31, held as a double.
// - For a pair the sweep keeps, n x max^2 < 2^53 for both variables.
// - So every product and every partial sum is an integer below 2^53, exact
//   in a double, and the sum is the same in any order: by blocks of records,
//   by SIMD lanes, fused or not, on any number of threads.
// For a pair the sweep does not keep, the double is some finite number that
// nobody reads.
// A panel whose values all lie within +-2048 may be summed in 32-bit
// integers, two records per step. That is exact too:
// - a panel holds 256 records, so a pair's sum over it is at most
//   256 x 2048^2 = 2^30 in magnitude, every partial sum with it, and no
//   32-bit sum overflows;
// - that integer becomes a double exactly and is added to the pair's sum,
//   an integer below 2^53 as before.
//
// A record with few non-zero values is sparse: only the pairs of those values
// are added. The others wait in a panel for the blocked kernel over every
// pair. Helper threads sum a full panel while the calling thread fills the
// next; each block of the triangle is added by one thread.
//
// With helpers, the sparse records wait in a sparse panel of their own.
// Invariant: each pair's sum from a sparse panel is added by one thread.
// - The triangle's rows are cut into bands before the first record.
// - A helper takes a whole band: of every record in the panel, the pairs
//   (i, j) whose first variable i lies in the band.
// - A record's values are in field order, so those i are side by side.
// - Only one panel, dense or sparse, is summed at a time, and the records
//   being filled meanwhile are in the other one.
// So every pair gets each record's product once, on one thread; the sum is
// exact, as above, whatever the band and the thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace cosimat {

// The record at hand and the panel of records that wait for the blocked kernel.
struct RecordPanel {
  size_t variables = 0;
  size_t capacity = 0;  // records a panel holds
  size_t records = 0;   // records in it now
  // The non-zero values of the panel's records in order, record r's from
  // nonZeroStart[r] to nonZeroStart[r + 1].
  std::vector<uint32_t> nonZeroStart;
  std::vector<uint32_t> nonZeroColumn;
  std::vector<double> nonZeroValue;
  // For the blocked kernel, all values by strips of four variables: variable
  // v of record r is at ((v / 4) * capacity + r) * 4 + v % 4. Written from
  // the non-zero values when the kernel takes the panel; lanes past the last
  // variable stay 0.
  std::vector<double> values;
  // Whether the kernel takes this panel from smallValues instead: all its
  // values within +-kSmallLargest, as 16-bit integers by strips of eight
  // variables and pairs of records. Variable v of records 2q and 2q + 1 is
  // at ((v / 8) * (capacity / 2) + q) * 16 + (v % 8) * 2, the even record
  // first; a record past the last is 0.
  bool small = false;
  std::vector<int16_t> smallValues;
};

// Sparse records, each as its non-zero values in field order: record r's
// from start[r] to start[r + 1]. A record with fewer than two is not kept.
struct SparsePanel {
  std::vector<uint32_t> start;
  std::vector<uint32_t> column;
  std::vector<double> value;
  size_t records = 0;
  size_t pairs = 0;  // of all its records
};

// The largest magnitude of a value that the 32-bit kernel takes.
constexpr double kSmallLargest = 2048;

// The upper triangle of pair sums, row by row: pair (i, j), i < j, is at
// rowStart[i] + j - i - 1.
struct PairTriangle {
  size_t variables = 0;
  std::vector<size_t> rowStart;
  std::vector<double> sums;
};

// The pairs i < j of `variables` variables.
inline size_t pairCount(size_t variables) {
  return variables < 2 ? 0 : variables * (variables - 1) / 2;
}

// The rowStart of a triangle of `variables` variables: row i holds the
// pairs (i, i + 1) to (i, variables - 1).
inline std::vector<size_t> pairRowStarts(size_t variables) {
  std::vector<size_t> rowStart(variables);
  for (size_t i = 1; i < variables; ++i) rowStart[i] = rowStart[i - 1] + (variables - i);
  return rowStart;
}

struct CrossProductWorkers;  // the threads that help the calling one

// The state of one sweep's pair sums.
struct CrossProduct {
  RecordPanel panel;  // the one being filled
  RecordPanel spare;  // with helpers: the one they sum meanwhile
  bool inFlight = false;
  // With helpers: the sparse records being gathered, and the panel of them
  // the helpers sum meanwhile.
  SparsePanel sparse;
  SparsePanel sparseSpare;
  bool sparseInFlight = false;
  size_t sparsePanelPairs = 0;  // a sparse panel goes to the helpers at this many pairs
  // The first row of each band of the triangle, and one past the last row.
  std::vector<uint32_t> bandStart;
  PairTriangle triangle;
  size_t densePanels = 0;   // panels the blocked kernel took
  size_t smallPanels = 0;   // of them, those it took in 32-bit integers
  size_t sparsePanels = 0;  // sparse panels the helpers took
  // Last, so that the helpers have stopped before the panels go.
  std::shared_ptr<CrossProductWorkers> workers;  // none when one thread does it all
};

// A cross product for `variables` variables, all sums 0, whose panels
// `threads` helpers sum (0: one per core of the machine; fewer when a panel
// is too small to share; with one, the calling thread sums them itself).
CrossProduct makeCrossProduct(size_t variables, unsigned threads = 0);

// Starts the next record of the panel; its values are 0 until set.
inline void beginRecord(RecordPanel& p) {
  p.nonZeroStart[p.records + 1] = p.nonZeroStart[p.records];
}

// Sets value m (not 0) of variable v in the record begun last.
inline void setValue(RecordPanel& p, size_t v, double m) {
  const uint32_t at = p.nonZeroStart[p.records + 1]++;
  p.nonZeroColumn[at] = static_cast<uint32_t>(v);
  p.nonZeroValue[at] = m;
}

// Ends the record begun last: adds its pairs, or keeps it in a panel and
// adds the panel into the triangle when it is full.
void endRecord(CrossProduct& c);

// Adds the records of the panels into the triangle and empties them. The
// triangle is complete once the last panel is added; until then the helpers
// may still be summing one.
void addPanel(CrossProduct& c, bool last = true);

}  // namespace cosimat
