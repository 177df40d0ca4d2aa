/*
 * Adds complex products of spectra into an accumulator and joins an inverse transform's halves
 * with the tail of the previous block. MultiplyAccumulate and OverlapAdd compare address ranges on
 * every call to choose the form. Overlapping arrays take the scalar loop, where each element sees
 * what earlier ones wrote; a vector loads four elements before it stores, so it could miss those
 * writes. The Sse forms do not check, so a direct caller must pass separate arrays.
 */
#include "multiply_accumulate.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace earstage::detail {
namespace {

// True when the float ranges [a, a + countA) and [b, b + countB) share no element.
bool Disjoint(const float* a, std::int32_t countA, const float* b, std::int32_t countB) noexcept {
  // Compared as integers, because ordering pointers into different arrays with < is unspecified.
  const auto beginA = reinterpret_cast<std::uintptr_t>(a);
  const auto beginB = reinterpret_cast<std::uintptr_t>(b);
  const std::uintptr_t endA = beginA + static_cast<std::size_t>(countA) * sizeof(float);
  const std::uintptr_t endB = beginB + static_cast<std::size_t>(countB) * sizeof(float);
  // Ranges that merely touch count as disjoint: four floats at address 1000 end at 1016, where the
  // next may begin.
  return endA <= beginB || endB <= beginA;
}

}  // namespace

void MultiplyAccumulateScalar(const float* inRe, const float* inIm, const float* partRe,
                              const float* partIm, float* accRe, float* accIm,
                              std::int32_t count) noexcept {
  for (std::int32_t k = 0; k < count; ++k) {
    const float re = inRe[k] * partRe[k] - inIm[k] * partIm[k];
    const float im = inRe[k] * partIm[k] + inIm[k] * partRe[k];
    // Both parts are formed before either is stored, so accumulators laid exactly over the inputs
    // still multiply the old values.
    accRe[k] = re + accRe[k];
    accIm[k] = im + accIm[k];
  }
}

void MultiplyAccumulateSse(const float* inRe, const float* inIm, const float* partRe,
                           const float* partIm, float* accRe, float* accIm,
                           std::int32_t count) noexcept {
  std::int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m128 xr = _mm_loadu_ps(inRe + k);
    const __m128 xi = _mm_loadu_ps(inIm + k);
    const __m128 hr = _mm_loadu_ps(partRe + k);
    const __m128 hi = _mm_loadu_ps(partIm + k);
    const __m128 re = _mm_sub_ps(_mm_mul_ps(xr, hr), _mm_mul_ps(xi, hi));
    const __m128 im = _mm_add_ps(_mm_mul_ps(xr, hi), _mm_mul_ps(xi, hr));
    _mm_storeu_ps(accRe + k, _mm_add_ps(re, _mm_loadu_ps(accRe + k)));
    _mm_storeu_ps(accIm + k, _mm_add_ps(im, _mm_loadu_ps(accIm + k)));
  }
  MultiplyAccumulateScalar(inRe + k, inIm + k, partRe + k, partIm + k, accRe + k, accIm + k,
                           count - k);
}

void MultiplyAccumulate(const float* inRe, const float* inIm, const float* partRe,
                        const float* partIm, float* accRe, float* accIm,
                        std::int32_t count) noexcept {
  // Only the accumulators are written; the four-wide form is exact unless one of them shares
  // storage with another array.
  bool separate = Disjoint(accRe, count, accIm, count);
  // The sources may overlap one another, as when a spectrum is squared, because they are only
  // read.
  for (const float* source : {inRe, inIm, partRe, partIm}) {
    separate = separate && Disjoint(accRe, count, source, count) &&
               Disjoint(accIm, count, source, count);
  }
  if (separate) {
    MultiplyAccumulateSse(inRe, inIm, partRe, partIm, accRe, accIm, count);
  } else {
    MultiplyAccumulateScalar(inRe, inIm, partRe, partIm, accRe, accIm, count);
  }
}

void OverlapAddScalar(const float* result, float* tail, float* output,
                      std::int32_t count) noexcept {
  for (std::int32_t k = 0; k < count; ++k) {
    output[k] = result[k] + tail[k];
    tail[k] = result[count + k];
  }
}

void OverlapAddSse(const float* result, float* tail, float* output, std::int32_t count) noexcept {
  std::int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    _mm_storeu_ps(output + k, _mm_add_ps(_mm_loadu_ps(result + k), _mm_loadu_ps(tail + k)));
    _mm_storeu_ps(tail + k, _mm_loadu_ps(result + count + k));
  }
  // The offset stays the full count: at count = 6 the elements left are k = 4 and 5, and the tail
  // takes result[10] and result[11].
  for (; k < count; ++k) {
    output[k] = result[k] + tail[k];
    tail[k] = result[count + k];
  }
}

void OverlapAdd(const float* result, float* tail, float* output, std::int32_t count) noexcept {
  if (Disjoint(output, count, tail, count) && Disjoint(output, count, result, 2 * count) &&
      Disjoint(tail, count, result, 2 * count)) {
    OverlapAddSse(result, tail, output, count);
  } else {
    OverlapAddScalar(result, tail, output, count);
  }
}

}  // namespace earstage::detail
