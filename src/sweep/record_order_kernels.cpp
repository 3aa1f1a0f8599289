// Why the kernels' sums equal the literal add(sum, multiply(a, b)) in record
// order.
// - A term is the product in the evaluation format, stored as a double, then
//   added in the evaluation format and stored (productOf, wideSum): what
//   multiply and add do with two doubles.
// - Each value is a double exactly: the integers of exact variables stay
//   below 2^31, so an integer operand multiplies as its double does.
// - A zero term adds +0 or -0 to a sum that is never -0, which leaves it as
//   it is, so zero terms may be left out.
// - A square is powerOf(x, 2), power()'s own pow, or the same bits from the
//   memo.
// - Each sum takes its terms record by record: a row, a unit of rows and a
//   tile each take their records in order, and a sum lies in one of them.
#include "sweep/record_order_kernels.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace cosimat {

namespace {

// Records a tile takes one row at a time.
// - While a row of pairs and a sum take every record of the block, no other
//   thread writes next to them (neighbouring tiles' rows share cache lines).
// - The block's values stay in the core's cache for the tile's next row.
constexpr size_t kTileBlockRecords = 32;

// A tile's pairs and sums while it adds a panel, copied from the triangle
// and back: the tiles of the same rows hold parts of rows that lie side by
// side, which their threads would otherwise write at the same time.
struct TileScratch {
  std::vector<double> pairs, sums, squares;
};
thread_local TileScratch t_tileScratch;

// The coded tile: the products come from the codes' table.
// Invariant: each pair's sum takes its records' terms in record order.
// - Two rows, i and i + 1, are taken at a time: they share the loads of the
//   later codes, and their sums do not wait for each other.
// - For one record both rows take their terms before the next record.
// - A pair belongs to one row, and a row to one pair of rows.
// A zero value's products are zeros, which leave the sums as they are.
void addCodedTile(const RealPanel& p, const DenseTile& tile, double* pairs, size_t w,
                  double* sums, double* squares, double two) {
  const size_t f = p.variables;
  const bool diagonal = tile.i0 == tile.j0;
  auto first = [&](size_t i) { return std::max(tile.j0, i + 1); };
  const double* values = p.codes->value;
  const double* products = p.codes->products.data();
  constexpr size_t kCodes = ValueCodes::kCodes;
  SquareMemo memo;
  for (size_t k0 = 0; k0 < p.records; k0 += kTileBlockRecords) {
    const size_t k1 = std::min(p.records, k0 + kTileBlockRecords);
    for (size_t i = tile.i0; i < tile.i1; i += 2) {
      const size_t r = i - tile.i0;
      const bool paired = i + 1 < tile.i1;
      double* row = pairs + r * w;
      double* next = paired ? row + w : nullptr;
      const size_t from = first(i) - tile.j0;
      const size_t both = paired ? first(i + 1) - tile.j0 : w;
      assert(from <= both && both <= w);
      for (size_t k = k0; k < k1; ++k) {
        const uint8_t* code = p.code.data() + k * f;
        const uint8_t* later = code + tile.j0;
        const double x = values[code[i]];
        const double y = paired ? values[code[i + 1]] : 0.0;
        if (x == 0 && y == 0) continue;
        if (diagonal && x != 0) addRealValue(sums[r], squares[r], x, two, memo);
        if (diagonal && y != 0) addRealValue(sums[r + 1], squares[r + 1], y, two, memo);
        // x and y times each later value, as productOf forms them.
        const double* times = products + size_t{code[i]} * kCodes;
        for (size_t j = from; j < both; ++j) row[j] = wideSum(row[j], times[later[j]]);
        if (!paired) continue;
        const double* nextTimes = products + size_t{code[i + 1]} * kCodes;
        for (size_t j = both; j < w; ++j) {
          const uint8_t c = later[j];
          row[j] = wideSum(row[j], times[c]);
          next[j] = wideSum(next[j], nextTimes[c]);
        }
      }
    }
  }
}

// The tile of values without codes, one row at a time.
void addValueTile(const RealPanel& p, const DenseTile& tile, double* pairs, size_t w,
                  double* sums, double* squares, double two) {
  const size_t f = p.variables;
  const bool diagonal = tile.i0 == tile.j0;
  SquareMemo memo;
  for (size_t k0 = 0; k0 < p.records; k0 += kTileBlockRecords) {
    const size_t k1 = std::min(p.records, k0 + kTileBlockRecords);
    for (size_t i = tile.i0; i < tile.i1; ++i) {
      const size_t r = i - tile.i0;
      double* row = pairs + r * w;
      const size_t from = std::max(tile.j0, i + 1) - tile.j0;
      for (size_t k = k0; k < k1; ++k) {
        const double* value = p.value.data() + k * f;
        const double* later = value + tile.j0;
        const double x = value[i];
        if (x == 0) continue;
        if (diagonal) addRealValue(sums[r], squares[r], x, two, memo);
        const WideReal wx = x;  // exact
        for (size_t j = from; j < w; ++j) addProduct(row[j], wx, later[j]);
      }
    }
  }
}

}  // namespace

