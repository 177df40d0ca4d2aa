// The kernels of SplitFft, written once over a lane type (lanes.h) and instantiated per width by
// split_fft_forms.cpp and split_fft_avx2.cpp. Each statement is the statement of RealDft's scalar
// form for the same element, so every width gives RealDft's bits.
//
// Layout. The n/2 complex values of a transform of n floats are held as two arrays, real and
// imaginary parts. After the bit-reversal gather the values sit "lane-major": within a run of W
// consecutive 16-value blocks (W the lane count), value r of block l is at r W + l. The first two
// radix-4 passes (spans 1 and 4, which mix values within a 16-value block) then work on whole
// vectors, with per-block twiddles loaded from tables, and a transpose restores the natural
// order for the later passes, whose spans of 16 and more are whole vectors already.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lanes.h"
#include "split_fft_tables.h"

namespace earstage::detail {
namespace {

template <class L>
struct SplitFftKernels {
  using V = typename L::V;
  static constexpr std::int32_t W = L::kWidth;

  struct Twiddles {
    V w1r, w1i, w2r, w2i, w3r, w3i;
  };

  // W3 = W1^3 from W1 and W2 = W1^2: (W1r - 2 W2i W1i, 2 W2i W1r - W1i).
  static Twiddles WithCube(V w1r, V w1i, V w2r, V w2i) noexcept {
    const V twice = L::Mul(L::Set(2.0f), w2i);
    return {w1r, w1i, w2r, w2i, L::Sub(w1r, L::Mul(twice, w1i)), L::Sub(L::Mul(twice, w1r), w1i)};
  }

  // Half-group G of a pass: W2 = T(G/2) in the first half (G even), i T(G/2) in the second; W1 =
  // T(G), where T(p) is pair p of the permuted table.
  static Twiddles BlockTwiddles(const float* table, std::int32_t block) noexcept {
    const std::int32_t g = block >> 1;
    const float tr = table[2 * g];
    const float ti = table[2 * g + 1];
    const bool first = (block & 1) == 0;
    return WithCube(L::Set(table[2 * block]), L::Set(table[2 * block + 1]),
                    L::Set(first ? tr : -ti), L::Set(first ? ti : tr));
  }

  // Per-lane twiddles of W consecutive blocks from a pass table.
  static Twiddles LoadTwiddles(const PassTwiddles& t, std::int32_t at) noexcept {
    return WithCube(L::Load(t.w1r + at), L::Load(t.w1i + at), L::Load(t.w2r + at),
                    L::Load(t.w2i + at));
  }

  // The butterflies of a radix-4 pass on the values at re/im + 0, step, 2 step, 3 step. All start
  // from x0 = u0 + u1, x1 = u0 - u1, x2 = u2 + u3, x3 = u2 - u3 and store x0 + x2 at 0,
  // W2 (x0 - x2) at 2 step, W1 (x1 + i x3) at step and W3 (x1 - i x3) at 3 step.
  enum class Kind { kPlain, kConjugated, kEighth, kGeneral };

