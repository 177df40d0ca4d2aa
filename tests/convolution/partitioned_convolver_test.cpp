#include "partitioned_convolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "allocation.h"
#include "channel_convolver.h"
#include "direct_convolution.h"
#include "filter_check.h"
#include "noise.h"
#include "reference_dft.h"
#include "same_bits.h"

namespace earstage {
namespace {

using reference::SameBits;

// Responses and gains for channels channels: seeded noise, a different one per channel and ear.
struct Room {
  std::vector<std::vector<float>> ears[2];
  std::vector<const float*> pointers[2];
  std::vector<float> gains;

  Room(std::int32_t channels, std::int32_t length, std::uint64_t seed) {
    for (std::int32_t c = 0; c < channels; ++c) {
      for (int e = 0; e < 2; ++e) {
        ears[e].push_back(reference::Noise(static_cast<std::size_t>(length),
                                           seed + 2 * static_cast<std::uint64_t>(c) + e));
      }
      gains.push_back(c == 0 ? 1.0f : 0.5f + 0.25f * static_cast<float>(c));
    }
    for (int e = 0; e < 2; ++e) {
      for (const std::vector<float>& h : ears[e]) {
        pointers[e].push_back(h.data());
      }
    }
  }
  std::int32_t Channels() const { return static_cast<std::int32_t>(gains.size()); }
  PartitionedConvolver::Responses Responses() const {
    return {Channels(), pointers[0].data(), pointers[1].data(), gains.data(),
            static_cast<std::int32_t>(ears[0][0].size())};
  }
};

// Each ear's exact signal for channels interleaved channels of input: the sum over channels of
// the gain times the direct convolution in double, the first `frames` frames.
std::vector<double> Exact(const Room& room, const std::vector<float>& input, int ear,
                          std::size_t frames) {
  const auto channels = static_cast<std::size_t>(room.Channels());
  std::vector<double> exact(frames, 0.0);
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<float> x;
    for (std::size_t j = 0; j < input.size() / channels; ++j) {
      x.push_back(input[j * channels + c]);
    }
    const std::vector<double> y = reference::DirectConvolution(x, room.ears[ear][c]);
    for (std::size_t j = 0; j < frames && j < y.size(); ++j) {
      exact[j] += static_cast<double>(room.gains[c]) * y[j];
    }
  }
  return exact;
}

// The largest error against the exact signal is within the stated single-precision bound of a
// transform of transformSize, once per channel and per level whose errors add.
::testing::AssertionResult Matches(const std::vector<float>& got, const std::vector<double>& exact,
                                   std::int32_t transformSize, std::int32_t terms) {
  const double error = testing::MaxError(got, exact);
  const double allowed = terms * testing::Tolerance(reference::Rms(exact), transformSize);
  if (error <= allowed) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "largest error " << error << ", allowed " << allowed;
}

// The uniform level as the block forms run it: every channel's block from the interleaved input,
// the products, then each ear's output through its ChannelConvolver. Both ears' streams.
struct Uniform {
  PartitionedConvolver core;
  ChannelConvolver ears[2];

