// What a host pays: SetFormat per rate, Process throughput per rate and request size, and the
// memory one configured object holds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation.h"
#include "virtualizer.h"

namespace earstage {
namespace {

constexpr std::int32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

IVirtualizer* NewVirtualizer() { return MakeOwned<Virtualizer>().release(); }

void BM_SetFormat(benchmark::State& state) {
  const std::int32_t rate = kRates[state.range(0)];
  for (auto _ : state) {
    IVirtualizer* v = NewVirtualizer();
    benchmark::DoNotOptimize(v->SetFormat(rate, 2, 1));
    v->Release();
  }
  IVirtualizer* v = NewVirtualizer();
  const std::int64_t before = allocation_seam::BytesInUse();
  v->SetFormat(rate, 2, 1);
  state.counters["bytes_held"] = static_cast<double>(allocation_seam::BytesInUse() - before);
  v->Release();
  state.SetLabel(std::to_string(rate) + " Hz");
}
BENCHMARK(BM_SetFormat)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_Process(benchmark::State& state) {
  const std::int32_t rate = kRates[state.range(0)];
  const auto frames = static_cast<std::int32_t>(state.range(1));
  const std::int64_t before = allocation_seam::BytesInUse();
  IVirtualizer* v = NewVirtualizer();
  v->SetFormat(rate, 2, 1);
  std::vector<float> buffer(2 * static_cast<std::size_t>(frames), 0.25f);
  for (auto _ : state) {
    benchmark::DoNotOptimize(v->Process(buffer.data(), frames));
    benchmark::ClobberMemory();
  }
  // Steady state: the queues have grown to what this request size needs.
  state.counters["bytes_held"] = static_cast<double>(allocation_seam::BytesInUse() - before);
  v->Release();
  const double processed = static_cast<double>(state.iterations()) * frames;
  state.counters["frames_per_s"] = benchmark::Counter(processed, benchmark::Counter::kIsRate);
  // Seconds of audio rendered per second of work.
  state.counters["realtime_x"] = benchmark::Counter(processed / rate, benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(rate) + " Hz, " + std::to_string(frames) + " frames");
}
BENCHMARK(BM_Process)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {256, 1024, 4096}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace earstage
