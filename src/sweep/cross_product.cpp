#include "sweep/cross_product.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/cpu_features.h"

#include "base/thread_count.h"
#include "base/worker_pool.h"
#include "sweep/sweep_knobs.h"

namespace cosimat {

namespace {

// A panel of 256 records keeps the triangle's traffic (read and written once
// per panel) small beside the products; 4 x 12 pairs are one register tile.
constexpr size_t kPanelRecords = 256;
constexpr size_t kTileRows = 4;
constexpr size_t kTileColumns = 12;
constexpr size_t kStripsPerTile = kTileColumns / 4;
// A block of the triangle is one unit of work: its rows' values stay in the
// second-level cache, its pairs are a few lines of each row.
constexpr size_t kBlockRows = 128;
constexpr size_t kBlockColumns = 96;

// Relative costs of one pair update: scattered through a record's non-zero
// values against one lane of the register tile.
constexpr double kSparseCost = 16.0;
constexpr double kDenseCost = 1.0;

// Each thread takes at least this many products of a full panel (about a
// third of a millisecond), so that waking it costs less than it saves.
constexpr double kSharedWork = 4.0e6;

// A sparse panel holds at most this many values (1.5 MiB with their columns)
// and goes to the helpers once its pairs give each of them kSharedWork. The
// triangle has a band per helper: each band costs a pass over the panel's
// records, and more of them cost more than they balance (counts 500 x 50000
// on 8 helpers: 16 bands took a sixth more CPU time than 8).
constexpr size_t kSparseValues = size_t{1} << 17;
constexpr size_t kSparsePairsPerThread = static_cast<size_t>(kSharedWork / kSparseCost);
size_t g_sparsePanelPairsForTesting = 0;

// The same tile in 32-bit integers: four rows, three strips of eight.
constexpr size_t kSmallStrip = 8;
constexpr size_t kSmallStripsPerTile = 3;
constexpr size_t kSmallTileColumns = kSmallStrip * kSmallStripsPerTile;
static_assert(kBlockColumns % kSmallTileColumns == 0 && kBlockColumns % kTileColumns == 0);
static_assert(kPanelRecords % 2 == 0);
static_assert(kPanelRecords * kSmallLargest * kSmallLargest <= 1073741824.0);

size_t stripCount(size_t variables) {
  const size_t strips = (variables + 3) / 4;
  // Whole column tiles, so that a tile never reads past the values.
  return (strips + kStripsPerTile - 1) / kStripsPerTile * kStripsPerTile;
}

size_t smallStripCount(size_t variables) {
  const size_t strips = (variables + kSmallStrip - 1) / kSmallStrip;
  return (strips + kSmallStripsPerTile - 1) / kSmallStripsPerTile * kSmallStripsPerTile;
}

// Whether every non-zero value of the panel's records is within +-kSmallLargest.
bool smallValuesOnly(const RecordPanel& p) {
  const uint32_t end = p.nonZeroStart[p.records];
  bool small = true;
  for (uint32_t a = 0; a < end; ++a) small &= std::fabs(p.nonZeroValue[a]) <= kSmallLargest;
  return small;
}

// Writes every value of the panel's records into the 16-bit strips, zeros
// too, and the record after an odd last one as zeros. Each pair of records
// is laid out whole first, so that a strip's sixteen values are written
// side by side.
void spreadSmallValues(RecordPanel& p) {
  const size_t stride = p.capacity / 2 * 16;  // one strip
  const size_t lanes = p.smallValues.size() / stride * kSmallStrip;
  std::vector<int16_t> pair(2 * lanes);  // record 2q's values, then 2q + 1's
  for (size_t q = 0; 2 * q < p.records; ++q) {
    std::fill(pair.begin(), pair.end(), int16_t{0});
    for (size_t h = 0; h < 2 && 2 * q + h < p.records; ++h) {
      const size_t r = 2 * q + h;
      int16_t* row = pair.data() + h * lanes;
      for (uint32_t a = p.nonZeroStart[r]; a < p.nonZeroStart[r + 1]; ++a)
        row[p.nonZeroColumn[a]] = static_cast<int16_t>(p.nonZeroValue[a]);
    }
    const int16_t* even = pair.data();
    const int16_t* odd = pair.data() + lanes;
    int16_t* out = p.smallValues.data() + q * 16;
    for (size_t first = 0; first < lanes; first += kSmallStrip, out += stride)
      for (size_t k = 0; k < kSmallStrip; ++k) {
        out[2 * k] = even[first + k];
        out[2 * k + 1] = odd[first + k];
      }
  }
}

// Writes every value of the panel's records into the strips, zeros too, so
// that nothing of an earlier panel is left in them.
void spreadValues(RecordPanel& p) {
  const size_t f = p.variables;
  const size_t stride = p.capacity * 4;  // one strip
  for (size_t r = 0; r < p.records; ++r) {
    double* lane = p.values.data() + r * 4;  // variable v at lane[(v / 4) * stride + v % 4]
    size_t v = 0;
    for (uint32_t a = p.nonZeroStart[r]; a < p.nonZeroStart[r + 1]; ++a) {
      const size_t column = p.nonZeroColumn[a];
      for (; v < column; ++v) lane[(v >> 2) * stride + (v & 3)] = 0.0;
      lane[(v >> 2) * stride + (v & 3)] = p.nonZeroValue[a];
      ++v;
    }
    for (; v < f; ++v) lane[(v >> 2) * stride + (v & 3)] = 0.0;
  }
}

// A tile's sums added to the pairs (i, j), i < j, it covers: out[k][l] is
// the sum of variable i0 + k times variable first + l, and end is one past
// the tile's last variable.
template <size_t kColumns, class Sum>
[[gnu::always_inline]] inline void addTileToTriangle(const Sum (&out)[kTileRows][kColumns],
                                                     PairTriangle& t, size_t i0, size_t first,
                                                     size_t end) {
  if (i0 + kTileRows <= first && end == first + kColumns) {
    // Every pair of the tile lies in the triangle.
    for (size_t k = 0; k < kTileRows; ++k) {
      double* row = t.sums.data() + t.rowStart[i0 + k] + (first - i0 - k - 1);
      for (size_t l = 0; l < kColumns; ++l) row[l] += out[k][l];
    }
    return;
  }
  for (size_t k = 0; k < kTileRows && i0 + k + 1 < end; ++k) {
    const size_t i = i0 + k;
    const size_t row = t.rowStart[i] - i - 1;  // pair (i, j) at row + j; wraps for i = 0
    for (size_t j = std::max(first, i + 1); j < end; ++j) t.sums[row + j] += out[k][j - first];
  }
}

// ---- dense: a 4 x 12 tile of pairs over the panel's records ----

using V4 = double __attribute__((vector_size(32)));

// Tile rows are the four variables of strip a, columns the twelve of the
// three strips from b; out[k][l] is the sum of row k times column l.
[[gnu::always_inline]] inline void tileSums(const double* a, const double* b, size_t stride,
                                            size_t records, double out[kTileRows][kTileColumns]) {
  V4 c[kTileRows][kStripsPerTile] = {};
  const double* b0 = b;
  const double* b1 = b + stride;
  const double* b2 = b + 2 * stride;
  for (size_t r = 0; r < records; ++r) {
    V4 x0, x1, x2;
    std::memcpy(&x0, b0 + 4 * r, sizeof x0);
    std::memcpy(&x1, b1 + 4 * r, sizeof x1);
    std::memcpy(&x2, b2 + 4 * r, sizeof x2);
    for (size_t k = 0; k < kTileRows; ++k) {
      const double s = a[4 * r + k];
      c[k][0] += s * x0;
      c[k][1] += s * x1;
      c[k][2] += s * x2;
    }
  }
  for (size_t k = 0; k < kTileRows; ++k)
    for (size_t s = 0; s < kStripsPerTile; ++s)
      for (size_t l = 0; l < 4; ++l) out[k][4 * s + l] = c[k][s][l];
}

// The pairs (i, j), i < j, with i in row block `rows` and j in column block
// `columns`: for each column tile, every strip of rows, so that the tile's
// values stay in the first-level cache while the block's rows come from the
// second.
[[gnu::always_inline]] inline void denseBlockBody(const RecordPanel& p, PairTriangle& t,
                                                  size_t rows, size_t columns) {
  const size_t f = p.variables;
  const size_t stride = p.capacity * 4;  // one strip
  const size_t firstRow = rows * kBlockRows;
  const size_t blockEnd = std::min((columns + 1) * kBlockColumns, f);
  double out[kTileRows][kTileColumns];
  for (size_t first = columns * kBlockColumns; first < blockEnd; first += kTileColumns) {
    const size_t end = std::min(first + kTileColumns, f);
    const double* b = p.values.data() + first / 4 * stride;
    const size_t rowEnd = std::min(firstRow + kBlockRows, end - 1);
    for (size_t i0 = firstRow; i0 < rowEnd; i0 += kTileRows) {
      tileSums(p.values.data() + i0 / 4 * stride, b, stride, p.records, out);
      addTileToTriangle(out, t, i0, first, end);
    }
  }
}

[[gnu::target("avx2,fma")]] void denseBlockAvx2(const RecordPanel& p, PairTriangle& t, size_t rows,
                                                size_t columns) {
  denseBlockBody(p, t, rows, columns);
}

void denseBlockPlain(const RecordPanel& p, PairTriangle& t, size_t rows, size_t columns) {
  denseBlockBody(p, t, rows, columns);
}

using DenseBlock = void (*)(const RecordPanel&, PairTriangle&, size_t, size_t);

DenseBlock pickDenseBlock() {
  if (cpuHasAvx2() && cpuHasFma()) return denseBlockAvx2;
  return denseBlockPlain;
}

DenseBlock denseBlock = pickDenseBlock();

// ---- dense in 32-bit integers: a 4 x 24 tile, two records per step ----

// Rows are four variables of a strip of eight, from a (their first one's
// pair of records); columns the 24 of the three strips from b. Each step
// multiplies a row's two values by a column's two and adds both products
// (vpmaddwd), for eight columns at once.
[[gnu::target("avx2")]] inline void smallTileSums(const int16_t* a, const int16_t* b, size_t stride,
                                                  size_t recordPairs,
                                                  int32_t out[kTileRows][kSmallTileColumns]) {
  __m256i c[kTileRows][kSmallStripsPerTile];
  for (size_t k = 0; k < kTileRows; ++k)
    for (size_t s = 0; s < kSmallStripsPerTile; ++s) c[k][s] = _mm256_setzero_si256();
  for (size_t q = 0; q < recordPairs; ++q) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16 * q));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + stride + 16 * q));
    const __m256i x2 =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * stride + 16 * q));
    for (size_t k = 0; k < kTileRows; ++k) {
      int32_t both;
      std::memcpy(&both, a + 16 * q + 2 * k, sizeof both);
      const __m256i s = _mm256_set1_epi32(both);
      c[k][0] = _mm256_add_epi32(c[k][0], _mm256_madd_epi16(s, x0));
      c[k][1] = _mm256_add_epi32(c[k][1], _mm256_madd_epi16(s, x1));
      c[k][2] = _mm256_add_epi32(c[k][2], _mm256_madd_epi16(s, x2));
    }
  }
  for (size_t k = 0; k < kTileRows; ++k)
    for (size_t s = 0; s < kSmallStripsPerTile; ++s)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + kSmallStrip * s), c[k][s]);
}

