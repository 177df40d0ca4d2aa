// The channel order of a HeSuVi 14-channel response file: seven loudspeakers, each heard by two
// ears, one loudspeaker at one ear per channel, in the format's own order (the right-hand
// loudspeakers list their right ear first). Readers and writers of the format both take it from
// here. Its "side" pair is 7.1's sides, its "rear" pair 7.1's backs; it has no low-frequency
// channel, which is heard through the centre's pair.
#pragma once

#include <cstdint>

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

// The file channel holding speaker at ear; the low-frequency loudspeaker takes the centre's.
constexpr std::int32_t HesuviChannelOf(Loudspeaker speaker, Ear ear) noexcept {
  if (speaker == Loudspeaker::kLowFrequency) speaker = Loudspeaker::kFrontCenter;
  for (std::int32_t c = 0; c < kHesuviChannelCount; ++c) {
    if (kHesuviOrder[c].speaker == speaker && kHesuviOrder[c].ear == ear) return c;
  }
  return -1;
}

}  // namespace earstage
