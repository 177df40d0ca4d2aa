// The per-bin loops of the partitioned convolver. Each has a scalar form, one statement per
// element, and a four-wide SSE form that performs the same operations in the same order for every
// element, so both give the same bits; the four-wide form runs when the arrays do not overlap.
#pragma once

#include <cstdint>

namespace earstage::detail {

// For k < count, the complex product of the split spectra (inRe, inIm) and (partRe, partIm),
// without conjugation, added to the accumulator:
//   accRe[k] = (inRe[k] partRe[k] - inIm[k] partIm[k]) + accRe[k]
//   accIm[k] = (inRe[k] partIm[k] + inIm[k] partRe[k]) + accIm[k]
void MultiplyAccumulateScalar(const float* inRe, const float* inIm, const float* partRe,
                              const float* partIm, float* accRe, float* accIm,
                              std::int32_t count) noexcept;
void MultiplyAccumulateSse(const float* inRe, const float* inIm, const float* partRe,
                           const float* partIm, float* accRe, float* accIm,
                           std::int32_t count) noexcept;
// The SSE form when the accumulators overlap no other array, else the scalar form.
void MultiplyAccumulate(const float* inRe, const float* inIm, const float* partRe,
                        const float* partIm, float* accRe, float* accIm,
                        std::int32_t count) noexcept;

// For k < count, with result holding 2 count samples of an inverse transform:
//   output[k] = result[k] + tail[k];  tail[k] = result[count + k]
void OverlapAddScalar(const float* result, float* tail, float* output,
                      std::int32_t count) noexcept;
void OverlapAddSse(const float* result, float* tail, float* output, std::int32_t count) noexcept;
// The SSE form when output, tail and result do not overlap, else the scalar form.
void OverlapAdd(const float* result, float* tail, float* output, std::int32_t count) noexcept;

}  // namespace earstage::detail
