// The per-sample and per-bin loops of the convolvers and the engine's mix, written once over a
// lane type (lanes.h) and instantiated per width by convolution_forms.cpp and
// convolution_avx2.cpp. Every width performs the scalar statement on every element, so all
// give the same bits; the elements left over after the last whole vector take the scalar form.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "convolution_forms.h"
#include "lanes.h"

namespace earstage::detail {
namespace {

// The unnamed namespace gives each source file that includes this header its own copy of these
// functions. That matters because one of those files is compiled with -mavx2: were its ScalarLanes
// loops merged with the others by the linker, AVX instructions could be run on a processor without
// them. Where leftover code is guarded by W > 1, the one-lane form has no remainder and compiles
// it out, which also keeps Scalar from calling itself.
template <class L>
struct ConvolutionKernels {
  using V = typename L::V;
  static constexpr std::int32_t W = L::kWidth;
  using Scalar = ConvolutionKernels<ScalarLanes>;

  // The products of one step, summed per bin in registers: each bin's sum is read (unless it
  // starts from zero) and written once, however many partitions the step covers.
  static void SumProducts(const float* const* inRe, const float* const* inIm,
                          const float* const* partRe, const float* const* partIm,
                          std::int32_t count, bool fromZero, float* sumRe, float* sumIm,
                          std::int32_t bins) noexcept {
    std::int32_t k = 0;
    // The partitioned convolver passes N + 1 bins, so one is left over: with 4097 bins and W = 8,
    // 512 vectors cover bins 0 to 4095 and the scalar loop takes bin 4096.
    for (; k + W <= bins; k += W) {
      // When fromZero is set the old sums are not read, so the arrays may still hold an earlier
      // block's values or nothing initialised.
      V ar = fromZero ? L::Set(0.0f) : L::Load(sumRe + k);
      V ai = fromZero ? L::Set(0.0f) : L::Load(sumIm + k);
      for (std::int32_t p = 0; p < count; ++p) {
        const V xr = L::Load(inRe[p] + k), xi = L::Load(inIm[p] + k);
        const V hr = L::Load(partRe[p] + k), hi = L::Load(partIm[p] + k);
        // Each product is complete before it joins the sum. Regrouping the additions, or fusing a
        // multiply with an add, would round differently and the widths would no longer agree.
        ar = L::Add(L::Sub(L::Mul(xr, hr), L::Mul(xi, hi)), ar);
        ai = L::Add(L::Add(L::Mul(xr, hi), L::Mul(xi, hr)), ai);
      }
      L::Store(sumRe + k, ar);
      L::Store(sumIm + k, ai);
    }
    if constexpr (W > 1) {
      for (; k < bins; ++k) {
        float ar = fromZero ? 0.0f : sumRe[k];
        float ai = fromZero ? 0.0f : sumIm[k];
        for (std::int32_t p = 0; p < count; ++p) {
          const float xr = inRe[p][k], xi = inIm[p][k];
          const float hr = partRe[p][k], hi = partIm[p][k];
          ar = (xr * hr - xi * hi) + ar;
          ai = (xr * hi + xi * hr) + ai;
        }
        sumRe[k] = ar;
        sumIm[k] = ai;
      }
    }
  }

  // Works through one W-wide slice of a chunk at a time and holds both ears' sums in registers
  // while it passes over the partitions and channels.
  static void SumInterleaved(const InterleavedProducts& o, std::int32_t oldestSlot,
                             std::int32_t firstAge, std::int32_t endAge, bool fromZero,
                             std::int32_t firstChunk, std::int32_t endChunk) noexcept {
    constexpr std::int32_t K = kProductChunk;
    const std::int32_t channels = o.channels;
    const std::int32_t p = o.partitions;
    const std::ptrdiff_t inputChunk = std::ptrdiff_t{2} * K * channels * p;
    const std::ptrdiff_t responseChunk = std::ptrdiff_t{4} * K * channels * p;
    for (std::int32_t g = firstChunk; g < endChunk; ++g) {
      const float* inputs = o.inputs + g * inputChunk;
      // The oldest partition's chunk first; younger ones follow in memory.
      const float* responses =
          o.responses + g * responseChunk + std::ptrdiff_t{4} * K * channels * (p - endAge);
      // K must be a multiple of W, as 8 is of 1, 4 and 8, since there is no loop for leftover
      // bins.
      for (std::int32_t lane = 0; lane < K; lane += W) {
        const std::int32_t k = g * K + lane;
        V ar0 = fromZero ? L::Set(0.0f) : L::Load(o.sumRe[0] + k);
        V ai0 = fromZero ? L::Set(0.0f) : L::Load(o.sumIm[0] + k);
        V ar1 = fromZero ? L::Set(0.0f) : L::Load(o.sumRe[1] + k);
        V ai1 = fromZero ? L::Set(0.0f) : L::Load(o.sumIm[1] + k);
        // The responses lie oldest first, so the start skips those older than endAge - 1: with p =
        // 5 and endAge = 3 it passes two, partitions 4 and 3, and begins at 2. From here h only
        // moves forward.
        const float* h = responses + lane;
        std::int32_t slot = oldestSlot;
        for (std::int32_t a = endAge - 1; a >= firstAge; --a) {
          const float* x = inputs + std::ptrdiff_t{2} * K * channels * slot + lane;
          for (std::int32_t c = 0; c < channels; ++c, x += 2 * K, h += 4 * K) {
            const V xr = L::Load(x), xi = L::Load(x + K);
            const V hr0 = L::Load(h), hi0 = L::Load(h + K);
            const V hr1 = L::Load(h + 2 * K), hi1 = L::Load(h + 3 * K);
            ar0 = L::Add(L::Sub(L::Mul(xr, hr0), L::Mul(xi, hi0)), ar0);
            ai0 = L::Add(L::Add(L::Mul(xr, hi0), L::Mul(xi, hr0)), ai0);
            ar1 = L::Add(L::Sub(L::Mul(xr, hr1), L::Mul(xi, hi1)), ar1);
            ai1 = L::Add(L::Add(L::Mul(xr, hi1), L::Mul(xi, hr1)), ai1);
          }
          // Input slots form a ring, so the next younger block may lie at the front: p = 4 and
          // oldestSlot = 2 give slots 2, 3, 0. oldestSlot must lie within 0 ... p - 1 for the wrap
          // to be met.
          slot = slot + 1 == p ? 0 : slot + 1;
        }
        L::Store(o.sumRe[0] + k, ar0);
        L::Store(o.sumIm[0] + k, ai0);
        L::Store(o.sumRe[1] + k, ar1);
        L::Store(o.sumIm[1] + k, ai1);
      }
    }
  }

