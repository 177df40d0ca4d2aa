/*
 * Turns a room mode, a stream rate and a layout into a renderer. The room's bank is loaded first,
 * then each loudspeaker's two ears are fetched from the bank or the 7.1 table, and the collected
 * pointers, gains and shared length go to the renderer type's own Create.
 */
#include "built_in_room.h"

#include <utility>

#include "built_in_source.h"
#include "loudspeaker_weight.h"

namespace earstage {

bool BuiltInRoom::Load(std::int32_t mode, std::int32_t sampleRate) noexcept {
  // Zeroed before the bank is touched, so a failed reload leaves the room unloaded and Ears
  // refuses, even after an earlier Load that succeeded.
  length_ = 0;
  if (!bank_.Load(mode, sampleRate)) {
    return false;
  }
  mode_ = mode;
  rate_ = sampleRate;
  length_ = bank_.Length();
  return true;
}

bool BuiltInRoom::Ears(Loudspeaker speaker, bool sidesAndBacks, Buffer<float>* left,
                       Buffer<float>* right) noexcept {
  const BuiltInSource source = BuiltInSourceOf(speaker, sidesAndBacks);
  // A negative pair has to stop here: the cast to unsigned further down would turn it into a huge
  // index.
  if (length_ == 0 || source.pair < 0) {
    return false;
  }
  Buffer<float> l;
  Buffer<float> r;
  if (source.table == BuiltInTable::kSevenOne) {
    std::int32_t tableLength = 0;
    // The table reports its own length, and a pair that differs from the bank's is refused,
    // because the renderer takes one length for all channels.
    if (!LoadBuiltInSurroundPair(mode_, rate_, source.pair, &l, &r, &tableLength) ||
        tableLength != length_) {
      return false;
    }
  } else if (!l.Allocate(length_) || !r.Allocate(length_) ||
             !bank_.CopyPair(static_cast<std::uint32_t>(source.pair),
                             EarBuffers{l.Data(), r.Data()})) {
    return false;
  }
  *left = std::move(l);
  *right = std::move(r);
  return true;
}

namespace {

// The responses and gains of layout, handed to make(count, left, right, length, gains); an empty
// result when the layout is not playable or set-up fails.
template <class Renderer, class Make>
Owned<Renderer> CreateBuiltIn(std::int32_t mode, std::int32_t sampleRate,
                              const SpeakerLayout& layout, Make make) noexcept {
  if (!IsPlayableLayout(layout)) {
    return Owned<Renderer>();
  }
  BuiltInRoom room;
  if (!room.Load(mode, sampleRate)) {
    return Owned<Renderer>();
  }
  const std::int32_t count = layout.count;
  const bool sidesAndBacks = HasSidesAndBacks(layout);
  // Channel c owns slots 2c and 2c + 1, left then right, so channel 3 uses 6 and 7. The buffers
  // must live until make returns, since it receives only bare pointers into them.
  Buffer<float> ears[2 * kMaxLoudspeakers];
  const float* left[kMaxLoudspeakers];
  const float* right[kMaxLoudspeakers];
  float gains[kMaxLoudspeakers];
  for (std::int32_t c = 0; c < count; ++c) {
    if (!room.Ears(layout.channels[c], sidesAndBacks, &ears[2 * c], &ears[2 * c + 1])) {
      return Owned<Renderer>();
    }
    left[c] = ears[2 * c].Data();
    right[c] = ears[2 * c + 1].Data();
    gains[c] = room.Gain() * LoudspeakerWeight(layout.channels[c]);
  }
  return make(count, left, right, room.Length(), gains);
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
