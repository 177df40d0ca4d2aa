// The loops of the convolvers and of the engine's mix, one set per width (convolution_kernels.h
// holds their single text). All widths give the same bits.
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

// Bins per chunk of the interleaved spectra of sumInterleaved: the widest form's lanes.
inline constexpr std::int32_t kProductChunk = 8;

// The operands of sumInterleaved, spectra laid out in the order the products read them, chunk by
// chunk of kProductChunk bins (K below). Chunk g of input slot s, channel c: K real parts, then
// K imaginary parts, at inputs + ((g P + s) C + c) 2 K. Chunk g of partition i, channel c: the
// left ear's K real and K imaginary parts, then the right ear's, at
// responses + ((g P + P - 1 - i) C + c) 4 K (the oldest partition first). P partitions and slots,
// C channels. The sums are plain arrays per ear, whole chunks long.
struct InterleavedProducts {
  const float* inputs;
  const float* responses;
  std::int32_t channels;
  std::int32_t partitions;
  float* sumRe[2];
  float* sumIm[2];
};

struct ConvolutionForm {
  std::int32_t width;  // floats per operation
  // For k < bins, the sum of count complex products without conjugation, in the order given,
  // each formed before it is added: starting from sum[k] (or from +0 when fromZero),
  //   sumRe[k] = (inRe[p][k] partRe[p][k] - inIm[p][k] partIm[p][k]) + sumRe[k]
  //   sumIm[k] = (inRe[p][k] partIm[p][k] + inIm[p][k] partRe[p][k]) + sumIm[k]
  // for p = 0 ... count - 1. The sums must not overlap the other arrays.
  void (*sumProducts)(const float* const* inRe, const float* const* inIm,
                      const float* const* partRe, const float* const* partIm, std::int32_t count,
                      bool fromZero, float* sumRe, float* sumIm, std::int32_t bins) noexcept;
  // For the bins of chunks firstChunk ... endChunk - 1, both ears' sums of the products of
  // partitions endAge - 1 down to firstAge (in that order, channel by channel within each), age a
  // with input slot (oldestSlot + endAge - 1 - a) mod P: each formed and added as sumProducts
  // forms and adds them, from the sums or from +0 when fromZero.
  void (*sumInterleaved)(const InterleavedProducts& operands, std::int32_t oldestSlot,
                         std::int32_t firstAge, std::int32_t endAge, bool fromZero,
                         std::int32_t firstChunk, std::int32_t endChunk) noexcept;
  // For c < half: output[2c] = resultRe[c] + tailRe[c], output[2c + 1] = resultIm[c] +
  // tailIm[c]; then tailRe[c] = resultRe[half + c], tailIm[c] = resultIm[half + c].
  void (*overlapAdd)(const float* resultRe, const float* resultIm, float* tailRe, float* tailIm,
                     float* output, std::int32_t half) noexcept;
  // The two channels of count interleaved frames into two arrays, every sample that is
  // infinite, NaN or subnormal replaced by +0: one such sample would otherwise fill the ears
  // with non-finite output, or slow every block, for as long as it stays in the history. Zeros
  // (of either sign) and normal numbers pass unchanged.
  void (*takeChannels)(const float* frames, float* left, float* right, std::int32_t count) noexcept;
  // out[i] = in[i] for count samples, replaced as takeChannels does (in may be out).
  void (*takeSamples)(const float* in, float* out, std::int32_t count) noexcept;
  // lines[c lineStride + j] = frames[j channels + c] for count frames of channels channels.
  void (*splitFrames)(const float* frames, std::int32_t channels, std::int32_t count, float* lines,
                      std::ptrdiff_t lineStride) noexcept;
  // out[2j] = left[j] gain, out[2j + 1] = right[j] gain.
  void (*interleaveTwo)(const float* left, const float* right, float gain, float* out,
                        std::int32_t count) noexcept;
  // Two loudspeakers' ear signals summed per ear in double precision, rounded once, then scaled
  // in single precision, and interleaved: out[2j] = float((0.0 + left0[j]) + left1[j]) gain,
  // out[2j + 1] likewise from right0 and right1.
  void (*mixTwo)(const float* left0, const float* left1, const float* right0, const float* right1,
                 float gain, float* out, std::int32_t count) noexcept;
  // For frames q = from ... to - 1 (first <= from, to - first no more than the heads' length),
  // out[2 (q - from) + e] = ring[e][q] + acc, acc summed from +0 over j = first ... q, and within
  // j over c, of x[j channels + c] head[e][c stride + q - j]. Frames run side by side across the
  // lanes; the terms a lane adds past its own frame meet the padding's zeros and change nothing
  // (no sum begun from +0 is ever -0), so every width gives the same bits.
  void (*directFrames)(const DirectOperands& operands, std::int32_t first, std::int32_t from,
                       std::int32_t to, float* out) noexcept;
  // dest[2c] = dest[2c] + re[c], dest[2c + 1] = dest[2c + 1] + im[c], c < count.
  void (*addSamples)(const float* re, const float* im, float* dest, std::int32_t count) noexcept;
};

// The widest form this build and processor run that is not wider than level.
const ConvolutionForm& ConvolutionFormFor(SimdLevel level) noexcept;

#if defined(EARSTAGE_HAVE_AVX2_KERNELS)
const ConvolutionForm& Avx2ConvolutionForm() noexcept;
#endif

}  // namespace earstage::detail
