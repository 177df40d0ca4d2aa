// The argument check both renderers' Create share: 1 to kMaxChannels loudspeakers, each with a
// left and a right response of length samples, gains for all, and room for lead more samples.
#pragma once

#include <cstdint>

namespace earstage::detail {

inline bool ValidResponseArguments(std::int32_t channels, std::int32_t maxChannels,
                                   const float* const* left, const float* const* right,
                                   std::int32_t length, const float* gains,
                                   std::int32_t lead) noexcept {
  if (channels < 1 || channels > maxChannels || left == nullptr || right == nullptr ||
      gains == nullptr || length < 1 || length > INT32_MAX - lead) {
    return false;
  }
  for (std::int32_t c = 0; c < channels; ++c) {
    if (left[c] == nullptr || right[c] == nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace earstage::detail
