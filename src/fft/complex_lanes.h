// Small helpers of the four-wide transform forms: two complex values per register, laid out
// (re, im, re, im) as in the data.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace earstage::detail {

// (re, im, re, im) -> (im, re, im, re)
inline __m128 SwapPairs(__m128 v) noexcept { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }

// Sign bits of the real lanes, of the imaginary lanes.
inline __m128 RealSign() noexcept { return _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f); }
inline __m128 ImagSign() noexcept { return _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f); }

}  // namespace earstage::detail

#endif  // __SSE2__
