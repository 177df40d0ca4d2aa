// The one crossfade shape of every swap between renderers (a room for another, a listener's file
// for the room): a raised cosine, whose incoming and outgoing weights (the same curve read
// backwards) sum to one and have zero slope at either end, so the fade joins the steady signal on
// both sides without a corner.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace earstage {

// Fills weights[0 ... frames - 1] with the incoming signal's weight at each frame of the fade.
inline void FillFadeIn(float* weights, std::int32_t frames) noexcept {
  for (std::int32_t j = 0; j < frames; ++j) {
    const double phase = std::numbers::pi * (j + 0.5) / frames;
    weights[j] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
  }
}

}  // namespace earstage
