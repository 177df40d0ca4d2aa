// The per-bin and per-sample loops of the partitioned-convolution core, written once over a lane
// type (lanes.h) and instantiated per width by convolution_forms.cpp and convolution_avx2.cpp.
// Every width performs the scalar statement on every element, so all give the same bits; the
// elements left over after the last whole vector take the scalar form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convolution_forms.h"
#include "lanes.h"

namespace earstage::detail {
namespace {

template <class L>
struct ConvolutionKernels {
  using V = typename L::V;
  static constexpr std::int32_t W = L::kWidth;
  using Scalar = ConvolutionKernels<ScalarLanes>;

  // Both ears' sums per bin in registers: each bin's sums are read (unless they start from zero)
  // and written once, however many partitions and channels the run covers, and each input
  // spectrum is read once for both ears.
  static void SumProducts(const ProductOperands& o, std::int32_t oldestSlot, std::int32_t firstAge,
                          std::int32_t endAge, bool fromZero, std::int32_t firstChunk,
                          std::int32_t endChunk) noexcept {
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
      for (std::int32_t lane = 0; lane < K; lane += W) {
        const std::int32_t k = g * K + lane;
        V ar0 = fromZero ? L::Set(0.0f) : L::Load(o.sumRe[0] + k);
        V ai0 = fromZero ? L::Set(0.0f) : L::Load(o.sumIm[0] + k);
        V ar1 = fromZero ? L::Set(0.0f) : L::Load(o.sumRe[1] + k);
        V ai1 = fromZero ? L::Set(0.0f) : L::Load(o.sumIm[1] + k);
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
      L::Store(tailRe + c, L::Load(resultRe + half + c));
      L::Store(tailIm + c, L::Load(resultIm + half + c));
    }
    if constexpr (W > 1) {
      for (; c < half; ++c) {
        output[2 * c] = resultRe[c] + tailRe[c];
        output[2 * c + 1] = resultIm[c] + tailIm[c];
        tailRe[c] = resultRe[half + c];
        tailIm[c] = resultIm[half + c];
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

  static constexpr ConvolutionForm kForm{W, &SumProducts, &OverlapAdd, &AddSamples};
};

}  // namespace
}  // namespace earstage::detail