  // output[2c] = resultRe[c] + tailRe[c], output[2c + 1] = resultIm[c] + tailIm[c], then the
  // tail takes the result's second half: c < half.
  static void OverlapAdd(const float* resultRe, const float* resultIm, float* tailRe, float* tailIm,
                         float* output, std::int32_t half) noexcept {
    std::int32_t c = 0;
    for (; c + W <= half; c += W) {
      L::Interleave(L::Add(L::Load(resultRe + c), L::Load(tailRe + c)),
                    L::Add(L::Load(resultIm + c), L::Load(tailIm + c)), output + 2 * c);
      // The old tail has just gone into the output; stored any earlier, the result's second half
      // would be added in its place.
      L::Store(tailRe + c, L::Load(resultRe + half + c));
      L::Store(tailIm + c, L::Load(resultIm + half + c));
    }
    if constexpr (W > 1) {
      // half is both the loop's limit and the offset of the second half, so the rest cannot go to
      // Scalar with a shorter count: at half = 10 and c = 8 it would read resultRe[10] where
      // resultRe[18] is due.
      for (; c < half; ++c) {
        output[2 * c] = resultRe[c] + tailRe[c];
        output[2 * c + 1] = resultIm[c] + tailIm[c];
        tailRe[c] = resultRe[half + c];
        tailIm[c] = resultIm[half + c];
      }
    }
  }

  // left[j] = frames[2j], right[j] = frames[2j + 1], each +0 unless zero or normal and finite.
  static void TakeChannels(const float* frames, float* left, float* right,
                           std::int32_t count) noexcept {
    std::int32_t j = 0;
    for (; j + W <= count; j += W) {
      V l, r;
      L::Deinterleave(frames + 2 * j, l, r);
      L::Store(left + j, L::ZeroUnlessNormal(l));
      L::Store(right + j, L::ZeroUnlessNormal(r));
    }
    if constexpr (W > 1) {
      Scalar::TakeChannels(frames + 2 * j, left + j, right + j, count - j);
    }
  }

  static void SplitFrames(const float* frames, std::int32_t channels, std::int32_t count,
                          float* lines, std::ptrdiff_t lineStride) noexcept {
    // j counts the frames already split. A channel count with no vector path, such as 6 with W =
    // 8, leaves it at 0 and the plain loop at the end does all the frames.
    std::int32_t j = 0;
    if (channels == W) {
      // W frames of W channels are a square: its transpose is W frames of each channel.
      for (; j + W <= count; j += W) {
        L::Transpose(frames + static_cast<std::ptrdiff_t>(j) * W, W, lines + j, lineStride);
      }
    } else if (channels == 2) {
      for (; j + W <= count; j += W) {
        V left, right;
        L::Deinterleave(frames + static_cast<std::ptrdiff_t>(j) * 2, left, right);
        L::Store(lines + j, left);
        L::Store(lines + lineStride + j, right);
      }
    }
    for (std::int32_t c = 0; c < channels; ++c) {
      for (std::int32_t i = j; i < count; ++i) {
        lines[c * lineStride + i] = frames[static_cast<std::ptrdiff_t>(i) * channels + c];
      }
    }
  }

