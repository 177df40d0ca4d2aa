// Where each loudspeaker stands, in degrees of azimuth, positive to the listener's left: the
// positions the built-in rooms were made for, at which a response file that holds many directions
// (SOFA) is looked up. Fronts stand at +-30 degrees, the centre (and the low-frequency channel,
// which has no direction of its own) at 0. A layout with sides and backs both (7.1) puts its sides
// at +-90 and its backs at +-140; one with either alone (5.1) plays its surrounds at +-110.
#pragma once

#include "loudspeaker.h"

namespace earstage {

// The surrounds of a layout without sides and backs, 5.1's, stand at the top of a side
// loudspeaker's range (90 to 110 degrees), so 7.1's sides take its other end. 7.1's backs (135
// to 150) stand at 140: at 150 the spherical head of the rooms' model gives them the fronts'
// interaural delay and shading, and at 135 the livelier room leaves the near ear's 160 Hz band
// 0.6 dB below the far ear's.
constexpr double kLoneSurroundAzimuth = 110.0;
constexpr double kSideAzimuth = 90.0;
constexpr double kBackAzimuth = 140.0;

// sidesAndBacks: whether the layout has both (HasSidesAndBacks).
constexpr double LoudspeakerAzimuth(Loudspeaker speaker, bool sidesAndBacks) noexcept {
  switch (speaker) {
    case Loudspeaker::kFrontLeft:
      return 30.0;
    case Loudspeaker::kFrontRight:
      return -30.0;
    case Loudspeaker::kFrontCenter:
    case Loudspeaker::kLowFrequency:
      return 0.0;
    case Loudspeaker::kSideLeft:
      return sidesAndBacks ? kSideAzimuth : kLoneSurroundAzimuth;
    case Loudspeaker::kSideRight:
      return sidesAndBacks ? -kSideAzimuth : -kLoneSurroundAzimuth;
    case Loudspeaker::kBackLeft:
      return sidesAndBacks ? kBackAzimuth : kLoneSurroundAzimuth;
    case Loudspeaker::kBackRight:
      return sidesAndBacks ? -kBackAzimuth : -kLoneSurroundAzimuth;
  }
  return 0.0;
}

}  // namespace earstage
