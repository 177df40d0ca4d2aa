#include "stereo_convolver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "allocation.h"
#include "channels.h"
#include "filter_check.h"
#include "noise.h"
#include "same_bits.h"

namespace earstage {
namespace {

constexpr std::int32_t kFrames = StereoConvolver::kBlockFrames;
constexpr std::size_t kSamples = 2 * kFrames;

using reference::Channel;
using reference::SameBits;

std::vector<float> Interleave(const std::vector<float>& left, const std::vector<float>& right) {
  std::vector<float> out;
  for (std::size_t i = 0; i < left.size(); ++i) {
    out.push_back(left[i]);
    out.push_back(right[i]);
  }
  return out;
}

std::vector<float> Impulse(std::size_t length, std::size_t at) {
  std::vector<float> out(length, 0.0f);
  out[at] = 1.0f;
  return out;
}

// Feeds stream block by block, in place, and returns what comes back.
std::vector<float> Render(StereoConvolver& convolver, const std::vector<float>& stream) {
  std::vector<float> out = stream;
  for (std::size_t offset = 0; offset < out.size(); offset += kSamples) {
    EXPECT_EQ(convolver.Process(out.data() + offset, out.data() + offset), kFrames);
  }
  return out;
}

// Each ear's output against the direct convolution of its channel with its response.
void ExpectEarsFiltered(const std::vector<float>& output, const std::vector<float>& input,
                        const std::vector<float>& left, const std::vector<float>& right) {
  EXPECT_TRUE(testing::MatchesConvolution(Channel(output, 0), Channel(input, 0), left, kSamples))
      << "left ear";
  EXPECT_TRUE(testing::MatchesConvolution(Channel(output, 1), Channel(input, 1), right, kSamples))
      << "right ear";
}

class StereoConvolverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(convolver_); }
  Owned<StereoConvolver> convolver_ = StereoConvolver::Create();
};

TEST_F(StereoConvolverTest, WithoutResponsesItLeavesTheOutputAndQueuesNothing) {
  EXPECT_FALSE(convolver_->IsReady());
  const std::vector<float> input = reference::Noise(kSamples, 50);
  std::vector<float> output(kSamples + 1, 3.0f);
  EXPECT_EQ(convolver_->Process(input.data(), output.data()), kFrames);
  EXPECT_EQ(output, std::vector<float>(kSamples + 1, 3.0f));
  std::vector<float> inPlace = input;
  EXPECT_EQ(convolver_->Process(inPlace.data(), inPlace.data()), kFrames);
  EXPECT_TRUE(SameBits(inPlace, input));

  // Had those blocks been queued, the next call would hand one of them back.
  const std::vector<float> unit = Impulse(1, 0);
  ASSERT_TRUE(convolver_->SetImpulseResponses(unit.data(), unit.data(), 1));
  const std::vector<float> next = reference::Noise(kSamples, 51);
  ExpectEarsFiltered(Render(*convolver_, next), next, unit, unit);
}

TEST_F(StereoConvolverTest, UnitImpulseHandsEachBlockBackInTheSameCall) {
  const std::vector<float> unit = Impulse(kFrames, 0);
  ASSERT_TRUE(convolver_->SetImpulseResponses(unit.data(), unit.data(), kFrames));
  EXPECT_TRUE(convolver_->IsReady());
  const std::vector<float> input = reference::Noise(3 * kSamples, 52);
  const std::vector<float> output = Render(*convolver_, input);
  ExpectEarsFiltered(output, input, unit, unit);

  // Out of place gives the same bits and leaves the input alone.
  Owned<StereoConvolver> other = StereoConvolver::Create();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->SetImpulseResponses(unit.data(), unit.data(), kFrames));
  std::vector<float> outOfPlace(3 * kSamples);
  for (std::size_t offset = 0; offset < input.size(); offset += kSamples) {
    ASSERT_EQ(other->Process(input.data() + offset, outOfPlace.data() + offset), kFrames);
  }
  EXPECT_TRUE(SameBits(outOfPlace, output));
}

TEST_F(StereoConvolverTest, ImpulsesDelayEachEarByTheirOwnOffset) {
  // Offsets within the block, at its end and past it (the response then spans two blocks).
  const std::size_t offsets[][2] = {{1, 3}, {100, 4095}, {5000, 0}};
  const std::vector<float> input = reference::Noise(3 * kSamples, 53);
  for (const auto& offset : offsets) {
    const std::vector<float> left = Impulse(2 * kFrames, offset[0]);
    const std::vector<float> right = Impulse(2 * kFrames, offset[1]);
    ASSERT_TRUE(convolver_->SetImpulseResponses(left.data(), right.data(), 2 * kFrames));
    const std::vector<float> output = Render(*convolver_, input);
    ExpectEarsFiltered(output, input, left, right);
    for (std::size_t f = 0; f < offset[0]; ++f) {
      ASSERT_NEAR(output[2 * f], 0.0f, 1e-6) << "left frame " << f;
    }
  }
}

