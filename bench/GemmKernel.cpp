// The runner's matrix product on one thread, on the chosen instruction set's tile: a block of the
// encoder's MLP (224 rows of a base-shape window, 512 -> 2048 with the GELU, and 2048 -> 512
// without it) from packed operands, as each task of the parallel product runs it, and the column
// softmax of the attention's panels (1500 keys). Figures are GFLOP/s of the product (its
// multiply-adds only) and elements per second of the softmax; time is the thread's CPU time, so
// other work on a shared host moves the figures less.

#include "bench/support/RunnerBenchmarkMain.hpp"
#include "platform/ml/runner/kernels/Gemm.hpp"
#include "platform/ml/runner/kernels/InstructionSet.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace platform::runner;

std::vector<float> randomValues(std::size_t count, float scale, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> value(0.0f, scale);
  std::vector<float> values(count);
  for (float &v : values) {
    v = value(generator);
  }
  return values;
}

// Arguments: n, k, and whether the GELU ends the product.
void BM_GemmPackedTiles(benchmark::State &state) {
  const std::size_t m = 224;
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::size_t>(state.range(1));
  const bool gelu = state.range(2) != 0;
  const auto a = randomValues(m * k, 1.0f, 1);
  const auto b = randomValues(k * n, 1.0f / 32, 2);
  const auto bias = randomValues(n, 0.1f, 3);
  std::vector<float> packedA(packedASize(m, k)), packedB(packedBSize(k, n)), c(m * n);
  packA(a.data(), k, m, k, packedA.data());
  packB(GemmB::floats(b.data(), n), k, n, packedB.data());
  for (auto _ : state) {
    gemmPacked(m, n, k, 1.0f, packedA.data(), packedB.data(), 0.0f, c.data(), n, bias.data(),
               gelu ? GemmActivation::gelu : GemmActivation::none);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  state.counters["GFLOPs"] = benchmark::Counter(2.0 * static_cast<double>(m * n * k),
                                                benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::string(instructionSetName(instructionSet())) + (gelu ? ", GELU" : ""));
}

// One panel of scores refilled and turned into its column exponentials and sums.
void BM_ExpShiftedColumns(benchmark::State &state) {
  const std::size_t rows = 1500;
  const auto scores = randomValues(rows * kGemmPanelCols, 6.0f, 4);
  std::vector<float> panel(scores.size()), sums(kGemmPanelCols);
  for (auto _ : state) {
    std::memcpy(panel.data(), scores.data(), scores.size() * sizeof(float));
    expShiftedColumns(panel.data(), rows, sums.data());
    benchmark::DoNotOptimize(panel.data());
    benchmark::DoNotOptimize(sums.data());
  }
  state.counters["elements_per_s"] = benchmark::Counter(
      static_cast<double>(scores.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::string(instructionSetName(instructionSet())));
}

BENCHMARK(BM_GemmPackedTiles)
    ->Args({2048, 512, 1})
    ->Args({2048, 512, 0})
    ->Args({512, 2048, 0})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ExpShiftedColumns)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

MQ_RUNNER_BENCHMARK_MAIN()
