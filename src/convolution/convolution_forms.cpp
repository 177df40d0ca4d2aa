// The scalar and four-wide (SSE2 or NEON) instantiations of the convolution loops, and the
// choice among the widths.
#include "convolution_kernels.h"

namespace earstage::detail {

const ConvolutionForm& ConvolutionFormFor(SimdLevel level) noexcept {
#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
  return WidestForm<ConvolutionKernels>(level, &Avx2ConvolutionForm);
#else
  return WidestForm<ConvolutionKernels, ConvolutionForm>(level, nullptr);
#endif
}

}  // namespace earstage::detail
