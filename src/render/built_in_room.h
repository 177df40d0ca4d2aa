// The built-in rooms loudspeaker by loudspeaker, and renderers of them for a layout. Which pair of
// which table plays a loudspeaker, and at what weight, the speakers layer says (BuiltInSourceOf,
// LoudspeakerWeight); this puts the two together with the bank and the 7.1 table at a rate.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "buffer.h"
#include "impulse_response_bank.h"
#include "speaker_layout.h"
#include "surround_renderer.h"
#include "zero_latency_renderer.h"

namespace earstage {

// One room (mode) at one stream rate: each loudspeaker's two ears, and the rate's output gain.
class BuiltInRoom {
 public:
  BuiltInRoom() noexcept = default;
  BuiltInRoom(const BuiltInRoom&) = delete;
  BuiltInRoom& operator=(const BuiltInRoom&) = delete;

  // The room of mode (1 or 2) at sampleRate (one of the six rendering rates). False, with
  // Length() 0, for an argument out of range or memory short. Allocates.
  bool Load(std::int32_t mode, std::int32_t sampleRate) noexcept;

  // Samples of every loudspeaker's responses; 0 until loaded.
  std::int32_t Length() const noexcept { return length_; }
  float Gain() const noexcept { return bank_.Gain(); }

  // speaker's ears as the room plays it in a layout with (sidesAndBacks) or without sides and
  // backs both (HasSidesAndBacks), Length() samples each, into *left and *right, which this
  // allocates. False, with both outputs untouched, when memory is short or nothing is loaded.
  bool Ears(Loudspeaker speaker, bool sidesAndBacks, Buffer<float>* left,
            Buffer<float>* right) noexcept;

 private:
  ImpulseResponseBank bank_;
  std::int32_t mode_ = 0;
  std::int32_t rate_ = 0;
  std::int32_t length_ = 0;
};

// A renderer for layout with the built-in room mode at sampleRate (one of the six rates); its
// gains are the rate's output gain times each loudspeaker's weight. Empty when the layout is not
// playable (IsPlayableLayout: a loudspeaker named twice, say), or when set-up fails.
Owned<SurroundRenderer> CreateBuiltInSurround(std::int32_t mode, std::int32_t sampleRate,
                                              const SpeakerLayout& layout) noexcept;

// The same responses, gains and level rule rendered without latency.
Owned<ZeroLatencyRenderer> CreateBuiltInZeroLatency(std::int32_t mode, std::int32_t sampleRate,
                                                    const SpeakerLayout& layout) noexcept;

}  // namespace earstage
