// The AVX2 instantiation of the renderers' loops, compiled on its own with -mavx2 (never -mfma).
#include "render_kernels.h"

namespace earstage::detail {

const RenderForm& Avx2RenderForm() noexcept { return RenderKernels<Avx2Lanes>::kForm; }

}  // namespace earstage::detail
