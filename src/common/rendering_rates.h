// The rates the library renders at: two families, 44100 and 48000 Hz, each at its base rate and
// at twice and four times it. Every check of a rate and every choice of a table family starts here.
#pragma once

#include <cstdint>

namespace earstage {

inline constexpr std::int32_t kRenderingRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// The base rate of rate's family (44100 or 48000), or 0 when the library does not render at rate.
constexpr std::int32_t RenderingBaseRate(std::int32_t rate) noexcept {
  for (const std::int32_t supported : kRenderingRates) {
    if (rate == supported) {
      return rate % 44100 == 0 ? 44100 : 48000;
    }
  }
  return 0;
}

}  // namespace earstage
