/*
 * Copies a built-in room's ears into plain vectors, one loudspeaker of the layout at a time, and
 * hands the room's output gain on beside them instead of multiplying it in. Any step that fails
 * throws, so a partly filled result is never returned.
 */
#include "room_responses.h"

#include <string>

#include "built_in_room.h"
#include "built_in_source.h"
#include "response_error.h"

namespace earstage {

RoomResponses LoadRoomResponses(std::int32_t mode, std::int32_t rate, const SpeakerLayout& layout) {
  const std::string room = "mode " + std::to_string(mode) + " at " + std::to_string(rate) + " Hz";
  if (!IsPlayableLayout(layout)) {
    throw ResponseError("a layout of " + std::to_string(layout.count) +
                        " loudspeakers cannot be played");
  }
  BuiltInRoom builtIn;
  if (!builtIn.Load(mode, rate)) {
    throw ResponseError("the responses of " + room + " could not be prepared");
  }
  RoomResponses responses;
  responses.layout = layout;
  responses.rate = rate;
  responses.length = builtIn.Length();
  responses.gain = builtIn.Gain();
  // Which built-in source stands for a channel depends on the layout as a whole, so this goes
  // along with each channel.
  const bool sidesAndBacks = HasSidesAndBacks(layout);
  for (std::int32_t c = 0; c < layout.count; ++c) {
    Buffer<float> l;
    Buffer<float> r;
    if (!builtIn.Ears(layout.channels[c], sidesAndBacks, &l, &r)) {
      // Looked up here only to word the error.
      const BuiltInSource source = BuiltInSourceOf(layout.channels[c], sidesAndBacks);
      throw ResponseError(source.table == BuiltInTable::kSevenOne
                              ? "the 7.1 responses of " + room + " could not be prepared"
                              : "pair " + std::to_string(source.pair) + " could not be copied");
    }
    responses.left[c].assign(l.Data(), l.Data() + responses.length);
    responses.right[c].assign(r.Data(), r.Data() + responses.length);
  }
  return responses;
}

}  // namespace earstage
