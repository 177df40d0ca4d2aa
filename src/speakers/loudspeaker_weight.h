// The level rule: what weight each loudspeaker's responses enter the mix with, the built-in rooms'
// and a listener's alike. The front pair renders exactly as loud as in the stereo path; centre and
// surround channels enter with the conventional downmix weight of -3 dB (1/sqrt 2), the
// low-frequency channel at 0 dB.
#pragma once

#include "loudspeaker.h"

namespace earstage {

float LoudspeakerWeight(Loudspeaker speaker) noexcept;

}  // namespace earstage
