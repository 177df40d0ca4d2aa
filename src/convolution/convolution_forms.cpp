// The scalar and four-wide (SSE2 or NEON) instantiations of the convolution loops, and the
// choice among the widths.
#include "convolution_kernels.h"

namespace earstage::detail {

const ConvolutionForm& ConvolutionFormFor(SimdLevel level) noexcept {
#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
  if (level == SimdLevel::kEightWide && SimdLevelAvailable(level)) {
    return Avx2ConvolutionForm();
  }
#endif
#if defined(EARSTAGE_HAVE_FOUR_WIDE_LANES)
  if (level != SimdLevel::kScalar) {
    return ConvolutionKernels<FourWideLanes>::kForm;
  }
#endif
  (void)level;
  return ConvolutionKernels<ScalarLanes>::kForm;
}

}  // namespace earstage::detail
