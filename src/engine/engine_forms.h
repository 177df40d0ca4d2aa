// The stereo engine's own loops, one set per width (engine_kernels.h holds their single text):
// the channel take that starts a block and the mix that ends it. All widths give the same bits.
#pragma once

#include <cstdint>

#include "simd_level.h"

namespace earstage::detail {

struct EngineForm {
  std::int32_t width;  // floats per operation
  // The two channels of count interleaved frames into two arrays, every sample that is
  // infinite, NaN or subnormal replaced by +0: one such sample would otherwise fill the ears
  // with non-finite output, or slow every block, for as long as it stays in the history. Zeros
  // (of either sign) and normal numbers pass unchanged.
  void (*takeChannels)(const float* frames, float* left, float* right, std::int32_t count) noexcept;
  // Two loudspeakers' ear signals summed per ear in double precision, rounded once, then scaled
  // in single precision, and interleaved: out[2j] = float((0.0 + left0[j]) + left1[j]) gain,
  // out[2j + 1] likewise from right0 and right1.
  void (*mixTwo)(const float* left0, const float* left1, const float* right0, const float* right1,
                 float gain, float* out, std::int32_t count) noexcept;
};

// The widest form this build and processor run that is not wider than level.
const EngineForm& EngineFormFor(SimdLevel level) noexcept;

#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
const EngineForm& Avx2EngineForm() noexcept;
#endif

}  // namespace earstage::detail
