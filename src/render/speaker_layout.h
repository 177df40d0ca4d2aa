// Loudspeaker layouts of the surround renderer: which loudspeaker each input channel plays on,
// the conventional order for a channel count, and the level rule. The front pair renders exactly
// as loud as in the stereo path; centre and surround channels enter with the conventional
// downmix weight of -3 dB (1/sqrt 2), the low-frequency channel at 0 dB.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "surround_renderer.h"
#include "zero_latency_renderer.h"

namespace earstage {

enum class Loudspeaker : std::int32_t {
  kFrontLeft,
  kFrontRight,
  kFrontCenter,
  kLowFrequency,
  kBackLeft,  // 5.1's surrounds (which also stand for its SL SR), 7.1's backs
  kBackRight,
  kSideLeft,  // 7.1's sides
  kSideRight,
};

struct SpeakerLayout {
  std::int32_t count = 0;
  Loudspeaker channels[SurroundRenderer::kMaxChannels] = {};
};

// The conventional order for count channels: 1 FC; 2 FL FR; 3 FL FR FC; 4 FL FR BL BR; 5 FL FR
// FC BL BR; 6 (5.1) FL FR FC LFE BL BR; 8 (7.1) FL FR FC LFE BL BR SL SR. False for 7 and for
// counts outside 1 to 8, which need a layout named by the caller.
bool ConventionalLayout(std::int32_t count, SpeakerLayout* layout) noexcept;

// The level rule's weight of a loudspeaker.
float LoudspeakerWeight(Loudspeaker speaker) noexcept;

// A renderer for layout with the built-in room mode at sampleRate (one of the six rates); its
// gains are the rate's output gain times each loudspeaker's weight. A layout with sides and
// backs (7.1) places its sides at +-90 and its backs at +-140 degrees; one with either alone
// (5.1, whichever way its surrounds are named) plays them at +-110. Empty when the layout names a
// loudspeaker twice, or when set-up fails.
Owned<SurroundRenderer> CreateBuiltInSurround(std::int32_t mode, std::int32_t sampleRate,
                                              const SpeakerLayout& layout) noexcept;

// The same responses, gains and level rule rendered without latency.
Owned<ZeroLatencyRenderer> CreateBuiltInZeroLatency(std::int32_t mode, std::int32_t sampleRate,
                                                    const SpeakerLayout& layout) noexcept;

}  // namespace earstage
