// formatNumber runs once per stored field and per exported number, parseNumber
// once per field read: these are the per-cell costs of every table pass.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "numeric/number_text.h"
#include "numeric/numeric.h"

namespace {

using namespace cosimat;

// The fixed seed gives every run the same values, and the count, a power of two, lets callers wrap
// an index with & 4095.
std::vector<double> cosines() {
  std::mt19937_64 random(20261220);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> values(4096);
  for (double& v : values) v = unit(random);
  return values;
}

// One cosine at a time through `format`, formatNumber or its general steps.
template <bool (*format)(const Numeric&, int, int, char*)>
void formatCosines(benchmark::State& state) {
  std::vector<double> values = cosines();
  char out[10];
  size_t i = 0;
  for (auto _ : state) {
    // The Numeric is built inside the timed loop, so makeDouble's cost counts toward each pass.
    Numeric n = makeDouble(values[i++ & 4095], 10, 6);
    benchmark::DoNotOptimize(format(n, 10, 6, out));
    // Counts as a read of all reachable memory, so the writes to out cannot be dropped as unused.
    benchmark::ClobberMemory();
  }
}

void BM_FormatNumberN10_6(benchmark::State& state) { formatCosines<formatNumber>(state); }
BENCHMARK(BM_FormatNumberN10_6);

void BM_FormatNumberStepByStepN10_6(benchmark::State& state) {
  formatCosines<formatNumberStepByStep>(state);
}
BENCHMARK(BM_FormatNumberStepByStepN10_6);

// Per number, a row of a thousand at a time, as a cosine row is formatted.
void BM_FormatNumbersRowN10_6(benchmark::State& state) {
  constexpr size_t kRow = 1000;
  std::vector<double> values = cosines();
  std::vector<Numeric> numbers;
  for (double v : values) numbers.push_back(makeDouble(v, 10, 6));
  std::vector<char> out(kRow * 10);
  uint8_t fits[kRow];
  size_t i = 0;
  for (auto _ : state) {
    formatNumbers(&numbers[i & 2047], kRow, 10, 6, out.data(), 10, fits);
    i += kRow;
    benchmark::DoNotOptimize(fits);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRow);
}
BENCHMARK(BM_FormatNumbersRowN10_6);

void BM_FormatNumberIntegerN6_0(benchmark::State& state) {
  char out[6];
  int64_t v = 0;
  for (auto _ : state) {
    // The remainder keeps the values at 0 to 99999, at most five digits, so they fit the size of
    // 6.
    benchmark::DoNotOptimize(formatNumber(constant(v++ % 100000), 6, 0, out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FormatNumberIntegerN6_0);

void BM_ParseNumber3Bytes(benchmark::State& state) {
  // Eight texts, so & 7 cycles through them; the length is passed apart and leaves out the
  // terminator.
  const char* texts[] = {"  0", "  1", " 12", "  3", "103", "  0", " 47", "  2"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(parseNumber(texts[i++ & 7], 3));
}
BENCHMARK(BM_ParseNumber3Bytes);

void BM_ParseNumber10Bytes(benchmark::State& state) {
  const char* texts[] = {"  0.707107", "  0.948683", " -0.250000", "  0.000000",
                         "  1.000000", "  0.447214", "  0.123456", "  0.999999"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(parseNumber(texts[i++ & 7], 10));
}
BENCHMARK(BM_ParseNumber10Bytes);

}  // namespace

BENCHMARK_MAIN();
