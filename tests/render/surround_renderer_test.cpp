/*
 * Tests the multichannel block renderer against direct convolution in double precision, then its
 * reset, its cleaning of bad samples and its set-up. Room supplies responses and gains and creates
 * the renderer, and Blocks feeds it whole blocks of interleaved channels and gathers interleaved
 * ears. The output is compared without any delay, since a block's sound comes out of the same call
 * that takes it in. Set-up is repeated with one allocation after another failing, to show that
 * nothing stays allocated.
 */
#include "surround_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "allocation.h"
#include "direct_convolution.h"
#include "noise.h"
#include "reference_dft.h"
#include "test_room.h"

namespace earstage {
namespace {

constexpr std::int32_t kBlock = SurroundRenderer::kBlockFrames;

// Responses and gains for channels loudspeakers: decaying noise, a different one per ear.
struct Room : TestRoom {
  Room(std::int32_t channels, std::int32_t length) : TestRoom(channels, length, 100) {}
  Owned<SurroundRenderer> Renderer() const { return Create<SurroundRenderer>(); }
};

// Renders input (channels interleaved, whole blocks) a block at a time.
std::vector<float> Blocks(SurroundRenderer& renderer, const std::vector<float>& input,
                          std::int32_t channels) {
  // The division drops a partial block at the end, so callers pass whole blocks.
  const std::size_t blocks = input.size() / static_cast<std::size_t>(channels * kBlock);
  std::vector<float> out(2 * static_cast<std::size_t>(kBlock) * blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    renderer.RenderBlock(input.data() + b * static_cast<std::size_t>(channels * kBlock),
                         out.data() + b * 2 * static_cast<std::size_t>(kBlock));
  }
  return out;
}

// Each ear is the sum over channels of the gain times the direct convolution of the channel with
// its response, in double, within the kernel's tolerance for a sum of that many spectra.
TEST(SurroundRenderer, EveryEarIsTheGainWeightedSumOfDirectConvolutions) {
  // The lengths lie on and around block edges: kBlock needs one partition, kBlock + 1 needs two
  // and 4 * kBlock needs four.
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {1, 1}, {2, kBlock}, {3, kBlock + 1}, {8, 2 * kBlock}, {4, 4 * kBlock}, {8, 100}};
  for (const auto& [channels, length] : cases) {
    const Room room(channels, length);
    Owned<SurroundRenderer> renderer = room.Renderer();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->PartitionCount(), (length + kBlock - 1) / kBlock);
    // Three blocks more than the response, rounded up to whole blocks. With a block of 4096, a
    // length of 4097 gives 20480 frames, or five blocks.
    const std::int32_t frames = (length + 3 * kBlock + kBlock - 1) / kBlock * kBlock;
    const std::vector<float> input =
        reference::Noise(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels), 7);
    const std::vector<float> delivered_ = Blocks(*renderer, input, channels);
    const std::size_t delivered = delivered_.size() / 2;
    // The output has to outlast the response, or its last taps would go untested.
    ASSERT_GT(delivered, static_cast<std::size_t>(length));
    for (std::int32_t e = 0; e < 2; ++e) {
      std::vector<double> exact(delivered, 0.0);
      for (std::int32_t c = 0; c < channels; ++c) {
        std::vector<float> x;
        for (std::int32_t j = 0; j < frames; ++j) {
          x.push_back(input[static_cast<std::size_t>(j * channels + c)]);
        }
        const auto& h = (e == 0 ? room.left : room.right)[static_cast<std::size_t>(c)];
        const std::vector<double> y = reference::DirectConvolution(x, h);
        // The convolution runs on after the input ends; only the frames delivered are summed.
        for (std::size_t j = 0; j < delivered; ++j) {
          exact[j] += static_cast<double>(room.gains[static_cast<std::size_t>(c)]) * y[j];
        }
      }
      double worst = 0.0;
      for (std::size_t j = 0; j < delivered; ++j) {
        worst =
            std::max(worst, std::abs(delivered_[2 * j + static_cast<std::size_t>(e)] - exact[j]));
      }
      // Per channel the stereo kernel's bound (a few epsilons per pass of the 8192-point
      // transform, relative to the RMS), the channels' errors adding.
      const double allowed =
          4.0 * reference::kFloatEpsilon * 13.0 * reference::Rms(exact) * channels;
      EXPECT_LT(worst, allowed) << channels << " channels, length " << length << ", ear " << e;
    }
  }
}

