#include "radix4_pass.h"

#include "complex_lanes.h"

namespace earstage::detail {
namespace {

// Every butterfly below starts from the same four sums of its inputs u0..u3 at j, j+s, j+2s,
// j+3s: x0 = u0 + u1, x1 = u0 - u1, x2 = u2 + u3, x3 = u2 - u3. Its outputs are
// j: x0 + x2, j+2s: W2 (x0 - x2), j+s: W1 (x1 + i x3), j+3s: W3 (x1 - i x3).
//
// The four-wide forms hold two complex values per register. They are written so that each lane
// sees exactly the scalar statement: a + (-b) is a - b, b + a is a + b, and negation is a sign
// flip, all exact in IEEE arithmetic. A complex product W y is always (Wr yr - Wi yi,
// Wr yi + Wi yr).

// --- scalar forms -------------------------------------------------------------------------------

// The four sums every butterfly starts from.
struct ScalarSums {
  float x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
};

inline ScalarSums FourSums(const float* p0, const float* p1, const float* p2, const float* p3) noexcept {
  return {p0[0] + p1[0], p0[1] + p1[1], p0[0] - p1[0], p0[1] - p1[1],
          p2[0] + p3[0], p2[1] + p3[1], p2[0] - p3[0], p2[1] - p3[1]};
}

// A butterfly with general twiddles.
inline void Butterfly(float* a, std::int32_t j, std::int32_t s, float w1r, float w1i, float w2r,
                      float w2i, float w3r, float w3i) noexcept {
  float* p0 = a + j;
  float* p1 = p0 + s;
  float* p2 = p1 + s;
  float* p3 = p2 + s;
  const ScalarSums x = FourSums(p0, p1, p2, p3);
  p0[0] = x.x0r + x.x2r;
  p0[1] = x.x0i + x.x2i;
  float yr = x.x0r - x.x2r;
  float yi = x.x0i - x.x2i;
  p2[0] = w2r * yr - w2i * yi;
  p2[1] = w2r * yi + w2i * yr;
  yr = x.x1r - x.x3i;
  yi = x.x1i + x.x3r;
  p1[0] = w1r * yr - w1i * yi;
  p1[1] = w1r * yi + w1i * yr;
  yr = x.x1r + x.x3i;
  yi = x.x1i - x.x3r;
  p3[0] = w3r * yr - w3i * yi;
  p3[1] = w3r * yi + w3i * yr;
}

// A butterfly without twiddles (first half of group 0, and the last radix-4 pass). With
// conjugate set the imaginary parts are stored negated.
inline void PlainButterfly(float* a, std::int32_t j, std::int32_t s, bool conjugate) noexcept {
  float* p0 = a + j;
  float* p1 = p0 + s;
  float* p2 = p1 + s;
  float* p3 = p2 + s;
  const ScalarSums x = FourSums(p0, p1, p2, p3);
  if (conjugate) {
    p0[0] = x.x0r + x.x2r;
    p0[1] = -(x.x0i + x.x2i);
    p2[0] = x.x0r - x.x2r;
    p2[1] = -(x.x0i - x.x2i);
    p1[0] = x.x1r - x.x3i;
    p1[1] = -(x.x1i + x.x3r);
    p3[0] = x.x1r + x.x3i;
    p3[1] = -(x.x1i - x.x3r);
  } else {
    p0[0] = x.x0r + x.x2r;
    p0[1] = x.x0i + x.x2i;
    p2[0] = x.x0r - x.x2r;
    p2[1] = x.x0i - x.x2i;
    p1[0] = x.x1r - x.x3i;
    p1[1] = x.x1i + x.x3r;
    p3[0] = x.x1r + x.x3i;
    p3[1] = x.x1i - x.x3r;
  }
}

// Second half of group 0: W2 = i, W1 = e^(i pi/4) = c (1 + i), W3 = e^(3i pi/4) = c (-1 + i),
// with c = cos(pi/4); no general complex product is needed.
inline void EighthButterfly(float* a, std::int32_t j, std::int32_t s, float c) noexcept {
  float* p0 = a + j;
  float* p1 = p0 + s;
  float* p2 = p1 + s;
  float* p3 = p2 + s;
  const ScalarSums x = FourSums(p0, p1, p2, p3);
  p0[0] = x.x0r + x.x2r;
  p0[1] = x.x0i + x.x2i;
  float yr = x.x0r - x.x2r;
  float yi = x.x0i - x.x2i;
  p2[0] = -yi;
  p2[1] = yr;
  yr = x.x1r - x.x3i;
  yi = x.x1i + x.x3r;
  p1[0] = c * (yr - yi);
  p1[1] = c * (yr + yi);
  yr = x.x1r + x.x3i;
  yi = x.x1i - x.x3r;
  p3[0] = c * (-yr - yi);
  p3[1] = c * (yr - yi);
}

// The twiddles of group g: in the first half W2 = T(g) and W1 = T(2g), in the second half
// W2 = i T(g) and W1 = T(2g + 1). W3 = W1^3 is built from W1 and W2 = W1^2, in both halves by the
// same statements, so both forms of the pass use the same bits.
struct Twiddles {
  float w1r, w1i, w2r, w2i, w3r, w3i;
};

inline Twiddles GroupTwiddles(const float* w, std::int32_t g, std::int32_t half) noexcept {
  Twiddles t;
  t.w2r = half == 0 ? w[2 * g] : -w[2 * g + 1];
  t.w2i = half == 0 ? w[2 * g + 1] : w[2 * g];
  t.w1r = w[4 * g + 2 * half];
  t.w1i = w[4 * g + 2 * half + 1];
  t.w3r = t.w1r - 2 * t.w2i * t.w1i;
  t.w3i = 2 * t.w2i * t.w1r - t.w1i;
  return t;
}

void Radix4PassScalar(std::int32_t n, std::int32_t s, float* a, const float* w) noexcept {
  const std::int32_t m = 4 * s;
  // Group 0: T(0) = 1 and T(1) = e^(i pi/4).
  for (std::int32_t j = 0; j < s; j += 2) {
    PlainButterfly(a, j, s, false);
  }
  const float c = w[2];
  for (std::int32_t j = m; j < m + s; j += 2) {
    EighthButterfly(a, j, s, c);
  }
  std::int32_t g = 1;
  for (std::int32_t base = 2 * m; base < n; base += 2 * m, ++g) {
    for (std::int32_t half = 0; half < 2; ++half) {
      const Twiddles t = GroupTwiddles(w, g, half);
      for (std::int32_t j = base + half * m; j < base + half * m + s; j += 2) {
        Butterfly(a, j, s, t.w1r, t.w1i, t.w2r, t.w2i, t.w3r, t.w3i);
      }
    }
  }
}

void LastPassScalar(std::int32_t n, std::int32_t s, float* a, bool conjugate) noexcept {
  if (4 * s == n) {
    for (std::int32_t j = 0; j < s; j += 2) {
      PlainButterfly(a, j, s, conjugate);
    }
    return;
  }
  for (std::int32_t j = 0; j < s; j += 2) {
    float* p0 = a + j;
    float* p1 = p0 + s;
    const float x0r = p0[0] + p1[0];
    const float x0i = p0[1] + p1[1];
    const float x1r = p0[0] - p1[0];
    const float x1i = p0[1] - p1[1];
    p0[0] = x0r;
    p0[1] = conjugate ? -x0i : x0i;
    p1[0] = x1r;
    p1[1] = conjugate ? -x1i : x1i;
  }
}

// --- four-wide forms ----------------------------------------------------------------------------

#if defined(__SSE2__)

// i y = (-yi, yr) on both complex values.
inline __m128 TimesI(__m128 y) noexcept { return _mm_xor_ps(SwapPairs(y), RealSign()); }

// W y = (wr yr + -(wi yi), wr yi + wi yr), with wr and wi holding each W in both lanes of its
// complex value.
inline __m128 Multiply(__m128 wr, __m128 wi, __m128 y) noexcept {
  return _mm_add_ps(_mm_mul_ps(wr, y), _mm_xor_ps(_mm_mul_ps(wi, SwapPairs(y)), RealSign()));
}

struct Sums {
  __m128 x0, x1, x2, x3;
};

inline Sums LoadSums(const float* p0, std::int32_t s) noexcept {
  const __m128 u0 = _mm_loadu_ps(p0);
  const __m128 u1 = _mm_loadu_ps(p0 + s);
  const __m128 u2 = _mm_loadu_ps(p0 + 2 * s);
  const __m128 u3 = _mm_loadu_ps(p0 + 3 * s);
  return {_mm_add_ps(u0, u1), _mm_sub_ps(u0, u1), _mm_add_ps(u2, u3), _mm_sub_ps(u2, u3)};
}

// Two butterflies at j and j + 2 with general twiddles.
inline void Butterfly4(float* a, std::int32_t j, std::int32_t s, __m128 w1r, __m128 w1i, __m128 w2r,
                       __m128 w2i, __m128 w3r, __m128 w3i) noexcept {
  float* p0 = a + j;
  const Sums x = LoadSums(p0, s);
  const __m128 ix3 = TimesI(x.x3);
  _mm_storeu_ps(p0, _mm_add_ps(x.x0, x.x2));
  _mm_storeu_ps(p0 + 2 * s, Multiply(w2r, w2i, _mm_sub_ps(x.x0, x.x2)));
  _mm_storeu_ps(p0 + s, Multiply(w1r, w1i, _mm_add_ps(x.x1, ix3)));
  _mm_storeu_ps(p0 + 3 * s, Multiply(w3r, w3i, _mm_sub_ps(x.x1, ix3)));
}

inline void PlainButterfly4(float* a, std::int32_t j, std::int32_t s, __m128 flip) noexcept {
  float* p0 = a + j;
  const Sums x = LoadSums(p0, s);
  const __m128 ix3 = TimesI(x.x3);
  _mm_storeu_ps(p0, _mm_xor_ps(_mm_add_ps(x.x0, x.x2), flip));
  _mm_storeu_ps(p0 + 2 * s, _mm_xor_ps(_mm_sub_ps(x.x0, x.x2), flip));
  _mm_storeu_ps(p0 + s, _mm_xor_ps(_mm_add_ps(x.x1, ix3), flip));
  _mm_storeu_ps(p0 + 3 * s, _mm_xor_ps(_mm_sub_ps(x.x1, ix3), flip));
}

inline void EighthButterfly4(float* a, std::int32_t j, std::int32_t s, __m128 c) noexcept {
  float* p0 = a + j;
  const Sums x = LoadSums(p0, s);
  const __m128 ix3 = TimesI(x.x3);
  _mm_storeu_ps(p0, _mm_add_ps(x.x0, x.x2));
  _mm_storeu_ps(p0 + 2 * s, TimesI(_mm_sub_ps(x.x0, x.x2)));
  // c (yr - yi, yr + yi)
  __m128 y = _mm_add_ps(x.x1, ix3);
  _mm_storeu_ps(p0 + s, _mm_mul_ps(c, _mm_add_ps(y, _mm_xor_ps(SwapPairs(y), RealSign()))));
  // c (-yr - yi, yr - yi)
  y = _mm_sub_ps(x.x1, ix3);
  const __m128 re = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 im = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 1, 1));
  _mm_storeu_ps(p0 + 3 * s, _mm_mul_ps(c, _mm_sub_ps(_mm_xor_ps(re, RealSign()), im)));
}

