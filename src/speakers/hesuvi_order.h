// The channel order of a HeSuVi 14-channel response file: seven loudspeakers, each heard by two
// ears, one loudspeaker at one ear per channel, in the format's own order (the right-hand
// loudspeakers list their right ear first). Its reader and its writer both take it from here. Its
// "side" pair is 7.1's sides, its "rear" pair 7.1's backs; it has no low-frequency channel.
#pragma once

#include <cstdint>

#include "loudspeaker.h"
#include "speaker_layout.h"

namespace earstage {

enum class Ear : std::int32_t { kLeft, kRight };

struct HesuviChannel {
  Loudspeaker speaker;
  Ear ear;
};

constexpr std::int32_t kHesuviChannelCount = 14;

constexpr HesuviChannel kHesuviOrder[kHesuviChannelCount] = {
    {Loudspeaker::kFrontLeft, Ear::kLeft},   {Loudspeaker::kFrontLeft, Ear::kRight},
    {Loudspeaker::kSideLeft, Ear::kLeft},    {Loudspeaker::kSideLeft, Ear::kRight},
    {Loudspeaker::kBackLeft, Ear::kLeft},    {Loudspeaker::kBackLeft, Ear::kRight},
    {Loudspeaker::kFrontCenter, Ear::kLeft}, {Loudspeaker::kFrontRight, Ear::kRight},
    {Loudspeaker::kFrontRight, Ear::kLeft},  {Loudspeaker::kSideRight, Ear::kRight},
    {Loudspeaker::kSideRight, Ear::kLeft},   {Loudspeaker::kBackRight, Ear::kRight},
    {Loudspeaker::kBackRight, Ear::kLeft},   {Loudspeaker::kFrontCenter, Ear::kRight},
};

// The format's seven loudspeakers as a layout with sides and backs, in the order its channels
// first name them: FL SL BL FC FR SR BR.
constexpr SpeakerLayout HesuviLayout() noexcept {
  SpeakerLayout layout;
  for (const HesuviChannel& channel : kHesuviOrder) {
    bool listed = false;
    for (std::int32_t c = 0; c < layout.count; ++c)
      listed = listed || layout.channels[c] == channel.speaker;
    if (!listed) layout.channels[layout.count++] = channel.speaker;
  }
  return layout;
}

// The file channel that plays speaker at ear in a layout with (sidesAndBacks) or without sides
// and backs both (HasSidesAndBacks), as the format's own players route it: the low-frequency
// loudspeaker takes the centre's channels, and surrounds that stand alone (5.1's, under either
// name) the sides'. -1 for a loudspeaker outside the enumeration.
constexpr std::int32_t HesuviChannelOf(Loudspeaker speaker, Ear ear, bool sidesAndBacks) noexcept {
  if (speaker == Loudspeaker::kLowFrequency) speaker = Loudspeaker::kFrontCenter;
  if (!sidesAndBacks && speaker == Loudspeaker::kBackLeft) speaker = Loudspeaker::kSideLeft;
  if (!sidesAndBacks && speaker == Loudspeaker::kBackRight) speaker = Loudspeaker::kSideRight;
  for (std::int32_t c = 0; c < kHesuviChannelCount; ++c) {
    if (kHesuviOrder[c].speaker == speaker && kHesuviOrder[c].ear == ear) return c;
  }
  return -1;
}

}  // namespace earstage
