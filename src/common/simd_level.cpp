#include "simd_level.h"

#include <atomic>
#include <initializer_list>

namespace earstage {

bool SimdLevelAvailable(SimdLevel level) noexcept {
  switch (level) {
    case SimdLevel::kScalar:
      return true;
    case SimdLevel::kFourWide:
// The builds that have four-wide lanes (lanes.h): SSE2 on x86, NEON on aarch64.
#if defined(__SSE2__) || (defined(__ARM_NEON) && defined(__aarch64__))
      return true;
#else
      return false;
#endif
    case SimdLevel::kEightWide:
#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
      return __builtin_cpu_supports("avx2") != 0;
#else
      return false;
#endif
  }
  return false;
}

namespace {

std::atomic<std::int32_t> limit{static_cast<std::int32_t>(SimdLevel::kEightWide)};

}  // namespace

SimdLevel BestSimdLevel() noexcept {
  // A function-local static is initialised once, thread-safely, and allocates nothing.
  static const SimdLevel best = [] {
    for (SimdLevel level : {SimdLevel::kEightWide, SimdLevel::kFourWide}) {
      if (SimdLevelAvailable(level)) {
        return level;
      }
    }
    return SimdLevel::kScalar;
  }();
  const auto limited = static_cast<SimdLevel>(limit.load(std::memory_order_relaxed));
  return limited < best ? limited : best;
}

void simd_seam::LimitSimdLevel(SimdLevel level) noexcept {
  limit.store(static_cast<std::int32_t>(level), std::memory_order_relaxed);
}

}  // namespace earstage