  template <Kind kKind>
  static void Butterfly(float* re, float* im, std::ptrdiff_t step, const Twiddles* t,
                        float eighth) noexcept {
    const V u0r = L::Load(re), u0i = L::Load(im);
    const V u1r = L::Load(re + step), u1i = L::Load(im + step);
    const V u2r = L::Load(re + 2 * step), u2i = L::Load(im + 2 * step);
    const V u3r = L::Load(re + 3 * step), u3i = L::Load(im + 3 * step);
    const V x0r = L::Add(u0r, u1r), x0i = L::Add(u0i, u1i);
    const V x1r = L::Sub(u0r, u1r), x1i = L::Sub(u0i, u1i);
    const V x2r = L::Add(u2r, u3r), x2i = L::Add(u2i, u3i);
    const V x3r = L::Sub(u2r, u3r), x3i = L::Sub(u2i, u3i);
    const V p0r = L::Add(x0r, x2r), p0i = L::Add(x0i, x2i);
    const V yr0 = L::Sub(x0r, x2r), yi0 = L::Sub(x0i, x2i);
    const V yr1 = L::Sub(x1r, x3i), yi1 = L::Add(x1i, x3r);
    const V yr3 = L::Add(x1r, x3i), yi3 = L::Sub(x1i, x3r);
    if constexpr (kKind == Kind::kPlain) {
      L::Store(re, p0r), L::Store(im, p0i);
      L::Store(re + 2 * step, yr0), L::Store(im + 2 * step, yi0);
      L::Store(re + step, yr1), L::Store(im + step, yi1);
      L::Store(re + 3 * step, yr3), L::Store(im + 3 * step, yi3);
    } else if constexpr (kKind == Kind::kConjugated) {
      L::Store(re, p0r), L::Store(im, L::Neg(p0i));
      L::Store(re + 2 * step, yr0), L::Store(im + 2 * step, L::Neg(yi0));
      L::Store(re + step, yr1), L::Store(im + step, L::Neg(yi1));
      L::Store(re + 3 * step, yr3), L::Store(im + 3 * step, L::Neg(yi3));
    } else if constexpr (kKind == Kind::kEighth) {
      // W2 = i, W1 = c (1 + i), W3 = c (-1 + i), c = cos(pi/4): no general products.
      const V c = L::Set(eighth);
      L::Store(re, p0r), L::Store(im, p0i);
      L::Store(re + 2 * step, L::Neg(yi0)), L::Store(im + 2 * step, yr0);
      L::Store(re + step, L::Mul(c, L::Sub(yr1, yi1)));
      L::Store(im + step, L::Mul(c, L::Add(yr1, yi1)));
      L::Store(re + 3 * step, L::Mul(c, L::Sub(L::Neg(yr3), yi3)));
      L::Store(im + 3 * step, L::Mul(c, L::Sub(yr3, yi3)));
    } else {
      L::Store(re, p0r), L::Store(im, p0i);
      L::Store(re + 2 * step, L::Sub(L::Mul(t->w2r, yr0), L::Mul(t->w2i, yi0)));
      L::Store(im + 2 * step, L::Add(L::Mul(t->w2r, yi0), L::Mul(t->w2i, yr0)));
      L::Store(re + step, L::Sub(L::Mul(t->w1r, yr1), L::Mul(t->w1i, yi1)));
      L::Store(im + step, L::Add(L::Mul(t->w1r, yi1), L::Mul(t->w1i, yr1)));
      L::Store(re + 3 * step, L::Sub(L::Mul(t->w3r, yr3), L::Mul(t->w3i, yi3)));
      L::Store(im + 3 * step, L::Add(L::Mul(t->w3r, yi3), L::Mul(t->w3i, yr3)));
    }
  }

  // The bit-reversal gather. Block B (values 16 B ... 16 B + 15) is handled in run B mod R,
  // lane B div R, R = M/(16 W) runs, and its value r sits at r W + lane of its run. Value r of
  // block lane R + run is input value rev(16 B + r) = reverseRow[r] + reverseRun[run] +
  // rev(lane): a run's row reads W consecutive input values, in bit-reversed lane order.
  static std::int32_t Source(const SplitFftTables& t, std::int32_t run, std::int32_t r,
                             std::int32_t lane) noexcept {
    std::int32_t reversedLane = 0;
    for (std::int32_t b = 1, v = lane; b < W; b <<= 1, v >>= 1) {
      reversedLane = (reversedLane << 1) | (v & 1);
    }
    return t.reverseRow[r] + t.reverseRun[run] + reversedLane;
  }

  // Real samples x[0], x[stride], ... up to length, zero beyond, as complex input values.
  static void GatherReal(const SplitFftTables& t, const float* x, std::int32_t stride,
                         std::int32_t length, float* re, float* im) noexcept {
    const std::int32_t m = t.complexCount;
    if (stride != 1 && length == m) {
      // The kernel's block read with a stride (one channel of interleaved frames): the same rows,
      // one value at a time.
      const std::ptrdiff_t s = stride;
      for (std::int32_t run = 0; run < t.runs; ++run) {
        float* runRe = re + 16 * W * run;
        float* runIm = im + 16 * W * run;
        for (std::int32_t r = 0; r < 16; r += 2) {
          for (std::int32_t l = 0; l < W; ++l) {
            const std::int32_t p = 2 * Source(t, run, r, l);
            runRe[r * W + l] = x[p * s];
            runIm[r * W + l] = x[(p + 1) * s];
            runRe[(r + 1) * W + l] = 0.0f;
            runIm[(r + 1) * W + l] = 0.0f;
          }
        }
      }
      return;
    }
    if (stride == 1 && length == m) {
      // The kernel's block: the second half is zero padding, which is where the odd rows come
      // from (reverseRow[r] >= M/2 for odd r).
      const V zero = L::Set(0.0f);
      for (std::int32_t run = 0; run < t.runs; ++run) {
        float* runRe = re + 16 * W * run;
        float* runIm = im + 16 * W * run;
        for (std::int32_t r = 0; r < 16; r += 2) {
          V vr, vi;
          L::Deinterleave(x + 2 * (t.reverseRow[r] + t.reverseRun[run]), vr, vi);
          L::Store(runRe + r * W, L::BitReverseLanes(vr));
          L::Store(runIm + r * W, L::BitReverseLanes(vi));
          L::Store(runRe + (r + 1) * W, zero);
          L::Store(runIm + (r + 1) * W, zero);
        }
      }
      return;
    }
    const std::ptrdiff_t s = stride;
    for (std::int32_t run = 0; run < t.runs; ++run) {
      float* runRe = re + 16 * W * run;
      float* runIm = im + 16 * W * run;
      for (std::int32_t r = 0; r < 16; ++r) {
        for (std::int32_t l = 0; l < W; ++l) {
          const std::int32_t p = 2 * Source(t, run, r, l);
          runRe[r * W + l] = p < length ? x[p * s] : 0.0f;
          runIm[r * W + l] = p + 1 < length ? x[(p + 1) * s] : 0.0f;
        }
      }
    }
  }

