#include "partitioned_convolver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "allocation.h"
#include "direct_convolution.h"
#include "filter_check.h"
#include "noise.h"
#include "same_bits.h"

namespace earstage {
namespace {

constexpr std::int32_t kN = 4096;

// Runs input (a whole number of blocks) through the kernel, one block at a time, with
// stepCount multiply-accumulate calls per block.
std::vector<float> Stream(PartitionedConvolver& kernel, const std::vector<float>& input) {
  const std::int32_t n = kernel.BlockSize();
  std::vector<float> output(input.size());
  for (std::size_t offset = 0; offset + n <= input.size(); offset += n) {
    kernel.TransformInput(input.data() + offset);
    for (std::int32_t s = 0; s < kernel.StepCount(); ++s) {
      kernel.AccumulateProducts();
    }
    kernel.ProduceOutput(output.data() + offset);
  }
  return output;
}

using reference::SameBits;

std::vector<std::int32_t> ScheduleOf(const PartitionedConvolver& kernel) {
  return std::vector<std::int32_t>(kernel.Schedule(), kernel.Schedule() + kernel.StepCount() + 1);
}

class AgainstDirectConvolution : public ::testing::TestWithParam<std::int32_t> {};

// Seven blocks of noise: enough for the longest response (four partitions) to wrap the ring of
// input spectra and reach its steady state.
TEST_P(AgainstDirectConvolution, StreamedNoiseMatchesWithinSinglePrecision) {
  const std::int32_t length = GetParam();
  const std::vector<float> response = reference::Noise(static_cast<std::size_t>(length), 20);
  const std::vector<float> input = reference::Noise(7 * kN, 21);
  PartitionedConvolver kernel;
  ASSERT_EQ(kernel.SetImpulseResponse(response.data(), length, kN, 1), 1);
  const std::int32_t partitions = (length + kN - 1) / kN;
  EXPECT_EQ(kernel.PartitionCount(), partitions);
  EXPECT_EQ(ScheduleOf(kernel), (std::vector<std::int32_t>{0, partitions}));
  EXPECT_TRUE(testing::MatchesConvolution(Stream(kernel, input), input, response, 2 * kN));
}

INSTANTIATE_TEST_SUITE_P(ResponseLengths, AgainstDirectConvolution,
                         ::testing::Values(1, kN - 1, kN, kN + 1, 2 * kN, 4 * kN));

TEST(PartitionedConvolver, ImpulseAtTheFirstSampleGivesTheResponseBlockByBlock) {
  const std::int32_t length = 2 * kN + 100;
  const std::vector<float> response = reference::Noise(static_cast<std::size_t>(length), 22);
  std::vector<float> input(4 * kN, 0.0f);
  input[0] = 1.0f;
  PartitionedConvolver kernel;
  ASSERT_EQ(kernel.SetImpulseResponse(response.data(), length, kN, 1), 1);
  const std::vector<float> output = Stream(kernel, input);
  EXPECT_TRUE(testing::MatchesConvolution(output, input, response, 2 * kN));
  // Beyond the response the output is silent (up to rounding of the transform).
  for (std::size_t i = static_cast<std::size_t>(length) + kN; i < output.size(); ++i) {
    ASSERT_NEAR(output[i], 0.0f, 1e-5) << "sample " << i;
  }
}

struct ScheduleCase {
  std::int32_t partitions;
  std::int32_t steps;
  std::vector<std::int32_t> schedule;
};

TEST(PartitionedConvolver, ScheduleSpreadsThePartitionsOverTheSteps) {
  const ScheduleCase cases[] = {
      {1, 1, {0, 1}},       {5, 1, {0, 5}},          {10, 3, {0, 3, 7, 10}}, {11, 3, {0, 3, 7, 11}},
      {4, 3, {0, 1, 3, 4}}, {7, 4, {0, 1, 3, 5, 7}}, {2, 3, {0, 1, 2, 2}},   {1, 2, {0, 1, 1}},
  };
  constexpr std::int32_t kSmall = 16;
  for (const ScheduleCase& c : cases) {
    // A short last partition: the count is the ceiling of length / N.
    const std::int32_t length = (c.partitions - 1) * kSmall + 1;
    const std::vector<float> response(static_cast<std::size_t>(length), 0.5f);
    PartitionedConvolver kernel;
    ASSERT_EQ(kernel.SetImpulseResponse(response.data(), length, kSmall, c.steps), 1);
    EXPECT_EQ(kernel.PartitionCount(), c.partitions);
    EXPECT_EQ(ScheduleOf(kernel), c.schedule) << "P " << c.partitions << ", S " << c.steps;

    std::vector<std::int32_t> direct(static_cast<std::size_t>(c.steps) + 1);
    PartitionedConvolver::FillSchedule(c.partitions, c.steps, direct.data());
    EXPECT_EQ(direct, c.schedule);
  }
}

TEST(PartitionedConvolver, ThreeStepsPerBlockGiveTheBitsOfOne) {
  const std::int32_t length = 10 * kN - 7;
  const std::vector<float> response = reference::Noise(static_cast<std::size_t>(length), 23);
  const std::vector<float> input = reference::Noise(13 * kN, 24);
  PartitionedConvolver oneStep, threeSteps;
  ASSERT_EQ(oneStep.SetImpulseResponse(response.data(), length, kN, 1), 1);
  ASSERT_EQ(threeSteps.SetImpulseResponse(response.data(), length, kN, 3), 1);
  EXPECT_EQ(ScheduleOf(threeSteps), (std::vector<std::int32_t>{0, 3, 7, 10}));
  EXPECT_TRUE(SameBits(Stream(threeSteps, input), Stream(oneStep, input)));
}

TEST(PartitionedConvolver, ResetGivesTheOutputOfAFreshKernel) {
  const std::int32_t length = 2 * kN + 5;
  const std::vector<float> response = reference::Noise(static_cast<std::size_t>(length), 25);
  const std::vector<float> history = reference::Noise(5 * kN, 26);
  const std::vector<float> input = reference::Noise(4 * kN, 27);
  PartitionedConvolver used, fresh;
  ASSERT_EQ(used.SetImpulseResponse(response.data(), length, kN, 3), 1);
  ASSERT_EQ(fresh.SetImpulseResponse(response.data(), length, kN, 3), 1);
  Stream(used, history);
  used.Reset();
  EXPECT_TRUE(SameBits(Stream(used, input), Stream(fresh, input)));
}

TEST(PartitionedConvolver, ASecondResponseRestartsFromSilence) {
  const std::vector<float> first = reference::Noise(3 * kN, 28);
  const std::vector<float> second = reference::Noise(kN + 1, 29);
  const std::vector<float> history = reference::Noise(4 * kN, 30);
  PartitionedConvolver kernel;
  ASSERT_EQ(kernel.SetImpulseResponse(first.data(), 3 * kN, kN, 1), 1);
  Stream(kernel, history);
  ASSERT_EQ(kernel.SetImpulseResponse(second.data(), kN + 1, kN, 1), 1);
  EXPECT_EQ(kernel.PartitionCount(), 2);
  // Nothing of the old response or its history is heard: silence in, silence out (compared by
  // value: the transform may turn a zero into -0).
  const std::vector<float> silence(3 * kN, 0.0f);
  EXPECT_EQ(Stream(kernel, silence), silence);

  ASSERT_EQ(kernel.SetImpulseResponse(first.data(), 3 * kN, kN, 1), 1);
  Stream(kernel, history);
  ASSERT_EQ(kernel.SetImpulseResponse(second.data(), kN + 1, kN, 1), 1);
  PartitionedConvolver fresh;
  ASSERT_EQ(fresh.SetImpulseResponse(second.data(), kN + 1, kN, 1), 1);
  EXPECT_TRUE(SameBits(Stream(kernel, history), Stream(fresh, history)));
}

TEST(PartitionedConvolver, EveryFailingAllocationOfSetUpIsReleasedByFree) {
  const std::int32_t length = 2 * kN + 3;
  const std::vector<float> response = reference::Noise(static_cast<std::size_t>(length), 31);
  const std::vector<float> input = reference::Noise(3 * kN, 32);
  PartitionedConvolver expected;
  ASSERT_EQ(expected.SetImpulseResponse(response.data(), length, kN, 2), 1);
  const std::vector<float> want = Stream(expected, input);

  const std::int64_t bytes = allocation_seam::BytesInUse();
  bool configured = false;
  std::int64_t k = 1;
  for (; !configured && k < 100; ++k) {
    PartitionedConvolver kernel;
    allocation_seam::FailAllocation(k);
    const std::int32_t result = kernel.SetImpulseResponse(response.data(), length, kN, 2);
    configured = allocation_seam::FailurePending();
    allocation_seam::FailAllocation(0);
    if (configured) {
      ASSERT_EQ(result, 1);
      EXPECT_TRUE(SameBits(Stream(kernel, input), want));
    } else {
      ASSERT_EQ(result, 0) << "failing allocation " << k;
      if (k % 2 == 0) {
        // The next set-up releases the failed one by itself.
        ASSERT_EQ(kernel.SetImpulseResponse(response.data(), length, kN, 2), 1);
        EXPECT_TRUE(SameBits(Stream(kernel, input), want)) << "failing allocation " << k;
      }
    }
    kernel.Free();
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes) << "failing allocation " << k;
    kernel.Free();
  }
  EXPECT_TRUE(configured);
  // Every one of the kernel's own 20 allocations failed once before the FFT context's did: five
  // buffers, the two partition lists and their 2 x 2 arrays, the two accumulator lists and their
  // 2 x 3 arrays, and the overlap tail.
  EXPECT_GT(k - 1, 20);
}

TEST(PartitionedConvolver, BlocksAllocateNothing) {
  const std::vector<float> response = reference::Noise(4 * kN, 33);
  const std::vector<float> input = reference::Noise(kN, 34);
  std::vector<float> output(kN);
  PartitionedConvolver kernel;
  ASSERT_EQ(kernel.SetImpulseResponse(response.data(), 4 * kN, kN, 1), 1);
  const std::int64_t before = allocation_seam::AllocationCount();
  for (int block = 0; block < 100; ++block) {
    kernel.TransformInput(input.data());
    kernel.AccumulateProducts();
    kernel.ProduceOutput(output.data());
  }
  kernel.Reset();
  EXPECT_EQ(allocation_seam::AllocationCount(), before);
}

TEST(PartitionedConvolver, EmptyKernelAcceptsFreeAndRefusesBadArguments) {
  PartitionedConvolver kernel;
  kernel.Free();
  kernel.Reset();
  const float one = 1.0f;
  const std::int64_t bytes = allocation_seam::BytesInUse();
  EXPECT_EQ(kernel.SetImpulseResponse(&one, 0, kN, 1), 0);
  EXPECT_EQ(kernel.SetImpulseResponse(&one, 1, kN, 0), 0);
  EXPECT_EQ(kernel.SetImpulseResponse(&one, 1, 3000, 1), 0);
  EXPECT_EQ(kernel.SetImpulseResponse(nullptr, 1, kN, 1), 0);
  EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
  EXPECT_EQ(kernel.PartitionCount(), 0);
  EXPECT_EQ(kernel.BlockSize(), 0);
}

}  // namespace
}  // namespace earstage
