// The widths the signal kernels come in, and the one place where the widest this processor runs
// is chosen. Every width gives the same bits; the choice only decides the speed.
#pragma once

#include <cstdint>

namespace earstage {

enum class SimdLevel : std::int32_t {
  kScalar = 0,     // one float per operation, on every machine
  kFourWide = 1,   // four floats: SSE2 (the x86-64 baseline) or NEON (every aarch64)
  kEightWide = 2,  // eight floats: AVX2, without fused multiply-add
};

// True when this build holds the width's kernels and this processor can run them.
bool SimdLevelAvailable(SimdLevel level) noexcept;

// The widest available level, decided once per process, unless a test limits it.
SimdLevel BestSimdLevel() noexcept;

namespace simd_seam {
// Objects set up from now on use kernels no wider than level (tests compare the widths' output
// through the whole library this way). kEightWide lifts the limit.
void LimitSimdLevel(SimdLevel level) noexcept;
}  // namespace simd_seam

}  // namespace earstage