TEST(SurroundRenderer, ResetEqualsFreshAndBadInputRendersAsZero) {
  const Room room(8, 2 * kBlock);
  std::vector<float> input = reference::Noise(8 * 6 * kBlock, 9);
  std::vector<float> cleaned = input;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), 1e-41f, 1e30f, -65536.5f};
  for (std::size_t i = 0; i < 30; ++i) {
    // The bad samples begin in the second block, after one block of ordinary sound. The step of
    // 101 shares no factor with 8, so they move through all the channels: 0, 5, 2 and so on.
    input[8 * kBlock + 101 * i] = bad[i % 5];
    cleaned[8 * kBlock + 101 * i] = 0.0f;
  }
  // The largest sample taken in as it is.
  input[8 * kBlock + 7] = cleaned[8 * kBlock + 7] = -65536.0f;
  Owned<SurroundRenderer> renderer = room.Renderer();
  Owned<SurroundRenderer> fresh = room.Renderer();
  ASSERT_TRUE(renderer && fresh);
  // Leaves one block of other sound in the renderer, whose tail would be heard below if Reset kept
  // any of it.
  Blocks(*renderer, reference::Noise(8 * kBlock, 3), 8);
  renderer->Reset();
  const std::vector<float> a = Blocks(*renderer, input, 8);
  const std::vector<float> b = Blocks(*fresh, cleaned, 8);
  // memcmp reads a.size() floats from both vectors, so a difference in size has to stop the test
  // first.
  ASSERT_EQ(a.size(), b.size());
  // Comparing bytes also tells +0 from -0, which == would treat as equal.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float x) { return std::isfinite(x); }));
}

TEST(SurroundRenderer, RefusesBadArgumentsAndSurvivesEveryAllocationFailing) {
  const Room room(2, 10);
  // Only the second channel's pointer is null, so checking the first alone would not be enough to
  // refuse it.
  const float* none[2] = {room.leftPointers[0], nullptr};
  const float gains[2] = {1, 1};
  EXPECT_FALSE(
      SurroundRenderer::Create(0, room.leftPointers.data(), room.rightPointers.data(), 10, gains));
  // Nine channels is one more than the eight rendered above.
  EXPECT_FALSE(
      SurroundRenderer::Create(9, room.leftPointers.data(), room.rightPointers.data(), 10, gains));
  EXPECT_FALSE(SurroundRenderer::Create(2, none, room.rightPointers.data(), 10, gains));
  EXPECT_FALSE(
      SurroundRenderer::Create(2, room.leftPointers.data(), room.rightPointers.data(), 0, gains));
  const std::int64_t bytes = allocation_seam::BytesInUse();
  for (std::int64_t k = 1;; ++k) {
    allocation_seam::FailAllocation(k);
    Owned<SurroundRenderer> renderer = room.Renderer();
    const bool fired = !allocation_seam::FailurePending();
    allocation_seam::FailAllocation(0);
    if (!fired) {
      ASSERT_TRUE(renderer);
      // The loop ends at one more than the number of allocations made, so this requires at least
      // ten. If the forced failures never took effect, it would end at k = 1 and prove nothing.
      EXPECT_GT(k, 10);
      break;
    }
    EXPECT_FALSE(renderer) << "failing allocation " << k;
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes) << "failing allocation " << k;
  }
}

}  // namespace
}  // namespace earstage