  static void GatherComplex(const SplitFftTables& t, const float* inRe, const float* inIm,
                            float* re, float* im) noexcept {
    for (std::int32_t run = 0; run < t.runs; ++run) {
      float* runRe = re + 16 * W * run;
      float* runIm = im + 16 * W * run;
      for (std::int32_t r = 0; r < 16; ++r) {
        const std::int32_t p = t.reverseRow[r] + t.reverseRun[run];
        L::Store(runRe + r * W, L::BitReverseLanes(L::Load(inRe + p)));
        L::Store(runIm + r * W, L::BitReverseLanes(L::Load(inIm + p)));
      }
    }
  }

  // The passes of spans 1 and 4 on the 16 values of one block, one value at a time: blocks 0
  // and 1 hold half-groups 0 and 1 (no twiddles, and the eighth-turn butterfly).
  static void FirstPassesOfBlock(const SplitFftTables& t, float* re, float* im, std::int32_t block,
                                 std::int32_t at) noexcept {
    using S = SplitFftKernels<ScalarLanes>;
    const float eighth = t.twiddles[2];
    for (std::int32_t a = 0; a < 4; ++a) {
      const std::int32_t g = 4 * block + a;
      if (g == 0) {
        S::template Butterfly<S::Kind::kPlain>(re + 4 * a, im + 4 * a, 1, nullptr, 0.0f);
      } else if (g == 1) {
        S::template Butterfly<S::Kind::kEighth>(re + 4 * a, im + 4 * a, 1, nullptr, eighth);
      } else {
        const auto tw = S::LoadTwiddles(t.pass1, a * t.blocks + at);
        S::template Butterfly<S::Kind::kGeneral>(re + 4 * a, im + 4 * a, 1, &tw, 0.0f);
      }
    }
    for (std::int32_t b = 0; b < 4; ++b) {
      if (block == 0) {
        S::template Butterfly<S::Kind::kPlain>(re + b, im + b, 4, nullptr, 0.0f);
      } else if (block == 1) {
        S::template Butterfly<S::Kind::kEighth>(re + b, im + b, 4, nullptr, eighth);
      } else {
        const auto tw = S::LoadTwiddles(t.pass4, at);
        S::template Butterfly<S::Kind::kGeneral>(re + b, im + b, 4, &tw, 0.0f);
      }
    }
  }

