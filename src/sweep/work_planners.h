// How the record-order pass cuts a panel's work into units that threads
// take in turn. Each planner covers every pair of the triangle exactly once:
// a unit is added by one thread, so a pair's terms come in record order
// whatever the number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "sweep/column_sweep.h"

namespace cosimat {

// A tile of a dense panel's pairs: the rows of the variables in [i0, i1)
// and, of each, the pairs with the later variables in [j0, j1). A tile on
// the diagonal (i0 == j0) adds its variables' sums too.
struct DenseTile {
  size_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
};

// The narrowest block of variables a tile is cut into.
constexpr size_t kTileWidth = 16;

// The tiles of a dense panel of f variables, about `wanted` of them.
// - The variables are cut into blocks of about equal width, none narrower
//   than kTileWidth (unless f is).
// - The whole tiles come first, then those on the diagonal, half as much
//   work, so that the last ones taken end close together.
std::vector<DenseTile> denseTiles(size_t f, size_t wanted);

// Relative costs, in products: decoding a field, and a real variable's two
// sums (a pow among them).
constexpr double kDecodeWork = 32.0;
constexpr double kSumsWork = 16.0;

// Each row's work when every value is non-zero: a real row's its later
// variables that are not general and its sums, an exact row's its later
// real variables, a general row's none.
std::vector<double> realRowWork(const std::vector<SweptKind>& kinds);

// The rows in at most `units` runs of about equal work, as bounds: unit u
// takes the variables from bounds[u] to bounds[u + 1]. The bounds run from
// 0 to work.size(), strictly increasing.
std::vector<size_t> realRowUnits(const std::vector<double>& work, size_t units);

// The units of rows for `threads` threads and f variables.
// - Up to four units per thread, so that a thread slowed down by other work
//   leaves its share to the others.
// - Each unit reads every record of the panel, about 24 / f bytes per
//   product: on few variables no more than about f / 12 units, which keeps
//   that near 2 bytes.
inline size_t realRowUnitCount(size_t threads, size_t f) {
  return std::min(4 * threads, std::max(threads, f / 12));
}

// The records a panel of the record-order pass holds, for f variables in
// records of `length` bytes: at most kPanelValues values and kPanelBytes
// bytes (sweep_knobs.h can set another count).
size_t panelRecords(size_t f, size_t length);

// Whether a test set the panels' records: each panel is then shared over the
// threads however little work it holds.
bool panelRecordsSetForTesting();

}  // namespace cosimat