// The first pass (s = 2) has one butterfly per half-group, each with its own twiddles: the two
// halves of a group share the registers, first half in the low lanes, second half in the high.
void FirstPassSimd(std::int32_t n, float* a, const float* w) noexcept {
  PlainButterfly(a, 0, 2, false);
  EighthButterfly(a, 8, 2, w[2]);
  std::int32_t g = 1;
  for (std::int32_t base = 16; base < n; base += 16, ++g) {
    float* p = a + base;
    const __m128 r0 = _mm_loadu_ps(p);
    const __m128 r1 = _mm_loadu_ps(p + 4);
    const __m128 r2 = _mm_loadu_ps(p + 8);
    const __m128 r3 = _mm_loadu_ps(p + 12);
    const __m128 u0 = _mm_movelh_ps(r0, r2);
    const __m128 u1 = _mm_movehl_ps(r2, r0);
    const __m128 u2 = _mm_movelh_ps(r1, r3);
    const __m128 u3 = _mm_movehl_ps(r3, r1);
    // W2 = T(g) | i T(g), W1 = T(2g) | T(2g + 1), W3 = (W1r - 2 W2i W1i, 2 W2i W1r - W1i).
    const float tr = w[2 * g];
    const float ti = w[2 * g + 1];
    const __m128 w2r = _mm_setr_ps(tr, tr, -ti, -ti);
    const __m128 w2i = _mm_setr_ps(ti, ti, tr, tr);
    const __m128 w1 = _mm_loadu_ps(w + 4 * g);
    const __m128 w1r = _mm_shuffle_ps(w1, w1, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 w1i = _mm_shuffle_ps(w1, w1, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 twice = _mm_mul_ps(_mm_set1_ps(2.0f), w2i);
    const __m128 w3r = _mm_sub_ps(w1r, _mm_mul_ps(twice, w1i));
    const __m128 w3i = _mm_sub_ps(_mm_mul_ps(twice, w1r), w1i);

    const __m128 x0 = _mm_add_ps(u0, u1);
    const __m128 x1 = _mm_sub_ps(u0, u1);
    const __m128 x2 = _mm_add_ps(u2, u3);
    const __m128 x3 = _mm_sub_ps(u2, u3);
    const __m128 ix3 = TimesI(x3);
    const __m128 q0 = _mm_add_ps(x0, x2);
    const __m128 q2 = Multiply(w2r, w2i, _mm_sub_ps(x0, x2));
    const __m128 q1 = Multiply(w1r, w1i, _mm_add_ps(x1, ix3));
    const __m128 q3 = Multiply(w3r, w3i, _mm_sub_ps(x1, ix3));
    _mm_storeu_ps(p, _mm_movelh_ps(q0, q1));
    _mm_storeu_ps(p + 4, _mm_movelh_ps(q2, q3));
    _mm_storeu_ps(p + 8, _mm_movehl_ps(q1, q0));
    _mm_storeu_ps(p + 12, _mm_movehl_ps(q3, q2));
  }
}

void Radix4PassSimd(std::int32_t n, std::int32_t s, float* a, const float* w) noexcept {
  const std::int32_t m = 4 * s;
  const __m128 none = _mm_setzero_ps();
  for (std::int32_t j = 0; j < s; j += 4) {
    PlainButterfly4(a, j, s, none);
  }
  const __m128 c = _mm_set1_ps(w[2]);
  for (std::int32_t j = m; j < m + s; j += 4) {
    EighthButterfly4(a, j, s, c);
  }
  std::int32_t g = 1;
  for (std::int32_t base = 2 * m; base < n; base += 2 * m, ++g) {
    for (std::int32_t half = 0; half < 2; ++half) {
      const Twiddles t = GroupTwiddles(w, g, half);
      const __m128 v1r = _mm_set1_ps(t.w1r), v1i = _mm_set1_ps(t.w1i);
      const __m128 v2r = _mm_set1_ps(t.w2r), v2i = _mm_set1_ps(t.w2i);
      const __m128 v3r = _mm_set1_ps(t.w3r), v3i = _mm_set1_ps(t.w3i);
      for (std::int32_t j = base + half * m; j < base + half * m + s; j += 4) {
        Butterfly4(a, j, s, v1r, v1i, v2r, v2i, v3r, v3i);
      }
    }
  }
}

void LastPassSimd(std::int32_t n, std::int32_t s, float* a, bool conjugate) noexcept {
  const __m128 flip = conjugate ? ImagSign() : _mm_setzero_ps();
  if (4 * s == n) {
    for (std::int32_t j = 0; j < s; j += 4) {
      PlainButterfly4(a, j, s, flip);
    }
    return;
  }
  for (std::int32_t j = 0; j < s; j += 4) {
    const __m128 u0 = _mm_loadu_ps(a + j);
    const __m128 u1 = _mm_loadu_ps(a + j + s);
    _mm_storeu_ps(a + j, _mm_xor_ps(_mm_add_ps(u0, u1), flip));
    _mm_storeu_ps(a + j + s, _mm_xor_ps(_mm_sub_ps(u0, u1), flip));
  }
}

#endif  // __SSE2__

}  // namespace

void Radix4Pass(FftForm form, std::int32_t n, std::int32_t s, float* a, const float* w) noexcept {
#if defined(__SSE2__)
  if (form == FftForm::kSimd) {
    if (s == 2) {
      FirstPassSimd(n, a, w);
    } else {
      Radix4PassSimd(n, s, a, w);
    }
    return;
  }
#endif
  (void)form;
  Radix4PassScalar(n, s, a, w);
}

void LastPass(FftForm form, std::int32_t n, std::int32_t s, float* a, bool conjugate) noexcept {
#if defined(__SSE2__)
  if (form == FftForm::kSimd && s >= 4) {
    LastPassSimd(n, s, a, conjugate);
    return;
  }
#endif
  (void)form;
  LastPassScalar(n, s, a, conjugate);
}

}  // namespace earstage::detail
