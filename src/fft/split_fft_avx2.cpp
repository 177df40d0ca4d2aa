// The AVX2 instantiation of the SplitFft kernels, compiled on its own with -mavx2 (and never
// -mfma: a fused multiply-add would round once where the scalar form rounds twice).
#include "split_fft_kernels.h"

namespace earstage::detail {

const SplitFftForm& Avx2SplitFftForm() noexcept {
  using K = SplitFftKernels<Avx2Lanes>;
  static constexpr SplitFftForm form{K::W, &K::Forward, &K::Inverse};
  return form;
}

}  // namespace earstage::detail