// denseBlockBody's pairs from the 16-bit strips.
[[gnu::target("avx2")]] void smallBlockAvx2(const RecordPanel& p, PairTriangle& t, size_t rows,
                                            size_t columns) {
  const size_t f = p.variables;
  const size_t stride = p.capacity / 2 * 16;  // one strip
  const size_t recordPairs = (p.records + 1) / 2;
  const int16_t* values = p.smallValues.data();
  const size_t firstRow = rows * kBlockRows;
  const size_t blockEnd = std::min((columns + 1) * kBlockColumns, f);
  int32_t out[kTileRows][kSmallTileColumns];
  for (size_t first = columns * kBlockColumns; first < blockEnd; first += kSmallTileColumns) {
    const size_t end = std::min(first + kSmallTileColumns, f);
    const int16_t* b = values + first / kSmallStrip * stride;
    const size_t rowEnd = std::min(firstRow + kBlockRows, end - 1);
    for (size_t i0 = firstRow; i0 < rowEnd; i0 += kTileRows) {
      smallTileSums(values + i0 / kSmallStrip * stride + (i0 % kSmallStrip) * 2, b, stride,
                    recordPairs, out);
      addTileToTriangle(out, t, i0, first, end);
    }
  }
}

// The 32-bit kernel where the machine has it; none elsewhere, where every
// panel takes the double one.
DenseBlock pickSmallBlock() {
  return cpuHasAvx2() ? smallBlockAvx2 : nullptr;
}

