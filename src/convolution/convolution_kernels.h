// The per-bin and per-sample loops of the partitioned-convolution core, written once over a lane
// type (lanes.h) and instantiated per width by convolution_forms.cpp and convolution_avx2.cpp.
// Every width performs the scalar statement on every element, so all give the same bits; the
// elements left over after the last whole vector take the scalar form.
#pragma once

#include <algorithm>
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

  // Partition and channel terms per pass over the bins: their input offsets are listed once per
  // pass, so that the loop over a chunk's terms is one flat loop.
  static constexpr std::int32_t kTermsPerPass = 64;

  // Both ears' sums per bin in registers: each bin's sums are read (unless they start from zero)
  // and written once per pass, and each input spectrum is read once for both ears. A later pass
  // adds to the sums an earlier one stored, unchanged, so the passes give the bits of one.
  static void SumProducts(const ProductOperands& o, std::int32_t oldestSlot, std::int32_t firstAge,
                          std::int32_t endAge, bool fromZero, std::int32_t firstChunk,
                          std::int32_t endChunk) noexcept {
    constexpr std::int32_t K = kProductChunk;
    const std::int32_t channels = o.channels;
    const std::int32_t p = o.partitions;
    // Term t is age endAge - 1 - t / C, channel t mod C; the responses hold the terms in this
    // order from the oldest partition's chunk on.
    const std::int32_t terms = (endAge - firstAge) * channels;
    const std::ptrdiff_t oldestResponse = std::ptrdiff_t{4} * K * channels * (p - endAge);
    std::int32_t slot = oldestSlot;
    std::int32_t channel = 0;
    std::int32_t first = 0;
    do {
      const std::int32_t count = std::min(kTermsPerPass, terms - first);
      std::ptrdiff_t offsets[kTermsPerPass];
      for (std::int32_t t = 0; t < count; ++t) {
        offsets[t] = std::ptrdiff_t{2} * K * (std::ptrdiff_t{channels} * slot + channel);
        if (++channel == channels) {
          channel = 0;
          slot = slot + 1 == p ? 0 : slot + 1;
        }
      }
      SumPass(o, offsets, count, oldestResponse + std::ptrdiff_t{4} * K * first,
              fromZero && first == 0, firstChunk, endChunk);
      first += count;
    } while (first < terms);
  }

  // One pass: count terms, term t's input at offsets[t] and its response at responseOffset +
  // 4 K t within each chunk.
  static void SumPass(const ProductOperands& o, const std::ptrdiff_t* offsets, std::int32_t count,
                      std::ptrdiff_t responseOffset, bool fromZero, std::int32_t firstChunk,
                      std::int32_t endChunk) noexcept {
    constexpr std::int32_t K = kProductChunk;
    const std::ptrdiff_t inputChunk = std::ptrdiff_t{2} * K * o.channels * o.partitions;
    const std::ptrdiff_t responseChunk = std::ptrdiff_t{4} * K * o.channels * o.partitions;
    float* const sumRe0 = o.sumRe[0];
    float* const sumIm0 = o.sumIm[0];
    float* const sumRe1 = o.sumRe[1];
    float* const sumIm1 = o.sumIm[1];
    for (std::int32_t g = firstChunk; g < endChunk; ++g) {
      const float* inputs = o.inputs + g * inputChunk;
      const float* responses = o.responses + g * responseChunk + responseOffset;
      for (std::int32_t lane = 0; lane < K; lane += W) {
        const std::int32_t k = g * K + lane;
        V ar0 = fromZero ? L::Set(0.0f) : L::Load(sumRe0 + k);
        V ai0 = fromZero ? L::Set(0.0f) : L::Load(sumIm0 + k);
        V ar1 = fromZero ? L::Set(0.0f) : L::Load(sumRe1 + k);
        V ai1 = fromZero ? L::Set(0.0f) : L::Load(sumIm1 + k);
        const float* h = responses + lane;
        for (std::int32_t t = 0; t < count; ++t, h += 4 * K) {
          const float* x = inputs + offsets[t] + lane;
          const V xr = L::Load(x), xi = L::Load(x + K);
          const V hr0 = L::Load(h), hi0 = L::Load(h + K);
          const V hr1 = L::Load(h + 2 * K), hi1 = L::Load(h + 3 * K);
          ar0 = L::Add(L::Sub(L::Mul(xr, hr0), L::Mul(xi, hi0)), ar0);
          ai0 = L::Add(L::Add(L::Mul(xr, hi0), L::Mul(xi, hr0)), ai0);
          ar1 = L::Add(L::Sub(L::Mul(xr, hr1), L::Mul(xi, hi1)), ar1);
          ai1 = L::Add(L::Add(L::Mul(xr, hi1), L::Mul(xi, hr1)), ai1);
        }
        L::Store(sumRe0 + k, ar0);
        L::Store(sumIm0 + k, ai0);
        L::Store(sumRe1 + k, ar1);
        L::Store(sumIm1 + k, ai1);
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