  // Passes of spans 1 and 4 on the gathered values (re, im), then the transpose of each run into
  // natural order (outRe, outIm). The pass tables are laid out per run and lane.
  static void FirstPasses(const SplitFftTables& t, float* re, float* im, float* outRe,
                          float* outIm) noexcept {
    const std::int32_t runs = t.runs;
    for (std::int32_t run = 0; run < runs; ++run) {
      float* runRe = re + 16 * W * run;
      float* runIm = im + 16 * W * run;
      // Blocks 0 and 1 take RealDft's special butterflies: their lanes are kept aside and
      // redone.
      float keptRe[2][16];
      float keptIm[2][16];
      std::int32_t keptLane[2];
      std::int32_t kept = 0;
      for (std::int32_t l = 0; l < W && t.realDftFirstBlocks; ++l) {
        if (l * runs + run < 2) {
          for (std::int32_t r = 0; r < 16; ++r) {
            keptRe[kept][r] = runRe[r * W + l];
            keptIm[kept][r] = runIm[r * W + l];
          }
          keptLane[kept++] = l;
        }
      }
      for (std::int32_t a = 0; a < 4; ++a) {
        const Twiddles tw = LoadTwiddles(t.pass1, a * t.blocks + W * run);
        Butterfly<Kind::kGeneral>(runRe + 4 * a * W, runIm + 4 * a * W, W, &tw, 0.0f);
      }
      const Twiddles tw = LoadTwiddles(t.pass4, W * run);
      for (std::int32_t b = 0; b < 4; ++b) {
        Butterfly<Kind::kGeneral>(runRe + b * W, runIm + b * W, 4 * W, &tw, 0.0f);
      }
      for (std::int32_t k = 0; k < kept; ++k) {
        const std::int32_t l = keptLane[k];
        FirstPassesOfBlock(t, keptRe[k], keptIm[k], l * runs + run, W * run + l);
        for (std::int32_t r = 0; r < 16; ++r) {
          runRe[r * W + l] = keptRe[k][r];
          runIm[r * W + l] = keptIm[k][r];
        }
      }
      // Row r, lane l of the run is value r of block l runs + run.
      for (std::int32_t h = 0; h < 16; h += W) {
        L::Transpose(runRe + h * W, W, outRe + 16 * run + h, 16 * runs);
        L::Transpose(runIm + h * W, W, outIm + 16 * run + h, 16 * runs);
      }
    }
  }

  // A pass of span q >= 16 in natural order: half-group G covers 4q values from 4q G.
  static void Pass(const SplitFftTables& t, std::int32_t q, float* re, float* im) noexcept {
    const std::int32_t groups = t.complexCount / (4 * q);
    for (std::int32_t j = 0; j < q; j += W) {
      Butterfly<Kind::kPlain>(re + j, im + j, q, nullptr, 0.0f);
    }
    const float eighth = t.twiddles[2];
    for (std::int32_t j = 4 * q; j < 5 * q; j += W) {
      Butterfly<Kind::kEighth>(re + j, im + j, q, nullptr, eighth);
    }
    for (std::int32_t g = 2; g < groups; ++g) {
      const Twiddles tw = BlockTwiddles(t.twiddles, g);
      for (std::int32_t j = 4 * q * g; j < 4 * q * g + q; j += W) {
        Butterfly<Kind::kGeneral>(re + j, im + j, q, &tw, 0.0f);
      }
    }
  }

  // The last pass, without twiddles: radix-4 when 4q = M, radix-2 when 2q = M.
  template <bool kConjugate>
  static void LastPass(const SplitFftTables& t, std::int32_t q, float* re, float* im) noexcept {
    if (4 * q == t.complexCount) {
      for (std::int32_t j = 0; j < q; j += W) {
        Butterfly<kConjugate ? Kind::kConjugated : Kind::kPlain>(re + j, im + j, q, nullptr, 0.0f);
      }
      return;
    }
    for (std::int32_t j = 0; j < q; j += W) {
      const V u0r = L::Load(re + j), u0i = L::Load(im + j);
      const V u1r = L::Load(re + j + q), u1i = L::Load(im + j + q);
      const V s = L::Add(u0i, u1i);
      const V d = L::Sub(u0i, u1i);
      L::Store(re + j, L::Add(u0r, u1r));
      L::Store(im + j, kConjugate ? L::Neg(s) : s);
      L::Store(re + j + q, L::Sub(u0r, u1r));
      L::Store(im + j + q, kConjugate ? L::Neg(d) : d);
    }
  }

  template <bool kConjugate>
  static void ComplexPasses(const SplitFftTables& t, float* re, float* im) noexcept {
    std::int32_t q = 16;
    while (4 * q < t.complexCount) {
      Pass(t, q, re, im);
      q *= 4;
    }
    LastPass<kConjugate>(t, q, re, im);
  }

