// The renderers' per-sample loops, written once over a lane type (lanes.h) and instantiated per
// width by render_forms.cpp and render_avx2.cpp. Every width performs the scalar statement on
// every element, so all give the same bits; the elements left over after the last whole vector
// take the scalar form.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lanes.h"
#include "render_forms.h"

namespace earstage::detail {
namespace {

template <class L>
struct RenderKernels {
  using V = typename L::V;
  static constexpr std::int32_t W = L::kWidth;
  using Scalar = RenderKernels<ScalarLanes>;

  static void TakeSamples(const float* in, float* out, std::int32_t count) noexcept {
    std::int32_t i = 0;
    for (; i + W <= count; i += W) {
      L::Store(out + i, L::ZeroUnlessWithin(L::Load(in + i), kLargestSample));
    }
    if constexpr (W > 1) {
      Scalar::TakeSamples(in + i, out + i, count - i);
    }
  }

  static void SplitFrames(const float* frames, std::int32_t channels, std::int32_t count,
                          float* lines, std::ptrdiff_t lineStride) noexcept {
    std::int32_t j = 0;
    if (channels == W) {
      // W frames of W channels are a square: its transpose is W frames of each channel.
      for (; j + W <= count; j += W) {
        L::Transpose(frames + static_cast<std::ptrdiff_t>(j) * W, W, lines + j, lineStride);
      }
    } else if (channels == 2) {
      for (; j + W <= count; j += W) {
        V left, right;
        L::Deinterleave(frames + static_cast<std::ptrdiff_t>(j) * 2, left, right);
        L::Store(lines + j, left);
        L::Store(lines + lineStride + j, right);
      }
    }
    for (std::int32_t c = 0; c < channels; ++c) {
      for (std::int32_t i = j; i < count; ++i) {
        lines[c * lineStride + i] = frames[static_cast<std::ptrdiff_t>(i) * channels + c];
      }
    }
  }

  static void InterleaveTwo(const float* left, const float* right, float gain, float* out,
                            std::int32_t count) noexcept {
    const V g = L::Set(gain);
    std::int32_t j = 0;
    for (; j + W <= count; j += W) {
      L::Interleave(L::Mul(L::Load(left + j), g), L::Mul(L::Load(right + j), g), out + 2 * j);
    }
    if constexpr (W > 1) {
      Scalar::InterleaveTwo(left + j, right + j, gain, out + 2 * j, count - j);
    }
  }

  static void DirectFrames(const DirectOperands& o, std::int32_t first, std::int32_t from,
                           std::int32_t to, float* out) noexcept {
    const std::int32_t channels = o.channels;
    for (std::int32_t q0 = from; q0 < to; q0 += W) {
      V left = L::Set(0.0f);
      V right = L::Set(0.0f);
      const std::int32_t end = std::min(q0 + W, to);
      for (std::int32_t j = first; j < end; ++j) {
        const float* x = o.x + static_cast<std::ptrdiff_t>(j) * channels;
        for (std::int32_t c = 0; c < channels; ++c) {
          const V xv = L::Set(x[c]);
          const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(c) * o.stride + q0 - j;
          left = L::Add(left, L::Mul(xv, L::Load(o.head[0] + at)));
          right = L::Add(right, L::Mul(xv, L::Load(o.head[1] + at)));
        }
      }
      float sums[2][W];
      L::Store(sums[0], left);
      L::Store(sums[1], right);
      for (std::int32_t l = 0; l < end - q0; ++l) {
        const std::int32_t q = q0 + l;
        out[2 * (q - from)] = o.ring[0][q] + sums[0][l];
        out[2 * (q - from) + 1] = o.ring[1][q] + sums[1][l];
      }
    }
  }

  static constexpr RenderForm kForm{W, &TakeSamples, &SplitFrames, &InterleaveTwo, &DirectFrames};
};

}  // namespace
}  // namespace earstage::detail
