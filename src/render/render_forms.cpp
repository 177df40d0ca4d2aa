// The scalar and four-wide (SSE2 or NEON) instantiations of the renderers' loops, and the choice
// among the widths.
#include "render_kernels.h"

namespace earstage::detail {

const RenderForm& RenderFormFor(SimdLevel level) noexcept {
#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
  if (level == SimdLevel::kEightWide && SimdLevelAvailable(level)) {
    return Avx2RenderForm();
  }
#endif
#if defined(EARSTAGE_HAVE_FOUR_WIDE_LANES)
  if (level != SimdLevel::kScalar) {
    return RenderKernels<FourWideLanes>::kForm;
  }
#endif
  (void)level;
  return RenderKernels<ScalarLanes>::kForm;
}

}  // namespace earstage::detail
