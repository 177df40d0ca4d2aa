/*
 * Turns a speaker layout into a renderer fed with the built-in room responses. CreateBuiltIn
 * rejects bad layouts, loads the bank for the mode and rate, lets SourceOf pick each channel's
 * response pair, and passes responses and weighted gains to the renderer's own Create. The two
 * public creators differ only in the renderer type and the Create they supply, so both render from
 * the same responses and gains. ConventionalLayout stands apart and only fills in a layout that a
 * caller may then pass on.
 */
#include "speaker_layout.h"

#include "buffer.h"
#include "impulse_response_bank.h"

namespace earstage {
namespace {

using L = Loudspeaker;

// Where a loudspeaker's responses come from: a pair of the six-pair bank, or one of the 7.1
// table (0 side left, 1 side right, 2 back left, 3 back right).
struct Source {
  bool surroundTable;
  std::int32_t pair;
};

// A layout with sides and backs both (7.1) places its sides at +-90 and its backs at +-140
// degrees from the 7.1 table; one with either alone (5.1, in either naming) plays them at the
// six pairs' surrounds, +-110 degrees.
Source SourceOf(Loudspeaker speaker, bool sevenOne) noexcept {
  switch (speaker) {
    case L::kFrontLeft:
      return {false, SpeakerPairIndex(SpeakerFrontLeft)};
    case L::kFrontRight:
      return {false, SpeakerPairIndex(SpeakerFrontRight)};
    case L::kFrontCenter:
      return {false, SpeakerPairIndex(SpeakerCenter)};
    case L::kLowFrequency:
      return {false, SpeakerPairIndex(SpeakerLowFrequency)};
    // With 6 conventional channels there are backs but no sides, so back left takes the bank's
    // surround-left pair; with 8 there are both, so it takes table entry 2 and side left entry 0.
    case L::kBackLeft:
      return sevenOne ? Source{true, 2} : Source{false, SpeakerPairIndex(SpeakerSurroundLeft)};
    case L::kBackRight:
      return sevenOne ? Source{true, 3} : Source{false, SpeakerPairIndex(SpeakerSurroundRight)};
    case L::kSideLeft:
      return sevenOne ? Source{true, 0} : Source{false, SpeakerPairIndex(SpeakerSurroundLeft)};
    case L::kSideRight:
      return sevenOne ? Source{true, 1} : Source{false, SpeakerPairIndex(SpeakerSurroundRight)};
  }
  // Reached only for a value outside the enumeration. CreateBuiltIn has checked the range by then,
  // so the -1 never gets to CopyPair, where the cast to unsigned would make it a huge index.
  return {false, -1};
}

}  // namespace

bool ConventionalLayout(std::int32_t count, SpeakerLayout* layout) noexcept {
  // Indexed by the count itself. Entries not listed are zero, which reads as kFrontLeft, so the
  // empty rows 0 and 7 must be refused before the table is used.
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
  // Entries past count keep whatever the caller's layout held; readers must stop at count.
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
    // Covers the centre and all four back and side loudspeakers.
    default:
      return 0.70710678f;
  }
}

namespace {

// The responses and gains of layout, handed to make(count, left, right, length, gains); an empty
// result when the layout names a loudspeaker twice or set-up fails.
template <class Renderer, class Make>
Owned<Renderer> CreateBuiltIn(std::int32_t mode, std::int32_t sampleRate,
                              const SpeakerLayout& layout, Make make) noexcept {
  const std::int32_t count = layout.count;
  if (count < 1 || count > SurroundRenderer::kMaxChannels) {
    return Owned<Renderer>();
  }
  // Indexed by loudspeaker, not by channel: it finds duplicates here and then tells which groups
  // are present, whatever the channel order.
  bool seen[SurroundRenderer::kMaxChannels] = {};
  for (std::int32_t c = 0; c < count; ++c) {
    const auto index = static_cast<std::int32_t>(layout.channels[c]);
    if (index < 0 || index >= SurroundRenderer::kMaxChannels || seen[index]) {
      return Owned<Renderer>();
    }
    seen[index] = true;
  }
  // One loudspeaker from each group is enough: a layout with back left and side right alone
  // already uses the 7.1 table.
  const bool sevenOne = (seen[static_cast<std::int32_t>(L::kBackLeft)] ||
                         seen[static_cast<std::int32_t>(L::kBackRight)]) &&
                        (seen[static_cast<std::int32_t>(L::kSideLeft)] ||
                         seen[static_cast<std::int32_t>(L::kSideRight)]);
  ImpulseResponseBank bank;
  if (!bank.Load(mode, sampleRate)) {
    return Owned<Renderer>();
  }
  const std::int32_t length = bank.Length();
  // These buffers own the samples that left and right point into, so they must live until make
  // returns. Both Create functions build their own copies from them and keep no pointer.
  Buffer<float> ears[2 * SurroundRenderer::kMaxChannels];
  const float* left[SurroundRenderer::kMaxChannels];
  const float* right[SurroundRenderer::kMaxChannels];
  float gains[SurroundRenderer::kMaxChannels];
  for (std::int32_t c = 0; c < count; ++c) {
    Buffer<float>& l = ears[2 * c];
    Buffer<float>& r = ears[2 * c + 1];
    const Source source = SourceOf(layout.channels[c], sevenOne);
    if (source.surroundTable) {
      std::int32_t tableLength = 0;
      // The renderer takes a single length for all channels, so a table response whose length
      // differs from the bank's fails the whole set-up rather than being read past its end.
      if (!LoadBuiltInSurroundPair(mode, sampleRate, source.pair, &l, &r, &tableLength) ||
          tableLength != length) {
        return Owned<Renderer>();
      }
    } else if (!l.Allocate(length) || !r.Allocate(length) ||
               !bank.CopyPair(static_cast<std::uint32_t>(source.pair),
                              EarBuffers{l.Data(), r.Data()})) {
      return Owned<Renderer>();
    }
    left[c] = l.Data();
    right[c] = r.Data();
    // The weight goes into the gain and the samples stay as loaded; a centre channel gets about
    // 0.707 times the bank's gain, a front one exactly the bank's gain.
    gains[c] = bank.Gain() * LoudspeakerWeight(layout.channels[c]);
  }
  return make(count, left, right, length, gains);
}

}  // namespace

Owned<SurroundRenderer> CreateBuiltInSurround(std::int32_t mode, std::int32_t sampleRate,
                                              const SpeakerLayout& layout) noexcept {
  return CreateBuiltIn<SurroundRenderer>(mode, sampleRate, layout, &SurroundRenderer::Create);
}

Owned<ZeroLatencyRenderer> CreateBuiltInZeroLatency(std::int32_t mode, std::int32_t sampleRate,
                                                    const SpeakerLayout& layout) noexcept {
  return CreateBuiltIn<ZeroLatencyRenderer>(mode, sampleRate, layout, &ZeroLatencyRenderer::Create);
}

}  // namespace earstage