DenseBlock smallBlock = pickSmallBlock();

// ---- sparse: the pairs of each record's non-zero values ----

// The pairs (i, j) of one record's non-zero values a..to (sorted columns)
// whose i lies below end.
inline void addRecordPairs(const uint32_t* column, const double* value, uint32_t a, uint32_t to,
                           uint32_t end, PairTriangle& t) {
  double* sums = t.sums.data();
  for (; a + 1 < to && column[a] < end; ++a) {
    const size_t i = column[a];
    const double va = value[a];
    const size_t row = t.rowStart[i] - i - 1;  // pair (i, j) at row + j; wraps for i = 0
    for (uint32_t b = a + 1; b < to; ++b) sums[row + column[b]] += va * value[b];
  }
}

constexpr uint32_t kEveryRow = ~uint32_t{0};

// The pairs of the non-zero values from..to of one record.
void sparseRecord(const RecordPanel& p, PairTriangle& t, uint32_t from, uint32_t to) {
  addRecordPairs(p.nonZeroColumn.data(), p.nonZeroValue.data(), from, to, kEveryRow, t);
}

// The first of the sorted columns from..to that is not below `least`, or
// to. Without branches on the columns: a band's first value falls anywhere
// in a record, and a mispredicted branch per step would cost more than the
// step.
inline const uint32_t* firstNotBelow(const uint32_t* from, const uint32_t* to, uint32_t least) {
  size_t n = static_cast<size_t>(to - from);
  if (n == 0) return to;
  while (n > 1) {
    const size_t half = n / 2;
    from = from[half] < least ? from + half : from;
    n -= half;
  }
  return from + (*from < least);
}

