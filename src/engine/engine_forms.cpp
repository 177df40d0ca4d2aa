// The scalar and four-wide (SSE2 or NEON) instantiations of the engine's loops, and the choice
// among the widths.
#include "engine_kernels.h"

namespace earstage::detail {

const EngineForm& EngineFormFor(SimdLevel level) noexcept {
#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
  if (level == SimdLevel::kEightWide && SimdLevelAvailable(level)) {
    return Avx2EngineForm();
  }
#endif
#if defined(EARSTAGE_HAVE_FOUR_WIDE_LANES)
  if (level != SimdLevel::kScalar) {
    return EngineKernels<FourWideLanes>::kForm;
  }
#endif
  (void)level;
  return EngineKernels<ScalarLanes>::kForm;
}

}  // namespace earstage::detail
