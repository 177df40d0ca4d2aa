// The stereo engine's per-sample loops, written once over a lane type (lanes.h) and instantiated
// per width by engine_forms.cpp and engine_avx2.cpp. Every width performs the scalar statement on
// every element, so all give the same bits; the elements left over after the last whole vector
// take the scalar form.
#pragma once

#include <cstdint>

#include "engine_forms.h"
#include "lanes.h"

namespace earstage::detail {
namespace {

template <class L>
struct EngineKernels {
  using V = typename L::V;
  static constexpr std::int32_t W = L::kWidth;
  using Scalar = EngineKernels<ScalarLanes>;

  // left[j] = frames[2j], right[j] = frames[2j + 1], each +0 unless zero or normal and finite.
  static void TakeChannels(const float* frames, float* left, float* right,
                           std::int32_t count) noexcept {
    std::int32_t j = 0;
    for (; j + W <= count; j += W) {
      V l, r;
      L::Deinterleave(frames + 2 * j, l, r);
      L::Store(left + j, L::ZeroUnlessNormal(l));
      L::Store(right + j, L::ZeroUnlessNormal(r));
    }
    if constexpr (W > 1) {
      Scalar::TakeChannels(frames + 2 * j, left + j, right + j, count - j);
    }
  }

  // out[2j] = float((0.0 + left0[j]) + left1[j]) gain and out[2j + 1] likewise for the right
  // ear: summed in double precision, rounded once, scaled in single precision.
  static void MixTwo(const float* left0, const float* left1, const float* right0,
                     const float* right1, float gain, float* out, std::int32_t count) noexcept {
    const V g = L::Set(gain);
    std::int32_t j = 0;
    for (; j + W <= count; j += W) {
      L::Interleave(L::Mul(L::SumInDouble(L::Load(left0 + j), L::Load(left1 + j)), g),
                    L::Mul(L::SumInDouble(L::Load(right0 + j), L::Load(right1 + j)), g),
                    out + 2 * j);
    }
    if constexpr (W > 1) {
      Scalar::MixTwo(left0 + j, left1 + j, right0 + j, right1 + j, gain, out + 2 * j, count - j);
    }
  }

  static constexpr EngineForm kForm{W, &TakeChannels, &MixTwo};
};

}  // namespace
}  // namespace earstage::detail
