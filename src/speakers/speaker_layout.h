// Layouts: which loudspeaker each input channel plays on, the conventional order for a channel
// count, and the layouts known by name.
#pragma once

#include <cstdint>
#include <string_view>

#include "loudspeaker.h"

namespace earstage {

// A layout places each loudspeaker at most once, so it has at most one channel per loudspeaker.
constexpr std::int32_t kMaxLoudspeakers = kLoudspeakerCount;

struct SpeakerLayout {
  std::int32_t count = 0;
  Loudspeaker channels[kMaxLoudspeakers] = {};
};

// True for 1 to kMaxLoudspeakers channels, each a loudspeaker of the enumeration, none twice.
bool IsPlayableLayout(const SpeakerLayout& layout) noexcept;

// The conventional order for count channels: 1 FC; 2 FL FR; 3 FL FR FC; 4 FL FR BL BR; 5 FL FR
// FC BL BR; 6 (5.1) FL FR FC LFE BL BR; 8 (7.1) FL FR FC LFE BL BR SL SR. False for 7 and for
// counts outside 1 to 8, which need a layout named by the caller.
bool ConventionalLayout(std::int32_t count, SpeakerLayout* layout) noexcept;

struct NamedLayout {
  const char* name;
  SpeakerLayout layout;
};

// The layouts a listener may name instead of listing loudspeakers.
inline constexpr NamedLayout kNamedLayouts[] = {
    {"2.1", {3, {Loudspeaker::kFrontLeft, Loudspeaker::kFrontRight, Loudspeaker::kLowFrequency}}},
    {"3.0", {3, {Loudspeaker::kFrontLeft, Loudspeaker::kFrontRight, Loudspeaker::kFrontCenter}}},
    {"quad",
     {4,
      {Loudspeaker::kFrontLeft, Loudspeaker::kFrontRight, Loudspeaker::kBackLeft,
       Loudspeaker::kBackRight}}},
    {"5.0",
     {5,
      {Loudspeaker::kFrontLeft, Loudspeaker::kFrontRight, Loudspeaker::kFrontCenter,
       Loudspeaker::kBackLeft, Loudspeaker::kBackRight}}},
    {"5.1",
     {6,
      {Loudspeaker::kFrontLeft, Loudspeaker::kFrontRight, Loudspeaker::kFrontCenter,
       Loudspeaker::kLowFrequency, Loudspeaker::kBackLeft, Loudspeaker::kBackRight}}},
    {"5.1-side",
     {6,
      {Loudspeaker::kFrontLeft, Loudspeaker::kFrontRight, Loudspeaker::kFrontCenter,
       Loudspeaker::kLowFrequency, Loudspeaker::kSideLeft, Loudspeaker::kSideRight}}},
    {"7.1",
     {8,
      {Loudspeaker::kFrontLeft, Loudspeaker::kFrontRight, Loudspeaker::kFrontCenter,
       Loudspeaker::kLowFrequency, Loudspeaker::kBackLeft, Loudspeaker::kBackRight,
       Loudspeaker::kSideLeft, Loudspeaker::kSideRight}}},
};

// The layout of kNamedLayouts called name, in any case; false, *layout untouched, for none.
bool FindNamedLayout(std::string_view name, SpeakerLayout* layout) noexcept;

// True for a layout with sides and backs both: 7.1's positions. In any other layout the one pair
// of surrounds answers to either name (BL or SL, BR or SR).
bool HasSidesAndBacks(const SpeakerLayout& layout) noexcept;

// The other name of a surround in a layout without sides and backs both: SL for BL, BR for SR and
// so on; any other loudspeaker is itself.
Loudspeaker OtherSurroundName(Loudspeaker speaker) noexcept;

}  // namespace earstage