// Of every record of the panel, the pairs (i, j) with first <= i < end.
void sparseBand(const SparsePanel& p, PairTriangle& t, uint32_t first, uint32_t end) {
  const uint32_t* column = p.column.data();
  for (size_t r = 0; r < p.records; ++r) {
    const uint32_t to = p.start[r + 1];
    const uint32_t a =
        static_cast<uint32_t>(firstNotBelow(column + p.start[r], column + to, first) - column);
    addRecordPairs(column, p.value.data(), a, to, end, t);
  }
}

// The rows of the triangle cut into `bands` bands of about as many pairs
// each: band k is rows start[k] to start[k + 1]. Sparse values spread evenly
// over the variables give each band about as much work.
std::vector<uint32_t> pairBands(size_t f, size_t bands) {
  std::vector<uint32_t> start{0};
  const size_t total = pairCount(f);
  size_t sum = 0;
  for (size_t i = 0; i + 2 < f; ++i) {
    sum += f - 1 - i;
    if (start.size() < bands && sum * bands >= total * start.size())
      start.push_back(static_cast<uint32_t>(i + 1));
  }
  start.push_back(static_cast<uint32_t>(f));
  return start;
}

// ---- the work of one panel, in units that threads take in turn ----

struct PanelJob {
  const RecordPanel* panel = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> blocks;  // unit u takes block blocks[u]
  std::atomic<size_t> next{0};
};

void runUnits(PairTriangle& t, PanelJob& job) {
  for (;;) {
    const size_t u = job.next.fetch_add(1, std::memory_order_relaxed);
    if (u >= job.blocks.size()) return;
    (job.panel->small ? smallBlock : denseBlock)(*job.panel, t, job.blocks[u].first,
                                                 job.blocks[u].second);
  }
}

struct SparseJob {
  const SparsePanel* panel = nullptr;
  const std::vector<uint32_t>* bandStart = nullptr;
  std::atomic<size_t> next{0};
};

void runSparseUnits(PairTriangle& t, SparseJob& job) {
  const std::vector<uint32_t>& bands = *job.bandStart;
  for (;;) {
    const size_t u = job.next.fetch_add(1, std::memory_order_relaxed);
    if (u + 1 >= bands.size()) return;
    sparseBand(*job.panel, t, bands[u], bands[u + 1]);
  }
}

