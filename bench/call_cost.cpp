// What one Process call costs a host that calls with small periods: at 48 kHz with requests of
// 64, 256 and 1024 frames (and 4096 for reference), the mean, the 99.9th percentile and the worst
// call, each also as a fraction of the period the call covers. Every call that completes a block
// renders the whole block, so the worst call is one block's work.
//   call_cost [seconds of audio per request size]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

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
    std::vector<float> buffer(2 * static_cast<std::size_t>(frames));
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(calls));
    std::uint32_t state = 1;
    for (std::int64_t c = 0; c < calls; ++c) {
      for (float& x : buffer) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
      }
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
    const double p999 = sorted[static_cast<std::size_t>(0.999 * static_cast<double>(sorted.size() - 1))];
    const double worst = sorted.back();
    const double period = 1e6 * frames / kRate;
    std::printf("%8d %10.2f %10.2f %10.2f %10.4f %10.4f %10.4f\n", frames, mean, p999, worst,
                mean / period, p999 / period, worst / period);
  }
  return 0;
}
