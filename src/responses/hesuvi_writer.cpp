/*
 * Gathers a room's ear responses into one interleaved buffer in HeSuVi channel order, refusing a
 * room that lacks a needed loudspeaker or holds a response of another length than room.length.
 */
#include "hesuvi_writer.h"

#include <string>

#include "hesuvi_order.h"
#include "response_error.h"

namespace earstage {

std::vector<float> HesuviFrames(const RoomResponses& room) {
  constexpr auto kChannels = static_cast<std::size_t>(kHesuviChannelCount);
  const auto length = static_cast<std::size_t>(room.length);
  std::vector<float> frames(kChannels * length);
  for (std::size_t k = 0; k < kChannels; ++k) {
    const HesuviChannel channel = kHesuviOrder[k];
    const std::vector<float>* from = nullptr;
    for (std::int32_t c = 0; c < room.layout.count; ++c) {
      if (room.layout.channels[c] == channel.speaker) {
        from = channel.ear == Ear::kLeft ? &room.left[c] : &room.right[c];
      }
    }
    if (from == nullptr || from->size() != length) {
      throw ResponseError(std::string("a HeSuVi set needs the responses of ") +
                          LoudspeakerName(channel.speaker));
    }
    // Sample i of channel k lands at 14 * i + k: frame 2 of channel 3 is element 31.
    for (std::size_t i = 0; i < length; ++i) frames[kChannels * i + k] = (*from)[i];
  }
  return frames;
}

}  // namespace earstage
