// The channel orders of the sound file formats: the positions a file's channels may be given,
// which of them a loudspeaker plays, and the orders that formats without a channel map prescribe.
#pragma once

#include <cstdint>

#include "loudspeaker.h"

namespace earstage {

// The positions of WAVE_FORMAT_EXTENSIBLE in the order of its channel mask (position k is bit k),
// which is also the order such a file stores its channels in.
enum class ChannelPosition : std::int32_t {
  kFrontLeft,
  kFrontRight,
  kFrontCenter,
  kLowFrequency,
  kBackLeft,
  kBackRight,
  kFrontLeftOfCenter,
  kFrontRightOfCenter,
  kBackCenter,
  kSideLeft,
  kSideRight,
  kTopCenter,
  kTopFrontLeft,
  kTopFrontCenter,
  kTopFrontRight,
  kTopBackLeft,
  kTopBackCenter,
  kTopBackRight,
};

constexpr std::uint32_t WaveMaskBit(ChannelPosition position) noexcept {
  return 1u << static_cast<std::int32_t>(position);
}

// The loudspeaker that plays a position; false for those without one (the centres between and
// behind, the heights).
bool LoudspeakerAt(ChannelPosition position, Loudspeaker* speaker) noexcept;

// "back centre (BC)", "top front left (TFL)" and so on: a position as messages name it.
const char* ChannelPositionName(ChannelPosition position) noexcept;

// The formats that prescribe an order for a file without a channel map.
enum class PrescribedOrder : std::int32_t {
  kFlac,
  kVorbis,  // Vorbis I's, which Opus's channel mapping family 1 shares
};

// The positions of a file's count channels (3 to 8) in format's order, into positions[0] to
// positions[count - 1]; false for any other count.
bool PrescribedPositions(PrescribedOrder format, std::int32_t count,
                         ChannelPosition* positions) noexcept;

}  // namespace earstage