TEST_F(StereoConvolverTest, EachEarHearsOnlyItsOwnChannel) {
  const std::vector<float> left = reference::Noise(2 * kFrames, 54);
  const std::vector<float> right = reference::Noise(2 * kFrames, 55);
  ASSERT_TRUE(convolver_->SetImpulseResponses(left.data(), right.data(), 2 * kFrames));
  const std::vector<float> silence(2 * kFrames, 0.0f);
  const std::vector<float> signal = reference::Noise(2 * kFrames, 56);

  const std::vector<float> leftOnly = Interleave(signal, silence);
  std::vector<float> output = Render(*convolver_, leftOnly);
  EXPECT_EQ(Channel(output, 1), silence);
  ExpectEarsFiltered(output, leftOnly, left, right);

  convolver_->Reset();
  const std::vector<float> rightOnly = Interleave(silence, signal);
  output = Render(*convolver_, rightOnly);
  EXPECT_EQ(Channel(output, 0), silence);
  ExpectEarsFiltered(output, rightOnly, left, right);
}

TEST_F(StereoConvolverTest, LongResponsesCarryIntoTheNextCall) {
  // A doubled-rate length: two partitions, so each call also hears the previous call's block.
  const std::vector<float> left = reference::Noise(2 * kFrames, 57);
  const std::vector<float> right = reference::Noise(2 * kFrames - 1, 58);
  std::vector<float> rightPadded = right;
  rightPadded.push_back(0.0f);
  ASSERT_TRUE(convolver_->SetImpulseResponses(left.data(), rightPadded.data(), 2 * kFrames));
  const std::vector<float> input = reference::Noise(4 * kSamples, 59);
  const std::vector<float> output = Render(*convolver_, input);
  ExpectEarsFiltered(output, input, left, right);

  // After a reset the first call hears only its own block.
  convolver_->Reset();
  const std::vector<float> last(input.end() - kSamples, input.end());
  ExpectEarsFiltered(Render(*convolver_, last), last, left, right);
}

TEST_F(StereoConvolverTest, ResetKeepsTheResponsesAndDropsTheHistory) {
  const std::vector<float> left = reference::Noise(3 * kFrames, 60);
  const std::vector<float> right = reference::Noise(3 * kFrames, 61);
  ASSERT_TRUE(convolver_->SetImpulseResponses(left.data(), right.data(), 3 * kFrames));
  const std::vector<float> input = reference::Noise(3 * kSamples, 62);
  const std::vector<float> first = Render(*convolver_, input);
  Render(*convolver_, reference::Noise(2 * kSamples, 63));
  convolver_->Reset();
  EXPECT_TRUE(convolver_->IsReady());
  EXPECT_TRUE(SameBits(Render(*convolver_, input), first));
}

TEST_F(StereoConvolverTest, RefusedLoadsKeepThePreviousPairWorking) {
  const std::vector<float> left = reference::Noise(kFrames + 10, 64);
  const std::vector<float> right = reference::Noise(kFrames + 10, 65);
  const std::vector<float> other = reference::Noise(kFrames, 66);
  Owned<StereoConvolver> twin = StereoConvolver::Create();
  ASSERT_TRUE(twin);
  ASSERT_TRUE(convolver_->SetImpulseResponses(left.data(), right.data(), kFrames + 10));
  ASSERT_TRUE(twin->SetImpulseResponses(left.data(), right.data(), kFrames + 10));
  const std::vector<float> input = reference::Noise(2 * kSamples, 67);
  Render(*convolver_, input);
  Render(*twin, input);

  EXPECT_FALSE(convolver_->SetImpulseResponses(nullptr, other.data(), kFrames));
  EXPECT_FALSE(convolver_->SetImpulseResponses(other.data(), nullptr, kFrames));
  EXPECT_FALSE(convolver_->SetImpulseResponses(other.data(), other.data(), 0));
  EXPECT_FALSE(convolver_->SetImpulseResponses(other.data(), other.data(), -1));
  EXPECT_TRUE(SameBits(Render(*convolver_, input), Render(*twin, input)));
}

