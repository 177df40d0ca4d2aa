/*
 * Checks the fixed channel orders of FLAC and Vorbis, the wave mask bit of a position, and which
 * positions a loudspeaker plays. The order tests go through one helper that turns the filled array
 * into a vector, so whole orders can be compared at once; refused counts are tried on the function
 * directly. Sorting and the walk over positions both use the numeric values of the enumerators, so
 * they depend on the order in which those are declared.
 */
#include "channel_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace earstage {
namespace {

using P = ChannelPosition;

// An empty result means the count was refused. The buffer holds 8, the largest count accepted, and
// its filler appears in no expected order, so an entry left unwritten shows up as a mismatch.
std::vector<P> Prescribed(PrescribedOrder format, std::int32_t count) {
  std::vector<P> positions(8, P::kTopBackRight);
  if (!PrescribedPositions(format, count, positions.data())) return {};
  positions.resize(static_cast<std::size_t>(count));
  return positions;
}

// The mask bits as WAVE_FORMAT_EXTENSIBLE defines them, by their known values.
TEST(ChannelOrder, PositionsAreTheWaveMasksBits) {
  EXPECT_EQ(WaveMaskBit(P::kFrontLeft), 0x1u);
  EXPECT_EQ(WaveMaskBit(P::kLowFrequency), 0x8u);
  EXPECT_EQ(WaveMaskBit(P::kBackCenter), 0x100u);
  EXPECT_EQ(WaveMaskBit(P::kSideRight), 0x400u);
  EXPECT_EQ(WaveMaskBit(P::kTopBackRight), 0x20000u);
  // 5.1 and 7.1 in FLAC's order are the masks 0x3F and 0x63F.
  for (const auto& [count, mask] : {std::pair{6, 0x3Fu}, std::pair{8, 0x63Fu}}) {
    std::uint32_t got = 0;
    // OR ignores order but not duplicates: 0x3F has six bits for six channels and 0x63F eight for
    // eight, so a repeated position would leave a bit unset.
    for (const P p : Prescribed(PrescribedOrder::kFlac, count)) got |= WaveMaskBit(p);
    EXPECT_EQ(got, mask) << count;
  }
}

// Each format's order for every count from 3 to 8: FLAC's follows the mask from 7 channels on,
// Vorbis's holds the same positions with the centre after the front left and LFE last.
TEST(ChannelOrder, FlacAndVorbisOrdersForEachCount) {
  // Indexed by count - 3, so the row for 3 channels comes first and the row for 8 is at index 5;
  // the Vorbis rows match.
  const std::vector<P> flac[] = {
      {P::kFrontLeft, P::kFrontRight, P::kFrontCenter},
      {P::kFrontLeft, P::kFrontRight, P::kBackLeft, P::kBackRight},
      {P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kBackLeft, P::kBackRight},
      {P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kLowFrequency, P::kBackLeft,
       P::kBackRight},
      {P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kLowFrequency, P::kBackCenter,
       P::kSideLeft, P::kSideRight},
      {P::kFrontLeft, P::kFrontRight, P::kFrontCenter, P::kLowFrequency, P::kBackLeft,
       P::kBackRight, P::kSideLeft, P::kSideRight},
  };
  const std::vector<P> vorbis[] = {
      {P::kFrontLeft, P::kFrontCenter, P::kFrontRight},
      {P::kFrontLeft, P::kFrontRight, P::kBackLeft, P::kBackRight},
      {P::kFrontLeft, P::kFrontCenter, P::kFrontRight, P::kBackLeft, P::kBackRight},
      {P::kFrontLeft, P::kFrontCenter, P::kFrontRight, P::kBackLeft, P::kBackRight,
       P::kLowFrequency},
      {P::kFrontLeft, P::kFrontCenter, P::kFrontRight, P::kSideLeft, P::kSideRight, P::kBackCenter,
       P::kLowFrequency},
      {P::kFrontLeft, P::kFrontCenter, P::kFrontRight, P::kSideLeft, P::kSideRight, P::kBackLeft,
       P::kBackRight, P::kLowFrequency},
  };
  for (std::int32_t count = 3; count <= 8; ++count) {
    const std::vector<P> f = Prescribed(PrescribedOrder::kFlac, count);
    const std::vector<P> v = Prescribed(PrescribedOrder::kVorbis, count);
    EXPECT_EQ(f, flac[count - 3]) << count;
    EXPECT_EQ(v, vorbis[count - 3]) << count;
    EXPECT_TRUE(std::is_permutation(f.begin(), f.end(), v.begin(), v.end())) << count;
    if (count >= 7) {
      EXPECT_TRUE(std::is_sorted(f.begin(), f.end())) << count;
    }
  }
  for (const std::int32_t count : {-1, 0, 1, 2, 9}) {
    for (const PrescribedOrder format : {PrescribedOrder::kFlac, PrescribedOrder::kVorbis}) {
      // One element is enough only because a refused count must write nothing. Its value is in
      // neither format's orders, so a stray write would change it.
      P untouched = P::kTopCenter;
      EXPECT_FALSE(PrescribedPositions(format, count, &untouched)) << count;
      EXPECT_EQ(untouched, P::kTopCenter);
    }
  }
}

// The positions a loudspeaker plays are the eight named after one, "... (FL)" and so on; the
// others have none.
TEST(ChannelOrder, EachLoudspeakerPlaysThePositionOfItsName) {
  std::int32_t played = 0;
  for (std::int32_t k = 0; k <= static_cast<std::int32_t>(P::kTopBackRight); ++k) {
    const auto position = static_cast<P>(k);
    const std::string name = ChannelPositionName(position);
    // Preset so that a refusal which still writes its output is noticed below.
    Loudspeaker speaker = Loudspeaker::kSideRight;
    if (LoudspeakerAt(position, &speaker)) {
      ++played;
      EXPECT_EQ(name.substr(name.find('(')), "(" + std::string(LoudspeakerName(speaker)) + ")");
    } else {
      EXPECT_EQ(speaker, Loudspeaker::kSideRight) << name;
      Loudspeaker named{};
      const std::size_t open = name.find('(');
      // Strips both parentheses: with '(' at index 11 of 15 characters, it takes 2 characters from
      // index 12.
      EXPECT_FALSE(ParseLoudspeakerName(name.substr(open + 1, name.size() - open - 2), &named))
          << name;
    }
  }
  EXPECT_EQ(played, kLoudspeakerCount);
}

}  // namespace
}  // namespace earstage
