// The interaural delay a plot shows, against delays put into synthetic pairs: whole samples,
// fractions of one, either ear leading, behind silence, and under a reverberant tail.
#include "response_analysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "noise.h"
#include "response_test_files.h"

namespace earstage {
namespace {

// Impulses a whole number of samples apart: the correlation has one non-zero lag, so the delay
// comes out exact at every rate, up to a sample inside the 1 ms searched.
TEST(InterauralDelay, IsTheWholeSampleDelayPutIn) {
  for (const std::int32_t rate : {44100, 48000, 96000, 192000}) {
    const std::int32_t most = rate / 1000 - 1;
    for (const std::int32_t delay : {0, 1, -1, 17, -29, most, -most}) {
      for (const double onset : {0.0, 300.0}) {
        const testing::EarPair ears = testing::DelayedPulse(2048, onset, delay, 0.0);
        EXPECT_EQ(AnalysePair(ears.left, ears.right, rate).interauralDelaySeconds,
                  static_cast<double>(delay) / rate)
            << rate << " Hz, " << delay << " samples after " << onset;
      }
    }
  }
}

// A band-limited pulse shifted by fractions of a sample: the parabola through the correlation's
// peak finds the shift to within a hundredth of a sample.
TEST(InterauralDelay, FindsFractionsOfASample) {
  constexpr std::int32_t kRate = 48000;
  for (const double delay : {0.25, -0.5, 0.75, 3.4, -12.6, 27.9}) {
    const testing::EarPair ears = testing::DelayedPulse(4096, 500.0, delay);
    const double measured = AnalysePair(ears.left, ears.right, kRate).interauralDelaySeconds;
    EXPECT_NEAR(measured * kRate, delay, 0.01) << delay;
  }
}

// A tail far louder in all than the direct sound, the same at both ears but with the other ear
// leading, starts 5 ms after the onset: the delay is the direct sound's.
TEST(InterauralDelay, IsTheDirectSoundsUnderALouderTail) {
  constexpr std::int32_t kRate = 48000;
  constexpr std::size_t kLength = 9600;
  constexpr std::size_t kOnset = 400;
  constexpr std::size_t kTailStart = kOnset + 5 * kRate / 1000;
  constexpr std::size_t kTailLead = 9;
  for (const double delay : {-14.0, 6.0}) {
    testing::EarPair ears = testing::DelayedPulse(kLength, kOnset, delay);
    const std::vector<float> tail = reference::Noise(kLength, 3, 0.1f);
    for (std::size_t i = kTailStart; i + kTailLead < kLength; ++i) {
      (delay > 0 ? ears.right : ears.left)[i] += tail[i + kTailLead];
      (delay > 0 ? ears.left : ears.right)[i] += tail[i];
    }
    const double measured = AnalysePair(ears.left, ears.right, kRate).interauralDelaySeconds;
    EXPECT_NEAR(measured * kRate, delay, 0.01) << delay;
  }
}

}  // namespace
}  // namespace earstage
