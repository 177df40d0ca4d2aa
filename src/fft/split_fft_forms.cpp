// The scalar and SSE2 instantiations of the SplitFft kernels.
#include "split_fft_kernels.h"

namespace earstage::detail {

const SplitFftForm& ScalarSplitFftForm() noexcept {
  using K = SplitFftKernels<ScalarLanes>;
  static constexpr SplitFftForm form{K::W, &K::Forward, &K::Inverse};
  return form;
}

#if defined(__SSE2__)
const SplitFftForm& Sse2SplitFftForm() noexcept {
  using K = SplitFftKernels<Sse2Lanes>;
  static constexpr SplitFftForm form{K::W, &K::Forward, &K::Inverse};
  return form;
}
#endif

}  // namespace earstage::detail
