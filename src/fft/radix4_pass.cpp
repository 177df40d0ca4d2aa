#include "radix4_pass.h"

namespace earstage::detail {
namespace {

// Every butterfly below starts from the same four sums of its inputs u0..u3 at j, j+s, j+2s,
// j+3s: x0 = u0 + u1, x1 = u0 - u1, x2 = u2 + u3, x3 = u2 - u3. Its outputs are
// j: x0 + x2, j+2s: W2 (x0 - x2), j+s: W1 (x1 + i x3), j+3s: W3 (x1 - i x3).
// A complex product W y is always (Wr yr - Wi yi, Wr yi + Wi yr).

// The four sums every butterfly starts from.
struct ScalarSums {
  float x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
};

inline ScalarSums FourSums(const float* p0, const float* p1, const float* p2,
                           const float* p3) noexcept {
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

}  // namespace

void Radix4Pass(std::int32_t n, std::int32_t s, float* a, const float* w) noexcept {
  Radix4PassScalar(n, s, a, w);
}

void LastPass(std::int32_t n, std::int32_t s, float* a, bool conjugate) noexcept {
  LastPassScalar(n, s, a, conjugate);
}

}  // namespace earstage::detail
