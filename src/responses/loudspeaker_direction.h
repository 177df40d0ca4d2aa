// Where each loudspeaker of a layout stands, for response files that hold many directions (SOFA),
// and the names a listener gives positions by. The positions are the built-in rooms': fronts at
// +-30 degrees, centre (and the low-frequency channel, which has no direction of its own) at 0; a
// layout with sides and backs (7.1) puts them where the built-in 7.1 table does, one with either
// alone (5.1) plays its surrounds at +-110. Degrees are positive to the listener's left.
#pragma once

#include <cstdint>
#include <string>

#include "speaker_layout.h"

namespace earstage {

// True for a layout with sides and backs both: 7.1's positions.
bool HasSidesAndBacks(const SpeakerLayout& layout) noexcept;

double LoudspeakerAzimuth(Loudspeaker speaker, bool sidesAndBacks) noexcept;

// "FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR".
const char* LoudspeakerName(Loudspeaker speaker) noexcept;
// The loudspeaker a name (any case) stands for; false for an unknown name.
bool ParseLoudspeakerName(const std::string& name, Loudspeaker* speaker);

}  // namespace earstage
