/*
 * Returns linear factors, not decibels; centre, surrounds and values outside the enumeration share
 * the default.
 */
#include "loudspeaker_weight.h"

namespace earstage {

float LoudspeakerWeight(Loudspeaker speaker) noexcept {
  switch (speaker) {
    case Loudspeaker::kFrontLeft:
    case Loudspeaker::kFrontRight:
    case Loudspeaker::kLowFrequency:
      return 1.0f;
    default:
      return 0.70710678f;
  }
}

}  // namespace earstage
