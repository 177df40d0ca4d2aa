// The loops of the partitioned-convolution core, one set per width (convolution_kernels.h holds
// their single text). All widths give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd_level.h"

namespace earstage::detail {

// Bins per chunk of the partition spectra and runs of sumProducts: the widest form's lanes.
inline constexpr std::int32_t kProductChunk = 8;

// The operands of sumProducts. The partition spectra are laid out in the order the products read
// them, chunk by chunk of kProductChunk bins (K below): chunk g of partition i, channel c holds
// the left ear's K real and K imaginary parts, then the right ear's, at
// responses + ((g P + P - 1 - i) C + c) 4 K (the oldest partition first). The input spectrum of
// slot s, channel c is as the transform leaves it: B real parts at inputs + (s C + c) 2 B, then
// B imaginary parts (B = bins, whole chunks). P partitions and slots, C channels. The sums are
// plain arrays per ear, whole chunks long.
struct ProductOperands {
  const float* inputs;
  std::int32_t bins;
  const float* responses;
  std::int32_t channels;
  std::int32_t partitions;
  float* sumRe[2];
  float* sumIm[2];
};

struct ConvolutionForm {
  std::int32_t width;  // floats per operation
  // For the bins k of chunks firstChunk ... endChunk - 1, both ears' sums of complex products
  // without conjugation, of partitions endAge - 1 down to firstAge (in that order, channel by
  // channel within each), age a with input slot (oldestSlot + endAge - 1 - a) mod P: starting
  // from sum[k] (or from +0 when fromZero), each product formed before it is added,
  //   sumRe[k] = (xRe[k] hRe[k] - xIm[k] hIm[k]) + sumRe[k]
  //   sumIm[k] = (xRe[k] hIm[k] + xIm[k] hRe[k]) + sumIm[k].
  void (*sumProducts)(const ProductOperands& operands, std::int32_t oldestSlot,
                      std::int32_t firstAge, std::int32_t endAge, bool fromZero,
                      std::int32_t firstChunk, std::int32_t endChunk) noexcept;
  // For c < half: output[2c] = resultRe[c] + tailRe[c], output[2c + 1] = resultIm[c] +
  // tailIm[c]; then tailRe[c] = resultRe[half + c], tailIm[c] = resultIm[half + c].
  void (*overlapAdd)(const float* resultRe, const float* resultIm, float* tailRe, float* tailIm,
                     float* output, std::int32_t half) noexcept;
  // dest[2c] = dest[2c] + re[c], dest[2c + 1] = dest[2c + 1] + im[c], c < count.
  void (*addSamples)(const float* re, const float* im, float* dest, std::int32_t count) noexcept;
};

// The widest form this build and processor run that is not wider than level.
const ConvolutionForm& ConvolutionFormFor(SimdLevel level) noexcept;

#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
const ConvolutionForm& Avx2ConvolutionForm() noexcept;
#endif

}  // namespace earstage::detail
