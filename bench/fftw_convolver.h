// The minimal FFTW convolver of one response, which the benchmarks race earstage against.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace earstage::bench {

// The comparison: uniformly partitioned overlap-add with FFTW's real transforms of size 2N, a
// delay line of the last P input spectra and one complex multiply-accumulate per partition.
class FftwConvolver {
 public:
  // The response is transformed into spectra_, so the caller's array is not needed afterwards.
  // length must be at least 1, as planning uses history_[0] and Process takes remainders by
  // partitions_.
  FftwConvolver(const float* response, std::int32_t length, std::int32_t n) : n_(n) {
    // Rounds up: 10000 samples with n = 4096 make three partitions.
    partitions_ = (length + n - 1) / n;
    const std::size_t bins = static_cast<std::size_t>(n) + 1;
    time_ = fftwf_alloc_real(2 * static_cast<std::size_t>(n));
    accumulator_ = fftwf_alloc_complex(bins);
    tail_.assign(static_cast<std::size_t>(n), 0.0f);
    for (std::int32_t i = 0; i < partitions_; ++i) {
      spectra_.push_back(fftwf_alloc_complex(bins));
      history_.push_back(fftwf_alloc_complex(bins));
      std::memset(history_.back(), 0, bins * sizeof(fftwf_complex));
    }
    // Planning may overwrite history_[0]. That is harmless, because head_ starts at 0 and the
    // first Process fills this slot before reading it.
    forward_ = fftwf_plan_dft_r2c_1d(2 * n, time_, history_[0], FFTW_MEASURE);
    inverse_ = fftwf_plan_dft_c2r_1d(2 * n, accumulator_, time_, FFTW_MEASURE);
    // c2r after r2c has the gain 2N; the partitions carry its inverse.
    const float gain = 1.0f / static_cast<float>(2 * n);
    for (std::int32_t i = 0; i < partitions_; ++i) {
      std::fill(time_, time_ + 2 * n, 0.0f);
      // The last partition may be short: for 10000 samples and n = 4096, i = 2 leaves 10000 - 8192
      // = 1808, and the rest stays zero.
      const std::int32_t count = std::min(n, length - i * n);
      for (std::int32_t k = 0; k < count; ++k) {
        time_[k] = gain * response[i * n + k];
      }
      fftwf_execute_dft_r2c(forward_, time_, spectra_[static_cast<std::size_t>(i)]);
    }
  }
  FftwConvolver(const FftwConvolver&) = delete;
  FftwConvolver& operator=(const FftwConvolver&) = delete;
  ~FftwConvolver() {
    fftwf_destroy_plan(forward_);
    fftwf_destroy_plan(inverse_);
    for (fftwf_complex* p : spectra_) fftwf_free(p);
    for (fftwf_complex* p : history_) fftwf_free(p);
    fftwf_free(accumulator_);
    fftwf_free(time_);
  }

  // Takes and yields n samples. Input is copied before anything is written to output, so both may
  // be the same array.
  void Process(const float* input, float* output) {
    const std::int32_t n = n_;
    std::memcpy(time_, input, static_cast<std::size_t>(n) * sizeof(float));
    std::fill(time_ + n, time_ + 2 * n, 0.0f);
    fftwf_execute_dft_r2c(forward_, time_, history_[static_cast<std::size_t>(head_)]);
    std::memset(accumulator_, 0, (static_cast<std::size_t>(n) + 1) * sizeof(fftwf_complex));
    for (std::int32_t i = 0; i < partitions_; ++i) {
      // The input spectrum of i blocks ago: with three partitions, head_ = 0 and i = 1 select slot
      // 2.
      const fftwf_complex* x =
          history_[static_cast<std::size_t>((head_ - i + partitions_) % partitions_)];
      const fftwf_complex* h = spectra_[static_cast<std::size_t>(i)];
      for (std::int32_t k = 0; k <= n; ++k) {
        accumulator_[k][0] += x[k][0] * h[k][0] - x[k][1] * h[k][1];
        accumulator_[k][1] += x[k][0] * h[k][1] + x[k][1] * h[k][0];
      }
    }
    fftwf_execute_dft_c2r(inverse_, accumulator_, time_);
    for (std::int32_t k = 0; k < n; ++k) {
      // Adds the overlap left by the previous block, then saves the second half of this result for
      // the next. The order matters, as both use the same tail_ element.
      output[k] = time_[k] + tail_[static_cast<std::size_t>(k)];
      tail_[static_cast<std::size_t>(k)] = time_[n + k];
    }
    // Moves on to the oldest spectrum, which the next call replaces.
    head_ = (head_ + 1) % partitions_;
  }

 private:
  std::int32_t n_;
  std::int32_t partitions_ = 0;
  std::int32_t head_ = 0;
  float* time_ = nullptr;
  fftwf_complex* accumulator_ = nullptr;
  std::vector<float> tail_;
  std::vector<fftwf_complex*> spectra_;
  std::vector<fftwf_complex*> history_;
  fftwf_plan forward_ = nullptr;
  fftwf_plan inverse_ = nullptr;
};

}  // namespace earstage::bench
