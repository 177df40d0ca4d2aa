// The scalar and four-wide (SSE2 or NEON) instantiations of the SplitFft kernels.
#include "split_fft_kernels.h"

namespace earstage::detail {

const SplitFftForm& ScalarSplitFftForm() noexcept {
  using K = SplitFftKernels<ScalarLanes>;
  static constexpr SplitFftForm form{K::W, &K::Forward, &K::Inverse};
  return form;
}

const SplitFftForm* FourWideSplitFftForm() noexcept {
#if defined(EARSTAGE_HAVE_FOUR_WIDE_LANES)
  using K = SplitFftKernels<FourWideLanes>;
  static constexpr SplitFftForm form{K::W, &K::Forward, &K::Inverse};
  return &form;
#else
  return nullptr;
#endif
}

}  // namespace earstage::detail