void addRealRows(const RealPanel& p, size_t from, size_t to, RealTerms& s) {
  double* pairs = s.pairs;
  const SweptKind* kinds = s.kinds;
  const size_t* rowStart = s.rowStart;
  double* sums = s.sums;
  double* squares = s.squares;
  const double two = s.two;
  const uint32_t lowest = static_cast<uint32_t>(from);
  const size_t f = p.variables;
  SquareMemo memo;
  for (size_t k = 0; k < p.records; ++k) {
    const uint32_t* column = p.column.data() + k * f;
    const double* value = p.value.data() + k * f;
    const size_t count = p.count[k];
    const uint32_t* realColumn = p.realColumn.data() + k * f;
    const double* realValue = p.realValue.data() + k * f;
    const size_t realCount = p.realCount[k];
    size_t a = static_cast<size_t>(std::lower_bound(column, column + count, lowest) - column);
    // The first real value from the one at hand on: every real value is
    // one of the record's values too.
    size_t r = static_cast<size_t>(std::lower_bound(realColumn, realColumn + realCount, lowest) -
                                   realColumn);
    for (; a < count && column[a] < to; ++a) {
      const size_t i = column[a];
      const double x = value[a];
      // Pair (i, j) at row + j. The index wraps for i = 0 (unsigned, so
      // defined); row + j, j > i, does not.
      const size_t row = rowStart[i] - i - 1;
      const WideReal wx = x;  // exact
      if (kinds[i] == SweptKind::kReal) {
        ++r;  // realColumn[r] was i
        addRealValue(sums[i], squares[i], x, two, memo);
        for (size_t b = a + 1; b < count; ++b) addProduct(pairs[row + column[b]], wx, value[b]);
      } else {
        for (size_t b = r; b < realCount; ++b)
          addProduct(pairs[row + realColumn[b]], wx, realValue[b]);
      }
    }
  }
}

void addDenseTile(const RealPanel& p, const DenseTile& tile, RealTerms& s) {
  const size_t* rowStart = s.rowStart;
  const size_t w = tile.j1 - tile.j0, h = tile.i1 - tile.i0;
  const bool diagonal = tile.i0 == tile.j0;
  // Row i's pairs in the tile: (i, j) at (i - i0) * w + j - j0, j from first(i) on.
  auto first = [&](size_t i) { return std::max(tile.j0, i + 1); };
  TileScratch& local = t_tileScratch;
  local.pairs.resize(h * w);
  for (size_t i = tile.i0; i < tile.i1; ++i) {
    const size_t from = first(i);
    if (from >= tile.j1) continue;
    std::memcpy(local.pairs.data() + (i - tile.i0) * w + (from - tile.j0),
                s.pairs + rowStart[i] + (from - i - 1), (tile.j1 - from) * sizeof(double));
  }
  double* sums = nullptr;
  double* squares = nullptr;
  if (diagonal) {
    local.sums.assign(s.sums + tile.i0, s.sums + tile.i1);
    local.squares.assign(s.squares + tile.i0, s.squares + tile.i1);
    sums = local.sums.data();
    squares = local.squares.data();
  }
  if (p.coded) {
    addCodedTile(p, tile, local.pairs.data(), w, sums, squares, s.two);
  } else {
    addValueTile(p, tile, local.pairs.data(), w, sums, squares, s.two);
  }
  for (size_t i = tile.i0; i < tile.i1; ++i) {
    const size_t from = first(i);
    if (from >= tile.j1) continue;
    std::memcpy(s.pairs + rowStart[i] + (from - i - 1),
                local.pairs.data() + (i - tile.i0) * w + (from - tile.j0),
                (tile.j1 - from) * sizeof(double));
  }
  if (diagonal) {
    std::copy(local.sums.begin(), local.sums.end(), s.sums + tile.i0);
    std::copy(local.squares.begin(), local.squares.end(), s.squares + tile.i0);
  }
}

}  // namespace cosimat
