// The loudspeakers a layout may place, and the names a listener gives them by.
#pragma once

#include <cstdint>
#include <string_view>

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

// Every loudspeaker once, in the order of their values (0 to 7).
constexpr Loudspeaker kEveryLoudspeaker[] = {Loudspeaker::kFrontLeft,   Loudspeaker::kFrontRight,
                                             Loudspeaker::kFrontCenter, Loudspeaker::kLowFrequency,
                                             Loudspeaker::kBackLeft,    Loudspeaker::kBackRight,
                                             Loudspeaker::kSideLeft,    Loudspeaker::kSideRight};
constexpr std::int32_t kLoudspeakerCount =
    static_cast<std::int32_t>(sizeof kEveryLoudspeaker / sizeof kEveryLoudspeaker[0]);

// The name printed for a loudspeaker: "FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"; "?" for a
// value outside the enumeration.
const char* LoudspeakerName(Loudspeaker speaker) noexcept;

// The loudspeaker a name stands for, in any case: the printed names and the aliases RL RR (for BL
// BR) and C (for FC). False, *speaker untouched, for any other name.
bool ParseLoudspeakerName(std::string_view name, Loudspeaker* speaker) noexcept;

}  // namespace earstage
