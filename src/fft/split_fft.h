// SplitFft: the convolution kernel's real transform. It computes exactly RealDft's bits (or, on
// request, nearly: see Rounding), but
// takes real samples from wherever they are (a stride, implicit zero padding) and leaves the
// spectrum split into real and imaginary arrays of n/2 + 1 bins, the form the kernel multiplies
// in; the inverse reads such a spectrum without changing it. Its tables are built once at
// Create, so neither direction allocates or builds anything.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "buffer.h"
#include "real_fft.h"
#include "simd_level.h"
#include "split_fft_tables.h"

namespace earstage {

class SplitFft {
 public:
  // kRealDft: RealDft's bits. kUniform: the first two passes give their first two half-groups
  // the general butterfly with the tables' twiddles instead of RealDft's own forms, so that no
  // lane needs a scalar detour (it costs a third of a 256-point transform). A few roundings
  // then differ from RealDft's, within its error; the bits are still the same at every width.
  enum class Rounding { kRealDft, kUniform };

  // A transform of size n (a power of two, 2 to 2^28) whose kernels are at most as wide as level
  // (narrower for sizes too small for the width). Empty when n is out of range or memory is short.
  static Owned<SplitFft> Create(std::int32_t size, SimdLevel level = BestSimdLevel(),
                                Rounding rounding = Rounding::kRealDft) noexcept;

  SplitFft() noexcept = default;

  // The spectrum of x[0], x[stride], ... x[(length - 1) stride] followed by n - length zeros
  // (length <= n), in re and im of n/2 + 1 floats each: re[k] = R[k], im[k] = I[k] in the packed
  // spectrum's sign convention, im[0] = im[n/2] = 0.
  void Forward(const float* x, std::int32_t stride, std::int32_t length, float* re,
               float* im) noexcept;

  // The unscaled inverse of the split spectrum (re, im), which is only read: sample 2c of the
  // result is ResultRe()[c] and sample 2c + 1 is ResultIm()[c], for c < n/2. The result stays
  // until the next call of either direction.
  void Inverse(const float* re, const float* im) noexcept;
  const float* ResultRe() const noexcept { return resultRe_.Data(); }
  const float* ResultIm() const noexcept { return resultIm_.Data(); }

  std::int32_t Size() const noexcept { return size_; }
  // Floats per operation of the kernels in use: 1, 4 or 8.
  std::int32_t Width() const noexcept { return form_ != nullptr ? form_->width : 1; }

 private:
  bool BuildTables() noexcept;

  std::int32_t size_ = 0;
  const detail::SplitFftForm* form_ = nullptr;  // null: RealDft on a packed copy (n < 64)
  detail::SplitFftTables tables_;
  Buffer<std::int32_t> reverse_;  // 16 row offsets, then M/16 block offsets
  Buffer<float> twiddles_;        // RealDft's tables for n: twiddles, then cosines
  Buffer<float> passTwiddles_;    // W1r, W1i, W2r, W2i of the span-1 pass, then of the span-4 pass
  Buffer<float> split_;           // M/2 weights wr, then M/2 weights wi
  Buffer<float> resultRe_;        // M + 1: the inverse's result, also scratch of the forward
  Buffer<float> resultIm_;
  Buffer<float> scratchRe_;  // M: gathered values
  Buffer<float> scratchIm_;
  Owned<RealFft> small_;  // sizes below 64
  Buffer<float> packed_;
};

}  // namespace earstage
