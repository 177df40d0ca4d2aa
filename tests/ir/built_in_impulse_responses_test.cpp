// Checks the compiled built-in responses, the six pairs and the positions a 7.1 layout adds:
// the recorded starts, the interaural delays and levels, the shared tails, the sums, the fade, and
// how mode 2 differs from mode 1. Every figure is measured on the tables as the library holds them;
// tools/ir_table_figures prints them set by set.
#include "built_in_impulse_responses.h"
#include "built_in_surround_responses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "built_in_table_measures.h"

namespace earstage {
namespace {

using namespace table_measures;

TEST(BuiltInImpulseResponsesTest, RecordedStartsAndLargestValues) {
  for (const Set& set : kSets) {
    SCOPED_TRACE(set.name);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(Table(set, 0)[n], set.start[n]) << "sample " << n;
    int largest = -32768;
    for (int a = 0; a < kBuiltInArrayCount; ++a)
      for (int n = 0; n < kLength; ++n) largest = std::max<int>(largest, Table(set, a)[n]);
    EXPECT_EQ(largest, set.largest);
  }
}

TEST(BuiltInImpulseResponsesTest, NearEarsBeginAtSampleZeroWithTheirLargestValue) {
  // Every lateral loudspeaker's near ear, and both ears of pairs 2 and 3.
  std::vector<std::pair<const Bank*, int>> nearArrays = {
      {&kSixPairs, 4}, {&kSixPairs, 5}, {&kSixPairs, 6}, {&kSixPairs, 7}};
  for (const EarPair& p : kLateralPairs) nearArrays.emplace_back(p.bank, p.near);
  for (const Set& set : kSets) {
    for (const auto& [bank, a] : nearArrays) {
      SCOPED_TRACE(Name(set, *bank, a));
      const std::int16_t* x = Table(set, a, *bank);
      EXPECT_EQ(*std::max_element(x, x + kLength), x[0]);
      EXPECT_GT(x[0], -*std::min_element(x, x + kLength));
      EXPECT_EQ(Onset(x, kLength), 0);
    }
  }
}

TEST(BuiltInImpulseResponsesTest, FarEarsBeginLaterAndCarryLessEnergy) {
  for (const Set& set : kSets) {
    for (const EarPair& p : kLateralPairs) {
      SCOPED_TRACE(Name(set, p));
      const std::int16_t* near = Table(set, p.near, *p.bank);
      const std::int16_t* far = Table(set, p.far, *p.bank);
      EXPECT_EQ(Onset(far, kLength) - Onset(near, kLength), p.delay[set.family]);
      const double less = Db(Energy(near, 0, kLength) / Energy(far, 0, kLength));
      EXPECT_GE(less, p.lessAtLeast);
      EXPECT_LE(less, p.lessAtMost);
    }
  }
}

// Read literally: nothing at all reaches a far ear before its delay, and something does at it.
TEST(BuiltInImpulseResponsesTest, FarEarsAreSilentUntilTheirDelay) {
  for (const Set& set : kSets) {
    for (const EarPair& p : kLateralPairs) {
      SCOPED_TRACE(Name(set, p));
      const std::int16_t* far = Table(set, p.far, *p.bank);
      const int delay = p.delay[set.family];
      for (int n = 0; n < delay; ++n) EXPECT_EQ(far[n], 0) << "sample " << n;
      EXPECT_NE(far[delay], 0);
    }
  }
}

// A left loudspeaker and its right twin begin alike, ear for mirrored ear: the same shape over the
// first 2.5 ms and nearly the same energy (the right loudspeakers' first sample is stronger: by a
// unit at 44.1 kHz, by 0.45 dB, 12963 against 12307, at 48 kHz).
TEST(BuiltInImpulseResponsesTest, MirroredLoudspeakersBeginAlike) {
  for (const Set& set : kSets) {
    const int split = Samples(set, 2.5);
    for (std::size_t i = 0; i < kLateralPairs.size(); i += 2) {
      const EarPair& left = kLateralPairs[i];
      const EarPair& right = kLateralPairs[i + 1];
      for (const auto& [a, b] :
           {std::pair(left.near, right.near), std::pair(left.far, right.far)}) {
        SCOPED_TRACE(Name(set, left) + ", array " + std::to_string(a) + " against " +
                     std::to_string(b));
        const std::int16_t* x = Table(set, a, *left.bank);
        const std::int16_t* y = Table(set, b, *right.bank);
        EXPECT_GE(Correlation(x, y, 0, split), 0.999);
        EXPECT_LT(std::fabs(Db(Energy(x, 0, split) / Energy(y, 0, split))), 0.5);
      }
    }
  }
}

TEST(BuiltInImpulseResponsesTest, CentrePairHasTwoAlikeEars) {
  for (const Set& set : kSets) {
    SCOPED_TRACE(set.name);
    const std::int16_t* left = Table(set, 4);
    const std::int16_t* right = Table(set, 5);
    for (int n = 0; n < Samples(set, 2.5); ++n) ASSERT_EQ(left[n], right[n]) << "sample " << n;
    EXPECT_LT(std::fabs(Db(Energy(left, 0, kLength) / Energy(right, 0, kLength))), 0.1);
  }
}

TEST(BuiltInImpulseResponsesTest, Pair3IsTheSumOfPairs0And1) {
  for (const Set& set : kSets) {
    SCOPED_TRACE(set.name);
    for (int ear = 0; ear < 2; ++ear) {
      int worst = 0;
      for (int n = 0; n < kLength; ++n) {
        const int sum = Table(set, ear)[n] + Table(set, 2 + ear)[n];
        worst = std::max(worst, std::abs(Table(set, 6 + ear)[n] - sum));
      }
      EXPECT_LE(worst, set.pair3Tolerance) << "ear " << ear;
    }
  }
}

// One tail for every left ear and another for every right ear, in both tables: each array is
// measured against the front left pair's ear on its side.
TEST(BuiltInImpulseResponsesTest, LeftAndRightEarsShareTheirOwnTails) {
  for (const Set& set : kSets) {
    const int from = Samples(set, 25.0);
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE(Name(set, *bank, a));
        const std::int16_t* x = Table(set, a, *bank);
        const std::int16_t* reference = Table(set, a % 2);
        const bool sum = bank == &kSixPairs && a / 2 == 3;
        const double level = Db(Energy(x, from, kLength) / Energy(reference, from, kLength));
        EXPECT_GE(Correlation(x, reference, from, kLength), 0.99);
        EXPECT_NEAR(level, sum ? 20.0 * std::log10(2.0) : 0.0, 0.5);
      }
      SCOPED_TRACE(std::string(set.name) + ", " + bank->name);
      EXPECT_LT(std::fabs(Correlation(Table(set, 0, *bank), Table(set, 1, *bank), from, kLength)),
                0.1);
    }
  }
}

