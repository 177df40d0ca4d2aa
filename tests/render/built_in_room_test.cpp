#include "built_in_room.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "allocation.h"
#include "buffer.h"
#include "impulse_response_bank.h"
#include "loudspeaker_weight.h"
#include "noise.h"
#include "reference_dft.h"
#include "virtualizer.h"

namespace earstage {
namespace {

constexpr std::int32_t kBlock = SurroundRenderer::kBlockFrames;
constexpr std::int32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

std::vector<float> Render(SurroundRenderer& renderer, const std::vector<float>& input,
                          std::int32_t blocks) {
  std::vector<float> out(2 * static_cast<std::size_t>(kBlock) * static_cast<std::size_t>(blocks));
  for (std::int32_t b = 0; b < blocks; ++b) {
    renderer.RenderBlock(input.data() + static_cast<std::size_t>(b) * renderer.Channels() * kBlock,
                         out.data() + 2 * static_cast<std::size_t>(b) * kBlock);
  }
  return out;
}

double Rms(const std::vector<float>& v) {
  return reference::Rms(std::vector<double>(v.begin(), v.end()));
}

// The front pair of the surround path is the stereo path, gain included, at every rate and in
// both rooms: the same loudness by construction, the same samples within rounding.
TEST(SpeakerLayout, TheFrontPairRendersAsTheStereoPathDoes) {
  SpeakerLayout stereo;
  ASSERT_TRUE(ConventionalLayout(2, &stereo));
  for (const std::int32_t rate : kRates) {
    for (const std::int32_t mode : {1, 2}) {
      Owned<SurroundRenderer> surround = CreateBuiltInSurround(mode, rate, stereo);
      ASSERT_TRUE(surround);
      IVirtualizer* v = CreateVirtualizer();
      ASSERT_TRUE(v->SetFormat(rate, 2, mode));
      constexpr std::int32_t kBlocks = 6;
      const std::vector<float> input = reference::Noise(2 * kBlock * kBlocks, 21);
      const std::vector<float> got = Render(*surround, input, kBlocks);
      std::vector<float> want = input;
      for (std::int32_t b = 0; b < kBlocks; ++b) {
        ASSERT_EQ(v->Process(want.data() + 2 * static_cast<std::size_t>(b) * kBlock, kBlock),
                  kBlock);
      }
      v->Release();
      double worst = 0.0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, std::abs(static_cast<double>(got[i]) - want[i]));
      }
      EXPECT_LT(worst, 4.0 * reference::kFloatEpsilon * 13.0 * 2.0 * Rms(want))
          << rate << " Hz, mode " << mode;
    }
  }
}

// Noise on each channel of 5.1 in turn: against the same loudspeaker at full weight, the front
// pair and the low-frequency channel render at 0 dB, the centre and the surrounds at -3 dB.
TEST(SpeakerLayout, TheLevelRuleWithNoiseOnEachChannelInTurn) {
  SpeakerLayout layout;
  ASSERT_TRUE(ConventionalLayout(6, &layout));
  const double wantDb[6] = {0.0, 0.0, -3.01, 0.0, -3.01, -3.01};
  constexpr std::int32_t kBlocks = 4;
  ImpulseResponseBank bank;
  ASSERT_TRUE(bank.Load(1, 48000));
  const std::uint32_t pairs[6] = {0, 1, 2, 3, 4, 5};
  Owned<SurroundRenderer> surround = CreateBuiltInSurround(1, 48000, layout);
  ASSERT_TRUE(surround);
  for (std::int32_t c = 0; c < 6; ++c) {
    surround->Reset();
    std::vector<float> input(6 * static_cast<std::size_t>(kBlock) * kBlocks, 0.0f);
    const std::vector<float> noise =
        reference::Noise(static_cast<std::size_t>(kBlock) * kBlocks, 30);
    for (std::size_t j = 0; j < noise.size(); ++j) {
      input[6 * j + static_cast<std::size_t>(c)] = noise[j];
    }
    const double level = Rms(Render(*surround, input, kBlocks));
    // The same loudspeaker alone, at the rate's gain and full weight.
    std::vector<float> left(static_cast<std::size_t>(bank.Length())), right(left.size());
    ASSERT_TRUE(bank.CopyPair(pairs[c], EarBuffers{left.data(), right.data()}));
    const float* l[1] = {left.data()};
    const float* r[1] = {right.data()};
    const float gain[1] = {bank.Gain()};
    Owned<SurroundRenderer> alone = SurroundRenderer::Create(1, l, r, bank.Length(), gain);
    ASSERT_TRUE(alone);
    const double full = Rms(Render(*alone, noise, kBlocks));
    const double db = 20.0 * std::log10(level / full);
    EXPECT_NEAR(db, wantDb[c], 0.01) << "channel " << c;
    std::printf("5.1 channel %d: %+.3f dB against full weight\n", c, db);
  }
}

