// The AVX2 instantiation of the engine's loops, compiled on its own with -mavx2 (never -mfma).
#include "engine_kernels.h"

namespace earstage::detail {

const EngineForm& Avx2EngineForm() noexcept { return EngineKernels<Avx2Lanes>::kForm; }

}  // namespace earstage::detail