// The blocks of the triangle, each a unit of work.
void listBlocks(size_t f, std::vector<std::pair<uint32_t, uint32_t>>& blocks) {
  blocks.clear();
  for (size_t columns = 0; columns * kBlockColumns < f; ++columns) {
    const size_t end = std::min((columns + 1) * kBlockColumns, f);
    for (size_t rows = 0; rows * kBlockRows + 1 < end; ++rows)
      blocks.emplace_back(static_cast<uint32_t>(rows), static_cast<uint32_t>(columns));
  }
}

}  // namespace

// Helper threads wait for a panel, take its units until none is left, and
// report back, while the calling thread reads the next panel's records.
struct CrossProductWorkers {
  PairTriangle* triangle = nullptr;
  PanelJob job;
  SparseJob sparseJob;
  WorkerPool pool;  // last: stops before the jobs go

  explicit CrossProductWorkers(size_t threads) : pool(threads) {}

  // Requires: no panel in flight.
  void start(const RecordPanel& p, PairTriangle& t) {
    pool.wait();
    triangle = &t;
    job.panel = &p;
    listBlocks(p.variables, job.blocks);
    job.next.store(0, std::memory_order_relaxed);
    pool.start([this] { runUnits(*triangle, job); });
  }

  // Requires: no panel in flight.
  void startSparse(const SparsePanel& p, const std::vector<uint32_t>& bandStart, PairTriangle& t) {
    pool.wait();
    triangle = &t;
    sparseJob.panel = &p;
    sparseJob.bandStart = &bandStart;
    sparseJob.next.store(0, std::memory_order_relaxed);
    pool.start([this] { runSparseUnits(*triangle, sparseJob); });
  }

  // The calling thread takes bands of the sparse panel in flight too.
  void helpSparse() { runSparseUnits(*triangle, sparseJob); }

  void wait() { pool.wait(); }
};

namespace {

void emptySparse(SparsePanel& s) {
  s.records = 0;
  s.pairs = 0;
  s.start[0] = 0;
}

// Waits for the panel in flight, if any, and empties it for reuse.
void settle(CrossProduct& c) {
  if (!c.inFlight && !c.sparseInFlight) return;
  c.workers->wait();
  if (c.inFlight) {
    c.spare.records = 0;
    c.spare.nonZeroStart[0] = 0;
    c.inFlight = false;
  }
  if (c.sparseInFlight) {
    emptySparse(c.sparseSpare);
    c.sparseInFlight = false;
  }
}

SparsePanel makeSparsePanel(size_t variables) {
  SparsePanel s;
  // Room for one more record of any size: a full panel goes at once.
  s.column.resize(kSparseValues + variables);
  s.value.resize(kSparseValues + variables);
  s.start.assign(kSparseValues / 2 + 2, 0);  // each record kept has two values
  return s;
}

// Adds the sparse panel's records into the triangle: on the helpers while
// the next one fills, or on the calling thread when they are too few to
// share. last: the calling thread takes bands too, for nothing follows.
void addSparsePanel(CrossProduct& c, bool last) {
  SparsePanel& s = c.sparse;
  if (s.records == 0) return;
  settle(c);
  const bool share =
      g_sparsePanelPairsForTesting > 0 || static_cast<double>(s.pairs) * kSparseCost >= kSharedWork;
  if (!share) {
    // Too little to share: every record's pairs here, without a band's search.
    for (size_t r = 0; r < s.records; ++r)
      addRecordPairs(s.column.data(), s.value.data(), s.start[r], s.start[r + 1], kEveryRow,
                     c.triangle);
    emptySparse(s);
    return;
  }
  std::swap(c.sparse, c.sparseSpare);
  c.workers->startSparse(c.sparseSpare, c.bandStart, c.triangle);
  c.sparseInFlight = true;
  ++c.sparsePanels;
  if (last) c.workers->helpSparse();
}

// Keeps the sparse record from..to of the panel for the helpers. The sparse
// panels are made with the first such record: dense inputs never need them.
void gatherSparse(CrossProduct& c, uint32_t from, uint32_t to) {
  const RecordPanel& p = c.panel;
  SparsePanel& s = c.sparse;
  if (s.start.empty()) {
    s = makeSparsePanel(p.variables);
    c.sparseSpare = makeSparsePanel(p.variables);
  }
  const uint32_t at = s.start[s.records];
  const uint32_t m = to - from;
  std::copy(p.nonZeroColumn.begin() + from, p.nonZeroColumn.begin() + to, s.column.begin() + at);
  std::copy(p.nonZeroValue.begin() + from, p.nonZeroValue.begin() + to, s.value.begin() + at);
  s.start[++s.records] = at + m;
  s.pairs += static_cast<size_t>(m) * (m - 1) / 2;
  if (s.pairs >= c.sparsePanelPairs || at + m > kSparseValues || s.records + 1 == s.start.size())
    addSparsePanel(c, false);
}

RecordPanel makePanel(size_t variables) {
  RecordPanel p;
  p.variables = variables;
  p.capacity = kPanelRecords;
  p.values.assign(stripCount(variables) * p.capacity * 4, 0.0);
  if (smallBlock) p.smallValues.assign(smallStripCount(variables) * p.capacity / 2 * 16, 0);
  p.nonZeroStart.assign(p.capacity + 1, 0);
  p.nonZeroColumn.resize(p.capacity * variables);
  p.nonZeroValue.resize(p.capacity * variables);
  return p;
}

}  // namespace