TEST(BuiltInImpulseResponsesTest, ArraySumsGiveTheLowFrequencyGain) {
  for (const Set& set : kSets) {
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE(Name(set, *bank, a));
        const bool sum = bank == &kSixPairs && a / 2 == 3;
        EXPECT_GE(Sum(Table(set, a, *bank)), sum ? 0.70 : 0.35);
        EXPECT_LE(Sum(Table(set, a, *bank)), sum ? 0.74 : 0.37);
      }
    }
  }
}

TEST(BuiltInImpulseResponsesTest, TablesFadeToZeroAndStayInRange) {
  for (const Set& set : kSets) {
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE(Name(set, *bank, a));
        const std::int16_t* x = Table(set, a, *bank);
        EXPECT_EQ(x[kLength - 1], 0);
        for (int n = kLength - kQuietEnd; n < kLength; ++n)
          EXPECT_LE(std::abs(x[n]), 1) << "sample " << n;
        // The fade: the last 256 samples lie well below the 256 before them.
        EXPECT_LT(Energy(x, kFadeStart, kLength), 0.5 * Energy(x, kFadeStart - 256, kFadeStart));
        EXPECT_GT(*std::min_element(x, x + kLength), -3300);
      }
    }
  }
}

TEST(BuiltInImpulseResponsesTest, Mode2DirectSoundIsMode1Scaled) {
  for (int family = 0; family < 2; ++family) {
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE("family " + std::to_string(family) + ", " + bank->name + ", array " +
                     std::to_string(a));
        const Shape shape = DirectShape(*bank, family, a);
        EXPECT_NEAR(shape.scale, kMode2Scale[family], 0.003);
        EXPECT_GE(shape.correlation, 0.999);
      }
    }
  }
}

TEST(BuiltInImpulseResponsesTest, Mode2RoomStartsLouderAndEndsQuieter) {
  for (int family = 0; family < 2; ++family) {
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE("family " + std::to_string(family) + ", " + bank->name + ", array " +
                     std::to_string(a));
        const LevelLine line = ModeLevelLine(*bank, family, a);
        EXPECT_NEAR(line.atStart, 6.0, 0.75);
        EXPECT_NEAR(line.per256, 0.75, 0.1);
        EXPECT_NEAR(line.zeroMs, 50.0, 5.0);
        EXPECT_GE(line.atEnd, -5.0);
        EXPECT_LE(line.atEnd, -4.0);
      }
    }
  }
}

TEST(BuiltInImpulseResponsesTest, TailsDecayAtTheirRates) {
  for (const Set& set : kSets) {
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE(Name(set, *bank, a));
        EXPECT_NEAR(DecayRate(set, Table(set, a, *bank)), set.mode == 1 ? 0.19 : 0.32, 0.015);
      }
    }
  }
}

