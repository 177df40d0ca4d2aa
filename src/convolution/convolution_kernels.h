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

  // Both ears' sums of one run of bins, kept in registers over the run's terms.
  struct Sums {
    V re0, im0, re1, im1;
  };

  // Adds count terms to the sums: term t's input spectrum at input(t) (imaginary parts imag
  // further on), its two ears' responses at h + 4 K t.
  template <class Input>
  static void AddTerms(const Input& input, std::ptrdiff_t imag, const float* h, std::int32_t count,
                       Sums& s) noexcept {
    constexpr std::int32_t K = kProductChunk;
    for (std::int32_t t = 0; t < count; ++t, h += 4 * K) {
      const float* x = input(t);
      const V xr = L::Load(x), xi = L::Load(x + imag);
      const V hr0 = L::Load(h), hi0 = L::Load(h + K);
      const V hr1 = L::Load(h + 2 * K), hi1 = L::Load(h + 3 * K);
      s.re0 = L::Add(L::Sub(L::Mul(xr, hr0), L::Mul(xi, hi0)), s.re0);
      s.im0 = L::Add(L::Add(L::Mul(xr, hi0), L::Mul(xi, hr0)), s.im0);
      s.re1 = L::Add(L::Sub(L::Mul(xr, hr1), L::Mul(xi, hi1)), s.re1);
      s.im1 = L::Add(L::Add(L::Mul(xr, hi1), L::Mul(xi, hr1)), s.im1);
    }
  }

  // Terms whose inputs a long run lists once, so that each chunk's terms are one flat loop.
  static constexpr std::int32_t kListedTerms = 64;

  // Both ears' sums per bin in registers: each bin's sums are read (unless they start from zero)
  // and written once, and each input spectrum is read once for both ears.
  static void SumProducts(const ProductOperands& o, std::int32_t oldestSlot, std::int32_t firstAge,
                          std::int32_t endAge, bool fromZero, std::int32_t firstChunk,
                          std::int32_t endChunk) noexcept {
    constexpr std::int32_t K = kProductChunk;
    const std::int32_t channels = o.channels;
    const std::int32_t p = o.partitions;
    const std::ptrdiff_t step = std::ptrdiff_t{2} * o.bins;
    const std::ptrdiff_t imag = o.bins;
    const std::ptrdiff_t responseChunk = std::ptrdiff_t{4} * K * channels * p;
    // Term t is age endAge - 1 - t / C, channel t mod C. Its responses follow the oldest
    // partition's in this order; its input is slot oldestSlot + t / C's, and the slots from
    // oldestSlot to the last lie one after another, the rest from slot 0 on: two stretches.
    const std::int32_t ages = endAge - firstAge;
    const std::int32_t terms = ages * channels;
    const std::int32_t stretch = std::min(ages, p - oldestSlot) * channels;
    const std::ptrdiff_t firstInput = step * channels * oldestSlot;
    const std::ptrdiff_t oldestResponse = std::ptrdiff_t{4} * K * channels * (p - endAge);
    // A long run over few terms lists them (measured: the two stretches' loops cost more there);
    // a short run over many takes the stretches as they lie.
    const bool listed = terms <= kListedTerms && endChunk - firstChunk >= 4 * terms;
    std::ptrdiff_t offsets[kListedTerms];
    if (listed) {
      for (std::int32_t t = 0; t < terms; ++t) {
        offsets[t] = t < stretch ? firstInput + step * t : step * (t - stretch);
      }
    }
    for (std::int32_t g = firstChunk; g < endChunk; ++g) {
      const float* inputs = o.inputs + g * K;
      const float* responses = o.responses + g * responseChunk + oldestResponse;
      for (std::int32_t lane = 0; lane < K; lane += W) {
        const std::int32_t k = g * K + lane;
        Sums s;
        s.re0 = fromZero ? L::Set(0.0f) : L::Load(o.sumRe[0] + k);
        s.im0 = fromZero ? L::Set(0.0f) : L::Load(o.sumIm[0] + k);
        s.re1 = fromZero ? L::Set(0.0f) : L::Load(o.sumRe[1] + k);
        s.im1 = fromZero ? L::Set(0.0f) : L::Load(o.sumIm[1] + k);
        const float* x = inputs + lane;
        const float* h = responses + lane;
        if (listed) {
          AddTerms([x, &offsets](std::int32_t t) { return x + offsets[t]; }, imag, h, terms, s);
        } else {
          const float* first = x + firstInput;
          AddTerms([first, step](std::int32_t t) { return first + step * t; }, imag, h, stretch, s);
          AddTerms([x, step](std::int32_t t) { return x + step * t; }, imag,
                   h + std::ptrdiff_t{4} * K * stretch, terms - stretch, s);
        }
        L::Store(o.sumRe[0] + k, s.re0);
        L::Store(o.sumIm[0] + k, s.im0);
        L::Store(o.sumRe[1] + k, s.re1);
        L::Store(o.sumIm[1] + k, s.im1);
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
