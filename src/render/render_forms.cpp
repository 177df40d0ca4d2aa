// The scalar and four-wide (SSE2 or NEON) instantiations of the renderers' loops, and the choice
// among the widths.
#include "render_kernels.h"

namespace earstage::detail {

const RenderForm& RenderFormFor(SimdLevel level) noexcept {
#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
  return WidestForm<RenderKernels>(level, &Avx2RenderForm);
#else
  return WidestForm<RenderKernels, RenderForm>(level, nullptr);
#endif
}

}  // namespace earstage::detail
