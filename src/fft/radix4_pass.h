// The hot passes of the complex half-length transform inside RealDft: the twiddled radix-4 pass
// and the last pass without twiddles, in plain scalar code: the statements every wider form of
// the transform (split_fft_kernels.h) performs on each element.
//
// Complex values are stored as float pairs (re, im); a span s counts floats, n the floats of the
// whole array, and the twiddles are the permuted first-quadrant table of RealFft.
#pragma once

#include <cstdint>

namespace earstage::detail {

// One radix-4 pass of span s over n floats (groups of 8s floats). Group g uses twiddle pairs g
// (as W2 in its first half, i times it in its second), 2g and 2g + 1 (as W1); W3 = W1^3 is
// formed from W1 and W2, never read.
void Radix4Pass(std::int32_t n, std::int32_t s, float* a, const float* w) noexcept;

// The last pass, without twiddles: radix-4 when 4s = n, radix-2 when 2s = n. With conjugate set
// every result is stored conjugated, which turns the forward passes into the backward transform.
void LastPass(std::int32_t n, std::int32_t s, float* a, bool conjugate) noexcept;

}  // namespace earstage::detail
