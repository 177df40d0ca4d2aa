// What the SplitFft kernels read: the tables of one transform size, built once by SplitFft, and
// the entry points of each width's kernels.
#pragma once

#include <cstdint>

namespace earstage::detail {

// W1 and W2 of consecutive half-groups of a pass; W3 is formed from them as RealDft forms it.
struct PassTwiddles {
  const float* w1r;
  const float* w1i;
  const float* w2r;
  const float* w2i;
};

struct SplitFftTables {
  std::int32_t complexCount = 0;  // M = n/2 complex values, a power of two >= 32
  std::int32_t blocks = 0;        // M/16 blocks of 16 values
  std::int32_t runs = 0;          // M/(16 W): block B is in run B mod runs, lane B / runs
  const std::int32_t* reverseRow = nullptr;  // 16: rev4(r) M/16
  const std::int32_t* reverseRun = nullptr;  // runs: rev(run) W; with rev(lane), rev(16 B + r)
  const float* twiddles = nullptr;           // RealDft's permuted twiddle table, n/4 floats
  PassTwiddles pass1;              // span 1: half-group 4 B + a at a (M/16) + W run + lane
  PassTwiddles pass4;              // span 4: half-group B at W run + lane
  const float* splitRe = nullptr;  // M/2: 0.5 - c[nc - j], split step j's weights
  const float* splitIm = nullptr;  // M/2: c[j]
  // Half-groups 0 and 1 of the first two passes take RealDft's own butterflies (its bits) rather
  // than the general one with their twiddles (1 and the eighth turn).
  bool realDftFirstBlocks = true;
};

// One width's kernels (see SplitFft for the arguments).
struct SplitFftForm {
  std::int32_t width;  // floats per operation
  void (*forward)(const SplitFftTables& t, const float* x, std::int32_t stride, std::int32_t length,
                  float* re, float* im, float* scratchRe, float* scratchIm) noexcept;
  void (*inverse)(const SplitFftTables& t, const float* re, const float* im, float* outRe,
                  float* outIm, float* scratchRe, float* scratchIm) noexcept;
};

const SplitFftForm& ScalarSplitFftForm() noexcept;
// Four floats at a time: SSE2 on x86-64, NEON on aarch64 (where the build has them).
const SplitFftForm* FourWideSplitFftForm() noexcept;
#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
const SplitFftForm& Avx2SplitFftForm() noexcept;
#endif

}  // namespace earstage::detail
