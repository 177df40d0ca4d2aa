#include "speaker_layout.h"

#include "buffer.h"
#include "impulse_response_bank.h"

namespace earstage {
namespace {

using L = Loudspeaker;

// The built-in pair of a loudspeaker, or -1 when the rooms hold none for it.
std::int32_t BuiltInPair(Loudspeaker speaker) noexcept {
  switch (speaker) {
    case L::kFrontLeft:
      return SpeakerPairIndex(SpeakerFrontLeft);
    case L::kFrontRight:
      return SpeakerPairIndex(SpeakerFrontRight);
    case L::kFrontCenter:
      return SpeakerPairIndex(SpeakerCenter);
    case L::kLowFrequency:
      return SpeakerPairIndex(SpeakerLowFrequency);
    case L::kBackLeft:
      return SpeakerPairIndex(SpeakerSurroundLeft);
    case L::kBackRight:
      return SpeakerPairIndex(SpeakerSurroundRight);
    case L::kSideLeft:
    case L::kSideRight:
      return -1;
  }
  return -1;
}

}  // namespace

bool ConventionalLayout(std::int32_t count, SpeakerLayout* layout) noexcept {
  static constexpr L kOrders[9][8] = {
      {},
      {L::kFrontCenter},
      {L::kFrontLeft, L::kFrontRight},
      {L::kFrontLeft, L::kFrontRight, L::kFrontCenter},
      {L::kFrontLeft, L::kFrontRight, L::kBackLeft, L::kBackRight},
      {L::kFrontLeft, L::kFrontRight, L::kFrontCenter, L::kBackLeft, L::kBackRight},
      {L::kFrontLeft, L::kFrontRight, L::kFrontCenter, L::kLowFrequency, L::kBackLeft,
       L::kBackRight},
      {},
      {L::kFrontLeft, L::kFrontRight, L::kFrontCenter, L::kLowFrequency, L::kBackLeft,
       L::kBackRight, L::kSideLeft, L::kSideRight},
  };
  if (layout == nullptr || count < 1 || count > 8 || count == 7) {
    return false;
  }
  layout->count = count;
  for (std::int32_t c = 0; c < count; ++c) {
    layout->channels[c] = kOrders[count][c];
  }
  return true;
}

float LoudspeakerWeight(Loudspeaker speaker) noexcept {
  switch (speaker) {
    case L::kFrontLeft:
    case L::kFrontRight:
    case L::kLowFrequency:
      return 1.0f;
    default:
      return 0.70710678f;
  }
}

Owned<SurroundRenderer> CreateBuiltInSurround(std::int32_t mode, std::int32_t sampleRate,
                                              const SpeakerLayout& layout) noexcept {
  const std::int32_t count = layout.count;
  if (count < 1 || count > SurroundRenderer::kMaxChannels) {
    return Owned<SurroundRenderer>();
  }
  bool seen[SurroundRenderer::kMaxChannels] = {};
  for (std::int32_t c = 0; c < count; ++c) {
    const auto index = static_cast<std::int32_t>(layout.channels[c]);
    if (index < 0 || index >= SurroundRenderer::kMaxChannels || seen[index] ||
        BuiltInPair(layout.channels[c]) < 0) {
      return Owned<SurroundRenderer>();
    }
    seen[index] = true;
  }
  ImpulseResponseBank bank;
  if (!bank.Load(mode, sampleRate)) {
    return Owned<SurroundRenderer>();
  }
  Buffer<float> ears;
  if (!ears.Allocate(2 * count * bank.Length())) {
    return Owned<SurroundRenderer>();
  }
  const float* left[SurroundRenderer::kMaxChannels];
  const float* right[SurroundRenderer::kMaxChannels];
  float gains[SurroundRenderer::kMaxChannels];
  for (std::int32_t c = 0; c < count; ++c) {
    float* l = ears.Data() + 2 * c * bank.Length();
    float* r = l + bank.Length();
    const auto pair = static_cast<std::uint32_t>(BuiltInPair(layout.channels[c]));
    if (!bank.CopyPair(pair, EarBuffers{l, r})) {
      return Owned<SurroundRenderer>();
    }
    left[c] = l;
    right[c] = r;
    gains[c] = bank.Gain() * LoudspeakerWeight(layout.channels[c]);
  }
  return SurroundRenderer::Create(count, left, right, bank.Length(), gains);
}

}  // namespace earstage
