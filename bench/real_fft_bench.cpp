// The transforms against FFTW's single-precision real plans (r2c and c2r, FFTW_MEASURE), from
// the zero-latency renderer's smallest size (256) to twice the kernel's (16384): RealDft (the
// in-place scalar reference) and SplitFft, the kernel's transform with RealDft's bits, at each
// width (scalar, SSE2, AVX2), and in the uniform rounding at AVX2. Each iteration restores its
// input outside the timed region where a transform works in place or destroys its input, and
// times only the transforms.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "noise.h"
#include "real_fft.h"
#include "simd_level.h"
#include "split_fft.h"

namespace {

using earstage::reference::Noise;

enum class Direction { kForward, kInverse, kBoth };

template <typename Body>
void TimeIteration(benchmark::State& state, Body body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  const auto stop = std::chrono::steady_clock::now();
  state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
}

using Transform = void (*)(std::int32_t, std::int32_t, float*, std::int32_t*, float*);

void RunRealDft(benchmark::State& state, Direction direction,
                Transform transform = &earstage::RealDft) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  earstage::Owned<earstage::RealFft> fft = earstage::RealFft::Create(n);
  if (!fft) {
    state.SkipWithError("no memory");
    return;
  }
  // Time signal for the forward directions, an arbitrary packed spectrum for the inverse.
  const std::vector<float> input = Noise(static_cast<std::size_t>(n), 1);
  std::vector<float> data = input;
  fft->Forward(data.data());  // builds the tables outside the timing
  for (auto _ : state) {
    std::memcpy(data.data(), input.data(), input.size() * sizeof(float));
    TimeIteration(state, [&] {
      if (direction != Direction::kInverse) {
        transform(n, 1, data.data(), fft->Work(), fft->Table());
      }
      if (direction != Direction::kForward) {
        transform(n, -1, data.data(), fft->Work(), fft->Table());
      }
      benchmark::ClobberMemory();
    });
    benchmark::DoNotOptimize(data.data());
  }
}

void RunFftw(benchmark::State& state, Direction direction) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto bins = static_cast<std::size_t>(n / 2 + 1);
  float* real = fftwf_alloc_real(static_cast<std::size_t>(n));
  fftwf_complex* spectrum = fftwf_alloc_complex(bins);
  // Planning with FFTW_MEASURE overwrites the arrays, so the inputs are filled afterwards.
  fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, real, spectrum, FFTW_MEASURE);
  fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, spectrum, real, FFTW_MEASURE);
  const std::vector<float> input = Noise(static_cast<std::size_t>(n), 1);
  std::memcpy(real, input.data(), input.size() * sizeof(float));
  fftwf_execute(forward);
  std::vector<fftwf_complex> savedSpectrum(bins);
  std::memcpy(savedSpectrum.data(), spectrum, bins * sizeof(fftwf_complex));
  for (auto _ : state) {
    std::memcpy(real, input.data(), input.size() * sizeof(float));
    std::memcpy(spectrum, savedSpectrum.data(), bins * sizeof(fftwf_complex));
    TimeIteration(state, [&] {
      if (direction != Direction::kInverse) {
        fftwf_execute(forward);
      }
      if (direction != Direction::kForward) {
        fftwf_execute(inverse);
      }
      benchmark::ClobberMemory();
    });
    benchmark::DoNotOptimize(real);
    benchmark::DoNotOptimize(spectrum);
  }
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(inverse);
  fftwf_free(spectrum);
  fftwf_free(real);
}

// The kernel's transform: a block of n/2 samples (zero padded to n) to a split spectrum and a
// split spectrum back, out of place, at one width, in RealDft's rounding or the uniform one the
// zero-latency renderer uses.
void RunSplitFft(benchmark::State& state, Direction direction, earstage::SimdLevel level,
                 earstage::SplitFft::Rounding rounding = earstage::SplitFft::Rounding::kRealDft) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  if (!earstage::SimdLevelAvailable(level)) {
    state.SkipWithError("width not available here");
    return;
  }
  earstage::Owned<earstage::SplitFft> fft = earstage::SplitFft::Create(n, level, rounding);
  if (!fft) {
    state.SkipWithError("no memory");
    return;
  }
  const std::vector<float> input = Noise(static_cast<std::size_t>(n / 2), 1);
  std::vector<float> re(static_cast<std::size_t>(n / 2 + 1));
  std::vector<float> im(static_cast<std::size_t>(n / 2 + 1));
  fft->Forward(input.data(), 1, n / 2, re.data(), im.data());
  for (auto _ : state) {
    TimeIteration(state, [&] {
      if (direction != Direction::kInverse) {
        fft->Forward(input.data(), 1, n / 2, re.data(), im.data());
      }
      if (direction != Direction::kForward) {
        fft->Inverse(re.data(), im.data());
      }
      benchmark::ClobberMemory();
    });
    benchmark::DoNotOptimize(re.data());
  }
}