  static void TakeSamples(const float* in, float* out, std::int32_t count) noexcept {
    std::int32_t i = 0;
    for (; i + W <= count; i += W) {
      L::Store(out + i, L::ZeroUnlessNormal(L::Load(in + i)));
    }
    if constexpr (W > 1) {
      Scalar::TakeSamples(in + i, out + i, count - i);
    }
  }

  static void InterleaveTwo(const float* left, const float* right, float gain, float* out,
                            std::int32_t count) noexcept {
    const V g = L::Set(gain);
    std::int32_t j = 0;
    for (; j + W <= count; j += W) {
      L::Interleave(L::Mul(L::Load(left + j), g), L::Mul(L::Load(right + j), g), out + 2 * j);
    }
    if constexpr (W > 1) {
      Scalar::InterleaveTwo(left + j, right + j, gain, out + 2 * j, count - j);
    }
  }

  // out[2j] = float((0.0 + left0[j]) + left1[j]) gain and out[2j + 1] likewise for the right
  // ear: summed in double precision, rounded once, scaled in single precision.
  static void MixTwo(const float* left0, const float* left1, const float* right0,
                     const float* right1, float gain, float* out, std::int32_t count) noexcept {
    const V g = L::Set(gain);
    std::int32_t j = 0;
    for (; j + W <= count; j += W) {
      // The leading 0.0 of the sum settles the sign of zero: -0 and -0 give +0 before scaling,
      // where a plain float addition would give -0.
      L::Interleave(L::Mul(L::SumInDouble(L::Load(left0 + j), L::Load(left1 + j)), g),
                    L::Mul(L::SumInDouble(L::Load(right0 + j), L::Load(right1 + j)), g),
                    out + 2 * j);
    }
    if constexpr (W > 1) {
      Scalar::MixTwo(left0 + j, left1 + j, right0 + j, right1 + j, gain, out + 2 * j, count - j);
    }
  }

  static void DirectFrames(const DirectOperands& o, std::int32_t first, std::int32_t from,
                           std::int32_t to, float* out) noexcept {
    const std::int32_t channels = o.channels;
    for (std::int32_t q0 = from; q0 < to; q0 += W) {
      V left = L::Set(0.0f);
      V right = L::Set(0.0f);
      const std::int32_t end = std::min(q0 + W, to);
      // Runs to the last frame of the vector, so earlier lanes also multiply samples later than
      // their own frame by the padding's zeros. This needs finite x: infinity times zero is NaN
      // and would spoil those lanes.
      for (std::int32_t j = first; j < end; ++j) {
        const float* x = o.x + static_cast<std::ptrdiff_t>(j) * channels;
        for (std::int32_t c = 0; c < channels; ++c) {
          const V xv = L::Set(x[c]);
          // Lane l computes frame q0 + l, so one input frame meets W consecutive taps: q0 = 10, j
          // = 8 and W = 4 load taps 2 to 5 for frames 10 to 13. At j = 13 the load covers taps -3
          // to 0, and only the last lane gets a real one.
          const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(c) * o.stride + q0 - j;
          left = L::Add(left, L::Mul(xv, L::Load(o.head[0] + at)));
          right = L::Add(right, L::Mul(xv, L::Load(o.head[1] + at)));
        }
      }
      // The last vector can reach past to: from = 0, to = 10 and W = 8 leave two valid lanes in
      // the second. Spilling the sums first keeps reads of ring and writes to out within the
      // frames asked for.
      float sums[2][W];
      L::Store(sums[0], left);
      L::Store(sums[1], right);
      for (std::int32_t l = 0; l < end - q0; ++l) {
        const std::int32_t q = q0 + l;
        out[2 * (q - from)] = o.ring[0][q] + sums[0][l];
        out[2 * (q - from) + 1] = o.ring[1][q] + sums[1][l];
      }
    }
  }

  // dest[2c] = dest[2c] + re[c], dest[2c + 1] = dest[2c + 1] + im[c]: an inverse transform's
  // samples added where they belong.
  static void AddSamples(const float* re, const float* im, float* dest,
                         std::int32_t count) noexcept {
    std::int32_t c = 0;
    for (; c + W <= count; c += W) {
      V even, odd;
      L::Deinterleave(dest + 2 * c, even, odd);
      L::Interleave(L::Add(even, L::Load(re + c)), L::Add(odd, L::Load(im + c)), dest + 2 * c);
    }
    if constexpr (W > 1) {
      Scalar::AddSamples(re + c, im + c, dest + 2 * c, count - c);
    }
  }

  // Filled by position, so the order must follow the members of ConvolutionForm.
  // PartitionedConvolver keeps a pointer to such a table, so its width is chosen once per response
  // and not per call.
  static constexpr ConvolutionForm kForm{W,
                                         &SumProducts,
                                         &SumInterleaved,
                                         &OverlapAdd,
                                         &TakeChannels,
                                         &TakeSamples,
                                         &SplitFrames,
                                         &InterleaveTwo,
                                         &MixTwo,
                                         &DirectFrames,
                                         &AddSamples};
};

}  // namespace
}  // namespace earstage::detail
