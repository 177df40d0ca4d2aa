// The scalar and four-wide (SSE2 or NEON) instantiations of the engine's loops, and the choice
// among the widths.
#include "engine_kernels.h"

namespace earstage::detail {

const EngineForm& EngineFormFor(SimdLevel level) noexcept {
#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
  return WidestForm<EngineKernels>(level, &Avx2EngineForm);
#else
  return WidestForm<EngineKernels, EngineForm>(level, nullptr);
#endif
}

}  // namespace earstage::detail