  // One split step on W pairs: values c ... c + W - 1 (a) with their mirrors M - c ... (b, held
  // in reverse order so that lane i of b mirrors lane i of a).
  template <bool kForward>
  static void SplitStep(const SplitFftTables& t, std::int32_t c, const float* inRe,
                        const float* inIm, float* outRe, float* outIm) noexcept {
    const std::int32_t k = t.complexCount - c - (W - 1);
    const V wr = L::Load(t.splitRe + c);
    const V wi = L::Load(t.splitIm + c);
    const V ar = L::Load(inRe + c), ai = L::Load(inIm + c);
    const V br = L::Reverse(L::Load(inRe + k)), bi = L::Reverse(L::Load(inIm + k));
    const V xr = L::Sub(ar, br);
    const V xi = L::Add(ai, bi);
    if constexpr (kForward) {
      const V yr = L::Sub(L::Mul(wr, xr), L::Mul(wi, xi));
      const V yi = L::Add(L::Mul(wr, xi), L::Mul(wi, xr));
      L::Store(outRe + c, L::Sub(ar, yr));
      L::Store(outIm + c, L::Sub(ai, yi));
      L::Store(outRe + k, L::Reverse(L::Add(br, yr)));
      L::Store(outIm + k, L::Reverse(L::Sub(bi, yi)));
    } else {
      const V yr = L::Add(L::Mul(wr, xr), L::Mul(wi, xi));
      const V yi = L::Sub(L::Mul(wr, xi), L::Mul(wi, xr));
      L::Store(outRe + c, L::Sub(ar, yr));
      L::Store(outIm + c, L::Sub(yi, ai));
      L::Store(outRe + k, L::Reverse(L::Add(br, yr)));
      L::Store(outIm + k, L::Reverse(L::Sub(yi, bi)));
    }
  }

  // The split steps c = 1 ... M/2 - 1, W at a time and the rest one at a time. The middle value
  // M/2 is left to the caller. The wide forms start their vectors at c = 0 (M/2 is a multiple of
  // their width): that lane and its mirror M compute values the caller then overwrites, and no
  // step is left to the scalar form. Both arrays then hold M + 1 values.
  template <bool kForward>
  static void SplitSteps(const SplitFftTables& t, const float* inRe, const float* inIm,
                         float* outRe, float* outIm) noexcept {
    const std::int32_t half = t.complexCount / 2;
    std::int32_t c = W > 1 ? 0 : 1;
    for (; c + W <= half; c += W) {
      SplitStep<kForward>(t, c, inRe, inIm, outRe, outIm);
    }
    for (; c < half; ++c) {
      SplitFftKernels<ScalarLanes>::template SplitStep<kForward>(t, c, inRe, inIm, outRe, outIm);
    }
  }

  // Real samples x[0], x[stride], ... (length of them, zero beyond) to the split spectrum of
  // M + 1 bins in (re, im); (scratchRe, scratchIm) hold M values each.
  static void Forward(const SplitFftTables& t, const float* x, std::int32_t stride,
                      std::int32_t length, float* re, float* im, float* scratchRe,
                      float* scratchIm) noexcept {
    GatherReal(t, x, stride, length, scratchRe, scratchIm);
    FirstPasses(t, scratchRe, scratchIm, re, im);
    ComplexPasses<false>(t, re, im);
    // DC and Nyquist share value 0.
    const std::int32_t m = t.complexCount;
    const float dc = re[0];
    const float nyquist = im[0];
    re[m] = 0.0f;  // read by the wide forms' lane 0, whatever the caller left there
    im[m] = 0.0f;
    SplitSteps<true>(t, re, im, re, im);
    re[0] = dc + nyquist;
    re[m] = dc - nyquist;
    im[0] = 0.0f;
    im[m] = 0.0f;
  }

  // The split spectrum (re, im; M + 1 bins, imaginary parts of DC and Nyquist ignored) to the
  // unscaled inverse: sample 2c in outRe[c], sample 2c + 1 in outIm[c]. (re, im) are only read;
  // (outRe, outIm) hold M + 1 values each (the last is scratch), (scratchRe, scratchIm) M.
  static void Inverse(const SplitFftTables& t, const float* re, const float* im, float* outRe,
                      float* outIm, float* scratchRe, float* scratchIm) noexcept {
    const std::int32_t m = t.complexCount;
    const std::int32_t half = m / 2;
    const float nyquist = 0.5f * (re[0] - re[m]);
    SplitSteps<false>(t, re, im, outRe, outIm);
    outRe[0] = re[0] - nyquist;
    outIm[0] = -nyquist;
    outRe[half] = re[half];
    outIm[half] = -im[half];
    GatherComplex(t, outRe, outIm, scratchRe, scratchIm);
    FirstPasses(t, scratchRe, scratchIm, outRe, outIm);
    ComplexPasses<true>(t, outRe, outIm);
  }
};

}  // namespace
}  // namespace earstage::detail
