// ResponseSet: a layout's loudspeakers as a listener's response file gives them at one stream
// rate: each loudspeaker's two ears, one length for all (shorter ones padded with zeros), and the
// gain a renderer applies to each. The gains follow the built-in rooms' level rule
// (LoudspeakerWeight) times one factor for the whole file, so the file's own balance between its
// loudspeakers is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "renderer.h"
#include "speaker_layout.h"

namespace earstage {

struct ResponseSet {
  static constexpr std::int32_t kMaxChannels = Renderer::kMaxChannels;

  SpeakerLayout layout;
  std::int32_t rate = 0;
  std::int32_t length = 0;
  std::vector<float> left[kMaxChannels];  // layout channel c heard at the left ear
  std::vector<float> right[kMaxChannels];
  float gains[kMaxChannels] = {};
  // The factor every gain carries beyond the level rule, in decibels: what matching the built-in
  // front pair took (or, with the file's own level kept, only the rate conversion's from / to).
  double levelDb = 0.0;
  // Per layout channel, where its responses came from ("measurement 266 at +30.0, 0.0 deg").
  std::vector<std::string> origins;

  // A renderer of these responses with the latency; empty when memory is short.
  Owned<Renderer> CreateRenderer(RenderLatency latency = RenderLatency::kBlock) const noexcept;
};

}  // namespace earstage
