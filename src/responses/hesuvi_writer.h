// Writing a HeSuVi 14-channel response set: the counterpart of the reader in response_loader, in
// the order both take from HesuviOrder.
#pragma once

#include <vector>

#include "room_responses.h"

namespace earstage {

// The file's 14 channels, interleaved frame by frame (room.length frames), from a room laid out
// with the format's seven loudspeakers (HesuviLayout, in any order). Throws ResponseError when one
// of them is missing.
std::vector<float> HesuviFrames(const RoomResponses& room);

}  // namespace earstage
