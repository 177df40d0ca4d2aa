// Which responses of the built-in rooms play each loudspeaker: a pair of the six-pair bank the
// stereo path renders with, or a pair of the 7.1 table, which holds what 7.1 adds to the six.
#pragma once

#include <cstdint>

#include "loudspeaker.h"

namespace earstage {

enum class BuiltInTable : std::int32_t {
  kSixPairs,
  kSevenOne,
};

struct BuiltInSource {
  BuiltInTable table;
  std::int32_t pair;
};

// The six pairs in the bank's order. Its surrounds stand at +-110 degrees, where a layout without
// sides and backs both plays them under either name.
inline constexpr Loudspeaker kSixPairSpeakers[] = {
    Loudspeaker::kFrontLeft,    Loudspeaker::kFrontRight, Loudspeaker::kFrontCenter,
    Loudspeaker::kLowFrequency, Loudspeaker::kBackLeft,   Loudspeaker::kBackRight};

// The 7.1 table's pairs in its order: the sides and the backs of a layout with both.
inline constexpr Loudspeaker kSevenOneTableSpeakers[] = {
    Loudspeaker::kSideLeft, Loudspeaker::kSideRight, Loudspeaker::kBackLeft,
    Loudspeaker::kBackRight};

// sidesAndBacks: whether the layout has both (HasSidesAndBacks). A loudspeaker outside the
// enumeration gets pair -1.
BuiltInSource BuiltInSourceOf(Loudspeaker speaker, bool sidesAndBacks) noexcept;

}  // namespace earstage
