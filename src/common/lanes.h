// Lane types: the few vector operations the signal kernels are written in, one struct per width.
// A kernel is written once as a template over a lane type and instantiated per width, so the
// scalar, SSE2 and AVX2 forms are the same text and perform the same IEEE operations in the same
// order on every element: each width gives the bits of the scalar form.
//
// Everything here has internal linkage on purpose. The wide forms are compiled in their own
// translation units with their own instruction-set flags; an inline function with external
// linkage would be merged by the linker with a copy compiled for another width, and a machine
// without AVX2 could end up running AVX2 code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "simd_level.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace earstage::detail {
namespace {

// One float per lane: the reference form, on every machine.
struct ScalarLanes {
  using V = float;
  static constexpr std::int32_t kWidth = 1;
  static V Load(const float* p) noexcept { return *p; }
  static void Store(float* p, V v) noexcept { *p = v; }
  static V Set(float x) noexcept { return x; }
  static V Add(V a, V b) noexcept { return a + b; }
  static V Sub(V a, V b) noexcept { return a - b; }
  static V Mul(V a, V b) noexcept { return a * b; }
  static V Neg(V a) noexcept { return -a; }
  // The lanes in the opposite order.
  static V Reverse(V a) noexcept { return a; }
  // Lane i to lane rev(i), rev reversing the bits of the lane index.
  static V BitReverseLanes(V a) noexcept { return a; }
  // The W x W matrix whose row i is at from + i fromStride, transposed: its row i (column i of
  // the source) is stored at to + i toStride.
  static void Transpose(const float* from, std::ptrdiff_t, float* to, std::ptrdiff_t) noexcept {
    *to = *from;
  }
  // From 2W interleaved floats p: even = p[0], p[2], ...; odd = p[1], p[3], ...
  static void Deinterleave(const float* p, V& even, V& odd) noexcept {
    even = p[0];
    odd = p[1];
  }
  // out[2i] = a lane i, out[2i + 1] = b lane i.
  static void Interleave(V a, V b, float* out) noexcept {
    out[0] = a;
    out[1] = b;
  }
  // a where it is zero or a normal number no larger than largest in magnitude; +0 where it is
  // subnormal, larger, infinite or NaN.
  static V ZeroUnlessWithin(V a, float largest) noexcept {
    const float magnitude = a < 0.0f ? -a : a;
    const bool normal = magnitude >= std::numeric_limits<float>::min() && magnitude <= largest;
    return normal || a == 0.0f ? a : 0.0f;
  }
  // a where it is zero or a normal finite number; +0 where it is subnormal, infinite or NaN.
  static V ZeroUnlessNormal(V a) noexcept {
    return ZeroUnlessWithin(a, std::numeric_limits<float>::max());
  }
  // (0.0 + a) + b in double precision, rounded once to single.
  static V SumInDouble(V a, V b) noexcept {
    double sum = 0.0;
    sum += static_cast<double>(a);
    sum += static_cast<double>(b);
    return static_cast<float>(sum);
  }
};

#if defined(__SSE2__)
struct Sse2Lanes {
  using V = __m128;
  static constexpr std::int32_t kWidth = 4;
  static V Load(const float* p) noexcept { return _mm_loadu_ps(p); }
  static void Store(float* p, V v) noexcept { _mm_storeu_ps(p, v); }
  static V Set(float x) noexcept { return _mm_set1_ps(x); }
  static V Add(V a, V b) noexcept { return _mm_add_ps(a, b); }
  static V Sub(V a, V b) noexcept { return _mm_sub_ps(a, b); }
  static V Mul(V a, V b) noexcept { return _mm_mul_ps(a, b); }
  static V Neg(V a) noexcept { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
  static V Reverse(V a) noexcept { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
  static V BitReverseLanes(V a) noexcept { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 2, 0)); }
  static void Deinterleave(const float* p, V& even, V& odd) noexcept {
    const __m128 a = _mm_loadu_ps(p);
    const __m128 b = _mm_loadu_ps(p + 4);
    even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static void Transpose(const float* from, std::ptrdiff_t fromStride, float* to,
                        std::ptrdiff_t toStride) noexcept {
    __m128 r0 = _mm_loadu_ps(from), r1 = _mm_loadu_ps(from + fromStride);
    __m128 r2 = _mm_loadu_ps(from + 2 * fromStride), r3 = _mm_loadu_ps(from + 3 * fromStride);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(to, r0);
    _mm_storeu_ps(to + toStride, r1);
    _mm_storeu_ps(to + 2 * toStride, r2);
    _mm_storeu_ps(to + 3 * toStride, r3);
  }
  static void Interleave(V a, V b, float* out) noexcept {
    _mm_storeu_ps(out, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(out + 4, _mm_unpackhi_ps(a, b));
  }
  static V ZeroUnlessWithin(V a, float largest) noexcept {
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), a);
    const __m128 normal =
        _mm_and_ps(_mm_cmpge_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::min())),
                   _mm_cmple_ps(magnitude, _mm_set1_ps(largest)));
    return _mm_and_ps(a, _mm_or_ps(normal, _mm_cmpeq_ps(a, _mm_setzero_ps())));
  }
  static V ZeroUnlessNormal(V a) noexcept {
    return ZeroUnlessWithin(a, std::numeric_limits<float>::max());
  }
  static V SumInDouble(V a, V b) noexcept {
    const __m128d zero = _mm_setzero_pd();
    const __m128d low = _mm_add_pd(_mm_add_pd(zero, _mm_cvtps_pd(a)), _mm_cvtps_pd(b));
    const __m128d high = _mm_add_pd(_mm_add_pd(zero, _mm_cvtps_pd(_mm_movehl_ps(a, a))),
                                    _mm_cvtps_pd(_mm_movehl_ps(b, b)));
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
  }
};
#endif

