/*
 * Checks a convolver that filters one side of an interleaved stereo block in place, against a
 * reference convolution or, where the samples must stay as they were, bit for bit. Construction
 * picks the kind, SetImpulseResponse makes the instance ready, and Process without a response
 * passes the block through. The allocation seam is state shared by the whole program: a test arms
 * a failure just before the call it is meant for and reads the bytes in use to see what an
 * instance holds.
 */
#include "channel_convolver.h"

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

// Counted in frames: a block is 2 * kBlock interleaved floats, and Process filters every second
// one from the pointer it gets.
constexpr std::int32_t kBlock = ChannelConvolver::kBlockSize;

using reference::Channel;
using reference::SameBits;

TEST(ChannelConvolver, FiltersItsSideInPlaceAndLeavesTheOtherUntouched) {
  const std::vector<float> response = reference::Noise(300, 40);
  ChannelConvolver ear(ChannelConvolver::kPartitioned);
  ASSERT_EQ(ear.Kind(), ChannelConvolver::kPartitioned);
  ASSERT_EQ(ear.BlockSize(), kBlock);
  EXPECT_FALSE(ear.IsReady());
  ASSERT_TRUE(ear.SetImpulseResponse(response.data(), 300));
  EXPECT_TRUE(ear.IsReady());

  // The right ear's view: from the block's second float on; a canary sits past the block.
  const std::vector<float> start = reference::Noise(2 * kBlock + 1, 41);
  std::vector<float> block = start;
  // Seen from the second float, the last pair is indices 2 * kBlock - 1 and 2 * kBlock, so code
  // that wrote back whole pairs would change the canary.
  ear.Process(block.data() + 1);
  EXPECT_EQ(block.back(), start.back());
  block.pop_back();
  std::vector<float> original = start;
  original.pop_back();
  EXPECT_TRUE(SameBits(Channel(block, 0), Channel(original, 0)));
  EXPECT_TRUE(
      testing::MatchesConvolution(Channel(block, 1), Channel(original, 1), response, 2 * kBlock));
}

TEST(ChannelConvolver, MissingResponseKeepsTheLoadedOne) {
  // Nine taps longer than a block, so the second block's output depends on the first and a lost
  // history would show.
  const std::vector<float> response = reference::Noise(kBlock + 9, 42);
  const std::vector<float> input = reference::Noise(2 * kBlock, 43);
  ChannelConvolver ear(ChannelConvolver::kPartitioned), twin(ChannelConvolver::kPartitioned);
  ASSERT_TRUE(ear.SetImpulseResponse(response.data(), kBlock + 9));
  ASSERT_TRUE(twin.SetImpulseResponse(response.data(), kBlock + 9));
  std::vector<float> a = input, b = input;
  ear.Process(a.data());
  twin.Process(b.data());
  EXPECT_FALSE(ear.SetImpulseResponse(nullptr, 10));
  EXPECT_FALSE(ear.SetImpulseResponse(response.data(), 0));
  EXPECT_FALSE(ear.SetImpulseResponse(response.data(), -4));
  EXPECT_TRUE(ear.IsReady());
  // The history survives as well: the next block is filtered exactly as without the calls.
  a = input;
  b = input;
  ear.Process(a.data());
  twin.Process(b.data());
  EXPECT_TRUE(SameBits(a, b));
}

TEST(ChannelConvolver, KernelFailureLeavesItEmptyAndClearKeepsItBuilt) {
  const std::vector<float> response = reference::Noise(100, 44);
  const std::vector<float> input = reference::Noise(2 * kBlock, 45);
  ChannelConvolver ear(ChannelConvolver::kPartitioned);
  ASSERT_TRUE(ear.SetImpulseResponse(response.data(), 100));
  // The count starts here, so the third allocation inside the next call fails.
  allocation_seam::FailAllocation(3);
  EXPECT_FALSE(ear.SetImpulseResponse(response.data(), 100));
  // Unlike a refused argument, a load that fails midway also drops the earlier response, yet the
  // kind stays and a later load can succeed.
  EXPECT_FALSE(ear.IsReady());
  EXPECT_EQ(ear.Kind(), ChannelConvolver::kPartitioned);
  std::vector<float> block = input;
  ear.Process(block.data());
  EXPECT_TRUE(SameBits(block, input));

  ASSERT_TRUE(ear.SetImpulseResponse(response.data(), 100));
  ear.ClearImpulseResponse();
  EXPECT_FALSE(ear.IsReady());
  EXPECT_EQ(ear.BlockSize(), kBlock);
  ear.Reset();
  // The block still equals the input, since the pass above left it unchanged.
  ear.Process(block.data());
  EXPECT_TRUE(SameBits(block, input));
  EXPECT_TRUE(ear.SetImpulseResponse(response.data(), 100));
}

TEST(ChannelConvolver, UnbuiltInstancesNeverBecomeReadyAndHoldNothing) {
  const std::vector<float> response = reference::Noise(100, 46);
  const std::vector<float> input = reference::Noise(2 * kBlock, 47);
  const std::int64_t bytes = allocation_seam::BytesInUse();
  {
    ChannelConvolver other(1);
    EXPECT_EQ(other.Kind(), ChannelConvolver::kNone);
    EXPECT_EQ(other.BlockSize(), 0);
    EXPECT_FALSE(other.SetImpulseResponse(response.data(), 100));
    EXPECT_FALSE(other.IsReady());
    std::vector<float> block = input;
    other.Process(block.data());
    EXPECT_TRUE(SameBits(block, input));
    // The test's own vector is alive here, so the equality also shows that the seam does not count
    // such memory.
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
  }
  // The kernel record is all an instance holds before a response.
  for (std::int64_t k = 1; k <= 1; ++k) {
    allocation_seam::FailAllocation(k);
    ChannelConvolver ear(ChannelConvolver::kPartitioned);
    // Nothing pending means the constructor did reach the failing allocation.
    EXPECT_FALSE(allocation_seam::FailurePending());
    EXPECT_EQ(ear.Kind(), ChannelConvolver::kNone) << "failing allocation " << k;
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes) << "failing allocation " << k;
    EXPECT_FALSE(ear.SetImpulseResponse(response.data(), 100));
    ear.Free();
  }
  allocation_seam::FailAllocation(2);
  {
    ChannelConvolver ear(ChannelConvolver::kPartitioned);
    // Still pending after construction: the constructor made fewer than two allocations.
    EXPECT_TRUE(allocation_seam::FailurePending());
    // Disarms the failure, which would otherwise hit the load below.
    allocation_seam::FailAllocation(0);
    EXPECT_EQ(ear.Kind(), ChannelConvolver::kPartitioned);
    ASSERT_TRUE(ear.SetImpulseResponse(response.data(), 100));
    ear.Free();
    EXPECT_EQ(ear.Kind(), ChannelConvolver::kNone);
    EXPECT_FALSE(ear.IsReady());
    // Measured while the instance is still in scope, so it is Free, not the destructor, that gives
    // the memory back.
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
    // A repeated Free must be harmless, as must the destructor after it.
    ear.Free();
  }
}

}  // namespace
}  // namespace earstage