void setSparsePanelForTesting(size_t pairs) { g_sparsePanelPairsForTesting = pairs; }

void useBaselineKernelForTesting(bool baseline) {
  denseBlock = baseline ? denseBlockPlain : pickDenseBlock();
  smallBlock = baseline ? nullptr : pickSmallBlock();
}

CrossProduct makeCrossProduct(size_t variables, unsigned threads) {
  CrossProduct c;
  c.panel = makePanel(variables);
  PairTriangle& t = c.triangle;
  t.variables = variables;
  t.rowStart = pairRowStarts(variables);
  t.sums.assign(pairCount(variables), 0.0);

  if (threads == 0) threads = computeThreads();
  const double panelWork = 0.5 * static_cast<double>(variables) * static_cast<double>(variables) *
                           static_cast<double>(kPanelRecords);
  if (g_sparsePanelPairsForTesting == 0)
    threads = static_cast<unsigned>(
        std::max(1.0, std::min(static_cast<double>(threads), panelWork / kSharedWork)));
  if (threads > 1) {
    c.spare = makePanel(variables);
    // The calling thread reads records meanwhile: one helper per thread.
    c.workers = std::make_shared<CrossProductWorkers>(threads);
    const size_t helpers = std::max<size_t>(1, c.workers->pool.size());
    c.sparsePanelPairs = g_sparsePanelPairsForTesting > 0 ? g_sparsePanelPairsForTesting
                                                          : helpers * kSparsePairsPerThread;
    c.bandStart = pairBands(variables, helpers);
  }
  return c;
}

void endRecord(CrossProduct& c) {
  RecordPanel& p = c.panel;
  const uint32_t from = p.nonZeroStart[p.records], to = p.nonZeroStart[p.records + 1];
  const double m = to - from, f = static_cast<double>(p.variables);
  if (m * (m - 1) * kSparseCost < f * f * kDenseCost) {
    if (c.workers) {
      // Few values: kept for the helpers, unless they make no pair.
      if (to - from >= 2) gatherSparse(c, from, to);
    } else {
      // Few values: their pairs at once, while they are at hand.
      sparseRecord(p, c.triangle, from, to);
    }
    p.nonZeroStart[p.records + 1] = from;
    return;
  }
  if (++p.records == p.capacity) addPanel(c, false);
}

void addPanel(CrossProduct& c, bool last) {
  RecordPanel& p = c.panel;
  if (last && c.workers) addSparsePanel(c, true);
  settle(c);
  if (p.records > 0) {
    ++c.densePanels;
    p.small = smallBlock && !p.smallValues.empty() && smallValuesOnly(p);
    if (p.small) {
      ++c.smallPanels;
      spreadSmallValues(p);
    } else {
      spreadValues(p);
    }
    const double work = 0.5 * static_cast<double>(p.variables) * static_cast<double>(p.variables) *
                        static_cast<double>(p.records);
    if (c.workers && work >= kSharedWork) {
      // The helpers take this panel; the next one fills meanwhile.
      std::swap(c.panel, c.spare);
      c.workers->start(c.spare, c.triangle);
      c.inFlight = true;
    } else {
      PanelJob job;
      job.panel = &p;
      listBlocks(p.variables, job.blocks);
      runUnits(c.triangle, job);
      p.records = 0;
      p.nonZeroStart[0] = 0;
    }
  }
  if (last) settle(c);
}

}  // namespace cosimat
