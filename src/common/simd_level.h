// The widths the signal kernels come in, and the one place where the widest this processor runs
// is chosen. Every width gives the same bits; the choice only decides the speed.
#pragma once

#include <cstdint>

namespace earstage {

enum class SimdLevel : std::int32_t {
  kScalar = 0,  // one float per operation, on every machine
  kSse2 = 1,    // four floats (the x86-64 baseline)
  kAvx2 = 2,    // eight floats, without fused multiply-add
};

// True when this build holds the width's kernels and this processor can run them.
bool SimdLevelAvailable(SimdLevel level) noexcept;

// The widest available level, decided once per process, unless a test limits it.
SimdLevel BestSimdLevel() noexcept;

namespace simd_seam {
// Objects set up from now on use kernels no wider than level (tests compare the widths' output
// through the whole library this way). kAvx2 lifts the limit.
void LimitSimdLevel(SimdLevel level) noexcept;
}  // namespace simd_seam

}  // namespace earstage
