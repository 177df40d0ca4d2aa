// The built-in responses of the loudspeakers a 7.1 layout adds to the six pairs: the sides and the
// backs, in both rooms and both rate families, from the same model, room and tails as the six
// pairs and in their format (a value v stands for v / 32767). ImpulseResponseBank does not read
// them. Pair k sits at kBuiltInSurroundAzimuths[k]; array 2k is its left ear, 2k + 1 its right.
#pragma once

#include <cstdint>

#include "built_in_impulse_responses.h"
#include "built_in_source.h"
#include "loudspeaker_direction.h"

namespace earstage {

constexpr std::int32_t kBuiltInSurroundPairCount = 4;
constexpr std::int32_t kBuiltInSurroundArrayCount = 2 * kBuiltInSurroundPairCount;

// Degrees, positive to the listener's left, of the table's pairs in its order (side left and
// right, back left and right): where the speakers layer places them.
constexpr double kBuiltInSurroundAzimuths[kBuiltInSurroundPairCount] = {
    LoudspeakerAzimuth(kSevenOneTableSpeakers[0], true),
    LoudspeakerAzimuth(kSevenOneTableSpeakers[1], true),
    LoudspeakerAzimuth(kSevenOneTableSpeakers[2], true),
    LoudspeakerAzimuth(kSevenOneTableSpeakers[3], true)};

// Index [mode - 1][family][array][sample]; family 0 is 44 100 Hz, family 1 is 48 000 Hz.
extern const std::int16_t
    BuiltInSurroundResponses[2][2][kBuiltInSurroundArrayCount][kBuiltInTableLength];

// One array of the table, or null for a mode, family or array out of range.
inline const std::int16_t* BuiltInSurroundResponse(std::int32_t mode, std::int32_t family,
                                                   std::int32_t array) noexcept {
  if (mode < 1 || mode > 2 || family < 0 || family > 1 || array < 0 ||
      array >= kBuiltInSurroundArrayCount) {
    return nullptr;
  }
  return BuiltInSurroundResponses[mode - 1][family][array];
}

}  // namespace earstage
