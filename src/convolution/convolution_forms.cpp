// The scalar and SSE2 instantiations of the convolution loops, and the choice among the widths.
#include "convolution_kernels.h"

namespace earstage::detail {

const ConvolutionForm& ConvolutionFormFor(SimdLevel level) noexcept {
#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
  if (level == SimdLevel::kAvx2 && SimdLevelAvailable(level)) {
    return Avx2ConvolutionForm();
  }
#endif
#if defined(__SSE2__)
  if (level != SimdLevel::kScalar) {
    return ConvolutionKernels<Sse2Lanes>::kForm;
  }
#endif
  (void)level;
  return ConvolutionKernels<ScalarLanes>::kForm;
}

}  // namespace earstage::detail
