#include "real_fft.h"

#include <cmath>
#include <cstring>

namespace earstage {
namespace {

// The largest size whose table of 2n floats still has a representable length.
constexpr std::int32_t kLargestSize = std::int32_t{1} << 29;

// Table precision: the step is atan(1) in single precision divided by h in single precision;
// every angle is the single-precision product index * step; cos and sin run in double on that
// angle and are rounded to single. Tables built this way are the same wherever the C library's
// cos and sin agree to within that final rounding.
float TableStep(std::int32_t h) noexcept {
  return static_cast<float>(std::atan(1.0)) / static_cast<float>(h);
}
float TableAngle(std::int32_t index, float step) noexcept {
  return static_cast<float>(index) * step;
}
float TableCos(float angle) noexcept {
  return static_cast<float>(std::cos(static_cast<double>(angle)));
}
float TableSin(float angle) noexcept {
  return static_cast<float>(std::sin(static_cast<double>(angle)));
}

// Moves complex value r of data (n floats, n/2 float pairs) to the index whose log2(n/2)-bit
// pattern is r reversed. Instead of an index table it keeps the bit-reversed offsets of the
// high bits, offset[0 .. m-1], and walks the low bits in the loops.
void BitReversePermute(std::int32_t n, std::int32_t* offset, float* data) noexcept {
  // A complex value moves as one 8-byte word.
  const auto exchange = [data](std::int32_t p, std::int32_t q) noexcept {
    std::uint64_t atP;
    std::uint64_t atQ;
    std::memcpy(&atP, data + p, sizeof atP);
    std::memcpy(&atQ, data + q, sizeof atQ);
    std::memcpy(data + p, &atQ, sizeof atQ);
    std::memcpy(data + q, &atP, sizeof atP);
  };
  offset[0] = 0;
  std::int32_t l = n;
  std::int32_t m = 1;
  while (8 * m < l) {
    l >>= 1;
    for (std::int32_t j = 0; j < m; ++j) {
      offset[m + j] = offset[j] + l;
    }
    m <<= 1;
  }
  // Now l = 8m (an odd number of index bits) or l = 4m (an even number).
  if (8 * m == l) {
    for (std::int32_t k = 0; k < m; ++k) {
      for (std::int32_t j = 0; j < k; ++j) {
        const std::int32_t p = 2 * j + offset[k];
        const std::int32_t q = 2 * k + offset[j];
        exchange(p, q);
        exchange(p + 2 * m, q + 4 * m);
        exchange(p + 4 * m, q + 2 * m);
        exchange(p + 6 * m, q + 6 * m);
      }
      const std::int32_t p = 2 * k + offset[k] + 2 * m;
      exchange(p, p + 2 * m);
    }
  } else {
    for (std::int32_t k = 1; k < m; ++k) {
      for (std::int32_t j = 0; j < k; ++j) {
        const std::int32_t p = 2 * j + offset[k];
        const std::int32_t q = 2 * k + offset[j];
        exchange(p, q);
        exchange(p + 2 * m, q + 2 * m);
      }
    }
  }
}

// Twiddles for transforms of up to 4 nw floats: the first quadrant of the unit circle in nw/2
// pairs (cos(k pi/nw), sin(k pi/nw)), stored in bit-reversed pair order so that the table of a
// larger size also serves every smaller one. Marks the cosine table as stale (work[1] = 1).
void MakeTwiddleTable(std::int32_t nw, std::int32_t* work, float* w) noexcept {
  work[0] = nw;
  work[1] = 1;
  if (nw <= 2) {
    return;
  }
  const std::int32_t h = nw / 2;
  const float step = TableStep(h);
  w[0] = 1;
  w[1] = 0;
  w[h] = TableCos(TableAngle(h, step));
  w[h + 1] = w[h];
  if (h <= 2) {
    return;
  }
  // Pair j/2 and its mirror about pi/4 share one cos/sin evaluation.
  for (std::int32_t j = 2; j < h; j += 2) {
    const float angle = TableAngle(j, step);
    const float c = TableCos(angle);
    const float s = TableSin(angle);
    w[j] = c;
    w[j + 1] = s;
    w[nw - j] = s;
    w[nw - j + 1] = c;
  }
  BitReversePermute(nw, work + 2, w);
}

// Half-weight cosines of the split step for transforms of up to 4 nc floats:
// c[0] = cos(pi/4), c[h] = c[0]/2, c[j] = cos(j pi/(4h))/2, c[nc-j] = sin(j pi/(4h))/2.
void MakeCosineTable(std::int32_t nc, std::int32_t* work, float* c) noexcept {
  work[1] = nc;
  if (nc <= 1) {
    return;
  }
  const std::int32_t h = nc / 2;
  const float step = TableStep(h);
  c[0] = TableCos(TableAngle(h, step));
  c[h] = 0.5f * c[0];
  for (std::int32_t j = 1; j < h; ++j) {
    const float angle = TableAngle(j, step);
    c[j] = 0.5f * TableCos(angle);
    c[nc - j] = 0.5f * TableSin(angle);
  }
}

// The n/2-point complex transform of bit-reversed data, e^(+i) kernel. For n = 8192 the spans
// are 2, 8, 32, 128, 512 and a radix-4 last pass of 2048.
std::int32_t RunTwiddledPasses(std::int32_t n, float* a, const float* w) noexcept {
  std::int32_t s = 2;
  if (n > 8) {
    detail::Radix4Pass(n, 2, a, w);
    s = 8;
    while (4 * s < n) {
      detail::Radix4Pass(n, s, a, w);
      s *= 4;
    }
  }
  return s;
}

void ComplexFftForward(std::int32_t n, float* a, const float* w) noexcept {
  const std::int32_t s = RunTwiddledPasses(n, a, w);
  detail::LastPass(n, s, a, false);
}

// The same passes; the last stores conjugates. Fed conjugated data (by RealSplitBackward) the
// pair computes the transform with the opposite sign of the exponent.
void ComplexFftBackward(std::int32_t n, float* a, const float* w) noexcept {
  const std::int32_t s = RunTwiddledPasses(n, a, w);
  detail::LastPass(n, s, a, true);
}

// Turns the complex transform of the even/odd sample pairs into the spectrum of the real input:
// step j (j = 2, 4, ..., m - 2) combines bin j with its mirror k = n - j, using the cosines
// kk = ks j/2 and nc - kk of a table that may belong to a larger size. The middle pair a[m],
// a[m+1] is final as it stands.
inline void SplitForwardStep(float* a, std::int32_t j, std::int32_t k, float wr,
                             float wi) noexcept {
  const float xr = a[j] - a[k];
  const float xi = a[j + 1] + a[k + 1];
  const float yr = wr * xr - wi * xi;
  const float yi = wr * xi + wi * xr;
  a[j] -= yr;
  a[j + 1] -= yi;
  a[k] += yr;
  a[k + 1] -= yi;
}

// The inverse step, leaving the complex data conjugated for ComplexFftBackward.
inline void SplitBackwardStep(float* a, std::int32_t j, std::int32_t k, float wr,
                              float wi) noexcept {
  const float xr = a[j] - a[k];
  const float xi = a[j + 1] + a[k + 1];
  const float yr = wr * xr + wi * xi;
  const float yi = wr * xi - wi * xr;
  a[j] -= yr;
  a[j + 1] = yi - a[j + 1];
  a[k] += yr;
  a[k + 1] = yi - a[k + 1];
}

void RealSplitForward(std::int32_t n, float* a, std::int32_t nc, const float* c) noexcept {
  const std::int32_t m = n >> 1;
  const std::int32_t ks = 2 * nc / m;
  std::int32_t kk = 0;
  for (std::int32_t j = 2; j < m; j += 2) {
    kk += ks;
    SplitForwardStep(a, j, n - j, 0.5f - c[nc - kk], c[kk]);
  }
}

// Conjugates a[1] before and a[m+1] after the steps.
void RealSplitBackward(std::int32_t n, float* a, std::int32_t nc, const float* c) noexcept {
  const std::int32_t m = n >> 1;
  a[1] = -a[1];
  const std::int32_t ks = 2 * nc / m;
  std::int32_t kk = 0;
  for (std::int32_t j = 2; j < m; j += 2) {
    kk += ks;
    SplitBackwardStep(a, j, n - j, 0.5f - c[nc - kk], c[kk]);
  }
  a[m + 1] = -a[m + 1];
}

}  // namespace

namespace detail {

void BuildTables(std::int32_t n, std::int32_t* work, float* table) noexcept {
  // Tables are built on first use and rebuilt only for a larger size; a smaller size reads the
  // prefix of the twiddles and every ks-th cosine.
  if (n > 4 * work[0]) {
    MakeTwiddleTable(n >> 2, work, table);
  }
  if (n > 4 * work[1]) {
    MakeCosineTable(n >> 2, work, table + work[0]);
  }
}

std::int32_t WorkLength(std::int32_t n) noexcept {
  const float root = static_cast<float>(std::sqrt(static_cast<double>(n)));
  return static_cast<std::int32_t>(static_cast<double>(root)) + 2;
}

}  // namespace detail

void RealDft(std::int32_t n, std::int32_t direction, float* a, std::int32_t* work,
             float* table) noexcept {
  detail::BuildTables(n, work, table);
  const std::int32_t nw = work[0];
  const std::int32_t nc = work[1];
  const float* cosines = table + nw;

  if (direction >= 0) {
    if (n > 4) {
      BitReversePermute(n, work + 2, a);
      ComplexFftForward(n, a, table);
      RealSplitForward(n, a, nc, cosines);
    } else if (n == 4) {
      ComplexFftForward(n, a, table);
    }
    // DC and Nyquist share the first complex value: a[0] + a[1] and a[0] - a[1].
    const float nyquist = a[0] - a[1];
    a[0] += a[1];
    a[1] = nyquist;
  } else {
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4) {
      RealSplitBackward(n, a, nc, cosines);
      BitReversePermute(n, work + 2, a);
      ComplexFftBackward(n, a, table);
    } else if (n == 4) {
      // With two complex points both directions coincide.
      ComplexFftForward(n, a, table);
    }
  }
}

Owned<RealFft> RealFft::Create(std::int32_t size) noexcept {
  if (size < 2 || size > kLargestSize || (size & (size - 1)) != 0) {
    return Owned<RealFft>();
  }
  Owned<RealFft> fft = MakeOwned<RealFft>();
  if (!fft) {
    return fft;
  }
  // Zero in work[0] and work[1]: no table built yet. Only the first n/2 floats of the table are
  // ever used (twiddles, then cosines).
  if (!fft->table_.AllocateZeroed(2 * size) ||
      !fft->work_.AllocateZeroed(detail::WorkLength(size))) {
    return Owned<RealFft>();
  }
  fft->size_ = size;
  return fft;
}

}  // namespace earstage
