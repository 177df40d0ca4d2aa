/*
 * Builds and checks the layouts that assign input channels to loudspeakers. A layout can come from
 * a channel count (ConventionalLayout) or a name (FindNamedLayout), and IsPlayableLayout tests one
 * of any origin. HasSidesAndBacks tells whether the surrounds are two distinct groups; where they
 * are not, OtherSurroundName gives the second name a surround answers to.
 */
#include "speaker_layout.h"

#include "name_match.h"

namespace earstage {
namespace {

using L = Loudspeaker;

}  // namespace

bool IsPlayableLayout(const SpeakerLayout& layout) noexcept {
  if (layout.count < 1 || layout.count > kMaxLoudspeakers) {
    return false;
  }
  bool seen[kLoudspeakerCount] = {};
  for (std::int32_t c = 0; c < layout.count; ++c) {
    const auto index = static_cast<std::int32_t>(layout.channels[c]);
    // The range test must precede seen[index], which a stray value would read out of bounds. FL FR
    // FL fails at its third channel, as seen[0] is already set.
    if (index < 0 || index >= kLoudspeakerCount || seen[index]) {
      return false;
    }
    seen[index] = true;
  }
  return true;
}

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
  // Row 7 is empty, so without its own test a count of 7 would yield seven front lefts, the zero
  // value.
  if (layout == nullptr || count < 1 || count > 8 || count == 7) {
    return false;
  }
  layout->count = count;
  for (std::int32_t c = 0; c < count; ++c) {
    layout->channels[c] = kOrders[count][c];
  }
  return true;
}

bool FindNamedLayout(std::string_view name, SpeakerLayout* layout) noexcept {
  for (const NamedLayout& named : kNamedLayouts) {
    if (detail::SameName(name, named.name)) {
      *layout = named.layout;
      return true;
    }
  }
  return false;
}

// One loudspeaker of each kind is enough, so BL with SL and SR counts as both. The count must
// already be within kMaxLoudspeakers, since it bounds the reads.
bool HasSidesAndBacks(const SpeakerLayout& layout) noexcept {
  bool backs = false;
  bool sides = false;
  for (std::int32_t c = 0; c < layout.count; ++c) {
    const L s = layout.channels[c];
    backs = backs || s == L::kBackLeft || s == L::kBackRight;
    sides = sides || s == L::kSideLeft || s == L::kSideRight;
  }
  return backs && sides;
}

Loudspeaker OtherSurroundName(Loudspeaker speaker) noexcept {
  switch (speaker) {
    case L::kBackLeft:
      return L::kSideLeft;
    case L::kBackRight:
      return L::kSideRight;
    case L::kSideLeft:
      return L::kBackLeft;
    case L::kSideRight:
      return L::kBackRight;
    default:
      return speaker;
  }
}

}  // namespace earstage