#if defined(__AVX2__)
struct Avx2Lanes {
  using V = __m256;
  static constexpr std::int32_t kWidth = 8;
  static V Load(const float* p) noexcept { return _mm256_loadu_ps(p); }
  static void Store(float* p, V v) noexcept { _mm256_storeu_ps(p, v); }
  static V Set(float x) noexcept { return _mm256_set1_ps(x); }
  static V Add(V a, V b) noexcept { return _mm256_add_ps(a, b); }
  static V Sub(V a, V b) noexcept { return _mm256_sub_ps(a, b); }
  static V Mul(V a, V b) noexcept { return _mm256_mul_ps(a, b); }
  static V Neg(V a) noexcept { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  static V Reverse(V a) noexcept {
    return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  }
  static V BitReverseLanes(V a) noexcept {
    return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
  }
  static void Deinterleave(const float* p, V& even, V& odd) noexcept {
    const __m256 a = _mm256_loadu_ps(p);
    const __m256 b = _mm256_loadu_ps(p + 8);
    // Within each 128-bit half: (a0 a2 b0 b2 | a4 a6 b4 b6); the 64-bit pairs then in order.
    const __m256d e = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256d o = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    even = _mm256_castpd_ps(_mm256_permute4x64_pd(e, _MM_SHUFFLE(3, 1, 2, 0)));
    odd = _mm256_castpd_ps(_mm256_permute4x64_pd(o, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  static void Transpose(const float* from, std::ptrdiff_t fromStride, float* to,
                        std::ptrdiff_t toStride) noexcept {
    const auto row = [from, fromStride](int i) { return _mm256_loadu_ps(from + i * fromStride); };
    const __m256 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    const __m256 r4 = row(4), r5 = row(5), r6 = row(6), r7 = row(7);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5);
    const __m256 t5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps(r6, r7);
    const __m256 t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    _mm256_storeu_ps(to, _mm256_permute2f128_ps(s0, s4, 0x20));
    _mm256_storeu_ps(to + toStride, _mm256_permute2f128_ps(s1, s5, 0x20));
    _mm256_storeu_ps(to + 2 * toStride, _mm256_permute2f128_ps(s2, s6, 0x20));
    _mm256_storeu_ps(to + 3 * toStride, _mm256_permute2f128_ps(s3, s7, 0x20));
    _mm256_storeu_ps(to + 4 * toStride, _mm256_permute2f128_ps(s0, s4, 0x31));
    _mm256_storeu_ps(to + 5 * toStride, _mm256_permute2f128_ps(s1, s5, 0x31));
    _mm256_storeu_ps(to + 6 * toStride, _mm256_permute2f128_ps(s2, s6, 0x31));
    _mm256_storeu_ps(to + 7 * toStride, _mm256_permute2f128_ps(s3, s7, 0x31));
  }
  static void Interleave(V a, V b, float* out) noexcept {
    const __m256 low = _mm256_unpacklo_ps(a, b);   // a0 b0 a1 b1 | a4 b4 a5 b5
    const __m256 high = _mm256_unpackhi_ps(a, b);  // a2 b2 a3 b3 | a6 b6 a7 b7
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(low, high, 0x31));
  }
  static V ZeroUnlessWithin(V a, float largest) noexcept {
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a);
    const __m256 normal = _mm256_and_ps(
        _mm256_cmp_ps(magnitude, _mm256_set1_ps(std::numeric_limits<float>::min()), _CMP_GE_OQ),
        _mm256_cmp_ps(magnitude, _mm256_set1_ps(largest), _CMP_LE_OQ));
    return _mm256_and_ps(a,
                         _mm256_or_ps(normal, _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_EQ_OQ)));
  }
  static V ZeroUnlessNormal(V a) noexcept {
    return ZeroUnlessWithin(a, std::numeric_limits<float>::max());
  }
  static V SumInDouble(V a, V b) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d low =
        _mm256_add_pd(_mm256_add_pd(zero, _mm256_cvtps_pd(_mm256_castps256_ps128(a))),
                      _mm256_cvtps_pd(_mm256_castps256_ps128(b)));
    const __m256d high =
        _mm256_add_pd(_mm256_add_pd(zero, _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1))),
                      _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1)));
    return _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
  }
};
#endif

