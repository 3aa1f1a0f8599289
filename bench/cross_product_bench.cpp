// The pair sums of dense and of sparse counts, one thread and more: pairs per
// second (numpy's one-thread X.T @ X is the mark for the dense ones).
#include <benchmark/benchmark.h>

#include <random>

#include "sweep/cross_product.h"

namespace cosimat {
namespace {

// Counts 0 to 9 (range 3 = 0), or about 90 % zeros and 1 to 3 otherwise.
void counts(benchmark::State& state) {
  const size_t variables = static_cast<size_t>(state.range(0));
  const size_t records = static_cast<size_t>(state.range(1));
  const unsigned threads = static_cast<unsigned>(state.range(2));
  const bool sparse = state.range(3) != 0;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> digit(0, 9);
  std::vector<double> x(variables * records);
  for (double& v : x) v = sparse ? (digit(random) == 0 ? 1 + digit(random) % 3 : 0) : digit(random);
  for (auto _ : state) {
    CrossProduct c = makeCrossProduct(variables, threads);
    for (size_t r = 0; r < records; ++r) {
      beginRecord(c.panel);
      for (size_t v = 0; v < variables; ++v)
        if (x[r * variables + v] != 0) setValue(c.panel, v, x[r * variables + v]);
      endRecord(c);
    }
    addPanel(c);
    benchmark::DoNotOptimize(c.triangle.sums.data());
  }
  state.counters["products"] = benchmark::Counter(
      0.5 * variables * variables * records * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(counts)
    ->Args({300, 20000, 1, 0})
    ->Args({1000, 5000, 1, 0})
    ->Args({2045, 1000, 1, 0})
    ->Args({2045, 5000, 1, 0})
    ->Args({2045, 5000, 0, 0})
    ->Args({500, 50000, 1, 1})
    ->Args({500, 50000, 0, 1})
    ->Args({500, 50000, 2, 1})
    ->Args({500, 50000, 4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace cosimat

BENCHMARK_MAIN();
