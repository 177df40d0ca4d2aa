// The cost of loading the impulse-response bank, which a host pays inside SetFormat: converting
// the twelve tables and, at twice and four times the base rates, twelve best-quality resamplings.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "impulse_response_bank.h"

namespace {

void BM_Load(benchmark::State& state) {
  const auto mode = static_cast<std::int32_t>(state.range(0));
  const auto rate = static_cast<std::int32_t>(state.range(1));
  for (auto _ : state) {
    earstage::ImpulseResponseBank bank;
    if (!bank.Load(mode, rate)) {
      state.SkipWithError("Load failed");
      break;
    }
    benchmark::DoNotOptimize(bank.Length());
  }
}

BENCHMARK(BM_Load)
    ->ArgNames({"mode", "rate"})
    ->ArgsProduct({{1, 2}, {44100, 48000, 88200, 96000, 176400, 192000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
