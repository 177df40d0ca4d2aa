// RoomResponses: a built-in room's responses for a layout as response files carry them: each
// loudspeaker's two ears at one rate, without the room's output gain, which comes beside them.
// What `earstage ir export` writes, and what a listener's file is levelled against.
#pragma once

#include <cstdint>
#include <vector>

#include "speaker_layout.h"

namespace earstage {

struct RoomResponses {
  SpeakerLayout layout;
  std::int32_t rate = 0;
  std::int32_t length = 0;
  float gain = 0.0f;                          // the rate's output gain, which the ears do not carry
  std::vector<float> left[kMaxLoudspeakers];  // layout channel c heard at the left ear
  std::vector<float> right[kMaxLoudspeakers];
};

// Room mode (1 or 2) at rate (one of the six rendering rates) for a playable layout, each
// loudspeaker as the built-in renderers play it (BuiltInRoom). Throws ResponseError when the
// room cannot be prepared or the layout is not playable.
RoomResponses LoadRoomResponses(std::int32_t mode, std::int32_t rate, const SpeakerLayout& layout);

}  // namespace earstage