// The direct sound against what follows it, at the near ear. The backs' loudspeakers stand 50
// degrees off their near ear's axis (the sides' on it), so that ear hears them duller and weaker.
TEST(BuiltInImpulseResponsesTest, EarlySoundAgainstTheRestAtTheNearEar) {
  struct Case {
    const Bank* bank;
    int array;
    std::array<double, 2> atLeast, atMost;  // dB, by mode
  };
  const std::array<Case, 6> cases = {{
      {&kSixPairs, 0, {12.0, 6.0}, {13.0, 8.0}},  // front left
      {&kSixPairs, 3, {12.0, 6.0}, {13.0, 8.0}},  // front right
      {&kSurround, 0, {12.0, 6.0}, {13.0, 8.0}},  // side left
      {&kSurround, 3, {12.0, 6.0}, {13.0, 8.0}},  // side right
      {&kSurround, 4, {11.0, 5.5}, {12.0, 7.0}},  // back left
      {&kSurround, 7, {11.0, 5.5}, {12.0, 7.0}},  // back right
  }};
  for (const Set& set : kSets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Name(set, *c.bank, c.array));
      const double ratio = EarlyToRest(set, Table(set, c.array, *c.bank));
      EXPECT_GE(ratio, c.atLeast[set.mode - 1]);
      EXPECT_LE(ratio, c.atMost[set.mode - 1]);
    }
  }
}

// Resampled to twice and four times the rate, every delay becomes that many times as long.
TEST(BuiltInImpulseResponsesTest, FarEarOnsetSurvivesResampling) {
  for (const Set& set : kSets) {
    for (const EarPair& p : kLateralPairs) {
      for (int ratio : {2, 4}) {
        SCOPED_TRACE(Name(set, p) + ", ratio " + std::to_string(ratio));
        bool nearOk = false, farOk = false;
        const std::vector<float> near = Resample(Table(set, p.near, *p.bank), ratio, &nearOk);
        const std::vector<float> far = Resample(Table(set, p.far, *p.bank), ratio, &farOk);
        ASSERT_TRUE(nearOk && farOk);
        const int length = kLength * ratio;
        EXPECT_EQ(Onset(near.data(), length), 0);
        EXPECT_NEAR(Onset(far.data(), length) - Onset(near.data(), length),
                    p.delay[set.family] * ratio, 1);
      }
    }
  }
}

// A source off to one side is nowhere quieter at its near ear than at its far ear. At low
// frequencies the ears, 17 cm apart, sit in practically the same field (direct sound and room
// alike), so the two levels meet; the head shadows the far ear more and more from about 1 kHz.
TEST(BuiltInImpulseResponsesTest, NearEarIsNeverQuieterThanTheFarEar) {
  constexpr double kQuieterAtMost = 0.5;  // dB, any band
  constexpr double kLowBandsEnd = 150.0;  // Hz: bands starting below it stay together
  constexpr double kLowBandsApart = 1.0;  // dB
  constexpr double kShadowFrom = 1000.0;  // Hz: bands starting at or above it are shadowed
  constexpr double kShadowAtLeast = 2.0;  // dB
  std::printf("near-minus-far level (dB) by third-octave band, from the band's start (Hz)\n");
  std::printf("%-22s", "set, loudspeaker");
  for (int band = 0; band < kBandCount; ++band) std::printf(" %5.0f", BandStart(band));
  std::printf("\n");
  // The whole table first, so that it reads as one; then the checks.
  std::array<std::array<std::array<double, kBandCount>, kLateralPairs.size()>, kSets.size()> db{};
  for (std::size_t s = 0; s < kSets.size(); ++s) {
    for (std::size_t i = 0; i < kLateralPairs.size(); ++i) {
      db[s][i] = NearOverFarByBand(kSets[s], kLateralPairs[i]);
      std::printf("%-7s %-14.14s", kSets[s].name, kLateralPairs[i].name);
      for (double v : db[s][i]) std::printf(" %+5.1f", v);
      std::printf("\n");
    }
  }
  for (std::size_t s = 0; s < kSets.size(); ++s) {
    for (std::size_t i = 0; i < kLateralPairs.size(); ++i) {
      for (int band = 0; band < kBandCount; ++band) {
        SCOPED_TRACE(Name(kSets[s], kLateralPairs[i]) + ", band from " +
                     std::to_string(static_cast<int>(BandStart(band))) + " Hz");
        const double v = db[s][i][band];
        EXPECT_GE(v, -kQuieterAtMost);
        if (BandStart(band) < kLowBandsEnd) {
          EXPECT_LE(std::fabs(v), kLowBandsApart);
        }
        if (BandStart(band) >= kShadowFrom) {
          EXPECT_GE(v, kShadowAtLeast);
        }
      }
    }
  }
}

// The figures above, set by set, for the record.

}  // namespace
}  // namespace earstage