  bool Set(const Room& room, std::int32_t n) {
    const PartitionedConvolver::Responses r = room.Responses();
    return core.SetResponses(r, PartitionedConvolver::Uniform(r.length, n)) &&
           ears[0].Allocate(0, n) && ears[1].Allocate(1, n);
  }
  void Reset() {
    core.Reset();
    ears[0].Reset();
    ears[1].Reset();
  }
  std::vector<float> Stream(const std::vector<float>& input, int ear) {
    const std::int32_t n = core.BlockSize();
    const std::int32_t channels = core.Channels();
    const std::size_t frames = input.size() / static_cast<std::size_t>(channels);
    std::vector<float> out[2];
    std::vector<float> block(static_cast<std::size_t>(n));
    for (std::size_t at = 0; at + static_cast<std::size_t>(n) <= frames; at += n) {
      for (std::int32_t c = 0; c < channels; ++c) {
        core.TransformInput(c, input.data() + at * channels + c, channels);
      }
      core.AccumulateProducts();
      for (int e = 0; e < 2; ++e) {
        ears[e].ProduceOutput(core, block.data());
        out[e].insert(out[e].end(), block.begin(), block.end());
      }
    }
    return out[ear];
  }
};

struct UniformCase {
  std::int32_t channels;
  std::int32_t length;
  std::int32_t n;
};

// The block forms' sizes and lengths around the partitions' edges, and small blocks whose
// history wraps round many times.
TEST(PartitionedConvolver, UniformLevelIsTheGainWeightedSumOfDirectConvolutions) {
  constexpr std::int32_t kN = 4096;
  const UniformCase cases[] = {{1, 1, kN},      {1, kN - 1, kN}, {1, kN, kN},
                               {2, kN + 1, kN}, {1, 2 * kN, kN}, {3, 4 * kN, kN},
                               {8, 100, kN},    {3, 75, 16},     {1, 7, 2}};
  for (const UniformCase& c : cases) {
    const Room room(c.channels, c.length, 20);
    const std::int32_t blocks = (c.length + c.n - 1) / c.n + 3;
    const std::vector<float> input =
        reference::Noise(static_cast<std::size_t>(blocks) * c.n * c.channels, 21);
    for (int e = 0; e < 2; ++e) {
      Uniform uniform;
      ASSERT_TRUE(uniform.Set(room, c.n));
      EXPECT_EQ(uniform.core.PartitionCount(), (c.length + c.n - 1) / c.n);
      const std::vector<float> got = uniform.Stream(input, e);
      EXPECT_TRUE(Matches(got, Exact(room, input, e, got.size()), 2 * c.n, c.channels))
          << c.channels << " channels, length " << c.length << ", N " << c.n << ", ear " << e;
    }
  }
}

// A response cut into levels, each fed blocks by number and summed in runs of partitions and of
// chunks as the zero-latency form spreads them, the inverses added to one output: together the
// whole convolution. The older partitions' sum is formed for the next block before that block
// is transformed.
TEST(PartitionedConvolver, LevelsInRunsAddUpToTheDirectConvolution) {
  const Room room(2, 200, 30);
  const PartitionedConvolver::Cut cuts[] = {{16, 0, 4}, {64, 64, 3}};
  const std::int32_t frames = 1024;
  const std::vector<float> input = reference::Noise(2 * static_cast<std::size_t>(frames), 31);
  std::vector<float> out[2];
  for (int e = 0; e < 2; ++e) {
    out[e].assign(static_cast<std::size_t>(frames) + 256, 0.0f);
  }
  for (const PartitionedConvolver::Cut& cut : cuts) {
    PartitionedConvolver level;
    ASSERT_TRUE(level.SetResponses(room.Responses(), cut, nullptr, SplitFft::Rounding::kUniform));
    const std::int32_t p = level.PartitionCount();
    const std::int32_t chunks = level.Chunks();
    for (std::int64_t t = 0; (t + 1) * cut.size <= frames; ++t) {
      for (std::int32_t c = 0; c < 2; ++c) {
        level.TransformInput(c, input.data() + 2 * t * cut.size + c, 2, t);
      }
      // Block t's older partitions were summed before it came (in runs of chunks); its first
      // partition adds to them.
      level.AccumulateProducts(t, 0, 1, p == 1, 0, chunks);
      for (int e = 0; e < 2; ++e) {
        level.AddInverse(e, out[e].data(), static_cast<std::int32_t>(out[e].size()),
                         static_cast<std::int32_t>(t * cut.size + cut.offset));
      }
      if (p > 1) {
        level.AccumulateProducts(t, 1, p, true, 0, 1);
        level.AccumulateProducts(t, 1, p, true, 1, chunks);
      }
    }
  }
  for (int e = 0; e < 2; ++e) {
    out[e].resize(static_cast<std::size_t>(frames));
    EXPECT_TRUE(Matches(out[e], Exact(room, input, e, out[e].size()), 128, 2 * 2)) << "ear " << e;
  }
}

// An inverse that runs past the end of the pending output continues at its start.
TEST(PartitionedConvolver, AddInverseWrapsRoundThePendingOutput) {
  const Room room(1, 40, 35);
  constexpr std::int32_t kN = 32;
  PartitionedConvolver core;
  ASSERT_TRUE(core.SetResponses(room.Responses(), PartitionedConvolver::Uniform(40, kN)));
  const std::vector<float> input = reference::Noise(kN, 36);
  core.TransformInput(0, input.data(), 1);
  core.AccumulateProducts();
  std::vector<float> wide(4 * kN, 0.0f), ring(2 * kN, 0.0f);
  core.AddInverse(1, wide.data(), 4 * kN, kN);
  core.AddInverse(1, ring.data(), 2 * kN, kN);
  std::vector<float> folded(2 * kN);
  for (std::int32_t k = 0; k < 2 * kN; ++k) {
    folded[static_cast<std::size_t>((kN + k) % (2 * kN))] = wide[static_cast<std::size_t>(kN + k)];
  }
  EXPECT_TRUE(SameBits(ring, folded));
}

// Reset and a second set of responses both give the bits of a fresh core; a shared transform
// those of the core's own.
TEST(PartitionedConvolver, ResetNewResponsesAndASharedTransformGiveTheBitsOfAFreshCore) {
  constexpr std::int32_t kN = 4096;
  const Room first(2, 3 * kN, 40), second(2, kN + 5, 41);
  const std::vector<float> history = reference::Noise(2 * 4 * kN, 42);
  const std::vector<float> input = reference::Noise(2 * 4 * kN, 43);
  Uniform fresh;
  ASSERT_TRUE(fresh.Set(second, kN));
  const std::vector<float> want = fresh.Stream(input, 1);

  Uniform used;
  ASSERT_TRUE(used.Set(second, kN));
  used.Stream(history, 1);
  used.Reset();
  EXPECT_TRUE(SameBits(used.Stream(input, 1), want)) << "after Reset";

  ASSERT_TRUE(used.Set(first, kN));
  used.Stream(history, 1);
  ASSERT_TRUE(used.Set(second, kN));
  EXPECT_EQ(used.core.PartitionCount(), 2);
  EXPECT_TRUE(SameBits(used.Stream(input, 1), want)) << "after new responses";

  Owned<SplitFft> shared = SplitFft::Create(2 * kN);
  ASSERT_TRUE(shared);
  Uniform sharing;
  ASSERT_TRUE(sharing.core.SetResponses(second.Responses(),
                                        PartitionedConvolver::Uniform(kN + 5, kN), shared.get()));
  ASSERT_TRUE(sharing.ears[0].Allocate(0, kN) && sharing.ears[1].Allocate(1, kN));
  EXPECT_TRUE(SameBits(sharing.Stream(input, 1), want)) << "with a shared transform";
}

TEST(PartitionedConvolver, EveryFailingAllocationOfSetUpLeavesNothingHeld) {
  constexpr std::int32_t kN = 4096;
  const Room room(3, 2 * kN + 3, 50);
  const std::vector<float> input = reference::Noise(3 * 3 * kN, 51);
  Uniform expected;
  ASSERT_TRUE(expected.Set(room, kN));
  const std::vector<float> want = expected.Stream(input, 0);

  const std::int64_t bytes = allocation_seam::BytesInUse();
  bool configured = false;
  std::int64_t k = 1;
  for (; !configured && k < 100; ++k) {
    PartitionedConvolver core;
    allocation_seam::FailAllocation(k);
    const bool result =
        core.SetResponses(room.Responses(), PartitionedConvolver::Uniform(2 * kN + 3, kN));
    configured = allocation_seam::FailurePending();
    allocation_seam::FailAllocation(0);
    if (!configured) {
      ASSERT_FALSE(result) << "failing allocation " << k;
      EXPECT_EQ(core.PartitionCount(), 0);
      EXPECT_EQ(allocation_seam::BytesInUse(), bytes) << "failing allocation " << k;
    }
  }
  EXPECT_TRUE(configured);
  // The core's own buffers, the transform's and the set-up's scratch each failed once.
  EXPECT_GT(k, 10);
  allocation_seam::FailAllocation(1);
  ChannelConvolver ear;
  EXPECT_FALSE(ear.Allocate(0, kN));
  allocation_seam::FailAllocation(0);
  EXPECT_FALSE(ear.IsReady());
}

TEST(PartitionedConvolver, BlocksAllocateNothing) {
  constexpr std::int32_t kN = 4096;
  const Room room(2, 4 * kN, 60);
  const std::vector<float> input = reference::Noise(2 * kN, 61);
  std::vector<float> output(kN);
  Uniform uniform;
  ASSERT_TRUE(uniform.Set(room, kN));
  std::vector<float> pending(4 * kN, 0.0f);
  const std::int64_t before = allocation_seam::AllocationCount();
  for (int block = 0; block < 20; ++block) {
    uniform.core.TransformInput(0, input.data(), 2);
    uniform.core.TransformInput(1, input.data() + 1, 2);
    uniform.core.AccumulateProducts();
    uniform.ears[block % 2].ProduceOutput(uniform.core, output.data());
    uniform.core.AddInverse(0, pending.data(), 4 * kN, 2 * kN);
  }
  uniform.Reset();
  EXPECT_EQ(allocation_seam::AllocationCount(), before);
}

TEST(PartitionedConvolver, RefusesBadArgumentsHoldingNothing) {
  const Room room(2, 10, 70);
  const PartitionedConvolver::Responses good = room.Responses();
  const float* none[2] = {room.pointers[0][0], nullptr};
  PartitionedConvolver::Responses noChannels = good, nullEar = good, nullChannel = good,
                                  empty = good;
  noChannels.channels = 0;
  nullEar.left = nullptr;
  nullChannel.right = none;
  empty.length = 0;
  const PartitionedConvolver::Cut fine{16, 0, 1};
  const std::int64_t bytes = allocation_seam::BytesInUse();
  PartitionedConvolver core;
  core.Free();
  core.Reset();
  for (const PartitionedConvolver::Responses& r : {noChannels, nullEar, nullChannel, empty}) {
    EXPECT_FALSE(core.SetResponses(r, fine));
  }
  for (const PartitionedConvolver::Cut& cut :
       {PartitionedConvolver::Cut{1, 0, 1}, PartitionedConvolver::Cut{24, 0, 1},
        PartitionedConvolver::Cut{16, -1, 1}, PartitionedConvolver::Cut{16, 0, 0}}) {
    EXPECT_FALSE(core.SetResponses(good, cut)) << "size " << cut.size;
  }
  EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
  EXPECT_EQ(core.PartitionCount(), 0);
  EXPECT_EQ(core.BlockSize(), 0);
  ChannelConvolver ear;
  EXPECT_FALSE(ear.Allocate(2, 16));
  EXPECT_FALSE(ear.Allocate(0, 1));
  EXPECT_FALSE(ear.IsReady());
  EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
}

}  // namespace
}  // namespace earstage