void BM_RealDftForward(benchmark::State& state) { RunRealDft(state, Direction::kForward); }
void BM_RealDftInverse(benchmark::State& state) { RunRealDft(state, Direction::kInverse); }
void BM_RealDftForwardInverse(benchmark::State& state) { RunRealDft(state, Direction::kBoth); }
void BM_SplitFftScalarForward(benchmark::State& state) {
  RunSplitFft(state, Direction::kForward, earstage::SimdLevel::kScalar);
}
void BM_SplitFftSse2Forward(benchmark::State& state) {
  RunSplitFft(state, Direction::kForward, earstage::SimdLevel::kFourWide);
}
void BM_SplitFftAvx2Forward(benchmark::State& state) {
  RunSplitFft(state, Direction::kForward, earstage::SimdLevel::kEightWide);
}
void BM_SplitFftScalarInverse(benchmark::State& state) {
  RunSplitFft(state, Direction::kInverse, earstage::SimdLevel::kScalar);
}
void BM_SplitFftSse2Inverse(benchmark::State& state) {
  RunSplitFft(state, Direction::kInverse, earstage::SimdLevel::kFourWide);
}
void BM_SplitFftAvx2Inverse(benchmark::State& state) {
  RunSplitFft(state, Direction::kInverse, earstage::SimdLevel::kEightWide);
}
void BM_SplitFftScalarForwardInverse(benchmark::State& state) {
  RunSplitFft(state, Direction::kBoth, earstage::SimdLevel::kScalar);
}
void BM_SplitFftSse2ForwardInverse(benchmark::State& state) {
  RunSplitFft(state, Direction::kBoth, earstage::SimdLevel::kFourWide);
}
void BM_SplitFftAvx2ForwardInverse(benchmark::State& state) {
  RunSplitFft(state, Direction::kBoth, earstage::SimdLevel::kEightWide);
}
void BM_SplitFftAvx2UniformForward(benchmark::State& state) {
  RunSplitFft(state, Direction::kForward, earstage::SimdLevel::kEightWide,
              earstage::SplitFft::Rounding::kUniform);
}
void BM_SplitFftAvx2UniformInverse(benchmark::State& state) {
  RunSplitFft(state, Direction::kInverse, earstage::SimdLevel::kEightWide,
              earstage::SplitFft::Rounding::kUniform);
}
void BM_FftwForward(benchmark::State& state) { RunFftw(state, Direction::kForward); }
void BM_FftwInverse(benchmark::State& state) { RunFftw(state, Direction::kInverse); }
void BM_FftwForwardInverse(benchmark::State& state) { RunFftw(state, Direction::kBoth); }

// On a shared machine the fastest repetition is the steadiest estimate of a transform's own cost:
// run with --benchmark_repetitions=N (and --benchmark_enable_random_interleaving=true) and read
// the _min rows.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define EARSTAGE_FFT_BENCHMARK(name) \
  BENCHMARK(name)                    \
      ->RangeMultiplier(2)           \
      ->Range(256, 16384)            \
      ->UseManualTime()              \
      ->ComputeStatistics("min", Fastest)

EARSTAGE_FFT_BENCHMARK(BM_RealDftForward);
EARSTAGE_FFT_BENCHMARK(BM_FftwForward);
EARSTAGE_FFT_BENCHMARK(BM_RealDftInverse);
EARSTAGE_FFT_BENCHMARK(BM_FftwInverse);
EARSTAGE_FFT_BENCHMARK(BM_RealDftForwardInverse);
EARSTAGE_FFT_BENCHMARK(BM_FftwForwardInverse);
EARSTAGE_FFT_BENCHMARK(BM_SplitFftScalarForward);
EARSTAGE_FFT_BENCHMARK(BM_SplitFftSse2Forward);
EARSTAGE_FFT_BENCHMARK(BM_SplitFftAvx2Forward);
EARSTAGE_FFT_BENCHMARK(BM_SplitFftScalarInverse);
EARSTAGE_FFT_BENCHMARK(BM_SplitFftSse2Inverse);
EARSTAGE_FFT_BENCHMARK(BM_SplitFftAvx2Inverse);
EARSTAGE_FFT_BENCHMARK(BM_SplitFftScalarForwardInverse);
EARSTAGE_FFT_BENCHMARK(BM_SplitFftSse2ForwardInverse);
EARSTAGE_FFT_BENCHMARK(BM_SplitFftAvx2ForwardInverse);
EARSTAGE_FFT_BENCHMARK(BM_SplitFftAvx2UniformForward);
EARSTAGE_FFT_BENCHMARK(BM_SplitFftAvx2UniformInverse);

}  // namespace
