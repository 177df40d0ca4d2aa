// The renderers' own loops, one set per width (render_kernels.h holds their single text): taking
// frames in, splitting them into channel lines, interleaving the ears, and the zero-latency
// form's direct sum. All widths give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd_level.h"

namespace earstage::detail {

// Zeros each channel's response head of directFrames carries before its first sample and after
// its last: the widest form's lanes, more than a lane ever reads past its frame.
inline constexpr std::int32_t kDirectPadding = 8;

// The operands of directFrames: `channels` interleaved channels x (frame j at x + j channels)
// heard through per-ear response heads (channel c's sample k at head[e][c stride + k], with
// kDirectPadding zeros on either side), added to the ears' pending output ring[e].
struct DirectOperands {
  const float* x;
  std::int32_t channels;
  const float* head[2];
  std::int32_t stride;
  const float* ring[2];
};

// Samples beyond this magnitude are no signal's: one would swamp the rendering for as long as its
// tail lasts (at 1e30 the convolution overflows).
inline constexpr float kLargestSample = 65536.0f;

struct RenderForm {
  std::int32_t width;  // floats per operation
  // out[i] = in[i] for count samples (in may be out), every sample that is infinite, NaN,
  // subnormal or beyond kLargestSample in magnitude replaced by +0: one such sample would
  // otherwise fill the ears with non-finite or overwhelming output, or slow every block, for as
  // long as it stays in the history. Zeros (of either sign) and normal numbers within the bound
  // pass unchanged. Every renderer takes its samples in through it, once.
  void (*takeSamples)(const float* in, float* out, std::int32_t count) noexcept;
  // lines[c lineStride + j] = frames[j channels + c] for count frames of channels channels.
  void (*splitFrames)(const float* frames, std::int32_t channels, std::int32_t count, float* lines,
                      std::ptrdiff_t lineStride) noexcept;
  // out[2j] = left[j] gain, out[2j + 1] = right[j] gain.
  void (*interleaveTwo)(const float* left, const float* right, float gain, float* out,
                        std::int32_t count) noexcept;
  // For frames q = from ... to - 1 (first <= from, to - first no more than the heads' length),
  // out[2 (q - from) + e] = ring[e][q] + acc, acc summed from +0 over j = first ... q, and within
  // j over c, of x[j channels + c] head[e][c stride + q - j]. Frames run side by side across the
  // lanes; the terms a lane adds past its own frame meet the padding's zeros and change nothing
  // (no sum begun from +0 is ever -0), so every width gives the same bits.
  void (*directFrames)(const DirectOperands& operands, std::int32_t first, std::int32_t from,
                       std::int32_t to, float* out) noexcept;
};

// The widest form this build and processor run that is not wider than level.
const RenderForm& RenderFormFor(SimdLevel level) noexcept;

#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
const RenderForm& Avx2RenderForm() noexcept;
#endif

}  // namespace earstage::detail