TEST_F(StereoConvolverTest, EveryFailingAllocationOfALoadLeavesNeitherEarReady) {
  const std::vector<float> first = Impulse(10, 2);
  const std::vector<float> left = reference::Noise(2 * kFrames, 68);
  const std::vector<float> right = reference::Noise(2 * kFrames, 69);
  const std::vector<float> input = reference::Noise(kSamples, 70);
  const std::int64_t emptyBytes = allocation_seam::BytesInUse();
  bool loaded = false;
  std::int64_t k = 1;
  for (; !loaded && k < 200; ++k) {
    ASSERT_TRUE(convolver_->SetImpulseResponses(first.data(), first.data(), 10));
    allocation_seam::FailAllocation(k);
    const bool result = convolver_->SetImpulseResponses(left.data(), right.data(), 2 * kFrames);
    loaded = allocation_seam::FailurePending();
    allocation_seam::FailAllocation(0);
    if (loaded) {
      ASSERT_TRUE(result);
      EXPECT_TRUE(convolver_->IsReady());
      ExpectEarsFiltered(Render(*convolver_, input), input, left, right);
      break;
    }
    // Whichever ear failed, the pair loaded before is gone from both, and blocks pass untouched.
    ASSERT_FALSE(result) << "failing allocation " << k;
    EXPECT_FALSE(convolver_->IsReady());
    EXPECT_EQ(allocation_seam::BytesInUse(), emptyBytes) << "failing allocation " << k;
    std::vector<float> block = input;
    EXPECT_EQ(convolver_->Process(block.data(), block.data()), kFrames);
    EXPECT_TRUE(SameBits(block, input)) << "failing allocation " << k;
  }
  EXPECT_TRUE(loaded);
  // Both ears' kernels: more than 2 x 20 allocations failed in turn.
  EXPECT_GT(k, 40);
}

TEST(StereoConvolverCreate, EveryFailingAllocationLeavesNothingBehind) {
  const std::vector<float> unit = Impulse(1, 0);
  const std::vector<float> input = reference::Noise(kSamples, 71);
  const std::int64_t bytes = allocation_seam::BytesInUse();
  bool built = false;
  for (std::int64_t k = 1; !built && k < 100; ++k) {
    allocation_seam::FailAllocation(k);
    Owned<StereoConvolver> convolver = StereoConvolver::Create();
    built = allocation_seam::FailurePending();
    allocation_seam::FailAllocation(0);
    if (built || convolver) {
      // Either nothing failed, or only an ear's own buffers did, which the load reports.
      ASSERT_TRUE(convolver);
      EXPECT_EQ(convolver->SetImpulseResponses(unit.data(), unit.data(), 1), built)
          << "failing allocation " << k;
      std::vector<float> block = input;
      EXPECT_EQ(convolver->Process(block.data(), block.data()), kFrames);
      if (!built) {
        EXPECT_TRUE(SameBits(block, input));
      }
    }
    convolver.reset();
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes) << "failing allocation " << k;
  }
  EXPECT_TRUE(built);
}

TEST_F(StereoConvolverTest, SteadyStateAllocatesNothing) {
  const std::vector<float> left = reference::Noise(4 * kFrames, 72);
  const std::vector<float> right = reference::Noise(4 * kFrames, 73);
  ASSERT_TRUE(convolver_->SetImpulseResponses(left.data(), right.data(), 4 * kFrames));
  std::vector<float> block = reference::Noise(kSamples, 74);
  ASSERT_EQ(convolver_->Process(block.data(), block.data()), kFrames);  // the FIFOs grow here
  const std::int64_t before = allocation_seam::AllocationCount();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(convolver_->Process(block.data(), block.data()), kFrames);
  }
  convolver_->Reset();
  ASSERT_EQ(convolver_->Process(block.data(), block.data()), kFrames);
  EXPECT_EQ(allocation_seam::AllocationCount(), before);
}

TEST_F(StereoConvolverTest, AfterFreeNothingIsLeftToUse) {
  const std::vector<float> unit = Impulse(1, 0);
  ASSERT_TRUE(convolver_->SetImpulseResponses(unit.data(), unit.data(), 1));
  convolver_->Free();
  convolver_->Free();
  EXPECT_FALSE(convolver_->IsReady());
  EXPECT_FALSE(convolver_->SetImpulseResponses(unit.data(), unit.data(), 1));
  convolver_->Reset();
  const std::vector<float> input = reference::Noise(kSamples, 75);
  std::vector<float> output(kSamples, 2.0f);
  EXPECT_EQ(convolver_->Process(input.data(), output.data()), kFrames);
  EXPECT_EQ(output, std::vector<float>(kSamples, 2.0f));
}

}  // namespace
}  // namespace earstage
