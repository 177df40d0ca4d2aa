// The AVX2 instantiation of the convolution loops, compiled on its own with -mavx2 (never -mfma).
#include "convolution_kernels.h"

namespace earstage::detail {

const ConvolutionForm& Avx2ConvolutionForm() noexcept {
  return ConvolutionKernels<Avx2Lanes>::kForm;
}

}  // namespace earstage::detail