#if defined(__ARM_NEON) && defined(__aarch64__)
struct NeonLanes {
  using V = float32x4_t;
  static constexpr std::int32_t kWidth = 4;
  static V Load(const float* p) noexcept { return vld1q_f32(p); }
  static void Store(float* p, V v) noexcept { vst1q_f32(p, v); }
  static V Set(float x) noexcept { return vdupq_n_f32(x); }
  static V Add(V a, V b) noexcept { return vaddq_f32(a, b); }
  static V Sub(V a, V b) noexcept { return vsubq_f32(a, b); }
  static V Mul(V a, V b) noexcept { return vmulq_f32(a, b); }
  static V Neg(V a) noexcept { return vnegq_f32(a); }
  static V Reverse(V a) noexcept {
    const V pairs = vrev64q_f32(a);  // (a1 a0 a3 a2)
    return vextq_f32(pairs, pairs, 2);
  }
  static V BitReverseLanes(V a) noexcept {
    // (a0 a2 a1 a3): the even lanes, then the odd ones.
    return vcombine_f32(vget_low_f32(vuzp1q_f32(a, a)), vget_low_f32(vuzp2q_f32(a, a)));
  }
  static void Deinterleave(const float* p, V& even, V& odd) noexcept {
    const float32x4x2_t v = vld2q_f32(p);
    even = v.val[0];
    odd = v.val[1];
  }
  static void Transpose(const float* from, std::ptrdiff_t fromStride, float* to,
                        std::ptrdiff_t toStride) noexcept {
    const V r0 = vld1q_f32(from), r1 = vld1q_f32(from + fromStride);
    const V r2 = vld1q_f32(from + 2 * fromStride), r3 = vld1q_f32(from + 3 * fromStride);
    const V t0 = vtrn1q_f32(r0, r1), t1 = vtrn2q_f32(r0, r1);
    const V t2 = vtrn1q_f32(r2, r3), t3 = vtrn2q_f32(r2, r3);
    const float64x2_t d0 = vreinterpretq_f64_f32(t0), d1 = vreinterpretq_f64_f32(t1);
    const float64x2_t d2 = vreinterpretq_f64_f32(t2), d3 = vreinterpretq_f64_f32(t3);
    vst1q_f32(to, vreinterpretq_f32_f64(vtrn1q_f64(d0, d2)));
    vst1q_f32(to + toStride, vreinterpretq_f32_f64(vtrn1q_f64(d1, d3)));
    vst1q_f32(to + 2 * toStride, vreinterpretq_f32_f64(vtrn2q_f64(d0, d2)));
    vst1q_f32(to + 3 * toStride, vreinterpretq_f32_f64(vtrn2q_f64(d1, d3)));
  }
  static void Interleave(V a, V b, float* out) noexcept {
    float32x4x2_t v;
    v.val[0] = a;
    v.val[1] = b;
    vst2q_f32(out, v);
  }
  static V ZeroUnlessWithin(V a, float largest) noexcept {
    const V magnitude = vabsq_f32(a);
    const uint32x4_t normal =
        vandq_u32(vcgeq_f32(magnitude, vdupq_n_f32(std::numeric_limits<float>::min())),
                  vcleq_f32(magnitude, vdupq_n_f32(largest)));
    const uint32x4_t keep = vorrq_u32(normal, vceqzq_f32(a));
    return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a), keep));
  }
  static V ZeroUnlessNormal(V a) noexcept {
    return ZeroUnlessWithin(a, std::numeric_limits<float>::max());
  }
  static V SumInDouble(V a, V b) noexcept {
    const float64x2_t zero = vdupq_n_f64(0.0);
    const float64x2_t low =
        vaddq_f64(vaddq_f64(zero, vcvt_f64_f32(vget_low_f32(a))), vcvt_f64_f32(vget_low_f32(b)));
    const float64x2_t high = vaddq_f64(vaddq_f64(zero, vcvt_high_f64_f32(a)), vcvt_high_f64_f32(b));
    return vcvt_high_f32_f64(vcvt_f32_f64(low), high);
  }
};
#endif

// The four-wide lanes of this machine, if it has them.
#if defined(__SSE2__)
#define EARSTAGE_HAVE_FOUR_WIDE_LANES 1
using FourWideLanes = Sse2Lanes;
#elif defined(__ARM_NEON) && defined(__aarch64__)
#define EARSTAGE_HAVE_FOUR_WIDE_LANES 1
using FourWideLanes = NeonLanes;
#endif

// The widest form of Kernels (kernels written over the lane type, each instantiation holding its
// kForm) that this build and processor run and that is not wider than level. eightWide gives the
// eight-wide form, compiled in a source of its own, or is null where the build has none.
template <template <class> class Kernels, typename Form>
const Form& WidestForm(SimdLevel level, const Form& (*eightWide)() noexcept) noexcept {
  if (eightWide != nullptr && level == SimdLevel::kEightWide && SimdLevelAvailable(level)) {
    return eightWide();
  }
#if defined(EARSTAGE_HAVE_FOUR_WIDE_LANES)
  if (level != SimdLevel::kScalar) {
    return Kernels<FourWideLanes>::kForm;
  }
#endif
  return Kernels<ScalarLanes>::kForm;
}

}  // namespace
}  // namespace earstage::detail
