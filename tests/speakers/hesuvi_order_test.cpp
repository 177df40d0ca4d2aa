#include "hesuvi_order.h"

#include <gtest/gtest.h>

namespace earstage {
namespace {

using L = Loudspeaker;

// The 14 channels hold every loudspeaker but the low-frequency one at each ear exactly once, and
// each channel is the one HesuviChannelOf finds for its loudspeaker and ear.
TEST(HesuviOrder, SevenLoudspeakersAtTwoEarsOnceEach) {
  std::int32_t seen[kLoudspeakerCount][2] = {};
  for (std::int32_t c = 0; c < kHesuviChannelCount; ++c) {
    const HesuviChannel channel = kHesuviOrder[c];
    ++seen[static_cast<std::int32_t>(channel.speaker)][static_cast<std::int32_t>(channel.ear)];
    EXPECT_EQ(HesuviChannelOf(channel.speaker, channel.ear, true), c);
  }
  for (const L speaker : kEveryLoudspeaker) {
    const std::int32_t want = speaker == L::kLowFrequency ? 0 : 1;
    for (std::int32_t ear = 0; ear < 2; ++ear) {
      EXPECT_EQ(seen[static_cast<std::int32_t>(speaker)][ear], want)
          << LoudspeakerName(speaker) << " ear " << ear;
    }
  }
  constexpr SpeakerLayout layout = HesuviLayout();
  const L want[] = {L::kFrontLeft,  L::kSideLeft,  L::kBackLeft, L::kFrontCenter,
                    L::kFrontRight, L::kSideRight, L::kBackRight};
  ASSERT_EQ(layout.count, 7);
  for (std::int32_t c = 0; c < layout.count; ++c) EXPECT_EQ(layout.channels[c], want[c]);
  EXPECT_TRUE(IsPlayableLayout(layout));
  EXPECT_TRUE(HasSidesAndBacks(layout));
}

// The format's own channel numbers (1-based, as its players document them), and how a layout's
// loudspeakers without one of their own are routed: LFE to the centre's, lone surrounds to the
// sides'.
TEST(HesuviOrder, ChannelsOfEachLoudspeakerAsTheFormatsPlayersRouteThem) {
  const struct {
    L speaker;
    bool sidesAndBacks;
    std::int32_t left;  // 1-based
    std::int32_t right;
  } cases[] = {
      {L::kFrontLeft, false, 1, 2},    {L::kFrontRight, false, 9, 8},
      {L::kFrontCenter, false, 7, 14}, {L::kLowFrequency, true, 7, 14},
      {L::kSideLeft, true, 3, 4},      {L::kSideRight, true, 11, 10},
      {L::kBackLeft, true, 5, 6},      {L::kBackRight, true, 13, 12},
      {L::kBackLeft, false, 3, 4},     {L::kBackRight, false, 11, 10},
      {L::kSideLeft, false, 3, 4},     {L::kSideRight, false, 11, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HesuviChannelOf(c.speaker, Ear::kLeft, c.sidesAndBacks) + 1, c.left)
        << LoudspeakerName(c.speaker) << " " << c.sidesAndBacks;
    EXPECT_EQ(HesuviChannelOf(c.speaker, Ear::kRight, c.sidesAndBacks) + 1, c.right)
        << LoudspeakerName(c.speaker) << " " << c.sidesAndBacks;
  }
  EXPECT_EQ(HesuviChannelOf(static_cast<L>(8), Ear::kLeft, true), -1);
}

}  // namespace
}  // namespace earstage
