// What one Process call costs a host that calls with small periods: at 48 kHz with requests of
// 64, 256 and 1024 frames (and 4096 for reference), the mean, the 99.9th percentile and the worst
// call, each also as a fraction of the period the call covers. Every call that completes a block
// renders the whole block, so the worst call is one block's work. Then the cost per frame of
// 256-, 4096- and 4 194 304-frame calls over the same audio, and the allocations Process makes
// after SetFormat with random requests of 1 to 8192 frames.
//   call_cost [seconds of audio per request size]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "allocation.h"
#include "noise.h"
#include "virtualizer.h"

int main(int argc, char** argv) {
  using namespace earstage;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  constexpr std::int32_t kRate = 48000;
  std::printf("%8s %10s %10s %10s %10s %10s %10s\n", "frames", "mean us", "p99.9 us", "worst us",
              "mean/T", "p99.9/T", "worst/T");
  for (const std::int32_t frames : {64, 256, 1024, 4096}) {
    IVirtualizer* v = CreateVirtualizer();
    if (v == nullptr || !v->SetFormat(kRate, 2, 1)) {
      std::fprintf(stderr, "call_cost: no virtualizer\n");
      return 1;
    }
    const auto calls = static_cast<std::int64_t>(seconds * kRate / frames);
    const std::size_t samples = 2 * static_cast<std::size_t>(frames);
    const std::vector<float> noise =
        reference::Noise(samples * static_cast<std::size_t>(calls), 1, 0.5f);
    std::vector<float> buffer(samples);
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(calls));
    for (std::int64_t c = 0; c < calls; ++c) {
      const auto from = noise.begin() + static_cast<std::ptrdiff_t>(samples) * c;
      std::copy(from, from + static_cast<std::ptrdiff_t>(samples), buffer.begin());
      const auto start = std::chrono::steady_clock::now();
      v->Process(buffer.data(), frames);
      const auto stop = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
    v->Release();
    double sum = 0.0;
    for (const double t : times) {
      sum += t;
    }
    const double mean = sum / static_cast<double>(times.size());
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double p999 =
        sorted[static_cast<std::size_t>(0.999 * static_cast<double>(sorted.size() - 1))];
    const double worst = sorted.back();
    const double period = 1e6 * frames / kRate;
    std::printf("%8d %10.2f %10.2f %10.2f %10.4f %10.4f %10.4f\n", frames, mean, p999, worst,
                mean / period, p999 / period, worst / period);
  }
  // Cost per frame by call size, over the same 2^23 frames.
  constexpr std::int32_t kTotal = 1 << 23;
  const std::vector<float> audio = reference::Noise(2 * static_cast<std::size_t>(kTotal), 5, 0.5f);
  std::printf("\n%10s %12s\n", "frames", "ns/frame");
  for (const std::int32_t frames : {256, 4096, 4194304}) {
    IVirtualizer* v = CreateVirtualizer();
    v->SetFormat(kRate, 2, 1);
    std::vector<float> work = audio;
    const auto start = std::chrono::steady_clock::now();
    for (std::int32_t at = 0; at + frames <= kTotal; at += frames) {
      v->Process(work.data() + 2 * static_cast<std::size_t>(at), frames);
    }
    const auto stop = std::chrono::steady_clock::now();
    v->Release();
    std::printf("%10d %12.2f\n", frames,
                std::chrono::duration<double, std::nano>(stop - start).count() / kTotal);
  }
  // Allocations inside Process after SetFormat.
  IVirtualizer* v = CreateVirtualizer();
  v->SetFormat(kRate, 2, 1);
  std::vector<float> buffer(2 * 8192);
  const std::int64_t before = allocation_seam::AllocationCount();
  std::int64_t frames = 0;
  std::uint32_t state = 5;
  for (int call = 0; call < 200000; ++call) {
    state = state * 1664525u + 1013904223u;
    const auto n = static_cast<std::int32_t>(1 + (state >> 8) % 8192);
    v->Process(buffer.data(), n);
    frames += n;
  }
  std::printf(
      "\nallocations in Process after SetFormat, %d random requests of 1-8192 frames "
      "(%.0f s of audio): %lld\n",
      200000, static_cast<double>(frames) / kRate,
      static_cast<long long>(allocation_seam::AllocationCount() - before));
  v->Release();
  return 0;
}