// An impulse on each channel of 7.1, at every rate: the ears hear that loudspeaker's responses
// times the rate's gain and the channel's weight: the fronts, centre and low frequency from the
// six pairs, the sides and backs from the 7.1 table. 5.1's surrounds are the six pairs' own.
TEST(SpeakerLayout, SevenOneTakesItsSidesAndBacksFromTheSurroundTable) {
  for (const std::int32_t rate : kRates) {
    for (const std::int32_t count : {6, 8}) {
      SpeakerLayout layout;
      ASSERT_TRUE(ConventionalLayout(count, &layout));
      Owned<SurroundRenderer> surround = CreateBuiltInSurround(2, rate, layout);
      ASSERT_TRUE(surround) << rate << " Hz, " << count << " channels";
      ImpulseResponseBank bank;
      ASSERT_TRUE(bank.Load(2, rate));
      const std::int32_t length = bank.Length();
      const std::int32_t blocks = length / kBlock + 1;
      for (std::int32_t c = 0; c < count; ++c) {
        // 7.1's backs (channels 4, 5) are pairs 2 and 3 of the table, its sides (6, 7) pairs 0
        // and 1; every other channel, and 5.1's surrounds, a pair of the six.
        std::vector<float> left(static_cast<std::size_t>(length)), right(left.size());
        const std::int32_t tablePair = count == 8 && c >= 4 ? (c < 6 ? c - 2 : c - 6) : -1;
        if (tablePair < 0) {
          ASSERT_TRUE(
              bank.CopyPair(static_cast<std::uint32_t>(c), EarBuffers{left.data(), right.data()}));
        } else {
          Buffer<float> l, r;
          std::int32_t got = 0;
          ASSERT_TRUE(LoadBuiltInSurroundPair(2, rate, tablePair, &l, &r, &got));
          ASSERT_EQ(got, length);
          left.assign(l.Data(), l.Data() + length);
          right.assign(r.Data(), r.Data() + length);
        }
        surround->Reset();
        std::vector<float> input(static_cast<std::size_t>(count) * kBlock * blocks, 0.0f);
        input[static_cast<std::size_t>(c)] = 1.0f;
        const std::vector<float> out = Render(*surround, input, blocks);
        const float gain = bank.Gain() * LoudspeakerWeight(layout.channels[c]);
        double worst = 0.0;
        for (std::int32_t j = 0; j < length; ++j) {
          const auto i = static_cast<std::size_t>(j);
          worst = std::max(worst, static_cast<double>(std::abs(out[2 * i] - gain * left[i])));
          worst = std::max(worst, static_cast<double>(std::abs(out[2 * i + 1] - gain * right[i])));
        }
        EXPECT_LT(worst, 1e-5) << rate << " Hz, " << count << " channels, channel " << c;
      }
    }
  }
}

TEST(SpeakerLayout, ConventionalOrdersAndRefusedLayouts) {
  using L = Loudspeaker;
  SpeakerLayout layout;
  ASSERT_TRUE(ConventionalLayout(6, &layout));
  const L surround51[] = {L::kFrontLeft,    L::kFrontRight, L::kFrontCenter,
                          L::kLowFrequency, L::kBackLeft,   L::kBackRight};
  for (std::int32_t c = 0; c < 6; ++c) {
    EXPECT_EQ(layout.channels[c], surround51[c]);
  }
  for (const std::int32_t count : {0, 7, 9, -1}) {
    EXPECT_FALSE(ConventionalLayout(count, &layout)) << count;
  }
  for (const std::int32_t count : {1, 2, 3, 4, 5, 6, 8}) {
    ASSERT_TRUE(ConventionalLayout(count, &layout));
    EXPECT_EQ(layout.count, count);
  }
  SpeakerLayout twice;
  twice.count = 2;
  twice.channels[0] = L::kFrontLeft;
  twice.channels[1] = L::kFrontLeft;
  EXPECT_FALSE(CreateBuiltInSurround(1, 48000, twice));
  SpeakerLayout stereo;
  ASSERT_TRUE(ConventionalLayout(2, &stereo));
  EXPECT_FALSE(CreateBuiltInSurround(3, 48000, stereo));
  EXPECT_FALSE(CreateBuiltInSurround(1, 22050, stereo));
  Buffer<float> l, r;
  std::int32_t length = 0;
  EXPECT_FALSE(LoadBuiltInSurroundPair(1, 48000, 4, &l, &r, &length));
  EXPECT_FALSE(LoadBuiltInSurroundPair(1, 48000, -1, &l, &r, &length));
  EXPECT_FALSE(LoadBuiltInSurroundPair(3, 48000, 0, &l, &r, &length));
  EXPECT_FALSE(LoadBuiltInSurroundPair(1, 32000, 0, &l, &r, &length));
  EXPECT_FALSE(l || r);
}

// 7.1's set-up with every allocation failing in turn, and a 7.1 pair's resampling likewise:
// nothing is left, and the outputs are untouched.
TEST(SpeakerLayout, EveryAllocationOfA71SetUpMayFail) {
  for (std::int64_t k = 1;; ++k) {
    Buffer<float> l, r;
    std::int32_t length = 0;
    allocation_seam::FailAllocation(k);
    const bool loaded = LoadBuiltInSurroundPair(2, 176400, 3, &l, &r, &length);
    const bool fired = !allocation_seam::FailurePending();
    allocation_seam::FailAllocation(0);
    if (!fired) {
      ASSERT_TRUE(loaded);
      EXPECT_EQ(length, 4 * kBlock);
      break;
    }
    EXPECT_FALSE(loaded || l || r || length != 0) << "failing allocation " << k;
  }
  SpeakerLayout layout;
  ASSERT_TRUE(ConventionalLayout(8, &layout));
  const std::int64_t bytes = allocation_seam::BytesInUse();
  for (std::int64_t k = 1;; ++k) {
    allocation_seam::FailAllocation(k);
    Owned<SurroundRenderer> renderer = CreateBuiltInSurround(1, 48000, layout);
    const bool fired = !allocation_seam::FailurePending();
    allocation_seam::FailAllocation(0);
    if (!fired) {
      ASSERT_TRUE(renderer);
      EXPECT_GT(k, 40);
      break;
    }
    EXPECT_FALSE(renderer) << "failing allocation " << k;
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes) << "failing allocation " << k;
  }
}

}  // namespace
}  // namespace earstage
