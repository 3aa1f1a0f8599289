#include "sweep/work_planners.h"

#include <algorithm>

#include "sweep/sweep_knobs.h"

namespace cosimat {

namespace {

// A panel holds at most this many values and this many bytes of records.
// - The three panels (being read, being decoded, being summed) stay within
//   about 15 MiB whatever the number of variables.
// - One holds enough products (some 650 records of 200 variables) that
//   waking the threads costs little beside them.
constexpr size_t kPanelValues = size_t{1} << 17;
constexpr size_t kPanelBytes = size_t{1} << 21;

size_t g_panelRecordsForTesting = 0;

}  // namespace

std::vector<DenseTile> denseTiles(size_t f, size_t wanted) {
  size_t blocks = 1;
  while ((blocks + 1) * (blocks + 2) / 2 <= wanted && (blocks + 1) * kTileWidth <= f) ++blocks;
  std::vector<size_t> bounds(blocks + 1);
  for (size_t b = 0; b <= blocks; ++b) bounds[b] = f * b / blocks;
  std::vector<DenseTile> tiles;
  for (size_t a = 0; a < blocks; ++a)
    for (size_t b = a + 1; b < blocks; ++b)
      tiles.push_back({bounds[a], bounds[a + 1], bounds[b], bounds[b + 1]});
  for (size_t a = 0; a < blocks; ++a)
    tiles.push_back({bounds[a], bounds[a + 1], bounds[a], bounds[a + 1]});
  return tiles;
}

std::vector<double> realRowWork(const std::vector<SweptKind>& kinds) {
  const size_t f = kinds.size();
  std::vector<double> work(f, 0.0);
  double later = 0, laterReal = 0;
  for (size_t i = f; i-- > 0;) {
    const SweptKind k = kinds[i];
    if (k == SweptKind::kReal) work[i] = later + kSumsWork;
    if (k == SweptKind::kExact) work[i] = laterReal;
    later += k != SweptKind::kGeneral;
    laterReal += k == SweptKind::kReal;
  }
  return work;
}

std::vector<size_t> realRowUnits(const std::vector<double>& work, size_t units) {
  const size_t f = work.size();
  double total = 0;
  for (double w : work) total += w;
  std::vector<size_t> bounds{0};
  double done = 0;
  for (size_t i = 0; i < f; ++i) {
    done += work[i];
    if (bounds.size() < units && work[i] > 0 &&
        done >= total * static_cast<double>(bounds.size()) / static_cast<double>(units))
      bounds.push_back(i + 1);
  }
  if (bounds.back() != f) bounds.push_back(f);
  return bounds;
}

size_t panelRecords(size_t f, size_t length) {
  if (g_panelRecordsForTesting > 0) return g_panelRecordsForTesting;
  return std::max<size_t>(1, std::min(kPanelValues / std::max<size_t>(f, 1),
                                      kPanelBytes / std::max<size_t>(length, 1)));
}

bool panelRecordsSetForTesting() { return g_panelRecordsForTesting > 0; }

void setRecordOrderPanelForTesting(size_t records) { g_panelRecordsForTesting = records; }

}  // namespace cosimat
