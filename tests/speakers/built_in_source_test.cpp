// Which built-in pair plays each loudspeaker, where it stands and at what weight: the six pairs as
// the bank's own loudspeaker codes reach them, the 7.1 table's at the positions it was made for.
#include "built_in_source.h"

#include <gtest/gtest.h>

#include <cmath>

#include "built_in_surround_responses.h"
#include "impulse_response_bank.h"
#include "loudspeaker_direction.h"
#include "loudspeaker_weight.h"

namespace earstage {
namespace {

using L = Loudspeaker;

// The conventional downmix weight, 1/sqrt 2 rounded to a float.
const float kMinus3dB = static_cast<float>(std::sqrt(0.5));

TEST(BuiltInSources, EveryLoudspeakerHasItsPairPositionAndWeight) {
  const struct {
    L speaker;
    std::int32_t code;     // the bank's code for its pair, in a layout without sides and backs
    std::int32_t table71;  // its pair of the 7.1 table in a layout with both; -1: the six's
    double azimuth;        // without sides and backs
    double azimuth71;      // with both
    float weight;
  } cases[] = {
      {L::kFrontLeft, SpeakerFrontLeft, -1, 30.0, 30.0, 1.0f},
      {L::kFrontRight, SpeakerFrontRight, -1, -30.0, -30.0, 1.0f},
      {L::kFrontCenter, SpeakerCenter, -1, 0.0, 0.0, kMinus3dB},
      {L::kLowFrequency, SpeakerLowFrequency, -1, 0.0, 0.0, 1.0f},
      {L::kBackLeft, SpeakerSurroundLeft, 2, 110.0, 140.0, kMinus3dB},
      {L::kBackRight, SpeakerSurroundRight, 3, -110.0, -140.0, kMinus3dB},
      {L::kSideLeft, SpeakerSurroundLeft, 0, 110.0, 90.0, kMinus3dB},
      {L::kSideRight, SpeakerSurroundRight, 1, -110.0, -90.0, kMinus3dB},
  };
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kLoudspeakerCount));
  for (const auto& c : cases) {
    const char* name = LoudspeakerName(c.speaker);
    const BuiltInSource alone = BuiltInSourceOf(c.speaker, false);
    EXPECT_EQ(alone.table, BuiltInTable::kSixPairs) << name;
    EXPECT_EQ(alone.pair, SpeakerPairIndex(c.code)) << name;
    const BuiltInSource both = BuiltInSourceOf(c.speaker, true);
    if (c.table71 < 0) {
      EXPECT_EQ(both.table, BuiltInTable::kSixPairs) << name;
      EXPECT_EQ(both.pair, alone.pair) << name;
    } else {
      EXPECT_EQ(both.table, BuiltInTable::kSevenOne) << name;
      EXPECT_EQ(both.pair, c.table71) << name;
      EXPECT_EQ(kBuiltInSurroundAzimuths[c.table71], c.azimuth71) << name;
    }
    EXPECT_EQ(LoudspeakerAzimuth(c.speaker, false), c.azimuth) << name;
    EXPECT_EQ(LoudspeakerAzimuth(c.speaker, true), c.azimuth71) << name;
    EXPECT_EQ(LoudspeakerWeight(c.speaker), c.weight) << name;
  }
  EXPECT_EQ(BuiltInSourceOf(static_cast<L>(8), true).pair, -1);
}

}  // namespace
}  // namespace earstage
